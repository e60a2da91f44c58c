// FfmpegDemuxer over generated files: opening only the named file, reading one stream, seeking to
// key frames, reopening for the beginning, read failures, and the key-frame index queries.
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_demuxer.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrel {
namespace {

using testing::TestMediaSpec;

// The value is a double, so a time may fall between two ticks: ms(0.4) is less than one
// millisecond tick.
Timestamp ms(double value) { return Timestamp{value, Timebase{1, 1000}}; }

// Gives each test a folder of its own for the files it generates.
class FfmpegDemuxerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name are both part of the path, so tests running at the same
        // time in different processes do not write over each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-demuxer-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // 24 frames per second with a key frame every 6: key frames at 0, 250, 500 and 750 ms, and one
    // stereo 48 kHz audio stream of 1 s beside it.
    std::filesystem::path video_file(const std::string& name = "clip.mkv",
                                     const std::string& container = "matroska") {
        // The video stream goes in first and the audio second, and the tests rely on that: index 0
        // is video, index 1 is audio. Six frames at 24 per second give the 250 ms between key
        // frames.
        TestMediaSpec spec;
        spec.container = container;
        spec.video.push_back({.frame_rate_num = 24, .gop = 6, .frames = 24});
        spec.audio.push_back({.codec = testing::TestStreamCodec::Flac, .samples = testing::test_ramp(48000)});
        const auto path = dir_ / name;
        EXPECT_TRUE(testing::write_test_media(path, spec).has_value());
        return path;
    }

    std::filesystem::path dir_;
};

// Records a failed open together with its message and gives null. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::unique_ptr<FfmpegDemuxer> open_or_fail(const std::filesystem::path& path, std::uint32_t index) {
    auto demuxer = FfmpegDemuxer::open(path, index);
    EXPECT_TRUE(demuxer.has_value()) << (demuxer ? "" : demuxer.error().message());
    return demuxer ? std::move(*demuxer) : nullptr;
}

TEST_F(FfmpegDemuxerTest, OpeningChecksTheStreamIndexAndDiscardsTheOthers) {
    const auto path = video_file();
    // The file has the streams 0 and 1, so index 3 is refused as a bad argument rather than as a
    // read failure.
    const auto out_of_range = open_discarded_input(path, 3);
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(out_of_range.error().message(),
              "stream index 3 out of range for " + path.string() + " (2 streams)");

    auto input = open_discarded_input(path, 1);
    ASSERT_TRUE(input.has_value());
    // The stream that was not asked for is set to discard everything, which lets libavformat drop
    // its packets while reading. The chosen one keeps the default.
    EXPECT_EQ((*input)->streams[0]->discard, AVDISCARD_ALL);
    EXPECT_EQ((*input)->streams[1]->discard, AVDISCARD_DEFAULT);

    // A file that cannot be opened is an IOError. The test compares the message up to the colon
    // and leaves the reason that follows it open.
    const auto missing = open_discarded_input(dir_ / "missing.mkv", 0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().error_type(), ErrorType::IOError);
    EXPECT_TRUE(missing.error().message().starts_with("Failed to open per-stream demux context for " +
                                                      (dir_ / "missing.mkv").string() + ": "));
    // The folder exists, but it cannot be read as media, and it ends in the same error type as a
    // missing file.
    const auto folder = open_discarded_input(dir_, 0);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().error_type(), ErrorType::IOError);

    // Every stream's demuxer reads its own packets only.
    for (std::uint32_t index : {0u, 1u}) {
        auto demuxer = open_or_fail(path, index);
        int queued = 0;
        // Reads on through outcomes that queued nothing. Stopping at the first of those would end
        // the loop early, as a dropped packet is not the end of the input.
        for (DemuxOutcome got = demuxer->demux_one(); got.kind != DemuxOutcome::Kind::EndOfInput;
             got = demuxer->demux_one()) {
            // Matroska still hands over packets of discarded streams now and then; they are dropped.
            if (got.kind == DemuxOutcome::Kind::Queued) {
                EXPECT_EQ(got.stream_index, index);
                ++queued;
            } else {
                // With two streams, 1 - index is the other one, so a dropped packet still reports
                // the stream it came from.
                EXPECT_EQ(got.stream_index, 1 - index);
            }
        }
        // Without this check a demuxer that ended at once would pass the loop above.
        EXPECT_GT(queued, 0);
        EXPECT_TRUE(demuxer->at_end());
        // The end is lasting: asking again gives EndOfInput again.
        EXPECT_EQ(demuxer->demux_one().kind, DemuxOutcome::Kind::EndOfInput);
    }
}

// A demuxer built on an input open_file_input gave reads what a demuxer that opened the file
// itself reads, packet for packet, for each stream of a two-stream Matroska file and for a 16-bit
// WAV file (whose start FFmpeg probes while it reads the stream information), and checks the
// stream index as open does.
TEST_F(FfmpegDemuxerTest, AnAdoptedInputReadsAsAFreshOpenDoes) {
    // Holds the parts of a packet that are compared. The bytes are copied because the FfmpegPacket
    // they come from is released at the end of its loop turn.
    struct Packet {
        std::uint32_t stream = 0;
        std::int64_t pts = 0;
        std::vector<std::uint8_t> data;
        bool operator==(const Packet&) const = default;
    };
    // Each read is followed by emptying the queue, so the packets are collected in the order in
    // which the demuxer hands them out.
    auto read_all = [](FfmpegDemuxer& demuxer) {
        std::vector<Packet> packets;
        while (demuxer.demux_one().kind != DemuxOutcome::Kind::EndOfInput) {
            while (FfmpegPacket packet = demuxer.take_packet()) {
                packets.push_back(
                    Packet{static_cast<std::uint32_t>(packet->stream_index), packet->pts,
                           std::vector<std::uint8_t>(packet->data, packet->data + packet->size)});
            }
        }
        return packets;
    };
    const auto wav = dir_ / "tone.wav";
    ASSERT_TRUE(testing::write_test_audio(wav, {"wav", testing::TestAudioCodec::PcmS16, 48000, 2},
                                          testing::test_ramp(48000)));
    const auto mkv = video_file();
    const std::vector<std::pair<std::filesystem::path, std::uint32_t>> cases = {{mkv, 0}, {mkv, 1}, {wav, 0}};
    for (const auto& [path, index] : cases) {
        SCOPED_TRACE(path.filename().string() + " stream " + std::to_string(index));
        // Opening takes no stream index here. The choice of the stream and the discarding of the
        // others are left to adopt, and the loop below checks both. The input is moved into the
        // demuxer, so each case opens its own.
        auto opened = open_file_input(path);
        ASSERT_TRUE(opened.has_value());
        auto adopted = FfmpegDemuxer::adopt(path, index, std::move(*opened));
        ASSERT_TRUE(adopted.has_value()) << adopted.error().message();
        for (unsigned i = 0; i < (*adopted)->input()->nb_streams; ++i)
            EXPECT_EQ((*adopted)->input()->streams[i]->discard,
                      i == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL);
        auto fresh = open_or_fail(path, index);
        ASSERT_NE(fresh, nullptr);
        // The demuxer that opened the file itself is the reference. It must have read something,
        // since two empty lists would also be equal.
        const std::vector<Packet> want = read_all(*fresh);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(read_all(**adopted), want);
    }
    auto opened = open_file_input(wav);
    ASSERT_TRUE(opened.has_value());
    // A WAV file has one stream, so index 1 is the first one out of range.
    const auto out_of_range = FfmpegDemuxer::adopt(wav, 1, std::move(*opened));
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().message(),
              "stream index 1 out of range for " + wav.string() + " (1 streams)");
}

TEST_F(FfmpegDemuxerTest, ANameIsAFileNameNotAProtocol) {
    // Relative to the folder, the name reads as FFmpeg's concat protocol over a.wav and a missing
    // b.wav; opened as a file it is the 4,800-sample tone of its own.
    const auto previous = std::filesystem::current_path();
    // The name must be given without a folder in front, or it would no longer begin like a
    // protocol, so the test works from inside the folder.
    std::filesystem::current_path(dir_);
    // The two files differ in length, 480 samples against 4,800, so the count at the end tells
    // which of them was read.
    ASSERT_TRUE(testing::write_test_audio("a.wav", {"wav", testing::TestAudioCodec::PcmS16, 48000, 1},
                                          std::vector<float>(480, 0.5f)));
    ASSERT_TRUE(testing::write_test_audio("tone.wav", {"wav", testing::TestAudioCodec::PcmS16, 48000, 1},
                                          std::vector<float>(4800, 0.25f)));
    // The tone is written under a plain name and renamed afterwards, so the writer never has to
    // open the odd name itself.
    std::filesystem::rename("tone.wav", "concat:a.wav|b.wav");
    auto demuxer = FfmpegDemuxer::open("concat:a.wav|b.wav", 0);
    // The working directory is put back before the result is checked, because a failing ASSERT
    // leaves the test at that point.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(demuxer.has_value()) << demuxer.error().message();
    std::int64_t samples = 0;
    // The tone is 16-bit mono, so a packet holds size / 2 samples. One packet is taken for each
    // one queued.
    while ((*demuxer)->demux_one().kind == DemuxOutcome::Kind::Queued)
        samples += (*demuxer)->take_packet()->size / 2;
    EXPECT_EQ(samples, 4800);

    // A playlist whose entry is a local listener: opening it must never connect.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // The socket is non-blocking, so the accept at the end returns at once when nobody has
    // connected instead of hanging the test.
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, which lets the system pick a free one; getsockname reads it back
    // below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket listens before the playlist is opened. The kernel completes connections to a
    // listening socket by itself, so an attempt would be waiting in its queue when accept is
    // called.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto playlist = dir_ / "list.m3u8";
    // sin_port is kept in network byte order and must be converted before it is printed as a
    // number.
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:"
                            << ntohs(address.sin_port) << "/segment.ts\n#EXT-X-ENDLIST\n";
    // Opening may fail or succeed, and the test accepts both. If it succeeds, the packets are read
    // to the end, because a playlist's segments may be fetched as late as the first read.
    auto through_playlist = open_discarded_input(playlist, 0);
    if (through_playlist) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(through_playlist->get(), packet) >= 0) av_packet_unref(packet);
        av_packet_free(&packet);
    }
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    // EAGAIN means that no connection was waiting, which sets this result apart from an accept
    // that failed for another reason.
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
}

TEST_F(FfmpegDemuxerTest, SeeksToTheBeginningReopenOnlyAfterARead) {
    const auto path = video_file();
    auto demuxer = open_or_fail(path, 0);
    // Nothing has been read yet, so the input already stands at its beginning and the file is not
    // opened a second time.
    auto landed = demuxer->seek_to_pts(ms(0));
    ASSERT_TRUE(landed.has_value());
    EXPECT_EQ(demuxer->opens(), 1u);
    EXPECT_EQ(*landed, std::optional<Timestamp>(ms(0)));
    // The record names the stream, the target and the landing, the last two in ticks of the
    // stream.
    EXPECT_EQ(demuxer->last_seek(), (DemuxerSeekRecord{0, 0, 0}));
    // The seek has to read the packet it lands on to learn its time. That packet stays queued for
    // the next take, so it is not lost.
    EXPECT_EQ(demuxer->queued_packets(), 1u);

    // `opens_after` is the running total for the same demuxer: one open from the start and one
    // more for each case, so the order of the cases matters.
    struct Case {
        Timestamp target;
        std::uint64_t opens_after;
    };
    // Every seek below one tick after a read reopens; the first packet is read by each seek itself.
    const Case cases[] = {{ms(0), 2}, {ms(-40), 3}, {ms(0.4), 4}};
    for (const Case& c : cases) {
        (void)demuxer->demux_one();
        // A target before the start, such as -40 ms, also lands on the first packet at 0.
        landed = demuxer->seek_to_pts(c.target);
        ASSERT_TRUE(landed.has_value());
        EXPECT_EQ(demuxer->opens(), c.opens_after) << c.target.samples;
        EXPECT_EQ(*landed, std::optional<Timestamp>(ms(0)));
        // One packet is left, the landing itself. What was queued before the seek is gone, so old
        // packets cannot come out ahead of the new position.
        EXPECT_EQ(demuxer->queued_packets(), 1u);
    }
}

TEST_F(FfmpegDemuxerTest, SeeksLandOnTheKeyFrameAtOrBefore) {
    for (const auto& [name, container] : {std::pair{"clip.mkv", "matroska"}, std::pair{"clip.mp4", "mp4"}}) {
        auto demuxer = open_or_fail(video_file(name, container), 0);
        // Key frames lie at 0, 250, 500 and 750 ms. For 400 ms the nearer one, at 500, would be
        // too late, so the seek goes back to 250.
        auto landed = demuxer->seek_to_pts(ms(400));
        ASSERT_TRUE(landed.has_value()) << name;
        // There are two layers to check: the outer says whether the seek worked, the inner whether
        // it found a packet to land on.
        ASSERT_TRUE(landed->has_value()) << name;
        EXPECT_EQ(**landed, ms(250)) << name;
        EXPECT_EQ((*landed)->timebase, demuxer->stream_timebase());
        // The first packet taken after a seek is the landing itself. It has to be a key frame, as
        // a decoder cannot begin with a frame that depends on earlier ones.
        auto first = demuxer->take_packet();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first->flags & AV_PKT_FLAG_KEY, 0) << name;
        // A target past the beginning is reached by seeking in the open file. A packet has been
        // read for it, so the demuxer no longer counts as being at the start.
        EXPECT_EQ(demuxer->opens(), 1u);
        EXPECT_FALSE(demuxer->at_start());
    }
}

// Audio in the containers' own time bases: Matroska 1/1000 and MPEG-TS 1/90000, starting at 2 s.
// A seek lands at or before its target, in the stream time base; the beginning is the first packet.
TEST_F(FfmpegDemuxerTest, AudioSeeksLandInTheStreamTimeBase) {
    struct Case {
        const char* name;
        const char* container;
        testing::TestStreamCodec codec;
        Timebase timebase;
    };
    const Case cases[] = {
        {"tone.mkv", "matroska", testing::TestStreamCodec::Flac, {1, 1000}},
        {"tone.ts", "mpegts", testing::TestStreamCodec::Aac, {1, 90000}},
    };
    for (const Case& c : cases) {
        TestMediaSpec spec;
        spec.container = c.container;
        // Three seconds of audio starting at sample 2 * 48000, so the stream runs from 2 s to 5 s
        // and has no packet at time zero.
        spec.audio.push_back(
            {.codec = c.codec, .samples = testing::test_ramp(3 * 48000), .first_sample = 2 * 48000});
        const auto path = dir_ / c.name;
        ASSERT_TRUE(testing::write_test_media(path, spec).has_value()) << c.name;
        auto demuxer = open_or_fail(path, 0);
        ASSERT_NE(demuxer, nullptr) << c.name;
        EXPECT_EQ(demuxer->stream_timebase(), c.timebase) << c.name;

        ASSERT_EQ(demuxer->demux_one().kind, DemuxOutcome::Kind::Queued) << c.name;
        const std::int64_t first_pts = demuxer->take_packet()->pts;
        // The bound lies 100 ms below the 2 s start, since the first packet may carry a time
        // slightly before the first sample.
        EXPECT_GE(Timestamp(static_cast<double>(first_pts), c.timebase), ms(1900)) << c.name;

        // The target lies well inside the 2 s to 5 s of audio, so a landing after 2 s shows that
        // the seek did not simply fall back to the beginning.
        const Timestamp target = ms(3500);
        auto landed = demuxer->seek_to_pts(target);
        ASSERT_TRUE(landed.has_value()) << c.name;
        ASSERT_TRUE(landed->has_value()) << c.name;
        EXPECT_EQ((*landed)->timebase, c.timebase) << c.name;
        EXPECT_LE(**landed, target) << c.name;
        EXPECT_GT(**landed, ms(2000)) << c.name;
        // The target is recorded after conversion to the stream's time base: 3500 ms is 3,500
        // ticks at 1/1000 and 315,000 at 1/90000.
        EXPECT_EQ(demuxer->last_seek()->target_samples,
                  target.convert_to_timebase(c.timebase).whole_samples());

        // Packets have been read, so going to the beginning opens the file again, which makes two
        // opens. The landing is the first packet's own time near 2 s and not the requested 0.
        landed = demuxer->seek_to_pts(ms(0));
        ASSERT_TRUE(landed.has_value() && landed->has_value()) << c.name;
        EXPECT_EQ(demuxer->opens(), 2u) << c.name;
        EXPECT_EQ((*landed)->samples, static_cast<double>(first_pts)) << c.name;
    }
}

// A WAV file is read in packets of up to 64 KiB once its stream information is read (16-bit PCM
// is probed over its first packets there, at the 4096-byte default), and the packets still hold
// every frame in order: each starts where the one before it ended, also after a seek, and
// together they hold the whole file.
TEST_F(FfmpegDemuxerTest, WavPacketsAreLargeAndHoldEveryFrameInOrder) {
    struct Case {
        testing::TestAudioCodec codec;
        int channels;
        std::int64_t frame_bytes;
    };
    // Both formats come to 4 bytes a frame, 2 channels of 2 bytes and 1 channel of 4, so the same
    // sizes hold for both.
    const Case cases[] = {{testing::TestAudioCodec::PcmS16, 2, 4}, {testing::TestAudioCodec::PcmF32, 1, 4}};
    // At 4 bytes a frame the file holds 800,000 bytes, more than twelve packets of 65,536, so
    // full-size packets must occur.
    constexpr std::int64_t kFrames = 200'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const auto path = dir_ / "tone.wav";
        ASSERT_TRUE(testing::write_test_audio(path,
                                              {"wav", c.codec, 48000, static_cast<std::uint16_t>(c.channels)},
                                              testing::test_ramp(kFrames, c.channels)));
        auto demuxer = open_or_fail(path, 0);
        ASSERT_NE(demuxer, nullptr);
        // The frames from `from` to the end, packet after packet; the largest packet.
        auto read_from = [&](std::int64_t from) {
            // Packet times are compared with frame numbers, because one tick of this stream is one
            // frame.
            std::int64_t next = from;
            int largest = 0;
            while (demuxer->demux_one().kind != DemuxOutcome::Kind::EndOfInput) {
                while (FfmpegPacket packet = demuxer->take_packet()) {
                    // A time above `next` would mean missing frames and one below it repeated
                    // frames.
                    EXPECT_EQ(packet->pts, next);
                    // No frame is split between two packets; otherwise the division in the next
                    // step would lose bytes.
                    EXPECT_EQ(packet->size % c.frame_bytes, 0);
                    next += packet->size / c.frame_bytes;
                    largest = std::max(largest, packet->size);
                }
            }
            // Reaching the frame count of the file shows that nothing is missing at the end, which
            // comparing the packets with each other would not reveal.
            EXPECT_EQ(next, kFrames);
            return largest;
        };
        EXPECT_EQ(read_from(0), 65536);
        // PCM has no key frames to go back to, so the seek lands on exactly the frame asked for.
        auto landed = demuxer->seek_to_pts(Timestamp{100'000, Timebase{1, 48000}});
        ASSERT_TRUE(landed.has_value() && landed->has_value());
        EXPECT_EQ((*landed)->samples, 100'000);
        // The landing packet is still queued from the seek. The first emptying of the queue takes
        // it ahead of the packet read after it, so counting can begin at 100,000.
        EXPECT_EQ(read_from(100'000), 65536);
        // The next case writes its file under the same name.
        std::filesystem::remove(path);
    }
}

TEST_F(FfmpegDemuxerTest, ASeekPastTheLastPacketEndsTheInput) {
    const auto path = dir_ / "tone.wav";
    // 1,000 samples at 1000 Hz last one second, and one sample is one millisecond, so the target
    // of 60,000 ms is also 60,000 in the stream's ticks.
    ASSERT_TRUE(testing::write_test_audio(path, {"wav", testing::TestAudioCodec::PcmS16, 1000, 1},
                                          std::vector<float>(1000, 0.25f)));
    auto demuxer = open_or_fail(path, 0);
    auto landed = demuxer->seek_to_pts(ms(60'000));
    ASSERT_TRUE(landed.has_value());
    // A target past the end is not an error: the seek succeeds, lands on nothing and leaves the
    // demuxer at its end.
    EXPECT_EQ(*landed, std::nullopt);
    EXPECT_TRUE(demuxer->at_end());
    ASSERT_TRUE(demuxer->last_seek().has_value());
    // The seek is recorded even though it landed nowhere. The empty landing is what tells it from
    // a landing at 0.
    EXPECT_EQ(demuxer->last_seek()->landed_samples, std::nullopt);
    EXPECT_EQ(demuxer->last_seek()->target_samples, 60'000);
    EXPECT_EQ(demuxer->last_seek()->debug(),
              "DemuxerSeekRecord { stream_index: 0, target_samples: 60000, landed_samples: None }");
    EXPECT_EQ(demuxer->demux_one().kind, DemuxOutcome::Kind::EndOfInput);

    // A later seek clears the end again.
    landed = demuxer->seek_to_pts(ms(500));
    ASSERT_TRUE(landed.has_value());
    EXPECT_TRUE(landed->has_value());
    EXPECT_FALSE(demuxer->at_end());
}

TEST_F(FfmpegDemuxerTest, PutBackPacketsComeFirst) {
    auto demuxer = open_or_fail(video_file(), 0);
    // One read may queue nothing, when the packet belongs to the other stream, so this reads until
    // two are there.
    while (demuxer->queued_packets() < 2)
        ASSERT_NE(demuxer->demux_one().kind, DemuxOutcome::Kind::EndOfInput);
    // Raw pointers identify the packets after their ownership has moved on. They are compared and
    // never followed.
    AVPacket* a = nullptr;
    AVPacket* b = nullptr;
    {
        auto first = demuxer->take_packet();
        auto second = demuxer->take_packet();
        a = first.get();
        b = second.get();
        // Each packet put back goes to the front, so the later one has to go back first to restore
        // the original order.
        demuxer->put_back_packet(std::move(second));
        demuxer->put_back_packet(std::move(first));
    }
    // A newly allocated packet without data is put back as well; since it goes last, it comes out
    // first.
    FfmpegPacket c(av_packet_alloc());
    AVPacket* c_raw = c.get();
    demuxer->put_back_packet(std::move(c));
    EXPECT_EQ(demuxer->take_packet().get(), c_raw);
    EXPECT_EQ(demuxer->take_packet().get(), a);
    EXPECT_EQ(demuxer->take_packet().get(), b);
    // Taking from an empty queue gives null and does not read on in the file, although there is
    // more to read.
    EXPECT_EQ(demuxer->take_packet(), nullptr);
}

TEST_F(FfmpegDemuxerTest, FailedReadsAreSkippedUntilSixtyFourInARow) {
    const auto path = video_file();
    // Tries one failure less than the limit and then exactly the limit, both for a plain read and
    // for the read inside a seek.
    for (const int failures : {kMaxConsecutiveReadFailures - 1, kMaxConsecutiveReadFailures}) {
        for (const bool in_seek : {false, true}) {
            auto demuxer = open_or_fail(path, 0);
            int left = failures;
            // Stands in for the call that reads a packet: it fails `left` times with an I/O error
            // and then reads the real file. The error is not FFmpeg's end-of-file code, so ending
            // the input must come from counting the failures.
            demuxer->set_packet_reader([&left](AVFormatContext* input, AVPacket* packet) {
                if (left > 0) {
                    --left;
                    return AVERROR(EIO);
                }
                return av_read_frame(input, packet);
            });
            const bool ends = failures == kMaxConsecutiveReadFailures;
            if (in_seek) {
                // At the limit the seek itself still succeeds but has no landing, as with a target
                // past the end. One failure fewer and the following read supplies the packet.
                auto landed = demuxer->seek_to_pts(ms(300));
                ASSERT_TRUE(landed.has_value());
                EXPECT_EQ(landed->has_value(), !ends) << failures;
            } else {
                EXPECT_EQ(demuxer->demux_one().kind,
                          ends ? DemuxOutcome::Kind::EndOfInput : DemuxOutcome::Kind::Queued)
                    << failures;
            }
            // Either way in, giving up leaves the demuxer at its end, while failures below the
            // limit leave no trace there.
            EXPECT_EQ(demuxer->at_end(), ends) << failures << " in seek " << in_seek;
        }
    }
}

TEST_F(FfmpegDemuxerTest, ALandedPacketWithoutATimeLandsAtZero) {
    auto demuxer = open_or_fail(video_file(), 0);
    // Reads the real packets and takes away their presentation time, which AV_NOPTS_VALUE marks as
    // unknown.
    demuxer->set_packet_reader([](AVFormatContext* input, AVPacket* packet) {
        const int read = av_read_frame(input, packet);
        if (read >= 0) packet->pts = AV_NOPTS_VALUE;
        return read;
    });
    auto landed = demuxer->seek_to_pts(ms(500));
    ASSERT_TRUE(landed.has_value());
    ASSERT_TRUE(landed->has_value());
    // The key frame at 500 ms was found, but its packet has no time to report, so the landing
    // counts as 0. Neither the target nor the marker value is passed on.
    EXPECT_EQ((*landed)->samples, 0.0);
    EXPECT_EQ(demuxer->last_seek()->landed_samples, std::optional<std::int64_t>(0));
}

TEST_F(FfmpegDemuxerTest, KeyFrameQueriesReadTheIndex) {
    auto demuxer = open_or_fail(video_file(), 0);
    struct Case {
        double at_ms;
        std::optional<double> keyframe_ms;
        std::optional<std::int64_t> gop_ticks;
    };
    // The length in the third column reaches back to the previous key frame: 999 ms gives 750, and
    // 750 - 500 = 250 ticks although no key frame follows. At 249 and 0 ms the key frame is the
    // one at 0, which has none before it, so there is no length.
    const Case cases[] = {
        {400, 250, 250}, {500, 500, 250}, {999, 750, 250}, {249, 0, std::nullopt}, {0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // A time exactly on a key frame finds that one: 500 gives 500 and not 250.
        const auto keyframe = demuxer->query_keyframe_at_or_before(ms(c.at_ms));
        ASSERT_EQ(keyframe.has_value(), c.keyframe_ms.has_value()) << c.at_ms;
        if (keyframe) {
            EXPECT_EQ(*keyframe, ms(*c.keyframe_ms)) << c.at_ms;
        }
        // The pair is missing as a whole when there is no length, even though the plain query
        // above does find the key frame at 0.
        const auto gop = demuxer->keyframe_and_gop_at_or_before(ms(c.at_ms));
        ASSERT_EQ(gop.has_value(), c.gop_ticks.has_value()) << c.at_ms;
        if (gop) {
            EXPECT_EQ(gop->first, ms(*c.keyframe_ms)) << c.at_ms;
            EXPECT_EQ(gop->second, *c.gop_ticks) << c.at_ms;
        }
    }
    // Answering from the index leaves the read position alone and needs no second open.
    EXPECT_EQ(demuxer->opens(), 1u);
    EXPECT_TRUE(demuxer->at_start());  // the queries never read

    // An MPEG-TS stream's index has no entries before anything was read.
    TestMediaSpec ts;
    ts.container = "mpegts";
    ts.audio.push_back({.codec = testing::TestStreamCodec::Aac, .samples = testing::test_ramp(48000)});
    const auto ts_path = dir_ / "tone.ts";
    ASSERT_TRUE(testing::write_test_media(ts_path, ts).has_value());
    auto ts_demuxer = open_or_fail(ts_path, 0);
    EXPECT_EQ(ts_demuxer->stream_timebase(), (Timebase{1, 90000}));
    // With no index entries the query answers nothing. It does not read ahead to look for a key
    // frame.
    EXPECT_EQ(ts_demuxer->query_keyframe_at_or_before(ms(500)), std::nullopt);
}

}  // namespace
}  // namespace kestrel
