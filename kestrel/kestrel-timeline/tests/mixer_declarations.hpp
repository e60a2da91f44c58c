// The audio mixer's control tree (its one declaration, under the names the tests use), plus a flat
// "vst3" root, for the timeline tests (registered once by the test main).
#pragma once

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/control_ids.hpp"

namespace kestrel::test {

inline constexpr Uuid kMixerRoot = audio_mixer_controls::kRoot;
using audio_mixer_controls::kCoefficient;
using audio_mixer_controls::kInput;
using audio_mixer_controls::kLane;
using audio_mixer_controls::kMaster;
using audio_mixer_controls::kMute;
using audio_mixer_controls::kSolo;

inline constexpr Uuid kVst3Root = uuid_literal("b2d4f6a8-1c3e-4a5b-97d9-f1b3d5f7a9c2");
inline constexpr Uuid kVst3Param =
    uuid_literal("c1d2e3f4-1c3e-4a5b-97d9-f1b3d5f7a9c2");  // "param", indexed, no default

void register_mixer_declarations();

}  // namespace kestrel::test
