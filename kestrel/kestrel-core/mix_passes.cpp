#include "kestrel/kestrel-core/mix_passes.hpp"

#include <algorithm>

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

template <class Row>
bool row_is_zero(const Row& row) noexcept {
    for (const auto& c : row) {
        if (!is_zero(c)) return false;
    }
    return true;
}

Gain gain_of(float c, std::size_t, std::vector<float>&) noexcept { return {c, nullptr}; }

// A Constant applies as a constant: c × x is the value its run would give at every sample.
Gain gain_of(const VaryingCoeff& c, std::size_t samples, std::vector<float>& run) {
    if (c.kind == VaryingCoeff::Kind::Constant) return {c.value, nullptr};
    fill_coeff_run(c, samples, run);
    return {0.0f, run.data()};
}

// dst[t × dst_stride] += gain(t) × src[t × src_stride], for t below n: a product, then a sum.
// The contiguous case is its own loop so that it vectorises.
#define KESTREL_MIX_LOOP __attribute__((target_clones("avx2", "default")))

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

// dst[t × dst_stride] += src[t × src_stride]: a passthrough adds without multiplying.
KESTREL_MIX_LOOP void add_plain(float* dst, std::size_t dst_stride, const float* src, std::size_t src_stride,
                                std::size_t n) noexcept {
    if (n == 0) return;
    float* __restrict d = dst;
    const float* __restrict s = src;
    if (dst_stride == 1 && src_stride == 1) {
        for (std::size_t t = 0; t < n; ++t) d[t] += s[t];
    } else {
        for (std::size_t t = 0; t < n; ++t) d[t * dst_stride] += s[t * src_stride];
    }
}

// Two constant gains of one source into two planes in one sweep: d1[t] += c1 × s[t] and
// d2[t] += c2 × s[t]. Each destination still receives a product, then a sum.
KESTREL_MIX_LOOP void accumulate_pair(float* dst1, float* dst2, const float* src, std::size_t src_stride,
                                      std::size_t n, float c1, float c2) noexcept {
    if (n == 0) return;
    float* __restrict d1 = dst1;
    float* __restrict d2 = dst2;
    const float* __restrict s = src;
    if (src_stride == 1) {
        for (std::size_t t = 0; t < n; ++t) {
            d1[t] += c1 * s[t];
            d2[t] += c2 * s[t];
        }
    } else {
        for (std::size_t t = 0; t < n; ++t) {
            d1[t] += c1 * s[t * src_stride];
            d2[t] += c2 * s[t * src_stride];
        }
    }
}

void clear(std::vector<float>& plane, std::size_t samples) { plane.assign(samples, 0.0f); }

void clear_all(Planes& planes, std::size_t samples) {
    for (auto& plane : planes) clear(plane, samples);
}

// Returns the refusal from the enclosing step.
#define KESTREL_MIX_FAIL(function, ...) \
    return std::unexpected(KESTREL_ERROR(InvalidArgument, function, fmt::format(__VA_ARGS__)))

// ------------------------------------------------------------- input steps

constexpr const char* kScatterInput = "kestrel_core::audio::mixer_kernel::scatter_input";
constexpr const char* kScatterInputVarying = "kestrel_core::audio::mixer_kernel::scatter_input_varying";
constexpr const char* kScatterInputPlanar = "kestrel_core::audio::mixer_kernel::scatter_input_planar";
constexpr const char* kScatterInputVaryingPlanar =
    "kestrel_core::audio::mixer_kernel::scatter_input_varying_planar";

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

// One checked lane row: bus plane j gains coefficient j times the source, for n samples. Constant
// gains go two planes per sweep of the source; runs one at a time. Marks `live` when given.
template <class Row>
void scatter_row(const Row& row, const float* src, std::size_t stride, std::size_t n, MixScratch& scratch,
                 Flags* live) {
    std::size_t pending = kBus;  // a constant column waiting for a partner
    for (std::size_t j = 0; j < row.size(); ++j) {
        if (is_zero(row[j])) continue;
        if (live != nullptr) (*live)[j] = true;
        Gain gain = gain_of(row[j], n, scratch.coeff_run);
        if (gain.run != nullptr) {
            accumulate(scratch.bus_planes[j].data(), 1, src, stride, n, gain);
        } else if (pending == kBus) {
            pending = j;
        } else {
            accumulate_pair(scratch.bus_planes[pending].data(), scratch.bus_planes[j].data(), src, stride, n,
                            gain_of(row[pending], n, scratch.coeff_run).constant, gain.constant);
            pending = kBus;
        }
    }
    if (pending != kBus) {
        accumulate(scratch.bus_planes[pending].data(), 1, src, stride, n,
                   gain_of(row[pending], n, scratch.coeff_run));
    }
}

// Lane rows of an interleaved input into the bus planes (scatter_input, scatter_input_varying).
template <class Rows>
KestrelResult<void> scatter_input(const char* function, std::size_t index, const ChannelPositions& positions,
                                  const Rows& rows, std::span<const float> pcm, std::size_t samples,
                                  MixScratch& scratch) {
    const auto& slots = positions.slots();
    const std::size_t lanes = slots.size();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& row = rows[k];
        if (row_is_zero(row)) continue;
        if (k >= lanes) {
            KESTREL_MIX_FAIL(function, "mixer input {}: matrix routes lane {}, beyond the input's {} lanes",
                             index, k, lanes);
        }
        if (!slots[k]) {
            KESTREL_MIX_FAIL(
                function, "mixer input {}: matrix routes dead lane {}, which carries no position", index, k);
        }
        if (auto checked = check_lane_columns(function, index, k, row); !checked) return checked;
        if (samples > 0) scatter_row(row, pcm.data() + k, lanes, samples, scratch, nullptr);
    }
    return {};
}

KestrelResult<void> scatter_input_passthrough(std::size_t index, const ChannelPositions& positions,
                                              std::span<const float> pcm, std::size_t samples,
                                              MixScratch& scratch) {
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
        if (samples > 0)
            add_plain(scratch.bus_planes[code_of(p) - 1u].data(), 1, pcm.data() + k, lanes, samples);
    }
    return {};
}

// Lane rows of a planar input into the bus planes, marking live bus planes (scatter_input_planar,
// scatter_input_varying_planar). Rows of absent planes are skipped.
template <class Rows>
KestrelResult<void> scatter_input_planar(const char* function, std::size_t index,
                                         const ChannelPositions& positions, const Rows& rows,
                                         std::span<const InputPlane> planes, std::size_t samples,
                                         MixScratch& scratch) {
    const std::size_t lanes = positions.slot_count();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& row = rows[k];
        if (row_is_zero(row)) continue;
        if (k >= lanes) {
            KESTREL_MIX_FAIL(function, "mixer input {}: matrix routes lane {}, beyond the input's {} lanes",
                             index, k, lanes);
        }
        if (k >= planes.size() || !planes[k]) continue;
        if (auto checked = check_lane_columns(function, index, k, row); !checked) return checked;
        // Bus planes and coefficient runs hold `samples` values; the plane may be shorter.
        const std::span<const float> plane = *planes[k];
        scatter_row(row, plane.data(), 1, std::min(samples, plane.size()), scratch, &scratch.bus_live);
    }
    return {};
}

KestrelResult<void> scatter_input_passthrough_planar(std::size_t index, const ChannelPositions& positions,
                                                     std::span<const InputPlane> planes,
                                                     MixScratch& scratch) {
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
        std::vector<float>& bus = scratch.bus_planes[code_of(p) - 1u];
        add_plain(bus.data(), 1, planes[k]->data(), 1, std::min(bus.size(), planes[k]->size()));
        scratch.bus_live[code_of(p) - 1u] = true;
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

KestrelResult<void> gather_output_passthrough(const Planes& source, const OutputChannels& map,
                                              std::size_t samples, MixScratch& scratch) {
    for (std::size_t channel = 0; channel < map.count; ++channel) {
        ChannelPosition p = map.positions[channel];
        if (!on_bus(p)) {
            return std::unexpected(
                source_beyond_bus("kestrel_core::audio::mixer_kernel::gather_output_passthrough", p));
        }
        const float* __restrict from = source[code_of(p) - 1u].data();
        float* __restrict to = scratch.interleaved_output.data();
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
        clear(out, samples);
        const std::vector<float>& from = source[code_of(p) - 1u];
        std::copy_n(from.begin(), std::min(out.size(), from.size()), out.begin());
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
                                     std::size_t samples, MixScratch& scratch) {
    switch (stage.kind) {
        case EffectiveInputStage::Kind::Silent: return {};
        case EffectiveInputStage::Kind::Passthrough:
            return scatter_input_passthrough(index, positions, pcm, samples, scratch);
        case EffectiveInputStage::Kind::Matrix:
            return scatter_input(kScatterInput, index, positions, stage.lanes.rows(), pcm, samples, scratch);
    }
    return {};
}

KestrelResult<void> scatter_constant_planar(std::size_t index, const ChannelPositions& positions,
                                            const EffectiveInputStage& stage,
                                            std::span<const InputPlane> planes, std::size_t samples,
                                            MixScratch& scratch) {
    switch (stage.kind) {
        case EffectiveInputStage::Kind::Silent: return {};
        case EffectiveInputStage::Kind::Passthrough:
            return scatter_input_passthrough_planar(index, positions, planes, scratch);
        case EffectiveInputStage::Kind::Matrix:
            return scatter_input_planar(kScatterInputPlanar, index, positions, stage.lanes.rows(), planes,
                                        samples, scratch);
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
    clear_all(scratch.bus_planes, samples);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (auto scattered = scatter(i, inputs[i]); !scattered) return scattered;
    }
    auto source = run_canonical(canonical, samples, scratch);
    if (!source) return std::unexpected(std::move(source.error()));
    scratch.interleaved_output.assign(samples * map.count, 0.0f);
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
    clear_all(scratch.bus_planes, samples);
    scratch.bus_live.fill(false);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (auto scattered = scatter(i, inputs[i]); !scattered) return scattered;
    }
    auto source = run_canonical_planar(canonical, samples, scratch);
    if (!source) return std::unexpected(std::move(source.error()));
    return run_output_planar(output, *source->first, *source->second, map, samples, scratch);
}

#undef KESTREL_MIX_FAIL

}  // namespace

KestrelResult<void> mix_into(MixScratch& scratch, std::span<const MixInput> inputs,
                             const EffectiveStage& canonical, const ChannelPositions& output_layout,
                             const EffectiveStage& output, std::size_t samples) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto valid =
            validate_input_pcm(i, inputs[i].positions.slot_count(), inputs[i].samples.size(), samples);
        if (!valid) return valid;
    }
    const bool silent_mix = every_input_silent(inputs, [](const MixInput& in) { return &in.stage; }) ||
                            silent(&canonical) || silent(&output);
    return interleaved_pass(scratch, inputs, silent_mix, canonical, output_layout, output, samples,
                            [&](std::size_t i, const MixInput& in) {
                                return scatter_constant(i, in.positions, in.stage, in.samples, samples,
                                                        scratch);
                            });
}

KestrelResult<void> mix_planar_into(MixScratch& scratch, std::span<const PlanarMixInput> inputs,
                                    const EffectiveStage& canonical, const ChannelPositions& output_layout,
                                    const EffectiveStage& output, std::size_t samples) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto valid = validate_planar_input(i, inputs[i].positions, inputs[i].planes, samples);
        if (!valid) return valid;
    }
    const bool silent_mix = every_input_silent(inputs, [](const PlanarMixInput& in) { return &in.stage; }) ||
                            silent(&canonical) || silent(&output);
    return planar_pass(scratch, inputs, silent_mix, canonical, output_layout, output, samples,
                       [&](std::size_t i, const PlanarMixInput& in) {
                           return scatter_constant_planar(i, in.positions, in.stage, in.planes, samples,
                                                          scratch);
                       });
}

KestrelResult<void> mix_varying_into(MixScratch& scratch, std::span<const VaryingMixInput> inputs,
                                     StageGains canonical, const ChannelPositions& output_layout,
                                     StageGains output, std::size_t samples) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto valid =
            validate_input_pcm(i, inputs[i].positions.slot_count(), inputs[i].samples.size(), samples);
        if (!valid) return valid;
    }
    const bool silent_mix =
        every_input_silent(inputs, [](const VaryingMixInput& in) { return in.stage.constant; }) ||
        silent(canonical.constant) || silent(output.constant);
    return interleaved_pass(scratch, inputs, silent_mix, canonical, output_layout, output, samples,
                            [&](std::size_t i, const VaryingMixInput& in) -> KestrelResult<void> {
                                if (in.stage.constant != nullptr) {
                                    return scatter_constant(i, in.positions, *in.stage.constant, in.samples,
                                                            samples, scratch);
                                }
                                return scatter_input(kScatterInputVarying, i, in.positions,
                                                     in.stage.varying->rows, in.samples, samples, scratch);
                            });
}

KestrelResult<void> mix_varying_planar_into(MixScratch& scratch,
                                            std::span<const VaryingPlanarMixInput> inputs,
                                            StageGains canonical, const ChannelPositions& output_layout,
                                            StageGains output, std::size_t samples) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto valid = validate_planar_input(i, inputs[i].positions, inputs[i].planes, samples);
        if (!valid) return valid;
    }
    const bool silent_mix =
        every_input_silent(inputs, [](const VaryingPlanarMixInput& in) { return in.stage.constant; }) ||
        silent(canonical.constant) || silent(output.constant);
    return planar_pass(scratch, inputs, silent_mix, canonical, output_layout, output, samples,
                       [&](std::size_t i, const VaryingPlanarMixInput& in) -> KestrelResult<void> {
                           if (in.stage.constant != nullptr) {
                               return scatter_constant_planar(i, in.positions, *in.stage.constant, in.planes,
                                                              samples, scratch);
                           }
                           return scatter_input_planar(kScatterInputVaryingPlanar, i, in.positions,
                                                       in.stage.varying->rows, in.planes, samples, scratch);
                       });
}

}  // namespace kestrel
