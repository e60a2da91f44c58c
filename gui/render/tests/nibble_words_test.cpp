#include "gui/render/nibble_words.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::gui::render {
namespace {

std::vector<std::uint64_t> pack(const std::vector<std::uint64_t>& codes) {
    std::vector<std::uint64_t> words;
    NibbleWords packer;
    for (std::uint64_t code : codes)
        if (packer.add(code)) words.push_back(packer.word());
    words.push_back(packer.tail());
    return words;
}

TEST(NibbleWords, FullWordsHoldSixteenCodesFirstOnTop) {
    std::vector<std::uint64_t> codes;
    for (std::uint64_t c = 0; c < 16; ++c) codes.push_back(15 - c);
    codes.push_back(0x7);
    const auto words = pack(codes);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], 0xFEDCBA9876543210u);
    EXPECT_EQ(words[1], std::uint64_t{1} << 60 | 0x7u);
}

// Runs that differ in one code, or only in their length, never share a key. The first case is a
// tail of fifteen codes that differ in the first: with the count below the codes, that code's
// bits were shifted out of the word and the two runs had one key.
TEST(NibbleWords, RunsThatDifferAnywhereGetDifferentWords) {
    std::vector<std::uint64_t> fifteen(15, 0x5);
    std::vector<std::uint64_t> other_first = fifteen;
    other_first[0] = 0xC;
    std::vector<std::uint64_t> thirty_one(31, 0x5);
    std::vector<std::uint64_t> other_seventeenth = thirty_one;
    other_seventeenth[16] = 0x3;
    const struct {
        std::vector<std::uint64_t> a, b;
    } cases[] = {
        {fifteen, other_first},
        {thirty_one, other_seventeenth},
        {{0, 0}, {0, 0, 0}},
        {{}, {0}},
        {std::vector<std::uint64_t>(16, 0), std::vector<std::uint64_t>(15, 0)},
        {{0x1, 0x2}, {0x2, 0x1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a.size() << " codes against " << c.b.size());
        EXPECT_NE(pack(c.a), pack(c.b));
        EXPECT_EQ(pack(c.a), pack(c.a));
    }
}

TEST(NibbleWords, OnlyTheLowFourBitsOfACodeCount) { EXPECT_EQ(pack({0x1F, 0x23}), pack({0xF, 0x3})); }

}  // namespace
}  // namespace velmora::gui::render
