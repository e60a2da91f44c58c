// The waveform pipeline through the engine: a clip of a generated sine file rendered by the
// offline path on the worker threads, cached, and painted.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/ui/testing/waveform_rig.hpp"
#include "engine/waveform/waveform_tiles.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::waveform {
namespace waveform_engine_test {
namespace {

namespace media = kestrel::testing;

// Writes one second of a stereo sine to a WAV file, puts a clip of it in a session, and lets the
// rig render it with the engine in place of the fake renderer. The painted bins are then compared
// with the lowest and highest values of the samples that went into the file. The engine is
// registered and the file written before the rig is built, because rendering needs both.
constexpr std::size_t kFrames = 48'000;
constexpr ClipId kClip = 10;

// 375 Hz at 48 kHz: 128 samples a period, so samples fall on the peaks; 0.5 is exact in 16 bits.
std::vector<float> sine() {
    // Interleaved stereo: frame i sits at 2i and 2i + 1 with the same value in both. Quantizing
    // here makes the reference equal to what 16-bit PCM can store, so the expected peaks carry no
    // rounding difference from the file.
    std::vector<float> out(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const float v = media::quantize_s16(
            static_cast<float>(0.5 * std::sin(2 * M_PI * static_cast<double>(i) / 128.0)));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

WaveformRenderer engine_renderer() {
    return [](const WaveformRenderRequest& r, const StopCheck& stop, const TileSink& sink) {
        return engine::render_clip_tiles_with(*r.snapshot, r.track, r.clip, r.lod.value, r.start, r.count,
                                              r.finer, stop, sink);
    };
}

TEST(WaveformThroughTheEngine, ASineClipPaintsItsPeaks) {
    kestrel::testing::register_engine_once();
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-waveform-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "sine.wav";
    const std::vector<float> samples = sine();
    ASSERT_TRUE(media::write_test_audio(path, {"wav", media::TestAudioCodec::PcmS16, 48000, 2}, samples));

    velmora::testing::SessionBuilder b;
    b.lane(1, "A").clip(1, velmora::testing::audio_clip(kClip, 0, kFrames, 1));
    b.with([&](Session& s) { s.assets[1] = AssetRecord{path.string(), AssetState::Online}; });
    // 48,000 samples across 1024 points: level 5 is drawn, tiles are asked at level 4.
    testing::WaveformRig rig(b.build(), 8, testing::FakeRenderer::Mode::Nothing,
                             editor::Viewport{Samples{0}, kFrames, 48000}, engine_renderer());
    ASSERT_TRUE(rig.settle());
    const auto& c = rig.controller();
    ASSERT_TRUE(c.paint.contains(kClip));
    const WaveformPaintData& painted = *c.paint.at(kClip);
    const auto level = painted.level_for_view(1024.0f);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->value, 4);

    // At level 4 a bin is 16 samples wide, so count is (48,000 + 15) / 16 = 3000, eight bins a
    // period. Rounding up would keep a shorter last bin, which is also why the inner loop stops at
    // kFrames.
    const std::uint64_t width = bin_width(*level);
    const std::uint64_t count = (kFrames + width - 1) / width;
    const auto row = painted.bins(*level, 0, count);
    float peak = 0.0f;
    for (std::uint64_t i = 0; i < count; ++i) {
        ASSERT_TRUE(row[i]) << "bin " << i;
        // The left channel is enough as reference, since both channels are equal.
        float lo = samples[2 * i * width];
        float hi = lo;
        for (std::uint64_t f = i * width; f < std::min<std::uint64_t>((i + 1) * width, kFrames); ++f) {
            lo = std::min(lo, samples[2 * f]);
            hi = std::max(hi, samples[2 * f]);
        }
        EXPECT_NEAR(row[i]->max, hi, 1e-4) << "bin " << i;
        EXPECT_NEAR(row[i]->min, lo, 1e-4) << "bin " << i;
        peak = std::max(peak, row[i]->max);
    }
    // Holds the paint to the sine's known amplitude, not just to the reference computed above.
    EXPECT_NEAR(peak, 0.5f, 1e-4);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace waveform_engine_test
}  // namespace velmora::waveform
