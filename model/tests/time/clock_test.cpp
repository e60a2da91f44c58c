#include "model/time/clock.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

ClockBasis basis_4_4() {
    ClockBasis b;
    b.tc_start = Samples{0};
    b.frame_rate = 25.0;
    b.tempo = Tempo::from(120);
    b.sample_rate = 48000;
    b.meter = Meter{4, 4};
    return b;
}

TEST(ClockFormat, EdgeTable) {
    struct Case {
        Clock mode;
        std::uint64_t position;
        std::uint64_t step;
        Meter meter;
        const char* text;
    };
    const Case cases[] = {
        {Clock::Bars, 0, 0, {4, 4}, "1|1|000"},
        {Clock::Bars, 24000, 0, {4, 4}, "1|2|000"},
        {Clock::Bars, 12000, 0, {4, 4}, "1|1|480"},
        {Clock::Bars, 96000, 0, {4, 4}, "2|1|000"},
        {Clock::Bars, 216000, 0, {4, 4}, "3|2|000"},
        {Clock::Bars, 216000, 48000, {4, 4}, "3|2"},
        {Clock::Bars, 216000, 192000, {4, 4}, "3"},
        {Clock::Bars, 6000, 0, {6, 8}, "1|1|480"},
        {Clock::Timecode, 48000ull * 36615 / 10, 0, {4, 4}, "01:01:01:12"},
        {Clock::Timecode, 48000ull * 36615 / 10, 48000, {4, 4}, "01:01:01"},
        {Clock::Timecode, 48000ull * 123 * 3600, 0, {4, 4}, "123:00:00:00"},
        {Clock::Time, 3000, 0, {4, 4}, "0:00:00.063"},
        {Clock::Time, 48000ull * 65 + 12000, 0, {4, 4}, "0:01:05.250"},
        {Clock::Time, 48000ull * 65 + 12000, 48000, {4, 4}, "0:01:05"},
        {Clock::Samples, 441000, 0, {4, 4}, "441000"},
    };
    for (const auto& c : cases) {
        ClockBasis b = basis_4_4();
        b.meter = c.meter;
        EXPECT_EQ(c.mode.format_at(Samples{c.position}, b, Samples{c.step}), c.text) << c.text;
    }
}

TEST(ClockFormat, TimecodeStartShiftsTheReading) {
    ClockBasis b = basis_4_4();
    b.tc_start = Samples{48000ull * 3600};
    EXPECT_EQ(Clock(Clock::Timecode).format(Samples{0}, b), "01:00:00:00");
    EXPECT_EQ(Clock(Clock::Time).format(Samples{0}, b), "0:00:00.000");
    EXPECT_EQ(Clock(Clock::Timecode).parse("00:59:00:00", b), Samples{0});
    EXPECT_EQ(Clock(Clock::Timecode).parse("01:00:01:00", b), Samples{48000});
}

TEST(ClockFormat, DegenerateBasisStillReads) {
    ClockBasis b = basis_4_4();
    b.sample_rate = 0;
    b.meter.unit = 0;
    b.tempo.value = 0;
    for (Clock mode :
         {Clock(Clock::Bars), Clock(Clock::Timecode), Clock(Clock::Time), Clock(Clock::Samples)}) {
        EXPECT_FALSE(mode.format(Samples{1000}, b).empty());
    }
}

TEST(ClockParse, EdgeTable) {
    struct Case {
        Clock mode;
        const char* text;
        std::optional<std::uint64_t> position;
    };
    const Case cases[] = {
        {Clock::Bars, "0", std::nullopt},
        {Clock::Bars, "1.0", std::nullopt},
        {Clock::Bars, "2.5", std::nullopt},
        {Clock::Bars, "1|1|960", std::nullopt},
        {Clock::Bars, "1.2.3.4", std::nullopt},
        {Clock::Bars, "2", 96000},
        {Clock::Bars, "5", 4 * 96000},
        {Clock::Bars, "5.3", 4 * 96000 + 48000},
        {Clock::Bars, "5|3|480", 4 * 96000 + 48000 + 12000},
        {Clock::Bars, " 5 : 3 | 480 ", 4 * 96000 + 48000 + 12000},
        {Clock::Bars, "+2", 96000},
        {Clock::Bars, "5.", std::nullopt},
        {Clock::Bars, "", std::nullopt},
        {Clock::Time, "1:60", std::nullopt},
        {Clock::Time, "60", 60 * 48000},
        {Clock::Time, "1:02:60", std::nullopt},
        {Clock::Time, "1:75:00", std::nullopt},
        {Clock::Time, "1:60:00", std::nullopt},
        {Clock::Time, "1:59:00", (3600 + 59 * 60) * 48000},
        {Clock::Time, "75:00", 4500 * 48000},
        {Clock::Time, "-1", std::nullopt},
        {Clock::Time, "90.5", 90 * 48000 + 24000},
        {Clock::Time, "1:30.5", 90 * 48000 + 24000},
        {Clock::Time, "1:02:03", 3723 * 48000},
        {Clock::Time, ".5", 24000},
        {Clock::Time, "5.", 5 * 48000},
        {Clock::Time, "1e1", 10 * 48000},
        {Clock::Time, "inf", std::nullopt},
        {Clock::Time, "NaN", std::nullopt},
        {Clock::Time, "1:2:3:4", std::nullopt},
        {Clock::Time, "1: 30", std::nullopt},
        {Clock::Samples, "+42", 42},
        {Clock::Samples, "4 2", std::nullopt},
        {Clock::Samples, " 42 ", 42},
        {Clock::Samples, "", std::nullopt},
        {Clock::Samples, "+", std::nullopt},
        {Clock::Samples, "18446744073709551616", std::nullopt},
        {Clock::Timecode, "01:00:00:00", 3600ull * 48000},
        {Clock::Timecode, "1210", 12 * 48000 + 48000 * 10 / 25},
        {Clock::Timecode, "02:03:04:05", (2 * 3600 + 3 * 60 + 4) * 48000ull + 48000 * 5 / 25},
        {Clock::Timecode, "01:00:00:25", std::nullopt},
        // Fields are digits alone: no sign, and no character that counts past '9'.
        {Clock::Timecode, "01:00:+5:00", std::nullopt},
        {Clock::Timecode, "1;", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = c.mode.parse(c.text, basis_4_4());
        std::optional<Samples> want;
        if (c.position) want = Samples{*c.position};
        EXPECT_EQ(got, want) << c.text;
    }
}

TEST(ClockTimecode, NormalizeTable) {
    struct Case {
        const char* text;
        double fps;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"00:00:00:24", 24, std::nullopt},
        {"00:60:00:00", 24, std::nullopt},
        {"00:00:60:00", 24, std::nullopt},
        {"0:0:0:0", 24, "00:00:00:00"},
        {"1:2:3", 24, std::nullopt},
        {"1:2::3", 24, std::nullopt},
        {"1234561012", 24, "12:34:56:10"},
        {"1234", 24, std::nullopt},
        {"1210", 24, "00:00:12:10"},
        {"", 24, "00:00:00:00"},
        {"12a4", 24, std::nullopt},
        {"100:00:00:00", 24, "100:00:00:00"},
        {" 1:2:3:4", 24, std::nullopt},
        {"00:00:00:29", 29.97, "00:00:00:29"},
        {"00:00:00:30", 29.97, std::nullopt},
        {"00:00:00:00", 0.0, "00:00:00:00"},
        {"99999999999999999999:00:00:00", 24, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clock::normalize_timecode(c.text, c.fps), c.out) << c.text;
    }
    ClockBasis b = basis_4_4();
    EXPECT_EQ(Clock(Clock::Timecode).normalize("1210", b), "00:00:12:10");
    EXPECT_EQ(Clock(Clock::Bars).normalize("1210", b), std::nullopt);
}

TEST(ClockTimecode, ParseAndFormatHelpers) {
    EXPECT_EQ(clock::parse_timecode("00:00:01:00", 48000, 0.0, 25.0), Samples{48000});
    EXPECT_EQ(clock::parse_timecode("00:00:01:00", 48000, 2.0, 25.0), Samples{0});
    EXPECT_EQ(clock::parse_timecode("00:00:00:12", 48000, 0.0, 24.0), Samples{24000});
    EXPECT_EQ(clock::parse_timecode("bad", 48000, 0.0, 24.0), std::nullopt);
    EXPECT_EQ(clock::format_timecode(3661.5, 0.0, 25.0), "01:01:01:12");
    EXPECT_EQ(clock::format_timecode(1.0, -5.0, 25.0), "00:00:00:00");
    EXPECT_EQ(clock::format_timecode(0.5, 3600.0, 29.97), "01:00:00:15");
}

TEST(ClockAlign, PartialTable) {
    struct Case {
        Clock mode;
        const char* text;
        const char* out;
    };
    const Case cases[] = {
        {Clock::Timecode, "1", "1"},
        {Clock::Timecode, "123", "12:3"},
        {Clock::Timecode, "1234567", "12:34:56:7"},
        {Clock::Timecode, "12a34", "12:34"},
        {Clock::Timecode, "1234567890", "12:34:56:78"},
        {Clock::Timecode, "12:34", "12:34"},
        {Clock::Samples, "12345678901234567890", "123456789012"},
        {Clock::Samples, "4 2x", "42"},
        {Clock::Bars, "1|2.3a", "1|23"},
        {Clock::Time, "1:02.5s", "1:02.5"},
        {Clock::Bars, "||||||||||||||", "||||||||||||"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mode.align_partial(c.text), c.out) << c.text;
}

TEST(ClockUnits, CaptionsAndRungs) {
    ClockBasis b = basis_4_4();
    EXPECT_EQ(Clock(Clock::Bars).units(b), "120 BPM 4/4");
    b.tempo.value = 120.5;
    EXPECT_EQ(Clock(Clock::Bars).units(b), "120 BPM 4/4");  // ties to even
    b.tempo.value = 121.5;
    EXPECT_EQ(Clock(Clock::Bars).units(b), "122 BPM 4/4");
    b.frame_rate = 30.0;
    EXPECT_EQ(Clock(Clock::Timecode).units(b), "30 FPS NDF");
    b.frame_rate = 29.97;
    EXPECT_EQ(Clock(Clock::Timecode).units(b), "29.97 FPS NDF");
    EXPECT_EQ(Clock(Clock::Time).units(b), "from session zero");
    b.sample_rate = 88200;
    EXPECT_EQ(Clock(Clock::Samples).units(b), "88 kHz");
    b.sample_rate = 44100;
    EXPECT_EQ(Clock(Clock::Samples).units(b), "44 kHz");

    ClockBasis c = basis_4_4();
    c.meter = Meter{3, 4};
    ClockRungs bars = Clock(Clock::Bars).rungs(c);
    EXPECT_DOUBLE_EQ(bars.steps.front(), 1.5 * 256);
    EXPECT_DOUBLE_EQ(bars.steps.back(), 1.5 * 0.25);
    // Every rung between: 256 bars down to a quarter bar, halving.
    for (std::size_t i = 0; i < bars.steps.size(); ++i)
        EXPECT_DOUBLE_EQ(bars.steps[i], 1.5 * std::ldexp(256.0, -static_cast<int>(i))) << i;
    EXPECT_EQ(bars.divisions, 3);
    EXPECT_EQ(bars.min_spacing, 44.0f);
    ClockRungs time = Clock(Clock::Samples).rungs(c);
    EXPECT_EQ(time.steps, (std::array<double, 11>{600, 300, 120, 60, 30, 15, 10, 5, 2, 1, 0.5}));
    EXPECT_EQ(time.divisions, 5);
    EXPECT_EQ(time.min_spacing, 78.0f);
}

TEST(ClockRoundTrip, FormatThenParseGivesTheBarPosition) {
    ClockBasis b = basis_4_4();
    for (std::uint64_t pos : {0ull, 96000ull, 216000ull, 12000ull}) {
        auto text = Clock(Clock::Bars).format(Samples{pos}, b);
        EXPECT_EQ(Clock(Clock::Bars).parse(text, b), Samples{pos}) << text;
    }
}

}  // namespace
}  // namespace velmora
