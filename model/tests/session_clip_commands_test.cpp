/*
 * Exercises the commands that split, remove, slice, extract and copy whole clips, comparing clip
 * positions, ids and undo records before and after. Most tests wrap a fresh rich_session in a
 * SessionHarness, run a command through edit, then inspect read, and some step through undo and
 * redo. Ids matter throughout: next_id holds the last id drawn, so the first new clip gets next_id
 * + 1. A second fixture makes the Keys clip loop, since looping clips can't be cut.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using testing::event_clip;
using testing::media_clip;
using testing::rich_session;
using testing::same_state;
using testing::SessionHarness;

using Result = std::expected<std::string, EditRefusal>;

// Folds both outcomes into one string, so a table can hold the success text and the refusal in the
// same column.
std::string shown(const Result& r) { return r ? *r : "refused: " + r.error().display(); }

// Dereferences the result of create unchecked, so callers must pass bounds and tracks that it
// accepts.
RangeSelection range(std::uint64_t start, std::uint64_t end, std::vector<TrackId> tracks) {
    return *RangeSelection::create(Samples{start}, Samples{end}, tracks);
}

// (start, duration) of every arrangement clip of a track, by id.
std::vector<std::tuple<ClipId, std::uint64_t, std::uint64_t>> layout(const Session& s, TrackId id) {
    // The track must exist, as its pointer isn't checked. Clips come out in the track's stored
    // order, which lets tests index the result.
    std::vector<std::tuple<ClipId, std::uint64_t, std::uint64_t>> out;
    for (const Clip& c : s.track(id)->clips)
        out.emplace_back(c.id, c.timeline.start.value, c.timeline.duration.value);
    return out;
}

// Alters the session directly before any harness owns it, so the change leaves no undo record to
// upset the counts below.
Session with_looping_keys_clip() {
    Session s = rich_session();
    Clip& c = s.track_mut(2)->clips[0];
    // This is a copy; setting the flag on it has no effect on the clip until the content is
    // replaced.
    EventSequence seq = c.events()->sequence();
    seq.set_looping(true);
    c.content = EventClip(std::move(seq));
    return s;
}

TEST(ClipCommands, SplittingAtATime) {
    struct Case {
        const char* name;
        std::vector<ClipRef> clips;
        std::uint64_t time;
        std::string result;
    };
    // Clip 10 spans 0 to 48000 and clip 11 starts at 96000. A cut must fall strictly inside a
    // clip, so 48000 is refused for clip 10 and 96000 for clip 11. Slot clips and missing tracks
    // give the same refusal.
    const Case cases[] = {
        {"one clip", {{1, 10}}, 24000, "Split 1 clip"},
        {"two clips at one time", {{1, 10}, {2, 20}}, 24000, "Split 2 clips"},
        {"on a clip's start", {{1, 11}}, 96000, "refused: the clip cannot be split at that position"},
        {"on a clip's end", {{1, 10}}, 48000, "refused: the clip cannot be split at that position"},
        {"a slot clip", {{2, 21}}, 100, "refused: the clip cannot be split at that position"},
        {"a missing track", {{9, 10}}, 100, "refused: the clip cannot be split at that position"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(rich_session());
        const Result r =
            h.edit([&](Session& s, auto& cx) { return s.split_clips_at(c.clips, Samples{c.time}, 0, cx); });
        EXPECT_EQ(shown(r), c.result);
        // Splitting two clips in one command still makes a single undo record.
        EXPECT_EQ(h.read().undo_stack.size(), r ? 1u : 0u);
        if (!r) {
            EXPECT_EQ(r.error().name, "SplitClip");
        }
    }

    // A looping event clip is not split; ids are drawn in reference order.
    SessionHarness h(with_looping_keys_clip());
    // The looping clip is listed first but draws no id, so the tail of clip 10 gets next + 1.
    const std::uint64_t next = h.read().next_id;
    const Result r = h.edit([](Session& s, auto& cx) {
        return s.split_clips_at({{2, 20}, {1, 10}}, Samples{100}, 0, cx);
    });
    EXPECT_EQ(shown(r), "Split 1 clip");
    // The tail runs from the cut to the old end: 48000 - 100 = 47900.
    EXPECT_EQ(layout(h.read(), 1)[1],
              (std::tuple<ClipId, std::uint64_t, std::uint64_t>{next + 1, 100, 47900}));
    h.undo();
    EXPECT_EQ(layout(h.read(), 1).size(), 2u);
}

TEST(ClipCommands, RemovingTakesOnlyArrangementClips) {
    SessionHarness h(rich_session());
    // Neither reference names an arrangement clip: 21 sits in a slot and track 9 doesn't exist.
    // With nothing left to remove, the command is refused.
    EXPECT_EQ(shown(h.edit([](Session& s, auto& cx) {
                  return s.remove_clips({{2, 21}, {9, 1}}, 0, cx);
              })),
              "refused: RemoveClip was refused or would change nothing");
    // A mixed list isn't refused as a whole; the slot clip is passed over and the other two go.
    EXPECT_EQ(shown(h.edit([](Session& s, auto& cx) {
                  return s.remove_clips({{1, 10}, {2, 21}, {1, 11}}, 0, cx);
              })),
              "Removed 2 clips");
    EXPECT_TRUE(h.read().track(1)->clips.empty());
    EXPECT_TRUE(h.read().track(2)->slots[0].has_value());
    h.undo();
    EXPECT_EQ(layout(h.read(), 1).size(), 2u);
}

TEST(ClipCommands, RangeSlicesAndClipsWithin) {
    const Session looping = with_looping_keys_clip();
    // Gtr: 10 at 0..48000, 11 at 96000..144000; Keys: looping 20 at 0..96000.
    const RangeSelection r = range(24000, 120000, {2, 1, 2});
    // Overlap is enough to be listed: clip 10 starts before the range and clip 11 ends after it.
    EXPECT_EQ(looping.clips_within(r), (std::vector<ClipRef>{{1, 10}, {1, 11}, {2, 20}}));
    const auto slices = looping.range_slices(r);
    ASSERT_EQ(slices.size(), 3u);
    // The two optional times are the cuts needed at the range's start and end, and stay empty
    // where the clip's own edge lies inside. Clip 10 needs only the start cut, leaving 48000 -
    // 24000 = 24000 samples.
    EXPECT_EQ(slices[0],
              (RangeSlice{Samples{24000}, std::nullopt, 1, 10, Samples{24000}, Samples{24000}, true}));
    EXPECT_EQ(slices[1],
              (RangeSlice{std::nullopt, Samples{120000}, 1, 11, Samples{96000}, Samples{24000}, true}));
    // 96000 - 24000 leaves 72000 samples. The slice would need a cut through a looping clip, so it
    // is reported but marked as not cuttable.
    EXPECT_EQ(slices[2],
              (RangeSlice{Samples{24000}, std::nullopt, 2, 20, Samples{24000}, Samples{72000}, false}));

    // A looping clip wholly inside is cuttable; touching spans give nothing.
    EXPECT_TRUE(looping.range_slices(range(0, 96000, {2}))[0].cuttable);
    // Clip 10 ends exactly at 48000 and clip 11 starts exactly at 96000, so neither shares a
    // sample with the range.
    EXPECT_TRUE(looping.range_slices(range(48000, 96000, {1})).empty());
    EXPECT_TRUE(looping.clips_within(range(48000, 96000, {1})).empty());
}

TEST(ClipCommands, DeletingTheMiddleOfAClip) {
    SessionHarness h(rich_session());
    const std::uint64_t a = h.read().next_id + 1;
    const std::uint64_t b = h.read().next_id + 2;
    ASSERT_TRUE(h.edit([](Session& s, auto& cx) { return s.delete_range(range(12000, 36000, {1}), 0, cx); }));
    // End split first (the tail keeps the first id), then start split (the
    // removed middle had the second).
    EXPECT_EQ(layout(h.read(), 1), (std::vector<std::tuple<ClipId, std::uint64_t, std::uint64_t>>{
                                       {10, 0, 12000}, {a, 36000, 12000}, {11, 96000, 48000}}));
    EXPECT_FALSE(h.read().contains_clip(b));
    EXPECT_EQ(h.read().undo_stack.back().description, "Deleted 1 slice");
    // Both drawn ids stay used up, even though the clip that had the second one is gone.
    EXPECT_EQ(h.read().next_id, b);
    h.undo();
    EXPECT_EQ(layout(h.read(), 1).size(), 2u);
    h.redo();
    EXPECT_EQ(layout(h.read(), 1).size(), 3u);
}

TEST(ClipCommands, RangeCommandsLeaveLoopingClipsOut) {
    struct Case {
        const char* name;
        RangeSelection r;
        bool applied;
        std::string description;
    };
    // In the first case clip 10 loses 24000 to 48000 while the looping clip, which would need cuts
    // at both bounds, is skipped without stopping the rest. When no cuttable slice remains the
    // command returns false and records nothing.
    const std::vector<Case> deletes = {
        {"over a looping clip and an audio clip", range(24000, 72000, {1, 2}), true, "Deleted 1 slice"},
        {"over the looping clip only", range(24000, 72000, {2}), false, ""},
        {"over nothing", range(48000, 96000, {1}), false, ""},
        {"two whole clips", range(0, 200000, {1}), true, "Deleted 2 slices"},
    };
    for (const auto& c : deletes) {
        SCOPED_TRACE(c.name);
        SessionHarness h(with_looping_keys_clip());
        EXPECT_EQ(h.edit([&](Session& s, auto& cx) { return s.delete_range(c.r, 0, cx); }), c.applied);
        EXPECT_EQ(h.read().undo_stack.size(), c.applied ? 1u : 0u);
        if (c.applied) {
            EXPECT_EQ(h.read().undo_stack.back().description, c.description);
        }
        EXPECT_EQ(h.read().track(2)->clips.size(), 1u);
    }

    // The count is of clips, not cuts: 12000 and 36000 both fall in clip 10 and still read as one.
    // Bounds that match the clip's own edges, as with 0 and 48000, leave nothing to cut.
    const std::vector<Case> splits = {
        {"inside one clip", range(12000, 36000, {1, 2}), true, "Split 1 clip"},
        {"across two clips", range(24000, 120000, {1}), true, "Split 2 clips"},
        {"a whole clip needs no cut", range(0, 48000, {1}), false, ""},
    };
    for (const auto& c : splits) {
        SCOPED_TRACE(c.name);
        SessionHarness h(with_looping_keys_clip());
        EXPECT_EQ(h.edit([&](Session& s, auto& cx) { return s.split_range(c.r, 0, cx); }), c.applied);
        if (c.applied) {
            EXPECT_EQ(h.read().undo_stack.back().description, c.description);
        }
        EXPECT_EQ(h.read().track(2)->clips.size(), 1u);
    }
}

TEST(ClipCommands, ExtractionPiecesAreThePartsLeftBehind) {
    // Works on a bare session because extraction only describes the cut; applying its operations
    // is left to the caller.
    Session s = rich_session();
    const auto slices = s.range_slices(range(12000, 36000, {1}));
    ASSERT_EQ(slices.size(), 1u);
    const std::uint64_t next = s.next_id;
    const auto cut = s.extraction(slices[0]);
    ASSERT_TRUE(cut.has_value());
    // The kept id belongs to the selected middle, 12000 to 36000, which is the tail of the second
    // split.
    EXPECT_EQ(cut->kept, next + 2);
    ASSERT_EQ(cut->ops.size(), 2u);
    // Both splits name clip 10, since the head keeps its id. Cutting at 36000 first leaves 0 to
    // 36000, which the cut at 12000 then divides.
    EXPECT_EQ(cut->ops[0], SessionOp(op::SplitClip{1, 10, Samples{36000}, next + 1}));
    EXPECT_EQ(cut->ops[1], SessionOp(op::SplitClip{1, 10, Samples{12000}, next + 2}));
    // The pieces are what remains outside the range: 36000 to 48000 under the new id, then 0 to
    // 12000 still as clip 10.
    ASSERT_EQ(cut->pieces.size(), 2u);
    EXPECT_EQ(cut->pieces[0].second.id, next + 1);
    EXPECT_EQ(cut->pieces[0].second.timeline, (TimelineSegment{Samples{36000}, Samples{12000}}));
    EXPECT_EQ(cut->pieces[1].second.id, 10u);
    EXPECT_EQ(cut->pieces[1].second.timeline, (TimelineSegment{Samples{0}, Samples{12000}}));
    // Nothing was applied.
    EXPECT_EQ(s.track(1)->clips.size(), 2u);
}

TEST(ClipCommands, CopyingIntoASlot) {
    struct Case {
        const char* name;
        TrackId track;
        ClipId clip;
        TrackId destination;
        std::size_t column;
        bool copied;
    };
    // A copy needs an empty slot within the scenes on a track of the same content type. Column 2
    // lies past the last scene, and track 3 is a bus.
    const Case cases[] = {
        {"an audio clip into Gtr's empty slot", 1, 10, 1, 1, true},
        {"an arranged event clip into Keys' empty slot", 2, 20, 2, 1, true},
        {"onto an occupied slot", 2, 20, 2, 0, false},
        {"past the scenes", 1, 10, 1, 2, false},
        {"onto a bus", 1, 10, 3, 0, false},
        {"events onto audio", 2, 20, 1, 0, false},
        {"a missing clip", 1, 99, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(rich_session());
        // The lambda passes no result on, so the undo stack alone tells whether the copy was made.
        h.edit([&](Session& s, auto& cx) {
            s.duplicate_clip_to_slot(c.track, c.clip, c.destination, c.column, 0, cx);
        });
        EXPECT_EQ(h.read().undo_stack.size(), c.copied ? 1u : 0u);
        if (!c.copied) continue;
        const Clip& copy = *h.read().track(c.destination)->slots[c.column];
        // The copy's id is the last one drawn, so it equals next_id itself.
        EXPECT_EQ(copy.id, h.read().next_id);
        // A slot has no place on the timeline, so the copy starts at 0 and takes over only the
        // duration.
        EXPECT_EQ(copy.timeline.start, Samples{0});
        EXPECT_EQ(copy.timeline.duration, h.read().track(c.track)->clip(c.clip)->timeline.duration);
    }
}

}  // namespace
}  // namespace velmora
