// The curve preview's 16 ms throttle and the pump loop's rhythm, on the test clock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/waveform_rig.hpp"
#include "app/ui/waveform/pump_loop.hpp"
#include "model/automation/binding.hpp"
#include "model/playback/snapshot.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::waveform {
namespace {

using namespace std::chrono_literals;
using testing::FakeRenderer;
using testing::WaveformRig;
using Points = std::shared_ptr<const std::vector<automation::Breakpoint>>;

// Drives the waveform controller and the pump loop on a test clock, so each refresh or pump can be
// placed to the millisecond. The preview tests count refreshes through the controller's tick and
// compare the volume points it holds with those of a snapshot taken straight from the session. The
// first preview opens a 16 ms window, later ones replace the pending curve without moving the
// deadline, and a commit of the previewed lane ends it early. The pump tests record when a
// scripted view is pumped and how often its observer is told.
const editor::BindingRef kVolume = editor::BindingRef::for_param(automation::ParamRef::track_volume(1));
const editor::BindingRef kPan = editor::BindingRef::for_param(automation::ParamRef::track_pan(1));

Points at(std::uint16_t level) {
    // Each call allocates a new list, so two calls with the same level are equal in value but not
    // in address. The identical-preview test depends on that.
    return std::make_shared<const std::vector<automation::Breakpoint>>(
        std::vector<automation::Breakpoint>{test::bp(1, 0, level)});
}

Session automated() {
    velmora::testing::SessionBuilder b;
    b.lane(1, "A").clip(1, velmora::testing::audio_clip(10, 0, 100'000));
    b.edit(1, [](Track& t) {
        t.automation = AutomationMode::Read;
        // Volume is bound before pan, and the helpers below read the volume lane as automation[0],
        // so this order matters. Both curves sit at 65535, which none of the previews use, so a
        // preview is distinguishable from the stored curve.
        for (const auto& param :
             {automation::ParamRef::track_volume(1), automation::ParamRef::track_pan(1)}) {
            t.bindings.push_back(
                automation::Binding{automation::ControlSource{automation::Curve({test::bp(1, 0, 65535)})},
                                    param, automation::Binding::full_depth});
        }
    });
    return b.build();
}

struct PreviewRig : WaveformRig {
    PreviewRig()
        : WaveformRig(automated(), 8, FakeRenderer::Mode::Tiles,
                      editor::Viewport{Samples{0}, 1 << 20, 48000}) {
        // Initial rendering finishes here, so the refreshes and renderer calls that a test counts
        // come from its own previews and commits.
        EXPECT_TRUE(settle());
    }
    std::uint64_t refreshes() const { return controller().tick; }
    void preview(const editor::BindingRef& b, Points p) {
        // The lambda captures p by reference and moves from it, so edit has to run it before
        // preview returns.
        edit(
            [&](WaveformController& w, WaveformController::Cx& cx) { w.preview_curve(b, std::move(p), cx); });
    }
    void commit(const editor::BindingRef& b) {
        // This ends the preview in the controller but writes no points to the session, so after a
        // commit the held volume is the stored curve again.
        edit([&](WaveformController& w, WaveformController::Cx& cx) { w.commit_curve_preview(b, cx); });
    }
    // The volume points of the snapshot the controller renders and paints from.
    std::vector<playback::PlaybackPoint> held_volume() const {
        return *controller().snapshot->tracks[0].automation[0].points;
    }
    // Builds the expected points from the session, independently of the controller. With a pan
    // preview the result is the stored volume, since only the previewed lane is replaced.
    std::vector<playback::PlaybackPoint> volume_with(const editor::BindingRef& b, const Points& p) {
        return *session()
                    .read(app())
                    .playback_snapshot_with_curve_preview(b, *p)
                    .tracks[0]
                    .automation[0]
                    .points;
    }
};

TEST(WaveformCurvePreview, TwoPreviewsWithin16msMakeOneRefreshWithTheSecond) {
    PreviewRig rig;
    const auto start = rig.refreshes();
    const auto calls = rig.renderer().calls().size();
    // Previews at 0 and 5 ms, then checks at 15 and 16 ms. Had the second preview restarted the
    // window, the refresh would come at 21 ms and the check at 16 would fail.
    rig.preview(kVolume, at(0));
    rig.advance(5ms);
    rig.preview(kVolume, at(30000));
    rig.advance(10ms);
    EXPECT_EQ(rig.refreshes(), start);
    rig.advance(1ms);
    EXPECT_EQ(rig.refreshes(), start + 1);
    EXPECT_EQ(rig.held_volume(), rig.volume_with(kVolume, at(30000)));
    EXPECT_FALSE(rig.controller().preview_pending);
    rig.advance(50ms);
    EXPECT_EQ(rig.refreshes(), start + 1);
    // A track's volume curve only repaints.
    ASSERT_TRUE(rig.settle());
    // The gain is applied to tiles that are already rendered, so the renderer sees no new call.
    EXPECT_EQ(rig.renderer().calls().size(), calls);
}

TEST(WaveformCurvePreview, AnIdenticalPreviewSchedulesNothing) {
    PreviewRig rig;
    rig.preview(kVolume, at(100));
    rig.advance(16ms);
    const auto settled = rig.refreshes();
    rig.preview(kVolume, at(100));  // equal points in a new list
    EXPECT_FALSE(rig.controller().preview_pending);
    rig.advance(40ms);
    EXPECT_EQ(rig.refreshes(), settled);
    // Another change after the throttle settled schedules a new refresh.
    rig.preview(kVolume, at(101));
    rig.advance(16ms);
    EXPECT_EQ(rig.refreshes(), settled + 1);
}

TEST(WaveformCurvePreview, ACommitCancelsThePendingRefreshAndRefreshesAtOnce) {
    PreviewRig rig;
    const auto plain = *rig.session().read(rig.app()).playback_snapshot().tracks[0].automation[0].points;
    const auto start = rig.refreshes();
    rig.preview(kVolume, at(0));
    rig.advance(5ms);
    rig.commit(kVolume);
    EXPECT_EQ(rig.refreshes(), start + 1);
    EXPECT_FALSE(rig.controller().curve_preview);
    EXPECT_FALSE(rig.controller().preview_pending);
    EXPECT_EQ(rig.held_volume(), plain);
    // Moves to 45 ms, well past the 16 ms deadline of the cancelled refresh, to show that it does
    // not fire late.
    rig.advance(40ms);
    EXPECT_EQ(rig.refreshes(), start + 1);
}

TEST(WaveformCurvePreview, OnlyACommitOfTheSameLaneEndsThePreview) {
    PreviewRig rig;
    const auto start = rig.refreshes();
    rig.preview(kVolume, at(0));
    rig.commit(kPan);
    EXPECT_TRUE(rig.controller().curve_preview);
    EXPECT_TRUE(rig.controller().preview_pending);
    EXPECT_EQ(rig.refreshes(), start);

    // A preview of another lane replaces it, inside the same throttle window.
    rig.preview(kPan, at(0));
    rig.advance(16ms);
    EXPECT_EQ(rig.refreshes(), start + 1);
    EXPECT_EQ(rig.controller().curve_preview->binding, kPan);
    EXPECT_EQ(rig.held_volume(), rig.volume_with(kPan, at(0)));  // the stored volume again
    // Volume was previewed earlier but has been replaced, so committing it leaves the pan preview
    // alone.
    rig.commit(kVolume);
    EXPECT_TRUE(rig.controller().curve_preview);
    rig.commit(kPan);
    EXPECT_FALSE(rig.controller().curve_preview);
}

// ---- pump loop

// A view that reports idle as scripted and notifies on every pump but an idle one after an
// idle one.
struct FakeScope {
    std::vector<bool> script;  // idle answers in order; idle once it runs out
    std::vector<gui::Instant> pumps;
    int notifications = 0;
    bool was_idle = false;

    bool pump(gui::Context<FakeScope>& cx) {
        // The number of pumps so far is the index into the script, so the answer has to be read
        // before this pump is recorded.
        const bool idle = pumps.size() < script.size() ? script[pumps.size()] : true;
        pumps.push_back(cx.app().now());
        // was_idle still holds the previous answer here. Updating it first would silence the first
        // idle pump, the one that tells observers about the final state.
        if (!(idle && was_idle)) cx.notify();
        was_idle = idle;
        return idle;
    }
};

TEST(PumpLoop, SettlesAt100msAfterOneLastNotify) {
    auto clock = std::make_shared<gui::TestClock>();
    gui::App app(clock);
    auto scope = app.insert(FakeScope{{false, false, true, true, false}, {}, 0, false});
    int notes = 0;
    auto seen = app.observe(scope, [&](const auto&, gui::App&) { ++notes; });
    PumpLoop loop = pump_view(app, scope.downgrade());
    app.run_until_idle();
    clock->advance(600ms);
    std::vector<std::int64_t> at;
    for (const auto t : scope.read(app).pumps) {
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    }
    // Active, active, idle (last notify), idle, active, then idle for good.
    EXPECT_EQ(at, (std::vector<std::int64_t>{0, 33, 66, 166, 266, 299, 399, 499, 599}));
    EXPECT_EQ(notes, 5);

    // A view that cannot be updated keeps the idle rhythm; dropping the loop stops it.
    loop = PumpLoop();
    int gone_pumps = 0;
    PumpLoop counted = PumpLoop::start(app, [&](gui::App&) -> std::optional<bool> {
        ++gone_pumps;
        return std::nullopt;
    });
    app.run_until_idle();
    clock->advance(250ms);
    EXPECT_EQ(gone_pumps, 3);  // at 0, 100 and 200
    // Assigning an empty loop drops the running one. Left alive, it would have pumped five more
    // times in the next 500 ms.
    counted = PumpLoop();
    clock->advance(500ms);
    EXPECT_EQ(gone_pumps, 3);
}

}  // namespace
}  // namespace velmora::waveform
