#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/resample_window.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace kestrel {

#define KESTREL_RESAMPLE_FN "kestrel_implementations::nodes::filters::audio_format_converter::resample_window"

namespace {

using Wide = __int128;

std::int64_t saturate_i64(Wide v) noexcept {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::uint64_t saturate_u64(Wide v) noexcept {
    if (v <= 0) return 0;
    if (v > static_cast<Wide>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

constexpr std::int64_t kHistoryFrames = 256;

// value × by ÷ over (over > 0), truncated toward zero as the 128-bit quotient is. Frame positions
// and rates are 64-bit values whose products mostly fit 64 bits: there the quotient is the same,
// without a 128-bit division.
Wide scaled(Wide value, Wide by, Wide over) noexcept {
    constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
    constexpr Wide kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t product = 0;
    if (value >= kMin && value <= kMax && by >= 0 && by <= kMax && over > 0 && over <= kMax &&
        !__builtin_mul_overflow(static_cast<std::int64_t>(value), static_cast<std::int64_t>(by), &product))
        return product / static_cast<std::int64_t>(over);
    return value * by / over;
}

AVSampleFormat ffmpeg_format(AudioSampleFormat format, bool planar) noexcept {
    switch (format) {
        case AudioSampleFormat::U8: return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
        case AudioSampleFormat::S16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        case AudioSampleFormat::S32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
        case AudioSampleFormat::F32: break;
    }
    return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
}

std::string ffmpeg_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct SwrFree {
    void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};

struct Layout {
    std::uint64_t planes = 0;
    std::uint64_t bytes_per_frame = 0;  // of one plane
};

Layout layout_of(AudioSampleFormat format, bool planar, std::uint64_t channels) {
    const auto sample = static_cast<std::uint64_t>(av_get_bytes_per_sample(ffmpeg_format(format, planar)));
    return Layout{planar ? channels : 1, sample * (planar ? 1 : channels)};
}

KestrelError resample_error(ErrorType kind, std::string message) {
    return make_error(kind, std::move(message), KESTREL_RESAMPLE_FN);
}

KestrelError context_error_of(const ResampleSpec& spec, int code) {
    return resample_error(
        ErrorType::InternalError,
        fmt::format("swresample context alloc failed ({} {} Hz → {} {} Hz): {}",
                    sample_format_text(spec.input_format, spec.input_planar), spec.input_rate,
                    sample_format_text(spec.output_format, spec.output_planar), spec.output_rate,
                    ffmpeg_error_text(code)));
}

// At equal rates libswresample only converts each sample to float (a 16-bit sample times 1/32768,
// a float as it is), which these take without a context. More channels than a context takes, or a
// rate it refuses, go through the context for its refusal.
constexpr std::uint64_t kDirectConversionChannels = 32;

bool converts_directly(const ResampleSpec& spec) noexcept {
    return spec.input_rate == spec.output_rate && spec.input_rate > 0 && spec.channels >= 1 &&
           spec.channels <= kDirectConversionChannels && spec.output_format == AudioSampleFormat::F32 &&
           (spec.input_format == AudioSampleFormat::S16 || spec.input_format == AudioSampleFormat::F32);
}

// One channel's `frames` samples, read every `from_step` samples at `from` and written as floats
// every `to_step` floats at `to`. Steps of 1 and 2 are template arguments (0: the run-time step), so
// the common layouts (a plane to a plane, a stereo interleave to a plane) compile to vector code.
template <AudioSampleFormat Format, std::uint64_t FromStep, std::uint64_t ToStep>
void convert_channel_run(const std::uint8_t* from, std::uint64_t from_step, std::uint8_t* to,
                         std::uint64_t to_step, std::uint64_t frames) {
    const std::uint64_t read_step = FromStep != 0 ? FromStep : from_step;
    const std::uint64_t write_step = ToStep != 0 ? ToStep : to_step;
    for (std::uint64_t t = 0; t < frames; ++t) {
        float value = 0.0f;
        if constexpr (Format == AudioSampleFormat::S16) {
            std::int16_t sample = 0;
            std::memcpy(&sample, from + t * read_step * sizeof sample, sizeof sample);
            value = static_cast<float>(sample) * (1.0f / static_cast<float>(1 << 15));
        } else {
            std::memcpy(&value, from + t * read_step * sizeof value, sizeof value);
        }
        std::memcpy(to + t * write_step * sizeof value, &value, sizeof value);
    }
}

#if defined(__SSE2__)
#if defined(__x86_64__)
bool has_avx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Sixteen 16-bit samples of a plane at `from` into floats at `to` with AVX2, each eight widened
// straight from memory, by the scalar loop's arithmetic.
__attribute__((target("avx2"))) inline void convert_s16_plane_sixteen(const std::uint8_t* from, float* to,
                                                                      __m256 scale) {
    const __m256i low = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    const __m256i high = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
    _mm256_storeu_ps(to, _mm256_mul_ps(_mm256_cvtepi32_ps(low), scale));
    _mm256_storeu_ps(to + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(high), scale));
}

// A plane's samples sixteen at a time (thirty-two while they last) on a processor with AVX2; the
// last (fewer than sixteen) are left to the caller.
__attribute__((target("avx2"))) std::uint64_t convert_s16_plane_sixteens(const std::uint8_t* from, float* to,
                                                                         std::uint64_t frames) {
    const __m256 scale = _mm256_set1_ps(1.0f / static_cast<float>(1 << 15));
    std::uint64_t t = 0;
    for (; t + 32 <= frames; t += 32) {
        convert_s16_plane_sixteen(from + t * 2, to + t, scale);
        convert_s16_plane_sixteen(from + t * 2 + 32, to + t + 16, scale);
    }
    if (t + 16 <= frames) {
        convert_s16_plane_sixteen(from + t * 2, to + t, scale);
        t += 16;
    }
    return t;
}
#endif

// The leading frames of a run into a plane of floats, four or eight at a time, by the scalar loop's
// arithmetic (an exact widening, then the same single multiply); the rest is left to that loop. A
// stride-2 run stops a frame short, so that its last load stays within the samples it reads.
template <AudioSampleFormat Format, std::uint64_t FromStep>
std::uint64_t convert_channel_leading_frames(const std::uint8_t* from, std::uint8_t* to,
                                             std::uint64_t frames) {
    std::uint64_t t = 0;
    auto* out = reinterpret_cast<float*>(to);
    if constexpr (Format == AudioSampleFormat::S16) {
        const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(1 << 15));
        if constexpr (FromStep == 1) {
#if defined(__x86_64__)
            if (has_avx2()) t = convert_s16_plane_sixteens(from, out, frames);
#endif
            for (; t + 8 <= frames; t += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + t * 2));
                const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
                const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
                _mm_storeu_ps(out + t, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
                _mm_storeu_ps(out + t + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
            }
        } else {
            for (; t + 5 <= frames; t += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + t * 4));
                const __m128i own = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
                _mm_storeu_ps(out + t, _mm_mul_ps(_mm_cvtepi32_ps(own), scale));
            }
        }
    } else {
        const auto* in = reinterpret_cast<const float*>(from);
        if constexpr (FromStep == 1) {
            std::memcpy(to, from, frames * sizeof(float));
            t = frames;
        } else {
            for (; t + 5 <= frames; t += 4) {
                const __m128 a = _mm_loadu_ps(in + 2 * t);
                const __m128 b = _mm_loadu_ps(in + 2 * t + 4);
                _mm_storeu_ps(out + t, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            }
        }
    }
    return t;
}
#endif

template <AudioSampleFormat Format>
void convert_channel(const std::uint8_t* from, std::uint64_t from_step, std::uint8_t* to,
                     std::uint64_t to_step, std::uint64_t frames) {
#if defined(__SSE2__)
    if ((from_step == 1 || from_step == 2) && to_step == 1) {
        const std::size_t width = Format == AudioSampleFormat::S16 ? sizeof(std::int16_t) : sizeof(float);
        const std::uint64_t done = from_step == 1
                                       ? convert_channel_leading_frames<Format, 1>(from, to, frames)
                                       : convert_channel_leading_frames<Format, 2>(from, to, frames);
        from += done * from_step * width;
        to += done * sizeof(float);
        frames -= done;
    }
#endif
    if (from_step == 1 && to_step == 1) return convert_channel_run<Format, 1, 1>(from, 1, to, 1, frames);
    if (from_step == 2 && to_step == 1) return convert_channel_run<Format, 2, 1>(from, 2, to, 1, frames);
    if (from_step == 1 && to_step == 2) return convert_channel_run<Format, 1, 2>(from, 1, to, 2, frames);
    convert_channel_run<Format, 0, 0>(from, from_step, to, to_step, frames);
}

#if defined(__SSE2__)
// The eight frames of a stereo interleave of 16-bit samples at `from` (32 bytes) into the two
// planes: each 32-bit word holds a frame, its low half the left sample and its high half the right.
inline void split_stereo_s16_eight(const std::uint8_t* from, float* left, float* right, __m128 scale) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i a_left = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    const __m128i b_left = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    _mm_storeu_ps(left, _mm_mul_ps(_mm_cvtepi32_ps(a_left), scale));
    _mm_storeu_ps(left + 4, _mm_mul_ps(_mm_cvtepi32_ps(b_left), scale));
    _mm_storeu_ps(right, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(a, 16)), scale));
    _mm_storeu_ps(right + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(b, 16)), scale));
}

#if defined(__x86_64__)
// Sixteen frames (64 bytes at `from`) into the planes with AVX2. Each sample is taken to the top half
// of its 32-bit word, the left by a shift and the right by a mask, so that it converts to its value
// times 2^16 exactly (it has sixteen significant bits); the multiply by 2^-31 then gives the
// sample times 2^-15 as the scalar loop's conversion and multiply do, bit for bit.
__attribute__((target("avx2"))) inline void split_stereo_s16_sixteen(const std::uint8_t* from, float* left,
                                                                     float* right, __m256 scale,
                                                                     __m256i high_half) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    _mm256_storeu_ps(left, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(a, 16)), scale));
    _mm256_storeu_ps(left + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(b, 16)), scale));
    _mm256_storeu_ps(right, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(a, high_half)), scale));
    _mm256_storeu_ps(right + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(b, high_half)), scale));
}

// The frames sixteen at a time (thirty-two while they last), which leaves the last (fewer than
// sixteen) to the caller.
__attribute__((target("avx2"))) std::uint64_t split_stereo_s16_sixteens(const std::uint8_t* from, float* left,
                                                                        float* right, std::uint64_t frames) {
    const __m256 scale = _mm256_set1_ps(1.0f / static_cast<float>(1u << 31));
    const __m256i high_half = _mm256_set1_epi32(static_cast<int>(0xffff0000u));
    std::uint64_t t = 0;
    for (; t + 32 <= frames; t += 32) {
        split_stereo_s16_sixteen(from + t * 4, left + t, right + t, scale, high_half);
        split_stereo_s16_sixteen(from + t * 4 + 64, left + t + 16, right + t + 16, scale, high_half);
    }
    if (t + 16 <= frames) {
        split_stereo_s16_sixteen(from + t * 4, left + t, right + t, scale, high_half);
        t += 16;
    }
    return t;
}

// Eight frames of a stereo interleave of floats at a time into its two planes with AVX2, leaving
// the last (fewer than eight) to the caller. Within each 128-bit half the shuffle takes the even
// (or odd) floats of both loads; the permute puts the halves' pairs in frame order.
__attribute__((target("avx2"))) std::uint64_t split_stereo_f32_eights(const std::uint8_t* from, float* left,
                                                                      float* right, std::uint64_t frames) {
    const auto* in = reinterpret_cast<const float*>(from);
    std::uint64_t t = 0;
    for (; t + 8 <= frames; t += 8) {
        const __m256 a = _mm256_loadu_ps(in + 2 * t);
        const __m256 b = _mm256_loadu_ps(in + 2 * t + 8);
        const __m256 even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(left + t, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even),
                                                                          _MM_SHUFFLE(3, 1, 2, 0))));
        _mm256_storeu_ps(right + t, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd),
                                                                           _MM_SHUFFLE(3, 1, 2, 0))));
    }
    return t;
}
#endif

// The leading frames of a stereo interleave into its two planes in one pass, eight (16-bit) or
// four (float) frames at a time, by the scalar loop's arithmetic; the rest is left to that loop.
template <AudioSampleFormat Format>
std::uint64_t split_stereo_leading_frames(const std::uint8_t* from, float* left, float* right,
                                          std::uint64_t frames) {
    std::uint64_t t = 0;
    if constexpr (Format == AudioSampleFormat::S16) {
#if defined(__x86_64__)
        if (has_avx2()) t = split_stereo_s16_sixteens(from, left, right, frames);
#endif
        const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(1 << 15));
        for (; t + 8 <= frames; t += 8) split_stereo_s16_eight(from + t * 4, left + t, right + t, scale);
    } else {
#if defined(__x86_64__)
        if (has_avx2()) t = split_stereo_f32_eights(from, left, right, frames);
#endif
        const auto* in = reinterpret_cast<const float*>(from);
        for (; t + 4 <= frames; t += 4) {
            const __m128 a = _mm_loadu_ps(in + 2 * t);
            const __m128 b = _mm_loadu_ps(in + 2 * t + 4);
            _mm_storeu_ps(left + t, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + t, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    return t;
}
#endif

// A stereo interleave's `frames` frames at `from` into two planes of floats, in one pass over it.
template <AudioSampleFormat Format>
void split_stereo(const std::uint8_t* from, std::uint8_t* left, std::uint8_t* right, std::uint64_t frames) {
    std::uint64_t done = 0;
#if defined(__SSE2__)
    done = split_stereo_leading_frames<Format>(from, reinterpret_cast<float*>(left),
                                               reinterpret_cast<float*>(right), frames);
#endif
    const std::size_t width = Format == AudioSampleFormat::S16 ? sizeof(std::int16_t) : sizeof(float);
    const std::uint8_t* rest = from + done * 2 * width;
    convert_channel_run<Format, 2, 1>(rest, 2, left + done * sizeof(float), 1, frames - done);
    convert_channel_run<Format, 2, 1>(rest + width, 2, right + done * sizeof(float), 1, frames - done);
}

// The window's frames [skip_frames, skip_frames + output_frames) converted to float into the wanted
// planes of `out`, the frames past the window silent: what the context gives at equal rates, cut
// the same way.
void convert_directly_into(std::span<const std::span<const std::uint8_t>> planes, const ResampleSpec& spec,
                           const Layout& layout, std::span<const std::span<std::uint8_t>> out) {
    const std::uint64_t frames = spec.input_frames <= spec.skip_frames
                                     ? 0
                                     : std::min(spec.output_frames, spec.input_frames - spec.skip_frames);
    const std::uint64_t channels = spec.channels;
    const std::size_t width =
        spec.input_format == AudioSampleFormat::S16 ? sizeof(std::int16_t) : sizeof(float);
    // A stereo interleave into two planes is read once for both.
    const bool split = channels == 2 && !spec.input_planar && spec.output_planar && out.size() >= 2 &&
                       !out[0].empty() && !out[1].empty();
    if (split && frames != 0) {
        const std::uint8_t* from = planes[0].data() + spec.skip_frames * 2 * width;
        if (spec.input_format == AudioSampleFormat::S16) {
            split_stereo<AudioSampleFormat::S16>(from, out[0].data(), out[1].data(), frames);
        } else {
            split_stereo<AudioSampleFormat::F32>(from, out[0].data(), out[1].data(), frames);
        }
    }
    for (std::uint64_t c = 0; !split && frames != 0 && c < channels; ++c) {
        std::span<std::uint8_t> plane = out[spec.output_planar ? c : 0];
        if (plane.empty()) continue;
        // Where channel c's samples sit: its own plane, or every channels-th sample of the one plane.
        const std::uint64_t from_step = spec.input_planar ? 1 : channels;
        const std::uint64_t from_first = spec.skip_frames * from_step + (spec.input_planar ? 0 : c);
        const std::uint8_t* from =
            (spec.input_planar ? planes[c].data() : planes[0].data()) + from_first * width;
        const std::uint64_t to_step = spec.output_planar ? 1 : channels;
        std::uint8_t* to = plane.data() + (spec.output_planar ? 0 : c * sizeof(float));
        if (spec.input_format == AudioSampleFormat::S16) {
            convert_channel<AudioSampleFormat::S16>(from, from_step, to, to_step, frames);
        } else {
            convert_channel<AudioSampleFormat::F32>(from, from_step, to, to_step, frames);
        }
    }
    const std::uint64_t written = frames * layout.bytes_per_frame;
    for (std::span<std::uint8_t> plane : out.first(std::min<std::size_t>(out.size(), layout.planes))) {
        if (plane.size() > written) std::memset(plane.data() + written, 0, plane.size() - written);
    }
}

ResampledPlanes convert_directly(std::span<const std::span<const std::uint8_t>> planes,
                                 const ResampleSpec& spec, const Layout& out) {
    ResampledPlanes cut(out.planes);
    std::vector<std::span<std::uint8_t>> views;
    views.reserve(cut.size());
    for (std::vector<std::uint8_t>& plane : cut) {
        plane.resize(spec.output_frames * out.bytes_per_frame);
        views.emplace_back(plane);
    }
    convert_directly_into(planes, spec, out, views);
    return cut;
}

}  // namespace

ResampleWindowPlan plan_resample_window(std::int64_t start, std::uint64_t count, std::uint64_t input_rate,
                                        std::uint64_t output_rate) {
    const Wide in = static_cast<Wide>(input_rate);
    const Wide out = std::max<Wide>(static_cast<Wide>(output_rate), 1);
    const Wide gcd = static_cast<Wide>(std::gcd(input_rate, output_rate));
    const Wide step = std::max<Wide>(scaled(in, 1, std::max<Wide>(gcd, 1)), 1);
    const Wide start_in = scaled(start, in, out);
    const Wide end_in = scaled(static_cast<Wide>(start) + static_cast<Wide>(count), in, out);
    const Wide window_start = scaled(std::max<Wide>(start_in - kHistoryFrames, 0), 1, step) * step;
    const Wide window_start_out = in == 0 ? 0 : scaled(window_start, out, in);
    ResampleWindowPlan plan;
    plan.step = saturate_i64(step);
    plan.window_start = saturate_i64(window_start);
    plan.input_frames = saturate_u64(end_in - window_start + kHistoryFrames);
    plan.skip_frames = saturate_u64(static_cast<Wide>(start) - window_start_out);
    plan.output_frames = count;
    return plan;
}

std::string sample_format_text(AudioSampleFormat format, bool planar) {
    std::string_view kind = "F32";
    switch (format) {
        case AudioSampleFormat::U8: kind = "U8"; break;
        case AudioSampleFormat::S16: kind = "I16"; break;
        case AudioSampleFormat::S32: kind = "I32"; break;
        case AudioSampleFormat::F32: break;
    }
    return fmt::format("{}({})", kind, planar ? "Planar" : "Packed");
}

std::uint64_t sample_size_of(AudioSampleFormat format) noexcept {
    switch (format) {
        case AudioSampleFormat::U8: return 1;
        case AudioSampleFormat::S16: return 2;
        case AudioSampleFormat::S32:
        case AudioSampleFormat::F32: break;
    }
    return 4;
}

KestrelResult<void> check_resample_input(std::span<const std::span<const std::uint8_t>> planes,
                                         const ResampleSpec& spec) {
    const Layout in = layout_of(spec.input_format, spec.input_planar, spec.channels);
    if (planes.size() != in.planes) {
        return std::unexpected(resample_error(
            ErrorType::InvalidArgument,
            fmt::format("resample_window: {} src planes for {} / {} channels (expected {})", planes.size(),
                        sample_format_text(spec.input_format, spec.input_planar), spec.channels, in.planes)));
    }
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const Wide needed = static_cast<Wide>(spec.input_frames) * in.bytes_per_frame;
        if (static_cast<Wide>(planes[i].size()) < needed) {
            return std::unexpected(resample_error(
                ErrorType::InvalidArgument,
                fmt::format("resample_window: src plane {} has {} bytes < {} frames × {} bytes/frame", i,
                            planes[i].size(), spec.input_frames, in.bytes_per_frame)));
        }
    }
    // swresample counts channels, frames and rates in int.
    if (spec.channels > static_cast<std::uint64_t>(INT_MAX) ||
        spec.input_frames > static_cast<std::uint64_t>(INT_MAX) ||
        spec.input_rate > static_cast<std::uint32_t>(INT_MAX) ||
        spec.output_rate > static_cast<std::uint32_t>(INT_MAX))
        return std::unexpected(context_error_of(spec, AVERROR(EINVAL)));
    return {};
}

bool converts_without_resampler(const ResampleSpec& spec) noexcept { return converts_directly(spec); }

void convert_window_into(std::span<const std::span<const std::uint8_t>> planes, const ResampleSpec& spec,
                         std::span<const std::span<std::uint8_t>> out) {
    convert_directly_into(planes, spec, layout_of(spec.output_format, spec.output_planar, spec.channels),
                          out);
}

KestrelResult<ResampledPlanes> resample_window(std::span<const std::span<const std::uint8_t>> planes,
                                               const ResampleSpec& spec) {
    const Layout in = layout_of(spec.input_format, spec.input_planar, spec.channels);
    const Layout out = layout_of(spec.output_format, spec.output_planar, spec.channels);
    if (auto checked = check_resample_input(planes, spec); !checked) return std::unexpected(checked.error());
    const auto context_error = [&](int code) { return context_error_of(spec, code); };
    if (converts_directly(spec)) return convert_directly(planes, spec, out);

    AVChannelLayout channel_layout{};
    av_channel_layout_default(&channel_layout, static_cast<int>(spec.channels));
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &channel_layout, ffmpeg_format(spec.output_format, spec.output_planar),
                                 static_cast<int>(spec.output_rate), &channel_layout,
                                 ffmpeg_format(spec.input_format, spec.input_planar),
                                 static_cast<int>(spec.input_rate), 0, nullptr);
    av_channel_layout_uninit(&channel_layout);
    std::unique_ptr<SwrContext, SwrFree> context(raw);
    if (rc < 0 || !context) return std::unexpected(context_error(rc < 0 ? rc : AVERROR(ENOMEM)));
    AVDictionary* options = nullptr;
    if (rc = av_opt_set_dict(context.get(), &options); rc < 0) return std::unexpected(context_error(rc));
    av_dict_free(&options);
    if (rc = swr_init(context.get()); rc < 0) return std::unexpected(context_error(rc));

    const std::int64_t delay = swr_get_delay(context.get(), spec.input_rate);
    const std::int64_t scaled = av_rescale_rnd(delay + static_cast<std::int64_t>(spec.input_frames),
                                               spec.output_rate, spec.input_rate, AV_ROUND_UP);
    const std::int64_t capacity64 = std::max<std::int64_t>(scaled, 0) + 32;
    if (capacity64 > INT_MAX) return std::unexpected(context_error(AVERROR(EINVAL)));
    const int capacity = static_cast<int>(capacity64);

    ResampledPlanes resampled(
        out.planes, std::vector<std::uint8_t>(static_cast<std::size_t>(capacity) * out.bytes_per_frame));
    std::vector<std::uint8_t*> out_pointers(out.planes);
    for (std::size_t p = 0; p < out.planes; ++p) out_pointers[p] = resampled[p].data();
    std::vector<const std::uint8_t*> in_pointers(in.planes);
    for (std::size_t p = 0; p < in.planes; ++p) in_pointers[p] = planes[p].data();

    int produced = swr_convert(context.get(), out_pointers.data(), capacity, in_pointers.data(),
                               static_cast<int>(spec.input_frames));
    if (produced < 0) {
        return std::unexpected(
            resample_error(ErrorType::InternalError, fmt::format("swr_convert failed: {}", produced)));
    }
    while (produced < capacity) {
        std::vector<std::uint8_t*> tail(out.planes);
        for (std::size_t p = 0; p < out.planes; ++p)
            tail[p] = resampled[p].data() + static_cast<std::size_t>(produced) * out.bytes_per_frame;
        const int drained = swr_convert(context.get(), tail.data(), capacity - produced, nullptr, 0);
        if (drained < 1) break;
        produced += drained;
    }

    ResampledPlanes cut(out.planes, std::vector<std::uint8_t>(spec.output_frames * out.bytes_per_frame));
    const auto made = static_cast<std::uint64_t>(produced);
    if (made > spec.skip_frames) {
        const std::uint64_t frames = std::min(spec.output_frames, made - spec.skip_frames);
        for (std::size_t p = 0; p < out.planes; ++p) {
            std::memcpy(cut[p].data(), resampled[p].data() + spec.skip_frames * out.bytes_per_frame,
                        frames * out.bytes_per_frame);
        }
    }
    return cut;
}

KestrelResult<ResampledPlanes> resample_window(const ResampledPlanes& planes, const ResampleSpec& spec) {
    const std::vector<std::span<const std::uint8_t>> views(planes.begin(), planes.end());
    return resample_window(std::span<const std::span<const std::uint8_t>>(views), spec);
}

}  // namespace kestrel
