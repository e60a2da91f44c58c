/*
 * Works out how long a medium lasts at a given sample rate and words its length and format for
 * display. Each function looks at the first stream of a kind only. Lengths are computed in 128-bit
 * integers and narrowed at the end, while the duration label turns its count into seconds.
 */
#include "model/import/media_profile_text.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace velmora::import {

namespace {

using u128 = num::u128;

// frames × rate × den ÷ num of the first video stream, the remainder dropped.
std::optional<u128> video_count(const MediaProfile& profile, std::uint32_t rate) {
    // A rate numerator of 0 marks a still image or unknown rate, which has no length and would
    // divide by zero below.
    if (profile.video.empty() || profile.video.front().frame_rate_num == 0) return std::nullopt;
    const VideoStream& v = profile.video.front();
    // Multiplying first keeps the result exact until the one division: 300 frames at 30000/1001
    // fps and 48000 Hz give 480480 samples. One 64-bit and two 32-bit factors always fit in 128
    // bits.
    return u128{v.frames} * rate * v.frame_rate_den / v.frame_rate_num;
}

// A count of zero becomes no length, and one too large for 64 bits becomes the largest value.
std::optional<std::uint64_t> nonzero(std::optional<u128> count) {
    if (!count || *count == 0) return std::nullopt;
    return *count > u128{UINT64_MAX} ? UINT64_MAX : static_cast<std::uint64_t>(*count);
}

}  // namespace

std::optional<std::uint64_t> audio_length(const MediaProfile& profile, std::uint32_t rate) {
    if (profile.audio.empty() || profile.audio.front().sample_rate == 0) return std::nullopt;
    const AudioStream& a = profile.audio.front();
    // Rescales from the stream's own rate: 88200 frames at 44100 Hz are 96000 at 48000.
    return nonzero(u128{a.frames} * rate / a.sample_rate);
}

std::optional<std::uint64_t> picture_length(const MediaProfile& profile, std::uint32_t rate) {
    return nonzero(video_count(profile, rate));
}

std::string duration_label(const MediaProfile& profile, std::uint32_t rate) {
    double count = 0.0;
    // Sound sets the duration when it has a length. The picture is used otherwise, and with
    // neither the label is "0:00.0".
    if (const auto audio = audio_length(profile, rate))
        count = static_cast<double>(*audio);
    else if (const auto video = video_count(profile, rate))
        count = static_cast<double>(*video);
    // The rate must be above 0 here, as it is the divisor.
    const double seconds = count / static_cast<double>(rate);
    auto minutes = num::saturating_cast<std::uint64_t>(seconds / 60.0);
    // The width of four pads the seconds to two digits, so 125.5 s reads "2:05.5".
    std::string part = fmt::format("{:04.1f}", std::fmod(seconds, 60.0));
    // A seconds part that rounds up to a whole minute carries into the minutes: 59.96 s is
    // "1:00.0", never "0:60.0".
    if (part == "60.0") {
        minutes = num::saturating_add<std::uint64_t>(minutes, 1);
        part = "00.0";
    }
    return fmt::format("{}:{}", minutes, part);
}

std::string summary(const MediaProfile& profile) {
    // Any video stream makes the summary one of a picture, with the sound reduced to its layout.
    if (!profile.video.empty()) {
        const VideoStream& v = profile.video.front();
        const double fps = v.frame_rate_den == 0 ? 0.0
                                                 : static_cast<double>(v.frame_rate_num) /
                                                       static_cast<double>(v.frame_rate_den);
        const std::string audio = profile.audio.empty() ? std::string(" · silent")
                                                        : " · " + profile.audio.front().layout.identifier();
        return fmt::format("{}×{} · {:.2f} fps{}", v.width, v.height, fps, audio);
    }
    if (!profile.audio.empty()) {
        const AudioStream& a = profile.audio.front();
        // Whole kilohertz drop the decimal: 48000 reads "48 kHz" and 44100 reads "44.1 kHz".
        const std::string khz = a.sample_rate % 1000 == 0
                                    ? fmt::format("{} kHz", a.sample_rate / 1000)
                                    : fmt::format("{:.1f} kHz", static_cast<double>(a.sample_rate) / 1000.0);
        return fmt::format("{} · {} · {}", a.layout.identifier(), khz, a.codec);
    }
    return "no streams";
}

}  // namespace velmora::import
