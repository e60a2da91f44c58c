// The surface pieces of the hardware look and the widgets that are dragged or toggled: the
// raised, recessed and screen edge lines, the screen well, the silk-screen label, the toggle
// switch, the resize handle of a panel's edge and the zone bar of a range. Free functions of
// their content and the theme, rebuilt on every render.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"

namespace velmora {
class Theme;
}

namespace velmora::gui {
class EventContext;
}

namespace velmora::ui {

// The looks a widget takes while hovered or pressed: another background, another border.
gui::StyleRefinement background_look(gui::Rgba color);
gui::StyleRefinement border_look(gui::Rgba color);

// The top and the bottom line a box with relative position takes as children.
using EdgeLines = std::array<gui::Div, 2>;
EdgeLines edge_raised(const Theme& theme);
EdgeLines edge_recessed(const Theme& theme);
EdgeLines edge_screen();
// Appends both lines to `box`.
void add_edges(gui::Div& box, EdgeLines edges);

// A dark, framed readout face; the caller adds the readout.
gui::Div screen_well(const Theme& theme);

// A panel label: upper-cased with full case mapping, mono at T1 in the faint text colour.
gui::Div silk(std::string_view label, const Theme& theme);

// The switch's track and knob; the caller's click flips the setting.
gui::Div toggle_switch(gui::ElementId id, bool on, const Theme& theme);

// Which edge of its panel a resize handle lies on; a column is a vertical line at x.
struct ResizeEdge {
    enum class Kind : std::uint8_t { Left, Right, Top, Bottom, Column };
    using enum Kind;
    Kind kind = Kind::Left;
    float x = 0;                                                    // Column only
    constexpr ResizeEdge(Kind k, float at = 0) : kind(k), x(at) {}  // NOLINT: an edge is its kind
    friend bool operator==(const ResizeEdge&, const ResizeEdge&) = default;
};

// The payload of a resize handle's drag: the handle that started it.
struct ResizeDrag {
    gui::ElementId handle;
};

// How much a panel grows when its handle on `edge`, centred at `centre`, is dragged to
// `pointer`.
float resize_change(ResizeEdge edge, gui::Point centre, gui::Point pointer);

// A strip over a panel's edge that drags it; each move of its own drag calls `resize` with the
// change of size (positive: the panel grows) and the move's event context.
gui::Div resize_handle(gui::ElementId id, ResizeEdge edge, const Theme& theme,
                       std::function<void(float change, gui::EventContext& ec)> resize);

// The same, calling `resize(V&, change, Context<V>&)` inside an update of the owning view.
template <class V, class F>
gui::Div resize_handle(gui::ElementId id, ResizeEdge edge, const Theme& theme, gui::Context<V>& cx,
                       F resize) {
    return resize_handle(std::move(id), edge, theme,
                         [view = cx.weak_entity(), resize = std::move(resize)](float change, auto& ec) {
                             (void)view.update(ec.app(),
                                               [&](V& v, gui::Context<V>& vcx) { resize(v, change, vcx); });
                         });
}

// A span of a range: start and span as fractions of the bar's width; none when unset.
struct Zone {
    float start = 0;
    float span = 0;
};
gui::Div zone_bar(std::string_view label, std::optional<Zone> zone, const Theme& theme);

}  // namespace velmora::ui
