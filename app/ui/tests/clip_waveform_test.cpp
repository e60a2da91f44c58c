// The clip waveform's columns, shapes, cached projection and colour, painted in a window, and
// a clip written to a media file rendered by the engine and drawn column by column.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/shell/theme.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/edit_view/waveform.hpp"
#include "app/ui/testing/waveform_rig.hpp"
#include "app/ui/waveform/paint_data.hpp"
#include "engine/waveform/waveform_tiles.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/core/window.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using waveform::WaveformBin;
using waveform::WaveformLod;
using waveform::WaveformPaintData;
using waveform::WaveformTile;

// At level 0 one bin stands for one sample of the helper's data, because `level0` sets the length
// to its number of bins. Sample ranges in the tests can therefore be read as bin ranges wherever
// the clip's length is the data's length.
constexpr WaveformLod kLevel0{0};

// Level-0 paint data of `tiles` tiles of 1024 bins; bin b spans -v..v with rms v / 2, where
// v = value(b). Tiles listed in `missing` are left out.
std::shared_ptr<const WaveformPaintData> level0(std::uint64_t tiles, float (*value)(std::uint64_t),
                                                std::vector<std::uint64_t> missing = {}) {
    // The level is forced so that a projection draws these bins whatever the width and ratio are;
    // a test about level choice has to reset `forced_lod`. The length counts missing tiles too, so
    // a gap keeps its place in the clip.
    auto data = std::make_shared<WaveformPaintData>();
    data->length = tiles * WaveformTile::kBins;
    data->forced_lod = kLevel0;
    auto& list = data->levels[kLevel0];
    for (std::uint64_t t = 0; t < tiles; ++t) {
        // A missing tile is skipped without moving the later ones: each tile's first bin comes
        // from `t`, so with tile 1 left out tile 2 still starts at bin 2048.
        if (std::ranges::find(missing, t) != missing.end()) continue;
        std::vector<WaveformBin> bins;
        for (std::uint64_t b = t * WaveformTile::kBins; b < (t + 1) * WaveformTile::kBins; ++b)
            bins.push_back(WaveformBin::of(-value(b), value(b), value(b) / 2));
        list.push_back(WaveformTile::create(kLevel0, t * WaveformTile::kBins, std::move(bins)));
    }
    return data;
}

// `half` gives every bin the same extremes, for tests about geometry. `by_bin` is a ramp of 0.0 to
// 0.9 repeating every 10 bins (bin 13 gives 0.3), so a column of ten or more bins in a row always
// reaches 0.9, while a shorter one shows which bins it took.
float half(std::uint64_t) { return 0.5f; }
float by_bin(std::uint64_t b) { return static_cast<float>(b % 10) / 10.0f; }

// Shows the entire clip. The length has to be read before `data` is moved into the input, since
// the pointer is empty afterwards. The colour's alpha of 0.5 matches none of the alphas that
// painting puts in its place, so a colour passed through unchanged is noticed.
WaveformPaintInput whole(std::shared_ptr<const WaveformPaintData> data) {
    WaveformPaintInput in;
    in.clip = 7;
    in.start = 0;
    in.end = data->length;
    in.clip_length = data->length;
    in.data = std::move(data);
    in.colour = {0.2f, 0.4f, 0.6f, 0.5f};
    return in;
}

// The origin is away from zero on both axes, so a coordinate that forgets it comes out wrong. With
// the default height the centre line lies at y = 20 + 50 = 70.
gui::Bounds box(float w, float h = 100) { return {{10, 20}, {w, h}}; }

// ---- columns

TEST(ClipWaveformColumns, BlocksRestartAtTheLastColumnOfTheBlockBefore) {
    // 6 × 1024 = 6144 bins over 600 columns give 10.24 bins a column with no gap, so the block
    // size alone decides where the segments are cut.
    const auto data = level0(6, half);
    const auto segments = waveform_segments(*data, kLevel0, whole(data), box(600));
    ASSERT_EQ(segments.size(), 3u);
    // The x of a column's middle: column 255 of 600 in a box 600 wide lies at 10 + 255.5 = 265.5.
    const auto x = [](float column) { return 10 + 600 * (column + 0.5f) / 600; };
    const std::pair<float, float> expected[] = {{0, 255}, {255, 511}, {511, 599}};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(segments[k].front().x, x(expected[k].first));
        EXPECT_FLOAT_EQ(segments[k].back().x, x(expected[k].second));
        // Both ends count, so the sizes are 256, 257 and 89. They add up to 602 for 600 columns
        // because columns 255 and 511 are held twice.
        EXPECT_EQ(segments[k].size(), static_cast<std::size_t>(expected[k].second - expected[k].first + 1));
    }
    // Neighbouring blocks meet on the same point.
    EXPECT_EQ(segments[0].back(), segments[1].front());
    // The shared point is compared whole, extremes and rms as well as x. If it differed, the
    // envelopes of two blocks would show a seam or a step where they meet.
    EXPECT_EQ(segments[1].back(), segments[2].front());
}

TEST(ClipWaveformColumns, AGapInTheMiddleSplitsTheEnvelope) {
    // 3072 bins over 30 columns give 102.4 bins a column, so the missing bins 1024 to 2047 are
    // exactly columns 10 to 19. No column is half covered, and the second run starts at column 20,
    // at x = 30.5.
    const auto data = level0(3, half, {1});
    const auto segments = waveform_segments(*data, kLevel0, whole(data), box(30));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].size(), 10u);
    EXPECT_EQ(segments[1].size(), 10u);
    EXPECT_FLOAT_EQ(segments[1].front().x, 10 + 30 * 20.5f / 30);
}

TEST(ClipWaveformColumns, NarrowColumnsTakeOneBinAndWideOnesAggregate) {
    // One tile of the ramp, so the extremes of a column tell which bins went into it.
    const auto data = level0(1, by_bin);
    struct Case {
        const char* name;
        std::uint64_t start, end;
        float width;
        std::size_t column;
        float min, max, rms;
    };
    // Bins 0..9 of values 0.0..0.9: rms of the column of 0..9 is sqrt(mean((v/2)^2)).
    double squares = 0;
    // A bin's rms is half its value, hence v / 20. The squares add up to 285 / 400 = 0.7125, their
    // mean is 0.07125 and its root about 0.267. Averaging the rms values themselves would give
    // 0.225, so the two ways can be told apart.
    for (int v = 0; v < 10; ++v) squares += (v / 20.0) * (v / 20.0);
    const auto mean_rms = static_cast<float>(std::sqrt(squares / 10));
    // In the first case bin 3 alone is stretched over forty columns, and column 17 must still hold
    // 0.3 and not a blend with its neighbours. In the last, each of four columns takes 256 bins,
    // and column 3 ends at the clip's last bin.
    const Case cases[] = {
        {"a bin over many columns", 3, 4, 40, 17, -0.3f, 0.3f, 0.15f},
        {"ten bins in one column", 0, 10, 1, 0, -0.9f, 0.9f, mean_rms},
        {"last of a range", 0, 1024, 4, 3, -0.9f, 0.9f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = whole(data);
        in.start = c.start;
        in.end = c.end;
        const auto segments = waveform_segments(*data, kLevel0, in, box(c.width));
        ASSERT_EQ(segments.size(), 1u);
        // The number of columns is the width rounded up, which is also what keeps `c.column`
        // inside the segment on the next step.
        ASSERT_EQ(segments[0].size(), static_cast<std::size_t>(std::ceil(c.width)));
        const WaveformPoint p = segments[0][c.column];
        EXPECT_FLOAT_EQ(p.min, c.min);
        EXPECT_FLOAT_EQ(p.max, c.max);
        // A zero in the table means that the case leaves the rms unchecked.
        if (c.rms != 0) {
            EXPECT_NEAR(p.rms, c.rms, 1e-6);
        }
    }
}

TEST(ClipWaveformColumns, LevelsOfSixtyFourAndUpHoldOneBin) {
    auto data = std::make_shared<WaveformPaintData>();
    // The greatest length a clip can have still fits in one bin of level 70. A bin width computed
    // as a plain 64-bit shift by 70 would be undefined in C++, so such levels need handling of
    // their own.
    data->length = std::numeric_limits<std::uint64_t>::max();
    const WaveformLod top{70};
    data->forced_lod = top;
    std::vector<WaveformBin> bins(WaveformTile::kBins, WaveformBin::of(-0.25f, 0.25f, 0.1f));
    data->levels[top].push_back(WaveformTile::create(top, 0, std::move(bins)));
    auto in = whole(data);
    // The clip's length stays at the maximum while the visible part shrinks to a million samples,
    // so all 50 columns fall in bin 0 and repeat its values.
    in.end = 1'000'000;
    const auto segments = waveform_segments(*data, top, in, box(50));
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(segments[0].size(), 50u);
    for (const auto& p : segments[0]) EXPECT_EQ(p.max, 0.25f);
}

// Every column's bins, for lengths and offsets whose products need more than 64 bits and widths
// that are not whole: column i covers floor((s×B + floor(i×K×B ÷ n)) ÷ C) up to the ceiling of
// the same for i + 1, with K = e − s, B bins, C the clip's length and n columns.
TEST(ClipWaveformColumns, EachColumnCoversTheBinsOfItsShareOfTheVisiblePart) {
    using U128 = unsigned __int128;
    // These 3072 bins are spread over whatever clip length a case gives. With a length of 4801 a
    // bin stands for about 1.56 samples, so sample and bin numbers differ here.
    const auto data = level0(3, by_bin);
    const std::uint64_t count = data->length;
    struct Case {
        const char* name;
        std::uint64_t start, end, clip_length;
        float width;
    };
    // 2^62 fits in 64 bits, but multiplied by 3072 bins it reaches about 2^73.6, before the number
    // of columns comes in. The expected values are therefore worked out in 128 bits.
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
    // The last two cases both have start equal to end and differ in where that point falls. Sample
    // 50 of 3072 is the border of bin 50, so nothing is drawn. Sample 50 of 307,200 lies halfway
    // through bin 0, and that bin fills all 12 columns.
    const Case cases[] = {
        {"whole, more columns than bins", 0, 3072, 3072, 5000.5f},
        {"whole, fewer columns than bins", 0, 3072, 3072, 700.25f},
        {"an offset part of a longer clip", 1001, 2999, 4801, 333.7f},
        {"a part a column wide", 17, 18, 3072, 1},
        {"lengths past 64-bit products", kHuge / 3, kHuge - 12345, kHuge, 611.4f},
        {"a part of one sample of a huge clip", kHuge - 2, kHuge - 1, kHuge, 9},
        {"nothing visible", 50, 50, 3072, 12},
        {"an empty part inside one bin", 50, 50, 307'200, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = whole(data);
        in.start = c.start;
        in.end = c.end;
        in.clip_length = c.clip_length;
        const auto segments = waveform_segments(*data, kLevel0, in, box(c.width));
        const auto columns = static_cast<std::uint64_t>(std::ceil(c.width));
        // The ternary keeps an empty or reversed range at zero; the subtraction is unsigned and
        // would otherwise wrap to a huge width.
        const U128 visible = U128{c.end > c.start ? c.end - c.start : 0} * count;
        const U128 origin = U128{c.start} * count;
        const U128 length = c.clip_length;
        // The left edge of column i in bins, still multiplied by the clip's length so that no
        // fraction is lost early. For 3072 bins over 701 columns edge(1) is 13462, and 13462 /
        // 3072 is 4.38: column 0 covers bins 0 to 4 and column 1 starts at bin 4 again, so
        // neighbours share a bin that their border cuts.
        const auto edge = [&](std::uint64_t i) { return origin + visible * i / columns; };
        // Only the bins of the visible part are looked at.
        const auto first = static_cast<std::uint64_t>(origin / length);
        const U128 end = U128{c.end} * count;
        // The end is rounded up so that a bin the visible part merely touches still counts, and
        // capped at the number of bins because that rounding must not read past the last one.
        const auto last =
            std::min(static_cast<std::uint64_t>(end / length + (end % length != 0 ? 1 : 0)), count);
        std::vector<WaveformPoint> expected;
        for (std::uint64_t i = 0; i < columns; ++i) {
            const auto from = static_cast<std::uint64_t>(edge(i) / length);
            const U128 after = edge(i + 1);
            auto to = static_cast<std::uint64_t>(after / length + (after % length != 0 ? 1 : 0));
            // A column narrower than a bin still takes one bin, hence `from + 1`. The cap comes
            // last, so that this widening cannot pass the end of the data either.
            to = std::min(std::max(to, from + 1), count);
            // A column without any bin of the visible part yields no point at all, not a point at
            // zero; the case with nothing visible expects an empty result.
            if (std::max(from, first) >= std::min(to, last)) continue;
            float lo = 0;
            float hi = 0;
            // Starting both extremes at 0 is enough here, since each bin spans -v to v with v at
            // least 0 and so contains zero.
            for (std::uint64_t b = std::max(from, first); b < std::min(to, last); ++b) {
                lo = std::min(lo, -by_bin(b));
                hi = std::max(hi, by_bin(b));
            }
            // The x is compared exactly further down, so this expression has to round as the drawn
            // one does; reordering its factors could change the last bit. The rms is set to 0 on
            // both sides, which leaves it out of the comparison.
            expected.push_back(
                {10 + c.width * (static_cast<float>(i) + 0.5f) / static_cast<float>(columns), lo, hi, 0});
        }
        // The blocks of 256 repeat their neighbour's last column: drop the repeats.
        std::vector<WaveformPoint> got;
        for (const auto& segment : segments)
            for (const auto& p : segment)
                if (got.empty() || got.back().x != p.x) got.push_back({p.x, p.min, p.max, 0});
        // Stops here on a difference in count, because the loop below indexes `expected` with the
        // positions of `got`.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k], expected[k]);
        }
    }
}

// ---- shapes and their cache

TEST(ClipWaveformShapes, ScaleAndClamping) {
    struct Case {
        float height, gain;
    };
    // Heights 2 and 8 share the gain of 3.5, so a very low box keeps a visible swing. At height 40
    // the gain is 59.5, more than half the height, so a loud peak reaches past the box: from the
    // centre at 40 up to -19.5, above its top at 20.
    for (const Case c : {Case{8, 3.5f}, Case{2, 3.5f}, Case{40, 59.5f}})
        EXPECT_FLOAT_EQ(waveform_gain(c.height), c.gain);

    // One column over a bin beyond full scale: the envelope reaches k from the centre.
    auto data = std::make_shared<WaveformPaintData>();
    data->length = WaveformTile::kBins;
    data->forced_lod = kLevel0;
    // The maximum of 2.0 and the rms of 1.5 lie beyond full scale while the minimum of -0.5 does
    // not, so clamping shows on one side of the envelope and plain scaling on the other.
    std::vector<WaveformBin> bins(WaveformTile::kBins, WaveformBin{-0.5f, 2.0f, 1.5f, true});
    data->levels[kLevel0].push_back(WaveformTile::create(kLevel0, 0, std::move(bins)));
    auto in = whole(data);
    // Two samples in a box two wide: each column is one bin, with middles at x = 10.5 and 11.5.
    in.end = 2;
    // The cell outlives the single call. `waveform_projection` stores what it builds in it, and
    // the tests reach the stored projection through `*cell`.
    auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
    const auto* p = waveform_projection(cell, in, box(2, 40));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->peak_paths.size(), 1u);
    const float centre = 40;
    const float k = 59.5f;
    const std::vector<gui::Point> peak = p->peak_paths[0].subpaths.at(0).points;
    // The outline runs forward along the maxima and back along the minima. Since y grows
    // downwards, a maximum is subtracted from the centre: 40 - 59.5 = -19.5 at the top, and 40 +
    // 0.5 × 59.5 = 69.75 at the bottom.
    const std::vector<gui::Point> want_peak{
        {10.5f, centre - k}, {11.5f, centre - k}, {11.5f, centre + 0.5f * k}, {10.5f, centre + 0.5f * k}};
    EXPECT_EQ(peak, want_peak);
    EXPECT_TRUE(p->peak_paths[0].subpaths[0].closed);
    // The band is symmetric about the centre, and its rms of 1.5 is clamped to 1, so it reaches
    // the full gain on both sides even where the envelope's minimum does not.
    const std::vector<gui::Point> want_rms{
        {10.5f, centre - k}, {11.5f, centre - k}, {11.5f, centre + k}, {10.5f, centre + k}};
    EXPECT_EQ(p->rms_paths.at(0).subpaths.at(0).points, want_rms);
    // The centre line runs from edge to edge of the box, 10 to 12, and not between the middles of
    // the outer columns.
    const std::vector<gui::Point> line{{10, centre}, {12, centre}};
    EXPECT_EQ(p->centre_line.subpaths.at(0).points, line);
}

TEST(ClipWaveformShapes, TheProjectionIsReusedUntilItsKeyChanges) {
    // Levels 0 and 5: 64 points over the 2048 samples pick level 5, 64 times as wide level 0.
    auto levels = std::make_shared<WaveformPaintData>(*level0(2, half));
    // With a level still forced, the change of ratio further down could not pick another level.
    levels->forced_lod.reset();
    // 2048 samples over 64 columns are 32 samples each, the width of a level-5 bin, so the first
    // 64 bins of this tile are what gets drawn.
    levels->levels[WaveformLod{5}].push_back(WaveformTile::create(
        WaveformLod{5}, 0,
        std::vector<WaveformBin>(WaveformTile::kBins, WaveformBin::of(-0.5f, 0.5f, 0.25f))));
    const std::shared_ptr<const WaveformPaintData> data = levels;
    auto in = whole(data);
    auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
    ASSERT_NE(waveform_projection(cell, in, box(64)), nullptr);
    // A mark the builder never makes: it stays only while the projection is reused.
    (*cell)->peak_paths.clear();
    ASSERT_NE(waveform_projection(cell, in, box(64)), nullptr);
    // Clearing the paths left the key as it was, so an empty list shows that the stored projection
    // was handed back without being built again.
    EXPECT_TRUE((*cell)->peak_paths.empty()) << "the same key rebuilt";

    struct Change {
        const char* name;
        void (*apply)(WaveformPaintInput&, gui::Bounds&);
    };
    // Each entry alters one part of what the key depends on. The first copies the bundle: the
    // content is equal but the pointer is not, and it must count as new. The ratio of 64 makes the
    // drawn part count as one of 64 times as many columns, which picks level 0.
    const Change changes[] = {
        {"a new bundle of the same content",
         [](WaveformPaintInput& i, gui::Bounds&) { i.data = std::make_shared<WaveformPaintData>(*i.data); }},
        {"another visible start", [](WaveformPaintInput& i, gui::Bounds&) { i.start = 5; }},
        {"another visible end", [](WaveformPaintInput& i, gui::Bounds&) { i.end -= 1; }},
        {"another level", [](WaveformPaintInput& i, gui::Bounds&) { i.ratio = 64; }},
        {"another height", [](WaveformPaintInput&, gui::Bounds& b) { b.size.height += 1; }},
        {"another width", [](WaveformPaintInput&, gui::Bounds& b) { b.size.width += 1; }},
        {"another clip", [](WaveformPaintInput& i, gui::Bounds&) { i.clip += 1; }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto changed = in;
        gui::Bounds bounds = box(64);
        c.apply(changed, bounds);
        (*cell)->peak_paths.clear();
        ASSERT_NE(waveform_projection(cell, changed, bounds), nullptr);
        // 64 columns fit in one block without a gap, so a projection that was really built has
        // exactly one envelope, against none in the marked one.
        EXPECT_EQ((*cell)->peak_paths.size(), 1u) << "not rebuilt";
        // Brings the unchanged key back as the current one, so that the next change is measured
        // against it and not against the change before.
        ASSERT_NE(waveform_projection(cell, in, box(64)), nullptr);
    }
}

// The projection a cell held before the one it holds is taken back when its own key comes again
// (a zoom back and forth draws without building), and for that key alone: one key more, or a new
// bundle of the same content, builds anew.
TEST(ClipWaveformShapes, TheProjectionBeforeIsTakenBackForItsOwnKeyAlone) {
    // Both widths use the same input and bundle, so the bounds are all that tells their keys
    // apart.
    const auto in = whole(level0(2, half));
    const gui::Bounds wide = box(64);
    const gui::Bounds narrow = box(48);
    // Besides the current projection the cell keeps one earlier one, in `previous`. Giving the two
    // different marks shows which of them comes back, not merely that something does.
    auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
    // Marks the builder never makes: the wide one loses its envelopes, the narrow one its bands.
    ASSERT_NE(waveform_projection(cell, in, wide), nullptr);
    (*cell)->peak_paths.clear();
    // Builds the narrow projection and pushes the marked wide one into second place.
    ASSERT_NE(waveform_projection(cell, in, narrow), nullptr);
    ASSERT_EQ((*cell)->peak_paths.size(), 1u) << "the narrow one taken for the wide one";
    (*cell)->rms_paths.clear();
    // Every call here swaps the current projection and the one before. The second round shows that
    // a swap loses neither of them.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto* back = waveform_projection(cell, in, wide);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(back->key.bounds == wide);
        // Empty envelopes together with an intact band are the wide projection's mark; a new build
        // would have one of each.
        EXPECT_TRUE(back->peak_paths.empty()) << "built again";
        EXPECT_EQ(back->rms_paths.size(), 1u);
        const auto* forth = waveform_projection(cell, in, narrow);
        ASSERT_NE(forth, nullptr);
        EXPECT_TRUE(forth->key.bounds == narrow);
        EXPECT_TRUE(forth->rms_paths.empty()) << "built again";
        EXPECT_EQ(forth->peak_paths.size(), 1u);
    }

    // A third key: the wide one, two keys back, is built again.
    ASSERT_NE(waveform_projection(cell, in, box(32)), nullptr);
    // After the width of 32 the cell holds that projection and the narrow one, and the wide one
    // has been dropped. Building it again leaves the one at 32 as `previous`, which the next step
    // relies on.
    const auto* rebuilt = waveform_projection(cell, in, wide);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->peak_paths.size(), 1u) << "taken back from two keys before";

    // The one before (at 32) is of the old bundle: a new bundle there builds anew.
    ASSERT_TRUE((*cell)->previous);
    (*cell)->previous->peak_paths.clear();
    auto fresh = in;
    fresh.data = std::make_shared<WaveformPaintData>(*in.data);
    // The bounds equal those of the emptied projection in `previous`, and the bundle's pointer is
    // the sole difference. Taking that projection back would give no envelopes, and building gives
    // one.
    const auto* anew = waveform_projection(cell, fresh, box(32));
    ASSERT_NE(anew, nullptr);
    EXPECT_EQ(anew->key.data, fresh.data);
    EXPECT_EQ(anew->peak_paths.size(), 1u) << "drawn from the old bundle";
}

// A kept projection whose bounds only moved (sideways, up or down) is placed anew in its own
// paths, and draws exactly what one built at the new place draws; any other change still builds
// it again.
TEST(ClipWaveformShapes, AMovedProjectionDrawsWhatOneBuiltThereDraws) {
    // Tile 2 missing: runs of columns broken by it and by the blocks of 256.
    const auto data = level0(6, by_bin, {2});
    const auto in = whole(data);
    // Reduces the paths to their points, so that they can be compared exactly, without a
    // tolerance.
    const auto points = [](const std::vector<gui::Path>& paths) {
        std::vector<std::vector<gui::Point>> out;
        for (const gui::Path& p : paths) out.push_back(p.subpaths.at(0).points);
        return out;
    };
    struct Move {
        float left;
        float top;
    };
    // The places are chosen for rounding. `0.1f + 0.2f` is not a neat float, and near 1e6
    // neighbouring floats are 0.0625 apart, so adding an offset to points already rounded would
    // not give what a build at the new place gives. The moves go sideways, up, down and both ways
    // at once.
    const Move moves[] = {{10.37f, 20},   {0.1f + 0.2f, 20}, {-9.75f, 20},  {1234.56f, 20},
                          {33.3f, 21.5f}, {10, 92.3f},       {10, -17.75f}, {-0.7f, 1e6f}};
    for (const Move& m : moves) {
        SCOPED_TRACE(::testing::Message() << m.left << ", " << m.top);
        // A new cell for each move, so that every one starts from the projection at (10, 20) and
        // no rounding carries over from the move before.
        auto kept = std::make_shared<std::optional<CachedWaveformProjection>>();
        ASSERT_NE(waveform_projection(kept, in, {{10, 20}, {600, 40}}), nullptr);
        ASSERT_GT((*kept)->peak_paths.size(), 1u);
        // The address of the point buffer serves as the mark here: it stays the same when the
        // points are rewritten in place, which a look at their values could not show.
        const gui::Point* placed = (*kept)->rms_paths.back().subpaths.at(0).points.data();
        const gui::Bounds moved{{m.left, m.top}, {600, 40}};
        const auto* was_moved = waveform_projection(kept, in, moved);
        ASSERT_NE(was_moved, nullptr);
        EXPECT_EQ(was_moved->rms_paths.back().subpaths.at(0).points.data(), placed) << "built again";
        // The reference needs a cell of its own; in the kept one the moved projection would simply
        // be found again.
        auto fresh = std::make_shared<std::optional<CachedWaveformProjection>>();
        const auto* built = waveform_projection(fresh, in, moved);
        ASSERT_NE(was_moved, nullptr);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(points(was_moved->peak_paths), points(built->peak_paths));
        EXPECT_EQ(points(was_moved->rms_paths), points(built->rms_paths));
        EXPECT_EQ(was_moved->centre_line.subpaths.at(0).points, built->centre_line.subpaths.at(0).points);
        // The key has to follow the move as well. With the old bounds left in it, the next call at
        // the new place would not recognise the projection as current.
        EXPECT_TRUE(was_moved->key == built->key);
    }
}

TEST(ClipWaveformShapes, NothingIsDrawnWithoutALevelOrFiniteBounds) {
    auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
    // Paint data without any level gives a null projection, which callers have to check before
    // they draw.
    auto none = whole(std::make_shared<WaveformPaintData>());
    EXPECT_EQ(waveform_projection(cell, none, box(64)), nullptr);

    // A valid projection is stored first, so that the check after the NaN shows it being dropped
    // and not just a cell that was empty from the start.
    auto in = whole(level0(1, half));
    ASSERT_NE(waveform_projection(cell, in, box(64)), nullptr);
    gui::Bounds bad = box(64);
    bad.origin.y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(waveform_projection(cell, in, bad), nullptr);
    EXPECT_FALSE(cell->has_value()) << "a projection kept for bounds it could not draw";
    // An infinite width has no number of columns, and converting it to an integer would be
    // undefined in C++, so it has to be turned away before the columns are counted.
    bad = box(std::numeric_limits<float>::infinity());
    EXPECT_EQ(waveform_projection(cell, in, bad), nullptr);
}

float not_a_number_in_the_middle(std::uint64_t b) {
    // Integer division picks tile 3, bins 3072 to 4095. At 10.24 bins a column these are columns
    // 300 to 399, well inside the second block of 255 to 511.
    return b / WaveformTile::kBins == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
}

TEST(ClipWaveformShapes, ASegmentThatCannotBeBuiltIsLeftOutAndTheRestDrawn) {
    // Six tiles across 600 columns: the fourth lies in the second block alone.
    auto in = whole(level0(6, not_a_number_in_the_middle));
    auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
    const auto* p = waveform_projection(cell, in, box(600));
    ASSERT_NE(p, nullptr);
    // Of three blocks the second is left out whole, its good columns included, and the first and
    // third stay. Envelopes and bands must lose the same block, or their indices would no longer
    // match.
    ASSERT_EQ(p->peak_paths.size(), 2u);
    ASSERT_EQ(p->rms_paths.size(), 2u);
    EXPECT_FLOAT_EQ(p->peak_paths[0].subpaths[0].points.front().x, 10.5f);
    // The third block still starts at its shared column 511, at x = 521.5; it does not stretch to
    // close the hole.
    EXPECT_FLOAT_EQ(p->peak_paths[1].subpaths[0].points.front().x, 10 + 511.5f);
}

TEST(ClipWaveformShapes, PaintsEnvelopesThenBandsThenTheLineWithAlphaReplaced) {
    // The missing middle tile makes two segments, so there are two envelopes, two bands and one
    // line. With a single segment an order that interleaves envelope and band could not be told
    // from all envelopes first.
    auto in = whole(level0(3, half, {1}));
    auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
    const auto* p = waveform_projection(cell, in, box(30));
    ASSERT_NE(p, nullptr);
    const auto ops = waveform_ops(*p, in.colour);
    ASSERT_EQ(ops.size(), 5u);
    // The alphas replace the input's 0.5 and are not multiplied by it: 0.62 for envelopes, 0.58
    // for bands, 0.28 for the line.
    const float alphas[] = {0.62f, 0.62f, 0.58f, 0.58f, 0.28f};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(ops[i].color.a, alphas[i]) << i;
        EXPECT_EQ(ops[i].color.r, in.colour.r);
        // The centre line is the one stroke; it comes last and so lies over the envelopes and
        // bands.
        EXPECT_EQ(std::holds_alternative<gui::Stroke>(ops[i].paint), i == 4) << i;
    }
}

// ---- the clip, its view and its colour

Session two_tracks(void (*edit)(Track&)) {
    // Clip 10 lies on track 1 from sample 1000 to 5096, clip 20 on track 2 from 0 to 500. The
    // colour index is set before `edit` runs, so an edit has the last word on track 1.
    velmora::testing::SessionBuilder b;
    b.lane(1, "A").clip(1, velmora::testing::audio_clip(10, 1000, 4096));
    b.lane(2, "B").clip(2, velmora::testing::audio_clip(20, 0, 500));
    b.edit(1, [&](Track& t) {
        t.color_ix = 3;
        edit(t);
    });
    return b.build();
}

// A controller that holds paint data for clip 10 of `two_tracks` (and for no other clip).
class ClipWaveformInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The rig settles before the paint data is put in, so that work left over from its
        // creation does not run after it and touch the entry.
        ASSERT_TRUE(rig.settle());
        rig.edit([&](waveform::WaveformController& controller, auto&) { controller.paint[10] = data; });
    }
    waveform::testing::WaveformRig rig{two_tracks([](Track&) {}), 1,
                                       waveform::testing::FakeRenderer::Mode::Nothing};
    // 4096 bins match the 4096 samples of clip 10, so its sample and bin numbers agree.
    const std::shared_ptr<const WaveformPaintData> data = level0(4, half);
    const Theme theme = Theme::dark();
};

TEST_F(ClipWaveformInput, FindsTheClipItsPartInViewAndColour) {
    const auto& c = rig.controller();
    // The view starts at sample 2000, which is 1000 samples into the clip, and ends at 12,000,
    // past the clip's end at 5096. The visible part in the clip's own samples is therefore 1000 to
    // 4096.
    const editor::Viewport view{Samples{2000}, 10'000, 48000};

    auto in = clip_waveform_input(two_tracks([](Track&) {}), view, c, 10, theme);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->start, 1000u);
    EXPECT_EQ(in->end, 4096u);
    EXPECT_EQ(in->clip_length, 4096u);
    // The ratio is the clip's length over its visible part, about 1.32 here. It lets the level be
    // chosen as if the whole clip were drawn at this zoom.
    EXPECT_FLOAT_EQ(in->ratio, 4096.0f / 3096.0f);
    EXPECT_EQ(in->data, data);
    EXPECT_EQ(in->colour, theme.clip_highlight(3, true));

    EXPECT_FALSE(clip_waveform_input(two_tracks([](Track&) {}), view, c, 99, theme)) << "not in the session";
    EXPECT_FALSE(clip_waveform_input(two_tracks([](Track&) {}), view, c, 20, theme)) << "no paint data";
    // The view from 6000 to 6100 starts after the clip's end at 5096, so even a clip with paint
    // data gives no input.
    EXPECT_FALSE(clip_waveform_input(two_tracks([](Track&) {}), editor::Viewport{Samples{6000}, 100, 48000},
                                     c, 10, theme))
        << "out of view";

    struct Case {
        const char* name;
        void (*edit)(Track&);
    };
    // Either state makes the track inactive in the arrangement, which changes the highlight and
    // leaves the input itself in place.
    const Case inactive[] = {
        {"muted", [](Track& t) { t.muted = true; }},
        {"launcher", [](Track& t) { t.source = track::PlaybackSource::Session; }},
    };
    for (const auto& k : inactive) {
        SCOPED_TRACE(k.name);
        in = clip_waveform_input(two_tracks(k.edit), view, c, 10, theme);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->colour, theme.clip_highlight(3, false));
    }
    Session solo = two_tracks([](Track&) {});
    // A solo on track 2 dims track 1, though nothing on track 1 changed. When track 1 is soloed as
    // well, further down, it counts as active again: several solos stand side by side.
    solo.tracks.at(2).solo = true;
    EXPECT_EQ(clip_waveform_input(solo, view, c, 10, theme)->colour, theme.clip_highlight(3, false))
        << "outside an active solo";
    solo.tracks.at(1).solo = true;
    EXPECT_EQ(clip_waveform_input(solo, view, c, 10, theme)->colour, theme.clip_highlight(3, true));
}

TEST_F(ClipWaveformInput, ATrackHintIsOnlyWhereTheSearchStarts) {
    const auto& c = rig.controller();
    const editor::Viewport view{Samples{0}, 10'000, 48000};

    Session moved = two_tracks([](Track&) {});  // clip 10 now on track 2, which is muted
    // The clip is copied to track 2 before track 1 is cleared, since `front()` needs it to be
    // there still. Track 2 is then muted, so the colour also shows on which track the clip was
    // found.
    moved.tracks.at(2).clips.push_back(moved.tracks.at(1).clips.front());
    moved.tracks.at(1).clips.clear();
    moved.tracks.at(2).muted = true;
    Session unordered = two_tracks([](Track&) {});  // track 1 out of the order
    // Track 1 keeps its clip and stays in `tracks`; it just leaves the order. A hint that names it
    // must not bring back a clip which the search along the order cannot find.
    std::erase(unordered.track_order, TrackId{1});
    struct Case {
        const char* name;
        const Session* session;
        TrackId hint;
        TrackId found;  // 0: no input
    };
    const Session plain = two_tracks([](Track&) {});
    const Case cases[] = {
        {"no hint yet", &plain, 0, 1},
        {"a hint of a track without the clip", &plain, 2, 1},
        {"the clip moved from the hinted track", &moved, 1, 2},
        {"the hinted track out of the order", &unordered, 1, 0},
        {"a hint of no track", &plain, 7, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The hint goes in and comes out, so each case works on a copy. On success it names the
        // track where the clip was found, ready for the next call.
        TrackId hint = k.hint;
        const auto in = clip_waveform_input(*k.session, view, c, 10, theme, &hint);
        // The search without a hint is the reference: a hint may save work but must not change the
        // result.
        const auto unhinted = clip_waveform_input(*k.session, view, c, 10, theme);
        ASSERT_EQ(in.has_value(), k.found != 0);
        ASSERT_EQ(unhinted.has_value(), k.found != 0);
        // Without a result there is no input to compare, and what the hint then holds is left
        // open.
        if (k.found == 0) continue;
        EXPECT_EQ(hint, k.found);
        EXPECT_EQ(in->start, unhinted->start);
        EXPECT_EQ(in->end, unhinted->end);
        EXPECT_EQ(in->colour, unhinted->colour);
    }
}

// A box of 404 × 66 holding the view, so that its canvas is 400 × 60.
struct WaveformHost {
    gui::Entity<RetainedWaveform> view;
    gui::AnyElement render(gui::Window& window, gui::Context<WaveformHost>&) {
        gui::Div host;
        host.id = gui::ElementId("host");
        host.style.size = {gui::Length::px(404), gui::Length::px(66)};
        // The absolute child is laid out against this box. Its insets of zero on all sides make
        // the view fill the host.
        host.style.position = gui::Position::Relative;
        gui::Style fill;
        fill.position = gui::Position::Absolute;
        fill.inset = gui::Edges<gui::Length>::all(gui::Length::px(0));
        host.child(gui::embed(window, view, fill));
        return host;
    }
};

std::vector<gui::PathOp> paths(const gui::testing::TestWindow& tw) {
    std::vector<gui::PathOp> out;
    // Keeps the order of painting, which the tests rely on when they index the operations, and
    // leaves out everything that is not a path.
    for (const auto& op : tw.ops("host"))
        if (const auto* p = std::get_if<gui::PathOp>(&op)) out.push_back(*p);
    return out;
}

// A retained waveform view of track 10 of a two-track session, 8192 samples in view. Its
// controller follows a session of its own, so that only the test sets its paint data.
struct RetainedWaveformRig {
    // These entities are declared before `tw`, whose callback fills them through `this`. Members
    // are initialised in order of declaration, so entities declared after it could be reset once
    // the callback had set them.
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<waveform::WaveformController> waveforms;
    gui::Entity<RetainedWaveform> view;
    gui::testing::TestWindow tw{[this](gui::Window&, gui::App& app) -> gui::AnyView {
        app.set_global(Theme::dark());
        session = app.insert(two_tracks([](Track&) {}));
        editor = app.make<editing::Editor>(
            [&](gui::Context<editing::Editor>& cx) { return editing::Editor::create(session, cx); });
        // 8192 samples from 0 hold the whole of clip 10, from 1000 to 5096, so at first all 4096
        // samples are drawn.
        editor.update(app, [](editing::Editor& e, auto&) {
            e.viewport = editor::Viewport{Samples{0}, 8192, 48000};
        });
        auto empty = app.insert(Session{});
        waveforms = app.make<waveform::WaveformController>([&](waveform::WaveformController::Cx& cx) {
            // Reports success without passing on a tile, so no paint data comes from rendering.
            return waveform::WaveformController::create(
                empty, editor,
                [](const waveform::WaveformRenderRequest&, const waveform::StopCheck&,
                   const waveform::TileSink&) -> std::expected<void, std::string> { return {}; },
                1, cx);
        });
        // 10 is the clip's id, the same key under which the tests store data in the controller's
        // `paint`.
        view = app.make<RetainedWaveform>([&](RetainedWaveform::Cx& cx) {
            return RetainedWaveform::create(10, session, editor, waveforms, cx);
        });
        return app.insert(WaveformHost{view});
    }};
};

TEST(RetainedWaveformView, PaintsItsClipAndRedrawsWhenTheSessionChanges) {
    RetainedWaveformRig rig;
    auto& tw = rig.tw;
    auto& session = rig.session;
    auto& waveforms = rig.waveforms;
    tw.run_until_idle();
    EXPECT_TRUE(paths(tw).empty()) << "drawn without paint data";

    // Setting the entry alone would not redraw anything; `notify` is what tells the view that the
    // controller changed.
    waveforms.update(tw.app(), [&](waveform::WaveformController& c, waveform::WaveformController::Cx& cx) {
        c.paint[10] = level0(4, half);
        cx.notify();
    });
    tw.run_until_idle();
    // 400 columns: two blocks, each an envelope and a band, then the centre line.
    auto ops = paths(tw);
    ASSERT_EQ(ops.size(), 5u);
    const Theme theme = Theme::dark();
    EXPECT_EQ(ops[0].color, (gui::Rgba{theme.clip_highlight(3, true).r, theme.clip_highlight(3, true).g,
                                       theme.clip_highlight(3, true).b, 0.62f}));
    // The canvas sits 2 in from the sides and 3 from the top and bottom.
    const auto& line = ops[4].path.subpaths.at(0).points;
    // The canvas starts at (2, 3) and is 60 high, so its centre lies at 3 + 30 = 33. The line ends
    // at 2 + 400 = 402.
    const gui::Point from{2, 33};
    EXPECT_EQ(line.front(), from);
    EXPECT_FLOAT_EQ(line.back().x, 402);

    // The change is in the session and not in the paint data, so this shows that the view watches
    // both.
    session.update(tw.app(), [](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(1).muted = true;
        cx.notify();
    });
    tw.run_until_idle();
    ops = paths(tw);
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0].color.g, theme.clip_highlight(3, false).g);
}

// Each render paints what the view finds then, through the projection it keeps: a scroll that
// shows another part of the clip, paint data that goes and paint data that comes are each drawn
// as a projection built afresh for them would be.
TEST(RetainedWaveformView, EachRenderPaintsWhatItFindsThen) {
    RetainedWaveformRig rig;
    auto& tw = rig.tw;
    auto& session = rig.session;
    auto& editor = rig.editor;
    auto& waveforms = rig.waveforms;
    // A null pointer removes the entry instead of storing null. Running until idle makes sure that
    // the window has painted the new state before a test reads it.
    const auto set_paint = [&](std::shared_ptr<const WaveformPaintData> data) {
        waveforms.update(tw.app(),
                         [&](waveform::WaveformController& c, waveform::WaveformController::Cx& cx) {
                             if (data)
                                 c.paint[10] = std::move(data);
                             else
                                 c.paint.erase(10);
                             cx.notify();
                         });
        tw.run_until_idle();
    };
    // What a projection built afresh for the view's state now draws on its 400 × 60 canvas.
    const auto built_afresh = [&] {
        const gui::App& app = tw.app();
        const auto input = clip_waveform_input(session.read(app), editor.read(app).viewport,
                                               waveforms.read(app), 10, Theme::dark());
        EXPECT_TRUE(input);
        // An empty cell each time: nothing kept from before can slip into the reference, whereas
        // the view draws through the projection it holds on to.
        auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
        const auto* projection = waveform_projection(cell, *input, {{2, 3}, {400, 60}});
        EXPECT_NE(projection, nullptr);
        return waveform_ops(*projection, input->colour);
    };
    const auto same = [](const std::vector<gui::PathOp>& a, const std::vector<gui::PathOp>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Compares the colour, the kind of paint and the points, the last exactly. Both sides
            // come from the same functions, so any difference points to a stale projection.
            if (a[i].color != b[i].color || a[i].paint.index() != b[i].paint.index() ||
                a[i].path.subpaths.size() != b[i].path.subpaths.size())
                return false;
            for (std::size_t k = 0; k < a[i].path.subpaths.size(); ++k)
                if (a[i].path.subpaths[k].points != b[i].path.subpaths[k].points) return false;
        }
        return true;
    };
    tw.run_until_idle();
    set_paint(level0(4, by_bin));
    const std::vector<gui::PathOp> first = paths(tw);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(same(first, built_afresh()));

    editor.update(tw.app(), [](editing::Editor& e, gui::Context<editing::Editor>& cx) {
        // The visible part shrinks to samples 2000 to 4096. That is 5.24 bins a column instead of
        // 10.24, so columns no longer all reach 0.9 and the shape must change.
        e.viewport = editor::Viewport{Samples{3000}, 8192, 48000};
        cx.notify();
    });
    tw.run_until_idle();
    const std::vector<gui::PathOp> scrolled = paths(tw);
    EXPECT_FALSE(same(scrolled, first)) << "the part shown before drawn";
    EXPECT_TRUE(same(scrolled, built_afresh()));

    set_paint(nullptr);
    EXPECT_TRUE(paths(tw).empty()) << "drawn without paint data";
    // Different values from the first data, so that a projection kept from before the removal
    // would be noticed.
    set_paint(level0(4, half));
    const std::vector<gui::PathOp> other = paths(tw);
    EXPECT_FALSE(same(other, scrolled)) << "the old paint data drawn";
    EXPECT_TRUE(same(other, built_afresh()));
}

// ---- through the engine

namespace media = kestrel::testing;

// The length is 16 swells of 4096 frames, or 512 periods of 128 frames, so both divide the clip
// without a remainder.
constexpr std::uint64_t kFrames = 65'536;

// A 375 Hz tone at 48 kHz whose amplitude rises from 0 to 0.9 and repeats every 4096 frames;
// both channels alike, quantised as the file stores them.
std::vector<float> swelling_tone() {
    std::vector<float> out(2 * kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        // Frame 2048 of a swell has an amplitude of 0.45. The peak stays below 0.9, clear of full
        // scale, so clamping plays no part in the comparison.
        const double amplitude = 0.9 * static_cast<double>(i % 4096) / 4096.0;
        const float v = media::quantize_s16(
            static_cast<float>(amplitude * std::sin(2 * M_PI * static_cast<double>(i) / 128.0 + 0.3)));
        // The channels are interleaved, so frame i of the left one is at index 2i; the test reads
        // the samples back that way.
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

TEST(ClipWaveformThroughTheEngine, EnvelopesAreTheColumnExtremesAndBandsTheirQuadraticMeans) {
    kestrel::testing::register_engine_once();
    // The process id in the name keeps test runs going on at the same time from writing to each
    // other's file.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-clip-waveform-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "tone.wav";
    const std::vector<float> samples = swelling_tone();
    ASSERT_TRUE(media::write_test_audio(path, {"wav", media::TestAudioCodec::PcmS16, 48000, 2}, samples));

    velmora::testing::SessionBuilder b;
    b.lane(1, "A").clip(1, velmora::testing::audio_clip(10, 0, kFrames, 1));
    b.with([&](Session& s) { s.assets[1] = AssetRecord{path.string(), AssetState::Online}; });
    // The view is exactly as long as the clip, so the whole file is visible and the columns split
    // it evenly.
    const editor::Viewport view{Samples{0}, kFrames, 48000};
    waveform::testing::WaveformRig rig(b.build(), 8, waveform::testing::FakeRenderer::Mode::Nothing, view,
                                       [](const waveform::WaveformRenderRequest& r,
                                          const waveform::StopCheck& stop, const waveform::TileSink& sink) {
                                           // Here the engine renders the file, so the check covers
                                           // decoding, tiles, level choice and projection
                                           // together.
                                           return engine::render_clip_tiles_with(
                                               *r.snapshot, r.track, r.clip, r.lod.value, r.start, r.count,
                                               r.finer, stop, sink);
                                       });
    // Waits for the rendered tiles to arrive; before that the controller may have no paint data
    // for the clip, and the input would be empty.
    ASSERT_TRUE(rig.settle());

    const auto in =
        clip_waveform_input(rig.session().read(rig.app()), view, rig.controller(), 10, Theme::dark());
    ASSERT_TRUE(in);
    // 512 columns of 128 frames each, whatever level of at most 128 frames a bin is drawn at.
    constexpr std::uint64_t kColumns = 512;
    constexpr std::uint64_t kPer = kFrames / kColumns;
    const gui::Bounds bounds{{10, 20}, {static_cast<float>(kColumns), 100}};
    auto cell = std::make_shared<std::optional<CachedWaveformProjection>>();
    const auto* p = waveform_projection(cell, *in, bounds);
    ASSERT_NE(p, nullptr);
    // Bin widths are powers of two, so bins of at most 128 frames fill a column exactly. A wider
    // bin would bring frames of the neighbouring column into its extremes and the comparison would
    // not hold.
    ASSERT_LE(waveform::bin_width(p->key.level), kPer);

    // Gather the drawn points: forward along the maxima (rms above), back along the minima.
    const float centre = 70;
    // Dividing a distance from the centre by the same gain turns a y back into a sample value.
    const float k = waveform_gain(100);
    // NaN marks a column as not drawn. It compares as not near anything, so a column that is
    // skipped fails below instead of passing as silence.
    std::vector<float> lows(kColumns, NAN), highs(kColumns, NAN), levels(kColumns, NAN);
    std::size_t segments = 0;
    for (std::size_t s = 0; s < p->peak_paths.size(); ++s) {
        const auto& peak = p->peak_paths[s].subpaths.at(0).points;
        const auto& rms = p->rms_paths[s].subpaths.at(0).points;
        ASSERT_EQ(peak.size() % 2, 0u);
        const std::size_t n = peak.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            // The cast drops the half of the column's middle: x = 310.5 gives column 300. Column
            // 255 belongs to both blocks and is written twice.
            const auto column = static_cast<std::size_t>(peak[i].x - 10);
            highs[column] = (centre - peak[i].y) / k;
            // The minima run backwards, so the partner of point i is counted from the end: with n
            // = 256, point 0 pairs with point 511.
            lows[column] = (centre - peak[2 * n - 1 - i].y) / k;
            levels[column] = (centre - rms[i].y) / k;
        }
        ++segments;
    }
    EXPECT_EQ(segments, 2u) << "one envelope per block";
    for (std::uint64_t c = 0; c < kColumns; ++c) {
        // The extremes start at the column's first sample and not at 0, so a column that never
        // crosses zero would be judged correctly too.
        float lo = samples[2 * c * kPer];
        float hi = lo;
        double squares = 0;
        for (std::uint64_t f = c * kPer; f < (c + 1) * kPer; ++f) {
            lo = std::min(lo, samples[2 * f]);
            hi = std::max(hi, samples[2 * f]);
            squares += static_cast<double>(samples[2 * f]) * samples[2 * f];
        }
        EXPECT_NEAR(highs[c], hi, 1e-5) << "column " << c;
        EXPECT_NEAR(lows[c], lo, 1e-5) << "column " << c;
        // The root of the mean square over all 128 frames. Since a column is one full period of
        // the tone, this also catches rms values that are averaged without squaring when bins are
        // combined.
        EXPECT_NEAR(levels[c], std::sqrt(squares / static_cast<double>(kPer)), 1e-5) << "column " << c;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::ui
