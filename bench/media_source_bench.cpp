// The media-file source's hot paths beside the plainest code doing the same work:
//   - reading every packet of a generated 5-minute Matroska file through one stream's demuxer
//     (demux_one and take_packet), beside a plain av_read_frame loop over the same file;
//   - the audio accumulator's push, drain and pull of 1,024-frame stereo F32 chunks, beside memcpy
//     of the same bytes in and out;
//   - a generated 5-minute FLAC-in-Matroska stereo file pulled in 1,024-sample requests through the
//     node (admission, execute, the decode task and the fast path), beside a plain av_read_frame /
//     avcodec_send_packet / avcodec_receive_frame loop over the same file;
//   - 1080p MPEG-4 frames through the node's video decode step and scaler, beside a plain decode and
//     sws_scale loop over the same file.
// Run: build/bench/media_source_bench --benchmark_min_time=0.5
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/audio_accumulator.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_demuxer.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace kestrel;

constexpr std::uint64_t kChunk = 1024;
constexpr std::uint32_t kFrameBytes = 2 * 4;

// Five minutes of 16-bit mono PCM at 48 kHz in Matroska, written once per run and removed at exit.
struct FiveMinuteFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("velmora-media-bench-" + std::to_string(::getpid()) + ".mkv");
    FiveMinuteFile() {
        testing::TestMediaSpec spec;
        spec.container = "matroska";
        spec.audio.push_back({.channels = 1, .samples = testing::test_ramp(48000 * 300, 1)});
        if (!testing::write_test_media(path, spec)) std::abort();
    }
    ~FiveMinuteFile() { std::filesystem::remove(path); }
};

const std::filesystem::path& five_minute_file() {
    static const FiveMinuteFile file;
    return file.path;
}

void BM_DemuxOne(benchmark::State& state) {
    const auto& path = five_minute_file();
    std::int64_t packets = 0;
    for (auto _ : state) {
        auto demuxer = FfmpegDemuxer::open(path, 0);
        if (!demuxer) std::abort();
        while ((*demuxer)->demux_one().kind != DemuxOutcome::Kind::EndOfInput) {
            benchmark::DoNotOptimize((*demuxer)->take_packet());
            ++packets;
        }
    }
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemuxOne)->Unit(benchmark::kMillisecond);

void BM_PlainReadFrame(benchmark::State& state) {
    const auto& path = five_minute_file();
    std::int64_t packets = 0;
    for (auto _ : state) {
        auto input = open_file_input(path);
        if (!input) std::abort();
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input->get(), packet) >= 0) {
            benchmark::DoNotOptimize(packet->data);
            av_packet_unref(packet);
            ++packets;
        }
        av_packet_free(&packet);
    }
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainReadFrame)->Unit(benchmark::kMillisecond);

// One round: push a chunk, pull it back, drain it; the ring has grown before the timing starts.
void BM_AccumulatorPushPullDrain(benchmark::State& state) {
    AudioAccumulator accumulator(2, 4);
    const std::vector<std::uint8_t> chunk(kChunk * kFrameBytes, 0x3c);
    std::int64_t next = 0;
    for (int i = 0; i < 8; ++i, next += static_cast<std::int64_t>(kChunk))
        (void)accumulator.push_samples(next, chunk, kChunk);
    for (auto _ : state) {
        (void)accumulator.push_samples(next, chunk, kChunk);
        auto pulled = accumulator.pull_samples(next, kChunk);
        benchmark::DoNotOptimize(pulled);
        next += static_cast<std::int64_t>(kChunk);
        accumulator.drain_before(next - static_cast<std::int64_t>(4 * kChunk));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_AccumulatorPushPullDrain);

// The same bytes copied in and out of a buffer, the pull's result allocated as the pull's is.
void BM_MemcpyInAndOut(benchmark::State& state) {
    const std::vector<std::uint8_t> chunk(kChunk * kFrameBytes, 0x3c);
    std::vector<std::uint8_t> ring(16 * chunk.size());
    std::size_t slot = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + slot * chunk.size(), chunk.data(), chunk.size());
        std::vector<std::uint8_t> out(chunk.size());
        std::memcpy(out.data(), ring.data() + slot * chunk.size(), chunk.size());
        benchmark::DoNotOptimize(out);
        slot = (slot + 1) % 16;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_MemcpyInAndOut);

// ------------------------------------------------------------------ decoding through the node

// A generated file, written on first use and removed at exit.
struct GeneratedFile {
    std::filesystem::path path;
    GeneratedFile(const std::string& name, const testing::TestMediaSpec& spec)
        : path(std::filesystem::temp_directory_path() /
               ("velmora-media-bench-" + std::to_string(::getpid()) + "-" + name)) {
        if (!testing::write_test_media(path, spec)) std::abort();
    }
    ~GeneratedFile() { std::filesystem::remove(path); }
};

const std::filesystem::path& five_minute_flac() {
    static const GeneratedFile file("flac.mkv", [] {
        testing::TestMediaSpec spec;
        spec.container = "matroska";
        spec.audio.push_back(
            {.codec = testing::TestStreamCodec::Flac, .samples = testing::test_ramp(48000 * 300)});
        return spec;
    }());
    return file.path;
}

const std::filesystem::path& hd_clip() {
    static const GeneratedFile file("hd.mkv", [] {
        testing::TestMediaSpec spec;
        spec.container = "matroska";
        spec.video.push_back({.width = 1920, .height = 1080, .gop = 48, .frames = 48});
        return spec;
    }());
    return file.path;
}

// The node over `path` with every pin connected to a consumer (so its streams decode).
struct OpenedNode {
    std::shared_ptr<FfmpegSource> node;
    std::vector<std::unique_ptr<testing::TestConsumer>> consumers;
    explicit OpenedNode(const std::filesystem::path& path) {
        testing::register_engine_once();
        node = make_ffmpeg_source(nullptr);
        if (!node->open_path(path.string())) std::abort();
        for (const auto& pin : node->get_output_pins()) {
            auto consumer = testing::TestConsumer::connect(node, pin, {});
            if (!consumer) std::abort();
            consumers.push_back(std::move(*consumer));
        }
    }
};

// Every 1,024-sample request of the file, in order, through prepare, reserve and execute.
void BM_NodePullsFlac(benchmark::State& state) {
    const auto& path = five_minute_flac();
    constexpr std::uint64_t kRequest = 1024;
    std::int64_t samples = 0;
    for (auto _ : state) {
        OpenedNode opened(path);
        FfmpegSource& node = *opened.node;
        const Uuid pin = node.get_output_pins()[0]->get_pin_id();
        const std::optional<TimeRange> playable = node.get_detail()->get().playable_range;
        for (std::int64_t first = 0; first + static_cast<std::int64_t>(kRequest) <= 48000 * 300;
             first += static_cast<std::int64_t>(kRequest)) {
            SharedRequest shared =
                Request::new_shared(Semaphore::new_shared(0, 1u << 20), 1,
                                    Timestamp{static_cast<double>(first), {1, 48000}}, kRequest);
            LocalRequest local(shared);
            local.requesting_pin_id = pin;
            if (!node.prepare_request(local, playable)) std::abort();
            for (int pass = 0; pass < 64; ++pass) {
                auto pending = node.reserve_request(nullptr, local);
                if (!pending) std::abort();
                if (!*pending) break;
            }
            for (;;) {
                auto pending = node.execute_request(local);
                if (!pending) std::abort();
                if (!*pending) break;
                (void)shared->read()->semaphore()->wait_with_timeout(5);
            }
            benchmark::DoNotOptimize(local.get_produced_resources());
            samples += static_cast<std::int64_t>(kRequest);
        }
    }
    state.counters["samples"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NodePullsFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainDecodeFlac(benchmark::State& state) {
    const auto& path = five_minute_flac();
    std::int64_t samples = 0;
    for (auto _ : state) {
        auto input = open_file_input(path);
        if (!input) std::abort();
        const AVCodecParameters* parameters = (*input)->streams[0]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, parameters);
        if (avcodec_open2(decoder, codec, nullptr) < 0) std::abort();
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (av_read_frame(input->get(), packet) >= 0) {
            avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                benchmark::DoNotOptimize(frame->data[0]);
                samples += frame->nb_samples;
            }
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    state.counters["samples"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainDecodeFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every frame of the 1080p clip (one group of pictures, so no key frame invites a seek) through the
// decode step (decode, scale, image, route), with the decoder placed at the start and a target past
// the clip: the router lets every frame go.
void BM_NodeVideoDecodeStep(benchmark::State& state) {
    const auto& path = hd_clip();
    std::int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OpenedNode opened(path);
        FfmpegSource& node = *opened.node;
        std::shared_ptr<FfmpegStream> stream = node.query_stream(0);
        const std::optional<TimeRange> playable = node.get_detail()->get().playable_range;
        {
            SharedRequest shared =
                Request::new_shared(Semaphore::new_shared(0, 16), 1, Timestamp{0.0, {1, 48000}}, 1);
            LocalRequest local(shared);
            if (!node.prepare_request(local, playable)) std::abort();  // opens the stream's demuxer
        }
        stream->video->ring.resize(3);
        const Timestamp target{1e9, stream->video->timebase};
        stream->video->decoder_state.decoder_pos = Timestamp{0.0, stream->video->timebase};
        {
            std::lock_guard lock(node.pending_mutex);
            node.pending_requests.insert_or_assign(RequestId::new_v4(), PendingRequest{target, 0});
        }
        state.ResumeTiming();
        for (int unit = 0; unit < 1000; ++unit) {
            auto step = node.process_one_video_work_unit(0, *stream, target, 0);
            if (!step) std::abort();
            if (*step) break;
            std::lock_guard lock(stream->demuxer_mutex);
            if (stream->demuxer->at_end()) break;
        }
        frames += 48;
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NodeVideoDecodeStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainDecodeAndScale(benchmark::State& state) {
    const auto& path = hd_clip();
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto input = open_file_input(path);
        if (!input) std::abort();
        const AVCodecParameters* parameters = (*input)->streams[0]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, parameters);
        decoder->thread_count = video_decoder_thread_count();
        decoder->thread_type = FF_THREAD_FRAME;
        if (avcodec_open2(decoder, codec, nullptr) < 0) std::abort();
        SwsContext* scaler =
            sws_getContext(decoder->width, decoder->height, decoder->pix_fmt, decoder->width, decoder->height,
                           AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto receive = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                AVFrame* scaled = av_frame_alloc();
                scaled->width = decoder->width;
                scaled->height = decoder->height;
                scaled->format = AV_PIX_FMT_YUV420P;
                if (av_frame_get_buffer(scaled, 0) < 0 || sws_scale_frame(scaler, scaled, frame) < 0)
                    std::abort();
                benchmark::DoNotOptimize(scaled->data[0]);
                av_frame_free(&scaled);
                ++frames;
            }
        };
        while (av_read_frame(input->get(), packet) >= 0) {
            avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            receive();
        }
        avcodec_send_packet(decoder, nullptr);
        receive();
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainDecodeAndScale)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
