#include "app/ui/edit_view/tracks.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/header_reading.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/error.hpp"
#include "base/numbers.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

gui::Length px(float v) { return gui::Length::px(v); }

// The third header line's height per type scale.
float third_line_height(const Theme& theme) {
    constexpr float heights[] = {12, 14, 16, 18};
    return heights[std::min<std::size_t>(static_cast<std::size_t>(theme.type_scale()), 3)];
}

template <class A>
A on_track(TrackId track) {
    A action;
    action.track = track;
    return action;
}

// The routing key's state: off without routes, else lit in the one destination's colour or
// in `target` when the routes part ways or lead to no track of the session.
KeyState routing_state(const Track& track, const Session& session, const Theme& theme) {
    const std::vector<TrackId> routes = track.routes();
    if (routes.empty()) return KeyState::Available;
    const bool one = std::ranges::all_of(routes, [&](TrackId id) { return id == routes.front(); });
    const Track* to = one ? session.track(routes.front()) : nullptr;
    return KeyState::lit(
        to != nullptr ? theme.track(static_cast<std::uint32_t>(to->color_ix % 8)) : theme.target(),
        theme.ink_on_accent());
}

// A full-height vertical line at a fraction of the parent's width.
gui::Div vertical(float fraction, float width, gui::Rgba background) {
    gui::Div d;
    d.style.position = gui::Position::Absolute;
    d.style.inset.top = px(0);
    d.style.inset.bottom = px(0);
    d.style.inset.left = gui::Length::fraction(fraction);
    d.style.size.width = px(width);
    d.style.background = background;
    return d;
}

gui::Div line(float gap) {
    gui::Div l;
    l.style.direction = gui::FlexDirection::Row;
    l.style.align_items = gui::Align::Center;
    l.style.gap_x = gap;
    return l;
}

gui::Div keys_line(const Track& t, const Theme& theme) {
    const TrackId id = t.id;
    const bool armable = t.role == TrackRole::Lane && t.input_domain != devices::Domain::Picture;
    const bool from_launcher = t.source == track::PlaybackSource::Session;
    gui::Div keys = line(theme.spacing(1));

    gui::Div arm = state_key(gui::ElementId("arm", id), "R",
                             !armable  ? KeyState::Inert
                             : t.armed ? KeyState::lit(theme.accent(), theme.ink_on_accent())
                                       : KeyState::Available,
                             theme, 20);
    if (armable) dispatch_and_stop(arm, gui::boxed(on_track<actions::ToggleTrackArm>(id)));
    keys.child(std::move(arm));

    gui::Div solo = state_key(
        gui::ElementId("solo", id), "S",
        t.solo ? KeyState::lit(theme.target(), theme.ink_on_accent()) : KeyState::Available, theme, 20);
    dispatch_and_stop(solo, gui::boxed(on_track<actions::ToggleTrackSolo>(id)));
    keys.child(std::move(solo));

    gui::Div mute =
        state_key(gui::ElementId("mute", id), "M",
                  t.muted ? KeyState::lit(theme.chip(), theme.chip_ink()) : KeyState::Available, theme, 20);
    dispatch_and_stop(mute, gui::boxed(on_track<actions::ToggleTrackMute>(id)));
    keys.child(std::move(mute));

    gui::Div stop = state_key(
        gui::ElementId("launcher-stop", id), "■",
        from_launcher
            ? KeyState::lit(theme.track(static_cast<std::uint32_t>(t.color_ix % 8)), theme.ink_on_accent())
            : KeyState::Inert,
        theme, 20);
    if (from_launcher) dispatch_and_stop(stop, gui::boxed(on_track<actions::ToggleTrackSource>(id)));
    keys.child(std::move(stop));
    return keys;
}

gui::Div controls_line(const Track& t, const HeaderReadings& readings, const Session& session,
                       const Theme& theme, gui::Window& window) {
    const float height = third_line_height(theme);
    gui::Div controls = line(theme.spacing(2));
    controls.style.flex_none();
    controls.style.size.height = px(height);

    gui::Div pan;
    pan.id = gui::ElementId("header-pan", t.id);
    pan.style.flex_none();
    pan.style.size = {px(32), px(height)};
    pan.style.direction = gui::FlexDirection::Row;
    pan.style.align_items = gui::Align::Center;
    pan.style.justify = gui::Justify::Center;
    pan.style.radii = gui::Corners<float>::all(2);
    pan.style.background = theme.raised();
    pan.style.border_widths = gui::Edges<float>::all(1);
    pan.style.border_color = theme.raised_edge();
    pan.style.cursor = gui::Cursor::PointingHand;
    pan.child(gui::embed(window, readings.pan, {}));
    controls.child(std::move(pan));

    gui::Div fader;
    fader.id = gui::ElementId("header-fader", t.id);
    fader.style.flex_1();
    fader.style.size.height = px(height);
    fader.style.radii = gui::Corners<float>::all(2);
    fader.style.background = theme.canvas();
    fader.style.cursor = gui::Cursor::PointingHand;
    add_edges(fader, edge_recessed(theme));
    gui::Style fill;
    fill.position = gui::Position::Absolute;
    fill.inset = gui::Edges<gui::Length>::all(px(0));
    fader.child(gui::embed(window, readings.volume, fill));
    controls.child(std::move(fader));

    controls.child(
        state_key(gui::ElementId("routing", t.id), "→", routing_state(t, session, theme), theme, 20));
    return controls;
}

gui::Div header(const EditView& view, const Track& t, std::size_t row_index, std::uint64_t depth,
                std::uint8_t height_step, bool selected, bool audible, const Session& session,
                const Theme& theme, gui::Window& window) {
    const auto readings = view.header_readings.find(t.id);
    invariant(readings != view.header_readings.end(), "track readings are synchronized with the session");

    gui::Div h;
    h.id = gui::ElementId("track-header", t.id);
    h.style.flex_none();
    h.style.size.width = px(view.header_width);
    h.style.direction = gui::FlexDirection::Row;
    h.style.border_widths.right = 1;
    h.style.border_widths.bottom = 1;
    h.style.border_color = theme.rule();
    h.style.background = selected ? theme.canvas() : theme.panel();
    if (!selected) {
        h.style.hover = background_look(theme.raised());
        h.style.pressed = background_look(theme.canvas());
    }
    h.style.cursor = gui::Cursor::PointingHand;
    gui::listeners(h).on_click([track = t.id](const gui::ClickEvent& e, gui::EventContext& ec) {
        actions::ClickTrack click;
        click.track = track;
        click.additive = e.modifiers.platform;
        click.extend = e.modifiers.shift;
        ec.dispatch_action(gui::boxed(click));
    });

    if (depth > 0) {
        gui::Div indent;
        indent.style.flex_none();
        indent.style.size.width =
            px(std::max(std::round(static_cast<float>(depth) * 10.0f * theme.scale_factor()), 1.0f));
        h.child(std::move(indent));
    }
    gui::Div strip;
    strip.style.flex_none();
    strip.style.size.width = px(3);
    strip.style.background = theme.track(static_cast<std::uint32_t>(t.color_ix % 8));
    h.child(std::move(strip));

    gui::Div column;
    column.style.flex_1();
    column.style.min_size.width = px(0);
    column.style.direction = gui::FlexDirection::Column;
    column.style.justify = gui::Justify::Center;
    column.style.gap_y = theme.spacing(1);
    column.style.padding.left = theme.spacing(2);
    column.style.padding.right = theme.spacing(2);

    gui::Div first = line(theme.spacing(2));
    gui::Div name;
    name.style.flex_1();
    name.style.min_size.width = px(0);
    name.style.overflow_x = gui::Overflow::Hidden;
    name.style.text.size = gui::FontSize::px(theme.text_size(2));
    name.style.text.color = audible ? theme.ink() : theme.ink_faint();
    name.child(gui::text(t.name));
    first.child(std::move(name));
    gui::Div kind;
    kind.style.flex_none();
    kind.style.max_size.width = px(72);
    kind.style.overflow_x = gui::Overflow::Hidden;
    kind.style.text.family = std::string(theme.mono_font());
    kind.style.text.size = gui::FontSize::px(theme.text_size(0));
    kind.style.text.color = theme.ink_faint();
    kind.child(gui::text(session.track_kind_detail(t.id)));
    first.child(std::move(kind));
    column.child(std::move(first));

    column.child(keys_line(t, theme));
    if (height_step != 0) column.child(controls_line(t, readings->second, session, theme, window));
    h.child(std::move(column));

    const drag::DropZone zone{drag::DropZone::Track{t.id}};
    const auto own = session.track_index(t.id);
    if (auto overlay = drag::zone_overlay(view.drag_state.read(window.app()).zone_state(zone),
                                          own ? *own : row_index, false, std::nullopt, theme)) {
        h.child(std::move(*overlay));
    }
    h = drag::drag_source(std::move(h), drag::SessionDrag{drag::SessionDrag::Track{t.id}}, view.drag_state,
                          window);
    return drag::drop_zone(std::move(h), view.drag_state, zone, false);
}

gui::Div lane(const EditView& view, const Track& t, std::size_t row_index, bool selected,
              const TrackRowContext& context, const Theme& theme, const editing::Editor& editor,
              gui::App& app) {
    const auto& vp = context.viewport;
    gui::Div l;
    l.id = gui::ElementId("lane", t.id);
    l.style.flex_1();
    l.style.min_size.width = px(0);
    l.style.overflow_x = gui::Overflow::Hidden;
    l.style.overflow_y = gui::Overflow::Hidden;
    const auto colour = static_cast<std::uint32_t>(t.color_ix % 8);
    l.style.background = theme.lane_fill(colour, selected, t.input_domain == devices::Domain::Events);
    l.style.border_widths.bottom = 1;
    const Oklch c = theme::oklch(theme.track(colour));
    l.style.border_color = theme.is_dark() ? theme::rgba_from_oklch(0.16, std::min(c.c * 0.12, 0.035), c.h)
                                           : theme::rgba_from_oklch(0.8, std::min(c.c * 0.16, 0.045), c.h);
    if (editor.tool == editing::Tool::Blade) l.style.cursor = gui::Cursor::Crosshair;

    if (selected) l.child(vertical(0, 1, theme.track(colour)));
    if (context.grid) add_grid_lines(l, *context.grid, vp, colour, theme);
    if (view.blade_mark) {
        const std::uint64_t at = view.blade_mark->at.value;
        if (at >= vp.start.value && at <= num::saturating_add(vp.start.value, vp.span)) {
            const bool grid = !view.blade_mark->landmark;  // settled on the grid, or on nothing
            gui::Div mark =
                vertical(lane_fraction(at, vp), grid ? 1.0f : 2.0f, grid ? theme.ink() : theme.target());
            mark.id = gui::ElementId("blade-mark", t.id);
            mark.style.margin.left = -1;
            l.child(std::move(mark));
        }
    }
    const drag::DropZone zone{drag::DropZone::Lane{t.id}};
    const drag::TimeRange range{vp.start.value, vp.span};
    if (auto overlay =
            drag::zone_overlay(view.drag_state.read(app).zone_state(zone), row_index, true, range, theme))
        l.child(std::move(*overlay));
    return drag::time_drop_zone(std::move(l), view.drag_state, zone, range, context.frame);
}

}  // namespace

void add_grid_lines(gui::Div& lane, const editor::GridLines& grid, const editor::Viewport& viewport,
                    std::uint32_t colour, const Theme& theme) {
    for (std::uint64_t i = grid.first; i < grid.first + grid.count; ++i) {
        const bool strong = grid.group != 0 && i % grid.group == 0;
        gui::Rgba line_colour = theme.lane_grid(colour, strong);
        line_colour.a = static_cast<float>(strong ? grid.strong : grid.weak) / 1000.0f;
        lane.child(vertical(lane_fraction(num::saturating_mul(i, grid.step), viewport), 1, line_colour));
    }
}

float track_row_height(std::uint8_t step) {
    constexpr float heights[] = {24, 72, 108, 160, 240};
    return heights[std::min<std::uint8_t>(step, 4)];
}

float lane_fraction(std::uint64_t t, const editor::Viewport& viewport) {
    if (viewport.span == 0) return 0.0f;
    return static_cast<float>((static_cast<double>(t) - static_cast<double>(viewport.start.value)) /
                              static_cast<double>(viewport.span));
}

gui::AnyElement render_track_row(const EditView& view, const Track& track, std::size_t row_index,
                                 std::uint64_t depth, std::uint8_t height_step,
                                 const TrackRowContext& context, const Theme& theme, gui::Window& window,
                                 gui::App& app) {
    const Session& session = view.session.read(app);
    const editing::Editor& editor = view.editor.read(app);
    const bool selected = editor.selection.is_track_selected(track.id);
    const bool audible = !track.muted && (!context.any_solo || track.solo);

    gui::Div row;
    row.style.flex_none();
    row.style.size = {gui::Length::full(), px(track_row_height(height_step))};
    row.style.direction = gui::FlexDirection::Row;
    row.child(header(view, track, row_index, depth, height_step, selected, audible, session, theme, window));
    row.child(lane(view, track, row_index, selected, context, theme, editor, app));
    return row;
}

}  // namespace velmora::ui
