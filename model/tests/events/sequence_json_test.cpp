/*
 * Feeds JSON text to json::from_str and compares what comes back, either an EventSequence or an
 * error, with pinned values; the later tests also write sequences out again with to_string and
 * to_string_pretty. Small helpers glue raw fragments into a document, so malformed pieces reach
 * the reader unchanged. Refusals come from two levels: the reader's own complaints about types,
 * fields and ranges, and the model's two fixed messages about the sequence and its window. Error
 * text is compared either bare, through message, or with its position, through display(). The
 * tests share constants and helpers but no changing state, so they may run in any order.
 */
#include "model/events/sequence_json.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/events/sequence.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// One message covers each broken rule of notes and lanes, so a failing comparison doesn't tell
// which rule was broken; the case name has to. The tests compare the full text, so a change of
// wording in the model must be made here too.
constexpr const char* kSequenceMsg =
    "an event sequence needs well-formed notes with distinct ids, and at most one lane per "
    "(target, voice)";
// Kept apart from kSequenceMsg because the window is judged by itself, as soon as it has been
// read, while the notes and lanes are judged together once the sequence is complete.
constexpr const char* kWindowMsg = "an event window needs a positive length and ppq";

// A window that passes its own check, so a case using it can only fail through its notes or lanes.
constexpr const char* kSource = R"({"offset": 0, "length": 960, "ppq": 960})";

// The fragments are pasted in as they are, without quoting or checking. Empty lanes leave the
// "lanes" key out altogether, which is a different input from an empty list; pass "[]" to get the
// key with no lanes in it.
std::string doc(const std::string& notes, const std::string& lanes = "",
                const std::string& source = kSource) {
    std::string out = R"({"source": )" + source + R"(, "notes": )" + notes;
    if (!lanes.empty()) out += R"(, "lanes": )" + lanes;
    return out + "}";
}

// Release and voice are left out, so notes built here also lean on the reader's defaults. The
// start is fixed at 0, and two calls with the same id give the duplicate that a sequence refuses.
// Passing velocity 0 gives a note that parses as a record but breaks the sequence rules.
std::string note(int id, int semitone = 60, int velocity = 100, int length = 480) {
    return "{\"id\": " + std::to_string(id) + ", \"start\": 0, \"length\": " + std::to_string(length) +
           ", \"pitch\": {\"semitone\": " + std::to_string(semitone) +
           ", \"cents\": 0}, \"velocity\": " + std::to_string(velocity) + "}";
}

// The target is raw JSON, not a name: a plain variant must bring its own quotes, as in "\"Bend\"",
// while a variant with data is passed as an object such as {"Cc": 1}.
std::string lane(const std::string& target, int voice, const std::string& points = "[]") {
    return "{\"target\": " + target + ", \"voice\": " + std::to_string(voice) + ", \"points\": " + points +
           "}";
}

// Pins which check speaks first when a text is refused. Semitone 128 fits the 8-bit field and
// falls to the sequence rules, whereas 256 is stopped by the reader before those rules run. In the
// same way velocity 0 gets the sequence message and -1 a range message.
TEST(SequenceJson, RefusalTable) {
    // The text read is the document of the notes, lanes and source, or the notes alone
    // where there is no source.
    struct Case {
        const char* name;
        const char* notes;
        // An empty string leaves the key out of the document; see doc().
        const char* lanes;
        // A null pointer means that notes holds the whole text, which is how the cases with a
        // missing or repeated top-level key are written.
        const char* source;
        // Besides the empty string there is a second special value, "*": the text must be refused
        // with some message of the reader, without pinning the words.
        const char* message;  // empty: accepted
    };
    // The window case with length 0 also carries a note with a bad id, so it passes only if the
    // window is refused before the notes are read. The pairs of accepted and refused lanes show
    // the key at work: Bend on voices 0 and 1 may stand together, two lanes for Cc 74 on voice 0
    // may not.
    static constexpr Case cases[] = {
        {"lane without voice", "[]", R"([{"target": "Bend", "points": []}])", kSource,
         "missing field `voice`"},
        {"window length 0 before bad notes", R"([{"id": "x"}])", "",
         R"({"offset": 0, "length": 0, "ppq": 960})", kWindowMsg},
        {"window ppq 0", "[]", "", R"({"offset": 5, "length": 1, "ppq": 0})", kWindowMsg},
        {"offset beyond length", "[]", "", R"({"offset": 5000, "length": 1, "ppq": 1})", ""},
        {"two notes with one id",
         R"([{"id": 1, "start": 0, "length": 480, "pitch": {"semitone": 60, "cents": 0}, "velocity": 100}, {"id": 1, "start": 0, "length": 480, "pitch": {"semitone": 60, "cents": 0}, "velocity": 100}])",
         "", kSource, kSequenceMsg},
        {"velocity 0",
         R"([{"id": 1, "start": 0, "length": 480, "pitch": {"semitone": 60, "cents": 0}, "velocity": 0}])",
         "", kSource, kSequenceMsg},
        {"semitone 128",
         R"([{"id": 1, "start": 0, "length": 480, "pitch": {"semitone": 128, "cents": 0}, "velocity": 100}])",
         "", kSource, kSequenceMsg},
        {"length 0",
         R"([{"id": 1, "start": 0, "length": 0, "pitch": {"semitone": 60, "cents": 0}, "velocity": 100}])",
         "", kSource, kSequenceMsg},
        {"semitone 256",
         R"([{"id": 1, "start": 0, "length": 480, "pitch": {"semitone": 256, "cents": 0}, "velocity": 100}])",
         "", kSource, "invalid value: integer `256`, expected u8"},
        {"bend lanes on two voices", "[]",
         R"([{"target": "Bend", "voice": 0, "points": []}, {"target": "Bend", "voice": 1, "points": []}])",
         kSource, ""},
        {"two cc 74 lanes on voice 0", "[]",
         R"([{"target": {"Cc": 74}, "voice": 0, "points": []}, {"target": {"Cc": 74}, "voice": 0, "points": []}])",
         kSource, kSequenceMsg},
        {"cc 74 and cc 1 on voice 0", "[]",
         R"([{"target": {"Cc": 74}, "voice": 0, "points": []}, {"target": {"Cc": 1}, "voice": 0, "points": []}])",
         kSource, ""},
        {"two note lanes for one note", "[]",
         R"([{"target": {"Note": 3}, "voice": 0, "points": []}, {"target": {"Note": 3}, "voice": 0, "points": []}])",
         kSource, kSequenceMsg},
        {"target as bare Note", "[]", R"([{"target": "Note", "voice": 0, "points": []}])", kSource,
         "invalid type: unit variant, expected newtype variant"},
        {"target that is no variant", "[]", R"([{"target": "Volume", "voice": 0, "points": []}])", kSource,
         "unknown variant `Volume`, expected one of `Pressure`, `Bend`, `Timbre`, `Note`, `Cc`"},
        {"shape that is no variant", "[]",
         R"([{"target": "Bend", "voice": 0, "points": [{"at": 0, "value": 1, "shape": "Curve"}]}])", kSource,
         "unknown variant `Curve`, expected one of `Hold`, `Linear`, `Bend`"},
        {"bare Bend shape", "[]",
         R"([{"target": "Bend", "voice": 0, "points": [{"at": 0, "value": 1, "shape": "Bend"}]}])", kSource,
         "invalid type: unit variant, expected newtype variant"},
        {"missing source", R"({"notes": []})", "", nullptr, "missing field `source`"},
        {"missing notes", R"({"source": {"offset": 0, "length": 1, "ppq": 1}})", "", nullptr,
         "missing field `notes`"},
        {"repeated notes", R"({"source": {"offset": 0, "length": 1, "ppq": 1}, "notes": [], "notes": []})",
         "", nullptr, "duplicate field `notes`"},
        {"note missing velocity",
         R"([{"id": 1, "start": 0, "length": 1, "pitch": {"semitone": 1, "cents": 0}}])", "", kSource,
         "missing field `velocity`"},
        {"pitch missing cents",
         R"([{"id": 1, "start": 0, "length": 1, "pitch": {"semitone": 1}, "velocity": 1}])", "", kSource,
         "missing field `cents`"},
        {"point missing at", "[]", R"([{"target": "Bend", "voice": 0, "points": [{"value": 1}]}])", kSource,
         "missing field `at`"},
        {"notes not a list", "{}", "", kSource, "invalid type: map, expected a sequence"},
        {"note not a record", "[5]", "", kSource, "invalid type: integer `5`, expected struct Note"},
        {"sequence not a record", "true", "", nullptr,
         "invalid type: boolean `true`, expected struct EventSequenceRepr"},
        {"window not a record", "[]", "", "7", "invalid type: integer `7`, expected struct EventSegmentRepr"},
        {"lane not a record", "[]", "[1]", kSource,
         "invalid type: integer `1`, expected struct ControlLaneRepr"},
        {"point not a record", "[]", R"([{"target": "Bend", "voice": 0, "points": [1]}])", kSource,
         "invalid type: integer `1`, expected struct ControlPoint"},
        {"not json", R"({"source": )", "", nullptr, "EOF while parsing a value"},
        {"negative velocity",
         R"([{"id": 1, "start": 0, "length": 480, "pitch": {"semitone": 60, "cents": 0}, "velocity": -1}])",
         "", kSource, "invalid value: integer `-1`, expected u16"},
        // Integers are read exactly and only within their field's range; the
        // reader's own wording is not pinned here ("*").
        {"start written as a float",
         R"([{"id": 1, "start": 1.0, "length": 1, "pitch": {"semitone": 1, "cents": 0}, "velocity": 1}])", "",
         kSource, "*"},
        {"start beyond 64 bits",
         R"([{"id": 1, "start": 18446744073709551616, "length": 1, "pitch": {"semitone": 1, "cents": 0}, "velocity": 1}])",
         "", kSource, "*"},
        {"start at the 64-bit maximum",
         R"([{"id": 18446744073709551615, "start": 18446744073709551615, "length": 1, "pitch": {"semitone": 1, "cents": 0}, "velocity": 1}])",
         "", kSource, ""},
        {"cents below 16 bits",
         R"([{"id": 1, "start": 0, "length": 1, "pitch": {"semitone": 1, "cents": -32769}, "velocity": 1}])",
         "", kSource, "*"},
        {"ppq beyond 32 bits", "[]", "", R"({"offset": 0, "length": 1, "ppq": 4294967296})", "*"},
        {"point id beyond 32 bits", "[]",
         R"([{"target": "Bend", "voice": 0, "points": [{"id": 4294967296, "at": 0, "value": 1}]}])", kSource,
         "*"},
        {"tension beyond 8 bits", "[]",
         R"([{"target": "Bend", "voice": 0, "points": [{"at": 0, "value": 1, "shape": {"Bend": 128}}]}])",
         kSource, "*"},
    };
    for (const auto& c : cases) {
        // The test on the source pointer must come first, since a null one can't be turned into
        // the string that doc() takes.
        const std::string text = c.source ? doc(c.notes, c.lanes, c.source) : std::string(c.notes);
        auto r = json::from_str<EventSequence>(text);
        const std::string_view message = c.message;
        if (message.empty()) {
            // The streamed part is evaluated only when the expectation fails, so error() isn't
            // asked of a result that holds a value.
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
            continue;
        }
        // An assertion rather than an expectation, because the lines below read error(), which
        // exists only on a refusal. A text accepted by mistake therefore ends the whole test, and
        // the cases after it aren't run.
        ASSERT_FALSE(r.has_value()) << c.name;
        // Ruling out both model messages proves that the number was stopped while being read. Take
        // ppq 4294967296: cut down to 32 bits it would become 0 and be refused with the window
        // message, so a bare check for failure would miss the wrap.
        if (message == "*") {
            EXPECT_NE(r.error().message, kSequenceMsg) << c.name;
            EXPECT_NE(r.error().message, kWindowMsg) << c.name;
            EXPECT_FALSE(r.error().message.empty()) << c.name;
            continue;
        }
        // Compares the message alone; the place in the text is left to the position tests.
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

TEST(SequenceJson, RefusalsCarryPositions) {
    // The window is refused as soon as it has been read: the notes after it are
    // never looked at.
    auto window = json::from_str<EventSequence>(
        R"({"source": {"offset": 0, "length": 0, "ppq": 960}, "notes": [{"id": "x"}]})");
    ASSERT_FALSE(window);
    // Columns count from 1. The opening brace, key and colon with its space take 11 characters and
    // the window 38, so its closing brace stands at column 49.
    EXPECT_EQ(window.error().display(), std::string(kWindowMsg) + " at line 1 column 49");

    auto missing = json::from_str<EventSequence>(
        "{\"source\": {\"offset\": 0, \"length\": 1, \"ppq\": 1},\n \"notes\": [],\n \"lanes\": "
        "[{\"target\": \"Bend\", \"points\": []}]}");
    ASSERT_FALSE(missing);
    // The line break resets the column: on the third line the lane's closing brace is the 43rd
    // character, counting the leading space. A missing field can only be known there, because keys
    // may come in any order.
    EXPECT_EQ(missing.error().display(), "missing field `voice` at line 3 column 43");

    auto variant = json::from_str<EventSequence>(
        "{\"source\": {\"offset\": 0, \"length\": 1, \"ppq\": 1}, \"notes\": [], \"lanes\": "
        "[{\"target\": \"Volume\", \"voice\": 0, \"points\": []}]}");
    ASSERT_FALSE(variant);
    // Checks only that an unknown variant carries a position; the exact column for such a case is
    // pinned in the next test.
    ASSERT_TRUE(variant.error().position.has_value());

    // Inside a document the sequence refusal is placed at the sequence's end.
    auto inner =
        json::from_str<std::vector<EventSequence>>("[" + doc("[" + note(1) + ", " + note(1) + "]") + "]");
    ASSERT_FALSE(inner);
    // The same two notes with id 1 are used here and in the top-level case below, so the only
    // difference between the two refusals is whether a position comes with them.
    EXPECT_EQ(inner.error().message, kSequenceMsg);
    EXPECT_TRUE(inner.error().position.has_value());
    // At the top level the reader has no position to give.
    auto top = json::from_str<EventSequence>(doc("[" + note(1) + ", " + note(1) + "]"));
    ASSERT_FALSE(top);
    // Comparing display() with the bare message shows that no " at line" part is added when there
    // is no position.
    EXPECT_EQ(top.error().display(), kSequenceMsg);
}

TEST(SequenceJson, RefusalPositionsTable) {
    // Where reading stopped: a missing field at the record's closing brace, a
    // repeated key or a variant name at its closing quote, a number at its last
    // digit, a refused window at the window's end, or at the closing brace of
    // the sequence when the window is its last value.
    const std::string head = R"({"source": {"offset": 0, "length": 960, "ppq": 960}, "notes": )";
    struct Case {
        const char* name;
        // Owned strings, unlike the literals of the first table, because the cases join the shared
        // opening to their own ending at run time.
        std::string text;
        std::string display;
    };
    // In the last case the window closes at column 50 and the sequence at 51, and the expected
    // column is the latter. Its keys also come in another order, with the zero length last, so the
    // window can't be judged until its final value is known.
    const Case cases[] = {
        {"missing lane voice", head + R"([], "lanes": [{"target": "Bend", "points": []}]})",
         "missing field `voice` at line 1 column 108"},
        {"repeated notes", head + R"([], "notes": []})", "duplicate field `notes` at line 1 column 73"},
        {"unknown target", head + R"([], "lanes": [{"target": "Volume", "voice": 0, "points": []}]})",
         "unknown variant `Volume`, expected one of `Pressure`, `Bend`, `Timbre`, `Note`, `Cc` "
         "at line 1 column 95"},
        {"unknown shape",
         head +
             R"([], "lanes": [{"target": "Bend", "voice": 0, "points": [{"at": 0, "value": 1, "shape": "Curve"}]}]})",
         "unknown variant `Curve`, expected one of `Hold`, `Linear`, `Bend` at line 1 column 156"},
        {"bad window on a later line",
         "{\"notes\": [],\n  \"source\": {\"offset\": 3, \"ppq\": 960, \"length\": 0}}",
         std::string(kWindowMsg) + " at line 2 column 51"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<EventSequence>(c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().display(), c.display) << c.name;
    }
}

// The order of values is the order in which the writer puts the keys: for a note id, start,
// length, pitch, velocity, release, voice. So [1, 0, 1, [60, 0], 9] is note 1 at tick 0, one tick
// long, at semitone 60 with velocity 9. Moving a field in a record would silently change the
// meaning of such arrays.
TEST(SequenceJson, ArrayFormsTable) {
    // Records written as arrays of their values in key order: trailing values
    // with defaults may be left off, required ones may not, extra ones are refused.
    struct Case {
        const char* name;
        std::string notes;
        bool ok;
    };
    // Pitch has no value with a default, so its array must hold exactly two; a note takes five to
    // seven.
    const Case cases[] = {
        {"note without release and voice", "[[1, 0, 1, [60, 0], 9]]", true},
        {"note with every value", "[[1, 0, 1, [60, -5], 9, 3, 2]]", true},
        {"note without velocity", "[[1, 0, 1, [60, 0]]]", false},
        {"note with an eighth value", "[[1, 0, 1, [60, 0], 9, 0, 0, 5]]", false},
        {"pitch without cents", "[[1, 0, 1, [60], 9]]", false},
        {"pitch with a third value", "[[1, 0, 1, [60, 0, 1], 9]]", false},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<EventSequence>(doc(c.notes));
        // The conditional keeps error() from being called on an accepted text while the failure
        // message is built.
        EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().display());
    }
    auto short_note = json::from_str<EventSequence>(doc("[[1, 0, 1, [60, 0]]]"));
    ASSERT_FALSE(short_note);
    // The length expected in the message counts the optional values too: 7, although 5 would have
    // been enough.
    EXPECT_EQ(short_note.error().message, "invalid length 4, expected struct Note with 7 elements");
    auto window = json::from_str<EventSequence>(R"({"source": [5, 0, 960], "notes": []})");
    ASSERT_FALSE(window);
    // Offset 5, length 0, ppq 960: the array form passes through the same window check as the
    // object form.
    EXPECT_EQ(window.error().message, kWindowMsg);
}

TEST(SequenceJson, DefaultsAreWrittenBack) {
    // A note read without "release" and "voice" is written with both; a point
    // read without "id" gets a fresh one and is written with it.
    auto s = json::from_str<EventSequence>(
        doc(R"([{"id": 3, "start": 0, "length": 1, "pitch": {"semitone": 60, "cents": -50}, "velocity": 2}])",
            R"([{"target": {"Cc": 1}, "voice": 0, "points": [{"at": 5, "value": 1}]}])"));
    ASSERT_TRUE(s) << s.error().display();
    // Not each default is written out. The point's shape was missing in the input and is missing
    // again here, since a Hold shape is left out, while release, voice and looping appear with
    // their default values. The point gets id 1 because its lane holds no other id to number from.
    EXPECT_EQ(json::to_string(*s),
              R"({"source":{"offset":0,"length":960,"ppq":960},"notes":[{"id":3,"start":0,"length":1,)"
              R"("pitch":{"semitone":60,"cents":-50},"velocity":2,"release":0,"voice":0}],)"
              R"("lanes":[{"target":{"Cc":1},"voice":0,"points":[{"id":1,"at":5,"value":1}]}],)"
              R"("looping":false})");
}

TEST(SequenceJson, ReadingRules) {
    // Unknown keys at every level, any key order, array forms.
    auto s = json::from_str<EventSequence>(R"({
      "extra": {"deep": [1, 2, {"x": null}]},
      "notes": [{"velocity": 7, "pitch": {"cents": -50, "semitone": 61, "u": 1},
                 "length": 10, "start": 5, "id": 4, "zzz": true}],
      "lanes": [{"points": [{"at": 960, "id": 5, "value": 1},
                            {"at": 0, "value": 2, "shape": {"Pressure": null}}],
                 "voice": 1, "target": {"Note": 4}},
                {"target": {"Pressure": null}, "voice": 0, "points": [
                   {"at": 0, "value": 1, "shape": {"Bend": 120}},
                   {"at": 1, "value": 1, "shape": {"Bend": -128}},
                   {"at": 2, "value": 1, "shape": {"Linear": null}}]}],
      "source": [0, 960, 960]
    })");
    // {"Pressure": null} is legal as the target of the second lane but not as the shape of a
    // point, so each place checks the name against its own set of variants. The second text below
    // drops this shape and must then be accepted.
    ASSERT_FALSE(s) << "a Pressure shape is no shape";
    EXPECT_EQ(s.error().message, "unknown variant `Pressure`, expected one of `Hold`, `Linear`, `Bend`");

    // A variant without data may be written as a bare name or as an object holding null, and both
    // forms are used here. The point [2, 2, 1, {"Linear": null}] reads as id 2, at tick 2, value
    // 1, shape Linear.
    auto ok = json::from_str<EventSequence>(R"({
      "extra": {"deep": [1, 2, {"x": null}]},
      "notes": [{"velocity": 7, "pitch": {"cents": -50, "semitone": 61, "u": 1},
                 "length": 10, "start": 5, "id": 4, "zzz": true},
                [9, 0, 1, [60, 0], 3]],
      "lanes": [{"points": [{"at": 960, "id": 5, "value": 1},
                            {"at": 0, "id": 0, "value": 2},
                            {"at": 960, "id": 7, "value": 3}],
                 "voice": 1, "target": {"Note": 4}},
                {"target": {"Pressure": null}, "voice": 0, "points": [
                   {"at": 0, "value": 1, "shape": {"Bend": 120}},
                   {"at": 1, "value": 1, "shape": {"Bend": -128}},
                   [2, 2, 1, {"Linear": null}]]}],
      "source": [0, 960, 960]
    })");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_FALSE(ok->looping());
    ASSERT_EQ(ok->notes().size(), 2u);
    // Note 9 starts at tick 0 and note 4 at tick 5, so the sequence puts 9 first although the text
    // names it second.
    EXPECT_EQ(ok->notes()[0].id, NoteId{9});
    const Note& n = ok->notes()[1];
    EXPECT_EQ(n.pitch, (Pitch{61, -50}));
    EXPECT_EQ(n.release, Level{0});
    EXPECT_EQ(n.voice, VoiceId{0});
    ASSERT_EQ(ok->lanes().size(), 2u);
    // Lanes are sorted by target as well, and Pressure comes before Note; the lane written first
    // in the text is therefore at index 1.
    const ControlLane& pressure = ok->lanes()[0];
    EXPECT_EQ(pressure.target(), ControlTarget(ControlTarget::Pressure));
    // Tensions within the 8-bit range are pulled in to the nearest limit instead of being refused,
    // so 120 is read as 100 and -128 as -100. A value of 128 doesn't fit the field at all and is
    // an error, as the refusal table shows.
    EXPECT_EQ(pressure.points()[0].shape, Shape::bend(Tension::try_from(100)));
    EXPECT_EQ(pressure.points()[1].shape, Shape::bend(Tension::try_from(-100)));
    EXPECT_EQ(pressure.points()[2].shape, Shape{Shape::Linear});
    EXPECT_EQ(pressure.points()[2].id, 2u);
    const ControlLane& expr = ok->lanes()[1];
    ASSERT_EQ(expr.points().size(), 2u);
    EXPECT_EQ(expr.points()[0].at, Ticks{0});
    // Two points share tick 960 and the first, id 5, stays. The point with id 0 asks for a new id
    // and gets 6, one above the largest id still present; had the dropped point with id 7 counted,
    // the new id would have been 8.
    EXPECT_EQ(expr.points()[0].id, 6u);
    EXPECT_EQ(expr.points()[1].at, Ticks{960});
    EXPECT_EQ(expr.points()[1].id, 5u);

    auto empty_lanes = json::from_str<EventSequence>(doc("[]", "[]"));
    ASSERT_TRUE(empty_lanes);
    // An empty list of lanes and a missing key lead to the same sequence.
    EXPECT_TRUE(empty_lanes->lanes().empty());
    auto looping = json::from_str<EventSequence>(
        R"({"source": {"offset": 0, "length": 1, "ppq": 1}, "notes": [], "looping": true})");
    ASSERT_TRUE(looping);
    EXPECT_TRUE(looping->looping());

    auto none = json::from_str<std::optional<EventSequence>>("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // Lists read outside a sequence get the lane rebuild but not the sequence test.
    auto notes = json::from_str<std::vector<Note>>("[" + note(1) + ", " + note(1, 60, 0) + "]");
    // The second note repeats id 1 and has velocity 0, two faults for a sequence, yet a plain list
    // of notes takes both. Code that reads notes this way must run the sequence checks itself.
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->size(), 2u);
    auto lanes = json::from_str<std::vector<ControlLane>>(
        "[" + lane("\"Bend\"", 0, R"([{"at": 5, "value": 1}, {"at": 5, "value": 2}])") + ", " +
        lane("\"Bend\"", 0) + "]");
    ASSERT_TRUE(lanes);
    EXPECT_EQ(lanes->size(), 2u);
    // Both points lie at tick 5, so the lane keeps one. Two Bend lanes on voice 0 survive side by
    // side, because only a sequence compares lanes with each other.
    EXPECT_EQ((*lanes)[0].points().size(), 1u);
    EXPECT_EQ((*lanes)[0].points()[0].id, 1u);
}

// Builds a value that puts the forms the writer can choose between into one document: targets with
// and without data, the three shapes, and the largest 64-bit, 16-bit and 8-bit numbers. The lanes
// are given in reverse order so that the sorting shows in the output. The result of create is
// dereferenced directly, so whatever is put here must satisfy its rules.
EventSequence sample_sequence() {
    Note a;
    a.id = NoteId{2};
    a.start = Ticks{480};
    a.length = Ticks{240};
    a.pitch = Pitch{64, -50};
    a.velocity = Level{40000};
    Note b;
    // The largest 64-bit number has no exact double, so this id and start survive a round trip
    // only if integers are never carried through floating point.
    b.id = NoteId{18446744073709551615ull};
    b.start = Ticks{18446744073709551615ull};
    b.length = Ticks{1};
    b.pitch = Pitch{0, 0};
    b.velocity = Level{1};
    b.release = Level{65535};
    b.voice = VoiceId{255};
    std::vector<ControlLane> lanes = {
        ControlLane(ControlTarget::for_cc(74), VoiceId{0},
                    {ControlPoint{1, Ticks{0}, Level{5}, Shape::Linear},
                     ControlPoint{2, Ticks{10}, Level{6}, Shape::Hold},
                     ControlPoint{3, Ticks{20}, Level{7}, Shape::bend(Tension::try_from(-30))}}),
        ControlLane(ControlTarget::for_note(NoteId{2}), VoiceId{1}, {}),
        ControlLane(ControlTarget::Timbre, VoiceId{0}, {}),
    };
    auto s = EventSequence::create(EventSegment{Ticks{0}, Ticks{1920}, 960}, {a, b}, lanes);
    return *s;
}

TEST(SequenceJson, WriterFormsAndRoundTrip) {
    EventSequence s = sample_sequence();
    const std::string compact = json::to_string(s);
    // The second point has shape Hold and is written without a "shape" key, while Linear appears
    // by name and a bend as an object with its tension. Note 2 was given no release or voice, and
    // both are written as 0.
    EXPECT_EQ(
        compact,
        R"({"source":{"offset":0,"length":1920,"ppq":960},"notes":[)"
        R"({"id":2,"start":480,"length":240,"pitch":{"semitone":64,"cents":-50},"velocity":40000,"release":0,"voice":0},)"
        R"({"id":18446744073709551615,"start":18446744073709551615,"length":1,"pitch":{"semitone":0,"cents":0},"velocity":1,"release":65535,"voice":255}],)"
        R"("lanes":[{"target":"Timbre","voice":0,"points":[]},)"
        R"({"target":{"Note":2},"voice":1,"points":[]},)"
        R"({"target":{"Cc":74},"voice":0,"points":[{"id":1,"at":0,"value":5,"shape":"Linear"},)"
        R"({"id":2,"at":10,"value":6},{"id":3,"at":20,"value":7,"shape":{"Bend":-30}}]}],)"
        R"("looping":false})");
    const std::string pretty = json::to_string_pretty(s);
    EXPECT_EQ(pretty.substr(0, 40), "{\n  \"source\": {\n    \"offset\": 0,\n    \"le");
    // The pretty form ends at its closing brace, without a final line break; a caller that wants
    // one in a file has to add it.
    EXPECT_NE(pretty.back(), '\n');
    // Both texts must lead to the same value, and that value must write both texts again. This
    // catches a loss that equality alone might miss, and one that happens in only one of the two
    // forms.
    for (const std::string& text : {compact, pretty}) {
        auto back = json::from_str<EventSequence>(text);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, s);
        EXPECT_EQ(json::to_string(*back), compact);
        EXPECT_EQ(json::to_string_pretty(*back), pretty);
    }

    auto bare = EventSequence::create(EventSegment{Ticks{7}, Ticks{1}, 1}, {}, {});
    // Without lanes the writer drops the "lanes" key, but an empty "notes" list stays, because the
    // reader refuses a sequence that lacks it.
    EXPECT_EQ(json::to_string(*bare),
              R"({"source":{"offset":7,"length":1,"ppq":1},"notes":[],"looping":false})");
    EXPECT_EQ(json::to_string_pretty(*bare),
              "{\n  \"source\": {\n    \"offset\": 7,\n    \"length\": 1,\n    \"ppq\": 1\n  },\n"
              "  \"notes\": [],\n  \"looping\": false\n}");
}

}  // namespace
}  // namespace velmora
