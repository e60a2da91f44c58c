// Paint data: the level a view draws at, bins filled from coarser levels, and volume
// automation scaling painted bins.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/waveform/paint_data.hpp"
#include "app/ui/waveform/source.hpp"
#include "app/ui/waveform/tile_key.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::waveform {
namespace {

constexpr WaveformLod L(std::uint8_t v) { return WaveformLod{v}; }

// Bin i of the tile has max (tag + i) / 4096, so every bin of every tile differs.
SharedTile ramp(WaveformLod lod, std::uint64_t start, float tag) {
    std::vector<WaveformBin> bins;
    for (std::size_t i = 0; i < WaveformTile::kBins; ++i) {
        const float v = (tag + static_cast<float>(i)) / 4096.0f;
        bins.push_back(WaveformBin::of(-v, v, v / 2.0f));
    }
    return WaveformTile::create(lod, start, std::move(bins));
}

WaveformPaintData with_levels(std::uint64_t length, std::initializer_list<std::uint8_t> levels) {
    WaveformPaintData data;
    data.length = length;
    for (const auto l : levels) data.levels[L(l)].push_back(ramp(L(l), 0, 0));
    return data;
}

TEST(WaveformPaintData, LevelForView) {
    struct Case {
        const char* name;
        WaveformPaintData data;
        float width;
        std::optional<std::uint8_t> expected;
    };
    auto forced = with_levels(32 * 1024, {3, 7});
    forced.forced_lod = L(6);
    const Case cases[] = {
        {"desired 5 between 3 and 7: the tie goes finer", with_levels(32 * 1024, {3, 7}), 1024.0f, 3},
        {"desired 9 above both: the coarsest below", with_levels(512 * 1024, {3, 7}), 1024.0f, 7},
        {"desired 5, only coarser levels", with_levels(32 * 1024, {7, 9}), 1024.0f, 7},
        {"desired 6 nearer 7 than 3", with_levels(64 * 1024, {3, 7}), 1024.0f, 7},
        {"the forced level replaces the view's", forced, 1024.0f, 7},
        {"a width of one point asks for level 0", with_levels(512 * 1024, {2, 9}), 1.0f, 2},
        {"a width that is not finite asks for level 0", with_levels(512 * 1024, {2, 9}), std::nanf(""), 2},
        {"no tiles", with_levels(32 * 1024, {}), 1024.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = c.data.level_for_view(c.width);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->value, *c.expected) << c.name;
        }
    }
}

TEST(WaveformPaintData, CoarserBinsFillFinerEntries) {
    WaveformPaintData data;
    data.levels[L(6)].push_back(ramp(L(6), 0, 0));
    const auto row = data.bins(L(4), 0, 8);
    ASSERT_EQ(row.size(), 8u);
    for (std::size_t o = 0; o < row.size(); ++o) {
        ASSERT_TRUE(row[o]) << o;
        EXPECT_EQ(*row[o], data.levels[L(6)][0]->bins()[o / 4]) << o;
    }
    // Levels below the asked one are never used.
    for (const auto& entry : data.bins(L(7), 0, 4)) EXPECT_FALSE(entry);
    EXPECT_TRUE(data.bins(L(4), 5, 5).empty());
    EXPECT_TRUE(data.bins(L(4), 6, 5).empty());
}

TEST(WaveformPaintData, GapsStayEmptyUnlessACoarserTileCoversThem) {
    const std::uint64_t span4 = tile_span(L(4));
    WaveformPaintData data;
    data.levels[L(4)] = {ramp(L(4), 0, 0), ramp(L(4), 2 * span4, 5000)};
    auto row = data.bins(L(4), 1022, 2050);
    EXPECT_EQ(row[0]->max, 1022.0f / 4096.0f);
    EXPECT_EQ(row[1]->max, 1023.0f / 4096.0f);
    for (std::size_t o = 2; o < 1026; ++o) EXPECT_FALSE(row[o]) << "bin " << 1022 + o;
    EXPECT_EQ(row[1026]->max, 5000.0f / 4096.0f);  // bin 2048, first of the third tile

    // A level-6 tile covers the gap, four entries a bin.
    data.levels[L(6)] = {ramp(L(6), 0, 9000)};
    row = data.bins(L(4), 1022, 2050);
    EXPECT_EQ(row[0]->max, 1022.0f / 4096.0f);
    EXPECT_EQ(row[2]->max, (9000.0f + 256.0f) / 4096.0f);  // bin 1024 lies in level-6 bin 256
    EXPECT_EQ(row[5]->max, (9000.0f + 256.0f) / 4096.0f);
    EXPECT_EQ(row[6]->max, (9000.0f + 257.0f) / 4096.0f);
    EXPECT_EQ(row[1026]->max, 5000.0f / 4096.0f);
}

TEST(WaveformPaintData, LevelsFarAboveTheAskedOneUseTheirFirstBin) {
    WaveformPaintData data;
    data.levels[L(70)] = {ramp(L(70), 0, 7)};
    const auto row = data.bins(L(2), 1'000'000, 1'000'002);
    ASSERT_TRUE(row[0] && row[1]);
    EXPECT_EQ(row[0]->max, 7.0f / 4096.0f);
}

TEST(VolumeCurveGain, ScalesPaintedBins) {
    auto points = [](float db) {
        return std::make_shared<const std::vector<playback::PlaybackPoint>>(
            std::vector<playback::PlaybackPoint>{{0, db, Shape::Hold, 0}});
    };
    const SharedTile tile = ramp(L(3), tile_span(L(3)), 2000);

    // The curve at the track's own volume: a gain of exactly 1.
    const auto same = scaled_tile(*tile, VolumeCurve{points(-6.0f), 500, -6.0f});
    EXPECT_TRUE(std::equal(same->bins().begin(), same->bins().end(), tile->bins().begin()));
    EXPECT_EQ(same->start(), tile->start());
    EXPECT_EQ(same->level(), tile->level());

    // 12 dB above it: about 3.98 times, and full scale is passed.
    const auto loud = scaled_tile(*tile, VolumeCurve{points(12.0f), 500, 0.0f});
    const float gain = std::pow(10.0f, 12.0f / 20.0f);
    EXPECT_FALSE(tile->bins()[0].clipped);
    EXPECT_FLOAT_EQ(loud->bins()[0].max, tile->bins()[0].max * gain);
    EXPECT_FLOAT_EQ(loud->bins()[0].rms, tile->bins()[0].rms * gain);
    EXPECT_TRUE(loud->bins()[0].clipped);

    // The gain follows the curve at each bin's centre on the timeline (offset + position).
    const auto ramp_points =
        std::make_shared<const std::vector<playback::PlaybackPoint>>(std::vector<playback::PlaybackPoint>{
            {0, 0.0f, Shape::Hold, 0}, {500 + 8192 + 5, -20.0f, Shape::Hold, 0}});
    const auto stepped = scaled_tile(*tile, VolumeCurve{ramp_points, 500, 0.0f});
    EXPECT_EQ(stepped->bins()[0].max, tile->bins()[0].max);  // centre 8196 + 500: before the step
    EXPECT_FLOAT_EQ(stepped->bins()[1].max, tile->bins()[1].max * 0.1f);  // centre 8204 + 500
}

}  // namespace
}  // namespace velmora::waveform
