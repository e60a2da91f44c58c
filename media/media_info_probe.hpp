// The media probe over the outside tool `mediainfo`: runs it with JSON output and turns its
// report into a media profile, or into the error that says why it could not.
//
// MediaInfoProbe::create()      a probe of the bare name "mediainfo", found on PATH.
// MediaInfoProbe::is_available  whether "program --Version" starts and exits with status 0.
// MediaInfoProbe::probe         NotAFile unless the path names a regular file (links followed;
//                               no process starts then); otherwise runs "--Output=JSON",
//                               "--Full" and the path. A path not starting with "/" is passed
//                               as "./" + path, so the tool reads it neither as an option nor
//                               as a URL; the profile keeps the path text unchanged.
// Every run has a time limit (5 s for "--Version", 60 s for a probe) and keeps at most 32 MiB
// of standard output and the first 64 KiB of standard error; an expired or overlong run is
// killed and reaped and fails with `MediaError::Failed`.
//
// namespace mediainfo, the report reading:
//   profile_from_json(path, report)  the profile of a parsed report, or Unreadable ("no
//                                    media.track array") or NoStreams.
//   text(track, key)                 a string trimmed (absent when nothing is left), or a
//                                    number as the JSON writer prints it (48000.0 keeps ".0").
//   number<T>(track, key)            text parsed as T: unsigned types take an optional "+"
//                                    and digits within range; double takes decimal notation.
//   role_from(word)                  a channel-layout word ("L", "lfe", "ACN3") as its role.
//   choose_program(executable)       the copy at <executable>/../../Resources/Tools/mediainfo
//                                    when it is a regular file owned by the running user or
//                                    root, and neither it nor its Tools and Resources folders is
//                                    writable by group or others; else "mediainfo".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/import/media_probe.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora::json {
class Value;
}  // namespace velmora::json

namespace velmora {

// How long a run of the tool may take and how much it may print.
struct MediaInfoLimits {
    std::chrono::milliseconds version_time{5000};
    std::chrono::milliseconds probe_time{60000};
    std::size_t output = std::size_t{32} << 20;
    std::size_t error_kept = std::size_t{64} << 10;
};

class MediaInfoProbe final : public import::MediaProbe {
public:
    explicit MediaInfoProbe(std::string program, MediaInfoLimits limits = {});
    static MediaInfoProbe create();
    // The probe a window uses: the program chosen beside the running executable.
    static MediaInfoProbe for_window();

    const std::string& program() const { return program_; }
    bool is_available() const;
    std::expected<import::MediaProfile, import::MediaError> probe(std::string_view path) const override;

private:
    std::string program_;
    MediaInfoLimits limits_;
};

namespace mediainfo {

std::expected<import::MediaProfile, import::MediaError> profile_from_json(std::string_view path,
                                                                          const json::Value& report);
std::optional<std::string> text(const json::Value& track, std::string_view key);
// T is std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t or double.
template <class T>
std::optional<T> number(const json::Value& track, std::string_view key);
std::optional<routing::ChannelRole> role_from(std::string_view word);

// The program for the executable at `executable` (none when the system cannot tell it).
std::string choose_program(const std::optional<std::filesystem::path>& executable);

}  // namespace mediainfo

}  // namespace velmora
