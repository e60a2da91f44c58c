/*
 * Turns automation curves into engine keyframes in stages: cut the window to its ends and inner
 * points, split ramps and bends into linear pieces, then map the values and stamp engine times.
 * clip_mix_controls runs these stages for a clip's volume and pan and wraps the points as control
 * writes, while clip_curve_window only cuts and shifts. An empty curve stays empty through the
 * stages and ends as no write. Nothing here keeps state between calls.
 */
#include "engine/lowering/lowering.hpp"

#include <algorithm>
#include <cmath>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "engine/mix/mix.hpp"
#include "engine/translate/translate.hpp"
#include "model/events/scalars.hpp"
#include "model/playback/event_program.hpp"

namespace velmora::engine {

namespace {

using playback::PlaybackPoint;

constexpr std::uint64_t kMaxDensify = 16;

// The shape of the last point at or before `at` (exactly at it when `exact`), else linear.
PlaybackPoint shape_at(std::span<const PlaybackPoint> points, std::uint64_t at, bool exact) {
    // Linear stands when no point qualifies. Time and value stay 0: callers fill in the value, and
    // 0 is already the start of their window.
    PlaybackPoint out{0, 0.0f, Shape::Linear, 0};
    for (const PlaybackPoint& p : points) {
        // The loop runs on after a match, so the last of several points at one time gives the
        // shape. For the "at or before" form this relies on points sorted by time.
        if (exact ? p.at == at : p.at <= at) {
            out.shape = p.shape;
            out.tension = p.tension;
        }
    }
    return out;
}

Shape shape_of(const PlaybackPoint& p) {
    // A point stores its tension beside its shape, so a bend has to be rebuilt with that tension
    // before it can be evaluated.
    return p.shape == Shape::Bend ? Shape::bend(Tension::try_from(p.tension)) : Shape(p.shape);
}

// The window's keyframes: its two ends and the points strictly inside.
std::vector<PlaybackPoint> window_keyframes(std::span<const PlaybackPoint> points, std::uint64_t length) {
    std::vector<PlaybackPoint> out;
    // A point exactly at 0 lends its shape to the opening key; the loop below leaves that point
    // out, so it does not appear twice.
    PlaybackPoint first = shape_at(points, 0, true);
    first.value = playback::curve_value_at(points, 0);
    out.push_back(first);
    for (const PlaybackPoint& p : points)
        if (p.at > 0 && p.at < length) out.push_back(p);
    // For length 100 and points at 0, 40, 100 and 130 the keys are 0, 40 and 100. With length 0
    // this key shares time 0 with the opening one and is dropped in to_control_points.
    out.push_back(PlaybackPoint{length, playback::curve_value_at(points, length), Shape::Hold, 0});
    return out;
}

// Every ramping or bending segment between two values becomes at most 16 linear pieces.
std::vector<PlaybackPoint> densify(const std::vector<PlaybackPoint>& keys) {
    std::vector<PlaybackPoint> out;
    out.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        out.push_back(keys[k]);
        if (k + 1 == keys.size()) break;
        const PlaybackPoint& a = keys[k];
        const PlaybackPoint& b = keys[k + 1];
        // A hold needs no pieces, and between equal values every blended piece would repeat the
        // same value.
        if (a.shape == Shape::Hold || a.value == b.value) continue;
        // The times are unsigned, so keys out of order would wrap to a huge gap; they count as 0
        // and the segment is left alone.
        const std::uint64_t gap = b.at > a.at ? b.at - a.at : 0;
        // A gap of 1 has no whole time strictly between its ends.
        if (gap < 2) continue;
        // Never more steps than time units, so the offsets below are all different. A gap of 100
        // gets 16 steps at offsets 6, 12, 18 up to 93; a gap of 5 gets 5 steps at 1, 2, 3 and 4.
        const std::uint64_t steps = std::min(gap, kMaxDensify);
        for (std::uint64_t j = 1; j < steps; ++j) {
            // Multiplied before dividing to keep the rounding error under one unit; the wide type
            // holds the product for a gap near the 64-bit limit.
            const auto offset = static_cast<std::uint64_t>(static_cast<unsigned __int128>(j) * gap / steps);
            // The shape runs over the full level range from 0 to 65535, and its result serves as a
            // fraction of the way from a to b. A result of 13107 is 0.2, so a segment from 1.0 to
            // 2.0 gets 1.2 here.
            const Level e = Shape::eval(shape_of(a), Level(0), Level(65535),
                                        static_cast<float>(j) / static_cast<float>(steps));
            const float value = a.value + (b.value - a.value) * static_cast<float>(e.value) / 65535.0f;
            out.push_back(PlaybackPoint{a.at + offset, value, Shape::Linear, 0});
        }
    }
    return out;
}

std::vector<kestrel::ClipControlPoint> to_control_points(const std::vector<PlaybackPoint>& keys,
                                                         const kestrel::Timebase& timebase,
                                                         const std::function<float(float)>& map) {
    std::vector<kestrel::ClipControlPoint> out;
    out.reserve(keys.size());
    std::optional<std::uint64_t> last;
    for (const PlaybackPoint& k : keys) {
        // Keeps the output times strictly rising; of several keys at one time the first survives.
        // The optional lets a first key at time 0 through, which a plain 0 start value would
        // reject.
        if (last && k.at <= *last) continue;
        last = k.at;
        // Bends also become linear here, since densify has already traced their curve with pieces.
        const auto interpolation =
            k.shape == Shape::Hold ? kestrel::Interpolation::Hold : kestrel::Interpolation::Linear;
        out.push_back(
            kestrel::ClipControlPoint{kestrel::ControlValue::of_float(map(k.value), interpolation),
                                      kestrel::Timestamp{static_cast<double>(engine_time(k.at)), timebase}});
    }
    return out;
}

float clamp_pan(float v) { return std::clamp(v, -1.0f, 1.0f); }

// No write for no points; the engine takes every non-empty float envelope on these controls, so a
// refusal is a broken invariant.
template <class Write>
std::optional<Write> keyframed_write(kestrel::MixerControl target,
                                     std::vector<kestrel::ClipControlPoint> points,
                                     std::string_view invariant) {
    if (points.empty()) return std::nullopt;
    auto write = Write::create(target, kestrel::AuthoredValue::keyframes(std::move(points)));
    if (!write) invariant_broken(invariant);
    return std::move(*write);
}

}  // namespace

std::vector<kestrel::ClipControlPoint> lower_curve_window(std::span<const PlaybackPoint> points,
                                                          std::uint64_t length,
                                                          const kestrel::Timebase& timebase,
                                                          const std::function<float(float)>& map) {
    if (points.empty()) return {};
    // Densifying comes before mapping, so the pieces follow the curve in its own unit. A linear
    // ramp from 0 to -20 dB passes about -10 dB halfway, a gain near 0.32, where a single ramp
    // between the end gains 1.0 and 0.1 would pass 0.55.
    return to_control_points(densify(window_keyframes(points, length)), timebase, map);
}

std::vector<kestrel::ClipControlPoint> lower_curve_window(std::span<const PlaybackPoint> points,
                                                          std::uint64_t length,
                                                          const kestrel::Timebase& timebase,
                                                          BalanceSide side) {
    // One call yields one side, so a pan curve is lowered once per side. The map changes values
    // and never times, so both sides get keyframes at the same times.
    return lower_curve_window(points, length, timebase, [side](float v) {
        const auto cells = balance_cells(clamp_pan(v));
        return side == BalanceSide::Left ? cells.first : cells.second;
    });
}

std::vector<kestrel::ClipControlPoint> lower_curve_window_zero(std::span<const PlaybackPoint> points,
                                                               std::uint64_t length,
                                                               const kestrel::Timebase& timebase) {
    // The curve still goes through cutting and densifying, which gives the zero cells the same
    // keyframe times as the side cells.
    return lower_curve_window(points, length, timebase, [](float) { return 0.0f; });
}

std::vector<PlaybackPoint> clip_curve_window(std::span<const PlaybackPoint> points, std::uint64_t start,
                                             std::uint64_t length) {
    if (points.empty() || length == 0) return {};
    // Stops at the largest time instead of wrapping; a wrapped end would lie before the start and
    // lose every inner point.
    const std::uint64_t end = num::saturating_add(start, length);
    std::vector<PlaybackPoint> out;
    // The window may open in the middle of a segment, so the shape comes from the last point at or
    // before the start. With points at 10, 50 and 90, start 30 and length 40, the result has 0
    // with the shape of point 10, then 20, then 40 with the curve's value at 70.
    PlaybackPoint first = shape_at(points, start, false);
    first.value = playback::curve_value_at(points, start);
    out.push_back(first);
    for (const PlaybackPoint& p : points)
        if (p.at > start && p.at < end)
            out.push_back(PlaybackPoint{p.at - start, p.value, p.shape, p.tension});
    out.push_back(PlaybackPoint{length, playback::curve_value_at(points, end), Shape::Hold, 0});
    return out;
}

std::optional<kestrel::ClipControlWrite> keyframed(kestrel::ClipControl target,
                                                   std::vector<kestrel::ClipControlPoint> points) {
    return keyframed_write<kestrel::ClipControlWrite>(
        target, std::move(points), "a non-empty float envelope authors on a clip's gain or routing cell");
}

std::optional<kestrel::TrackControlWrite> track_keyframed(kestrel::TrackControl target,
                                                          std::vector<kestrel::ClipControlPoint> points) {
    return keyframed_write<kestrel::TrackControlWrite>(
        target, std::move(points), "a non-empty float envelope authors on a track's gain or routing cell");
}

const playback::PlaybackAutomation* first_lane(std::span<const playback::PlaybackAutomation> lanes,
                                               automation::ParamRef::Kind kind) {
    for (const auto& lane : lanes)
        if (lane.param.kind == kind) return &lane;
    return nullptr;
}

bool mono_clip(const playback::PlaybackClip& clip) {
    const auto* media = std::get_if<playback::PlaybackSource::Media>(&clip.source.value);
    // A source that is not media, or has no channel selection, leaves this null and counts as not
    // mono.
    const ChannelSelection* channels = media ? media_channels(*media) : nullptr;
    return channels && channels->kind == ChannelSelection::Indices && channels->indices.size() == 1;
}

std::vector<kestrel::ClipControlWrite> clip_mix_controls(const playback::PlaybackClip& clip,
                                                         const kestrel::Timebase& timebase, bool no_clip_pan,
                                                         float track_pan) {
    using kestrel::ClipControl;
    std::vector<kestrel::ClipControlWrite> out;
    const auto add = [&out](std::optional<kestrel::ClipControlWrite> write) {
        if (write) out.push_back(std::move(*write));
    };
    // A missing lane and a lane without a point list both become an empty span, which leads to no
    // write.
    const auto points_of = [](const playback::PlaybackAutomation* lane) {
        return lane && lane->points ? std::span<const PlaybackPoint>(*lane->points)
                                    : std::span<const PlaybackPoint>();
    };

    const auto* volume = first_lane(clip.automation, automation::ParamRef::Kind::TrackVolume);
    add(keyframed(ClipControl::gain(),
                  lower_curve_window(points_of(volume), clip.length, timebase, [](float v) {
                      // Decibels to linear gain: 0 gives 1.0, -20 gives 0.1 and 6 gives about 2.0.
                      return static_cast<float>(std::pow(10.0, static_cast<double>(v) / 20.0));
                  })));

    const bool mono = mono_clip(clip);
    // A pan lane settles the matter even when it has no points: this branch returns, so the track
    // pan is not consulted.
    if (const auto* pan = first_lane(clip.automation, automation::ParamRef::Kind::TrackPan)) {
        if (mono) return out;
        const auto points = points_of(pan);
        add(keyframed(ClipControl::routing_cell(0, 0),
                      lower_curve_window(points, clip.length, timebase, BalanceSide::Left)));
        add(keyframed(ClipControl::routing_cell(1, 1),
                      lower_curve_window(points, clip.length, timebase, BalanceSide::Right)));
        add(keyframed(ClipControl::routing_cell(0, 1),
                      lower_curve_window_zero(points, clip.length, timebase)));
        add(keyframed(ClipControl::routing_cell(1, 0),
                      lower_curve_window_zero(points, clip.length, timebase)));
        return out;
    }
    // Compared after clamping. At centre no cells are written, and the clip keeps just the gain
    // write it may have.
    if (no_clip_pan || mono || clamp_pan(track_pan) == 0.0f) return out;
    const auto [left, right] = balance_cells(track_pan);
    const auto constant = [](ClipControl target, float value) {
        auto write = kestrel::ClipControlWrite::create(
            target, kestrel::AuthoredValue::constant(kestrel::ControlValue::of_float(value)));
        if (!write) invariant_broken("a float constant authors on a clip's routing cell");
        return std::move(*write);
    };
    // The cross cells are set to 0 together with the sides, so the four cells form a complete
    // balance without relying on earlier values.
    out.push_back(constant(ClipControl::routing_cell(0, 0), left));
    out.push_back(constant(ClipControl::routing_cell(0, 1), 0.0f));
    out.push_back(constant(ClipControl::routing_cell(1, 0), 0.0f));
    out.push_back(constant(ClipControl::routing_cell(1, 1), right));
    return out;
}

}  // namespace velmora::engine
