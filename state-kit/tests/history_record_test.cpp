/*
 * Builds records both ways and checks that lists, description and id come back unchanged, with
 * negated ints as the inverses.
 */
#include "state-kit/history_record.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Record = HistoryRecord<int, std::string>;

TEST(HistoryRecord, SingleHoldsOneOperationAndItsInverse) {
    const Record r = Record::single(7, 1, -1, "one");
    EXPECT_EQ(r.forward, std::vector<int>{1});
    EXPECT_EQ(r.inverse, std::vector<int>{-1});
    EXPECT_EQ(r.description, "one");
    EXPECT_EQ(r.id, 7u);
}

TEST(HistoryRecord, GroupKeepsBothListsInOrder) {
    const Record r = Record::group(3, {1, 2, 3}, {-1, -2, -3}, "three");
    EXPECT_EQ(r.forward, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r.inverse, (std::vector<int>{-1, -2, -3}));
    EXPECT_EQ(r.id, 3u);
    // Two empty lists have equal lengths, so an empty group passes the length check.
    EXPECT_EQ(Record::group(0, {}, {}, "none").forward.size(), 0u);
}

TEST(HistoryRecordDeathTest, GroupWithListsOfDifferentLengthsStops) {
    // Two forward operations against one inverse trip the invariant before any record is built.
    EXPECT_DEATH((void)Record::group(0, {1, 2}, {-1}, "broken"),
                 "history records require one inverse per forward operation");
}

}  // namespace
}  // namespace velmora
