/*
 * Turns a device's port lists and its chain's edges into a small label in three steps, each built
 * on the one before: the number of extra ports, the text, the bordered box. Nothing is stored
 * between calls. A missing text ends the work early, so a device with one input and one output
 * gets no box.
 */
#include "app/ui/widgets/port_badge.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/shell/theme.hpp"
#include "model/devices/device.hpp"

namespace velmora::ui {

std::size_t extra_ports(const devices::Device& device) {
    // The sizes are unsigned, so an empty list must give 0 here rather than wrap round; 3 inputs
    // and no outputs make 2 + 0 = 2.
    const auto beyond_first = [](std::size_t n) { return n > 0 ? n - 1 : 0; };
    return beyond_first(device.inputs.size()) + beyond_first(device.outputs.size());
}

std::optional<std::string> port_badge_text(const devices::Chain& chain, const devices::Device& device,
                                           PortBadge mode) {
    const std::size_t extra = extra_ports(device);
    if (extra == 0) return std::nullopt;
    if (mode == PortBadge::Count) return fmt::format("{} port{}", extra, extra == 1 ? "" : "s");
    std::string out;
    for (const devices::Edge& edge : chain.edges) {
        if (edge.device != device.id) continue;
        // The port index counts within the inputs or the outputs, as the edge's direction says; an
        // index past the end of that list shows a dash in place of a name.
        const auto& ports = edge.input ? device.inputs : device.outputs;
        const std::string_view port =
            edge.port < ports.size() ? std::string_view(ports[edge.port].name) : "—";
        if (!out.empty()) out += " · ";
        out += fmt::format("{} {} {}", port, edge.input ? "←" : "→", edge.peer);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<gui::Div> port_badge(const devices::Chain& chain, const devices::Device& device, PortBadge mode,
                                   const Theme& theme) {
    auto text = port_badge_text(chain, device, mode);
    if (!text) return std::nullopt;
    gui::Div badge;
    badge.style.flex_none();
    badge.style.align_self = gui::Align::Start;
    badge.style.max_size.width = gui::Length::full();
    badge.style.overflow_x = gui::Overflow::Hidden;
    badge.style.padding = {theme.spacing(0), theme.spacing(1), theme.spacing(0), theme.spacing(1)};
    badge.style.radii = gui::Corners<float>::all(2);
    badge.style.border_widths = gui::Edges<float>::all(1);
    badge.style.border_color = theme.rule();
    badge.style.text.family = std::string(theme.mono_font());
    badge.style.text.size = gui::FontSize::px(theme.text_size(0));
    badge.style.text.color = theme.text_muted();
    badge.style.text.wrap = false;
    badge.style.text.truncate = gui::Truncate::End;
    badge.child(gui::text(std::move(*text)));
    return badge;
}

}  // namespace velmora::ui
