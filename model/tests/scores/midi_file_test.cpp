/*
 * Builds parsed tracks in memory and checks how imported_events turns them into named tracks of
 * notes and controller lanes, with tallies of what was adjusted or left out. Most tests go through
 * map, which wraps imported_events with a division of 480, and compare notes by a reduced shape.
 * Tallies are lists of kind and count in which a kind that never occurred has no entry. The last
 * tests call the byte conversions and the label functions directly.
 */
#include "model/scores/midi_file.hpp"

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// The channel counts from 0 and fills the low four bits of the status byte, so it must stay below
// 16. Channel 9 here is the one shown as channel 10 in names and summaries.
MidiEvent on(std::uint64_t at, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity = 100) {
    return MidiEvent{Ticks{at},
                     MidiEvent::ChannelMessage{static_cast<std::uint8_t>(0x90 | channel), key, velocity}};
}
MidiEvent off(std::uint64_t at, std::uint8_t channel, std::uint8_t key) {
    return MidiEvent{Ticks{at}, MidiEvent::ChannelMessage{static_cast<std::uint8_t>(0x80 | channel), key, 0}};
}
MidiEvent message(std::uint64_t at, std::uint8_t status, std::uint8_t d1, std::uint8_t d2 = 0) {
    return MidiEvent{Ticks{at}, MidiEvent::ChannelMessage{status, d1, d2}};
}
// This helper and the three after it place their event at tick 0, so position in the vector is
// what orders them.
MidiEvent named(std::string name) { return MidiEvent{Ticks{0}, MidiEvent::TrackName{std::move(name)}}; }
MidiEvent tempo(std::uint32_t micros) { return MidiEvent{Ticks{0}, MidiEvent::SetTempo{micros}}; }
// The second number is a power of two, as in the MIDI event: 6 and 3 mean 6/8.
MidiEvent signature(std::uint8_t n, std::uint8_t p) {
    return MidiEvent{Ticks{0}, MidiEvent::TimeSignature{n, p}};
}
MidiEvent skipped(Omission kind) { return MidiEvent{Ticks{0}, MidiEvent::Skipped{kind}}; }

// The default end lies far past the events used with it, so it matters just for notes that are
// never released.
ParsedTrack track(std::vector<MidiEvent> events, std::uint64_t end = 10000) {
    return ParsedTrack{std::move(events), Ticks{end}};
}

// Leaves velocity and note id out of the comparison; a test that cares about those reads the note
// itself.
struct NoteShape {
    std::uint64_t start;
    std::uint64_t length;
    std::uint8_t key;
    std::uint8_t voice;
    friend bool operator==(const NoteShape&, const NoteShape&) = default;
};

std::vector<NoteShape> shapes(const ImportedTrack& t) {
    std::vector<NoteShape> out;
    for (const Note& n : t.events.notes())
        out.push_back({n.start.value, n.length.value, n.pitch.semitone, n.voice.value});
    return out;
}

// Returns 0 for a kind that is not in the list, so an absent entry and a zero count look the same
// to the caller.
std::uint64_t count(const ImportedEvents& e, Adjustment kind) {
    for (auto [k, n] : e.adjustments) {
        if (k == kind) return n;
    }
    return 0;
}
std::uint64_t count(const ImportedEvents& e, Omission kind) {
    for (auto [k, n] : e.omissions) {
        if (k == kind) return n;
    }
    return 0;
}

ImportedEvents map(std::uint16_t format, std::vector<ParsedTrack> tracks, std::uint16_t division = 480) {
    return imported_events(format, division, tracks);
}

TEST(ImportedEvents, PairsNotesAndCountsWhatItChanged) {
    struct Case {
        const char* name;
        std::vector<MidiEvent> events;
        // The tick at which a note still held is closed: a start at 100 with an end of 400 gives a
        // length of 300. A start at 400 gives 0, which is raised to 1 and tallied under both
        // StillSounding and NoLength.
        std::uint64_t end;
        // A second note-on for a held key closes the first note: starts at 0 and 96 with a release
        // at 144 give lengths 96 and 48. A note-on of velocity 0 is a release, so the later off at
        // 80 finds nothing to end and is not tallied. Keys 128 and 200 must vanish, not wrap into
        // seven bits, where 200 would become 72.
        std::vector<NoteShape> notes;
        // The whole list is compared, so an empty one asserts that nothing was tallied.
        std::vector<std::pair<Adjustment, std::uint64_t>> adjustments;
    };
    const Case cases[] = {
        {"restart",
         {on(0, 0, 60), on(96, 0, 60), off(144, 0, 60)},
         1000,
         {{0, 96, 60, 0}, {96, 48, 60, 0}},
         {{Adjustment::Restarted, 1}}},
        {"same tick", {on(10, 0, 60), off(10, 0, 60)}, 1000, {{10, 1, 60, 0}}, {{Adjustment::NoLength, 1}}},
        {"velocity 0 ends", {on(0, 0, 60), on(50, 0, 60, 0), off(80, 0, 60)}, 1000, {{0, 50, 60, 0}}, {}},
        {"still sounding", {on(100, 2, 64)}, 400, {{100, 300, 64, 2}}, {{Adjustment::StillSounding, 1}}},
        {"starts at end",
         {on(400, 0, 64)},
         400,
         {{400, 1, 64, 0}},
         {{Adjustment::StillSounding, 1}, {Adjustment::NoLength, 1}}},
        {"channel ten",
         {on(0, 9, 36), off(10, 9, 36)},
         1000,
         {{0, 10, 36, 9}},
         {{Adjustment::ChannelTen, 1}}},
        {"key above 127 makes no note",
         {on(0, 0, 200), off(10, 0, 200), on(0, 0, 128), off(10, 0, 128), on(0, 0, 60), off(5, 0, 60),
          on(5, 0, 127), off(9, 0, 127)},
         1000,
         {{0, 5, 60, 0}, {5, 4, 127, 0}},
         {}},
        {"velocity 1 makes a note", {on(0, 3, 60, 1), off(7, 3, 60)}, 1000, {{0, 7, 60, 3}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = map(1, {track(c.events, c.end)});
        ASSERT_EQ(e.tracks.size(), 1u);
        EXPECT_EQ(shapes(e.tracks[0]), c.notes);
        EXPECT_EQ(e.adjustments, c.adjustments);
        EXPECT_EQ(e.ppq, 480u);
        EXPECT_EQ(e.key, std::nullopt);
    }
}

// Both notes start at tick 0 and key 60 comes first, but key 64 is released at 20, before 60 at
// 30, so it takes id 0.
TEST(ImportedEvents, NoteIdsFollowTheOrderNotesEnd) {
    auto e = map(1, {track({on(0, 0, 60), on(0, 0, 64), off(20, 0, 64), off(30, 0, 60)})});
    ASSERT_EQ(e.tracks.size(), 1u);
    const auto* first = e.tracks[0].events.note(NoteId{0});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pitch, (Pitch{64, 0}));
    EXPECT_EQ(first->velocity, Level::from_midi(100));
}

TEST(ImportedEvents, TempoMeterAndSkippedEvents) {
    auto e = map(1, {track({tempo(500000), signature(0, 2), signature(6, 3), signature(3, 2),
                            skipped(Omission::Sysex), skipped(Omission::Sysex), on(0, 0, 60), off(1, 0, 60)}),
                     track({tempo(500000), tempo(400000), skipped(Omission::Lyrics)})});
    // 60,000,000 microseconds a minute over 500,000 a quarter gives 120. The later 400,000, which
    // would be 150, does not replace it.
    EXPECT_EQ(e.tempo, 120.0);
    EXPECT_EQ(e.tempo_changes, 2u);
    // The signature with 0 beats is passed over, 6/8 is the first one that can be used, and the
    // 3/4 after it changes nothing.
    EXPECT_EQ(e.meter, (Meter{6, 8}));
    EXPECT_EQ(e.omissions,
              (std::vector<std::pair<Omission, std::uint64_t>>{{Omission::Sysex, 2}, {Omission::Lyrics, 1}}));
    // The second track holds no notes or lanes and is dropped, yet its lyrics event is still in
    // the tally above.
    EXPECT_EQ(e.tracks.size(), 1u);

    // A tempo of 0 has no finite rate, so the result is 120.
    EXPECT_EQ(map(1, {track({tempo(0), on(0, 0, 1), off(1, 0, 1)})}).tempo, 120.0);
    // Power 6 would be sixty-fourth notes, one step past the limit. The meter is left empty, not
    // filled with a default.
    EXPECT_EQ(map(1, {track({signature(1, 6), on(0, 0, 1), off(1, 0, 1)})}).meter, std::nullopt);

    // The meters taken run from 1 to 32 beats of a whole to a thirty-second note.
    struct MeterCase {
        std::uint8_t numerator;
        std::uint8_t power;
        std::optional<Meter> meter;
    };
    for (const MeterCase& c : {MeterCase{1, 2, Meter{1, 4}}, MeterCase{32, 5, Meter{32, 32}},
                               MeterCase{7, 0, Meter{7, 1}}, MeterCase{33, 2, std::nullopt}}) {
        // The casts to int matter: a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << int{c.numerator} << "/2^" << int{c.power});
        EXPECT_EQ(map(1, {track({signature(c.numerator, c.power), on(0, 0, 1), off(1, 0, 1)})}).meter,
                  c.meter);
    }
}

TEST(ImportedEvents, ControllersBecomeLanesInKeyOrder) {
    auto e = map(1, {track({message(0, 0xB1, 7, 100), message(0, 0xB0, 74, 127), message(5, 0xB0, 0, 1),
                            message(5, 0xB0, 32, 1), message(6, 0xE0, 0, 64), message(7, 0xD0, 50),
                            message(8, 0xA0, 60, 10), message(9, 0xC0, 3)})});
    ASSERT_EQ(e.tracks.size(), 1u);
    const auto& lanes = e.tracks[0].events.lanes();
    // Eight messages give four lanes; the other four are the program change, the two bank selects
    // and the polyphonic pressure tallied below.
    ASSERT_EQ(lanes.size(), 4u);
    // Pressure arrives last of the messages that become lanes, at tick 7, and still comes first,
    // so lanes do not follow arrival order.
    EXPECT_EQ(lanes[0].target(), ControlTarget(ControlTarget::Pressure));
    EXPECT_EQ(lanes[0].points()[0].value, Level::from_midi(50));
    EXPECT_EQ(lanes[1].target(), ControlTarget(ControlTarget::Bend));
    // Bend bytes 0 and 64 form the 14-bit value 64 * 128 = 8192, which times 4 is 32768, the
    // middle of the 16-bit range.
    EXPECT_EQ(lanes[1].points()[0].value, Level{32768});
    EXPECT_EQ(lanes[2].target(), ControlTarget(ControlTarget::Timbre));
    EXPECT_EQ(lanes[3].target(), ControlTarget::for_cc(7));
    EXPECT_EQ(lanes[3].voice(), VoiceId{1});
    // The tally follows the order of the enum, not of arrival: the program change comes last in
    // the track and is listed first.
    EXPECT_EQ(e.omissions,
              (std::vector<std::pair<Omission, std::uint64_t>>{
                  {Omission::ProgramChanges, 1}, {Omission::BankSelects, 2}, {Omission::PolyPressure, 1}}));
    // The length reaches the last event that was kept, at 7. The omitted messages at 8 and 9 and
    // the track's end at 10000 do not stretch it.
    EXPECT_EQ(e.tracks[0].events.source().length, Ticks{7});
}

// A name and omitted messages are not enough to keep a track, but what was left out is still
// counted.
TEST(ImportedEvents, OnlyProgramChangesYieldNoTrack) {
    auto e = map(1, {track({named("Piano"), message(0, 0xC0, 1), message(0, 0xC0, 2)})});
    EXPECT_TRUE(e.tracks.empty());
    EXPECT_EQ(count(e, Omission::ProgramChanges), 2u);
}

TEST(ImportedEvents, NamesAndFormats) {
    // Format 0 splits by channel; a track name of spaces takes the default.
    auto zero = map(0, {track({named("  "), on(0, 0, 60), off(10, 0, 60), on(0, 9, 36), off(10, 9, 36)})});
    ASSERT_EQ(zero.tracks.size(), 2u);
    EXPECT_EQ(zero.tracks[0].name, "track 1 · ch 1");
    EXPECT_EQ(zero.tracks[1].name, "track 1 · ch 10");
    EXPECT_EQ(shapes(zero.tracks[1]), (std::vector<NoteShape>{{0, 10, 36, 9}}));

    auto one_channel = map(0, {track({on(0, 3, 60), off(10, 3, 60)})});
    ASSERT_EQ(one_channel.tracks.size(), 1u);
    // A format 0 track that uses a single channel keeps the plain name, with no channel suffix,
    // even when that channel is not the first.
    EXPECT_EQ(one_channel.tracks[0].name, "track 1");

    // Track numbers count dropped tracks too; the first name that is not blank wins.
    auto one = map(1, {track({named("Tempo")}),
                       track({named(""), named("Bass"), named("Other"), on(0, 0, 40), off(1, 0, 40)})});
    ASSERT_EQ(one.tracks.size(), 1u);
    EXPECT_EQ(one.tracks[0].name, "Bass");
    auto unnamed = map(1, {track({}), track({on(0, 0, 40), off(1, 0, 40)})});
    EXPECT_EQ(unnamed.tracks[0].name, "track 2");

    std::vector<ParsedTrack> three(3, track({on(0, 0, 60), off(1, 0, 60)}));
    // Format 2 holds independent patterns. Each becomes its own track and adds one to the tally,
    // hence 3.
    auto two = imported_events(2, 96, three);
    EXPECT_EQ(two.tracks.size(), 3u);
    EXPECT_EQ(count(two, Adjustment::Patterns), 3u);
}

TEST(ImportedTrack, NoteSummaryAndVoices) {
    auto e = map(1, {track({on(0, 0, 60), off(1, 0, 60), on(0, 9, 36), off(1, 9, 36), message(0, 0xB0, 7, 1),
                            message(0, 0xD9, 1)})});
    ASSERT_EQ(e.tracks.size(), 1u);
    // The lanes are controller 7 on channel 0 and pressure on channel 9. Channels are printed
    // counting from 1.
    EXPECT_EQ(e.tracks[0].note(), "2 notes · 2 lanes · ch 1, 10");
    auto single = map(1, {track({on(0, 0, 60), off(1, 0, 60)})});
    // One note takes the singular, and the lane part is left out when there are no lanes.
    EXPECT_EQ(single.tracks[0].note(), "1 note · ch 1");
    // A zero second argument gives no track, while 960 with no content gives a valid one whose
    // length is held at one tick.
    EXPECT_FALSE(imported_track("x", 0, {}, {}).has_value());
    auto empty = imported_track("x", 960, {}, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->note(), "0 notes");
    EXPECT_EQ(empty->events.source().length, Ticks{1});
}

TEST(MidiBytes, NarrowVelocityAndControlFromStatus) {
    // The lowest level becomes 1, because a note-on with velocity 0 would be read as a release.
    EXPECT_EQ(narrow_velocity(Level{0}), 1);
    EXPECT_EQ(narrow_velocity(Level{65535}), 127);
    EXPECT_EQ(narrow_velocity(Level{32768}), 64);

    // The data bytes are passed without the status byte, whose low four bits supply the voice:
    // 0xB3 gives voice 3.
    const std::uint8_t cc74[] = {74, 127};
    auto timbre = control_from_status(0xB3, cc74);
    ASSERT_TRUE(timbre);
    EXPECT_EQ(std::get<0>(*timbre), ControlTarget(ControlTarget::Timbre));
    EXPECT_EQ(std::get<1>(*timbre), Level{65535});
    EXPECT_EQ(std::get<2>(*timbre), VoiceId{3});

    const std::uint8_t bank[] = {0, 5};
    // Controller 0 converts like an ordinary one here, although imported_events tallies it as a
    // bank select and makes no lane.
    EXPECT_EQ(std::get<0>(*control_from_status(0xB0, bank)), ControlTarget::for_cc(0));
    const std::uint8_t centre[] = {0, 64};
    EXPECT_EQ(std::get<1>(*control_from_status(0xE0, centre)), Level{32768});
    const std::uint8_t top[] = {0x7F, 0x7F};
    // The largest bend is 16383 * 4 = 65532, short of the 65535 that a 7-bit value of 127 reaches.
    EXPECT_EQ(std::get<1>(*control_from_status(0xE0, top)), Level{65532});
    const std::uint8_t one[] = {64};
    EXPECT_EQ(std::get<0>(*control_from_status(0xD0, one)), ControlTarget(ControlTarget::Pressure));
    // Channel pressure reads its one data byte, whatever follows it.
    const std::uint8_t pressure_then_more[] = {127, 0};
    EXPECT_EQ(std::get<1>(*control_from_status(0xDF, pressure_then_more)), Level{65535});
    EXPECT_EQ(std::get<2>(*control_from_status(0xDF, pressure_then_more)), VoiceId{15});
    // Controllers and bend need two data bytes and pressure needs one; shorter data gives an empty
    // result, as does a note status.
    EXPECT_FALSE(control_from_status(0xB0, one));
    EXPECT_FALSE(control_from_status(0xE0, one));
    EXPECT_FALSE(control_from_status(0xD0, {}));
    EXPECT_FALSE(control_from_status(0x90, cc74));
}

TEST(ImportLabels, EveryKindAndErrorReadsExactly) {
    const std::pair<Adjustment, const char*> adjustments[] = {
        {Adjustment::StillSounding, "notes still sounding at the end of their track"},
        {Adjustment::Restarted, "notes restarted before they ended"},
        {Adjustment::NoLength, "notes with no length, given one tick"},
        {Adjustment::ChannelTen, "channel 10 notes · imported as an ordinary voice"},
        {Adjustment::Patterns, "patterns laid at the same start"},
        {Adjustment::QuarterTones,
         "quarter-tone notes we couldn't read · our MusicXML reader has no place for them"},
        {Adjustment::DrumNotes, "drum notes · imported at the pitch they're written at"},
        {Adjustment::GraceNotes, "grace notes · given a length of their own"},
        {Adjustment::ClipGrid, "notes moved onto the clip's grid"},
        {Adjustment::OpenTies, "ties that never ended · closed at the end of the part"},
        {Adjustment::Repeats, "repeated sections · imported once, as written rather than as played"},
        {Adjustment::ScoreGrid, "notes moved onto the score's grid"},
        {Adjustment::BentNotes, "bent notes · written at their nearest key"},
        {Adjustment::ControllerLanes, "controller lanes · a score has no place for them"},
        {Adjustment::ModalKeys, "modal keys · kept as the major or minor signature they share"},
        {Adjustment::LoopWindow, "the clip's loop window · a score prints the material, not the trim"},
    };
    for (std::size_t i = 0; i < std::size(adjustments); ++i) {
        // Ties each enum value to its row, so inserting or reordering kinds means changing this
        // table in step.
        EXPECT_EQ(static_cast<std::size_t>(adjustments[i].first), i);
        EXPECT_EQ(label(adjustments[i].first), adjustments[i].second);
    }
    const std::pair<Omission, const char*> omissions[] = {
        {Omission::ProgramChanges, "program changes · pick the instrument yourself"},
        {Omission::BankSelects, "bank selects"},
        {Omission::PolyPressure, "polyphonic aftertouch"},
        {Omission::Sysex, "sysex messages"},
        {Omission::Markers, "markers"},
        {Omission::Lyrics, "lyrics"},
        {Omission::TextEvents, "text events"},
        {Omission::OtherMeta, "meta events we don't read"},
        {Omission::Unrecognised, "messages we don't recognise"},
        {Omission::UnreadNotes, "notes in the file we couldn't read · check them in your notation program"},
        {Omission::Hairpins, "crescendo and diminuendo marks"},
        {Omission::Ornaments, "trills and ornaments · play them out if you need them"},
        {Omission::ChordSymbols, "chord symbols"},
    };
    for (std::size_t i = 0; i < std::size(omissions); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(omissions[i].first), i);
        EXPECT_EQ(label(omissions[i].first), omissions[i].second);
    }
    const std::tuple<EventImportError, const char*, const char*> errors[] = {
        {EventImportError::of(EventImportError::NoReader), "no midi reader is available",
         "no midi reader is available"},
        {EventImportError::of(EventImportError::NotAnEventFile), "this isn't an event file we can read",
         "this isn't an event file we can read"},
        {EventImportError::of(EventImportError::TimedInTimecode),
         "this file is timed in timecode, not in beats", "this file is timed in timecode, not in beats"},
        {EventImportError::unreadable("No such file or directory (os error 2)"), "couldn't read that file",
         "couldn't read that file: No such file or directory (os error 2)"},
    };
    // The label is the fixed text. The display adds the system's message after a colon for an
    // unreadable file and equals the label for the other errors.
    for (const auto& [error, text, shown] : errors) {
        EXPECT_EQ(error.label(), text);
        EXPECT_EQ(error.display(), shown);
    }
}

}  // namespace
}  // namespace velmora
