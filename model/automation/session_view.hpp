// The narrow read-only view of the session that parameter references and bindings read.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "model/automation/binding.hpp"
#include "model/devices/device.hpp"
#include "model/devices/scanning.hpp"

namespace velmora::automation {

// What parameter references read of one track.
struct TrackParams {
    float volume_db = 0.0f;
    float pan = 0.0f;
    const devices::Chain* chain = nullptr;
    bool automation_off = false;        // the track's automation mode is Off
    std::span<const Binding> bindings;  // the track's "bindings" list
};

// A narrow, read-only view of the session for parameter references and
// bindings; the session implements it.
class SessionView {
public:
    virtual ~SessionView() = default;
    // The track with that id, or nothing.
    virtual std::optional<TrackParams> track(TrackId id) const = 0;
    // The device with that id anywhere in the session (tracks in track order).
    virtual const devices::Device* device(DeviceId id) const = 0;
    // The plug-in reading kept for a hosted device, or nullptr.
    virtual const plugins::PluginReading* reading(DeviceId id) const = 0;
    // The display text of a device parameter's normalized value, or nothing.
    virtual std::optional<std::string> param_display(DeviceId device, plugins::ParamId param,
                                                     double normalized) const = 0;
};

// The display text of a device parameter's normalized value: the built-in
// device's preview text of its native parameter, else the reading's fallback
// text for a plug-in parameter it lists, else nothing. A session can answer
// SessionView::param_display with it.
std::optional<std::string> param_display(const devices::Device* device, const plugins::PluginReading* reading,
                                         plugins::ParamId param, double normalized);

// The first binding in the target track's list whose target equals `target`.
const Binding* find_binding(const SessionView& session, const ParamRef& target);

// The value of a parameter at a time: the binding's effective value when the
// owning track's automation is not Off and its binding gives a level there;
// otherwise the static value. Nothing when the track or device is gone.
std::optional<Level> param_value(const SessionView& session, const ParamRef& target, Samples time);

}  // namespace velmora::automation
