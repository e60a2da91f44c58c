// Rows of the route table: the clip launcher and the scenes. Launches fire on the transport's
// launch grid while it plays, else at once; every row but the rename's is one session command.
#include <optional>
#include <string>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/session/session_op.hpp"
#include "model/transport/launch_quantum.hpp"

namespace velmora::ui::commands {

namespace {

using SessionCx = gui::Context<Session>;

// The first line of the launch grid strictly after the playhead; none while stopped or
// with no grid.
std::optional<Samples> next_launch_line(const transport::Transport& t, const Session& s) {
    if (!t.playing()) return std::nullopt;
    const auto line =
        transport::next_line(t.launch_quantum(), t.position(), s.tempo.value, s.sample_rate, s.meter);
    if (!line) return std::nullopt;
    return Samples{*line};
}

// f(Session&, const A&, line, at, SessionCx&) with the launch line and the playhead read just
// before; answers whether a line was found.
template <class A, class F>
bool launch(Workspace& w, const A& a, Cx& cx, F f) {
    gui::App& app = cx.app();
    const transport::Transport& t = w.transport.read(app);
    const std::optional<Samples> line = next_launch_line(t, w.session.read(app));
    const std::uint64_t at = t.position();
    w.session.update(app, [&](Session& s, SessionCx& scx) { f(s, a, line, at, scx); });
    return line.has_value();
}

// Without a line the playhead goes to the scene's start as well, for a scene that exists.
void launch_scene(Workspace& w, const actions::LaunchScene& a, gui::Window&, Cx& cx) {
    const bool queued =
        launch(w, a, cx, [](Session& s, const auto& act, auto line, std::uint64_t at, SessionCx& scx) {
            s.launch_scene(act.scene, line, at, scx);
        });
    if (queued) return;
    gui::App& app = cx.app();
    const auto& scenes = w.session.read(app).scenes;
    if (a.scene >= scenes.size()) return;
    const std::uint64_t start = scenes[a.scene].start.value;
    w.transport.update(app,
                       [&](transport::Transport& t, transport::Transport::Cx& tcx) { t.locate(start, tcx); });
}

// The name as typed; afterwards a rename sheet open for this scene closes, whatever the
// session answered. One open for another scene stays.
void rename_scene(Workspace& w, const actions::RenameScene& a, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const std::uint64_t at = w.transport.read(app).position();
    std::string name = a.name ? *a.name : std::string();
    w.session.update(app, [&](Session& s, SessionCx& scx) {
        (void)s.try_apply(SessionOp(op::SetSceneName{std::move(name), a.scene}), at, scx);
    });
    if (!w.scene_rename || w.scene_rename->scene != a.scene) return;
    w.scene_rename.reset();
    cx.notify();
}

}  // namespace

void install_launcher_routes(const Routes& r) {
    route<actions::LaunchSlot>(r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) {
        (void)launch(w, a, cx, [](Session& s, const auto& act, auto line, std::uint64_t at, SessionCx& scx) {
            s.launch_slot(act.track, act.scene, line, at, scx);
        });
    });
    route<actions::LaunchScene>(r, launch_scene);
    route<actions::ReturnToArrangement>(r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) {
        (void)launch(w, a, cx, [](Session& s, const auto&, auto line, std::uint64_t at, SessionCx& scx) {
            s.return_to_arrangement(line, at, scx);
        });
    });
    session_route<actions::CancelQueuedLaunch>(
        r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
            s.cancel_queued_launch(a.track, at, scx);
        });
    session_route<actions::AddScene>(
        r, [](Session& s, const auto&, std::uint64_t at, SessionCx& scx) { return s.add_scene(at, scx); });
    session_route<actions::RemoveScene>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.remove_scene(a.scene, at, scx);
    });
    route<actions::BeginRenameScene>(r, [](Workspace& w, const auto& a, gui::Window& window, Cx& cx) {
        w.open_scene_rename(a.scene, window, cx);
    });
    route<actions::RenameScene>(r, rename_scene);
    session_route<actions::MoveSceneToPlayhead>(
        r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
            s.move_scene_to_playhead(a.scene, at, scx);
        });
    session_route<actions::SetSceneKey>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.set_scene_key(a.scene, a.key, at, scx);
    });
    session_route<actions::ClearSlot>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.clear_slot(a.track, a.scene, at, scx);
    });
    session_route<actions::NewClipInSlot>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.new_clip_in_slot(a.track, a.scene, at, scx);
    });
    session_route<actions::SlotToArrangement>(
        r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
            s.slot_to_arrangement(a.track, a.scene, at, scx);
        });
    session_route<actions::CycleClipLength>(r,
                                            [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
                                                s.cycle_clip_length(a.track, a.clip, at, scx);
                                            });
    session_route<actions::ToggleTrackSource>(
        r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
            s.toggle_playback_source(a.track, at, scx);
        });
}

}  // namespace velmora::ui::commands
