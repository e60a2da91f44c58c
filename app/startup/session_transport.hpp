// The transport's view of a project window's session: snapshots, plans and parameter edits
// read from and made on the session model object, and the session's events and
// notifications handed on to the transport. It holds the session weakly: once the session
// is gone it answers as an empty session and edits nothing.
#pragma once

#include "gui/core/app.hpp"
#include "model/transport/transport_session.hpp"

namespace velmora {
struct Session;
}  // namespace velmora

namespace velmora::startup {

class SessionTransport final : public transport::TransportSession {
public:
    SessionTransport(gui::App& app, const gui::Entity<Session>& session);

    std::uint64_t playback_counter() const override;
    playback::PlaybackSnapshot playback_snapshot() const override;
    // The mix part of the playback snapshot.
    playback::MixSnapshot mix_snapshot() const override;
    ProjectSettings settings() const override;
    std::expected<RecordPlan, RecordRefusal> record_plan() const override;
    std::optional<TrackId> live_target() const override;
    std::optional<LiveMonitorPlan> live_monitor_plan() const override;
    bool writes_envelope(const automation::ParamRef& param, bool playing, bool held) const override;
    void set_param(const automation::ParamRef& param, Level value, std::uint64_t at) override;
    std::optional<std::uint64_t> ride_param(const automation::ParamRef& param, Level value, std::uint64_t at,
                                            std::optional<std::uint64_t> continuing) override;
    std::vector<gui::Subscription> connect(gui::Context<transport::Transport>& cx) override;

private:
    const Session* session() const;

    gui::App& app_;
    gui::WeakEntity<Session> session_;
};

}  // namespace velmora::startup
