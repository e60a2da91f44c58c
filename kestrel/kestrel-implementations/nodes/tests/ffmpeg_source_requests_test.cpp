// FfmpegSource's request phases and decode tasks over generated files: the decision rules as tables
// (buffer settings, video seeks, audio frame placement, PCM interleaving), admission within the
// decode budgets, audio pulled sample-exact and video frame-accurate through the real executor and
// task executor, end-of-file silence, cancellation and failure teardown.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/domains/host_memory.hpp"
#include "kestrel/kestrel-implementations/domains/task_executor.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace kestrel {
namespace {

using testing::TestMediaSpec;
using testing::TestStreamCodec;

// ------------------------------------------------------------------ rules

TEST(MediaSourceRules, DecodeBufferSettings) {
    std::map<std::string, std::optional<std::string>> env;
    set_source_environment_reader([&](std::string_view name) -> std::optional<std::string> {
        auto found = env.find(std::string(name));
        return found == env.end() ? std::nullopt : found->second;
    });
    struct Case {
        std::optional<std::string> value;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"250", 250},
        {"+250", 250},
        {"0", 1000},
        {"-250", 1000},
        {"250ms", 1000},
        {"", 1000},
        {" 250", 1000},
        {std::nullopt, 1000},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", 1000},
    };
    for (const Case& c : cases) {
        env["KE_AUDIO_DECODE_BUFFER_MS"] = c.value;
        EXPECT_EQ(decode_buffer_setting("KE_AUDIO_DECODE_BUFFER_MS", 1000), c.expected)
            << c.value.value_or("unset");
    }
    set_source_environment_reader({});
}

TEST(MediaSourceRules, VideoSeekChoice) {
    // Milliseconds, 24 frames a second: a frame is 41 ticks.
    using Gop = std::optional<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::int64_t target, start;
        std::optional<std::int64_t> decoder;
        Gop keyframe_gop;
        std::optional<std::int64_t> early;
        std::optional<std::int64_t> expected;
        const char* what;
    };
    const std::vector<Case> cases = {
        {500, 2000, std::nullopt, std::nullopt, std::nullopt, 2000, "no position, before the start"},
        {5000, 0, std::nullopt, std::nullopt, std::nullopt, 5000, "no position"},
        {31000, 0, 10000, Gop{{30000, 2000}}, 28000, 30000, "far key frame"},
        {30041, 0, 10000, Gop{{30000, 2000}}, 29000, 29000, "one frame past it: the early key frame"},
        {30041, 0, 10000, Gop{{30000, 2000}}, 11000, std::nullopt, "early key frame inside the GOP"},
        {30041, 0, 10000, Gop{{30000, 2000}}, std::nullopt, std::nullopt, "no early key frame"},
        {10800, 0, 10000, Gop{{10500, 2000}}, 10000, std::nullopt, "key frame inside the GOP"},
        {5000, 0, 10000, Gop{{4000, 2000}}, 3000, 5000, "behind the decoder"},
        {500, 2000, 10000, Gop{{0, 2000}}, 0, std::nullopt, "behind the decoder and the start"},
        {12000, 0, 10000, std::nullopt, std::nullopt, std::nullopt, "first key frame: no GOP"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_video_seek(c.target, c.start, c.decoder, c.keyframe_gop, c.early, 41), c.expected)
            << c.what;
}

TEST(MediaSourceRules, AudioFramePlacement) {
    using Kind = AudioPlacement::Kind;
    struct Case {
        bool armed;
        std::optional<std::int64_t> pts, reanchor;
        std::int64_t slack;
        AudioPlacement expected;
    };
    const std::int64_t end = 4800;
    const std::vector<Case> cases = {
        {true, std::nullopt, 900, 1, {Kind::At, 900}},
        {true, std::nullopt, std::nullopt, 1, {Kind::At, end}},
        {true, 7000, 6000, 1, {Kind::At, 7000}},
        {true, 4000, std::nullopt, 1, {Kind::Drop, 4000}},
        {true, end, std::nullopt, 1, {Kind::At, end}},
        {true, 9600, std::nullopt, 1, {Kind::Gap, 9600}},
        {false, std::nullopt, 900, 1, {Kind::At, 900}},
        {false, std::nullopt, std::nullopt, 1, {Kind::At, end}},
        {false, 100, std::nullopt, 1, {Kind::At, end}},  // its own time stamp is ignored
        {false, 960, 1000, 1, {Kind::At, 960}},
        // A millisecond time stamp rounds: within one tick of the end it is the end.
        {true, end + 40, std::nullopt, 48, {Kind::At, end}},
        {true, end - 40, std::nullopt, 48, {Kind::At, end}},
        {true, end + 48, std::nullopt, 48, {Kind::Gap, end + 48}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(place_audio_frame(c.armed, c.pts, c.reanchor, end, c.slack), c.expected)
            << c.armed << " " << c.pts.value_or(-1) << " " << c.reanchor.value_or(-1);
    }
}

struct FrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

std::unique_ptr<AVFrame, FrameFree> audio_frame(AVSampleFormat format, int channels, int samples) {
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = format;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

TEST(MediaSourceRules, InterleavedPcm) {
    auto packed = audio_frame(AV_SAMPLE_FMT_S16, 2, 1024);
    for (int i = 0; i < 2048; ++i)
        reinterpret_cast<std::int16_t*>(packed->data[0])[i] = static_cast<std::int16_t>(i);
    const std::vector<std::uint8_t> bytes = extract_interleaved_pcm(*packed);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(std::memcmp(bytes.data(), packed->data[0], 4096), 0);

    // Planar frames interleave, ten channels as well as two (planes past the eighth included).
    for (int channels : {2, 10}) {
        auto planar = audio_frame(AV_SAMPLE_FMT_FLTP, channels, 1024);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 1024; ++i)
                reinterpret_cast<float*>(planar->extended_data[c])[i] = static_cast<float>(c * 10000 + i);
        const std::vector<std::uint8_t> out = extract_interleaved_pcm(*planar);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(channels) * 1024 * 4);
        const auto* samples = reinterpret_cast<const float*>(out.data());
        for (int i = 0; i < 1024; i += 511)
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ(samples[i * channels + c], static_cast<float>(c * 10000 + i)) << channels;
    }
    auto empty = audio_frame(AV_SAMPLE_FMT_S16, 2, 16);
    av_frame_unref(empty.get());
    empty->format = AV_SAMPLE_FMT_S16;
    empty->nb_samples = 16;
    av_channel_layout_default(&empty->ch_layout, 2);
    EXPECT_THROW((void)extract_interleaved_pcm(*empty), std::logic_error);
}

// ------------------------------------------------------------------ node fixture

std::vector<std::uint8_t> s16_bytes(std::span<const float> interleaved) {
    std::vector<std::uint8_t> out(interleaved.size() * 2);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        const auto v =
            static_cast<std::int16_t>(std::clamp(std::round(interleaved[i] * 32768.0f), -32768.0f, 32767.0f));
        std::memcpy(out.data() + 2 * i, &v, 2);
    }
    return out;
}

// A WAV file of one 16-bit stream holding `samples`.
TestMediaSpec s16_wav(std::vector<float> samples) {
    TestMediaSpec spec;
    spec.container = "wav";
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = std::move(samples)});
    return spec;
}

class MediaRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-media-requests-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        set_source_environment_reader([this](std::string_view name) -> std::optional<std::string> {
            std::lock_guard lock(env_mutex_);
            auto found = env_.find(std::string(name));
            return found == env_.end() ? std::nullopt : std::optional(found->second);
        });
    }
    void TearDown() override {
        consumers_.clear();
        extra_inputs_.clear();
        // The executor goes after the node.
        release_node();
        tasks_.reset();
        set_source_environment_reader({});
        std::filesystem::remove_all(dir_);
    }
    // Drops the node; a task still running holds it for its step.
    void release_node() {
        std::weak_ptr<FfmpegSource> gone = node_;
        node_.reset();
        for (int i = 0; i < 400 && !gone.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Opens `path` on an executor of one task slot and returns that slot held, so nothing
    // decodes; the first stream's accumulator holds `first` (its first 1000 samples), their end
    // published where `publish` says so.
    std::shared_ptr<ITaskExecutorReservation> open_undecoded(const std::filesystem::path& path,
                                                             const std::vector<std::uint8_t>& first,
                                                             bool publish) {
        tasks_ = std::make_shared<TaskExecutorDomain>(1, 1);
        open(path, nullptr, tasks_);
        std::shared_ptr<ITaskExecutorReservation> slot = tasks_->reserve_task_slot_for_cores(1);
        EXPECT_NE(slot, nullptr);
        auto stream = stream_of(0);
        std::lock_guard lock(stream->audio_mutex);
        stream->audio->accumulator.reset(0);
        EXPECT_TRUE(stream->audio->accumulator.push_samples(0, first, 1000));
        if (publish) stream->publish_end();
        return slot;
    }
    // The end of one case of a table that opens its own node: the slot, the consumers and the node go.
    void end_case(std::shared_ptr<ITaskExecutorReservation>& slot) {
        slot.reset();
        consumers_.clear();
        release_node();
    }

    void set_env(const std::string& name, const std::string& value) {
        std::lock_guard lock(env_mutex_);
        env_[name] = value;
    }

    std::filesystem::path write(const std::string& name, const TestMediaSpec& spec) {
        const auto path = dir_ / name;
        auto written = testing::write_test_media(path, spec);
        EXPECT_TRUE(written) << (written ? "" : written.error().message());
        return path;
    }

    // One stream of a table of audio files: its file name, muxer and codec.
    struct AudioFile {
        std::string name, muxer;
        TestStreamCodec codec;
    };
    // Writes `samples` as the file's one audio stream and opens it afresh; true when it opened
    // and its stream decodes to `format`.
    [[nodiscard]] bool open_audio_file(const AudioFile& file, const std::vector<float>& samples,
                                       AudioSampleFormat format) {
        TestMediaSpec spec;
        spec.container = file.muxer;
        spec.audio.push_back({.codec = file.codec, .samples = samples});
        const auto path = write(file.name, spec);
        consumers_.clear();
        open(path);
        if (HasFatalFailure()) return false;
        auto stream = stream_of(0);
        std::lock_guard lock(stream->audio_mutex);
        EXPECT_EQ(stream->audio->sample_format, format) << file.name;
        return stream->audio->sample_format == format;
    }

    // Opens the file and connects every pin to a consumer of its own.
    void open(const std::filesystem::path& path, std::shared_ptr<IHostMemoryLedgerDomain> ledger = nullptr,
              std::shared_ptr<ITaskExecutorDomain> tasks = nullptr) {
        node_ = make_ffmpeg_source(nullptr, std::move(ledger), std::move(tasks));
        ASSERT_TRUE(node_->open_path(path.string()));
        // The first pin through a consumer (which walks the node to Prepared), the others to inputs
        // of their own, so every stream counts as connected.
        const auto pins = node_->get_output_pins();
        for (std::size_t i = 1; i < pins.size(); ++i) {
            auto input = construct_from<IInputPin>(IID_IMockInputPin);
            ASSERT_TRUE(input && pins[i]->connect_to_input_pin(input));
            extra_inputs_.push_back(std::move(input));
        }
        auto consumer = testing::TestConsumer::connect(node_, pins.at(0), {});
        ASSERT_TRUE(consumer) << consumer.error().message();
        consumers_.push_back(std::move(*consumer));
        // The other pins are Prepared as the walk left the first one.
        for (std::size_t i = 1; i < pins.size(); ++i) {
            NodeState state = NodeState::Connected;
            for (NodeState next : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared}) {
                if (node_->executor()->get_pin_state(pins[i]->get_pin_id()) == next) continue;
                state = next;
                auto moved = node_->executor()->set_pin_state(pins[i]->get_pin_id(), state);
                ASSERT_TRUE(moved) << debug(node_->executor()->get_pin_state(pins[i]->get_pin_id())) << ": "
                                   << moved.error().message();
            }
            ASSERT_EQ(node_->executor()->get_pin_state(pins[i]->get_pin_id()), NodeState::Prepared);
        }
    }
    Uuid pin(std::size_t i) const { return node_->get_output_pins().at(i)->get_pin_id(); }
    std::shared_ptr<FfmpegStream> stream_of(std::size_t pin_index) const {
        auto access = node_->get_detail();
        return access->get().streams.at(access->get().pin_to_stream.at(pin(pin_index)));
    }

    // A request driven through the node's phases directly (not through an executor).
    struct Driven {
        SharedRequest shared;
        LocalRequest local;
    };
    // The case of the two tests of a task full of its stream's decode budget (defined beside them).
    void expect_the_slot_goes_to_the_next_stream(std::vector<std::int64_t> first_starts);
    // The node's state for a request. The node's id is read before the request is locked: the node
    // takes a request's lock while holding its own, never the other way round.
    std::optional<RequestState> state_of(const Driven& request) const {
        const auto node_id = node_->get_node_id();
        return request.shared->read()->query_request_state_for_node(node_id);
    }
    // Each with a semaphore of its own unless one is given.
    Driven request_at(std::size_t pin_index, const Timestamp& start, std::uint64_t length,
                      std::shared_ptr<Semaphore> semaphore = nullptr) {
        if (!semaphore) semaphore = Semaphore::new_shared(0, 1u << 20);
        SharedRequest shared = Request::new_shared(std::move(semaphore), 1, start, length);
        LocalRequest local(shared);
        local.requesting_pin_id = pin(pin_index);
        return Driven{shared, std::move(local)};
    }
    // prepare and reserve until admitted; the reserve pending flag of the last pass.
    KestrelResult<bool> admit(Driven& request, int passes = 8) {
        const std::optional<TimeRange> playable = node_->get_detail()->get().playable_range;
        if (auto prepared = node_->prepare_request(request.local, playable); !prepared)
            return std::unexpected(prepared.error());
        KestrelResult<bool> pending = true;
        for (int pass = 0; pass < passes && pending && *pending; ++pass)
            pending = node_->reserve_request(nullptr, request.local);
        return pending;
    }
    // execute until it stops being pending, waiting on the request's semaphore between passes.
    KestrelResult<bool> run(Driven& request, int milliseconds = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            auto pending = node_->execute_request(request.local);
            if (!pending || !*pending || std::chrono::steady_clock::now() > deadline) return pending;
            (void)request.shared->read()->semaphore()->wait_with_timeout(5);
        }
    }
    std::vector<std::uint8_t> audio_bytes(const LocalRequest& local) {
        auto produced = local.get_produced_resources();
        if (produced.size() != 1) return {};
        auto buffer = query_interface_from_shared<IHostAudioBuffer>(produced[0]);
        if (!buffer) return {};
        auto data = buffer->get_sample_data();
        return {data.begin(), data.end()};
    }
    // No handle at all, or (with `claims_allowed`) none whose task was submitted.
    bool no_decode_task_left(bool claims_allowed = false) {
        for (std::size_t i = 0; i < node_->get_output_pins().size(); ++i) {
            auto stream = stream_of(i);
            std::lock_guard lock(stream->decode_task_mutex);
            if (stream->decode_task && (!claims_allowed || stream->decode_task->submitted)) return false;
        }
        return true;
    }

    std::filesystem::path dir_;
    std::shared_ptr<TaskExecutorDomain> tasks_;  // a test's own executor, outliving the node
    std::vector<std::shared_ptr<IInputPin>> extra_inputs_;
    std::mutex env_mutex_;
    std::map<std::string, std::string> env_;
    std::shared_ptr<FfmpegSource> node_;
    std::vector<std::unique_ptr<testing::TestConsumer>> consumers_;
};

// A Matroska file of two float streams of 4,800 samples each.
TestMediaSpec two_float_streams() {
    TestMediaSpec spec;
    spec.container = "matroska";
    spec.audio.push_back({.codec = TestStreamCodec::PcmF32, .samples = testing::test_ramp(4800)});
    spec.audio.push_back({.codec = TestStreamCodec::PcmF32, .samples = testing::test_ramp(4800)});
    return spec;
}

std::uint64_t reservation_size(const std::shared_ptr<IUnknown>& reservation) {
    auto sized = query_interface_from_shared<IResourceReservation>(reservation);
    return sized ? sized->get_resource_size() : 0;
}

TEST_F(MediaRequestsTest, DecodeBudgetsFromTheDefaultsAndTheSettings) {
    TestMediaSpec spec;
    spec.container = "matroska";
    spec.video.push_back({.width = 1920, .height = 1080, .gop = 1, .frames = 1});
    spec.audio.push_back({.codec = TestStreamCodec::PcmF32, .samples = testing::test_ramp(4800)});
    open(write("budgets.mkv", spec));
    auto video = stream_of(0);
    auto audio = stream_of(1);
    ASSERT_TRUE(video->video && audio->audio);

    struct Case {
        std::string audio_ms, video_frames;
        int decoder_width;
        std::uint64_t audio_bytes, video_bytes, ring;
    };
    const std::vector<Case> cases = {
        {"", "", 1920, 384000, 18662400, 3},       {"250", "8", 1920, 96000, 8 * 6220800, 8},
        {"+250", "0", 1920, 96000, 18662400, 3},   {"-250", "x", 0, 384000, 3 * 6220800, 3},
        {"250ms", "3", 0, 384000, 3 * 6220800, 3},
    };
    for (const Case& c : cases) {
        set_env("KE_AUDIO_DECODE_BUFFER_MS", c.audio_ms);
        set_env("KE_VIDEO_DECODE_BUFFER_FRAMES", c.video_frames);
        {
            std::lock_guard lock(video->video->decoder_mutex);
            video->video->decoder_state.decoder->width = c.decoder_width;
        }
        auto reserved = node_->try_pre_reserve_stream_buffers();
        ASSERT_TRUE(reserved && *reserved) << c.audio_ms;
        EXPECT_TRUE(node_->get_detail()->get().buffers_reserved);
        {
            std::lock_guard lock(audio->audio_mutex);
            EXPECT_EQ(audio->audio->buffer_budget_bytes, c.audio_bytes) << c.audio_ms;
            EXPECT_EQ(reservation_size(audio->audio->buffer_reservation), c.audio_bytes);
        }
        std::lock_guard lock(video->video->ring_mutex);
        EXPECT_EQ(reservation_size(video->video->buffer_reservation), c.video_bytes) << c.video_frames;
        EXPECT_EQ(video->video->ring.size(), c.ring);
    }
}

TEST_F(MediaRequestsTest, ALedgerThatRefusesTheSecondBudgetKeepsNothing) {
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(500000);  // one 384,000-byte budget fits
    open(write("two.mkv", two_float_streams()), ledger);
    for (int attempt = 0; attempt < 2; ++attempt) {
        Driven request = request_at(0, Timestamp{0.0, {1, 48000}}, 1024);
        auto pending = admit(request, 1);
        ASSERT_TRUE(pending);
        EXPECT_TRUE(*pending);
        EXPECT_FALSE(node_->get_detail()->get().buffers_reserved);
        EXPECT_EQ(ledger->get_resource_status().used, 0u);
        EXPECT_EQ(ledger->get_reservation_count(), 0u);
        EXPECT_EQ(state_of(request), RequestState::AwaitingResources);
    }
}

// The first prepare builds one stream's demuxer on the input the node read the streams from when
// it opened the file, the others on inputs of their own: each reads the file as the file states
// it. Matroska gives its streams no duration, which the node reads from the container's end.
TEST_F(MediaRequestsTest, TheDemuxersSeeTheFileAsItStatesItself) {
    const auto path = write("two.mkv", two_float_streams());
    open(path);
    Driven request = request_at(0, Timestamp{0.0, {1, 48000}}, 1024);
    ASSERT_TRUE(admit(request, 1));
    EXPECT_FALSE(node_->get_detail()->get().opened_input) << "the kept input went to a demuxer";
    for (std::size_t pin_index : {0u, 1u}) {
        SCOPED_TRACE(pin_index);
        const std::shared_ptr<FfmpegStream> stream = stream_of(pin_index);
        std::lock_guard lock(stream->demuxer_mutex);
        ASSERT_TRUE(stream->demuxer);
        const std::uint32_t index = stream->demuxer->stream_index();
        auto fresh = open_discarded_input(path, index);
        ASSERT_TRUE(fresh.has_value());
        const AVFormatContext* input = stream->demuxer->input();
        ASSERT_EQ(input->nb_streams, (*fresh)->nb_streams);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            EXPECT_EQ(input->streams[i]->duration, (*fresh)->streams[i]->duration) << "stream " << i;
            EXPECT_EQ(input->streams[i]->discard, (*fresh)->streams[i]->discard) << "stream " << i;
        }
    }
}

// A request reserved through a sender takes the identifier of the output pin the sender is: each of
// the node's own pins, another node's pin, and nothing for an object that is no output pin.
TEST_F(MediaRequestsTest, AReservedRequestTakesItsSendersPinIdentifier) {
    const auto path = write("senders.mkv", two_float_streams());
    auto other = make_ffmpeg_source(nullptr);
    ASSERT_TRUE(other->open_path(path.string()));
    open(path);
    const auto pins = node_->get_output_pins();
    ASSERT_EQ(pins.size(), 2u);
    const std::shared_ptr<IInputPin> input = extra_inputs_.at(0);
    const std::vector<std::pair<std::shared_ptr<IRequestListProcessor>, std::optional<Uuid>>> cases{
        {pins[0], pins[0]->get_pin_id()},
        {pins[1], pins[1]->get_pin_id()},
        {other->get_output_pins().at(1), other->get_output_pins().at(1)->get_pin_id()},
        {input, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [sender, expected] = cases[i];
        EXPECT_EQ(node_->output_pin_id_of(sender), expected);
        Driven request = request_at(0, Timestamp{0.0, {1, 48000}}, 1024);
        request.local.requesting_pin_id.reset();
        const std::optional<TimeRange> playable = node_->get_detail()->get().playable_range;
        ASSERT_TRUE(node_->prepare_request(request.local, playable));
        // Another node's pin names no stream of this one: that reserve fails after taking the name.
        (void)node_->reserve_request(sender, request.local);
        EXPECT_EQ(request.local.requesting_pin_id, expected);
        EXPECT_TRUE(node_->cancel_request(request.local));
    }
}

TEST_F(MediaRequestsTest, AdmissionPhases) {
    // No media path yet.
    {
        auto unopened = make_ffmpeg_source(nullptr);
        LocalRequest local(
            Request::new_shared(Semaphore::new_shared(0, 16), 1, Timestamp{0.0, {1, 48000}}, 16));
        auto prepared = unopened->prepare_request(local, std::nullopt);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().message(), "prepare_range before open_path: no media path");
    }
    const TestMediaSpec spec = s16_wav(testing::test_ramp(48000));
    open(write("tone.wav", spec));
    const TimeRange playable = *node_->get_detail()->get().playable_range;

    // The playable range is half-open; a second prepare sets AwaitingResources again.
    Driven at_end = request_at(0, playable.end(), 16);
    auto refused = node_->prepare_request(at_end.local, playable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("FfmpegSource::prepare_range: request local_timestamp ", 0),
              0u);
    Driven first = request_at(0, playable.start, 1024);
    ASSERT_TRUE(node_->prepare_request(first.local, playable));
    ASSERT_TRUE(node_->prepare_request(first.local, playable));
    EXPECT_EQ(state_of(first), RequestState::AwaitingResources);

    // 1,024 stereo S16 samples reserve 4,096 bytes; nothing is decoded yet, so a slot is claimed.
    auto pending = node_->reserve_request(nullptr, first.local);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending);
    ASSERT_NE(first.local.query_reserved_resource_by_tag("memory"), nullptr);
    EXPECT_EQ(first.local.query_reserved_resource_by_tag("memory")->get_resource_size(), 4096u);
    EXPECT_EQ(node_->in_flight.size(), 1u);
    {
        auto stream = stream_of(0);
        std::lock_guard lock(stream->decode_task_mutex);
        ASSERT_TRUE(stream->decode_task);
        EXPECT_FALSE(stream->decode_task->submitted);
    }

    // A pin of no stream is admitted without decode checks and fails at Resourced.
    Driven stray = request_at(0, playable.start, 16);
    stray.local.requesting_pin_id = new_v4_uuid();
    ASSERT_TRUE(node_->prepare_request(stray.local, playable));
    auto failed = node_->reserve_request(nullptr, stray.local);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              fmt::format("FfmpegSource::create_in_flight_deliverable_for: pin {} maps to no stream",
                          uuid_to_string(*stray.local.requesting_pin_id)));
    // ... and execute leaves such a request pending.
    auto stray_run = node_->execute_request(stray.local);
    ASSERT_TRUE(stray_run);
    EXPECT_TRUE(*stray_run);
}

// ------------------------------------------------------------------ audio end to end

// The first stream of a kind in a file, with its decoder opened: the plain libav decodes the node
// is checked against.
struct PlainInput {
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    int index = -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    PlainInput(const std::filesystem::path& path, AVMediaType type) {
        EXPECT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
        EXPECT_GE(avformat_find_stream_info(input, nullptr), 0);
        index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(input->streams[index]->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, input->streams[index]->codecpar);
        decoder->pkt_timebase = input->streams[index]->time_base;
        EXPECT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    }
    ~PlainInput() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
    }
    PlainInput(const PlainInput&) = delete;
    PlainInput& operator=(const PlainInput&) = delete;

    // Every frame of the stream, in decoding order, to the end of the file.
    template <typename Each>
    void decode_all(Each&& each) {
        auto receive = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) each(*frame);
        };
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == index) {
                avcodec_send_packet(decoder, packet);
                receive();
            }
            av_packet_unref(packet);
        }
        avcodec_send_packet(decoder, nullptr);
        receive();
    }
};

// A plain libav decode of the first audio stream: its interleaved bytes from the first frame on.
std::vector<std::uint8_t> plain_audio_decode(const std::filesystem::path& path) {
    PlainInput plain(path, AVMEDIA_TYPE_AUDIO);
    std::vector<std::uint8_t> out;
    plain.decode_all([&](const AVFrame& frame) {
        std::vector<std::uint8_t> pcm = extract_interleaved_pcm(frame);
        out.insert(out.end(), pcm.begin(), pcm.end());
    });
    return out;
}

// The expected bytes of [first, first + n) stereo S16 samples of `reference`, silence outside.
std::vector<std::uint8_t> expected_window(const std::vector<std::uint8_t>& reference, std::int64_t first,
                                          std::uint64_t n) {
    std::vector<std::uint8_t> out(n * 4, 0);
    const auto held = static_cast<std::int64_t>(reference.size() / 4);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int64_t at = first + static_cast<std::int64_t>(i);
        if (at >= 0 && at < held) std::memcpy(out.data() + i * 4, reference.data() + at * 4, 4);
    }
    return out;
}

// Pulls one request through the consumer (prepare, reserve, execute until completed).
std::vector<std::uint8_t> pull_audio(testing::TestConsumer& consumer, std::int64_t first, std::uint64_t n,
                                     int* executes = nullptr) {
    auto requests = consumer.add_requests({Timestamp{static_cast<double>(first), {1, 48000}}}, n);
    EXPECT_TRUE(consumer.prepare());
    EXPECT_TRUE(consumer.reserve());
    std::vector<std::uint8_t> bytes;
    for (int pass = 0; pass < 5000; ++pass) {
        if (!consumer.execute()) break;
        if (executes) *executes = pass + 1;
        if (consumer.node_state(requests[0]) == RequestState::Completed) break;
        (void)requests[0]->read()->semaphore()->wait_with_timeout(2);
    }
    EXPECT_EQ(consumer.node_state(requests[0]), RequestState::Completed) << first;
    auto produced = consumer.produced(requests[0]);
    if (produced.size() == 1) {
        if (auto buffer = query_interface_from_shared<IHostAudioBuffer>(produced[0])) {
            auto data = buffer->get_sample_data();
            bytes.assign(data.begin(), data.end());
        }
    }
    (void)consumer.complete();
    consumer.retire(requests);
    return bytes;
}

TEST_F(MediaRequestsTest, AudioIsSampleExactInEveryContainerAcrossSeeksAndTheEnd) {
    constexpr std::size_t kFrames = 5 * 48000;
    const std::vector<float> ramp = testing::test_ramp(kFrames);
    const std::vector<std::uint8_t> wav_bytes = s16_bytes(ramp);
    const std::vector<AudioFile> containers = {
        {"tone.wav", "wav", TestStreamCodec::PcmS16},
        {"tone.mkv", "matroska", TestStreamCodec::Flac},  // 1/1000
        {"tone.mp4", "mp4", TestStreamCodec::Flac},
        {"tone.ts", "mpegts", TestStreamCodec::S302m},  // 1/90000, starting above 0
    };
    struct Pull {
        std::int64_t first;
        std::uint64_t n;
    };
    const std::vector<Pull> pulls = {
        {0, 1024},
        {1024, 1024},
        {4000, 3000},  // forward
        {200000, 1024},
        {3000, 1024},           // far forward, then backward
        {kFrames - 500, 1024},  // across the end
        {96000, 2048},
        {0, 480},
    };
    for (const AudioFile& c : containers) {
        ASSERT_TRUE(open_audio_file(c, ramp, AudioSampleFormat::S16));
        const std::vector<std::uint8_t> plain = plain_audio_decode(dir_ / c.name);
        ASSERT_EQ(plain, wav_bytes) << c.name << ": the plain decode differs from the WAV samples";
        for (const Pull& p : pulls) {
            EXPECT_EQ(pull_audio(*consumers_[0], p.first, p.n), expected_window(wav_bytes, p.first, p.n))
                << c.name << " at " << p.first;
        }
        // Samples decoded already are served by execute itself.
        int executes = 0;
        EXPECT_EQ(pull_audio(*consumers_[0], 200, 256, &executes), expected_window(wav_bytes, 200, 256));
        EXPECT_EQ(executes, 1) << c.name;
        EXPECT_TRUE(node_->pending_requests.empty());
        EXPECT_TRUE(node_->in_flight.empty());
    }
}

// Lossy streams whose decoder drops samples at the start (an MP3's encoder delay, an Opus stream's
// pre-skip) and, for Opus, needs a stated pre-roll after a seek: what the node serves from the
// start, after seeks far ahead and back, back into the stream's first page and across the end
// equals a plain decode of the whole file, sample for sample within float rounding.
TEST_F(MediaRequestsTest, LossyAudioIsAPlainDecodeFromTheStartAndAcrossSeeks) {
    constexpr std::size_t kFrames = 6 * 48000;  // whole codec frames of both codecs
    std::vector<float> tones(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        tones[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
        tones[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * 660 * t));
    }
    const std::vector<AudioFile> streams = {
        {"tone.mp3", "mp3", TestStreamCodec::Mp3},
        {"tone.opus", "ogg", TestStreamCodec::Opus},
    };
    struct Pull {
        std::int64_t first;
        std::uint64_t n;
    };
    const std::vector<Pull> pulls = {
        {0, 4096},       // the first samples, where the dropped ones would show
        {200000, 1024},  // far ahead
        {3000, 1024},    // back, into the first page
        {100000, 1024},  // ahead to the middle
        {20000, 1024},   // back, into the first page again
        {287000, 1000},  // the last samples
        {96000, 2048},   // back to the middle
        {0, 480},       {150001, 777},
    };
    for (const AudioFile& c : streams) {
        ASSERT_TRUE(open_audio_file(c, tones, AudioSampleFormat::F32));
        const std::vector<std::uint8_t> plain_bytes = plain_audio_decode(dir_ / c.name);
        std::vector<float> plain(plain_bytes.size() / sizeof(float));
        std::memcpy(plain.data(), plain_bytes.data(), plain.size() * sizeof(float));
        ASSERT_EQ(plain.size(), 2 * kFrames) << c.name << ": the plain decode drops the encoder's delay";
        for (const Pull& p : pulls) {
            const std::vector<std::uint8_t> bytes = pull_audio(*consumers_[0], p.first, p.n);
            ASSERT_EQ(bytes.size(), p.n * 2 * sizeof(float)) << c.name << " at " << p.first;
            std::vector<float> got(2 * p.n);
            std::memcpy(got.data(), bytes.data(), bytes.size());
            float worst = 0.0f;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const std::size_t at = 2 * static_cast<std::size_t>(p.first) + i;
                worst = std::max(worst, std::fabs(got[i] - (at < plain.size() ? plain[at] : 0.0f)));
            }
            EXPECT_LT(worst, 1e-4f) << c.name << " at " << p.first;
        }
    }
}

// Sends every packet of the first audio stream and takes one frame after each, as a work unit
// stopped by its budget does: how often the decoder answered try-again.
int try_again_answers(const std::filesystem::path& path) {
    PlainInput plain(path, AVMEDIA_TYPE_AUDIO);
    int answers = 0;
    while (av_read_frame(plain.input, plain.packet) >= 0) {
        if (plain.packet->stream_index == plain.index &&
            avcodec_send_packet(plain.decoder, plain.packet) == AVERROR(EAGAIN))
            ++answers;
        (void)avcodec_receive_frame(plain.decoder, plain.frame);
        av_packet_unref(plain.packet);
    }
    return answers;
}

TEST_F(MediaRequestsTest, APacketTheDecoderRefusesIsSentAgainAfterItsFrames) {
    // Two MP2 frames to a packet and a budget below one frame: the work unit stops between the
    // frames of one packet, so the decoder refuses the next packet until its frames are taken.
    TestMediaSpec spec;
    spec.container = "nut";
    spec.audio.push_back(
        {.codec = TestStreamCodec::Mp2, .samples = testing::test_ramp(24000), .frames_per_packet = 2});
    const auto path = write("joined.nut", spec);
    ASSERT_GT(try_again_answers(path), 0) << "the file no longer makes the decoder refuse a packet";
    const std::vector<std::uint8_t> plain = plain_audio_decode(path);
    ASSERT_GE(plain.size(), 24000u * 4);
    set_env("KE_AUDIO_DECODE_BUFFER_MS", "20");  // 960 samples
    open(path);
    for (std::int64_t first = 0; first + 512 <= 20 * 1152; first += 512)
        EXPECT_EQ(pull_audio(*consumers_[0], first, 512), expected_window(plain, first, 512)) << first;
}

TEST_F(MediaRequestsTest, ARequestLongerThanTheDecodeBudgetGetsEveryOneOfItsSamples) {
    // A budget of 960 samples and requests of up to 24,000: the decoder goes on past the budget
    // until the earliest waiting request is covered, instead of waiting for a drain that needs it.
    const std::vector<float> ramp = testing::test_ramp(48000);
    const std::vector<std::uint8_t> bytes = s16_bytes(ramp);
    const TestMediaSpec spec = s16_wav(ramp);
    set_env("KE_AUDIO_DECODE_BUFFER_MS", "20");
    open(write("long.wav", spec));
    struct Pull {
        std::int64_t first;
        std::uint64_t n;
    };
    const std::vector<Pull> pulls = {
        {0, 4096},
        {4096, 961},     // one sample past the budget, right after the last
        {10000, 24000},  // skipping ahead
        {47000, 2000},   // across the end
    };
    for (const Pull& p : pulls)
        EXPECT_EQ(pull_audio(*consumers_[0], p.first, p.n), expected_window(bytes, p.first, p.n)) << p.first;
}

TEST_F(MediaRequestsTest, LeadingAndTrailingSilence) {
    // Two streams in a container of sample time stamps: the first from 0 (so file time 0 is local
    // time 0), the second from sample 1,000.
    const std::vector<float> ramp = testing::test_ramp(48000);
    const std::vector<std::uint8_t> bytes = s16_bytes(ramp);
    TestMediaSpec spec;
    spec.container = "nut";
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = ramp});
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = ramp, .first_sample = 1000});
    open(write("late.nut", spec));
    struct Case {
        std::size_t pin;
        std::int64_t first;
        std::uint64_t n;
        std::int64_t file_first;  // where in the ramp the request starts
    };
    const std::vector<Case> cases = {
        {1, 0, 2048, -1000},      // 1,000 samples of silence, then the stream's first 1,048
        {0, 47000, 2048, 47000},  // 1,000 decoded, 1,048 silent
        {0, 48000, 512, 48000},   // silence only
        {1, 47500, 256, 46500},
    };
    for (const Case& c : cases) {
        Driven request = request_at(c.pin, Timestamp{static_cast<double>(c.first), {1, 48000}}, c.n);
        auto admitted = admit(request);
        ASSERT_TRUE(admitted) << admitted.error().message();
        ASSERT_FALSE(*admitted) << c.first;
        auto done = run(request);
        ASSERT_TRUE(done) << done.error().message();
        ASSERT_FALSE(*done);
        EXPECT_EQ(audio_bytes(request.local), expected_window(bytes, c.file_first, c.n)) << c.first;
    }
    // At end of file the stream knows where its samples end; a request after it is ready at once.
    auto stream = stream_of(0);
    {
        std::lock_guard lock(stream->audio_mutex);
        EXPECT_TRUE(stream->audio->exhausted);
        EXPECT_EQ(stream->audio->eof_end_sample, std::optional<std::int64_t>(48000));
    }
    Driven after = request_at(0, Timestamp{49000.0, {1, 48000}}, 64);
    ASSERT_TRUE(node_->prepare_request(after.local, std::nullopt));
    EXPECT_TRUE(node_->audio_request_ready(after.local, *stream));
}

// An audio request is admitted even when no task slot is free (held back at reserve, it would hold
// back every later request of every node using slots); its execute is woken when a slot comes
// back. Once the request is served, the task reads ahead to the stream's budget and parks, so the
// following requests are ready without a slot.
TEST_F(MediaRequestsTest, AnAudioRequestWithoutAFreeSlotIsAdmittedAndTheTaskReadsAhead) {
    const std::vector<float> ramp = testing::test_ramp(48000);
    const std::vector<std::uint8_t> bytes = s16_bytes(ramp);
    TestMediaSpec spec;
    spec.container = "nut";
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = ramp});
    set_env("KE_AUDIO_DECODE_BUFFER_MS", "250");
    tasks_ = std::make_shared<TaskExecutorDomain>(1, 1);
    open(write("ahead.nut", spec), nullptr, tasks_);
    std::shared_ptr<ITaskExecutorReservation> held = tasks_->reserve_task_slot_for_cores(1);
    ASSERT_NE(held, nullptr);

    Driven first = request_at(0, Timestamp{0.0, {1, 48000}}, 1024);
    auto admitted = admit(first, 1);
    ASSERT_TRUE(admitted) << admitted.error().message();
    EXPECT_FALSE(*admitted) << "admitted without a slot";
    EXPECT_EQ(state_of(first), RequestState::Resourced);
    auto pending = node_->execute_request(first.local);
    ASSERT_TRUE(pending) << pending.error().message();
    EXPECT_TRUE(*pending);
    EXPECT_EQ(first.shared->read()->semaphore()->count(), 0u) << "no slot came back yet";
    held.reset();
    EXPECT_GE(first.shared->read()->semaphore()->count(), 1u) << "the slot coming back wakes it";
    auto done = run(first);
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_FALSE(*done);
    EXPECT_EQ(audio_bytes(first.local), expected_window(bytes, 0, 1024));

    // With nothing waiting the task fills the budget (a quarter second) and then parks.
    bool parked = false;
    for (int i = 0; i < 400 && !parked; ++i) {
        parked = no_decode_task_left();
        if (!parked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(parked);
    auto stream = stream_of(0);
    {
        std::lock_guard lock(stream->audio_mutex);
        const AudioAccumulator& held_samples = stream->audio->accumulator;
        EXPECT_GE(held_samples.available_samples() * held_samples.frame_bytes(),
                  stream->audio->buffer_budget_bytes);
        EXPECT_FALSE(stream->audio->exhausted);
    }
    Driven next = request_at(0, Timestamp{8192.0, {1, 48000}}, 1024);
    admitted = admit(next, 1);
    ASSERT_TRUE(admitted) << admitted.error().message();
    EXPECT_FALSE(*admitted);
    EXPECT_TRUE(no_decode_task_left()) << "served from what was read ahead, no slot claimed";
    done = run(next);
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_FALSE(*done);
    EXPECT_EQ(audio_bytes(next.local), expected_window(bytes, 8192, 1024));
}

// One slot for two streams of the same 16-bit ramp and a decode budget of a quarter second:
// requests of 1,024 frames at `first_starts` on the first stream, then one at the start of the
// second, each executed once. The first stream's task reads ahead to its budget and parks before
// its earliest request is served: the slot must go to the second stream at once (its request is
// woken while that one still waits), instead of staying with a task that backs off until the first
// stream's requests come back; then each request is served with its own samples.
void MediaRequestsTest::expect_the_slot_goes_to_the_next_stream(std::vector<std::int64_t> first_starts) {
    const std::vector<float> ramp = testing::test_ramp(48000);
    const std::vector<std::uint8_t> bytes = s16_bytes(ramp);
    TestMediaSpec spec;
    spec.container = "nut";
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = ramp});
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = ramp});
    set_env("KE_AUDIO_DECODE_BUFFER_MS", "250");
    tasks_ = std::make_shared<TaskExecutorDomain>(1, 1);
    open(write("two.nut", spec), nullptr, tasks_);

    // Made in place and never moved again: the node keeps what it needs of each by its id.
    std::vector<std::pair<Driven, std::int64_t>> requests;
    requests.reserve(first_starts.size() + 1);
    for (std::int64_t start : first_starts)
        requests.emplace_back(request_at(0, Timestamp{static_cast<double>(start), {1, 48000}}, 1024), start);
    requests.emplace_back(request_at(1, Timestamp{0.0, {1, 48000}}, 1024), 0);
    for (auto& [request, start] : requests) {
        auto admitted = admit(request, 1);
        ASSERT_TRUE(admitted) << admitted.error().message();
        ASSERT_FALSE(*admitted);
        auto pending = node_->execute_request(request.local);
        ASSERT_TRUE(pending) << pending.error().message();
        ASSERT_TRUE(*pending) << "nothing is decoded before the first execute";
    }
    const Driven& second = requests.back().first;
    bool woken = false;
    for (int i = 0; i < 400 && !woken; ++i) {
        woken = second.shared->read()->semaphore()->count() >= 1;
        if (!woken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(woken) << "the second stream never got the slot while the first stream's requests waited";
    EXPECT_EQ(state_of(requests.front().first), RequestState::Executing)
        << "the earliest request is still unserved";
    // The earliest first, then the second stream's, then any later one of the first stream.
    std::vector<std::size_t> order(requests.size());
    order[0] = 0;
    order[1] = requests.size() - 1;
    for (std::size_t i = 2; i < order.size(); ++i) order[i] = i - 1;
    for (std::size_t index : order) {
        auto& [request, start] = requests[index];
        auto done = run(request);
        ASSERT_TRUE(done) << done.error().message();
        ASSERT_FALSE(*done) << "at " << start;
        EXPECT_EQ(audio_bytes(request.local), expected_window(bytes, start, 1024)) << "at " << start;
    }
}

TEST_F(MediaRequestsTest, ATaskFullOfWhatItsRequestsNeedGivesItsSlotToTheNextStream) {
    expect_the_slot_goes_to_the_next_stream({0});
}

// A waiting request past what the budget holds cannot be served before the earliest is taken: the
// task parks all the same, and that request, executed again, starts a task of its own.
TEST_F(MediaRequestsTest, ATaskFullWithARequestPastItsBudgetGivesItsSlotToTheNextStream) {
    expect_the_slot_goes_to_the_next_stream({0, 30000});
}

TEST_F(MediaRequestsTest, AProvenHoleIsServedAsSilenceUpToTheHeldSamples) {
    const std::vector<float> ramp = testing::test_ramp(4800);
    const TestMediaSpec spec = s16_wav(ramp);
    open(write("hole.wav", spec));
    auto stream = stream_of(0);
    const std::vector<std::uint8_t> held = s16_bytes(std::span(ramp).subspan(0, 2000 * 2));
    {
        std::lock_guard lock(stream->audio_mutex);
        FfmpegAudioStreamOutput& audio = *stream->audio;
        audio.accumulator.reset(3000);  // decoding found nothing before 3,000 for the target 1,000
        ASSERT_TRUE(audio.accumulator.push_samples(3000, held, 2000));
        audio.reanchor_target = 1000;
        audio.reanchor_count = 4;
    }
    Driven request = request_at(0, Timestamp{2500.0, {1, 48000}}, 1024);
    auto admitted = admit(request);
    ASSERT_TRUE(admitted && !*admitted);
    auto done = node_->execute_request(request.local);
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
    std::vector<std::uint8_t> expected(500 * 4, 0);
    expected.insert(expected.end(), held.begin(), held.begin() + 524 * 4);
    EXPECT_EQ(audio_bytes(request.local), expected);
    // Without the proof the same request needs the decoder.
    {
        std::lock_guard lock(stream->audio_mutex);
        stream->audio->reanchor_count = 3;
    }
    Driven unproven = request_at(0, Timestamp{2500.0, {1, 48000}}, 1024);
    ASSERT_TRUE(node_->prepare_request(unproven.local, std::nullopt));
    EXPECT_FALSE(node_->audio_request_ready(unproven.local, *stream));
}

// The executor asks a node's requests in order, and a later audio request of one walk is not looked
// up while an earlier one waits for samples past the same held ones. Whatever comes to the stream
// between the two (more samples, its end of file) still serves the later request in that walk.
TEST_F(MediaRequestsTest, ALaterAudioRequestOfAWalkIsServedOnceTheHeldSamplesCoverIt) {
    const std::vector<float> ramp = testing::test_ramp(48000);
    const std::vector<std::uint8_t> bytes = s16_bytes(ramp);
    const TestMediaSpec spec = s16_wav(ramp);
    struct Case {
        const char* what;
        // Between the earlier request's execute and the later one's, on the stream's output.
        std::function<void(FfmpegAudioStreamOutput&)> change;
        // Whether the change is more than appended samples: the decode task then moves the node's
        // wait generation, as it publishes the end it reached after any change.
        bool moves_generation;
        bool served;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"nothing comes", [](FfmpegAudioStreamOutput&) {}, false, false, {}},
        {"the samples come",
         [&](FfmpegAudioStreamOutput& audio) {
             ASSERT_TRUE(audio.accumulator.push_samples(1000, expected_window(bytes, 1000, 3000), 3000));
         },
         false, true, expected_window(bytes, 2048, 1024)},
        {"the file ends",
         [](FfmpegAudioStreamOutput& audio) {
             audio.exhausted = true;
             audio.eof_end_sample = 1000;
         },
         true, true, std::vector<std::uint8_t>(1024 * 4, 0)},
    };
    const auto path = write("walk.wav", spec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No decoding: the only task slot is held, and the stream holds what each case gives it.
        std::shared_ptr<ITaskExecutorReservation> slot =
            open_undecoded(path, expected_window(bytes, 0, 1000), false);
        ASSERT_NE(slot, nullptr);
        auto stream = stream_of(0);
        const std::shared_ptr<Semaphore> waiter = Semaphore::new_shared(0, 1u << 20);
        Driven earlier = request_at(0, Timestamp{1024.0, {1, 48000}}, 1024, waiter);
        Driven later = request_at(0, Timestamp{2048.0, {1, 48000}}, 1024, waiter);
        for (Driven* request : {&earlier, &later}) {
            auto admitted = admit(*request, 1);
            ASSERT_TRUE(admitted && !*admitted);
        }
        // The first walk registers both, the second finds the earlier one waiting again.
        for (int walk = 0; walk < 2; ++walk) {
            for (Driven* request : {&earlier, &later}) {
                if (walk == 1 && request == &later) break;
                auto pending = node_->execute_request(request->local);
                ASSERT_TRUE(pending) << pending.error().message();
                ASSERT_TRUE(*pending);
            }
        }
        {
            std::lock_guard lock(stream->audio_mutex);
            c.change(*stream->audio);
            stream->publish_end();
        }
        if (c.moves_generation) node_->note_wait_change();
        auto done = node_->execute_request(later.local);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(*done, !c.served);
        if (c.served) {
            EXPECT_EQ(audio_bytes(later.local), c.expected);
        }
        end_case(slot);
    }
}

// A waiting audio request is answered pending without a look while nothing it waits for moves: the
// samples it needs are put in the accumulator here without their end being published, so only a
// look finds them. Each way the decode side tells of a change brings the look back, and the test the
// executor's walk passes the request over by answers as execute does.
TEST_F(MediaRequestsTest, AWaitingAudioRequestIsLookedAtAgainOnceWhatItWaitsForMoves) {
    const std::vector<float> ramp = testing::test_ramp(48000);
    const std::vector<std::uint8_t> bytes = s16_bytes(ramp);
    const auto path = write("waiting.wav", s16_wav(ramp));
    struct Case {
        const char* what;
        std::function<void(FfmpegStream&, std::shared_ptr<ITaskExecutorReservation>&)> tell;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"its stream's end reaches its samples",
         [](FfmpegStream& stream, std::shared_ptr<ITaskExecutorReservation>&) {
             std::lock_guard lock(stream.audio_mutex);
             stream.publish_end();
         },
         false},
        // Given back on this thread, which runs no starters: the one the request left goes unrun.
        {"the task slot it was refused comes back",
         [](FfmpegStream&, std::shared_ptr<ITaskExecutorReservation>& slot) { slot.reset(); }, false},
        {"its stream fails",
         [&](FfmpegStream& stream, std::shared_ptr<ITaskExecutorReservation>&) {
             node_->fail_stream_in_flight(stream.audio->stream_index, "broken");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No decoding: the only task slot is held.
        std::shared_ptr<ITaskExecutorReservation> slot =
            open_undecoded(path, expected_window(bytes, 0, 1000), true);
        ASSERT_NE(slot, nullptr);
        auto stream = stream_of(0);
        Driven request = request_at(0, Timestamp{1024.0, {1, 48000}}, 1024);
        auto admitted = admit(request, 1);
        ASSERT_TRUE(admitted && !*admitted);
        for (int look = 0; look < 2; ++look) {
            auto pending = node_->execute_request(request.local);
            ASSERT_TRUE(pending && *pending);
        }
        {
            std::lock_guard lock(stream->audio_mutex);
            ASSERT_TRUE(
                stream->audio->accumulator.push_samples(1000, expected_window(bytes, 1000, 3000), 3000));
        }
        auto unseen = node_->execute_request(request.local);
        ASSERT_TRUE(unseen && *unseen);
        EXPECT_TRUE(FfmpegSource::wait_stands_for(node_.get(), request.local));

        c.tell(*stream, slot);
        EXPECT_FALSE(FfmpegSource::wait_stands_for(node_.get(), request.local));
        auto looked = node_->execute_request(request.local);
        if (c.fails) {
            EXPECT_FALSE(looked);
        } else {
            ASSERT_TRUE(looked) << looked.error().message();
            EXPECT_FALSE(*looked);
            EXPECT_EQ(audio_bytes(request.local), expected_window(bytes, 1024, 1024));
        }
        end_case(slot);
    }
}

// One audio work unit run directly over a prepared accumulator and one pending target: where it
// seeks (its verdict and the demuxer's seek), or that it decodes on.
TEST_F(MediaRequestsTest, AudioPositioningSeeksFarAheadOrBehindAndDecodesOnNearby) {
    TestMediaSpec spec;
    spec.container = "nut";
    spec.audio.push_back({.codec = TestStreamCodec::Mp2, .samples = testing::test_ramp(10 * 48000)});
    open(write("seek.nut", spec));
    Driven opener = request_at(0, Timestamp{0.0, {1, 48000}}, 16);
    ASSERT_TRUE(node_->prepare_request(opener.local, std::nullopt));
    auto stream = stream_of(0);
    const std::uint32_t index = node_->get_detail()->get().pin_to_stream.at(pin(0));
    const RequestId id = opener.shared->read()->request_id();
    std::int64_t frame_size = 0;
    Timebase timebase;
    {
        std::lock_guard lock(stream->audio_mutex);
        frame_size = stream->audio->frame_size;
        timebase = stream->audio->timebase;
    }
    ASSERT_GT(frame_size, 0);

    struct Case {
        const char* what;
        std::int64_t base, target;
        std::uint32_t reanchors;  // gap re-anchors counted for the target
        bool seek;
    };
    constexpr std::int64_t kHeld = 4096;
    const std::vector<Case> cases = {
        {"more than one second past the held samples", 0, kHeld + 48001, 0, true},
        {"one second past them", 0, kHeld + 48000, 0, false},
        {"inside them", 0, 2000, 0, false},
        {"behind the base", 96000, 50000, 0, true},
        {"behind the base, three re-anchors", 96000, 50000, 3, true},
        {"behind the base in a proven hole", 96000, 50000, 4, false},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(stream->audio_mutex);
            FfmpegAudioStreamOutput& audio = *stream->audio;
            audio.accumulator.reset(c.base);
            ASSERT_TRUE(audio.accumulator.push_samples(
                c.base, std::vector<std::uint8_t>(static_cast<std::size_t>(kHeld) * 4), kHeld));
            audio.exhausted = false;
            audio.last_seek_target.reset();
            audio.pending_reanchor.reset();
            audio.reanchor_armed = false;
            audio.initial_anchor_done = true;
            audio.reanchor_target = c.target;
            audio.reanchor_count = c.reanchors;
            audio.verdict.reset();
        }
        {
            std::lock_guard lock(node_->pending_mutex);
            node_->pending_requests.clear();
            node_->pending_requests.emplace(
                id, PendingRequest{Timestamp{static_cast<double>(c.target), {1, 48000}}, index});
        }
        auto unit = node_->process_one_audio_work_unit(index, *stream, 0);
        ASSERT_TRUE(unit) << c.what << ": " << unit.error().message();
        std::optional<AudioSeekVerdict> verdict;
        {
            std::lock_guard lock(stream->audio_mutex);
            verdict = stream->audio->verdict;
        }
        ASSERT_TRUE(verdict) << c.what;
        if (!c.seek) {
            EXPECT_EQ(verdict->kind, AudioSeekVerdict::Kind::NoSeek) << c.what;
            EXPECT_EQ(verdict->min_pending_sample, c.target) << c.what;
            continue;
        }
        EXPECT_EQ(verdict->kind, AudioSeekVerdict::Kind::Seeked) << c.what;
        EXPECT_EQ(verdict->target_sample, c.target) << c.what;
        // Four codec frames of pre-roll before the target.
        const Timestamp early{static_cast<double>(c.target - 4 * frame_size), {1, 48000}};
        std::lock_guard lock(stream->demuxer_mutex);
        ASSERT_TRUE(stream->demuxer->last_seek()) << c.what;
        EXPECT_EQ(stream->demuxer->last_seek()->target_samples,
                  early.convert_to_timebase(timebase).whole_samples())
            << c.what;
    }

    // A proven hole and nothing left to decode: neither a seek nor a decode can help, so the task
    // parks instead of running again.
    {
        std::lock_guard lock(stream->audio_mutex);
        FfmpegAudioStreamOutput& audio = *stream->audio;
        audio.accumulator.reset(96000);
        ASSERT_TRUE(audio.accumulator.push_samples(
            96000, std::vector<std::uint8_t>(static_cast<std::size_t>(kHeld) * 4), kHeld));
        audio.exhausted = true;
        audio.eof_end_sample = 96000 + kHeld;
        audio.reanchor_target = 50000;
        audio.reanchor_count = 4;
    }
    {
        std::lock_guard lock(node_->pending_mutex);
        node_->pending_requests.clear();
        node_->pending_requests.emplace(id, PendingRequest{Timestamp{50000.0, {1, 48000}}, index});
    }
    {
        std::lock_guard lock(stream->decode_task_mutex);
        stream->decode_task = DecodeTaskHandle{nullptr, node_, 9, index, pin(0), true};
    }
    auto parked = node_->process_one_audio_work_unit(index, *stream, 9);
    ASSERT_TRUE(parked);
    EXPECT_TRUE(*parked);
    {
        std::lock_guard lock(stream->decode_task_mutex);
        EXPECT_FALSE(stream->decode_task);
    }
    node_->pending_requests.clear();
}

std::shared_ptr<IHostImage> small_image(std::int64_t pts, const Timebase& timebase) {
    FfmpegFrameHandle frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->width = 16;
    frame->height = 16;
    frame->format = AV_PIX_FMT_YUV420P;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    frame->pts = pts;
    auto image = create_ffmpeg_image(std::move(frame), timebase);
    EXPECT_TRUE(image);
    return image ? *image : nullptr;
}

// A refused decode claim wakes the waiting requests only when the whole claim fits: with one
// slot free a video claim of several cores waits, and the slots coming back wake it.
TEST_F(MediaRequestsTest, ARefusedVideoClaimWaitsForRoomForTheWholeClaim) {
    TestMediaSpec spec;
    spec.container = "matroska";
    spec.video.push_back({.frame_rate_num = 24, .gop = 1, .frames = 48});
    tasks_ = std::make_shared<TaskExecutorDomain>(1, 8);
    open(write("claim.mkv", spec), nullptr, tasks_);
    const std::uint64_t needed = FfmpegSource::decode_cores(*stream_of(0));
    if (needed < 2) GTEST_SKIP() << "this machine's video decoder claims one core; no partial room to test";
    std::shared_ptr<ITaskExecutorReservation> held = tasks_->reserve_task_slot_for_cores(7);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(tasks_->get_resource_status().available, 1u);

    const std::optional<TimeRange> playable = node_->get_detail()->get().playable_range;
    Driven video = request_at(0, Timestamp{0.0, {1, 24}}, 1);
    ASSERT_TRUE(node_->prepare_request(video.local, playable));
    auto pending = node_->reserve_request(nullptr, video.local);
    ASSERT_TRUE(pending) << pending.error().message();
    EXPECT_EQ(video.shared->read()->semaphore()->count(), 0u) << "one free slot wakes no video claim";

    held.reset();
    EXPECT_GE(video.shared->read()->semaphore()->count(), 1u) << "the slots coming back wake it";
}

// One video decode step run directly with a full ring of three frames and one pending target.
TEST_F(MediaRequestsTest, AFullRingDecodesOnEvictsBelowTheFloorOrParks) {
    TestMediaSpec spec;
    spec.container = "matroska";
    spec.video.push_back({.frame_rate_num = 24, .gop = 1, .frames = 48});
    open(write("ring.mkv", spec));
    Driven opener = request_at(0, Timestamp{0.0, {1, 24}}, 1);
    ASSERT_TRUE(node_->prepare_request(opener.local, std::nullopt));
    auto stream = stream_of(0);
    FfmpegVideoStreamOutput& video = *stream->video;
    const std::uint32_t index = node_->get_detail()->get().pin_to_stream.at(pin(0));
    const RequestId id = opener.shared->read()->request_id();
    const std::int64_t d = video.frame_duration();
    ASSERT_EQ(d, 41);  // milliseconds at 24 frames a second

    struct Case {
        const char* what;
        std::int64_t target;
        std::vector<std::int64_t> ring;  // frames held, in frame indices
        std::vector<std::int64_t> kept;  // frames still held afterwards
        bool parks;
    };
    const std::vector<Case> cases = {
        {"a frame covers the target", 1, {0, 1, 2}, {0, 1, 2}, false},
        {"nothing covered: frames below the floor go", 10, {0, 1, 11}, {11}, false},
        {"nothing covered and nothing evictable", 10, {11, 12, 13}, {11, 12, 13}, true},
    };
    for (const Case& c : cases) {
        const std::int64_t target = c.target * d;
        {
            std::lock_guard lock(video.decoder_mutex);
            video.decoder_state.decoder_pos = Timestamp{static_cast<double>(target), video.timebase};
        }
        {
            std::lock_guard lock(video.ring_mutex);
            video.ring.assign(c.ring.size(), std::nullopt);
            for (std::size_t i = 0; i < c.ring.size(); ++i) {
                const std::int64_t pts = c.ring[i] * d;
                video.ring[i] = BufferedFrame{small_image(pts, video.timebase),
                                              Timestamp{static_cast<double>(pts), video.timebase}};
            }
        }
        {
            std::lock_guard lock(node_->pending_mutex);
            node_->pending_requests.clear();
            node_->pending_requests.emplace(
                id, PendingRequest{Timestamp{static_cast<double>(target), video.timebase}, index});
        }
        {
            std::lock_guard lock(stream->decode_task_mutex);
            stream->decode_task = DecodeTaskHandle{nullptr, node_, 7, index, pin(0), true};
        }
        auto step = node_->process_one_video_work_unit(
            index, *stream, Timestamp{static_cast<double>(target), video.timebase}, 7);
        ASSERT_TRUE(step) << c.what << ": " << step.error().message();
        EXPECT_EQ(*step, c.parks) << c.what;
        {
            std::lock_guard lock(stream->decode_task_mutex);
            EXPECT_EQ(!stream->decode_task.has_value(), c.parks) << c.what;
        }
        std::vector<std::int64_t> kept;
        {
            std::lock_guard lock(video.ring_mutex);
            for (const std::optional<BufferedFrame>& slot : video.ring)
                if (slot) kept.push_back(slot->pts.whole_samples() / d);
        }
        EXPECT_EQ(kept, c.kept) << c.what;
    }
    node_->pending_requests.clear();
}

// ------------------------------------------------------------------ cancel and failure

TEST_F(MediaRequestsTest, CancellingTheLastRequestTearsEverythingDown) {
    TestMediaSpec spec;
    spec.container = "matroska";
    spec.audio.push_back({.codec = TestStreamCodec::Flac, .samples = testing::test_ramp(480000)});
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(64u << 20);
    tasks_ = std::make_shared<TaskExecutorDomain>(2, 8);
    auto& tasks = tasks_;
    open(write("tone.mkv", spec), ledger, tasks_);
    auto stream = stream_of(0);

    // One request served moves the stream's positioning; two more wait.
    Driven served = request_at(0, Timestamp{60000.0, {1, 48000}}, 1024);
    ASSERT_TRUE(admit(served));
    ASSERT_TRUE(run(served));
    // Both longer than the one-second budget. The decoder goes past the budget only until the
    // earliest waiting request is covered, so the second, which ends 50,000 samples after the first,
    // waits whenever its execute comes: at the first's start it could be served whole once the
    // decoder had covered the first.
    Driven first = request_at(0, Timestamp{200000.0, {1, 48000}}, 100000);
    Driven second = request_at(0, Timestamp{250000.0, {1, 48000}}, 100000);
    for (Driven* request : {&first, &second}) {
        ASSERT_TRUE(admit(*request));
        auto pending = node_->execute_request(request->local);
        ASSERT_TRUE(pending) << pending.error().message();
        ASSERT_TRUE(*pending);
    }
    // Let the task decode past both waiting requests' starts, so there are samples cancel must keep:
    // once the first is cancelled, everything before the second's start is drained.
    auto decoded_past_start = [&] {
        std::lock_guard lock(stream->audio_mutex);
        return stream->audio->accumulator.end_sample() > 250000;
    };
    const auto decode_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!decoded_past_start() && std::chrono::steady_clock::now() < decode_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(decoded_past_start());
    ASSERT_TRUE(node_->cancel_request(first.local));
    EXPECT_EQ(state_of(first), RequestState::Canceled);
    EXPECT_TRUE(first.local.reserved_resources().empty());
    EXPECT_EQ(node_->pending_requests.size(), 1u);
    EXPECT_EQ(node_->in_flight.size(), 1u);
    EXPECT_TRUE(node_->get_detail()->get().buffers_reserved);

    ASSERT_TRUE(node_->cancel_request(second.local));
    EXPECT_TRUE(node_->pending_requests.empty());
    EXPECT_TRUE(node_->in_flight.empty());
    EXPECT_FALSE(node_->get_detail()->get().buffers_reserved);
    EXPECT_TRUE(no_decode_task_left());
    EXPECT_EQ(ledger->get_reservation_count(), 0u);
    EXPECT_EQ(tasks->get_active_task_count(), 0u);
    {
        std::lock_guard lock(stream->audio_mutex);
        FfmpegAudioStreamOutput& audio = *stream->audio;
        EXPECT_EQ(audio.buffer_budget_bytes, 0u);
        EXPECT_FALSE(audio.last_seek_target);
        EXPECT_FALSE(audio.reanchor_armed || audio.initial_anchor_done || audio.exhausted);
        EXPECT_FALSE(audio.accumulator.empty());  // decoded samples stay
    }
    // Cancel again changes nothing; the queue keeps no live task.
    ASSERT_TRUE(node_->cancel_request(second.local));
    for (int i = 0; i < 200 && tasks->queue_room_taken() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tasks->queue_room_taken(), 0u);
}

TEST_F(MediaRequestsTest, ADecodeErrorOrFaultFailsOnlyItsStreamAndTheFailedRequestLeaves) {
    TestMediaSpec spec;
    spec.container = "matroska";
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = testing::test_ramp(48000)});
    spec.audio.push_back({.codec = TestStreamCodec::PcmS16, .samples = testing::test_ramp(48000)});
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(64u << 20);
    open(write("two.mkv", spec), ledger);

    struct Case {
        std::string name;
        FfmpegDemuxer::PacketReader reader;
        std::string expected_prefix;
    };
    const std::vector<Case> cases = {
        {"a packet shorter than one sample frame",
         [](AVFormatContext* input, AVPacket* packet) {
             const int read = av_read_frame(input, packet);
             if (read >= 0 && packet->size > 1) av_shrink_packet(packet, 1);
             return read;
         },
         "FfmpegSource: FfmpegSource decode task error: "},
        {"a throwing reader",
         [](AVFormatContext*, AVPacket*) -> int { throw std::runtime_error("reader broke"); },
         "FfmpegSource: FfmpegSource decode task panicked"},
    };
    for (const Case& c : cases) {
        Driven good = request_at(0, Timestamp{0.0, {1, 48000}}, 1024);
        Driven bad = request_at(1, Timestamp{0.0, {1, 48000}}, 1024);
        ASSERT_TRUE(admit(good));
        ASSERT_TRUE(admit(bad));
        {
            auto stream = stream_of(1);
            std::lock_guard lock(stream->demuxer_mutex);
            ASSERT_TRUE(stream->demuxer);
            (void)stream->demuxer->seek_to_pts(Timestamp{0.0, {1, 1000}});
            while (stream->demuxer->take_packet()) {}
            stream->demuxer->set_packet_reader(c.reader);
        }
        {
            auto stream = stream_of(1);
            std::lock_guard lock(stream->audio_mutex);
            stream->audio->accumulator.reset(0);
        }
        auto served = run(good);
        ASSERT_TRUE(served) << c.name;
        EXPECT_FALSE(*served);
        auto failed = run(bad);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().message().rfind(c.expected_prefix, 0), 0u)
            << c.name << ": " << failed.error().message();
        EXPECT_TRUE(bad.local.reserved_resources().empty());
        // The failed request was the last one: the node's budgets went back to the ledger.
        EXPECT_TRUE(node_->pending_requests.empty()) << c.name;
        EXPECT_TRUE(node_->in_flight.empty()) << c.name;
        EXPECT_FALSE(node_->get_detail()->get().buffers_reserved) << c.name;
        EXPECT_EQ(ledger->get_reservation_count(), 0u) << c.name;
        // The executor's cancel of a request that failed at the node removes nothing more.
        const auto failing_node = node_->get_node_id();
        ASSERT_TRUE(bad.shared->write()->update_state_for_node(failing_node, RequestState::Failed));
        ASSERT_TRUE(node_->cancel_request(bad.local));
        EXPECT_EQ(state_of(bad), RequestState::Failed);
        {
            auto stream = stream_of(1);
            std::lock_guard lock(stream->demuxer_mutex);
            stream->demuxer->set_packet_reader(
                [](AVFormatContext* input, AVPacket* packet) { return av_read_frame(input, packet); });
        }
    }
}

// Requests on an audio and a video stream, executed and cancelled on this thread while their tasks
// decode, route and park on the workers: a request is often registered just as its task parks.
TEST_F(MediaRequestsTest, ExecuteAndCancelRaceTheDecodeTasks) {
    TestMediaSpec spec;
    spec.container = "matroska";
    spec.video.push_back({.frame_rate_num = 24, .gop = 6, .frames = 96});
    spec.audio.push_back({.codec = TestStreamCodec::Flac, .samples = testing::test_ramp(4 * 48000)});
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(256u << 20);
    tasks_ = std::make_shared<TaskExecutorDomain>(3, 16);
    open(write("race.mkv", spec), ledger, tasks_);
    for (int round = 0; round < 60; ++round) {
        const double seconds = (round * 7 % 30) / 10.0;
        Driven video = request_at(0, Timestamp{seconds * 24.0, {1, 24}}, 1);
        Driven audio = request_at(1, Timestamp{seconds * 48000.0, {1, 48000}}, 1024);
        bool pending[2] = {true, true};
        for (int i = 0; i < 2; ++i) {
            Driven& request = i == 0 ? video : audio;
            auto admitted = admit(request);
            ASSERT_TRUE(admitted && !*admitted) << round;
            auto first = node_->execute_request(request.local);
            ASSERT_TRUE(first) << first.error().message();
            pending[i] = *first;
        }
        if (round % 3 == 0) {
            ASSERT_TRUE(node_->cancel_request(video.local));
            ASSERT_TRUE(node_->cancel_request(audio.local));
            EXPECT_TRUE(node_->pending_requests.empty());
            EXPECT_FALSE(node_->get_detail()->get().buffers_reserved);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (!pending[i]) continue;  // served at once
            auto done = run(i == 0 ? video : audio);
            ASSERT_TRUE(done) << done.error().message();
            EXPECT_FALSE(*done) << round;
        }
    }
}

// ------------------------------------------------------------------ video end to end

struct PlainFrame {
    std::int64_t pts = 0;
    std::uint64_t luma_sum = 0;
};

// A plain decode of the first video stream: each frame's time stamp and luma checksum.
std::vector<PlainFrame> plain_video_decode(const std::filesystem::path& path) {
    PlainInput plain(path, AVMEDIA_TYPE_VIDEO);
    std::vector<PlainFrame> out;
    plain.decode_all([&](const AVFrame& frame) {
        PlainFrame decoded{frame.pts == AV_NOPTS_VALUE ? 0 : frame.pts, 0};
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                decoded.luma_sum += frame.data[0][y * frame.linesize[0] + x];
        out.push_back(decoded);
    });
    return out;
}

TEST_F(MediaRequestsTest, VideoIsFrameAccurateAcrossSeeksGopsAndTheEnd) {
    struct Container {
        std::string name, muxer;
        int gop;
    };
    const std::vector<Container> containers = {
        {"clip.mkv", "matroska", 6}, {"clip.mp4", "mp4", 12}, {"intra.mkv", "matroska", 1}};
    // Frame indices at 24 frames a second; past the last one the last frame answers.
    // 47.98 lies after the last frame's nominal length: the last frame answers it too.
    const std::vector<double> frames = {0, 1, 2, 40, 41, 10, 3, 47, 47.5, 20, 47.98};
    // Two processors give the decoder one thread, which drains nothing at end of file: the last
    // frame, already handed to its request, must still serve the targets at and past it.
    struct ProcessorCount {
        ~ProcessorCount() { set_logical_processor_count(std::nullopt); }
    } restore;
    for (const unsigned processors : {2u, 6u})
        for (const Container& c : containers) {
            set_logical_processor_count(processors);
            TestMediaSpec spec;
            spec.container = c.muxer;
            spec.video.push_back({.frame_rate_num = 24, .gop = c.gop, .frames = 48});
            const auto path = write(c.name, spec);
            const std::vector<PlainFrame> plain = plain_video_decode(path);
            ASSERT_EQ(plain.size(), 48u) << c.name;
            consumers_.clear();
            open(path);
            auto stream = stream_of(0);
            const Timebase timebase = stream->video->timebase;
            for (double index : frames) {
                const Timestamp start{index, Timebase{1, 24}};
                auto requests = consumers_[0]->add_requests({start}, 1);
                ASSERT_TRUE(consumers_[0]->prepare());
                ASSERT_TRUE(consumers_[0]->reserve());
                for (int pass = 0; pass < 5000; ++pass) {
                    ASSERT_TRUE(consumers_[0]->execute());
                    if (consumers_[0]->node_state(requests[0]) == RequestState::Completed) break;
                    (void)requests[0]->read()->semaphore()->wait_with_timeout(2);
                }
                ASSERT_EQ(consumers_[0]->node_state(requests[0]), RequestState::Completed)
                    << c.name << " " << index << " on " << processors << " processors";
                auto produced = consumers_[0]->produced(requests[0]);
                ASSERT_EQ(produced.size(), 1u);
                auto image = query_interface_from_shared<IHostImage>(produced[0]);
                ASSERT_NE(image, nullptr);
                const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(index), 47);
                const Timestamp pts = image->get_presentation_time();
                EXPECT_EQ(pts.convert_to_timebase(timebase).whole_samples(), plain[want].pts)
                    << c.name << " " << index;
                std::uint64_t sum = 0;
                for (std::uint64_t y = 0; y < image->get_height(); ++y) {
                    auto line = image->query_plane_line_data(0, y);
                    ASSERT_TRUE(line);
                    for (std::uint64_t x = 0; x < image->get_width(); ++x) sum += (*line)[x];
                }
                EXPECT_EQ(sum, plain[want].luma_sum) << c.name << " frame " << index;
                (void)consumers_[0]->complete();
                consumers_[0]->retire(requests);
            }
            // With nothing waiting, the stream's task parks.
            bool parked = false;
            for (int i = 0; i < 400 && !parked; ++i) {
                parked = no_decode_task_left(true);
                if (!parked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(parked) << c.name;
        }
}

}  // namespace
}  // namespace kestrel
