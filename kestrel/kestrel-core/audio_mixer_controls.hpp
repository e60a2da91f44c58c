// The audio mixer's control tree under the root "audio_mixer": the identifiers of its nests and
// controls and their one-time registration (names, structure, defaults, keyframeability). The mixer
// node registers it; the timeline's authored controls resolve the same tree by its tokens.
//
//   audio_mixer ─ input[k] ─ master, mute, solo, lane[s] ─ coefficient[j]
//               ├ canonical ─ position[i] ─ coefficient[j]
//               └ output ─ master, mute, position[i] ─ coefficient[o − 1]
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"

namespace kestrel::audio_mixer_controls {

inline constexpr Uuid kRoot = uuid_literal("5a0f6c1e-3b7d-4e2a-9c41-7d2e8b6a1f30");
inline constexpr Uuid kInput = uuid_literal("8c2d4e6f-1a3b-4c5d-8e7f-9a0b1c2d3e4f");
inline constexpr Uuid kOutput = uuid_literal("1b3d5f7a-9c2e-4f61-a3b5-c7d9e1f3a5b7");
inline constexpr Uuid kCanonical = uuid_literal("2c4e6a8b-0d1f-4a3c-b5d7-e9f1a3c5e7d9");
inline constexpr Uuid kLane = uuid_literal("3d5f7b9c-1e2a-4b4d-86e8-fa2b4d6f8a1c");
inline constexpr Uuid kPosition = uuid_literal("4e6a8c0d-2f3b-4c5e-97f9-ab3c5e7a9b2d");
inline constexpr Uuid kMute = uuid_literal("6a8c0e2f-4b5d-4e7a-b9ab-cd5e7a9cbd4f");
inline constexpr Uuid kSolo = uuid_literal("7b9d1f3a-5c6e-4f8b-8abc-de6f8badce5a");
inline constexpr Uuid kMaster = uuid_literal("8cae2a4b-6d7f-4a9c-9bcd-ef7a9cbedf6b");
inline constexpr Uuid kCoefficient = uuid_literal("9dbf3b5c-7e8a-4bad-acde-fa8badcfea7c");

// Registers the tree once per process; later calls change nothing.
void register_audio_mixer_controls();

// Addresses of the tree.
ControlAddress input_master(std::uint32_t input);
ControlAddress input_mute(std::uint32_t input);
ControlAddress input_solo(std::uint32_t input);
ControlAddress lane_coefficient(std::uint32_t input, std::uint32_t slot, std::uint32_t column);
ControlAddress canonical_coefficient(std::uint32_t row, std::uint32_t column);
ControlAddress output_master();
ControlAddress output_mute();
ControlAddress output_coefficient(std::uint32_t row, std::uint32_t column);

// The master fold as constant values: for every output position o the matrix reaches and every
// canonical index i, output.position[i].coefficient[o − 1] = the matrix's gain from position i + 1
// to o (0.0 where it has none), outputs in the matrix's order, then i ascending.
std::vector<std::pair<ControlAddress, ControlValue>> output_downmix_values(const ChannelMixMatrix& matrix);

}  // namespace kestrel::audio_mixer_controls
