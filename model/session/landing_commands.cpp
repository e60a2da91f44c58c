// The clip landing rule: what clips landing on a lane remove, trim or split of
// the clips already there, and the trim arithmetic of a clip's edges.
#include <algorithm>
#include <map>
#include <tuple>

#include "base/numbers.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// Sums stop at the largest value and differences at 0, so positions near either end of the range
// cannot wrap round.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return num::saturating_add(a, b); }
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return num::saturating_sub(a, b); }

ClockBasis timing_of(const Session& s) {
    return ClockBasis{s.tc_start, s.frame_rate, s.tempo, s.sample_rate, s.meter};
}

// A signed distance between two unsigned positions, kept as sign and magnitude
// so that no distance overflows.
struct Shift {
    // Set when the target lies before the origin; a zero distance counts as not earlier.
    bool earlier = false;
    std::uint64_t by = 0;

    // From 100 to 40 gives an earlier shift of 60; from 40 to 100 gives a later one of 60.
    static Shift between(std::uint64_t from, std::uint64_t to) {
        return to >= from ? Shift{false, to - from} : Shift{true, from - to};
    }
    // Saturates at both ends: an earlier shift of 60 applied to position 50 gives 0.
    std::uint64_t applied_to(std::uint64_t position) const {
        return earlier ? sub(position, by) : add(position, by);
    }
};

std::uint64_t ticks(std::uint64_t samples, std::uint32_t ppq, const ClockBasis& timing) {
    return clip_samples_to_ticks(samples, ppq, timing).value;
}

// The window of `clip` after its start moved `shift` samples later; nothing
// when no content is left.
std::optional<TrimWindow> head_window(const Clip& clip, std::uint64_t shift, const ClockBasis& timing) {
    if (const MediaClip* m = clip.media()) {
        // The end of the source window stays put while its offset advances. Offset 1000 with
        // duration 500, shifted by 200, becomes offset 1200 with duration 300; a shift of 500
        // leaves nothing.
        const std::uint64_t offset = add(m->source.offset, shift);
        const std::uint64_t source_end = add(m->source.offset, m->source.duration);
        if (source_end <= offset) return std::nullopt;
        return SourceSegment{offset, source_end - offset, m->source.unconverted_rate};
    }
    if (const EventClip* e = clip.events()) {
        const EventSegment w = e->sequence().source();
        // A looping sequence keeps its whole window whatever the shift, so it never runs out of
        // content here.
        if (e->sequence().looping()) return w;
        // The shift arrives in samples but the window is held in ticks, so it is converted with
        // the given timing before it is added.
        const std::uint64_t offset = add(w.offset.value, ticks(shift, w.ppq, timing));
        const std::uint64_t window_end = add(w.offset.value, w.length.value);
        if (window_end <= offset) return std::nullopt;
        return EventSegment{Ticks{offset}, Ticks{window_end - offset}, w.ppq};
    }
    // A clip with neither media nor events has no window to move. This differs from the empty
    // result, which makes the caller remove the clip or give up.
    return NoWindow{};
}

using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // [start, end), merged, ascending

// Ranges are half-open, so a clip that merely touches a span does not overlap it: [100, 200) is
// clear of [200, 300).
bool overlaps(const Clip& clip, const Spans& spans) {
    const std::uint64_t s = clip.timeline.start.value;
    const std::uint64_t e = clip.timeline.end().value;
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& span) { return s < span.second && span.first < e; });
}

// Holds its own copy of the clip, so the trims below can be tried out on it without changing the
// session.
struct Candidate {
    TrackId track = 0;
    Clip clip;
};

}  // namespace

// Works out the operations that clear the landing ranges, without touching the tracks; `next_id`
// alone advances when a split needs an id. Clips in `excluded` are left alone, which lets a clip
// land over its own old place, and `extra` adds clips to treat as if they were already on a lane.
// The result is empty when a lane is missing or a trim or split cannot be carried out.
std::optional<std::vector<SessionOp>> Session::overwrite_ops(
    const std::vector<ClipLanding>& landings, const std::unordered_set<ClipId>& excluded,
    const std::vector<std::pair<TrackId, Clip>>& extra) {
    std::map<TrackId, Spans> lanes;
    for (const ClipLanding& l : landings) {
        lanes[l.to].emplace_back(l.start.value, add(l.start.value, l.duration.value));
    }
    for (auto& [lane_id, spans] : lanes) {
        // Merging needs the spans in order of start. Touching spans join too: [0, 100), [100, 200)
        // and [150, 180) become the single span [0, 200). The loop over candidates relies on the
        // result being ascending and disjoint.
        std::stable_sort(spans.begin(), spans.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Spans merged;
        for (const auto& span : spans) {
            if (!merged.empty() && span.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, span.second);
            } else {
                merged.push_back(span);
            }
        }
        spans = std::move(merged);
    }

    std::vector<Candidate> candidates;
    for (const auto& [lane_id, spans] : lanes) {
        const Track* t = track(lane_id);
        if (!t) return std::nullopt;
        for (const Clip& c : t->clips) {
            if (!excluded.contains(c.id) && overlaps(c, spans)) candidates.push_back({lane_id, c});
        }
        for (const auto& [extra_track, c] : extra) {
            if (extra_track == lane_id && overlaps(c, spans)) candidates.push_back({lane_id, c});
        }
    }
    {
        // Each clip id is handled once. The first candidate wins, so a clip found on the lane
        // itself takes precedence over an extra one with the same id on that lane.
        std::unordered_set<ClipId> seen;
        std::erase_if(candidates, [&](const Candidate& c) { return !seen.insert(c.clip.id).second; });
    }
    // A fixed order by lane, start and id makes the operations come out the same however the clips
    // were gathered.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tuple(a.track, a.clip.timeline.start, a.clip.id) <
               std::tuple(b.track, b.clip.timeline.start, b.clip.id);
    });

    const ClockBasis timing = timing_of(*this);
    std::vector<SessionOp> ops;
    for (Candidate& candidate : candidates) {
        const TrackId t = candidate.track;
        Clip work = std::move(candidate.clip);
        // `work` is what remains of the clip after the spans handled so far. Moving left to right,
        // each span can only affect the part that earlier spans left over.
        for (const auto& [u, end] : lanes.at(t)) {
            const std::uint64_t s = work.timeline.start.value;
            const std::uint64_t e = work.timeline.end().value;
            // The span lies wholly before or after what remains, or just touches it.
            if (end <= s || u >= e) continue;
            // Nothing remains once the clip is covered from start to end, so later spans have no
            // work to do.
            if (u <= s && e <= end) {
                ops.emplace_back(op::RemoveClip{t, work.id});
                break;
            }
            if (u <= s) {  // the head is covered: the clip starts at the span's end
                // For a clip at [100, 500) and a span [50, 200) the shift is 100 and the clip
                // becomes [200, 500). If the content runs out before the span's end, the clip is
                // removed instead.
                auto window = head_window(work, end - s, timing);
                if (!window) {
                    ops.emplace_back(op::RemoveClip{t, work.id});
                    break;
                }
                ops.emplace_back(op::SetClipTrim{*window, t, work.id, Samples{end}, Samples{e - end}});
                // The same trim is made on the working copy so that the next span is compared with
                // the shortened clip. The operation above copies the window first because this
                // call moves it away.
                if (!work.set_trim(Samples{end}, Samples{e - end}, std::move(*window))) return std::nullopt;
                continue;
            }
            if (e <= end) {  // the tail is covered: the clip ends at the span's start
                // For a clip at [100, 500) and a span [400, 600) the new end is 400. Later spans
                // start beyond it and are skipped.
                auto values = trim_values(work, TrimSide::End, Samples{u}, timing);
                if (!values) {
                    ops.emplace_back(op::RemoveClip{t, work.id});
                    break;
                }
                ops.emplace_back(
                    op::SetClipTrim{values->window, t, work.id, values->start, values->duration});
                if (!work.set_trim(values->start, values->duration, std::move(values->window)))
                    return std::nullopt;
                continue;
            }
            // The middle is covered: split at the span's start, then the right-hand
            // part starts at its end.
            if (const EventClip* ev = work.events(); ev && ev->sequence().looping()) {
                // A looping event clip is removed whole when a span falls in its middle, rather
                // than split into two loops.
                ops.emplace_back(op::RemoveClip{t, work.id});
                break;
            }
            // The right-hand part is a new clip and needs an id of its own; the left-hand part
            // keeps the old one.
            next_id += 1;
            const ClipId right_id = next_id;
            // A clip at [0, 1000) under spans [200, 300) and [600, 700) is split at 200 and its
            // right part trimmed to [300, 1000); that part is then split at 600 and trimmed to
            // [700, 1000). What stays is [0, 200), [300, 600) and [700, 1000).
            auto right = work.split_at(Samples{u}, right_id, timing);
            if (!right) return std::nullopt;
            ops.emplace_back(op::SplitClip{t, work.id, Samples{u}, right_id});
            const std::uint64_t right_end = right->timeline.end().value;
            // Guards the subtractions below, which need some length left after the span.
            if (right_end <= end) return std::nullopt;
            // The right-hand part starts at `u`, so its head has to move by the full length of the
            // span.
            auto window = head_window(*right, end - u, timing);
            if (!window) return std::nullopt;
            ops.emplace_back(op::SetClipTrim{*window, t, right_id, Samples{end}, Samples{right_end - end}});
            if (!right->set_trim(Samples{end}, Samples{right_end - end}, std::move(*window)))
                return std::nullopt;
            // The left-hand part is finished, since all further spans lie to the right; the loop
            // goes on with the right-hand part.
            work = std::move(*right);
        }
    }
    return ops;
}

std::optional<std::vector<SessionOp>> Session::clip_arrival_ops(
    const std::vector<std::pair<TrackId, Clip>>& incoming) {
    std::vector<ClipLanding> landings;
    landings.reserve(incoming.size());
    for (const auto& [t, c] : incoming) {
        landings.push_back(ClipLanding{c.timeline.start, c.timeline.duration, c.id, t, t});
    }
    // Nothing is excluded, because the incoming clips are not on their lanes yet.
    auto ops = overwrite_ops(landings, {}, {});
    if (!ops) return std::nullopt;
    // The additions come last, so each clip arrives on a lane whose earlier clips have already
    // made room.
    for (const auto& [t, c] : incoming) ops->emplace_back(op::AddClip{c, t});
    return ops;
}

// Gives the start, duration and content window a clip would have with one edge at `time`, leaving
// the clip itself unchanged. The result is empty when the edge would cross the opposite one or no
// content would remain.
std::optional<TrimValues> Session::trim_values(const Clip& clip, TrimSide side, Samples time,
                                               const ClockBasis& timing) {
    const std::uint64_t s = clip.timeline.start.value;
    const std::uint64_t d = clip.timeline.duration.value;
    const std::uint64_t e = clip.timeline.end().value;
    const std::uint64_t at = time.value;
    const EventClip* ev = clip.events();

    if (side == TrimSide::Start) {
        if (at >= e) return std::nullopt;
        TrimValues out{time, Samples{e - at}, NoWindow{}};
        // Moving the start later skips content and moving it earlier brings content back. With the
        // start going from 1000 to 800, a media offset of 300 becomes 100.
        const Shift shift = Shift::between(s, at);
        if (const MediaClip* m = clip.media()) {
            const std::uint64_t offset = shift.applied_to(m->source.offset);
            const std::uint64_t source_end = add(m->source.offset, m->source.duration);
            if (source_end <= offset) return std::nullopt;
            out.window = SourceSegment{offset, source_end - offset, m->source.unconverted_rate};
        } else if (ev && !ev->sequence().looping()) {
            const EventSegment w = ev->sequence().source();
            // The size of the shift is converted first and its direction applied afterwards, as a
            // tick count carries no sign.
            const std::uint64_t k = ticks(shift.by, w.ppq, timing);
            const std::uint64_t offset = shift.earlier ? sub(w.offset.value, k) : add(w.offset.value, k);
            const std::uint64_t window_end = add(w.offset.value, w.length.value);
            if (window_end <= offset) return std::nullopt;
            out.window = EventSegment{Ticks{offset}, Ticks{window_end - offset}, w.ppq};
        } else if (ev) {
            // For a looping sequence the edge changes just the place on the timeline; the looped
            // window stays as it is.
            out.window = ev->sequence().source();
        }
        return out;
    }

    if (at <= s) return std::nullopt;
    TrimValues out{Samples{s}, Samples{at - s}, NoWindow{}};
    const Shift shift = Shift::between(e, at);
    if (const MediaClip* m = clip.media()) {
        // Here the offset is fixed and the end of the source window follows the clip's end by the
        // same distance.
        const std::uint64_t source_end = shift.applied_to(add(m->source.offset, m->source.duration));
        if (source_end <= m->source.offset) return std::nullopt;
        out.window =
            SourceSegment{m->source.offset, source_end - m->source.offset, m->source.unconverted_rate};
    } else if (ev && !ev->sequence().looping()) {
        const EventSegment w = ev->sequence().source();
        const std::uint64_t k = ticks(shift.by, w.ppq, timing);
        // The clip's tail beyond its content is used up before the window moves.
        const std::uint64_t content = clip_ticks_to_samples(w.length.value, w.ppq, timing);
        // `q` is the silent tail in ticks: how far the clip runs on after its content. It is 0
        // when the content fills the clip or exceeds it.
        const std::uint64_t q = ticks(sub(d, content), w.ppq, timing);
        // `c` is the part of the move that reaches the content. With a window of 960 ticks and a
        // tail of 240, shortening by 400 gives 160 and a window of 800, while shortening by 200
        // gives 0 and leaves the window whole.
        const std::uint64_t c = sub(k, q);
        const std::uint64_t window_end = add(w.offset.value, w.length.value);
        std::uint64_t new_end = window_end;
        // Lengthening a clip that already has a tail just makes the tail longer, so the window
        // stays. Without a tail, `c` equals `k` and the window grows with the clip.
        if (!(shift.by > 0 && !shift.earlier && q > 0))
            new_end = shift.earlier ? sub(window_end, c) : add(window_end, c);
        if (new_end <= w.offset.value) return std::nullopt;
        out.window = EventSegment{w.offset, Ticks{new_end - w.offset.value}, w.ppq};
    } else if (ev) {
        out.window = ev->sequence().source();
    }
    return out;
}

// Clamps the requested time to the limits of that edge before computing the trim, so a drag that
// goes too far stops at the limit instead of failing.
std::optional<TrimValues> Session::trimmed_clip(TrackId track_id, ClipId clip_id, TrimSide side,
                                                Samples time) const {
    const Track* t = track(track_id);
    const Clip* c = t ? t->clip(clip_id) : nullptr;
    if (!c) return std::nullopt;
    const ClockBasis timing = timing_of(*this);
    // Stays empty for a clip without media, which has no stream to bound the trim.
    std::optional<std::uint64_t> stream_length;
    if (const MediaClip* m = c->media()) stream_length = source_extent(*m);
    // A clip without duration has no range to clamp into: no trim.
    const auto limits = trim_limits(*c, side, timing, stream_length);
    if (!limits) return std::nullopt;
    // The upper limit is applied second and so wins if the two ever cross; when there is none, the
    // lower limit alone holds.
    Samples at = std::max(time, limits->lower);
    if (limits->upper) at = std::min(at, *limits->upper);
    return trim_values(*c, side, at, timing);
}

// Finds the lane a slice lands on when moved by a number of rows in the track order, as a pair of
// source and destination. The result is empty when the clip is gone, the row is outside the order,
// or the destination cannot take the clip.
std::optional<std::pair<TrackId, TrackId>> Session::range_landing(const RangeSlice& slice,
                                                                  std::int64_t track_offset) const {
    const Track* from = track(slice.track);
    const Clip* c = from ? from->clip(slice.clip) : nullptr;
    if (!c) return std::nullopt;
    const auto row = std::find(track_order.begin(), track_order.end(), slice.track);
    if (row == track_order.end()) return std::nullopt;
    // Both numbers are signed because the offset may be negative. In row 2 of 5, offsets from -2
    // to 2 are accepted.
    const auto index = static_cast<std::int64_t>(row - track_order.begin());
    const auto count = static_cast<std::int64_t>(track_order.size());
    // Offsets beyond the order's size land nowhere; checked before adding so the
    // sum cannot overflow.
    if (track_offset < -index || track_offset >= count - index) return std::nullopt;
    const TrackId to = track_order[static_cast<std::size_t>(index + track_offset)];
    const Track* dest = track(to);
    // The destination must be a lane of the clip's own domain, so an event clip cannot land on a
    // lane with another input domain.
    if (!dest || dest->role != TrackRole::Lane || dest->input_domain != c->domain()) return std::nullopt;
    return std::pair{slice.track, to};
}

}  // namespace velmora
