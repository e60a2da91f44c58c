// Opening a generated project of 1,000 media clips (20 tracks of 50) from a
// temporary folder: reading both files, decoding, validating and building the
// session. Encoding and decoding alone are measured beside it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "model/session/project_store.hpp"
#include "model/testing/session_document_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Measures loading a project from disk as a whole, and its encoding and decoding alone, on
// documents generated with the same dimensions. Only the opening run touches the file system: it
// gets its project from make_project and removes it after the loop. Setup stays outside the timed
// loops.
constexpr std::size_t kTracks = 20;
constexpr std::size_t kClipsPerTrack = 50;

fs::path make_project() {
    // mkdtemp replaces the XXXXXX in place, so pattern must be writable and holds the real path
    // only after the call.
    std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path folder = fs::path(pattern) / "Bench.velmora";
    auto document = velmora::testing::generated_document(kTracks, kClipsPerTrack);
    if (!velmora::create_project(folder, document)) std::abort();
    return folder;
}

void BM_OpenProject1000Clips(benchmark::State& state) {
    // The project is written once per run, so repeated opens will usually read from the system's
    // file cache rather than the disk.
    const fs::path folder = make_project();
    for (auto _ : state) {
        auto opened = velmora::open_project(folder);
        if (!opened) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(opened);
    }
    // The project sits one level inside the temporary folder, so the parent is removed. With an
    // error code, a failed removal does not throw.
    std::error_code ec;
    fs::remove_all(folder.parent_path(), ec);
}
BENCHMARK(BM_OpenProject1000Clips)->Unit(benchmark::kMillisecond);

void BM_Decode1000Clips(benchmark::State& state) {
    const auto bytes = velmora::encode(velmora::testing::generated_document(kTracks, kClipsPerTrack));
    for (auto _ : state) {
        auto document = velmora::decode(*bytes);
        benchmark::DoNotOptimize(document);
    }
    // Throughput counts encoded bytes, the input of decode.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes->size()));
}
BENCHMARK(BM_Decode1000Clips)->Unit(benchmark::kMillisecond);

void BM_Encode1000Clips(benchmark::State& state) {
    const auto document = velmora::testing::generated_document(kTracks, kClipsPerTrack);
    for (auto _ : state) {
        auto bytes = velmora::encode(document);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Encode1000Clips)->Unit(benchmark::kMillisecond);

}  // namespace
