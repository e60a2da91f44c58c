/*
 * Exercises moving, copying, trimming, creating and dropping clips on a session's tracks. Most
 * tests start a SessionHarness from a prepared session, run one edit, then compare the returned
 * text, the clips' starts and lengths, and the number of undo entries. What apply_drop does is
 * read back from the session or the harness log, while drop_ghosts is asked of a plain session
 * with no edit. The expected numbers rest on the fixture: Gtr holds clip 10 at 0 and clip 11 at
 * 96000, both 48000 long, and Keys holds clip 20 at 0, 96000 long.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/drop_plan.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace session_clip_moves_test {
namespace {

using testing::add_track;
using testing::event_clip;
using testing::media_clip;
using testing::rich_session;
using testing::same_state;
using testing::SessionHarness;

using Result = std::expected<std::string, EditRefusal>;
using Layout = std::vector<std::tuple<ClipId, std::uint64_t, std::uint64_t>>;

// Folds success and refusal into one string, so a table can expect either with a single
// comparison. The prefix keeps a refusal from passing as a success text.
std::string shown(const Result& r) { return r ? *r : "refused: " + r.error().display(); }

// Lists id, start and length in the order the track stores its clips, so a comparison also checks
// that order. Clips in launcher slots are left out. The track must exist, because its pointer is
// dereferenced unchecked.
Layout layout(const Session& s, TrackId id) {
    Layout out;
    for (const Clip& c : s.track(id)->clips)
        out.emplace_back(c.id, c.timeline.start.value, c.timeline.duration.value);
    return out;
}

// rich_session with a second audio lane "Bass" (5) after Film: order Gtr 1,
// Keys 2, Verb 3, Film 4, Bass 5.
Session with_bass() {
    Session s = rich_session();
    // Tests below count undo entries from zero, so adding the lane here must leave undo_stack
    // empty.
    EXPECT_TRUE(s.reduce_op(testing::add_track(5, "Bass")).has_value());
    return s;
}

TEST(ClipMoves, RefusalsOfMovesAndCopies) {
    struct Case {
        const char* name;
        // Picks duplicate_clips over move_clips. It also decides the operation name expected in
        // the error, since both calls share the remaining inputs.
        bool copy;
        TrackId dragged_track;
        ClipId dragged;
        TrackId to;
        std::vector<ClipRef> selection;
        std::string refusal;
    };
    const Case cases[] = {
        {"a missing clip", false, 1, 99, 1, {{1, 99}}, "no clip here by that id"},
        {"a missing track", false, 1, 10, 9, {{1, 10}}, "no track by that id to move it to"},
        {"a missing track, copied", true, 1, 10, 9, {{1, 10}}, "no track by that id to copy it to"},
        {"events onto an audio lane",
         false,
         2,
         20,
         5,
         {{2, 20}},
         "Bass takes audio clips, and this one holds events"},
        {"onto a bus", true, 1, 10, 3, {{1, 10}}, "Verb takes audio clips, and this one holds audio"},
        {"not in the selection", false, 1, 10, 1, {{1, 11}}, "the dragged clip is absent from the selection"},
        {"a slot clip lands nowhere",
         false,
         2,
         21,
         2,
         {{2, 21}},
         "MoveClip was refused or would change nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case keeps one case's edit from reaching the next.
        SessionHarness h(with_bass());
        const Session before = h.read();
        const Result r = h.edit([&](Session& s, auto& cx) {
            // 500000 lies past the end of Gtr's last clip, 96000 + 48000 = 144000, so the
            // requested time differs from where the clips already are.
            return c.copy
                       ? s.duplicate_clips(c.dragged_track, c.dragged, c.to, Samples{500000}, c.selection, 0,
                                           cx)
                       : s.move_clips(c.dragged_track, c.dragged, c.to, Samples{500000}, c.selection, 0, cx);
        });
        EXPECT_EQ(shown(r), "refused: " + c.refusal);
        // error() may only be called when the result holds no value; an unexpected success has
        // already failed the comparison above.
        if (!r) {
            EXPECT_EQ(r.error().name, c.copy ? "AddClip" : "MoveClip");
        }
        EXPECT_TRUE(h.read().undo_stack.empty());
    }
}

TEST(ClipMoves, AGroupMovesByTheDraggedClipsTravelAndRows) {
    SessionHarness h(with_bass());
    // Gtr's clip 10 dragged onto Bass (4 rows down) 1000 later: clip 11 goes
    // along; Keys' clip 20 would land past the last track and stays.
    const Result r = h.edit([](Session& s, auto& cx) {
        // The dragged clip sets the offset for the whole group: 1000 - 0 in time and 5 - 1 = 4
        // rows. Clip 11 therefore lands at 96000 + 1000 = 97000 on Bass, while clip 20 would need
        // row 6.
        return s.move_clips(1, 10, 5, Samples{1000}, {{1, 10}, {2, 20}, {1, 11}}, 0, cx);
    });
    EXPECT_EQ(shown(r), "Moved 2 clips");
    EXPECT_EQ(layout(h.read(), 5), (Layout{{10, 1000, 48000}, {11, 97000, 48000}}));
    EXPECT_TRUE(h.read().track(1)->clips.empty());
    EXPECT_EQ(layout(h.read(), 2).size(), 1u);
    // One undo has to bring both clips back to Gtr; the next move also needs clip 10 on track 1
    // again.
    h.undo();
    EXPECT_EQ(layout(h.read(), 1), (Layout{{10, 0, 48000}, {11, 96000, 48000}}));

    // Every landing off the track order: the kind alone.
    const Result off = h.edit([](Session& s, auto& cx) {
        // The time stays the same here, so the change of track alone must count as a move. It
        // leaves clips 10 and 11 on Bass, where the following edit looks for them.
        return s.move_clips(1, 10, 5, Samples{0}, {{1, 10}, {2, 20}, {1, 11}}, 0, cx);
    });
    EXPECT_EQ(shown(off), "Moved 2 clips");
    const Result none = h.edit([](Session& s, auto& cx) {
        return s.move_clips(5, 10, 2, Samples{0}, {{5, 10}, {5, 11}}, 0, cx);
    });
    EXPECT_EQ(shown(none), "refused: Keys takes events clips, and this one holds audio");
}

TEST(ClipMoves, DraggedBeforeTheStartLandsAtZeroAndOverwrites) {
    Session base = with_bass();
    // Set directly, before the harness takes the session, so it adds no undo entry. The drag
    // travels 1000 - 96000 = -95000, which would put clip 20 at -45000 and so forces the stop at
    // 0.
    base.track_mut(2)->clips[0].timeline.start = Samples{50000};
    SessionHarness h(base);
    // Gtr's clip 11 dragged from 96000 to 1000: Keys' clip 20 travels as far
    // and stops at 0; clip 11 cuts clip 10 back to its first 1000 samples.
    const Result r = h.edit([](Session& s, auto& cx) {
        return s.move_clips(1, 11, 1, Samples{1000}, {{1, 11}, {2, 20}}, 0, cx);
    });
    EXPECT_EQ(shown(r), "Moved 2 clips");
    // Clip 11 now covers 1000 to 49000, which takes in the rest of clip 10 up to 48000, so no tail
    // of clip 10 remains behind it.
    EXPECT_EQ(layout(h.read(), 1), (Layout{{10, 0, 1000}, {11, 1000, 48000}}));
    EXPECT_EQ(layout(h.read(), 2), (Layout{{20, 0, 96000}}));
    // Both moves and the cut to clip 10 share one undo entry.
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    h.undo();
    EXPECT_EQ(layout(h.read(), 1), (Layout{{10, 0, 48000}, {11, 96000, 48000}}));
}

TEST(ClipMoves, DuplicatingOntoItselfCutsTheOriginal) {
    SessionHarness h(with_bass());
    // Read before the edit, because making the copy uses up ids. The copy is expected one above
    // this value.
    const std::uint64_t fresh = h.read().next_id + 1;
    const Result r = h.edit([](Session& s, auto& cx) {
        return s.duplicate_clips(1, 10, 1, Samples{24000}, {{1, 10}}, 0, cx);
    });
    EXPECT_EQ(shown(r), "Duplicated 1 clip");
    // The copy covers 24000 to 72000, so the original keeps only its first 24000 samples. Clip 11
    // starts later, at 96000, and is untouched.
    EXPECT_EQ(layout(h.read(), 1), (Layout{{10, 0, 24000}, {fresh, 24000, 48000}, {11, 96000, 48000}}));
    EXPECT_EQ(h.read().undo_stack.size(), 1u);

    // Moving it there instead leaves nothing at the old place.
    SessionHarness m(with_bass());
    m.edit([](Session& s, auto& cx) { return s.move_clips(1, 10, 1, Samples{24000}, {{1, 10}}, 0, cx); });
    EXPECT_EQ(layout(m.read(), 1), (Layout{{10, 24000, 48000}, {11, 96000, 48000}}));
}

TEST(ClipMoves, Trimming) {
    struct Case {
        const char* name;
        std::vector<ClipRef> clips;
        TrimSide side;
        // A position on the timeline, not an amount: End at 120000 makes clip 10 120000 long, not
        // 48000 + 120000.
        std::uint64_t time;
        std::string result;
        Layout gtr;
    };
    // Trimming the start to 12000 also shortens the clip, 48000 - 12000 = 36000, so its end stays
    // put. In the neighbour case clip 11 ends at 144000, which leaves 144000 - 120000 = 24000. The
    // last case names a missing track and a missing clip, and the call is refused as a whole.
    const Case cases[] = {
        {"two clips",
         {{1, 10}, {2, 20}},
         TrimSide::End,
         24000,
         "Trimmed 2 clips",
         {{10, 0, 24000}, {11, 96000, 48000}}},
        {"one clip",
         {{1, 10}},
         TrimSide::Start,
         12000,
         "Trimmed 1 clip",
         {{10, 12000, 36000}, {11, 96000, 48000}}},
        // Growing clip 10 over clip 11 cuts 11's head, not 10 itself.
        {"over a neighbour",
         {{1, 10}},
         TrimSide::End,
         120000,
         "Trimmed 1 clip",
         {{10, 0, 120000}, {11, 120000, 24000}}},
        {"nothing to trim",
         {{9, 10}, {1, 99}},
         TrimSide::End,
         100,
         "refused: SetClipTrim was refused or would change nothing",
         {{10, 0, 48000}, {11, 96000, 48000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(with_bass());
        const Result r = h.edit(
            [&](Session& s, auto& cx) { return s.trim_clips(c.clips, c.side, Samples{c.time}, 0, cx); });
        EXPECT_EQ(shown(r), c.result);
        EXPECT_EQ(layout(h.read(), 1), c.gtr);
        // A refused trim must not leave an undo entry behind.
        EXPECT_EQ(h.read().undo_stack.size(), r ? 1u : 0u);
    }
}

TEST(ClipMoves, NewClipsOnALane) {
    Session s = with_bass();
    EXPECT_TRUE(s.reduce_op(testing::add_track(6, "Lead Synth", devices::Domain::Events)).has_value());
    // The gap from 1000 to 500000 and the open end after 501000 give the table room for both a
    // limited and an unlimited new clip.
    s.track_mut(6)->clips = {event_clip(60, 0, 1000), event_clip(61, 500000, 1000)};
    struct Case {
        const char* name;
        TrackId track;
        std::uint64_t time;
        std::string result;
        // Zero marks a refusal, and only then is result compared.
        std::uint64_t length;
    };
    // Four bars are 384000 samples, so one bar is 96000. At 404000 only 500000 - 404000 = 96000 is
    // free, and the new clip is shortened to fit. A time equal to a clip's start counts as inside
    // that clip.
    const Case cases[] = {
        {"nothing after it: four bars", 6, 600000, "", 384000},
        {"one bar before the next clip", 6, 404000, "", 96000},
        {"inside a clip", 6, 500, "refused: the new clip would overlap an existing clip", 0},
        {"on a clip's start", 6, 500000, "refused: the new clip would overlap an existing clip", 0},
        {"a missing track", 9, 0, "refused: the destination track was not found", 0},
        {"a bus", 3, 0, "refused: the destination track does not hold clips", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(s);
        const Result r = h.edit(
            [&](Session& s2, auto& cx) { return s2.new_clip_on_lane(c.track, Samples{c.time}, 0, cx); });
        if (c.length == 0) {
            EXPECT_EQ(shown(r), c.result);
            continue;
        }
        // Stops the test on a refusal, because the search below dereferences its match and needs
        // the new clip to be there.
        ASSERT_TRUE(r.has_value()) << shown(r);
        const Clip& made = *std::ranges::find_if(
            h.read().track(6)->clips, [&](const Clip& x) { return x.timeline.start.value == c.time; });
        // The name is built from the track's name, lower-cased with an underscore for the space,
        // plus a number; the lane held two clips before this one.
        EXPECT_EQ(made.name, "lead_synth_3");
        EXPECT_EQ(made.timeline.duration.value, c.length);
    }
}

TEST(ClipDrops, AMoveTakesTheSelectionOnlyWhenItHoldsTheDraggedClip) {
    // Carries clip 10 from track 1 to track 5 at 1000. The plan names only the dragged clip; the
    // selection is handed to apply_drop separately.
    const DropPlan move{DropPlan::Op{op::MoveClip{10, 1, 5, Samples{1000}}}, "Move"};
    struct Case {
        const char* name;
        std::vector<ClipRef> selection;
        Layout bass;
    };
    const Case cases[] = {
        {"dragged clip not among two selected", {{1, 11}, {2, 20}}, {{10, 1000, 48000}}},
        {"a selection of one", {{1, 11}}, {{10, 1000, 48000}}},
        {"the selection holding it", {{1, 10}, {1, 11}}, {{10, 1000, 48000}, {11, 97000, 48000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(with_bass());
        h.edit([&](Session& s, auto& cx) { s.apply_drop(move, c.selection, 0, cx); });
        EXPECT_EQ(layout(h.read(), 5), c.bass);
        EXPECT_EQ(h.read().undo_stack.size(), 1u);
    }

    // A copy the same way; any other operation is applied alone.
    SessionHarness h(with_bass());
    // Two drops inside one edit still give two undo entries, so each drop can be undone by itself.
    h.edit([](Session& s, auto& cx) {
        s.apply_drop({DropPlan::DuplicateClips{10, 1, 5, Samples{0}}, "Copy"}, {{1, 10}, {1, 11}}, 0, cx);
        s.apply_drop({DropPlan::Op{op::SetTrackName{"Lead", 5}}, "Rename"}, {}, 0, cx);
    });
    EXPECT_EQ(layout(h.read(), 5).size(), 2u);
    EXPECT_EQ(layout(h.read(), 1).size(), 2u);
    EXPECT_EQ(h.read().track(5)->name, "Lead");
    EXPECT_EQ(h.read().undo_stack.size(), 2u);
}

TEST(ClipDrops, GhostsAreTheOtherClipsLandings) {
    const Session s = with_bass();
    const DropPlan move{DropPlan::Op{op::MoveClip{10, 1, 5, Samples{1000}}}, "Move"};
    // The dragged clip is not among its own ghosts, so only clip 11 is listed, at 96000 + 1000 on
    // track 5.
    EXPECT_EQ(s.drop_ghosts(move, {{1, 10}, {1, 11}, {2, 20}}),
              (std::vector<ClipLanding>{{Samples{97000}, Samples{48000}, 11, 1, 5}}));  // 20 lands nowhere
    // Clip 20 goes from 0 to 500 on its own track, so the others shift by 500 and stay on track 1.
    // Clips of another track follow as well.
    const DropPlan copy{DropPlan::DuplicateClips{20, 2, 2, Samples{500}}, "Copy"};
    EXPECT_EQ(s.drop_ghosts(copy, {{2, 20}, {1, 10}, {1, 11}}),
              (std::vector<ClipLanding>{{Samples{500}, Samples{48000}, 10, 1, 1},
                                        {Samples{96500}, Samples{48000}, 11, 1, 1}}));
    // No ghosts appear when the dragged clip is the whole selection, when the selection lacks it,
    // or when the plan adds media instead of moving or copying clips.
    EXPECT_TRUE(s.drop_ghosts(move, {{1, 10}}).empty());
    EXPECT_TRUE(s.drop_ghosts(move, {{1, 11}, {2, 20}}).empty());
    EXPECT_TRUE(s.drop_ghosts({DropPlan::AddMedia{1, 1, Samples{0}}, "Add"}, {{1, 10}, {1, 11}}).empty());
}

// The other plans reach their commands: each drop is one edit that lands where the plan says.
TEST(ClipDrops, EachPlanLandsWhereItSays) {
    struct Case {
        const char* name;
        DropPlan plan;
        // Judges the session after the drop. Each case needs its own check because the plans write
        // to different places: the device chain, the arrangement or the launcher slots.
        std::function<bool(const Session&)> landed;
    };
    // Gives null both for an index past the end and for an empty slot, so a case can also check
    // that a neighbouring slot stayed empty. The track itself must exist.
    const auto slot_of = [](const Session& s, TrackId track, std::size_t slot) -> const Clip* {
        const auto& slots = s.track(track)->slots;
        return slot < slots.size() && slots[slot] ? &*slots[slot] : nullptr;
    };
    const Case cases[] = {
        {"a built-in device after the track's own",
         {DropPlan::InsertDevice{2, 2, 2}, "Add"},
         [](const Session& s) {
             const auto& spine = s.track(2)->chain.spine;
             return spine.size() == 3 && spine[0].name == "arpeggiator" && spine[1].name == "transpose";
         }},
        {"media at a time on the arrangement",
         {DropPlan::AddMedia{5, 2, Samples{4800}}, "Add"},
         [](const Session& s) {
             const auto& clips = s.track(5)->clips;
             return clips.size() == 1 && clips[0].timeline.start.value == 4800 &&
                    clips[0].timeline.duration.value == 96000;
         }},
        {"media into a launcher slot",
         {DropPlan::AddMediaToSlot{5, 2, 1}, "Add"},
         [&](const Session& s) {
             return s.track(5)->clips.empty() && slot_of(s, 5, 1) && !slot_of(s, 5, 0);
         }},
        {"a clip copied into another track's slot",
         {DropPlan::DuplicateClipToSlot{10, 1, 5, 1}, "Copy"},
         [&](const Session& s) { return slot_of(s, 5, 1) && s.track(1)->clips.size() == 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(with_bass());
        // The selection is empty, so even the copy into a slot has to work from the plan alone.
        h.edit([&](Session& s, auto& cx) { s.apply_drop(c.plan, {}, 0, cx); });
        EXPECT_TRUE(c.landed(h.read()));
        EXPECT_EQ(h.read().undo_stack.size(), 1u);
    }
}

TEST(ClipDrops, EventPayloadsOnlyAskTheWindow) {
    SessionHarness h(with_bass());
    // Empties the log first, so the comparison below sees only what the two drops write.
    h.take_log();
    h.edit([](Session& s, auto& cx) {
        s.apply_drop({DropPlan::AskAboutChannels{7}, ""}, {}, 0, cx);
        s.apply_drop({DropPlan::PlanEventImport{1, 2, 3}, ""}, {}, 0, cx);
    });
    // Both requests must arrive in drop order with their arguments intact, and neither may add an
    // undo entry.
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"AskAboutChannels(7)", "PlanEventImport(1,2,3)"}));
    EXPECT_TRUE(h.read().undo_stack.empty());
}

}  // namespace
}  // namespace session_clip_moves_test
}  // namespace velmora
