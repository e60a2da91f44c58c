// The arrangement page drawn with the real fonts against its golden image: an audio track with
// its waveform and a volume lane, an event track with notes, a collapsed folder with its bands, a
// bus, a time range, a take being recorded and the playhead.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/generated_tiles.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/session/record_plan.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using velmora::testing::SessionBuilder;

// Puts a generated tile under every key the controller wants, as if the engine had rendered
// them all.
void fill_wanted_tiles(testing::WorkspaceHarness& h) {
    // Called between the two draws of the test. The first draw lays out the clips, and the tiles
    // put in here are then in place for the second, whose picture is compared. The notify tells
    // observers that the cache changed, and the settle lets that work finish before the caller
    // goes on.
    h.w().waveforms.update(h.app(),
                           [](waveform::WaveformController& w, waveform::WaveformController::Cx& cx) {
                               waveform::testing::cache_wanted_tiles(w);
                               cx.notify();
                           });
    h.settle();
}

// Four lanes and two buses. Lanes 4 and 5 output to bus 3, so collapsing 3 turns it into the
// folder with bands, while bus 6 gets no input. The session is 480000 long, more than the 384000
// the test shows.
Session four_tracks() {
    using test::note;
    // The level rises to the second point and falls after it, so the lane shows both slopes as
    // straight lines.
    const automation::Breakpoint points[] = {
        {1, Samples{0}, Level{40000}, Shape{Shape::Linear}},
        {2, Samples{96000}, Level{58000}, Shape{Shape::Linear}},
        {3, Samples{192000}, Level{30000}, Shape{Shape::Linear}},
    };
    Clip vox = velmora::testing::audio_clip(10, 24000, 216000);
    vox.name = "Vox take";
    // The notes run end to end: 0 + 480 = 480 starts the second, 480 + 480 = 960 the third, and
    // the last ends at 5760 + 960 = 6720, short of the 7680 passed after them.
    Clip keys = velmora::testing::event_clip(
        20, 48000, 192000,
        {note(1, 0, 480, 60), note(2, 480, 480, 64), note(3, 960, 960, 67), note(4, 1920, 480, 72),
         note(5, 2400, 960, 65), note(6, 3360, 480, 69), note(7, 3840, 1920, 60), note(8, 5760, 960, 76)},
        7680);
    keys.name = "Chords";
    return SessionBuilder()
        .lane(1, "VOX")
        .clip(1, vox)
        .edit(1,
              [&](Track& t) {
                  // The target must stay the volume of track 1, because the test reveals the lane
                  // by building a reference from the same parameter.
                  t.bindings.push_back(automation::Binding{
                      automation::ControlSource{
                          automation::Curve(std::vector(std::begin(points), std::end(points)))},
                      automation::ParamRef::track_volume(1), automation::Binding::full_depth});
              })
        .lane(2, "KEYS", devices::Domain::Events)
        .clip(2, keys)
        .bus(3, "DRUMS")
        .lane(4, "KICK")
        .output(4, 3)
        .clip(4, velmora::testing::audio_clip(40, 0, 96000))
        .clip(4, velmora::testing::audio_clip(41, 144000, 96000))
        .lane(5, "SNARE")
        .output(5, 3)
        .clip(5, velmora::testing::audio_clip(50, 48000, 144000))
        .bus(6, "REVERB")
        .with([](Session& s) { s.length = Samples{480000}; })
        .build();
}

TEST(ArrangementGolden, FourTracksWithARangeALaneATakeAndThePlayhead) {
    // Other fonts or text libraries would draw other glyphs and fail the comparison for no change
    // in the page, so the test is skipped and says which versions it found.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.session = four_tracks();
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        // Samples 0 to 384000 are in view, which takes in the clips (the last ends at 240000), the
        // range, the take from 264000 and the playhead at 304000.
        e.viewport = editor::Viewport::over(Samples{0}, 384000, 48000);
        e.collapsed.insert(3);
        e.reveal_lane(editor::BindingRef::for_param(automation::ParamRef::track_volume(1)), cx);
        e.select_time_range(Samples{96000}, Samples{168000}, cx);
        cx.notify();
    });
    h.draw();
    fill_wanted_tiles(h);

    // A take recording on the audio track from 264000, 40000 frames in.
    h.transport_session->plan = RecordPlan{std::nullopt,
                                           {{routing::InputEndpoint{routing::InputDeviceRef::default_device(),
                                                                    *routing::InputChannels::from_list({0})},
                                             1}}};
    h.audio->set_recording_directory("/takes");
    // The engine has to be rolling at 264000 before record is toggled, since that position is
    // where the take is meant to begin.
    h.engine_at(264000, true);
    h.w().transport.update(
        h.app(), [](transport::Transport& t, transport::Transport::Cx& cx) { t.toggle_record(cx); });
    h.settle();
    std::vector<routing::CaptureSummary> summaries;
    // Whole summaries only: 40000 / 256 is 156, which covers 39936 frames and leaves the last 64
    // without one.
    for (std::uint64_t k = 0; k < 40000 / 256; ++k) {
        const float v = waveform::testing::burst_level(k * 256) * 0.8f;
        summaries.push_back(routing::CaptureSummary{-v, v, v / 2, false});
    }
    h.audio->emit(routing::AudioInputPreview{1, 40000, std::move(summaries)});
    h.settle();
    // 264000 + 40000 = 304000, so the playhead stands at the right end of the recorded stretch.
    h.engine_at(304000, true);
    h.draw();
    // Stops here with the name of the absent element, which is easier to read than a difference
    // between two images.
    ASSERT_TRUE(h.tw().bounds("audio-recording-preview"));
    ASSERT_TRUE(h.tw().bounds("playhead"));
    gui::render::testing::expect_golden(h.tw(), "goldens/arrangement@1x.png");
}

}  // namespace
}  // namespace velmora::ui
