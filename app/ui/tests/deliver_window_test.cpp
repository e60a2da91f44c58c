// The delivery window's root: the delivery actions dispatched in it carried into the project's
// models, the Workspace's operations reached through its weak handle, and the drags dropped or
// released inside the window.
#include "app/ui/deliver_window/deliver_window.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/testing/deliver_window_rig.hpp"
#include "engine/offline_render.hpp"
#include "gui/core/text_system.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/png.hpp"
#include "gui/render/testing/golden.hpp"
#include "media/testing/sound_file.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/export_job.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace deliver_window_test {
namespace {

using Rig = testing::DeliverWindowRig;
using RenderRig = testing::DeliverRenderRig;

// A appears only in the return type, so callers must name the action explicitly. Just the artifact
// is filled in here; any other field keeps the action's own default until the caller sets it, as
// the rename, move and step cases below do.
template <class A>
A on_artifact(ArtifactId artifact) {
    A action;
    action.artifact = artifact;
    return action;
}

// Entity ids are compared rather than contents, so the window must hold the very entities the
// project uses. A window that built its own view, session or drag state with equal contents would
// fail here.
TEST(DeliverWindowRoot, FillsTheWindowWithTheProjectsDeliveryView) {
    Rig r;
    const DeliverWindow& d = r.root->read(r.app());
    EXPECT_EQ(d.workspace.entity_id(), r.h.workspace().entity_id());
    EXPECT_EQ(d.view.entity_id(), r.h.w().deliver_view.entity_id());
    EXPECT_EQ(d.session.entity_id(), r.h.w().session.entity_id());
    EXPECT_EQ(d.drag.entity_id(), r.h.w().drag_state.entity_id());
    const auto bounds = r.window().frame().bounds_of(gui::ElementId("deliver-window"));
    ASSERT_TRUE(bounds);
    // The fixed points used by the drag tests, such as (640, 600) and (1270, 750), rely on this
    // size.
    EXPECT_EQ(bounds->size, (gui::Size{1280, 760}));
    EXPECT_TRUE(r.window().frame().bounds_of(gui::ElementId("deliver")));
}

// The rig's default project holds three artifacts, so one addition makes four and takes the number
// 4. Tests further down count from the same three.
TEST(DeliverWindowActions, AddArtifactAppendsTheNextNumberOverTheMix) {
    Rig r;
    r.dispatch(actions::AddArtifact{});
    ASSERT_EQ(r.delivery().artifacts.size(), 4u);
    EXPECT_EQ(r.delivery().artifacts.back().name, "Artifact 4");
    EXPECT_EQ(r.delivery().artifacts.back().source, delivery::ArtifactSource{});
}

// The selection is kept in the view entity, not in the session, so choosing another artifact must
// leave the project's trace as it was before the dispatch.
TEST(DeliverWindowActions, SelectArtifactOnlyChangesWhatTheViewShows) {
    Rig r;
    const auto before = r.h.trace();
    r.dispatch(on_artifact<actions::SelectArtifact>(2));
    EXPECT_EQ(r.h.w().deliver_view.read(r.app()).selected, ArtifactId{2});
    EXPECT_TRUE(r.h.left_no_trace(before));
}

TEST(DeliverWindowActions, LocatePlayheadMovesThePlayheadAndRaisesTheMainWindow) {
    Rig r;
    // The id is taken while the main window is still in place, because the activation count is
    // asked for again after the workspace is lost.
    const gui::WindowId main = r.h.tw().window().id();
    // Activations are compared with this starting count, so any that happened while the rig was
    // set up do not matter.
    const int raised = r.activations(main);
    actions::LocatePlayhead locate;
    locate.at = Samples{96000};
    r.dispatch(locate);
    EXPECT_TRUE(r.located(96000));
    EXPECT_EQ(r.activations(main), raised + 1);
    // Without the main window the playhead still moves; nothing is raised.
    r.lose_workspace();
    // A position different from the first one is needed: with 96000 again, the check would pass on
    // the playhead's old place even if this dispatch did nothing.
    locate.at = Samples{48000};
    r.dispatch(locate);
    EXPECT_TRUE(r.located(48000));
    EXPECT_EQ(r.activations(main), raised + 1);
}

// Both ways in are tried, the whole set and a single artifact, since each must stop before a job
// is made. An empty current job is the sign that nothing started.
TEST(DeliverWindowActions, ExportSetWithAFailingFindingStartsNoRender) {
    // No delivery folder is chosen: pre-flight fails.
    Rig r;
    r.dispatch(actions::ExportSet{});
    EXPECT_FALSE(r.h.w().export_job.read(r.app()).current);
    r.dispatch(on_artifact<actions::ExportSelectedArtifact>(1));
    EXPECT_FALSE(r.h.w().export_job.read(r.app()).current);
}

// Every case gets its own rig, so no edit sees the result of another. The edit is dispatched in
// the delivery window and undone through the main window's routing, which shows that both act on
// one history.
TEST(DeliverWindowActions, EachEditIsOneUndoStepInTheMainWindow) {
    // The action is stored as a function that builds it, so each case makes a fresh boxed action
    // when its turn comes.
    struct Case {
        const char* name;
        std::function<gui::BoxedAction()> action;
    };
    const auto rename = [] {
        actions::RenameArtifact a = on_artifact<actions::RenameArtifact>(2);
        a.name = actions::SharedText(std::string("Renamed"));
        return gui::boxed(std::move(a));
    };
    // The target must differ from where artifact 1 already stands, since a move that changes
    // nothing would fail the inequality check in the loop.
    const auto move = [] {
        actions::MoveArtifact a = on_artifact<actions::MoveArtifact>(1);
        a.to = 2;
        return gui::boxed(std::move(a));
    };
    const auto step = [] {
        actions::StepArtifact a = on_artifact<actions::StepArtifact>(3);
        a.well = delivery::SheetKey::Container;
        return gui::boxed(std::move(a));
    };
    // The fix itself names the artifact it applies to, here 1, so on_artifact is not used.
    const auto fix = [] {
        actions::ApplyDeliveryFix a;
        a.fix = delivery::DeliveryFix::bypass_master_chain(1);
        return gui::boxed(std::move(a));
    };
    const std::vector<Case> cases{
        {"add", [] { return actions::AddArtifact::boxed(); }},
        {"duplicate", [] { return gui::boxed(on_artifact<actions::DuplicateArtifact>(2)); }},
        {"remove", [] { return gui::boxed(on_artifact<actions::RemoveArtifact>(1)); }},
        {"rename", rename},
        {"move", move},
        {"step", step},
        {"fix", fix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const delivery::Delivery before = r.delivery();
        const auto trace = r.h.trace();
        r.dispatch(c.action());
        // This must hold before the undo is tried. Without it, an action that did nothing would
        // still satisfy the final equality with the earlier state.
        EXPECT_NE(r.delivery(), before);
        // Exactly one more step is expected. An edit that recorded two would need two undos, and
        // the single Undo below would leave it half reverted.
        EXPECT_EQ(r.h.trace().undo, trace.undo + 1);
        r.h.route(actions::Undo{});
        EXPECT_EQ(r.delivery(), before);
    }
}

// No artifact has the id 99 in a set of three. The refusal must be complete: the delivery stays
// equal and the trace shows nothing, so the user gets no empty undo step.
TEST(DeliverWindowActions, AStaleArtifactIsRefusedSilently) {
    Rig r;
    const delivery::Delivery before = r.delivery();
    const auto trace = r.h.trace();
    r.dispatch(on_artifact<actions::RemoveArtifact>(99));
    r.dispatch(on_artifact<actions::DuplicateArtifact>(99));
    EXPECT_EQ(r.delivery(), before);
    EXPECT_TRUE(r.h.left_no_trace(trace));
}

// The two halves separate what goes through the weak workspace handle from what goes straight to
// the session. Moving an action from one route to the other changes what it does once the main
// window is gone.
TEST(DeliverWindowActions, WithoutTheMainWindowEditsGoOnAndWorkspaceOperationsDoNothing) {
    Rig r;
    r.lose_workspace();
    // Counted after the workspace is lost, so its disappearance cannot be mistaken for an effect
    // of the actions below.
    const std::size_t windows = r.h.tw().windows().windows().size();
    // Workspace operations: nothing is added, rendered, measured or asked for.
    r.dispatch(actions::ExportSet{});
    r.dispatch(on_artifact<actions::ExportSelectedArtifact>(1));
    r.dispatch(on_artifact<actions::MeasureArtifact>(1));
    r.dispatch(actions::DeliverMixdown{});
    r.dispatch(actions::DeliverStems{});
    r.dispatch(actions::ChooseDeliveryFolder{});
    // Still three artifacts means that neither quick start, mixdown or stems, added one.
    EXPECT_EQ(r.delivery().artifacts.size(), 3u);
    EXPECT_FALSE(r.h.w().export_job.read(r.app()).current);
    EXPECT_EQ(r.h.tw().windows().windows().size(), windows);

    // Session commands still act on the shared session.
    r.dispatch(actions::AddArtifact{});
    EXPECT_EQ(r.delivery().artifacts.size(), 4u);
    // The count goes from 3 to 4 and back to 3. Artifact 2 survives, and the remaining edits
    // address it by id, so the shift in position caused by this removal does not affect them.
    r.dispatch(on_artifact<actions::RemoveArtifact>(1));
    EXPECT_EQ(r.delivery().artifacts.size(), 3u);
    actions::RenameArtifact rename = on_artifact<actions::RenameArtifact>(2);
    rename.name = actions::SharedText(std::string("Kept"));
    r.dispatch(rename);
    EXPECT_EQ(r.delivery().artifact(2)->name, "Kept");
    actions::StepArtifact step = on_artifact<actions::StepArtifact>(2);
    // The artifact starts enabled, so one step on this well turns it off.
    step.well = delivery::SheetKey::Enabled;
    r.dispatch(step);
    EXPECT_FALSE(r.delivery().artifact(2)->enabled);
    actions::ApplyDeliveryFix fix;
    fix.fix = delivery::DeliveryFix::bypass_master_chain(2);
    r.dispatch(fix);
    EXPECT_EQ(r.delivery().artifact(2)->master_chain, delivery::MasterChain::Bypass);
}

// The empty list of names gives a project without artifacts, so the one found afterwards must come
// from the quick start, and its id can be compared with the selection.
TEST(DeliverWindowActions, TheMixdownQuickStartAddsSelectsAndKeepsOneWindow) {
    Rig r(std::vector<std::string>{});
    r.dispatch(actions::DeliverMixdown{});
    ASSERT_EQ(r.delivery().artifacts.size(), 1u);
    EXPECT_EQ(r.h.w().deliver_view.read(r.app()).selected, r.delivery().artifacts[0].id);
    std::size_t delivery_windows = 0;
    // The rig's delivery window is already open and counts as the one. Windows are told apart by
    // the type of their root, so a second delivery window opened by the quick start would raise
    // the count to 2.
    for (const auto& handle : r.h.tw().windows().windows())
        (void)handle.update([&](gui::Window& w) {
            if (w.root().downcast<DeliverWindow>()) ++delivery_windows;
        });
    EXPECT_EQ(delivery_windows, 1u);
}

// Presses at `from`, moves to `to` in four steps with the left button held, releases there.
void drag_in(Rig& r, gui::Point from, gui::Point to) {
    gui::Window& window = r.window();
    window.mouse_move({from, std::nullopt, {}});
    window.mouse_down({from, gui::MouseButton::Left, {}, 1});
    r.settle();
    // The fractions are 0.25, 0.5, 0.75 and 1. A drag from x = 100 to x = 500 passes 200, 300 and
    // 400 and ends at 500, so the last move already lies on the release point and the zone there
    // is hovered before the button goes up.
    for (int i = 1; i <= 4; ++i) {
        const float f = static_cast<float>(i) / 4.0f;
        window.mouse_move(
            {{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}, gui::MouseButton::Left, {}});
        r.settle();
    }
    window.mouse_up({to, gui::MouseButton::Left, {}, 1});
    r.settle();
}

// The row must be in the current frame, since the value is taken without a check. Bounds describe
// that frame only, so they are read before a drag that reorders the rows.
gui::Bounds row_bounds(Rig& r, ArtifactId id) {
    return r.window().frame().bounds_of(gui::ElementId("artifact", id)).value();
}

TEST(DeliverWindowDrags, ARowDroppedOnAnotherReordersTheSetAsOneUndoStep) {
    Rig r;
    const auto first = row_bounds(r, 1);
    const auto third = row_bounds(r, 3);
    const auto trace = r.h.trace();
    // The release lies at 0.8 of the third row's height, in its lower part: 32 units down a row 40
    // units high. That places artifact 1 after artifact 3, at the end of the set.
    drag_in(r, {first.origin.x + first.size.width / 2, first.origin.y + first.size.height / 2},
            {third.origin.x + third.size.width / 2, third.origin.y + third.size.height * 0.8f});
    EXPECT_FALSE(r.h.w().drag_state.read(r.app()).current());
    ASSERT_EQ(r.delivery().artifacts.size(), 3u);
    EXPECT_EQ(r.delivery().artifacts.back().id, ArtifactId{1});
    // The drag crosses the set in several moves, yet only the drop may edit it, so the history
    // grows by one and a single undo brings artifact 1 back to the front.
    EXPECT_EQ(r.h.trace().undo, trace.undo + 1);
    r.h.route(actions::Undo{});
    EXPECT_EQ(r.delivery().artifacts.front().id, ArtifactId{1});
}

// The release point is below the rows, where nothing accepts an artifact. The drag state must
// still be cleared, or the window would go on showing a drag after the button is up.
TEST(DeliverWindowDrags, ADropOffEveryZoneOnlyEndsTheDrag) {
    Rig r;
    const delivery::Delivery before = r.delivery();
    const auto trace = r.h.trace();
    const auto first = row_bounds(r, 1);
    drag_in(r, {first.origin.x + first.size.width / 2, first.origin.y + first.size.height / 2}, {640, 600});
    EXPECT_FALSE(r.h.w().drag_state.read(r.app()).current());
    EXPECT_EQ(r.delivery(), before);
    EXPECT_TRUE(r.h.left_no_trace(trace));
}

TEST(DeliverWindowDrags, ALeftReleaseEndsADragInProgress) {
    Rig r;
    const auto first = row_bounds(r, 1);
    gui::Window& window = r.window();
    const gui::Point from{first.origin.x + first.size.width / 2, first.origin.y + first.size.height / 2};
    window.mouse_move({from, std::nullopt, {}});
    window.mouse_down({from, gui::MouseButton::Left, {}, 1});
    // A press alone is not yet a drag; this move of 30 units with the button held starts it. The
    // assertion below stops the test if no drag began, as the later checks would then prove
    // nothing.
    window.mouse_move({{from.x, from.y + 30}, gui::MouseButton::Left, {}});
    r.settle();
    ASSERT_TRUE(r.h.w().drag_state.read(r.app()).current());
    // A move over bare space leaves no zone hovered.
    window.mouse_move({{640, 600}, gui::MouseButton::Left, {}});
    r.settle();
    if (const auto& drag = r.h.w().drag_state.read(r.app()).current()) {
        EXPECT_FALSE(drag->hovered);
    }
    // The release happens near the bottom right corner, 10 units inside both edges, and away from
    // the last move.
    window.mouse_up({{1270, 750}, gui::MouseButton::Left, {}, 1});
    r.settle();
    EXPECT_FALSE(r.h.w().drag_state.read(r.app()).current());
}

// A drag in the drag state that no framework drag carries ends at a left release anywhere in
// the window; a right click leaves it going.
TEST(DeliverWindowDrags, ALeftReleaseAnywhereCancelsTheDragState) {
    Rig r;
    // The drag is put into the state directly, without a mouse press, so the framework has no drag
    // of its own whose end could clear it.
    r.h.w().drag_state.update(r.app(), [](SessionDragState& d, SessionDragState::Cx& cx) {
        d.begin(drag::SessionDrag{drag::SessionDrag::Artifact{1}}, false, 0.0f, cx);
    });
    ASSERT_TRUE(r.h.w().drag_state.read(r.app()).current());
    gui::Window& window = r.window();
    // The right click has to come first, because the left release ends the drag and would leave
    // nothing to test.
    window.mouse_down({{640, 600}, gui::MouseButton::Right, {}, 1});
    window.mouse_up({{640, 600}, gui::MouseButton::Right, {}, 1});
    r.settle();
    EXPECT_TRUE(r.h.w().drag_state.read(r.app()).current());
    window.mouse_down({{640, 600}, gui::MouseButton::Left, {}, 1});
    window.mouse_up({{640, 600}, gui::MouseButton::Left, {}, 1});
    r.settle();
    EXPECT_FALSE(r.h.w().drag_state.read(r.app()).current());
}

// ---- real components: the engine's offline render into a delivery folder

TEST(DeliverWindowRenders, ExportSetWritesThePlannedFilesAndTheHistoryListsThem) {
    RenderRig x;
    const Session& s = x.r.h.session();
    // The plan is made before the export and serves as the expected result. It is unstamped, and
    // the files written must carry the same names as in this plan.
    const delivery::DeliveryPlan plan = s.delivery_plan(s.delivery, delivery::DeliveryStamp::unstamped());
    ASSERT_EQ(plan.renders.size(), 3u);
    x.r.dispatch(actions::ExportSet{});
    x.run_until_idle();
    ASSERT_TRUE(x.job().is_idle());
    ASSERT_EQ(x.files().size(), 3u);
    const auto& records = x.r.h.session().deliveries;
    ASSERT_EQ(records.size(), 3u);
    for (const delivery::DeliveryRecord& record : records) {
        SCOPED_TRACE(record.file_name);
        // Records are matched to planned renders by file name, so the order in which renders
        // finish does not matter.
        const auto planned = std::ranges::find_if(
            plan.renders, [&](const delivery::PlannedRender& p) { return p.file_name == record.file_name; });
        // This has to stop the test on a miss, since the iterator is dereferenced just below.
        ASSERT_NE(planned, plan.renders.end());
        const velmora::testing::SoundFile back =
            velmora::testing::read_sound_file(x.out.path() / record.file_name);
        EXPECT_EQ(back.channels, planned->channels);
        EXPECT_EQ(back.sample_rate, 48000);
        EXPECT_EQ(static_cast<std::uint64_t>(back.frames), planned->frames);
    }
    // The history column of the delivery window shows each delivered file.
    std::string shown;
    // All text lines of the frame are joined with a line break after each, so a file name cannot
    // be matched by accident across the end of one line and the start of the next.
    for (const auto& record : x.r.window().frame().display_list().items()) {
        if (const auto* line = std::get_if<gui::TextLine>(&record.op)) shown += line->line->text + "\n";
    }
    for (const delivery::DeliveryRecord& record : records)
        EXPECT_NE(shown.find(record.file_name), std::string::npos) << record.file_name;
}

TEST(DeliverWindowRenders, ACancelMidRunLeavesNoFile) {
    RenderRig x;
    // Cancelled before the window takes any render's result back.
    (void)x.r.window().dispatch_action(actions::ExportSet::boxed());
    // A job must really be under way here, otherwise the cancel would have nothing to stop and the
    // empty folder would prove nothing.
    ASSERT_FALSE(x.job().is_idle());
    (void)x.r.window().dispatch_action(actions::CancelExport::boxed());
    x.run_until_idle();
    EXPECT_TRUE(x.job().is_idle());
    // The cancelled render's thread may still be writing; once it ends, the result nobody took
    // has been dropped on that thread, and dropping it removed any file it wrote.
    x.join_render();
    EXPECT_TRUE(x.files().empty());
    EXPECT_TRUE(x.r.h.session().deliveries.empty());
}

// ---- the whole window with the real fonts

TEST(DeliverWindowGolden, TwoArtifactsAFanOutFindingsAndTwoDeliveries) {
    // Glyph shapes depend on the fonts installed, so the image can be compared only where the
    // pinned fonts are present. Elsewhere the test is skipped and reports the library versions.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    Session s = velmora::testing::SessionBuilder()
                    .lane(2, "Bass")
                    .lane(3, "Keys")
                    .lane(4, "Drums")
                    .clip(2, velmora::testing::generated_clip(10, 0, 48000 * 8))
                    .build();
    // The session is longer than its only clip: 480000 samples against 384000, which at 48 kHz is
    // 10 seconds against 8.
    s.length = Samples{48000 * 10};
    s.delivery.artifacts.push_back(delivery::ExportArtifact::create(1, "Mixdown 1", {}));
    delivery::ArtifactSource each;
    each.kind = delivery::ArtifactSource::Each;
    delivery::ExportArtifact stems = delivery::ExportArtifact::create(2, "Stems 2", each);
    s.delivery.artifacts.push_back(std::move(stems));
    // The history is filled in by hand, so its column has two rows to draw without any render
    // being run.
    for (const char* name : {"Mixdown 1", "Stems 2"}) {
        delivery::DeliveryRecord record;
        record.artifact = name;
        record.file_name = std::string(name) + ".wav";
        record.revision = 1;
        s.deliveries.push_back(std::move(record));
    }
    testing::WorkspaceOptions o = testing::with_session(std::move(s));
    // The window lays out its text with the same text system that the painter below draws with, so
    // measured and painted glyphs agree.
    o.text = &gui::render::testing::golden_text();
    o.offline_render = std::make_shared<engine::KestrelOfflineRender>();
    Rig r(std::move(o));
    r.dispatch(on_artifact<actions::SelectArtifact>(2));

    gui::Window& window = r.window();
    // Drawn again after the selection, so the display list painted below shows artifact 2.
    window.draw();
    const gui::render::CairoPainter painter(gui::render::testing::golden_text(), nullptr);
    const auto image =
        gui::render::render_image(painter, window.frame().display_list(), gui::Size{1280, 760}, 1);
    // No pixel may differ by more than the tolerance of 2, which leaves room for slight rounding
    // differences only. The scale of 1 used for the image matches the golden's name.
    const auto result =
        gui::render::compare_png(image, "goldens/deliver_window@1x.png",
                                 {.tolerance = 2,
                                  .max_differing = 0,
                                  .out_dir = std::filesystem::temp_directory_path() / "velmora-goldens"});
    EXPECT_TRUE(result.ok) << result.message;
}

}  // namespace
}  // namespace deliver_window_test
}  // namespace velmora::ui
