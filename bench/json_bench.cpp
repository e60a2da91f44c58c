// JSON reader and writer throughput on a ~10 MB document of records, numbers,
// strings and nesting; nlohmann::json's DOM parse of the same text for scale.
//   build-json/bench/json_bench --benchmark_min_time=2
#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json/json.hpp"

namespace {

using velmora::json::Writer;

// A session-like document: tracks with clips with notes and lanes.
std::string make_document(std::size_t target_bytes, bool pretty) {
    // The fixed seed makes the document the same on each run with a given standard library. The
    // draws happen in statement order, so adding or moving one changes the random values after it.
    std::mt19937_64 rng(42);
    // Covers the full 64-bit range, so most ids are above 2^53 and a reader that went through
    // double would lose digits.
    std::uniform_int_distribution<std::uint64_t> big(0, UINT64_MAX);
    std::uniform_int_distribution<int> small(0, 127);
    std::uniform_real_distribution<double> real(-1000.0, 1000.0);
    // The names make both sides work on strings: quotes and a tab that need escaping, two-byte and
    // four-byte UTF-8 sequences, and a slash.
    const char* names[] = {"Lead",         "Bass \"sub\"",           "Pad\twide",
                           "Chor\xc3\xa9", "Drums \xf0\x9f\xa5\x81", "FX/1"};
    Writer w(pretty);
    w.begin_object();
    w.key("format");
    w.u64(3);
    w.key("tracks");
    w.begin_array();
    std::size_t track = 0;
    // The size is checked only between tracks, so the text passes the target by up to one track
    // plus the closing brackets. A target of 0 gives an empty track list.
    while (w.str().size() < target_bytes) {
        w.begin_object();
        w.key("id");
        w.u64(big(rng));
        w.key("name");
        // The modulus must equal the number of names. Track 7 takes index 1 and ends in " 7", so
        // the names differ from track to track.
        w.string(std::string(names[track % 6]) + " " + std::to_string(track));
        w.key("volume_db");
        w.f32(static_cast<float>(real(rng) / 100.0));
        w.key("pan");
        w.f64(real(rng) / 1000.0);
        w.key("muted");
        w.boolean(track % 3 == 0);
        w.key("clips");
        w.begin_array();
        // 4 clips of 16 notes give 64 notes per track, which make up the bulk of the text.
        for (int c = 0; c < 4; ++c) {
            w.begin_object();
            w.key("start");
            w.u64(static_cast<std::uint64_t>(c) * 96000);
            w.key("source");
            w.begin_object();
            w.key("offset");
            w.u64(0);
            w.key("length");
            w.u64(3840);
            w.key("ppq");
            w.u64(960);
            w.end_object();
            w.key("notes");
            w.begin_array();
            for (int n = 0; n < 16; ++n) {
                w.begin_object();
                w.key("id");
                w.u64(static_cast<std::uint64_t>(n) + 1);
                w.key("start");
                // Notes lie end to end: the last starts at 15 × 240 = 3600 and ends at 3840, the
                // clip's source length.
                w.u64(static_cast<std::uint64_t>(n) * 240);
                w.key("length");
                w.u64(240);
                w.key("pitch");
                w.begin_object();
                w.key("semitone");
                w.u64(static_cast<std::uint64_t>(small(rng)));
                w.key("cents");
                // Gives -64 to 63, so negative integers occur as well as unsigned ones.
                w.i64(small(rng) - 64);
                w.end_object();
                w.key("velocity");
                // The largest value is 127 × 512 = 65024, which still fits in 16 bits.
                w.u64(static_cast<std::uint64_t>(small(rng)) * 512);
                w.key("release");
                w.u64(0);
                w.key("voice");
                w.u64(0);
                w.end_object();
            }
            w.end_array();
            w.key("lanes");
            w.begin_array();
            w.begin_object();
            w.key("target");
            w.begin_object();
            w.key("Cc");
            w.u64(74);
            w.end_object();
            w.key("points");
            w.begin_array();
            // Each point is an array of an integer, a real and a string, so arrays of mixed types
            // are covered too.
            for (int p = 0; p < 4; ++p) {
                w.begin_array();
                w.u64(static_cast<std::uint64_t>(p));
                w.f64(real(rng));
                w.string("Linear");
                w.end_array();
            }
            w.end_array();
            w.end_object();
            w.end_array();
            w.end_object();
        }
        w.end_array();
        w.end_object();
        ++track;
    }
    // Closes the track list and then the root object. Each begin needs its matching end before
    // take, or the text would not be a complete document.
    w.end_array();
    w.end_object();
    return w.take();
}

const std::string& document() {
    // Built once, on the first call, which each benchmark makes ahead of its timed loop. Indented
    // output is used, so whitespace counts towards the 10,000,000 bytes and the parse throughput.
    static const std::string doc = make_document(10 * 1000 * 1000, true);
    return doc;
}

void BM_VelmoraParse(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto v = velmora::json::parse(doc);
        // A failed parse reports its message as the benchmark's error instead of a throughput
        // figure.
        if (!v) state.SkipWithError(v.error().display().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(doc.size()) * state.iterations());
}
BENCHMARK(BM_VelmoraParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(doc.size()) * state.iterations());
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_VelmoraWrite(benchmark::State& state) {
    const std::string& doc = document();
    // Parsed once before timing, so the loop measures writing alone.
    auto v = velmora::json::parse(doc);
    // Argument 1 writes indented text and 0 compact text.
    bool pretty = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        Writer w(pretty);
        w.value(*v);
        std::string out = w.take();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts the bytes written, not those parsed. Compact text is shorter, so compare
    // times as well as bytes per second between the two arguments.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_VelmoraWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_NlohmannWrite(benchmark::State& state) {
    const std::string& doc = document();
    auto v = nlohmann::json::parse(doc);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Indents by two spaces, which makes the indented run of BM_VelmoraWrite the one to
        // compare with.
        std::string out = v.dump(2);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_NlohmannWrite)->Unit(benchmark::kMillisecond);

}  // namespace
