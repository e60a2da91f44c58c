#include "kestrel/kestrel-core/mix_passes.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

namespace kestrel {

namespace {

using Planes = std::array<std::vector<float>, kCanonicalBusWidth>;
using Flags = std::array<bool, kCanonicalBusWidth>;
using detail::OutputChannels;

constexpr std::size_t kBus = kCanonicalBusWidth;

bool on_bus(ChannelPosition p) noexcept {
    std::uint8_t code = code_of(p);
    return code >= 1 && code <= kBus;
}

// ------------------------------------------------------------- gains and inner loops

// One coefficient as the inner loops apply it: a constant, or a run of per-sample values.
struct Gain {
    float constant = 0.0f;
    const float* run = nullptr;
};

bool is_zero(float c) noexcept { return c == 0.0f; }
bool is_zero(const VaryingCoeff& c) noexcept { return c.is_zero(); }

// The index of a row's first non-zero coefficient, or the row's size when it has none.
template <class Coeff>
std::size_t first_nonzero(std::span<const Coeff> row) noexcept {
    std::size_t j = 0;
    while (j < row.size() && is_zero(row[j])) ++j;
    return j;
}

Gain gain_of(float c, std::size_t, std::vector<float>&) noexcept { return {c, nullptr}; }

// A Constant applies as a constant: c × x is the value its run would give at every sample.
Gain gain_of(const VaryingCoeff& c, std::size_t samples, std::vector<float>& run) {
    if (c.kind == VaryingCoeff::Kind::Constant) return {c.value, nullptr};
    fill_coeff_run(c, samples, run);
    return {0.0f, run.data()};
}

// The inner loops are built twice on x86-64, for AVX2 and for the baseline, and the loader picks
// one for the machine: eight or sixteen lanes per step where the processor has them, same results
// either way.
// Not under ThreadSanitizer: the loader runs the clones' resolvers before the sanitizer's runtime
// is up, and their instrumentation would stop the program.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KESTREL_MIX_LOOP __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KESTREL_MIX_LOOP
#endif

// dst[t × dst_stride] += gain(t) × src[t × src_stride], for t below n: a product, then a sum.
// The contiguous case is its own loop so that it vectorises.
KESTREL_MIX_LOOP void accumulate(float* dst, std::size_t dst_stride, const float* src, std::size_t src_stride,
                                 std::size_t n, Gain gain) noexcept {
    if (n == 0) return;
    float* __restrict d = dst;
    const float* __restrict s = src;
    if (gain.run != nullptr) {
        const float* __restrict r = gain.run;
        if (dst_stride == 1 && src_stride == 1) {
            for (std::size_t t = 0; t < n; ++t) d[t] += r[t] * s[t];
        } else {
            for (std::size_t t = 0; t < n; ++t) d[t * dst_stride] += r[t] * s[t * src_stride];
        }
        return;
    }
    const float c = gain.constant;
    if (dst_stride == 1 && src_stride == 1) {
        for (std::size_t t = 0; t < n; ++t) d[t] += c * s[t];
    } else {
        for (std::size_t t = 0; t < n; ++t) d[t * dst_stride] += c * s[t * src_stride];
    }
}

void clear(std::vector<float>& plane, std::size_t samples) { plane.assign(samples, 0.0f); }

// The bus planes at `samples` zeros. A plane no write has reached since it was last cleared is
// left as it is.
void clear_bus(MixScratch& scratch, std::size_t samples) {
    for (std::size_t j = 0; j < kBus; ++j) {
        std::vector<float>& plane = scratch.bus_planes[j];
        if (plane.size() != samples || !scratch.bus_zero[j]) clear(plane, samples);
        scratch.bus_zero[j] = true;
    }
}

void clear_all(Planes& planes, std::size_t samples) {
    for (auto& plane : planes) clear(plane, samples);
}

// Returns the refusal from the enclosing step. The refusal is built out of line, so that the
// steps' common paths stay small.
#define KESTREL_MIX_FAIL(function, ...)                                                             \
    return [=]() __attribute__((noinline, cold)) {                                                  \
        return std::unexpected(KESTREL_ERROR(InvalidArgument, function, fmt::format(__VA_ARGS__))); \
    }                                                                                               \
    ()

// ------------------------------------------------------------- input steps

constexpr const char* kScatterInput = "kestrel_core::audio::mixer_kernel::scatter_input";
constexpr const char* kScatterInputVarying = "kestrel_core::audio::mixer_kernel::scatter_input_varying";
constexpr const char* kScatterInputPlanar = "kestrel_core::audio::mixer_kernel::scatter_input_planar";
constexpr const char* kScatterInputVaryingPlanar =
    "kestrel_core::audio::mixer_kernel::scatter_input_varying_planar";

constexpr std::size_t kSweep = 8;

// Up to eight contiguous sources, each times its gain, added to one plane in one sweep, in order:
// d[t] = ((d[t] + c0 × s0[t]) + c1 × s1[t]) + ...; every term a product, then a sum, exactly as
// one sweep per source would give, with an eighth of the loads and stores of the plane.
KESTREL_MIX_LOOP void accumulate_sources(float* dst, const std::array<const float*, kSweep>& sources,
                                         const std::array<float, kSweep>& gains, std::size_t count,
                                         std::size_t n) noexcept {
    float* __restrict d = dst;
    const float* __restrict s0 = sources[0];
    const float* __restrict s1 = sources[1];
    const float* __restrict s2 = sources[2];
    const float* __restrict s3 = sources[3];
    const float* __restrict s4 = sources[4];
    const float* __restrict s5 = sources[5];
    const float* __restrict s6 = sources[6];
    const float* __restrict s7 = sources[7];
    const float c0 = gains[0], c1 = gains[1], c2 = gains[2], c3 = gains[3];
    const float c4 = gains[4], c5 = gains[5], c6 = gains[6], c7 = gains[7];
    switch (count) {
        case 1:
            for (std::size_t t = 0; t < n; ++t) d[t] += c0 * s0[t];
            return;
        case 2:
            for (std::size_t t = 0; t < n; ++t) d[t] = (d[t] + c0 * s0[t]) + c1 * s1[t];
            return;
        case 3:
            for (std::size_t t = 0; t < n; ++t) d[t] = ((d[t] + c0 * s0[t]) + c1 * s1[t]) + c2 * s2[t];
            return;
        case 4:
            for (std::size_t t = 0; t < n; ++t) {
                d[t] = (((d[t] + c0 * s0[t]) + c1 * s1[t]) + c2 * s2[t]) + c3 * s3[t];
            }
            return;
        case 5:
            for (std::size_t t = 0; t < n; ++t) {
                d[t] = ((((d[t] + c0 * s0[t]) + c1 * s1[t]) + c2 * s2[t]) + c3 * s3[t]) + c4 * s4[t];
            }
            return;
        case 6:
            for (std::size_t t = 0; t < n; ++t) {
                d[t] = (((((d[t] + c0 * s0[t]) + c1 * s1[t]) + c2 * s2[t]) + c3 * s3[t]) + c4 * s4[t]) +
                       c5 * s5[t];
            }
            return;
        case 7:
            for (std::size_t t = 0; t < n; ++t) {
                d[t] = ((((((d[t] + c0 * s0[t]) + c1 * s1[t]) + c2 * s2[t]) + c3 * s3[t]) + c4 * s4[t]) +
                        c5 * s5[t]) +
                       c6 * s6[t];
            }
            return;
        case 8:
            for (std::size_t t = 0; t < n; ++t) {
                d[t] = (((((((d[t] + c0 * s0[t]) + c1 * s1[t]) + c2 * s2[t]) + c3 * s3[t]) + c4 * s4[t]) +
                         c5 * s5[t]) +
                        c6 * s6[t]) +
                       c7 * s7[t];
            }
            return;
        default: return;
    }
}

// Up to eight interleaved two-lane sources, lane 0 of each (at s[2t]) times its left gain added to
// `left` and lane 1 (at s[2t + 1]) times its right gain to `right`, in one sweep and in order:
// left[t] = ((left[t] + a0 × s0[2t]) + a1 × s1[2t]) + ..., and so for `right`; every term a
// product, then a sum, exactly as one strided pass per source and plane would give. The two planes
// are summed interleaved, as the sources lie, so each source is read once and never shuffled.
KESTREL_MIX_LOOP void accumulate_pairs(float* left, float* right,
                                       const std::array<const float*, kSweep>& sources,
                                       const std::array<float, kSweep>& left_gains,
                                       const std::array<float, kSweep>& right_gains, std::size_t count,
                                       std::size_t n) noexcept {
    constexpr std::size_t kFrames = 8;  // frames per step: two vectors of eight interleaved samples
    using Floats = float __attribute__((vector_size(kFrames * sizeof(float))));
    Floats gains[kSweep];
    for (std::size_t i = 0; i < count; ++i) {
        const float a = left_gains[i];
        const float b = right_gains[i];
        gains[i] = Floats{a, b, a, b, a, b, a, b};
    }
    std::size_t t = 0;
    for (; t + kFrames <= n; t += kFrames) {
        Floats l;
        Floats r;
        std::memcpy(&l, left + t, sizeof(l));
        std::memcpy(&r, right + t, sizeof(r));
        Floats low = __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11);
        Floats high = __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15);
        for (std::size_t i = 0; i < count; ++i) {
            Floats x0;
            Floats x1;
            std::memcpy(&x0, sources[i] + 2 * t, sizeof(x0));
            std::memcpy(&x1, sources[i] + 2 * t + kFrames, sizeof(x1));
            low = low + gains[i] * x0;
            high = high + gains[i] * x1;
        }
        l = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
        r = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
        std::memcpy(left + t, &l, sizeof(l));
        std::memcpy(right + t, &r, sizeof(r));
    }
    for (; t < n; ++t) {
        float a = left[t];
        float b = right[t];
        for (std::size_t i = 0; i < count; ++i) {
            a = a + left_gains[i] * sources[i][2 * t];
            b = b + right_gains[i] * sources[i][2 * t + 1];
        }
        left[t] = a;
        right[t] = b;
    }
}

// dst[t] += w(t) × src[t] for t below n, a product, then a sum, where w is one ramp segment's
// values: w(0) = start, w(t + 1) = w(t) + step, summed sample by sample (the caller has checked
// that the segment covers all n samples). The ramp values are not stored: a group of them is
// guessed as w(from) + i × increment, the increment the first sum realises, and each guess is
// checked bit for bit against guess(i) + step == guess(i + 1) before the group is mixed, so the
// values mixed are exactly the recurrence's. Each guess's successor is the next lane's guess, so
// a group of eight chunks is checked with one reduction. Where a group misses (a binade crossed,
// a tie, a non-finite value), its chunks are guessed one at a time; a chunk that misses is summed
// and mixed sample by sample, and the guesses restart after it.
KESTREL_MIX_LOOP void accumulate_ramp(float* dst, const float* src, std::size_t n, float start,
                                      float step) noexcept {
    constexpr std::size_t kLanes = 16;
    constexpr std::size_t kGroup = 8;
    using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
    using Bits = std::uint32_t __attribute__((vector_size(kLanes * sizeof(float))));
    constexpr Floats kIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Guess afresh at least this often, so that every index (a float) stays an exact integer.
    constexpr std::size_t kReach = std::size_t{1} << 20;
    float value = start;  // w(t), exact
    float from = start;   // where the guesses start
    float increment = (from + step) - from;
    Floats index = kIndex;    // the guesses' indices from `from`
    std::size_t guessed = 0;  // samples guessed since `from`
    std::size_t t = 0;
    // `chunks` chunks of guesses from t, each checked against the sum from the one before it (the
    // next chunk's first guess closes the last); mixed, and true, only when every guess holds.
    auto guess = [&](auto chunks) __attribute__((always_inline)) {
        constexpr std::size_t kChunks = decltype(chunks)::value;
        Floats gains[kChunks + 1];
#pragma GCC unroll 9
        for (std::size_t c = 0; c <= kChunks; ++c) {
            gains[c] = from + (index + static_cast<float>(c * kLanes)) * increment;
        }
        Bits miss = {};
#pragma GCC unroll 8
        for (std::size_t c = 0; c < kChunks; ++c) {
            const Floats next = __builtin_shufflevector(gains[c], gains[c + 1], 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                        11, 12, 13, 14, 15, 16);
            miss |= __builtin_bit_cast(Bits, next) ^ __builtin_bit_cast(Bits, gains[c] + step);
        }
        std::uint32_t any = std::bit_cast<std::uint32_t>(gains[0][0]) ^ std::bit_cast<std::uint32_t>(value);
        for (std::size_t i = 0; i < kLanes; ++i) any |= miss[i];
        if (any != 0) return false;
#pragma GCC unroll 8
        for (std::size_t c = 0; c < kChunks; ++c) {
            Floats x;
            Floats d;
            std::memcpy(&x, src + t + c * kLanes, sizeof(x));
            std::memcpy(&d, dst + t + c * kLanes, sizeof(d));
            d = d + gains[c] * x;
            std::memcpy(dst + t + c * kLanes, &d, sizeof(d));
        }
        value = gains[kChunks][0];
        t += kChunks * kLanes;
        index += static_cast<float>(kChunks * kLanes);
        guessed += kChunks * kLanes;
        if (guessed >= kReach) {
            guessed = 0;
            from = value;
            increment = (from + step) - from;
            index = kIndex;
        }
        return true;
    };
    // One chunk summed sample by sample; the guesses restart after it.
    auto sum_chunk = [&]() __attribute__((always_inline)) {
        for (std::size_t i = 0; i < kLanes; ++i) {
            dst[t + i] += value * src[t + i];
            value = value + step;
        }
        t += kLanes;
        from = value;
        increment = (from + step) - from;
        index = kIndex;
        guessed = 0;
    };
    using Group = std::integral_constant<std::size_t, kGroup>;
    using Chunk = std::integral_constant<std::size_t, 1>;
    // Whole groups while they hold; where one misses, its chunks one at a time.
    while (n - t >= kGroup * kLanes) {
        if (guess(Group{})) continue;
        for (std::size_t c = 0; c < kGroup; ++c) {
            if (!guess(Chunk{})) sum_chunk();
        }
    }
    while (n - t >= kLanes) {
        if (!guess(Chunk{})) sum_chunk();
    }
    for (; t < n; ++t) {
        dst[t] += value * src[t];
        value = value + step;
    }
}

// The input stage's writes into the bus planes. Constant gains wait, per plane and in arrival
// order, until eight sources of one stride have gathered (or a ninth, another stride or another
// kind of write reaches the plane), then go in one sweep; coefficient runs and ramps go at once.
// Two planes holding lane 0 and lane 1 of the same two-lane sources go together, each source read
// once. Each plane sees its contributions in the order they were made, so the sums are those of
// one pass per source.
class BusWriter {
public:
    // Every write covers the block's `samples` samples (inputs are checked to hold that many).
    BusWriter(MixScratch& scratch, std::size_t samples) noexcept : scratch_(scratch), samples_(samples) {}

    MixScratch& scratch() noexcept { return scratch_; }

    void add(std::size_t plane, const float* src, std::size_t stride, float gain) noexcept {
        Pending& p = pending_[plane];
        if (p.count == kSweep || (p.count != 0 && p.stride != stride)) flush(plane);
        p.sources[p.count] = src;
        p.gains[p.count] = gain;
        p.stride = stride;
        ++p.count;
    }

    void add_run(std::size_t plane, const float* src, std::size_t stride, std::size_t n,
                 const float* run) noexcept {
        flush(plane);
        accumulate(plane_for_write(plane), 1, src, stride, n, Gain{0.0f, run});
    }

    // A ramp whose first segment covers the n samples, over a contiguous source.
    void add_ramp(std::size_t plane, const float* src, std::size_t n, const RampSegment& segment) noexcept {
        flush(plane);
        accumulate_ramp(plane_for_write(plane), src, n, segment.start, segment.step);
    }

    void flush_all() noexcept {
        for (std::size_t plane = 0; plane < kBus; ++plane) flush(plane);
    }

private:
    struct Pending {
        std::array<const float*, kSweep> sources{};
        std::array<float, kSweep> gains{};
        std::size_t count = 0;
        std::size_t stride = 1;
    };

    // Whether `left` holds lane 0 and `right` lane 1 of the same two-lane sources, in one order.
    static bool pairs(const Pending& left, const Pending& right) noexcept {
        if (left.stride != 2 || right.stride != 2 || left.count != right.count) return false;
        for (std::size_t i = 0; i < left.count; ++i) {
            if (left.sources[i] + 1 != right.sources[i]) return false;
        }
        return true;
    }

    float* plane_for_write(std::size_t plane) noexcept {
        scratch_.bus_zero[plane] = false;
        return scratch_.bus_planes[plane].data();
    }

    void flush(std::size_t plane) noexcept {
        Pending& p = pending_[plane];
        if (p.count == 0) return;
        if (p.stride == 1) {
            accumulate_sources(plane_for_write(plane), p.sources, p.gains, p.count, samples_);
            p.count = 0;
            return;
        }
        for (std::size_t other = 0; other < kBus; ++other) {
            Pending& q = pending_[other];
            if (other == plane || q.count != p.count) continue;
            const bool left = pairs(p, q);
            if (!left && !pairs(q, p)) continue;
            Pending& l = left ? p : q;
            Pending& r = left ? q : p;
            accumulate_pairs(plane_for_write(left ? plane : other), plane_for_write(left ? other : plane),
                             l.sources, l.gains, r.gains, l.count, samples_);
            p.count = 0;
            q.count = 0;
            return;
        }
        float* d = plane_for_write(plane);
        for (std::size_t i = 0; i < p.count; ++i)
            accumulate(d, 1, p.sources[i], p.stride, samples_, Gain{p.gains[i], nullptr});
        p.count = 0;
    }

    MixScratch& scratch_;
    std::size_t samples_;
    std::array<Pending, kBus> pending_{};
};

// A lane row's columns must lie on the bus; checked before the row adds anything.
template <class Row>
KestrelResult<void> check_lane_columns(const char* function, std::size_t index, std::size_t lane,
                                       const Row& row) {
    for (std::size_t j = kBus; j < row.size(); ++j) {
        if (!is_zero(row[j])) {
            KESTREL_MIX_FAIL(function,
                             "mixer input {}: lane {} routes to canonical column {} beyond the bus width {}",
                             index, lane, j + 1, kBus);
        }
    }
    return {};
}

// One checked lane row from its first non-zero coefficient: bus plane j gains coefficient j times
// the source, for n samples. Marks `live` when given.
// The row is taken as a span so that its bounds stay in registers while the writer stores.
template <class Coeff>
void scatter_row(std::span<const Coeff> row, std::size_t first, const float* src, std::size_t stride,
                 std::size_t n, BusWriter& bus, Flags* live) {
    for (std::size_t j = first; j < row.size(); ++j) {
        if (is_zero(row[j])) continue;
        if (live != nullptr) (*live)[j] = true;
        if constexpr (std::is_same_v<Coeff, VaryingCoeff>) {
            const VaryingCoeff& c = row[j];
            if (c.kind == VaryingCoeff::Kind::Ramp && stride == 1 && !c.a.empty() && c.a[0].length >= n) {
                bus.add_ramp(j, src, n, c.a[0]);
                continue;
            }
        }
        Gain gain = gain_of(row[j], n, bus.scratch().coeff_run);
        if (gain.run != nullptr) {
            bus.add_run(j, src, stride, n, gain.run);
        } else {
            bus.add(j, src, stride, gain.constant);
        }
    }
}

// The refusal of lane row k that routes somewhere, in the order the checks are made: a lane beyond
// the input's, a dead lane, a column beyond the bus. Nothing when the row may be mixed.
template <class Row>
[[gnu::cold, gnu::noinline]] KestrelResult<void> refuse_lane_row(const char* function, std::size_t index,
                                                                 std::size_t k, std::size_t lanes, bool live,
                                                                 const Row& row) {
    if (k >= lanes) {
        KESTREL_MIX_FAIL(function, "mixer input {}: matrix routes lane {}, beyond the input's {} lanes",
                         index, k, lanes);
    }
    if (!live) {
        KESTREL_MIX_FAIL(function, "mixer input {}: matrix routes dead lane {}, which carries no position",
                         index, k);
    }
    return check_lane_columns(function, index, k, row);
}

// Lane rows of an interleaved input into the bus planes (scatter_input, scatter_input_varying).
template <class Rows>
KestrelResult<void> scatter_input(const char* function, std::size_t index, const ChannelPositions& positions,
                                  const Rows& rows, std::span<const float> pcm, std::size_t samples,
                                  BusWriter& bus) {
    const std::span slots(positions.slots());
    const std::size_t lanes = slots.size();
    const std::span all(rows);
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::span row(all[k]);
        const std::size_t first = first_nonzero(row);
        if (first == row.size()) continue;
        if (k >= lanes || !slots[k] || row.size() > kBus) [[unlikely]] {
            const bool live = k < lanes && slots[k].has_value();
            if (auto refused = refuse_lane_row(function, index, k, lanes, live, all[k]); !refused)
                return refused;
        }
        if (samples > 0) scatter_row(row, first, pcm.data() + k, lanes, samples, bus, nullptr);
    }
    return {};
}

KestrelResult<void> scatter_input_passthrough(std::size_t index, const ChannelPositions& positions,
                                              std::span<const float> pcm, std::size_t samples,
                                              BusWriter& bus) {
    const auto& slots = positions.slots();
    const std::size_t lanes = slots.size();
    for (std::size_t k = 0; k < lanes; ++k) {
        if (!slots[k]) continue;
        ChannelPosition p = *slots[k];
        if (!on_bus(p)) {
            KESTREL_MIX_FAIL(
                "kestrel_core::audio::mixer_kernel::scatter_input_passthrough",
                "mixer input {}: lane {} at position {} routes to canonical column {} beyond the bus "
                "width {}",
                index, k, kestrel::debug(p), code_of(p), kBus);
        }
        // 1 × x is exactly x: a passthrough lane adds its samples unchanged.
        if (samples > 0) bus.add(code_of(p) - 1u, pcm.data() + k, lanes, 1.0f);
    }
    return {};
}

// Lane rows of a planar input into the bus planes, marking live bus planes (scatter_input_planar,
// scatter_input_varying_planar). Rows of absent planes are skipped.
template <class Rows>
KestrelResult<void> scatter_input_planar(const char* function, std::size_t index,
                                         const ChannelPositions& positions, const Rows& rows,
                                         std::span<const InputPlane> planes, std::size_t samples,
                                         BusWriter& bus) {
    const std::size_t lanes = positions.slot_count();
    const std::span all(rows);
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::span row(all[k]);
        const std::size_t first = first_nonzero(row);
        if (first == row.size()) continue;
        if (k >= lanes) [[unlikely]] {
            return refuse_lane_row(function, index, k, lanes, true, all[k]);
        }
        // An absent plane adds nothing; a present one sits on a live slot (validated).
        if (k >= planes.size() || !planes[k]) continue;
        if (row.size() > kBus) [[unlikely]] {
            if (auto refused = refuse_lane_row(function, index, k, lanes, true, all[k]); !refused)
                return refused;
        }
        // Bus planes and coefficient runs hold `samples` values; the plane may be shorter.
        const std::span<const float> plane = *planes[k];
        scatter_row(row, first, plane.data(), 1, std::min(samples, plane.size()), bus,
                    &bus.scratch().bus_live);
    }
    return {};
}

KestrelResult<void> scatter_input_passthrough_planar(std::size_t index, const ChannelPositions& positions,
                                                     std::span<const InputPlane> planes, BusWriter& bus) {
    const auto& slots = positions.slots();
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (!slots[k]) continue;
        ChannelPosition p = *slots[k];
        if (!on_bus(p)) {
            KESTREL_MIX_FAIL(
                "kestrel_core::audio::mixer_kernel::scatter_input_passthrough_planar",
                "mixer input {}: lane {} at position {} routes to canonical column {} beyond the bus "
                "width {}",
                index, k, kestrel::debug(p), code_of(p), kBus);
        }
        if (k >= planes.size() || !planes[k]) continue;
        const std::size_t plane = code_of(p) - 1u;
        bus.add(plane, planes[k]->data(), 1, 1.0f);
        bus.scratch().bus_live[plane] = true;
    }
    return {};
}

// ------------------------------------------------------------- canonical steps

constexpr const char* kRouteCanonical = "kestrel_core::audio::mixer_kernel::route_canonical_into";
constexpr const char* kRouteCanonicalVarying = "kestrel_core::audio::mixer_kernel::route_canonical_varying";
constexpr const char* kRouteCanonicalVaryingPlanar =
    "kestrel_core::audio::mixer_kernel::route_canonical_varying_planar";

// Bus planes into canonical planes (route_canonical_into, route_canonical_varying). With
// `live_only`, rows of silent sources are skipped and the destinations marked live
// (route_canonical_varying_planar).
template <class Rows>
KestrelResult<void> route_canonical(const char* function, const Rows& rows, std::size_t samples,
                                    MixScratch& scratch, bool live_only) {
    for (const auto& [p, row] : rows) {
        if (!on_bus(p)) {
            KESTREL_MIX_FAIL(function, "mixer canonical stage draws from position {} beyond the bus width {}",
                             kestrel::debug(p), kBus);
        }
        const std::vector<float>& source = scratch.bus_planes[code_of(p) - 1u];
        if (live_only && (!scratch.bus_live[code_of(p) - 1u] || source.empty())) continue;
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (is_zero(row[j])) continue;
            if (j >= kBus) {
                KESTREL_MIX_FAIL(function,
                                 "mixer canonical stage routes to column {} beyond the bus width {}", j + 1,
                                 kBus);
            }
            Gain gain = gain_of(row[j], samples, scratch.coeff_run);
            std::vector<float>& destination = scratch.canonical_planes[j];
            std::size_t n = std::min(destination.size(), source.size());
            if (gain.run != nullptr) n = std::min(n, samples);
            accumulate(destination.data(), 1, source.data(), 1, n, gain);
            if (live_only) scratch.canonical_live[j] = true;
        }
    }
    return {};
}

void set_canonical_live_from_matrix(const ChannelMixMatrix& matrix, MixScratch& scratch) {
    for (const auto& [p, row] : matrix.rows()) {
        if (!on_bus(p) || !scratch.bus_live[code_of(p) - 1u]) continue;
        for (std::size_t j = 0; j < row.size() && j < kBus; ++j) {
            if (!is_zero(row[j])) scratch.canonical_live[j] = true;
        }
    }
}

// ------------------------------------------------------------- output steps

constexpr const char* kDrawOutput = "kestrel_core::audio::mixer_kernel::draw_output";
constexpr const char* kDrawOutputVarying = "kestrel_core::audio::mixer_kernel::draw_output_varying";
constexpr const char* kDrawOutputPlanar = "kestrel_core::audio::mixer_kernel::draw_output_planar";
constexpr const char* kDrawOutputVaryingPlanar =
    "kestrel_core::audio::mixer_kernel::draw_output_varying_planar";

KestrelError source_beyond_bus(const char* function, ChannelPosition p) {
    return KESTREL_ERROR(
        InvalidArgument, function,
        fmt::format("mixer output stage draws from canonical position {} beyond the bus width {}",
                    kestrel::debug(p), kBus));
}

// The output channel of a non-zero coefficient at index k, or the refusal.
KestrelResult<std::size_t> output_channel(const char* function, std::size_t k, const OutputChannels& map) {
    if (k >= kBedWidth) {
        KESTREL_MIX_FAIL(function, "mixer output stage routes to output index {} beyond the fixed bed", k);
    }
    std::int16_t channel = map.channel_of[k + 1];
    if (channel < 0) {
        KESTREL_MIX_FAIL(function,
                         "mixer output stage routes to output position {}, absent from the output layout",
                         kestrel::debug(position_from_code(static_cast<std::uint8_t>(k + 1))));
    }
    return static_cast<std::size_t>(channel);
}

// Source planes into the interleaved output (draw_output, draw_output_varying).
template <class Rows>
KestrelResult<void> draw_output(const char* function, const Rows& rows, const Planes& source,
                                const OutputChannels& map, std::size_t samples, MixScratch& scratch) {
    for (const auto& [p, row] : rows) {
        if (!on_bus(p)) return std::unexpected(source_beyond_bus(function, p));
        const std::vector<float>& plane = source[code_of(p) - 1u];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (is_zero(row[k])) continue;
            auto channel = output_channel(function, k, map);
            if (!channel) return std::unexpected(std::move(channel.error()));
            Gain gain = gain_of(row[k], samples, scratch.coeff_run);
            if (samples > 0) {
                accumulate(scratch.interleaved_output.data() + *channel, map.count, plane.data(), 1, samples,
                           gain);
            }
        }
    }
    return {};
}

// to[2t] = left[t], to[2t + 1] = right[t], for t below n.
KESTREL_MIX_LOOP void interleave_pair(float* to, const float* left, const float* right,
                                      std::size_t n) noexcept {
    float* __restrict d = to;
    const float* __restrict a = left;
    const float* __restrict b = right;
    for (std::size_t t = 0; t < n; ++t) {
        d[2 * t] = a[t];
        d[2 * t + 1] = b[t];
    }
}

KestrelResult<void> gather_output_passthrough(const Planes& source, const OutputChannels& map,
                                              std::size_t samples, MixScratch& scratch) {
    for (std::size_t channel = 0; channel < map.count; ++channel) {
        ChannelPosition p = map.positions[channel];
        if (!on_bus(p)) {
            return std::unexpected(
                source_beyond_bus("kestrel_core::audio::mixer_kernel::gather_output_passthrough", p));
        }
    }
    float* __restrict to = scratch.interleaved_output.data();
    if (map.count == 2) {
        // Stereo, the common case: both channels in one sweep, which vectorises.
        const float* __restrict left = source[code_of(map.positions[0]) - 1u].data();
        const float* __restrict right = source[code_of(map.positions[1]) - 1u].data();
        interleave_pair(to, left, right, samples);
        return {};
    }
    for (std::size_t channel = 0; channel < map.count; ++channel) {
        const float* __restrict from = source[code_of(map.positions[channel]) - 1u].data();
        for (std::size_t t = 0; t < samples; ++t) to[t * map.count + channel] = from[t];
    }
    return {};
}

// Source planes into the output planes (draw_output_planar, draw_output_varying_planar). A plane
// is cleared and flagged the first time a non-zero coefficient reaches it.
template <class Rows>
KestrelResult<void> draw_output_planar(const char* function, const Rows& rows, const Planes& source,
                                       const OutputChannels& map, std::size_t samples, MixScratch& scratch) {
    for (const auto& [p, row] : rows) {
        if (!on_bus(p)) return std::unexpected(source_beyond_bus(function, p));
        const std::vector<float>& plane = source[code_of(p) - 1u];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (is_zero(row[k])) continue;
            auto channel = output_channel(function, k, map);
            if (!channel) return std::unexpected(std::move(channel.error()));
            std::vector<float>& out = scratch.output_planes[*channel];
            if (!scratch.written[*channel]) {
                scratch.written[*channel] = true;
                clear(out, samples);
            }
            Gain gain = gain_of(row[k], samples, scratch.coeff_run);
            std::size_t n = std::min(out.size(), plane.size());
            if (gain.run != nullptr) n = std::min(n, samples);
            accumulate(out.data(), 1, plane.data(), 1, n, gain);
        }
    }
    return {};
}

KestrelResult<void> gather_output_passthrough_planar(const Planes& source, const Flags& live,
                                                     const OutputChannels& map, std::size_t samples,
                                                     MixScratch& scratch) {
    for (std::size_t channel = 0; channel < map.count; ++channel) {
        ChannelPosition p = map.positions[channel];
        if (!on_bus(p)) {
            return std::unexpected(
                source_beyond_bus("kestrel_core::audio::mixer_kernel::gather_output_passthrough_planar", p));
        }
        if (!live[code_of(p) - 1u]) continue;
        std::vector<float>& out = scratch.output_planes[channel];
        scratch.written[channel] = true;
        // The plane is `samples` long: the source's samples, then zeros should it be shorter.
        out.resize(samples);
        const std::vector<float>& from = source[code_of(p) - 1u];
        const std::size_t copied = std::min(samples, from.size());
        std::copy_n(from.begin(), copied, out.begin());
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(copied), out.end(), 0.0f);
    }
    return {};
}

// ------------------------------------------------------------- pass frames

KestrelResult<void> prepare_planar_output(const ChannelPositions& layout, OutputChannels& map,
                                          MixScratch& scratch) {
    if (auto mapped = detail::map_output_channels(layout, map); !mapped) return mapped;
    if (scratch.output_planes.size() < map.count) scratch.output_planes.resize(map.count);
    scratch.written.assign(map.count, false);
    return {};
}

bool silent(const EffectiveStage* stage) noexcept {
    return stage != nullptr && stage->kind == EffectiveStage::Kind::Silent;
}

bool silent(const EffectiveInputStage* stage) noexcept {
    return stage != nullptr && stage->kind == EffectiveInputStage::Kind::Silent;
}

template <class Inputs, class StageOf>
bool every_input_silent(const Inputs& inputs, StageOf stage_of) noexcept {
    for (const auto& input : inputs) {
        if (!silent(stage_of(input))) return false;
    }
    return true;
}

// The canonical stage of an interleaved pass; returns the planes the output stage reads.
KestrelResult<const Planes*> run_canonical(StageGains canonical, std::size_t samples, MixScratch& scratch) {
    if (canonical.varying != nullptr) {
        clear_all(scratch.canonical_planes, samples);
        auto routed = route_canonical(kRouteCanonicalVarying, canonical.varying->rows, samples, scratch,
                                      /*live_only=*/false);
        if (!routed) return std::unexpected(std::move(routed.error()));
        return &scratch.canonical_planes;
    }
    if (canonical.constant->kind == EffectiveStage::Kind::Matrix) {
        clear_all(scratch.canonical_planes, samples);
        auto routed = route_canonical(kRouteCanonical, canonical.constant->matrix.rows(), samples, scratch,
                                      /*live_only=*/false);
        if (!routed) return std::unexpected(std::move(routed.error()));
        return &scratch.canonical_planes;
    }
    return &scratch.bus_planes;
}

// The canonical stage of a planar pass; returns the planes and live flags the output stage reads.
KestrelResult<std::pair<const Planes*, const Flags*>> run_canonical_planar(StageGains canonical,
                                                                           std::size_t samples,
                                                                           MixScratch& scratch) {
    if (canonical.varying != nullptr) {
        clear_all(scratch.canonical_planes, samples);
        scratch.canonical_live.fill(false);
        auto routed = route_canonical(kRouteCanonicalVaryingPlanar, canonical.varying->rows, samples, scratch,
                                      /*live_only=*/true);
        if (!routed) return std::unexpected(std::move(routed.error()));
        return std::pair{&scratch.canonical_planes, &scratch.canonical_live};
    }
    if (canonical.constant->kind == EffectiveStage::Kind::Matrix) {
        clear_all(scratch.canonical_planes, samples);
        auto routed = route_canonical(kRouteCanonical, canonical.constant->matrix.rows(), samples, scratch,
                                      /*live_only=*/false);
        if (!routed) return std::unexpected(std::move(routed.error()));
        scratch.canonical_live.fill(false);
        set_canonical_live_from_matrix(canonical.constant->matrix, scratch);
        return std::pair{&scratch.canonical_planes, &scratch.canonical_live};
    }
    return std::pair{&scratch.bus_planes, &scratch.bus_live};
}

KestrelResult<void> run_output(StageGains output, const Planes& source, const OutputChannels& map,
                               std::size_t samples, MixScratch& scratch) {
    if (output.varying != nullptr) {
        return draw_output(kDrawOutputVarying, output.varying->rows, source, map, samples, scratch);
    }
    if (output.constant->kind == EffectiveStage::Kind::Matrix) {
        return draw_output(kDrawOutput, output.constant->matrix.rows(), source, map, samples, scratch);
    }
    return gather_output_passthrough(source, map, samples, scratch);
}

KestrelResult<void> run_output_planar(StageGains output, const Planes& source, const Flags& live,
                                      const OutputChannels& map, std::size_t samples, MixScratch& scratch) {
    if (output.varying != nullptr) {
        return draw_output_planar(kDrawOutputVaryingPlanar, output.varying->rows, source, map, samples,
                                  scratch);
    }
    if (output.constant->kind == EffectiveStage::Kind::Matrix) {
        return draw_output_planar(kDrawOutputPlanar, output.constant->matrix.rows(), source, map, samples,
                                  scratch);
    }
    return gather_output_passthrough_planar(source, live, map, samples, scratch);
}

KestrelResult<void> scatter_constant(std::size_t index, const ChannelPositions& positions,
                                     const EffectiveInputStage& stage, std::span<const float> pcm,
                                     std::size_t samples, BusWriter& bus) {
    switch (stage.kind) {
        case EffectiveInputStage::Kind::Silent: return {};
        case EffectiveInputStage::Kind::Passthrough:
            return scatter_input_passthrough(index, positions, pcm, samples, bus);
        case EffectiveInputStage::Kind::Matrix:
            return scatter_input(kScatterInput, index, positions, stage.lanes.rows(), pcm, samples, bus);
    }
    return {};
}

KestrelResult<void> scatter_constant_planar(std::size_t index, const ChannelPositions& positions,
                                            const EffectiveInputStage& stage,
                                            std::span<const InputPlane> planes, std::size_t samples,
                                            BusWriter& bus) {
    switch (stage.kind) {
        case EffectiveInputStage::Kind::Silent: return {};
        case EffectiveInputStage::Kind::Passthrough:
            return scatter_input_passthrough_planar(index, positions, planes, bus);
        case EffectiveInputStage::Kind::Matrix:
            return scatter_input_planar(kScatterInputPlanar, index, positions, stage.lanes.rows(), planes,
                                        samples, bus);
    }
    return {};
}

// The common case of validate_input_pcm, checked in line: samples × lanes fits and is the length.
bool pcm_fits(std::size_t lanes, std::size_t length, std::size_t samples) noexcept {
    std::size_t expected = 0;
    return !__builtin_mul_overflow(samples, lanes, &expected) && expected == length;
}

// The common case of validate_planar_input, checked in line: a plane per slot, each present one on
// a live slot and `samples` long.
bool planes_fit(const ChannelPositions& positions, std::span<const InputPlane> planes,
                std::size_t samples) noexcept {
    const std::span slots(positions.slots());
    if (planes.size() != slots.size()) return false;
    for (std::size_t k = 0; k < planes.size(); ++k) {
        if (planes[k] && (!slots[k] || planes[k]->size() != samples)) return false;
    }
    return true;
}

// Every interleaved input's length, in input order.
template <class Inputs>
KestrelResult<void> validate_interleaved(const Inputs& inputs, std::size_t samples) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (pcm_fits(inputs[i].positions.slot_count(), inputs[i].samples.size(), samples)) continue;
        auto valid =
            validate_input_pcm(i, inputs[i].positions.slot_count(), inputs[i].samples.size(), samples);
        if (!valid) return valid;
    }
    return {};
}

// Every planar input's planes, in input order.
template <class Inputs>
KestrelResult<void> validate_planar(const Inputs& inputs, std::size_t samples) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (planes_fit(inputs[i].positions, inputs[i].planes, samples)) continue;
        auto valid = validate_planar_input(i, inputs[i].positions, inputs[i].planes, samples);
        if (!valid) return valid;
    }
    return {};
}

// The interleaved passes after their inputs are validated.
template <class Inputs, class Scatter>
KestrelResult<void> interleaved_pass(MixScratch& scratch, const Inputs& inputs, bool silent_mix,
                                     StageGains canonical, const ChannelPositions& layout, StageGains output,
                                     std::size_t samples, Scatter scatter) {
    OutputChannels map;
    if (auto mapped = detail::map_output_channels(layout, map); !mapped) return mapped;
    if (silent_mix) {
        scratch.interleaved_output.assign(samples * map.count, 0.0f);
        return {};
    }
    clear_bus(scratch, samples);
    BusWriter bus(scratch, samples);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (auto scattered = scatter(i, inputs[i], bus); !scattered) return scattered;
    }
    bus.flush_all();
    auto source = run_canonical(canonical, samples, scratch);
    if (!source) return std::unexpected(std::move(source.error()));
    if (output.varying == nullptr && output.constant->kind == EffectiveStage::Kind::Passthrough) {
        // A passthrough output stage copies every channel: nothing to clear first.
        scratch.interleaved_output.resize(samples * map.count);
    } else {
        scratch.interleaved_output.assign(samples * map.count, 0.0f);
    }
    return run_output(output, **source, map, samples, scratch);
}

// The planar passes after their inputs are validated.
template <class Inputs, class Scatter>
KestrelResult<void> planar_pass(MixScratch& scratch, const Inputs& inputs, bool silent_mix,
                                StageGains canonical, const ChannelPositions& layout, StageGains output,
                                std::size_t samples, Scatter scatter) {
    OutputChannels map;
    if (auto prepared = prepare_planar_output(layout, map, scratch); !prepared) return prepared;
    if (silent_mix) return {};
    clear_bus(scratch, samples);
    scratch.bus_live.fill(false);
    BusWriter bus(scratch, samples);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (auto scattered = scatter(i, inputs[i], bus); !scattered) return scattered;
    }
    bus.flush_all();
    auto source = run_canonical_planar(canonical, samples, scratch);
    if (!source) return std::unexpected(std::move(source.error()));
    return run_output_planar(output, *source->first, *source->second, map, samples, scratch);
}

#undef KESTREL_MIX_FAIL
#undef KESTREL_MIX_LOOP

}  // namespace

KestrelResult<void> mix_into(MixScratch& scratch, std::span<const MixInput> inputs,
                             const EffectiveStage& canonical, const ChannelPositions& output_layout,
                             const EffectiveStage& output, std::size_t samples) {
    if (auto valid = validate_interleaved(inputs, samples); !valid) return valid;
    const bool silent_mix = every_input_silent(inputs, [](const MixInput& in) { return &in.stage; }) ||
                            silent(&canonical) || silent(&output);
    return interleaved_pass(scratch, inputs, silent_mix, canonical, output_layout, output, samples,
                            [&](std::size_t i, const MixInput& in, BusWriter& bus) {
                                return scatter_constant(i, in.positions, in.stage, in.samples, samples, bus);
                            });
}

KestrelResult<void> mix_planar_into(MixScratch& scratch, std::span<const PlanarMixInput> inputs,
                                    const EffectiveStage& canonical, const ChannelPositions& output_layout,
                                    const EffectiveStage& output, std::size_t samples) {
    if (auto valid = validate_planar(inputs, samples); !valid) return valid;
    const bool silent_mix = every_input_silent(inputs, [](const PlanarMixInput& in) { return &in.stage; }) ||
                            silent(&canonical) || silent(&output);
    return planar_pass(scratch, inputs, silent_mix, canonical, output_layout, output, samples,
                       [&](std::size_t i, const PlanarMixInput& in, BusWriter& bus) {
                           return scatter_constant_planar(i, in.positions, in.stage, in.planes, samples, bus);
                       });
}

KestrelResult<void> mix_varying_into(MixScratch& scratch, std::span<const VaryingMixInput> inputs,
                                     StageGains canonical, const ChannelPositions& output_layout,
                                     StageGains output, std::size_t samples) {
    if (auto valid = validate_interleaved(inputs, samples); !valid) return valid;
    const bool silent_mix =
        every_input_silent(inputs, [](const VaryingMixInput& in) { return in.stage.constant; }) ||
        silent(canonical.constant) || silent(output.constant);
    return interleaved_pass(
        scratch, inputs, silent_mix, canonical, output_layout, output, samples,
        [&](std::size_t i, const VaryingMixInput& in, BusWriter& bus) -> KestrelResult<void> {
            if (in.stage.constant != nullptr) {
                return scatter_constant(i, in.positions, *in.stage.constant, in.samples, samples, bus);
            }
            return scatter_input(kScatterInputVarying, i, in.positions, in.stage.varying->rows, in.samples,
                                 samples, bus);
        });
}

KestrelResult<void> mix_varying_planar_into(MixScratch& scratch,
                                            std::span<const VaryingPlanarMixInput> inputs,
                                            StageGains canonical, const ChannelPositions& output_layout,
                                            StageGains output, std::size_t samples) {
    if (auto valid = validate_planar(inputs, samples); !valid) return valid;
    const bool silent_mix =
        every_input_silent(inputs, [](const VaryingPlanarMixInput& in) { return in.stage.constant; }) ||
        silent(canonical.constant) || silent(output.constant);
    return planar_pass(
        scratch, inputs, silent_mix, canonical, output_layout, output, samples,
        [&](std::size_t i, const VaryingPlanarMixInput& in, BusWriter& bus) -> KestrelResult<void> {
            if (in.stage.constant != nullptr) {
                return scatter_constant_planar(i, in.positions, *in.stage.constant, in.planes, samples, bus);
            }
            return scatter_input_planar(kScatterInputVaryingPlanar, i, in.positions, in.stage.varying->rows,
                                        in.planes, samples, bus);
        });
}

}  // namespace kestrel
