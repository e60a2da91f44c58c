// Text that comes into the session from outside it (file system paths, which Linux keeps as
// bytes, and names taken from files) must be valid UTF-8: a saved document holding anything
// else could not be read back. The session's entry points refuse such text with these
// messages, which name it (its bytes shown with every invalid sequence as U+FFFD).
//
//   utf8_refusal(what, text)   nothing for valid text; else "{what} is not valid UTF-8: \"{shown}\""
//   media_refusal(profile)     the refusal of the first text of a probed file's profile that
//                              is not valid UTF-8: its path, name, container, stream codecs,
//                              start timecode
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

namespace import {
struct MediaProfile;
}

std::optional<std::string> utf8_refusal(std::string_view what, std::string_view text);
std::optional<std::string> media_refusal(const import::MediaProfile& profile);

}  // namespace velmora
