// Files coming in through the real media probe: a WAV written here is dragged over the window,
// dropped on a lane of the arrangement and lands there as a clip of the imported file.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/audio_input/wav_writer.hpp"
#include "media/media_info_probe.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using testing::WorkspaceOptions;

// Half a second of a 440 Hz tone, one channel at 48 kHz.
void write_tone(const std::filesystem::path& path) {
    using engine::audio_input::WavWriter;
    auto writer = WavWriter::create(path, {1, 48000, 16});
    ASSERT_TRUE(writer) << writer.error();
    std::vector<float> samples(24000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(
                                std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 48000.0));
    ASSERT_TRUE((*writer)->write(samples));
    ASSERT_TRUE((*writer)->finish());
}

TEST(FileImportsThroughTheProbe, ADroppedWavLandsOnTheLane) {
    const auto probe = std::make_shared<const MediaInfoProbe>(MediaInfoProbe::create());
    if (!probe->is_available()) GTEST_SKIP() << "mediainfo is not installed";
    velmora::testing::TempFolder dir;
    const std::filesystem::path wav = dir.path() / "tone.wav";
    write_tone(wav);

    WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder().lane(2, "BASS").build();
    o.media_probe = probe;
    WorkspaceHarness h(std::move(o));
    const std::vector<std::string> paths = {wav.string()};
    h.tw().window().file_drag_move({300, 400}, paths);
    h.settle();
    // The pointer over the start of BASS's lane, reported as the lane's drop zone does.
    const gui::Bounds lane{{200, 300}, {1000, 60}};
    drag::report_time(h.w().drag_state, drag::DropZone{drag::DropZone::Lane{2}}, {0, 480000},
                      drag::SnapFrame{}, lane, false, h.app(), 200, 330);
    ASSERT_TRUE(h.w().drag_state.read(h.app()).plan()) << "the probed file is ready to land";
    h.tw().window().file_drop({200, 330}, paths);
    h.settle();

    const auto asset = h.session().held_asset(wav.string());
    ASSERT_TRUE(asset) << "the dropped file is in the session's media";
    const auto& clips = h.session().track(2)->clips;
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_TRUE(clips[0].media());
    EXPECT_EQ(clips[0].media()->asset, *asset);
    EXPECT_EQ(clips[0].timeline.duration.value, 24000u);
    EXPECT_FALSE(h.w().arrival_task) << "the drop ended the arrival";
    EXPECT_FALSE(h.w().drag_state.read(h.app()).current());
}

}  // namespace
}  // namespace velmora::ui
