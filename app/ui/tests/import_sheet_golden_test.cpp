// The import sheet at its map step, drawn with the real fonts over the window at the default
// type scale, against its golden image: two tracks of the file, one going to an event track
// of the session, and both adopt switches, the tempo one lit.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/scores/imported.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

ImportedEvents two_parts() {
    ImportedEvents e;
    e.tempo = 96.0;
    e.key = Key::from_fifths(-1, true);
    e.ppq = 960;
    for (const char* name : {"Piano RH", "Piano LH"}) {
        auto seq = EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960},
                                         {test::note(0, 0, 960), test::note(1, 960, 960, 64)}, {});
        e.tracks.push_back(ImportedTrack{std::move(*seq), name});
    }
    return e;
}

TEST(ImportSheetGolden, MapStepOverTheWindow) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.session =
        velmora::testing::SessionBuilder().lane(2, "Bass").lane(3, "Keys", devices::Domain::Events).build();
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.open_import_sheet("nocturne.mid", two_parts(), cx); });
    h.route(actions::AdvanceImport{});
    actions::CycleImportDestination cycle;
    cycle.source = 1;
    h.route(cycle);
    h.route(actions::ToggleImportTempo{});
    gui::render::testing::expect_golden(h.tw(), "goldens/import_sheet@1x.png");
}

}  // namespace
}  // namespace velmora::ui
