// The four mixing passes: a block of any number of inputs through the input, canonical and output
// stages (mix_kernel.hpp) into one output layout, interleaved or planar, with constant or
// per-sample gains.
//
//   pass                      samples                              gains
//   mix_into                  interleaved in, interleaved out      constant stages
//   mix_planar_into           a plane per slot in, per channel out constant stages
//   mix_varying_into          interleaved in, interleaved out      each stage constant or varying
//   mix_varying_planar_into   planar in, planar out                each stage constant or varying
//
// Results stay in the scratch: interleaved passes leave samples × channels values in
// `interleaved_output` (sample t of channel c at t × channels + c); planar passes leave one
// `written` flag per output channel, and a flagged `output_planes` entry holds this block's
// samples (an unflagged one holds nothing of this block). The output channels are the layout's
// live slots in slot order.
//
// Inputs are checked first, in input order; routing errors then arise in visiting order and the
// first one ends the pass, leaving the scratch's outputs undefined for that block. Once the
// scratch has grown to the block size and layout widths in use, a pass allocates nothing.
//
//   MixScratch scratch;
//   const MixInput inputs[] = {{stereo, passthrough, left_samples}, {stereo, passthrough, right_samples}};
//   auto done = mix_into(scratch, inputs, canonical, stereo, output, 512);
#pragma once

#include <cstddef>
#include <span>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/mix_kernel.hpp"

namespace kestrel {

// An interleaved input: lanes = the descriptor's slot count (dead slots included); sample t of
// lane k at t × lanes + k.
struct MixInput {
    const ChannelPositions& positions;
    const EffectiveInputStage& stage;
    std::span<const float> samples;
};

// A planar input: one optional plane per slot.
struct PlanarMixInput {
    const ChannelPositions& positions;
    const EffectiveInputStage& stage;
    std::span<const InputPlane> planes;
};

// An input stage given as constant or as per-sample gains.
struct InputStageGains {
    InputStageGains(const EffectiveInputStage& stage) noexcept : constant(&stage) {}  // NOLINT: implicit
    InputStageGains(const VaryingLaneMatrix& lanes) noexcept : varying(&lanes) {}     // NOLINT: implicit

    const EffectiveInputStage* constant = nullptr;
    const VaryingLaneMatrix* varying = nullptr;
};

// A canonical or output stage given as constant or as per-sample gains.
struct StageGains {
    StageGains(const EffectiveStage& stage) noexcept : constant(&stage) {}     // NOLINT: implicit
    StageGains(const VaryingMixMatrix& matrix) noexcept : varying(&matrix) {}  // NOLINT: implicit

    const EffectiveStage* constant = nullptr;
    const VaryingMixMatrix* varying = nullptr;
};

struct VaryingMixInput {
    const ChannelPositions& positions;
    InputStageGains stage;
    std::span<const float> samples;
};

struct VaryingPlanarMixInput {
    const ChannelPositions& positions;
    InputStageGains stage;
    std::span<const InputPlane> planes;
};

KestrelResult<void> mix_into(MixScratch& scratch, std::span<const MixInput> inputs,
                             const EffectiveStage& canonical, const ChannelPositions& output_layout,
                             const EffectiveStage& output, std::size_t samples);

KestrelResult<void> mix_planar_into(MixScratch& scratch, std::span<const PlanarMixInput> inputs,
                                    const EffectiveStage& canonical, const ChannelPositions& output_layout,
                                    const EffectiveStage& output, std::size_t samples);

KestrelResult<void> mix_varying_into(MixScratch& scratch, std::span<const VaryingMixInput> inputs,
                                     StageGains canonical, const ChannelPositions& output_layout,
                                     StageGains output, std::size_t samples);

KestrelResult<void> mix_varying_planar_into(MixScratch& scratch,
                                            std::span<const VaryingPlanarMixInput> inputs,
                                            StageGains canonical, const ChannelPositions& output_layout,
                                            StageGains output, std::size_t samples);

}  // namespace kestrel
