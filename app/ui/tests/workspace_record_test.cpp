// The Workspace record: its construction, the panel operations and the model wiring, through
// the workspace harness.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/control_map.hpp"
#include "app/ui/automation_panel/automation_panel.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/context_menu/toolbar_menus.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "model/control/testing/fake_control_surface.hpp"
#include "model/delivery/export_job.hpp"
#include "model/devices/catalog.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace workspace_record_test {
namespace {

using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// Bass (2) holds audio clip 10 "Riff" and clips 11, 12; Keys (3) holds event clip 20.
Session two_lanes() {
    // Each clip is 48000 long. On Bass they start at 0, 96000 and 192000, so a gap of 48000
    // separates one from the next.
    Clip riff = audio_clip(10, 0, 48000);
    riff.name = "Riff";
    return SessionBuilder()
        .lane(2, "Bass")
        .lane(3, "Keys", devices::Domain::Events)
        .clip(2, riff)
        .clip(2, audio_clip(11, 96000, 48000))
        .clip(2, audio_clip(12, 192000, 48000))
        .clip(3, event_clip(20, 0, 48000))
        .build();
}

// Takes the session by value and moves it in; all other options keep their defaults.
WorkspaceOptions with_session(Session s) {
    WorkspaceOptions o;
    o.session = std::move(s);
    return o;
}

// Goes through the editor, not the Workspace, so whatever the Workspace does about a selection
// comes from its own observer of the editor.
void select_clip(WorkspaceHarness& h, TrackId track, ClipId clip) {
    h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(track, clip, cx); });
}

// The Workspace records the name of each construction step, and this list fixes both the steps and
// their order. Some steps rest on earlier ones: the edit view is made before it is given the
// focus.
TEST(WorkspaceConstruction, RunsItsStepsInOrder) {
    WorkspaceHarness h;
    const std::vector<std::string_view> expected = {"appearance",
                                                    "observe session",
                                                    "observe editor",
                                                    "observe transport",
                                                    "observe live input",
                                                    "observe control surfaces",
                                                    "observe control map",
                                                    "observe learn",
                                                    "learn events",
                                                    "raw surface input",
                                                    "surface actions",
                                                    "session events",
                                                    "transport events",
                                                    "observe help",
                                                    "ledger panel",
                                                    "library panel",
                                                    "waveforms",
                                                    "scope",
                                                    "edit view",
                                                    "mix view",
                                                    "session view",
                                                    "export",
                                                    "export events",
                                                    "deliver view",
                                                    "chain panel",
                                                    "piano roll",
                                                    "automation panel",
                                                    "focus edit view",
                                                    "counter",
                                                    "agent server",
                                                    "record",
                                                    "focus track"};
    // Vectors compare by length and position, so an added, missing or moved step fails here and
    // the list must be changed with it.
    EXPECT_EQ(h.w().construction(), expected);
    EXPECT_FALSE(h.w().project_root.has_value());
    EXPECT_EQ(h.w().view, WorkspaceView::Edit);
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Follow);
    // The window starts with the keyboard in the edit view, which is also the view it shows.
    EXPECT_TRUE(h.w().edit_view.read(h.app()).focus_handle.is_focused(h.tw().window()));
}

// Two harnesses, one without findings and one with a single finding, so the notice is shown to
// depend on the list and not to open at each start.
TEST(WorkspaceConstruction, StartupNoticeOpensOnlyWithFindings) {
    WorkspaceHarness empty;
    EXPECT_FALSE(empty.w().startup_notice_open);

    WorkspaceOptions o;
    o.startup.findings.push_back({"agents can't connect to this session", "no bridge", std::nullopt,
                                  startup::FindingSeverity::Unavailable});
    WorkspaceHarness one(std::move(o));
    EXPECT_TRUE(one.w().startup_notice_open);
}

TEST(WorkspaceConstruction, CounterShowsThePlayheadWithoutAProjectFolder) {
    WorkspaceHarness h;
    EXPECT_FALSE(h.w().project_root.has_value());
    const auto& counter = h.w().counter.read(h.app());
    // The counter takes its mode from the editor's clock and has text from the start, even with no
    // project folder.
    EXPECT_EQ(counter.mode, h.editor().clock);
    EXPECT_FALSE(counter.value().empty());
}

// Setting the view that is already shown must not notify, yet must still move the focus. A plain
// early return on an equal view would break the second half.
TEST(WorkspaceSetView, SameViewDrawsNothingNewButFocusesIt) {
    WorkspaceHarness h;
    // Takes the focus away from the edit view first; otherwise it would still be there from
    // construction and the later check would prove nothing.
    h.edit([&](Workspace& w, Workspace::Cx&) { h.tw().window().focus(w.focus_handle); });
    // The baseline for both halves: unchanged after setting Edit again, one higher after Mix.
    const int notified = h.tw().notify_count(h.workspace().entity_id());
    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Edit, h.tw().window(), cx); });
    EXPECT_EQ(h.tw().notify_count(h.workspace().entity_id()), notified);
    EXPECT_TRUE(h.w().edit_view.read(h.app()).focus_handle.is_focused(h.tw().window()));

    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Mix, h.tw().window(), cx); });
    EXPECT_EQ(h.w().view, WorkspaceView::Mix);
    EXPECT_EQ(h.tw().notify_count(h.workspace().entity_id()), notified + 1);
    EXPECT_TRUE(h.w().mix_view.read(h.app()).focus_handle.is_focused(h.tw().window()));
}

// The same call does different things depending on what Follow shows. The first call folds the
// chain and leaves the slot at Follow. The second finds the chain folded and event clip 20
// selected, so it sets the slot to Chain and opens the panel. If it only flipped the fold, the
// slot would stay at Follow.
TEST(WorkspaceBottomSlot, ToggleChainFromFollow) {
    WorkspaceHarness h(with_session(two_lanes()));
    // Nothing selected: the chain is what the slot shows, so it only folds.
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.toggle_chain(cx); });
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Follow);
    EXPECT_FALSE(h.w().chain_panel.read(h.app()).open);

    // An event clip selected: the slot turns to the chain, shown expanded.
    select_clip(h, 3, 20);
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.toggle_chain(cx); });
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Chain);
    EXPECT_TRUE(h.w().chain_panel.read(h.app()).open);
}

TEST(WorkspaceBottomSlot, ToggleAutomationManagerTwice) {
    WorkspaceHarness h;
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        // Folded beforehand, so that the expanded panel after the first toggle must come from the
        // toggle itself.
        w.automation_panel.update(
            cx.app(), [](AutomationPanel& p, gui::Context<AutomationPanel>&) { p.expanded = false; });
        w.toggle_automation_manager(cx);
    });
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Automation);
    EXPECT_TRUE(h.w().automation_panel.read(h.app()).expanded);
    // The slot already shows the automation panel, so the second toggle folds the panel and leaves
    // the slot where it is.
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.toggle_automation_manager(cx); });
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Automation);
    EXPECT_FALSE(h.w().automation_panel.read(h.app()).expanded);
}

TEST(WorkspaceCloseModals, ClosesSheetsButNotTheMenuOrTheMappings) {
    WorkspaceHarness h;
    // Opens everything at once by setting the state directly. The test reads the state and not the
    // screen, so default-built sheets are enough. A new sheet that close_modals should close
    // belongs here and in the checks below.
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.open_context_menu(context_menu::clock_menu_items(Clock::Bars), 10, 10, cx);
        w.mappings_open = true;
        w.track_picker = 0;
        w.new_project.emplace();
        w.project_settings.emplace();
        w.track_rename.emplace();
        w.scene_rename.emplace();
        w.import_sheet.emplace();
        w.channel_question = ChannelQuestion{4, 1};
        // The three sheets without data of their own are plain flags, unlike the optionals above.
        w.share_open = w.mcp_panel_open = w.startup_notice_open = true;
        w.status_message = "COULDN'T WRITE THE SCORE — disk full";
        w.sampler_target = 9;
    });
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.close_modals(cx); });
    const Workspace& w = h.w();
    EXPECT_TRUE(w.context_menu.is_open());
    EXPECT_TRUE(w.mappings_open);
    // The status message and the sampler target are not sheets, so they must come through
    // untouched, as the menu and the mappings do.
    EXPECT_TRUE(w.status_message.has_value());
    EXPECT_EQ(w.sampler_target, 9u);
    // Each optional counts as true when it holds a value, so the 0 in the track picker would count
    // too. A failure says that some sheet stayed open, but not which.
    EXPECT_FALSE(w.track_picker || w.new_project || w.project_settings || w.track_rename || w.scene_rename ||
                 w.import_sheet || w.channel_question);
    EXPECT_FALSE(w.share_open || w.mcp_panel_open || w.startup_notice_open);
}

// The menu operations reach the one open menu through the Workspace: a submenu opens from the
// keyboard, focus wraps within its panel, Left closes it, and Enter hands out the row's action
// and closes the menu.
TEST(WorkspaceContextMenu, KeyboardOperationsDriveTheOpenMenu) {
    WorkspaceHarness h;
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        // Row 0 is a note, which cannot take the focus, row 1 opens a submenu and row 2 carries an
        // action. The paths below are indexes into these rows.
        std::vector<context_menu::MenuItem> rows;
        rows.push_back(context_menu::MenuItem::note("why"));
        rows.push_back(context_menu::MenuItem::submenu("clock", context_menu::clock_menu_items(Clock::Bars)));
        rows.push_back(context_menu::MenuItem::item("settings", actions::OpenProjectSettings{}));
        w.open_context_menu(std::move(rows), 5, 6, cx);
    });
    // Reads the menu afresh on each call, so it shows the result of the latest operation. It
    // dereferences the state and may be called only while the menu is open; after the action is
    // taken the test asks is_open instead.
    const auto& state = [&]() -> const context_menu::ContextMenuState& {
        return *h.w().context_menu.state();
    };
    // The note at row 0 is skipped, so the menu opens with the focus on row 1.
    EXPECT_EQ(state().focus_path, (context_menu::RowPath{1}));

    bool opened = false;
    // A path holds one row index for each level of panels. Opening the submenu makes the open path
    // {1}, and the focus goes to its first row, {1, 0}.
    h.edit([&](Workspace& w, Workspace::Cx& cx) { opened = w.open_focused_context_submenu(cx); });
    EXPECT_TRUE(opened);
    EXPECT_EQ(state().open_path, (context_menu::RowPath{1}));
    EXPECT_EQ(state().focus_path, (context_menu::RowPath{1, 0}));

    // One step up from the submenu's first row. The focus must wrap within the submenu and not
    // climb back to the parent panel.
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.move_context_menu_focus(-1, cx); });
    EXPECT_EQ(state().focus_path.back(), context_menu::clock_menu_items(Clock::Bars).size() - 1)
        << "wraps to the last focusable row, over the separator";

    bool closed = false;
    // Closing drops the last level of the path: the focus returns from the submenu to {1}, the row
    // that opened it, and no submenu is left open.
    h.edit([&](Workspace& w, Workspace::Cx& cx) { closed = w.close_context_submenu(cx); });
    EXPECT_TRUE(closed);
    EXPECT_EQ(state().focus_path, (context_menu::RowPath{1}));
    EXPECT_TRUE(state().open_path.empty());

    // Moves the focus to row 2 by hovering, so that focusing the first item has something to
    // change. It must land on row 1 again, past the note.
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.hover_context_menu_item({2}, cx); });
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.focus_first_context_menu_item(cx); });
    EXPECT_EQ(state().focus_path, (context_menu::RowPath{1}));
    // From row 1 to row 2, the settings row, whose action is taken next.
    h.edit([](Workspace& w, Workspace::Cx& cx) { w.move_context_menu_focus(1, cx); });

    std::string taken;
    h.edit([&](Workspace& w, Workspace::Cx& cx) {
        // The action lives only within this if, so its name is copied into a string that outlasts
        // it.
        if (auto action = w.take_context_menu_action(cx)) taken = std::string((*action)->name());
    });
    EXPECT_EQ(taken, std::string(actions::OpenProjectSettings::kName));
    EXPECT_FALSE(h.w().context_menu.is_open());
}

// A slot set to the piano roll turns to the chain when the selection moves to another clip. It
// does not turn back when event clip 20 is selected again, while the focused track follows the
// selection both times.
TEST(WorkspaceWiring, SelectionMovesThePianoRollSlotToTheChainOnce) {
    WorkspaceHarness h(with_session(two_lanes()));
    select_clip(h, 3, 20);
    // Set after clip 20 is selected, so that the next selection is the one that finds the slot on
    // the piano roll.
    h.edit([](Workspace& w, Workspace::Cx&) { w.bottom_slot = BottomSlot::PianoRoll; });
    select_clip(h, 2, 10);
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Chain);
    EXPECT_EQ(h.w().control_state.read(h.app()).focus_track(), TrackId{2});
    select_clip(h, 3, 20);
    EXPECT_EQ(h.w().bottom_slot, BottomSlot::Chain);
    EXPECT_EQ(h.w().control_state.read(h.app()).focus_track(), TrackId{3});
}

// The Workspace hears of each editor change but must tell them apart. The counter and the loop
// follow them, while the focused track may move only when the selection does. Otherwise a change
// of clock would undo a focus set elsewhere.
TEST(WorkspaceWiring, EditorChangesRefreshCounterAndLoopButFocusOnlyOnSelection) {
    WorkspaceHarness h(with_session(two_lanes()));
    select_clip(h, 2, 10);
    // Moved behind the Workspace's back: an editor change that keeps the selection leaves it.
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.control_state.update(cx.app(),
                               [](control::ControlSurfaceState& c, control::ControlSurfaceState::Cx& ccx) {
                                   c.set_focus_track(TrackId{3}, ccx);
                               });
    });
    // A change that leaves the selection on track 2. If it moved the focus as well, the last check
    // of this group would find track 2 and not 3.
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(Clock::Samples, cx); });
    EXPECT_EQ(h.w().counter.read(h.app()).mode, Clock::Samples);
    // The playhead is at the start, which reads as a bare 0 when counted in samples.
    EXPECT_EQ(h.w().counter.read(h.app()).value(), "0");
    EXPECT_EQ(h.w().control_state.read(h.app()).focus_track(), TrackId{3});

    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.select_time_range(Samples{100}, Samples{900}, cx);
    });
    // A selected time range becomes the transport's loop with the same two ends, and clearing the
    // range below removes the loop.
    EXPECT_EQ(h.transport().loop_range(), (std::pair<std::uint64_t, std::uint64_t>{100, 900}));

    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.clear_time_range(cx); });
    EXPECT_FALSE(h.transport().loop_range().has_value());
}

// A surface event from the window's control-surface state; the caller runs what follows.
void emit_surface(WorkspaceHarness& h, const control::SurfaceEvent& event) {
    // Emits as the control-surface state itself, so the event takes the same path through the
    // Workspace's subscription as one from a real surface.
    h.w().control_state.update(h.app(), [&](control::ControlSurfaceState&,
                                            control::ControlSurfaceState::Cx& cx) { cx.emit(event); });
}

// A surface command, with the track it names.
control::SurfaceEvent surface_command(control::SurfaceCommand::Kind kind, TrackId track = 0) {
    // The track stays 0 for commands that name none, such as Play and Stop.
    control::SurfaceCommand command;
    command.kind = kind;
    command.track = track;
    return control::SurfaceEvent{control::SurfaceEvent::Command{command}};
}

// The same event is sent before and after the window is closed. The harness and its Workspace are
// still there the second time, so the count can stay at 1 only if the dispatch depends on the
// window being open.
TEST(WorkspaceWiring, SurfaceCommandsBecomeActionsOfTheirWindowOnly) {
    WorkspaceHarness h;
    auto emit_play = [&] {
        emit_surface(h, surface_command(control::SurfaceCommand::Play));
        h.app().run_until_idle();
    };
    emit_play();
    EXPECT_EQ(std::ranges::count(h.tw().dispatched(), "velmora::StartPlayback"), 1);

    // From here on the event has no window to act in, and it must be dropped quietly.
    h.tw().windows().close(h.tw().handle().id());
    emit_play();
    EXPECT_EQ(std::ranges::count(h.tw().dispatched(), "velmora::StartPlayback"), 1);
}

// A take the transport reports lands in the session, on the armed instrument lane, as one edit.
TEST(WorkspaceWiring, ATakeTheTransportReportsLandsOnTheArmedLane) {
    WorkspaceHarness h(with_session(two_lanes()));
    // Prepares the lane through a direct session update: it needs an instrument in its chain and
    // has to be armed. The settle that follows lets the observers see this before the take
    // arrives.
    h.w().session.update(h.app(), [](Session& s, gui::Context<Session>& cx) {
        Track& keys = *s.track_mut(3);
        keys.chain.insert(0, devices::CATALOG[4].build(300));  // the synth
        keys.armed = true;
        cx.notify();
    });
    h.settle();
    transport::TakeNote note;
    note.start = 4800;
    note.length = 24000;
    note.semitone = 64;
    note.velocity = 40000;
    h.w().transport.update(h.app(), [&](transport::Transport&, transport::Transport::Cx& cx) {
        // The take carries a single note, and its 96000 is where the new clip must start.
        cx.emit(transport::TransportEvent{transport::TransportEvent::Take{{note}, {}, 96000, 48000}});
    });
    h.settle();
    const auto& clips = h.session().track(3)->clips;
    // The lane held clip 20 before, so two clips mean that the take added one and replaced
    // nothing.
    ASSERT_EQ(clips.size(), 2u);
    // The test does not choose the new clip's id, so the clip is found as the one that is not 20.
    const auto taken = std::ranges::find_if(clips, [](const Clip& c) { return c.id != 20; });
    // Must hold before the iterator is dereferenced below.
    ASSERT_NE(taken, clips.end());
    EXPECT_EQ(taken->timeline.start.value, 96000u);
    ASSERT_TRUE(taken->events());
    EXPECT_EQ(taken->events()->sequence().notes().size(), 1u);
    // The whole take undoes in one step. The direct changes made while preparing the lane added no
    // step of their own.
    EXPECT_EQ(h.session().undo_stack.size(), 1u);
}

// Each other surface event becomes its action.
TEST(WorkspaceWiring, SurfaceEventsBecomeTheirActions) {
    const automation::ParamRef volume = automation::ParamRef::track_volume(2);
    // Pairs each event with the name of the action it must become. The move and the release both
    // refer to the volume of track 2.
    const std::pair<control::SurfaceEvent, const char*> cases[] = {
        {surface_command(control::SurfaceCommand::Stop), "velmora::StopPlayback"},
        {surface_command(control::SurfaceCommand::ToggleRecord), "velmora::ToggleRecord"},
        {surface_command(control::SurfaceCommand::ReturnToStart), "velmora::ReturnToStart"},
        {control::SurfaceEvent{control::SurfaceEvent::Move{volume, Level(1000), true}}, "velmora::MoveParam"},
        {control::SurfaceEvent{control::SurfaceEvent::Release{volume}}, "velmora::ReleaseParam"},
    };
    for (const auto& [event, action] : cases) {
        SCOPED_TRACE(action);
        // A new harness for each case, since the list of dispatched actions grows over a window's
        // life.
        WorkspaceHarness h(with_session(two_lanes()));
        emit_surface(h, event);
        h.settle();
        // Compares the whole list, so a second action from the same event fails as surely as a
        // wrong one.
        EXPECT_EQ(h.tw().dispatched(), std::vector<std::string>{action});
    }
}

// A surface's track commands reach the track they name.
TEST(WorkspaceWiring, SurfaceTrackCommandsToggleTheirTrack) {
    // One session takes all the commands in turn, so each check also rests on the earlier ones not
    // having disturbed it.
    WorkspaceHarness h(with_session(two_lanes()));
    auto emit = [&](control::SurfaceCommand::Kind kind, TrackId track) {
        emit_surface(h, surface_command(kind, track));
        h.settle();
    };
    emit(control::SurfaceCommand::ToggleMute, 2);
    EXPECT_TRUE(h.session().track(2)->muted);
    emit(control::SurfaceCommand::ToggleSolo, 3);
    EXPECT_TRUE(h.session().track(3)->solo);
    // The solo named track 3, so track 2 must be left alone.
    EXPECT_FALSE(h.session().track(2)->solo);
    emit(control::SurfaceCommand::ToggleArm, 2);
    EXPECT_TRUE(h.session().track(2)->armed);
    // The second mute for the same track must clear the first: the command toggles and does not
    // just set.
    emit(control::SurfaceCommand::ToggleMute, 2);
    EXPECT_FALSE(h.session().track(2)->muted);
}

// The surface keeps a record of the port lists it was given, and its last entry is what counts.
// One must be there from the start without any change to the map, and another after the map
// changes.
TEST(WorkspaceWiring, ControlSurfacesTakeTheMapFromTheFirstFrameAndEachChange) {
    WorkspaceOptions o;
    o.generic_ports = {"Keystation"};
    WorkspaceHarness h(std::move(o));
    // The next line calls back(), which is undefined on an empty vector, so this has to stop the
    // test.
    ASSERT_FALSE(h.surface->enabled().empty());
    EXPECT_EQ(h.surface->enabled().back(), std::vector<std::string>{"Keystation"});

    // Replaces the port list in the app-wide store. The surface must then hold Launchkey alone,
    // not Launchkey added to Keystation.
    h.app().update_global<control_map::ControlMapStore>(
        [](control_map::ControlMapStore& store, gui::App&) { store.map.generic_midi_ports = {"Launchkey"}; });
    h.settle();
    EXPECT_EQ(h.surface->enabled().back(), std::vector<std::string>{"Launchkey"});
}

TEST(WorkspaceWiring, ChannelQuestionAndEventImportFromSessionEvents) {
    WorkspaceHarness h;
    // Opened first so that the test can see the channel question close a sheet that was already
    // up.
    h.edit([](Workspace& w, Workspace::Cx&) { w.new_project.emplace(); });
    h.edit_session([](Session&, gui::Context<Session>& cx) {
        cx.emit(SessionEvent{SessionEvent::AskAboutChannels{7}});
    });
    EXPECT_FALSE(h.w().new_project.has_value());
    // The 7 comes from the event, and the question starts with its second value at 0.
    EXPECT_EQ(h.w().channel_question, (ChannelQuestion{7, 0}));

    // No arrival holds read events: nothing opens.
    h.edit_session([](Session& s, gui::Context<Session>& cx) {
        // This arrival is still waiting, so it has no events to plan an import from. The request
        // must then be ignored, and the question that is already open must stay as it was.
        s.arrivals.push_back(import::Arrival::waiting("take.mid", "/tmp/take.mid"));
        cx.emit(SessionEvent{SessionEvent::PlanEventImport{1, 2, 3}});
    });
    EXPECT_FALSE(h.w().import_sheet.has_value());
    EXPECT_EQ(h.w().channel_question, (ChannelQuestion{7, 0}));
}

// Of the three export events sent here, only the written file may leave a delivery record and a
// ledger entry. Started and Failed must leave none, or the session would list files that do not
// exist.
TEST(WorkspaceWiring, OnlyAWrittenFileIsRecordedAndAGoneArtifactHasTheEmptyRange) {
    WorkspaceHarness h;
    // Both counts are taken before any event and compared as differences, so whatever the session
    // starts with does not matter.
    const std::size_t before = h.session().deliveries.size();
    const std::size_t ledger = h.session().ledger.size();
    // Emits from the window's own export job and settles, so the Workspace has handled one event
    // before the next is sent.
    auto emit = [&](delivery::ExportEvent event) {
        h.w().export_job.update(h.app(), [&](delivery::Export&, gui::Context<delivery::Export>& cx) {
            cx.emit(std::move(event));
        });
        h.settle();
    };
    delivery::PlannedRender render;
    render.artifact = 99;  // no such artifact
    render.artifact_name = "Print master";
    emit(delivery::ExportEvent{delivery::ExportEvent::Started{}});
    emit(delivery::ExportEvent{
        delivery::ExportEvent::Failed{render, delivery::ExportFailure::message("disk full")}});
    EXPECT_EQ(h.session().deliveries.size(), before);

    emit(delivery::ExportEvent{
        delivery::ExportEvent::Wrote{{render, *FileName::create("Print master.wav"), std::nullopt}}});
    ASSERT_EQ(h.session().deliveries.size(), before + 1);
    const delivery::DeliveryRecord& record = h.session().deliveries.back();
    // The name comes from the planned render, since there is no artifact 99 to ask. The record
    // must still be written.
    EXPECT_EQ(record.artifact, "Print master");
    EXPECT_EQ(record.file_name, "Print master.wav");
    // With the artifact gone there is no range to look up, so the record gets a marked range from
    // 0 to 0.
    EXPECT_EQ(record.range, (delivery::RangeSpan{delivery::RangeSpan::Marked, Samples{0}, Samples{0}}));
    EXPECT_EQ(record.revision, h.session().revision().value);
    // The time is kept as text, and the closing Z marks it as UTC.
    EXPECT_TRUE(record.at.at.ends_with("Z"));
    // One entry for all three events: the failed render left nothing in the ledger either.
    EXPECT_EQ(h.session().ledger.size(), ledger + 1);
}

}  // namespace
}  // namespace workspace_record_test
}  // namespace velmora::ui
