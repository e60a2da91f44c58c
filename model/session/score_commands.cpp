// Clip and scene scores, writing a score back into a bar range of an event clip,
// and the key changes scores are written with.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/scores/score_read.hpp"
#include "model/scores/score_write.hpp"
#include "model/session/automation.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/session.hpp"
#include "model/time/convert.hpp"

namespace velmora {
namespace {

constexpr const char* kSetClipContent = "SetClipContent";
constexpr std::uint32_t kDefaultBars = 8;
constexpr std::uint32_t kMostBars = 32;

// round(beats × 4 / unit × ppq).
std::uint64_t ticks_per_bar(const Meter& meter, std::uint32_t ppq) {
    // A zero unit gives 0 instead of a division by zero; bar_count then answers 1 bar.
    if (meter.unit == 0) return 0;
    // 4/4 at 960 ticks per quarter gives 3840, and 6/8 gives 2880.
    return num::round_to_u64(static_cast<double>(meter.beats) * 4.0 / static_cast<double>(meter.unit) *
                             static_cast<double>(ppq));
}

// The bars from the earlier of the window's start and the first note to the
// later of the window's end and the last note end; at least 1.
std::uint32_t bar_count(const EventSequence& sequence, const Meter& meter) {
    const std::uint64_t per_bar = ticks_per_bar(meter, sequence.source().ppq);
    if (per_bar == 0) return 1;
    const EventSegment& window = sequence.source();
    std::uint64_t lo = window.offset.value;
    std::uint64_t hi = num::saturating_add(window.offset.value, window.length.value);
    if (!sequence.notes().empty()) {
        // Looks at the first note only, which relies on notes() being in start order. Ends need
        // the full scan, as an early long note can outlast later ones.
        lo = std::min(lo, sequence.notes().front().start.value);
        for (const Note& n : sequence.notes())
            hi = std::max(hi, num::saturating_add(n.start.value, n.length.value));
    }
    const std::uint64_t span = hi - lo;
    // Rounds a part bar up: a span of 3841 with 3840 ticks per bar is 2 bars.
    const std::uint64_t bars = span / per_bar + (span % per_bar != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bars, 1, UINT32_MAX));
}

}  // namespace

std::vector<std::pair<Samples, Key>> Session::keys_across(Samples from, Samples to) const {
    std::vector<std::pair<Samples, Key>> changes{{from, key_at(from)}};
    for (const Scene& scene : scenes) {
        // Both bounds are strict: a scene starting exactly at from is left to key_at above, and
        // one starting at to lies outside. Comparing with the last recorded key drops repeats,
        // which relies on scenes being in start order.
        if (!(from < scene.start && scene.start < to)) continue;
        // A scene without its own key goes back to the session's key, not to the previous scene's.
        const Key k = scene.key.value_or(key);
        if (!(changes.back().second == k)) changes.emplace_back(scene.start, k);
    }
    return changes;
}

std::vector<std::pair<Ticks, Key>> Session::clip_keys(const Clip& clip, Ticks from, Ticks to) const {
    const EventClip* events = clip.events();
    if (events == nullptr) return {{from, key}};
    const std::uint32_t ppq = events->sequence().source().ppq;
    const double bpm = tempo.value;
    // The clip's timeline start corresponds to the tick at the window's offset, so this amount is
    // subtracted going to samples and added coming back.
    const std::uint64_t offset =
        ticks_to_samples(events->sequence().source().offset, ppq, bpm, sample_rate).value;
    const auto position = [&](Ticks t) {
        if (ppq == 0) return clip.timeline.start;
        const std::uint64_t into = ticks_to_samples(t, ppq, bpm, sample_rate).value;
        // With a clip at sample 48000, an offset worth 24000 and a tick worth 48000, the position
        // is 72000. Adding before subtracting keeps a tick before the offset from being clamped to
        // the clip's start.
        return Samples{num::saturating_sub(num::saturating_add(clip.timeline.start.value, into), offset)};
    };
    const auto across = keys_across(position(from), position(to));
    std::vector<std::pair<Ticks, Key>> changes;
    changes.reserve(across.size());
    for (std::size_t i = 0; i < across.size(); ++i) {
        // The first change keeps the given tick exactly, avoiding a rounding trip through samples.
        if (i == 0) {
            changes.emplace_back(from, across[i].second);
            continue;
        }
        std::uint64_t ticks = 0;
        if (sample_rate != 0) {
            // The inverse of position(), in doubles so that the subtraction cannot wrap. At 120
            // bpm, 48000 samples per second and 960 ticks per quarter, sample 72000 of the same
            // clip gives 48000 here, which is one second, two beats and tick 1920.
            const double into = static_cast<double>(across[i].first.value) -
                                static_cast<double>(clip.timeline.start.value) + static_cast<double>(offset);
            ticks = num::round_to_u64(into / static_cast<double>(sample_rate) / (60.0 / bpm) *
                                      static_cast<double>(ppq));
        }
        changes.emplace_back(Ticks{ticks}, across[i].second);
    }
    return changes;
}

std::expected<ScoreExport, ScoreRefusal> Session::clip_score(TrackId track_id, ClipId clip_id,
                                                             Grid option) const {
    const Clip* c = clip(track_id, clip_id);
    if (c == nullptr) return std::unexpected(ScoreRefusal::NoSuchClipOrScene);
    if (c->events() == nullptr) return std::unexpected(ScoreRefusal::NotAnEventClip);
    const EventSequence& sequence = c->events()->sequence();
    const std::uint32_t bars = bar_count(sequence, meter);
    const auto keys = clip_keys(
        *c, Ticks{0},
        Ticks{num::saturating_mul(std::uint64_t{bars}, ticks_per_bar(meter, sequence.source().ppq))});
    WrittenScore written =
        write_parts({ScorePartInput{c->name, sequence}}, 1, bars, session::basis_of(*this), option, keys);
    return ScoreExport{score_file_name(c->name), std::move(written.text), std::move(written.adjustments),
                       bars};
}

std::expected<ScoreExport, ScoreRefusal> Session::scene_score(std::size_t index, Grid option) const {
    const auto span = scene_span(index);
    if (!span) return std::unexpected(ScoreRefusal::NoSuchClipOrScene);
    std::vector<const Clip*> collected;
    for (TrackId track_id : track_order) {
        const Track* t = track(track_id);
        if (t == nullptr) continue;
        for (const Clip& c : t->clips) {
            // A clip belongs to the scene it starts in, even if it runs past the end; one starting
            // exactly at the end is left out.
            if (c.events() != nullptr && span->first <= c.timeline.start && c.timeline.start < span->second) {
                collected.push_back(&c);
            }
        }
    }
    if (collected.empty()) return std::unexpected(ScoreRefusal::NoEventClipInScene);
    std::uint32_t bars = 1;
    std::vector<ScorePartInput> parts;
    for (const Clip* c : collected) {
        bars = std::max(bars, bar_count(c->events()->sequence(), meter));
        parts.push_back(ScorePartInput{c->name, c->events()->sequence()});
    }
    const Clip& first = *collected.front();
    // Key changes are placed by the first collected clip in track order, whose resolution and
    // timeline start serve for the whole score.
    const std::uint64_t per_bar = ticks_per_bar(meter, first.events()->sequence().source().ppq);
    const auto keys = clip_keys(first, Ticks{0}, Ticks{num::saturating_mul(std::uint64_t{bars}, per_bar)});
    WrittenScore written = write_parts(parts, 1, bars, session::basis_of(*this), option, keys);
    return ScoreExport{score_file_name(scenes[index].name), std::move(written.text),
                       std::move(written.adjustments), bars};
}

std::expected<std::string, EditRefusal> Session::set_clip_score(
    TrackId track_id, ClipId clip_id, std::uint32_t first_bar, std::uint32_t bar_count_given,
    std::uint64_t given_token, std::string_view text, std::uint64_t at, gui::Context<Session>& cx) {
    const auto refuse = [](std::string reason) {
        return std::unexpected(EditRefusal::rejected_named(kSetClipContent, std::move(reason)));
    };
    const Clip* c = clip(track_id, clip_id);
    if (c == nullptr) return refuse("no clip here by that id");
    if (c->events() == nullptr) {
        return refuse("this clip holds no events — only an event clip has a score to write");
    }
    const EventSequence& sequence = c->events()->sequence();
    const std::uint32_t clip_ppq = sequence.source().ppq;

    const std::uint32_t first = std::max<std::uint32_t>(first_bar, 1);
    // Asking for 0 bars takes 8, and asking for 100 is cut to 32. A first bar of 0 was raised to 1
    // above, which keeps first - 1 from wrapping.
    const std::uint32_t count = bar_count_given == 0 ? kDefaultBars : std::min(bar_count_given, kMostBars);
    const std::uint64_t per_bar = ticks_per_bar(meter, clip_ppq);
    // Bars count from 1 and the range is half-open: at 3840 ticks per bar, first 3 and count 2
    // cover ticks 7680 up to but not including 15360.
    const std::uint64_t range_start = num::saturating_mul(per_bar, std::uint64_t{first - 1});
    const std::uint64_t range_end =
        num::saturating_add(range_start, num::saturating_mul(per_bar, std::uint64_t{count}));

    // The given token must match one computed from the sequence as it is now, over the same bars
    // and meter. The check comes before anything is built, so a change since the read is refused
    // rather than overwritten.
    if (token(sequence, first, count, meter.beats, meter.unit) != given_token) {
        return refuse(fmt::format("bars {}–{} changed since you read them — read them again", first_bar,
                                  num::saturating_sub(num::saturating_add(first_bar, count), 1u)));
    }

    auto read = read_score(text);
    if (!read) return refuse(read.error().display());
    // A score with no part at all is accepted and empties the range.
    if (read->tracks.size() > 1) return refuse("this score has more than one part — a clip takes one");

    // Notes outside the range stay; a note starting inside it is replaced.
    std::vector<Note> notes;
    std::map<std::uint64_t, NoteId> kept_ids;  // old id -> new id
    for (const Note& n : sequence.notes()) {
        // Only the start decides: a note that begins before the range and sounds into it is kept.
        if (n.start.value >= range_start && n.start.value < range_end) continue;
        // The new id is the note's index in notes, which the renumbering loop after the merge
        // assigns again. This holds only while kept notes are pushed first and nothing reorders
        // the vector in between.
        kept_ids.emplace(n.id.value, NoteId{notes.size()});
        notes.push_back(n);
    }
    std::size_t part_notes = 0;
    if (!read->tracks.empty()) {
        const std::uint32_t score_ppq = read->ppq;
        // The nonzero test guards the divisions below. With 480 in the score and 960 in the clip,
        // tick 240 becomes 480; multiplying first leaves the truncation to the last step.
        const bool rescale = score_ppq != 0 && score_ppq != clip_ppq;
        for (Note n : read->tracks.front().events.notes()) {
            ++part_notes;
            if (rescale) {
                n.start = Ticks{num::saturating_mul(n.start.value, std::uint64_t{clip_ppq}) / score_ppq};
                n.length = Ticks{num::saturating_mul(n.length.value, std::uint64_t{clip_ppq}) / score_ppq};
            }
            // Score ticks count from the start of the range, so the shift must follow the rescale,
            // as range_start is already in clip ticks.
            n.start = Ticks{num::saturating_add(n.start.value, range_start)};
            // Notes starting past the range are dropped, though one that starts inside may end
            // beyond it.
            if (n.start.value >= range_end) continue;
            notes.push_back(n);
        }
    }
    for (std::size_t i = 0; i < notes.size(); ++i) notes[i].id = NoteId{i};

    // A lane on a note follows that note to its new id, and goes with it when
    // the note was replaced.
    std::vector<ControlLane> lanes;
    for (const ControlLane& lane : sequence.lanes()) {
        if (lane.target().kind != ControlTargetKind::Note) {
            lanes.push_back(lane);
            continue;
        }
        const auto kept = kept_ids.find(lane.target().note.value);
        if (kept == kept_ids.end()) continue;
        lanes.emplace_back(ControlTarget::for_note(kept->second), lane.voice(), lane.points());
    }

    auto rebuilt = EventSequence::create(sequence.source(), std::move(notes), std::move(lanes));
    if (!rebuilt) return refuse("those measures do not make a sequence this document can hold");
    // The looping flag is not among the arguments of create, so it is carried over separately.
    rebuilt->set_looping(sequence.looping());

    std::string report =
        fmt::format("{} · bars {}–{}, {} notes", c->name, first_bar,
                    num::saturating_sub(num::saturating_add(first_bar, count), 1u), part_notes);
    for (const auto& [kind, n] : read->adjustments) report += fmt::format(" · {} {}", n, label(kind));
    for (const auto& [kind, n] : read->omissions) report += fmt::format(" · {} {}", n, label(kind));

    auto applied = try_apply(op::SetClipContent{EventClip(std::move(*rebuilt)), track_id, clip_id}, at, cx);
    if (!applied) return std::unexpected(std::move(applied.error()));
    return report;
}

}  // namespace velmora
