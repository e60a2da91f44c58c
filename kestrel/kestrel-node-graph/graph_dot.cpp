/*
 * Draws a node graph as DOT text by walking upstream from the given nodes. render_graph_dot
 * registers the starting nodes in a Drawing, discover follows connected input pins to the nodes
 * that feed them, and document then prints nodes, connections and layout lines. A node's position
 * in the shared node list is its DOT name, so connection statements built during discovery already
 * refer to the right boxes. The calls must run in that order, since document prints only what has
 * been collected.
 */
#include "kestrel/kestrel-node-graph/graph_dot.hpp"

#include <limits>

#include <fmt/format.h>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-node-graph/control_lines.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

// Gathers over several property maps whether a name starting with "Video" or "Audio" was seen. The
// flags are only ever set, so pins can be added in any order; both kinds together, or neither,
// give no colour and the drawing's default stays.
struct MediaClass {
    bool video = false;
    bool audio = false;

    void add(const PropertiesMap& properties) {
        for (const auto& [id, value] : properties.get_object()) {
            const std::string_view name = display(id);
            video = video || name.starts_with("Video");
            audio = audio || name.starts_with("Audio");
        }
    }
    // "green" for video only, "red" for audio only.
    std::optional<std::string_view> colour() const {
        if (video && !audio) return "green";
        if (audio && !video) return "red";
        return std::nullopt;
    }
};

std::string label_text(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        // Escaping comes before the "\l" is added: that ending is a DOT left-aligned line break,
        // and escaping it would double its backslash and print it as text.
        out += escape_label(line);
        out += "\\l";
    }
    return out;
}

std::string_view fill_colour(NodeType type) {
    switch (type) {
        case NodeType::Source: return "plum";
        case NodeType::Sink: return "lightgreen";
        case NodeType::UpstreamSwitch:
        case NodeType::DownstreamSwitch: return "lightyellow";
        case NodeType::Splitter: return "lavender";
        case NodeType::Combiner: return "aliceblue";
        case NodeType::Filter:
        case NodeType::Tee: break;
    }
    return {};
}

template <class Pin>
std::uint64_t position_of(const std::vector<std::shared_ptr<Pin>>& pins, const Uuid& pin_id) {
    for (std::size_t k = 0; k < pins.size(); ++k) {
        if (pins[k]->get_pin_id() == pin_id) return k;
    }
    // A pin missing from its own node's list gets the largest value rather than an error, so the
    // connection is still drawn.
    return std::numeric_limits<std::uint64_t>::max();
}

class Drawing {
public:
    explicit Drawing(const GraphDotOptions& options) : options_(options) {}

    // Returns the existing position for a known identifier, so a node reached by two paths is
    // drawn once and a cycle does not keep the walk going. The index entry is made before the
    // push, while the list's size still equals the new position.
    std::size_t add_node(const std::shared_ptr<INode>& node) {
        const Uuid id = node->get_node_id();
        if (auto it = index_.find(id); it != index_.end()) return it->second;
        index_.emplace(id, nodes_.size());
        nodes_.push_back(node);
        return nodes_.size() - 1;
    }

    void discover() {
        // The list grows while it is walked: add_node appends upstream nodes, and the loop reaches
        // them in turn until none are new. Positions are used instead of iterators, and the node
        // pointer is copied, because an append may move the vector's storage.
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            const std::shared_ptr<INode> node = nodes_[n];
            for (const std::shared_ptr<IInputPin>& input : node->get_input_pins()) {
                std::shared_ptr<IOutputPin> output = input->query_connected_output_pin();
                if (!output) continue;
                std::shared_ptr<INode> upstream = output->query_parent_node();
                if (!upstream) continue;
                const std::size_t up = add_node(upstream);
                DrawnConnection c;
                c.upstream = up;
                c.output_position = position_of(upstream->get_output_pins(), output->get_pin_id());
                c.downstream = n;
                c.input_position = position_of(node->get_input_pins(), input->get_pin_id());
                // Rendered now, while both pins are at hand; document later only reorders the
                // finished strings.
                c.statement = connection_statement(up, n, output, input);
                connections_.push_back(std::move(c));
            }
        }
    }

    std::string document() const {
        std::string out = "digraph kestrel {\n  rankdir=BT;\n";
        out +=
            fmt::format("  node [shape=box, style=filled, fillcolor={}, penwidth={}];\n", "lightblue", "2");
        out += fmt::format("  edge [penwidth={}];\n", "1.8");
        for (std::size_t n = 0; n < nodes_.size(); ++n) out += node_statement(n) + "\n";
        for (std::size_t c : connection_order(connections_)) out += connections_[c].statement + "\n";
        for (const std::string& line : tier_lines(nodes_, options_.layout)) out += line + "\n";
        out += "}\n";
        return out;
    }

private:
    std::string connection_statement(std::size_t up, std::size_t down,
                                     const std::shared_ptr<IOutputPin>& output,
                                     const std::shared_ptr<IInputPin>& input) const {
        const PropertiesMap out_props = output->get_properties();
        const PropertiesMap in_props = input->get_properties();
        std::vector<std::string> lines;
        for (const auto& [id, value] : out_props.get_object()) lines.push_back(value.display());
        if (options_.verbose) {
            for (const auto& [id, value] : in_props.get_object()) lines.push_back("in:" + value.display());
            if (auto base = query_interface_from_shared<IBaseOutputPin>(output)) {
                if (auto produced = base->query_produced_domains())
                    lines.push_back(fmt::format("produces:[{}]", join_domain_names(*produced)));
            }
            if (auto base = query_interface_from_shared<IBaseInputPin>(input)) {
                if (auto accepted = base->query_accepted_domains())
                    lines.push_back(fmt::format("accepts:[{}]", join_domain_names(*accepted)));
            }
        } else {
            // The short form lists an input property only where it adds something: one the output
            // lacks, or holds with a different value. Matching pairs appear once, from the output
            // side.
            for (const auto& [id, value] : in_props.get_object()) {
                auto same = out_props.get_object().find(id);
                if (same == out_props.get_object().end() || !(same->second == value))
                    lines.push_back("in:" + value.display());
            }
        }
        // Both ends may add a switch range: a downstream switch that owns the output contributes
        // the range of that output, an upstream switch that owns the input the range of that
        // input. A pin with no range adds no line.
        if (std::shared_ptr<INode> parent = output->query_parent_node()) {
            if (auto split = query_interface_from_shared<IDownstreamSwitch>(parent)) {
                if (auto range = split->query_output_range(output->get_pin_id()))
                    lines.push_back("local: " + format_time_range(*range));
            }
        }
        if (std::shared_ptr<INode> parent = input->query_parent_node()) {
            if (auto choose = query_interface_from_shared<IUpstreamSwitch>(parent)) {
                if (auto range = choose->query_branch_range(input->get_pin_id()))
                    lines.push_back("in:global: " + format_time_range(*range));
            }
        }
        std::vector<std::string> attributes;
        if (const std::string text = label_text(lines); !text.empty())
            attributes.push_back(fmt::format("label=\"{}\"", text));
        MediaClass media;
        media.add(out_props);
        media.add(in_props);
        if (auto colour = media.colour()) attributes.push_back(fmt::format("color={}", *colour));
        if (attributes.empty()) return fmt::format("  n{} -> n{};", up, down);
        return fmt::format("  n{} -> n{} [{}];", up, down, fmt::join(attributes, ", "));
    }

    std::string node_statement(std::size_t n) const {
        const std::shared_ptr<INode>& node = nodes_[n];
        std::vector<std::string> lines;
        if (options_.names) {
            if (auto it = options_.names->find(node->get_node_id()); it != options_.names->end())
                lines.push_back(it->second);
        }
        lines.emplace_back(node->get_primary_interface_id().name);
        const NodeType type = node->get_node_type();
        lines.emplace_back(debug(type));
        const PropertiesMap own = node->get_properties();
        for (const auto& [id, value] : own.get_object()) lines.push_back(value.display());
        if (auto controllable = query_interface_from_shared<IControllable>(node))
            append_control_lines(controllable->get_root_control_nest(), "", lines);

        const auto inputs = node->get_input_pins();
        const auto outputs = node->get_output_pins();
        std::vector<std::string> attributes{fmt::format("label=\"{}\"", label_text(lines))};
        if (const std::string_view fill = fill_colour(type); !fill.empty())
            attributes.push_back(fmt::format("fillcolor={}", fill));
        MediaClass media;
        for (const auto& pin : inputs) media.add(pin->get_properties());
        for (const auto& pin : outputs) media.add(pin->get_properties());
        if (auto colour = media.colour()) attributes.push_back(fmt::format("color={}", *colour));
        // Graphviz keeps the edges of such a node left to right in the order they are written, so
        // document's connection order matters here. Only one value is given, and inputs win when
        // both sides have two or more pins.
        if (inputs.size() >= 2) {
            attributes.emplace_back("ordering=\"in\"");
        } else if (outputs.size() >= 2) {
            attributes.emplace_back("ordering=\"out\"");
        }
        return fmt::format("  n{} [{}];", n, fmt::join(attributes, ", "));
    }

    const GraphDotOptions& options_;
    std::vector<std::shared_ptr<INode>> nodes_;
    std::map<Uuid, std::size_t> index_;
    std::vector<DrawnConnection> connections_;
};

double milliseconds(const Timestamp& t) {
    // Widened to 128 bits before multiplying, so long positions do not overflow; the division is
    // left to floating point to keep fractions of a millisecond.
    const __int128 product = static_cast<__int128>(t.whole_samples()) * t.timebase.ticks_per_sample * 1000;
    return static_cast<double>(product) / static_cast<double>(t.timebase.ticks_per_second);
}

}  // namespace

// Works character by character in one pass, so added backslashes are not escaped again. The text
// a"b becomes a\"b, and a real line break becomes the two characters \n, which DOT reads as a
// break.
std::string escape_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

std::string format_time_range(const TimeRange& range) {
    return fmt::format("{:.2f}..{:.2f} ms", milliseconds(range.start), milliseconds(range.end()));
}

std::string render_graph_dot(const std::vector<std::shared_ptr<INode>>& nodes,
                             const GraphDotOptions& options) {
    Drawing drawing(options);
    // Starting nodes are numbered first, in the given order and without duplicates, so the first
    // is n0. They must not be null, as their identifier is read at once.
    for (const std::shared_ptr<INode>& node : nodes) drawing.add_node(node);
    drawing.discover();
    return drawing.document();
}

}  // namespace kestrel
