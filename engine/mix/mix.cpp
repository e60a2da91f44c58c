/*
 * Applies a mix (volume, pan, mute, solo and their automation) to a timeline that is already
 * realized, by writing controls on its tracks and clips. The full set of writes for a track is
 * computed from the mix by the same functions for the new and the previous state, and only the
 * differences are written. Clips, length and sample rate come from the realized snapshot in both
 * cases, so a difference can stem only from the mix. `snapshot_with_mix` carries the same values
 * into a copy of a snapshot.
 */
#include "engine/mix/mix.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "engine/lowering/lowering.hpp"
#include "engine/translate/translate.hpp"
#include "engine/validate/validate.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace velmora::engine {

namespace {

using kestrel::TrackControl;
using kestrel::TrackControlWrite;
using playback::MixSnapshot;
using playback::MixTrack;
using playback::PlaybackPoint;
using playback::PlaybackSnapshot;
using playback::PlaybackTrack;

constexpr float kHalfPi = 1.5707964f;
constexpr float kQuarterPi = 0.7853982f;

// Decibels to a linear factor: 0 dB gives 1, -20 dB gives 0.1.
float gain_of(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// The value's kind must match the control's, a float for gain or a bool for mute; a mismatch
// counts as a broken invariant, not as an error to return.
TrackControlWrite track_constant(TrackControl target, kestrel::ControlValue value) {
    auto write = TrackControlWrite::create(target, kestrel::AuthoredValue::constant(std::move(value)));
    if (!write) invariant_broken("a constant of the control's own kind authors on a track");
    return std::move(*write);
}

bool owns_clip_pan(const playback::PlaybackClip& clip) {
    return first_lane(clip.automation, automation::ParamRef::Kind::TrackPan) != nullptr;
}

bool any_clip_pan(const std::vector<playback::PlaybackClip>& clips) {
    return std::any_of(clips.begin(), clips.end(), owns_clip_pan);
}

// A missing lane and a lane without points both give an empty span. The span borrows from the
// lane, which must outlive it.
std::span<const PlaybackPoint> points_of(const playback::PlaybackAutomation* lane) {
    return lane && lane->points ? std::span<const PlaybackPoint>(*lane->points)
                                : std::span<const PlaybackPoint>();
}

bool any_solo(const MixSnapshot& mix) {
    return std::any_of(mix.tracks.begin(), mix.tracks.end(), [](const MixTrack& t) { return t.solo; });
}

const MixTrack* mix_track(const MixSnapshot& mix, TrackId id) {
    for (const MixTrack& t : mix.tracks)
        if (t.id == id) return &t;
    return nullptr;
}

std::vector<TrackControlWrite> tier_of(const PlaybackSnapshot& realized, const PlaybackTrack& track,
                                       const MixSnapshot& mix, const MixTrack& values, bool solo_anywhere) {
    return track_tier_writes(TrackTierInput{
        track.clips, values.automation, values.fold, values.solo, solo_anywhere, realized.length,
        sample_timebase(realized.sample_rate), mix.master_volume, values.volume_db, values.pan});
}

template <class Write>
bool holds_equal(const std::vector<Write>& list, const Write& write) {
    return std::find(list.begin(), list.end(), write) != list.end();
}

// The 2x2 matrix with ones on the diagonal, which passes both channels through unchanged.
// `write_mix` uses it to undo earlier clip routing.
std::vector<kestrel::ClipControlWrite> identity_cells() {
    std::vector<kestrel::ClipControlWrite> out;
    for (const auto& [lane, position, value] : {std::tuple{0u, 0u, 1.0f}, std::tuple{0u, 1u, 0.0f},
                                                std::tuple{1u, 0u, 0.0f}, std::tuple{1u, 1u, 1.0f}}) {
        auto write = kestrel::ClipControlWrite::create(
            kestrel::ClipControl::routing_cell(lane, position),
            kestrel::AuthoredValue::constant(kestrel::ControlValue::of_float(value)));
        if (!write) invariant_broken("a float constant authors on a clip's routing cell");
        out.push_back(std::move(*write));
    }
    return out;
}

}  // namespace

std::pair<float, float> balance_cells(float pan) {
    const float p = std::clamp(pan, -1.0f, 1.0f);
    const float magnitude = std::fabs(p);
    // Centre gives (1, 1); pan 0.5 gives (0.707, 1); pan -1 gives (1, 0). Full pan is handled
    // apart because the cosine of the rounded half pi is a tiny negative number, not zero.
    const float a = magnitude == 1.0f ? 0.0f : std::cos(magnitude * kHalfPi);
    return p < 0.0f ? std::pair{1.0f, a} : std::pair{a, 1.0f};
}

std::pair<float, float> placement_cells(float pan) {
    const float p = std::clamp(pan, -1.0f, 1.0f);
    // Maps -1..1 to an angle from 0 to a quarter turn, so the squares of the two gains add up to
    // 1: centre gives 0.707 on both sides, -1 gives (1, 0).
    const float theta = (p + 1.0f) * kQuarterPi;
    return {std::cos(theta), std::sin(theta)};
}

std::vector<TrackControlWrite> track_tier_writes(const TrackTierInput& in) {
    std::vector<TrackControlWrite> out;
    // An empty result from lowering a curve adds no write for that control.
    const auto add = [&out](std::optional<TrackControlWrite> write) {
        if (write) out.push_back(std::move(*write));
    };

    const auto* volume = first_lane(in.lanes, automation::ParamRef::Kind::TrackVolume);
    if (!volume) {
        out.push_back(track_constant(TrackControl::gain(), kestrel::ControlValue::of_float(gain_of(
                                                               static_cast<double>(in.master_volume) +
                                                               static_cast<double>(in.fold.volume_db)))));
    } else {
        // The lane's value takes the place of the track's own volume, which is therefore
        // subtracted from the folded one. With master -3, fold -8 and own volume -2 the base is
        // -9, so a point at -2 gives -11 dB, the same as the constant branch.
        const double base = static_cast<double>(in.master_volume) + static_cast<double>(in.fold.volume_db) -
                            static_cast<double>(in.volume_db);
        add(track_keyframed(
            TrackControl::gain(),
            lower_curve_window(points_of(volume), in.timeline_length, in.timebase,
                               [base](float v) { return gain_of(base + static_cast<double>(v)); })));
    }

    // A folded mute wins over solo. Otherwise, once any track is soloed, a track is muted unless
    // its fold is soloed; without a solo the folded mute stands.
    const bool muted = in.any_solo && !in.fold.muted ? !in.fold.soloed : in.fold.muted;
    out.push_back(track_constant(TrackControl::mute(), kestrel::ControlValue::of_bool(muted)));
    out.push_back(track_constant(TrackControl::solo(), kestrel::ControlValue::of_bool(in.solo)));

    // A pan lane on any clip leaves the routing cells out of the track's writes altogether;
    // `write_mix` passes the same condition to `clip_mix_controls`.
    if (any_clip_pan(in.clips)) return out;
    const auto cell = [](std::uint32_t lane, std::uint32_t position) {
        return TrackControl::routing_cell(lane, position);
    };
    const auto constant = [&](std::uint32_t lane, std::uint32_t position, float value) {
        out.push_back(track_constant(cell(lane, position), kestrel::ControlValue::of_float(value)));
    };
    const auto* pan = first_lane(in.lanes, automation::ParamRef::Kind::TrackPan);
    // A fixed pan writes all seven cells as constants: balance on (0,0) and (1,1), placement on
    // (2,0) and (2,1), zero elsewhere. Pan 0 gives 1, 0, 0, 1, 0.707, 0.707, 0.
    if (!pan) {
        const auto [left, right] = balance_cells(in.pan);
        const auto [centre_left, centre_right] = placement_cells(in.pan);
        constant(0, 0, left);
        constant(0, 1, 0.0f);
        constant(1, 0, 0.0f);
        constant(1, 1, right);
        constant(2, 0, centre_left);
        constant(2, 1, centre_right);
        constant(2, 2, 0.0f);
        return out;
    }
    // The same three zeros as in the constant branch, so changing between fixed and automated pan
    // leaves them out of the difference. The order of writes may differ, as the comparison
    // searches the whole list.
    constant(0, 1, 0.0f);
    constant(1, 0, 0.0f);
    constant(2, 2, 0.0f);
    const auto points = points_of(pan);
    using Law = std::pair<float, float> (*)(float);
    // Lane, position, pan law, and whether the law's first or second value is used. Each cell is a
    // control with its own curve, so the pan points are lowered four times.
    const std::tuple<std::uint32_t, std::uint32_t, Law, bool> lowered[] = {{0, 0, &balance_cells, true},
                                                                           {1, 1, &balance_cells, false},
                                                                           {2, 0, &placement_cells, true},
                                                                           {2, 1, &placement_cells, false}};
    for (const auto& [lane, position, law, left] : lowered) {
        add(track_keyframed(cell(lane, position),
                            lower_curve_window(points, in.timeline_length, in.timebase, [law, left](float v) {
                                const auto cells = law(std::clamp(v, -1.0f, 1.0f));
                                return left ? cells.first : cells.second;
                            })));
    }
    return out;
}

PlaybackSnapshot snapshot_with_mix(const PlaybackSnapshot& snapshot, const MixSnapshot& mix) {
    PlaybackSnapshot out = snapshot;
    out.revision = mix.revision;
    out.master_volume = mix.master_volume;
    for (PlaybackTrack& track : out.tracks) {
        const MixTrack* values = mix_track(mix, track.id);
        // A track the mix does not know keeps the snapshot's values.
        if (!values) continue;
        track.fold = values->fold;
        track.volume_db = values->volume_db;
        track.pan = values->pan;
        track.muted = values->muted;
        track.solo = values->solo;
        track.automation = values->automation;
    }
    return out;
}

// Returns nothing on success, or the text of the first failure, with the writes made before it
// left in place. `previous` must be the mix this timeline already carries, since equal values are
// not written again; null writes everything.
std::optional<std::string> write_mix(kestrel::Timeline& timeline, const PlaybackSnapshot& realized,
                                     const MixSnapshot& mix, const MixSnapshot* previous) {
    // A mix of another session says nothing about these tracks, so it is treated as no previous
    // mix.
    if (previous && previous->session != mix.session) previous = nullptr;
    const bool solo_now = any_solo(mix);
    // Needed for the earlier mute values: soloing track A changes the mute of track B from false
    // to true although none of B's own values changed.
    const bool solo_before = previous && any_solo(*previous);
    const kestrel::Timebase timebase = sample_timebase(realized.sample_rate);

    for (const MixTrack& values : mix.tracks) {
        const auto track = std::find_if(realized.tracks.begin(), realized.tracks.end(),
                                        [&](const PlaybackTrack& t) { return t.id == values.id; });
        // Tracks that are not realized, not audible or without a supported clip are skipped and
        // are not an error.
        if (track == realized.tracks.end() || !audible_track(*track)) continue;
        if (std::none_of(track->clips.begin(), track->clips.end(),
                         [&](const playback::PlaybackClip& c) { return supported_clip(realized, c); }))
            continue;

        const MixTrack* before = previous ? mix_track(*previous, values.id) : nullptr;
        std::vector<TrackControlWrite> writes = tier_of(realized, *track, mix, values, solo_now);
        if (before) {
            const auto earlier = tier_of(realized, *track, *previous, *before, solo_before);
            std::erase_if(writes, [&](const TrackControlWrite& w) { return holds_equal(earlier, w); });
        }
        // The timeline is asked for the track only when something is left to write; the guard ends
        // with this block, before any clip is queried.
        if (!writes.empty()) {
            auto guard = timeline.query_track_mut(track_uuid(realized.session, track->id).uuid);
            if (!guard)
                return fmt::format("track {} is realized but the timeline holds no such track", track->id);
            for (TrackControlWrite& write : writes)
                if (auto applied = guard->with_control(std::move(write)); !applied)
                    return applied.error().message();
        }

        const bool no_clip_pan = !any_clip_pan(track->clips);
        for (const playback::PlaybackClip& clip : track->clips) {
            if (!supported_clip(realized, clip)) continue;
            auto now = clip_mix_controls(clip, timebase, no_clip_pan, values.pan);
            std::vector<kestrel::ClipControlWrite> to_write;
            if (before) {
                const auto earlier = clip_mix_controls(clip, timebase, no_clip_pan, before->pan);
                // Clip controls are compared as a whole list: one difference rewrites all of them.
                if (now == earlier) continue;
                // No controls now but some before would leave the old routing in force, so the
                // identity is written over it.
                to_write = now.empty() ? identity_cells() : std::move(now);
            } else {
                // With no previous mix to undo, an empty list needs no write.
                if (now.empty()) continue;
                to_write = std::move(now);
            }
            auto guard = timeline.query_clip_mut(playback_clip_uuid(realized.session, clip).uuid);
            if (!guard)
                return fmt::format("clip {} is realized but the timeline holds no such clip", clip.clip);
            for (kestrel::ClipControlWrite& write : to_write)
                if (auto applied = guard->with_control(std::move(write)); !applied)
                    return applied.error().message();
        }
    }
    return std::nullopt;
}

}  // namespace velmora::engine
