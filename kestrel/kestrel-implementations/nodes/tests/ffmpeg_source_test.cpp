// FfmpegSource over generated files: opening (once, only a regular file, only by name), the pins
// and properties of every stream, durations and playable ranges, the stream outputs' decoders and
// scalers, frame cache keys from the file's identity, pin state changes and the private hash data.
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace kestrel {
namespace {

using testing::TestMediaSpec;
using testing::TestStreamCodec;

// Builds the node through the object factory by interface id, then casts to the concrete class so
// that tests can reach members the interface does not offer. The check is an EXPECT because ASSERT
// can't be used in a function that returns a value; after a failure the caller gets null.
std::shared_ptr<FfmpegSource> new_source() {
    auto node = std::dynamic_pointer_cast<FfmpegSource>(construct_from<IFfmpegSource>(IID_IFfmpegSource));
    EXPECT_NE(node, nullptr);
    return node;
}

// Gives nothing both when the key is absent and when the entry holds another type. Comparing the
// result directly with a value is therefore enough in a test: an empty optional never equals a
// value, so a missing property fails the check instead of being dereferenced.
template <PropertyId Id>
std::optional<PropertyValue<Id>> property(const PropertiesMap& map) {
    const auto& values = map.get_object();
    auto found = values.find(Id);
    if (found == values.end()) return std::nullopt;
    const PropertyValue<Id>* value = found->second.template get<Id>();
    if (value == nullptr) return std::nullopt;
    return *value;
}

template <PropertyId Id>
std::optional<PropertyValue<Id>> pin_property(const std::shared_ptr<IOutputPin>& pin) {
    // The queried value is held in a local because get returns a pointer into it; the last return
    // copies the content out before that local dies.
    std::optional<Property> value = pin->query_property_value(Id);
    if (!value || value->get<Id>() == nullptr) return std::nullopt;
    return *value->get<Id>();
}

TestMediaSpec spec_for(const std::string& container) {
    TestMediaSpec spec;
    spec.container = container;
    return spec;
}

// Folds the outcome of an open into one string, so a single comparison covers both success and the
// exact refusal. When a test expects "opened" and the open fails, the failure output shows the
// node's own error message.
std::string opened_error(FfmpegSource& node, const std::string& path) {
    auto opened = node.open_path(path);
    return opened ? std::string("opened") : opened.error().message();
}

class FfmpegSourceTest : public ::testing::Test {
protected:
    // Writes the media into this test's folder and returns the path even when writing failed. The
    // failure is already recorded here with the writer's message, so a later open error in the
    // same test is a consequence of it.
    std::filesystem::path write(const std::string& name, const TestMediaSpec& spec) {
        const auto path = folder_.path() / name;
        auto written = testing::write_test_media(path, spec);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
        return path;
    }
    std::filesystem::path wav(const std::string& name, std::size_t frames = 4800) {
        TestMediaSpec spec = spec_for("wav");
        spec.audio.push_back({.samples = testing::test_ramp(frames)});
        return write(name, spec);
    }

    // A fresh folder per test, removed with what it holds.
    struct Folder {
        // The process id and the test name together keep apart test processes that run at the same
        // time and tests within one process. The name can be read here because gtest builds the
        // fixture while its test is the current one.
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("velmora-ffmpeg-source-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Folder() { std::filesystem::create_directories(dir); }
        ~Folder() { std::filesystem::remove_all(dir); }
        const std::filesystem::path& path() const { return dir; }
    } folder_;
};

TEST_F(FfmpegSourceTest, OpenPathRefusals) {
    const auto file = wav("tone.wav");
    struct Case {
        std::string path;
        bool open_first;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {file.string(), true, "open_path called more than once"},
        {folder_.path().string(), false, "Path exists but is not a file: " + folder_.path().string()},
        {(folder_.path() / "missing.wav").string(), false,
         "File not found: " + (folder_.path() / "missing.wav").string()},
    };
    // In the first case the node opens its file and is then given a different, valid file. The
    // refusal can then come only from the earlier successful open, not from the second path. The
    // other cases open their bad path directly on a fresh node.
    for (const Case& c : cases) {
        auto node = new_source();
        if (c.open_first) {
            ASSERT_TRUE(node->open_path(c.path));
        }
        EXPECT_EQ(opened_error(*node, c.open_first ? wav("other.wav").string() : c.path), c.expected)
            << c.path;
    }
    // Not a media file at all.
    const auto text = folder_.path() / "notes.txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the node opens the file.
    std::ofstream(text) << "not media";
    auto node = new_source();
    // A reverse search limited to position 0 is a starts-with test. Only the prefix is compared
    // because the rest of the message is FFmpeg's own error text.
    EXPECT_EQ(opened_error(*node, text.string()).rfind("Failed to open file with ffmpeg: ", 0), 0u);
    EXPECT_FALSE(node->query_path());
}

// A file without audio or video still opens. The two stream counts are then published as zero,
// while the two durations are left out altogether, so a reader of the properties must handle both
// forms of "none".
TEST_F(FfmpegSourceTest, SubtitleOnlyFileHasNoPins) {
    TestMediaSpec spec = spec_for("matroska");
    spec.subtitle = true;
    auto node = new_source();
    ASSERT_EQ(opened_error(*node, write("subs.mkv", spec).string()), "opened");
    EXPECT_TRUE(node->get_output_pins().empty());
    const PropertiesMap properties = node->get_properties();
    EXPECT_EQ(property<PropertyId::VideoStreamCount>(properties), 0u);
    EXPECT_EQ(property<PropertyId::AudioStreamCount>(properties), 0u);
    EXPECT_FALSE(property<PropertyId::VideoDuration>(properties));
    EXPECT_FALSE(property<PropertyId::AudioDuration>(properties));
    auto access = node->get_detail();
    const FfmpegSourceDetail& detail = access->get();
    EXPECT_EQ(detail.duration.nanosecond_key(), 0);
    // The playable range is present but empty: with a duration of zero, not even time 0 lies
    // inside it. Code that tests only whether a range exists would treat this file as playable.
    ASSERT_TRUE(detail.playable_range);
    EXPECT_FALSE(detail.playable_range->contains(Timestamp{0.0, kCanonicalTimebase}));
}

TEST_F(FfmpegSourceTest, PinsFollowStreamOrderWithTheirProperties) {
    TestMediaSpec spec = spec_for("matroska");
    spec.video.push_back({.frame_rate_num = 24, .gop = 6, .frames = 24});
    spec.audio.push_back({.codec = TestStreamCodec::Flac, .samples = testing::test_ramp(48000)});
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = testing::test_ramp(24000)});
    const auto path = write("three.mkv", spec);
    auto node = new_source();
    ASSERT_EQ(opened_error(*node, path.string()), "opened");
    EXPECT_EQ(node->query_path(), path.string());

    const auto pins = node->get_output_pins();
    ASSERT_EQ(pins.size(), 3u);
    // The published indices start at one and count within their kind, not across the file. The
    // video is container stream 0 and gets video index 1; container streams 1 and 2 are audio and
    // get audio indices 1 and 2.
    EXPECT_EQ(pin_property<PropertyId::VideoStreamIndex>(pins[0]), 1u);
    EXPECT_EQ(pin_property<PropertyId::AudioStreamIndex>(pins[1]), 1u);
    EXPECT_EQ(pin_property<PropertyId::AudioStreamIndex>(pins[2]), 2u);
    EXPECT_EQ(pin_property<PropertyId::VideoPixelFormat>(pins[0]), PixelFormat(NamedPixelFormat::YUV420P));
    // The frame rate is expressed as the time base of one frame, so 24 frames per second reads
    // 1/24. The stream's own time base below is a separate value: Matroska counts in milliseconds
    // here, whatever the frame rate.
    EXPECT_EQ(pin_property<PropertyId::VideoNominalFrameRate>(pins[0]), (Timebase{1, 24}));
    EXPECT_EQ(pin_property<PropertyId::VideoDimensions>(pins[0]), (Dimensions{64, 48}));
    EXPECT_EQ(pin_property<PropertyId::VideoTimebase>(pins[0]), (Timebase{1, 1000}));
    EXPECT_EQ(pin_property<PropertyId::AudioChannelPacking>(pins[1]), AudioChannelPacking::Interleaved);
    EXPECT_EQ(pin_property<PropertyId::AudioSampleFormat>(pins[1]), AudioSampleFormat::S16);
    // Default stereo publishes no positions; front left and centre do.
    EXPECT_FALSE(pin_property<PropertyId::AudioChannelPositions>(pins[1]));
    TestMediaSpec left_centre = spec_for("wav");
    left_centre.audio.push_back({.codec = TestStreamCodec::PcmF32,
                                 .layout_mask = AV_CH_FRONT_LEFT | AV_CH_FRONT_CENTER,
                                 .samples = testing::test_ramp(4800)});
    auto other = new_source();
    ASSERT_EQ(opened_error(*other, write("left-centre.wav", left_centre).string()), "opened");
    const auto positions = pin_property<PropertyId::AudioChannelPositions>(other->get_output_pins().at(0));
    ASSERT_TRUE(positions);
    EXPECT_EQ(*positions, ChannelPositions::from_live({ChannelPosition::L, ChannelPosition::C}));

    auto access = node->get_detail();
    const FfmpegSourceDetail& detail = access->get();
    EXPECT_EQ(detail.streams.size(), 3u);
    for (const auto& pin : pins) EXPECT_TRUE(detail.pin_to_stream.contains(pin->get_pin_id()));
    const PropertiesMap properties = node->get_properties();
    EXPECT_EQ(property<PropertyId::Uri>(properties), path.string());
    EXPECT_EQ(property<PropertyId::VideoStreamCount>(properties), 1u);
    EXPECT_EQ(property<PropertyId::AudioStreamCount>(properties), 2u);
    // The longest stream is the one-second audio; the video lasts 24 frames at 24 per second.
    EXPECT_NEAR(property<PropertyId::AudioDuration>(properties)->seconds(), 1.0, 0.05);
    // The tolerance of 0.05 s is a little more than one frame at 24 per second (about 0.042 s), so
    // a container that rounds or leaves out the last frame's length still passes.
    EXPECT_NEAR(property<PropertyId::VideoDuration>(properties)->seconds(), 1.0, 0.05);
    // The node's duration is the longer of the two kinds, compared exactly because it must be one
    // of those values and not a new calculation. The playable range then starts at 0 and has that
    // same duration.
    EXPECT_EQ(detail.duration, std::max(*property<PropertyId::AudioDuration>(properties),
                                        *property<PropertyId::VideoDuration>(properties)));
    ASSERT_TRUE(detail.playable_range);
    EXPECT_EQ(detail.playable_range->duration, detail.duration);
    EXPECT_EQ(detail.playable_range->start.nanosecond_key(), 0);
}

TEST_F(FfmpegSourceTest, ContainersOpenWithDurationsAndStartTimes) {
    struct Case {
        std::string name;
        std::string container;
        Timebase audio_timebase;
    };
    const std::vector<Case> cases = {
        {"a.wav", "wav", Timebase{1, 48000}},
        {"a.mp4", "mp4", Timebase{1, 48000}},
        {"a.mkv", "matroska", Timebase{1, 1000}},
        {"a.ts", "mpegts", Timebase{1, 90000}},
    };
    for (const Case& c : cases) {
        TestMediaSpec spec = spec_for(c.container);
        // Video starts at frame 48 of 24 per second and audio at sample 96000 of 48000 per second,
        // so both begin at 2 s. The wav case has no video and starts its audio at sample 0.
        if (c.container != "wav")
            spec.video.push_back({.frame_rate_num = 24, .gop = 6, .frames = 24, .first_frame = 48});
        spec.audio.push_back({.codec = c.container == "wav"        ? TestStreamCodec::PcmS16
                                       : c.container == "matroska" ? TestStreamCodec::Flac
                                                                   : TestStreamCodec::Aac,
                              .samples = testing::test_ramp(48000),
                              .first_sample = c.container == "wav" ? 0 : 96000});
        auto node = new_source();
        ASSERT_EQ(opened_error(*node, write(c.name, spec).string()), "opened") << c.name;
        const auto pins = node->get_output_pins();
        ASSERT_EQ(pins.size(), c.container == "wav" ? 1u : 2u) << c.name;
        // The audio pin is the last one in both layouts: the only pin for wav, and the one after
        // the video pin for the other containers.
        EXPECT_EQ(pin_property<PropertyId::AudioTimebase>(pins.back()), c.audio_timebase) << c.name;
        auto access = node->get_detail();
        const FfmpegSourceDetail& detail = access->get();
        // Duration measures the media itself and leaves out the start time: the streams that begin
        // at 2 s and end near 3 s still report about 1 s. The start is kept separately in
        // media_start.
        EXPECT_NEAR(detail.duration.seconds(), 1.0, 0.1) << c.name;
        ASSERT_TRUE(detail.playable_range);
        EXPECT_EQ(detail.playable_range->duration, detail.duration) << c.name;
        if (c.container == "wav") {
            EXPECT_EQ(detail.media_start.nanosecond_key(), 0);
            // For PCM the rate follows from the format: 48000 samples × 2 channels × 16 bits =
            // 1,536,000 bits per second.
            EXPECT_EQ(pin_property<PropertyId::AudioBitrate>(pins[0]), 1'536'000u);
        } else {
            // Both streams start at 2 s (MPEG-TS adds its own muxing delay).
            EXPECT_NEAR(detail.media_start.seconds(), 2.0, 1.5) << c.name;
            // Together with the wide tolerance above, this accepts starts from just over 1.9 s to
            // 3.5 s. The lower bound is the tight one, because a muxing delay can only move the
            // start later.
            EXPECT_GT(detail.media_start.seconds(), 1.9f) << c.name;
        }
    }
}

TEST_F(FfmpegSourceTest, AFailedOpenLeavesTheNodeAsConstructed) {
    // The second audio stream decodes to double precision, which is refused after the first stream
    // was built.
    TestMediaSpec spec = spec_for("matroska");
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = testing::test_ramp(4800)});
    spec.audio.push_back({.codec = TestStreamCodec::PcmF64, .samples = testing::test_ramp(4800)});
    const auto path = write("doubles.mkv", spec);
    auto node = new_source();
    EXPECT_EQ(opened_error(*node, path.string()),
              "FfmpegAudioStreamOutput: unsupported decoder sample format dbl");
    // The second attempt must fail with the same decoder error and not with "open_path called more
    // than once". A failed open therefore doesn't use up the node's single open, and the first
    // stream, already built, must leave no pin, property, path or stream entry behind.
    EXPECT_EQ(opened_error(*node, path.string()),
              "FfmpegAudioStreamOutput: unsupported decoder sample format dbl");
    EXPECT_TRUE(node->get_output_pins().empty());
    EXPECT_TRUE(node->get_properties().get_object().empty());
    EXPECT_FALSE(node->query_path());
    EXPECT_TRUE(node->get_detail()->get().streams.empty());
    // The node still opens another file, with one pin per stream.
    ASSERT_EQ(opened_error(*node, wav("tone.wav").string()), "opened");
    EXPECT_EQ(node->get_output_pins().size(), 1u);
}

TEST_F(FfmpegSourceTest, ANameIsAFileNameNotAProtocol) {
    const auto previous = std::filesystem::current_path();
    // The name must be opened as a relative path, because only then does the string begin with
    // "concat:" and look like an FFmpeg protocol prefix. A folder in front of it would hide the
    // case under test.
    std::filesystem::current_path(folder_.path());
    TestMediaSpec mono = spec_for("wav");
    // This mono file is the decoy. If the name were read as the concat protocol, its first part
    // would lead to a.wav with one channel; the renamed file has two, so the channel count tells
    // which one was opened.
    mono.audio.push_back({.channels = 1, .samples = std::vector<float>(480, 0.5f)});
    ASSERT_TRUE(testing::write_test_media("a.wav", mono));
    TestMediaSpec stereo = spec_for("wav");
    stereo.audio.push_back({.samples = testing::test_ramp(4800)});
    ASSERT_TRUE(testing::write_test_media("tone.wav", stereo));
    std::filesystem::rename("tone.wav", "concat:a.wav|b.wav");
    auto node = new_source();
    const std::string opened = opened_error(*node, "concat:a.wav|b.wav");
    // The result is kept in a string so that the working directory can be restored before the
    // assertion, which leaves the test on failure. The folder is removed when the test ends, and
    // later tests should not run from inside it.
    std::filesystem::current_path(previous);
    ASSERT_EQ(opened, "opened");
    EXPECT_EQ(pin_property<PropertyId::AudioChannels>(node->get_output_pins().at(0)), 2u);

    // A playlist whose entry is a local listener: opening it must never connect.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    // Zero initialisation leaves the port at 0, which asks the system for a free one. That is why
    // getsockname has to run after bind: it reads back the port that goes into the playlist.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto playlist = folder_.path() / "list.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:"
                            << ntohs(address.sin_port) << "/segment.ts\n#EXT-X-ENDLIST\n";
    (void)new_source()->open_path(playlist.string());
    // The kernel completes loopback connections into the listen backlog without an accept, so even
    // a connection that was made and dropped during the open would be waiting here. EAGAIN means
    // that the queue is empty, as opposed to accept failing for another reason.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
}

// A stream of a synthetic input: codec parameters set by hand, so a case can give the stream
// outputs values no test file carries (no bit rate, an aspect ratio, a frame rate of 0/0).
struct SyntheticStream {
    // Order matters: the stream is allocated from the context, so the context must be declared
    // first. The context also owns the stream, and freeing it in the destructor releases both.
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    // One tick is a millisecond, which makes the frame durations checked further down plain
    // milliseconds.
    SyntheticStream() { stream->time_base = AVRational{1, 1000}; }
    ~SyntheticStream() { avformat_free_context(context); }
    void audio(AVCodecID codec, int rate, int channels) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = codec;
        stream->codecpar->sample_rate = rate;
        av_channel_layout_default(&stream->codecpar->ch_layout, channels);
    }
    void video(int width, int height, AVRational sar, AVRational rate) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_MPEG4;
        stream->codecpar->format = AV_PIX_FMT_YUV420P;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        stream->codecpar->sample_aspect_ratio = sar;
        stream->r_frame_rate = rate;
    }
};

std::shared_ptr<IRequestListExecutor> executor_of(FfmpegSource& node) {
    return query_interface_from_shared<IRequestListExecutor>(node.executor());
}

TEST_F(FfmpegSourceTest, AudioStreamOutputsMapDecoderFormats) {
    auto node = new_source();
    struct Case {
        AVCodecID codec;
        std::optional<AudioSampleFormat> format;  // nothing: refused
        std::uint64_t bit_rate;
    };
    // The synthetic parameters carry no bit rate, so the expected one is computed from the
    // delivered sample format: 48000 × 2 channels × 32 bits = 3,072,000 for AAC decoded to float,
    // and 48000 × 2 × 8 = 768,000 for unsigned 8-bit.
    const std::vector<Case> cases = {
        {AV_CODEC_ID_PCM_S16LE, AudioSampleFormat::S16, 1'536'000},
        {AV_CODEC_ID_AAC, AudioSampleFormat::F32, 3'072'000},  // planar float, delivered interleaved
        {AV_CODEC_ID_PCM_U8, AudioSampleFormat::U8, 768'000},
        {AV_CODEC_ID_PCM_S32LE, AudioSampleFormat::S32, 3'072'000},
        {AV_CODEC_ID_PCM_F64LE, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SyntheticStream input;
        input.audio(c.codec, 48000, 2);
        auto output =
            FfmpegAudioStreamOutput::construct(executor_of(*node), 1, *input.stream, *input.stream->codecpar);
        if (!c.format) {
            ASSERT_FALSE(output);
            EXPECT_EQ(output.error().message(),
                      "FfmpegAudioStreamOutput: unsupported decoder sample format dbl");
            EXPECT_EQ(output.error().error_type(), ErrorType::InvalidArgument);
            continue;
        }
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_EQ(pin_property<PropertyId::AudioSampleFormat>((*output)->pin), c.format);
        EXPECT_EQ(pin_property<PropertyId::AudioChannelPacking>((*output)->pin),
                  AudioChannelPacking::Interleaved);
        EXPECT_EQ(pin_property<PropertyId::AudioBitrate>((*output)->pin), c.bit_rate);
        EXPECT_EQ((*output)->accumulator.channels(), 2u);
    }
    SyntheticStream silent;
    silent.audio(AV_CODEC_ID_AAC, 48000, 0);  // AAC learns its channels from the first frame
    auto no_channels =
        FfmpegAudioStreamOutput::construct(executor_of(*node), 1, *silent.stream, *silent.stream->codecpar);
    ASSERT_FALSE(no_channels);
    EXPECT_EQ(no_channels.error().message(), "FfmpegAudioStreamOutput: decoder reports no channels");
    SyntheticStream unknown;
    // No decoder exists for this codec id, so construction fails at an earlier step than in the
    // cases above, where a decoder is found but its format or channel count is refused.
    unknown.audio(AV_CODEC_ID_NONE, 48000, 2);
    auto refused =
        FfmpegAudioStreamOutput::construct(executor_of(*node), 1, *unknown.stream, *unknown.stream->codecpar);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("Failed to create decoder for stream 0 (audio): error ", 0),
              0u);
}

TEST_F(FfmpegSourceTest, VideoStreamOutputsScaleAndTimeFrames) {
    auto node = new_source();
    struct Case {
        int width;
        AVRational sar;
        AVRational rate;
        std::uint32_t output_width;
        PixelAspectRatio aspect;
        Timebase nominal;
        std::int32_t rate_num;
    };
    // The output width is the coded width times the aspect ratio: 1440 × 4/3 = 1920. A ratio of
    // 0/1 means unknown and counts as square. 1440 × 100 = 144000 is over the limit, 1440 / 100000
    // rounds down to 0, and 1440 × 0x7fffffff doesn't fit in 32 bits, so the product needs wider
    // arithmetic to be rejected properly.
    const std::vector<Case> cases = {
        {1440, {4, 3}, {25, 1}, 1920, {4, 3}, Timebase{1, 25}, 25},
        {1440, {0, 1}, {25, 1}, 1440, {1, 1}, Timebase{1, 25}, 25},
        // An aspect ratio that makes the picture wider than 16384 (or 0 wide) counts as 1/1.
        {1440, {100, 1}, {25, 1}, 1440, {1, 1}, Timebase{1, 25}, 25},
        {1440, {1, 100000}, {25, 1}, 1440, {1, 1}, Timebase{1, 25}, 25},
        {1440, {0x7fffffff, 1}, {25, 1}, 1440, {1, 1}, Timebase{1, 25}, 25},
        // A rate of 0/0 times frames at 24 per second.
        {640, {1, 1}, {0, 0}, 640, {1, 1}, Timebase{1, 0}, 24},
    };
    for (const Case& c : cases) {
        SyntheticStream input;
        input.video(c.width, 1080, c.sar, c.rate);
        auto output = FfmpegVideoStreamOutput::construct(executor_of(*node), 1, *input.stream,
                                                         *input.stream->codecpar, FileIdentity{});
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_EQ((*output)->output_width, c.output_width) << c.width << " " << c.sar.num;
        EXPECT_EQ((*output)->output_height, 1080u);
        EXPECT_EQ(pin_property<PropertyId::VideoPixelAspectRatio>((*output)->pin), c.aspect);
        // For the 0/0 row the published rate does not take the fallback: it still matches
        // Timebase{1, 0}, while frame_rate_num becomes 24. Frame timing must use the latter, and
        // frame_rate_known tells whether it came from the stream.
        EXPECT_EQ(pin_property<PropertyId::VideoNominalFrameRate>((*output)->pin)->ticks_per_second,
                  c.nominal.ticks_per_second);
        EXPECT_EQ((*output)->frame_rate_num, c.rate_num);
        EXPECT_EQ((*output)->frame_rate_known.load(), c.rate.num > 0);
        // Durations are in stream ticks and use integer division: 1000 / 25 = 40, and 1000 / 24 =
        // 41 with the remainder dropped.
        EXPECT_EQ((*output)->frame_duration(), 1000 / c.rate_num);
    }
}

TEST_F(FfmpegSourceTest, AVideoStreamWithoutSizeOrFormatHasNoScaler) {
    auto node = new_source();
    for (AVPixelFormat format : {AV_PIX_FMT_NONE, AV_PIX_FMT_YUV420P}) {
        SyntheticStream input;
        // Each pass breaks one thing only: a valid width without a pixel format, then a valid
        // format with a width of 0. Both must end in the same scaler error.
        input.video(format == AV_PIX_FMT_NONE ? 64 : 0, 48, {1, 1}, {24, 1});
        // This has to follow the video call, which sets the format to YUV420P itself.
        input.stream->codecpar->format = format;
        auto output = FfmpegVideoStreamOutput::construct(executor_of(*node), 1, *input.stream,
                                                         *input.stream->codecpar, FileIdentity{});
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().message(),
                  "Failed to create scaler for stream 0 (video): error Invalid argument");
    }
}

TEST_F(FfmpegSourceTest, VideoDecoderThreadsFollowTheLogicalProcessors) {
    auto node = new_source();
    // The decoder gets half the logical processors, held between 1 and 4. Thus 8 gives 4 and 2
    // gives 1, a single processor is raised from 0 to 1, and 64 is cut from 32 to 4.
    for (auto [logical, threads] :
         std::vector<std::pair<unsigned, int>>{{8, 4}, {4, 2}, {2, 1}, {1, 1}, {64, 4}}) {
        // The override must be in place before the stream output is constructed, since the
        // decoder's thread count is inspected as construction left it. The count is global to the
        // process, so it is cleared after the loop to keep later tests on the real number.
        set_logical_processor_count(logical);
        SyntheticStream input;
        input.video(64, 48, {1, 1}, {24, 1});
        auto output = FfmpegVideoStreamOutput::construct(executor_of(*node), 1, *input.stream,
                                                         *input.stream->codecpar, FileIdentity{});
        ASSERT_TRUE(output);
        EXPECT_EQ((*output)->decoder_state.decoder->thread_count, threads) << logical;
        EXPECT_EQ(video_decoder_threads_for(logical), threads);
    }
    set_logical_processor_count(std::nullopt);
    EXPECT_GE(logical_processor_count(), 1u);
}

TEST_F(FfmpegSourceTest, CacheKeysFollowTheFileIdentity) {
    TestMediaSpec spec = spec_for("matroska");
    spec.video.push_back({.frame_rate_num = 24, .gop = 6, .frames = 6});
    const auto path = write("clip.mkv", spec);
    // Each call opens the file with a new node, so equal keys can't come from state kept in one
    // node. It returns the keys of two different frame positions to show that the position is part
    // of the key as well.
    auto key_of = [](const std::string& opened_as) {
        auto node = new_source();
        EXPECT_EQ(opened_error(*node, opened_as), "opened");
        auto stream = node->query_stream(0);
        return std::pair{stream->video->derive_frame_cache_key(0), stream->video->derive_frame_cache_key(42)};
    };
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    const auto relative = key_of("clip.mkv");
    std::filesystem::current_path(previous);
    const auto absolute = key_of(path.string());
    // The same file opened by a relative and by an absolute path must share its cached frames, so
    // the key can't depend on how the path was spelled.
    EXPECT_EQ(relative, absolute);
    EXPECT_NE(absolute.first, absolute.second);

    // A rewrite with a new modification time gives new keys.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    const auto touched = key_of(path.string());
    EXPECT_NE(touched.first, absolute.first);
    EXPECT_NE(touched.second, absolute.second);
}

TEST_F(FfmpegSourceTest, PinCompletionResetsOnlyItsOwnAudioStreamsSeekState) {
    TestMediaSpec spec = spec_for("matroska");
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = testing::test_ramp(4800)});
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = testing::test_ramp(4800)});
    auto node = new_source();
    ASSERT_EQ(opened_error(*node, write("two.mkv", spec).string()), "opened");
    const auto pins = node->get_output_pins();
    // Puts a stream into the state left by earlier seeks, with every field set to a value that a
    // reset would visibly change. The stream's audio fields are touched only under its
    // audio_mutex, here and in the checks below.
    auto arm = [&](std::uint32_t index) {
        auto stream = node->query_stream(index);
        std::lock_guard lock(stream->audio_mutex);
        stream->audio->reanchor_armed = true;
        stream->audio->last_seek_target = 100;
        stream->audio->reanchor_count = 3;
        stream->audio->eof_end_sample = 4800;
        // Two channels of 16-bit samples take 4 bytes per frame, so this is 480 frames. Pushed at
        // position 1000, they make the buffered window [1000,1480) that the expected trace line
        // prints.
        std::vector<std::uint8_t> bytes(4 * 480);
        (void)stream->audio->accumulator.push_samples(1000, bytes, 480);
    };
    struct Case {
        std::string value;
        NodeState state;
        bool resets;
        std::string trace;
    };
    const std::string line = fmt::format("[aseek] src={} stream=0 quiesce teardown (window=[1000,1480))\n",
                                         source_trace_tag(node->get_node_id()));
    // Tracing and resetting are independent. The value "1" turns the trace on, while "true" does
    // not, yet the reset happens in both cases. A change to Prepared neither resets nor traces,
    // even with tracing on.
    const std::vector<Case> cases = {
        {"1", NodeState::Completed, true, line},
        {"true", NodeState::Completed, true, ""},
        {"1", NodeState::Prepared, false, ""},
    };
    for (const Case& c : cases) {
        // Both streams are armed again on every pass, because a resetting case clears the first
        // one and would otherwise make the next case pass or fail for the wrong reason.
        arm(0);
        arm(1);
        // The reader captures the loop's case by reference, so it must be replaced before the pass
        // ends; the empty reader set after the call does that.
        set_source_environment_reader([&](std::string_view name) -> std::optional<std::string> {
            if (name == "KE_TRACE_SEEK") return c.value;
            return std::nullopt;
        });
        ::testing::internal::CaptureStderr();
        node->on_pin_state_change(pins[0]->get_pin_id(), NodeState::Prepared, c.state);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.trace) << c.value;
        set_source_environment_reader({});
        // Both streams are looked up before a stream lock is taken: the detail lock is the outer one.
        auto first = node->query_stream(0);
        auto second = node->query_stream(1);
        std::lock_guard lock(first->audio_mutex);
        EXPECT_EQ(first->audio->reanchor_armed, !c.resets);
        EXPECT_EQ(first->audio->last_seek_target.has_value(), !c.resets);
        EXPECT_EQ(first->audio->reanchor_count, c.resets ? 0u : 3u);
        EXPECT_EQ(first->audio->eof_end_sample, 4800);  // kept
        std::lock_guard other(second->audio_mutex);
        // The second stream was armed in the same way but its pin didn't change state, so its seek
        // state must survive in every case.
        EXPECT_TRUE(second->audio->reanchor_armed);
    }
}

TEST_F(FfmpegSourceTest, NodeInterfacesAndPrivateHash) {
    auto node = new_source();
    EXPECT_EQ(node->set_property_value(Property::of<PropertyId::AudioChannels>(2)).error().message(),
              "Cannot set property values on FfmpegSource");
    std::shared_ptr<IUnknown> unknown = node;
    EXPECT_TRUE(query_interface_from_shared<IFileSystemSource>(unknown));
    EXPECT_TRUE(query_interface_from_shared<IFfmpegSourcePrivate>(unknown));
    EXPECT_TRUE(query_interface_from_shared<INodeStateObserver>(unknown));
    // These two interfaces are deliberately expected to be absent: a query for them must give
    // null, just as the queries above must not.
    EXPECT_FALSE(query_interface_from_shared<IRequestMapper>(unknown));
    EXPECT_FALSE(query_interface_from_shared<INodePropertyPolicy>(unknown));
    EXPECT_EQ(node->get_weak_self().lock(), node);
    // The trace tag is the first eight hex digits of the node id, the part before the first dash.
    EXPECT_EQ(source_trace_tag(uuid_literal("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")), "0a1b2c3d");

    // Uses a new hasher on every call, so each result covers only what the node writes at that
    // moment. The expected values are built by making the same writes by hand, which pins down
    // their order and integer widths as well as their content.
    auto hash_of = [&] {
        KEHasher hasher;
        EXPECT_TRUE(node->hash_private_data(hasher));
        return hasher.finish_u128();
    };
    KEHasher version;
    version.write_u32(linked_avcodec_version());
    EXPECT_EQ(hash_of(), version.finish_u128());
    // The override takes the place of the linked decoder version in the hash and is not added to
    // it: the expected hash holds the 7 alone. The mutable access is a temporary, released at the
    // end of this statement, before the node is hashed again.
    node->get_detail_mut()->get().decoder_version_override = 7;
    KEHasher overridden;
    overridden.write_u32(7);
    EXPECT_EQ(hash_of(), overridden.finish_u128());
    // An offset appends its tick count as a signed 64-bit value and then its time base, here 96000
    // ticks of 1/48000, or 2 s. Without an offset nothing is written for it, which is why the two
    // earlier hashes contain only the version.
    ASSERT_TRUE(node->set_start_offset(Timestamp{96000.0, Timebase{1, 48000}}));
    KEHasher offset;
    offset.write_u32(7);
    offset.write_i64(96000);
    Timebase{1, 48000}.hash(offset);
    EXPECT_EQ(hash_of(), offset.finish_u128());
}

}  // namespace
}  // namespace kestrel
