/*
 * Pins down the set behaviour of the selection kinds and the questions asked of a selection as a
 * whole. Edits go through clicks and bands, report whether the set really changed, and leave the
 * ids sorted and without repeats. Further cases drop ids whose items are gone, then derive from a
 * `Selection` of clips or tracks which tracks it concerns.
 */
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/tracks/selection.hpp"

namespace velmora {
namespace {

TEST(SelectionSets, ClickAndMarquee) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> before;
        // True sends all `items` through `marquee`; false clicks `items[0]` alone, so a click case
        // needs at least one item.
        bool band;
        std::vector<std::uint32_t> items;
        bool additive;
        bool changed;
        std::vector<std::uint32_t> after;
    };
    const Case cases[] = {
        {"plain click", {1, 2}, false, {3}, false, true, {3}},
        {"plain click on the only item", {3}, false, {3}, false, false, {3}},
        {"additive click adds", {1}, false, {3}, true, true, {1, 3}},
        {"additive click removes", {1, 3}, false, {3}, true, true, {1}},
        {"plain band", {1}, true, {4, 2, 4}, false, true, {2, 4}},
        {"plain band, same set", {2, 4}, true, {4, 2}, false, false, {2, 4}},
        {"plain band over nothing", {2}, true, {}, false, true, {}},
        {"additive band grows", {2}, true, {2, 5}, true, true, {2, 5}},
        {"additive band, nothing new", {2, 5}, true, {5}, true, false, {2, 5}},
    };
    for (const Case& c : cases) {
        BreakpointSelection s;
        // A non-additive marquee replaces the contents, which turns the fresh selection into
        // `before`; its result is not part of the case.
        s.marquee(c.before, false);
        const bool changed = c.band ? s.marquee(c.items, c.additive) : s.click(c.items[0], c.additive);
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(s.ids(), c.after) << c.what;
    }
}

TEST(SelectionSets, RetainClearAndSingle) {
    NoteSelection notes;
    const std::vector<NoteId> ids{NoteId{1}, NoteId{2}, NoteId{3}};
    notes.marquee(ids, false);
    std::vector<Note> present(1);
    present[0].id = NoteId{2};
    // Ids 1 and 3 have no note in `present` and drop out; the second call finds nothing left to
    // remove and returns false.
    EXPECT_TRUE(notes.retain_present(present));
    EXPECT_EQ(notes.ids(), (std::vector<NoteId>{NoteId{2}}));
    EXPECT_FALSE(notes.retain_present(present));
    EXPECT_TRUE(notes.clear());
    EXPECT_FALSE(notes.clear());

    BreakpointSelection points;
    points.click(4, false);
    automation::Breakpoint p;
    p.id = 5;
    // Retaining only removes: point 4 is gone, and point 5, present but not selected, is not
    // added.
    EXPECT_TRUE(points.retain_present(std::vector<automation::Breakpoint>{p}));
    EXPECT_TRUE(points.ids().empty());

    ClipSelection clips;
    clips.click({1, 10}, false);
    EXPECT_EQ(clips.single(), std::optional<ClipRef>(ClipRef{1, 10}));
    // With two clips there is no single one, so the result is empty rather than the first or the
    // latest.
    clips.click({2, 20}, true);
    EXPECT_FALSE(clips.single().has_value());
}

TEST(SelectionSets, WhatTheSelectionIsAbout) {
    const Selection on_one_track = Selection::of_clips(ClipSelection({{1, 10}, {1, 11}}));
    const Selection across = Selection::of_clips(ClipSelection({{1, 10}, {2, 20}}));
    const Selection two = Selection{TrackSelection({1, 2})};
    EXPECT_EQ(on_one_track.track(), std::optional<TrackId>(1));
    // Clips on tracks 1 and 2 agree on no track, so `track()` is empty, and `tracks()` does not
    // list both instead.
    EXPECT_FALSE(across.track().has_value());
    EXPECT_TRUE(across.tracks().empty());
    EXPECT_EQ(on_one_track.tracks(), (std::vector<TrackId>{1}));
    EXPECT_EQ(two.tracks(), (std::vector<TrackId>{1, 2}));
    EXPECT_FALSE(two.track().has_value());
    // The group is the whole track selection if the asked track belongs to it and it holds more
    // than one: {1, 2} for 2, nothing for 3, nothing for a lone track 1.
    EXPECT_EQ(two.menu_group(2), (std::vector<TrackId>{1, 2}));
    EXPECT_TRUE(two.menu_group(3).empty());
    EXPECT_TRUE(Selection::one_track(1).menu_group(1).empty());
    // Clip and track selections do not imply each other: selected track 2 does not contain its
    // clip 20, and selected clip 20 does not select track 2.
    EXPECT_TRUE(across.contains(2, 20));
    EXPECT_FALSE(two.contains(2, 20));
    EXPECT_TRUE(two.is_track_selected(2));
    EXPECT_FALSE(across.is_track_selected(2));
}

}  // namespace
}  // namespace velmora
