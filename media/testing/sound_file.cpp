/*
 * Opens a file with libsndfile and loads its samples as floats, keeping only the frames really
 * read.
 */
#include "media/testing/sound_file.hpp"

#include <sndfile.h>

namespace velmora::testing {

SoundFile read_sound_file(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    SoundFile out{info.samplerate, info.channels, info.format, info.frames, {}};
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    // Counts frames, not samples; after a short read the resize below drops the unfilled tail.
    out.frames = sf_readf_float(file, out.samples.data(), info.frames);
    out.samples.resize(static_cast<std::size_t>(out.frames * info.channels));
    sf_close(file);
    return out;
}

}  // namespace velmora::testing
