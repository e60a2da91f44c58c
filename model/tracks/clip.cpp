/*
 * Builds clips and carries out the edits on one clip, keeping its timeline and its content's
 * window in step. Note and lane edits go through EventClip::sequence_mut, which unshares the
 * sequence first, while a new window rebuilds the sequence through with_window. Splitting and
 * trimming refuse by returning nothing, before they have changed the clip. The timeline counts in
 * samples and event windows count in ticks, so code that relates the two needs a ClockBasis.
 */
#include "model/tracks/clip.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "model/time/convert.hpp"

namespace velmora {

namespace {

using devices::Domain;

// Clamps at the largest value, so the end of a huge start or duration does not wrap round to a
// small number and upset the range checks.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return num::saturating_add(a, b); }
// Clamps at zero: sub(100, 300) is 0, so a bound that would lie before the timeline's origin lands
// on it.
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return num::saturating_sub(a, b); }

// The sequence with another window, everything else kept.
EventSequence with_window(const EventSequence& seq, EventSegment window) {
    // All notes and lanes go along, those outside the window too, so a later trim can bring them
    // back. The caller must pass a window that try_from accepts, since a refusal counts as a
    // broken invariant and is not reported.
    auto rebuilt =
        EventSequence::try_from(EventSequenceRepr{window, seq.notes(), seq.lanes(), seq.looping()});
    invariant(rebuilt.has_value(), "a sequence keeps its notes and lanes valid under a new window");
    return std::move(*rebuilt);
}

// Comparable with the content's index only because both variants list media, events and generated
// in the same order.
std::size_t window_index(const TrimWindow& w) { return w.index(); }

}  // namespace

Samples TimelineSegment::end() const { return Samples{add(start.value, duration.value)}; }

Ticks clip_samples_to_ticks(std::uint64_t samples, std::uint32_t ppq, const ClockBasis& timing) {
    // Keeps the division below from having a zero divisor. At rate 48000, tempo 120 and ppq 960,
    // 24000 samples last 0.5 s, which is one beat of 60 / 120 s, so the result is 960 ticks.
    if (timing.sample_rate == 0) return Ticks{0};
    double v = static_cast<double>(samples) / static_cast<double>(timing.sample_rate) /
               (60.0 / timing.tempo.value) * static_cast<double>(ppq);
    return Ticks{num::round_to_u64(v)};
}

std::uint64_t clip_ticks_to_samples(std::uint64_t ticks, std::uint32_t ppq, const ClockBasis& timing) {
    // The conversion divides by ppq. At rate 48000, tempo 120 and ppq 960, one tick is 60 / 120 /
    // 960 * 48000 = 25 samples.
    if (ppq == 0) return 0;
    return ticks_to_samples(Ticks{ticks}, ppq, timing.tempo.value, timing.sample_rate).value;
}

// ------------------------------------------------------------------ streams

std::optional<StreamSelection> StreamSelection::audio(std::uint64_t stream_index, ChannelSelection channels) {
    // Only an explicit list is checked. The set spots repeats while the list keeps its order, so
    // {1, 0} is accepted as it stands and {0, 1, 0} is refused at its third entry.
    if (channels.kind == ChannelSelection::Indices) {
        if (channels.indices.empty()) return std::nullopt;
        std::unordered_set<std::uint16_t> seen;
        for (std::uint16_t i : channels.indices) {
            if (!seen.insert(i).second) return std::nullopt;
        }
    }
    return StreamSelection{StreamKind{StreamKind::Audio, stream_index, std::move(channels)}};
}

StreamSelection StreamSelection::picture(std::uint64_t stream_index) {
    return StreamSelection{StreamKind{StreamKind::Picture, stream_index, {}}};
}

// ---------------------------------------------------------------- contents

EventClip::EventClip(EventSequence sequence)
    : sequence_(std::make_shared<EventSequence>(std::move(sequence))) {}

EventSequence& EventClip::sequence_mut() {
    // A sole owner is edited in place. The reference returned is exclusive only until this clip is
    // copied again, so fetch it anew for each edit instead of keeping it.
    if (sequence_.use_count() > 1) sequence_ = std::make_shared<EventSequence>(*sequence_);
    return *sequence_;
}

Domain content_domain(const ClipContent& content) {
    if (const auto* m = std::get_if<MediaClip>(&content)) {
        return m->stream.kind.kind == StreamKind::Picture ? Domain::Picture : Domain::Audio;
    }
    if (std::holds_alternative<EventClip>(content)) return Domain::Events;
    return std::get<GeneratedClip>(content).domain;
}

// -------------------------------------------------------------------- clip

Clip Clip::event(ClipId id, std::string name, TimelineSegment timeline, EventSequence sequence) {
    Clip c;
    c.id = id;
    c.name = std::move(name);
    c.timeline = timeline;
    c.content = EventClip(std::move(sequence));
    return c;
}

// The wrapper's moves are declared noexcept, and this checks that the variant beneath keeps that
// promise. An alternative whose move could throw stops the build here instead of ending the
// program at run time.
static_assert(std::is_nothrow_move_constructible_v<ClipContent::variant> &&
              std::is_nothrow_move_assignable_v<ClipContent::variant>);
ClipContent::ClipContent() = default;
ClipContent::ClipContent(const ClipContent&) = default;
ClipContent::ClipContent(ClipContent&&) noexcept = default;
ClipContent& ClipContent::operator=(const ClipContent&) = default;
ClipContent& ClipContent::operator=(ClipContent&&) noexcept = default;
ClipContent::~ClipContent() = default;

ClipContent Clip::default_content() { return GeneratedClip{}; }

const EventClip* Clip::events() const { return std::get_if<EventClip>(&content); }
const MediaClip* Clip::media() const { return std::get_if<MediaClip>(&content); }
const GeneratedClip* Clip::generated() const { return std::get_if<GeneratedClip>(&content); }

TrimWindow Clip::window() const {
    if (const auto* m = media()) return m->source;
    if (const auto* e = events()) return e->sequence().source();
    return NoWindow{};
}

bool Clip::add_notes(const std::vector<Note>& notes) {
    auto* e = std::get_if<EventClip>(&content);
    if (!e) return false;
    // The sequence is unshared before it looks at the notes, so clips that shared it do not see
    // the edit. The other note and lane edits below work the same way.
    return e->sequence_mut().add_notes(notes);
}

std::optional<std::vector<Note>> Clip::set_notes(const std::vector<Note>& notes) {
    auto* e = std::get_if<EventClip>(&content);
    if (!e) return std::nullopt;
    return e->sequence_mut().set_notes(notes);
}

std::optional<std::vector<Note>> Clip::remove_notes(std::span<const NoteId> ids) {
    auto* e = std::get_if<EventClip>(&content);
    if (!e) return std::nullopt;
    return e->sequence_mut().remove_notes(ids);
}

std::optional<std::vector<Note>> Clip::replace_notes(std::vector<Note> notes) {
    auto* e = std::get_if<EventClip>(&content);
    if (!e) return std::nullopt;
    return e->sequence_mut().replace_notes(std::move(notes));
}

LaneChange Clip::set_lane(ControlLane lane) {
    auto* e = std::get_if<EventClip>(&content);
    if (!e) return LaneChange{};
    return e->sequence_mut().set_lane(std::move(lane));
}

std::optional<ControlLane> Clip::remove_lane(const ControlTarget& target, VoiceId voice) {
    auto* e = std::get_if<EventClip>(&content);
    if (!e) return std::nullopt;
    return e->sequence_mut().remove_lane(target, voice);
}

// Both parts are built aside and the clip is changed only when nothing can be refused any more.
// Example: a media clip at 1000 lasting 500, with source offset 50 and duration 500, is split at
// 1200. cut is 200, so the left part plays 50 to 250, and the right part starts at 1200, lasts 300
// and plays 250 to 550.
std::optional<Clip> Clip::split_at(Samples at, ClipId new_id, const ClockBasis& timing) {
    const std::uint64_t start = timeline.start.value;
    const std::uint64_t end = timeline.end().value;
    // Strict on both sides, so cut is at least 1 and neither part is empty.
    if (!(start < at.value && at.value < end)) return std::nullopt;
    const std::uint64_t cut = at.value - start;

    ClipContent left;
    ClipContent right;
    if (const auto* m = media()) {
        const SourceSegment& src = m->source;
        const std::uint64_t p = add(src.offset, cut);
        const std::uint64_t src_end = add(src.offset, src.duration);
        // The source window may be shorter than the timeline stretch, and a cut past its end would
        // leave the right part nothing to play.
        if (!(src.offset < p && p < src_end)) return std::nullopt;
        MediaClip l = *m;
        l.source.duration = cut;
        MediaClip r = *m;
        r.source.offset = p;
        r.source.duration = src_end - p;
        left = std::move(l);
        right = std::move(r);
    } else if (const auto* e = events()) {
        const EventSequence& seq = e->sequence();
        if (seq.looping()) return std::nullopt;
        if (timing.sample_rate == 0) return std::nullopt;
        const EventSegment w = seq.source();
        const std::uint64_t t = add(w.offset.value, clip_samples_to_ticks(cut, w.ppq, timing).value);
        const std::uint64_t w_end = add(w.offset.value, w.length.value);
        // Rounding can put the cut on the window's edge: at 25 samples to a tick, a cut 10 samples
        // in becomes tick 0, and the left window would be empty.
        if (!(w.offset.value < t && t < w_end)) return std::nullopt;
        // Both parts keep the full list of notes and differ only in their window, so a note lying
        // across the cut is held by both. Each part gets a sequence of its own.
        left = EventClip(with_window(seq, EventSegment{w.offset, Ticks{t - w.offset.value}, w.ppq}));
        right = EventClip(with_window(seq, EventSegment{Ticks{t}, Ticks{w_end - t}, w.ppq}));
    } else {
        left = content;
        right = content;
    }

    // The pointers used above lead into content, so it is replaced only now that they are done
    // with. end was read before the duration shrinks, and the right part's length below depends on
    // that.
    timeline.duration = Samples{cut};
    content = std::move(left);
    Clip r;
    r.id = new_id;
    r.name = name;
    r.timeline = TimelineSegment{at, Samples{end - at.value}};
    r.content = std::move(right);
    return r;
}

std::optional<std::pair<TimelineSegment, TrimWindow>> Clip::set_trim(Samples start, Samples duration,
                                                                     TrimWindow window) {
    if (window_index(window) != content.index()) return std::nullopt;
    TrimWindow previous = this->window();
    const bool same_timeline = start == timeline.start && duration == timeline.duration;
    // A generated clip has no window to compare, so for it an unchanged timeline alone means that
    // nothing changes.
    if (same_timeline && (generated() != nullptr || previous == window)) return std::nullopt;

    std::pair<TimelineSegment, TrimWindow> result{timeline, std::move(previous)};
    timeline = TimelineSegment{start, duration};
    if (auto* m = std::get_if<MediaClip>(&content)) {
        m->source = std::get<SourceSegment>(window);
    } else if (auto* e = std::get_if<EventClip>(&content)) {
        const EventSegment& w = std::get<EventSegment>(window);
        // With an equal window sequence_mut is not called, so a trim that only moves the timeline
        // leaves the sequence shared.
        if (!(e->sequence().source() == w)) {
            EventSequence& seq = e->sequence_mut();
            seq = with_window(seq, w);
        }
    }
    return result;
}

Clip Clip::copied_to(ClipId new_id, TimelineSegment new_timeline) const {
    Clip c = *this;
    c.id = new_id;
    c.timeline = new_timeline;
    return c;
}

std::optional<ClipContent> Clip::replace_content(ClipContent replacement) {
    // Must come before the move, since a moved-from event clip no longer holds a sequence to
    // compare.
    if (replacement == content) return std::nullopt;
    ClipContent previous = std::move(content);
    content = std::move(replacement);
    return previous;
}

std::optional<EventSegment> Clip::replace_source_segment(EventSegment w) {
    auto* e = std::get_if<EventClip>(&content);
    if (!e) return std::nullopt;
    EventSegment previous = e->sequence().source();
    if (previous == w) return std::nullopt;
    EventSequence& seq = e->sequence_mut();
    seq = with_window(seq, w);
    return previous;
}

// Widens the clip's stretch to take in notes outside its window. Example at 25 samples to a tick:
// the clip starts at 48000 and lasts 24000, its window covers ticks 960 to 1920 and its notes
// reach from 480 to 2880. lead is 480 * 25 = 12000 and tail is 1920 * 25 = 48000, so the span runs
// from 36000 to 96000.
TimelineSegment Clip::editable_span(const ClockBasis& timing) const {
    const auto* e = events();
    if (!e) return timeline;
    const EventSequence& seq = e->sequence();
    const EventSegment w = seq.source();
    const std::uint64_t o = w.offset.value;
    std::uint64_t first = o;
    std::uint64_t last = add(o, w.length.value);
    // Looking at the front note alone relies on the notes being ordered by start. Their ends
    // follow no such order, so the loop below visits each one.
    if (!seq.notes().empty()) first = std::min(first, seq.notes().front().start.value);
    for (const Note& n : seq.notes()) last = std::max(last, add(n.start.value, n.length.value));
    std::uint64_t lead = 0;
    std::uint64_t tail = 0;
    // Without a ppq, ticks have no length in samples; lead and tail stay 0 and the span is the
    // timeline itself.
    if (w.ppq != 0) {
        lead = clip_ticks_to_samples(o - first, w.ppq, timing);
        tail = clip_ticks_to_samples(last - o, w.ppq, timing);
    }
    const std::uint64_t span_start = sub(timeline.start.value, lead);
    const std::uint64_t span_end = add(timeline.start.value, std::max(timeline.duration.value, tail));
    return TimelineSegment{Samples{span_start}, Samples{span_end - span_start}};
}

std::vector<ResolvedNote> Clip::resolved_notes_limited(const ClockBasis& timing, std::size_t limit) const {
    const auto* e = events();
    if (!e) return {};
    return e->sequence()
        .resolve_within(timeline.duration, timing.sample_rate, timing.tempo.value, limit, false)
        .notes;
}

// ------------------------------------------------------------- trim limits

std::optional<TrimLimits> trim_limits(const Clip& clip, TrimSide side, const ClockBasis& timing,
                                      std::optional<std::uint64_t> stream_length) {
    const std::uint64_t s = clip.timeline.start.value;
    const std::uint64_t d = clip.timeline.duration.value;
    const std::uint64_t e = clip.timeline.end().value;
    // A clip without duration has no edge to drag between its bounds.
    if (d == 0) return std::nullopt;

    TrimLimits limits;
    if (side == TrimSide::End) {
        limits.lower = Samples{add(s, 1)};
        if (const auto* m = clip.media()) {
            const std::uint64_t src_end = add(m->source.offset, m->source.duration);
            std::uint64_t upper = e;
            // The end may move out by what the stream still holds: with offset 100, duration 400
            // and a stream of 1000, that is 500 samples. When the length is unknown, the present
            // end is the limit.
            if (stream_length && *stream_length >= src_end) upper = add(e, *stream_length - src_end);
            limits.upper = Samples{upper};
        } else if (const auto* ev = clip.events(); ev && !ev->sequence().looping()) {
            const EventSegment w = ev->sequence().source();
            if (w.ppq != 0) {
                // Keeps more than the window's last tick from being trimmed off, counted from
                // where the window ends and not the clip. Example at 25 samples to a tick: start
                // 1000, duration 60000 and 1920 ticks give window 48000, content_end 49000 and
                // last_tick 47975, so lower is 1025, one tick after the start.
                const std::uint64_t window = clip_ticks_to_samples(w.length.value, w.ppq, timing);
                const std::uint64_t content_end = sub(e, sub(d, window));
                const std::uint64_t last_tick = clip_ticks_to_samples(sub(w.length.value, 1), w.ppq, timing);
                limits.lower = Samples{std::max(add(s, 1), sub(content_end, last_tick))};
            }
        }
    } else {
        limits.upper = Samples{sub(e, 1)};
        if (const auto* m = clip.media()) {
            // The start can go back only as far as the source has material: start 1000 with offset
            // 300 gives 700, and start 100 gives 0.
            limits.lower = Samples{sub(s, m->source.offset)};
        } else if (const auto* ev = clip.events(); ev && !ev->sequence().looping()) {
            const EventSegment w = ev->sequence().source();
            limits.lower = Samples{sub(s, clip_ticks_to_samples(w.offset.value, w.ppq, timing))};
            // Leaves at least the window's last tick: 1920 ticks from 1000, at 25 samples each,
            // give 1000 + 47975 = 48975. At ppq 0 both bounds fall on the start, so the edge stays
            // put.
            const std::uint64_t reach =
                w.ppq == 0 ? s : add(s, clip_ticks_to_samples(sub(w.length.value, 1), w.ppq, timing));
            limits.upper = Samples{std::min(sub(e, 1), reach)};
        }
    }
    // Saturation can still cross the bounds: at the largest possible start the end equals the
    // start, so the upper limit lies one below it.
    if (limits.upper && limits.lower > *limits.upper) return std::nullopt;
    return limits;
}

// ------------------------------------------------------------ legacy notes

EventSequence migrate_legacy_notes(std::span<const LegacyNote> legacy) {
    constexpr std::uint32_t ppq = 960;
    // Uses a fixed 0.5 s per beat, whatever the session's tempo: 24000 samples become 960 ticks.
    auto ticks = [](std::uint64_t samples) {
        return num::round_to_u64(static_cast<double>(samples) / 48000.0 / 0.5 * 960.0);
    };
    std::vector<Note> notes;
    std::uint64_t latest_end = 0;
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        const LegacyNote& l = legacy[i];
        if (l.pitch > 127 || l.velocity == 0) continue;
        Note n;
        // The number is the place in the input, so when the second of three notes is dropped the
        // others get 0 and 2.
        n.id = NoteId{static_cast<std::uint64_t>(i)};
        n.start = Ticks{ticks(l.start)};
        // A short note must not vanish: 10 samples round to 0 ticks and are raised to 1.
        n.length = Ticks{std::max<std::uint64_t>(ticks(l.length), 1)};
        n.pitch = Pitch{l.pitch, 0};
        n.velocity = Level::from_midi(l.velocity);
        n.release = Level{0};
        latest_end = std::max(latest_end, add(n.start.value, n.length.value));
        notes.push_back(n);
    }
    // With no usable note the window is still one tick long, not empty.
    const EventSegment window{Ticks{0}, Ticks{std::max<std::uint64_t>(latest_end, 1)}, ppq};
    // If the sequence refuses these notes, the result is an empty sequence with a window of 3840 =
    // 4 * 960 ticks, so the caller gets a usable sequence either way.
    if (auto seq = EventSequence::create(window, std::move(notes), {})) return std::move(*seq);
    auto bar = EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, ppq}, {}, {});
    if (!bar) invariant_broken("a one-bar window is well-formed");
    return std::move(*bar);
}

bool operator==(const Clip&, const Clip&) = default;

}  // namespace velmora
