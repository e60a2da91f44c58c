/*
 * Checks texts for valid UTF-8 and words the refusal, singly or for a whole media profile, where
 * the first failure ends the checks.
 */
#include "model/session/outside_text.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "model/import/media_profile.hpp"

namespace velmora {

std::optional<std::string> utf8_refusal(std::string_view what, std::string_view text) {
    if (text::is_valid_utf8(text)) return std::nullopt;
    // The lossy conversion keeps the message itself valid UTF-8 even though it quotes the broken
    // text.
    return fmt::format("{} is not valid UTF-8: \"{}\"", what, text::from_utf8_lossy(text));
}

std::optional<std::string> media_refusal(const import::MediaProfile& profile) {
    if (auto refusal = utf8_refusal("the media file's path", profile.locator)) return refusal;
    if (auto refusal = utf8_refusal("the media file's name", profile.name)) return refusal;
    if (auto refusal = utf8_refusal("the media file's container", profile.container)) return refusal;
    // Streams are checked in order, audio before video, so the earliest bad codec is the one
    // reported.
    for (const auto& stream : profile.audio)
        if (auto refusal = utf8_refusal("the media file's audio codec", stream.codec)) return refusal;
    for (const auto& stream : profile.video)
        if (auto refusal = utf8_refusal("the media file's video codec", stream.codec)) return refusal;
    // A profile without a start timecode passes this check.
    if (profile.start_timecode)
        if (auto refusal = utf8_refusal("the media file's start timecode", *profile.start_timecode))
            return refusal;
    return std::nullopt;
}

}  // namespace velmora
