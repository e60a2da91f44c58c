/*
 * Checks the length and text worked out from a media file's streams. Builders make audio and video
 * streams, a profile gathers them, and one table runs each profile through the audio length,
 * picture length, duration label and summary. Lengths are counted in samples at the rate passed
 * in, not at the stream's own rate, and the label is derived from them.
 */
#include "model/import/media_profile_text.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::import {
namespace {

// frames counts at the stream's own rate, so the stream lasts frames / rate seconds.
AudioStream audio(routing::ChannelLayout layout, std::uint32_t rate, std::uint64_t frames,
                  std::string codec) {
    AudioStream a;
    a.codec = std::move(codec);
    a.layout = std::move(layout);
    a.sample_rate = rate;
    a.frames = frames;
    return a;
}

// The frame rate is the fraction num / den, which lets 24000 / 1001 be held exactly. A stream
// lasts frames × den / num seconds.
VideoStream video(std::uint32_t w, std::uint32_t h, std::uint32_t num, std::uint32_t den,
                  std::uint64_t frames) {
    VideoStream v;
    v.codec = "h264";
    v.width = w;
    v.height = h;
    v.frame_rate_num = num;
    v.frame_rate_den = den;
    v.frames = frames;
    return v;
}

MediaProfile profile(std::vector<AudioStream> a, std::vector<VideoStream> v) {
    MediaProfile p;
    p.name = "take";
    p.audio = std::move(a);
    p.video = std::move(v);
    return p;
}

TEST(MediaProfileText, LengthsLabelsAndSummaries) {
    struct Case {
        const char* what;
        std::uint32_t rate;
        MediaProfile p;
        // Empty means no usable length: no such stream, a frame rate of zero, or a length that
        // rounds to zero samples.
        std::optional<std::uint64_t> audio_len, picture_len;
        std::string label, summary;
    };
    const auto stereo = routing::ChannelLayout::stereo();
    // 88200 frames at 44.1 kHz are 2 s, or 96000 samples at 48 kHz. One 48 kHz frame is a sixth of
    // a sample at 8 kHz and rounds to none, so the label falls back to the picture. For 23.976
    // fps, 24 × 1001 / 24000 = 1.001 s gives 48048 samples.
    const Case cases[] = {
        {"2 s at 44.1 kHz measured at 48 kHz", 48000, profile({audio(stereo, 44100, 88200, "AAC")}, {}),
         96000, std::nullopt, "0:02.0", "stereo · 44.1 kHz · AAC"},
        {"video only, 250 frames at 25 fps", 48000, profile({}, {video(1920, 1080, 25, 1, 250)}),
         std::nullopt, 480000, "0:10.0", "1920×1080 · 25.00 fps · silent"},
        {"one frame rounds to nothing, video fallback", 8000,
         profile({audio(routing::ChannelLayout::surround51(), 48000, 1, "PCM")},
                 {video(640, 480, 25, 1, 250)}),
         std::nullopt, 80000, "0:10.0", "640×480 · 25.00 fps · 5.1"},
        {"still image", 48000, profile({}, {video(640, 480, 0, 1, 1)}), std::nullopt, std::nullopt, "0:00.0",
         "640×480 · 0.00 fps · silent"},
        {"one frame at 8 kHz, no video", 8000, profile({audio(stereo, 48000, 1, "PCM")}, {}), std::nullopt,
         std::nullopt, "0:00.0", "stereo · 48 kHz · PCM"},
        {"125.3 s", 48000, profile({audio(stereo, 48000, 125 * 48000 + 14400, "PCM")}, {}),
         125 * 48000 + 14400, std::nullopt, "2:05.3", "stereo · 48 kHz · PCM"},
        {"23.976 fps", 48000,
         profile({audio(stereo, 48000, 48000, "AAC")}, {video(1920, 1080, 24000, 1001, 24)}), 48000, 48048,
         "0:01.0", "1920×1080 · 23.98 fps · stereo"},
        {"no streams", 48000, profile({}, {}), std::nullopt, std::nullopt, "0:00.0", "no streams"},
        // 59.96 s: the seconds part rounds to a whole minute and carries.
        {"2,878,080 frames at 48 kHz", 48000, profile({audio(stereo, 48000, 2878080, "PCM")}, {}), 2878080,
         std::nullopt, "1:00.0", "stereo · 48 kHz · PCM"},
        {"119.97 s", 48000, profile({audio(stereo, 48000, 5758560, "PCM")}, {}), 5758560, std::nullopt,
         "2:00.0", "stereo · 48 kHz · PCM"},
    };
    for (const Case& c : cases) {
        const std::uint32_t rate = c.rate;
        EXPECT_EQ(audio_length(c.p, rate), c.audio_len) << c.what;
        EXPECT_EQ(picture_length(c.p, rate), c.picture_len) << c.what;
        EXPECT_EQ(duration_label(c.p, rate), c.label) << c.what;
        // summary takes no rate: it prints the audio stream's own, so 44.1 kHz shows even when
        // lengths are measured at 48 kHz. When there is video, the audio shrinks to its layout or
        // to "silent".
        EXPECT_EQ(summary(c.p), c.summary) << c.what;
    }
}

}  // namespace
}  // namespace velmora::import
