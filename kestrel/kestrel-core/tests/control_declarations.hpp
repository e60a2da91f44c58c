// The control declarations the tests use: the audio mixer's tree (its one declaration, under the
// names the tests use) and the flat plug-in roots, as their nodes declare them.
#pragma once

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/control_ids.hpp"

namespace kestrel::test {

inline constexpr Uuid kMixerRoot = audio_mixer_controls::kRoot;
using audio_mixer_controls::kCanonical;
using audio_mixer_controls::kCoefficient;
using audio_mixer_controls::kInput;
using audio_mixer_controls::kLane;
using audio_mixer_controls::kMaster;
using audio_mixer_controls::kMute;
using audio_mixer_controls::kOutput;
using audio_mixer_controls::kPosition;
using audio_mixer_controls::kSolo;

inline constexpr Uuid kAudioUnitRoot = uuid_literal("a1c3e5f7-0b2d-4f4a-86c8-e0a2c4e6f8b1");
inline constexpr Uuid kVst3Root = uuid_literal("b2d4f6a8-1c3e-4a5b-97d9-f1b3d5f7a9c2");

// A root without structure or defaults: "plain" with the control "level".
inline constexpr Uuid kPlainRoot = uuid_literal("c3e5a7b9-0000-4c6d-8e8f-a1b2c3d4e5f6");
inline constexpr Uuid kLevel = uuid_literal("d4f6b8ca-0000-4d7e-9f90-b2c3d4e5f6a7");

// Registers everything once; later calls change nothing.
void register_test_control_declarations();

}  // namespace kestrel::test
