/*
 * Checks the peaks a LiveTap writes into an OutputRing when it is handed rendered audio as raw
 * bytes. A test shares one ring with the tap, opens a session to fix the channel count, passes the
 * bytes in, then drains the ring and compares what comes out. The session has to open before the
 * audio does, because the channel count decides how samples group into frames.
 */
#include "engine/live_tap.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "model/playback/output_ring.hpp"

namespace velmora::engine {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

std::vector<std::uint8_t> bytes_of(const std::vector<float>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The drain reports how many values it wrote and the vector shrinks to that. Pass more room than
// the peaks expected, or a surplus would go unseen.
std::vector<float> drain_all(playback::OutputRing& ring, std::size_t room) {
    std::vector<float> out(room);
    out.resize(ring.drain(out));
    return out;
}

struct TapCase {
    const char* name;
    std::uint64_t channels;  // as the session opens
    std::vector<float> samples;
    std::vector<float> peaks;
};

TEST(LiveTapTest, WritesOneSignedPeakPerWholeFrame) {
    const std::vector<TapCase> cases = {
        {"signed peak kept", 2, {0.5f, -0.75f}, {-0.75f}},
        {"not-a-number never wins", 2, {kNan, 0.25f}, {0.25f}},
        {"two infinities peak at zero", 2, {kInf, -kInf}, {0.0f}},
        {"partial last frame ignored", 2, {0.1f, 0.2f, 0.3f, -0.4f, 0.5f, 0.0f, 0.9f}, {0.2f, -0.4f, 0.5f}},
        {"less than a frame writes nothing", 2, {0.9f}, {}},
        {"zero channels read one sample per frame", 0, {0.1f, -0.2f, 0.3f}, {0.1f, -0.2f, 0.3f}},
        {"equal magnitudes keep the first", 2, {-0.5f, 0.5f}, {-0.5f}},
        {"six channels", 6, {0.1f, 0.2f, -0.8f, 0.3f, 0.0f, 0.7f}, {-0.8f}},
    };
    // Each case gets its own ring and tap, so no peak is left over from the case before. The
    // seven-sample stereo case gives three peaks, and the seventh sample, 0.9, is dropped.
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_shared<playback::OutputRing>(8192);
        LiveTap tap(ring);
        tap.on_session_open({.sample_rate = 48000, .channel_count = c.channels});
        const auto bytes = bytes_of(c.samples);
        tap.on_audio_rendered(bytes);
        const auto peaks = drain_all(*ring, 100);
        ASSERT_EQ(peaks.size(), c.peaks.size());
        // Exact comparison works because a peak is one of the input samples, sign included, or a
        // plain zero.
        for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_EQ(peaks[i], c.peaks[i]) << i;
    }
}

TEST(LiveTapTest, TwoChannelsBeforeAnySessionOpens) {
    auto ring = std::make_shared<playback::OutputRing>(8192);
    LiveTap tap(ring);
    EXPECT_EQ(tap.channels(), 2u);
    // The ring has no sample rate until a session opens.
    EXPECT_FALSE(ring->sample_rate());
    tap.on_session_open({.sample_rate = 48000, .channel_count = 2});
    EXPECT_EQ(ring->sample_rate(), 48000.0f);
}

TEST(LiveTapTest, LongBlocksKeepTheNewestPeaksOldestFirst) {
    auto ring = std::make_shared<playback::OutputRing>(8192);
    LiveTap tap(ring);
    tap.on_session_open({.sample_rate = 48000, .channel_count = 1});
    std::vector<float> samples(10000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 10000.0f;
    const auto bytes = bytes_of(samples);
    tap.on_audio_rendered(bytes);
    const auto peaks = drain_all(*ring, 20000);
    ASSERT_EQ(peaks.size(), 8192u);
    // Of 10000 peaks the ring holds 8192, so the first 1808 are gone and the oldest one left is
    // samples[1808].
    EXPECT_EQ(peaks.front(), samples[10000 - 8192]);
    EXPECT_EQ(peaks.back(), samples.back());
    EXPECT_TRUE(drain_all(*ring, 10).empty());
}

}  // namespace
}  // namespace velmora::engine
