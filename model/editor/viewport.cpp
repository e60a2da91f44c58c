/*
 * Holds the arithmetic of a horizontal view in samples: zooming, scrolling, clipping items to the
 * view, and spacing grid and ruler lines. Zooming and scrolling return a new viewport and leave
 * the current one as it is, with clamp_span() bounding the new span. Grid and ruler each choose a
 * step by its width in points and pass it to lines(), which counts the lines. Sums of positions
 * saturate, so a view near the top of the range does not wrap.
 */
#include "model/editor/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers.hpp"

namespace velmora::editor {

namespace {

constexpr std::uint64_t kMaxLines = 512;

std::uint64_t end_of(std::uint64_t start, std::uint64_t span) { return num::saturating_add(start, span); }

GridLines lines(std::uint64_t start, std::uint64_t span, std::uint64_t step, std::uint64_t group,
                std::uint16_t strong, std::uint16_t weak) {
    GridLines g;
    g.step = std::max<std::uint64_t>(step, 1);
    // Rounding down may put the first line just left of the view. For start 250, span 500 and step
    // 100, first is 2 and count is 7 - 2 + 1 = 6: the lines at 200 to 700. The cap bounds the work
    // for a tiny step.
    g.first = start / g.step;
    g.count = std::min(end_of(start, span) / g.step - g.first + 1, kMaxLines);
    g.group = group;
    g.strong = strong;
    g.weak = weak;
    return g;
}

std::uint16_t fade(float width, float threshold) {
    // Rises from 0 at the threshold to 1000 eight points above it: a width of 26 against 22 gives
    // 4 * 0.125 = 0.5, hence 500.
    const double t = std::clamp((static_cast<double>(width) - threshold) * 0.125, 0.0, 1.0);
    return num::round_to<std::uint16_t>(t * 1000.0);
}

}  // namespace

Viewport Viewport::over(Samples start, std::uint64_t span, std::uint32_t rate) {
    return Viewport{start, std::max<std::uint64_t>(span, 1), rate};
}

std::uint64_t Viewport::min_span() const {
    // A quarter of a second, 12000 samples at a rate of 48000, and at least 1 for a rate of zero.
    return std::max<std::uint64_t>(num::round_to_u64(static_cast<double>(rate) / 4.0), 1);
}

std::uint64_t Viewport::clamp_span(std::uint64_t s, std::uint64_t length) const {
    const std::uint64_t total = std::max<std::uint64_t>(length, 1);
    // A length shorter than the minimum span wins over it: with length 5000 and a minimum of
    // 12000, any request ends up as 5000.
    const std::uint64_t low = std::min(total, min_span());
    if (s < low) return std::min(min_span(), total);
    return std::min(s, total);
}

std::optional<VisibleSpan> Viewport::visible_span(Samples item_start, std::uint64_t item_length) const {
    const std::uint64_t item_end = end_of(item_start.value, item_length);
    const std::uint64_t view_end = end_of(start.value, span);
    const std::uint64_t from = std::max(start.value, item_start.value);
    const std::uint64_t to = std::min(view_end, item_end);
    // Merely touching the view is not visible, nor is an item of zero length. For a view of 1000
    // to 5000 and an item at 500 of length 1000, 500 samples show, starting 500 into the item.
    if (to <= from) return std::nullopt;
    return VisibleSpan{Samples{from}, to - from, from - item_start.value, item_length};
}

Viewport Viewport::clamped_within(Samples origin, std::uint64_t length) const {
    Viewport v = *this;
    const std::uint64_t total = std::max<std::uint64_t>(length, 1);
    v.span = clamp_span(span, length);
    // The subtraction cannot underflow, because clamp_span() returns at most the total.
    const std::uint64_t highest = num::saturating_add(origin.value, total - v.span);
    v.start = Samples{std::clamp(start.value, origin.value, highest)};
    return v;
}

std::optional<Viewport> zoom_about(const Viewport& view, std::uint64_t length, double factor, float f,
                                   double anchor_time) {
    // Zero, negative, infinite and NaN factors are refused before the division below.
    if (!std::isfinite(factor) || !(factor > 0.0)) return std::nullopt;
    Viewport v = view;
    const std::uint64_t raw =
        std::max<std::uint64_t>(num::round_to_u64(static_cast<double>(view.span) / factor), 1);
    v.span = view.clamp_span(raw, length);
    // Places the start so that the anchor time falls at fraction f of the new span. Near zero the
    // start is held at 0 and the anchor shifts instead.
    const double start = std::max(anchor_time - static_cast<double>(f) * static_cast<double>(v.span), 0.0);
    // Limited by the length, not by length less span, so the view may run past the end.
    v.start = Samples{std::min(num::saturating_cast<std::uint64_t>(start), length)};
    return v;
}

Viewport Viewport::zoomed(std::uint64_t length, double factor, float anchor) const {
    // NaN is handled first because clamp() would pass it through.
    const float f = std::isnan(anchor) ? 0.0f : std::clamp(anchor, 0.0f, 1.0f);
    const double at = static_cast<double>(start.value) + static_cast<double>(f) * static_cast<double>(span);
    return zoom_about(*this, length, factor, f, at).value_or(*this);
}

Viewport Viewport::scrolled(std::int64_t delta, std::uint64_t length) const {
    Viewport v = *this;
    std::uint64_t s = start.value;
    if (delta < 0) {
        // Negating the smallest signed value would overflow, so its magnitude, 2^63, is written
        // out.
        const std::uint64_t back = delta == std::numeric_limits<std::int64_t>::min()
                                       ? std::uint64_t{1} << 63
                                       : static_cast<std::uint64_t>(-delta);
        s = num::saturating_sub(s, back);
    } else {
        s = num::saturating_add(s, static_cast<std::uint64_t>(delta));
    }
    v.start = Samples{std::min(s, length)};
    v.span = clamp_span(span, length);
    return v;
}

std::optional<GridLines> Viewport::grid(const ClockBasis& basis, float width) const {
    if (span == 0) return std::nullopt;
    const double tempo = basis.tempo.value;
    const double unit = basis.meter.unit;
    const double beats = basis.meter.beats;
    // Tempo counts quarter notes and the meter's unit scales them: at tempo 120 and rate 48000, a
    // unit of 4 gives 24000 samples and a unit of 8 gives 12000.
    const std::uint64_t beat = num::round_to_u64(60.0 / tempo * 4.0 / unit * static_cast<double>(rate));
    const auto width_of = [&](std::uint64_t samples) {
        return static_cast<float>(static_cast<double>(width) * static_cast<double>(samples) /
                                  static_cast<double>(span));
    };
    const float beat_width = width_of(beat);
    if (beat_width >= 22.0f) {
        // Beat lines are grouped by bar: the strong value stays full while the weak one fades in
        // with the beat width.
        return lines(start.value, span, beat, std::max<std::uint64_t>(basis.meter.beats, 1), 1000,
                     fade(beat_width, 22.0f));
    }
    // Worked out from the tempo again, not from the rounded beat, whose rounding error would be
    // multiplied by the beats.
    const std::uint64_t bar =
        num::round_to_u64(60.0 / tempo * beats * 4.0 / unit * static_cast<double>(rate));
    const float bar_width = width_of(bar);
    if (bar_width >= 16.0f) {
        const std::uint16_t o = fade(bar_width, 16.0f);
        // With a group of 1 there are no lines in between, so both values carry the same fade.
        // Bars narrower than 16 points give no grid at all.
        return lines(start.value, span, bar, 1, o, o);
    }
    return std::nullopt;
}

GridLines Viewport::ruler(const ClockRungs& rungs, float width) const {
    std::array<std::uint64_t, 11> samples{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = num::round_to_u64(rungs.steps[i] * static_cast<double>(rate));
    }
    const auto width_of = [&](std::uint64_t s) {
        return static_cast<double>(width) * static_cast<double>(s) / static_cast<double>(span);
    };
    // Later rungs overwrite earlier ones, so the last one wide enough wins; rung 0 stands if none
    // is. A zero span has no widths to compare and is decided separately.
    std::size_t rung = 0;
    if (span == 0) {
        rung = rungs.min_spacing > 0.0f ? 0 : samples.size() - 1;
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (width_of(samples[i]) >= static_cast<double>(rungs.min_spacing)) rung = i;
        }
    }
    const std::uint64_t labelled = samples[rung];
    std::uint64_t sub = 1;
    const std::uint64_t d = rungs.divisions[rung];
    // Subdivides only if the labelled step splits without remainder into parts at least 9 points
    // wide: 48000 splits by 5 into 9600 but not by 7. Testing d and span first keeps zero out of
    // both divisions.
    if (d >= 2 && span != 0 && labelled % d == 0 && width_of(labelled / d) >= 9.0) sub = d;
    return lines(start.value, span, std::max<std::uint64_t>(labelled / sub, 1), sub, 1000, 1000);
}

Samples Viewport::label_position(const ClockRungs& rungs, const GridLines& lines, std::uint64_t k) const {
    const std::uint64_t group = std::max<std::uint64_t>(lines.group, 1);
    // Rebuilds the labelled step from the lines, so that the loop can find the rung it was rounded
    // from.
    const std::uint64_t labelled = num::saturating_mul(lines.step, group);
    for (const double seconds : rungs.steps) {
        const double samples = seconds * static_cast<double>(rate);
        if (num::round_to_u64(samples) != labelled) continue;
        return Samples{num::round_to_u64(static_cast<double>(k) * samples / static_cast<double>(group))};
    }
    // A step that matches no rung is multiplied as it stands.
    return Samples{num::saturating_mul(k, lines.step)};
}

}  // namespace velmora::editor
