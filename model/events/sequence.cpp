/*
 * Keeps a sequence's notes and lanes sorted, turns its tick window into sample-timed events and
 * carries out edits. create checks and sorts the input, and the edits preserve that order, on
 * which the early exits of the resolvers and the lane searches depend. resolve_within builds full
 * events, while resolve_into writes index records into storage the caller keeps, which expand
 * turns into full events as long as the sequence has not changed. The derivation methods return
 * altered copies and store nothing. The note edits check their whole input first, so a refusal
 * leaves the sequence as it was.
 */
#include "model/events/sequence.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "model/events/ladder.hpp"
#include "model/events/resolved_order.hpp"
#include "model/time/convert.hpp"

namespace velmora {

namespace {

// The largest tick that fits a signed 64-bit value. shifted and reanchored test against it before
// they cast.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Ids are unique within a sequence, so no two of its notes compare as equal and each has one fixed
// place.
bool note_before(const Note& a, const Note& b) {
    return a.start != b.start ? a.start < b.start : a.id < b.id;
}

// Target first, then voice. set_lane and remove_lane search by this order, so changing it here
// means changing the comparison in remove_lane too.
bool lane_before(const ControlLane& a, const ControlLane& b) {
    if (a.target() != b.target()) return a.target() < b.target();
    return a.voice() < b.voice();
}

// Expects the vector to be in note_before order already and keeps it so. The insertion can move
// the storage, so pointers obtained from note() do not outlive it.
void insert_sorted(std::vector<Note>& notes, const Note& n) {
    auto at =
        std::partition_point(notes.begin(), notes.end(), [&](const Note& x) { return note_before(x, n); });
    notes.insert(at, n);
}

// start + shift as checked signed 64-bit addition; absent on overflow or below 0.
std::optional<Ticks> shifted(Ticks start, std::int64_t shift) {
    // Larger ticks would turn negative in the cast below. For the rest, a start of 100 shifted by
    // -100 gives 0, and by -101 gives nothing.
    if (start.value > kI64Max) return std::nullopt;
    auto sum = num::checked_add(static_cast<std::int64_t>(start.value), shift);
    if (!sum || *sum < 0) return std::nullopt;
    return Ticks{static_cast<std::uint64_t>(*sum)};
}

bool has_duplicates(std::span<const NoteId> ids) {
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(ids.size());
    for (NoteId id : ids) {
        if (!seen.insert(id.value).second) return true;
    }
    return false;
}

}  // namespace

// ------------------------------------------------------------ construction

EventSequence::EventSequence(const EventSequence&) = default;
EventSequence::EventSequence(EventSequence&&) noexcept = default;
EventSequence& EventSequence::operator=(const EventSequence&) = default;
EventSequence& EventSequence::operator=(EventSequence&&) noexcept = default;
EventSequence::~EventSequence() = default;

bool operator==(const EventSequence&, const EventSequence&) = default;

// One malformed note, repeated note id or second lane with the same target and voice refuses the
// whole input. The window is not checked, which is why the resolvers handle a length or ppq of 0
// themselves. The result does not loop; try_from and reanchored set that afterwards.
std::optional<EventSequence> EventSequence::create(EventSegment source, std::vector<Note> notes,
                                                   std::vector<ControlLane> lanes) {
    std::unordered_set<std::uint64_t> ids;
    ids.reserve(notes.size());
    for (const Note& n : notes) {
        if (!n.well_formed()) return std::nullopt;
        if (!ids.insert(n.id.value).second) return std::nullopt;
    }
    // Both orders are total over what a sequence may hold (no two lanes share a
    // target and voice, no two notes an id), so an unstable sort gives the one
    // order there is.
    std::sort(lanes.begin(), lanes.end(), lane_before);
    // The sort has made lanes with the same target and voice neighbours, so comparing each with
    // the one before it finds any duplicate.
    for (std::size_t i = 1; i < lanes.size(); ++i) {
        if (lanes[i - 1].target() == lanes[i].target() && lanes[i - 1].voice() == lanes[i].voice()) {
            return std::nullopt;
        }
    }
    std::sort(notes.begin(), notes.end(), note_before);
    EventSequence seq;
    seq.source_ = source;
    seq.notes_ = std::move(notes);
    seq.lanes_ = std::move(lanes);
    seq.looping_ = false;
    return seq;
}

std::expected<EventSequence, EventsError> EventSequence::try_from(EventSequenceRepr repr) {
    auto seq = create(repr.source, std::move(repr.notes), std::move(repr.lanes));
    // create reports only that it refused, so each cause comes out as this same error.
    if (!seq) return std::unexpected(EventsError{kSequenceRefusal});
    seq->looping_ = repr.looping;
    return std::move(*seq);
}

// ----------------------------------------------------------------- queries

const Note* EventSequence::note(NoteId id) const {
    // A scan from the front, because the notes are ordered by start and not by id. The pointer
    // leads into notes_ and is valid only until the notes change.
    for (const Note& n : notes_) {
        if (n.id == id) return &n;
    }
    return nullptr;
}

// One above the largest id in use, so gaps are not filled: ids 2 and 9 give 10.
NoteId EventSequence::next_note_id() const {
    if (notes_.empty()) return NoteId{0};
    std::uint64_t highest = 0;
    for (const Note& n : notes_) highest = std::max(highest, n.id.value);
    return NoteId{num::saturating_add<std::uint64_t>(highest, 1)};
}

std::vector<NoteId> EventSequence::notes_within(const NoteRegion& region) const {
    std::vector<NoteId> out;
    for (const Note& n : notes_) {
        if (n.pitch.semitone < region.low || n.pitch.semitone > region.high) continue;
        std::uint64_t end = num::saturating_add(n.start.value, n.length.value);
        // Time is half-open while the key range includes both ends. A note at 100 with length 50
        // ends at 150: a region that starts at 149 takes it, one that starts at 150 does not, and
        // neither does one that ends at 100.
        if (n.start < region.to && region.from.value < end) out.push_back(n.id);
    }
    return out;
}

namespace {

// The number of times the window plays to fill the span, rounded up and held to 1..max_passes. A
// loop of 48000 samples in a span of 100000 needs 3, the last of them cut short by the resolvers.
std::uint32_t count_passes(const EventSequence& seq, Samples span, std::uint32_t rate, double tempo) {
    const EventSegment& w = seq.source();
    if (!seq.looping() || w.ppq == 0) return 1;
    Samples len = ticks_to_samples(w.length, w.ppq, tempo, rate);
    // A very short window can round to 0 samples; this keeps the division below from dividing by
    // zero.
    if (len.value == 0) return 1;
    std::uint64_t p = span.value / len.value + (span.value % len.value != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(p, 1, EventSequence::max_passes));
}

}  // namespace

// The resolvers call count_passes directly, so this count agrees with the number of passes they
// attempt at the same rate and tempo.
std::uint32_t EventSequence::passes(Samples span, const ClockBasis& basis) const {
    return count_passes(*this, span, basis.sample_rate, basis.tempo.value);
}

// Works in three stages: find the notes that sound in the window, find the lanes that apply, then
// play both once for each pass. Reaching note_limit or max_controls cuts the result short and is
// not reported. resolve_into follows the same rules with index records, so a change to the rules
// here has to be made there as well.
ResolvedEvents EventSequence::resolve_within(Samples span, std::uint32_t rate, double tempo,
                                             std::size_t note_limit, bool controls) const {
    ResolvedEvents out;
    const std::uint64_t o = source_.offset.value;
    const std::uint64_t len = source_.length.value;
    const std::uint32_t ppq = source_.ppq;
    if (span.value == 0 || len == 0) return out;
    // The exclusive end of the window in ticks. Saturation keeps a huge length from wrapping it to
    // a value below o.
    const std::uint64_t e = num::saturating_add(o, len);
    const std::uint32_t passes = count_passes(*this, span, rate, tempo);
    auto samples = [&](std::uint64_t t) { return ticks_to_samples(Ticks{t}, ppq, tempo, rate); };

    // The notes that sound inside the window, with their start and end measured
    // from the window start; the same for every pass.
    struct InWindow {
        const Note* note;
        std::uint64_t from;
        std::uint64_t to;
    };
    std::vector<InWindow> sounding;
    if (ppq != 0) {
        // Room for every note that starts before the window's end, at once.
        sounding.reserve(
            static_cast<std::size_t>(std::partition_point(notes_.begin(), notes_.end(),
                                                          [&](const Note& n) { return n.start.value < e; }) -
                                     notes_.begin()));
        for (const Note& n : notes_) {
            const std::uint64_t start = n.start.value;
            if (start >= e) break;  // notes are sorted by start
            const std::uint64_t end = num::saturating_add(start, n.length.value);
            // A note already sounding at the window start is cut to begin at 0. In a window of 960
            // to 1920, a note at 900 with length 120 gives from 0 and to 60.
            if (o < end) sounding.push_back(InWindow{&n, std::max(start, o) - o, std::min(e, end) - o});
        }
    }
    // An upper bound on the notes to come, since some may be skipped below. note_limit keeps a
    // long loop over many notes from reserving more than can be used.
    const std::uint64_t expected_notes =
        std::min<std::uint64_t>(note_limit, num::saturating_mul<std::uint64_t>(sounding.size(), passes));
    out.notes.reserve(static_cast<std::size_t>(expected_notes));

    // The lanes that resolve, with what every pass shares: the target, the value
    // and shape at the window start and the first point inside the window.
    // Note lanes whose note is missing or outside the window are left out here,
    // once, rather than looked up again in every pass.
    struct LaneUse {
        const ControlLane* lane;
        ResolvedTarget target;
        Level initial;
        Shape initial_shape;
        std::vector<ControlPoint>::const_iterator first_inside;
    };
    std::vector<LaneUse> used_lanes;
    if (controls) {
        for (const ControlLane& lane : lanes_) {
            const auto& points = lane.points();
            if (points.empty()) continue;
            ResolvedTarget target;
            switch (lane.target().kind) {
                case ControlTarget::Pressure: target = ResolvedTarget::Pressure; break;
                case ControlTarget::Bend: target = ResolvedTarget::Bend; break;
                case ControlTarget::Timbre: target = ResolvedTarget::Timbre; break;
                case ControlTarget::Cc: target = ResolvedTarget::for_cc(lane.target().cc); break;
                case ControlTarget::Note: {
                    const Note* n = note(lane.target().note);
                    if (n == nullptr) continue;
                    const std::uint64_t end = num::saturating_add(n->start.value, n->length.value);
                    // The same overlap test as for the notes above, so a lane resolves only if its
                    // note sounds in the window.
                    if (!(n->start.value < e && o < end)) continue;
                    // The pass is 0 only for now; the loop below fills it in for each pass.
                    target = ResolvedTarget::for_note(NoteInstance{n->id, 0, 0});
                    break;
                }
            }
            // The first point after the window start; the one before it (if
            // any) is the last point at or before the start.
            auto first_inside =
                std::upper_bound(points.begin(), points.end(), o,
                                 [](std::uint64_t t, const ControlPoint& pt) { return t < pt.at.value; });
            // Without a point at or before the window start there is no segment to continue, so
            // the default from value_at is held until the first point inside.
            Shape shape = first_inside == points.begin() ? Shape{Shape::Hold} : (first_inside - 1)->shape;
            used_lanes.push_back(LaneUse{&lane, target, lane.value_at(Ticks{o}), shape, first_inside});
        }
    }

    for (std::uint32_t p = 0; p < passes; ++p) {
        // Each pass start is converted from its total tick count. Adding up a rounded length in
        // samples would let later passes drift away from the tempo.
        const std::uint64_t w = num::saturating_mul<std::uint64_t>(p, len);
        const Samples pass_start = samples(w);
        // Later passes start later still, so none of them can fit once this one does not. A full
        // note list ends the controls of the remaining passes too.
        if (pass_start >= span || out.notes.size() >= note_limit) break;

        for (const InWindow& in : sounding) {
            const Samples s = samples(num::saturating_add(in.from, w));
            if (s >= span) continue;
            // Start and end are converted separately and the length is their difference. Two notes
            // that touch in ticks therefore touch in samples too, without a gap or an overlap from
            // rounding.
            Samples stop = samples(num::saturating_add(in.to, w));
            if (stop < s) continue;
            stop = std::min(stop, span);
            // At a high tick resolution both ends can fall on one sample. The note is left out
            // because a resolved note has a length above 0.
            if (stop == s) continue;
            if (out.notes.size() >= note_limit) break;
            const Note& n = *in.note;
            // The pass number in the instance tells the repeats of one stored note apart.
            out.notes.push_back(ResolvedNote{NoteInstance{n.id, p, 0}, s, Samples{stop.value - s.value},
                                             n.pitch, n.velocity, n.release, n.voice});
        }

        // The control cap ends this pass's control walk, and every later one.
        bool capped = out.controls.size() >= max_controls;
        for (const LaneUse& use : used_lanes) {
            if (capped) break;
            ResolvedTarget target = use.target;
            // Note controls are matched with their notes by whole instance, as in play_branches,
            // so the control has to carry the pass of the note it belongs to.
            if (target.kind == ResolvedTarget::Note) target.note.pass = p;
            if (ppq == 0 || pass_start < span) {
                if (out.controls.size() >= max_controls) {
                    capped = true;
                    break;
                }
                // Each pass states the lane's value at the window start again. Without this the
                // last value of one pass would carry over into the beginning of the next.
                out.controls.push_back(ResolvedControl{ppq == 0 ? Samples{0} : pass_start, target,
                                                       use.initial, use.lane->voice(), use.initial_shape});
            }
            const auto& points = use.lane->points();
            for (auto it = use.first_inside; it != points.end(); ++it) {
                // Points are sorted by tick, so the rest lie beyond the window as well.
                if (it->at.value >= e) break;
                // Points from first_inside on lie after o, so the subtraction cannot wrap. In a
                // window that starts at 960, a point at 1200 sits 240 ticks into its pass.
                const Samples at = samples(num::saturating_add(it->at.value - o, w));
                if (at >= span) break;
                if (out.controls.size() >= max_controls) {
                    capped = true;
                    break;
                }
                out.controls.push_back(ResolvedControl{at, target, it->value, use.lane->voice(), it->shape});
            }
        }
    }

    // Each pass comes out nearly in order, so most resolutions need no sort.
    auto note_order = [](const ResolvedNote& a, const ResolvedNote& b) {
        // Has to agree with sort_by_start, because it decides whether that sort can be skipped.
        if (a.start != b.start) return a.start < b.start;
        return a.instance < b.instance;
    };
    // Clipping can upset the order: two notes that began before the window both start at 0, and
    // the one stored first may have the larger id.
    if (!std::is_sorted(out.notes.begin(), out.notes.end(), note_order)) sort_by_start(out.notes);
    auto control_order = [](const ResolvedControl& a, const ResolvedControl& b) { return a.at < b.at; };
    if (!std::is_sorted(out.controls.begin(), out.controls.end(), control_order)) sort_by_time(out.controls);
    return out;
}

namespace {

// The target a lane resolves to in pass 0; nothing for a note lane whose note
// is missing or does not sound inside the window [o, e).
std::optional<ResolvedTarget> lane_target(const EventSequence& seq, const ControlLane& lane, std::uint64_t o,
                                          std::uint64_t e) {
    // Follows the switch in resolve_within. resolve_into asks only whether there is a target, and
    // expand then uses the target itself.
    switch (lane.target().kind) {
        case ControlTarget::Pressure: return ResolvedTarget::Pressure;
        case ControlTarget::Bend: return ResolvedTarget::Bend;
        case ControlTarget::Timbre: return ResolvedTarget::Timbre;
        case ControlTarget::Cc: return ResolvedTarget::for_cc(lane.target().cc);
        case ControlTarget::Note: {
            const Note* n = seq.note(lane.target().note);
            if (n == nullptr) return std::nullopt;
            const std::uint64_t end = num::saturating_add(n->start.value, n->length.value);
            if (!(n->start.value < e && o < end)) return std::nullopt;
            return ResolvedTarget::for_note(NoteInstance{n->id, 0, 0});
        }
    }
    return std::nullopt;
}

// The first point after the window start `o`.
std::vector<ControlPoint>::const_iterator first_point_after(const std::vector<ControlPoint>& points,
                                                            std::uint64_t o) {
    // A point exactly at o is passed over, because the pass-start value already covers it;
    // otherwise that point would come out twice.
    return std::upper_bound(points.begin(), points.end(), o,
                            [](std::uint64_t t, const ControlPoint& pt) { return t < pt.at.value; });
}

// An index of a note, lane or point as a record holds it; a sequence holds far
// fewer than 2^32 of each (documents and edits are capped well below).
std::uint32_t index32(std::size_t i) {
    // Stops here because a cast that dropped the upper bits would make a record name a different
    // note, lane or point.
    if (i > std::numeric_limits<std::uint32_t>::max())
        velmora::invariant_broken("event index beyond 32 bits");
    return static_cast<std::uint32_t>(i);
}

}  // namespace

// Makes the same selection as resolve_within but records indices into notes_ and lanes_ instead of
// copying. The records lose their meaning once an edit inserts, removes or reorders anything.
void EventSequence::resolve_into(ResolvedBlock& out, Samples span, std::uint32_t rate, double tempo,
                                 std::size_t note_limit, bool controls) const {
    // Clearing comes before the early return, so an empty span leaves an empty block and not the
    // events of the call before. The vectors keep their capacity, which is what lets repeated
    // calls do without allocation.
    out.notes.clear();
    out.controls.clear();
    out.sounding.clear();
    out.lanes.clear();
    const std::uint64_t o = source_.offset.value;
    const std::uint64_t len = source_.length.value;
    const std::uint32_t ppq = source_.ppq;
    if (span.value == 0 || len == 0) return;
    const std::uint64_t e = num::saturating_add(o, len);
    const std::uint32_t passes = count_passes(*this, span, rate, tempo);
    const TickSamples samples(ppq, tempo, rate);
    const std::uint64_t limit = span.value;

    // The notes that sound inside the window, measured from the window start.
    if (ppq != 0) {
        for (std::size_t i = 0; i < notes_.size(); ++i) {
            const Note& n = notes_[i];
            const std::uint64_t start = n.start.value;
            if (start >= e) break;  // notes are sorted by start
            const std::uint64_t end = num::saturating_add(start, n.length.value);
            // Cut to the window as in resolve_within, with the note's index in place of a pointer.
            if (o < end) out.sounding.push_back({std::max(start, o) - o, std::min(e, end) - o, index32(i)});
        }
    }
    out.notes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        note_limit, num::saturating_mul<std::uint64_t>(out.sounding.size(), passes))));

    // The lanes that resolve, and how many controls they can make at most.
    std::uint64_t control_bound = 0;
    if (controls) {
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            const ControlLane& lane = lanes_[i];
            const auto& points = lane.points();
            if (points.empty() || !lane_target(*this, lane, o, e)) continue;
            auto first = first_point_after(points, o);
            // The points from first to past are those inside the window, and the 1 added below is
            // for the pass-start value. A lane with 3 points inside, played for 4 passes, counts
            // as 16 controls.
            auto past = std::lower_bound(first, points.end(), e, [](const ControlPoint& pt, std::uint64_t t) {
                return pt.at.value < t;
            });
            out.lanes.push_back({index32(i), index32(static_cast<std::size_t>(first - points.begin()))});
            control_bound = num::saturating_add<std::uint64_t>(control_bound,
                                                               static_cast<std::uint64_t>(past - first) + 1);
        }
        out.controls.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            max_controls, num::saturating_mul<std::uint64_t>(control_bound, passes))));
    }

    // The list no longer grows from here on, so the pointer stays valid through all passes.
    const ResolvedBlock::Sounding* const sounding = out.sounding.data();
    const std::size_t sounding_count = out.sounding.size();
    for (std::uint32_t p = 0; p < passes; ++p) {
        const std::uint64_t w = num::saturating_mul<std::uint64_t>(p, len);
        const std::uint64_t pass_start = samples(w);
        if (pass_start >= limit || out.notes.size() >= note_limit) break;

        // Notes of a chord share their start and often their end: a tick count
        // equal to the previous one has the same sample position.
        std::uint64_t last_from = ~std::uint64_t{0}, last_s = 0;
        // Both pairs start afresh in each pass because w changes, and the same tick count then
        // means another sample position.
        std::uint64_t last_to = ~std::uint64_t{0}, last_stop = 0;
        for (std::size_t k = 0; k < sounding_count; ++k) {
            const ResolvedBlock::Sounding& in = sounding[k];
            if (in.from != last_from) {
                last_from = in.from;
                last_s = samples(num::saturating_add(in.from, w));
            }
            const std::uint64_t s = last_s;
            // Leaves before the end is converted. The cached end stays right, since last_to and
            // last_stop change only together.
            if (s >= limit) continue;
            if (in.to != last_to) {
                last_to = in.to;
                last_stop = samples(num::saturating_add(in.to, w));
            }
            std::uint64_t stop = last_stop;
            if (stop < s) continue;
            stop = std::min(stop, limit);
            if (stop == s) continue;
            if (out.notes.size() >= note_limit) break;
            // The same cut as in resolve_within: a note of 0 samples has been skipped and one past
            // the span ends at the span.
            out.notes.push_back(NoteOccurrence{s, stop - s, in.note, p});
        }

        // The control cap ends this pass's control walk, and every later one.
        bool capped = out.controls.size() >= max_controls;
        for (const ResolvedBlock::LaneStart& use : out.lanes) {
            if (capped) break;
            if (ppq == 0 || pass_start < limit) {
                if (out.controls.size() >= max_controls) {
                    capped = true;
                    break;
                }
                // The value and shape are not stored; kPassStart tells expand to read them at the
                // window start.
                out.controls.push_back(
                    ControlOccurrence{ppq == 0 ? 0 : pass_start, use.lane, ControlOccurrence::kPassStart, p});
            }
            const auto& points = lanes_[use.lane].points();
            for (std::size_t j = use.first_inside; j < points.size(); ++j) {
                if (points[j].at.value >= e) break;
                const std::uint64_t at = samples(num::saturating_add(points[j].at.value - o, w));
                if (at >= limit) break;
                if (out.controls.size() >= max_controls) {
                    capped = true;
                    break;
                }
                // The point is recorded by its index in the whole lane, not counted from
                // first_inside, so expand can use it directly.
                out.controls.push_back(ControlOccurrence{at, use.lane, index32(j), p});
            }
        }
    }

    // The order of resolve_within: notes by start, then (id, pass), which no
    // two share; controls by time, keeping the order they were made in (pass,
    // lane, then the pass-start value before the lane's points). Both keys are
    // total, so an in-place sort gives the stable order without a buffer.
    auto note_order = [this](const NoteOccurrence& a, const NoteOccurrence& b) {
        if (a.start != b.start) return a.start < b.start;
        // Indices would not do as the tie-break: notes clipped to one start can stand in notes_ in
        // another order than their ids.
        const NoteId ia = notes_[a.note].id;
        const NoteId ib = notes_[b.note].id;
        if (ia != ib) return ia < ib;
        return a.pass < b.pass;
    };
    if (!std::is_sorted(out.notes.begin(), out.notes.end(), note_order)) {
        std::sort(out.notes.begin(), out.notes.end(), note_order);
    }
    auto control_order = [](const ControlOccurrence& a, const ControlOccurrence& b) {
        if (a.at != b.at) return a.at < b.at;
        if (a.pass != b.pass) return a.pass < b.pass;
        if (a.lane != b.lane) return a.lane < b.lane;
        return a.point + 1 < b.point + 1;  // kPassStart wraps to 0: first
    };
    if (!std::is_sorted(out.controls.begin(), out.controls.end(), control_order)) {
        std::sort(out.controls.begin(), out.controls.end(), control_order);
    }
}

// Expects a block that resolve_into filled from this sequence in its present state, since the
// indices are used without a check. Sample positions come from the records and the rest from the
// stored notes and lanes. The order of the block is kept.
ResolvedEvents EventSequence::expand(const ResolvedBlock& block) const {
    ResolvedEvents out;
    const std::uint64_t o = source_.offset.value;
    const std::uint64_t e = num::saturating_add(o, source_.length.value);
    out.notes.reserve(block.notes.size());
    for (const NoteOccurrence& r : block.notes) {
        const Note& n = notes_[r.note];
        out.notes.push_back(ResolvedNote{NoteInstance{n.id, r.pass, 0}, Samples{r.start}, Samples{r.length},
                                         n.pitch, n.velocity, n.release, n.voice});
    }
    out.controls.reserve(block.controls.size());
    for (const ControlOccurrence& r : block.controls) {
        const ControlLane& lane = lanes_[r.lane];
        // resolve_into records only lanes that have a target, so with a matching block the
        // fallback is not used.
        ResolvedTarget target = lane_target(*this, lane, o, e).value_or(ResolvedTarget{});
        if (target.kind == ResolvedTarget::Note) target.note.pass = r.pass;
        if (r.point == ControlOccurrence::kPassStart) {
            const auto& points = lane.points();
            auto first = first_point_after(points, o);
            // The rule resolve_within applies at the window start: hold when no point comes before
            // it, else continue that point's shape.
            Shape shape = first == points.begin() ? Shape{Shape::Hold} : (first - 1)->shape;
            out.controls.push_back(
                ResolvedControl{Samples{r.at}, target, lane.value_at(Ticks{o}), lane.voice(), shape});
        } else {
            const ControlPoint& pt = lane.points()[r.point];
            out.controls.push_back(ResolvedControl{Samples{r.at}, target, pt.value, lane.voice(), pt.shape});
        }
    }
    return out;
}

// ------------------------------------------------------------- derivations

namespace {

// The stored notes for `ids`, in the order of `ids`; absent when the list is
// empty or an id is missing.
std::optional<std::vector<Note>> picked(const EventSequence& seq, std::span<const NoteId> ids) {
    // An id listed twice is copied twice; remove_notes rules this out beforehand. Each id costs
    // one scan of the notes.
    if (ids.empty()) return std::nullopt;
    std::vector<Note> out;
    out.reserve(ids.size());
    for (NoteId id : ids) {
        const Note* n = seq.note(id);
        if (n == nullptr) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

}  // namespace

std::vector<Note> EventSequence::freshly_addressed(std::span<const Note> notes) const {
    std::vector<Note> out(notes.begin(), notes.end());
    // Counts up from the sequence's next free id in the order given and ignores the ids the notes
    // bring. If 9 is the largest stored id, three notes get 10, 11 and 12. Nothing is stored here,
    // so a second call before the notes are added hands out the same ids.
    std::uint64_t next = next_note_id().value;
    for (Note& n : out) {
        n.id = NoteId{next};
        next = num::saturating_add<std::uint64_t>(next, 1);
    }
    return out;
}

// One note that would leave the tick range or the keys 0..127 refuses the whole set. Clamping it
// instead would change the intervals and the timing between the copied notes.
std::optional<std::vector<Note>> EventSequence::duplicated(std::span<const NoteId> ids, std::int64_t shift,
                                                           std::int32_t transpose) const {
    auto notes = picked(*this, ids);
    if (!notes) return std::nullopt;
    for (Note& n : *notes) {
        auto start = shifted(n.start, shift);
        if (!start) return std::nullopt;
        // Added in 64 bits, so even an extreme transpose is caught by the range check and does not
        // overflow.
        std::int64_t semitone = static_cast<std::int64_t>(n.pitch.semitone) + transpose;
        if (semitone < 0 || semitone > 127) return std::nullopt;
        n.start = *start;
        n.pitch.semitone = static_cast<std::uint8_t>(semitone);
        if (!n.well_formed()) return std::nullopt;
    }
    return freshly_addressed(*notes);
}

// The notes keep their ids, so set_notes can take the result. Pitch moves by rows of the ladder,
// and a single note whose key is not a row, or whose target lies past either end, refuses the
// whole set.
std::optional<std::vector<Note>> EventSequence::moved_mapped(std::span<const NoteId> ids, std::int64_t shift,
                                                             const PitchLadder& ladder,
                                                             std::int64_t steps) const {
    auto notes = picked(*this, ids);
    if (!notes) return std::nullopt;
    for (Note& n : *notes) {
        auto start = shifted(n.start, shift);
        if (!start) return std::nullopt;
        auto pitch = ladder.stepped(n.pitch, steps);
        if (!pitch) return std::nullopt;
        n.start = *start;
        n.pitch = *pitch;
        if (!n.well_formed()) return std::nullopt;
    }
    return notes;
}

std::optional<std::vector<Note>> EventSequence::duplicated_mapped(std::span<const NoteId> ids,
                                                                  std::int64_t shift,
                                                                  const PitchLadder& ladder,
                                                                  std::int64_t steps) const {
    auto moved = moved_mapped(ids, shift, ladder, steps);
    if (!moved) return std::nullopt;
    // New ids come after the move, because moved_mapped finds the stored notes by their old ones.
    return freshly_addressed(*moved);
}

std::optional<std::vector<Note>> EventSequence::velocity_shifted(std::span<const NoteId> ids,
                                                                 std::int32_t delta) const {
    auto notes = picked(*this, ids);
    if (!notes) return std::nullopt;
    for (Note& n : *notes) {
        // Held to the range, not refused: 1000 with a delta of -600 gives 516. The lower bound
        // also keeps the velocity above 0, as well_formed demands. Notes pushed against either end
        // lose their differences.
        std::int64_t v =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(n.velocity.value) + delta, 516, 65535);
        n.velocity = Level{static_cast<std::uint16_t>(v)};
    }
    return notes;
}

std::optional<std::vector<Note>> EventSequence::stretched(std::span<const NoteId> ids,
                                                          std::int64_t delta) const {
    auto notes = picked(*this, ids);
    if (!notes) return std::nullopt;
    for (Note& n : *notes) {
        std::uint64_t length = n.length.value;
        if (delta >= 0) {
            length = num::saturating_add(length, static_cast<std::uint64_t>(delta));
        } else {
            // The smallest signed 64-bit value has no positive counterpart, so 1 is added before
            // negating and again afterwards. A delta of -5 gives 4 + 1 = 5.
            std::uint64_t cut = static_cast<std::uint64_t>(-(delta + 1)) + 1;
            length = num::saturating_sub(length, cut);
        }
        // A note keeps at least one tick: a length of 10 with a delta of -20 saturates at 0 and
        // becomes 1.
        n.length = Ticks{std::max<std::uint64_t>(length, 1)};
    }
    return notes;
}

// ----------------------------------------------------------------- changes

bool EventSequence::add_notes(const std::vector<Note>& notes) {
    if (notes.empty()) return false;
    // Finds an id that occurs twice in the list. note() cannot, as nothing is stored until the
    // whole list has passed.
    std::unordered_set<std::uint64_t> given;
    for (const Note& n : notes) {
        if (!n.well_formed() || note(n.id) != nullptr) return false;
        if (!given.insert(n.id.value).second) return false;
    }
    for (const Note& n : notes) insert_sorted(notes_, n);
    return true;
}

std::optional<std::vector<Note>> EventSequence::remove_notes(std::span<const NoteId> ids) {
    if (ids.empty() || has_duplicates(ids)) return std::nullopt;
    // The copies have to be taken before the erasure. They come back in the order of ids, and
    // add_notes accepts them to restore the notes.
    auto removed = picked(*this, ids);
    if (!removed) return std::nullopt;
    std::unordered_set<std::uint64_t> gone;
    for (NoteId id : ids) gone.insert(id.value);
    // Erasing keeps the order of the remaining notes, so no sort is needed.
    std::erase_if(notes_, [&](const Note& n) { return gone.contains(n.id.value); });
    return removed;
}

// Replaces stored notes by id and returns their former versions in the same order, so passing
// those back undoes the change. The absent result covers both a refusal and a list that changes
// nothing.
std::optional<std::vector<Note>> EventSequence::set_notes(const std::vector<Note>& notes) {
    if (notes.empty()) return std::nullopt;
    std::unordered_set<std::uint64_t> given;
    bool changes = false;
    for (const Note& n : notes) {
        if (!n.well_formed()) return std::nullopt;
        const Note* stored = note(n.id);
        if (stored == nullptr) return std::nullopt;
        if (!given.insert(n.id.value).second) return std::nullopt;
        if (!(*stored == n)) changes = true;
    }
    if (!changes) return std::nullopt;
    std::vector<Note> previous;
    previous.reserve(notes.size());
    for (const Note& n : notes) {
        // The search cannot fail, since each id was found above and is listed once. It is repeated
        // for each note because the erasure and insertion invalidate iterators.
        auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& x) { return x.id == n.id; });
        previous.push_back(*it);
        notes_.erase(it);
        // Inserted anew instead of assigned in place, because a changed start can move the note in
        // the order.
        insert_sorted(notes_, n);
    }
    return previous;
}

std::optional<std::vector<Note>> EventSequence::replace_notes(std::vector<Note> notes) {
    // Building a whole sequence applies the checks and the sort of create, after which only its
    // notes are taken. Lanes aimed at a note that is gone stay in lanes_, and the resolvers skip
    // them.
    auto rebuilt = create(source_, std::move(notes), lanes_);
    if (!rebuilt) return std::nullopt;
    // Both lists are sorted, so the same notes given in another order count as no change.
    if (rebuilt->notes_ == notes_) return std::nullopt;
    std::vector<Note> previous = std::move(notes_);
    notes_ = std::move(rebuilt->notes_);
    return previous;
}

LaneChange EventSequence::set_lane(ControlLane lane) {
    // Finds the lane with this target and voice or, failing that, the place where it belongs, so
    // one search serves replacing and inserting.
    auto it = std::partition_point(lanes_.begin(), lanes_.end(),
                                   [&](const ControlLane& x) { return lane_before(x, lane); });
    if (it != lanes_.end() && it->target() == lane.target() && it->voice() == lane.voice()) {
        // Target and voice match already, which leaves only the points to compare.
        if (it->points() == lane.points()) return LaneChange{LaneChange::Unchanged, std::nullopt};
        ControlLane previous = std::move(*it);
        *it = std::move(lane);
        return LaneChange{LaneChange::Replaced, std::move(previous)};
    }
    lanes_.insert(it, std::move(lane));
    return LaneChange{LaneChange::Added, std::nullopt};
}

std::optional<ControlLane> EventSequence::remove_lane(const ControlTarget& target, VoiceId voice) {
    // The order of lane_before written out for a bare target and voice. If the two differed, the
    // search could miss a stored lane.
    auto it = std::partition_point(lanes_.begin(), lanes_.end(), [&](const ControlLane& x) {
        if (x.target() != target) return x.target() < target;
        return x.voice() < voice;
    });
    // The search gives the first lane not below the key, which may be a different one or the end.
    if (it == lanes_.end() || it->target() != target || it->voice() != voice) return std::nullopt;
    ControlLane removed = std::move(*it);
    lanes_.erase(it);
    return removed;
}

// Moves the window, the notes and the control points later by one amount, so their positions
// relative to the window start stay the same and more ticks lie ahead of it. A note or point
// pushed beyond the signed range refuses the whole move, and the sequence itself is unchanged
// either way.
std::optional<EventSequence> EventSequence::reanchored(Ticks amount) const {
    if (amount.value == 0 || amount.value > kI64Max) return std::nullopt;
    if (source_.length.value == 0 || source_.ppq == 0) return std::nullopt;
    const auto shift = static_cast<std::int64_t>(amount.value);
    EventSegment window = source_;
    window.offset = Ticks{num::saturating_add(source_.offset.value, amount.value)};
    std::vector<Note> notes = notes_;
    for (Note& n : notes) {
        auto start = shifted(n.start, shift);
        if (!start) return std::nullopt;
        n.start = *start;
    }
    std::vector<ControlLane> lanes;
    lanes.reserve(lanes_.size());
    for (const ControlLane& lane : lanes_) {
        std::vector<ControlPoint> points = lane.points();
        for (ControlPoint& pt : points) {
            auto at = shifted(pt.at, shift);
            if (!at) return std::nullopt;
            pt.at = *at;
        }
        // This runs the normalisation again, but an equal shift keeps the times sorted and
        // distinct and the ids are already valid, so it alters nothing.
        lanes.emplace_back(lane.target(), lane.voice(), std::move(points));
    }
    auto seq = create(window, std::move(notes), std::move(lanes));
    if (!seq) return std::nullopt;
    // create has turned looping off, so the setting is carried over by hand.
    seq->looping_ = looping_;
    return seq;
}

// ------------------------------------------------------- clipboard, import

std::vector<ControlLane> carried_expression_lanes(std::span<const ControlLane> lanes,
                                                  std::span<const NoteId> copied, std::uint32_t source_ppq,
                                                  std::uint32_t destination_ppq, Ticks offset) {
    // Only lanes aimed at one of the copied notes are carried. They still name the original ids,
    // so a caller that gives the notes new ids has to retarget the lanes as well.
    std::vector<ControlLane> out;
    for (const ControlLane& lane : lanes) {
        if (lane.target().kind != ControlTarget::Note) continue;
        if (std::find(copied.begin(), copied.end(), lane.target().note) == copied.end()) continue;
        std::vector<ControlPoint> points = lane.points();
        for (ControlPoint& pt : points) {
            std::uint64_t at = 0;
            if (source_ppq != 0) {
                // Half the divisor is added to round to the nearest tick: 1 tick at 960 becomes
                // (480 + 480) / 960 = 1 at 480. The product can exceed 64 bits, hence the wider
                // type.
                num::u128 scaled = static_cast<num::u128>(pt.at.value) * destination_ppq + source_ppq / 2;
                scaled /= source_ppq;
                at = scaled > std::numeric_limits<std::uint64_t>::max()
                         ? std::numeric_limits<std::uint64_t>::max()
                         : static_cast<std::uint64_t>(scaled);
            }
            pt.at = Ticks{num::saturating_add(at, offset.value)};
        }
        // A coarser ppq can bring two points onto one tick; the constructor then keeps the earlier
        // one.
        out.emplace_back(lane.target(), lane.voice(), std::move(points));
    }
    return out;
}

ControlLane lane_from_values(ControlTarget target, VoiceId voice,
                             std::span<const std::pair<Ticks, Level>> values) {
    std::vector<ControlPoint> points;
    points.reserve(values.size());
    // Id 0 asks the constructor for a fresh id, so the points are numbered 1, 2, 3 in time order.
    // Of several values at one tick the first stays.
    for (const auto& [at, value] : values) points.push_back(ControlPoint{0, at, value, Shape{}});
    return ControlLane(target, voice, std::move(points));
}

}  // namespace velmora
