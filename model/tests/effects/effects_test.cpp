/*
 * Pins down the three note effects through their common processor: parameters, JSON, the live
 * calls for single pitches and arpeggio steps, and offline processing of whole event lists. Small
 * builders at the top make processors, notes and controls, and others reduce a result to its keys,
 * starts or display texts so that it can be compared as one vector. Live and offline arpeggios are
 * checked against the same key sequences, so a change to the pattern has to hold in both paths.
 * Times assume 120 beats per minute at 48000 samples per second, where a sixteenth is 6000 samples
 * and a quarter 24000.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/effects/native_event_processor.hpp"
#include "model/effects/native_event_processor_json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::effects {
namespace effects_test {
namespace {

std::vector<std::string> displays(const NativeEventProcessor& p) {
    std::vector<std::string> out;
    for (auto& d : p.params()) out.push_back(d.display);
    return out;
}

// The default gate of 32768 is half of the full scale 65535, so a sixteenth sounds for 3000 of its
// 6000 samples.
NativeEventProcessor arp(ArpPattern pattern, std::uint8_t octaves, NoteRate rate = NoteRate::Sixteenth,
                         std::uint16_t gate = 32768) {
    return {Arpeggiator{rate, octaves, gate, pattern}};
}

// Asks for each step by its number, since live_arpeggio is told the position on every call. The
// result is dereferenced directly, so p must be an arpeggiator and held must not be empty.
std::vector<int> live_keys(const NativeEventProcessor& p, const std::vector<ArpNote>& held,
                           std::uint64_t steps) {
    std::vector<int> out;
    for (std::uint64_t m = 0; m < steps; ++m)
        out.push_back(p.live_arpeggio(held, m, 120.0, 48000)->pitch.semitone);
    return out;
}

// The fields are filled by position, so the order here must follow the declaration of
// ResolvedNote. The instance has generation 0, while made arpeggio notes count from 1.
ResolvedNote rnote(std::uint64_t source, std::uint64_t start, std::uint64_t length, std::uint8_t key,
                   std::uint16_t velocity = 40000) {
    return ResolvedNote{NoteInstance{NoteId{source}, 0, 0},
                        Samples{start},
                        Samples{length},
                        Pitch{key, 0},
                        Level{velocity},
                        Level{0},
                        VoiceId{0}};
}

// Reaches a note from rnote only when both are given the same source. A source without a note
// makes a control that belongs to nothing.
ResolvedControl note_control(std::uint64_t source, std::uint64_t at, std::uint16_t value = 1000) {
    return ResolvedControl{Samples{at}, ResolvedTarget::for_note(NoteInstance{NoteId{source}, 0, 0}),
                           Level{value}, VoiceId{0}, Shape(Shape::Hold)};
}

// Targets a controller instead of a note, so the effects must pass it through unmoved, even when
// notes are shifted or dropped.
ResolvedControl cc_control(std::uint64_t at) {
    return ResolvedControl{Samples{at}, ResolvedTarget::for_cc(1), Level{5}, VoiceId{0}, Shape(Shape::Hold)};
}

std::vector<std::uint64_t> starts(const ResolvedEvents& e) {
    std::vector<std::uint64_t> out;
    for (auto& n : e.notes) out.push_back(n.start.value);
    return out;
}

std::vector<int> keys(const ResolvedEvents& e) {
    std::vector<int> out;
    for (auto& n : e.notes) out.push_back(n.pitch.semitone);
    return out;
}

// Holds no function, so every parameter keeps its stored value for the whole window.
const ParamLookup kNoAutomation;

// ------------------------------------------------------------- parameters

TEST(EffectParams, DisplaysValuesAndChoices) {
    EXPECT_EQ(displays(NativeEventProcessor::arpeggiator()),
              (std::vector<std::string>{"1/8", "1", "72%", "up"}));
    EXPECT_EQ(displays(NativeEventProcessor::quantizer()), (std::vector<std::string>{"1/16", "100%", "+0%"}));
    EXPECT_EQ(displays(NativeEventProcessor::transposer()), (std::vector<std::string>{"+0 st", "chromatic"}));
    EXPECT_EQ(displays({Transposer{7, Scale::Pentatonic}}),
              (std::vector<std::string>{"+7 st", "C pentatonic"}));
    EXPECT_EQ(displays({Quantizer{NoteRate::ThirtySecond, 0, -25}}),
              (std::vector<std::string>{"1/32", "0%", "-25%"}));

    const auto a = NativeEventProcessor::arpeggiator().params();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].id, "rate");
    EXPECT_EQ(a[0].choices, (std::vector<std::string>{"1/4", "1/8", "1/16", "1/32"}));
    // A choice is normalized as its index divided by the last index: 1/8 is entry 1 of 0..3, hence
    // 1/3.
    EXPECT_DOUBLE_EQ(a[0].value, 1.0 / 3.0);
    EXPECT_EQ(a[2].id, "gate");
    // Zero steps together with an empty choice list marks a continuous parameter. Semitones have
    // 48 steps for -24..24 and swing has 100 for -50..50.
    EXPECT_EQ(a[2].steps, 0u);
    // Compared exactly, so the division has to be done in single precision and widened afterwards.
    // Dividing as double gives a slightly different number.
    EXPECT_EQ(a[2].value, static_cast<double>(47185.0f / 65535.0f));
    EXPECT_TRUE(a[2].choices.empty());
    EXPECT_EQ(a[3].choices, (std::vector<std::string>{"up", "down", "up/down", "played"}));
    const auto t = NativeEventProcessor::transposer().params();
    EXPECT_EQ(t[1].choices, (std::vector<std::string>{"chromatic", "C major", "C minor", "C pentatonic"}));
    EXPECT_EQ(t[0].steps, 48u);
    EXPECT_EQ(NativeEventProcessor::quantizer().params()[2].steps, 100u);

    // A stored 0 octaves counts as 1 for the normalized value.
    EXPECT_EQ(NativeEventProcessor(arp(ArpPattern::Up, 0)).param(1)->value, 0.0);
    // The quantizer has parameters 0 to 2, and an index past the end gives an empty result.
    EXPECT_FALSE(NativeEventProcessor::quantizer().param(3));
}

// Each row sets one parameter and checks both the normalized value it had before, which set_param
// returns, and the whole processor afterwards, so a change to a neighbouring field shows up too. A
// missing value resets the parameter to its default.
TEST(EffectParams, SetParamTable) {
    struct Case {
        NativeEventProcessor start;
        std::uint64_t index;
        std::optional<double> value;
        std::optional<double> returned;
        NativeEventProcessor after;
    };
    // Swing 30 was (30 + 50) / 100 = 0.8 before its reset. Values outside 0..1 are clamped, so 7.0
    // gives +24 semitones and -3.0 gives strength 0. Others are rounded to the nearest step: 0.5
    // on the four scales is 1.5, which becomes entry 2, minor, and 0.5 of the gate is 32767.5,
    // which becomes 32768. An index out of range returns nothing and changes nothing.
    const Case cases[] = {
        {{Quantizer{NoteRate::Sixteenth, 65535, 30}},
         2,
         std::nullopt,
         0.8,
         NativeEventProcessor::quantizer()},
        {NativeEventProcessor::transposer(), 0, 1.0, 0.5, {Transposer{24, Scale::Chromatic}}},
        {NativeEventProcessor::transposer(), 0, 0.0, 0.5, {Transposer{-24, Scale::Chromatic}}},
        {NativeEventProcessor::transposer(), 0, 7.0, 0.5, {Transposer{24, Scale::Chromatic}}},
        {NativeEventProcessor::transposer(), 1, 0.5, 0.0, {Transposer{0, Scale::Minor}}},
        {NativeEventProcessor::transposer(), 2, 0.5, std::nullopt, NativeEventProcessor::transposer()},
        {NativeEventProcessor::arpeggiator(),
         1,
         1.0,
         0.0,
         {Arpeggiator{NoteRate::Eighth, 4, 47185, ArpPattern::Up}}},
        {NativeEventProcessor::arpeggiator(),
         2,
         0.5,
         static_cast<double>(47185.0f / 65535.0f),
         {Arpeggiator{NoteRate::Eighth, 1, 32768, ArpPattern::Up}}},
        {{Arpeggiator{NoteRate::Eighth, 1, 0, ArpPattern::Up}},
         2,
         std::nullopt,
         0.0,
         NativeEventProcessor::arpeggiator()},
        {NativeEventProcessor::arpeggiator(),
         3,
         2.0 / 3.0,
         0.0,
         {Arpeggiator{NoteRate::Eighth, 1, 47185, ArpPattern::UpDown}}},
        {NativeEventProcessor::quantizer(), 0, 0.0, 2.0 / 3.0, {Quantizer{NoteRate::Quarter, 65535, 0}}},
        {NativeEventProcessor::quantizer(), 1, -3.0, 1.0, {Quantizer{NoteRate::Sixteenth, 0, 0}}},
        {NativeEventProcessor::quantizer(), 2, 0.0, 0.5, {Quantizer{NoteRate::Sixteenth, 65535, -50}}},
        {NativeEventProcessor::quantizer(), 7, 0.0, std::nullopt, NativeEventProcessor::quantizer()},
    };
    int row = 0;
    // Taken by value because set_param changes the processor and the table is const.
    for (auto c : cases) {
        auto returned = c.start.set_param(c.index, c.value);
        ASSERT_EQ(returned.has_value(), c.returned.has_value()) << row;
        if (returned) {
            EXPECT_NEAR(*returned, *c.returned, 1e-12) << row;
        }
        EXPECT_EQ(c.start, c.after) << row;
        ++row;
    }
}

// --------------------------------------------------------------------- JSON

TEST(EffectJson, WritesAndReadsTheDocumentForm) {
    EXPECT_EQ(json::to_string(NativeEventProcessor::arpeggiator()),
              R"({"arpeggiator":{"rate":"eighth","octaves":1,"gate":47185,"pattern":"up"}})");
    EXPECT_EQ(json::to_string(NativeEventProcessor{Quantizer{NoteRate::ThirtySecond, 7, -3}}),
              R"({"quantize":{"grid":"thirty_second","strength":7,"swing":-3}})");
    EXPECT_EQ(json::to_string(NativeEventProcessor{Transposer{-5, Scale::Pentatonic}}),
              R"({"transpose":{"semitones":-5,"scale":"pentatonic"}})");

    // The array form goes by position, here grid, strength, swing.
    auto arr = json::from_str<NativeEventProcessor>(R"({"quantize":[{"eighth":null},100,5]})");
    ASSERT_TRUE(arr) << arr.error().display();
    EXPECT_EQ(*arr, (NativeEventProcessor{Quantizer{NoteRate::Eighth, 100, 5}}));

    // Values read are taken as they stand.
    auto wide =
        json::from_str<NativeEventProcessor>(R"({"transpose":{"semitones":100,"scale":"major","x":1}})");
    ASSERT_TRUE(wide) << wide.error().display();
    EXPECT_EQ(wide->params()[0].display, "+100 st");
    // The display shows the stored 100, but the normalized value would be (100 + 24) / 48, about
    // 2.58, and is held at 1.
    EXPECT_EQ(wide->params()[0].value, 1.0);
    // Refused because `up_down` is a pattern and not a rate, and because gate and pattern are
    // absent. Zero octaves alone would be accepted.
    auto zero = json::from_str<NativeEventProcessor>(R"({"arpeggiator":{"rate":"up_down","octaves":0}})");
    EXPECT_FALSE(zero);
}

TEST(EffectJson, Refusals) {
    // The messages are compared word for word, including the order of the listed variants, so
    // renaming or reordering a variant changes them. 128 and 256 are the first values above the
    // ranges of i8 and u8.
    const std::pair<const char*, const char*> cases[] = {
        {R"("transpose")", "invalid type: unit variant, expected newtype variant"},
        {R"({"echo":{}})", "unknown variant `echo`, expected one of `arpeggiator`, `quantize`, `transpose`"},
        {R"({"transpose":{"semitones":1}})", "missing field `scale`"},
        {R"({"transpose":{"semitones":1,"semitones":2,"scale":"major"}})", "duplicate field `semitones`"},
        {R"({"transpose":{"semitones":128,"scale":"major"}})", "invalid value: integer `128`, expected i8"},
        {R"({"quantize":{"grid":"half","strength":1,"swing":0}})",
         "unknown variant `half`, expected one of `quarter`, `eighth`, `sixteenth`, `thirty_second`"},
        {R"({"arpeggiator":{"rate":"eighth","octaves":256,"gate":1,"pattern":"up"}})",
         "invalid value: integer `256`, expected u8"},
    };
    for (auto [text, message] : cases) {
        auto r = json::from_str<NativeEventProcessor>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

// ----------------------------------------------------------- live functions

TEST(EffectLive, Pitches) {
    struct Case {
        Transposer t;
        Pitch in;
        Pitch out;
    };
    // Scale tones are found by distance, with ties going up. Pentatonic 64 + 1 = 65 is one away
    // from 64 and two from 67, so it returns to 64, while 64 + 2 = 66 is nearer to 67. Keys above
    // 127, whether they come from the sum or from the input, end at 127. Cents pass through apart
    // from their limit of 9600 either way.
    const Case cases[] = {
        {{0, Scale::Major}, {61, 0}, {62, 0}},
        {{0, Scale::Major}, {66, 0}, {67, 0}},
        {{0, Scale::Major}, {70, 0}, {71, 0}},
        {{0, Scale::Major}, {60, 0}, {60, 0}},
        {{0, Scale::Minor}, {127, 0}, {127, 0}},
        {{12, Scale::Minor}, {120, 0}, {127, 0}},
        {{24, Scale::Chromatic}, {120, 30}, {127, 30}},
        {{-24, Scale::Chromatic}, {10, 0}, {0, 0}},
        {{1, Scale::Pentatonic}, {64, -9999}, {64, -9600}},
        {{2, Scale::Pentatonic}, {64, 0}, {67, 0}},
        {{0, Scale::Chromatic}, {200, 0}, {127, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeEventProcessor{c.t}.live_pitch(c.in), c.out) << int(c.in.semitone);
        EXPECT_EQ(transposed(c.t, c.in), c.out);
    }
    // Only the transposer touches a live pitch. The other two return even cents beyond the limit
    // as they came.
    EXPECT_EQ(NativeEventProcessor::arpeggiator().live_pitch(Pitch{61, -20000}), (Pitch{61, -20000}));
    EXPECT_EQ(NativeEventProcessor::quantizer().live_pitch(Pitch{61, 5}), (Pitch{61, 5}));
}

TEST(EffectLive, ArpeggioPatterns) {
    // The first field is the order key, and the list is deliberately not sorted by it, so a
    // pattern that used list order would begin with 67.
    const std::vector<ArpNote> three{{3, Pitch{67, 0}, 10}, {1, Pitch{60, 0}, 20}, {2, Pitch{64, 0}, 30}};
    const std::vector<ArpNote> two{{2, Pitch{64, 0}, 1}, {1, Pitch{60, 0}, 2}};
    struct Case {
        NativeEventProcessor p;
        std::vector<ArpNote> held;
        std::vector<int> keys;
    };
    // Up over two octaves plays all held keys before it repeats them 12 higher: 60, 64, 72, 76. A
    // stored 0 octaves leaves a single position, so the first key repeats. One key in up-down over
    // two octaves alternates 50 and 62, and four octaves above 100 would reach 136, which is held
    // at 127.
    const Case cases[] = {
        {arp(ArpPattern::UpDown, 1), three, {60, 64, 67, 64, 60, 64, 67, 64}},
        {arp(ArpPattern::Up, 2), two, {60, 64, 72, 76, 60, 64}},
        {arp(ArpPattern::Down, 1), three, {67, 64, 60, 67}},
        {arp(ArpPattern::Played, 1), three, {60, 64, 67, 60}},
        {arp(ArpPattern::Up, 0), three, {60, 60, 60}},
        {arp(ArpPattern::Played, 0), three, {60, 60, 60}},
        {arp(ArpPattern::UpDown, 1), {{5, Pitch{50, 0}, 1}}, {50, 50, 50}},
        {arp(ArpPattern::UpDown, 2), {{5, Pitch{50, 0}, 1}}, {50, 62, 50, 62}},
        {arp(ArpPattern::Up, 4), {{5, Pitch{100, 0}, 1}}, {100, 112, 124, 127}},
    };
    for (const auto& c : cases) EXPECT_EQ(live_keys(c.p, c.held, c.keys.size()), c.keys);

    // Equal pitches are ordered by order key.
    const std::vector<ArpNote> same{{9, Pitch{60, 0}, 1}, {4, Pitch{60, 0}, 2}};
    // Order 4 comes before order 9 although it is second in the list, and its velocity 2 shows
    // which note was chosen.
    EXPECT_EQ(arp(ArpPattern::Up, 1).live_arpeggio(same, 0, 120.0, 48000)->velocity, 2);
}

TEST(EffectLive, ArpeggioTimesAndNothingCases) {
    const std::vector<ArpNote> held{{1, Pitch{60, 0}, 99}};
    auto step = arp(ArpPattern::Up, 1, NoteRate::Sixteenth, 47185).live_arpeggio(held, 0, 120.0, 48000);
    ASSERT_TRUE(step);
    // The note length is rounded, not cut off: 6000 * 47185 / 65535 is about 4319.98 and gives
    // 4320.
    EXPECT_EQ(*step, (ArpStep{6000, 4320, Pitch{60, 0}, 99}));
    // Live the gate is not held at 0.05: a gate of 0 gives a one-sample note.
    EXPECT_EQ(arp(ArpPattern::Up, 1, NoteRate::Quarter, 0).live_arpeggio(held, 0, 120.0, 48000)->note_length,
              1u);
    EXPECT_EQ(arp(ArpPattern::Up, 1, NoteRate::Quarter, 1).live_arpeggio(held, 0, 120.0, 48000)->step_length,
              24000u);
    // No held notes, or an effect that is not an arpeggiator, gives an empty result instead of a
    // step.
    EXPECT_FALSE(arp(ArpPattern::Up, 1).live_arpeggio({}, 0, 120.0, 48000));
    EXPECT_FALSE(NativeEventProcessor::transposer().live_arpeggio(held, 0, 120.0, 48000));
    EXPECT_FALSE(NativeEventProcessor::quantizer().live_arpeggio(held, 0, 120.0, 48000));
    EXPECT_EQ(step_length(NoteRate::Sixteenth, 120.0, 48000), 6000u);
    EXPECT_EQ(step_length(NoteRate::Quarter, 0.0, 48000), UINT64_MAX);
    // However fast the tempo, a step is at least one sample long, so stepping through a window
    // always advances.
    EXPECT_EQ(step_length(NoteRate::Quarter, 1e12, 48000), 1u);
}

// A large held list takes the counting path and must agree with the sorting path.
TEST(EffectLive, ManyHeldKeysKeepTheSameOrder) {
    std::vector<ArpNote> many;
    // 37 is odd, so i * 37 modulo 128 runs through all 128 keys before repeating, and 700 notes
    // put each key in the list five or six times. The order keys fall as i rises, so among equal
    // keys the list order is the reverse of the wanted one.
    for (std::uint64_t i = 0; i < 700; ++i)
        many.push_back({700 - i, Pitch{static_cast<std::uint8_t>((i * 37) % 128), 0}, 0});
    const auto p = arp(ArpPattern::Up, 1);
    std::vector<ArpNote> sorted = many;
    // Computes the expected order independently: by key, then by order key.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ArpNote& a, const ArpNote& b) {
        return a.pitch.semitone != b.pitch.semitone ? a.pitch.semitone < b.pitch.semitone : a.order < b.order;
    });
    for (std::uint64_t m : {0u, 1u, 350u, 699u}) {
        auto step = p.live_arpeggio(many, m, 120.0, 48000);
        EXPECT_EQ(step->pitch, sorted[m].pitch);
        std::vector<ArpNote> few(sorted.begin(), sorted.begin() + 300);
        // The step number wraps at the length of the list, so with 300 notes step 350 is position
        // 50 and step 699 is position 99.
        EXPECT_EQ(p.live_arpeggio(few, m, 120.0, 48000)->pitch, few[m % 300].pitch);
    }
}

// ------------------------------------------------------------------ offline

TEST(EffectOffline, ArpeggioMatchesTheLivePattern) {
    // Three notes held together for a long time, one octave up-down, sixteenths.
    ResolvedEvents in{{rnote(1, 0, 96000, 67), rnote(2, 0, 96000, 60), rnote(3, 0, 96000, 64)},
                      {cc_control(7)}};
    auto out = NativeEventProcessor(arp(ArpPattern::UpDown, 1, NoteRate::Sixteenth, 47185))
                   .process_automated(in, 48000, 120.0, 48000, kNoAutomation);
    // The window limits the output, not the notes: they last 96000 samples, but only 48000 / 6000
    // = 8 steps begin inside it.
    ASSERT_EQ(out.notes.size(), 8u);
    EXPECT_EQ(keys(out), (std::vector<int>{60, 64, 67, 64, 60, 64, 67, 64}));
    EXPECT_EQ(starts(out), (std::vector<std::uint64_t>{0, 6000, 12000, 18000, 24000, 30000, 36000, 42000}));
    EXPECT_EQ(out.notes[0].length.value, 4320u);
    // The made note keeps the source of the held note it came from, here 2 because that one has
    // key 60, and the generation is the step number plus one.
    EXPECT_EQ(out.notes[0].instance, (NoteInstance{NoteId{2}, 0, 1}));
    EXPECT_EQ(out.notes[7].instance.generation, 8u);
    EXPECT_EQ(out.controls, (std::vector<ResolvedControl>{cc_control(7)}));

    ResolvedEvents two{{rnote(1, 0, 96000, 64), rnote(2, 0, 96000, 60)}, {}};
    auto up = NativeEventProcessor(arp(ArpPattern::Up, 2))
                  .process_automated(two, 36000, 120.0, 48000, kNoAutomation);
    EXPECT_EQ(keys(up), (std::vector<int>{60, 64, 72, 76, 60, 64}));
}

TEST(EffectOffline, ArpeggioGateWindowEndAndGaps) {
    // Gate 0 is held at 0.05 offline: 300 of a 6000-sample step.
    ResolvedEvents in{{rnote(1, 100, 12000, 60), rnote(2, 30000, 2000, 62)}, {}};
    auto out = NativeEventProcessor(arp(ArpPattern::Up, 1, NoteRate::Sixteenth, 0))
                   .process_automated(in, 31000, 120.0, 48000, kNoAutomation);
    // Steps count from the start of the note, not from sample 0, so they fall on 100 and 6100. The
    // next would be 12100, exactly where the note ends, and is not played.
    EXPECT_EQ(starts(out), (std::vector<std::uint64_t>{100, 6100, 30000}));
    EXPECT_EQ(out.notes[0].length.value, 300u);
    // The note at the window end is cut there.
    auto cut = NativeEventProcessor(arp(ArpPattern::Up, 1, NoteRate::Sixteenth, 65535))
                   .process_automated(in, 30500, 120.0, 48000, kNoAutomation);
    EXPECT_EQ(cut.notes.back().start.value, 30000u);
    EXPECT_EQ(cut.notes.back().length.value, 500u);

    // After a gap the pattern starts again from its first position.
    ResolvedEvents gap{{rnote(1, 0, 12000, 60), rnote(2, 0, 12000, 64), rnote(3, 0, 12000, 67),
                        rnote(4, 20000, 12000, 60), rnote(5, 20000, 12000, 64)},
                       {}};
    auto again = NativeEventProcessor(arp(ArpPattern::Up, 1))
                     .process_automated(gap, 48000, 120.0, 48000, kNoAutomation);
    // The chord ends at 12000 after two steps. Stepping resumes at 20000, where the next notes
    // begin, and not at 24000 on the old grid. Without the restart the third key would have been a
    // later position of the pattern and not 60.
    EXPECT_EQ(starts(again), (std::vector<std::uint64_t>{0, 6000, 20000, 26000}));
    EXPECT_EQ(keys(again), (std::vector<int>{60, 64, 60, 64}));

    // A window of zero, or no notes, gives the events back.
    EXPECT_EQ(
        NativeEventProcessor(arp(ArpPattern::Up, 1)).process_automated(gap, 0, 120.0, 48000, kNoAutomation),
        gap);
}

TEST(EffectOffline, ArpeggioCarriesPerNoteControls) {
    ResolvedEvents in{{rnote(1, 0, 12000, 60)},
                      {note_control(1, 0, 1), note_control(1, 6000, 2), note_control(1, 12000, 3),
                       note_control(1, 12001, 4), note_control(9, 0, 5)}};
    auto out = NativeEventProcessor(arp(ArpPattern::Up, 1, NoteRate::Sixteenth, 65535))
                   .process_automated(in, 12000, 120.0, 48000, kNoAutomation);
    ASSERT_EQ(out.notes.size(), 2u);
    // Each made note gets the three controls within the note, squeezed into its 6000 samples.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> got;
    for (auto& c : out.controls) got.emplace_back(c.at.value, c.target.note.generation);
    // Positions are scaled from the held note's 12000 samples to the made note's 6000 and added to
    // the step's start, so 6000 becomes 3000 in the first step and 9000 in the second. A control
    // exactly on the note's end still counts, but the one at 12001 and the one for source 9 are
    // left out.
    EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                       {0, 1}, {3000, 1}, {6000, 1}, {6000, 2}, {9000, 2}, {12000, 2}}));
}

TEST(EffectOffline, QuantizeExamples) {
    ResolvedEvents in{{rnote(1, 11900, 100, 60), rnote(2, 5800, 100, 62)},
                      {note_control(2, 5850), cc_control(3)}};
    auto out = NativeEventProcessor(Quantizer{NoteRate::Sixteenth, 65535, 50})
                   .process_automated(in, 48000, 120.0, 48000, kNoAutomation);
    EXPECT_EQ(starts(out), (std::vector<std::uint64_t>{9000, 12000}));
    // The input lists source 1 first, so this also shows that notes are sorted by their new
    // starts.
    EXPECT_EQ(out.notes[0].instance.source, NoteId{2});
    ASSERT_EQ(out.controls.size(), 2u);
    // Controls are in time order as well: the cc control stays at 3, ahead of the moved one at
    // 9050.
    EXPECT_EQ(out.controls[0], cc_control(3));
    EXPECT_EQ(out.controls[1].at.value, 9050u);

    // Strength 0 moves nothing, but the list is sorted.
    auto still = NativeEventProcessor(Quantizer{NoteRate::Sixteenth, 0, 0})
                     .process_automated(in, 48000, 120.0, 48000, kNoAutomation);
    EXPECT_EQ(starts(still), (std::vector<std::uint64_t>{5800, 11900}));

    // Pushed to the window end: the note and its controls go; the other note is cut.
    auto pushed = NativeEventProcessor(Quantizer{NoteRate::Sixteenth, 65535, 50})
                      .process_automated(in, 9000, 120.0, 48000, kNoAutomation);
    // The notes land on 9000 and 12000, and a start equal to the window end is already outside, so
    // neither is left.
    EXPECT_EQ(starts(pushed), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(pushed.controls, (std::vector<ResolvedControl>{cc_control(3)}));
    auto cut = NativeEventProcessor(Quantizer{NoteRate::Sixteenth, 65535, 0})
                   .process_automated(in, 12050, 120.0, 48000, kNoAutomation);
    EXPECT_EQ(starts(cut), (std::vector<std::uint64_t>{6000, 12000}));
    // Without swing the second note starts at 12000 and keeps only the 50 samples up to the window
    // end at 12050.
    EXPECT_EQ(cut.notes[1].length.value, 50u);

    auto none = NativeEventProcessor::quantizer().process_automated(in, 0, 120.0, 48000, kNoAutomation);
    EXPECT_TRUE(none.notes.empty());
    // The per-note control disappears with its note, but the cc control belongs to none and stays.
    EXPECT_EQ(none.controls, (std::vector<ResolvedControl>{cc_control(3)}));
}

TEST(EffectOffline, TransposeReadsAutomationAtEachNote) {
    ResolvedEvents in{{rnote(1, 0, 10, 61), rnote(2, 1000, 10, 61)}, {cc_control(5)}};
    // Semitones automated to +12 from sample 500 on; scale stays C major.
    ParamLookup lookup = [](std::uint64_t index, Samples t) -> std::optional<double> {
        if (index == 0 && t.value >= 500) return 36.0 / 48.0;
        return std::nullopt;
    };
    // The window is 0 and both notes still come out, since transposing moves nothing in time.
    auto out =
        NativeEventProcessor(Transposer{0, Scale::Major}).process_automated(in, 0, 120.0, 48000, lookup);
    // Automation is read at each note's start. At 0 the stored value applies and 61 goes to 62. At
    // 1000 the lookup gives 0.75 * 48 - 24 = 12, and 61 + 12 = 73 goes to 74.
    EXPECT_EQ(keys(out), (std::vector<int>{62, 74}));
    EXPECT_EQ(out.controls, in.controls);
    const auto automated =
        NativeEventProcessor(Transposer{0, Scale::Major}).automated_at(Samples{600}, lookup);
    EXPECT_EQ(automated, (NativeEventProcessor{Transposer{12, Scale::Major}}));
}

}  // namespace
}  // namespace effects_test
}  // namespace velmora::effects
