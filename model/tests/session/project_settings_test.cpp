/*
 * Checks how project settings are brought into range, printed as text, read back and compared.
 * Settings go through printed() into a SettingsEntry, whose read() turns the texts and raw numbers
 * into typed settings again or names one field that failed. The clamping tests change the struct
 * directly and skip the text step. The last tests cover the free functions that step through the
 * selectable rates and format their labels.
 */
#include "model/session/project_settings.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// Only the name and length are set; later tests rely on the struct's own 120 BPM, 4/4, 48000 Hz
// and 30 fps. At 48000 Hz this length is 180 seconds, far above the one-second minimum.
ProjectSettings defaults() {
    ProjectSettings s;
    s.name = "Song";
    s.length = Samples{8'640'000};
    return s;
}

// Stands for a form that was filled in but not edited: texts come from printed(), rates and bit
// depth are copied as numbers. Tests then change single fields and know that the rest still read.
SettingsEntry entry_of(const ProjectSettings& s) {
    SettingsEntry e;
    const PrintedSettings p = s.printed();
    e.name = p.name;
    e.tempo = p.tempo;
    e.meter = p.meter;
    e.key = p.key;
    e.tc_start = p.tc_start;
    e.length = p.length;
    e.frame_rate = s.frame_rate;
    e.sample_rate = s.sample_rate;
    e.bit_depth = s.bit_depth;
    return e;
}

TEST(ProjectSettings, ClampedSnapsToTheTablesWithTiesToTheEarlierEntry) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t want;
    };
    // 46050 lies exactly midway between 44100 and 48000, so it shows the tie; 0 and 200000 lie
    // outside the table and go to its nearest end.
    for (const Case c : {Case{46050, 44100}, Case{50000, 48000}, Case{200000, 192000}, Case{0, 44100}}) {
        ProjectSettings s = defaults();
        s.sample_rate = c.rate;
        EXPECT_EQ(s.clamped().sample_rate, c.want) << c.rate;
    }
    struct Depth {
        std::uint8_t depth;
        std::uint8_t want;
    };
    for (const Depth c : {Depth{20, 16}, Depth{28, 24}, Depth{8, 16}, Depth{255, 32}}) {
        ProjectSettings s = defaults();
        s.bit_depth = c.depth;
        // A std::uint8_t streams as a character, so the cast is needed to print a number.
        EXPECT_EQ(s.clamped().bit_depth, c.want) << int(c.depth);
    }
    struct Frame {
        double rate;
        double want;
    };
    // 24.5 ties between 24 and 25, while 29.5 is 0.47 from 29.97 and 0.5 from 30. Infinity is
    // equally far from every entry and NaN compares less than nothing, so neither has a nearest
    // entry and the first one is expected.
    for (const Frame c :
         {Frame{29.5, 29.97}, Frame{24.5, 24.0}, Frame{std::numeric_limits<double>::infinity(), 23.976},
          Frame{std::nan(""), 23.976}, Frame{-5.0, 23.976}}) {
        ProjectSettings s = defaults();
        s.frame_rate = c.rate;
        EXPECT_EQ(s.clamped().frame_rate, c.want) << c.rate;
    }
}

// The minimum follows the snapped rate, not the one that was set: 95000 becomes 96000, so 1000
// samples are raised to 96000 and not to 95000.
TEST(ProjectSettings, ClampedRaisesTheLengthToOneSecondOfTheNewRate) {
    ProjectSettings s = defaults();
    s.length = Samples{1000};
    EXPECT_EQ(s.clamped().length, Samples{48000});
    s.sample_rate = 95000;
    EXPECT_EQ(s.clamped().length, Samples{96000});
    s.length = Samples{200000};
    EXPECT_EQ(s.clamped().length, Samples{200000});
    s.tempo = Tempo{};
    s.tempo.value = 5.0;  // the tempo is not touched here
    EXPECT_EQ(s.clamped().tempo.value, 5.0);
}

TEST(SettingsEntry, TempoTextsAreReadFirstAndLimited) {
    struct Case {
        const char* text;
        std::optional<double> want;  // none: FieldProblem::Tempo
    };
    // Zero and negative numbers are refused rather than raised to the minimum, as are inf and nan,
    // which common number parsers accept. Positive numbers outside the range are limited instead.
    const Case cases[]{{"0", {}}, {"-3", {}},  {"inf", {}},     {"abc", {}},      {"nan", {}},
                       {"", {}},  {"5", 20.0}, {"1500", 999.0}, {"93.75", 93.75}, {" 120 ", 120.0}};
    for (const auto& c : cases) {
        SettingsEntry e = entry_of(defaults());
        e.tempo = c.text;
        const auto got = e.read(defaults());
        if (!c.want) {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error(), FieldProblem::Tempo) << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(got->tempo.value, *c.want) << c.text;
        }
    }
}

// The first check has two bad fields at once, which puts tempo ahead of meter. Each later step
// repairs one field and breaks the next, so every problem value is matched with its own field.
TEST(SettingsEntry, ReportsTheFirstFieldThatDoesNotRead) {
    SettingsEntry e = entry_of(defaults());
    e.tempo = "x";
    e.meter = "x";
    EXPECT_EQ(e.read(defaults()).error(), FieldProblem::Tempo);
    e.tempo = "120";
    EXPECT_EQ(e.read(defaults()).error(), FieldProblem::Meter);
    e.meter = "7/8";
    e.key = "H major";
    EXPECT_EQ(e.read(defaults()).error(), FieldProblem::Key);
    e.key = "Bb minor";
    e.tc_start = "01:00";
    EXPECT_EQ(e.read(defaults()).error(), FieldProblem::TimecodeStart);
    e.tc_start = "00:00:01:00";
    e.length = "later";
    EXPECT_EQ(e.read(defaults()).error(), FieldProblem::Length);
}

TEST(SettingsEntry, ReadGivesTheTypedValuesAtTheSnappedRates) {
    SettingsEntry e = entry_of(defaults());
    e.name = "  ";
    e.meter = "7/8";
    e.key = "Bb minor";
    e.tc_start = "00:00:01:00";
    // None of these three numbers is a table entry, yet read() snaps them instead of failing.
    // Converting the timecode before snapping would give 95000 samples for the one second.
    e.sample_rate = 95000;
    e.bit_depth = 20;
    e.frame_rate = 24.4;
    const auto got = e.read(defaults());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->name, "Song");  // blank keeps the current name
    EXPECT_EQ(got->meter, (Meter{7, 8}));
    EXPECT_EQ(got->key.storage_text(), "Bb minor");
    EXPECT_EQ(got->sample_rate, 96000u);
    EXPECT_EQ(got->bit_depth, 16);
    EXPECT_EQ(got->frame_rate, 24.0);
    EXPECT_EQ(got->tc_start, Samples{96000});  // one second at the snapped rate

    e.name = "  New name ";
    EXPECT_EQ(e.read(defaults())->name, "New name");
}

// An unedited entry must not alter the settings, so each printed form has to be one that the
// reader takes. Keys are the delicate case, since they print with a musical sign instead of a
// plain # or b.
TEST(SettingsEntry, PrintedSettingsReadBackUnchanged) {
    ProjectSettings s = defaults();
    s.tempo = Tempo::from(93.75);
    s.meter = Meter{7, 8};
    s.key = *Key::parse("F# minor");
    s.tc_start = Samples{48000 * 3600};
    const auto got = entry_of(s).read(s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, s);
}

TEST(ProjectSettings, PrintedTexts) {
    ProjectSettings s = defaults();
    s.key = *Key::parse("Bb minor");
    s.tc_start = Samples{48000 * 3600 + 48000};
    const PrintedSettings p = s.printed();
    EXPECT_EQ(p.name, "Song");
    EXPECT_EQ(p.tempo, "120");
    EXPECT_EQ(p.meter, "4/4");
    EXPECT_EQ(p.key, "B\u266d minor");
    EXPECT_EQ(p.tc_start, "01:00:01:00");
}

// No difference gives no description, a single one gives its own sentence, and the two made here
// give the general text.
TEST(ProjectSettings, ChangesInTheirFixedOrder) {
    const ProjectSettings a = defaults();
    ProjectSettings b = a;
    b.tempo = Tempo::from(96.0);
    b.meter = Meter{7, 8};
    EXPECT_EQ(ProjectSettings::changes(a, b),
              (std::vector<std::string>{"Set the tempo to 96 BPM", "Set the meter to 7/8"}));
    EXPECT_EQ(ProjectSettings::change_description(a, b), "Changed project settings");
    EXPECT_EQ(ProjectSettings::change_description(a, a), std::nullopt);

    struct Case {
        void (*change)(ProjectSettings&);
        const char* sentence;
    };
    const Case cases[]{
        {[](ProjectSettings& s) { s.name = "Other"; }, "Renamed the project to Other"},
        {[](ProjectSettings& s) { s.tempo = Tempo::from(133.5); }, "Set the tempo to 133.5 BPM"},
        {[](ProjectSettings& s) { s.key = *Key::parse("F# major"); }, "Set the key to F\u266f major"},
        {[](ProjectSettings& s) { s.sample_rate = 44100; }, "Set the sample rate to 44.1 kHz"},
        {[](ProjectSettings& s) { s.bit_depth = 32; }, "Set the bit depth to 32-bit"},
        {[](ProjectSettings& s) { s.frame_rate = 29.97; }, "Set the frame rate to 29.97 fps"},
        {[](ProjectSettings& s) { s.tc_start = Samples{1}; }, "Moved the timecode start"},
        {[](ProjectSettings& s) { s.length = Samples{1}; }, "Set the project length"},
    };
    for (const auto& c : cases) {
        ProjectSettings changed = a;
        c.change(changed);
        EXPECT_EQ(ProjectSettings::changes(a, changed), std::vector<std::string>{c.sentence});
        EXPECT_EQ(ProjectSettings::change_description(a, changed), c.sentence);
    }
    // 30 fps is the default already, so reaching it needs a start at another rate; the sentence
    // takes its number from the second argument.
    ProjectSettings from25 = a;
    from25.frame_rate = 25.0;
    EXPECT_EQ(ProjectSettings::changes(from25, a), std::vector<std::string>{"Set the frame rate to 30 fps"});
}

// An unknown value is not snapped first: 29.9 would become 29.97 and step to 30, but the fixed
// fallback 24 is expected. That fallback differs from the 30 fps that new settings start with.
TEST(ProjectPickers, CyclesWrapAndUnknownValuesGoToTheDefault) {
    EXPECT_EQ(project::next_sample_rate(44100), 48000u);
    EXPECT_EQ(project::next_sample_rate(192000), 44100u);
    EXPECT_EQ(project::next_sample_rate(12345), 48000u);
    EXPECT_EQ(project::next_bit_depth(16), 24);
    EXPECT_EQ(project::next_bit_depth(32), 16);
    EXPECT_EQ(project::next_bit_depth(20), 24);
    EXPECT_EQ(project::next_frame_rate(29.97), 30.0);
    EXPECT_EQ(project::next_frame_rate(60.0), 23.976);
    EXPECT_EQ(project::next_frame_rate(29.9), 24.0);
    EXPECT_EQ(project::next_frame_rate(23.976), 24.0);
}

TEST(ProjectPickers, Labels) {
    EXPECT_EQ(project::sample_rate_label(44100), "44.1 kHz");
    EXPECT_EQ(project::sample_rate_label(48000), "48 kHz");
    EXPECT_EQ(project::sample_rate_label(176400), "176.4 kHz");
    EXPECT_EQ(project::bit_depth_label(24), "24-bit");
    EXPECT_EQ(project::frame_rate_label(23.976), "23.976 fps");
    EXPECT_EQ(project::frame_rate_label(24.0), "24 fps");
    EXPECT_EQ(project::frame_rate_label(29.97), "29.97 fps");
}

// Zeros go only after a decimal point, so 100 keeps its own. If the whole fraction is zeros the
// point goes too, which leaves nothing of .000.
TEST(ProjectPickers, TrimZeros) {
    EXPECT_EQ(project::trim_zeros("120.0000 BPM"), "120 BPM");
    EXPECT_EQ(project::trim_zeros("133.5000"), "133.5");
    EXPECT_EQ(project::trim_zeros("100.0 fps"), "100 fps");
    EXPECT_EQ(project::trim_zeros("48"), "48");
    EXPECT_EQ(project::trim_zeros("100"), "100");
    EXPECT_EQ(project::trim_zeros("a 1.50 b 2.00"), "a 1.5 b 2.00");  // only the first fraction
    EXPECT_EQ(project::trim_zeros(".000"), "");
}

}  // namespace
}  // namespace velmora
