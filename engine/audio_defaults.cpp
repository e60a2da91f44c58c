/*
 * Writes a fixed table of name and value pairs into the process environment, one setenv call per
 * row, and aborts at the first row that cannot be set.
 */
#include "engine/audio_defaults.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::engine {

namespace {

constexpr std::array<AudioDefault, 6> kDefaults{{
    {"KE_MAX_CONSUMER_BUFFER_MS", "40"},
    {"KE_AUDIO_PREBUFFER_SAMPLES", "960"},
    {"KE_AUDIO_CALLBACK_FRAMES", "128"},
    {"KE_RING_BUFFER_FRAMES", "384"},
    {"KE_AUDIO_CHUNK_MS", "5"},
    {"KE_HOST_CACHE_MB", "-1"},
}};

}  // namespace

std::span<const AudioDefault> audio_defaults() { return kDefaults; }

void apply_audio_defaults() {
    for (const AudioDefault& preset : kDefaults) {
        // setenv needs null-terminated strings, which a string_view does not promise, so both
        // parts are copied first.
        const std::string name(preset.name);
        const std::string value(preset.value);
        // overwrite = 0 keeps a variable that is already present.
        if (::setenv(name.c_str(), value.c_str(), 0) != 0) {
            std::fprintf(stderr, "could not preset %s: %s\n", name.c_str(), std::strerror(errno));
            std::abort();
        }
    }
}

}  // namespace velmora::engine
