/*
 * Checks the ladder of key rows that a scale filter builds, in one pass over its edges. Rows run
 * from the highest key to the lowest, so a larger row index or a positive step means a lower
 * pitch. The filter and the notes in use decide which keys get a row; lookup, stepping and labels
 * then work on that list.
 */
#include "model/events/ladder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/events/note.hpp"
#include "model/keys/key.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

Note note_at(std::uint8_t semitone) {
    Note n;
    n.id = NoteId{1};
    n.length = Ticks{1};
    n.velocity = Level{100};
    n.pitch.semitone = semitone;
    return n;
}

TEST(KeysLadder, EdgeTable) {
    ScaleFilter c_major{true, Mode::Major, 0};
    // Key 61 is not in C major but gets a row because a note uses it. 200 is no valid key and adds
    // no row to the full ladder below.
    std::vector<Note> with_61 = {note_at(61), note_at(200)};
    PitchLadder filtered = c_major.ladder(with_61);
    auto r61 = filtered.row_of(61);
    ASSERT_TRUE(r61.found);
    EXPECT_EQ(filtered.rows[r61.row - 1], 62);
    EXPECT_EQ(filtered.rows[r61.row + 1], 60);
    EXPECT_EQ(filtered.filter, c_major);
    EXPECT_EQ(filtered.label_tonic, 0);

    PitchLadder plain = c_major.ladder({});
    auto r = plain.row_of(61);
    EXPECT_FALSE(r.found);
    // A key without a row reports the next lower one, so found must be checked before the row is
    // taken as exact.
    EXPECT_EQ(r.row, plain.row_of(60).row);
    EXPECT_EQ(plain.rows.size(), 75u);  // seven keys in each of ten octaves, five above them

    // One step from E goes to D, from F to E.
    EXPECT_EQ(plain.stepped(Pitch{64, 0}, 1)->semitone, 62);
    EXPECT_EQ(plain.stepped(Pitch{65, 0}, 1)->semitone, 64);
    EXPECT_EQ(plain.stepped(Pitch{61, 0}, 1), std::nullopt);    // not a row
    EXPECT_EQ(plain.stepped(Pitch{127, 0}, -1), std::nullopt);  // above the top row
    EXPECT_EQ(plain.stepped(Pitch{0, 0}, 1), std::nullopt);     // below the bottom row
    EXPECT_EQ(plain.stepped(Pitch{64, 12000}, 0)->cents, 9600);
    EXPECT_EQ(plain.stepped(Pitch{64, -12000}, 0)->cents, -9600);
    // A huge step must give nothing, so adding it to the row index must not overflow.
    EXPECT_EQ(plain.stepped(Pitch{64, 0}, std::numeric_limits<std::int64_t>::max()), std::nullopt);

    PitchLadder all = ScaleFilter{}.ladder(with_61);
    EXPECT_EQ(all.rows.size(), 128u);
    EXPECT_EQ(all.rows.front(), 127);
    EXPECT_EQ(all.filter, std::nullopt);
    EXPECT_EQ(all.stepped(Pitch{127, 0}, -1), std::nullopt);
    EXPECT_EQ(all.stepped(Pitch{127, 5}, 1), (Pitch{126, 5}));
    EXPECT_EQ(all.key_clamped(0), 127);
    EXPECT_EQ(all.key_clamped(500), 0);
    // Only C rows carry labels in an unfiltered ladder.
    int labelled = 0;
    for (std::size_t row = 0; row < all.rows.size(); ++row) {
        if (auto l = all.label_at(row)) {
            ++labelled;
            EXPECT_EQ(all.rows[row] % 12, 0);
        }
    }
    // The Cs from 0 to 120 are eleven keys, and 60 / 12 - 1 = 4 gives C4.
    EXPECT_EQ(labelled, 11);
    EXPECT_EQ(all.label_at(all.row_of(60).row), "C4");
    EXPECT_EQ(all.label_at(all.row_of(0).row), "C-1");
    EXPECT_EQ(all.label_at(999), std::nullopt);

    PitchLadder b_flat = ScaleFilter{true, Mode::Major, 10}.ladder({});
    // A filtered ladder labels its tonic, written with a sharp, and not C, although 72 is in the
    // scale.
    EXPECT_EQ(b_flat.label_at(b_flat.row_of(70).row), "A\u266F4");
    EXPECT_EQ(b_flat.label_at(b_flat.row_of(72).row), std::nullopt);
}

}  // namespace
}  // namespace velmora
