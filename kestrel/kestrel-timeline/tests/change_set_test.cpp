/*
 * Pins down how successive edits to a timeline span fold into one net edit, and what a set of such
 * edits reports. Two table-driven tests call SpanEdit::fold directly; the ChangeSet tests reach it
 * by recording edits, either by hand or by comparing two derived timelines. The order of recording
 * matters, because the fold treats the earlier and the later edit differently, and a pair that
 * cancels out removes the span's entry. The ChangeSet tests share kSpan, the key of clip 1, so
 * their timelines have to give the clip under test that id.
 */
#include "kestrel/kestrel-timeline/ir/change_set.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel {
namespace change_set_test {
namespace {

using Kind = SpanChange::Kind;
using test::clip;
using test::clip_id;
using test::kTicks;
using test::track;

// Ids differ only in the last byte. The tests build an id afresh at each use, so equal n has to
// give equal ids for the folds and the comparisons to work.
element_ids::FilterId filter_id(std::uint8_t n) {
    element_ids::FilterId id;
    id.uuid[0] = 0xF1;
    id.uuid[15] = n;
    return id;
}

// Filter changes carry an id and merge per filter; the span changes of the next helper have none
// and merge by kind alone.
SpanChange filter_change(Kind kind, std::uint8_t n) { return SpanChange::of_filter(kind, filter_id(n)); }
SpanChange span_change(Kind kind) { return SpanChange::of(kind); }

const SpanKey kSpan = SpanKey::of_clip(clip_id(1));

// Covers the three by three table of earlier and later edits. Added then Removed leaves no edit at
// all, while Removed then Added stays Added, and a later Changed never weakens an Added or
// Removed. The two Changed values use different kinds, so their fold keeps both, the earlier one
// first.
TEST(SpanEditFold, EveryCell) {
    const SpanEdit added = SpanEdit::added();
    const SpanEdit removed = SpanEdit::removed();
    const SpanEdit gain = SpanEdit::changed({span_change(Kind::ChangeClipAudio)});
    const SpanEdit moved = SpanEdit::changed({span_change(Kind::ChangeSpanStart)});
    struct Case {
        const char* name;
        SpanEdit earlier;
        SpanEdit later;
        std::optional<SpanEdit> expected;
    };
    const Case cases[] = {
        {"Added, Added", added, added, added},
        {"Added, Removed", added, removed, std::nullopt},
        {"Added, Changed", added, gain, added},
        {"Removed, Added", removed, added, added},
        {"Removed, Removed", removed, removed, removed},
        {"Removed, Changed", removed, gain, removed},
        {"Changed, Added", gain, added, added},
        {"Changed, Removed", gain, removed, removed},
        {"Changed, Changed", gain, moved,
         SpanEdit::changed({span_change(Kind::ChangeClipAudio), span_change(Kind::ChangeSpanStart)})},
    };
    for (const Case& c : cases) EXPECT_EQ(SpanEdit::fold(c.earlier, c.later), c.expected) << c.name;
}

// A later change drops the earlier one of the same kind and filter and goes to the end.
// RemoveFilter drops all earlier changes of its filter, and itself too if an AddFilter was among
// them. AddFilter replaces an earlier add or remove but leaves control changes in place.
TEST(SpanEditFold, MergeRules) {
    struct Case {
        const char* name;
        std::vector<SpanChange> earlier;
        std::vector<SpanChange> later;
        std::optional<std::vector<SpanChange>> expected;  // nothing: the merge left no change
    };
    const Case cases[] = {
        {"one filter's gestures fold into one",
         {filter_change(Kind::ChangeFilterControl, 1), span_change(Kind::ChangeClipAudio)},
         {filter_change(Kind::ChangeFilterControl, 1)},
         std::vector{span_change(Kind::ChangeClipAudio), filter_change(Kind::ChangeFilterControl, 1)}},
        {"two filters stay apart",
         {filter_change(Kind::ChangeFilterControl, 1)},
         {filter_change(Kind::ChangeFilterControl, 2)},
         std::vector{filter_change(Kind::ChangeFilterControl, 1),
                     filter_change(Kind::ChangeFilterControl, 2)}},
        {"added then removed filter leaves nothing",
         {filter_change(Kind::AddFilter, 1), filter_change(Kind::ChangeFilterControl, 1),
          filter_change(Kind::RemoveFilterControl, 1)},
         {filter_change(Kind::RemoveFilter, 1)},
         std::nullopt},
        {"removing a filter keeps the others",
         {filter_change(Kind::ChangeFilterControl, 1), filter_change(Kind::ChangeFilterControl, 2)},
         {filter_change(Kind::RemoveFilter, 1)},
         std::vector{filter_change(Kind::ChangeFilterControl, 2), filter_change(Kind::RemoveFilter, 1)}},
        {"re-adding replaces add and remove",
         {filter_change(Kind::RemoveFilter, 1), filter_change(Kind::ChangeFilterControl, 1)},
         {filter_change(Kind::AddFilter, 1)},
         std::vector{filter_change(Kind::ChangeFilterControl, 1), filter_change(Kind::AddFilter, 1)}},
        {"span kinds replace their kind only",
         {span_change(Kind::ChangeClipAudio), span_change(Kind::ChangeSpanStart)},
         {span_change(Kind::ChangeClipAudio)},
         std::vector{span_change(Kind::ChangeSpanStart), span_change(Kind::ChangeClipAudio)}},
    };
    for (const Case& c : cases) {
        auto folded = SpanEdit::fold(SpanEdit::changed(c.earlier), SpanEdit::changed(c.later));
        // An empty expectation means that the fold itself is empty, not that it holds an empty
        // list of changes.
        if (!c.expected) {
            EXPECT_FALSE(folded.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(folded.has_value()) << c.name;
        // Vectors compare in order, so the table fixes the position of each change as well as its
        // presence.
        EXPECT_EQ(*folded->changes(), *c.expected) << c.name;
    }
}

TEST(ChangeSet, RecordingFoldsPerSpan) {
    ChangeSet set;
    // A Changed edit with no changes creates no entry.
    set.record_span_edit(kSpan, SpanEdit::changed({}));
    EXPECT_TRUE(set.span_edits().empty());
    set.record_span_edit(kSpan, SpanEdit::added());
    set.record_span_edit(kSpan, SpanEdit::removed());
    EXPECT_TRUE(set.span_edits().empty());

    // After the second call the entry holds the add and the control change of filter 1. The
    // removal cancels both and itself, and the emptied entry is erased.
    set.record_span_edit(kSpan, SpanEdit::changed({filter_change(Kind::AddFilter, 1)}));
    set.record_span_edit(kSpan, SpanEdit::changed({filter_change(Kind::ChangeFilterControl, 1)}));
    set.record_span_edit(kSpan, SpanEdit::changed({filter_change(Kind::RemoveFilter, 1)}));
    EXPECT_TRUE(set.span_edits().empty());
}

TEST(ChangeSet, Queries) {
    ChangeSet empty;
    // With nothing recorded both predicates hold, so an empty set counts as a value-only one.
    EXPECT_TRUE(empty.is_value_only());
    EXPECT_TRUE(empty.can_apply_surgically());
    EXPECT_TRUE(empty.get_filter_adds().empty());
    EXPECT_TRUE(empty.get_filter_chain_spans().empty());
    EXPECT_TRUE(empty.get_value_edits().empty());
    EXPECT_TRUE(empty.get_chain_rebuilds().empty());
    EXPECT_FALSE(empty.structure_changed());

    ChangeSet values;
    const SpanKey other = SpanKey::of_clip(clip_id(2));
    // Filter 2 occurs twice, changed and then removed, with filter 3 between. The filters list
    // names it once, in order of first appearance (2, 3), while the removed list follows the
    // removals (3, 2).
    values.record_span_edit(kSpan, SpanEdit::changed({filter_change(Kind::ChangeFilterControl, 2),
                                                      filter_change(Kind::RemoveFilterControl, 3),
                                                      filter_change(Kind::RemoveFilterControl, 2)}));
    values.record_span_edit(other, SpanEdit::changed({span_change(Kind::RemoveTrackAudio)}));
    EXPECT_TRUE(values.is_value_only());
    auto edits = values.get_value_edits();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[kSpan].filters, (std::vector{filter_id(2), filter_id(3)}));
    EXPECT_EQ(edits[kSpan].removed_filter_controls, (std::vector{filter_id(3), filter_id(2)}));
    EXPECT_FALSE(edits[kSpan].clip_audio);
    // One RemoveTrackAudio sets both flags: the track audio was touched, and it was removed.
    EXPECT_TRUE(edits[other].track_audio);
    EXPECT_TRUE(edits[other].track_audio_removed);

    // A gain gesture and then a move: not value-only, the gain still reported.
    ChangeSet mixed;
    mixed.record_span_edit(kSpan, SpanEdit::changed({span_change(Kind::ChangeClipAudio)}));
    mixed.record_span_edit(kSpan, SpanEdit::changed({span_change(Kind::ChangeSpanStart)}));
    mixed.record_span_edit(
        other, SpanEdit::changed({filter_change(Kind::AddFilter, 4), filter_change(Kind::AddFilter, 5)}));
    mixed.record_span_edit(SpanKey::audio_silence(0), SpanEdit::added());
    EXPECT_FALSE(mixed.is_value_only());
    // A move, two filter adds and a new silence are more than value edits, yet they can still be
    // applied surgically.
    EXPECT_TRUE(mixed.can_apply_surgically());
    EXPECT_TRUE(mixed.get_value_edits().at(kSpan).clip_audio);
    EXPECT_EQ(mixed.get_filter_adds(),
              (std::map<SpanKey, std::vector<element_ids::FilterId>>{{other, {filter_id(4), filter_id(5)}}}));
    // Adding filters lists the span here but does not ask for a chain rebuild, and the moved span
    // with its gain change is not listed.
    EXPECT_EQ(mixed.get_filter_chain_spans(), (std::set<SpanKey>{other}));
    EXPECT_TRUE(mixed.get_chain_rebuilds().empty());
    mixed.clear();
    EXPECT_TRUE(mixed.span_edits().empty());
}

// Policy Error is the default, so the timelines with overlapping clips pass Overwrite themselves.
// The check is EXPECT because the function returns a value.
TimelineIr derive(const std::vector<authoring::Track>& tracks, OverlapPolicy policy = OverlapPolicy::Error) {
    auto ir = TimelineIr::derive(tracks, policy, kTicks, false);
    EXPECT_TRUE(ir.has_value()) << ir.error().message();
    return *ir;
}

TEST(ChangeSet, GeometryDiffs) {
    // Clips are given as id, path, length and start: clip 1 covers 0 to 100 and clip 2 covers 200
    // to 250, which leaves one silence from 100 to 200.
    const TimelineIr base = derive({track(0, {clip(1, "/a", 100, 0), clip(2, "/b", 50, 200)})});
    struct Case {
        const char* name;
        TimelineIr next;
        std::vector<SpanChange> expected;  // for clip 1's span
    };
    // In the overwrite case clip 3 covers 40 to 50 and cuts clip 1 into 0 to 40 and 50 to 100; the
    // entry under clip 1's key then reports both start and length. The move to track -1 keeps
    // start and length, so only the track is reported.
    const Case cases[] = {
        {"moved 5 ticks",
         derive({track(0, {clip(1, "/a", 100, 5), clip(2, "/b", 50, 200)})}),
         {span_change(Kind::ChangeSpanStart)}},
        {"end trimmed",
         derive({track(0, {clip(1, "/a", 90, 0), clip(2, "/b", 50, 200)})}),
         {span_change(Kind::ChangeSpanLength)}},
        {"split by an overwrite",
         derive({track(0, {clip(1, "/a", 100, 0), clip(2, "/b", 50, 200), clip(3, "/c", 10, 40)})},
                OverlapPolicy::Overwrite),
         {span_change(Kind::ChangeSpanStart), span_change(Kind::ChangeSpanLength)}},
        {"moved to another track",
         derive({track(0, {clip(2, "/b", 50, 200)}), track(-1, {clip(1, "/a", 100, 0)})}),
         {span_change(Kind::ChangeSpanTrack)}},
    };
    for (const Case& c : cases) {
        // A fresh set per case, since edits recorded into a shared one would fold together.
        ChangeSet set;
        set.record_ir_diff(base, c.next);
        ASSERT_TRUE(set.span_edits().contains(kSpan)) << c.name;
        EXPECT_EQ(*set.span_edits().at(kSpan).changes(), c.expected) << c.name;
    }

    ChangeSet same;
    same.record_ir_diff(base, base.clone());
    EXPECT_TRUE(same.span_edits().empty());

    // A new clip is Added, the silence it filled is Removed.
    ChangeSet grown;
    // Clip 3 runs from 100 to 200 and fills the gap exactly, so no shorter silence remains under
    // the same key.
    grown.record_ir_diff(
        base, derive({track(0, {clip(1, "/a", 100, 0), clip(2, "/b", 50, 200), clip(3, "/c", 100, 100)})}));
    EXPECT_TRUE(grown.span_edits().at(SpanKey::of_clip(clip_id(3))).is_added());
    EXPECT_TRUE(grown.span_edits().at(SpanKey::audio_silence(0)).is_removed());

    ChangeSet appeared;
    appeared.record_ir_transition(std::nullopt, base);
    EXPECT_EQ(appeared.span_edits().size(), 3u);  // two clips and one silence
    for (const auto& [key, edit] : appeared.span_edits()) EXPECT_TRUE(edit.is_added());
    ChangeSet vanished;
    vanished.record_ir_transition(base, std::nullopt);
    for (const auto& [key, edit] : vanished.span_edits()) EXPECT_TRUE(edit.is_removed());
    ChangeSet nothing;
    nothing.record_ir_transition(std::nullopt, std::nullopt);
    EXPECT_TRUE(nothing.span_edits().empty());

    // An overwrite that covers a clip completely before reconciliation leaves no entry for it.
    ChangeSet covered;
    const auto overwrite = OverlapPolicy::Overwrite;
    const TimelineIr one = derive({track(0, {clip(1, "/a", 100, 0)})}, overwrite);
    const TimelineIr two = derive({track(0, {clip(1, "/a", 100, 0), clip(2, "/b", 10, 10)})}, overwrite);
    const TimelineIr three =
        derive({track(0, {clip(1, "/a", 100, 0), clip(2, "/b", 10, 10), clip(3, "/c", 30, 0)})}, overwrite);
    // Clip 2 covers 10 to 20 and appears in the first transition; clip 3 covers 0 to 30 and hides
    // it in the second. Added and then Removed fold to nothing.
    covered.record_ir_transition(one, two);
    // Asserted before the second transition, because the final check would also pass if clip 2 had
    // never been recorded.
    ASSERT_TRUE(covered.span_edits().at(SpanKey::of_clip(clip_id(2))).is_added());
    covered.record_ir_transition(two, three);
    EXPECT_FALSE(covered.span_edits().contains(SpanKey::of_clip(clip_id(2))));
}

TEST(ChangeSet, CoversGeometryDiff) {
    const auto with = [](SpanEdit edit) {
        ChangeSet set;
        set.record_span_edit(kSpan, std::move(edit));
        return set;
    };
    const ChangeSet moved = with(SpanEdit::changed({span_change(Kind::ChangeSpanStart)}));
    struct Case {
        const char* name;
        ChangeSet eager;
        bool covered;
    };
    // The recomputed diff is a move of clip 1. An eager set covers it by recording the same start
    // change, with or without others, or by having the whole span Added or Removed; a gain change
    // alone does not.
    const Case cases[] = {
        {"eager gain against a recomputed move",
         with(SpanEdit::changed({span_change(Kind::ChangeClipAudio)})), false},
        {"eager move and gain",
         with(SpanEdit::changed({span_change(Kind::ChangeClipAudio), span_change(Kind::ChangeSpanStart)})),
         true},
        {"eager Added", with(SpanEdit::added()), true},
        {"eager Removed", with(SpanEdit::removed()), true},
        {"nothing recorded", ChangeSet{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChangeSet::covers_geometry_diff(c.eager, moved), c.covered) << c.name;
    // The other way round fails: an eager move does not account for a span that the recomputed
    // diff calls Added.
    EXPECT_FALSE(ChangeSet::covers_geometry_diff(
        with(SpanEdit::changed({span_change(Kind::ChangeSpanStart)})), with(SpanEdit::added())));
    EXPECT_TRUE(ChangeSet::covers_geometry_diff(ChangeSet{}, ChangeSet{}));
}

}  // namespace
}  // namespace change_set_test
}  // namespace kestrel
