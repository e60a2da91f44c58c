// Rendering a timeline offline through the player into an output tap, beside sox mixing the same
// files: 64 tracks, each playing its own 30 s of generated 48 kHz stereo WAV at a gain of its own.
// The whole process runs on one core (its affinity is set before anything starts), so the
// engine's threads and sox share the same single core. The counter x_realtime is seconds of
// timeline rendered per second of wall time. Each side also runs on the first 8 tracks alone,
// which shows how the player's cost grows with the track count beside sox's.
//
//   build/bench/offline_render_bench --benchmark_min_time=1
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

extern char** environ;

namespace {

using namespace kestrel;

constexpr int kTracks = 64;
constexpr std::int64_t kSeconds = 30;
constexpr std::int64_t kFrames = 48000 * kSeconds;
constexpr Timebase kTicks{1, 48000};

std::filesystem::path file_path(int track) {
    return std::filesystem::temp_directory_path() /
           ("velmora_offline_render_" + std::to_string(track) + ".wav");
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
            if (auto written = testing::write_test_audio(out.back(), format, samples); !written)
                throw std::runtime_error(written.error().message());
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
    }
    std::uint64_t channels = 0;
    std::int64_t frames = 0;
};

void BM_PlayerOfflineRender(benchmark::State& state) {
    files();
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
        auto played = (*player)->play_with_output_tap(tap);
        if (!played) throw std::runtime_error(played.error().message());
        if (tap->frames != kFrames) throw std::runtime_error("the run did not render the whole timeline");
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds * state.iterations()), benchmark::Counter::kIsRate);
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
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("sox could not be started");
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("sox failed");
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxMix)->ArgName("tracks")->Arg(8)->Arg(kTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
