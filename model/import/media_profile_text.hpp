// What a media profile says in a few words: its length at the session's rate,
// a short duration text and a one-line summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/import/media_profile.hpp"

namespace velmora::import {

// The first audio stream's length at `rate`, in whole samples; none when there
// is no audio stream, its rate is 0 or the length rounds down to 0.
std::optional<std::uint64_t> audio_length(const MediaProfile& profile, std::uint32_t rate);
// The first video stream's length at `rate`; none when there is none, its rate
// numerator is 0 or the length rounds down to 0.
std::optional<std::uint64_t> picture_length(const MediaProfile& profile, std::uint32_t rate);

// "m:ss.s" of the audio length at `rate`, else of the video stream's, else "0:00.0".
std::string duration_label(const MediaProfile& profile, std::uint32_t rate);
// "1920×1080 · 23.98 fps · stereo", "stereo · 44.1 kHz · AAC" or "no streams".
std::string summary(const MediaProfile& profile);

}  // namespace velmora::import
