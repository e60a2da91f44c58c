// The audio mixer's and the VST3 host's control roots under the names the tests use, as the nodes
// declare them, plus a test-only indexed "vst3.param" (registered once by the test main, after the
// engine's own registries).
#pragma once

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/control_ids.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"

namespace kestrel::test {

inline constexpr Uuid kMixerRoot = audio_mixer_controls::kRoot;
using audio_mixer_controls::kCoefficient;
using audio_mixer_controls::kInput;
using audio_mixer_controls::kLane;
using audio_mixer_controls::kMaster;
using audio_mixer_controls::kMute;
using audio_mixer_controls::kSolo;

inline constexpr Uuid kVst3Root = plugin_controls::kVst3Root;
inline constexpr Uuid kVst3Param =
    uuid_literal("c1d2e3f4-1c3e-4a5b-97d9-f1b3d5f7a9c2");  // "param", indexed, no default

void register_mixer_declarations();

}  // namespace kestrel::test
