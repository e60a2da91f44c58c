// Two overlays of the project window drawn with the real fonts against their golden images,
// over the window at the default type scale: the mappings panel with two rows and the learn
// chip, and the agent panel of a stopped server.
#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

testing::WorkspaceOptions golden_window() {
    testing::WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder().lane(2, "Bass").lane(3, "Keys").build();
    o.text = &gui::render::testing::golden_text();
    return o;
}

control::ProjectControlBinding binding(std::string element, control::SurfaceCommand command,
                                       control::Glue glue) {
    control::ProjectControlBinding b;
    b.element = std::move(element);
    b.target = control::SurfaceTarget::of_command(command);
    b.glue = glue;
    return b;
}

TEST(OverlaysGolden, MappingsPanelWithTwoRowsAndTheLearnChip) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceHarness h(golden_window());
    h.edit_session([](Session& s, gui::Context<Session>& scx) {
        s.control_bindings = {
            binding("button.1", {control::SurfaceCommand::ToggleMute, 2},
                    {control::GlueMode::toggle(), false}),
            binding("knob.7", {control::SurfaceCommand::Play, 0}, {control::GlueMode::relative(0.02f), true}),
        };
        scx.notify();
    });
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.mappings_open = true;
        w.learn.update(cx.app(),
                       [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) { l.toggle(lcx); });
        cx.notify();
    });
    gui::render::testing::expect_golden(h.tw(), "goldens/mappings_panel@1x.png");
}

TEST(OverlaysGolden, AgentPanelOfAStoppedServer) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceHarness h(golden_window());
    h.route(actions::OpenMcpPanel::boxed());
    gui::render::testing::expect_golden(h.tw(), "goldens/agent_panel@1x.png");
}

}  // namespace
}  // namespace velmora::ui
