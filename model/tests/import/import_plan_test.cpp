#include "model/import/import_plan.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/scores/imported.hpp"
#include "model/testing/builders.hpp"

namespace velmora::import {
namespace {

// A part holding `notes` notes and `lanes` controller lanes.
ImportedTrack part(std::string name, std::uint64_t notes, std::uint8_t lanes = 0) {
    std::vector<Note> list;
    for (std::uint64_t i = 0; i < notes; ++i) list.push_back(test::note(i, i * 10, 10));
    std::vector<ControlLane> controllers;
    for (std::uint8_t i = 0; i < lanes; ++i) {
        controllers.emplace_back(ControlTarget::for_cc(i), VoiceId{0}, std::vector<ControlPoint>{});
    }
    return *imported_track(std::move(name), 960, std::move(list), std::move(controllers));
}

ImportedEvents file() {
    ImportedEvents e;
    e.tracks = {part("Piano", 4, 1), part("Bass", 2), part("Drums", 5)};
    e.ppq = 960;
    return e;
}

ImportPlan plan(std::vector<ImportDestination> destinations) {
    ImportPlan p;
    p.name = "song.mid";
    for (std::size_t i = 0; i < destinations.size(); ++i) p.rows.push_back(ImportRow{destinations[i], i});
    return p;
}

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

TEST(ImportReport, SkippedPartsAndTheSummary) {
    const auto none = ImportReport::of(file(), plan({ImportDestination::skip(), ImportDestination::skip()}),
                                       kSession, Key{});
    EXPECT_EQ(texts(none), (std::vector<std::string>{"tracks 0 0", "notes on tracks you skipped 11 2"}));
    EXPECT_EQ(none.summary, "song.mid · 0 tracks");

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
    EXPECT_EQ(kept.summary,
              "song.mid · 1 track · 20 BPM (not adopted) · 3 tempo changes not kept · 14 messages not kept");
    EXPECT_EQ(kept.count(ConformKind::Dropped), 3u + 7u + 12u + 2u);
    EXPECT_EQ(kept.count(ConformKind::Approximated), 7u);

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
    EXPECT_EQ(same.count(ConformKind::Approximated), 4u);
    EXPECT_EQ(ImportReport::of(e, p, kSession, Key{}).lines[3].label, "tempo · the session is now 120 BPM");
    e.tempo = 1200.0;
    EXPECT_EQ(ImportReport::of(e, p, kSession, Key{}).lines[3].label, "tempo · the session is now 999 BPM");
}

}  // namespace
}  // namespace velmora::import
