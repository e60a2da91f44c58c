// The project window drawn with the real fonts against its golden image: dark, default type
// scale, a small session with a time range, the agent server listening.
#include <gtest/gtest.h>

#include "app/mcp_host.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

TEST(WorkspaceGolden, DarkWindowWithATimeRange) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    Clip riff = velmora::testing::audio_clip(10, 48000, 96000);
    riff.name = "Riff";
    testing::WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder().lane(2, "Bass").lane(3, "Keys").clip(2, riff).build();
    o.agent_listening = true;
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    if (!h.w().mcp.read(h.app()).running()) GTEST_SKIP() << "the agent server could not listen here";
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.select_clip(2, 10, cx);
        e.select_time_range(Samples{48000}, Samples{144000}, cx);
    });
    gui::render::testing::expect_golden(h.tw(), "goldens/workspace@1x.png");
}

}  // namespace
}  // namespace velmora::ui
