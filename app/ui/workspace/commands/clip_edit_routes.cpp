// Rows of the route table: clip edits. Each is one session command and one step of undo; the
// edits that write the ledger write it at the playhead.
#include <optional>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"

namespace velmora::ui::commands {

namespace {

using editing::Editor;
using SessionCx = gui::Context<Session>;

// Cuts the clips the range crosses at both its edges; the range stays drawn.
void split_range(Workspace& w, const actions::SplitRange&, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const std::optional<RangeSelection> range = w.editor.read(app).range;
    if (!range) return;
    const std::uint64_t at = w.transport.read(app).position();
    w.session.update(app, [&](Session& s, SessionCx& scx) { (void)s.split_range(*range, at, scx); });
}

// Cuts every selected clip where the playhead stands; the selection stays as it was.
void split_at_playhead(Workspace& w, const actions::SplitAtPlayhead&, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const std::vector<ClipRef> clips = w.editor.read(app).selection.clips();
    if (clips.empty()) return;
    const std::uint64_t at = w.transport.read(app).position();
    w.session.update(
        app, [&](Session& s, SessionCx& scx) { (void)s.split_clips_at(clips, Samples{at}, at, scx); });
}

// The delete key: a drawn range wins and is removed afterwards whatever was deleted; else
// the selected clips go (the editor drops them from its selection as they leave).
void delete_selected_clips(Workspace& w, const actions::DeleteSelectedClips&, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const Editor& editor = w.editor.read(app);
    const std::optional<RangeSelection> range = editor.range;
    const std::vector<ClipRef> clips = editor.selection.clips();
    if (!range && clips.empty()) return;
    const std::uint64_t at = w.transport.read(app).position();
    if (range) {
        w.session.update(app, [&](Session& s, SessionCx& scx) { (void)s.delete_range(*range, at, scx); });
        w.editor.update(app, [](Editor& e, Editor::Cx& ecx) { e.clear_time_range(ecx); });
        return;
    }
    w.session.update(app, [&](Session& s, SessionCx& scx) { (void)s.remove_clips(clips, at, scx); });
}

}  // namespace

void install_clip_edit_routes(const Routes& r) {
    route<actions::SplitRange>(r, split_range);
    session_route<actions::SplitClip>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.split_clips_at({ClipRef{a.track, a.clip}}, a.at, at, scx);
    });
    route<actions::SplitAtPlayhead>(r, split_at_playhead);
    session_route<actions::NewClipOnLane>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.new_clip_on_lane(a.track, a.at, at, scx);
    });
    session_route<actions::RemoveClip>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.remove_clips({ClipRef{a.track, a.clip}}, at, scx);
    });
    session_route<actions::RemoveClips>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        static const std::vector<ClipRef> none;
        return s.remove_clips(a.clips ? *a.clips : none, at, scx);
    });
    route<actions::DeleteSelectedClips>(r, delete_selected_clips);
    session_route<actions::TrimClip>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.trim_clips({ClipRef{a.track, a.clip}}, a.edge, a.to, at, scx);
    });
    session_route<actions::SetClipWindow>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.set_clip_source(a.track, a.clip, a.window, at, scx);
    });
    session_route<actions::SetClipLoop>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.set_clip_looping(a.track, a.clip, a.looping, at, scx);
    });
    // A marker named with the next number, where the playhead stands.
    session_route<actions::AddMarkerAtPlayhead>(
        r, [](Session& s, const auto&, std::uint64_t at, SessionCx& scx) { s.add_marker(Samples{at}, scx); });
}

}  // namespace velmora::ui::commands
