// The project window drawn and driven: the root's pointer listeners and routing, the toolbar,
// the main area and the status bar, through the workspace harness.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/mcp_host.hpp"
#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/context_menu/toolbar_menus.hpp"
#include "app/ui/ledger_panel/ledger_panel.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/testing/root_actions.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "app/ui/workspace/workspace_rows.hpp"
#include "model/help/help_subject.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace workspace_window_test {
namespace {

using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;
using Subject = help::HelpSubject;

WorkspaceOptions with_session(Session s) {
    WorkspaceOptions o;
    o.session = std::move(s);
    return o;
}

Session bass_and_keys() {
    Clip riff = audio_clip(10, 0, 48000);
    riff.name = "Riff";
    return SessionBuilder()
        .lane(2, "Bass")
        .lane(3, "Keys")
        .clip(2, riff)
        .clip(2, audio_clip(11, 96000, 48000))
        .clip(2, audio_clip(12, 192000, 48000))
        .build();
}

void help_on(WorkspaceHarness& h) {
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.help.update(cx.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& hcx) {
            m.set_on(true);
            hcx.notify();
        });
    });
}

void learn_on(WorkspaceHarness& h) {
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.learn.update(cx.app(),
                       [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) { l.toggle(lcx); });
    });
}

// Moves the pointer onto `id`, then clicks it.
void point_and_click(WorkspaceHarness& h, const char* id) {
    h.tw().mouse_move(h.tw().centre(id));
    h.settle();
    h.tw().click(id);
    h.settle();
}

long dispatched(WorkspaceHarness& h, std::string_view name) {
    return std::ranges::count(h.tw().dispatched(), name);
}

// ---- the root

TEST(WorkspaceRoot, HelpModeShowsHelpInsteadOfOperating) {
    WorkspaceHarness h;
    help_on(h);
    h.tw().mouse_move(h.tw().centre("record"));
    h.settle();
    EXPECT_EQ(h.w().help.read(h.app()).hovered, Subject::of(Subject::Kind::Record));
    h.tw().click("record");
    h.settle();
    EXPECT_EQ(dispatched(h, "velmora::ShowHelp"), 1);
    EXPECT_EQ(dispatched(h, "velmora::ToggleRecord"), 0);
}

TEST(WorkspaceRoot, LearnPicksTheKeyInsteadOfOperatingIt) {
    WorkspaceHarness h;
    learn_on(h);
    point_and_click(h, "play");
    const auto& listening = h.w().learn.read(h.app()).listening();
    ASSERT_TRUE(listening.has_value());
    EXPECT_EQ(listening->target.kind, control::SurfaceTarget::Command);
    EXPECT_EQ(listening->target.command.kind, control::SurfaceCommand::Play);
    EXPECT_EQ(dispatched(h, "velmora::TogglePlayback"), 0);
    EXPECT_FALSE(h.transport().playing());
}

// Off the learn chip and the mappings panel, learn mode takes every press: one on a control
// that is not learnable operates nothing.
TEST(WorkspaceRoot, LearnTakesPressesOffLearnableControls) {
    WorkspaceHarness h;
    learn_on(h);
    point_and_click(h, "theme-mode");
    EXPECT_EQ(dispatched(h, "velmora::ToggleTheme"), 0);
    EXPECT_TRUE(h.w().learn.read(h.app()).active());
    EXPECT_FALSE(h.w().learn.read(h.app()).listening().has_value());
}

TEST(WorkspaceRoot, HelpSubjectFollowsThePointer) {
    WorkspaceHarness h;
    help_on(h);
    auto& tw = h.tw();
    tw.mouse_move(tw.centre("record"));
    h.settle();
    EXPECT_TRUE(h.w().help.read(h.app()).anchor.has_value());
    // From one control straight to the next: never empty between them.
    tw.mouse_move(tw.centre("play"));
    EXPECT_EQ(h.w().help.read(h.app()).hovered, Subject::of(Subject::Kind::Play));
    h.settle();
    EXPECT_EQ(h.w().help.read(h.app()).hovered, Subject::of(Subject::Kind::Play));
    // To bare space: subject and hole cleared.
    tw.mouse_move(tw.centre("edit-view"));
    h.settle();
    EXPECT_FALSE(h.w().help.read(h.app()).hovered.has_value());
    EXPECT_FALSE(h.w().help.read(h.app()).anchor.has_value());
}

TEST(WorkspaceRoot, SpotlightDimsFourRectanglesAroundTheHole) {
    WorkspaceHarness h;
    help_on(h);
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.help.update(cx.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& hcx) {
            m.anchor = gui::Bounds{{100, 50}, {40, 20}};
            hcx.notify();
        });
    });
    struct Case {
        std::uint64_t index;
        gui::Bounds bounds;
    };
    const Case cases[] = {
        {0, {{0, 0}, {1440, 50}}},
        {1, {{0, 70}, {1440, 830}}},
        {2, {{0, 50}, {100, 20}}},
        {3, {{140, 50}, {1300, 20}}},
    };
    for (const auto& c : cases) {
        const gui::ElementId id("help-dim", c.index);
        EXPECT_EQ(h.tw().bounds(id), c.bounds) << c.index;
        EXPECT_EQ(h.tw().style(id)->background, (gui::Rgba{0, 0, 0, 0.55f})) << c.index;
    }
}

TEST(WorkspaceRoot, SpotlightWithoutAHoleCoversTheWindowAndGoesWithHelpMode) {
    WorkspaceOptions light;
    light.theme = Theme::light();
    WorkspaceHarness h(std::move(light));
    EXPECT_FALSE(h.tw().bounds("help-spotlight"));
    help_on(h);
    EXPECT_EQ(h.tw().bounds(gui::ElementId("help-dim", 0)), (gui::Bounds{{0, 0}, {1440, 900}}));
    EXPECT_EQ(h.tw().style(gui::ElementId("help-dim", 0))->background, (gui::Rgba{0, 0, 0, 0.32f}));
    EXPECT_FALSE(h.tw().bounds(gui::ElementId("help-dim", 1)));
}

TEST(WorkspaceRoot, RightPressOnBareSpaceClosesTheMenu) {
    WorkspaceHarness h;
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.open_context_menu(context_menu::clock_menu_items(Clock::Bars), 700, 500, cx);
    });
    ASSERT_TRUE(h.w().context_menu.is_open());
    h.tw().mouse_down(h.tw().centre("edit-view"), gui::MouseButton::Right);
    h.settle();
    EXPECT_FALSE(h.w().context_menu.is_open());
}

TEST(WorkspaceRoot, ReleasingADragOverTheStatusBarCancelsIt) {
    WorkspaceHarness h(with_session(bass_and_keys()));
    const std::uint64_t generation = h.session().playback_generation;
    const std::size_t undo = h.session().undo_stack.size();
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.drag_state.update(cx.app(), [](SessionDragState& d, SessionDragState::Cx& dcx) {
            d.begin(drag::SessionDrag{drag::SessionDrag::Clip{2, 10}}, false, 0.0f, dcx);
        });
    });
    ASSERT_TRUE(h.w().drag_state.read(h.app()).current().has_value());
    const gui::Point at = h.tw().centre("sample-format");
    h.tw().mouse_down(at);
    h.tw().mouse_up(at);
    h.settle();
    EXPECT_FALSE(h.w().drag_state.read(h.app()).current().has_value());
    EXPECT_EQ(h.session().undo_stack.size(), undo);
    EXPECT_EQ(h.session().playback_generation, generation);
}

// ---- routing

gui::DispatchNode root_node(WorkspaceHarness& h) {
    gui::DispatchNode node;
    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.install_command_routes(node, h.tw().window(), cx); });
    return node;
}

TEST(WorkspaceRoutes, StayWithinTheRootsTypes) {
    WorkspaceHarness h;
    std::set<gui::TypeIdentity> root, never;
    for (auto name : testing::kRootActions)
        root.insert(gui::action_identity("velmora::" + std::string(name)));
    for (auto name : testing::kNotRootActions)
        never.insert(gui::action_identity("velmora::" + std::string(name)));
    ASSERT_EQ(root.size(), 217u);
    ASSERT_EQ(never.size(), 25u);
    std::set<gui::TypeIdentity> routed;
    const gui::DispatchNode node = root_node(h);
    for (const auto& listener : node.listeners()) {
        EXPECT_TRUE(routed.insert(listener.type).second) << "one row per type";
        EXPECT_TRUE(root.contains(listener.type));
        EXPECT_FALSE(never.contains(listener.type));
        EXPECT_EQ(listener.phase, gui::DispatchPhase::Bubble);
    }
    // Until every handler has its row the routed set is a part of the root's.
    EXPECT_LE(routed.size(), root.size());
    EXPECT_GE(routed.size(), 7u);
}

TEST(WorkspaceRoutes, AFocusedViewTakesItsOwnTypeFirst) {
    WorkspaceHarness h;
    int taken_by_view = 0;
    gui::DispatchNode view;
    view.on_action<actions::ToggleChain>(
        [&](const actions::ToggleChain&, gui::ActionEvent&) { ++taken_by_view; });
    auto path = std::make_shared<gui::DispatchPath>();

    path->set_nodes({root_node(h), view});
    EXPECT_EQ(gui::dispatch_action(h.app(), path, actions::ToggleChain::boxed()), gui::Dispatched::Taken);
    h.settle();
    EXPECT_EQ(taken_by_view, 1);
    EXPECT_TRUE(h.w().chain_panel.read(h.app()).open);

    path->set_nodes({root_node(h)});
    EXPECT_EQ(gui::dispatch_action(h.app(), path, actions::ToggleChain::boxed()), gui::Dispatched::Taken);
    h.settle();
    EXPECT_EQ(taken_by_view, 1);
    EXPECT_FALSE(h.w().chain_panel.read(h.app()).open);
}

TEST(WorkspaceRoutes, SessionCommandsAtThePlayheadAndRefusalsLeaveNoTrace) {
    WorkspaceHarness h(with_session(bass_and_keys()));
    auto remove = [&](TrackId track) {
        actions::RemoveTrack a;
        a.track = track;
        (void)h.route(std::move(a));
    };

    auto before = h.trace();
    remove(99);
    EXPECT_TRUE(h.left_no_trace(before));

    h.engine_at(480000);
    ASSERT_EQ(h.transport().position(), 480000u);
    before = h.trace();
    remove(3);
    EXPECT_EQ(h.session().track(3), nullptr);
    EXPECT_TRUE(h.left_one_record_at(before, 480000));
}

TEST(WorkspaceRoutes, AnActionFromAListenerRunsAfterItReturns) {
    WorkspaceHarness h;
    auto path = std::make_shared<gui::DispatchPath>();
    path->set_nodes({root_node(h)});
    {
        gui::ListenerScope listener(h.app());
        EXPECT_EQ(gui::dispatch_action(h.app(), path, actions::ToggleAutomationManager::boxed()),
                  gui::Dispatched::Queued);
        EXPECT_EQ(h.w().bottom_slot, BottomSlot::Follow);
    }
    h.settle();
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Automation);
}

TEST(WorkspaceRoutes, ConversationActionsHaveNoHandler) {
    WorkspaceHarness h;
    auto path = std::make_shared<gui::DispatchPath>();
    path->set_nodes({root_node(h)});
    EXPECT_EQ(gui::dispatch_action(h.app(), path, actions::NewConversation::boxed()),
              gui::Dispatched::Untaken);
}

// ---- the toolbar

TEST(WorkspaceToolbar, MidiInputsAndTheirControlSurfaceKeys) {
    WorkspaceHarness keyboard_only;
    EXPECT_FALSE(keyboard_only.tw().bounds("midi-inputs"));

    WorkspaceOptions o;
    o.midi_sources = {{"Launchkey", 1, false}, {"Keystation", 2, false}};
    o.generic_ports = {"Keystation"};
    WorkspaceHarness h(std::move(o));
    const Theme& theme = theme::current(h.app());
    ASSERT_TRUE(h.tw().bounds("midi-inputs"));
    EXPECT_TRUE(h.tw().bounds(gui::ElementId("midi-source", 1)));
    EXPECT_TRUE(h.tw().bounds(gui::ElementId("midi-source", 2)));
    EXPECT_NE(h.tw().style(gui::ElementId("midi-surface", 1))->background, theme.entry(12));
    EXPECT_EQ(h.tw().style(gui::ElementId("midi-surface", 2))->background, theme.entry(12));
    h.tw().click(gui::ElementId("midi-surface", 1));
    h.settle();
    EXPECT_EQ(dispatched(h, "velmora::ToggleControlSurface"), 1);
}

TEST(WorkspaceToolbar, TransportCounterAndThemeKeys) {
    WorkspaceHarness h;
    const Theme& theme = theme::current(h.app());
    EXPECT_EQ(h.tw().text("play"), "▶");
    EXPECT_EQ(h.tw().text("theme-mode"), "lt");
    EXPECT_EQ(h.tw().text("rtz"), "|◀");

    h.engine_at(48000, true);
    EXPECT_EQ(h.tw().text("play"), "■");
    EXPECT_EQ(h.tw().style("play")->background, theme.entry(12));
    EXPECT_EQ(h.tw().style("play")->text.color, theme.entry(19));

    const ClockBasis basis = session::basis_of(h.session());
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(Clock::Timecode, cx); });
    EXPECT_EQ(h.tw().text("counter-second"), Clock(Clock::Bars).format(Samples{48000}, basis));
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(Clock::Samples, cx); });
    EXPECT_EQ(h.tw().text("counter-second"), Clock(Clock::Timecode).format(Samples{48000}, basis));

    WorkspaceOptions light;
    light.theme = Theme::light();
    WorkspaceHarness lit(std::move(light));
    EXPECT_EQ(lit.tw().text("theme-mode"), "dk");
}

TEST(WorkspaceToolbar, APlayheadStepRedrawsTheCounterAndItsSecondReadingAlone) {
    WorkspaceHarness h;
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(Clock::Samples, cx); });
    h.engine_at(48000, true);
    int redrawn = 0;
    const auto watch =
        h.app().observe(h.workspace(), [&](const gui::Entity<Workspace>&, gui::App&) { ++redrawn; });
    // Within one timecode frame: only the counter's own text changes.
    h.engine_at(48001, true);
    EXPECT_EQ(h.w().counter.read(h.app()).value(), "48001");
    EXPECT_EQ(redrawn, 0);
    // A new second reading of the same length: its own view draws it.
    h.engine_at(96000, true);
    EXPECT_EQ(redrawn, 0);
    EXPECT_EQ(h.tw().text("counter-second"), second_reading(h.w(), h.app()));
    // A stop: the root draws its keys.
    h.engine_at(96000, false);
    EXPECT_EQ(redrawn, 1);
    EXPECT_EQ(h.tw().text("play"), "▶");
}

TEST(WorkspaceToolbar, ASecondReadingThatGrowsWidensItsBox) {
    WorkspaceHarness h;
    // The counter in timecode: the second reading is in bars, two seconds a bar here.
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(Clock::Timecode, cx); });
    h.engine_at(768000, true);
    const float narrow = h.tw().bounds("counter-second")->size.width;
    int redrawn = 0;
    const auto watch =
        h.app().observe(h.workspace(), [&](const gui::Entity<Workspace>&, gui::App&) { ++redrawn; });
    h.engine_at(800000, true);
    EXPECT_EQ(redrawn, 0);
    // Bar 10: one more digit, and the root makes room for it.
    h.engine_at(864000, true);
    EXPECT_EQ(redrawn, 1);
    EXPECT_EQ(h.tw().text("counter-second"), second_reading(h.w(), h.app()));
    EXPECT_GT(h.tw().bounds("counter-second")->size.width, narrow);
}

TEST(WorkspaceToolbar, BarsAreAsTallAsTheTypeScaleSays) {
    const std::pair<TypeScale, float> cases[] = {
        {TypeScale::Compact, 47}, {TypeScale::Default, 56}, {TypeScale::Large, 66}, {TypeScale::Huge, 80}};
    for (const auto& [scale, height] : cases) {
        WorkspaceOptions o;
        o.theme = Theme::dark().with_type_scale(scale);
        WorkspaceHarness h(std::move(o));
        EXPECT_EQ(h.tw().bounds("toolbar")->size.height, height);
        EXPECT_EQ(h.tw().bounds("status-bar")->size.height, height);
    }
}

// ---- the main area

TEST(WorkspaceMainArea, SidePanelsOnlyBesideTheEditView) {
    WorkspaceHarness h;
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.library_panel.update(cx.app(), [](LibraryPanel& p, gui::Context<LibraryPanel>& pcx) {
            p.open = false;
            pcx.notify();
        });
    });
    ASSERT_TRUE(h.tw().bounds("library-gutter"));
    ASSERT_TRUE(h.tw().bounds("ledger-gutter"));
    EXPECT_TRUE(h.tw().bounds("chain-panel"));

    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Mix, h.tw().window(), cx); });
    EXPECT_FALSE(h.tw().bounds("library-gutter"));
    EXPECT_FALSE(h.tw().bounds("ledger-gutter"));
    EXPECT_TRUE(h.tw().bounds("mixer"));
    EXPECT_TRUE(h.tw().bounds("chain-panel"));

    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Edit, h.tw().window(), cx); });
    EXPECT_TRUE(h.tw().bounds("library-gutter"));
    EXPECT_TRUE(h.tw().bounds("ledger-gutter"));
    EXPECT_FALSE(h.w().library_panel.read(h.app()).open);
}

TEST(WorkspaceMainArea, SidePanelSlotsFollowThePanelsShownWidths) {
    WorkspaceHarness h;
    const auto open = [&](float library, float ledger) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.library_panel.update(cx.app(), [&](LibraryPanel& p, gui::Context<LibraryPanel>& pcx) {
                p.open = true;
                p.width = library;
                pcx.notify();
            });
            w.ledger_panel.update(cx.app(), [&](LedgerPanel& p, gui::Context<LedgerPanel>& pcx) {
                p.open = true;
                p.width = ledger;
                pcx.notify();
            });
        });
    };
    EXPECT_EQ(h.tw().bounds("library-gutter")->size.width, 14);
    open(300, 200);
    EXPECT_EQ(h.tw().bounds("library")->left(), 0);
    EXPECT_EQ(h.tw().bounds("library")->size.width, 300);
    EXPECT_EQ(h.tw().bounds("ledger")->right(), 1440);
    EXPECT_EQ(h.tw().bounds("ledger")->size.width, 200);
}

// ---- the status bar

TEST(WorkspaceStatusBar, SelectionReadout) {
    WorkspaceHarness h(with_session(bass_and_keys()));
    EXPECT_EQ(h.tw().text("selection-readout"), "SEL —");
    struct Case {
        const char* name;
        std::function<void(editing::Editor&, editing::Editor::Cx&)> select;
        const char* expected;
    };
    const Case cases[] = {
        {"two tracks",
         [](editing::Editor& e, editing::Editor::Cx& cx) {
             e.click_track(2, false, false, cx);
             e.click_track(3, true, false, cx);
         },
         "SEL — · 2 tracks"},
        {"one clip", [](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(2, 10, cx); },
         "SEL Bass · Riff"},
        {"three clips",
         [](editing::Editor& e, editing::Editor::Cx& cx) {
             e.select_clip(2, 10, cx);
             e.click_clip(2, 11, true, cx);
             e.click_clip(2, 12, true, cx);
         },
         "SEL Bass · 3 clips"},
        {"one track", [](editing::Editor& e, editing::Editor::Cx& cx) { e.select_track(3, cx); }, "SEL Keys"},
    };
    for (const auto& c : cases) {
        h.edit_editor(c.select);
        EXPECT_EQ(h.tw().text("selection-readout"), c.expected) << c.name;
    }
}

TEST(WorkspaceStatusBar, FormatAndTempo) {
    Session s = Session::blank(1, "Song");
    s.sample_rate = 44100;
    s.bit_depth = 24;
    s.tempo.value = 93.75;
    WorkspaceHarness h(with_session(std::move(s)));
    EXPECT_EQ(h.tw().text("sample-format"), "44 KHZ · 24-BIT");
    EXPECT_EQ(h.tw().text("tempo"), "93.75");
    EXPECT_EQ(h.tw().text("model-label"), "VLM–1 · REV 0.7.0");
    EXPECT_FALSE(h.tw().bounds("record-line"));
}

TEST(WorkspaceStatusBar, RecordLineOnlyOnceATrackIsArmed) {
    WorkspaceHarness h(with_session(bass_and_keys()));
    EXPECT_FALSE(h.tw().bounds("record-line"));
    h.edit_session([](Session& s, gui::Context<Session>&) { s.track_mut(2)->armed = true; });
    h.edit([](Workspace&, Workspace::Cx& cx) { cx.notify(); });
    // A plan reads "REC → " and its label; any refusal but "nothing armed" reads as itself.
    const auto plan = h.session().record_plan();
    ASSERT_FALSE(!plan && std::holds_alternative<RecordRefusal::NothingArmed>(plan.error().value));
    EXPECT_EQ(h.tw().text("record-line"), plan ? "REC → " + plan->label(h.session()) : plan.error().label());
}

TEST(WorkspaceStatusBar, BannersToolFirst) {
    WorkspaceHarness h;
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.toggle_range_tool(cx); });
    EXPECT_EQ(h.tw().text("tool-banner"), "RANGE · DRAG TO SELECT A STRETCH OF TIME");
    help_on(h);
    EXPECT_EQ(h.tw().text("help-banner"), "HELP · POINT AT A CONTROL");
    h.tw().mouse_move(h.tw().centre("record"));
    h.settle();
    EXPECT_EQ(h.tw().text("help-banner"), "HELP · RECORD");
    EXPECT_LT(h.tw().bounds("tool-banner")->origin.x, h.tw().bounds("help-banner")->origin.x);
}

TEST(WorkspaceStatusBar, SaveStateMessageAndAgentChip) {
    WorkspaceOptions o;
    o.agent_listening = true;
    WorkspaceHarness h(std::move(o));
    const Theme& theme = theme::current(h.app());
    EXPECT_EQ(h.tw().text("save-state"), "UNSAVED");
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.project_status = ProjectStatus::failed("disk full");
        w.status_message = "COULDN'T WRITE THE SCORE — disk full";
        cx.notify();
    });
    EXPECT_EQ(h.tw().text("save-state"), "SAVE FAILED — disk full");
    EXPECT_EQ(h.tw().style("save-state")->text.color, theme.entry(40));
    EXPECT_EQ(h.tw().style("status-message")->text.color, theme.entry(40));

    const auto led_fills = [&] {
        std::vector<gui::Rgba> fills;
        for (const auto& q : testing::quads_of(h.tw(), "mcp-chip")) fills.push_back(q.fill);
        return fills;
    };
    const auto lit = [&](std::size_t entry) {
        return std::ranges::count(led_fills(), theme.entry(entry)) > 0;
    };
    if (h.w().mcp.read(h.app()).running()) {
        EXPECT_EQ(h.tw().text("mcp-chip"), "MCP");
        EXPECT_TRUE(lit(41));
    }
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.mcp.update(cx.app(), [](mcp_host::McpHost& m, mcp_host::McpHost::Cx& mcx) {
            if (m.running()) m.toggle(mcx);
        });
    });
    EXPECT_EQ(h.tw().text("mcp-chip"), "MCP OFF");
    EXPECT_FALSE(lit(41) || lit(43));

    h.edit([](Workspace& w, Workspace::Cx&) { w.new_project.emplace(); });
    h.tw().click("mcp-chip");
    h.settle();
    EXPECT_TRUE(h.w().mcp_panel_open);
    EXPECT_FALSE(h.w().new_project.has_value());
}

TEST(WorkspaceStatusBar, AConnectedAgentLightsTheChipOnItsOwn) {
    WorkspaceOptions o;
    o.agent_listening = true;
    WorkspaceHarness h(std::move(o));
    const mcp_host::McpHost& host = h.w().mcp.read(h.app());
    const auto socket = host.socket();
    if (!socket)
        GTEST_SKIP() << "the agent server cannot listen here: " << host.error().value_or("no reason");
    const Theme& theme = theme::current(h.app());
    const auto lit = [&](std::size_t entry) {
        return std::ranges::any_of(testing::quads_of(h.tw(), "mcp-chip"),
                                   [&](const auto& q) { return q.fill == theme.entry(entry); });
    };
    ASSERT_TRUE(lit(41));

    struct Client {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ~Client() {
            if (fd >= 0) ::close(fd);
        }
    } client;
    ASSERT_GE(client.fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket->copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (int i = 0; i < 400 && h.w().mcp.read(h.app()).clients() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(h.w().mcp.read(h.app()).clients(), 1U);
    // The host's next tick redraws the window: nothing else is told.
    h.tw().clock().advance(mcp_host::kPumpPeriod);
    h.settle();
    EXPECT_TRUE(lit(43));
    EXPECT_FALSE(lit(41));
}

}  // namespace
}  // namespace workspace_window_test
}  // namespace velmora::ui
