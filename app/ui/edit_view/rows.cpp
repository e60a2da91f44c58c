/*
 * Turns the part of the arrangement scrolled into view into row elements: track headers,
 * automation lanes and folder ends. build_rows drives it. It finds the visible rows, brings header
 * readings and waveform tiles up to date, gathers one RowContext for all rows, and then builds
 * each row the stack does not already hold. The context also carries what a gesture or a drop in
 * progress would lead to, so the rows draw a provisional range and clip ghosts without the session
 * being changed. Input on a finished row goes back either as a dispatched action or through a weak
 * handle to the view.
 */
#include "app/ui/edit_view/rows.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/curve_menu.hpp"
#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/curve/curve_lane.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/row_context.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/window.hpp"
#include "model/drag/drag.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/automation.hpp"
#include "model/session/drop_plan.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"
#include "model/transport/transport.hpp"
#include "ui-kit/drag.hpp"

namespace velmora::ui {
namespace {

using gui::px;

// An element of the row's height that neither grows nor shrinks: a lane with nothing to show.
gui::AnyElement empty_row(float height) {
    gui::Div row;
    row.style.flex_none();
    row.style.size = {gui::Length::full(), px(height)};
    return row;
}

// The lane's height handle: each move of its own drag asks for the lane to grow by the
// pointer's distance below the handle's centre.
gui::Div lane_resize_handle(std::uint64_t key, const editor::BindingRef& binding, const Theme& theme) {
    return resize_handle(gui::ElementId("lane-resize", key), ResizeEdge::Bottom, theme,
                         [binding](float change, gui::EventContext& ec) {
                             // The field named `height` carries the change in height here, not the
                             // height to end up with.
                             actions::ResizeAutomationLane resize;
                             resize.binding = binding;
                             resize.height = change;
                             ec.dispatch_action(gui::boxed(resize));
                         });
}

// The band a lane marquee draws over its lane, relative to the lane's painted origin.
std::optional<gui::Div> lane_band(const EditView& view, const editor::BindingRef& binding,
                                  const Theme& theme) {
    // Only the lane whose binding the marquee holds gets a band; with another gesture, another
    // lane or no known bounds for this one, nothing is drawn.
    if (!view.gesture) return std::nullopt;
    const auto* marquee = std::get_if<Gesture::LaneMarquee>(&view.gesture->kind);
    if (marquee == nullptr || !(marquee->binding == binding)) return std::nullopt;
    const auto bounds = view.lane_bounds(binding);
    if (!bounds) return std::nullopt;
    gui::Div band;
    band.id = gui::ElementId("lane-band", binding.key());
    band.style.position = gui::Position::Absolute;
    // The pointer positions and the lane's bounds share one coordinate space, so subtracting the
    // lane's origin makes them local. The smaller coordinate is the corner whichever way the drag
    // goes: from 300 back to 180 in a lane at 120 gives left 60 and width 120.
    band.style.inset.left = px(std::min(marquee->start.x, marquee->current.x) - bounds->x);
    band.style.inset.top = px(std::min(marquee->start.y, marquee->current.y) - bounds->y);
    band.style.size = {px(std::fabs(marquee->current.x - marquee->start.x)),
                       px(std::fabs(marquee->current.y - marquee->start.y))};
    gui::Rgba fill = theme.ink();
    // Scales the ink's own alpha rather than replacing it, so an ink that is already translucent
    // gives a fainter band.
    fill.a *= 0.08f;
    gui::Rgba edge = theme.ink();
    edge.a *= 0.5f;
    band.style.background = fill;
    band.style.border_widths = gui::Edges<float>::all(1);
    band.style.border_color = edge;
    return band;
}

// Lays out a fixed-width header with the close mark, parameter chooser and value readout beside a
// surface that takes the remaining width and holds the grid, the curve and any marquee band. The
// listeners keep copies of the binding and a weak handle, since they run long after the references
// passed in here are gone.
gui::AnyElement lane_row(const EditView& view, EditView::Cx& cx, const editor::Row& row,
                         const ShownCurve& curve, const RowContext& context, const Session& session) {
    const Theme& theme = context.theme;
    const editor::BindingRef& binding = row.lane;
    const std::uint64_t key = binding.key();
    // The key names the bound control, the surface the lane; each a subject of its own.
    const help::HelpSubject control = help::HelpSubject::of_binding(help::HelpSubject::Binding, binding);
    const help::HelpSubject subject =
        help::HelpSubject::of_binding(help::HelpSubject::AutomationLane, binding);
    const auto weak = cx.weak_entity();
    gui::Div lane;
    lane.id = gui::ElementId("lane-row", key);
    lane.style.position = gui::Position::Relative;
    lane.style.flex_none();
    lane.style.size = {gui::Length::full(), px(row.height)};
    lane.style.direction = gui::FlexDirection::Row;

    gui::Div header;
    header.style.flex_none();
    // The header takes its width from the view, so the surface beside it starts where the header
    // column ends.
    header.style.size = {px(view.header_width), gui::Length::full()};
    header.style.direction = gui::FlexDirection::Row;
    header.style.align_items = gui::Align::Center;
    header.style.gap_x = theme.spacing(2);
    header.style.padding.left = theme.spacing(3);
    header.style.padding.right = theme.spacing(3);
    header.style.border_widths.right = 1;
    header.style.border_widths.bottom = 1;
    header.style.border_color = theme.rule();
    header.style.background = theme.panel();

    gui::Div close;
    close.id = gui::ElementId("lane-close", key);
    close.style.cursor = gui::Cursor::PointingHand;
    close.child(silk("×", theme));
    actions::ToggleAutomationLane hide;
    hide.binding = binding;
    dispatch_and_stop(close, gui::boxed(hide));
    header.child(std::move(close));

    gui::Div param = state_key(gui::ElementId("lane-param", key), "", KeyState::Available, theme, 82);
    param.child(silk(binding.label(SessionParamsView(session)), theme));
    param.child(silk("▾", theme));
    gui::listeners(param).on_mouse_down(
        gui::MouseButton::Left,
        [weak, binding, track = row.track](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            // Keeps the press from bubbling on to the row's ancestors, where it could start
            // something else beneath the menu.
            ec.stop_propagation();
            (void)weak.update(ec.app(), [&](EditView& v, EditView::Cx& vcx) {
                // The items are made from the session as it is at the moment of the press, not as
                // it was when this row was built.
                v.open_menu(context_menu::lane_chooser_items(v.session.read(vcx.app()), track, binding),
                            e.position, vcx.app());
            });
        });
    header.child(help::helpable(std::move(param), view.help, control, theme, cx.app()));

    gui::Div readout;
    readout.style.flex_1();
    readout.style.direction = gui::FlexDirection::Row;
    readout.style.justify = gui::Justify::End;
    // The readout element is added even with no label, as it fills the free space of the header;
    // only its text is left out.
    if (!curve.label.empty()) {
        readout.style.text.family = std::string(theme.mono_font());
        readout.style.text.size = gui::FontSize::px(theme.text_size(0));
        readout.child(gui::text(curve.label));
    }
    header.child(std::move(readout));
    lane.child(std::move(header));

    gui::Div surface;
    surface.id = gui::ElementId("lane-surface", key);
    surface.style.position = gui::Position::Relative;
    surface.style.flex_1();
    surface.style.overflow_x = gui::Overflow::Hidden;
    surface.style.overflow_y = gui::Overflow::Hidden;
    surface.style.background = theme.canvas();
    add_edges(surface, edge_recessed(theme));
    if (context.grid) {
        const Track* t = session.track(row.track);
        // Colour indices wrap into 0 to 7, so a track with index 11 uses 3; a track that can't be
        // found uses 0.
        add_grid_lines(surface, *context.grid, context.viewport,
                       static_cast<std::uint32_t>((t != nullptr ? t->color_ix : 0) % 8), theme);
    }
    surface.child(lane_probe(view.lane_probe, binding));
    // curve_lane takes the surface over and returns it with the curve added, so the grid lines go
    // in before it and the marquee band after it.
    surface = curve_lane(std::move(surface), binding, curve, session.curve_axis(binding), context.viewport,
                         view.lane_selection(binding), view.pending_points(binding), theme);
    if (auto band = lane_band(view, binding, theme)) surface.child(std::move(*band));
    // This reference points into `surface`, so it has to be taken after the reassignment above;
    // the listeners then belong to the element that is finally moved into the row.
    gui::Listeners& on = gui::listeners(surface);
    // The payload names the lane, which lets the handler wired on the root know which curve is
    // being dragged. The preview is empty because the band is drawn inside the lane itself.
    on.on_drag<LaneDrag>(LaneDrag{binding},
                         [](const LaneDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
    on.on_mouse_down(gui::MouseButton::Left,
                     [weak, binding](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                         (void)weak.update(ec.app(), [&](EditView& v, EditView::Cx& vcx) {
                             *v.press_point = ProbePair{e.position.x, e.position.y};
                             // The press point is written just before this call, so anything
                             // press_lane measures starts from this press and not from an earlier
                             // one.
                             v.press_lane(binding, e, ec.window(), vcx);
                         });
                     });
    on.on_mouse_down(
        gui::MouseButton::Right, [weak, binding](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            // A right press opens the curve's menu only; stopping it keeps listeners further out
            // from acting on the same press.
            ec.stop_propagation();
            (void)weak.update(ec.app(), [&](EditView& v, EditView::Cx& vcx) {
                // The point is looked up now, against the current curve, so that the menu's items
                // are about what lies under the pointer as it opens.
                const auto point = v.point_at_pointer(binding, e.position, vcx.app());
                v.open_menu(context_menu::curve_menu_items(v.session.read(vcx.app()), binding, point),
                            e.position, vcx.app());
            });
        });
    lane.child(help::helpable(std::move(surface), view.help, subject, theme, cx.app()));
    lane.child(lane_resize_handle(key, binding, theme));
    return lane;
}

}  // namespace

// The closing line of a folder's rows, clickable over its full area to toggle the folder's
// collapse. Each level of nesting indents it by 10 points, so a depth of 3 starts at 30.
gui::Div folder_foot(TrackId folder, std::uint64_t depth, const Theme& theme) {
    gui::Div foot;
    foot.id = gui::ElementId("folder-foot", folder);
    foot.style.size_full();
    foot.style.padding.left = 10.0f * static_cast<float>(depth);
    foot.style.direction = gui::FlexDirection::Row;
    foot.style.align_items = gui::Align::Center;
    foot.style.gap_x = theme.spacing(2);
    foot.style.cursor = gui::Cursor::PointingHand;
    gui::Rgba hover = theme.raised_hover();
    // Scales down the alpha of the local copy; the theme's own hover colour stays as it is.
    hover.a *= 0.1f;
    foot.style.hover = background_look(hover);
    actions::ToggleFolderCollapse toggle;
    toggle.track = folder;
    dispatch_and_stop(foot, gui::boxed(toggle));

    gui::Div mark;
    mark.style.text.size = gui::FontSize::px(theme.text_size(0));
    mark.style.text.color = theme.ink_muted();
    mark.child(gui::text("˅"));
    foot.child(std::move(mark));

    gui::Div line;
    line.style.flex_1();
    line.style.size.height = px(1);
    line.style.background = theme.ink_faint();
    foot.child(std::move(line));
    return foot;
}

// Works out the range to draw without changing the editor's: gestures that would alter the range
// give their provisional result, and others leave the editor's range showing. An empty result
// means no range is drawn, which is how a drag that would collapse the range looks.
std::optional<RangeSelection> EditView::shown_range(const gui::App& app) const {
    const editing::Editor& e = editor.read(app);
    if (!gesture) return e.range;
    if (const auto* band = std::get_if<Gesture::Band>(&gesture->kind)) {
        // A band that isn't drawing a range leaves the existing one on show.
        if (!band->range) return e.range;
        const auto edges = band_edges(band->start.x, band->current.x, app);
        // Both edges at the same time would make a range of no length, so none is shown; the same
        // holds when the band has no edges on the timeline.
        if (!edges || edges->first == edges->second) return std::nullopt;
        const std::vector<TrackId> tracks = tracks_between(band->start.y, band->current.y, app);
        // The drag may run leftward, so the edges are put in order first: edges at 9600 and 4800
        // give a range from 4800 to 9600.
        return RangeSelection::create(std::min(edges->first, edges->second),
                                      std::max(edges->first, edges->second), tracks);
    }
    if (const auto* move = std::get_if<Gesture::RangeMove>(&gesture->kind)) {
        if (!e.range) return std::nullopt;
        // The session works out where the range would land from the travel and row offset, so
        // limits it applies show up during the drag.
        return session.read(app).landed_range(*e.range, move->travel, move->rows);
    }
    if (const auto* edge = std::get_if<Gesture::RangeEdge>(&gesture->kind)) {
        if (!e.range) return std::nullopt;
        // A nonzero edge means the end is being dragged and the start holds; 0 means the reverse.
        // The dragged edge may cross the fixed one: with a range of 1000 to 2000, pulling the end
        // to 400 shows 400 to 1000.
        const Samples fixed = edge->edge != 0 ? e.range->start : e.range->end;
        if (fixed == edge->time) return std::nullopt;
        return RangeSelection::create(std::min(fixed, edge->time), std::max(fixed, edge->time),
                                      e.range->tracks);
    }
    return e.range;
}

std::vector<ClipLanding> EditView::drop_ghosts(const gui::App& app) const {
    // With no drop plan there is nothing to preview; otherwise the session works out the ghosts
    // from the plan and the clips now selected.
    const DropPlan* plan = drag_state.read(app).plan();
    if (plan == nullptr) return {};
    return session.read(app).drop_ghosts(*plan, editor.read(app).selection.clips());
}

// Takes one snapshot for the whole build, so that all its rows agree on viewport, focus, snapping
// and gesture, and the costlier answers are worked out once rather than per row.
RowContext EditView::row_context(const gui::Window& window, const gui::App& app) const {
    const Session& s = session.read(app);
    const editing::Editor& e = editor.read(app);
    RowContext c;
    c.theme = theme::current(app);
    c.any_solo = s.any_solo();
    c.viewport = e.viewport;
    c.keyboard_focus = e.focus;
    c.focused = focus_handle.is_focused(window);
    // The probe's width can be 0, for instance before a first layout; the floor of 1 keeps the
    // grid calculation meaningful.
    c.grid = e.viewport.grid(session::basis_of(s), std::max(timeline_probe->b, 1.0f));
    c.settle = settle_context(app);
    // Derived from the settle context, so the line above has to come first.
    c.frame = snap_frame(c.settle);
    c.shown_range = shown_range(app);
    c.drop_ghosts = drop_ghosts(app);
    return c;
}

// Returns the rows between `top` and `bottom`. `held` lists the offsets of rows the stack already
// has and must be sorted ascending, as it is searched by bisection. A caller that has the layout
// passes it in; with null it is worked out here.
std::vector<StackRow> EditView::build_rows(gui::Window& window, Cx& cx, float top, float bottom,
                                           const std::vector<float>& held, const editor::RowLayout* layout) {
    const Session& s = session.read(cx.app());
    const editing::Editor& e = editor.read(cx.app());
    std::optional<editor::RowLayout> worked_out;
    // The optional is declared outside the branch so that the layout it holds outlives the pointer
    // to it, which is used for the rest of the function.
    if (layout == nullptr) layout = &worked_out.emplace(e.rows(s));
    const editor::VisibleRows visible = layout->visible(top, bottom);

    std::vector<TrackId> tracks;
    // Collects the tracks of all visible headers, held ones included, so the waveforms of a row
    // that isn't rebuilt stay wanted too.
    for (const editor::Row& row : visible.rows) {
        if (row.kind == editor::Row::Header) tracks.push_back(row.track);
    }
    sync_header_readings(tracks, cx);
    // Only the sources of the rows in view want waveform tiles; before the rows are built, so
    // that their waveforms draw from the paint data of this frame's tiles.
    std::vector<TrackId> in_view = tracks;
    // Sorted and stripped of duplicates so that the same set of tracks always reaches the
    // controller as the same list, whatever order the rows are in.
    std::sort(in_view.begin(), in_view.end());
    in_view.erase(std::unique(in_view.begin(), in_view.end()), in_view.end());
    waveforms.update(cx.app(), [&](waveform::WaveformController& c, waveform::WaveformController::Cx& wcx) {
        c.set_view_tracks(in_view, wcx);
    });

    const RowContext context = row_context(window, cx.app());
    const float width = std::max(timeline_probe->b, 1.0f);
    // Opens a build on the kept row parts, which end_row_parts_build closes after the loop. The
    // two calls must stay paired, so nothing between them may return early; the loop leaves a row
    // only by `continue` or `break`.
    begin_row_parts_build(*kept_parts, context.theme);
    std::vector<StackRow> out;
    std::vector<TrackId> held_tracks;
    for (const editor::Row& row : visible.rows) {
        // A row the stack holds at the same offset shows the same model: the view redraws
        // afresh on every change.
        if (std::binary_search(held.begin(), held.end(), row.top)) {
            // Only the offset, the height and the flag matter for a held row; the empty element is
            // a placeholder, and the expensive rendering is skipped. The offset has to match
            // exactly, so a row that has shifted at all is built again.
            out.push_back({row.top, row.height, gui::Div{}, true});
            if (row.kind == editor::Row::Header) held_tracks.push_back(row.track);
            continue;
        }
        switch (row.kind) {
            case editor::Row::Header: {
                const Track* t = s.track(row.track);
                // This `break` leaves the switch, not the loop: a header whose track is gone adds
                // no row, so the result can be shorter than the visible list.
                if (t == nullptr) break;
                // The row's index in the whole layout is the first visible index plus its place in
                // this list, found by pointer difference: with `first` at 12, the third visible
                // row is 14. This needs `row` to be a reference into `visible.rows`; a copy would
                // break it.
                out.push_back(
                    {row.top, row.height,
                     render_track_row(
                         *this, *t, visible.first + static_cast<std::size_t>(&row - visible.rows.data()),
                         row.depth, e.lanes.track_height(row.track), context, context.theme, window, cx)});
                break;
            }
            case editor::Row::Lane: {
                // The curve is requested for the viewport's span and the timeline's width, with
                // the playhead taken from the context so that every lane of this build uses the
                // same one.
                const auto curve =
                    s.shown_curve(row.lane, CurveWindow{e.viewport.start, Samples{e.viewport.span}},
                                  context.settle.playhead, width);
                // A lane without a curve to show still gets an element of its full height, so its
                // place among the rows is kept.
                out.push_back({row.top, row.height,
                               curve ? lane_row(*this, cx, row, *curve, context, s) : empty_row(row.height)});
                break;
            }
            case editor::Row::FolderEnd:
                out.push_back({row.top, row.height, folder_foot(row.track, row.depth, context.theme)});
                break;
        }
    }
    end_row_parts_build(*kept_parts);
    // Held rows were not rendered in this build, so their tracks are handed over by name;
    // otherwise nothing in this pass would show that their waveform views are still in use.
    waveform_views->sweep(held_tracks);
    return out;
}

}  // namespace velmora::ui
