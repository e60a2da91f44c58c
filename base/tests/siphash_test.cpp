#include "base/siphash.hpp"

#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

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
        const std::uint64_t partial = split.finish();
        split.write(bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(split.finish(), whole.finish()) << cut;
        if (cut != bytes.size()) {
            EXPECT_NE(partial, whole.finish());
        }
    }
}

}  // namespace
}  // namespace velmora
