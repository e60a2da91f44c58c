/*
 * Pins down the XML text of an event sequence in both directions: the exact text to_xml prints,
 * what from_xml makes of full and sparse documents, and the exact message for a document it
 * refuses. Most refusals are rows of document and message, run through error_of, with doc putting
 * the root element around the children under test. Round trips build a sequence with
 * EventSequence::create, write it, read it back and compare the parts the format keeps. The last
 * tests build sequences and documents at the size limits and one step past them, so they handle
 * tens of megabytes of text.
 */
#include "model/xml/event_xml.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numbers.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"

namespace velmora::event_xml {
namespace {

using test::note;

// The levels are exact fifths of full scale, 52428 / 65535 = 0.8 and 13107 / 65535 = 0.2, so the
// printed text stays short. The result of create is dereferenced unchecked, so the values here
// must remain a valid sequence.
EventSequence example() {
    std::vector<ControlPoint> points{
        ControlPoint{0, Ticks{0}, Level{13107}, Shape(Shape::Linear)},
        ControlPoint{0, Ticks{960}, Level{65535}, Shape::bend(Tension::try_from(-40))}};
    auto seq = EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {note(1, 0, 960, 60, 52428)},
                                     {ControlLane(ControlTarget::for_cc(1), VoiceId{0}, points)});
    return *seq;
}

// Gives success a text of its own, "(read)", so a document that was wrongly accepted shows up as a
// plain string mismatch in the tables below.
std::string error_of(std::string_view text) {
    auto r = from_xml(text);
    if (r) return "(read)";
    return r.error().display();
}

// The attributes go straight after the element name, so attrs must begin with a space: "
// ppq=\"0\"" gives a root whose tag reads sequence ppq="0".
std::string doc(std::string_view children, std::string_view attrs = "") {
    return fmt::format("<sequence{}>{}</sequence>", attrs, children);
}

// Attribute order, indentation and the final line break are all part of the expected text. Values
// at their defaults, such as looping, cents and voice, are written too, while the ids of control
// points are not.
TEST(EventXml, WorkedExamplePrintsExactly) {
    EXPECT_EQ(
        to_xml(example()),
        "<sequence ppq=\"960\" looping=\"false\">\n"
        "  <window offset=\"0\" length=\"3840\"/>\n"
        "  <note id=\"1\" start=\"0\" length=\"960\" key=\"60\" cents=\"0\" velocity=\"0.8\" release=\"0\" "
        "voice=\"0\"/>\n"
        "  <lane target=\"cc:1\" voice=\"0\">\n"
        "    <point at=\"0\" value=\"0.2\" shape=\"linear\"/>\n"
        "    <point at=\"960\" value=\"1\" shape=\"bend:-40\"/>\n"
        "  </lane>\n"
        "</sequence>\n");
}

// Levels print as a fraction of 65535 with at most six decimals and no trailing zeros: 32767 /
// 65535 = 0.4999924 becomes 0.499992, and 1 / 65535 = 0.0000153 becomes 0.000015.
TEST(EventXml, LevelTexts) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {65535, "1"}, {0, "0"}, {52428, "0.8"}, {13107, "0.2"}, {32767, "0.499992"}, {1, "0.000015"}};
    for (auto [level, text] : cases) EXPECT_EQ(level_text(Level{level}), text) << level;
    // Every level survives a write and a read.
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        // Six decimals are enough because neighbouring levels lie about 0.0000153 apart. Reading
        // has to round to the nearest level, not truncate: 0.000015 * 65535 is 0.983, which must
        // come back as 1. The counter is 32 bits wide because a 16-bit one would wrap to 0 after
        // 65535 and the loop would not end.
        auto back = num::parse_f32(level_text(Level{static_cast<std::uint16_t>(v)}));
        ASSERT_TRUE(back);
        // Asserting stops at the first bad level instead of reporting up to 65536 of them.
        ASSERT_EQ(Level::from_normalized(*back).value, v);
    }
}

// Only 1, 2 and 3 take st, nd and rd; every larger number takes th (11th, 21th, 22th).
TEST(EventXml, Ordinals) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},  {12, "12th"},
        {13, "13th"}, {21, "21th"}, {22, "22th"}, {23, "23th"}, {101, "101th"}};
    for (auto [n, text] : cases) EXPECT_EQ(ordinal(n), text);
    // A note without an id is named by its place among the notes. The first note here is complete,
    // so the message has to count on to the second.
    EXPECT_EQ(
        error_of(doc("<note length=\"1\" key=\"1\" velocity=\"1\"/><note length=\"1\" velocity=\"1\"/>")),
        "the 2nd note: this needs a `key`");
}

// The notes are out of start order, two share a start, and their keys, levels and cents sit at or
// near the ends of their ranges. Looping is set to true because that differs from the default a
// reader would fill in.
TEST(EventXml, RoundTripKeepsEverythingButPointIds) {
    // Ids 9 and 3 are deliberately not 0, 1: the format drops them, which is why the points are
    // compared field by field further down and not as whole lanes.
    std::vector<ControlPoint> bend{
        ControlPoint{9, Ticks{5}, Level{1}, Shape(Shape::Hold)},
        ControlPoint{3, Ticks{50}, Level{32767}, Shape::bend(Tension::try_from(100))}};
    std::vector<ControlPoint> expr{ControlPoint{0, Ticks{0}, Level{40000}, Shape(Shape::Linear)}};
    // The lanes cover three kinds of case: a plain target, a target that carries a note id, and a
    // default-made lane without points, which must not vanish on the way.
    auto seq = *EventSequence::create(
        EventSegment{Ticks{100}, Ticks{7000}, 480},
        {note(4, 10, 20, 127, 1, -9600), note(2, 0, 5, 0, 65535, 9600), note(7, 10, 1, 64, 12345, 37)},
        {ControlLane(ControlTarget(ControlTarget::Bend), VoiceId{3}, bend),
         ControlLane(ControlTarget::for_note(NoteId{4}), VoiceId{255}, expr), ControlLane()});
    seq.set_looping(true);
    auto back = from_xml(to_xml(seq));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->source(), seq.source());
    EXPECT_EQ(back->notes(), seq.notes());
    EXPECT_TRUE(back->looping());
    // The sizes are asserted before indexing, so a lost lane or point ends the test instead of
    // letting the loop read past the end of the shorter list.
    ASSERT_EQ(back->lanes().size(), seq.lanes().size());
    for (std::size_t i = 0; i < seq.lanes().size(); ++i) {
        EXPECT_EQ(back->lanes()[i].target(), seq.lanes()[i].target());
        EXPECT_EQ(back->lanes()[i].voice(), seq.lanes()[i].voice());
        ASSERT_EQ(back->lanes()[i].points().size(), seq.lanes()[i].points().size());
        for (std::size_t k = 0; k < seq.lanes()[i].points().size(); ++k) {
            auto a = back->lanes()[i].points()[k], b = seq.lanes()[i].points()[k];
            EXPECT_EQ(a.at, b.at);
            EXPECT_EQ(a.value, b.value);
            EXPECT_EQ(a.shape, b.shape);
        }
    }
}

TEST(EventXml, DefaultsOfASparseDocument) {
    auto seq =
        from_xml(doc("<note start=\"100\" length=\"50\" key=\"60\" velocity=\"1\"/>"
                     "<note length=\"20\" key=\"61\" velocity=\"0.5\"/>"));
    ASSERT_TRUE(seq) << seq.error().display();
    // Without a window element the length reaches to the latest note end. The first note runs from
    // 100 to 150 and the second, whose start defaults to 0, from 0 to 20, so the length is 150.
    // The ppq falls back to 960.
    EXPECT_EQ(seq->source(), (EventSegment{Ticks{0}, Ticks{150}, 960}));
    EXPECT_FALSE(seq->looping());
    auto empty = from_xml("<sequence/>");
    ASSERT_TRUE(empty);
    // With no notes to measure, the length is 1 and not 0, because a window must have a positive
    // length.
    EXPECT_EQ(empty->source(), (EventSegment{Ticks{0}, Ticks{1}, 960}));
    // A namespace prefix does not change what an element is; a second window is ignored.
    auto prefixed = from_xml(
        "<v:sequence xmlns:v=\"urn:x\" ppq=\" +96 \"><v:window length=\"10\"/>"
        "<window length=\"99\"/><!-- c --><?pi x?>text</v:sequence>");
    ASSERT_TRUE(prefixed) << prefixed.error().display();
    // The ppq text " +96 " reads as 96, so surrounding spaces and a plus sign are accepted. The
    // length is 10 from the first window, not 99, and the comment, processing instruction and
    // loose text inside the root change nothing.
    EXPECT_EQ(prefixed->source(), (EventSegment{Ticks{0}, Ticks{10}, 96}));
}

// The explicit id 0 stands on the last note, yet the first two notes get 1 and 2. Explicit ids
// therefore have to be known before missing ones are handed out; numbering in a single pass would
// give 0 to the first note and clash with the third.
TEST(EventXml, MissingIdsTakeTheSmallestFreeIds) {
    auto seq = from_xml(
        doc("<note length=\"1\" key=\"1\" velocity=\"1\"/><note length=\"1\" key=\"2\" velocity=\"1\"/>"
            "<note id=\"0\" length=\"1\" key=\"3\" velocity=\"1\"/>"));
    ASSERT_TRUE(seq) << seq.error().display();
    std::vector<std::pair<std::uint64_t, int>> got;
    for (auto& n : seq->notes()) got.emplace_back(n.id.value, n.pitch.semitone);
    // Sorted by id so that the check does not depend on the order in which the sequence keeps its
    // notes.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, int>>{{0, 3}, {1, 1}, {2, 2}}));
}

TEST(EventXml, Values) {
    auto looping = from_xml(doc("", " looping=\" true \""));
    ASSERT_TRUE(looping);
    EXPECT_TRUE(looping->looping());
    EXPECT_TRUE(from_xml(doc("", " looping=\"1\""))->looping());
    EXPECT_FALSE(from_xml(doc("", " looping=\"0\""))->looping());

    auto full = from_xml(doc("<note length=\"1\" key=\"1\" velocity=\"2\" cents=\"-20000\"/>"));
    ASSERT_TRUE(full);
    // Some numbers outside the range are pulled to its nearest end instead of being refused: a
    // velocity of 2 becomes full scale and cents of -20000 become -9600.
    EXPECT_EQ(full->notes()[0].velocity, Level{65535});
    EXPECT_EQ(full->notes()[0].pitch.cents, -9600);

    auto lanes =
        from_xml(doc("<lane target=\"note:12\"><point at=\"0\" value=\"0\" shape=\"bend:120\"/>"
                     "<point at=\"1\" value=\"0\" shape=\"bend\"/></lane>"));
    ASSERT_TRUE(lanes) << lanes.error().display();
    EXPECT_EQ(lanes->lanes()[0].target(), ControlTarget::for_note(NoteId{12}));
    // A tension of 120 is held to 100 here, while the table in Refusals expects 200 to be refused,
    // so the two tests fix different outcomes for values above 100.
    EXPECT_EQ(lanes->lanes()[0].points()[0].shape, Shape::bend(Tension::try_from(100)));
    // The word bend without a number stands for the default tension.
    EXPECT_EQ(lanes->lanes()[0].points()[1].shape, Shape::bend(Tension{}));
}

// The start of a message tells where the fault lies: xml, sequence, window, a note by id or by
// place, or a lane, with its target once that has been read. The texts are compared in full, so
// rewording a message means changing its row.
TEST(EventXml, Refusals) {
    // Twenty good notes with ids 100 to 119, then one with neither id nor velocity. The message
    // must count that one by its place, the 21th, whatever ids came before it.
    const std::string n21 = [] {
        std::string s;
        for (int i = 0; i < 20; ++i)
            s += fmt::format("<note id=\"{}\" length=\"1\" key=\"1\" velocity=\"1\"/>", i + 100);
        return s + "<note length=\"1\" key=\"1\"/>";
    }();
    // Rows with two faults fix the order of the checks. A missing window length is reported before
    // a ppq of 0. A key of 300 is refused before the bad cents are looked at, but with a key of
    // 128 the cents are reported first, so the 0 to 127 check comes after the cents have been
    // read. A velocity of 0.000001 is above zero as text, yet 0.000001 * 65535 = 0.07 gives level
    // 0, so it is refused as zero.
    const std::pair<std::string, std::string> cases[] = {
        {"<clip/>", "xml: the root element is <clip>, and an event sequence is <sequence>"},
        {doc("", " looping=\"yes\""), "sequence: `looping` is true or false, and `yes` is not"},
        {doc("", " ppq=\"-1\""), "sequence: `ppq` is a whole number, and `-1` is not"},
        {doc("", " ppq=\"0\""), "window: a window needs a positive `length` and `ppq`"},
        {doc("<window offset=\"3\"/>", " ppq=\"0\""), "window: a window needs a `length`, in ticks"},
        {doc("<window length=\"0\"/>"), "window: a window needs a positive `length` and `ppq`"},
        {doc("<window length=\"1.5\"/>"), "window: `length` is a whole number of ticks, and `1.5` is not"},
        {doc("<window length=\"4\"/><bar/>"), "sequence: <bar> is not something an event sequence holds"},
        {doc("<note id=\"x\"/>"), "note: `id` is a whole number of ticks, and `x` is not"},
        {doc("<note id=\"5\" key=\"1\" velocity=\"1\"/>"), "note 5: this needs a `length`"},
        {doc("<note length=\"1\" velocity=\"1\"/>"), "the 1st note: this needs a `key`"},
        {doc("<note id=\"1\" length=\"1\" key=\"300\" cents=\"x\" velocity=\"1\"/>"),
         "note 1: a `key` is a semitone from 0 to 127"},
        {doc("<note id=\"1\" length=\"1\" key=\"128\" cents=\"x\" velocity=\"1\"/>"),
         "note 1: `cents` is a whole number, and `x` is not"},
        {doc("<note id=\"1\" length=\"1\" key=\"128\" velocity=\"1\"/>"),
         "note 1: a `key` is a semitone from 0 to 127"},
        {doc("<note id=\"1\" length=\"1\" key=\"1\"/>"), "note 1: this needs a `velocity`"},
        {doc("<note id=\"1\" length=\"1\" key=\"1\" velocity=\"loud\"/>"),
         "note 1: `velocity` is a fraction of full scale from 0 to 1, and `loud` is not"},
        {doc("<note id=\"1\" length=\"1\" key=\"1\" velocity=\"1\" voice=\"256\"/>"),
         "note 1: a `voice` is 0 to 255"},
        {doc("<note id=\"1\" length=\"1\" key=\"1\" velocity=\"0.000001\"/>"),
         "note 1: a note needs a `length` above zero and a `velocity` above zero \u2014 zero velocity means "
         "note-off "
         "on the wire, so it cannot be stored as a note"},
        {doc("<window length=\"1\"/>" + n21), "the 21th note: this needs a `velocity`"},
        {doc("<note length=\"1\" key=\"1\" velocity=\"1\"/><note length=\"1\" key=\"1\" "
             "velocity=\"1\"/><note/>"),
         "the 3rd note: this needs a `length`"},
        {doc("<lane/>"), "lane: a lane needs a `target`"},
        {doc("<lane target=\"note:-1\"/>"), "lane: `note:` takes a note id"},
        {doc("<lane target=\"cc:128\"/>"), "lane: `cc:` takes a controller number, 0 to 127"},
        {doc("<lane target=\"velocity:1\"/>"), "lane: `velocity:` is not a target this build knows"},
        {doc("<lane target=\" bend\"/>"),
         "lane: ` bend` is not a target \u2014 it is one of pressure, bend, timbre, note:<id>, cc:<number>"},
        {doc("<lane target=\"cc:1\" voice=\"300\"/>"), "lane cc:1: a `voice` is 0 to 255"},
        {doc("<lane target=\"bend\"><dot/></lane>"), "lane bend: <dot> is not something a lane holds"},
        {doc("<lane target=\"bend\"><point value=\"1\"/></lane>"), "lane bend: this needs a `at`"},
        {doc("<lane target=\"bend\"><point at=\"1\"/></lane>"), "lane bend: this needs a `value`"},
        {doc("<lane target=\"bend\"><point at=\"1\" value=\"1\" shape=\"bend:200\"/></lane>"),
         "lane bend: `bend:` takes a tension from -100 to 100"},
        {doc("<lane target=\"bend\"><point at=\"1\" value=\"1\" shape=\"curve\"/></lane>"),
         "lane bend: `curve` is not a shape \u2014 it is hold, linear, or bend:<-100..100>"},
        {doc("<lane target=\"bend\"><point at=\"1\" value=\"1\" shape=\"ease:3\"/></lane>"),
         "lane bend: `ease:` is not a shape this build knows"},
        {doc("<note id=\"1\" length=\"1\" key=\"1\" velocity=\"1\"/><note id=\"1\" length=\"1\" key=\"2\" "
             "velocity=\"1\"/>"),
         "sequence: notes need distinct ids and there may be at most one lane per target and voice"},
        {doc("<lane target=\"bend\"/><lane target=\"bend\"/>"),
         "sequence: notes need distinct ids and there may be at most one lane per target and voice"},
    };
    // The rows have no names, so the document itself is printed to show which one failed.
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

// Without a window the notes are read first, so a faulty note wins over an
// unknown element placed before it.
TEST(EventXml, WithoutAWindowNotesAreCheckedFirst) {
    // The notes come first here because the length of the window has to be worked out from them,
    // as DefaultsOfASparseDocument shows.
    EXPECT_EQ(error_of(doc("<bar/><note length=\"1\"/>")), "the 1st note: this needs a `key`");
    // With a window given, elements are checked in document order, so the unknown element in front
    // of the faulty note is the one reported.
    EXPECT_EQ(error_of(doc("<window length=\"5\"/><bar/><note length=\"1\"/>")),
              "sequence: <bar> is not something an event sequence holds");
}

TEST(EventXml, DocumentRefusals) {
    // Seventy nested elements inside the root make a depth of 71, past the limit of 64. An element
    // named a is unknown to a sequence as well, so the expected message also shows that depth is
    // checked before the meaning of elements.
    std::string deep = "<sequence>";
    for (int i = 0; i < 70; ++i) deep += "<a>";
    for (int i = 0; i < 70; ++i) deep += "</a>";
    deep += "</sequence>";
    // These faults concern the document as such and are found before its contents are read as a
    // sequence. The oversized document consists of spaces alone, so its row also shows that the
    // size is tested before the search for a root. Columns count from 1: the opening sequence tag
    // takes ten bytes, so a bad byte right after it is at column 11.
    const std::pair<std::string, std::string> cases[] = {
        {"<!DOCTYPE sequence [<!ENTITY x \"y\">]><sequence>&x;</sequence>",
         "xml: a document type declaration (<!DOCTYPE …>) is not accepted"},
        {"<!DOCTYPE sequence SYSTEM \"http://example.com/s.dtd\"><sequence/>",
         "xml: a document type declaration (<!DOCTYPE …>) is not accepted"},
        {std::string(kMaxDocumentBytes + 1, ' '),
         "xml: the document is 62200129 bytes long, and an event sequence document may be at most 62200128 "
         "bytes"},
        {deep, "xml: elements are nested more than 64 deep"},
        {"<sequence/><sequence/>", "xml: a document has one root element, and this one has more"},
        {"", "xml: the document has no root element"},
        {"<!-- only a comment -->", "xml: the document has no root element"},
        {"x<sequence/>", "xml: there is text outside the root element"},
        {"<sequence/>\n x", "xml: there is text outside the root element"},
        {"<sequence/>x<!-- -->", "xml: there is text outside the root element"},
        {"<![CDATA[x]]><sequence/>", "xml: there is text outside the root element"},
        {"hello", "xml: there is text outside the root element"},
        {"<sequence ppq=\"1\" ppq=\"2\"/>", "xml: <sequence> has the attribute `ppq` twice"},
        {doc("<note id=\"1\" length=\"1\" key=\"1\" velocity=\"1\" velocity=\"0\"/>"),
         "xml: <note> has the attribute `velocity` twice"},
        {"<sequence>\n<note", "xml: Error parsing start element tag at line 2 column 5"},
        {"<sequence>\x01</sequence>",
         "xml: a byte that is not an XML character in UTF-8 at line 1 column 11"},
        {"<sequence>\xff</sequence>",
         "xml: a byte that is not an XML character in UTF-8 at line 1 column 11"},
    };
    // Just the first 80 characters are printed, because one row is a document of more than 62
    // million bytes.
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text.substr(0, 80);
    // An undeclared entity is left as text, never expanded.
    EXPECT_TRUE(from_xml("<sequence>&x;</sequence>"));
    // A byte order mark, an XML declaration and line breaks around the root do not count as text
    // outside the root element.
    EXPECT_TRUE(from_xml("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<sequence/>\n"));
}

// A refusal is one line: a quoted value shows its line breaks and other control
// characters escaped.
TEST(EventXml, RefusalsQuoteValuesOnOneLine) {
    // The breaks are written as character references because XML turns a raw line break in an
    // attribute into a space; a reference puts a real one into the value, and the message must
    // then show it as a backslash and a letter.
    const std::pair<std::string, std::string> cases[] = {
        {doc("", " looping=\"ye&#10;s\""), "sequence: `looping` is true or false, and `ye\\ns` is not"},
        {doc("", " ppq=\"9&#13;&#10;6\""), "sequence: `ppq` is a whole number, and `9\\r\\n6` is not"},
        {doc("<window length=\"4&#9;x\"/>"),
         "window: `length` is a whole number of ticks, and `4\\tx` is not"},
        {doc("<window length=\"4\"/><lane target=\"cc&#10;1\"/>"),
         "lane: `cc\\n1` is not a target \u2014 it is one of pressure, bend, timbre, note:<id>, cc:<number>"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string got = error_of(text);
        EXPECT_EQ(got, expected) << text;
        // Tested apart from the equality, so a row whose expected text itself held a raw line
        // break would still fail.
        EXPECT_EQ(got.find_first_of("\n\r"), std::string::npos) << got;
    }
}

// A character reference to a character XML 1.0 forbids is malformed, like the raw byte.
TEST(EventXml, ReferencesToForbiddenCharactersAreRefused) {
    // The position is that of the ampersand: fifteen characters come before the value of ppq, so a
    // reference that opens the value is at column 16, and one after the digit 9 at column 17. The
    // rows cover a control character, a surrogate (D800), 1114112, which is one past the last
    // Unicode code point, and a number too long for 64 bits, which must not wrap round to an
    // allowed character.
    const std::pair<std::string, std::string> cases[] = {
        {doc("", " ppq=\"9&#0;6\""),
         "xml: a character reference to a character XML does not allow at line 1 column 17"},
        {doc("", " ppq=\"&#x1;\""),
         "xml: a character reference to a character XML does not allow at line 1 column 16"},
        {"<sequence>\n<note key=\"&#xFFFE;\"/></sequence>",
         "xml: a character reference to a character XML does not allow at line 2 column 12"},
        {doc("", " ppq=\"&#xD800;\""),
         "xml: a character reference to a character XML does not allow at line 1 column 16"},
        {doc("", " ppq=\"&#1114112;\""),
         "xml: a character reference to a character XML does not allow at line 1 column 16"},
        {doc("", " ppq=\"&#99999999999999999999999;\""),
         "xml: a character reference to a character XML does not allow at line 1 column 16"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
    // Allowed references read; the same text in a comment or CDATA section is no reference.
    EXPECT_TRUE(from_xml(doc("<window length=\"&#52;\"/>", " ppq=\"&#x39;6\"")));
    EXPECT_TRUE(from_xml("<sequence><!-- &#0; --></sequence>"));
    // Inside the root a CDATA section is loose text and is ignored, whereas DocumentRefusals shows
    // one outside the root being refused.
    EXPECT_EQ(error_of("<sequence><![CDATA[&#0;]]></sequence>"), "(read)");
}

// Every document the writer makes for a sequence within the limits reads back:
// the byte bound is derived from the limits, so a sequence at the limits with
// every value at its longest text fits.
TEST(EventXml, SequenceAtTheLimitsWritesADocumentThatReadsBack) {
    // The largest 64-bit value has 20 digits, and subtracting up to 199999 from it keeps all 20,
    // so the ids made from it are both distinct and of full length.
    constexpr std::uint64_t kTop = 18446744073709551615ULL;
    std::vector<Note> notes;
    notes.reserve(kMaxNotes);
    for (std::size_t i = 0; i < kMaxNotes; ++i) {
        // 10000000000000000000 is the smallest number with 20 digits, so adding i keeps the length
        // of the text. Level 65534 prints as 0.999985, while 65535 would print as just 1. The
        // minus sign makes -9600 the longest text for cents.
        notes.push_back(Note{NoteId{kTop - i}, Ticks{10000000000000000000ULL + i},
                             Ticks{10000000000000000000ULL}, Pitch{127, -9600}, Level{65534}, Level{65534},
                             VoiceId{255}});
    }
    std::vector<ControlLane> lanes;
    lanes.reserve(kMaxLanes);
    // Each lane below gets exactly one point, so the lane limit and the point limit are reached
    // together only while the two are equal.
    static_assert(kMaxPoints == kMaxLanes);
    for (std::size_t i = 0; i < kMaxLanes; ++i) {
        lanes.emplace_back(ControlTarget::for_note(NoteId{kTop - i}), VoiceId{255},
                           std::vector<ControlPoint>{ControlPoint{1, Ticks{kTop - i}, Level{65534},
                                                                  Shape::bend(Tension::try_from(-100))}});
    }
    auto seq = EventSequence::create(EventSegment{Ticks{kTop}, Ticks{10000000000000000000ULL}, 4294967295u},
                                     std::move(notes), std::move(lanes));
    ASSERT_TRUE(seq);
    // The word false is one letter longer than true, and this document is meant to be the longest
    // possible.
    seq->set_looping(false);
    const std::string text = to_xml(*seq);
    EXPECT_LE(text.size(), kMaxDocumentBytes);
    EXPECT_GT(text.size(), kMaxDocumentBytes * 99 / 100);  // the bound is close, not loose
    auto back = from_xml(text);
    ASSERT_TRUE(back) << back.error().display();
    // Notes are compared in full, but lanes by count alone, since their points come back without
    // the ids given here.
    EXPECT_EQ(back->notes(), seq->notes());
    EXPECT_EQ(back->lanes().size(), seq->lanes().size());
    EXPECT_EQ(back->source(), seq->source());
}

// Each loop runs up to and including the limit and so makes one item too many. The window is given
// and the elements are short, which keeps the text well below kMaxDocumentBytes, so the count is
// what gets refused and not the size.
TEST(EventXml, MoreThanTheLimitsIsRefused) {
    std::string notes;
    for (std::size_t i = 0; i <= kMaxNotes; ++i) notes += "<note length=\"1\" key=\"1\" velocity=\"1\"/>";
    EXPECT_EQ(error_of(doc("<window length=\"4\"/>" + notes, " ppq=\"96\"")),
              "sequence: an event sequence holds at most 200000 notes");
    std::string lanes;
    // Each lane has a target of its own; repeated targets would break the rule of one lane per
    // target and voice and could bring up that message instead.
    for (std::size_t i = 0; i <= kMaxLanes; ++i) lanes += fmt::format("<lane target=\"note:{}\"/>", i + 1);
    EXPECT_EQ(error_of(doc("<window length=\"4\"/>" + lanes, " ppq=\"96\"")),
              "sequence: an event sequence holds at most 200000 lanes");
    std::string points = "<lane target=\"bend\">";
    for (std::size_t i = 0; i <= kMaxPoints; ++i) points += fmt::format("<point at=\"{}\" value=\"0\"/>", i);
    EXPECT_EQ(error_of(doc("<window length=\"4\"/>" + points + "</lane>", " ppq=\"96\"")),
              "sequence: an event sequence holds at most 200000 control points");
}

}  // namespace
}  // namespace velmora::event_xml
