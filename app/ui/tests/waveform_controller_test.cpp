// The waveform controller's refresh: which tiles a view wants, how edits, scrolling, moves,
// volume curves and removed clips change what is cached, rendered and painted, and the
// sampler waveforms.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/waveform_rig.hpp"
#include "base/log.hpp"
#include "model/automation/binding.hpp"
#include "model/devices/catalog.hpp"
#include "model/playback/snapshot.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::waveform {
namespace {

using testing::FakeRenderer;
using testing::WaveformRig;

// A view of 2^20 samples across 1024 points draws level 10, so tiles are asked at level 9.
constexpr std::uint64_t kSpan = std::uint64_t{1} << 20;
constexpr WaveformLod kLevel{9};
constexpr std::uint64_t kTile = std::uint64_t{1} << 19;
const editor::Viewport kView{Samples{0}, kSpan, 48000};
constexpr ClipId kClip = 10;

Session with_clips(std::initializer_list<Clip> clips) {
    velmora::testing::SessionBuilder b;
    b.lane(1, "A");
    for (const Clip& c : clips) b.clip(1, c);
    return b.build();
}

Clip audio(ClipId id, std::uint64_t start, std::uint64_t length) {
    return velmora::testing::audio_clip(id, start, length);
}

std::vector<TileKey> sorted(const KeySet& keys) {
    std::vector<TileKey> out(keys.begin(), keys.end());
    std::sort(out.begin(), out.end());
    return out;
}

Clip& clip_of(Session& s, ClipId id) {
    for (auto& [track, t] : s.tracks) {
        for (auto& c : t.clips) {
            if (c.id == id) return c;
        }
    }
    throw std::logic_error("no such clip");
}

TEST(WaveformController, FirstRefreshRendersTheVisibleTilesOneLevelFiner) {
    WaveformRig rig(with_clips({audio(kClip, 0, 4 * kTile), audio(11, 3 * kSpan, kTile)}), 8,
                    FakeRenderer::Mode::Tiles, kView);
    const auto& c = rig.controller();
    EXPECT_EQ(sorted(c.wanted), (std::vector<TileKey>{{kClip, kLevel, 0}, {kClip, kLevel, kTile}}));
    EXPECT_EQ(c.generations.at(kClip), 1u);
    EXPECT_FALSE(c.lengths.contains(11));  // never visible
    EXPECT_EQ(c.ranges.at(kClip), (std::pair<std::uint64_t, std::uint64_t>{0, kSpan}));
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.renderer().calls().size(), 1u);
    EXPECT_EQ(rig.renderer().calls()[0], (testing::RenderCall{1, kClip, 0, 9, 2, 3, {}, {}}));
    EXPECT_EQ(c.cached_bytes, 2 * kTileBytes);
    EXPECT_TRUE(c.in_flight.empty());
    ASSERT_TRUE(c.paint.contains(kClip));
    EXPECT_EQ(c.paint.at(kClip)->forced_lod, kLevel);
    EXPECT_EQ(c.paint.at(kClip)->levels.at(kLevel).size(), 2u);
    EXPECT_GE(rig.notifications(), 1);
    EXPECT_EQ(testing::cache_faults(c), "");
}

TEST(WaveformController, NarrowSpansAskForLevelZero) {
    struct Case {
        const char* name;
        std::uint64_t start;
        std::uint64_t span;
        float width;
        std::vector<TileKey> wanted;
    };
    const Case cases[] = {
        {"a view of span 0", 100, 0, 1024.0f, {{kClip, WaveformLod{0}, 0}}},
        {"under 2 samples a point",
         0,
         3000,
         2000.0f,
         {{kClip, WaveformLod{0}, 0}, {kClip, WaveformLod{0}, 1024}, {kClip, WaveformLod{0}, 2048}}},
        {"a timeline wider than the sample range: one tile at 0",
         0,
         std::numeric_limits<std::uint64_t>::max(),
         1.5f,
         {{kClip, WaveformLod{62}, 0}}},
    };
    for (const auto& c : cases) {
        WaveformRig rig(with_clips({audio(kClip, 0, 4 * kTile)}), 8, FakeRenderer::Mode::Nothing, kView);
        rig.edit([&](WaveformController& w, WaveformController::Cx& cx) { w.set_view_width(c.width, cx); });
        rig.view(c.start, c.span);
        EXPECT_EQ(sorted(rig.controller().wanted), c.wanted) << c.name;
        ASSERT_TRUE(rig.settle()) << c.name;
    }
}

// Views taken one after another on one controller (zooming in and out across levels, scrolling,
// a view with nothing in it) want, range and paint what a fresh controller given only the last
// view does, and every wanted tile cached is touched at the latest refresh.
TEST(WaveformController, EachViewInTurnWantsRangesAndPaintsAsAFreshControllerWould) {
    const Session session = with_clips({audio(10, 0, 4 * kTile), audio(11, kSpan, kTile),
                                        audio(12, kSpan + kTile, 3 * kTile), audio(13, 4 * kSpan, kSpan)});
    struct Case {
        const char* name;
        std::uint64_t start;
        std::uint64_t span;
    };
    const Case cases[] = {
        {"the first view", 0, kSpan},
        {"zoomed in two levels", kTile / 2, kSpan / 4},
        {"scrolled on at that level", kSpan - kTile / 4, kSpan / 4},
        {"zoomed out past the first level", 0, 4 * kSpan},
        {"nothing in view", 10 * kSpan, kSpan},
        {"back to the first view", 0, kSpan},
        {"zoomed in again", kTile / 2, kSpan / 4},
        {"back to the first view again", 0, kSpan},
        {"zoomed in once more", kTile / 2, kSpan / 4},
        {"part of one clip", kSpan + kTile / 2, kSpan / 8},
    };
    // Each source's paint data as the tiles it holds level by level.
    using Shape = std::tuple<std::uint64_t, std::optional<WaveformLod>,
                             std::vector<std::pair<WaveformLod, std::vector<const WaveformTile*>>>>;
    const auto shapes = [](const WaveformController& c) {
        std::map<std::uint64_t, Shape> out;
        for (const auto& [clip, data] : c.paint) {
            Shape& shape = out[clip];
            std::get<0>(shape) = data->length;
            std::get<1>(shape) = data->forced_lod;
            for (const auto& [lod, list] : data->levels) {
                auto& tiles = std::get<2>(shape).emplace_back(lod, std::vector<const WaveformTile*>{}).second;
                for (const SharedTile& tile : list) tiles.push_back(tile.get());
            }
        }
        return out;
    };
    const auto ranges_of = [](const WaveformController& c) {
        std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>> out(c.ranges.begin(),
                                                                                           c.ranges.end());
        std::sort(out.begin(), out.end());
        return out;
    };
    WaveformRig rig(session, 8, FakeRenderer::Mode::Tiles, kView);
    ASSERT_TRUE(rig.settle());
    for (const Case& step : cases) {
        SCOPED_TRACE(step.name);
        rig.view(step.start, step.span);
        ASSERT_TRUE(rig.settle());
        WaveformRig fresh(session, 8, FakeRenderer::Mode::Tiles,
                          editor::Viewport{Samples{step.start}, step.span, 48000});
        ASSERT_TRUE(fresh.settle());
        const WaveformController& c = rig.controller();
        const WaveformController& f = fresh.controller();
        EXPECT_EQ(sorted(c.wanted), sorted(f.wanted));
        EXPECT_EQ(ranges_of(c), ranges_of(f));
        std::vector<std::uint64_t> painted;
        for (const auto& [clip, data] : f.paint) {
            painted.push_back(clip);
            ASSERT_TRUE(c.paint.contains(clip)) << clip;
            const WaveformPaintData& got = *c.paint.at(clip);
            EXPECT_EQ(got.forced_lod, data->forced_lod) << clip;
            ASSERT_TRUE(data->forced_lod.has_value()) << clip;
            ASSERT_TRUE(got.levels.contains(*data->forced_lod)) << clip;
            const auto& want = data->levels.at(*data->forced_lod);
            const auto& have = got.levels.at(*data->forced_lod);
            ASSERT_EQ(have.size(), want.size()) << clip;
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(have[i]->start(), want[i]->start()) << clip;
        }
        // What was taken back or built equals what the cache builds afresh.
        // The controller is left as it was, so that the next step may take back what it had.
        const auto afresh = rig.edit([&](WaveformController& w, WaveformController::Cx&) {
            const auto paint = w.paint;
            const auto previous = w.previous_paint;
            w.previous_paint.clear();
            for (const auto& [clip, data] : paint) w.rebuild_paint(clip);
            auto built = shapes(w);
            w.paint = paint;
            w.previous_paint = previous;
            return built;
        });
        EXPECT_EQ(shapes(c), afresh);
        for (const TileKey& key : c.wanted) {
            if (c.has_tile(key)) {
                EXPECT_EQ(c.last_used.at(key), c.tick) << key.clip << " " << key.start;
            }
        }
        EXPECT_EQ(testing::cache_faults(c), "");
    }
}

// A view finds every clip that reaches into it, however long before it the clip starts, and
// none that ends at its start or starts at its end.
TEST(WaveformController, AViewFindsEveryClipReachingIntoItHoweverEarlyItStarts) {
    WaveformRig rig(with_clips({audio(10, 0, 10 * kSpan), audio(11, 2 * kSpan, kTile),
                                audio(12, 7 * kSpan, kSpan), audio(13, 7 * kSpan + kTile, kSpan),
                                audio(14, 8 * kSpan + kTile, kTile), audio(15, 9 * kSpan, kTile)}),
                    8, FakeRenderer::Mode::Nothing, kView);
    struct Case {
        std::uint64_t start;
        std::vector<std::uint64_t> visible;
    };
    for (const Case& c :
         {Case{8 * kSpan, {10, 13, 14}}, Case{2 * kSpan, {10, 11}}, Case{0, {10}}, Case{10 * kSpan, {}}}) {
        SCOPED_TRACE(c.start);
        rig.view(c.start, kSpan);
        std::vector<std::uint64_t> found;
        for (const auto& [clip, range] : rig.controller().ranges) found.push_back(clip);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.visible);
    }
    ASSERT_TRUE(rig.settle());
}

TEST(WaveformController, WidthReportsUnderHalfAPointChangeNothing) {
    WaveformRig rig(with_clips({audio(kClip, 0, 4 * kTile)}), 8, FakeRenderer::Mode::Nothing, kView);
    struct Step {
        float reported;
        float stored;
        bool refreshed;
    };
    const Step steps[] = {{1024.4f, 1024.0f, false}, {1024.5f, 1024.5f, true}, {800.0f, 800.0f, true},
                          {800.4f, 800.0f, false},   {800.5f, 800.5f, true},   {0.0f, 1.0f, true},
                          {-5.0f, 1.0f, false}};
    for (const auto& s : steps) {
        const std::uint64_t before = rig.controller().tick;
        rig.edit(
            [&](WaveformController& w, WaveformController::Cx& cx) { w.set_view_width(s.reported, cx); });
        EXPECT_EQ(rig.controller().reference_width, s.stored) << s.reported;
        EXPECT_EQ(rig.controller().tick, before + (s.refreshed ? 1 : 0)) << s.reported;
    }
    ASSERT_TRUE(rig.settle());
}

TEST(WaveformController, AClipSeenForTheFirstTimeMarksItsOlderTilesStale) {
    WaveformRig rig(with_clips({audio(kClip, 0, kTile), audio(20, 4 * kSpan, kTile)}), 8,
                    FakeRenderer::Mode::Gated, kView);
    const TileKey old{20, kLevel, 0};
    rig.edit([&](WaveformController& w, auto&) { w.insert_tile(old, testing::flat_tile(kLevel, 0)); });
    EXPECT_FALSE(rig.controller().generations.contains(20));
    rig.view(4 * kSpan, kSpan);
    const auto& c = rig.controller();
    EXPECT_EQ(c.generations.at(20), 1u);
    EXPECT_TRUE(c.stale.contains(old));
    EXPECT_TRUE(c.running.contains(old));  // rendered again although cached
    rig.renderer().open_gate();
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(c.stale.contains(old));
}

TEST(WaveformController, AClipEditedOutOfViewIsRenderedAgainWhenItReturns) {
    WaveformRig rig(with_clips({audio(kClip, 0, kTile)}), 8, FakeRenderer::Mode::Tiles, kView);
    ASSERT_TRUE(rig.settle());
    const TileKey key{kClip, kLevel, 0};
    const auto calls = rig.renderer().calls().size();

    // Scrolling away and back finds the tile fresh.
    rig.view(8 * kSpan, kSpan);
    EXPECT_FALSE(rig.controller().paint.contains(kClip));
    EXPECT_TRUE(rig.controller().has_tile(key));
    rig.view(0, kSpan);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), calls);
    EXPECT_TRUE(rig.controller().paint.contains(kClip));

    // Edited while away: nothing happens until it is seen again.
    rig.view(8 * kSpan, kSpan);
    rig.land([](Session& s) {
        clip_of(s, kClip).name = "renamed";
        s.master_db = -3.0f;
    });
    EXPECT_EQ(rig.controller().generations.at(kClip), 1u);
    EXPECT_FALSE(rig.controller().stale.contains(key));
    rig.view(0, kSpan);
    EXPECT_EQ(rig.controller().generations.at(kClip), 2u);
    EXPECT_TRUE(rig.controller().stale.contains(key));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), calls + 1);
    EXPECT_FALSE(rig.controller().stale.contains(key));
    EXPECT_EQ(testing::cache_faults(rig.controller()), "");
}

// Only the sources of the tracks in view want tiles: a track scrolled out keeps its tiles but
// paints nothing, and back in view it paints from them without rendering, unless it was edited.
TEST(WaveformController, OnlyTheTracksInViewWantTiles) {
    velmora::testing::SessionBuilder b;
    b.lane(1, "A");
    b.lane(2, "B");
    b.clip(1, audio(kClip, 0, kTile));
    b.clip(2, audio(20, 0, kTile));
    WaveformRig rig(b.build(), 8, FakeRenderer::Mode::Tiles, kView);
    const auto& c = rig.controller();
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(c.paint.contains(kClip) && c.paint.contains(20));
    const auto calls = rig.renderer().calls().size();
    const auto in_view = [&](std::vector<TrackId> tracks) {
        rig.edit([&](WaveformController& w, WaveformController::Cx& cx) { w.set_view_tracks(tracks, cx); });
    };

    in_view({2});
    EXPECT_EQ(sorted(c.wanted), (std::vector<TileKey>{{20, kLevel, 0}}));
    EXPECT_FALSE(c.paint.contains(kClip));
    EXPECT_FALSE(c.ranges.contains(kClip));
    EXPECT_TRUE(c.has_tile({kClip, kLevel, 0}));
    EXPECT_TRUE(c.paint.contains(20));

    in_view({1, 2});
    EXPECT_EQ(sorted(c.wanted), (std::vector<TileKey>{{kClip, kLevel, 0}, {20, kLevel, 0}}));
    EXPECT_TRUE(c.paint.contains(kClip));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), calls);

    // Edited while its track is out of view: rendered again once it is back.
    in_view({2});
    rig.land([](Session& s) { s.master_db = -3.0f; });
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), calls + 1);  // the clip in view only
    EXPECT_EQ(c.generations.at(kClip), 1u);
    EXPECT_FALSE(c.stale.contains({kClip, kLevel, 0}));
    in_view({1});
    EXPECT_EQ(sorted(c.wanted), (std::vector<TileKey>{{kClip, kLevel, 0}}));
    EXPECT_EQ(c.generations.at(kClip), 2u);
    EXPECT_TRUE(c.stale.contains({kClip, kLevel, 0}));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), calls + 2);
    EXPECT_FALSE(c.stale.contains({kClip, kLevel, 0}));
    EXPECT_FALSE(c.paint.contains(20));
    EXPECT_EQ(testing::cache_faults(c), "");
}

TEST(WaveformController, ScrollingAClipOutCancelsItsWorkButKeepsItsTiles) {
    WaveformRig rig(with_clips({audio(kClip, 0, 2 * kTile)}), 8, FakeRenderer::Mode::Gated, kView);
    ASSERT_TRUE(rig.renderer().wait_for([](const FakeRenderer& f) { return f.tiles_sent() == 1; }));
    while (!rig.controller().has_tile({kClip, kLevel, 0})) rig.app().run_until_idle();
    ASSERT_TRUE(rig.controller().paint.contains(kClip));

    rig.view(8 * kSpan, kSpan);
    const auto& c = rig.controller();
    EXPECT_TRUE(c.running.empty());
    EXPECT_TRUE(c.in_flight.empty());
    EXPECT_TRUE(c.wanted.empty());
    EXPECT_FALSE(c.paint.contains(kClip));
    EXPECT_TRUE(c.has_tile({kClip, kLevel, 0}));
    EXPECT_TRUE(rig.renderer().wait_for([](const FakeRenderer& f) { return f.stopped() == 1; }));
    EXPECT_EQ(testing::cache_faults(c), "");
}

TEST(WaveformController, QuittingTheAppWhileAWorkerRendersIsClean) {
    // The worker is held inside the renderer while the App quits and goes, controller and all;
    // only then is it let through. One renderer stops at its check; the other ignores it, sends
    // its remaining tiles into a reply nobody reads and reads its snapshot afterwards.
    for (const bool obeys_stop : {true, false}) {
        SCOPED_TRACE(obeys_stop ? "obeys the stop check" : "ignores the stop check");
        FakeRenderer fake;
        fake.set_mode(FakeRenderer::Mode::Gated);
        auto tracks_after = std::make_shared<std::atomic<std::size_t>>(0);
        WaveformRenderer renderer = [inner = fake.renderer(), obeys_stop, tracks_after](
                                        const WaveformRenderRequest& r, const StopCheck& stop,
                                        const TileSink& sink) {
            const StopCheck never = [] { return false; };
            auto rendered = inner(r, obeys_stop ? stop : never, sink);
            tracks_after->store(r.snapshot->tracks.size());
            return rendered;
        };
        {
            WaveformRig rig(with_clips({audio(kClip, 0, 2 * kTile)}), 8, FakeRenderer::Mode::Gated, kView,
                            std::move(renderer));
            ASSERT_TRUE(fake.wait_for([](const FakeRenderer& f) { return f.tiles_sent() == 1; }));
            rig.app().run_until_idle();
            rig.app().quit();
        }
        fake.open_gate();
        ASSERT_TRUE(fake.wait_for([](const FakeRenderer& f) { return f.active() == 0; }));
        const auto calls = fake.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(fake.stopped(), obeys_stop ? 1 : 0);
        EXPECT_EQ(fake.tiles_sent(), obeys_stop ? 1 : static_cast<int>(calls[0].count));
        // The worker stores this last; give it the moment after the renderer returned.
        ASSERT_TRUE(fake.wait_for([&](const FakeRenderer&) { return tracks_after->load() != 0; }));
        EXPECT_EQ(tracks_after->load(), calls[0].snapshot->tracks.size());
    }
}

TEST(WaveformController, ALandedBatchRemovingAClipPrunesEverythingOfIt) {
    WaveformRig rig(with_clips({audio(kClip, 0, kTile), audio(11, kTile, kTile)}), 8,
                    FakeRenderer::Mode::Tiles, kView);
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.controller().cached_bytes, 2 * kTileBytes);
    rig.land(
        [](Session& s) { std::erase_if(s.tracks.at(1).clips, [](const Clip& c) { return c.id == kClip; }); });
    const auto& c = rig.controller();
    EXPECT_FALSE(c.tiles.contains(kClip));
    EXPECT_FALSE(c.paint.contains(kClip));
    EXPECT_FALSE(c.lengths.contains(kClip));
    EXPECT_FALSE(c.fingerprints.contains(kClip));
    EXPECT_FALSE(c.generations.contains(kClip));
    EXPECT_EQ(c.cached_bytes, kTileBytes);
    EXPECT_TRUE(c.paint.contains(11));
    EXPECT_EQ(testing::cache_faults(c), "");
}

TEST(WaveformController, MovingAClipRendersNothing) {
    WaveformRig rig(with_clips({audio(kClip, 0, kTile)}), 8, FakeRenderer::Mode::Tiles, kView);
    ASSERT_TRUE(rig.settle());
    const auto calls = rig.renderer().calls().size();
    rig.land([](Session& s) { clip_of(s, kClip).timeline.start = Samples{1000}; });
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), calls);
    EXPECT_EQ(rig.controller().generations.at(kClip), 1u);
    EXPECT_TRUE(rig.controller().stale.empty());
}

TEST(WaveformController, AnUndoForcesARefreshWithoutANewPlaybackGeneration) {
    WaveformRig rig(with_clips({audio(kClip, 0, kTile)}), 8, FakeRenderer::Mode::Tiles, kView);
    ASSERT_TRUE(rig.settle());
    const auto before = rig.controller().snapshot;
    rig.land([](Session& s) { s.tracks.at(1).volume_db = -6.0f; }, false);
    EXPECT_NE(rig.controller().snapshot, before);
    EXPECT_EQ(rig.controller().generations.at(kClip), 2u);
    // An editor change without a new generation keeps the snapshot.
    const auto kept = rig.controller().snapshot;
    rig.view(1, kSpan);
    EXPECT_EQ(rig.controller().snapshot, kept);
    ASSERT_TRUE(rig.settle());
}

TEST(WaveformController, AVolumeCurveChangeRebuildsPaintWithoutRendering) {
    using automation::Binding;
    auto session = with_clips({audio(kClip, 0, kTile)});
    auto& track = session.tracks.at(1);
    track.automation = AutomationMode::Read;
    track.volume_db = 12.0f;
    track.bindings.push_back(Binding{automation::ControlSource{automation::Curve({test::bp(1, 0, 65535)})},
                                     automation::ParamRef::track_volume(1), Binding::full_depth});
    WaveformRig rig(std::move(session), 8, FakeRenderer::Mode::Tiles, kView);
    ASSERT_TRUE(rig.settle());
    const auto& c = rig.controller();
    // The curve sits at the track's volume (12 dB): painted bins are the rendered ones.
    const auto painted = c.paint.at(kClip);
    EXPECT_EQ(painted->levels.at(kLevel)[0]->bins()[5], c.tiles.at(kClip).at({kLevel, 0})->bins()[5]);

    const auto calls = rig.renderer().calls().size();
    const int notes = rig.notifications();
    rig.land([](Session& s) {
        s.tracks.at(1).bindings[0].source.curve = automation::Curve({test::bp(1, 0, 0)});  // down to -60 dB
    });
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), calls);
    EXPECT_NE(c.paint.at(kClip), painted);
    EXPECT_GT(rig.notifications(), notes);
    const float rendered = c.tiles.at(kClip).at({kLevel, 0})->bins()[5].max;
    EXPECT_FLOAT_EQ(c.paint.at(kClip)->levels.at(kLevel)[0]->bins()[5].max,
                    rendered * std::pow(10.0f, -72.0f / 20.0f));
}

TEST(WaveformController, ATileOfAnOldGenerationIsDroppedSilently) {
    WaveformRig rig(with_clips({audio(kClip, 0, 2 * kTile)}), 8, FakeRenderer::Mode::Gated, kView);
    ASSERT_TRUE(rig.renderer().wait_for([](const FakeRenderer& f) { return f.tiles_sent() == 1; }));
    rig.edit([](WaveformController& w, auto&) { w.generations[kClip] += 1; });
    const int notes = rig.notifications();
    rig.renderer().open_gate();
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.controller().tiles.empty());
    EXPECT_EQ(rig.notifications(), notes);
}

TEST(WaveformController, ARunWhoseEveryTileFailedReleasesItsKeys) {
    log::Capture capture("velmora::ui::waveform=warn");
    // Three separate runs on at most two workers: the third starts when one ends.
    WaveformRig rig(with_clips({audio(kClip, 0, kTile / 2), audio(11, kTile, kTile / 2),
                                audio(12, 3 * kTile / 2, kTile / 2)}),
                    std::nullopt, FakeRenderer::Mode::Errors, kView);
    EXPECT_EQ(rig.controller().running.size(), 2u);
    EXPECT_EQ(rig.controller().queue.size(), 1u);
    ASSERT_TRUE(rig.settle());
    const auto& c = rig.controller();
    EXPECT_EQ(rig.renderer().calls().size(), 3u);
    EXPECT_TRUE(c.tiles.empty());
    EXPECT_TRUE(c.in_flight.empty());
    EXPECT_EQ(capture.messages(), (std::vector<std::string>(3, "waveform run failed: no audio at 0")));
    // A later refresh asks for them again.
    rig.view(0, kSpan);
    EXPECT_EQ(c.running.size(), 2u);
    ASSERT_TRUE(rig.settle());
}

// ---- sampler waveforms

constexpr AssetId kAsset = 77;

Session with_sampler(AssetState state, std::uint64_t frames, std::uint32_t rate) {
    velmora::testing::SessionBuilder b;
    b.lane(1, "A").lane(2, "KEYS", devices::Domain::Events).catalog_device(2, 3, 50);
    b.edit(2, [](Track& t) { std::get<devices::NativeSampler>(t.chain.spine[0].kind).source = kAsset; });
    b.with([&](Session& s) {
        s.tracks.at(1).volume_db = -20.0f;
        s.tracks.at(1).muted = true;
        s.assets[kAsset] = AssetRecord{"/samples/kick.wav", state};
        import::MediaProfile profile;
        profile.name = "kick";
        profile.locator = "/samples/kick.wav";
        if (rate != 0 || frames != 0) {
            import::AudioStream stream;
            stream.sample_rate = rate;
            stream.frames = frames;
            profile.audio.push_back(stream);
        }
        s.media.push_back(ImportedMedia{kAsset, profile});
    });
    return b.build();
}

TEST(WaveformController, ASamplerAssetGetsOneWaveformOfTheWholeSample) {
    WaveformRig rig(with_sampler(AssetState::Online, 44100, 44100), 8, FakeRenderer::Mode::Tiles, kView);
    const auto& c = rig.controller();
    EXPECT_EQ(c.lengths.at(kAsset), 48000u);
    EXPECT_EQ(c.ranges.at(kAsset), (std::pair<std::uint64_t, std::uint64_t>{0, 48000}));
    // 48000 samples over 168 points: level 8 is drawn, tiles are asked at 7, one covers all.
    const TileKey key{kAsset, WaveformLod{7}, 0};
    EXPECT_TRUE(c.wanted.contains(key));
    ASSERT_TRUE(rig.settle());
    const auto calls = rig.renderer().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (testing::RenderCall{1, kAsset, 0, 7, 1, 3, {}, {}}));
    // Its carrier is the first track, emptied and at unity gain, centred and heard.
    const auto& snap = *calls[0].snapshot;
    ASSERT_EQ(snap.tracks.size(), 1u);
    const auto& carrier = snap.tracks[0];
    EXPECT_EQ(carrier.id, 1u);
    EXPECT_TRUE(carrier.devices.empty());
    EXPECT_EQ(carrier.volume_db, 0.0f);
    EXPECT_FALSE(carrier.muted);
    ASSERT_EQ(carrier.clips.size(), 1u);
    EXPECT_EQ(carrier.clips[0].clip, kAsset);
    EXPECT_EQ(carrier.clips[0].length, 48000u);
    EXPECT_TRUE(c.paint.contains(kAsset));

    // Kept across refreshes of the arrangement, touched by each, and not asked for again.
    rig.view(5 * kSpan, kSpan);
    EXPECT_TRUE(c.wanted.contains(key));
    EXPECT_TRUE(c.paint.contains(kAsset));
    EXPECT_EQ(c.last_used.at(key), c.tick);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), 1u);
}

TEST(WaveformController, SamplerAssetsWithoutPlayableAudioGetNoWaveform) {
    struct Case {
        const char* name;
        Session session;
    };
    Case cases[] = {
        {"offline", with_sampler(AssetState::Offline, 44100, 44100)},
        {"needs relink", with_sampler(AssetState::NeedsRelink, 44100, 44100)},
        {"no audio stream", with_sampler(AssetState::Online, 0, 0)},
        {"a stream rate of 0", with_sampler(AssetState::Online, 44100, 0)},
        {"no frames", with_sampler(AssetState::Online, 0, 44100)},
        {"unknown asset",
         [] {
             auto s = with_sampler(AssetState::Online, 44100, 44100);
             s.assets.clear();
             return s;
         }()},
    };
    for (auto& c : cases) {
        WaveformRig rig(std::move(c.session), 8, FakeRenderer::Mode::Tiles, kView);
        EXPECT_FALSE(rig.controller().lengths.contains(kAsset)) << c.name;
        ASSERT_TRUE(rig.settle()) << c.name;
        EXPECT_TRUE(rig.renderer().calls().empty()) << c.name;
    }
    // Without tracks there is no sampler, and no carrier either.
    auto bare = with_sampler(AssetState::Online, 44100, 44100);
    bare.tracks.clear();
    bare.track_order.clear();
    WaveformRig rig(std::move(bare), 8, FakeRenderer::Mode::Tiles, kView);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.renderer().calls().empty());
    EXPECT_TRUE(rig.controller().wanted.empty());
}

}  // namespace
}  // namespace velmora::waveform
