// Selection replacement, range selections, clip selection with focus, note
// drawing order and the focus's keyboard contract.
#include "model/tracks/selection.hpp"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

TEST(TrackSelection, NoteSelectionReplacement) {
    NoteSelection s;
    EXPECT_TRUE(s.replace_with({NoteId{3}, NoteId{5}}));
    // Compared as a set, {5, 3, 3} equals {3, 5}, so neither order nor a repeat counts as a
    // change.
    EXPECT_FALSE(s.replace_with({NoteId{5}, NoteId{3}, NoteId{3}}));
    const std::vector<NoteId> same = {NoteId{3}, NoteId{5}};
    EXPECT_FALSE(s.replace_with(std::span<const NoteId>(same)));
    EXPECT_TRUE(s.replace_with(NoteId{4}));
    EXPECT_EQ(s.set(), (std::set<NoteId>{NoteId{4}}));
    // An empty list is a real replacement that clears the selection; doing it again changes
    // nothing and returns false.
    EXPECT_TRUE(s.replace_with(std::span<const NoteId>{}));
    EXPECT_TRUE(s.set().empty());
    EXPECT_FALSE(s.replace_with(std::span<const NoteId>{}));
}

TEST(TrackSelection, BreakpointSelectionReplacement) {
    BreakpointSelection s;
    EXPECT_TRUE(s.replace_with(7));
    // The single-id form follows the same rule: true when the set differs afterwards, false when 7
    // replaces 7.
    EXPECT_FALSE(s.replace_with(7));
    EXPECT_TRUE(s.replace_with(8));
    EXPECT_EQ(s.set(), (std::set<std::uint32_t>{8}));
}

TEST(TrackSelection, RangeSelectionDropsRepeats) {
    const std::vector<TrackId> tracks = {7, 2, 7};
    // The second 7 is dropped and first-seen order is kept, so the tracks are {7, 2}, not sorted.
    // The edges are not swapped although the start lies after the end.
    auto r = RangeSelection::create(Samples{900}, Samples{100}, tracks);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tracks, (std::vector<TrackId>{7, 2}));
    EXPECT_EQ(r->start, Samples{900});  // kept as given
    EXPECT_EQ(r->end, Samples{100});
    EXPECT_TRUE(r->covers(2));
    EXPECT_FALSE(r->covers(3));
    // A range needs at least one track; without any there is no range, even with valid edges.
    EXPECT_EQ(RangeSelection::create(Samples{0}, Samples{1}, {}), std::nullopt);
}

// A stand-in for the window's editor: its clip-selection setter and its focus.
struct FakeEditor {
    std::set<ClipRef> clips;
    KeyboardFocus focus;
    // The result says whether the set changed. `select_clips` must join it with its own focus
    // change, since either one alone has to be reported.
    bool set_clip_selection(const std::set<ClipRef>& pairs) {
        if (pairs == clips) return false;
        clips = pairs;
        return true;
    }
};

TEST(TrackSelection, SelectClipsFocusesTheFirstListedPair) {
    FakeEditor editor;
    // Listed out of sorted order on purpose: the set would put {1, 4} first, so focus on {2, 9}
    // proves that it comes from the list.
    const std::vector<ClipRef> pairs = {{2, 9}, {1, 4}};
    EXPECT_TRUE(select_clips(editor, std::span<const ClipRef>(pairs)));
    EXPECT_EQ(editor.clips, (std::set<ClipRef>{{1, 4}, {2, 9}}));
    EXPECT_EQ(editor.focus, KeyboardFocus::on_clip(2, 9));
    EXPECT_FALSE(select_clips(editor, std::span<const ClipRef>(pairs)))
        << "the same list again notifies nothing";

    // The same set, but another first pair: only the focus moves, which notifies.
    const std::vector<ClipRef> swapped = {{1, 4}, {2, 9}};
    EXPECT_TRUE(select_clips(editor, std::span<const ClipRef>(swapped)));
    EXPECT_EQ(editor.focus, KeyboardFocus::on_clip(1, 4));

    // An empty list has no first pair to focus, so it is ignored: the two selected clips stay, and
    // nothing is reported.
    EXPECT_FALSE(select_clips(editor, std::span<const ClipRef>{}));
    EXPECT_EQ(editor.clips.size(), 2u);
}

TEST(TrackSelection, SelectedNotesAreDrawnLast) {
    auto note = [](std::uint64_t id) {
        Note n;
        n.id = NoteId{id};
        return n;
    };
    auto ids = [](const std::vector<Note>& notes) {
        std::vector<std::uint64_t> out;
        for (const Note& n : notes) out.push_back(n.id.value);
        return out;
    };
    NoteSelection sel;
    sel.replace_with({NoteId{1}, NoteId{3}});
    std::vector<Note> notes = {note(1), note(2), note(3), note(4)};
    order_for_drawing(notes, sel, true);
    // Selected notes 1 and 3 move behind 2 and 4, and both groups keep their inner order, so
    // drawing from front to back paints the selection on top.
    EXPECT_EQ(ids(notes), (std::vector<std::uint64_t>{2, 4, 1, 3}));

    std::vector<Note> other = {note(1), note(2), note(3), note(4)};
    // With the flag false the selection is disregarded and the given order stands.
    order_for_drawing(other, sel, false);
    EXPECT_EQ(ids(other), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(TrackSelection, KeyboardContractOfTheFocus) {
    const std::vector<std::uint8_t> offered = {4, 3};
    // Both offered codes, 4 and 3, appear here, which is what keeps the coverage report free of
    // gaps. The comparison is between vectors, so a reordered list fails as well.
    const std::vector<std::uint8_t> by_key = {0, 1, 2, 4, 3, 8};
    for (const KeyboardFocus& f :
         {KeyboardFocus::nothing(), KeyboardFocus::on_track(3), KeyboardFocus::on_clip(3, 9)}) {
        KeyboardContract c = f.keyboard_contract();
        EXPECT_EQ(c.target, f);
        EXPECT_EQ(c.offered, offered);
        EXPECT_EQ(c.by_key, by_key);
        // The offered codes and the keys are the same for all three kinds; the target and this
        // flag tell the contracts apart.
        EXPECT_EQ(c.on_clip, f.kind == KeyboardFocus::Clip);
    }
    // The kind takes part in equality, so a track focus differs from a clip focus on the same
    // track even with clip id 0.
    EXPECT_FALSE(KeyboardFocus::on_track(3) == KeyboardFocus::on_clip(3, 0));
    // For a track focus the third value is ignored: a leftover clip id of 99 must not make two
    // equal targets differ.
    EXPECT_TRUE((KeyboardFocus{KeyboardFocus::Track, 3, 99}) == KeyboardFocus::on_track(3));
}

}  // namespace
}  // namespace velmora
