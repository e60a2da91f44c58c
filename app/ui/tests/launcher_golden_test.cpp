// The clip launcher drawn with the real fonts against its golden image: four tracks (one of
// them a bus), three scenes, slots in all five states and a scene rename open.
#include <gtest/gtest.h>

#include "app/shell/assets.hpp"
#include "app/ui/session_view/session_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/svg_icons.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

// The unit for clip lengths and scene starts below: the scenes begin at 0, 192000 and 384000
// samples.
constexpr std::uint64_t kBar = 96000;

// Sets only the id, name and length; the remaining fields keep their defaults, and the slot that
// receives the clip decides its place.
Clip clip(ClipId id, std::string name, std::uint64_t length) {
    Clip c;
    c.id = id;
    c.name = std::move(name);
    c.timeline.duration = Samples{length};
    return c;
}

TEST(LauncherGolden, FourTracksThreeScenesEveryStateAndARename) {
    // Glyph shapes depend on the installed fonts, so without the pinned ones the image could not
    // be compared; the test is skipped and reports the library versions.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder()
                    .lane(1, "Drums")
                    .lane(2, "Bass")
                    .lane(3, "Keys")
                    .bus(4, "Verb")
                    .scene("Intro", 0)
                    .scene("Verse", 2 * kBar)
                    .scene("Chorus", 4 * kBar)
                    .slot(1, 0, clip(11, "Beat", kBar))
                    .slot(1, 2, clip(12, "Fill", 2 * kBar))
                    .slot(2, 0, clip(21, "Walk", 2 * kBar))
                    .slot(2, 1, clip(22, "Run", 4 * kBar))
                    .slot(3, 0, clip(31, "Pad", 8 * kBar))
                    .edit(2,
                          [](Track& t) {
                              // Track 2 is playing slot 0 while slot 1 waits to launch at sample
                              // 192000, so one track shows a playing and a queued slot together.
                              t.source = track::PlaybackSource::Session;
                              t.playing_slot = 0;
                              t.pending_launch = PendingLaunch{1, Samples{2 * kBar}};
                          })
                    .edit(3,
                          [](Track& t) {
                              // Track 3 plays its only clip and is soloed, whereas track 1 has
                              // clips but is given no playing slot.
                              t.source = track::PlaybackSource::Session;
                              t.playing_slot = 0;
                              t.solo = true;
                          })
                    .build();
    // Must be set before the options are moved into the harness.
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Session, h.tw().window(), cx); });
    // Hover and rename belong to the view and not to the session, so they are set here, after the
    // launcher has been made the current view.
    h.w().session_view.update(h.app(), [&](SessionView& v, SessionView::Cx& cx) {
        v.hover_row(1, true, cx);
        v.begin_rename(2, h.tw().window(), cx);
    });
    h.settle();
    // Declared before the icons built from it, so it is destroyed after them.
    Assets assets;
    gui::render::SvgIcons icons(assets);
    gui::render::testing::expect_golden(h.tw(), "goldens/launcher@1x.png", &icons);
}

}  // namespace
}  // namespace velmora::ui
