/*
 * Checks the three waveform building blocks: choosing a detail level for a view, marking clipped
 * bins and creating tiles. Level n stands for 2^n samples, and views without a usable width or
 * span fall back to level 0. A tile is created only from a full set of bins, and callers get a
 * null pointer otherwise.
 */
#include "model/waveform/waveform.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::waveform {
namespace {

TEST(WaveformLod, ForViewPicksTheCoarsestLevelNoWiderThanAPixel) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        std::uint64_t span;
        float width;
        int level;
    };
    // The level is the base-2 logarithm of samples per pixel, rounded down: 1'048'576 over 1024 is
    // 1024, so level 10, while one sample less gives 9. In the last case the width is barely above
    // one pixel, which keeps the ratio below 2^64 and the level at 63.
    for (const Case& c : {
             Case{0, 100.0f, 0},         // nothing to show
             Case{1'000'000, 1.0f, 0},   // one pixel
             Case{1'000'000, 0.5f, 0},   // less than a pixel
             Case{1'000'000, -3.0f, 0},  // negative width
             Case{1'000'000, std::numeric_limits<float>::quiet_NaN(), 0},
             Case{1'000'000, kInf, 0},
             Case{1'000'000, -kInf, 0},
             Case{3, 1.5f, 1},                                           // 2 samples a pixel
             Case{1'048'576, 1024.0f, 10},                               // exactly a power of two
             Case{1'048'575, 1024.0f, 9},                                // just under rounds down
             Case{1000, 2000.0f, 0},                                     // under a sample a pixel
             Case{std::numeric_limits<std::uint64_t>::max(), 2.0f, 63},  // span becomes 2^64
             Case{std::numeric_limits<std::uint64_t>::max(), 1.0000001f, 63},
         }) {
        EXPECT_EQ(WaveformLod::for_view(c.span, c.width).value, c.level) << c.span << " over " << c.width;
    }
}

// Reaching -1 or 1 already counts as clipped, and one end is enough; 0.999 does not.
TEST(WaveformBin, ClippedAtFullScaleEitherWay) {
    struct Case {
        float min, max;
        bool clipped;
    };
    for (const Case& c : {Case{-0.5f, 0.5f, false}, Case{-0.99f, 0.999f, false}, Case{-0.2f, 1.0f, true},
                          Case{-1.0f, 0.2f, true}, Case{-2.0f, 3.0f, true}}) {
        EXPECT_EQ(WaveformBin::of(c.min, c.max, 0.1f).clipped, c.clipped) << c.min << ".." << c.max;
    }
}

TEST(WaveformTile, CreateTakesExactlyOneTileOfBins) {
    // One bin too few or too many is refused, and so is 2048: create neither pads, cuts nor
    // splits.
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1025}, std::size_t{2048}})
        EXPECT_EQ(WaveformTile::create(WaveformLod{3}, 8192, std::vector<WaveformBin>(n)), nullptr) << n;

    std::vector<WaveformBin> bins(WaveformTile::kBins);
    // The first and last bins differ from each other and from the default ones between, so a
    // shifted or reversed copy would be noticed.
    bins.front() = WaveformBin::of(-0.25f, 0.5f, 0.3f);
    bins.back() = WaveformBin::of(-1.0f, 0.0f, 0.7f);
    // The bins are passed without a move because the local vector is compared with the tile's
    // below.
    const auto tile = WaveformTile::create(WaveformLod{3}, 8192, bins);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->start(), 8192u);
    EXPECT_EQ(tile->level(), WaveformLod{3});
    ASSERT_EQ(tile->bins().size(), WaveformTile::kBins);
    EXPECT_EQ(tile->bins().front(), bins.front());
    EXPECT_EQ(tile->bins().back(), bins.back());
    EXPECT_TRUE(tile->bins().back().clipped);
}

}  // namespace
}  // namespace velmora::waveform
