/*
 * Builds the arrangement page anew on each render from the current session, editor and gesture.
 * `EditView::render` computes one row layout, which decides between the scrolled rows and the
 * empty page and then supplies the rows as they are asked for. The empty page and the strip below
 * the rows share one drop zone, so a drop outside the tracks is handled alike in both cases. The
 * header width lives in the view and in a shared cell, and both must change together.
 */
#include "app/ui/edit_view/layout.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/overlays.hpp"
#include "app/ui/edit_view/playhead_overlay.hpp"
#include "app/ui/edit_view/ruler.hpp"
#include "app/ui/widgets/empty_panel.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/row_stack.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/conventions.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

using help::HelpSubject;

using gui::px;

// A lit key takes the theme's chip colours, and an unlit one still shows as available, since
// pressing either dispatches the same toggle action.
gui::Div tool_key(const char* id, const char* text, float width, bool lit, gui::BoxedAction action,
                  HelpSubject::Kind subject, const EditView& view, const Theme& theme, gui::App& app) {
    gui::Div key =
        state_key(gui::ElementId(id), text,
                  lit ? KeyState::lit(theme.chip(), theme.chip_ink()) : KeyState::Available, theme, width);
    dispatch_and_stop(key, std::move(action));
    return help::helpable(std::move(key), view.help, HelpSubject::of(subject), theme, app);
}

gui::Div edit_bar(const EditView& view, const Theme& theme, gui::App& app) {
    const Session& session = view.session.read(app);
    const editing::Editor& editor = view.editor.read(app);
    EditSubject subject = edit_subject(editor.selection, session, theme);
    PanelHeader bar{.id = gui::ElementId("edit-bar"), .title = "EDIT"};
    // The colour has to be copied before the next statement moves the text out of `subject`. It
    // stays empty unless the selection is about one track.
    bar.accent = subject.colour;
    bar.note(track_count_note(session.track_order.size())).subject(std::move(subject.text));
    bar.control(tool_key("edit-automation", "auto", 30, editor.automation_mode,
                         gui::boxed(actions::ToggleAutomationMode{}), HelpSubject::AutomationView, view,
                         theme, app));
    bar.control(tool_key("edit-blade", "cut", 30, editor.tool == editing::Tool::Blade,
                         gui::boxed(actions::ToggleBladeTool{}), HelpSubject::Blade, view, theme, app));
    bar.control(tool_key("edit-range", "range", 44, editor.tool == editing::Tool::Range,
                         gui::boxed(actions::ToggleRangeTool{}), HelpSubject::RangeTool, view, theme, app));
    return std::move(bar).render(theme);
}

// The second value is the viewport's span, not its end: a view from 48000 with a span of 96000
// gives {48000, 96000}, not {48000, 144000}.
drag::TimeRange visible_range(const editor::Viewport& vp) { return {vp.start.value, vp.span}; }

// The zone that takes what is dropped on the timeline outside any track.
const drag::DropZone kTimelineZone{drag::DropZone::NewTracks{}};

// Stands in for the rows when there are none. The whole page is the drop target, and its overlay
// is added only when the drag state has something to show for the timeline zone.
gui::Div empty_session(const EditView& view, const Theme& theme, gui::App& app) {
    const editor::Viewport& vp = view.editor.read(app).viewport;
    gui::Div page;
    page.id = gui::ElementId("empty-session");
    gui::Style& s = page.style;
    s.position = gui::Position::Relative;
    s.flex_1();
    s.min_size.height = px(0);
    s.direction = gui::FlexDirection::Column;
    s.align_items = gui::Align::Center;
    s.justify = gui::Justify::Center;
    s.gap_y = theme.spacing(2);
    s.background = theme.canvas();
    s.text.family = std::string(theme.mono_font());

    gui::Div title;
    title.style.text.size = gui::FontSize::px(theme.text_size(3));
    title.style.text.color = theme.ink_muted();
    title.child(gui::text("no tracks"));
    page.child(std::move(title));
    gui::Div hint;
    hint.style.text.size = gui::FontSize::px(theme.text_size(2));
    hint.style.text.color = theme.ink_faint();
    hint.child(gui::text(empty_session_hint()));
    page.child(std::move(hint));
    if (auto overlay = drag::zone_overlay(view.drag_state.read(app).zone_state(kTimelineZone), 0, true,
                                          visible_range(vp), theme))
        page.child(std::move(*overlay));
    return drag::time_drop_zone(std::move(page), view.drag_state, kTimelineZone, visible_range(vp),
                                EditView::snap_frame(view.settle_context(app)));
}

// The band of a clip marquee in the row content's frame.
std::optional<gui::Div> clip_band(const EditView& view, const Theme& theme) {
    if (!view.gesture) return std::nullopt;
    const auto* band = std::get_if<Gesture::Band>(&view.gesture->kind);
    if (band == nullptr || band->range) return std::nullopt;
    // The band's points and this origin share one frame, so subtracting the origin makes them
    // relative to the row content. Taking the smaller coordinate and the absolute difference lets
    // the drag run in any direction: from x 300 back to x 120 with the origin at 20, the box
    // starts at 100 and is 180 wide.
    const ProbePair origin = *view.rows_probe;
    gui::Div d;
    d.id = gui::ElementId("clip-band");
    d.style.position = gui::Position::Absolute;
    d.style.inset.left = px(std::min(band->start.x, band->current.x) - origin.a);
    d.style.inset.top = px(std::min(band->start.y, band->current.y) - origin.b);
    d.style.size = {px(std::fabs(band->current.x - band->start.x)),
                    px(std::fabs(band->current.y - band->start.y))};
    d.style.background = with_alpha(theme.ink(), 0.08f);
    d.style.border_widths = gui::Edges<float>::all(1);
    d.style.border_color = with_alpha(theme.ink(), 0.5f);
    d.style.no_pointer = true;
    return d;
}

gui::Div new_lane(const EditView& view, const Theme& theme, gui::App& app) {
    const editor::Viewport& vp = view.editor.read(app).viewport;
    gui::Div lane;
    lane.id = gui::ElementId("new-lane");
    lane.style.position = gui::Position::Relative;
    // Growing fills whatever height the rows leave free. Not shrinking, together with the minimum
    // height, keeps a strip to drop on at the end of the scroll when the rows are taller than the
    // area.
    lane.style.grow = 1;
    lane.style.shrink = 0;
    lane.style.min_size.height = px(theme.text_size(3) + 2 * theme.spacing(1));
    if (auto overlay = drag::zone_overlay(view.drag_state.read(app).zone_state(kTimelineZone), 0, true,
                                          visible_range(vp), theme))
        lane.child(std::move(*overlay));
    lane = help::helpable(std::move(lane), view.help, HelpSubject::of(HelpSubject::NewTrackDrop), theme, app);
    return drag::time_drop_zone(std::move(lane), view.drag_state, kTimelineZone, visible_range(vp),
                                EditView::snap_frame(view.settle_context(app)));
}

gui::Div tracks(EditView& view, std::shared_ptr<const editor::RowLayout> layout, const Theme& theme,
                gui::Window& window, EditView::Cx& cx) {
    // Read first, because `layout` is moved into the row supplier further down.
    const float total = layout->total();
    gui::Div scroller;
    scroller.id = gui::ElementId("tracks");
    scroller.style.flex_1();
    scroller.style.min_size.height = px(0);
    scroller.style.overflow_y = gui::Overflow::Scroll;
    scroller.style.direction = gui::FlexDirection::Column;
    scroller.style.background = theme.canvas();

    gui::Div content;
    content.style.position = gui::Position::Relative;
    content.style.flex_none();
    content.style.direction = gui::FlexDirection::Column;
    content.child(view.rows_probe_element(window, cx));
    // The supplier shares ownership of the layout, so it stays valid for calls made after this
    // function returns. It holds the view only weakly and builds the rows for the asked `top` to
    // `bottom` inside an update of the view; if that update yields nothing, the stack gets an
    // empty list.
    content.child(std::unique_ptr<gui::CustomElement>(std::make_unique<RowStack>(
        window, cx.app(),
        // The rows of this render: the view renders again on every change of the session and
        // the editor, so they hold for every frame that draws its output.
        KeepingRowSupplier(
            [self = cx.weak_entity(), layout = std::move(layout)](
                gui::Window& w, gui::App& app, float top, float bottom, const std::vector<float>& held) {
                auto rows = self.update(app, [&](EditView& v, EditView::Cx& vcx) {
                    return v.build_rows(w, vcx, top, bottom, held, layout.get());
                });
                return rows ? std::move(*rows) : std::vector<StackRow>{};
            }),
        total)));
    if (auto band = clip_band(view, theme)) content.child(std::move(*band));
    scroller.child(std::move(content));
    scroller.child(new_lane(view, theme, cx.app()));
    return scroller;
}

}  // namespace

// Goes from the most specific description to the least. A selection on one existing track is named
// by that track, and by its clip when exactly one is selected; otherwise only counts are given. A
// track id the session no longer knows falls through to the counts as well.
EditSubject edit_subject(const Selection& selection, const Session& session, const Theme& theme) {
    const ClipSelection* clips = selection.clip_set();
    const std::optional<TrackId> one = selection.track();
    if (const Track* track = one ? session.track(*one) : nullptr) {
        // The index wraps onto eight track colours, so index 10 takes colour 2.
        EditSubject out{track->name, theme.track(static_cast<std::uint32_t>(track->color_ix % 8))};
        if (clips == nullptr || clips->empty()) return out;
        if (const auto single = clips->single()) {
            // If the clip is not found on the track, the text stays the bare track name.
            if (const Clip* clip = track->clip(single->second))
                out.text = fmt::format("{} · {}", track->name, clip->name);
            return out;
        }
        out.text = fmt::format("{} · {} clips", track->name, clips->size());
        return out;
    }
    if (const TrackSelection* tracks = selection.track_set())
        return {fmt::format("{} tracks", tracks->size()), {}};
    if (clips != nullptr) return {fmt::format("{} clips", clips->size()), {}};
    return {"nothing selected", {}};
}

std::string track_count_note(std::size_t tracks) {
    return tracks == 1 ? std::string("1 track") : fmt::format("{} tracks", tracks);
}

std::string empty_session_hint() {
    // The wording relies on the order of the first three entries: two keys for media, then the one
    // for midi.
    const auto& keys = gui::conventions::kFixedHints;
    return fmt::format("drop a file here — or press {}, {} to import media, or {} to import midi.",
                       keys[0].text, keys[1].text, keys[2].text);
}

void EditView::set_header_width(float width, Cx& cx) {
    // Clamping comes before the comparison, so dragging on past a limit changes nothing and
    // triggers no redraw.
    const float next = clamp_header_width(width);
    if (next == header_width) return;
    header_width = next;
    *header_cell = next;
    cx.notify();
    // The playhead overlay observes only the editor and the transport, so a new width has to be
    // announced to it here or its left edge would stay where it was.
    playhead.update(cx.app(), [](PlayheadOverlay&, PlayheadOverlay::Cx& pcx) { pcx.notify(); });
}

gui::AnyElement EditView::render(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    // Shared and const, because the row supplier made in `tracks` goes on using it after this
    // render has returned.
    const auto layout = std::make_shared<const editor::RowLayout>(editor.read(app).rows(session.read(app)));

    gui::Div root = empty_panel("edit-view", "EditView", focus_handle);
    root.style.min_size.height = px(0);
    root.style.direction = gui::FlexDirection::Column;
    wire_root(root, cx);
    wire_actions(root, window, cx);
    root.child(edit_bar(*this, theme, app));

    gui::Div area;
    area.id = gui::ElementId("timeline-area");
    area.style.position = gui::Position::Relative;
    area.style.flex_1();
    area.style.min_size.height = px(0);
    area.style.direction = gui::FlexDirection::Column;
    area.child(ruler_block(*this, window, cx));
    if (!layout->rows.empty()) {
        area.child(tracks(*this, layout, theme, window, cx));
    } else {
        area.child(empty_session(*this, theme, app));
    }
    gui::Style over;
    over.position = gui::Position::Absolute;
    over.inset = gui::Edges<gui::Length>::all(px(0));
    over.no_pointer = true;
    // Embedded without pointer input over the whole area, so clicks reach the ruler and rows
    // beneath it.
    area.child(gui::embed(window, playhead, over));
    // The handle reports a change rather than a width, so it is added to the view's current width
    // at the time of the call.
    area.child(resize_handle(
        gui::ElementId("track-headers"), ResizeEdge{ResizeEdge::Column, header_width}, theme, cx,
        [](EditView& v, float change, Cx& vcx) { v.set_header_width(v.header_width + change, vcx); }));
    root.child(std::move(area));
    return root;
}

}  // namespace velmora::ui
