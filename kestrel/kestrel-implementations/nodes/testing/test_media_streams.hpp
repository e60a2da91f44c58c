// Media files with several streams for tests, written at test time with FFmpeg's encoders and
// muxers beside the single-stream audio writer of test_media_writer.hpp:
//
//   TestMediaSpec spec{"matroska"};
//   spec.video.push_back({.frame_rate_num = 24, .gop = 6, .frames = 48});
//   spec.audio.push_back({.codec = TestStreamCodec::Flac, .samples = tone});
//   write_test_media(dir / "clip.mkv", spec);
//
// Video is MPEG-4 Part 2 with a fixed group of pictures (a key frame every `gop` frames, no B frames,
// no scene-change key frames), each frame a flat grey of its own index. A PNG stream written through
// the "image2" muxer with one frame is a still picture file. Streams are added in the
// order video, audio, subtitle; the muxer picks each stream's time base (Matroska 1/1000, MPEG-TS
// 1/90000). Matroska files keep their cues at the front, so a reader's index is whole at open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"

namespace kestrel::testing {

enum class TestStreamCodec : std::uint8_t {
    PcmS16,  // decodes to interleaved S16
    PcmF32,  // interleaved F32
    PcmF64,  // interleaved double precision
    Flac,    // interleaved S16
    Aac,     // planar F32
    S302m,   // SMPTE 302M in MPEG-TS; 48 kHz, 2, 4, 6 or 8 channels; interleaved S16
    Mp2,     // MPEG-1 Layer II, 1,152 samples a frame; planar S16
    Mp3,     // MPEG-1 Layer III (LAME), its encoder delay stated in the file; planar F32
    Opus,    // 48 kHz only, its pre-skip and seek pre-roll stated in the file; interleaved F32
};

enum class TestVideoCodec : std::uint8_t {
    Mpeg4,
    Png,  // RGB, every frame a picture of its own
};

struct TestVideoStream {
    TestVideoCodec codec = TestVideoCodec::Mpeg4;
    int width = 64;
    int height = 48;
    int frame_rate_num = 24;  // frames per second as a fraction
    int frame_rate_den = 1;
    int gop = 6;
    int frames = 24;
    std::int64_t first_frame = 0;  // the first frame's index; above 0 puts the start time above 0
    int sar_num = 0;               // sample aspect ratio; 0/1 leaves it unset
    int sar_den = 1;
};

struct TestAudioStream {
    TestStreamCodec codec = TestStreamCodec::PcmS16;
    int sample_rate = 48000;
    int channels = 2;
    std::uint64_t layout_mask = 0;  // a native channel mask; 0 gives the default layout of `channels`
    std::vector<float> samples;     // interleaved, whole frames
    std::int64_t first_sample = 0;  // the first sample's index at sample_rate
    int frames_per_packet = 1;      // encoded frames joined into one packet, as some muxers store them
};

struct TestMediaSpec {
    std::string container = "matroska";  // an FFmpeg muxer
    std::vector<TestVideoStream> video;
    std::vector<TestAudioStream> audio;
    bool subtitle = false;  // one SubRip stream with one cue at 0.5 s
};

// Writes the file (replacing any). IOError "write_test_media: {step}: {FFmpeg's text}" when a step
// fails.
KestrelResult<void> write_test_media(const std::filesystem::path& path, const TestMediaSpec& spec);

// A stereo ramp of `frames` sample frames whose values are multiples of 1/32768, so 16-bit codecs
// store them exactly.
std::vector<float> test_ramp(std::size_t frames, int channels = 2);

}  // namespace kestrel::testing
