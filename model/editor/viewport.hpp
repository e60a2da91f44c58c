// The visible stretch of a timeline (start, span, rate) with its zoom and scroll
// steps, item visibility, and the evenly spaced lines of the beat grid and the
// ruler drawn over it.
#pragma once

#include <cstdint>
#include <optional>

#include "model/time/clock.hpp"
#include "model/time/samples.hpp"

namespace velmora::editor {

// A run of evenly spaced vertical lines: line k lies at k × step.
struct GridLines {
    std::uint64_t step = 1;       // samples between lines, at least 1
    std::uint64_t first = 0;      // index of the first line: start ÷ step
    std::uint64_t count = 0;      // lines to draw, at most 512
    std::uint64_t group = 1;      // every group-th line (from index 0) is strong
    std::uint16_t strong = 1000;  // opacities in thousandths
    std::uint16_t weak = 1000;

    friend bool operator==(const GridLines&, const GridLines&) = default;
};

// The part of an item a viewport shows.
struct VisibleSpan {
    Samples start{};
    std::uint64_t length = 0;
    std::uint64_t skipped = 0;  // samples of the item before `start`
    std::uint64_t item_length = 0;

    friend bool operator==(const VisibleSpan&, const VisibleSpan&) = default;
};

struct Viewport {
    Samples start{};
    std::uint64_t span = 1;
    std::uint32_t rate = 48000;  // only for the quarter-second minimum span

    // The span raised to at least 1.
    static Viewport over(Samples start, std::uint64_t span, std::uint32_t rate);

    // A quarter second in samples, at least 1.
    std::uint64_t min_span() const;
    // `span` held between min(total, minimum) and total, total = max(length, 1).
    std::uint64_t clamp_span(std::uint64_t span, std::uint64_t length) const;

    // The part of [item start, item start + length) inside the view; none when empty.
    std::optional<VisibleSpan> visible_span(Samples item_start, std::uint64_t item_length) const;
    // The span clamped to the length, then the start kept inside origin .. origin + total − span.
    Viewport clamped_within(Samples origin, std::uint64_t length) const;
    // Zoomed by `factor` (above 1 zooms in) about the fraction `anchor` of the
    // width; unchanged for a factor that is not a finite number above 0.
    Viewport zoomed(std::uint64_t length, double factor, float anchor) const;
    // Moved by a signed delta, the start held to 0 .. length.
    Viewport scrolled(std::int64_t delta, std::uint64_t length) const;

    // Beat lines, else bar lines, else none when they would be too dense.
    std::optional<GridLines> grid(const ClockBasis& basis, float width) const;
    // The labelled ruler steps (the finest rung at least the minimum spacing wide) and that
    // rung's subdivision.
    GridLines ruler(const ClockRungs& rungs, float width) const;
    // Where the clock reads the label of line k of `lines`, which `ruler` cut from `rungs`: the
    // sample nearest the line's true place on its rung. The lines lie k × step apart, each step a
    // whole number of samples, so on a rung that is not (a bar at 125.3 BPM is 91939.35 samples)
    // line k lies k roundings away from its place, and read where it is drawn it would name the
    // bar before its own from the third bar on.
    Samples label_position(const ClockRungs& rungs, const GridLines& lines, std::uint64_t k) const;

    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// The new start and span of a zoom keeping the time at fraction `f` in place;
// none when the factor is not a finite number above 0.
std::optional<Viewport> zoom_about(const Viewport& view, std::uint64_t length, double factor, float f,
                                   double anchor_time);

}  // namespace velmora::editor
