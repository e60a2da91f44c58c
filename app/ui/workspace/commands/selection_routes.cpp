// Rows of the route table: selection and the editing tools. All but a blade press and a range
// move change only the window's editor.
#include <span>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"

namespace velmora::ui::commands {

namespace {

using editing::Editor;

// A press on a clip means what the tool in hand says: select it, cut it there, or nothing.
void click_clip(Workspace& w, const actions::ClickClip& a, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const std::uint64_t at = w.transport.read(app).position();
    // The editor picks the meaning from its own state and the session's clips. The answer is a
    // plain value, so both reads are over before either model is updated below.
    const editing::ClipCommand command =
        w.editor.read(app).clip_command(w.session.read(app), a.track, a.clip, a.time);
    switch (command) {
        case editing::ClipCommand::Select:
            // Selecting goes to the editor alone; the session is not updated and the playhead read
            // above goes unused.
            w.editor.update(
                app, [&](Editor& e, Editor::Cx& ecx) { e.click_clip(a.track, a.clip, a.modifier, ecx); });
            break;
        case editing::ClipCommand::Split:
            // The list holds just the pressed clip, so other selected clips are not named in the
            // cut. The cut falls at the pressed time, not the playhead: with the press at 48000
            // and the playhead at 96000, a.time is 48000 and at is 96000.
            w.session.update(app, [&](Session& s, gui::Context<Session>& scx) {
                (void)s.split_clips_at({ClipRef{a.track, a.clip}}, a.time, at, scx);
            });
            break;
        // Both answers leave the selection and the document as they were.
        case editing::ClipCommand::Range:
        case editing::ClipCommand::Unsplittable: break;
    }
}

// The clips a rubber band caught join, or become, the clip selection.
void marquee_clips(Workspace& w, const actions::MarqueeClips& a, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    // A local value that only describes the band for the query; the editor's own range selection
    // is not touched by filling it.
    RangeSelection region;
    region.tracks = a.tracks;
    region.start = a.start;
    region.end = a.end;
    // The caught clips are held in a vector of this function's own, so the session read is over
    // before the editor changes. A band that caught nothing still goes on to the editor as an
    // empty list, with the additive flag telling the two cases apart.
    const std::vector<ClipRef> caught = w.session.read(app).clips_within(region);
    w.editor.update(app, [&](Editor& e, Editor::Cx& ecx) { e.marquee_clips(caught, a.additive, ecx); });
}

}  // namespace

// Rows that need the editor alone use editor_route, which supplies no playhead and no session.
// ClickClip, MoveRange and MarqueeClips read the transport or the session too, so they take the
// whole Workspace through route.
void install_selection_routes(const Routes& r) {
    editor_route<actions::SelectClip>(
        r, [](Editor& e, const auto& a, Editor::Cx& ecx) { e.select_clip(a.track, a.clip, ecx); });
    route<actions::ClickClip>(r, click_clip);
    // Both flags are passed on as they came, so which one wins when both are set is settled in the
    // editor.
    editor_route<actions::ClickTrack>(r, [](Editor& e, const auto& a, Editor::Cx& ecx) {
        e.click_track(a.track, a.additive, a.extend, ecx);
    });
    editor_route<actions::SelectTrack>(
        r, [](Editor& e, const auto& a, Editor::Cx& ecx) { e.select_track(a.track, ecx); });
    editor_route<actions::ContextSelectTrack>(
        r, [](Editor& e, const auto& a, Editor::Cx& ecx) { e.context_select_track(a.track, ecx); });
    editor_route<actions::SelectAllClips>(
        r, [](Editor& e, const auto&, Editor::Cx& ecx) { e.select_all_clips(ecx); });
    editor_route<actions::SelectRange>(r, [](Editor& e, const auto& a, Editor::Cx& ecx) {
        // The span views the action's shared list without copying it, so it is good only for the
        // length of this call. An action with no list and one with an empty list both arrive as a
        // span of length 0.
        std::span<const TrackId> tracks;
        if (a.tracks) tracks = *a.tracks;
        e.edit_range(a.start, a.end, tracks, a.mode, ecx);
    });
    editor_route<actions::SelectTimeRange>(
        r, [](Editor& e, const auto& a, Editor::Cx& ecx) { e.select_time_range(a.start, a.end, ecx); });
    editor_route<actions::ClearSelection>(
        r, [](Editor& e, const auto&, Editor::Cx& ecx) { e.clear_selection(ecx); });
    editor_route<actions::ClearTimeRange>(
        r, [](Editor& e, const auto&, Editor::Cx& ecx) { e.clear_time_range(ecx); });
    // The editor moves the range through the session, at the playhead read just before.
    route<actions::MoveRange>(r, [](Workspace& w, const actions::MoveRange& a, gui::Window&, Cx& cx) {
        const std::uint64_t at = w.transport.read(cx.app()).position();
        // Along and down go through unchecked, and the playhead is already a plain number when the
        // editor opens for update.
        w.editor.update(cx.app(),
                        [&](Editor& e, Editor::Cx& ecx) { e.move_range(a.along, a.down, at, ecx); });
    });
    route<actions::MarqueeClips>(r, marquee_clips);
    // The tool is editor state, so the next ClickClip sees the change when it asks the editor for
    // its clip command.
    editor_route<actions::ToggleBladeTool>(
        r, [](Editor& e, const auto&, Editor::Cx& ecx) { e.toggle_blade(ecx); });
    editor_route<actions::ToggleRangeTool>(
        r, [](Editor& e, const auto&, Editor::Cx& ecx) { e.toggle_range_tool(ecx); });
}

}  // namespace velmora::ui::commands
