// The audio format converter's arithmetic and its resampling routine, apart from the node: the
// input window a downstream request needs (with 256 input frames of history and of look-ahead,
// aligned so the window starts exactly on an output frame), and resample_window, which runs one
// fresh libswresample context over a whole window and cuts the result to the requested frames (at
// equal rates into float it converts the kept frames itself, to the same bytes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"

namespace kestrel {

// The input window of one downstream request of `count` frames from output frame `start`.
struct ResampleWindowPlan {
    std::int64_t step = 1;          // input frames between output-aligned window starts
    std::int64_t window_start = 0;  // first input frame of the window
    std::uint64_t input_frames = 0;
    std::uint64_t skip_frames = 0;  // output frames dropped from the front of the resampled window
    std::uint64_t output_frames = 0;
};

// Products at 128 bits, signed divisions truncating toward zero; both rates above 0.
ResampleWindowPlan plan_resample_window(std::int64_t start, std::uint64_t count, std::uint64_t input_rate,
                                        std::uint64_t output_rate);

// The sample kind and packing as the converter's messages write them: "F32(Packed)", "I16(Planar)".
std::string sample_format_text(AudioSampleFormat format, bool planar);

// Bytes per sample: U8 1, S16 2, S32 4, F32 4.
std::uint64_t sample_size_of(AudioSampleFormat format) noexcept;

using ResampledPlanes = std::vector<std::vector<std::uint8_t>>;

struct ResampleSpec {
    std::uint64_t input_frames = 0;
    std::uint32_t input_rate = 0;
    std::uint32_t output_rate = 0;
    std::uint64_t channels = 0;
    AudioSampleFormat input_format = AudioSampleFormat::F32;
    bool input_planar = false;
    AudioSampleFormat output_format = AudioSampleFormat::F32;
    bool output_planar = false;
    std::uint64_t skip_frames = 0;
    std::uint64_t output_frames = 0;
};

// Exactly output_frames frames per output plane (one plane when packed), taken from the
// resampled window from frame skip_frames on; frames the resampler did not produce are silent.
// The channel layout is FFmpeg's default for the count on both sides, so nothing is remixed.
KestrelResult<ResampledPlanes> resample_window(const ResampledPlanes& planes, const ResampleSpec& spec);
// The same over planes read where they lie (a buffer resampled at once needs no copy of them).
KestrelResult<ResampledPlanes> resample_window(std::span<const std::span<const std::uint8_t>> planes,
                                               const ResampleSpec& spec);

// resample_window's checks of its input: the plane count, each plane's length and the counts
// libswresample takes, with its errors.
KestrelResult<void> check_resample_input(std::span<const std::span<const std::uint8_t>> planes,
                                         const ResampleSpec& spec);
// Whether resample_window converts `spec` itself, without a resampling context (equal rates into
// float).
bool converts_without_resampler(const ResampleSpec& spec) noexcept;
// That conversion written straight into the caller's planes, to the bytes resample_window gives:
// `out` holds one span per output plane of at least output_frames frames, or an empty span for a
// plane not wanted. Every byte of a wanted plane is written: past the converted frames, silence.
// The input must have passed check_resample_input.
void convert_window_into(std::span<const std::span<const std::uint8_t>> planes, const ResampleSpec& spec,
                         std::span<const std::span<std::uint8_t>> out);

}  // namespace kestrel
