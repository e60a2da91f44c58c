// Writes the seed corpus of sampler_load_fuzz with the test media writer: short WAV files in 16-bit
// and float PCM, FLAC in Matroska, mono and stereo, and a WAV file without samples.
//   build-fuzz/fuzz/sampler_load_seeds fuzz/corpus/sampler_load
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sampler_load_seeds <folder>\n");
        return 2;
    }
    using kestrel::testing::TestAudioCodec;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    struct Seed {
        const char* name;
        kestrel::testing::TestAudioFormat format;
        std::size_t frames;
    };
    const Seed seeds[] = {
        {"s16_mono.wav", {"wav", TestAudioCodec::PcmS16, 8000, 1}, 64},
        {"f32_stereo.wav", {"wav", TestAudioCodec::PcmF32, 44100, 2}, 48},
        {"flac_mono.mkv", {"matroska", TestAudioCodec::Flac, 48000, 1}, 200},
        {"flac_stereo.mkv", {"matroska", TestAudioCodec::Flac, 22050, 2}, 100},
        {"empty.wav", {"wav", TestAudioCodec::PcmS16, 48000, 2}, 0},
    };
    for (const Seed& seed : seeds) {
        std::vector<float> samples;
        for (std::size_t i = 0; i < seed.frames * seed.format.channels; ++i)
            samples.push_back(kestrel::testing::quantize_s16(std::sin(static_cast<float>(i) * 0.3f) * 0.5f));
        if (auto written = kestrel::testing::write_test_audio(folder / seed.name, seed.format, samples);
            !written) {
            std::fprintf(stderr, "%s: %s\n", seed.name, written.error().display().c_str());
            return 1;
        }
    }
    return 0;
}
