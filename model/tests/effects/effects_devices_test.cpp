/*
 * Runs the note effects on small hand-built event lists and compares the results with worked
 * values. Notes and controls go into a ResolvedEvents, process_automated turns them into a new one
 * for a given window, tempo and sample rate, and the tests read starts, lengths, pitches and
 * generations from the copy. The two helpers give a note and its control the same instance, which
 * is what ties them together. At 120 beats per minute and 48000 samples per second a sixteenth
 * lasts 6000 samples, the figure behind most expected times.
 */
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/effects/native_event_processor.hpp"
#include "model/effects/native_event_processor_json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::effects {
namespace {

ResolvedNote note(std::uint64_t source, std::uint64_t start, std::uint64_t length, std::uint8_t semitone) {
    ResolvedNote n;
    n.instance = NoteInstance{NoteId{source}, 0, 0};
    n.start = Samples{start};
    n.length = Samples{length};
    n.pitch = Pitch{semitone, 0};
    n.velocity = Level{30000};
    return n;
}

// Source must equal the note's source, because a per-note control follows only the note whose
// instance it targets.
ResolvedControl note_control(std::uint64_t source, std::uint64_t at) {
    ResolvedControl c;
    c.at = Samples{at};
    c.target = ResolvedTarget::for_note(NoteInstance{NoteId{source}, 0, 0});
    c.value = Level{7};
    return c;
}

TEST(DevicesNoteEffects, TransposeInScaleTable) {
    struct Case {
        Scale scale;
        std::int8_t semitones;
        std::uint8_t in;
        std::uint8_t out;
    };
    // The semitones are added first, then the key is held to 0..127 and moved to the nearest scale
    // tone, upwards on a tie. Major 61 lies between 60 and 62 and becomes 62; chromatic 125 + 5 =
    // 130 is held at 127, and 10 - 24 at 0.
    const Case cases[] = {
        {Scale::Major, 0, 61, 62},      {Scale::Major, 0, 66, 67},       {Scale::Major, 0, 70, 71},
        {Scale::Minor, 0, 127, 127},    {Scale::Chromatic, 5, 125, 127}, {Scale::Chromatic, -24, 10, 0},
        {Scale::Pentatonic, 1, 63, 64}, {Scale::Major, 12, 60, 72},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transposed(Transposer{c.semitones, c.scale}, Pitch{c.in, 0}).semitone, c.out) << int(c.in);
    // Cents are limited too, to 9600, even when no transposition is asked for.
    EXPECT_EQ(transposed(Transposer{0, Scale::Chromatic}, Pitch{60, 12000}).cents, 9600);
}

TEST(DevicesNoteEffects, QuantizeWithSwing) {
    const NativeEventProcessor q{Quantizer{NoteRate::Sixteenth, 65535, 50}};
    ResolvedEvents in;
    in.notes = {note(1, 5800, 100, 60), note(2, 11900, 100, 62), note(3, 47990, 100, 64)};
    in.controls = {note_control(1, 5850), note_control(3, 47995)};
    const auto out = q.process_automated(in, 48000, 120.0, 48000, {});
    ASSERT_EQ(out.notes.size(), 2u);  // the note pushed to the window end disappears
    EXPECT_EQ(out.notes[0].start.value, 9000u);
    EXPECT_EQ(out.notes[1].start.value, 12000u);
    ASSERT_EQ(out.controls.size(), 1u);  // with its per-note control
    // A control moves by the same distance as its note: 5850 + (9000 - 5800) = 9050.
    EXPECT_EQ(out.controls[0].at.value, 9050u);

    const NativeEventProcessor none{Quantizer{NoteRate::Sixteenth, 0, 0}};
    ResolvedEvents two;
    two.notes = {note(2, 300, 10, 60), note(1, 100, 10, 60)};
    const auto kept = none.process_automated(two, 48000, 120.0, 48000, {});
    EXPECT_EQ(kept.notes[0].start.value, 100u);  // re-sorted, unmoved
    // A zero window leaves the quantizer no room for a note, whereas the arpeggiator below returns
    // its input unchanged.
    EXPECT_TRUE(none.process_automated(in, 0, 120.0, 48000, {}).notes.empty());
    EXPECT_EQ(step_length(NoteRate::Sixteenth, 120.0, 48000), 6000u);
    // A tempo of zero gives the largest possible step instead of a division by zero.
    EXPECT_EQ(step_length(NoteRate::Quarter, 0.0, 48000), std::numeric_limits<std::uint64_t>::max());
}

TEST(DevicesNoteEffects, ArpeggiatorSteps) {
    NativeEventProcessor arp{Arpeggiator{NoteRate::Sixteenth, 1, 32768, ArpPattern::UpDown}};
    ResolvedEvents in;
    in.notes = {note(1, 0, 48000, 64), note(2, 0, 48000, 60), note(3, 0, 48000, 67)};
    in.controls = {note_control(2, 0)};
    const auto out = arp.process_automated(in, 48000, 120.0, 48000, {});
    ASSERT_EQ(out.notes.size(), 8u);
    std::vector<int> seq;
    for (const auto& n : out.notes) seq.push_back(n.pitch.semitone);
    // Up-down does not repeat its turning points, so three keys make a cycle of four steps.
    EXPECT_EQ(seq, (std::vector<int>{60, 64, 67, 64, 60, 64, 67, 64}));
    EXPECT_EQ(out.notes[1].start.value, 6000u);
    EXPECT_EQ(out.notes[0].length.value, 3000u);
    // Generations count the made notes from 1, so step 0 has 1 and step 4 has 5. That keeps notes
    // made from one source apart.
    EXPECT_EQ(out.notes[0].instance.generation, 1u);
    // The per-note control follows each step of its note (steps 0 and 4).
    ASSERT_EQ(out.controls.size(), 2u);
    EXPECT_EQ(out.controls[1].at.value, 24000u);
    EXPECT_EQ(out.controls[1].target.note.generation, 5u);

    // After a gap the next step falls on the next note's start and the pattern restarts.
    NativeEventProcessor up{Arpeggiator{NoteRate::Sixteenth, 2, 65535, ArpPattern::Up}};
    ResolvedEvents gap;
    gap.notes = {note(1, 0, 12000, 60), note(2, 30000, 6000, 50)};
    const auto g = up.process_automated(gap, 48000, 120.0, 48000, {});
    ASSERT_EQ(g.notes.size(), 3u);
    // With two octaves the second step is 60 + 12 = 72. Had the pattern not restarted after the
    // gap, the last note would not be a plain 50.
    EXPECT_EQ(g.notes[1].pitch.semitone, 72);
    EXPECT_EQ(g.notes[2].start.value, 30000u);
    EXPECT_EQ(g.notes[2].pitch.semitone, 50);
    EXPECT_EQ(up.process_automated(gap, 0, 120.0, 48000, {}), gap);
}

TEST(DevicesNoteEffects, AutomatedAtUsesTheLookup) {
    const NativeEventProcessor t = NativeEventProcessor::transposer();
    const auto moved = t.automated_at(Samples{5}, [](std::uint64_t p, Samples) -> std::optional<double> {
        return p == 0 ? std::optional<double>(0.75) : std::nullopt;
    });
    // The normalized 0.75 maps onto -24..24 as 0.75 * 48 - 24 = 12. The lookup has no value for
    // the scale, so the stored one stays, and the processor itself is not changed.
    EXPECT_EQ(std::get<Transposer>(moved.value).semitones, 12);
    EXPECT_EQ(std::get<Transposer>(t.value).semitones, 0);
}

TEST(DevicesNoteEffects, JsonForms) {
    struct Case {
        const char* text;
        std::string error;  // empty: reads
    };
    // Structs may be read from an object or from an array in field order, and a choice from a name
    // or from an object with a null value. Unknown fields are ignored, but duplicates and numbers
    // too wide for their type are refused.
    const Case cases[] = {
        {R"({"arpeggiator":{"rate":"eighth","octaves":1,"gate":47185,"pattern":"up"}})", ""},
        {R"({"arpeggiator":[{"quarter":null},0,10,"up_down"]})", ""},
        {R"({"quantize":{"grid":"thirty_second","strength":1,"swing":-128,"x":1}})", ""},
        {R"({"transpose":{"semitones":100,"scale":"pentatonic"}})", ""},
        {R"("transpose")", "invalid type: unit variant, expected newtype variant"},
        {R"({"transpose":{"semitones":1,"semitones":2,"scale":"major"}})", "duplicate field `semitones`"},
        {R"({"quantize":{"grid":"sixteenth","strength":65536,"swing":0}})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"arpeggiator":{"rate":"eighth","octaves":1,"gate":1,"pattern":"sideways"}})",
         "unknown variant `sideways`, expected one of `up`, `down`, `up_down`, `played`"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<NativeEventProcessor>(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().display();
            // Writing and reading again must give an equal value, whichever input form was used.
            EXPECT_EQ(json::from_str<NativeEventProcessor>(json::to_string(*r)), *r);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.error) << c.text;
        }
    }
    // Picks the row by position, so the transpose case with 100 semitones must stay fourth in the
    // table.
    auto big = json::from_str<NativeEventProcessor>(cases[3].text);
    EXPECT_EQ(std::get<Transposer>(big->value).semitones, 100);  // taken as it stands
}

}  // namespace
}  // namespace velmora::effects
