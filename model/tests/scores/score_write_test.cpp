/*
 * Writes note sequences out as MusicXML with write_parts and checks the result in two ways: parsed
 * turns the text back into score elements for a close look at bars, rests, ties and spelling, and
 * one test sends it through read_score to compare notes with notes. Positions are ticks at 960 to
 * the quarter, so a 4/4 bar is 3840 long. The remaining tests cover the helpers around the writer:
 * naming a length as a note value, naming the file and describing the export, limiting the range
 * of bars, and the token that tells whether the notes in a range have changed.
 */
#include "model/scores/score_write.hpp"

#include <gtest/gtest.h>

#include "model/scores/score_read.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// Voices count from 0 here and from 1 in the written text, so voice 1 comes out as "2". The
// velocity is the same for every note because no test here looks at it.
Note make_note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t key,
               std::uint8_t voice = 0, std::int16_t cents = 0) {
    Note n;
    n.id = NoteId{id};
    n.start = Ticks{start};
    n.length = Ticks{length};
    n.pitch = Pitch{key, cents};
    n.velocity = Level{40000};
    n.voice = VoiceId{voice};
    return n;
}

// The defaults give four 4/4 bars. The result of create is dereferenced at once, so the arguments
// have to be ones that it accepts.
EventSequence sequence(std::vector<Note> notes, std::uint64_t length = 4 * 3840, std::uint32_t ppq = 960,
                       std::vector<ControlLane> lanes = {}) {
    return *EventSequence::create(EventSegment{Ticks{0}, Ticks{length}, ppq}, std::move(notes),
                                  std::move(lanes));
}

std::vector<ScorePartInput> one_part(EventSequence seq) { return {ScorePartInput{"Piano", std::move(seq)}}; }

// Going through the text means that the tests see what was really written. A text that fails to
// parse is recorded as a failure and gives an empty score.
musicxml::Score parsed(const WrittenScore& written) {
    auto s = musicxml::parse(written.text);
    EXPECT_TRUE(s.has_value());
    return s ? *s : musicxml::Score{};
}

// Rests are notes too in this model, so they are included and count towards the sizes that the
// tests check. Attributes and backups are dropped.
std::vector<musicxml::Note> notes_of(const musicxml::Measure& m) {
    std::vector<musicxml::Note> out;
    for (const auto& item : m.items) {
        if (const auto* n = std::get_if<musicxml::Note>(&item)) out.push_back(*n);
    }
    return out;
}

// Default values throughout; the bars written with it come out in 4/4.
const ClockBasis kBasis{};

// A note of 5760 ticks from the start is cut at the bar line into 3840 and 1920, a whole and a
// half, and a rest fills the other 1920 of bar 2. The tie starts on the first piece and stops on
// the second.
TEST(WriteParts, CutsAtBarLinesAndTiesAcross) {
    const auto written =
        write_parts(one_part(sequence({make_note(0, 0, 5760, 60)})), 1, 2, kBasis, Grid::Sixteenths, {});
    EXPECT_TRUE(written.adjustments.empty());
    const auto score = parsed(written);
    ASSERT_EQ(score.parts.size(), 1u);
    ASSERT_EQ(score.part_list.size(), 1u);
    EXPECT_EQ(score.part_list[0].id, "P1");
    EXPECT_EQ(score.part_list[0].name, "Piano");
    const auto& measures = score.parts[0].measures;
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_EQ(measures[0].number, "1");
    const auto* a = std::get_if<musicxml::Attributes>(&measures[0].items[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->divisions, 960u);
    EXPECT_EQ(a->key, (musicxml::KeySignature{0, "major"}));
    EXPECT_EQ(a->time, (musicxml::TimeSignature{"4", "4"}));

    const auto first = notes_of(measures[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].duration, 3840u);
    EXPECT_EQ(first[0].value, (musicxml::NoteValue{musicxml::NoteType::Whole, 0}));
    EXPECT_TRUE(first[0].tie_start);
    EXPECT_FALSE(first[0].tie_stop);
    EXPECT_EQ(first[0].voice, "1");
    EXPECT_EQ(first[0].sound, (std::variant<musicxml::Pitch, musicxml::Unpitched, musicxml::Rest>{
                                  musicxml::Pitch{Letter::C, 0, 4}}));

    ASSERT_EQ(measures[1].number, "2");
    // Divisions, key and time are unchanged, so the second bar opens directly with its note.
    EXPECT_FALSE(std::holds_alternative<musicxml::Attributes>(measures[1].items[0]));
    const auto second = notes_of(measures[1]);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].duration, 1920u);
    EXPECT_EQ(second[0].value, (musicxml::NoteValue{musicxml::NoteType::Half, 0}));
    EXPECT_TRUE(second[0].tie_stop);
    EXPECT_FALSE(second[0].tie_start);
    EXPECT_TRUE(std::holds_alternative<musicxml::Rest>(second[1].sound));
    EXPECT_EQ(second[1].duration, 1920u);
    // These look at the raw text for the tie's notation mark and the DOCTYPE, which the checks on
    // the parsed score leave untouched.
    EXPECT_NE(written.text.find("<tied type=\"start\" />"), std::string::npos);
    EXPECT_NE(written.text.find("<!DOCTYPE score-partwise PUBLIC"), std::string::npos);
}

TEST(WriteParts, SpellsInTheBarsKeyAndRepeatsTheKeyOnlyWhenItChanges) {
    // Five flats in the signature, which is the -5 expected below. Key 61 is therefore written as
    // D flat in bar 1 and as C sharp in bar 4, once the key is C major.
    const Key d_flat = *Key::parse("Db major");
    const Key c_major{};
    const auto written = write_parts(
        one_part(sequence({make_note(0, 0, 960, 61), make_note(1, 3 * 3840, 960, 61)})), 1, 4, kBasis,
        Grid::Beats, {{Ticks{0}, d_flat}, {Ticks{3840}, d_flat}, {Ticks{3 * 3840}, c_major}});
    const auto score = parsed(written);
    const auto& m = score.parts[0].measures;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(std::get<musicxml::Attributes>(m[0].items[0]).key, (musicxml::KeySignature{-5, "major"}));
    EXPECT_FALSE(std::holds_alternative<musicxml::Attributes>(m[1].items[0]));
    EXPECT_FALSE(std::holds_alternative<musicxml::Attributes>(m[2].items[0]));
    // Only the key is set, so the comparison also proves that divisions and time are not repeated
    // in the bar where the key changes.
    musicxml::Attributes change;
    change.key = musicxml::KeySignature{0, "major"};
    EXPECT_EQ(std::get<musicxml::Attributes>(m[3].items[0]), change);
    EXPECT_EQ(std::get<musicxml::Pitch>(notes_of(m[0])[0].sound), (musicxml::Pitch{Letter::D, -1, 4}));
    EXPECT_EQ(std::get<musicxml::Pitch>(notes_of(m[3])[0].sound), (musicxml::Pitch{Letter::C, 1, 4}));

    // Before every key change the first one holds; minor keys take their signature.
    const auto later = parsed(write_parts(one_part(sequence({})), 1, 1, kBasis, Grid::Beats,
                                          {{Ticks{99999}, *Key::parse("F# minor")}}));
    EXPECT_EQ(std::get<musicxml::Attributes>(later.parts[0].measures[0].items[0]).key,
              (musicxml::KeySignature{3, "minor"}));
}

// The two numbers passed to write_parts are the first bar and how many bars to write, so 2 and 3
// give bars 2, 3 and 4.
TEST(WriteParts, RestsFillEveryVoiceAndBar) {
    // Notes outside the bars written: one voice of whole-bar rests.
    const auto empty = parsed(write_parts(one_part(sequence({make_note(0, 10 * 3840, 960, 60)}, 20 * 3840)),
                                          2, 3, kBasis, Grid::Beats, {}));
    const auto& m = empty.parts[0].measures;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].number, "2");
    for (const auto& bar : m) {
        const auto ns = notes_of(bar);
        ASSERT_EQ(ns.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<musicxml::Rest>(ns[0].sound));
        EXPECT_EQ(ns[0].duration, 3840u);
        EXPECT_EQ(ns[0].voice, "1");
    }

    // Two voices: a backup of one bar before the second; gaps filled; chords share a start.
    const auto two =
        parsed(write_parts(one_part(sequence({make_note(0, 960, 960, 60), make_note(1, 960, 480, 64),
                                              make_note(2, 0, 1920, 48, 1)})),
                           1, 1, kBasis, Grid::Beats, {}));
    // The eight items are the attributes, a rest of 960, key 60, key 64 as its chord member, a
    // rest, the backup, then the second voice's note and rest. The closing rest of voice 1 starts
    // at 1920, after the longer chord member, and so lasts 1920. The backup takes the cursor back
    // the full 3840, which works because each voice fills its bar exactly.
    const auto& items = two.parts[0].measures[0].items;
    ASSERT_EQ(items.size(), 8u);
    const auto& rest = std::get<musicxml::Note>(items[1]);
    EXPECT_TRUE(std::holds_alternative<musicxml::Rest>(rest.sound));
    EXPECT_EQ(rest.duration, 960u);
    EXPECT_FALSE(std::get<musicxml::Note>(items[2]).chord);
    EXPECT_TRUE(std::get<musicxml::Note>(items[3]).chord);
    EXPECT_EQ(std::get<musicxml::Note>(items[4]).duration, 1920u);  // to the bar's end
    EXPECT_EQ(std::get<musicxml::Backup>(items[5]).duration, 3840u);
    EXPECT_EQ(std::get<musicxml::Note>(items[6]).voice, "2");
    EXPECT_EQ(std::get<musicxml::Note>(items[7]).duration, 1920u);
}

TEST(WriteParts, FindingsOfGridBendsLanesAndWindow) {
    // A lane with a single value is enough to be reported under ControllerLanes.
    auto lane = lane_from_values(ControlTarget::for_cc(1), VoiceId{0},
                                 std::vector<std::pair<Ticks, Level>>{{Ticks{0}, Level{1}}});
    // Notes 1 and 2 start and end on beats, so the two ScoreGrid findings belong to notes 0 and 3.
    // Both bent notes count, even the one at 40 cents whose key does not change. Note 3 runs far
    // past the 3840 ticks of the sequence, which is the LoopWindow finding.
    auto seq = sequence({make_note(0, 10, 950, 60), make_note(1, 960, 960, 62, 0, 40),
                         make_note(2, 1920, 960, 64, 0, 60), make_note(3, 1920, 99999, 65)},
                        3840, 960, {lane});
    const auto written = write_parts(one_part(std::move(seq)), 1, 1, kBasis, Grid::Beats, {});
    EXPECT_EQ(written.adjustments,
              (std::vector<std::pair<Adjustment, std::uint64_t>>{{Adjustment::ScoreGrid, 2},
                                                                 {Adjustment::BentNotes, 2},
                                                                 {Adjustment::ControllerLanes, 1},
                                                                 {Adjustment::LoopWindow, 1}}));
    const auto score = parsed(written);
    const auto ns = notes_of(score.parts[0].measures[0]);
    // 60 moved to 0 (length 960); 62 + 40 cents stays 62; 64 + 60 cents is written 65.
    ASSERT_GE(ns.size(), 3u);
    EXPECT_EQ(std::get<musicxml::Pitch>(ns[1].sound).step, Letter::D);
    EXPECT_EQ(std::get<musicxml::Pitch>(ns[2].sound), (musicxml::Pitch{Letter::F, 0, 4}));
}

// Four bars are asked for, yet without a part there is nothing to hold them, and the document must
// still parse.
TEST(WriteParts, NoPartsGiveAnEmptyPartList) {
    const auto written = write_parts({}, 1, 4, kBasis, Grid::Beats, {});
    const auto score = parsed(written);
    EXPECT_TRUE(score.part_list.empty());
    EXPECT_TRUE(score.parts.empty());
    EXPECT_NE(written.text.find("<score-partwise version=\"4.0\">"), std::string::npos);
}

TEST(WriteParts, ReadingBackKeepsOnGridNotes) {
    // Starts and lengths are all multiples of 240, the sixteenth, so nothing should move. The set
    // covers the hard cases: notes 3 and 4 share a start but not a length, notes 5 and 6 cross a
    // bar line and must be joined again from tied pieces, and voice 3 is used while voice 2 is
    // empty.
    const std::vector<Note> notes = {
        make_note(0, 0, 960, 60),         make_note(1, 960, 480, 62),
        make_note(2, 1440, 480, 61),      make_note(3, 1920, 1920, 64),
        make_note(4, 1920, 960, 67),      make_note(5, 3840 + 960, 5760, 70),
        make_note(6, 0, 3840 * 2, 36, 1), make_note(7, 3840 * 2, 720, 38, 1),
        make_note(8, 0, 240, 84, 3),
    };
    const auto written = write_parts(one_part(sequence(notes)), 1, 4, kBasis, Grid::Sixteenths, {});
    auto back = read_score(written.text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(back->ppq, 960u);
    EXPECT_EQ(back->meter, (Meter{4, 4}));
    EXPECT_EQ(back->key, Key{});
    ASSERT_EQ(back->tracks.size(), 1u);
    EXPECT_EQ(back->tracks[0].name, "Piano");
    // Leaves out the id and the velocity, so the round trip makes no promise about them. Both
    // lists are sorted because the order may differ after reading.
    auto shape = [](const Note& n) { return std::tuple{n.start, n.length, n.pitch.semitone, n.voice}; };
    std::vector<std::tuple<Ticks, Ticks, std::uint8_t, VoiceId>> expected;
    std::vector<std::tuple<Ticks, Ticks, std::uint8_t, VoiceId>> got;
    for (const Note& n : notes) expected.push_back(shape(n));
    for (const Note& n : back->tracks[0].events.notes()) got.push_back(shape(n));
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]) << i << ": " << std::get<0>(got[i]).value << " "
                                       << std::get<1>(got[i]).value << " " << int(std::get<2>(got[i]));
    }
    // An empty list also shows that every tie the writer opened was closed again and that no value
    // fell between ticks.
    EXPECT_EQ(back->adjustments, (std::vector<std::pair<Adjustment, std::uint64_t>>{}));
}

// The arguments are a length and the length of a quarter in the same unit. One dot makes a value
// 1.5 times as long and two make it 1.75 times: 720 is an eighth of 480 with one dot, and 3360 a
// half of 1920 with two. Lengths without a name give no value, among them 640, anything outside
// the range from a 64th to a double-dotted whole such as 30 or 7680, a length of 0, and a quarter
// of 0.
TEST(NoteValue, NamesWholeDottedAndDoubleDottedValues) {
    using T = musicxml::NoteType;
    struct Case {
        std::uint64_t d;
        std::uint64_t q;
        std::optional<musicxml::NoteValue> value;
    };
    const Case cases[] = {
        {480, 960, {{T::Eighth, 0}}}, {720, 960, {{T::Eighth, 1}}},   {640, 960, std::nullopt},
        {3840, 960, {{T::Whole, 0}}}, {5760, 960, {{T::Whole, 1}}},   {6720, 960, {{T::Whole, 2}}},
        {3360, 960, {{T::Half, 2}}},  {1680, 960, {{T::Quarter, 2}}}, {60, 960, {{T::SixtyFourth, 0}}},
        {30, 960, std::nullopt},      {7680, 960, std::nullopt},      {0, 960, std::nullopt},
        {1, 0, std::nullopt},         {1, 1, {{T::Quarter, 0}}},      {3, 2, {{T::Quarter, 1}}},
        {7, 2, {{T::Half, 2}}},       {1, 3, {{T::Eighth, 0}}},       {3, 4, {{T::Eighth, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(note_value(c.d, c.q), c.value) << c.d << " at " << c.q;

    // A rest of length 0 is raised to a duration of 1, which has no note name at 960 to the
    // quarter.
    const auto rest = rest_note(0, VoiceId{2}, 960);
    EXPECT_TRUE(std::holds_alternative<musicxml::Rest>(rest.sound));
    EXPECT_EQ(rest.duration, 1u);
    EXPECT_EQ(rest.voice, "3");
    EXPECT_EQ(rest.value, std::nullopt);
}

TEST(ScoreNames, FileNameSummaryAndPages) {
    // Slashes and backslashes become dashes, then spaces and dashes are stripped from both ends. A
    // name with nothing left, such as "/" or " - ", falls back to "score".
    const std::pair<const char*, const char*> names[] = {
        {"  A/B  ", "A-B.musicxml"},  {"/", "score.musicxml"},         {"", "score.musicxml"},
        {"--x\\y--", "x-y.musicxml"}, {"Verse 1", "Verse 1.musicxml"}, {" - ", "score.musicxml"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(score_file_name(in).text(), out) << in;

    ScoreExport e{score_file_name("Song"), "", {{Adjustment::ScoreGrid, 3}, {Adjustment::BentNotes, 1}}, 4};
    EXPECT_EQ(e.note("Song.musicxml"),
              "WROTE Song.musicxml · 4 bars · 3 notes moved onto the score's grid · 1 bent notes · written "
              "at their "
              "nearest key");
    // The summary shows the name it is passed, not the one stored in the export, and uses the
    // singular for one bar.
    e.bars = 1;
    e.adjustments.clear();
    EXPECT_EQ(e.note("x"), "WROTE x · 1 bar");

    // A first bar of 0 becomes 1, a count of 0 becomes 8 and a count of 50 is cut to 32.
    EXPECT_EQ(Measures::create(0, 0), (Measures{1, 8}));
    EXPECT_EQ(Measures::create(3, 50), (Measures{3, 32}));
    EXPECT_EQ(Measures::create(2, 5), (Measures{2, 5}));
}

TEST(Token, ChangesOnlyForNotesInItsBars) {
    const std::vector<Note> base = {make_note(0, 0, 960, 60), make_note(1, 3840, 960, 62),
                                    make_note(2, 7680, 960, 64)};
    // Covers bar 2 alone, ticks 3840 up to 7680. Of the base notes only the one at index 1 lies
    // there; the last one starts exactly at 7680, just past the bar.
    const auto token_of = [](std::vector<Note> notes) {
        return token(sequence(std::move(notes), 12000), 2, 1, 4, 4);
    };
    const auto t = token_of(base);
    EXPECT_EQ(t, token_of(base));
    const auto with = [&](std::size_t i, Note changed) {
        auto copy = base;
        copy[i] = changed;
        return copy;
    };
    // One field changes at a time, so start, length, key and voice are each shown to affect the
    // token by themselves.
    EXPECT_NE(t, token_of(with(1, make_note(1, 3841, 960, 62))));
    EXPECT_NE(t, token_of(with(1, make_note(1, 3840, 961, 62))));
    EXPECT_NE(t, token_of(with(1, make_note(1, 3840, 960, 63))));
    EXPECT_NE(t, token_of(with(1, make_note(1, 3840, 960, 62, 1))));
    EXPECT_EQ(t, token_of(with(0, make_note(0, 10, 20, 70))));
    EXPECT_EQ(t, token_of(with(2, make_note(2, 7690, 20, 70))));
    // Same notes and same first bar, but two bars instead of one.
    EXPECT_NE(t, token(sequence(base, 12000), 2, 2, 4, 4));

    // FNV-1a 64 of from = 1 and count = 1 with no notes, byte by byte.
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Sixteen bytes are two 64-bit numbers with the low byte first, so the ones sit at bytes 0 and
    // 8. The meter adds no bytes of its own. Each byte is mixed in before the multiplication, as
    // FNV-1a requires, and pinning the value shows up any change in the layout of what is hashed.
    for (int i = 0; i < 16; ++i) {
        h ^= (i == 0 || i == 8) ? 1u : 0u;
        h *= 0x100000001b3ull;
    }
    EXPECT_EQ(token(sequence({}), 1, 1, 4, 4), h);
}

}  // namespace
}  // namespace velmora
