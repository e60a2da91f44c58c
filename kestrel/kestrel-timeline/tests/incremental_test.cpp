/*
 * Checks that a timeline form updated after an edit to one track equals the form derived from
 * scratch, and that the change set holds the expected span edits. Maintained owns the tracks, the
 * form and the change set: an append puts a clip into the tracks and runs the lane-edit update on
 * that same form and change set, then expect_equal_to_scratch derives the tracks anew and
 * compares. The last tests need no such update: they compare geometries taken before and after an
 * edit, and fold a run of edits to one span key into a single result.
 */
#include "kestrel/kestrel-timeline/ir/incremental.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"

namespace kestrel::test {
namespace {

using Kind = SpanChange::Kind;
using Tracks = std::vector<authoring::Track>;

// The clip still takes up its place on the layer, so it adds to the extent and can cause overlaps,
// but with play_audio off the audio lane shows a silence span there instead.
ClipDescriptor silent(std::uint32_t n, std::int64_t duration, std::int64_t offset) {
    ClipDescriptor c = clip(n, "/s.wav", duration, offset);
    c.play_audio = false;
    return c;
}

// The form of `tracks` derived from scratch with an emptied change set.
struct Maintained {
    // Changed before the update runs, so after a refused append it still holds the refused clip
    // and no longer matches the form.
    Tracks tracks;
    OverlapPolicy policy = OverlapPolicy::Error;
    std::optional<TimelineFormat> format = audio_format();
    // Stays empty when the tracks give no form, for example a list without track 0; bringing it
    // current still counts as success then.
    std::optional<TimelineIr> ir;
    // Gathers edits across successive appends until a test clears it.
    ChangeSet changes;

    explicit Maintained(Tracks t, OverlapPolicy p = OverlapPolicy::Error) : tracks(std::move(t)), policy(p) {
        EXPECT_TRUE(incremental::bring_current_full(ir, changes, tracks, policy, format));
        // Drops what the initial derivation recorded, so later checks see the edits of the appends
        // alone.
        changes.clear();
    }
    // The position is an index into the vector, not a track index: with tracks 0 and -1 in that
    // order, position 1 edits track -1. The clip goes to the end of the list whatever its offset,
    // so authored order and time order may differ.
    KestrelResult<void> append(std::size_t position, ClipDescriptor c) {
        tracks[position].clips.push_back(std::move(c));
        return incremental::bring_current_for_lane_edit(ir, changes, tracks, policy, format, position);
    }
    void expect_equal_to_scratch() const {
        // A fatal assertion leaves this helper but not the calling test; here it keeps the lines
        // below from reading an empty form.
        ASSERT_TRUE(ir);
        // The timebase and its video flag come from the maintained form, so both sides are derived
        // on the same grid.
        auto scratch = TimelineIr::derive(tracks, policy, ir->timebase, ir->timebase_is_video);
        ASSERT_TRUE(scratch) << scratch.error().message();
        EXPECT_EQ(*ir, *scratch);
    }
};

TEST(IncrementalLaneEdit, AppendedClipsRecordOnlyWhatMoved) {
    // Track 0: A [0,40). Track -1: B [60,80) and a clip that plays nothing [80,120), so the audio
    // lane is A, silence 0 [40,60), B, silence 1 [80,120).
    const Tracks base{track(0, {clip(1, "/a.wav", 40, 0)}),
                      track(-1, {clip(2, "/b.wav", 20, 60), silent(3, 40, 80)})};
    struct Case {
        std::string name;
        std::int64_t offset;
        std::int64_t duration;
        std::int64_t extent;
        // Compared as a whole map, so an edit to a span that did not move fails the case too.
        std::map<SpanKey, SpanEdit> edits;
    };
    // Silence 1 starts as [80,120). A clip at 150 leaves nothing sounding before it, so the
    // silence grows to [80,150); a clip at 120 begins where the silence ends and leaves it alone;
    // a clip at [80,130) covers it completely and it is removed.
    const Case cases[] = {
        {"after the end: the trailing silence stretches",
         150,
         50,
         200,
         {{SpanKey::of_clip(clip_id(9)), SpanEdit::added()},
          {SpanKey::audio_silence(1), SpanEdit::changed({SpanChange::of(Kind::ChangeSpanLength)})}}},
        {"at the old end: nothing but the clip",
         120,
         50,
         170,
         {{SpanKey::of_clip(clip_id(9)), SpanEdit::added()}}},
        {"over the trailing silence: it goes",
         80,
         50,
         130,
         {{SpanKey::of_clip(clip_id(9)), SpanEdit::added()},
          {SpanKey::audio_silence(1), SpanEdit::removed()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Maintained m(base);
        ASSERT_EQ(m.ir->extent, 120);
        ASSERT_TRUE(m.append(0, clip(9, "/c.wav", c.duration, c.offset)));
        EXPECT_EQ(m.ir->extent, c.extent);
        EXPECT_EQ(m.changes.span_edits(), c.edits);
        m.expect_equal_to_scratch();
        // The other layer's trailing gap reaches the new end.
        const Layer& other = m.ir->layers.front();
        ASSERT_EQ(other.track_index, -1);
        // A gap is a start and a length. With the new end at 200 it is 80 long, with 170 it is 50,
        // and with 130 it is 10.
        EXPECT_EQ(other.elements.back(), (LayerEntry{LayerEntry::Gap{120, c.extent - 120}}));
    }
}

TEST(IncrementalLaneEdit, AClipInTheMiddleReCutsFromTheSliceEndingAtItsStart) {
    // Track 0: A [0,100). Track -1: B [0,20), G [20,40), D [80,100).
    Maintained m(
        {track(0, {clip(1, "/a.wav", 100, 0)}),
         track(-1, {clip(2, "/b.wav", 20, 0), clip(3, "/g.wav", 20, 20), clip(4, "/d.wav", 20, 80)})});
    // Copied, because the append may rebuild the lane and a reference into it could then dangle.
    const Slice first = m.ir->slice_lanes.at(MediaType::Audio).front();
    ASSERT_TRUE(m.append(1, clip(5, "/e.wav", 20, 40)));
    EXPECT_EQ(m.changes.span_edits(),
              (std::map<SpanKey, SpanEdit>{{SpanKey::of_clip(clip_id(5)), SpanEdit::added()}}));
    const auto& lane = m.ir->slice_lanes.at(MediaType::Audio);
    EXPECT_EQ(lane.front(), first);
    // The slice [40,80) with A alone is cut at 60, giving [0,20), [20,40), [40,60), [60,80) and
    // [80,100). Slice 2 now carries A and E.
    ASSERT_EQ(lane.size(), 5u);
    EXPECT_EQ(lane[2].start, 40);
    EXPECT_EQ(lane[2].members.size(), 2u);
    m.expect_equal_to_scratch();
}

TEST(IncrementalLaneEdit, OverwriteCutsAreMaintainedLikeAFullDerivation) {
    Maintained m(
        {track(0, {clip(1, "/a.wav", 100, 0), silent(2, 10, 200)}), track(-1, {clip(3, "/b.wav", 50, 120)})},
        OverlapPolicy::Overwrite);
    // The new clip covers [40,60) inside clip 1 at [0,100). Under Overwrite this succeeds and the
    // earlier clip gives way, so clip 1 is recorded as changed in both start and length.
    ASSERT_TRUE(m.append(0, clip(4, "/c.wav", 20, 40)));
    m.expect_equal_to_scratch();
    EXPECT_EQ(
        m.changes.span_edits().at(SpanKey::of_clip(clip_id(1))),
        SpanEdit::changed({SpanChange::of(Kind::ChangeSpanStart), SpanChange::of(Kind::ChangeSpanLength)}));
    ASSERT_TRUE(m.append(1, clip(5, "/d.wav", 10, 0)));
    m.expect_equal_to_scratch();
}

TEST(IncrementalLaneEdit, LaneSetChangesAndMissingFormsDeriveInFull) {
    TimelineFormat both = audio_format();
    both.video = TimelineVideoFormat{};
    both.video->timebase = Timebase{1, 25};
    ClipDescriptor picture = clip(1, "/v.mov", 50, 0);
    picture.timebase = Timebase{1, 25};
    picture.play_audio = false;
    picture.play_video = true;

    Maintained m({track(0, {picture}), track(-1, {})});
    m.format = both;
    // The constructor derived with the audio format, so the form must be derived again once the
    // format also has video.
    ASSERT_TRUE(incremental::bring_current_full(m.ir, m.changes, m.tracks, m.policy, m.format));
    ASSERT_TRUE(m.ir);
    // No clip plays audio yet, so the lane is absent from the map rather than present and empty.
    EXPECT_FALSE(m.ir->slice_lanes.contains(MediaType::Audio));
    m.changes.clear();
    ClipDescriptor sound = clip(2, "/a.wav", 1, 0);
    sound.timebase = Timebase{1, 25};
    // The first sounding clip brings a lane into being, which a patch to existing lanes could not
    // express.
    ASSERT_TRUE(m.append(1, sound));
    EXPECT_TRUE(m.ir->slice_lanes.contains(MediaType::Audio));
    m.expect_equal_to_scratch();
    EXPECT_TRUE(m.changes.span_edits().contains(SpanKey::of_clip(clip_id(2))));

    // No form yet (a track list without its primary track), then one that can be derived.
    Maintained none({track(-1, {})});
    EXPECT_FALSE(none.ir);
    // Track 0 lands at index 1, behind track -1, yet the append can target it and the form
    // appears.
    none.tracks.push_back(track(0, {}));
    ASSERT_TRUE(none.append(1, clip(3, "/a.wav", 10, 5)));
    none.expect_equal_to_scratch();
    EXPECT_EQ(none.changes.span_edits().at(SpanKey::of_clip(clip_id(3))), SpanEdit::added());
}

TEST(IncrementalLaneEdit, PlacementFailuresChangeNothing) {
    Maintained m({track(0, {clip(1, "/a.wav", 100, 0)}), track(-1, {clip(2, "/b.wav", 20, 0)})});
    ASSERT_TRUE(m.append(1, clip(3, "/c.wav", 20, 50)));
    // Both snapshots follow a successful append, so the pending edit for clip 3 must also survive
    // the failure. Clip 3 is at [50,70) and clip 4 at [60,80), hence the reported overlap [60,70).
    const TimelineIr before = *m.ir;
    const auto edits = m.changes.span_edits();
    auto failed = m.append(1, clip(4, "/d.wav", 20, 60));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "Track -1: clip /d.wav overlaps clip /c.wav on [60, 70) — set overlap_policy to Overwrite to "
              "trim the "
              "earlier clip");
    EXPECT_EQ(*m.ir, before);
    EXPECT_EQ(m.changes.span_edits(), edits);
}

TEST(IncrementalGeometry, LayerGeometriesAndTransitionOrder) {
    Maintained m({track(0, {clip(2, "/a.wav", 10, 0), clip(1, "/b.wav", 10, 30)})});
    const auto geometries = incremental::layer_clip_geometries(m.ir->layers.front());
    EXPECT_EQ(geometries, (std::map<SpanKey, SpanGeometry>{{SpanKey::of_clip(clip_id(1)), {{{30, 10}}, 0}},
                                                           {SpanKey::of_clip(clip_id(2)), {{{0, 10}}, 0}}}));
    const std::map<SpanKey, SpanGeometry> before{{SpanKey::audio_silence(0), {{{0, 5}}, std::nullopt}},
                                                 {SpanKey::audio_silence(2), {{{9, 5}}, std::nullopt}}};
    const std::map<SpanKey, SpanGeometry> after{{SpanKey::audio_silence(1), {{{3, 5}}, std::nullopt}},
                                                {SpanKey::audio_silence(2), {{{9, 6}}, std::nullopt}}};
    // Keys of the earlier map come first, in key order, whether gone or changed; keys found just
    // in the later map follow. So silence 1 comes last although it sorts between 0 and 2, and
    // silence 2 is listed because its length went from 5 to 6.
    const auto transitions = incremental::collect_geometry_transitions(before, after);
    ASSERT_EQ(transitions.size(), 3u);
    EXPECT_EQ(transitions[0].key, SpanKey::audio_silence(0));
    EXPECT_FALSE(transitions[0].after);
    EXPECT_EQ(transitions[1].key, SpanKey::audio_silence(2));
    EXPECT_TRUE(transitions[1].before && transitions[1].after);
    EXPECT_EQ(transitions[2].key, SpanKey::audio_silence(1));
    EXPECT_FALSE(transitions[2].before);
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// Fill spans are renumbered as clips arrive, so one key can go, come back and go again before
// the graphs are brought up to date; the graph still holds it and must hear that it is gone.
TEST(ChangeSetFolding, ASpanThatWasThereBeforeStaysRemovedAfterComingBack) {
    const SpanKey key = SpanKey::audio_silence(0);
    struct Case {
        std::string name;
        std::vector<SpanEdit> edits;
        // Empty means that the set must hold no entry for the key, which differs from an entry
        // saying removed.
        std::optional<SpanEdit> expected;
    };
    const SpanEdit moved = SpanEdit::changed({SpanChange::of(Kind::ChangeSpanStart)});
    const Case cases[] = {
        {"new, then gone", {SpanEdit::added(), SpanEdit::removed()}, std::nullopt},
        {"gone, back, gone",
         {SpanEdit::removed(), SpanEdit::added(), SpanEdit::removed()},
         SpanEdit::removed()},
        {"moved, back, gone", {moved, SpanEdit::added(), SpanEdit::removed()}, SpanEdit::removed()},
        {"gone, back, moved, back, gone",
         {SpanEdit::removed(), SpanEdit::added(), moved, SpanEdit::added(), SpanEdit::removed()},
         SpanEdit::removed()},
        {"gone, back", {SpanEdit::removed(), SpanEdit::added()}, SpanEdit::added()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeSet set;
        // The order matters: a first edit of removed or changed shows that the span existed
        // before, while a first edit of added shows that it did not, so a later removal cancels
        // out.
        for (const SpanEdit& edit : c.edits) set.record_span_edit(key, edit);
        auto found = set.span_edits().find(key);
        if (!c.expected) {
            EXPECT_EQ(found, set.span_edits().end());
            continue;
        }
        ASSERT_NE(found, set.span_edits().end());
        // An added edit for a span that came back compares equal to one for a new span, although a
        // later removal treats the two differently.
        EXPECT_EQ(found->second, *c.expected);
        EXPECT_EQ(found->second.is_removed(), c.expected->is_removed());
    }
}

}  // namespace
}  // namespace kestrel::test
