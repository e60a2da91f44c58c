#include "engine/waveform/waveform_tiles.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "engine/tests/snapshot_builders.hpp"

namespace velmora::engine {
namespace {

using namespace test;
using Tiles = std::vector<std::shared_ptr<const waveform::WaveformTile>>;

// Lays frames out as interleaved 32-bit floats in the host's byte order, 8 bytes a frame: frame 2
// has its left sample at byte 16 and its right at byte 20.
std::vector<std::uint8_t> stereo_bytes(const std::vector<std::pair<float, float>>& frames) {
    std::vector<std::uint8_t> out(frames.size() * 8);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::memcpy(out.data() + 8 * i, &frames[i].first, 4);
        std::memcpy(out.data() + 8 * i + 4, &frames[i].second, 4);
    }
    return out;
}

// A sample of the test signal at a clip position: a ramp that rises past full scale and falls.
float signal(std::uint64_t at) {
    // The period of 3001 is no power of two, so neighbouring tiles never hold the same values and
    // a misplaced bin is noticed. At position 2250 the phase is 0.75 and the value 1.2 * -1 *
    // 0.875 = -1.05, which gives the clipped flag something to catch.
    const double phase = static_cast<double>(at % 3001) / 3000.0;
    return static_cast<float>(1.2 * std::sin(6.283185307179586 * phase) * (0.5 + 0.5 * phase));
}

// Renders the isolated clip's window of the test signal in chunks of `chunk` frames, the right
// channel at half the left.
OfflineRenderer fake_render(std::size_t chunk, std::uint64_t* rendered_offset = nullptr) {
    // The pointer is captured as it is, so the variable behind it must outlive the renderer.
    return [chunk, rendered_offset](
               const playback::PlaybackSnapshot& s,
               std::shared_ptr<kestrel::OutputTap> tap) -> std::expected<void, std::string> {
        // Reads the first clip of the first track only, which is enough because the snapshot it
        // receives has been cut down to the one clip.
        const auto& clip = s.tracks.at(0).clips.at(0);
        const auto& media = std::get<playback::PlaybackSource::Media>(clip.source.value);
        if (rendered_offset) *rendered_offset = media.segment.offset;
        // The tap is asked before each chunk, so a stop takes effect between chunks and never
        // within one.
        for (std::uint64_t done = 0; done < clip.length && tap->wants_more();) {
            // The last chunk is cut to fit: 5000 frames in chunks of 4096 arrive as 4096 and 904.
            const std::uint64_t n = std::min<std::uint64_t>(chunk, clip.length - done);
            std::vector<std::pair<float, float>> frames;
            for (std::uint64_t i = 0; i < n; ++i) {
                const float v = signal(media.segment.offset + done + i);
                // With the right at half the left, the mono reduction picks the left wherever the
                // signal isn't zero, so the tiles can be compared with `signal` itself.
                frames.emplace_back(v, v * 0.5f);
            }
            tap->on_audio_rendered(stereo_bytes(frames));
            done += n;
        }
        return {};
    };
}

playback::PlaybackSnapshot one_clip(std::uint64_t length) {
    auto s = snapshot_of({track(1, {media_clip(10, 3, 4800, length)})});
    // A nonzero media offset makes a mix-up of clip positions and media positions visible.
    std::get<playback::PlaybackSource::Media>(s.tracks[0].clips[0].source.value).segment.offset = 960;
    s.assets[3] = AssetRecord{"/media/a.wav", AssetState::Online};
    return s;
}

// Always asks for clip 10 on track 1, the ids `one_clip` uses. Tiles are appended, so the caller
// passes an empty vector.
TileResult render(const playback::PlaybackSnapshot& s, std::uint8_t level, std::uint64_t start,
                  std::uint32_t count, std::uint8_t finer, Tiles& tiles, std::size_t chunk = 4096,
                  TileStop stop = {}) {
    return render_clip_tiles_through(fake_render(chunk), s, 1, 10, level, start, count, finer,
                                     std::move(stop),
                                     [&tiles](auto tile) { tiles.push_back(std::move(tile)); });
}

// The bins of a plain reduction of [from, from + 1024 bins) at `level`, the signal from 0.
std::vector<waveform::WaveformBin> plain_bins(std::uint8_t level, std::uint64_t from, std::uint64_t length) {
    std::vector<waveform::WaveformBin> out;
    const std::uint64_t size = std::uint64_t{1} << level;
    for (std::uint64_t b = 0; b < waveform::WaveformTile::kBins; ++b) {
        const std::uint64_t begin = from + b * size;
        // Bins that begin at or past the clip's end stay at their default value, so a tile has all
        // its bins even when the clip runs out inside it.
        if (begin >= length) {
            out.push_back({});
            continue;
        }
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        double squares = 0.0;
        // A last bin that the clip's end cuts short is reduced over the frames it has, and the
        // mean below divides by that number, not by the full bin size.
        const std::uint64_t end = std::min(begin + size, length);
        for (std::uint64_t i = begin; i < end; ++i) {
            // 960 is the media offset set in `one_clip`; `i` counts from the clip's start.
            const float v = signal(960 + i);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            squares += static_cast<double>(v) * v;
        }
        out.push_back(waveform::WaveformBin::of(
            lo, hi, static_cast<float>(std::sqrt(squares / static_cast<double>(end - begin)))));
    }
    return out;
}

void expect_plain(const waveform::WaveformTile& tile, std::uint64_t length) {
    const auto expected = plain_bins(tile.level().value, tile.start(), length);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Minimum and maximum are picked from the samples, so they must match exactly. The rms is
        // a rounded sum whose result may depend on the order of adding, so it gets a small
        // tolerance.
        EXPECT_EQ(tile.bins()[i].min, expected[i].min);
        EXPECT_EQ(tile.bins()[i].max, expected[i].max);
        EXPECT_NEAR(tile.bins()[i].rms, expected[i].rms, 1e-6f);
        EXPECT_EQ(tile.bins()[i].clipped, expected[i].clipped);
    }
}

TEST(WaveformTiles, OneLevelZeroTileOfAClipOfThreeThousand) {
    Tiles tiles;
    // A level 0 tile spans 1024 frames, one a bin, so the window ends at 1024, well before the
    // clip does.
    ASSERT_TRUE(render(one_clip(3000), 0, 0, 1, 0, tiles));
    ASSERT_EQ(tiles.size(), 1u) << "the unfinished tiles of levels 1 and 2 stay back inside the clip";
    EXPECT_EQ(tiles[0]->level().value, 0);
    EXPECT_EQ(tiles[0]->start(), 0u);
    expect_plain(*tiles[0], 3000);

    TileCollector collector(0, 0, 1, 0, 3000, {}, {});
    std::vector<int> levels;
    for (const auto& cut : collector.levels()) levels.push_back(cut.level);
    // Coarser levels are added until one tile covers the clip: level 1 spans 2048 frames, short of
    // 3000, and level 2 spans 4096.
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 2}));
}

TEST(WaveformTiles, EveryLevelEqualsAPlainReduction) {
    constexpr std::uint64_t kLength = 5000;
    // Chunks of 1000 split bins and tiles at uneven places, 4096 matches a level 2 tile, and 1 <<
    // 14 delivers the whole clip at once. The tiles must not depend on it.
    for (std::size_t chunk : {4096u, 1000u, 1u << 14}) {
        SCOPED_TRACE(chunk);
        Tiles tiles;
        // Two level 2 tiles would span 8192 frames, so the window is cut at the clip's end. Two
        // finer levels take it down to level 0.
        ASSERT_TRUE(render(one_clip(kLength), 2, 0, 2, 2, tiles, chunk));
        std::map<int, int> per_level;
        for (const auto& tile : tiles) {
            ++per_level[tile->level().value];
            expect_plain(*tile, kLength);
        }
        // Levels 0 and 1 fill whole tiles on the way; every level cuts its last tile at the clip's end.
        EXPECT_EQ(per_level, (std::map<int, int>{{0, 5}, {1, 3}, {2, 2}, {3, 1}}));
    }
}

TEST(WaveformTiles, AWindowFurtherIn) {
    Tiles tiles;
    std::uint64_t offset = 0;
    // One level 1 tile from 2048 spans 2048 frames, so the window is 2048 to 4096 and the finer
    // level fills two tiles in it. The coarser levels don't finish there and send nothing.
    ASSERT_TRUE(render_clip_tiles_through(fake_render(4096, &offset), one_clip(10000), 1, 10, 1, 2048, 1, 1,
                                          {}, [&tiles](auto tile) { tiles.push_back(std::move(tile)); }));
    EXPECT_EQ(offset, 960u + 2048u) << "the media is read from the window's start";
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0]->level().value, 0);
    EXPECT_EQ(tiles[0]->start(), 2048u);
    EXPECT_EQ(tiles[1]->start(), 3072u);
    // The finer tiles come first, as the level 1 tile is complete only once the frames of the
    // second one are in.
    EXPECT_EQ(tiles[2]->level().value, 1);
    EXPECT_EQ(tiles[2]->start(), 2048u);
    for (const auto& tile : tiles) expect_plain(*tile, 10000);
}

TEST(WaveformTiles, Failures) {
    struct Case {
        const char* what;
        playback::PlaybackSnapshot snapshot;
        TrackId track;
        ClipId clip;
        std::uint8_t level;
        std::uint64_t start;
        std::string error;
    };
    // In the last case level 2 bins are 4 frames wide and 3 is no multiple of 4. That start passes
    // the range check, and the run ends in an error for want of a tile.
    const Case cases[] = {
        {"no such track", one_clip(3000), 2, 10, 0, 0, "waveform clip's track no longer exists"},
        {"no such clip", one_clip(3000), 1, 11, 0, 0, "waveform clip no longer exists"},
        {"a start at the clip's end", one_clip(3000), 1, 10, 0, 3000, "waveform tile lies outside its clip"},
        {"a start past the end", one_clip(3000), 1, 10, 0, 5000, "waveform tile lies outside its clip"},
        {"a clip of no length", one_clip(0), 1, 10, 0, 0, "waveform tile lies outside its clip"},
        {"a start off the finest bins", one_clip(3000), 1, 10, 2, 3, "waveform run produced no tile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tiles tiles;
        const auto result =
            render_clip_tiles_through(fake_render(4096), c.snapshot, c.track, c.clip, c.level, c.start, 1, 0,
                                      {}, [&tiles](auto tile) { tiles.push_back(tile); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(tiles.empty());
    }
    // A renderer that reports success but delivers nothing is still a failure, with its own text.
    // An error from the renderer, as in the next call, comes back word for word.
    const auto silent = render_clip_tiles_through(
        [](const playback::PlaybackSnapshot&,
           std::shared_ptr<kestrel::OutputTap>) -> std::expected<void, std::string> { return {}; },
        one_clip(3000), 1, 10, 0, 0, 1, 0, {}, {});
    EXPECT_EQ(silent, TileResult(std::unexpected(std::string("Kestrel graph produced no audio samples"))));
    const auto broken = render_clip_tiles_through(
        [](const playback::PlaybackSnapshot&,
           std::shared_ptr<kestrel::OutputTap>) -> std::expected<void, std::string> {
            return std::unexpected(std::string("Kestrel graph realization failed: x"));
        },
        one_clip(3000), 1, 10, 0, 0, 1, 0, {}, {});
    EXPECT_EQ(broken, TileResult(std::unexpected(std::string("Kestrel graph realization failed: x"))));
}

// A count of zero is raised to one and not treated as an empty request, so both runs must give the
// same bins.
TEST(WaveformTiles, ATileCountOfZeroIsOne) {
    Tiles none;
    Tiles one;
    ASSERT_TRUE(render(one_clip(5000), 0, 0, 0, 0, none));
    ASSERT_TRUE(render(one_clip(5000), 0, 0, 1, 0, one));
    ASSERT_EQ(none.size(), 1u);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(std::equal(none[0]->bins().begin(), none[0]->bins().end(), one[0]->bins().begin()));
}

TEST(WaveformTiles, AStopFromTheStartIsSuccessWithoutTiles) {
    Tiles tiles;
    int asked = 0;
    // The stop answers yes on its first call, so the collector never takes a sample.
    TileCollector collector(
        0, 0, 1, 0, 3000, [&asked] { return ++asked > 0; }, [&tiles](auto tile) { tiles.push_back(tile); });
    EXPECT_FALSE(collector.wants_more());
    // A block that arrives after the stop is dropped and not counted, since a renderer may still
    // hand one over.
    collector.on_audio_rendered(stereo_bytes({{0.5f, 0.5f}}));
    EXPECT_FALSE(collector.wants_more());
    EXPECT_EQ(collector.samples_consumed(), 0u);
    // Having been stopped, the collector ends in success, where a run without tiles would
    // otherwise be an error.
    EXPECT_TRUE(collector.finish());
    EXPECT_TRUE(tiles.empty());

    // A stop asked for part way keeps the tiles already sent.
    Tiles sent;
    std::size_t calls = 0;
    // The stop says no twice and yes from the third call on. Chunk and tile are both 1024 frames,
    // and one tile is out by then; the expected count therefore depends on how often the stop is
    // asked for each chunk.
    ASSERT_TRUE(render(one_clip(5000), 0, 0, 4, 0, sent, 1024, [&calls] { return ++calls > 2; }));
    EXPECT_EQ(sent.size(), 1u);
}

TEST(WaveformTiles, BinsOfAFewSamples) {
    std::vector<float> mono;
    // The channel with the larger magnitude wins and keeps its sign. A NaN on the left stays,
    // because no comparison with it is true.
    reduce_to_mono(stereo_bytes({{-0.8f, 0.8f}, {0.25f, -0.5f}, {NAN, 0.1f}}), mono);
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_EQ(mono[0], -0.8f) << "the left on a tie";
    EXPECT_EQ(mono[1], -0.5f);
    EXPECT_TRUE(std::isnan(mono[2]));
    // Bytes that do not start on a float, and a trailing partial frame, take the byte path.
    auto bytes = stereo_bytes({{0.25f, -0.75f}});
    // The extra byte in front puts the floats at an odd offset, and the one behind leaves 9 bytes:
    // one frame and a remainder to ignore. The output is replaced, not appended to, so the three
    // older values are gone.
    bytes.insert(bytes.begin(), 0);
    bytes.push_back(1);
    reduce_to_mono(std::span<const std::uint8_t>(bytes).subspan(1), mono);
    EXPECT_EQ(mono, std::vector<float>{-0.75f});

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> samples{0.5f, nan, -0.25f, inf, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    // NaN and infinity count as samples of value 0: the count stays 9, the maximum is 0.5 and the
    // squares are 0.25 + 0.0625 + 0.25.
    const BinSums sums = BinSums::reduce(samples);
    EXPECT_EQ(sums.count, 9u);
    EXPECT_EQ(sums.min, -0.25f);
    EXPECT_EQ(sums.max, 0.5f);
    EXPECT_DOUBLE_EQ(sums.sum_squares, 0.5625);
    // With no finite sample the extremes are 0, not the infinities a search for them would start
    // from.
    const BinSums all_nan = BinSums::reduce(std::vector<float>{nan, nan});
    EXPECT_EQ(all_nan.min, 0.0f);
    EXPECT_EQ(all_nan.max, 0.0f);
    EXPECT_EQ(all_nan.sum_squares, 0.0);

    // Full scale itself counts as clipped, on either side; 0.999 does not.
    EXPECT_TRUE(waveform::WaveformBin::of(-0.5f, 1.0f, 0.5f).clipped);
    EXPECT_TRUE(waveform::WaveformBin::of(-1.0f, 0.0f, 0.5f).clipped);
    EXPECT_FALSE(waveform::WaveformBin::of(-0.999f, 0.999f, 0.5f).clipped);
}

// Long runs take the vector paths: every length up to a few steps past them, with ties,
// NaN, infinities and signed zeros, against a sample-at-a-time reference.
TEST(WaveformTiles, LongRunsMatchTheSampleAtATimeReduction) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> interleaved;
    for (int i = 0; i < 2 * 77; ++i) {
        // Every fifth value is tripled so that some samples pass full scale.
        const float v = static_cast<float>(std::sin(0.37 * i)) * (i % 5 == 0 ? 3.0f : 0.9f);
        // The tests run in order, so an index that fits several takes the first: 143 is 11 * 13
        // and becomes NaN, not a negative zero.
        interleaved.push_back(i % 13 == 0 ? nan : i % 17 == 0 ? -inf : i % 11 == 0 ? -0.0f : v);
    }
    interleaved[20] = 0.5f;  // a tie of frame 10: the left wins
    interleaved[21] = -0.5f;
    // Trying each length leaves every possible remainder after the vector steps, including runs
    // too short for one.
    for (std::size_t frames = 0; frames <= 77; ++frames) {
        std::vector<float> pairs(interleaved.begin(),
                                 interleaved.begin() + 2 * static_cast<std::ptrdiff_t>(frames));
        std::vector<float> mono;
        reduce_to_mono(std::span(reinterpret_cast<const std::uint8_t*>(pairs.data()), pairs.size() * 4),
                       mono);
        ASSERT_EQ(mono.size(), frames);
        double squares = 0.0;
        float low = inf, high = -inf;
        for (std::size_t f = 0; f < frames; ++f) {
            const float l = pairs[2 * f], r = pairs[2 * f + 1];
            // The strict comparison keeps the left on a tie and whenever either side is NaN, so a
            // NaN on the right alone disappears.
            const float want = std::fabs(r) > std::fabs(l) ? r : l;
            // Compared as bits, because NaN is unequal to itself and -0.0 equals 0.0; a plain
            // comparison would fail on the first and miss the second.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(mono[f]), std::bit_cast<std::uint32_t>(want))
                << "frame " << f << " of " << frames;
            const float v = std::isfinite(want) ? want : 0.0f;
            squares += static_cast<double>(v) * v;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        const BinSums sums = BinSums::reduce(mono);
        EXPECT_EQ(sums.count, frames);
        // The sums may be added in another order, so the tolerance grows with the total, with
        // 1e-12 as its floor.
        EXPECT_NEAR(sums.sum_squares, squares, 1e-12 * std::max(1.0, squares)) << frames;
        // With no frames the reference extremes are still infinite and there is nothing to
        // compare.
        if (frames == 0) continue;
        EXPECT_EQ(sums.min, low) << frames;
        EXPECT_EQ(sums.max, high) << frames;
    }
}

TEST(WaveformTiles, IsolatedSnapshots) {
    auto s = one_clip(10000);
    // Each of these settings would silence or colour the clip in a real render; the checks below
    // expect none of them to reach the isolated copy.
    s.tracks[0].muted = true;
    s.tracks[0].solo = true;
    s.tracks[0].fold.muted = true;
    s.tracks[0].automation = {lane(automation::ParamRef::Kind::TrackVolume, {point(0, -3.0f)})};
    auto& clip = s.tracks[0].clips[0];
    clip.start = 48000;
    std::get<playback::PlaybackSource::Media>(clip.source.value).segment.unconverted_rate = 44100;
    // The ramp falls by 8 over 8000 frames, so the window starts in the middle of it.
    clip.automation = {
        lane(automation::ParamRef::Kind::TrackVolume, {point(0, 0.0f), point(8000, -8.0f, Shape::Hold)})};
    s.tracks.push_back(track(2, {media_clip(20, 3, 0, 100)}));

    // Two level 0 tiles from 4096 span 2048 frames, ending at 6144, short of the last automation
    // point.
    auto isolated = isolated_tile_snapshot(s, 1, 10, 0, 4096, 2);
    ASSERT_TRUE(isolated);
    const auto& [cut, full] = *isolated;
    // The full clip length comes back beside the snapshot, because the cut clip's own length is
    // only the window's.
    EXPECT_EQ(full, 10000u);
    EXPECT_EQ(cut.length, 10000u);
    ASSERT_EQ(cut.tracks.size(), 1u);
    const auto& t = cut.tracks[0];
    EXPECT_FALSE(t.muted);
    EXPECT_FALSE(t.solo);
    EXPECT_FALSE(t.fold.muted);
    EXPECT_TRUE(t.automation.empty());
    ASSERT_EQ(t.clips.size(), 1u);
    EXPECT_EQ(t.clips[0].start, 0u);
    EXPECT_EQ(t.clips[0].length, 2048u);
    const auto& media = std::get<playback::PlaybackSource::Media>(t.clips[0].source.value);
    EXPECT_EQ(media.segment.offset, 960u + 4096u);
    EXPECT_EQ(media.segment.duration, 2048u);
    EXPECT_FALSE(media.segment.unconverted_rate);
    const auto& points = *t.clips[0].automation.at(0).points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].at, 0u);
    // The curve's value at the window's start: -8 * 4096 / 8000 = -4.096.
    EXPECT_NEAR(points[0].value, -4.096f, 1e-3);
    // Positions count from the window's start. The point at 8000 lies beyond the window, so the
    // curve ends in a point at 2048 instead.
    EXPECT_EQ(points[1].at, 2048u);
}

}  // namespace
}  // namespace velmora::engine
