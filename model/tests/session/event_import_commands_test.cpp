/*
 * Exercises importing parsed event parts into a session, checking the resulting tracks, clips,
 * undo operations, ledger and report. The helpers build a small session, a file with a chosen
 * number of identical parts, and a plan that pairs destinations with parts by position. Import
 * tests pass these through a harness edit, then read the session back. The last test queries a
 * plain session directly for the destinations and notes offered before an import.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/scores/imported.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace event_import_commands_test {
namespace {

using devices::Domain;
using import::ImportDestination;

// Existing tracks hold ids 10 to 12 and new ids start at 100, so an import cannot collide with
// them. Id 77, used below, belongs to no track.
constexpr TrackId kKeys = 10;
constexpr TrackId kVox = 11;
constexpr TrackId kBus = 12;

// Parts of 3840 ticks (four quarter notes at 960 ppq).
ImportedEvents midi_file(std::optional<double> tempo, std::size_t parts = 2) {
    ImportedEvents e;
    e.tempo = tempo;
    e.ppq = 960;
    for (std::size_t i = 0; i < parts; ++i) {
        auto seq =
            EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {test::note(0, 0, 960)}, {});
        // The sequence is dereferenced unchecked, so the segment and note above must stay valid
        // input for create. Names count from 1, so the part at index 3 is "Part 4".
        e.tracks.push_back(ImportedTrack{std::move(*seq), "Part " + std::to_string(i + 1)});
    }
    return e;
}

// Adopting the tempo is off by default, and adopting the key has to be switched on by the caller.
// Every plan places its import at sample 96000, which is 2 seconds, or four quarter notes at 120
// BPM.
velmora::import::ImportPlan plan(std::vector<ImportDestination> destinations, bool adopt_tempo = false) {
    import::ImportPlan p;
    p.name = "song.mid";
    p.at = Samples{96000};
    p.adopt_tempo = adopt_tempo;
    // Each row carries its part index, so destination i receives part i. A skipped or refused
    // destination uses up its part and does not shift the later ones.
    for (std::size_t i = 0; i < destinations.size(); ++i) p.rows.push_back({destinations[i], i});
    return p;
}

// The three tracks cover the cases that matter to an import: Keys accepts events, Vox is not in
// the event domain, and Bus is in the event domain but has the bus role.
Session studio() {
    Session s = Session::blank(1, "Song");
    s.tracks[kKeys] = testing::lane(kKeys, "Keys", Domain::Events);
    s.tracks[kVox] = testing::lane(kVox, "Vox");
    s.tracks[kBus] = testing::lane(kBus, "Bus", Domain::Events);
    s.tracks[kBus].role = TrackRole::Bus;
    s.track_order = {kKeys, kVox, kBus};
    s.next_id = 100;
    return s;
}

velmora::import::ImportReport run(testing::SessionHarness& h, const ImportedEvents& e,
                                  const import::ImportPlan& p) {
    return h.edit([&](Session& s, gui::Context<Session>& cx) { return s.import_events(e, p, 0, cx); });
}

// Lists the operations of the latest undo entry in the order they apply. The undo stack must not
// be empty, because back() on an empty vector is undefined.
std::vector<std::string> kinds(const Session& s) {
    std::vector<std::string> out;
    for (const SessionOp& op : s.undo_stack.back().forward) out.emplace_back(op.kind());
    return out;
}

TEST(ImportEvents, TakesTheTempoFirstAndTimesPartsByIt) {
    struct Case {
        std::optional<double> file_tempo;
        bool adopt;
        double session_tempo_after;
        // Expected clip length in samples at 48000 per second. Four quarter notes at 90 BPM last 4
        // * 60 / 90 = 2.667 seconds, giving 128000; at 120 BPM they last 2 seconds, giving 96000.
        std::uint64_t length;
        // True when the import must open with a settings change. That needs both adoption and a
        // resulting tempo different from the session's 120, so adopting 120 adds no such
        // operation.
        bool settings;
    };
    const Case cases[] = {
        {90.0, true, 90.0, 128000, true},
        {90.0, false, 120.0, 96000, false},
        {120.0, true, 120.0, 96000, false},
        {0.0, true, 20.0, 576000, true},                                        // held to 20 BPM
        {std::numeric_limits<double>::quiet_NaN(), true, 120.0, 96000, false},  // counts as 120
        {std::nullopt, true, 120.0, 96000, false},
    };
    for (const Case& c : cases) {
        // A fresh harness for each case restarts the tempo at 120 and keeps the undo stack at
        // exactly one entry.
        testing::SessionHarness h(studio());
        run(h, midi_file(c.file_tempo, 1), plan({ImportDestination::new_track()}, c.adopt));
        const Session& s = h.read();
        ASSERT_EQ(s.undo_stack.size(), 1u);
        EXPECT_EQ(s.undo_stack.back().description, "Imported song.mid");
        EXPECT_EQ(s.tempo.value, c.session_tempo_after);
        const auto ops = kinds(s);
        // The settings change has to come first because the part's length is measured at the tempo
        // in force after it.
        EXPECT_EQ(ops.front(), c.settings ? "SetProjectSettings" : "AddTrack");
        const Track& made = s.tracks.at(s.track_order.back());
        EXPECT_EQ(made.name, "Part 1");
        ASSERT_EQ(made.clips.size(), 1u);
        EXPECT_EQ(made.clips[0].timeline, (TimelineSegment{Samples{96000}, Samples{c.length}}));
        EXPECT_EQ(made.clips[0].name, "Part 1");
    }
}

TEST(ImportEvents, KeyTakenOnlyWhenItDiffers) {
    ImportedEvents e = midi_file(std::nullopt, 1);
    e.key = Key{};  // the project's own key
    import::ImportPlan p = plan({ImportDestination::new_track()});
    p.adopt_key = true;
    testing::SessionHarness same(studio());
    run(same, e, p);
    EXPECT_EQ(kinds(same.read()).front(), "AddTrack");
    // E minor differs from the session's key, so the same plan now produces a settings change.
    e.key = Key::parse("E minor");
    testing::SessionHarness other(studio());
    run(other, e, p);
    EXPECT_EQ(kinds(other.read()).front(), "SetProjectSettings");
    EXPECT_EQ(other.read().key, *Key::parse("E minor"));
}

TEST(ImportEvents, DestinationsThatCannotTakeEventsAreDropped) {
    Session start = studio();
    // The old clip spans 11520 ticks, twelve quarter notes, which is 288000 samples at 120 BPM.
    // The import covers 96000 to 192000, so material remains on both sides of it.
    start.tracks[kKeys].clips = {Clip::event(1, "old", {Samples{0}, Samples{288000}},
                                             *EventSequence::create({Ticks{0}, Ticks{11520}, 960}, {}, {}))};
    testing::SessionHarness h(start);
    const ImportedEvents e = midi_file(120.0, 5);
    run(h, e,
        plan({ImportDestination::existing(kBus), ImportDestination::existing(kVox),
              ImportDestination::existing(77), ImportDestination::existing(kKeys),
              ImportDestination::new_track()}));
    const Session& s = h.read();
    // All of it sits in one undo entry: the new track is made and named, the old clip is split and
    // trimmed to open the gap, and only then are the two clips added.
    EXPECT_EQ(kinds(s), (std::vector<std::string>{"AddTrack", "SetTrackName", "SplitClip", "SetClipTrim",
                                                  "AddClip", "AddClip"}));
    const auto& keys = s.tracks.at(kKeys).clips;
    ASSERT_EQ(keys.size(), 3u) << "the existing clip is cut around the import";
    EXPECT_EQ(keys[1].name, "Part 4");
    EXPECT_EQ(s.tracks.at(s.track_order.back()).clips[0].name, "Part 5");
    EXPECT_EQ(s.tracks.at(s.track_order.back()).name, "Part 5");
    EXPECT_TRUE(s.tracks.at(kVox).clips.empty());
}

TEST(ImportEvents, TheConformEntryOutlivesUndo) {
    Session start = studio();
    start.ledger = {LedgerEntry{0, LedgerKind::Marker, "you", "intro"},
                    LedgerEntry{200000, LedgerKind::Marker, "you", "chorus"}};
    testing::SessionHarness h(start);
    const auto report =
        run(h, midi_file(120.0), plan({ImportDestination::new_track(), ImportDestination::skip()}));
    // The skipped second part is left out of the track count. The tempo reads as not adopted
    // because the plan did not ask for it, even though it equals the session's.
    EXPECT_EQ(report.summary, "song.mid · 1 track · 120 BPM (not adopted)");
    // Finds the index of the first Conform entry, or nothing. The index is needed to check the
    // entry's position among its neighbours.
    const auto conform = [](const Session& s) {
        for (std::size_t i = 0; i < s.ledger.size(); ++i) {
            if (s.ledger[i].kind == LedgerKind::Conform) return std::optional<std::size_t>{i};
        }
        return std::optional<std::size_t>{};
    };
    const auto at = conform(h.read());
    ASSERT_TRUE(at);
    const LedgerEntry& entry = h.read().ledger[*at];
    EXPECT_EQ(entry.text, report.summary);
    EXPECT_EQ(entry.at, 96000u);
    EXPECT_EQ(entry.author, "you");
    // Between the entries at 0 (the marker and the import's revision) and the
    // marker at 200000.
    EXPECT_EQ(*at, 2u);
    EXPECT_EQ(h.read().ledger[*at + 1].text, "chorus");
    h.undo();
    EXPECT_TRUE(conform(h.read())) << "undo leaves the entry";
    // Undo does remove the imported track, leaving the original three, so the surviving ledger
    // entry is not a sign that undo did nothing.
    EXPECT_EQ(h.read().track_order.size(), 3u);
}

TEST(ImportEvents, NothingToImportReturnsTheReportAlone) {
    testing::SessionHarness h(studio());
    // A full copy taken before the import, so the later ledger comparison is against the old
    // state.
    const Session before = h.read();
    const auto report =
        run(h, midi_file(120.0), plan({ImportDestination::skip(), ImportDestination::existing(kVox)}));
    EXPECT_EQ(report.lines.front().label, "tracks");
    EXPECT_TRUE(h.read().undo_stack.empty());
    EXPECT_EQ(h.read().ledger, before.ledger) << "no Conform entry";
    // An import that places nothing must not use up ids either.
    EXPECT_EQ(h.read().next_id, 100u);
}

TEST(ImportEvents, NotesForTheSheet) {
    Session s = studio();
    EXPECT_EQ(s.event_destinations(), (std::vector<std::pair<TrackId, std::string>>{{kKeys, "Keys"}}));
    const ImportedEvents at90 = midi_file(90.0);
    EXPECT_EQ(s.import_tempo_note(at90), "sets the session to 90 BPM, from 120.");
    EXPECT_EQ(s.import_tempo_note(midi_file(120.0)), std::nullopt);
    EXPECT_EQ(s.import_tempo_note(midi_file(std::nullopt)), std::nullopt);
    // The note applies the same 20 BPM floor as the import, so it announces the tempo the session
    // would really get.
    EXPECT_EQ(s.import_tempo_note(midi_file(0.0)), "sets the session to 20 BPM, from 120.");
    const auto event_clip = [](ClipId id) {
        return Clip::event(id, "e", {Samples{0}, Samples{100}},
                           *EventSequence::create({Ticks{0}, Ticks{960}, 960}, {}, {}));
    };
    // With an event clip present, the note warns about re-timing instead of naming the old tempo.
    // One clip also checks the singular wording.
    s.tracks[kKeys].clips = {event_clip(1)};
    EXPECT_EQ(s.import_tempo_note(at90),
              "sets the session to 90 BPM, which re-times the 1 clip that counts in ticks.");
    // Filled slots count along with timeline clips: one clip plus two slots makes 3. The empty
    // slot and the media clip on Vox add nothing.
    s.tracks[kKeys].slots = {event_clip(2), std::nullopt, event_clip(3)};
    s.tracks[kVox].clips = {testing::media_clip(4, 0, 100)};
    EXPECT_EQ(s.import_tempo_note(at90),
              "sets the session to 90 BPM, which re-times the 3 clips that count in ticks.");

    ImportedEvents keyed = midi_file(std::nullopt);
    EXPECT_EQ(s.import_key_note(keyed), std::nullopt);
    // A default key equals the session's C major, so it gives no note, just as a file without a
    // key does.
    keyed.key = Key{};
    EXPECT_EQ(s.import_key_note(keyed), std::nullopt);
    keyed.key = Key::parse("Bb minor");
    EXPECT_EQ(s.import_key_note(keyed),
              "writes the session in B\u266d minor, from C major. Nothing moves \u2014 a key decides how the "
              "parts are "
              "spelled, not what they sound.");
}

}  // namespace
}  // namespace event_import_commands_test
}  // namespace velmora
