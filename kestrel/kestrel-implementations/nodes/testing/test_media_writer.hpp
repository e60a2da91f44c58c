// Media files for tests, written at test time with FFmpeg's own encoders and muxers, so no test
// keeps a binary fixture:
//
//   write_test_audio(dir / "tone.wav", {"wav", TestAudioCodec::PcmS16, 44100, 2}, samples);
//   write_test_audio(dir / "tone.mkv", {"matroska", TestAudioCodec::Flac, 48000, 1}, samples);
//
// Samples are interleaved floats. The 16-bit codecs (PCM S16 and FLAC) store round(x * 32768)
// clamped to -32768..32767, so a value that is a multiple of 1/32768 within -1..1 (quantize_s16)
// reads back exactly; F32 stores the floats as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "kestrel/kestrel-core/error.hpp"

namespace kestrel::testing {

enum class TestAudioCodec : std::uint8_t { PcmS16, PcmF32, Flac };

struct TestAudioFormat {
    std::string container = "wav";  // an FFmpeg muxer: "wav", "matroska", ...
    TestAudioCodec codec = TestAudioCodec::PcmS16;
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
};

// What a 16-bit file holds for `x`, as a float again.
float quantize_s16(float x) noexcept;

// Writes the file (replacing any); `interleaved` holds whole frames. An empty span writes a file
// with a stream and no samples. IOError with FFmpeg's text when a step fails.
KestrelResult<void> write_test_audio(const std::filesystem::path& path, const TestAudioFormat& format,
                                     std::span<const float> interleaved);

}  // namespace kestrel::testing
