// Reading a mediainfo report: profile_from_json of a 200-track report beside parsing the same
// text alone, and one run of the real tool on a written WAV file for scale.
//   build/bench/media_probe_bench --benchmark_min_time=0.5
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "media/audio_files.hpp"
#include "media/media_info_probe.hpp"
#include "model/delivery/export_artifact.hpp"

namespace {

using namespace velmora;

// The "--Full" report of a file with 200 tracks: audio, video and timecode tracks with the
// many fields the tool writes that the probe skips.
std::string report_200() {
    // The General entry comes first and has no comma; each track added below starts with one, so
    // the list needs no special case for its first or last element.
    std::string tracks =
        R"({"@type":"General","Format":"Matroska","FileSize":"123456789","Duration":"600.000"})";
    for (int i = 0; i < 200; ++i) {
        // Indexes 3, 7, up to 199 become video, giving 50 video and 150 audio tracks.
        if (i % 4 == 3) {
            // In these format strings doubled braces stand for single ones, and {0} puts the track
            // index in both StreamOrder and ID.
            tracks += fmt::format(
                R"(,{{"@type":"Video","StreamOrder":"{0}","ID":"{0}","Format":"AVC","Format_Profile":"High",)"
                R"("CodecID":"V_MPEG4/ISO/AVC","Duration":"600.000","BitRate":"8000000","Width":"1920",)"
                R"("Height":"1080","Sampled_Width":"1920","PixelAspectRatio":"1.000","DisplayAspectRatio":"1.778",)"
                R"("FrameRate_Mode":"CFR","FrameRate":"23.976","FrameRate_Num":"24000","FrameRate_Den":"1001",)"
                R"("FrameCount":"14386","ColorSpace":"YUV","ChromaSubsampling":"4:2:0","BitDepth":"8"}})",
                i);
        } else {
            // The nested extra object adds one more level; the four closing braces at the end come
            // out as two, ending extra and then the track.
            tracks += fmt::format(
                R"(,{{"@type":"Audio","StreamOrder":"{0}","ID":"{0}","Format":"PCM","Format_Settings_Endianness":"Little",)"
                R"("CodecID":"A_PCM/INT/LIT","Duration":"600.000","BitRate_Mode":"CBR","BitRate":"2304000",)"
                R"("Channels":"2","ChannelPositions":"Front: L R","ChannelLayout":"L R","SamplingRate":"48000",)"
                R"("SamplingCount":"28800000","BitDepth":"24","StreamSize":"172800000","Language":"en",)"
                R"("extra":{{"Title":"take {0}"}}}})",
                i);
        }
    }
    // These pieces are not format strings, so their braces are written once. The tail closes the
    // track array, the media object and the root.
    return R"({"creatingLibrary":{"name":"MediaInfoLib","version":"23.04"},"media":{"@ref":"/x.mkv","track":[)" +
           tracks + "]}}";
}

void ParseReportAlone(benchmark::State& state) {
    // Built before the loop, so the time spent formatting the report is not measured.
    const std::string text = report_200();
    for (auto _ : state) {
        auto value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ParseReportAlone);

void ParseAndReadProfile(benchmark::State& state) {
    const std::string text = report_200();
    for (auto _ : state) {
        auto value = json::parse(text);
        // The parse is repeated here on the same text, so the time above ParseReportAlone is what
        // reading the profile costs.
        auto profile = mediainfo::profile_from_json("/x.mkv", *value);
        benchmark::DoNotOptimize(profile);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ParseAndReadProfile);

// One probe of a one-second 24-bit stereo WAV by the installed tool.
void ProbeWaveWithTheTool(benchmark::State& state) {
    const MediaInfoProbe probe = MediaInfoProbe::create();
    // Without the tool there is nothing to time, so the benchmark is skipped before any file is
    // written.
    if (!probe.is_available()) {
        state.SkipWithError("mediainfo is not installed");
        return;
    }
    // The process id in the name keeps benchmarks running at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("velmora-probe-bench-{}", ::getpid());
    std::filesystem::create_directories(folder);
    {
        // The writer and the open file live only in this block, so both are gone before the tool
        // first reads the result.
        FileWriter writer(folder);
        const delivery::ExportFormat format{
            Container::Wav,
            delivery::Encoding{delivery::Encoding::PcmInt, delivery::BitDepth::TwentyFour,
                               delivery::Dither::None},
            {delivery::RateChoice::Convert, 48000},
            routing::ChannelLayout::stereo()};
        // One second of interleaved stereo: 48000 frames of two samples, written below as 48000
        // frames.
        const std::vector<float> silence(48000 * 2, 0.0f);
        auto file = writer.open("take.wav", format, delivery::OnCollision::Overwrite);
        // The checks run left to right and stop at the first failure, so write and finish are
        // called only on a file that opened. Finish must succeed before the file is probed.
        if (!file || !(*file)->write(silence, 48000) || !(*file)->finish()) {
            state.SkipWithError("could not write the WAV file");
            return;
        }
    }
    const std::string path = (folder / "take.wav").string();
    for (auto _ : state) {
        auto profile = probe.probe(path);
        benchmark::DoNotOptimize(profile);
    }
    std::filesystem::remove_all(folder);
}
// The count is fixed at ten, so the minimum-time option does not lengthen this benchmark.
BENCHMARK(ProbeWaveWithTheTool)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
