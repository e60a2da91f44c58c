// The output scope while the engine plays a square wave into the process's null sink: the
// newest columns read the wave's amplitude, full scale lights the clip line, and after the
// stop the pump settles at 100 ms.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/scope/scope_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/tests_device/device_rig.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/backend.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "model/playback/asset_record.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;
using ::velmora::scope::kColumnCount;

constexpr std::uint64_t kScopeLength = 10 * 48000;

// Ten seconds of a 100 Hz square wave between -amplitude and +amplitude, stereo, 32-bit float.
bool write_square(const std::filesystem::path& path, float amplitude) {
    std::vector<float> frames(2 * kScopeLength);
    for (std::size_t i = 0; i < kScopeLength; ++i)
        frames[2 * i] = frames[2 * i + 1] = (i / 240) % 2 == 0 ? amplitude : -amplitude;
    return kestrel::testing::write_test_audio(
               path, {"wav", kestrel::testing::TestAudioCodec::PcmF32, 48000, 2}, frames)
        .has_value();
}

struct ScopeDeviceRig {
    velmora::testing::TempFolder folder;
    std::unique_ptr<testing::WorkspaceHarness> h;

    explicit ScopeDeviceRig(float amplitude) {
        const auto wave = folder.path() / "square.wav";
        EXPECT_TRUE(write_square(wave, amplitude));
        testing::WorkspaceOptions o;
        o.session = velmora::testing::SessionBuilder()
                        .lane(1, "SQUARE")
                        .clip(1, velmora::testing::audio_clip(10, 0, kScopeLength, 1))
                        .with([&](Session& s) {
                            s.length = Samples{kScopeLength};
                            s.assets[1] = AssetRecord{wave.string(), AssetState::Online};
                        })
                        .build();
        o.engine = std::make_shared<device::PlayingTheSession>(engine::KestrelBackend::spawn(), o.session);
        auto monitor = o.engine->monitor();
        h = std::make_unique<testing::WorkspaceHarness>(std::move(o));
        // The harness builds its window without the engine's output monitor: the scope reads it.
        h->w().scope.update(h->app(), [&](ScopeView& v, ScopeView::Cx&) { v.monitor = monitor; });
        h->transport_session->project.length = Samples{kScopeLength};
        h->transport_session->change(false);
    }
    const ScopeView& view() { return h->w().scope.read(h->app()); }
    // One pump of the view's loop: 33 ms of the window's clock, and as long in real time so
    // that the samples the output delivers keep pace with the columns time commits.
    void tick() {
        std::this_thread::sleep_for(33ms);
        h->tw().clock().advance(33ms);
        h->settle();
    }
    // The loudest of the newest columns (the envelope holds a column's own peak).
    float newest_top(std::size_t count) {
        const auto& s = view().scope;
        float top = 0;
        for (std::size_t i = 1; i <= count; ++i)
            top = std::max(top, s.columns[(s.head + kColumnCount - i) % kColumnCount].top);
        return top;
    }
    float newest_bottom(std::size_t count) {
        const auto& s = view().scope;
        float bottom = 0;
        for (std::size_t i = 1; i <= count; ++i)
            bottom = std::min(bottom, s.columns[(s.head + kColumnCount - i) % kColumnCount].bottom);
        return bottom;
    }
    // Plays until the newest columns have held a steady top for a while.
    bool play_until_steady() {
        h->w().transport.update(h->app(),
                                [](transport::Transport& t, transport::Transport::Cx& cx) { t.play(cx); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int steady = 0;
        while (std::chrono::steady_clock::now() < deadline && steady < 10) {
            tick();
            steady = h->transport().playing() && newest_top(8) > 0.1f ? steady + 1 : 0;
        }
        return steady >= 10;
    }
    void stop() {
        h->w().transport.update(h->app(),
                                [](transport::Transport& t, transport::Transport::Cx& cx) { t.stop(cx); });
        h->settle();
    }
};

TEST(ScopeDevice, TheNewestColumnsReadTheSquareWavesAmplitudeAndSettleAfterTheStop) {
    if (const auto& refusal = device::sink_refusal()) GTEST_SKIP() << *refusal;
    ScopeDeviceRig rig(0.5f);
    ASSERT_TRUE(rig.view().monitor);
    ASSERT_TRUE(rig.play_until_steady()) << rig.h->transport().status_text();
    EXPECT_NEAR(rig.newest_top(8), 0.5f, 0.01f);
    EXPECT_NEAR(rig.newest_bottom(8), -0.5f, 0.01f);
    const auto& s = rig.view().scope;
    EXPECT_GE(s.since_clip, ::velmora::scope::kClipDisplaySeconds);
    EXPECT_EQ(s.mode, ::velmora::scope::ScopeMode::Playing);

    rig.stop();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !rig.view().idle) rig.tick();
    ASSERT_TRUE(rig.view().idle) << "the output kept delivering samples after the stop";
    // Idle: the next pump comes 100 ms after the one that found it flat.
    const gui::Instant last = *rig.view().last_pump;
    rig.h->tw().clock().advance(last + 99ms - rig.h->app().now());
    rig.h->settle();
    EXPECT_EQ(*rig.view().last_pump, last);
    rig.h->tw().clock().advance(1ms);
    rig.h->settle();
    EXPECT_EQ(*rig.view().last_pump, last + 100ms);
    EXPECT_TRUE(rig.view().idle);
}

TEST(ScopeDevice, FullScaleLightsTheClipLine) {
    if (const auto& refusal = device::sink_refusal()) GTEST_SKIP() << *refusal;
    ScopeDeviceRig rig(1.0f);
    ASSERT_TRUE(rig.play_until_steady()) << rig.h->transport().status_text();
    EXPECT_LT(rig.view().scope.since_clip, ::velmora::scope::kClipDisplaySeconds);
    rig.stop();
}

}  // namespace
}  // namespace velmora::ui
