// The arrangement's playhead while the engine plays the session into a PulseAudio null sink of the
// test's own: the overlay follows the position the engine reports and redraws with the header
// readings, while the page itself never asks to redraw.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/header_reading.hpp"
#include "app/ui/edit_view/playhead_overlay.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/tests_device/device_rig.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/backend.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "model/editing/editor.hpp"
#include "model/playback/asset_record.hpp"
#include "model/playback/playback.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;

using device::PlayingTheSession;
using device::sink_refusal;

// Ten seconds of a 220 Hz sine at 0.3, stereo, 16-bit.
bool write_tone(const std::filesystem::path& path) {
    std::vector<float> frames(2 * 10 * 48000);
    for (std::size_t i = 0; i < frames.size() / 2; ++i)
        frames[2 * i] = frames[2 * i + 1] =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i) / 48000));
    return kestrel::testing::write_test_audio(
               path, {"wav", kestrel::testing::TestAudioCodec::PcmS16, 48000, 2}, frames)
        .has_value();
}

TEST(ArrangementPlayheadDevice, TheOverlayFollowsThePlayingEngineAndThePageNeverAsksToRedraw) {
    if (const auto& refusal = sink_refusal()) GTEST_SKIP() << *refusal;
    constexpr std::uint64_t kLength = 10 * 48000;
    const velmora::testing::TempFolder folder;
    const auto tone = folder.path() / "tone.wav";
    ASSERT_TRUE(write_tone(tone));
    testing::WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder()
                    .lane(1, "VOX")
                    .clip(1, velmora::testing::audio_clip(10, 0, kLength, 1))
                    .lane(2, "BASS")
                    .with([&](Session& s) {
                        s.length = Samples{kLength};
                        s.assets[1] = AssetRecord{tone.string(), AssetState::Online};
                    })
                    .build();
    o.engine = std::make_shared<PlayingTheSession>(engine::KestrelBackend::spawn(), o.session);
    testing::WorkspaceHarness h(std::move(o));
    h.transport_session->project.length = Samples{kLength};
    h.transport_session->change(false);
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.viewport = editor::Viewport::over(Samples{0}, kLength, 48000);
        cx.notify();
    });
    h.draw();

    const EditView& view = h.w().edit_view.read(h.app());
    const auto page = h.w().edit_view.entity_id();
    const auto overlay = view.playhead.entity_id();
    ASSERT_EQ(view.header_readings.size(), 2u);
    std::map<gui::EntityId, int> readings;
    for (const auto& [track, pair] : view.header_readings) {
        readings[pair.pan.entity_id()] = h.tw().render_count(pair.pan.entity_id());
        readings[pair.volume.entity_id()] = h.tw().render_count(pair.volume.entity_id());
    }
    const auto root = h.workspace().entity_id();
    const int pages = h.tw().render_count(page);
    const int roots = h.tw().render_count(root);
    const int asked = h.tw().notify_count(page);
    const int overlays = h.tw().render_count(overlay);

    h.w().transport.update(h.app(),
                           [](transport::Transport& t, transport::Transport::Cx& cx) { t.play(cx); });
    // Frames until the engine has reported half a second of playing, each checked against the
    // position reported last.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int followed = 0;
    std::uint64_t last = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        h.settle();
        const std::uint64_t at = h.transport().position();
        if (h.transport().playing() && at != last) {
            last = at;
            ++followed;
            const auto strip = h.tw().bounds("edit-scrub-strip");
            const auto line = h.tw().bounds("playhead");
            ASSERT_TRUE(strip && line);
            const float x =
                strip->left() + strip->size.width * static_cast<float>(at) / static_cast<float>(kLength);
            EXPECT_NEAR(line->left() + line->size.width / 2, x, 0.01f) << "at " << at;
        }
        if (followed >= 3 && last >= 24000) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(followed, 3) << "the engine reported " << followed << " playing positions; last " << last
                           << "; " << h.transport().status_text();
    // The page never asked to redraw: it was rendered only with the window's root, which redraws
    // itself when the counter's second reading moves.
    EXPECT_EQ(h.tw().notify_count(page), asked);
    EXPECT_EQ(h.tw().render_count(page) - pages, h.tw().render_count(root) - roots);
    EXPECT_GE(h.tw().render_count(overlay), overlays + followed);
    for (const auto& [id, before] : readings) EXPECT_GT(h.tw().render_count(id), before);

    h.w().transport.update(h.app(),
                           [](transport::Transport& t, transport::Transport::Cx& cx) { t.stop(cx); });
    h.settle();
}

}  // namespace
}  // namespace velmora::ui
