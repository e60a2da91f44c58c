// Reads a written sound file back through libsndfile, for tests that check what a writer left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora::testing {

struct SoundFile {
    int sample_rate = 0;
    int channels = 0;
    int format = 0;  // libsndfile's major and sub format
    std::int64_t frames = 0;
    std::vector<float> samples;  // interleaved
};

// The file's header and samples as floats; empty (no channels) when libsndfile cannot open it.
SoundFile read_sound_file(const std::filesystem::path& path);

}  // namespace velmora::testing
