// The engine's clocks: the interface a playback run measures media time with, the system
// stop-watch clock, and a clock that follows an audio device's played position.
#pragma once

#include <optional>

#include "kestrel/kestrel-core/time.hpp"

namespace kestrel::support::clock {

// Where a device clock reads the device's played position (in the device's own time base);
// nothing when the device cannot tell.
class DeviceClockSource {
public:
    virtual ~DeviceClockSource() = default;
    virtual std::optional<Timestamp> raw_position() = 0;
};

}  // namespace kestrel::support::clock
