// The audio mixer's control tree as the mixer node declares it, plus a flat "vst3" root, for the
// timeline tests (registered once by the test main).
#pragma once

#include "kestrel/kestrel-core/control_ids.hpp"

namespace kestrel::test {

inline constexpr Uuid kMixerRoot = uuid_literal("5a0f6c1e-3b7d-4e2a-9c41-7d2e8b6a1f30");
inline constexpr Uuid kInput = uuid_literal("8c2d4e6f-1a3b-4c5d-8e7f-9a0b1c2d3e4f");
inline constexpr Uuid kLane = uuid_literal("3d5f7b9c-1e2a-4b4d-86e8-fa2b4d6f8a1c");
inline constexpr Uuid kMute = uuid_literal("6a8c0e2f-4b5d-4e7a-b9ab-cd5e7a9cbd4f");
inline constexpr Uuid kSolo = uuid_literal("7b9d1f3a-5c6e-4f8b-8abc-de6f8badce5a");
inline constexpr Uuid kMaster = uuid_literal("8cae2a4b-6d7f-4a9c-9bcd-ef7a9cbedf6b");
inline constexpr Uuid kCoefficient = uuid_literal("9dbf3b5c-7e8a-4bad-acde-fa8badcfea7c");

inline constexpr Uuid kVst3Root = uuid_literal("b2d4f6a8-1c3e-4a5b-97d9-f1b3d5f7a9c2");
inline constexpr Uuid kVst3Param =
    uuid_literal("c1d2e3f4-1c3e-4a5b-97d9-f1b3d5f7a9c2");  // "param", indexed, no default

void register_mixer_declarations();

}  // namespace kestrel::test
