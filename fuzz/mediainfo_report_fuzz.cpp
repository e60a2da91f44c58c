// Fuzz target for reading mediainfo reports: any bytes either fail the JSON reader or read
// into a profile or an error; a profile's streams are numbered in order and never carry a
// zero sample rate or channel count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "media/media_info_probe.hpp"
#include "model/import/media_profile_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto report = velmora::json::parse(text);
    if (!report) return 0;
    const auto profile = velmora::mediainfo::profile_from_json("/fuzz/take.wav", *report);
    if (!profile) {
        if (profile.error().label().empty()) std::abort();
        return 0;
    }
    if (profile->audio.empty() && profile->video.empty()) std::abort();
    for (std::size_t i = 0; i < profile->audio.size(); ++i) {
        const auto& a = profile->audio[i];
        if (a.index != i || a.sample_rate == 0 || a.layout.roles().empty()) std::abort();
    }
    for (std::size_t i = 0; i < profile->video.size(); ++i) {
        if (profile->video[i].index != i || profile->video[i].frame_rate_den == 0) std::abort();
    }
    (void)velmora::import::summary(*profile);
    (void)velmora::import::duration_label(*profile, 48000);
    return 0;
}
