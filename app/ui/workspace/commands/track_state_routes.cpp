// Rows of the route table: track state and the mix. Each row calls one session command with
// the payload's tracks; refusals and missing tracks or send rows are dropped inside.
#include "app/shell/actions/track_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

namespace {

using SCx = gui::Context<Session>;

}  // namespace

void install_track_state_routes(const Routes& r) {
    // ---- arm, mute and solo: one track, or a set resolved by the dispatcher
    session_route<actions::ToggleTrackMute>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) { s.toggle_mute(a.track, at, scx); });
    session_route<actions::ToggleTrackSolo>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) { s.toggle_solo(a.track, at, scx); });
    session_route<actions::ToggleTrackArm>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) { s.toggle_arm(a.track, at, scx); });
    session_route<actions::ToggleTracksMute>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.toggle_mute_tracks(a.tracks, at, scx);
    });
    session_route<actions::ToggleTracksSolo>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.toggle_solo_tracks(a.tracks, at, scx);
    });
    session_route<actions::ToggleTracksArm>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.toggle_arm_tracks(a.tracks, at, scx);
    });
    session_route<actions::CycleTrackMonitorMode>(r,
                                                  [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
                                                      s.cycle_monitor_mode(a.track, at, scx);
                                                  });

    // ---- levels and pan (the session clamps them)
    session_route<actions::SetTrackVolume>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        return s.set_volume(a.track, at, scx, a.volume);
    });
    session_route<actions::SetTrackPan>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        return s.set_pan(a.track, at, scx, a.pan);
    });
    session_route<actions::NudgeTrackVolume>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.nudge_volume(a.track, at, scx, a.step);
    });
    // A held master fader rides one edit until the hand comes off.
    route<actions::SetMasterVolume>(r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) {
        gui::App& app = cx.app();
        const std::uint64_t at = w.transport.read(app).position();
        w.session.update(app, [&](Session& s, SCx& scx) {
            if (a.held) {
                w.master_ride = s.ride_master_volume(a.volume, w.master_ride, at, scx);
                return;
            }
            w.master_ride.reset();
            s.set_master_volume(at, scx, a.volume);
        });
    });
    route<actions::ReleaseMasterVolume>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx&) { w.master_ride.reset(); });
    session_route<actions::NudgeMasterVolume>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) { s.nudge_master(at, scx, a.step); });

    // ---- sends, named by their row in the track's send list
    session_route<actions::AddTrackSend>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.send_track_to(a.track, a.to, at, scx);
    });
    session_route<actions::RemoveTrackSend>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.remove_send(a.track, a.send, at, scx);
    });
    session_route<actions::ToggleTrackSend>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.toggle_send(a.track, a.send, at, scx);
    });
    session_route<actions::ToggleTrackSendTap>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.toggle_send_tap(a.track, a.send, at, scx);
    });
    session_route<actions::NudgeTrackSendLevel>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.nudge_send_level(a.track, a.send, at, scx, a.step);
    });

    // ---- one channel's place in the spatial panner
    session_route<actions::SetTrackSpatialPosition>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
            s.set_spatial_position(a.track, a.channel, a.position, at, scx);
        });
}

}  // namespace velmora::ui::commands
