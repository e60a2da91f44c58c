/*
 * Runs the mediainfo command-line tool on one file and turns its JSON report into a MediaProfile.
 * MediaInfoProbe::probe checks the path, runs the tool under the configured limits, maps each kind
 * of failure to a MediaError and passes the parsed report to mediainfo::profile_from_json. That
 * walks the tracks and reads their fields through mediainfo::text and mediainfo::number, which
 * report absent, blank or unusable fields as empty, so a track lacking an essential field is left
 * out instead of failing the whole report. The program to run is chosen when the probe is
 * constructed and reused for every call.
 */
#include "media/media_info_probe.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ascii_case.hpp"
#include "base/child_process.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/write.hpp"
#include "base/numbers.hpp"
#include "base/os_error.hpp"
#include "base/running_executable.hpp"
#include "base/text.hpp"
#include "model/import/path_name.hpp"

namespace velmora {

using import::AudioStream;
using import::MediaError;
using import::MediaProfile;
using import::VideoStream;
using routing::ChannelLayout;
using routing::ChannelRole;

namespace {

// "60 s" for whole seconds, else "250 ms".
std::string duration_text(std::chrono::milliseconds limit) {
    // 60000 ms gives "60 s", while 1500 ms gives "1500 ms" rather than a fraction.
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

// "32 MiB" for whole mebibytes, else bytes.
std::string size_text(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

std::expected<child_process::RunResult, std::error_code> run_tool(const std::string& program,
                                                                  std::vector<std::string> arguments,
                                                                  std::chrono::milliseconds time,
                                                                  const MediaInfoLimits& limits) {
    // The program itself is the first element of the list that child_process::run receives; the
    // caller's arguments follow it.
    arguments.insert(arguments.begin(), program);
    child_process::RunOptions options;
    options.time_limit = time;
    options.out_limit = limits.output;
    options.err_keep = limits.error_kept;
    return child_process::run(arguments, options);
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    // from_chars takes no plus sign, so one is removed by hand. The digit test then refuses a
    // second sign, as in "+-5".
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be one number that fits T: "48000 / 44100" and "48000.0" are refused
    // because characters remain, and "300" is refused for uint8_t because it overflows.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Decimal notation: an optional sign, digits with an optional fraction, an optional exponent.
// Too large a value reads as infinity and too small a one as zero, with its sign.
std::optional<double> parse_float(std::string_view s) {
    bool negative = false;
    std::string_view body = s;
    if (body.starts_with('+') || body.starts_with('-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars would also accept "inf", "nan" and a minus of its own, so the text after the
    // optional sign must begin with a digit or a point. This refuses "--5" as well.
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.'))
        return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Tested before the range error: for a number out of range, from_chars still reports where the
    // number ended, so trailing text is refused there too.
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        const bool tiny =
            body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The layouts a list of layout words may name, with their roles, in the order they are tried.
const std::vector<std::pair<ChannelLayout, std::vector<ChannelRole>>>& standard_layouts() {
    // Built once, on the first call. The order matters, because layout_of returns the first layout
    // whose roles are equal.
    static const auto layouts = [] {
        std::vector<ChannelLayout> list{ChannelLayout::mono(),       ChannelLayout::stereo(),
                                        ChannelLayout::lt_rt(),      ChannelLayout::surround51(),
                                        ChannelLayout::surround71(), ChannelLayout::surround714()};
        for (std::uint8_t order = 1; order <= 3; ++order) list.push_back(*ChannelLayout::ambisonic(order));
        std::vector<std::pair<ChannelLayout, std::vector<ChannelRole>>> out;
        for (ChannelLayout& layout : list) {
            // The roles are taken before the next line moves the layout away.
            auto roles = layout.roles();
            out.emplace_back(std::move(layout), std::move(roles));
        }
        return out;
    }();
    return layouts;
}

// The layout of `channels` channels that the tool's layout words name (discrete when they
// name none of the standard ones).
ChannelLayout layout_of(const json::Value& track, std::uint16_t channels) {
    const auto words = mediainfo::text(track, "ChannelLayout");
    // Without layout words the channel count alone decides, and a count above 2 says nothing about
    // positions, so it becomes discrete.
    if (!words) {
        if (channels == 1) return ChannelLayout::mono();
        if (channels == 2) return ChannelLayout::stereo();
        return *ChannelLayout::discrete(channels);
    }
    std::vector<ChannelRole> roles;
    std::string_view rest = *words;
    bool known = true;
    // Each round takes one word from the front. The front is already trimmed, so the first
    // character belongs to the word, and n grows until trimming at that position would remove
    // something. For "L R C" it stops at 1 and the word is "L".
    while (!(rest = text::trim_start(rest)).empty()) {
        // The word runs to the next white space.
        std::size_t n = 1;
        while (n < rest.size() && text::trim_start(rest.substr(n)).size() == rest.size() - n) ++n;
        const auto role = mediainfo::role_from(rest.substr(0, n));
        if (role) {
            roles.push_back(*role);
        } else {
            // One unknown word rules out the standard layouts, even when the other words were
            // recognised.
            known = false;
        }
        rest.remove_prefix(n);
    }
    // The words may disagree with the channel count; the count wins and the layout becomes
    // discrete. Role lists are compared in order, so the same roles in another order do not match.
    if (known && !roles.empty() && roles.size() == channels) {
        for (const auto& [layout, layout_roles] : standard_layouts()) {
            if (layout_roles == roles) return layout;
        }
    }
    return *ChannelLayout::discrete(channels);
}

// Builds a stream from an "Audio" track, or nothing when the rate or the channel count is missing,
// unreadable or zero.
std::optional<AudioStream> audio_stream(const json::Value& track, std::size_t index) {
    const auto rate = mediainfo::number<std::uint32_t>(track, "SamplingRate");
    const auto channels = mediainfo::number<std::uint16_t>(track, "Channels");
    if (!rate || !channels || *rate == 0 || *channels == 0) return std::nullopt;
    AudioStream a;
    a.index = index;
    a.sample_rate = *rate;
    // The tool's exact sample count is preferred. Otherwise the duration, read as seconds, is
    // multiplied by the rate: 2.5 s at 48000 gives 120000 frames. With no duration either, the
    // count is 0.
    if (const auto count = mediainfo::number<std::uint64_t>(track, "SamplingCount")) {
        a.frames = *count;
    } else {
        const double duration = mediainfo::number<double>(track, "Duration").value_or(0.0);
        a.frames = num::round_to_u64(duration * static_cast<double>(*rate));
    }
    a.codec = mediainfo::text(track, "Format").value_or("unknown");
    a.layout = layout_of(track, *channels);
    // Stays empty when the field is absent or does not fit 8 bits; the stream is still accepted.
    a.bit_depth = mediainfo::number<std::uint8_t>(track, "BitDepth");
    return a;
}

std::optional<VideoStream> video_stream(const json::Value& track, std::size_t index) {
    const auto width = mediainfo::number<std::uint32_t>(track, "Width");
    const auto height = mediainfo::number<std::uint32_t>(track, "Height");
    if (!width || !height) return std::nullopt;
    VideoStream v;
    v.index = index;
    v.width = *width;
    v.height = *height;
    const auto num = mediainfo::number<std::uint32_t>(track, "FrameRate_Num");
    const auto den = mediainfo::number<std::uint32_t>(track, "FrameRate_Den");
    // The exact fraction is preferred because a decimal rate is already rounded: 24000/1001 would
    // arrive as 23.976 and become 23976/1000. Both parts must be non-zero, which also keeps the
    // division below from dividing by zero.
    if (num && den && *num != 0 && *den != 0) {
        v.frame_rate_num = *num;
        v.frame_rate_den = *den;
    } else if (const auto rate = mediainfo::number<double>(track, "FrameRate"); rate && *rate > 0.0) {
        v.frame_rate_num = num::round_to_u32(*rate * 1000.0);
        v.frame_rate_den = 1000;
    }
    if (const auto count = mediainfo::number<std::uint64_t>(track, "FrameCount")) {
        v.frames = *count;
    } else if (v.frame_rate_num != 0) {
        const double duration = mediainfo::number<double>(track, "Duration").value_or(0.0);
        v.frames = num::round_to_u64(duration * static_cast<double>(v.frame_rate_num) /
                                     static_cast<double>(v.frame_rate_den));
    }
    v.codec = mediainfo::text(track, "Format").value_or("unknown");
    return v;
}

// Owned by the running user or root, and written by nobody else.
bool kept_private(const struct stat& st) {
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

MediaInfoProbe::MediaInfoProbe(std::string program, MediaInfoLimits limits)
    : program_(std::move(program)), limits_(limits) {}

MediaInfoProbe MediaInfoProbe::create() { return MediaInfoProbe("mediainfo"); }

// Prefers a copy of the tool installed next to the running executable, where create relies on the
// plain program name.
MediaInfoProbe MediaInfoProbe::for_window() {
    return MediaInfoProbe(mediainfo::choose_program(running_executable()));
}

bool MediaInfoProbe::is_available() const {
    // Any trouble, from a failed start to a non-zero exit, counts as unavailable; the caller does
    // not learn which it was.
    const auto result = run_tool(program_, {"--Version"}, limits_.version_time, limits_);
    return result && !result->timed_out && !result->out_overflow && result->status.success();
}

std::expected<MediaProfile, MediaError> MediaInfoProbe::probe(std::string_view path) const {
    const std::string file(path);
    struct stat st {};
    // c_str() ends at the first NUL, so a path containing one would have a different file examined
    // than the one it names. stat follows links, so a link to a regular file passes, while
    // folders, devices and pipes are refused.
    if (file.empty() || file.find('\0') != std::string::npos || ::stat(file.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return std::unexpected(MediaError{MediaError::NotAFile, {}});
    }
    // A relative path goes with "./" before it, so "-x.wav" or "http:x" stay file names.
    const std::string argument = file.starts_with('/') ? file : "./" + file;
    const auto result =
        run_tool(program_, {"--Output=JSON", "--Full", argument}, limits_.probe_time, limits_);
    if (!result) {
        // A missing program is told apart from other start failures, so the caller can react to an
        // absent tool instead of showing a system error.
        if (result.error() == std::errc::no_such_file_or_directory)
            return std::unexpected(MediaError{MediaError::ToolMissing, {}});
        return std::unexpected(MediaError{MediaError::Failed, os_error_text(result.error())});
    }
    // The time and output limits are looked at before the exit status, so a run that broke one is
    // reported by that limit and not by how the process ended.
    if (result->timed_out) {
        return std::unexpected(
            MediaError{MediaError::Failed,
                       fmt::format("mediainfo did not finish within {}", duration_text(limits_.probe_time))});
    }
    if (result->out_overflow) {
        return std::unexpected(MediaError{
            MediaError::Failed, fmt::format("mediainfo printed more than {}", size_text(limits_.output))});
    }
    if (!result->status.success()) {
        // The tool's own words are the better explanation, so they are used when there are any;
        // the exit status is the fallback. The error output need not be UTF-8, hence the lossy
        // conversion.
        const std::string err = text::from_utf8_lossy(result->err);
        const std::string_view trimmed = text::trim(err);
        if (!trimmed.empty()) return std::unexpected(MediaError{MediaError::Failed, std::string(trimmed)});
        return std::unexpected(
            MediaError{MediaError::Failed, "mediainfo exited with " + result->status.text()});
    }
    const auto report = json::parse(result->out);
    if (!report) return std::unexpected(MediaError{MediaError::Unreadable, report.error().display()});
    // Passes the path as the caller gave it, not the argument with "./" before it, so the
    // profile's name and locator keep the caller's form.
    return mediainfo::profile_from_json(path, *report);
}

namespace mediainfo {

// Collects the streams in report order. A report without a track array is Unreadable, while one
// whose tracks give no audio or video stream is NoStreams.
std::expected<MediaProfile, MediaError> profile_from_json(std::string_view path, const json::Value& report) {
    const json::Value* media = report.find("media");
    const json::Value* tracks = media == nullptr ? nullptr : media->find("track");
    if (tracks == nullptr || !tracks->is_array())
        return std::unexpected(MediaError{MediaError::Unreadable, "no media.track array"});

    MediaProfile profile;
    for (const json::Value& track : tracks->items()) {
        const json::Value* type_value = track.find("@type");
        if (type_value == nullptr || !type_value->is_string()) continue;
        const std::string_view type = type_value->as_string();
        // A time code track appears in two forms: with "Time code" as its "@type", or as an
        // "Other" track whose "Type" says so in any letter case.
        bool timecode = type == "Time code";
        if (type == "General") {
            profile.container = text(track, "Format").value_or("");
        } else if (type == "Audio") {
            // The index is the number of streams accepted so far, so a track that is left out
            // takes no index and the numbering has no gaps. Video streams are counted separately
            // in the same way.
            if (auto a = audio_stream(track, profile.audio.size())) profile.audio.push_back(std::move(*a));
        } else if (type == "Video" || type == "Image") {
            if (auto v = video_stream(track, profile.video.size())) profile.video.push_back(std::move(*v));
        } else if (type == "Other") {
            const auto kind = text(track, "Type");
            timecode = kind && velmora::text::equal_ignoring_ascii_case(*kind, "time code");
        }
        // The first track that yields a time code wins. One with neither field leaves the value
        // empty, so a later track can still supply it.
        if (timecode && !profile.start_timecode) {
            profile.start_timecode = text(track, "TimeCode_FirstFrame");
            if (!profile.start_timecode) profile.start_timecode = text(track, "TimeCode");
        }
    }
    if (profile.audio.empty() && profile.video.empty())
        return std::unexpected(MediaError{MediaError::NoStreams, {}});
    profile.name = std::string(import::file_stem(path));
    profile.locator = std::string(path);
    return profile;
}

// Gives a field as trimmed text. A string of white space counts as absent, a number is written out
// in its JSON form, and other kinds of value, such as true or an array, give nothing.
std::optional<std::string> text(const json::Value& track, std::string_view key) {
    const json::Value* value = track.find(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) {
        const std::string_view trimmed = text::trim(value->as_string());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    if (value->is_number()) {
        json::Writer writer;
        writer.value(*value);
        return writer.take();
    }
    return std::nullopt;
}

// Accepts a number whether the report writes it as a string or as a JSON number: "2" and 2 both
// give 2. Text that does not parse completely as T gives nothing, just as a missing field does.
template <class T>
std::optional<T> number(const json::Value& track, std::string_view key) {
    const auto parse = [](std::string_view field) {
        if constexpr (std::is_same_v<T, double>) {
            return parse_float(field);
        } else {
            return parse_unsigned<T>(field);
        }
    };
    // A string field is read where it stands; a number in its document form.
    const json::Value* value = track.find(key);
    if (value != nullptr && value->is_string()) {
        const std::string_view trimmed = text::trim(value->as_string());
        if (trimmed.empty()) return std::nullopt;
        return parse(trimmed);
    }
    const auto field = text(track, key);
    if (!field) return std::nullopt;
    return parse(*field);
}

// The template's body is visible only in this source file, so callers elsewhere link against these
// instantiations. Another T needs its own line here, or such callers fail to link.
template std::optional<std::uint8_t> number<std::uint8_t>(const json::Value&, std::string_view);
template std::optional<std::uint16_t> number<std::uint16_t>(const json::Value&, std::string_view);
template std::optional<std::uint32_t> number<std::uint32_t>(const json::Value&, std::string_view);
template std::optional<std::uint64_t> number<std::uint64_t>(const json::Value&, std::string_view);
template std::optional<double> number<double>(const json::Value&, std::string_view);

// Matches a whole word against the table without regard to ASCII case, so "Lfe" and "LFE" give the
// same role. Several spellings lead to one role, such as "LS" and "SL".
std::optional<ChannelRole> role_from(std::string_view word) {
    std::string upper(word);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    struct Entry {
        std::string_view token;
        ChannelRole::Kind kind;
    };
    // The size is written out by hand. One row too many does not compile, while one too few leaves
    // a blank entry whose token would equal an empty word.
    static constexpr std::array<Entry, 33> kTable{{
        {"M", ChannelRole::Mono},
        {"L", ChannelRole::Left},
        {"FL", ChannelRole::Left},
        {"R", ChannelRole::Right},
        {"FR", ChannelRole::Right},
        {"C", ChannelRole::Center},
        {"FC", ChannelRole::Center},
        {"LFE", ChannelRole::Lfe},
        {"LFE1", ChannelRole::Lfe},
        {"LS", ChannelRole::LeftSurround},
        {"SL", ChannelRole::LeftSurround},
        {"RS", ChannelRole::RightSurround},
        {"SR", ChannelRole::RightSurround},
        {"LB", ChannelRole::LeftRearSurround},
        {"BL", ChannelRole::LeftRearSurround},
        {"LRS", ChannelRole::LeftRearSurround},
        {"RB", ChannelRole::RightRearSurround},
        {"BR", ChannelRole::RightRearSurround},
        {"RRS", ChannelRole::RightRearSurround},
        {"LTF", ChannelRole::LeftTopFront},
        {"TFL", ChannelRole::LeftTopFront},
        {"LVH", ChannelRole::LeftTopFront},
        {"RTF", ChannelRole::RightTopFront},
        {"TFR", ChannelRole::RightTopFront},
        {"RVH", ChannelRole::RightTopFront},
        {"LTR", ChannelRole::LeftTopRear},
        {"LTS", ChannelRole::LeftTopRear},
        {"TBL", ChannelRole::LeftTopRear},
        {"RTR", ChannelRole::RightTopRear},
        {"RTS", ChannelRole::RightTopRear},
        {"TBR", ChannelRole::RightTopRear},
        {"LT", ChannelRole::Lt},
        {"RT", ChannelRole::Rt},
    }};
    for (const Entry& e : kTable) {
        if (upper == e.token) return ChannelRole(e.kind);
    }
    if (upper.starts_with("ACN")) {
        // The channel number follows the prefix: "ACN12" gives 12. "ACN" alone and "ACN300", which
        // does not fit 8 bits, match nothing.
        if (const auto acn = parse_unsigned<std::uint8_t>(std::string_view(upper).substr(3)))
            return ChannelRole::ambisonic_acn(*acn);
    }
    return std::nullopt;
}

// Looks for Resources/Tools/mediainfo beside the executable's folder: /opt/v/bin/app leads to
// /opt/v/Resources/Tools/mediainfo. If a condition below fails, the result is the bare program
// name.
std::string choose_program(const std::optional<std::filesystem::path>& executable) {
    const std::string bare = "mediainfo";
    if (!executable || !executable->has_parent_path()) return bare;
    const std::filesystem::path folder = executable->parent_path();
    // A relative folder of one part has no parent, and the root folder is its own parent; in
    // neither case is there a neighbouring folder to look in.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return bare;
    const std::filesystem::path resources = folder.parent_path() / "Resources";
    const std::filesystem::path tools = resources / "Tools";
    const std::filesystem::path copy = tools / "mediainfo";
    struct stat file {};
    struct stat tools_st {};
    struct stat resources_st {};
    // Whoever can write to a folder can replace what lies in it, so private permissions on the
    // file alone are not enough: Tools and Resources must pass the same test.
    if (::stat(copy.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !kept_private(file)) return bare;
    if (::stat(tools.c_str(), &tools_st) != 0 || !kept_private(tools_st)) return bare;
    if (::stat(resources.c_str(), &resources_st) != 0 || !kept_private(resources_st)) return bare;
    return text::from_utf8_lossy(copy.native());
}

}  // namespace mediainfo

}  // namespace velmora
