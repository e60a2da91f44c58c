/*
 * Commits operations to a session and checks what each commit leaves behind: the announced events,
 * the undo and redo records, the ledger, the history ids and the playback generation. Operations
 * go in through the harness's apply, group or edit, h.log collects the announcements in order, and
 * h.read() gives the resulting session. The log keeps growing until take_log empties it, so a test
 * that compares the whole log must empty it after its setup. Refused work is checked from the
 * other side: a copy of the session is taken first, and afterwards it must still match while the
 * log stays empty. The random test at the end joins these rules over long runs of accepted and
 * refused edits.
 */
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using testing::add_track;
using testing::lane;
using testing::media_clip;
using testing::SessionHarness;
using Log = std::vector<std::string>;

TEST(Transaction, AddTrackOnABlankSession) {
    SessionHarness h;
    const auto result = h.apply(add_track(1, "Audio 1"), 480);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "Added track Audio 1");
    // The order is part of the contract: first the change to the document, then the ledger, then
    // playback with its new generation, and the notify last. A single notify closes the commit
    // however many events it raised.
    EXPECT_EQ(h.log, (Log{"TrackAdded(1)", "LedgerChanged", "PlaybackChanged(1,full)", "notify"}));
    // Every subscriber sees the final state, from the first event on.
    for (const auto& state : h.states) EXPECT_EQ(state, "undo=1 redo=0 ledger=1 generation=1 landed=0");
    const Session& s = h.read();
    ASSERT_EQ(s.undo_stack.size(), 1u);
    // Ids start at 0 and next_history_id holds the one the next commit will take, so after one
    // commit the record has id 0 and the counter stands at 1.
    EXPECT_EQ(s.undo_stack[0].id, 0u);
    EXPECT_EQ(s.undo_stack[0].forward, std::vector<SessionOp>{SessionOp(add_track(1, "Audio 1"))});
    EXPECT_EQ(s.undo_stack[0].inverse, std::vector<SessionOp>{SessionOp(op::RemoveTrack{1})});
    EXPECT_EQ(s.ledger,
              (std::vector<LedgerEntry>{{480, LedgerKind::Revision, "you", "Added track Audio 1"}}));
    EXPECT_EQ(s.next_history_id, 1u);
}

TEST(Transaction, SetVolumeOnATrackWithAMediaClip) {
    Session initial = Session::blank(1, "Song");
    Track t = lane(1, "Vox");
    t.clips.push_back(media_clip(10, 0, 100));
    initial.tracks.emplace(1, t);
    initial.track_order = {1};
    SessionHarness h(std::move(initial));
    const auto result =
        h.edit([](Session& s, gui::Context<Session>& cx) { return s.set_volume(1, 0, cx, -6.0f); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "Set Vox volume to -6.0 dB");
    // A volume change asks playback for new parameters only, not a full rebuild, and raises Landed
    // for the track. It writes no ledger entry, so LedgerChanged is absent too.
    EXPECT_EQ(h.log, (Log{"PlaybackChanged(1,parameters)", "Landed(OneTrack(1),1)", "notify"}));
    EXPECT_TRUE(h.read().ledger.empty());

    h.take_log();
    ASSERT_TRUE(h.edit([](Session& s, gui::Context<Session>& cx) { return s.set_pan(1, 0, cx, 0.5f); }));
    EXPECT_EQ(h.log, (Log{"PlaybackChanged(2,parameters)", "notify"}));  // pan touches no waveform
}

TEST(Transaction, RefusalsLeaveNoTraceAndAnnounceNothing) {
    SessionHarness h;
    ASSERT_TRUE(h.apply(add_track(1, "A")));
    h.take_log();
    // This has to be a copy. h.read() gives a reference to the live session, and comparing that
    // with itself later would prove nothing.
    const Session before = h.read();

    // The second operation is refused: the first is rolled back.
    EXPECT_FALSE(h.group({add_track(2, "B"), op::SetVolume{9, 1.0f}}, "Two"));
    // Track 1 is the only track and already stands at index 0, so this move would change nothing.
    // That counts as a refusal, with the same wording as an operation whose target does not exist.
    const auto refused = h.edit([](Session& s, gui::Context<Session>& cx) {
        return s.try_apply(op::MoveTrack{1, 0}, 0, cx);
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason(), "MoveTrack was refused or would change nothing");
    const auto missing =
        h.edit([](Session& s, gui::Context<Session>& cx) { return s.set_volume(9, 0, cx, 1.0f); });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().reason(), "SetVolume was refused or would change nothing");
    // An empty group is refused rather than recorded as an undo step that does nothing;
    // apply_group_tracked gives no id for it.
    EXPECT_FALSE(h.group({}, "Nothing"));
    const auto tracked = h.edit(
        [](Session& s, gui::Context<Session>& cx) { return s.apply_group_tracked({}, "Nothing", 0, cx); });
    EXPECT_FALSE(tracked.has_value());
    h.edit(
        [](Session& s, gui::Context<Session>& cx) { s.apply_ignoring_refusal(op::RemoveTrack{7}, 0, cx); });
    h.redo();  // nothing to redo

    // The log was last emptied before the first refusal, so this one check covers every call since
    // then, including the ignored refusal and the redo on an empty stack.
    EXPECT_TRUE(h.log.empty());
    const Session& after = h.read();
    EXPECT_TRUE(testing::same_document_but_ledger(after, before));
    EXPECT_EQ(after.ledger, before.ledger);
    EXPECT_EQ(after.undo_stack, before.undo_stack);
    EXPECT_EQ(after.next_history_id, before.next_history_id);
    EXPECT_EQ(after.playback_generation, before.playback_generation);
}

TEST(Transaction, ApplyForwardNamesWhatWasRefused) {
    Session s = Session::blank(1, "x");
    EXPECT_EQ(s.apply_forward({}).error(), "empty transaction");
    // Adding track 1 succeeds, then SetSolo finds no track 2. The error names the operation that
    // failed, not the first of the batch, and the added track is taken out again.
    EXPECT_EQ(s.apply_forward({add_track(1, "A"), op::SetSolo{2, true}}).error(), "SetSolo");
    EXPECT_TRUE(s.tracks.empty());
    // A batch that leaves an invalid clip layout is refused under its last operation's name.
    Track overlapping = lane(3, "C");
    // The second clip starts at 50, before the first one, which starts at 0 and is 100 long, has
    // ended. Each operation in the batch is accepted by itself; only the check of the finished
    // layout fails.
    overlapping.clips = {media_clip(1, 0, 100), media_clip(2, 50, 100)};
    EXPECT_EQ(s.apply_forward(
                   {add_track(1, "A"), op::InsertTrack{overlapping, std::nullopt, 0}, op::SetSolo{1, true}})
                  .error(),
              "SetSolo");
    EXPECT_TRUE(s.tracks.empty());
    EXPECT_TRUE(s.track_order.empty());

    const auto landed =
        s.apply_forward({add_track(1, "A"), op::SetVolume{1, -3.0f}, op::SetTrackName{"B", 1}});
    ASSERT_TRUE(landed.has_value());
    // The batch takes its description from its last operation but its playback impact from the
    // strongest one: the added track needs a full rebuild, although the volume change alone would
    // need only parameters. There is one inverse per operation, yet only the added track yields an
    // event.
    EXPECT_EQ(landed->description, "Renamed A to B");
    EXPECT_TRUE(landed->revision);
    EXPECT_EQ(landed->playback, PlaybackImpact::FullRebuild);
    EXPECT_EQ(landed->inverses.size(), 3u);
    EXPECT_EQ(landed->events.size(), 1u);
}

TEST(Transaction, GroupRecordsKeepTheCallersDescription) {
    SessionHarness h;
    const auto id = h.edit([](Session& s, gui::Context<Session>& cx) {
        return s.apply_group_tracked({add_track(1, "A"), add_track(2, "B"), op::SetMuted{1, true}},
                                     "Two tracks", 7, cx);
    });
    // The first id is 0, so a caller must test whether the optional holds a value, not whether the
    // id is nonzero.
    EXPECT_EQ(id, std::optional<std::uint64_t>(0));
    EXPECT_EQ(h.log,
              (Log{"TrackAdded(1)", "TrackAdded(2)", "LedgerChanged", "PlaybackChanged(1,full)", "notify"}));
    const Session& s = h.read();
    ASSERT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(s.undo_stack[0].description, "Two tracks");
    // The inverses stand in the order of the forward operations, so they work only when taken from
    // the back. With RemoveTrack{1} run first, SetMuted{1, false} would no longer find its track.
    EXPECT_EQ(s.undo_stack[0].inverse,
              (std::vector<SessionOp>{op::RemoveTrack{1}, op::RemoveTrack{2}, op::SetMuted{1, false}}));
    EXPECT_EQ(s.ledger.back().text, "Two tracks");
}

TEST(Transaction, UndoAndRedo) {
    SessionHarness h;
    ASSERT_TRUE(h.apply(add_track(1, "A")));
    ASSERT_TRUE(h.apply(op::SetVolume{1, -6.0f}));
    ASSERT_TRUE(h.apply(op::SetTrackName{"B", 1}));
    EXPECT_EQ(h.read().next_history_id, 3u);
    EXPECT_EQ(h.read().undo_stack[2].id, 2u);
    h.take_log();

    h.undo(100);  // a ledger kind: "Undo: ..."
    EXPECT_EQ(h.log, (Log{"LedgerChanged", "HistoryStep(2,undo)", "notify"}));
    EXPECT_EQ(h.read().ledger.back(),
              (LedgerEntry{100, LedgerKind::Revision, "you", "Undo: Renamed A to B"}));
    EXPECT_EQ(h.read().track(1)->name, "A");
    h.take_log();

    h.undo(100);  // SetVolume carries no ledger flag
    EXPECT_EQ(h.log, (Log{"HistoryStep(1,undo)", "PlaybackChanged(3,parameters)", "notify"}));
    // The three entries are the added track, the rename and the undo of the rename. Neither the
    // volume change nor its undo adds one.
    EXPECT_EQ(h.read().ledger.size(), 3u);
    EXPECT_EQ(h.read().track(1)->volume_db, 0.0f);
    h.take_log();

    h.redo(200);
    // Generations only go up. The added track took 1 and the volume change 2, the undo took 3 and
    // this redo takes 4, although the volume is back at its value from generation 2. The rename
    // and its undo do not touch playback.
    EXPECT_EQ(h.log, (Log{"HistoryStep(1,redo)", "PlaybackChanged(4,parameters)", "notify"}));
    h.take_log();
    h.redo(200);
    EXPECT_EQ(h.log, (Log{"LedgerChanged", "HistoryStep(2,redo)", "notify"}));
    EXPECT_EQ(h.read().ledger.back().text, "Redo: Renamed A to B");
    EXPECT_EQ(h.read().undo_stack.back().id, 2u);  // the same record, with the same id
    EXPECT_EQ(h.read().next_history_id, 3u);       // undo and redo take no ids
    h.take_log();

    h.undo();
    h.undo();
    h.undo();
    EXPECT_TRUE(h.read().tracks.empty());
    EXPECT_EQ(h.log.back(), "notify");
    // Undoing the added track raises five entries: the removal, the ledger, the history step,
    // playback and notify. Counting back from the end finds the removal without spelling out the
    // two undos before it.
    EXPECT_EQ(h.log[h.log.size() - 5], "TrackRemoved(1)");
    EXPECT_EQ(h.read().redo_stack.size(), 3u);
    h.take_log();
    h.undo();  // nothing left: nothing happens
    EXPECT_TRUE(h.log.empty());

    ASSERT_TRUE(h.apply(add_track(5, "C")));  // a new commit empties the redo stack
    EXPECT_TRUE(h.read().redo_stack.empty());
    // Records 0 to 2 were undone and then dropped from the redo stack, but their ids are spent:
    // the new commit gets 3.
    EXPECT_EQ(h.read().undo_stack.back().id, 3u);
}

TEST(Transaction, AnUndoWhoseInverseIsRefusedLeavesEverythingInPlace) {
    SessionHarness h;
    ASSERT_TRUE(h.apply(add_track(1, "A")));
    ASSERT_TRUE(h.apply(add_track(2, "B")));
    ASSERT_TRUE(h.group({op::SetVolume{1, -6.0f}, op::SetVolume{2, -6.0f}}, "Both"));
    // Something outside history changed track 1 behind the record's back.
    h.edit([](Session& s, gui::Context<Session>&) { s.tracks.at(1).volume_db = 0.0f; });
    const Session before = h.read();
    h.take_log();
    // The inverses set both volumes back to 0 dB. Track 1 is already there, so its inverse would
    // change nothing and is refused, and the whole undo fails with it: track 2 stays at -6 dB and
    // the record stays on the undo stack.
    h.undo();
    EXPECT_TRUE(h.log.empty());
    const Session& after = h.read();
    EXPECT_TRUE(testing::same_document_but_ledger(after, before));
    EXPECT_EQ(after.ledger, before.ledger);
    EXPECT_EQ(after.undo_stack, before.undo_stack);
    EXPECT_TRUE(after.redo_stack.empty());
    EXPECT_EQ(after.playback_generation, before.playback_generation);
}

TEST(Transaction, AnUndoThatLeavesAnInvalidClipLayoutIsRepaired) {
    SessionHarness h;
    ASSERT_TRUE(h.apply(add_track(1, "A")));
    Track restored = lane(2, "B");
    restored.clips.push_back(media_clip(20, 0, 10));
    ASSERT_TRUE(h.apply(op::InsertTrack{restored, std::nullopt, 5}));
    // A picture clip put on audio lane 1 outside history keeps the layout invalid
    // whatever the undo does, so the undo is repaired.
    h.edit([](Session& s, gui::Context<Session>&) {
        Clip picture = media_clip(30, 0, 10);
        picture.content = MediaClip{1, StreamSelection::picture(0), {}};
        s.tracks.at(1).clips.push_back(picture);
    });
    const Session before = h.read();
    h.take_log();
    // The newest record is the insertion of track 2, and removing that track is acceptable in
    // itself. The layout check afterwards still finds the picture clip on track 1, so track 2
    // comes back and no redo record is made.
    h.undo();
    EXPECT_TRUE(h.log.empty());
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), before));
    EXPECT_EQ(h.read().undo_stack, before.undo_stack);
    EXPECT_TRUE(h.read().redo_stack.empty());
}

TEST(TransactionDeathTest, HistoryIdsExhausted) {
    SessionHarness h;
    h.edit([](Session& s, gui::Context<Session>&) {
        // With the counter at its maximum the commit must stop the process, since wrapping round
        // to 0 would hand out an id again. EXPECT_DEATH runs the commit in a child process.
        s.next_history_id = std::numeric_limits<std::uint64_t>::max();
    });
    EXPECT_DEATH((void)h.apply(add_track(1, "A")), "document history identity exhausted");
}

// Random track edits, undone to the start, give the first session back; redone,
// they reach the end state again. History ids are never reused.
TEST(Transaction, RandomTrackEditsUndoAndRedoExactly) {
    // The fixed seed gives the same engine output on every run. The edits drawn from it may still
    // differ between standard libraries, because uniform_int_distribution is not specified down to
    // its results.
    std::mt19937_64 rng(0x5e55);
    for (int round = 0; round < 20; ++round) {
        Session initial = Session::blank(1, "Song");
        initial.scenes.resize(2);
        SessionHarness h(initial);
        // Gives a number from 0 to n - 1. n must be at least 1, as n - 1 would wrap round for 0.
        const auto pick = [&](std::uint64_t n) {
            return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
        };
        std::uint64_t commits = 0;
        for (int step = 0; step < 100; ++step) {
            const TrackId t = pick(6) + 1;
            // SetSolo is also the fallback: it stands for the draw 13, and for a duplication whose
            // source track does not exist. With only the ids 1 to 6 in play, many operations miss
            // their track or meet a taken id, which mixes refusals into the run.
            SessionOp o = op::SetSolo{t, pick(2) == 1};
            switch (pick(14)) {
                case 0:
                case 12:
                    o = add_track(t, fmt::format("T{}", t), static_cast<devices::Domain>(pick(4)),
                                  static_cast<TrackRole>(pick(2)), pick(8));
                    break;
                case 1: o = op::RemoveTrack{t}; break;
                case 2: o = op::MoveTrack{t, pick(8)}; break;
                case 3: o = op::SetArmed{t, pick(2) == 1}; break;
                case 4: o = op::SetMonitorMode{t, static_cast<MonitorMode>(pick(3))}; break;
                case 5: o = op::SetMuted{t, pick(2) == 1}; break;
                case 6: o = op::SetTrackName{fmt::format(" N{} ", pick(3)), t}; break;
                case 7: o = op::SetAutomation{t, static_cast<AutomationMode>(pick(5))}; break;
                // The range runs from -70 to 29 dB and the pan below from -1.25 to 0.75, so some
                // values lie beyond the limits of -60 dB, +12 dB and -1 that a full level sweep
                // gives.
                case 8: o = op::SetVolume{t, static_cast<float>(pick(100)) - 70.0f}; break;
                case 9: o = op::SetPan{t, static_cast<float>(pick(5)) * 0.5f - 1.25f}; break;
                case 10: o = op::SetMasterVolume{static_cast<float>(pick(4)) * -20.0f}; break;
                case 11: {
                    const Track* existing = h.read().track(t);
                    if (!existing) break;
                    Track copy = *existing;
                    // Copies get the ids 11 to 16, which the draw of t never reaches. A copy
                    // therefore stays for the rest of the round, and a second duplication of the
                    // same track meets an id already in use.
                    copy.id = t + 10;
                    o = op::DuplicateTrack{copy, Session::default_audio_track(copy), pick(8)};
                    break;
                }
                default: break;
            }
            // A group counts as one commit although it holds two operations. It is refused as a
            // whole when either part is, for example when the master volume already has the drawn
            // value.
            if (pick(4) == 0) {
                if (h.group({o, op::SetMasterVolume{static_cast<float>(pick(3)) * -1.0f}}, "Group"))
                    ++commits;
            } else if (h.apply(o)) {
                ++commits;
            }
        }
        const Session end = h.read();
        ASSERT_EQ(end.undo_stack.size(), commits);
        // Guards the test itself: if nearly every edit were refused, the undo and redo loops below
        // would have almost nothing to prove.
        EXPECT_GT(commits, 15u) << "round " << round;
        for (std::size_t i = 0; i < end.undo_stack.size(); ++i) ASSERT_EQ(end.undo_stack[i].id, i);

        for (std::uint64_t i = 0; i < commits; ++i) h.undo();
        // The ledger is left out of the comparison because undo and redo write entries of their
        // own and never take any back.
        ASSERT_TRUE(testing::same_document_but_ledger(h.read(), initial)) << "round " << round;
        for (std::uint64_t i = 0; i < commits; ++i) h.redo();
        ASSERT_TRUE(testing::same_document_but_ledger(h.read(), end)) << "round " << round;
        ASSERT_EQ(h.read().undo_stack, end.undo_stack);
        ASSERT_TRUE(h.apply(add_track(99, "Last")));
        ASSERT_EQ(h.read().undo_stack.back().id, commits);
    }
}

}  // namespace
}  // namespace velmora
