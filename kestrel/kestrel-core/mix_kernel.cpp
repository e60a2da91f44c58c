/*
 * Prepares what a mix needs before samples are summed: gain stages reduced to silent, passthrough
 * or matrix form, per-sample gain values, and checks of input and output shapes. The effective_*
 * functions apply mute, solo and gain to a matrix, rebuild it through its create function and pass
 * the result to classify, so the classification reflects the coefficients after those settings.
 * Varying gains go another way: fill_coeff_run drives a RampCursor, which hands each stretch of a
 * segment to progression. Failures come back as results, and no state is kept between calls.
 */
#include "kestrel/kestrel-core/mix_kernel.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace kestrel {

namespace {

bool all_zero(const std::vector<float>& row) noexcept {
    for (float c : row) {
        if (c != 0.0f) return false;  // NaN compares unequal, so it counts as non-zero
    }
    return true;
}

// Guards the columns computed as code - 1: a position that passes gives an index from 0 to
// kCanonicalBusWidth - 1.
bool on_bus(ChannelPosition p) noexcept {
    std::uint8_t code = code_of(p);
    return code >= 1 && code <= kCanonicalBusWidth;
}

bool listed(const std::vector<ChannelPosition>& positions, ChannelPosition p) noexcept {
    for (ChannelPosition q : positions) {
        if (q == p) return true;
    }
    return false;
}

bool solo_engaged(const PositionStates& states) noexcept {
    for (const auto& [position, state] : states) {
        if (state.soloed) return true;
    }
    return false;
}

// Looks up with find, not operator[], so the map is not changed; an absent position gets the
// default state, neither muted nor soloed.
PositionState state_of(const PositionStates& states, ChannelPosition p) noexcept {
    auto it = states.find(p);
    return it == states.end() ? PositionState{} : it->second;
}

// Lanes in one vector of progression. kIndex lists exactly this many offsets, so the two must
// change together.
constexpr std::size_t kRampChunk = 16;
// Guesses at most this many chunks ahead of an exact value, so that every index (a float) is an
// exact integer.
constexpr std::size_t kRampReach = std::size_t{1} << 16;

// Not under ThreadSanitizer: the loader runs the clones' resolvers before the sanitizer's runtime
// is up, and their instrumentation would stop the program.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KESTREL_RAMP_LOOP __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KESTREL_RAMP_LOOP
#endif

// dst[k] = w(k) for k below n, where w(0) = start and w(k + 1) = w(k) + step; returns w(n).
// From an exact value `base`, the values ahead are guessed as base + i × increment, where the
// increment is the one the next sum realises, and every guess is checked bit for bit against
// guess(i) + step == guess(i + 1), so a checked stretch is exactly the recurrence's. Inside one
// binade the sums advance by one constant increment, so guesses mostly hold. The rest of the run
// is guessed and checked at once; when a guess misses (a binade crossed, a tie, a non-finite
// value), the rest goes one chunk at a time, and a chunk that misses is summed sample by sample.
KESTREL_RAMP_LOOP float progression(float* dst, float start, float step, std::size_t n) noexcept {
    using Floats = float __attribute__((vector_size(kRampChunk * sizeof(float))));
    using Bits = std::uint32_t __attribute__((vector_size(kRampChunk * sizeof(float))));
    constexpr Floats kIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    float base = start;  // w(k), exact
    std::size_t k = 0;
    bool careful = false;
    while (n - k >= kRampChunk) {
        // Takes the rounded advance, not step itself. With base 1.0 and step 1e-8 the sum rounds
        // back to 1.0, so the increment is 0 and each guess stays 1.0, just as repeated addition
        // would.
        const float increment = (base + step) - base;
        // At full reach the offsets go up to 65536 × 16 = 1048576, well below 2^24, up to which a
        // float holds every integer exactly.
        const std::size_t chunks = careful ? 1 : std::min((n - k) / kRampChunk, kRampReach);
        Bits miss = {};
        Floats offset = kIndex;
        float after = base;
        for (std::size_t c = 0; c < chunks; ++c) {
            const Floats current = base + offset * increment;
            // The last lane of next predicts the first value of the following chunk, so the
            // comparison also ties neighbouring chunks together.
            const Floats next = base + (offset + 1.0f) * increment;
            // Comparing bits rather than values tells -0 from +0 and lets identical NaN patterns
            // match. Misses are gathered with OR, which keeps the loop free of branches.
            miss |= __builtin_bit_cast(Bits, next) ^ __builtin_bit_cast(Bits, current + step);
            // Guesses are stored before they are known to be right. After a miss k and base stay
            // where they were, so the same places are written again by the retry.
            std::memcpy(dst + k + c * kRampChunk, &current, sizeof(current));
            offset += static_cast<float>(kRampChunk);
            after = next[kRampChunk - 1];
        }
        // The first guess is base itself (base + 0 × increment can differ: -0 + 0 is +0).
        std::uint32_t any =
            std::bit_cast<std::uint32_t>(base + 0.0f * increment) ^ std::bit_cast<std::uint32_t>(base);
        // A single differing bit in one lane rejects the whole attempt; together with the check of
        // the first value this proves the stretch by induction.
        for (std::size_t i = 0; i < kRampChunk; ++i) any |= miss[i];
        const std::size_t done = chunks * kRampChunk;
        if (any == 0) {
            base = after;
            k += done;
        } else if (!careful) {
            // Nothing is advanced here: the next turn starts again at the same k with a single
            // chunk, and the rest of this call stays in that mode.
            careful = true;
        } else {
            for (std::size_t i = 0; i < kRampChunk; ++i) {
                dst[k + i] = base;
                base = base + step;
            }
            k += kRampChunk;
        }
    }
    // Fewer than 16 values remain, or n was below 16 from the start; plain sums finish the run and
    // leave base at w(n), which the caller needs to continue.
    for (; k < n; ++k) {
        dst[k] = base;
        base = base + step;
    }
    return base;
}

#undef KESTREL_RAMP_LOOP

// A ramp's values, emitted a stretch at a time: each value is the previous one plus the step, a
// float sum sample by sample (never start + k × step); after a segment's last sample the next
// segment starts at its own start; after the last segment the value holds.
class RampCursor {
public:
    // Keeps bare pointers into the vector, so the segments must outlive the cursor and must not be
    // reallocated while it is in use.
    explicit RampCursor(const std::vector<RampSegment>& segments) noexcept
        : next_(segments.data()), end_(segments.data() + segments.size()) {
        enter();
    }

    // Writes the next n values to dst and advances past them.
    void emit(float* dst, std::size_t n) noexcept {
        while (n > 0) {
            if (!active_) {
                std::fill_n(dst, n, value_);
                return;
            }
            // Compared as 64-bit values before narrowing, so a segment longer than the request is
            // cut to n without losing high bits.
            const std::size_t m = remaining_ < n ? static_cast<std::size_t>(remaining_) : n;
            // The returned value is the one after the last written, so splitting a request does
            // not change the output: emitting 256 and then 44 values equals emitting 300.
            value_ = progression(dst, value_, step_, m);
            dst += m;
            n -= m;
            remaining_ -= m;
            if (remaining_ == 0) {
                if (next_ == end_) {
                    // A segment of length 3 from 0 with step 0.5 gives 0, 0.5, 1.0 and then holds
                    // 1.5, because the step is also added after its last sample.
                    active_ = false;  // holds at the accumulated value
                } else {
                    enter();
                }
            }
        }
    }

private:
    void enter() noexcept {
        if (next_ == end_) return;  // no segments: 0 for good
        value_ = next_->start;
        step_ = next_->step;
        remaining_ = next_->length;
        active_ = remaining_ > 0;  // a segment of length 0 holds its start, later ones unused
        ++next_;
    }

    const RampSegment* next_;
    const RampSegment* end_;
    float value_ = 0.0f;
    float step_ = 0.0f;
    std::uint64_t remaining_ = 0;
    bool active_ = false;
};

}  // namespace

// ------------------------------------------------------------- classification

EffectiveStage EffectiveStage::classify(ChannelMixMatrix matrix,
                                        const std::vector<ChannelPosition>& live_positions) {
    bool silent = true;
    for (const auto& [position, row] : matrix.rows()) {
        if (!all_zero(row)) {
            silent = false;
            break;
        }
    }
    // Tested before passthrough, because with no live positions the passthrough checks would find
    // nothing to object to in an all-zero matrix.
    if (silent) return EffectiveStage::silent();

    // Passthrough takes two scans: this one requires 1.0 on the diagonal of each live position,
    // the next one rejects signal anywhere else.
    bool passthrough = true;
    for (ChannelPosition p : live_positions) {
        if (!on_bus(p)) {
            passthrough = false;
            break;
        }
        auto it = matrix.rows().find(p);
        // on_bus has excluded code 0, so the subtraction cannot wrap. The size test below comes
        // before the indexing because rows may be shorter than the bus.
        std::size_t diagonal = code_of(p) - 1u;
        if (it == matrix.rows().end() || it->second.size() <= diagonal || it->second[diagonal] != 1.0f) {
            passthrough = false;
            break;
        }
    }
    for (auto it = matrix.rows().begin(); passthrough && it != matrix.rows().end(); ++it) {
        const auto& [position, row] = *it;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i] == 0.0f) continue;
            // For the position with code 3 only index 2 may be non-zero, and only if that position
            // is live. The break leaves just the inner loop; the outer one stops through its
            // passthrough condition.
            if (i + 1 != code_of(position) || !listed(live_positions, position)) {
                passthrough = false;
                break;
            }
        }
    }
    if (passthrough) return EffectiveStage{Kind::Passthrough, {}};
    return EffectiveStage{Kind::Matrix, std::move(matrix)};
}

// Same two scans as for the matrix stage, but rows are matched to descriptor slots by lane index,
// and the slot gives the position whose column must hold 1.0.
EffectiveInputStage EffectiveInputStage::classify(LaneMixMatrix lanes, const ChannelPositions& descriptor) {
    const auto& rows = lanes.rows();
    bool silent = true;
    for (const auto& row : rows) {
        if (!all_zero(row)) {
            silent = false;
            break;
        }
    }
    if (silent) return EffectiveInputStage::silent();

    bool passthrough = true;
    const auto& slots = descriptor.slots();
    for (std::size_t k = 0; k < slots.size() && passthrough; ++k) {
        if (!slots[k]) continue;
        ChannelPosition p = *slots[k];
        std::size_t column = code_of(p) - 1u;
        // The order of the tests matters: column wraps to a huge number for code 0, and on_bus
        // turns that case down before column is used. A live slot without a row also rules out
        // passthrough.
        passthrough = k < rows.size() && on_bus(p) && rows[k].size() > column && rows[k][column] == 1.0f;
    }
    for (std::size_t k = 0; k < rows.size() && passthrough; ++k) {
        // Covers both a dead slot and a row past the last slot; in either case a single non-zero
        // coefficient forces Matrix.
        const bool live = k < slots.size() && slots[k].has_value();
        for (std::size_t j = 0; j < rows[k].size(); ++j) {
            if (rows[k][j] == 0.0f) continue;
            if (!live || j + 1 != code_of(*slots[k])) {
                passthrough = false;
                break;
            }
        }
    }
    if (passthrough) return EffectiveInputStage{Kind::Passthrough, {}};
    return EffectiveInputStage{Kind::Matrix, std::move(lanes)};
}

KestrelResult<EffectiveInputStage> effective_input_lanes(const LaneMixMatrix& lanes, bool muted, bool soloed,
                                                         bool any_input_soloed,
                                                         const ChannelPositions& descriptor, float gain) {
    // Mute wins over solo: an input that is both is inaudible.
    const bool audible = !muted && (soloed || !any_input_soloed);
    if (!audible) return EffectiveInputStage::silent();
    std::vector<std::vector<float>> rows = lanes.rows();
    for (auto& row : rows) {
        // Scaling comes before classification, so gain can change the kind: a lone 0.5 on the
        // diagonal with gain 2 becomes 1.0 and may pass through, while finite coefficients with
        // gain 0 end up Silent.
        for (float& c : row) c = c * gain;
    }
    auto scaled = LaneMixMatrix::create(std::move(rows));
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    return EffectiveInputStage::classify(std::move(*scaled), descriptor);
}

KestrelResult<EffectiveStage> effective_canonical_matrix(ChannelMixMatrix matrix,
                                                         const PositionStates& states) {
    // A solo counts even if its position is also muted or has no row in the matrix. If the only
    // soloed position is muted, no row survives and the stage is Silent.
    const bool solo = solo_engaged(states);
    std::vector<ChannelMixMatrix::Row> rows;
    rows.reserve(matrix.rows().size());
    for (const auto& [position, row] : matrix.rows()) {
        PositionState state = state_of(states, position);
        const bool survives = solo ? (state.soloed && !state.muted) : !state.muted;
        // An empty row counts as all zero, yet it also lacks its diagonal, so muting one position
        // of an identity matrix gives Matrix rather than Passthrough.
        rows.emplace_back(position, survives ? row : std::vector<float>{});
    }
    auto rebuilt = ChannelMixMatrix::create(std::move(rows));
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    std::vector<ChannelPosition> bus;
    // The canonical stage treats each bus position as live, so passthrough here needs the full
    // diagonal, whatever the input or output layouts carry.
    for (std::uint8_t code = 1; code <= kCanonicalBusWidth; ++code) bus.push_back(position_from_code(code));
    return EffectiveStage::classify(std::move(*rebuilt), bus);
}

KestrelResult<EffectiveStage> effective_output_matrix(ChannelMixMatrix matrix, const PositionStates& states,
                                                      const std::vector<ChannelPosition>& live_positions,
                                                      float gain) {
    const bool solo = solo_engaged(states);
    std::vector<ChannelMixMatrix::Row> rows;
    rows.reserve(matrix.rows().size());
    for (const auto& [position, row] : matrix.rows()) {
        std::vector<float> scaled(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Mute and solo act on columns here, the destinations, whereas the canonical stage
            // drops whole source rows. Column i belongs to position code i + 1.
            PositionState destination =
                state_of(states, position_from_code(static_cast<std::uint8_t>(i + 1)));
            const bool silenced = destination.muted || (solo && !destination.soloed);
            scaled[i] = silenced ? 0.0f : row[i] * gain;
        }
        rows.emplace_back(position, std::move(scaled));
    }
    auto rebuilt = ChannelMixMatrix::create(std::move(rows));
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    return EffectiveStage::classify(std::move(*rebuilt), live_positions);
}

// ------------------------------------------------------------- coefficient runs

void fill_coeff_run(const VaryingCoeff& coeff, std::size_t samples, std::vector<float>& run) {
    // Old contents need no clearing, since each kind below writes all the samples. Shrinking keeps
    // the capacity, so a reused run allocates only when it has to grow.
    run.resize(samples);
    float* out = run.data();
    switch (coeff.kind) {
        case VaryingCoeff::Kind::Constant:
            for (std::size_t t = 0; t < samples; ++t) out[t] = coeff.value;
            return;
        case VaryingCoeff::Kind::Ramp: RampCursor(coeff.a).emit(out, samples); return;
        case VaryingCoeff::Kind::Product: {
            // a's values in place, then b's a chunk at a time: each sample b × a, in that order.
            RampCursor(coeff.a).emit(out, samples);
            // The cursor lives outside the loop and carries its place from one chunk to the next.
            // For 600 samples it emits 256, 256 and 88 values, and b's ramp does not restart in
            // between.
            RampCursor b(coeff.b);
            float chunk[256];
            for (std::size_t t = 0; t < samples; t += std::size(chunk)) {
                const std::size_t m = std::min(std::size(chunk), samples - t);
                b.emit(chunk, m);
                for (std::size_t i = 0; i < m; ++i) out[t + i] = chunk[i] * out[t + i];
            }
            return;
        }
    }
}

// ------------------------------------------------------------- the passes' checks

KestrelResult<void> validate_input_pcm(std::size_t input_index, std::size_t lanes, std::size_t length,
                                       std::size_t samples) {
    std::size_t expected = 0;
    // An unchecked product could wrap to a small number and match a wrong length: with a 64-bit
    // size, 2^63 samples × 2 lanes would give 0 and accept an empty input.
    if (__builtin_mul_overflow(samples, lanes, &expected)) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, "kestrel_core::audio::mixer_kernel::validate_input_pcm",
                          fmt::format("mixer input {}: samples {} × lanes {} overflows usize", input_index,
                                      samples, lanes)));
    }
    if (length != expected) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::audio::mixer_kernel::validate_input_pcm",
            fmt::format("mixer input {}: pcm length {} does not equal samples {} × lanes {} ({})",
                        input_index, length, samples, lanes, expected)));
    }
    return {};
}

KestrelResult<void> validate_planar_input(std::size_t input_index, const ChannelPositions& descriptor,
                                          std::span<const InputPlane> planes, std::size_t samples) {
    const auto& slots = descriptor.slots();
    // Dead slots count too, because planes and slots are paired by index; the loop below relies on
    // equal sizes when it reads slots[k].
    if (planes.size() != slots.size()) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, "kestrel_core::audio::mixer_kernel::validate_planar_input",
                          fmt::format("mixer input {}: {} planes does not equal the descriptor's {} slots",
                                      input_index, planes.size(), slots.size())));
    }
    for (std::size_t k = 0; k < planes.size(); ++k) {
        // An absent plane is skipped before its slot is looked at, so dead slots are fine as long
        // as they carry no data.
        if (!planes[k]) continue;
        if (!slots[k]) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::audio::mixer_kernel::validate_planar_input",
                fmt::format("mixer input {}: plane {} sits on a dead slot, which carries no position",
                            input_index, k)));
        }
        if (planes[k]->size() != samples) {
            return std::unexpected(
                KESTREL_ERROR(InvalidArgument, "kestrel_core::audio::mixer_kernel::validate_planar_input",
                              fmt::format("mixer input {}: plane {} length {} does not equal samples {}",
                                          input_index, k, planes[k]->size(), samples)));
        }
    }
    return {};
}

KestrelResult<void> detail::map_output_channels(const ChannelPositions& layout, OutputChannels& out) {
    // Resets the whole table, so an out object can be reused. Entries of positions from count
    // onwards are not written and must not be read.
    out.channel_of.fill(-1);
    out.count = 0;
    for (const auto& slot : layout.slots()) {
        if (!slot) continue;
        // Each position can have only one channel index, so a repeat is refused. The refusal also
        // keeps count within the 256 entries; on this error out is left partly filled.
        if (out.channel_of[code_of(*slot)] >= 0) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::audio::mixer_kernel::output_channel_map",
                fmt::format("mixer output layout {} carries position {} on more than one slot; the output "
                            "stage keys positions",
                            layout.debug(), kestrel::debug(*slot))));
        }
        // Channels are numbered by live slots alone: for the layout [L, _, R], L gets channel 0
        // and R gets channel 1, not 2.
        out.channel_of[code_of(*slot)] = static_cast<std::int16_t>(out.count);
        out.positions[out.count++] = *slot;
    }
    return {};
}

KestrelResult<std::vector<ChannelPosition>> output_channel_map(const ChannelPositions& layout) {
    detail::OutputChannels map;
    if (auto mapped = detail::map_output_channels(layout, map); !mapped) {
        return std::unexpected(std::move(mapped.error()));
    }
    return std::vector<ChannelPosition>(map.positions.begin(),
                                        map.positions.begin() + static_cast<std::ptrdiff_t>(map.count));
}

}  // namespace kestrel
