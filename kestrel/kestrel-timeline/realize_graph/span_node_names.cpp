/*
 * Replays the naming order of the fan-out over a finished surgery map, so the same nodes come out
 * with names of the same form and numbering. The constructor first indexes trunk names by source
 * id and splitters by output pin id. The run then walks video inputs, audio inputs, video slice
 * nodes and audio slice nodes, with sets that keep shared sources, splitters and span branches
 * from being named twice. The counters advance as nodes are met, so changing the walk order
 * changes the names.
 */
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::realize_graph {

namespace {

// Tests for an interface by asking the object itself, so the answer does not depend on the static
// type of the pointer.
bool answers(const std::shared_ptr<INode>& node, const InterfaceId& iid) {
    return node->shared_self()->query_interface(iid) != nullptr;
}

// One naming pass over a surgery map.
class Namer {
public:
    // Keeps a reference to the map, which must outlive the Namer, and builds the two lookups the
    // walk needs.
    explicit Namer(const SurgeryMap& map) : map_(map) {
        for (const TrunkLocus& trunk : map.trunk_loci) {
            if (trunk.source) trunk_names_.emplace(trunk.source->get_node_id(), trunk.name);
            for (const auto& [clip, output] : trunk.member_outputs) {
                // The first half of `output` selects the splitter in the trunk and the second half
                // is the pin id. Outputs without a splitter are skipped, so a later lookup miss
                // means the span is fed by none.
                auto splitter = trunk.splitters.find(output.first);
                if (splitter == trunk.splitters.end() || !splitter->second) continue;
                if (auto node = query_interface_from_shared<INode>(splitter->second->shared_self()))
                    splitter_of_pin_.emplace(output.second, std::move(node));
            }
        }
    }

    // Callable just on an rvalue, because it moves the names out and leaves the counters and sets
    // used up.
    std::vector<std::pair<Uuid, std::string>> run() && {
        for (const SliceLocus& slice : map_.video_slice_loci)
            for_each_input(slice, [&](const SpanKey& key, const SpanLocus& span, const SliceMember* member) {
                // Comes before the branch check, since a source needs its name even when the span
                // has no video switch. Repeats are filtered inside name_sources by node id.
                name_sources(key, span, member);
                // The switch is tested first, so a span without one is not marked as done. Video
                // and audio have separate sets because one span can carry a branch for each.
                if (!span.video_switch || !video_done_.insert(key).second) return;
                for (const auto& node : span.interior_nodes.first) name(node, classify(node));
                name_switch(span.video_switch, fmt::format("DownstreamSwitch(video)[{}]", video_switches_++));
            });
        for (const SliceLocus& slice : map_.audio_slice_loci)
            for_each_input(slice, [&](const SpanKey& key, const SpanLocus& span, const SliceMember* member) {
                name_sources(key, span, member);
                if (!span.audio_switch || !audio_done_.insert(key).second) return;
                // The splitter feeds the chain, so it is named ahead of the chain's own nodes.
                name_splitter(span);
                for (const auto& node : span.interior_nodes.second) name(node, classify(node));
                name_switch(span.audio_switch, fmt::format("DownstreamSwitch(audio)[{}]", audio_switches_++));
            });
        for (const SliceLocus& slice : map_.video_slice_loci)
            for (const auto& node : slice.converters) name(node, classify(node));
        // The index is the slice's position, so a slice without a mixer leaves a gap: with mixers
        // on slices 0 and 2 the names are AudioMixer[0] and AudioMixer[2].
        for (std::size_t i = 0; i < map_.audio_slice_loci.size(); ++i) {
            const SliceLocus& slice = map_.audio_slice_loci[i];
            if (slice.mixer) name(slice.mixer, fmt::format("AudioMixer[{}]", i));
            for (const auto& node : slice.converters) name(node, classify(node));
        }
        return std::move(names_);
    }

private:
    // Each member of the slice, or its fill as its one input, with the span's record.
    template <class Visit>
    void for_each_input(const SliceLocus& slice, Visit visit) {
        auto one = [&](const SpanKey& key, const SliceMember* member) {
            auto span = map_.span_loci.find(key);
            if (span != map_.span_loci.end()) visit(key, span->second, member);
        };
        // The fill is looked at just when there are no members; it is passed on with a null member
        // because it has no authoring coordinates.
        if (slice.slice.members.empty()) {
            if (slice.slice.fill) one(*slice.slice.fill, nullptr);
            return;
        }
        for (const SliceMember& member : slice.slice.members) one(member.key, &member);
    }

    void name_sources(const SpanKey& key, const SpanLocus& span, const SliceMember* member) {
        for (const auto* source : {&span.head_nodes.first, &span.head_nodes.second}) {
            // Inserting the id is also the test for a repeat: a source shared by several spans is
            // named at its first meeting and skipped later.
            if (!*source || !named_sources_.insert((*source)->get_node_id()).second) continue;
            // A trunk source takes the name stored with the trunk, whichever clip span leads to it
            // first.
            if (auto trunk = trunk_names_.find((*source)->get_node_id()); trunk != trunk_names_.end()) {
                name(*source, trunk->second);
                continue;
            }
            switch (key.kind) {
                case SpanKey::Kind::Clip:
                    // Null means the key came from the slice's fill, and a fill of clip kind has
                    // no position to build a name from.
                    if (member == nullptr)
                        velmora::invariant_broken(
                            "a clip span's slice input carries its authoring coordinates");
                    name(*source, span_source_name(span.label, member->clip_index, member->track_index));
                    break;
                case SpanKey::Kind::VideoFill:
                    name(*source, fmt::format("PlaceholderFill[v{}]", key.count));
                    break;
                case SpanKey::Kind::AudioSilence:
                    name(*source, fmt::format("PlaceholderFill[a{}]", key.count));
                    break;
            }
        }
    }

    void name_splitter(const SpanLocus& span) {
        if (!span.audio_chain_head) return;
        // The span's chain starts at a pin, and that pin's id leads back to the splitter that owns
        // it. A miss returns before the counter moves, so splitter numbers have no gaps.
        auto splitter = splitter_of_pin_.find(span.audio_chain_head->get_pin_id());
        if (splitter == splitter_of_pin_.end()) return;
        if (!named_splitters_.insert(splitter->second->get_node_id()).second) return;
        name(splitter->second, fmt::format("AudioChannelSplitter[{}]", splitters_++));
    }

    // The caller has already stepped its counter to make `text`, so a switch that yields no node
    // still uses up a number.
    template <class Switch>
    void name_switch(const std::shared_ptr<Switch>& downstream, std::string text) {
        if (auto node = query_interface_from_shared<INode>(downstream->shared_self()))
            name(node, std::move(text));
    }

    std::string classify(const std::shared_ptr<INode>& node) {
        return classify_span_node_name(node, chain_nodes_);
    }
    void name(const std::shared_ptr<INode>& node, std::string text) {
        names_.emplace_back(node->get_node_id(), std::move(text));
    }

    const SurgeryMap& map_;
    std::map<Uuid, std::string> trunk_names_;
    std::map<Uuid, std::shared_ptr<INode>> splitter_of_pin_;
    std::set<Uuid> named_sources_;
    std::set<Uuid> named_splitters_;
    std::set<SpanKey> video_done_;
    std::set<SpanKey> audio_done_;
    std::uint64_t chain_nodes_ = 0;
    std::uint64_t splitters_ = 0;
    std::uint64_t video_switches_ = 0;
    std::uint64_t audio_switches_ = 0;
    std::vector<std::pair<Uuid, std::string>> names_;
};

}  // namespace

// Clip 2 of track 0 with label FfmpegSource gives FfmpegSource[2]; on track 1 it gives
// FfmpegSource[2:1].
std::string span_source_name(std::string_view label, std::size_t clip_position, std::int32_t track_index) {
    if (track_index == 0) return fmt::format("{}[{}]", label, clip_position);
    return fmt::format("{}[{}:{}]", label, clip_position, track_index);
}

// The number is taken before the kind is known, so all kinds share one sequence, such as
// FfmpegVideoScaler[0], Converter[1], ClipAudioMixer[2].
std::string classify_span_node_name(const std::shared_ptr<INode>& node, std::uint64_t& counter) {
    const std::uint64_t n = counter++;
    if (answers(node, IID_IFfmpegVideoScaler)) return fmt::format("FfmpegVideoScaler[{}]", n);
    if (answers(node, IID_IAudioMixer)) return fmt::format("ClipAudioMixer[{}]", n);
    return fmt::format("Converter[{}]", n);
}

std::vector<std::pair<Uuid, std::string>> derive_span_node_names(const SurgeryMap& map) {
    return Namer(map).run();
}

}  // namespace kestrel::realize_graph
