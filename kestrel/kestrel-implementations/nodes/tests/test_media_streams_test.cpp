// The multi-stream test media writer: the files it writes hold what the media-file source's tests
// rely on (stream order, time bases, start times, frame rates, key frames, sample formats, layouts).
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace kestrel {
namespace {

using testing::TestMediaSpec;
using testing::TestStreamCodec;

struct Probe {
    AVFormatContext* input = nullptr;
    explicit Probe(const std::filesystem::path& path) {
        if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) == 0)
            avformat_find_stream_info(input, nullptr);
    }
    ~Probe() { avformat_close_input(&input); }
    AVStream* stream(unsigned i) const { return input->streams[i]; }
    // The sample format the stream's decoder produces.
    AVSampleFormat decoded_format(unsigned i) const {
        const AVCodec* codec = avcodec_find_decoder(stream(i)->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, stream(i)->codecpar);
        avcodec_open2(context, codec, nullptr);
        const AVSampleFormat format = context->sample_fmt;
        avcodec_free_context(&context);
        return format;
    }
};

class TestMediaStreams : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-media-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& name, const TestMediaSpec& spec) {
        const auto path = dir_ / name;
        const auto written = testing::write_test_media(path, spec);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(TestMediaStreams, VideoAndTwoAudioStreamsInStreamOrder) {
    for (const auto& [name, container] : {std::pair{"clip.mkv", "matroska"}, std::pair{"clip.mp4", "mp4"}}) {
        TestMediaSpec spec;
        spec.container = container;
        spec.video.push_back(
            {.frame_rate_num = 30000, .frame_rate_den = 1001, .gop = 5, .frames = 30, .first_frame = 60});
        spec.audio.push_back({.codec = TestStreamCodec::Flac, .samples = testing::test_ramp(4800)});
        spec.audio.push_back(
            {.codec = TestStreamCodec::Aac, .samples = testing::test_ramp(4800), .first_sample = 96000});
        const Probe probe(write(name, spec));
        ASSERT_NE(probe.input, nullptr) << name;
        ASSERT_EQ(probe.input->nb_streams, 3u) << name;
        EXPECT_EQ(probe.stream(0)->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(probe.stream(0)->codecpar->codec_id, AV_CODEC_ID_MPEG4);
        EXPECT_EQ(av_cmp_q(probe.stream(0)->r_frame_rate, AVRational{30000, 1001}), 0) << name;
        // 60 frames of 1001/30000 s: 2.002 s.
        EXPECT_NEAR(static_cast<double>(probe.stream(0)->start_time) * av_q2d(probe.stream(0)->time_base),
                    2.002, 0.002)
            << name;
        EXPECT_EQ(probe.stream(1)->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(probe.stream(2)->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_GE(static_cast<double>(probe.stream(2)->start_time) * av_q2d(probe.stream(2)->time_base), 1.9)
            << name;
        EXPECT_EQ(probe.decoded_format(2), AV_SAMPLE_FMT_FLTP) << name;
    }
}

TEST_F(TestMediaStreams, AudioTimeBasesFollowTheContainer) {
    struct Case {
        const char* name;
        const char* container;
        TestStreamCodec codec;
        AVRational time_base;
    };
    const Case cases[] = {
        {"tone.mkv", "matroska", TestStreamCodec::Flac, {1, 1000}},
        {"tone.ts", "mpegts", TestStreamCodec::Aac, {1, 90000}},
    };
    for (const Case& c : cases) {
        TestMediaSpec spec;
        spec.container = c.container;
        spec.audio.push_back({.codec = c.codec, .samples = testing::test_ramp(48000)});
        const Probe probe(write(c.name, spec));
        ASSERT_NE(probe.input, nullptr) << c.name;
        EXPECT_EQ(av_cmp_q(probe.stream(0)->time_base, c.time_base), 0) << c.name;
    }
}

TEST_F(TestMediaStreams, SampleFormatsAndLayouts) {
    struct Case {
        const char* name;
        TestStreamCodec codec;
        std::uint64_t mask;
        AVSampleFormat decoded;
    };
    const Case cases[] = {
        {"s16.wav", TestStreamCodec::PcmS16, 0, AV_SAMPLE_FMT_S16},
        {"f32.wav", TestStreamCodec::PcmF32, 0, AV_SAMPLE_FMT_FLT},
        {"f64.wav", TestStreamCodec::PcmF64, 0, AV_SAMPLE_FMT_DBL},
        // A two-channel layout other than the default stereo: front left and front centre.
        {"left-centre.wav", TestStreamCodec::PcmF32, AV_CH_FRONT_LEFT | AV_CH_FRONT_CENTER,
         AV_SAMPLE_FMT_FLT},
    };
    for (const Case& c : cases) {
        TestMediaSpec spec;
        spec.container = "wav";
        spec.audio.push_back({.codec = c.codec, .layout_mask = c.mask, .samples = testing::test_ramp(4800)});
        const Probe probe(write(c.name, spec));
        ASSERT_NE(probe.input, nullptr) << c.name;
        EXPECT_EQ(probe.decoded_format(0), c.decoded) << c.name;
        const AVChannelLayout& layout = probe.stream(0)->codecpar->ch_layout;
        EXPECT_EQ(layout.nb_channels, 2) << c.name;
        if (c.mask != 0) {
            EXPECT_EQ(layout.order, AV_CHANNEL_ORDER_NATIVE) << c.name;
            EXPECT_EQ(layout.u.mask, c.mask) << c.name;
        }
    }
}

TEST_F(TestMediaStreams, ASubtitleOnlyFile) {
    TestMediaSpec spec;
    spec.subtitle = true;
    const Probe probe(write("cues.mkv", spec));
    ASSERT_NE(probe.input, nullptr);
    ASSERT_EQ(probe.input->nb_streams, 1u);
    EXPECT_EQ(probe.stream(0)->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
}

}  // namespace
}  // namespace kestrel
