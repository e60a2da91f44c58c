// PcmFile::write of 24-bit stereo WAV (no dither, and triangular dither) beside
// libsndfile writing the same samples to the same kind of file in the same
// folder, in blocks of 4096 frames. Every benchmark counts the frames written,
// so items_per_second compares directly.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include "media/audio_files.hpp"
#include "model/delivery/export_artifact.hpp"

namespace {

using namespace velmora;
using delivery::BitDepth;
using delivery::Dither;
using delivery::Encoding;

// Feeds one shared buffer of interleaved stereo floats to two writers and times opening, block
// writes and closing together. The buffer and the output folder are created on first use, before a
// timed loop starts, so neither cost is measured. Later iterations replace the file that the
// earlier ones left.
constexpr std::size_t kFrames = 48000 * 20;
constexpr std::size_t kBlock = 4096;

// The index runs over interleaved samples, so left and right are neighbouring points of one sine.
// The 0.8 peak stays below full scale.
const std::vector<float>& audio() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(kFrames * 2);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.8f * std::sin(static_cast<float>(i) * 0.001f);
        return out;
    }();
    return samples;
}

std::filesystem::path folder() {
    static const std::filesystem::path path = [] {
        const char* base = std::getenv("BENCH_FOLDER");
        // An unset BENCH_FOLDER falls back to /tmp; set it to measure another disk.
        auto p = std::filesystem::path(base ? base : "/tmp") / "velmora-writer-bench";
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

void BM_PcmFile(benchmark::State& state) {
    // The benchmark argument is the numeric value of the Dither enumerator, so reordering that
    // enum changes what the two runs measure.
    const auto dither = static_cast<Dither>(state.range(0));
    const FileWriter writer(folder());
    const delivery::ExportFormat format{Container::Wav,
                                        Encoding{Encoding::PcmInt, BitDepth::TwentyFour, dither},
                                        {delivery::RateChoice::Convert, 48000},
                                        routing::ChannelLayout::stereo()};
    const auto& samples = audio();
    for (auto _ : state) {
        auto file = writer.open("ours.wav", format, delivery::OnCollision::Overwrite);
        for (std::size_t at = 0; at < samples.size(); at += kBlock * 2) {
            // The last block is short: 1,920,000 samples make 234 blocks of 8,192 and a rest of
            // 3,072, passed on as 1,536 frames.
            const std::size_t n = std::min(kBlock * 2, samples.size() - at);
            benchmark::DoNotOptimize((*file)->write(std::span<const float>(samples).subspan(at, n), n / 2));
        }
        benchmark::DoNotOptimize((*file)->finish());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

void BM_Libsndfile(benchmark::State& state) {
    const auto& samples = audio();
    const auto path = folder() / "theirs.wav";
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        for (std::size_t at = 0; at < samples.size(); at += kBlock * 2) {
            const std::size_t n = std::min(kBlock * 2, samples.size() - at);
            // sf_writef_float counts frames, not samples, hence n / 2 for stereo.
            sf_writef_float(sf, samples.data() + at, static_cast<sf_count_t>(n / 2));
        }
        // The sync is inside the timed loop, so the cost of forcing the data to disk counts.
        sf_write_sync(sf);
        sf_close(sf);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

BENCHMARK(BM_PcmFile)->ArgName("dither")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libsndfile)->Unit(benchmark::kMillisecond);

}  // namespace
