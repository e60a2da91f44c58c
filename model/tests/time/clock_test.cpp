/*
 * Pins how a clock turns sample positions into text and typed text back into positions, for bars,
 * timecode, time and plain samples. Most tests start from one basis, change the field under study,
 * and run a table of cases through it. The helpers in the clock namespace are checked directly
 * too, as are the captions, the ruler steps and the tidying of half-typed text. The round-trip
 * tests tie the two directions together: a position parsed from text must format to that same
 * text, even where the exact point falls between samples.
 */
#include "model/time/clock.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// The round numbers make the tables easy to check by hand. At 120 BPM and 48000 Hz a quarter note
// is 24000 samples and a 4/4 bar 96000; at 25 fps a frame is 1920 samples. A beat has 960 ticks,
// so a tick is 25 samples here. Each call returns a fresh basis, which a test can alter without
// touching another.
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
        // Zero asks for the full reading. A larger step drops the fields finer than it: at 216000
        // a step of 48000 leaves "3|2", and one of 192000, two bars, leaves "3".
        std::uint64_t step;
        Meter meter;
        const char* text;
    };
    // Bars and beats count from one: 216000 is two bars (192000) and one beat (24000), so it reads
    // 3|2|000. In 6/8 a beat is an eighth, 12000 samples, and 6000 is tick 480. Timecode cuts a
    // part frame off, so 3661.5 seconds gives 12.5 frames and reads 12, while time rounds to the
    // millisecond: 3000 samples are 62.5 ms and read .063. Hours may grow past two digits.
    const Case cases[] = {
        {Clock::Bars, 0, 0, {4, 4}, "1|1|000"},
        {Clock::Bars, 24000, 0, {4, 4}, "1|2|000"},
        {Clock::Bars, 12000, 0, {4, 4}, "1|1|480"},
        {Clock::Bars, 96000, 0, {4, 4}, "2|1|000"},
        {Clock::Bars, 216000, 0, {4, 4}, "3|2|000"},
        {Clock::Bars, 216000, 48000, {4, 4}, "3|2"},
        {Clock::Bars, 216000, 192000, {4, 4}, "3"},
        {Clock::Bars, 216000, 24000, {4, 4}, "3|2"},  // a step of one beat
        {Clock::Bars, 6000, 0, {6, 8}, "1|1|480"},
        {Clock::Timecode, 48000ull * 36615 / 10, 0, {4, 4}, "01:01:01:12"},
        {Clock::Timecode, 48000ull * 36615 / 10, 48000, {4, 4}, "01:01:01"},
        {Clock::Timecode, 48000ull * 123 * 3600, 0, {4, 4}, "123:00:00:00"},
        {Clock::Timecode, 48000ull * 3599, 0, {4, 4}, "00:59:59:00"},
        {Clock::Time, 3000, 0, {4, 4}, "0:00:00.063"},
        {Clock::Time, 48000ull * 65 + 12000, 0, {4, 4}, "0:01:05.250"},
        {Clock::Time, 48000ull * 65 + 12000, 48000, {4, 4}, "0:01:05"},
        {Clock::Time, 48000ull * 3599 + 47952, 0, {4, 4}, "0:59:59.999"},
        {Clock::Time, 48000ull * 7507 + 12000, 0, {4, 4}, "2:05:07.250"},
        {Clock::Samples, 441000, 0, {4, 4}, "441000"},
    };
    for (const auto& c : cases) {
        ClockBasis b = basis_4_4();
        b.meter = c.meter;
        EXPECT_EQ(c.mode.format_at(Samples{c.position}, b, Samples{c.step}), c.text) << c.text;
    }
}

// The start offset moves timecode alone; plain time still counts from the session's zero. Parsing
// takes the offset off again, and a timecode before the start, such as 00:59 against a start of
// 01:00, gives position zero and not a refusal.
TEST(ClockFormat, TimecodeStartShiftsTheReading) {
    ClockBasis b = basis_4_4();
    b.tc_start = Samples{48000ull * 3600};
    EXPECT_EQ(Clock(Clock::Timecode).format(Samples{0}, b), "01:00:00:00");
    EXPECT_EQ(Clock(Clock::Time).format(Samples{0}, b), "0:00:00.000");
    EXPECT_EQ(Clock(Clock::Timecode).parse("00:59:00:00", b), Samples{0});
    EXPECT_EQ(Clock(Clock::Timecode).parse("01:00:01:00", b), Samples{48000});
}

// Rate, meter unit and tempo can each end up as a divisor. With all three at zero the reading has
// no right value, so the test asks just that each mode still returns some text.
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
    // A lone or leading field may run past its usual limit, but a field below another may not:
    // "60" is a minute and "75:00" is 4500 seconds, while "1:60" and "1:75:00" are refused. In
    // bars, beat 0, beat 5 of 4/4 and tick 960 are refused, and missing fields mean the start:
    // "5.3" is four bars and two beats, 432000. The long samples entry is 2^64, one more than the
    // type can hold.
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
        // An empty position in the table stays an empty optional, so a refusal is compared as
        // strictly as a value.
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
    // Digits without colons are paired from the right and padded with zeros, so "1234510" becomes
    // 01:23:45:10; past eight digits the rest is dropped. "1234" is refused because it means 12
    // seconds and frame 34 at 24 fps. Frames must stay below the rate rounded to a whole number,
    // which lets 29 through at 29.97 and stops 30. With colons, four filled fields are needed.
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
        {"1234510", 24, "01:23:45:10"},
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
    // Normalizing applies to timecode; the same digits in bars mode give no result.
    EXPECT_EQ(Clock(Clock::Bars).normalize("1210", b), std::nullopt);
}

// These take the start offset in seconds, ahead of the frame rate. Times before zero are held at
// zero in both directions: one second read against a start of two, and one second shown with a
// start of minus five. Half a second at 29.97 fps reads as frame 15, the count that 30 frames to
// the second gives.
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
    // Text still being typed is grouped from the left, unlike the finished text above: "1234567"
    // becomes 12:34:56:7 here, with the last pair left open. Characters the mode has no use for
    // are dropped, and length is capped, at eight digits for timecode and twelve for samples. Text
    // that is already grouped comes back unchanged, so the result can be fed in again on the next
    // keystroke.
    const Case cases[] = {
        {Clock::Timecode, "1", "1"},
        {Clock::Timecode, "123", "12:3"},
        {Clock::Timecode, "1234567", "12:34:56:7"},
        {Clock::Timecode, "12a34", "12:34"},
        {Clock::Timecode, "1234567890", "12:34:56:78"},
        {Clock::Timecode, "12:34", "12:34"},
        {Clock::Timecode, "1009", "10:09"},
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
    b.sample_rate = 48000;
    EXPECT_EQ(Clock(Clock::Samples).units(b), "48 kHz");
    b.sample_rate = 44100;
    EXPECT_EQ(Clock(Clock::Samples).units(b), "44 kHz");

    ClockBasis c = basis_4_4();
    // The samples clock has no ladder in samples; its steps are round numbers of seconds, each cut
    // into five.
    ClockRungs time = Clock(Clock::Samples).rungs(c);
    EXPECT_EQ(time.steps, (std::array<double, 11>{600, 300, 120, 60, 30, 15, 10, 5, 2, 1, 0.5}));
    for (std::uint8_t d : time.divisions) EXPECT_EQ(d, 5);
    EXPECT_EQ(time.min_spacing, 78.0f);
}

// The bars ladder halves from 256 bars down to one bar, each step cut as a bar is into beats;
// below a bar every step is whole beats of the meter: the widest even run of beats short of the
// bar, cut into half beats, and one beat, cut into quarters.
TEST(ClockRungs, BelowABarEveryStepIsWholeBeats) {
    struct Case {
        Meter meter;
        // This equals the largest divisor of the beat count short of the count itself: 6 for 12, 3
        // for 9, and 1 for the primes 5 and 7.
        double run;  // beats in the step between the bar and the beat
    };
    for (const Case& m : {Case{{4, 4}, 2}, Case{{3, 4}, 1}, Case{{6, 8}, 3}, Case{{7, 8}, 1}, Case{{2, 4}, 1},
                          Case{{12, 8}, 6}, Case{{9, 8}, 3}, Case{{5, 4}, 1}, Case{{1, 4}, 1}}) {
        SCOPED_TRACE(m.meter.text());
        ClockBasis c = basis_4_4();
        c.meter = m.meter;
        // Tempo counts quarter notes, hence the 4 / unit. In 6/8 a beat is 0.25 s and a bar 1.5 s,
        // so the run of three beats is 0.75 s.
        const double beat = 0.5 * 4.0 / m.meter.unit;  // seconds at 120 BPM
        const double bar = beat * m.meter.beats;
        const ClockRungs bars = Clock(Clock::Bars).rungs(c);
        for (std::size_t i = 0; i < 9; ++i) {
            // Index 0 gives 256 bars and index 8 gives one, which leaves the last two of the
            // eleven steps for the run and the beat.
            EXPECT_DOUBLE_EQ(bars.steps[i], bar * std::ldexp(256.0, -static_cast<int>(i))) << i;
            EXPECT_EQ(bars.divisions[i], m.meter.beats) << i;
        }
        EXPECT_DOUBLE_EQ(bars.steps[9], beat * m.run);
        // Where the run is a single beat, as in 7/8, this step is as long as the next one, and the
        // two differ just in being cut into 2 and 4.
        EXPECT_EQ(bars.divisions[9], 2 * m.run);
        EXPECT_DOUBLE_EQ(bars.steps[10], beat);
        EXPECT_EQ(bars.divisions[10], 4);
        EXPECT_EQ(bars.min_spacing, 44.0f);
    }
}

TEST(ClockRoundTrip, FormatThenParseGivesTheBarPosition) {
    ClockBasis b = basis_4_4();
    // Every position here falls on a whole tick. One between ticks would lose its remainder in the
    // text and could not come back.
    for (std::uint64_t pos : {0ull, 96000ull, 216000ull, 12000ull}) {
        auto text = Clock(Clock::Bars).format(Samples{pos}, b);
        EXPECT_EQ(Clock(Clock::Bars).parse(text, b), Samples{pos}) << text;
    }
}

// Typed text moves to the sample nearest what it names, which can lie up to half a sample before
// it: the reading there is the text again, at rates and tempos whose beats and frames fall
// between samples as well as on them.
TEST(ClockRoundTrip, TypedTextReadsBackAsTyped) {
    struct Case {
        std::uint32_t rate;
        double tempo;
        Meter meter;
    };
    for (const Case& c : {Case{44100, 40.0, {4, 4}}, Case{44100, 71.5, {4, 4}}, Case{48000, 125.3, {4, 4}},
                          Case{96000, 96.0, {3, 4}}, Case{48000, 142.9, {7, 8}}}) {
        ClockBasis b = basis_4_4();
        b.sample_rate = c.rate;
        b.tempo.value = c.tempo;
        b.meter = c.meter;
        int wrong = 0;
        for (std::uint64_t bar = 1; bar < 200; bar += 3) {
            for (std::uint64_t beat = 1; beat <= c.meter.beats; ++beat) {
                // The first and last ticks sit next to a beat line, where an error of one sample
                // would change the beat or the bar as well. At 44100 Hz and 40 BPM, tick 959 lies
                // at 66081.09 samples and is parsed to 66081, just short of it; cutting that down
                // plainly would read 958.
                for (int tick : {0, 1, 480, 959}) {
                    const std::string text = fmt::format("{}|{}|{:03}", bar, beat, tick);
                    const auto at = Clock(Clock::Bars).parse(text, b);
                    ASSERT_TRUE(at) << text;
                    const std::string back = Clock(Clock::Bars).format(*at, b);
                    // The count rises just on a mismatch, and the first three in each case are
                    // reported, so one broken rule does not flood the log.
                    if (back != text && wrong++ < 3)
                        ADD_FAILURE()
                            << c.rate << " Hz, " << c.tempo << " BPM: " << text << " read back as " << back;
                }
            }
        }
    }
    // These sit on either side of a minute or hour change, where a rounding slip would carry into
    // the next field.
    for (const char* text : {"0:00:59.500", "0:59:59.999", "1:00:00.000", "2:05:07.250"}) {
        const ClockBasis b = basis_4_4();
        const auto at = Clock(Clock::Time).parse(text, b);
        ASSERT_TRUE(at) << text;
        EXPECT_EQ(Clock(Clock::Time).format(*at, b), text);
    }
    for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (const double fps : {23.976, 24.0, 25.0, 29.97, 30.0, 60.0}) {
            for (const std::uint64_t hours : {0u, 1u}) {
                ClockBasis b = basis_4_4();
                b.sample_rate = rate;
                b.frame_rate = fps;
                // The start is the hour that the text names, so the first text of each run lands
                // on position zero and none falls before the start, where it would be held at zero
                // and read back differently.
                b.tc_start = Samples{hours * 3600 * rate};
                // Frame numbers run up to the rounded rate, so 23.976 is tried with frames 0 to 23
                // and 29.97 with 0 to 29.
                const auto per_second = static_cast<int>(std::lround(fps));
                int wrong = 0;
                for (std::uint64_t second = 0; second < 120; second += 7) {
                    for (int frame = 0; frame < per_second; ++frame) {
                        const std::string text =
                            fmt::format("{:02}:{:02}:{:02}:{:02}", hours, second / 60, second % 60, frame);
                        const auto at = Clock(Clock::Timecode).parse(text, b);
                        ASSERT_TRUE(at) << text;
                        const std::string back = Clock(Clock::Timecode).format(*at, b);
                        if (back != text && wrong++ < 3)
                            ADD_FAILURE()
                                << rate << " Hz, " << fps << " fps: " << text << " read back as " << back;
                    }
                }
            }
        }
    }
}

// A bar that starts exactly on a sample reads as that bar there, in every mode of the reading,
// and not as the bar before it (its start, divided by the bar's length in floating point, can
// come out a hair below the bar's number). The bar number of a position agrees.
TEST(ClockFormat, ABarStartingOnASampleReadsAsThatBar) {
    struct Case {
        std::uint32_t rate;
        double tempo;
        Meter meter;
    };
    int checked = 0;
    for (const Case& c : {Case{44100, 40.5, {3, 4}}, Case{48000, 61.5, {4, 4}}, Case{96000, 112.5, {6, 8}},
                          Case{44100, 183.75, {5, 4}}}) {
        ClockBasis b = basis_4_4();
        b.sample_rate = c.rate;
        b.tempo.value = c.tempo;
        b.meter = c.meter;
        // A bar is rate × 60 × beats × 4 / (tempo × unit) samples; the tempos are quarters of a
        // whole, so bar n starts on a sample wherever this fraction is whole.
        const std::uint64_t num = std::uint64_t{c.rate} * 60 * c.meter.beats * 4 * 4;
        const auto den = static_cast<std::uint64_t>(c.tempo * 4) * c.meter.unit;
        // Just over one bar, so format_at leaves out beats and ticks and shows the bar number
        // alone.
        const Samples bar_step{num / den + 1};
        for (std::uint64_t n = 1; n < 300; ++n) {
            // Whole-number arithmetic finds the bars without the floating-point error under test.
            // At 48000 Hz and 61.5 BPM a bar is 187317.07 samples, and just every 41st one starts
            // on a sample: n = 41 gives 7680000, the start of bar 42.
            if (num * n % den != 0) continue;
            ++checked;
            const Samples start{num * n / den};
            EXPECT_EQ(Clock(Clock::Bars).format(start, b), fmt::format("{}|1|000", n + 1)) << c.tempo;
            EXPECT_EQ(Clock(Clock::Bars).format_at(start, b, bar_step), fmt::format("{}", n + 1)) << c.tempo;
            EXPECT_EQ(clock::bar_number(start, b), n + 1) << c.tempo;
            // Since n is at least 1, the start is above zero and the subtraction cannot wrap. One
            // sample earlier must still belong to the bar before, so the tolerance may not reach a
            // whole sample.
            EXPECT_EQ(clock::bar_number(Samples{start.value - 1}, b), n) << c.tempo;
        }
    }
    // Guards against the filter above skipping nearly everything and the test passing with little
    // checked.
    EXPECT_GT(checked, 100);

    // A scene placed on bar 2 at 125.3 BPM starts on the sample nearest it, a third of a sample
    // early: it is still in bar 2.
    ClockBasis b = basis_4_4();
    b.tempo.value = 125.3;
    EXPECT_EQ(clock::bar_number(Samples{91939}, b), 2u);  // bar 2 starts at 91939.35
    // This sample is 1.35 short of the bar line, further than rounding to the nearest sample can
    // account for.
    EXPECT_EQ(clock::bar_number(Samples{91938}, b), 1u);
}

}  // namespace
}  // namespace velmora
