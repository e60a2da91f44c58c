// A delivery from a project window end to end: a generated WAV chosen in the import prompt,
// probed by the real media probe and placed on a lane, a mixdown minted, a delivery folder
// chosen and the set delivered through the engine's offline renderer and the export job; the
// delivered file is probed back and the delivery recorded with the window's stamp.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/offline_render.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "media/media_info_probe.hpp"
#include "model/delivery/export_job.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two seconds at 48000 frames per second, 96000 in all. The tone, the session length and the check
// on the delivered file share this value and must keep doing so.
constexpr std::uint64_t kFrames = 2 * 48000;
constexpr TrackId kLane = 2;

// Interleaved stereo with the same sine on both channels: frame i sits at 2i and 2i + 1, so the
// last frame, 95999, fills entries 191998 and 191999 of 192000.
std::vector<float> tone() {
    std::vector<float> out(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const auto s = kestrel::testing::quantize_s16(
            static_cast<float>(0.25 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0)));
        out[2 * i] = s;
        out[2 * i + 1] = s;
    }
    return out;
}

TEST(DeliveryEndToEnd, AnImportedWavIsDeliveredAsAMixdownIntoTheChosenFolder) {
    const auto probe = std::make_shared<const MediaInfoProbe>(MediaInfoProbe::create());
    // Comes before any folder or session is made, so a machine without the tool skips the whole
    // test instead of failing at the import.
    if (!probe->is_available()) GTEST_SKIP() << "mediainfo is not installed";
    velmora::testing::TempFolder media("velmora-e2e-media");
    // Kept apart from the media folder, so that the checks for an empty folder and the count of
    // files see delivered files and not the source WAV.
    velmora::testing::TempFolder out("velmora-e2e-out");
    const fs::path wav = media.path() / "tone.wav";
    ASSERT_TRUE(kestrel::testing::write_test_audio(
        wav, {"wav", kestrel::testing::TestAudioCodec::PcmS16, 48000, 2}, tone()));

    testing::WorkspaceOptions options =
        testing::with_session(velmora::testing::SessionBuilder()
                                  .lane(kLane, "TONE")
                                  .with([](Session& s) { s.length = Samples{kFrames}; })
                                  .build());
    options.offline_render = std::make_shared<engine::KestrelOfflineRender>();
    options.media_probe = probe;
    // A fixed clock and an empty environment make the stamp the same on every run and machine, so
    // the record can be compared literally at the end.
    const auto moment = std::chrono::sys_days{std::chrono::year{2026} / std::chrono::January / 2} + 5s;
    options.stamps.clock = [moment] { return moment; };
    options.stamps.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    testing::WorkspaceHarness h(std::move(options));

    // The WAV comes in through the window's import prompt and the real probe.
    h.route(actions::ImportMedia{});
    ASSERT_TRUE(h.tw().platform().answer_paths(std::vector<std::string>{wav.string()}));
    h.settle();
    const auto asset = h.session().held_asset(wav.string());
    ASSERT_TRUE(asset) << "the chosen file is in the session's media";
    // The import brings the file into the session's media; placing it on the lane, from sample 0,
    // is a separate edit. Without it the mixdown would have no tone to measure.
    h.edit_session(
        [&](Session& s, gui::Context<Session>& cx) { s.add_media(kLane, *asset, Samples{0}, 0, cx); });
    ASSERT_EQ(h.session().track(kLane)->clips.size(), 1u);

    // Routes the action and waits until the export job is idle. Two clocks are involved: the
    // deadline and the sleep use real time, while the window's clock moves just by the 80 ms it is
    // advanced each turn. An action that starts nothing passes through here at once, so callers
    // check the effects themselves.
    const auto run = [&h](gui::BoxedAction action) {
        h.route(std::move(action));
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!h.w().export_job.read(h.app()).is_idle() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            h.tw().clock().advance(80ms);
            h.settle();
        }
        // The loop also ends at the deadline, so this tells a finished job from one that timed
        // out.
        ASSERT_TRUE(h.w().export_job.read(h.app()).is_idle());
        // A refused export would show in this status, and its message is printed on failure.
        EXPECT_EQ(h.w().project_status.kind, ProjectStatus::Unsaved) << h.w().project_status.message;
    };

    h.route(actions::DeliverMixdown{});
    h.route(actions::DeliverStems{});
    ASSERT_EQ(h.session().delivery.artifacts.size(), 2u);
    // The mixdown was minted first, so it is at the front; the id is copied for the two later
    // actions that name it.
    const ArtifactId mixdown = h.session().delivery.artifacts.front().id;

    h.route(actions::ChooseDeliveryFolder{});
    ASSERT_TRUE(h.tw().platform().answer_paths(std::vector<std::string>{out.path().string()}));
    h.settle();
    ASSERT_TRUE(fs::is_empty(out.path()));

    // Measuring reads the loudness and writes nothing, also with the folder chosen.
    actions::MeasureArtifact measure;
    measure.artifact = mixdown;
    run(gui::boxed(measure));
    const auto& readings = h.w().export_job.read(h.app()).readings;
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].first, mixdown);
    // A sine of peak 0.25 has a mean square of 0.03125 per channel; over two channels that comes
    // to about -13 LUFS, well above the limit, which leaves room for gain changes on the way.
    EXPECT_GT(readings[0].second.integrated_lufs, -30.0f);  // the tone, not silence
    EXPECT_TRUE(fs::is_empty(out.path())) << "measuring wrote a file";
    EXPECT_TRUE(h.session().deliveries.empty()) << "measuring recorded a delivery";

    // The mixdown alone, then the whole set: the mixdown again and the lane's stem.
    actions::ExportSelectedArtifact selected;
    selected.artifact = mixdown;
    run(gui::boxed(selected));
    ASSERT_EQ(h.session().deliveries.size(), 1u);
    run(gui::boxed(actions::ExportSet{}));
    std::vector<std::string> delivered_artifacts;
    for (const auto& r : h.session().deliveries) delivered_artifacts.push_back(r.artifact);
    // Three records from two runs: "Mixdown 1" from the single export, then "Mixdown 1" and "Stems
    // 2" from the set. The stems add one record because the session has one lane.
    EXPECT_EQ(delivered_artifacts, (std::vector<std::string>{"Mixdown 1", "Mixdown 1", "Stems 2"}));
    // As many files as records, so the second delivery of the mixdown got a file of its own and
    // did not overwrite the first.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);

    // The oldest record, from the export of the mixdown alone.
    const delivery::DeliveryRecord& record = h.session().deliveries.front();
    EXPECT_EQ(record.artifact, "Mixdown 1");
    EXPECT_EQ(record.at, (delivery::DeliveryStamp{"20260102", "2026-01-02T00:00:05Z", "this machine"}));
    const fs::path delivered = out.path() / record.file_name;
    ASSERT_TRUE(fs::is_regular_file(delivered)) << delivered;

    // Reads the file back with the same probe that took the source in: one stereo stream at 48000
    // Hz with exactly 96000 frames, so the render neither cut the tone short nor added a tail.
    const auto back = probe->probe(delivered.string());
    ASSERT_TRUE(back) << back.error().label();
    ASSERT_EQ(back->audio.size(), 1u);
    EXPECT_EQ(back->audio[0].sample_rate, 48000u);
    EXPECT_EQ(back->audio[0].layout.channel_count(), 2u);
    EXPECT_EQ(back->audio[0].frames, kFrames);
}

}  // namespace
}  // namespace velmora::ui
