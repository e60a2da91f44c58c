#include "model/editor/viewport.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::editor {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Viewport, ZoomClampsAndRefusesBadFactors) {
    const Viewport v = Viewport::over(Samples{0}, 480000, 48000);
    struct Case {
        const char* what;
        std::uint64_t length;
        double factor;
        float anchor;
        Viewport expected;
    };
    const Case cases[] = {
        {"in to the quarter second", 480000, 1000.0, 0.0f, {Samples{0}, 12000, 48000}},
        {"short timeline", 5000, 1000.0, 0.0f, {Samples{0}, 5000, 48000}},
        {"out past the length", 960000, 0.01, 0.0f, {Samples{0}, 960000, 48000}},
        {"about the middle", 480000, 2.0, 0.5f, {Samples{120000}, 240000, 48000}},
        {"zero", 480000, 0.0, 0.5f, v},
        {"negative", 480000, -1.0, 0.5f, v},
        {"infinite", 480000, std::numeric_limits<double>::infinity(), 0.5f, v},
        {"nan", 480000, std::nan(""), 0.5f, v},
        {"tiny factor", kMax, 1e-300, 0.5f, {Samples{0}, kMax, 48000}},
    };
    for (const Case& c : cases) EXPECT_EQ(v.zoomed(c.length, c.factor, c.anchor), c.expected) << c.what;
}

TEST(Viewport, ScrollClampAndVisibility) {
    const Viewport v = Viewport::over(Samples{1000}, 0, 48000);
    EXPECT_EQ(v.span, 1u);
    const Viewport w = Viewport::over(Samples{1000}, 24000, 48000);
    EXPECT_EQ(w.scrolled(-5000, 100000).start, Samples{0});
    EXPECT_EQ(w.scrolled(1000000, 100000).start, Samples{100000});
    EXPECT_EQ(w.scrolled(std::numeric_limits<std::int64_t>::min(), 100000).start, Samples{0});
    EXPECT_EQ(w.clamped_within(Samples{5000}, 10000), (Viewport{Samples{5000}, 10000, 48000}));
    EXPECT_EQ(w.visible_span(Samples{0}, 2000), (VisibleSpan{Samples{1000}, 1000, 1000, 2000}));
    EXPECT_FALSE(w.visible_span(Samples{25000}, 10).has_value());
    EXPECT_EQ(w.visible_span(Samples{kMax - 5}, kMax), std::nullopt);
    const Viewport far = Viewport::over(Samples{kMax - 10}, kMax, 48000);
    EXPECT_EQ(far.visible_span(Samples{kMax - 5}, kMax), (VisibleSpan{Samples{kMax - 5}, 5, 0, kMax}));
}

TEST(Viewport, BeatAndBarGrid) {
    const ClockBasis basis;  // 120 BPM, 4/4, 48 kHz
    struct Case {
        std::uint64_t span;
        std::optional<GridLines> expected;
    };
    const Case cases[] = {
        {480000, GridLines{24000, 0, 21, 4, 1000, 1000}},
        {2400000, GridLines{96000, 0, 26, 1, 1000, 1000}},
        {9600000, std::nullopt},
        {0, std::nullopt},
    };
    for (const Case& c : cases) {
        Viewport v{Samples{0}, c.span, 48000};
        EXPECT_EQ(v.grid(basis, 1000.0f), c.expected) << c.span;
    }
    // Beat lines fade in over 8 points above 22: 26-point beats are half strong.
    const Viewport v{Samples{0}, 24000 * 1000 / 26, 48000};
    EXPECT_EQ(v.grid(basis, 1000.0f)->weak, 500);
    // More than 512 lines are never produced.
    const Viewport wide{Samples{0}, 24000 * 1000, 48000};
    EXPECT_EQ(wide.grid(basis, 100000.0f)->count, 512u);
}

TEST(Viewport, RulerPicksTheRungAndSubdivision) {
    const ClockBasis basis;
    const Viewport v{Samples{0}, 60 * 48000, 48000};
    for (Clock clock : {Clock::Samples, Clock::Time, Clock::Timecode}) {
        const GridLines g = v.ruler(clock.rungs(basis), 1000.0f);
        EXPECT_EQ(g.step, 48000u);
        EXPECT_EQ(g.group, 5u);
        EXPECT_EQ(g.count, 61u);
    }
    const Viewport empty{Samples{0}, 0, 48000};
    EXPECT_EQ(empty.ruler(Clock(Clock::Time).rungs(basis), 1000.0f).step, 600u * 48000u);
}

// Each labelled line of the bars ruler reads as the bar it marks, also where a bar is not a whole
// number of samples and the lines, each a whole step apart, drift from their places; the labels
// are read at those places.
TEST(Viewport, RulerLabelsNameTheirOwnLines) {
    struct Case {
        double tempo;
        Meter meter;
        std::uint32_t rate;
    };
    for (const Case& c : {Case{125.3, {4, 4}, 48000}, Case{120, {4, 4}, 48000}, Case{97.7, {3, 4}, 44100},
                          Case{143.1, {7, 8}, 96000}}) {
        ClockBasis basis;
        basis.tempo.value = c.tempo;
        basis.meter = c.meter;
        basis.sample_rate = c.rate;
        const double bar = 60.0 / c.tempo * c.meter.beats * 4.0 / c.meter.unit;
        // Two hundred bars over 1000 pixels: a label every four bars.
        const Viewport v{Samples{0}, static_cast<std::uint64_t>(200 * bar * c.rate), c.rate};
        const ClockRungs rungs = Clock(Clock::Bars).rungs(basis);
        const GridLines g = v.ruler(rungs, 1000.0f);
        ASSERT_GT(g.step * g.group, 0u);
        const auto bars_per_label =
            static_cast<std::uint64_t>(std::llround(static_cast<double>(g.step * g.group) / (bar * c.rate)));
        ASSERT_GE(bars_per_label, 1);
        const Samples spacing{g.step * g.group};
        for (std::uint64_t k = g.first; k < g.first + g.count; k += g.group) {
            const std::uint64_t m = k / g.group;
            EXPECT_EQ(Clock(Clock::Bars).format_at(v.label_position(rungs, g, k), basis, spacing),
                      std::to_string(m * bars_per_label + 1))
                << c.tempo << " BPM, line " << k;
        }
    }
}

// Zoomed in below a bar, the bars ruler labels whole beats of the meter: each label names the
// beat it stands on, and the labelled lines are the meter's beats (every beat, or every run of
// beats that cuts the bar evenly), never an even cut of the bar that misses them.
TEST(Viewport, RulerLabelsBelowABarStandOnTheBeatsTheyName) {
    struct Case {
        Meter meter;
        double tempo;
        std::uint32_t rate;
        double beat_width;              // points a beat takes on a 1000-point ruler
        std::uint64_t beats_per_label;  // beats between neighbouring labels
    };
    const Case cases[] = {
        {{4, 4}, 120, 48000, 60, 1},  {{4, 4}, 120, 48000, 30, 2},   {{3, 4}, 120, 48000, 60, 1},
        {{3, 4}, 97.7, 44100, 30, 3}, {{6, 8}, 120, 48000, 60, 1},   {{6, 8}, 143.1, 96000, 20, 3},
        {{7, 8}, 120, 48000, 60, 1},  {{7, 8}, 143.1, 96000, 30, 7}, {{2, 4}, 120, 48000, 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meter.text() + " at " + std::to_string(c.beat_width) + " points a beat");
        ClockBasis basis;
        basis.tempo.value = c.tempo;
        basis.meter = c.meter;
        basis.sample_rate = c.rate;
        const double beat = 60.0 / c.tempo * 4.0 / c.meter.unit * c.rate;  // samples
        const auto span = static_cast<std::uint64_t>(1000.0 / c.beat_width * beat);
        const Viewport v{Samples{0}, span, c.rate};
        const ClockRungs rungs = Clock(Clock::Bars).rungs(basis);
        const GridLines g = v.ruler(rungs, 1000.0f);
        const Samples spacing{g.step * g.group};
        ASSERT_EQ(std::llround(static_cast<double>(spacing.value) / beat), c.beats_per_label);
        ASSERT_GT(g.count, 2 * g.group);
        for (std::uint64_t k = g.first; k < g.first + g.count; k += g.group) {
            const std::uint64_t m = k / g.group * c.beats_per_label;  // the beat from 0
            const Samples at = v.label_position(rungs, g, k);
            EXPECT_LE(std::abs(static_cast<double>(at.value) - static_cast<double>(m) * beat), 1.0) << k;
            const std::uint64_t bar = m / c.meter.beats + 1;
            const std::string name = c.beats_per_label % c.meter.beats == 0
                                         ? std::to_string(bar)
                                         : std::to_string(bar) + "|" + std::to_string(m % c.meter.beats + 1);
            EXPECT_EQ(Clock(Clock::Bars).format_at(at, basis, spacing), name) << k;
        }
    }
}

}  // namespace
}  // namespace velmora::editor
