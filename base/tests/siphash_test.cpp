/*
 * Compares SipHasher13 with fixed digests, then checks that its streaming form gives the same
 * digest however the input is divided. A hasher takes bytes through write, and finish returns the
 * digest of what it has received so far without ending the stream. The split tests hash the input
 * once in a single write and use that digest as the reference for each division.
 */
#include "base/siphash.hpp"

#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Bytes counting up from 0. They are all different at the sizes used here, so lost or reordered
// bytes change the input.
std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

TEST(SipHasher13, ZeroKeyVectors) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::uint64_t digest;
    };
    // SipHash works on 8-byte words, so these sizes cover a tail alone, one word, two words, and
    // two words with a 4-byte tail.
    const std::vector<Case> cases = {
        {{'a'}, 4644417185603328019ull},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 4574395652268504554ull},
        {counting(16), 9904005486622393783ull},
        {counting(20), 7178233520606413056ull},
    };
    for (const auto& c : cases) {
        SipHasher13 h;
        h.write(c.input);
        EXPECT_EQ(h.finish(), c.digest) << c.input.size();
    }
}

TEST(SipHasher13, StreamsInAnySplitAndKeepsRunning) {
    auto bytes = counting(20);
    SipHasher13 whole;
    whole.write(bytes);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SipHasher13 split;
        split.write(bytes.data(), cut);
        // Reading the digest midway must leave the state untouched, or the final comparison would
        // fail. Cuts at 0 and 20 also pass an empty write.
        const std::uint64_t partial = split.finish();
        split.write(bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(split.finish(), whole.finish()) << cut;
        // At the last cut the partial digest already covers all 20 bytes and equals the whole one.
        if (cut != bytes.size()) {
            EXPECT_NE(partial, whole.finish());
        }
    }
}

// Inputs of several words, read from one byte past an aligned start, under the zero key and the
// key 00..0f: whole words are taken from the input at once, and a word read in the wrong byte
// order or a tail dropped at a word boundary changes the digest.
TEST(SipHasher13, MultiWordInputsFromUnalignedStarts) {
    struct Case {
        std::size_t size;
        std::uint64_t zero_key;  // bytes 1..size
        std::uint64_t keyed;     // bytes 0..size-1
    };
    const std::vector<Case> cases = {
        {7, 12812043627018688250ull, 15245385783003124032ull},
        {8, 9821449770987577264ull, 3931806377309739662ull},
        {9, 179815269749075123ull, 2712449776846519780ull},
        {15, 8495034928831206736ull, 15213397504630561110ull},
        {31, 5145095059182805039ull, 2553784116283822524ull},
        {64, 12499725553723103687ull, 17400105676453863525ull},
        {67, 14909176887379566643ull, 14995619260080769642ull},
    };
    for (const auto& c : cases) {
        // One byte more than the size, so that the read starting at offset 1 stays inside the
        // buffer.
        const auto bytes = counting(c.size + 1);
        SipHasher13 zero;
        zero.write(bytes.data() + 1, c.size);
        EXPECT_EQ(zero.finish(), c.zero_key) << c.size;
        // SipHash reads its key as two little-endian words, so these constants are the key bytes
        // 00 to 07 and 08 to 0f.
        SipHasher13 keyed(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
        keyed.write(bytes.data(), c.size);
        EXPECT_EQ(keyed.finish(), c.keyed) << c.size;
    }
}

TEST(SipHasher13, ThreeWaySplitsMatchOneWrite) {
    const auto bytes = counting(40);
    SipHasher13 whole;
    whole.write(bytes);
    // Pieces may be empty or end inside a word. With first 3 and second 5 the pieces are 3, 2 and
    // 35 bytes, so the first word is completed only by the third write.
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
        for (std::size_t second = first; second <= bytes.size(); ++second) {
            SipHasher13 split;
            split.write(bytes.data(), first);
            split.write(bytes.data() + first, second - first);
            split.write(bytes.data() + second, bytes.size() - second);
            EXPECT_EQ(split.finish(), whole.finish()) << first << " " << second;
        }
    }
}

}  // namespace
}  // namespace velmora
