/*
 * Feeds MusicXML text built in memory to read_score and checks the ticks, keys, velocities, tempo,
 * meter, names and tallies that come back. The builders nest: note strings go into measure,
 * measures go into score as the contents of one part each, and read_ok passes the finished
 * document to the reader. The results are reduced by shapes and count, so that a case states just
 * the values it is about. Adjustments tally content that was changed on the way in, omissions
 * tally content that was left out, and a refused document yields an error that is compared whole.
 * The preflight counts are tested apart from the reader, on loose fragments that need not be
 * well-formed.
 */
#include "model/scores/score_read.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace score_read_test {
namespace {

// A partwise score whose parts hold the given measure contents.
std::string score(const std::vector<std::string>& parts, const std::string& part_list = "") {
    // The XML declaration and the DOCTYPE go in front of every document built here, so each of
    // these cases also takes the reader past them.
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
        "\"http://www.musicxml.org/dtds/partwise.dtd\">\n<score-partwise version=\"4.0\"><part-list>" +
        part_list + "</part-list>";
    // Ids count from P1 in the order of the parts. A caller that passes a part_list must use the
    // same ids for its names to reach the parts, as the "P2" entry for Violin does.
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += fmt::format("<part id=\"P{}\">{}</part>", i + 1, parts[i]);
    return out + "</score-partwise>";
}

// The content is pasted in as it stands, so attributes such as divisions must come before the
// notes that rely on them.
std::string measure(const std::string& content, int number = 1) {
    return fmt::format("<measure number=\"{}\">{}</measure>", number, content);
}

// Sets how many duration units make a quarter note: with divisions(2), a duration of 3 is a dotted
// quarter.
std::string divisions(int d) { return fmt::format("<attributes><divisions>{}</divisions></attributes>", d); }

// The extra markup lands ahead of the pitch, which is where MusicXML wants <chord/>. Elements that
// belong behind the duration, such as ties and voices, need note_after instead.
std::string note(const std::string& step, int octave, int duration, const std::string& extra = "") {
    return fmt::format(
        "<note>{}<pitch><step>{}</step><octave>{}</octave></pitch><duration>{}</duration></note>", extra,
        step, octave, duration);
}

std::string note_after(const std::string& step, int octave, int duration, const std::string& after) {
    return fmt::format(
        "<note><pitch><step>{}</step><octave>{}</octave></pitch><duration>{}</duration>{}</note>", step,
        octave, duration, after);
}

// The part of a note that the placement cases compare: start and length in ticks, the key as a
// semitone number and the voice counted from 0. Ids, velocities and cents are left out, so a
// change in those does not show up here.
struct NoteShape {
    std::uint64_t start;
    std::uint64_t length;
    std::uint8_t key;
    std::uint8_t voice;
    friend bool operator==(const NoteShape&, const NoteShape&) = default;
};

// Keeps the order of the track's notes, so comparing two lists fixes the order of notes as well as
// their values.
std::vector<NoteShape> shapes(const ImportedTrack& t) {
    std::vector<NoteShape> out;
    for (const Note& n : t.events.notes())
        out.push_back({n.start.value, n.length.value, n.pitch.semitone, n.voice.value});
    return out;
}

// Looks up one kind in a tally of pairs. A kind that is absent gives 0, so this can't tell a
// missing entry from one with a count of 0; tests that care compare the whole vector.
template <class Kind>
std::uint64_t count(const std::vector<std::pair<Kind, std::uint64_t>>& tally, Kind kind) {
    for (auto [k, n] : tally) {
        if (k == kind) return n;
    }
    return 0;
}

// A refusal is recorded as a test failure together with its message, but the test runs on with an
// empty result, since EXPECT does not stop it and the function has to return a value.
ImportedEvents read_ok(const std::string& text) {
    auto r = read_score(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? std::move(*r) : ImportedEvents{};
}

// Preflight works on raw text, and its counts are the note elements and the decimal alterations,
// in that order. A note counts once its name is followed by a delimiter, so "<notehead>" and a
// "<note" at the very end of the text give nothing. An alteration counts when a dot stands before
// a closing tag: 1.0 counts though its value is whole, while the unclosed 1.5 does not. In the
// last case both openings see the same dot before the one closing tag, which makes two.
TEST(Preflight, CountsNoteElementsAndDecimalAlterations) {
    struct Case {
        std::string_view text;
        Preflight counts;
    };
    const Case cases[] = {
        {"<note>", {1, 0}},
        {"<note/><note\tx=''/><note\n>", {3, 0}},
        {"<note\xC2\xA0>", {1, 0}},
        {"<notations><notehead>", {0, 0}},
        {"<note", {0, 0}},
        {"<note><note", {1, 0}},
        {"<alter>0.5</alter><alter>-1</alter><alter>1.0</alter>", {0, 2}},
        {"<alter>0.5</alter><alter>1.5", {0, 1}},
        {"<alter><alter>.</alter>", {0, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(preflight(c.text), c.counts) << c.text;
}

// The expected ppq is the smallest multiple of the divisions' least common multiple that reaches
// 960, up to a ceiling of 67200. For 2, 3, 5 and 7 the common multiple is 210; four times that is
// 840, which is too low, so 1050 is chosen. For 7 alone it is 138 * 7 = 966. Divisions of 0 leave
// the ppq at 960, and 67201 is over the ceiling.
TEST(ReadScore, ChoosesThePpqFromEveryDivisions) {
    struct Case {
        std::vector<int> divisions;
        std::uint32_t ppq;
        // Serves as a flag: the check asks whether the tally is above 0 and does not compare its
        // size.
        std::uint64_t clip_grid;
    };
    const Case cases[] = {
        {{480, 360}, 1440, 0}, {{1024}, 1024, 0},   {{2, 3, 5, 7}, 1050, 0}, {{1}, 960, 0},
        {{12}, 960, 0},        {{7}, 966, 0},       {{1920}, 1920, 0},       {{0}, 960, 0},
        {{67201}, 67200, 1},   {{50000}, 50000, 0},
    };
    for (const auto& c : cases) {
        // Each divisions value gets a part of its own, so a case with several shows that the ppq
        // is worked out across all parts rather than from the first.
        std::vector<std::string> parts;
        for (int d : c.divisions) parts.push_back(measure(divisions(d) + note("C", 4, 1)));
        auto e = read_ok(score(parts));
        EXPECT_EQ(e.ppq, c.ppq) << fmt::format("{}", fmt::join(c.divisions, ","));
        EXPECT_EQ(count(e.adjustments, Adjustment::ClipGrid) > 0, c.clip_grid > 0 && c.ppq == 67200);
    }
}

// Each case reads a single part and compares its notes in ticks, at 960 to the quarter where the
// divisions divide that. A cursor carries the position: notes and rests move it on, chord members
// do not. In the chord case the first note lasts 2 quarters and its companions 1, and the next
// note starts at 1920, so the first note's length decides.
TEST(ReadScore, PlacesNotesOnTicks) {
    struct Case {
        const char* name;
        std::string part;
        std::vector<NoteShape> notes;
        // The exact tally of values that did not fall on a tick; it can exceed the number of
        // notes, as in the case with two notes and a tally of 4.
        std::uint64_t clip_grid;
    };
    // Some expected values, worked out. The backup of 5 quarters from 3840 stops at 0 instead of
    // going negative, so E starts at 0, and the forward of 2 then puts G at 2880. Transposing D4
    // gives 62 - 2 - 12 = 48. C12 would be key 156 and C-3 would be -24, so they are held to 127
    // and 0. The grace note gets 240 ticks and pushes the main note back without shortening it.
    // Off the grid, both lengths are kept at 1 tick although the cursor has not yet moved a whole
    // tick.
    const Case cases[] = {
        {"dotted quarter at divisions 2",
         measure(divisions(2) + note("C", 4, 3) + note("D", 4, 1)),
         {{0, 1440, 60, 0}, {1440, 480, 62, 0}},
         0},
        {"a third of a quarter",
         measure(divisions(3) + note("C", 4, 1) + note("C", 4, 1)),
         {{0, 320, 60, 0}, {320, 320, 60, 0}},
         0},
        {"chords start together",
         measure(divisions(1) + note("C", 4, 2) + note("E", 4, 1, "<chord/>") + note("G", 4, 1, "<chord/>") +
                 note("B", 4, 1, "<chord/>") + note("D", 5, 1)),
         {{0, 1920, 60, 0}, {0, 960, 64, 0}, {0, 960, 67, 0}, {0, 960, 71, 0}, {1920, 960, 74, 0}},
         0},
        {"grace note takes a sixteenth",
         measure(divisions(8) + "<note><grace/><pitch><step>D</step><octave>4</octave></pitch></note>" +
                 note("C", 4, 8)),
         {{0, 240, 62, 0}, {240, 960, 60, 0}},
         0},
        {"alter and voice",
         measure(divisions(1) +
                 "<note><pitch><step>F</step><alter>1</alter><octave>3</octave></pitch><duration>1</duration>"
                 "<voice> +2 </voice></note>"),
         {{0, 960, 54, 1}},
         0},
        {"backup and forward",
         measure(divisions(1) + note("C", 4, 4) + "<backup><duration>5</duration></backup>" +
                 note("E", 4, 1) + "<forward><duration>2</duration></forward>" + note("G", 4, 1)),
         {{0, 3840, 60, 0}, {0, 960, 64, 0}, {2880, 960, 67, 0}},
         0},
        {"rests move the cursor",
         measure(divisions(1) + "<note><rest/><duration>2</duration></note>" + note("C", 4, 1)),
         {{1920, 960, 60, 0}},
         0},
        {"transpose",
         measure("<attributes><divisions>1</divisions><transpose><chromatic>-2</chromatic>"
                 "<octave-change>-1</octave-change></transpose></attributes>" +
                 note("D", 4, 1)),
         {{0, 960, 48, 0}},
         0},
        {"held to 0..127",
         measure(divisions(1) + note("C", 12, 1) + note("C", -3, 1)),
         {{0, 960, 127, 0}, {960, 960, 0, 0}},
         0},
        {"off the tick grid",
         measure(divisions(100000) + note("C", 4, 1) + note("D", 4, 1)),
         {{0, 1, 60, 0}, {0, 1, 62, 0}},
         4},
        {"content outside a measure",
         divisions(1) + note("C", 4, 1) + "<harmony/>" + measure(note("D", 4, 1)),
         {{0, 960, 60, 0}, {960, 960, 62, 0}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = read_ok(score({c.part}));
        ASSERT_EQ(e.tracks.size(), 1u);
        EXPECT_EQ(shapes(e.tracks[0]), c.notes);
        EXPECT_EQ(count(e.adjustments, Adjustment::ClipGrid), c.clip_grid);
        // No case may leave an omission, not even the <harmony/> that stands outside a measure;
        // inside a measure the same element is tallied under ChordSymbols.
        EXPECT_EQ(e.omissions, (std::vector<std::pair<Omission, std::uint64_t>>{}));
    }
}

// The joined note keeps the start of the first piece and gets the sum of the lengths, so two whole
// notes of 3840 ticks become one of 7680. OpenTies counts the starts that never met their stop.
TEST(ReadScore, TiesJoinNotesOfOneVoiceAndKey) {
    const auto tied = [](const std::string& voice, const std::string& type) {
        return note_after("C", 4, 4, "<tie type=\"" + type + "\"/><voice>" + voice + "</voice>");
    };
    auto joined =
        read_ok(score({measure(divisions(1) + tied("1", "start"), 1) + measure(tied("1", "stop"), 2)}));
    EXPECT_EQ(shapes(joined.tracks[0]), (std::vector<NoteShape>{{0, 7680, 60, 0}}));
    EXPECT_EQ(count(joined.adjustments, Adjustment::OpenTies), 0u);

    // The voices differ, so both notes stay as written. The tally is 1: the open start is counted
    // and the stop without a partner adds nothing.
    auto apart =
        read_ok(score({measure(divisions(1) + tied("1", "start"), 1) + measure(tied("2", "stop"), 2)}));
    EXPECT_EQ(shapes(apart.tracks[0]), (std::vector<NoteShape>{{0, 3840, 60, 0}, {3840, 3840, 60, 1}}));
    EXPECT_EQ(count(apart.adjustments, Adjustment::OpenTies), 1u);

    // A note that both stops and starts a tie carries it on.
    auto chain = read_ok(
        score({measure(divisions(1) + tied("1", "start") +
                       note_after("C", 4, 4, "<tie type=\"stop\"/><tie type=\"start\"/><voice>1</voice>") +
                       tied("1", "stop"))}));
    EXPECT_EQ(shapes(chain.tracks[0]), (std::vector<NoteShape>{{0, 11520, 60, 0}}));

    // A stop closes the oldest open tie of its voice and key.
    const auto started = note_after("C", 4, 1, "<tie type=\"start\"/><voice>1</voice>");
    // Three quarters on one key, starting at 0, 960 and 1920. The stop joins the first of them,
    // whose length becomes 960 + 960 = 1920, a sum of lengths that does not stretch to the end of
    // the third note at 2880. The middle note is left open, hence the tally of 1.
    auto oldest = read_ok(score({measure(divisions(1) + started + started +
                                         note_after("C", 4, 1, "<tie type=\"stop\"/><voice>1</voice>"))}));
    EXPECT_EQ(shapes(oldest.tracks[0]), (std::vector<NoteShape>{{0, 1920, 60, 0}, {960, 960, 60, 0}}));
    EXPECT_EQ(count(oldest.adjustments, Adjustment::OpenTies), 1u);

    // Cue notes carry no ties.
    auto cue = read_ok(
        score({measure(divisions(1) + tied("1", "start") +
                       "<note><cue/><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration>"
                       "<tie type=\"stop\"/><voice>1</voice></note>")}));
    EXPECT_EQ(cue.tracks[0].events.notes().size(), 2u);
    EXPECT_EQ(count(cue.adjustments, Adjustment::OpenTies), 1u);
}

// A dynamics mark lasts until another replaces it, while a dynamics attribute on a note is a
// percentage of velocity 90 and holds for that note alone. So E gets 90/127, and the F after it is
// back at 112/127.
TEST(ReadScore, DynamicsSetVelocities) {
    auto e = read_ok(
        score({measure(divisions(1) + note("C", 4, 1) +
                       "<direction><direction-type><dynamics><ff/></dynamics></direction-type></direction>" +
                       note("D", 4, 1) +
                       "<note dynamics=\"100\"><pitch><step>E</step><octave>4</octave>"
                       "</pitch><duration>1</duration></note>" +
                       "<direction><direction-type><dynamics><sfz/></dynamics></direction-type></direction>" +
                       note("F", 4, 1) +
                       "<note dynamics=\"0\"><pitch><step>G</step><octave>4</octave>"
                       "</pitch><duration>1</duration></note>" +
                       note("A", 4, 1))}));
    const auto& notes = e.tracks[0].events.notes();
    // Six note elements yield five notes, because G with dynamics 0 is dropped. From there on the
    // indexes skip G, and notes[4] is A.
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0].velocity, Level{41282});
    EXPECT_EQ(notes[1].velocity, Level::from_normalized(112.0f / 127.0f));
    EXPECT_EQ(notes[2].velocity, Level::from_normalized(100.0f / 100.0f * 90.0f / 127.0f));
    EXPECT_EQ(notes[3].velocity, Level::from_normalized(112.0f / 127.0f));
    // The note with dynamics 0 makes none but still moves the cursor.
    EXPECT_EQ(notes[4].start, Ticks{5 * 960});
}

// Score-wide values come from the first usable statement. The 7/12 meter is passed over for the
// 5/4 later in the same part, the second part's 3/4 and two sharps come too late, and its tempo of
// 0 does not displace the 90.
TEST(ReadScore, ScoreStatementsAndTallies) {
    const std::string first = measure(
        "<attributes><divisions>1</divisions><key><fifths>-3</fifths><mode>dorian</mode></key>"
        "<time><beats>7</beats><beat-type>12</beat-type></time></attributes>"
        "<direction><direction-type><wedge type=\"crescendo\"/></direction-type><sound "
        "tempo=\"90\"/></direction>"
        "<harmony><root><root-step>C</root-step></root></harmony>" +
        note("C", 4, 1) + "<sound tempo=\"90\"/><barline><repeat direction=\"backward\"/></barline>" +
        "<note><unpitched><display-step>E</display-step><display-octave>4</display-octave></unpitched>"
        "<duration>1</duration></note>" +
        "<attributes><time><beats>5</beats><beat-type>4</beat-type></time></attributes>");
    const std::string second = measure(
        "<attributes><divisions>1</divisions><key><fifths>2</fifths></key><time><beats>3</"
        "beats><beat-type>4</beat-type>"
        "</time></attributes><sound tempo=\"0\"/>" +
        note("C", 4, 1));
    auto e = read_ok(
        score({first, second}, "<score-part id=\"P2\"><part-name>  Violin  </part-name></score-part>"));
    EXPECT_EQ(e.tempo, 90.0);
    EXPECT_EQ(e.tempo_changes, 1u);
    EXPECT_EQ(e.meter, (Meter{5, 4}));
    EXPECT_EQ(e.key, Key::from_fifths(-3, false));
    ASSERT_EQ(e.tracks.size(), 2u);
    // With no entry in the part list a part is named by its position. A name that is given loses
    // its surrounding spaces.
    EXPECT_EQ(e.tracks[0].name, "Part 1");
    EXPECT_EQ(e.tracks[1].name, "Violin");
    // The unpitched note takes its key from the display position, E4 = 64, and shows up as
    // DrumNotes below.
    EXPECT_EQ(shapes(e.tracks[0])[1].key, 64);
    // Whole vectors are compared, so the order of the kinds matters and kinds that did not occur
    // must be absent. The order is not that of the score, where the key comes before the repeat
    // and the repeat before the drum note.
    EXPECT_EQ(e.adjustments,
              (std::vector<std::pair<Adjustment, std::uint64_t>>{
                  {Adjustment::DrumNotes, 1}, {Adjustment::Repeats, 1}, {Adjustment::ModalKeys, 1}}));
    EXPECT_EQ(e.omissions, (std::vector<std::pair<Omission, std::uint64_t>>{{Omission::Hairpins, 1},
                                                                            {Omission::ChordSymbols, 1}}));

    // Aeolian is read as minor, while dorian above keeps its signature as a major key and is
    // tallied under ModalKeys.
    auto minor = read_ok(score({measure(
        "<attributes><key><fifths>0</fifths><mode>aeolian</mode></key></attributes>" + note("C", 4, 1))}));
    EXPECT_EQ(minor.key, Key::from_fifths(0, true));
    // A key spelled out by steps has no fifths to use, so the next key statement counts. The
    // senza-misura time below is passed over in the same way.
    auto other =
        read_ok(score({measure("<attributes><key><key-step>C</key-step><key-alter>1</key-alter></key>"
                               "</attributes><attributes><key><fifths>1</fifths></key></attributes>" +
                               note("C", 4, 1))}));
    EXPECT_EQ(other.key, Key::from_fifths(1, false));
    auto senza =
        read_ok(score({measure("<attributes><time><senza-misura/></time></attributes><attributes><time>"
                               "<beats>6</beats><beat-type>8</beat-type></time></attributes>" +
                               note("C", 4, 1))}));
    EXPECT_EQ(senza.meter, (Meter{6, 8}));
}

TEST(ReadScore, UnreadNotesAndQuarterTones) {
    // A note with a decimal alteration is left out by the reader and counted twice.
    auto e =
        read_ok(score({measure(divisions(1) + note("C", 4, 1) +
                               "<note><pitch><step>D</step><alter>0.5</alter><octave>4</octave></pitch>"
                               "<duration>1</duration></note><note><pitch><step>H</step><octave>4</octave>"
                               "</pitch><duration>1</duration></note>")}));
    // The two are D with its decimal alteration and H, which is no step name. Only D also counts
    // as a quarter tone.
    EXPECT_EQ(count(e.omissions, Omission::UnreadNotes), 2u);
    EXPECT_EQ(count(e.adjustments, Adjustment::QuarterTones), 1u);

    // Nothing readable but notes lost: an empty result rather than a refusal.
    auto lost = read_score(score({measure("<note><pitch><step>C</step></pitch></note>")}));
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->tracks.empty());
    EXPECT_EQ(count(lost->omissions, Omission::UnreadNotes), 1u);
}

// Errors are compared by value, text included, so a change in the wording or in a reported
// position breaks these cases. Column 22 is the length of the text: 16 characters for the root tag
// and 6 for <part>.
TEST(ReadScore, Refusals) {
    struct Case {
        const char* name;
        std::string text;
        EventImportError error;
    };
    // The tags balance, so depth is the one ground for refusal: 70 elements under the root go past
    // the limit of 64.
    std::string deep = "<score-partwise>";
    for (int i = 0; i < 70; ++i) deep += "<a>";
    for (int i = 0; i < 70; ++i) deep += "</a>";
    deep += "</score-partwise>";
    const Case cases[] = {
        {"no notes", score({measure(divisions(1) + "<note><rest/><duration>4</duration></note>")}),
         EventImportError::of(EventImportError::NotAnEventFile)},
        {"no parts", score({}), EventImportError::of(EventImportError::NotAnEventFile)},
        {"not xml", "<score-partwise><part>",
         EventImportError::unreadable("Start-end tags mismatch at line 1 column 22")},
        {"empty", "", EventImportError::unreadable("No document element found at line 1 column 1")},
        {"timewise", "<score-timewise/>",
         EventImportError::unreadable(
             "the root element is <score-timewise>, and a partwise score's is <score-partwise>")},
        {"too deep", deep, EventImportError::unreadable("elements are nested more than 64 deep")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_score(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error) << r.error().display();
    }
}

// The two entities declared in the DOCTYPE must come back as the literal text of their references.
// Expanding them would put a local file's contents or a repeated string into the part name. The
// predefined &amp; is still decoded to a plain ampersand.
TEST(ReadScore, DeclaredEntitiesAreNeverExpanded) {
    const std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE score-partwise [<!ENTITY x SYSTEM \"file:///etc/passwd\">"
        "<!ENTITY big \"aaaaaaaaaa\">]><score-partwise><part-list><score-part "
        "id=\"P1\"><part-name>&x;&big;&amp;"
        "</part-name></score-part></part-list><part id=\"P1\">" +
        measure(note("C", 4, 1)) + "</part></score-partwise>";
    auto e = read_ok(text);
    ASSERT_EQ(e.tracks.size(), 1u);
    EXPECT_EQ(e.tracks[0].name, "&x;&big;&");
}

}  // namespace
}  // namespace score_read_test
}  // namespace velmora
