// Clips: where a clip sits on the timeline, what it plays (a window of a media
// stream, an event sequence or generated material), and the edits the session's
// reducers make to one clip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/automation/binding.hpp"
#include "model/devices/domain.hpp"
#include "model/events/resolved.hpp"
#include "model/events/sequence.hpp"
#include "model/ids.hpp"
#include "model/time/clock.hpp"
#include "model/time/samples.hpp"

namespace velmora {

// Where a clip lies on its track; its end is start + duration (saturating).
struct TimelineSegment {
    Samples start{};
    Samples duration{};

    Samples end() const;

    friend bool operator==(const TimelineSegment&, const TimelineSegment&) = default;
};

// The window of a media source that a clip plays, in samples. `unconverted_rate`
// names the clock `offset` and `duration` count in when they were stored at
// another rate than the project's; a loaded session never holds one.
struct SourceSegment {
    std::uint64_t offset = 0;
    std::uint64_t duration = 0;
    std::optional<std::uint32_t> unconverted_rate;

    friend bool operator==(const SourceSegment&, const SourceSegment&) = default;
};

// Which channels of an audio stream a clip takes: all, or a list of indices in
// the order they are taken.
struct ChannelSelection {
    enum class Kind : std::uint8_t { All, Indices };
    using enum Kind;

    Kind kind = Kind::All;
    std::vector<std::uint16_t> indices;  // `Indices` only

    static ChannelSelection all() { return {}; }
    static ChannelSelection of(std::vector<std::uint16_t> list) { return {Kind::Indices, std::move(list)}; }

    friend bool operator==(const ChannelSelection& a, const ChannelSelection& b) {
        return a.kind == b.kind && (a.kind == Kind::All || a.indices == b.indices);
    }
};

// One stream of a media file: an audio stream with its channel selection, or a
// picture stream.
struct StreamKind {
    enum class Kind : std::uint8_t { Audio, Picture };
    using enum Kind;

    Kind kind = Kind::Audio;
    std::uint64_t stream_index = 0;
    ChannelSelection channels;  // `Audio` only

    friend bool operator==(const StreamKind& a, const StreamKind& b) {
        return a.kind == b.kind && a.stream_index == b.stream_index &&
               (a.kind == Kind::Picture || a.channels == b.channels);
    }
};

struct StreamSelection {
    StreamKind kind;

    // An audio stream; absent for an empty index list or one with a repeat.
    static std::optional<StreamSelection> audio(std::uint64_t stream_index, ChannelSelection channels);
    static StreamSelection picture(std::uint64_t stream_index);

    friend bool operator==(const StreamSelection&, const StreamSelection&) = default;
};

struct MediaClip {
    AssetId asset = 0;
    StreamSelection stream;
    SourceSegment source;

    friend bool operator==(const MediaClip&, const MediaClip&) = default;
};

// An event clip's sequence, shared between copies of the clip and copied on
// the first edit through one of them.
class EventClip {
public:
    // The only holder of `sequence`.
    explicit EventClip(EventSequence sequence);

    const EventSequence& sequence() const { return *sequence_; }
    // Exclusive access: the sequence is copied first while another clip shares it.
    EventSequence& sequence_mut();
    // Whether both hold the very same sequence.
    bool shares_with(const EventClip& other) const { return sequence_ == other.sequence_; }

    // The same shared sequence, or sequences equal in every part.
    friend bool operator==(const EventClip& a, const EventClip& b) {
        return a.sequence_ == b.sequence_ || *a.sequence_ == *b.sequence_;
    }

private:
    std::shared_ptr<EventSequence> sequence_;
};

enum class GeneratedKind : std::uint8_t { Placeholder };

// Material generated in one signal domain rather than read from media.
struct GeneratedClip {
    devices::Domain domain = devices::Domain::Audio;
    GeneratedKind kind = GeneratedKind::Placeholder;

    friend bool operator==(const GeneratedClip& a, const GeneratedClip& b) { return a.domain == b.domain; }
};

// What a clip plays; the alternatives are in the order Media, Events, Generated.
// A variant in all but name: its copies, moves and destruction are made once in
// clip.cpp, since made inline they were made again in every file that copies or
// drops a clip.
struct ClipContent : std::variant<MediaClip, EventClip, GeneratedClip> {
    using variant::variant;
    using variant::operator=;

    ClipContent();
    ClipContent(const ClipContent& other);
    ClipContent(ClipContent&& other) noexcept;
    ClipContent& operator=(const ClipContent& other);
    ClipContent& operator=(ClipContent&& other) noexcept;
    ~ClipContent();
};

// The signal domain of a content: Picture or Audio by a media clip's stream,
// Events for an event clip, a generated clip's own domain.
devices::Domain content_domain(const ClipContent& content);

// The note form of older documents, timed in samples at 48000 Hz.
struct LegacyNote {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;

    friend bool operator==(const LegacyNote&, const LegacyNote&) = default;
};

// A generated clip has no window.
struct NoWindow {
    friend bool operator==(const NoWindow&, const NoWindow&) = default;
};

// The window that goes with a clip's timeline, one alternative per content kind
// in the content's order: Media, Events, Generated.
using TrimWindow = std::variant<SourceSegment, EventSegment, NoWindow>;

struct Clip {
    ClipId id = 0;
    std::string name;
    TimelineSegment timeline;
    ClipContent content = default_content();
    std::vector<automation::Binding> bindings;

    // The content of a clip made without one: a generated clip.
    static ClipContent default_content();
    // An event clip holding `sequence` alone, without bindings.
    static Clip event(ClipId id, std::string name, TimelineSegment timeline, EventSequence sequence);

    devices::Domain domain() const { return content_domain(content); }
    const EventClip* events() const;
    const MediaClip* media() const;
    const GeneratedClip* generated() const;
    // The content's window (the event window of an event clip).
    TrimWindow window() const;

    // ---- event edits: forwarded to the sequence; no change on other content
    bool add_notes(const std::vector<Note>& notes);
    std::optional<std::vector<Note>> set_notes(const std::vector<Note>& notes);
    std::optional<std::vector<Note>> remove_notes(std::span<const NoteId> ids);
    std::optional<std::vector<Note>> replace_notes(std::vector<Note> notes);
    // `LaneChange::Unchanged` when the clip holds no events.
    LaneChange set_lane(ControlLane lane);
    std::optional<ControlLane> remove_lane(const ControlTarget& target, VoiceId voice);

    // ---- clip operations
    // Splits at a timeline position: this clip keeps the left part, the right
    // part is returned. Absent (clip unchanged) when `at` is not strictly inside
    // the clip or its source/event window, for a looping event clip and for an
    // event clip at sample rate 0. A clip without duration never splits.
    std::optional<Clip> split_at(Samples at, ClipId new_id, const ClockBasis& timing);
    // Sets the timeline and the content's window together; the previous pair, or
    // absent when the window's kind does not match the content or nothing changes.
    std::optional<std::pair<TimelineSegment, TrimWindow>> set_trim(Samples start, Samples duration,
                                                                   TrimWindow window);
    // A copy under a new id and timeline; the event sequence stays shared.
    Clip copied_to(ClipId new_id, TimelineSegment timeline) const;
    // The previous content, or absent when `content` equals the current one.
    std::optional<ClipContent> replace_content(ClipContent content);
    // The previous event window, or absent (equal window, or no event clip).
    std::optional<EventSegment> replace_source_segment(EventSegment window);
    // The stretch of timeline the piano roll may show for this clip.
    TimelineSegment editable_span(const ClockBasis& timing) const;
    // An event clip's notes resolved to samples within its duration, at most
    // `limit`; empty for other clips.
    std::vector<ResolvedNote> resolved_notes_limited(const ClockBasis& timing, std::size_t limit) const;

    // Compared in clip.cpp, with the content's variant, made once instead of in every file that
    // compares clips.
    friend bool operator==(const Clip&, const Clip&);
};

// Which edge of a clip a trim moves.
enum class TrimSide : std::uint8_t { Start, End };

// The times an edge of a clip may be dragged to, lower <= upper (upper absent:
// no limit). `stream_length` is the length of a media clip's stream in project
// samples when known.
struct TrimLimits {
    Samples lower{};
    std::optional<Samples> upper;

    friend bool operator==(const TrimLimits&, const TrimLimits&) = default;
};

// The clamp range of a trim of `clip`'s edge. A clip without duration has no
// room to trim: it is refused (absent) rather than given a range whose lower
// bound lies above its upper one.
std::optional<TrimLimits> trim_limits(const Clip& clip, TrimSide side, const ClockBasis& timing,
                                      std::optional<std::uint64_t> stream_length);

// The sequence of an event clip stored in the old note form: 960 ppq, notes
// numbered in order (dropped ones counted), unusable notes dropped.
EventSequence migrate_legacy_notes(std::span<const LegacyNote> notes);

// round(samples / rate / (60 / tempo) * ppq), 0 when negative or at rate 0.
Ticks clip_samples_to_ticks(std::uint64_t samples, std::uint32_t ppq, const ClockBasis& timing);
// round(60 / tempo * ticks / ppq * rate), 0 when negative or at ppq 0.
std::uint64_t clip_ticks_to_samples(std::uint64_t ticks, std::uint32_t ppq, const ClockBasis& timing);

}  // namespace velmora
