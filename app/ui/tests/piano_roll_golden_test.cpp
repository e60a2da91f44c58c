// The piano roll drawn with the real fonts against its golden image: a looping clip with notes
// inside and outside its played window, two of them selected, C minor folded, the tall velocity
// strip and the playhead.
#include <gtest/gtest.h>

#include "app/shell/assets.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/svg_icons.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

TEST(PianoRollGolden, LoopingClipFoldedToCMinor) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    // A velocity of 1..127 as a level.
    const auto v = [](std::uint32_t velocity) { return static_cast<std::uint16_t>(velocity * 65535 / 127); };
    // A one-bar window looping over three bars; the last two notes lie past the window.
    std::vector<Note> notes{test::note(1, 0, 480, 60, v(90)),     test::note(2, 480, 480, 63, v(70)),
                            test::note(3, 960, 960, 67, v(110)),  test::note(4, 1920, 480, 61, v(50)),
                            test::note(5, 2400, 960, 72, v(127)), test::note(6, 2400, 480, 65, v(127)),
                            test::note(7, 3840, 480, 62, v(80)),  test::note(8, 4800, 960, 58, v(60))};
    Clip clip = velmora::testing::event_clip(20, 96000, 3 * 96000, std::move(notes), 3840);
    clip.name = "Chords";
    std::get<EventClip>(clip.content).sequence_mut().set_looping(true);
    testing::WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder()
                    .with([](Session& s) {
                        s.sample_rate = 48000;
                        s.tempo.value = 120.0;
                        s.length = Samples{6 * 96000};
                    })
                    .lane(3, "Keys", devices::Domain::Events)
                    .clip(3, std::move(clip))
                    .build();
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    // Folded before the clip is shown, so that it is centred on the folded rows.
    h.w().piano_roll.update(h.app(), [](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        p.scale = ScaleFilter{true, Mode::Minor, 0};
        const NoteId ids[] = {NoteId{3}, NoteId{5}};
        p.update_selection(20, ids, cx);
    });
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(3, 20, cx); });
    h.engine_at(96000 + 60000);
    Assets assets;
    gui::render::SvgIcons icons(assets);
    gui::render::testing::expect_golden(h.tw(), "goldens/piano_roll@1x.png", &icons);
}

}  // namespace
}  // namespace velmora::ui
