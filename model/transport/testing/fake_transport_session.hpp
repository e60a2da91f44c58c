// A stand-in for the session the transport serves: tests set what it answers,
// read the parameter edits it was asked for, and send session events through
// its announcer entity.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "gui/core/app.hpp"
#include "model/transport/transport_session.hpp"

namespace velmora::transport::testing {

// The entity the fake announces session events and notifications from.
struct SessionAnnouncer {};

class FakeTransportSession final : public TransportSession {
public:
    explicit FakeTransportSession(gui::App& app);
    ~FakeTransportSession() override;

    std::uint64_t playback_counter() const override { return counter; }
    playback::PlaybackSnapshot playback_snapshot() const override;
    playback::MixSnapshot mix_snapshot() const override;
    ProjectSettings settings() const override;
    std::expected<RecordPlan, RecordRefusal> record_plan() const override;
    std::optional<TrackId> live_target() const override { return target; }
    std::optional<LiveMonitorPlan> live_monitor_plan() const override;
    bool writes_envelope(const automation::ParamRef& param, bool playing, bool held) const override;
    void set_param(const automation::ParamRef& param, Level value, std::uint64_t at) override;
    // Records the value among the edits and the ride; answers `continuing` when it is given,
    // the next ride id otherwise.
    std::optional<std::uint64_t> ride_param(const automation::ParamRef& param, Level value, std::uint64_t at,
                                            std::optional<std::uint64_t> continuing) override;
    std::vector<gui::Subscription> connect(gui::Context<Transport>& cx) override;

    // Raises the counter and announces PlaybackChanged with it.
    void change(bool parameters_only);
    // Notifies the session's observers.
    void notify();

    std::uint64_t counter = 0;
    ProjectSettings project;
    // Nothing armed until a test sets a plan.
    std::expected<RecordPlan, RecordRefusal> plan;
    std::optional<TrackId> target;
    std::optional<LiveMonitorPlan> monitor_plan;
    // The automation mode of each track; tracks not listed are unknown.
    std::map<TrackId, AutomationMode> modes;
    std::vector<std::tuple<automation::ParamRef, Level, std::uint64_t>> edits;
    struct Ride {
        automation::ParamRef param;
        Level value{};
        std::optional<std::uint64_t> continuing;
        friend bool operator==(const Ride&, const Ride&) = default;
    };
    std::vector<Ride> rides;
    std::uint64_t next_ride = 1;

private:
    gui::App& app_;
    gui::Entity<SessionAnnouncer> announcer_;
};

}  // namespace velmora::transport::testing
