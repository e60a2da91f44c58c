// The MIDI platform on the ALSA sequencer. Sources are the readable,
// subscribable ports of other clients (the system client aside), in client and
// port order; a source's name is its port name. Each input port is read by one
// thread of its own ("velmora-midi-in"), which decodes every event to its bytes
// and drops system-exclusive, clock, tick, quarter-frame and active-sensing
// events before the callback.
#pragma once

#include <memory>
#include <string_view>

#include "engine/midi/midi_platform.hpp"

namespace velmora::engine {

// Why no client opens on a machine without the sequencer device.
inline constexpr std::string_view kNoAlsaSequencer =
    "no ALSA sequencer (/dev/snd/seq is missing; load snd-seq)";

std::shared_ptr<MidiPlatform> alsa_midi_platform();

}  // namespace velmora::engine
