/*
 * Builds the clip source, channel and clip records, converts a channel statement between its two
 * forms, and checks authored tracks without changing them. Nothing here keeps state between calls,
 * and failures travel back in the returned result, the first one found ending the check. Source
 * text passes through two independent steps: one judges only how it is spelled, the other turns it
 * into an absolute path, and both rest on the same case-blind scheme test. The timebase choice
 * takes plain activation flags, the kind of answer the two timeline-wide media queries give.
 */
#include "kestrel/kestrel-timeline/authoring.hpp"

#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace kestrel {

namespace {

// Plain range comparisons keep the answer independent of the locale and defined for negative char
// values, which std::isalpha does not accept.
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// "file:" in any letter case at the start of the text.
bool starts_with_file_scheme(std::string_view text) noexcept {
    constexpr std::string_view kFile = "file:";
    // The length test has to come first because the loop indexes five characters of the text;
    // "fil" stops here.
    if (text.size() < kFile.size()) return false;
    for (std::size_t i = 0; i < kFile.size(); ++i) {
        char c = text[i];
        // Folds only A to Z, so "FiLe:" matches while the colon is compared as it stands.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kFile[i]) return false;
    }
    return true;
}

bool equals_file_ignoring_case(std::string_view scheme) noexcept {
    // The scheme arrives without its colon, so one is added to reuse the prefix test: "FILE" is
    // tested as "FILE:". The size test turns that prefix match into a whole match. The temporary
    // string lives until the end of the full expression, so the view passed on stays valid during
    // the call.
    return scheme.size() == 4 && starts_with_file_scheme(std::string(scheme) + ":");
}

}  // namespace

ClipSource ClipSource::uri(std::string text) { return ClipSource{Uri{std::move(text)}}; }
ClipSource ClipSource::placeholder() { return ClipSource{Placeholder{}}; }
ClipSource ClipSource::midi(std::vector<MidiNote> notes) { return ClipSource{Midi{std::move(notes)}}; }
ClipSource ClipSource::live_notes() { return ClipSource{LiveNotes{}}; }

KestrelResult<void> ClipSource::validate_file_shaped() const {
    const std::string* uri = as_uri();
    if (uri == nullptr) return {};
    const std::string_view text = *uri;
    if (text.empty())
        return std::unexpected(KESTREL_ERROR(InvalidArgument,
                                             "kestrel_timeline::authoring::ClipSource::validate_file_shaped",
                                             "a Uri clip source is empty — nothing to open"));
    const std::size_t colon = text.find(':');
    // With no colon, or with one in first place, there is no scheme to judge, so the text counts
    // as a bare path. This return also guarantees that head is not empty when front() is read
    // below.
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view head = text.substr(0, colon);
    if (!is_ascii_letter(head.front())) return {};
    // Only a head made wholly of scheme characters counts as a scheme. In "my_take:2.wav" the
    // underscore ends the scan and the text passes as a bare path; "./take:2.wav" has already
    // passed because its head starts with a dot.
    for (char c : head)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
    if (equals_file_ignoring_case(head)) return {};
    return std::unexpected(KESTREL_ERROR(
        InvalidArgument, "kestrel_timeline::authoring::ClipSource::validate_file_shaped",
        fmt::format(
            "a Uri clip source must be file-shaped (a bare path or a file: URI); got scheme '{}' in '{}'",
            head, text)));
}

AudioChannelStatement AudioChannelStatement::split_list(ChannelSplitList list) { return {std::move(list)}; }
AudioChannelStatement AudioChannelStatement::mask(std::vector<MaskEntry> entries) {
    return {std::move(entries)};
}

// A split list is returned as a copy without being checked again; a mask is rebuilt through
// ChannelSplitList::create, whose error reaches the caller unchanged.
KestrelResult<ChannelSplitList> AudioChannelStatement::to_split_list() const {
    if (auto* list = std::get_if<ChannelSplitList>(&value)) return *list;
    const auto& mask = std::get<std::vector<MaskEntry>>(value);
    std::vector<ChannelSplitEntry> entries;
    // The position in the mask is the input channel number, so gaps must keep their index: a mask
    // selecting the first and third of three channels gives entries for channels 0 and 2, not 0
    // and 1. Unselected channels leave no entry, so their stored position is lost, and so is the
    // number of trailing unselected ones.
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i].selected) entries.push_back(ChannelSplitEntry{i, mask[i].position});
    return ChannelSplitList::create(std::move(entries));
}

// A mask comes back exactly as authored, including the positions of unselected entries. A split
// list is expanded to one entry per slot.
std::vector<MaskEntry> AudioChannelStatement::to_mask() const {
    if (auto* mask = std::get_if<std::vector<MaskEntry>>(&value)) return *mask;
    const ChannelPositions positions = std::get<ChannelSplitList>(value).to_mask();
    std::vector<MaskEntry> out;
    out.reserve(positions.slot_count());
    // An empty slot still needs an entry, or later channels would move down by one. Its position L
    // is only a filler beside selected = false.
    for (const auto& slot : positions.slots())
        out.push_back(slot ? MaskEntry{true, *slot} : MaskEntry{false, ChannelPosition::L});
    return out;
}

// Copies the fields one by one, so a field added to both ClipSpec and ClipDescriptor has to be
// added here too, or it silently keeps its default. Filters and controls have no counterpart in
// the spec and start empty.
ClipDescriptor ClipDescriptor::from_spec(element_ids::ClipId id, ClipSpec spec) {
    ClipDescriptor clip;
    clip.id = id;
    clip.offset = spec.offset;
    clip.start = spec.start;
    clip.duration = spec.duration;
    clip.timebase = spec.timebase;
    clip.video_stream = spec.video_stream;
    clip.audio_stream = spec.audio_stream;
    clip.play_video = spec.play_video;
    clip.play_audio = spec.play_audio;
    clip.channels = std::move(spec.channels);
    clip.source = std::move(spec.source);
    return clip;
}

// Three notes give "midi:3 notes". The last return covers whatever the earlier tests leave, which
// is LiveNotes today; a new source kind would also be labelled "live notes" until it gets its own
// branch.
std::string ClipDescriptor::source_label() const {
    if (const std::string* uri = source.as_uri()) return *uri;
    if (source.is_placeholder()) return "synthetic:placeholder";
    if (auto* midi = std::get_if<ClipSource::Midi>(&source.value))
        return fmt::format("midi:{} notes", midi->notes.size());
    return "live notes";
}

namespace authoring {

KestrelResult<std::filesystem::path> resolve_source_path(std::string_view uri) {
    constexpr std::string_view kFunction = "kestrel_timeline::authoring::resolve_source_path";
    std::string_view rest = uri;
    if (starts_with_file_scheme(rest)) {
        rest.remove_prefix(5);
        if (rest.starts_with("//")) {
            // Only an empty authority names a local path: "file:///abs" or the bare "file://".
            if (rest.size() > 2 && rest[2] != '/')
                return std::unexpected(KESTREL_ERROR(
                    InvalidArgument, kFunction,
                    fmt::format(
                        "the file: URI '{}' carries a non-empty authority, which names no local path — "
                        "spell the file as file:///abs/path or a bare path",
                        uri)));
            rest.remove_prefix(2);
        }
    }
    if (rest.empty())
        return std::unexpected(KESTREL_ERROR(InvalidArgument, kFunction,
                                             fmt::format("cannot resolve source '{}' to an absolute path: {}",
                                                         uri, "cannot make an empty path absolute")));
    std::error_code error;
    // The error_code overload reports failure through error instead of throwing, so it can be
    // returned as a result.
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(rest), error);
    if (error)
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kFunction,
            fmt::format("cannot resolve source '{}' to an absolute path: {}", uri, error.message())));
    return absolute;
}

bool timeline_has_video(const std::vector<Track>& tracks) {
    for (const Track& track : tracks) {
        if (track.index != 0) continue;
        for (const ClipDescriptor& clip : track.clips)
            if (clip.play_video && (clip.source.as_uri() != nullptr || clip.source.is_placeholder()))
                return true;
        // The first track with index 0 settles the answer; a later track with the same index is
        // not consulted.
        return false;
    }
    return false;
}

bool timeline_has_audio(const std::vector<Track>& tracks) {
    for (const Track& track : tracks)
        for (const ClipDescriptor& clip : track.clips)
            if (clip.play_audio) return true;
    return false;
}

// Video wins when both media are active, and the audio block is then not read at all. With audio
// only, a sample rate of 48000 gives the timebase 1/48000, so one tick is one sample.
KestrelResult<std::pair<Timebase, MediaType>> resolve_timeline_timebase(
    bool activates_video, bool activates_audio, const std::optional<TimelineFormat>& format) {
    constexpr std::string_view kFunction = "kestrel_timeline::authoring::resolve_timeline_timebase";
    if (activates_video) {
        if (!format || !format->video)
            return std::unexpected(KESTREL_ERROR(InvalidArgument, kFunction,
                                                 "the timeline activates video but declares no format.video "
                                                 "block — declare the render format; "
                                                 "render targets are never inferred from a source"));
        const Timebase frame = format->video->timebase;
        if (frame.ticks_per_sample <= 0 || frame.ticks_per_second == 0)
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, kFunction,
                fmt::format(
                    "the timeline declares frame timebase {}/{} in its format.video block — both terms must "
                    "be positive",
                    frame.ticks_per_sample, frame.ticks_per_second)));
        return std::pair{frame, MediaType::Video};
    }
    if (!activates_audio)
        return std::unexpected(KESTREL_ERROR(InvalidArgument, kFunction,
                                             "timeline activates no media type — nothing to derive"));
    if (!format || !format->audio)
        return std::unexpected(KESTREL_ERROR(InvalidArgument, kFunction,
                                             "the timeline activates audio but declares no format.audio "
                                             "block — declare the render format; render "
                                             "targets are never inferred from a source"));
    const std::uint64_t rate = format->audio->sample_rate;
    // A rate of 0 would give ticks of 1/0 s, and one beyond 32 bits would be cut to another rate.
    if (rate == 0 || rate > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kFunction,
            fmt::format(
                "the timeline declares sample rate {} in its format.audio block — a sample rate must be "
                "positive",
                rate)));
    return std::pair{Timebase{1, static_cast<std::uint32_t>(rate)}, MediaType::Audio};
}

// Looks for clips and active media over all tracks, disabled ones included, then checks each clip
// of the enabled tracks. A disabled track can therefore satisfy the first two conditions while its
// own clips go unchecked.
KestrelResult<void> validate_authoring_inputs(const std::vector<Track>& tracks) {
    constexpr std::string_view kFunction = "kestrel_timeline::authoring::validate_authoring_inputs";
    bool any_clip = false;
    bool any_media = false;
    for (const Track& track : tracks)
        for (const ClipDescriptor& clip : track.clips) {
            any_clip = true;
            any_media = any_media || clip.play_video || clip.play_audio;
        }
    if (!any_clip)
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, kFunction, "the timeline has no clips — nothing to realize"));
    if (!any_media)
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kFunction,
            "the timeline activates no media type — no clip has play_video or play_audio enabled"));
    for (const Track& track : tracks) {
        if (!track.enabled) continue;
        for (const ClipDescriptor& clip : track.clips) {
            if (auto shaped = clip.source.validate_file_shaped(); !shaped)
                return std::unexpected(
                    KESTREL_ERROR(InvalidArgument, kFunction,
                                  fmt::format("Clip '{}' on track {}: {}", clip.source_label(), track.index,
                                              shaped.error().message())));
            // A start of 0 is the earliest in-point allowed. The tick count is wrapped in a
            // Timestamp only so that the message can show it with its timebase.
            if (clip.start < 0) {
                const Timestamp start{static_cast<double>(clip.start), clip.timebase};
                return std::unexpected(
                    KESTREL_ERROR(InvalidArgument, kFunction,
                                  fmt::format("Clip {} on track {} has an invalid start: {}",
                                              clip.source_label(), track.index, start.debug())));
            }
            // Durations are whole ticks, so 1 is the shortest clip accepted and 0 is refused
            // together with negative values.
            if (clip.duration < 1)
                return std::unexpected(
                    KESTREL_ERROR(InvalidArgument, kFunction,
                                  fmt::format("Clip {} on track {} has an invalid duration: {}",
                                              clip.source_label(), track.index, clip.duration)));
        }
    }
    return {};
}

// One filter or one control is enough to require play_audio, since both act on the clip's audio
// path.
KestrelResult<void> validate_clip_controls(const std::vector<Track>& tracks) {
    for (const Track& track : tracks) {
        if (!track.enabled) continue;
        for (const ClipDescriptor& clip : track.clips)
            if ((!clip.filters.empty() || !clip.controls.empty()) && !clip.play_audio)
                return std::unexpected(KESTREL_ERROR(
                    InvalidArgument, "kestrel_timeline::authoring::validate_clip_controls",
                    fmt::format(
                        "Clip {} has audio controls (filters / an \"audio\" clause) but does not play audio "
                        "— there is no audio path to splice them into",
                        clip.source_label())));
    }
    return {};
}

// One audible clip is enough for a track's controls to be accepted. A track without clips but with
// controls fails, because plays_audio stays false.
KestrelResult<void> validate_track_audio_controls(const std::vector<Track>& tracks) {
    for (const Track& track : tracks) {
        if (!track.enabled || track.controls.empty()) continue;
        bool plays_audio = false;
        for (const ClipDescriptor& clip : track.clips) plays_audio = plays_audio || clip.play_audio;
        if (!plays_audio)
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_timeline::authoring::validate_track_audio_controls",
                fmt::format(
                    "Track {} has an audio clause but no clip plays audio — there is no mixer input to route "
                    "its track-level controls to",
                    track.index)));
    }
    return {};
}

}  // namespace authoring
}  // namespace kestrel
