// A strip fader dragged while the engine plays a square wave into the process's null sink: the
// drag from 0 dB to the point that reads −6 dB lowers the output's peak by 6 dB, live, and the
// release ends the parameter pass.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup/session_transport.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/tests_device/device_rig.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/backend.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "model/playback/asset_record.hpp"
#include "model/playback/playback.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;

// Frames per channel: 20 s at 48000 Hz is 960000.
constexpr std::uint64_t kMixerFaderLength = 20 * 48000;

// Twenty seconds of a 100 Hz square wave between -0.5 and +0.5, stereo, 32-bit float.
bool write_square(const std::filesystem::path& path) {
    std::vector<float> frames(2 * kMixerFaderLength);
    // The sign flips every 240 frames: frames 0 to 239 are +0.5, 240 to 479 are -0.5. A period is
    // therefore 480 frames, which at 48000 Hz gives 100 Hz.
    for (std::size_t i = 0; i < kMixerFaderLength; ++i)
        frames[2 * i] = frames[2 * i + 1] = (i / 240) % 2 == 0 ? 0.5f : -0.5f;
    return kestrel::testing::write_test_audio(
               path, {"wav", kestrel::testing::TestAudioCodec::PcmF32, 48000, 2}, frames)
        .has_value();
}

// A workspace in the Mix view whose one lane holds the square wave, joined to a real engine.
// Members are destroyed in reverse order, so the harness goes before the folder that holds its
// wave file.
struct FaderRig {
    velmora::testing::TempFolder folder;
    std::shared_ptr<playback::OutputMonitor> monitor;
    std::unique_ptr<testing::WorkspaceHarness> h;
    std::vector<float> drained = std::vector<float>(1 << 16);

    FaderRig() {
        const auto wave = folder.path() / "square.wav";
        EXPECT_TRUE(write_square(wave));
        testing::WorkspaceOptions o;
        o.session = velmora::testing::SessionBuilder()
                        .lane(1, "SQUARE")
                        .clip(1, velmora::testing::audio_clip(10, 0, kMixerFaderLength, 1))
                        .with([&](Session& s) {
                            s.length = Samples{kMixerFaderLength};
                            s.assets[1] = AssetRecord{wave.string(), AssetState::Online};
                        })
                        .build();
        o.engine = engine::KestrelBackend::spawn();
        // Taken here because the options, engine included, are moved into the harness below.
        monitor = o.engine->monitor();
        o.transport_session = [](gui::App& app, const gui::Entity<Session>& session) {
            return std::make_shared<startup::SessionTransport>(app, session);
        };
        h = std::make_unique<testing::WorkspaceHarness>(std::move(o));
        // The mixer has to be shown and drawn before a test can look up the fader's bounds.
        h->edit(
            [&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Mix, h->tw().window(), cx); });
        h->draw();
    }
    // Moves both clocks by 33 ms: the engine delivers sound in real time, while the window's
    // timers follow the test clock.
    void tick() {
        std::this_thread::sleep_for(33ms);
        h->tw().clock().advance(33ms);
        h->settle();
    }
    // The loudest sample the output delivered over `ticks` pumps, after `settle` pumps let a
    // change reach the output.
    float peak(int settle, int ticks) {
        // Samples drained here are thrown away, so that sound from before a change cannot raise
        // the peak measured next.
        for (int i = 0; i < settle; ++i) {
            tick();
            while (monitor->drain(drained) > 0) {}
        }
        float top = 0;
        for (int i = 0; i < ticks; ++i) {
            tick();
            // Drains until nothing is left, since one pump's backlog may exceed the buffer. With
            // no samples at all the peak stays 0, which callers read as silence.
            for (std::size_t n = monitor->drain(drained); n > 0; n = monitor->drain(drained)) {
                for (std::size_t k = 0; k < n; ++k) top = std::max(top, std::fabs(drained[k]));
            }
        }
        return top;
    }
    // Sounding means five windows in a row, of four pumps each, above 0.05 with the transport
    // playing. One quiet window starts the count again, and after 20 s the answer is false.
    bool play_until_sounding() {
        h->w().transport.update(h->app(),
                                [](transport::Transport& t, transport::Transport::Cx& cx) { t.play(cx); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int steady = 0;
        while (std::chrono::steady_clock::now() < deadline && steady < 5) {
            const float top = peak(0, 4);
            steady = h->transport().playing() && top > 0.05f ? steady + 1 : 0;
        }
        return steady >= 5;
    }
};

TEST(MixerFaderDevice, ADragToMinusSixDecibelsLowersThePeakBySixAndTheReleaseEndsThePass) {
    // Asked before the rig exists, because the rig's constructor spawns the engine, which needs
    // the sink to be there.
    if (const auto& refusal = device::sink_refusal()) GTEST_SKIP() << *refusal;
    FaderRig rig;
    ASSERT_TRUE(rig.monitor);
    ASSERT_TRUE(rig.play_until_sounding()) << rig.h->transport().status_text();
    const float before = rig.peak(10, 15);
    ASSERT_GT(before, 0.05f);

    auto& tw = rig.h->tw();
    const gui::Bounds fader = tw.bounds(gui::ElementId("fader", 1)).value();
    const float x = fader.left() + fader.size.width / 2;
    // On a fader 72 points tall, 0 dB lies 12 points below the top and the target 18 points below
    // it, so the drag covers a twelfth of the height.
    const float zero_db = fader.top() + fader.size.height * (1.0f - 60.0f / 72.0f);
    const float minus_six = fader.top() + fader.size.height / 4;
    tw.mouse_down({x, zero_db});
    for (int step = 1; step <= 4; ++step)
        tw.mouse_move({x, zero_db + (minus_six - zero_db) * static_cast<float>(step) / 4},
                      gui::MouseButton::Left);
    rig.h->settle();
    // Read with the button still down: the readout has to follow the drag, not the release.
    EXPECT_EQ(tw.text(gui::ElementId("level-readout", 1)), "\u22126.0\ndB");
    // The sink's buffer lies between a change and the output: wait until two windows in a row
    // read the same lower peak.
    float held = before;
    float last = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const float now = rig.peak(0, 15);
        // From a peak of 0.5 the first test wants less than 0.375, well above the 0.25 expected.
        // The last one wants two windows within 0.02 dB, which rejects a level still moving, and
        // the middle one keeps a silent window out of the division.
        if (now < 0.75f * before && last > 0 && std::fabs(20.0f * std::log10(now / last)) < 0.02f) {
            held = now;
            break;
        }
        last = now;
    }
    // Comparing the ratio makes the check independent of the absolute output level: 0.5 falling to
    // about 0.2506 is -6 dB.
    EXPECT_NEAR(20.0f * std::log10(held / before), -6.0f, 0.1f) << before << " → " << held;

    // Released only after the measurement, so the lower peak is known to come from the drag
    // itself.
    tw.mouse_up({x, minus_six});
    rig.h->settle();
    EXPECT_FALSE(rig.h->w().mix_view.read(rig.h->app()).held_param);
    const auto& pass = rig.h->transport().param_pass();
    // A pass that is gone and one that holds no parameter both count as ended.
    EXPECT_TRUE(!pass || pass->held.empty());
    rig.h->w().transport.update(rig.h->app(),
                                [](transport::Transport& t, transport::Transport::Cx& cx) { t.stop(cx); });
    rig.h->settle();
}

}  // namespace
}  // namespace velmora::ui
