// The media-file source's hot paths beside the plainest code doing the same work:
//   - reading every packet of a generated 5-minute Matroska file through one stream's demuxer
//     (demux_one and take_packet), beside a plain av_read_frame loop over the same file;
//   - the audio accumulator's push, drain and pull of 1,024-frame stereo F32 chunks, beside memcpy
//     of the same bytes in and out.
// Run: build/bench/media_source_bench --benchmark_min_time=0.5
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/audio_accumulator.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_demuxer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"

extern "C" {
#include <libavformat/avformat.h>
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

}  // namespace
