// The mixing kernel's data: classified gain stages, per-sample gains, the reusable scratch and the
// checks the passes make before they mix (the passes themselves are in mix_passes.hpp).
//
// A mix runs through three stages:
//   input stage      each input's lanes into the canonical bus (LaneMixMatrix, one row per lane)
//   canonical stage  the bus onto itself (ChannelMixMatrix over positions 1 to 10)
//   output stage     the bus into the output layout's channels (ChannelMixMatrix, rows by source)
//
// Rules the kernel keeps:
//   - Arithmetic is 32-bit float; every contribution is a product, then a sum (never fused).
//   - A coefficient counts as zero when it compares equal to 0.0 (-0.0 too, NaN never); a
//     VaryingCoeff is zero only when it is a Constant 0.0. Zero coefficients cost nothing.
//   - Stages are classified once (Silent, Passthrough, Matrix) so the passes skip silent work and
//     copy instead of multiplying where a stage is an identity.
//   - Every refusal is a KestrelError of kind InvalidArgument; positions print by name ("L",
//     "CHANNEL_POSITION_11"), layouts in their debug form ("[L, _, R]").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"

namespace kestrel {

// A canonical or output stage after classification.
struct EffectiveStage {
    enum class Kind : std::uint8_t { Silent, Passthrough, Matrix };

    Kind kind = Kind::Silent;
    ChannelMixMatrix matrix;  // kept for Matrix only

    static EffectiveStage silent() { return {}; }
    // Silent when every coefficient is zero; Passthrough when the matrix is exactly 1.0 on the
    // diagonal of every listed live position (each within 1 to 10) and zero elsewhere; else Matrix.
    static EffectiveStage classify(ChannelMixMatrix matrix,
                                   const std::vector<ChannelPosition>& live_positions);
};

// An input stage after classification.
struct EffectiveInputStage {
    enum class Kind : std::uint8_t { Silent, Passthrough, Matrix };

    Kind kind = Kind::Silent;
    LaneMixMatrix lanes;  // kept for Matrix only

    static EffectiveInputStage silent() { return {}; }
    // Silent when every coefficient is zero; Passthrough when every live lane k at position p
    // (within 1 to 10) has exactly 1.0 at column p - 1 and every other coefficient, dead lanes
    // and rows beyond the slots included, is zero; else Matrix.
    static EffectiveInputStage classify(LaneMixMatrix lanes, const ChannelPositions& descriptor);
};

// Mute and solo of one canonical or output position; a position missing from the map is neither.
struct PositionState {
    bool muted = false;
    bool soloed = false;

    friend bool operator==(const PositionState&, const PositionState&) = default;
};
using PositionStates = std::map<ChannelPosition, PositionState>;

// An input's stage after mute, solo and gain. An input is audible when it is not muted and either
// it is soloed or no input is; an inaudible one is Silent at once. Otherwise every coefficient is
// multiplied by the gain, the rows checked by LaneMixMatrix::create (its error returned as it is)
// and the result classified against the descriptor.
KestrelResult<EffectiveInputStage> effective_input_lanes(const LaneMixMatrix& lanes, bool muted, bool soloed,
                                                         bool any_input_soloed,
                                                         const ChannelPositions& descriptor, float gain);

// The canonical stage after mute and solo of its source positions: with a solo engaged a row
// survives only when its position is soloed and not muted; without, unless it is muted. Emptied
// rows stay as empty rows; the result is rebuilt by ChannelMixMatrix::create and classified
// against positions 1 to 10.
KestrelResult<EffectiveStage> effective_canonical_matrix(ChannelMixMatrix matrix,
                                                         const PositionStates& states);

// The output stage: each coefficient to destination position i + 1 becomes 0 when that position is
// muted, or a solo is engaged and it is not soloed; else it is multiplied by the gain. Rebuilt by
// ChannelMixMatrix::create and classified against the output layout's live positions.
KestrelResult<EffectiveStage> effective_output_matrix(ChannelMixMatrix matrix, const PositionStates& states,
                                                      const std::vector<ChannelPosition>& live_positions,
                                                      float gain);

// -------------------------------------------------------------- time-varying gains

// `length` samples starting at `start`, `step` added once per sample.
struct RampSegment {
    std::uint64_t length = 0;
    float start = 0.0f;
    float step = 0.0f;

    friend bool operator==(const RampSegment&, const RampSegment&) = default;
};

// A gain that may move within a block.
struct VaryingCoeff {
    enum class Kind : std::uint8_t { Constant, Ramp, Product };

    Kind kind = Kind::Constant;
    float value = 0.0f;          // Constant
    std::vector<RampSegment> a;  // Ramp, and the first factor of Product
    std::vector<RampSegment> b;  // the second factor of Product

    static VaryingCoeff constant(float value) { return {Kind::Constant, value, {}, {}}; }
    static VaryingCoeff ramp(std::vector<RampSegment> segments) {
        return {Kind::Ramp, 0.0f, std::move(segments), {}};
    }
    static VaryingCoeff product(std::vector<RampSegment> a, std::vector<RampSegment> b) {
        return {Kind::Product, 0.0f, std::move(a), std::move(b)};
    }

    // Only a Constant 0.0 (or -0.0) is zero; a ramp that stays at zero is not.
    bool is_zero() const noexcept { return kind == Kind::Constant && value == 0.0f; }
};

// One row per input lane; column j feeds canonical position j + 1.
struct VaryingLaneMatrix {
    std::vector<std::vector<VaryingCoeff>> rows;
};

// (source position, row) entries, used in list order; index i feeds destination position i + 1.
struct VaryingMixMatrix {
    std::vector<std::pair<ChannelPosition, std::vector<VaryingCoeff>>> rows;
};

// Clears `run` and fills it with the coefficient's value at each of `samples` samples, from the
// first sample of the block. A ramp emits its current value, then adds its step (accumulated
// sample by sample); after a segment's last sample the next segment starts at its own start;
// after the last segment the value holds. A segment of length 0 holds its start for good. With
// no segments the value is 0. A Product emits b's value times a's value.
void fill_coeff_run(const VaryingCoeff& coeff, std::size_t samples, std::vector<float>& run);

// -------------------------------------------------------------- scratch

// The kernel's buffers, kept by the caller across blocks; one pass at a time. Buffers only grow,
// so once they fit the block size and layout widths in use, a pass allocates nothing. Between
// passes the bus planes are the kernel's own: a pass relies on `bus_zero` to know which of them
// still hold only zeros.
struct MixScratch {
    std::array<std::vector<float>, kCanonicalBusWidth> bus_planes;        // the bus after the input stage
    std::array<std::vector<float>, kCanonicalBusWidth> canonical_planes;  // the canonical stage's result
    std::vector<float> interleaved_output;                                // frame after frame
    std::vector<std::vector<float>> output_planes;          // one per output channel; grows only
    std::vector<bool> written;                              // per output channel: holds this block
    std::array<bool, kCanonicalBusWidth> bus_live{};        // planar: bus plane received signal
    std::array<bool, kCanonicalBusWidth> bus_zero{};        // bus plane holds only zeros since it was cleared
    std::array<bool, kCanonicalBusWidth> canonical_live{};  // planar: canonical plane did
    std::vector<float> coeff_run;                           // per-sample values of one coefficient
};

// -------------------------------------------------------------- the passes' checks

// samples × lanes must fit 64 bits and equal the interleaved input's length.
KestrelResult<void> validate_input_pcm(std::size_t input_index, std::size_t lanes, std::size_t length,
                                       std::size_t samples);

// One planar input plane; absent planes are allowed on any slot.
using InputPlane = std::optional<std::span<const float>>;

// As many planes as slots; a present plane sits on a live slot and holds `samples` values.
KestrelResult<void> validate_planar_input(std::size_t input_index, const ChannelPositions& descriptor,
                                          std::span<const InputPlane> planes, std::size_t samples);

// The output channels: the layout's live positions in slot order; a position on two live slots
// is refused.
KestrelResult<std::vector<ChannelPosition>> output_channel_map(const ChannelPositions& layout);

namespace detail {
// The output channel map in fixed storage, for the passes: a layout holds each one-byte position
// at most once, so 256 entries always suffice.
struct OutputChannels {
    std::array<ChannelPosition, 256> positions;  // by channel
    std::array<std::int16_t, 256> channel_of;    // by position code; -1 when absent
    std::size_t count = 0;
};
KestrelResult<void> map_output_channels(const ChannelPositions& layout, OutputChannels& out);
}  // namespace detail

}  // namespace kestrel
