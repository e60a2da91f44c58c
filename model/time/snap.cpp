/*
 * Turns a grid choice into a step in samples, rounds positions to multiples of that step, and
 * works out the correction that settles a move on the grid or a nearby landmark. Grid steps pass
 * through one helper that keeps them at 1 or more, because the rounding divides by them. Positions
 * are unsigned and corrections signed, so positions are capped at the signed maximum before they
 * are subtracted. A settle starts from the grid's correction, if there is a grid, and lets an
 * armed landmark replace it when that one is nearer.
 */
#include "model/time/snap.hpp"

#include <algorithm>
#include <limits>

#include "base/numbers.hpp"
#include "model/time/convert.hpp"

namespace velmora {

namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A very short step or a NaN comes out of the conversion as 0, and a step of 0 would divide by
// zero in round_to_step and settle.
Samples at_least_one(Samples s) { return Samples{std::max<std::uint64_t>(s.value, 1)}; }

Samples step_of_seconds(double seconds, std::uint32_t rate) {
    return at_least_one(samples_from_f64(seconds * static_cast<double>(rate)));
}

// Adding half a step before the whole-number division rounds to the nearest multiple, ties upward:
// with a step of 24000, 35999 gives 24000 and 36000 gives 48000. The add saturates so that a
// position near the top of the range does not wrap to a small one.
std::uint64_t round_to_step(std::uint64_t position, std::uint64_t s) {
    return num::saturating_add(position, s / 2) / s * s;
}

// With both operands in 0..2^63-1, a signed difference of two capped values cannot overflow.
std::int64_t capped(std::uint64_t v) { return static_cast<std::int64_t>(std::min(v, kI64Max)); }

// Negating the smallest value directly would overflow; adding 1 first and giving it back as
// unsigned turns -2^63 into 2^63.
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

}  // namespace

// Auto's beat follows the meter's unit while Beats is a quarter note: at 120 BPM, 6/8 and 48000 Hz
// the first is 12000 samples, the second 24000.
std::optional<Samples> Grid::step_at(const ClockBasis& basis, std::optional<GridView> view) const {
    const double q = quarter_seconds(basis.tempo);
    const std::uint32_t rate = basis.sample_rate;
    switch (kind) {
        case Kind::NoGrid: return std::nullopt;
        case Kind::Auto: {
            Samples bar = step_of_seconds(bar_seconds(basis.tempo, basis.meter), rate);
            if (!view) return bar;
            Samples beat = step_of_seconds(beat_seconds(basis.tempo, basis.meter), rate);
            // The beat is chosen once it is at least 22 pixels wide. For a beat of 24000 samples
            // drawn in 1000 pixels, a span of 960000 gives 25 pixels and picks the beat; 1200000
            // gives 20 and picks the bar. The span is the divisor, so zero is ruled out first.
            if (view->span.value != 0 &&
                static_cast<double>(view->width) *
                        (static_cast<double>(beat.value) / static_cast<double>(view->span.value)) >=
                    22.0) {
                return beat;
            }
            return bar;
        }
        case Kind::Bars: return step_of_seconds(bar_seconds(basis.tempo, basis.meter), rate);
        case Kind::Halves: return step_of_seconds(2.0 * q, rate);
        case Kind::Beats: return step_of_seconds(q, rate);
        case Kind::QuarterTriplets: return step_of_seconds(2.0 * q / 3.0, rate);
        case Kind::Eighths: return step_of_seconds(q / 2.0, rate);
        case Kind::EighthTriplets: return step_of_seconds(q / 3.0, rate);
        case Kind::Sixteenths: return step_of_seconds(q / 4.0, rate);
        // A frame rate below 1, zero included, counts as 1, which keeps the step from exceeding
        // one second.
        case Kind::Frames: return step_of_seconds(1.0 / std::max(basis.frame_rate, 1.0), rate);
        case Kind::Seconds: return step_of_seconds(1.0, rate);
    }
    return std::nullopt;
}

std::string_view Grid::label() const {
    switch (kind) {
        case Kind::NoGrid: return "no grid — magnets only";
        case Kind::Auto: return "auto — follow the drawn grid";
        case Kind::Bars: return "bars";
        case Kind::Halves: return "half notes";
        case Kind::Beats: return "beats (1/4)";
        case Kind::QuarterTriplets: return "quarter triplets";
        case Kind::Eighths: return "eighth notes";
        case Kind::EighthTriplets: return "eighth triplets";
        case Kind::Sixteenths: return "sixteenth notes";
        case Kind::Frames: return "video frames";
        case Kind::Seconds: return "seconds";
    }
    return {};
}

std::string_view label(SnapMode mode) {
    return mode == SnapMode::Landing ? "snap to the line" : "keep the offset";
}

// Decides which Snap flag arms a landmark, since settle passes the result to armed.
MagnetFamily family_of(LandmarkKind kind) {
    switch (kind) {
        case LandmarkKind::ClipStart:
        case LandmarkKind::ClipEnd: return MagnetFamily::ClipEdges;
        case LandmarkKind::Scene:
        case LandmarkKind::Marker: return MagnetFamily::Structure;
        case LandmarkKind::Playhead:
        case LandmarkKind::RangeStart:
        case LandmarkKind::RangeEnd: return MagnetFamily::Cursor;
    }
    return MagnetFamily::Cursor;
}

std::string_view label(MagnetFamily family) {
    switch (family) {
        case MagnetFamily::ClipEdges: return "clip edges";
        case MagnetFamily::Structure: return "scenes and markers";
        case MagnetFamily::Cursor: return "playhead and selection";
    }
    return {};
}

bool Snap::armed(MagnetFamily family) const {
    switch (family) {
        case MagnetFamily::ClipEdges: return clip_edges;
        case MagnetFamily::Structure: return structure;
        case MagnetFamily::Cursor: return cursor;
    }
    return false;
}

Samples Snap::place(Samples position, const ClockBasis& basis, std::optional<GridView> view) const {
    if (!on) return position;
    auto step = grid.step_at(basis, view);
    if (!step) return position;
    return Samples{round_to_step(position.value, step->value)};
}

Settled Snap::settle(std::span<const Samples> anchors, bool relative, std::int64_t travel,
                     std::span<const Landmark> landmarks, Samples radius, const ClockBasis& basis,
                     std::optional<GridView> view) const {
    bool any_family = clip_edges || structure || cursor;
    // The empty check also protects anchors.front() below.
    if (!on || (grid.kind == Grid::NoGrid && !any_family) || anchors.empty()) return {};

    std::optional<Settled> best;
    std::uint64_t best_distance = 0;

    if (auto step = grid.step_at(basis, view)) {
        const std::uint64_t s = step->value;
        std::int64_t delta = 0;
        if (mode == SnapMode::Travel && relative) {
            // The size of the travel is rounded and the sign put back afterwards, so both
            // directions behave alike: with a step of 24000, a travel of 30000 gives delta -6000
            // and -30000 gives 6000, one step either way.
            std::uint64_t mag = magnitude(travel);
            // mag <= 2^63 and s / 2 < 2^63, so the sum fits.
            std::int64_t rounded = capped((s / 2 + mag) / s * s);
            if (travel >= 0) {
                delta = rounded - travel;
            } else {
                // -rounded - travel, which may only reach 2^63 when travel is the minimum.
                num::i128 d = -static_cast<num::i128>(rounded) - static_cast<num::i128>(travel);
                delta = d > static_cast<num::i128>(kI64Max) ? static_cast<std::int64_t>(kI64Max)
                                                            : static_cast<std::int64_t>(d);
            }
        } else {
            // The first anchor alone decides the grid correction; the others count only against
            // landmarks. An anchor at 30000 with a step of 24000 gives -6000.
            std::uint64_t a = anchors.front().value;
            delta = capped(round_to_step(a, s)) - capped(a);
        }
        // The grid candidate stands however far away it is; radius limits landmarks only.
        best = Settled{delta, std::nullopt};
        best_distance = magnitude(delta);
    }

    for (Samples anchor : anchors) {
        for (const Landmark& mark : landmarks) {
            if (!armed(family_of(mark.kind))) continue;
            std::uint64_t d =
                mark.at.value > anchor.value ? mark.at.value - anchor.value : anchor.value - mark.at.value;
            if (d > radius.value) continue;
            // The strict comparison lets the grid win a tie, so a landmark exactly as far off as
            // the grid is not reported, and between equal landmarks the first one found stays.
            if (!best || d < best_distance) {
                best = Settled{capped(mark.at.value) - capped(anchor.value), mark};
                best_distance = d;
            }
        }
    }
    return best.value_or(Settled{});
}

}  // namespace velmora
