/*
 * Checks a streaming 128-bit hasher against xxHash's one-shot function, and a cell that memoizes
 * such digests. The helpers turn a list of pieces and a whole buffer into comparable values, so
 * the hasher tests mostly state which plain byte string a series of writes must stand for. The
 * memo tests put their probe in the computing callback: it counts runs, invalidates the cell
 * midway, or is reached from eight threads.
 */
#include "kestrel/kestrel-core/hasher.hpp"

#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

namespace kestrel {
namespace {

Hash128 one_shot(std::string_view bytes, std::uint64_t seed) {
    XXH128_hash_t h = XXH3_128bits_withSeed(bytes.data(), bytes.size(), seed);
    // The cast comes before the shift because shifting a 64-bit value by 64 is undefined. The high
    // half must land in the upper bits to match what finish_u128 returns.
    return (static_cast<Hash128>(h.high64) << 64) | h.low64;
}

Hash128 fed(const std::vector<std::string_view>& pieces, std::uint64_t seed) {
    KEHasher hasher = KEHasher::with_seed(seed);
    for (auto piece : pieces) hasher.write(piece.data(), piece.size());
    return hasher.finish_u128();
}

TEST(KEHasher, SplitFeedingEqualsOneShotDigest) {
    std::string long_text(5000, '\0');
    // Since 7 is odd, the pattern runs through 256 distinct byte values before repeating, so bytes
    // lost or swapped within a block change the digest.
    for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>(i * 7 + 3);
    std::string_view lt(long_text);
    struct Case {
        std::vector<std::string_view> pieces;
        std::string_view whole;
        std::uint64_t seed;
    };
    // The pieces are views into long_text and string literals, so long_text must outlive this
    // table. The first long case cuts at offsets 1, 240, 241 and 2024, then takes the rest up to
    // 5000.
    const std::vector<Case> cases = {
        {{"ab", "c"}, "abc", 0},
        {{"abc"}, "abc", 0},
        {{"", "a", "", "bc", ""}, "abc", 0},
        {{}, "", 0},
        {{}, "", 0x0050726F704D6170ull},
        {{"ab", "c"}, "abc", 0x4E6F646548617368ull},
        // Across the internal block and stripe boundaries.
        {{lt.substr(0, 1), lt.substr(1, 239), lt.substr(240, 1), lt.substr(241, 1783), lt.substr(2024)},
         lt,
         0},
        {{lt.substr(0, 4999), lt.substr(4999)}, lt, 77},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fed(c.pieces, c.seed), one_shot(c.whole, c.seed)) << c.whole.size() << " bytes";
    }
}

TEST(KEHasher, EmptyInputGivesPublishedDigest) {
    // XXH3-128 of the empty input with seed 0.
    const Hash128 expected = (static_cast<Hash128>(0x99aa06d3014798d8ull) << 64) | 0x6001c324468d497full;
    EXPECT_EQ(KEHasher().finish_u128(), expected);
}

TEST(KEHasher, FinishDoesNotResetAndDefaultIsSeedZero) {
    KEHasher a;
    a.write("ab", 2);
    Hash128 first = a.finish_u128();
    EXPECT_EQ(a.finish_u128(), first);
    // Writing goes on after two finishes; a finish that padded or closed the state would spoil the
    // digest of "abc".
    a.write("c", 1);
    EXPECT_EQ(a.finish_u128(), one_shot("abc", 0));

    KEHasher b = KEHasher::with_seed(0);
    b.write("abc", 3);
    EXPECT_EQ(b.finish_u128(), a.finish_u128());
    EXPECT_NE(fed({"abc"}, 1), fed({"abc"}, 0));
}

TEST(KEHasher, CopyCarriesStateIndependently) {
    KEHasher a;
    a.write("ab", 2);
    KEHasher b = a;
    b.write("c", 1);
    // Finished only after b has grown, so a buffer shared between the copies would show up here.
    EXPECT_EQ(a.finish_u128(), one_shot("ab", 0));
    EXPECT_EQ(b.finish_u128(), one_shot("abc", 0));
}

TEST(KEHasher, EncodingHelpersAreLittleEndianAndCanonical) {
    struct Case {
        const char* name;
        void (*feed)(KEHasher&);
        // Lengths are given explicitly where the bytes contain zeros, since a string built from a
        // bare literal stops at the first one. The text case shows a 0xff byte after the
        // characters, which keeps "ab" then "c" distinct from "a" then "bc".
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"u32", [](KEHasher& h) { h.write_u32(0x01020304); }, std::string("\x04\x03\x02\x01", 4)},
        {"u64", [](KEHasher& h) { h.write_u64(1); }, std::string("\x01\0\0\0\0\0\0\0", 8)},
        {"i32 -1", [](KEHasher& h) { h.write_i32(-1); }, std::string(4, '\xff')},
        {"text", [](KEHasher& h) { h.write_str("ab"); }, std::string("ab\xff", 3)},
        {"-0.0 as +0.0", [](KEHasher& h) { h.write_f32(-0.0f); }, std::string(4, '\0')},
        {"NaN canonical", [](KEHasher& h) { h.write_f32(-std::numeric_limits<float>::quiet_NaN()); },
         std::string("\x00\x00\xc0\x7f", 4)},
        {"1.0", [](KEHasher& h) { h.write_f32(1.0f); }, std::string("\x00\x00\x80\x3f", 4)},
    };
    for (const auto& c : cases) {
        KEHasher h;
        c.feed(h);
        EXPECT_EQ(h.finish_u128(), one_shot(c.bytes, 0)) << c.name;
    }
}

TEST(MemoizedHash, ComputesOnceUntilInvalidated) {
    MemoizedHash cell;
    unsigned computed = 0;
    auto compute = [&] {
        ++computed;
        // The counter is raised first, so run one yields 43 and run two 44; the value itself tells
        // which run produced it.
        return Hash128{42} + computed;
    };
    EXPECT_EQ(cell.get_or_compute(compute), Hash128{43});
    EXPECT_EQ(cell.get_or_compute(compute), Hash128{43});
    EXPECT_EQ(computed, 1);
    cell.invalidate();
    EXPECT_FALSE(cell.stored().has_value());
    EXPECT_EQ(cell.get_or_compute(compute), Hash128{44});
    EXPECT_EQ(computed, 2);
}

TEST(MemoizedHash, HashComputedBeforeAnInvalidationIsNotStored) {
    MemoizedHash cell;
    // The computation races an invalidation: it returns its value to its caller, but the cell
    // stays empty so the next query recomputes from the changed content.
    Hash128 stale = cell.get_or_compute([&] {
        // Invalidating from inside the callback fixes the order of the race without threads. It
        // also means the cell cannot hold a non-recursive lock while the callback runs.
        cell.invalidate();
        return Hash128{1};
    });
    EXPECT_EQ(stale, Hash128{1});
    EXPECT_FALSE(cell.stored().has_value());
    EXPECT_EQ(cell.get_or_compute([] { return Hash128{2}; }), Hash128{2});
    EXPECT_EQ(cell.stored(), std::optional<Hash128>(Hash128{2}));
}

TEST(MemoizedHash, ConcurrentFillersAgree) {
    MemoizedHash cell;
    std::atomic<int> computed{0};
    std::vector<std::thread> threads;
    std::vector<Hash128> results(8);
    for (std::size_t i = 0; i < 8; ++i) {
        // The index is captured by value because the loop variable moves on; each thread writes
        // only its own slot of the presized vector, so no lock is needed.
        threads.emplace_back([&, i] {
            results[i] = cell.get_or_compute([&] {
                computed.fetch_add(1);
                return Hash128{7};
            });
        });
    }
    for (auto& t : threads) t.join();
    for (auto r : results) EXPECT_EQ(r, Hash128{7});
    // Only a lower bound holds: several threads may find the cell empty and compute before one
    // result is stored.
    EXPECT_GE(computed.load(), 1);
    EXPECT_EQ(cell.stored(), std::optional<Hash128>(Hash128{7}));
}

}  // namespace
}  // namespace kestrel
