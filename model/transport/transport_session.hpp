// What the transport asks of the session it serves: snapshots, the record and
// live-monitor plans, and the parameter decisions and edits. The workspace
// implements it over the session; tests use fakes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "model/automation/param_ref.hpp"
#include "model/events/scalars.hpp"
#include "model/ids.hpp"
#include "model/playback/snapshot.hpp"
#include "model/session/project_settings.hpp"
#include "model/session/record_plan.hpp"

namespace velmora::gui {
class Subscription;
template <class T>
class Context;
}  // namespace velmora::gui

namespace velmora::transport {

class Transport;

class TransportSession {
public:
    virtual ~TransportSession() = default;

    // The session's playback counter.
    virtual std::uint64_t playback_counter() const = 0;
    // Tracks in track order, assets copied, revision equal to the playback counter.
    virtual playback::PlaybackSnapshot playback_snapshot() const = 0;
    virtual playback::MixSnapshot mix_snapshot() const = 0;
    virtual ProjectSettings settings() const = 0;
    virtual std::expected<RecordPlan, RecordRefusal> record_plan() const = 0;
    virtual std::optional<TrackId> live_target() const = 0;
    virtual std::optional<LiveMonitorPlan> live_monitor_plan() const = 0;
    // Whether a gesture on the parameter writes automation now.
    virtual bool writes_envelope(const automation::ParamRef& param, bool playing, bool held) const = 0;
    // Applies the value as one undoable edit of the parameter.
    virtual void set_param(const automation::ParamRef& param, Level value, std::uint64_t at) = 0;
    // Applies the value of a control still held: folded into the edit `continuing` names
    // while that edit is the newest one, so a whole ride is one undo step; a new edit
    // otherwise. The id of the edit that holds the value; none when nothing holds it.
    virtual std::optional<std::uint64_t> ride_param(const automation::ParamRef& param, Level value,
                                                    std::uint64_t at,
                                                    std::optional<std::uint64_t> continuing) = 0;

    // Hooks the transport to the session: each session event goes to
    // `Transport::on_session_event`, each notification to `Transport::refresh_monitoring`.
    virtual std::vector<gui::Subscription> connect(gui::Context<Transport>& cx) = 0;
};

}  // namespace velmora::transport
