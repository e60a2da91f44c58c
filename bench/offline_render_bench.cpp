// Rendering a timeline offline through the player into an output tap, beside sox mixing the same
// files: 64 tracks, each playing its own 30 s of generated 48 kHz stereo WAV at a gain of its own.
// The whole process runs on one core (its affinity is set before anything starts), so the
// engine's threads and sox share the same single core. The counter x_realtime is seconds of
// timeline rendered per second of wall time; x_realtime_cpu the same per second of the process's
// processor time (every thread's, user and system), which a machine shared with other work leaves
// steadier than the wall time. Each side also runs on the first 8 tracks alone,
// which shows how the player's cost grows with the track count beside sox's. The player's lines
// also count the pipeline's passes over the graph and the wakes that started them. Each render's
// lines carry a digest of the bytes it delivered, so two builds can be shown to render alike.
//
// A delivery of a playback snapshot through KestrelOfflineRender, beside a plain mix of the same
// files: 64 tracks of 60 s clips over eight generated 48 kHz files (mono and stereo, 16-bit and
// float), each track at a gain and pan of its own. The reference reads the files with libsndfile
// and sums them through the same gains and balance cells in a plain loop.
//
//   build/bench/offline_render_bench --benchmark_min_time=1
//   KE_TASK_EXECUTOR_THREADS=1 taskset -c 0 build/bench/offline_render_bench
//       --benchmark_filter='Delivery|PlainMix' --benchmark_min_time=1   (one line)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/mix/mix.hpp"
#include "engine/offline_render.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "model/delivery/render.hpp"

extern char** environ;

namespace {

using namespace kestrel;

constexpr int kTracks = 64;
constexpr std::int64_t kSeconds = 30;
constexpr std::int64_t kFrames = 48000 * kSeconds;
constexpr Timebase kTicks{1, 48000};

// The generated inputs live in a folder of this process's own, so two runs at once never write
// over each other's files; it is removed at exit.
struct InputFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("velmora-offline-render-bench-" + std::to_string(::getpid()));
    InputFolder() { std::filesystem::create_directories(path); }
    ~InputFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& input_folder() {
    static const InputFolder folder;
    return folder.path;
}

std::filesystem::path file_path(int track) {
    return input_folder() / ("velmora_offline_render_" + std::to_string(track) + ".wav");
}

// Writes a generated file, or stops the run with the reason.
void write_whole(const std::filesystem::path& path, const testing::TestAudioFormat& format,
                 std::span<const float> samples) {
    if (auto written = testing::write_test_audio(path, format, samples); !written)
        throw std::runtime_error(written.error().message());
}

// The process's processor time so far, every thread's, user and system, in seconds.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// FNV-1a over the bytes, continued from `digest`.
std::uint64_t digest_bytes(std::uint64_t digest, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) digest = (digest ^ byte) * 0x100000001b3ULL;
    return digest;
}
constexpr std::uint64_t kDigestStart = 0xcbf29ce484222325ULL;

std::string digest_label(std::uint64_t digest) {
    char text[32];
    std::snprintf(text, sizeof(text), "digest=%016llx", static_cast<unsigned long long>(digest));
    return text;
}

float gain_of(int track) { return 0.25f + 0.5f * static_cast<float>(track) / kTracks; }

// One core for the whole process and every thread and child it starts later: the first core of
// the affinity the process was started with (so `taskset -c 2-5` runs it on core 2).
void pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        throw std::runtime_error("sched_getaffinity failed");
    constexpr auto kCores = static_cast<std::size_t>(CPU_SETSIZE);
    std::size_t core = 0;
    while (core < kCores && !CPU_ISSET(core, &allowed)) ++core;
    if (core == kCores) throw std::runtime_error("the process may run on no core");
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

const std::vector<std::filesystem::path>& files() {
    static const std::vector<std::filesystem::path> paths = [] {
        pin_to_one_core();
        testing::register_engine_once();
        std::vector<std::filesystem::path> out;
        std::vector<float> samples(static_cast<std::size_t>(kFrames) * 2);
        for (int track = 0; track < kTracks; ++track) {
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] =
                    static_cast<float>(
                        static_cast<std::int64_t>(i * static_cast<std::size_t>(track + 3)) % 2000 - 1000) /
                    4000.0f;
            out.push_back(file_path(track));
            testing::TestAudioFormat format;
            format.channels = 2;
            write_whole(out.back(), format, samples);
        }
        return out;
    }();
    return paths;
}

std::shared_ptr<TimelineGraph> realize(SharedTimeline& shared, int tracks) {
    {
        auto timeline = shared.write_inner();
        for (int track = 0; track < tracks; ++track) {
            element_ids::TrackId track_id;
            track_id.uuid[0] = 0x7A;
            track_id.uuid[15] = static_cast<std::uint8_t>(track);
            auto made = timeline->create_track(track_id, track, true);
            if (!made) throw std::runtime_error(made.error().message());
            if (auto gained = made->with_control(TrackControlWrite{
                    TrackControl::gain(), AuthoredValue::constant(ControlValue::of_float(gain_of(track)))});
                !gained)
                throw std::runtime_error(gained.error().message());
            ClipSpec spec;
            spec.source = ClipSource::uri(files()[static_cast<std::size_t>(track)].string());
            spec.duration = kFrames;
            spec.timebase = kTicks;
            spec.play_audio = true;
            spec.offset = Timestamp{0.0, kTicks};
            element_ids::ClipId clip_id;
            clip_id.uuid[0] = 0xC1;
            clip_id.uuid[15] = static_cast<std::uint8_t>(track);
            if (auto clip = made->create_clip(clip_id, spec); !clip)
                throw std::runtime_error(clip.error().message());
        }
    }
    auto graph = shared.create_timeline_graph(element_ids::GraphId{});
    if (!graph) throw std::runtime_error(graph.error().message());
    return *graph;
}

// Counts the rendered frames and drops them.
class CountingTap final : public OutputTap {
public:
    void on_session_open(const TapSession& session) override { channels = session.channel_count; }
    void on_frame_presented(const PresentedFrame&) override {}
    void on_audio_delivered(const DeliveredAudio&) override {}
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t) override {
        frames += static_cast<std::int64_t>(block.size() / (sizeof(float) * (channels == 0 ? 2 : channels)));
        digest = digest_bytes(digest, block);
    }
    std::uint64_t channels = 0;
    std::int64_t frames = 0;
    std::uint64_t digest = kDigestStart;
};

void BM_PlayerOfflineRender(benchmark::State& state) {
    files();
    double passes = 0;
    double wakes = 0;
    double cpu = 0;
    std::uint64_t digest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TimelineFormat format;
        format.audio = TimelineAudioFormat{};
        SharedTimeline shared(Timeline(TimelineId{}, format, OverlapPolicy::Error));
        auto graph = realize(shared, static_cast<int>(state.range(0)));
        auto player = Player::create(shared, graph, PlayerConfig{});
        if (!player) throw std::runtime_error(player.error().message());
        auto tap = std::make_shared<CountingTap>();
        state.ResumeTiming();
        const double cpu_before = process_cpu_seconds();
        auto played = (*player)->play_with_output_tap(tap);
        cpu += process_cpu_seconds() - cpu_before;
        if (!played) throw std::runtime_error(played.error().message());
        if (tap->frames != kFrames) throw std::runtime_error("the run did not render the whole timeline");
        digest = tap->digest;
        passes += static_cast<double>(played->pipeline.passes);
        wakes += static_cast<double>(played->pipeline.signal_wakes);
    }
    state.SetLabel(digest_label(digest));
    state.counters["passes"] = passes / static_cast<double>(state.iterations());
    state.counters["wakes"] = wakes / static_cast<double>(state.iterations());
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime_cpu"] = static_cast<double>(kSeconds * state.iterations()) / cpu;
}
BENCHMARK(BM_PlayerOfflineRender)
    ->ArgName("tracks")
    ->Arg(8)
    ->Arg(kTracks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// sox -m of the same files, each at its track's gain, to the null output.
void BM_SoxMix(benchmark::State& state) {
    std::vector<std::string> args{"sox", "-m"};
    for (int track = 0; track < state.range(0); ++track) {
        args.push_back("-v");
        args.push_back(std::to_string(gain_of(track)));
        args.push_back(files()[static_cast<std::size_t>(track)].string());
    }
    args.push_back("-n");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    double cpu = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("sox could not be started");
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("sox failed");
        cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime_cpu"] = static_cast<double>(kSeconds * state.iterations()) / cpu;
}
BENCHMARK(BM_SoxMix)->ArgName("tracks")->Arg(8)->Arg(kTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The delivery: a snapshot of 64 tracks, each a 60 s clip of one of eight files.
constexpr int kDeliveryTracks = 64;
constexpr std::uint64_t kDeliveryFrames = 48000 * 60;

struct DeliveryFile {
    std::filesystem::path path;
    int channels = 2;
};

const std::vector<DeliveryFile>& delivery_files() {
    static const std::vector<DeliveryFile> made = [] {
        pin_to_one_core();
        testing::register_engine_once();
        std::vector<DeliveryFile> out;
        const testing::TestAudioCodec codecs[] = {testing::TestAudioCodec::PcmS16,
                                                  testing::TestAudioCodec::PcmF32};
        for (int file = 0; file < 8; ++file) {
            const int channels = file % 2 == 0 ? 1 : 2;
            std::vector<float> samples(kDeliveryFrames * static_cast<std::uint64_t>(channels));
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = testing::quantize_s16(
                    static_cast<float>(
                        static_cast<std::int64_t>(i * static_cast<std::size_t>(file + 5)) % 3000 - 1500) /
                    6000.0f);
            const auto path = input_folder() / ("velmora_delivery_render_" + std::to_string(file) + ".wav");
            const testing::TestAudioFormat format{"wav", codecs[(file / 2) % 2], 48000,
                                                  static_cast<std::uint16_t>(channels)};
            write_whole(path, format, samples);
            out.push_back({path, channels});
        }
        return out;
    }();
    return made;
}

float delivery_db(int track) { return -12.0f + 9.0f * static_cast<float>(track % 9) / 8.0f; }
float delivery_pan(int track) { return -0.9f + 1.8f * static_cast<float>(track % 7) / 6.0f; }

std::shared_ptr<const velmora::playback::PlaybackSnapshot> delivery_snapshot() {
    namespace test = velmora::engine::test;
    std::vector<velmora::playback::PlaybackTrack> tracks;
    for (int t = 0; t < kDeliveryTracks; ++t) {
        const auto asset = static_cast<velmora::AssetId>(1 + t % 8);
        auto track =
            test::track(static_cast<velmora::TrackId>(t + 1),
                        {test::media_clip(static_cast<velmora::ClipId>(100 + t), asset, 0, kDeliveryFrames)});
        track.volume_db = track.fold.volume_db = delivery_db(t);
        track.pan = delivery_pan(t);
        tracks.push_back(std::move(track));
    }
    auto snapshot =
        std::make_shared<velmora::playback::PlaybackSnapshot>(test::snapshot_of(std::move(tracks)));
    snapshot->length = kDeliveryFrames;
    for (std::size_t f = 0; f < delivery_files().size(); ++f)
        snapshot->assets[static_cast<velmora::AssetId>(f + 1)] =
            velmora::AssetRecord{delivery_files()[f].path.string(), velmora::AssetState::Online};
    return snapshot;
}

// Counts the delivered frames and drops them.
class CountingSink final : public velmora::delivery::RenderSink {
public:
    bool accept(std::span<const float> block, std::size_t block_frames) override {
        frames += block_frames;
        digest =
            digest_bytes(digest, {reinterpret_cast<const std::uint8_t*>(block.data()), block.size_bytes()});
        return true;
    }
    std::uint64_t frames = 0;
    std::uint64_t digest = kDigestStart;
};

void BM_DeliveryRender(benchmark::State& state) {
    const auto snapshot = delivery_snapshot();
    const velmora::delivery::RenderSpan span{velmora::Samples(0), velmora::Samples(kDeliveryFrames), {}};
    velmora::engine::KestrelOfflineRender render;
    double cpu = 0;
    std::uint64_t digest = 0;
    for (auto _ : state) {
        CountingSink sink;
        const double cpu_before = process_cpu_seconds();
        auto report = render.render(snapshot, span, sink, velmora::delivery::CancelFlag{});
        cpu += process_cpu_seconds() - cpu_before;
        if (!report) throw std::runtime_error(std::string(report.error().label()));
        if (sink.frames != kDeliveryFrames)
            throw std::runtime_error("the delivery did not hold the whole range");
        digest = sink.digest;
    }
    state.SetLabel(digest_label(digest));
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kDeliveryFrames / 48000) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["x_realtime_cpu"] =
        static_cast<double>(kDeliveryFrames / 48000) * static_cast<double>(state.iterations()) / cpu;
}
BENCHMARK(BM_DeliveryRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files through the same gains and balance cells: read in blocks with libsndfile, mono
// to both sides, summed into one stereo block.
void BM_PlainMix(benchmark::State& state) {
    constexpr std::size_t kBlock = 4096;
    const auto& files = delivery_files();
    std::vector<float> mix(2 * kBlock);
    std::vector<float> block(2 * kBlock);
    double checksum = 0.0;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        std::vector<SNDFILE*> open(kDeliveryTracks);
        for (int t = 0; t < kDeliveryTracks; ++t) {
            SF_INFO info{};
            open[static_cast<std::size_t>(t)] =
                sf_open(files[static_cast<std::size_t>(t % 8)].path.c_str(), SFM_READ, &info);
            if (!open[static_cast<std::size_t>(t)])
                throw std::runtime_error("libsndfile could not open a file");
        }
        for (std::uint64_t done = 0; done < kDeliveryFrames; done += kBlock) {
            const std::size_t frames = std::min<std::uint64_t>(kBlock, kDeliveryFrames - done);
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (int t = 0; t < kDeliveryTracks; ++t) {
                const int channels = files[static_cast<std::size_t>(t % 8)].channels;
                const auto got = static_cast<std::size_t>(sf_readf_float(
                    open[static_cast<std::size_t>(t)], block.data(), static_cast<sf_count_t>(frames)));
                const float gain = std::pow(10.0f, delivery_db(t) / 20.0f);
                const auto [left, right] = velmora::engine::balance_cells(delivery_pan(t));
                const float gl = gain * left;
                const float gr = gain * right;
                for (std::size_t i = 0; i < got; ++i) {
                    const float l = block[i * static_cast<std::size_t>(channels)];
                    const float r = block[i * static_cast<std::size_t>(channels) +
                                          static_cast<std::size_t>(channels - 1)];
                    mix[2 * i] += gl * l;
                    mix[2 * i + 1] += gr * r;
                }
            }
            checksum += mix[0];
        }
        for (SNDFILE* file : open) sf_close(file);
    }
    benchmark::DoNotOptimize(checksum);
    const double cpu = process_cpu_seconds() - cpu_before;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kDeliveryFrames / 48000) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["x_realtime_cpu"] =
        static_cast<double>(kDeliveryFrames / 48000) * static_cast<double>(state.iterations()) / cpu;
}
BENCHMARK(BM_PlainMix)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
