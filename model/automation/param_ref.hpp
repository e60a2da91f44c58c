// Parameter references: the address of anything automatable (track volume or pan, a device parameter or bypass) and what it reads of the session.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/events/scalars.hpp"
#include "model/ids.hpp"
#include "model/plugins/identity.hpp"

namespace velmora::automation {

class SessionView;

// The address of anything automatable or bindable: a track's volume or pan, a
// device parameter or a device's bypass switch. Two references are equal exactly
// when they have the same variant and the same ids.
struct ParamRef {
    enum class Kind : std::uint8_t { TrackVolume = 0, TrackPan = 1, DeviceParam = 2, DeviceBypass = 3 };

    Kind kind = Kind::TrackVolume;
    TrackId track = 0;
    DeviceId device = 0;         // DeviceParam, DeviceBypass
    plugins::ParamId param = 0;  // DeviceParam

    static ParamRef track_volume(TrackId t) { return {Kind::TrackVolume, t, 0, 0}; }
    static ParamRef track_pan(TrackId t) { return {Kind::TrackPan, t, 0, 0}; }
    static ParamRef device_param(TrackId t, DeviceId d, plugins::ParamId p) {
        return {Kind::DeviceParam, t, d, p};
    }
    static ParamRef device_bypass(TrackId t, DeviceId d) { return {Kind::DeviceBypass, t, d, 0}; }

    // A value in the variant's own domain (dB, pan position, normalized value) as a level.
    Level from_domain(float value) const;
    // "vol", "pan", "bypass", or the device parameter's name ("—" when unknown).
    std::string label(const SessionView& session) const;
    // The level in the parameter's own units.
    std::string print(const SessionView& session, Level level) const;
    // 0 = continuous; n = n + 1 positions.
    std::uint32_t steps(const SessionView& session) const;
    // The parameter's current static value.
    std::optional<Level> scalar(const SessionView& session) const;
    bool bindable(const SessionView& session) const;

    friend bool operator==(const ParamRef&, const ParamRef&) = default;
    friend auto operator<=>(const ParamRef&, const ParamRef&) = default;
};

// "C", "R50", "L38": the pan position times 100, rounded half away from zero.
std::string print_pan(float pan);

struct ParamRefHash {
    std::size_t operator()(const ParamRef& r) const noexcept;
};

}  // namespace velmora::automation

template <>
struct std::hash<velmora::automation::ParamRef> : velmora::automation::ParamRefHash {};
