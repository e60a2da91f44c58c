/*
 * Checks the path from an imported event file to what the user is told about it. Small builders
 * make a three-part file and a plan whose rows send parts to tracks; the tests step and set those
 * destinations, read the inspection rows shown for the file, and compare the report made from
 * file, plan, session clock and session key. The expected counts are sums over the builder's note
 * and lane numbers, so a change to file() changes expectations in several tests.
 */
#include "model/import/import_plan.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/scores/imported.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"

namespace velmora::import {
namespace {

// A part holding `notes` notes and `lanes` controller lanes.
ImportedTrack part(std::string name, std::uint64_t notes, std::uint8_t lanes = 0) {
    // Notes follow one another without gaps, ten ticks each, so a part of n notes ends at tick n ×
    // 10.
    std::vector<Note> list;
    for (std::uint64_t i = 0; i < notes; ++i) list.push_back(test::note(i, i * 10, 10));
    std::vector<ControlLane> controllers;
    for (std::uint8_t i = 0; i < lanes; ++i) {
        controllers.emplace_back(ControlTarget::for_cc(i), VoiceId{0}, std::vector<ControlPoint>{});
    }
    return *imported_track(std::move(name), 960, std::move(list), std::move(controllers));
}

// Holds 4 + 2 + 5 = 11 notes and a single controller lane, on the piano.
ImportedEvents file() {
    ImportedEvents e;
    e.tracks = {part("Piano", 4, 1), part("Bass", 2), part("Drums", 5)};
    e.ppq = 960;
    return e;
}

// Row i takes its destination from the list and its source from part i. A list shorter than the
// file leaves the later parts without a row, and the report counts those as skipped.
ImportPlan plan(std::vector<ImportDestination> destinations) {
    ImportPlan p;
    p.name = "song.mid";
    for (std::size_t i = 0; i < destinations.size(); ++i) p.rows.push_back(ImportRow{destinations[i], i});
    return p;
}

// Flattens each line to "label count kind" so that a whole report compares as a list of strings.
// The kind is printed as its number: 0 for preserved, 1 for approximated, 2 for dropped.
std::vector<std::string> texts(const ImportReport& r) {
    std::vector<std::string> out;
    for (const ConformLine& l : r.lines) {
        out.push_back(l.label + " " + std::to_string(l.count) + " " +
                      std::to_string(static_cast<int>(l.kind)));
    }
    return out;
}

const ClockBasis kSession{};  // 120 BPM, 4/4

TEST(ArrivalChoice, Labels) {
    EXPECT_EQ(label(ArrivalChoice::Split), "split to mono tracks");
    EXPECT_EQ(label(ArrivalChoice::Keep), "keep as one track");
}

TEST(ArrivalChoice, BlurbsCountTheChannels) {
    EXPECT_EQ(blurb(ArrivalChoice::Split, 2), "2 tracks, one per channel — separate sources");
    EXPECT_EQ(blurb(ArrivalChoice::Keep, 6), "one 6-channel track — one piece of material");
}

TEST(ImportDestinations, CycleLabelsAndSetting) {
    // Two tracks share the name Bass, so stepping has to go by track id; a search by name would
    // stick on the first of them.
    const std::vector<std::pair<TrackId, std::string>> three{{1, "Piano"}, {2, "Bass"}, {3, "Bass"}};
    // new track → 1 → 2 → 3 → skip → new track, each with its label.
    std::vector<std::string> seen;
    ImportDestination d = ImportDestination::new_track();
    // There are five stops, three tracks plus new track and skip, so the sixth entry shows the
    // cycle coming back to its start.
    for (int i = 0; i < 6; ++i) {
        seen.push_back(destination_label(d, three));
        d = next_destination(d, three);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"new track", "Piano", "Bass", "Bass", "skip", "new track"}));
    EXPECT_EQ(next_destination(ImportDestination::existing(2), three), ImportDestination::existing(3));

    // Without candidates new track and skip alternate; a removed track is "gone" and steps to skip.
    EXPECT_EQ(next_destination(ImportDestination::new_track(), {}), ImportDestination::skip());
    EXPECT_EQ(next_destination(ImportDestination::skip(), {}), ImportDestination::new_track());
    EXPECT_EQ(destination_label(ImportDestination::existing(9), three), "gone");
    EXPECT_EQ(next_destination(ImportDestination::existing(9), three), ImportDestination::skip());

    ImportPlan p = plan({ImportDestination::new_track(), ImportDestination::new_track()});
    p.rows.push_back(ImportRow{ImportDestination::new_track(), 1});  // a second row of source 1
    // The first argument is a row index, not a source number: row 2 also reads source 1 and must
    // keep its own destination.
    p.set_destination(1, ImportDestination::existing(2));
    EXPECT_EQ(p.rows[1].destination, ImportDestination::existing(2));
    EXPECT_EQ(p.rows[2].destination, ImportDestination::new_track());
    const ImportPlan before = p;
    // The plan has three rows, so index 7 is out of range and the call must leave the plan as it
    // was.
    p.set_destination(7, ImportDestination::skip());
    EXPECT_EQ(p, before);
}

std::vector<std::string> rows_text(const std::vector<InspectionRow>& rows) {
    std::vector<std::string> out;
    for (const InspectionRow& r : rows) out.push_back(r.label + ": " + r.value);
    return out;
}

TEST(Inspection, RowsOfAFile) {
    ClockBasis session96;
    session96.tempo = Tempo::from(96.0);
    ImportedEvents e = file();  // three parts, 11 notes, 960 ppq
    e.tempo = 120.0;
    e.tempo_changes = 2;
    // The last row adds up the messages of both kinds, 12 + 3 = 15.
    e.omissions = {{Omission::ProgramChanges, 12}, {Omission::Sysex, 3}};
    // The longest part ends at 50 ticks: 50 / 960 × 60 / 96 × 48000 = 1562.5, rounded up to 1563
    // samples at the session's tempo, 32.6 ms.
    EXPECT_EQ(rows_text(inspection(e, session96)),
              (std::vector<std::string>{"tracks: 3 parts", "notes: 11", "length: 0:00:00.033",
                                        "resolution: 960 ppq", "tempo: 120 BPM · the session is 96",
                                        "tempo changes: 2 · not kept", "not kept: 15 messages"}));

    // 1920 ticks at 480 ppq in a 120 BPM, 48 kHz session: 96 000 samples, two seconds.
    ImportedEvents one;
    one.ppq = 480;
    one.tracks = {*imported_track("Lead", 480, {test::note(0, 0, 1920)}, {})};
    EXPECT_EQ(rows_text(inspection(one, kSession)),
              (std::vector<std::string>{"tracks: 1", "notes: 1", "length: 0:00:02.000", "resolution: 480 ppq",
                                        "tempo: not stated"}));

    struct TempoCase {
        double file;
        std::string shown;
    };
    // A file tempo is held to the range 20 to 999 before it is shown. The session's tempo is added
    // just when the two differ, so 120 stands alone.
    const TempoCase tempos[] = {
        {0.0, "20 BPM · the session is 120"}, {1200.0, "999 BPM · the session is 120"}, {120.0, "120 BPM"}};
    for (const TempoCase& c : tempos) {
        one.tempo = c.file;
        // Index 4 is the tempo row, after tracks, notes, length and resolution.
        EXPECT_EQ(inspection(one, kSession)[4].value, c.shown) << c.file;
    }

    // With zero ticks per quarter note there is no valid divisor for a length, yet the rows must
    // still appear, with the length at zero.
    ImportedEvents none;
    none.ppq = 0;
    EXPECT_EQ(rows_text(inspection(none, kSession)),
              (std::vector<std::string>{"tracks: 0 parts", "notes: 0", "length: 0:00:00.000",
                                        "resolution: 0 ppq", "tempo: not stated"}));
}

TEST(ImportReport, SkippedPartsAndTheSummary) {
    // The plan skips two parts and has no row for the drums, yet the drums count as skipped too: 4
    // + 2 + 5 = 11 notes.
    const auto none = ImportReport::of(file(), plan({ImportDestination::skip(), ImportDestination::skip()}),
                                       kSession, Key{});
    EXPECT_EQ(texts(none), (std::vector<std::string>{"tracks 0 0", "notes on tracks you skipped 11 2"}));
    EXPECT_EQ(none.summary, "song.mid · 0 tracks");

    // Rows are counted, not distinct parts. Piano, drums and the second piano row make 3 tracks, 4
    // + 5 + 4 = 13 notes and 1 + 1 = 2 controller lanes, and the bass leaves 2 skipped notes. The
    // row for source 9 adds nothing to any count.
    ImportPlan twice =
        plan({ImportDestination::new_track(), ImportDestination::skip(), ImportDestination::existing(4)});
    twice.rows.push_back(ImportRow{ImportDestination::new_track(), 0});  // the piano again
    twice.rows.push_back(ImportRow{ImportDestination::new_track(), 9});  // no such part
    const auto report = ImportReport::of(file(), twice, kSession, Key{});
    EXPECT_EQ(texts(report), (std::vector<std::string>{"tracks 3 0", "notes 13 0", "controller lanes 2 0",
                                                       "notes on tracks you skipped 2 2"}));
    EXPECT_EQ(report.summary, "song.mid · 3 tracks");
}

TEST(ImportReport, TempoKeyMeterAndTallies) {
    ImportedEvents e = file();
    e.tempo = 0.0;  // shown as 20
    e.meter = Meter{3, 4};
    e.key = Key::parse("A minor");
    e.tempo_changes = 3;
    e.omissions = {{Omission::ProgramChanges, 12}, {Omission::Lyrics, 2}};
    e.adjustments = {{Adjustment::NoLength, 4}};
    // Just the piano is placed, so the bass and drums give the 2 + 5 = 7 skipped notes expected
    // below.
    ImportPlan p = plan({ImportDestination::new_track()});
    const auto kept = ImportReport::of(e, p, kSession, Key{});
    EXPECT_EQ(texts(kept), (std::vector<std::string>{
                               "tracks 1 0",
                               "notes 4 0",
                               "controller lanes 1 0",
                               "the file's 20 BPM · playing at the session's 120 1 1",
                               "the file's A minor · written in the session's C major 1 1",
                               "the file's 3/4 · counted in the session's 4/4 1 1",
                               "notes with no length, given one tick 4 1",
                               "tempo changes · the import will drift from bar one 3 2",
                               "notes on tracks you skipped 7 2",
                               "program changes · pick the instrument yourself 12 2",
                               "lyrics 2 2",
                           }));
    // The summary folds the omissions into one number, 12 + 2 = 14, and names the tempo but not
    // the key or meter differences.
    EXPECT_EQ(kept.summary,
              "song.mid · 1 track · 20 BPM (not adopted) · 3 tempo changes not kept · 14 messages not kept");
    // count adds up the counts of the lines of that kind, not the number of lines. The
    // approximated total is 1 + 1 + 1 for tempo, key and meter, plus 4 notes given a length.
    EXPECT_EQ(kept.count(ConformKind::Dropped), 3u + 7u + 12u + 2u);
    EXPECT_EQ(kept.count(ConformKind::Approximated), 7u);

    // Adopting turns the tempo and key lines from approximated into preserved ones. They keep
    // positions 3 and 4, after tracks, notes and controller lanes.
    p.adopt_tempo = true;
    p.adopt_key = true;
    const auto adopted = ImportReport::of(e, p, kSession, Key{});
    EXPECT_EQ(texts(adopted)[3], "tempo · the session is now 20 BPM 1 0");
    EXPECT_EQ(texts(adopted)[4], "key · the session is now in A minor 1 0");
    EXPECT_EQ(adopted.summary,
              "song.mid · 1 track · 20 BPM (adopted) · 3 tempo changes not kept · 14 messages not kept");

    // The session's own tempo and key: no line without adopting, a preserved
    // line with it.
    e.tempo = 120.0;
    e.key = Key{};
    e.meter.reset();
    const auto same = ImportReport::of(e, plan({ImportDestination::new_track()}), kSession, Key{});
    // The tempo, key and meter lines are gone, so the four notes with no length are what remains
    // approximated.
    EXPECT_EQ(same.count(ConformKind::Approximated), 4u);
    // p still has both adopt flags set from above, which is why the tempo line appears here
    // although the tempos are equal.
    EXPECT_EQ(ImportReport::of(e, p, kSession, Key{}).lines[3].label, "tempo · the session is now 120 BPM");
    // The adopted tempo is held to the same upper limit as the one shown for inspection.
    e.tempo = 1200.0;
    EXPECT_EQ(ImportReport::of(e, p, kSession, Key{}).lines[3].label, "tempo · the session is now 999 BPM");
}

}  // namespace
}  // namespace velmora::import
