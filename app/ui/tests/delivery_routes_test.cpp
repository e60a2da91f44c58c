// The delivery set edited through a project window's root: each session row is one record at
// the playhead, or no trace at all when the session refuses it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/testing/deliver_window_rig.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/deliveries.hpp"
#include "app/ui/workspace/status_text.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/export_job.hpp"
#include "model/editing/editor.hpp"
#include "model/session/delivery_host.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace delivery_routes_test {
namespace {

using testing::WorkspaceHarness;

// Set puts the engine's playhead here before a test routes anything, and the mixdown test expects
// its undo record at this same position. Being nonzero, it tells a record taken at the playhead
// from one left at the start of the timeline.
constexpr std::uint64_t kDeliveryPlayhead = 240000;

// Soloed BASS (2) and the artifacts "A", "B", "C" (ids in that order).
struct Set {
    WorkspaceHarness h{testing::with_session(velmora::testing::SessionBuilder().lane(2, "Bass").build())};
    // Filled in the order of the names, so ids[0] is "A" in the default set. Tests take ids from
    // here rather than assume which numbers the session hands out.
    std::vector<ArtifactId> ids;

    explicit Set(std::vector<std::string> names = {"A", "B", "C"}) {
        h.engine_at(kDeliveryPlayhead);
        for (std::string& name : names) {
            h.edit_session([&](Session& s, gui::Context<Session>& cx) {
                ASSERT_TRUE(s.add_artifact(std::move(name), delivery::ArtifactSource{}, 0, cx));
            });
            // The id is read back from the end of the list, which relies on a new artifact being
            // appended there.
            ids.push_back(h.session().delivery.artifacts.back().id);
        }
        // One toggle leaves lane 2 soloed, which gives the clear_solo fix something to clear.
        // These setup edits are made during construction, so a test takes its trace only once the
        // Set exists.
        h.edit_session([](Session& s, gui::Context<Session>& cx) { s.toggle_solo(2, 0, cx); });
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& a : h.session().delivery.artifacts) out.push_back(a.name);
        return out;
    }
    // The selection belongs to the deliver view and not to the session, so it is read through the
    // app. An empty result means that nothing is selected.
    std::optional<ArtifactId> selected() { return h.w().deliver_view.read(h.app()).selected; }
};

// Serves the actions that need nothing but an artifact id; other fields an action may have keep
// their defaults.
template <class A>
gui::BoxedAction on(ArtifactId artifact) {
    A a;
    a.artifact = artifact;
    return gui::boxed(std::move(a));
}
gui::BoxedAction rename(ArtifactId artifact, std::string name) {
    actions::RenameArtifact a;
    a.artifact = artifact;
    a.name = actions::SharedText(std::move(name));
    return gui::boxed(std::move(a));
}
// The target is the artifact's index once it has been taken out of the list: moving "A" to 2 in A,
// B, C gives B, C, A. Inserting before the old index 2 would give B, A, C instead.
gui::BoxedAction move_to(ArtifactId artifact, std::uint64_t to) {
    actions::MoveArtifact a;
    a.artifact = artifact;
    a.to = to;
    return gui::boxed(std::move(a));
}
// The well is fixed to Enabled, so a step changes no name and the row for it expects the list as
// it was.
gui::BoxedAction step(ArtifactId artifact) {
    actions::StepArtifact a;
    a.artifact = artifact;
    a.well = delivery::SheetKey::Enabled;
    return gui::boxed(std::move(a));
}
gui::BoxedAction fix(delivery::DeliveryFix f) {
    actions::ApplyDeliveryFix a;
    a.fix = f;
    return gui::boxed(std::move(a));
}

TEST(DeliveryRoutes, EachSessionRowIsOneRecordOrNoTrace) {
    struct Row {
        const char* name;
        // Takes the ids as an argument because they are known only after the row's own Set has
        // been built; the action is made just before it is routed.
        std::function<gui::BoxedAction(const std::vector<ArtifactId>&)> action;
        std::vector<std::string> names;  // the set's names after
        // False asks for no trace at all in the session, and such a row also lists the names
        // unchanged.
        bool edits;
    };
    // Id 99 plays the removed artifact: no artifact in the set carries it, so the session must
    // refuse the action.
    const Row rows[] = {
        {"RenameArtifact",
         [](const auto& ids) { return rename(ids[1], "Radio"); },
         {"A", "Radio", "C"},
         true},
        {"RenameArtifact of spaces only",
         [](const auto& ids) { return rename(ids[1], "   "); },
         {"A", "B", "C"},
         true},
        {"RenameArtifact of a removed one",
         [](const auto&) { return rename(99, "Radio"); },
         {"A", "B", "C"},
         false},
        {"RemoveArtifact",
         [](const auto& ids) { return on<actions::RemoveArtifact>(ids[0]); },
         {"B", "C"},
         true},
        {"RemoveArtifact of a removed one",
         [](const auto&) { return on<actions::RemoveArtifact>(99); },
         {"A", "B", "C"},
         false},
        {"DuplicateArtifact of the first",
         [](const auto& ids) { return on<actions::DuplicateArtifact>(ids[0]); },
         {"A", "A copy", "B", "C"},
         true},
        {"MoveArtifact", [](const auto& ids) { return move_to(ids[0], 2); }, {"B", "C", "A"}, true},
        {"StepArtifact", [](const auto& ids) { return step(ids[2]); }, {"A", "B", "C"}, true},
        {"StepArtifact of a removed one", [](const auto&) { return step(99); }, {"A", "B", "C"}, false},
        {"ApplyDeliveryFix",
         [](const auto&) { return fix(delivery::DeliveryFix::clear_solo()); },
         {"A", "B", "C"},
         true},
        {"ApplyDeliveryFix of a removed one",
         [](const auto&) { return fix(delivery::DeliveryFix::range_to_content(99)); },
         {"A", "B", "C"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh set for each row keeps one row's edit out of the next, so rows can be added or
        // reordered freely.
        Set s;
        const auto before = s.h.trace();
        // Refused rows expect Taken as well: the window handles the action, and the refusal
        // happens further down, in the session.
        EXPECT_EQ(s.h.route(row.action(s.ids)), gui::Dispatched::Taken);
        EXPECT_EQ(s.names(), row.names);
        // The difference is unsigned, so a stack that had shrunk would wrap to a huge count and
        // fail the bound on editing rows.
        const std::size_t records = s.h.session().undo_stack.size() - before.undo;
        if (row.edits) {
            EXPECT_LE(records, 1u);
        } else {
            EXPECT_TRUE(s.h.left_no_trace(before));
        }
        EXPECT_FALSE(s.h.w().status_message) << "nothing is shown";
        EXPECT_FALSE(s.selected()) << "no row selects";
    }
}

TEST(DeliveryRoutes, ADuplicateTakesANewIdRightAfterItsOriginal) {
    Set s;
    s.h.route(on<actions::DuplicateArtifact>(s.ids[0]));
    const auto& set = s.h.session().delivery.artifacts;
    // Asserted rather than expected, because the lines below index up to set[3].
    ASSERT_EQ(set.size(), 4u);
    EXPECT_EQ(set[0].id, s.ids[0]);
    // Slot 1 must hold an id that none of the three originals has; the lines around it show the
    // originals still in order, with "B" and "C" pushed down by one.
    for (ArtifactId id : s.ids) EXPECT_NE(set[1].id, id);
    EXPECT_EQ(set[2].id, s.ids[1]);
    EXPECT_EQ(set[3].id, s.ids[2]);
}

TEST(DeliveryRoutes, AddArtifactIsNumberedAfterTheSetAndNeitherSelectsNorOpens) {
    Set s({"A", "Artifact 3"});
    const std::size_t windows = s.h.tw().windows().windows().size();
    s.h.route(actions::AddArtifact{});
    // The number is the size of the set plus one, 2 + 1 = 3, with no search for a free name. The
    // set already holds an "Artifact 3", so the name appears twice.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"A", "Artifact 3", "Artifact 3"}));
    EXPECT_FALSE(s.selected());
    EXPECT_EQ(s.h.tw().windows().windows().size(), windows);
}

TEST(DeliveryRoutes, DeliverMixdownIsNumberedAfterTheSetSelectedAndOpensTheDeliveryWindow) {
    Set s({"A", "B"});
    const auto before = s.h.trace();
    s.h.route(actions::DeliverMixdown{});
    // Numbered by the same count, whatever the others are called: two artifacts exist, so this one
    // is 3.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"A", "B", "Mixdown 3"}));
    EXPECT_EQ(s.selected(), s.h.session().delivery.artifacts.back().id);
    EXPECT_TRUE(s.h.left_one_record_at(before, kDeliveryPlayhead));
    std::size_t shown = 0;
    for (const auto& handle : s.h.tw().windows().windows())
        (void)handle.update([&](gui::Window& window) {
            // The downcast yields nothing for a window with another kind of root, such as the
            // project's own. Comparing entity ids then makes sure that the delivery window shows
            // this project's deliver view and not a view of its own.
            if (const auto root = window.root().downcast<DeliverWindow>();
                root && root->read(s.h.app()).view.entity_id() == s.h.w().deliver_view.entity_id())
                ++shown;
        });
    EXPECT_EQ(shown, 1u);
}

TEST(DeliveryRoutes, SelectArtifactSetsTheViewsSelectionEvenForAMissingId) {
    Set s;
    const auto before = s.h.trace();
    s.h.route(on<actions::SelectArtifact>(s.ids[1]));
    EXPECT_EQ(s.selected(), s.ids[1]);
    // The view stores the id without looking it up in the set, so a reader of the selection must
    // cope with an id that matches no artifact.
    s.h.route(on<actions::SelectArtifact>(99));
    EXPECT_EQ(s.selected(), 99u);
    // One trace spans both selections: choosing an artifact is view state and must not reach the
    // undo history.
    EXPECT_TRUE(s.h.left_no_trace(before));
}

TEST(DeliveryRoutes, CancelExportWithNothingRunningDoesNothing) {
    Set s;
    const auto before = s.h.trace();
    EXPECT_EQ(s.h.route(actions::CancelExport{}), gui::Dispatched::Taken);
    EXPECT_TRUE(s.h.left_no_trace(before));
    EXPECT_TRUE(s.h.w().export_job.read(s.h.app()).is_idle());
}

TEST(DeliveryRoutes, TheSelectionDoorsNeedOneTrackOrARange) {
    WorkspaceHarness h{testing::with_session(velmora::testing::SessionBuilder()
                                                 .lane(1, "VOX")
                                                 .clip(1, velmora::testing::audio_clip(10, 0, 48000))
                                                 .lane(2, "BASS")
                                                 .clip(2, velmora::testing::audio_clip(20, 0, 48000))
                                                 .build())};
    // Two clips on two different tracks and no time range: the stem action lacks its single track
    // and the time export lacks its range, so both must decline.
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        (void)e.set_clip_selection({ClipRef{1, 10}, ClipRef{2, 20}});
        cx.notify();
    });
    const auto before = h.trace();
    // Counted before routing, so that a delivery window opened by either action would show up at
    // the end.
    const std::size_t windows = h.tw().windows().windows().size();
    h.route(actions::StemFromSelection{});
    h.route(actions::ExportTimeSelection{});
    EXPECT_TRUE(h.left_no_trace(before)) << "clips on two tracks, and no range";
    EXPECT_TRUE(h.session().delivery.artifacts.empty());
    EXPECT_EQ(h.tw().windows().windows().size(), windows);
}

// ---- renders over the engine's offline renderer, started and cancelled from the project window

TEST(DeliveryRoutes, ExportSetWithWarningsOnlyRuns) {
    // A file per track whose pattern lacks "{track}" is worth knowing, not a reason to stop.
    testing::WorkspaceOptions o = testing::DeliverRenderRig::options();
    // The pattern is changed in the options, before the rig builds its session from them, so the
    // test itself makes no edit.
    o.session.delivery.artifacts.at(1).naming.pattern = "{project}_{artifact}";
    testing::DeliverRenderRig x(std::move(o));
    WorkspaceHarness& h = x.r.h;
    const Session& s = h.session();
    // The plan is worked out before the run starts, so its render count is an expectation that the
    // run itself cannot influence.
    const auto plan = s.delivery_plan(s.delivery, delivery::DeliveryStamp::unstamped());
    const auto findings = s.preflight(s.delivery, plan, delivery_host(x.job(), h.w().capabilities));
    const auto at = [&](delivery::FindingLevel level) {
        return std::ranges::count(findings, level, &delivery::Finding::level);
    };
    // These two checks prove the premise: nothing blocks and at least one warning stands. Without
    // the second, the test could pass on a set with no findings.
    ASSERT_EQ(at(delivery::FindingLevel::Block), 0);
    ASSERT_GE(at(delivery::FindingLevel::Warn), 1);

    (void)h.tw().window().dispatch_action(actions::ExportSet::boxed());
    EXPECT_FALSE(x.job().is_idle()) << "the run starts";
    x.run_until_idle();
    ASSERT_TRUE(x.job().is_idle());
    // One file and one delivery entry are expected for each planned render.
    EXPECT_EQ(x.files().size(), plan.renders.size());
    EXPECT_EQ(h.session().deliveries.size(), plan.renders.size());
    ASSERT_EQ(x.job().history.size(), 1u);
    EXPECT_FALSE(x.job().history.back().cancelled);
    EXPECT_TRUE(x.job().history.back().failures.empty());
    EXPECT_EQ(save_state_text(h.w().project_status), "UNSAVED") << "no finding is shown";
}

TEST(DeliveryRoutes, CancelExportDuringARunLeavesNoFile) {
    testing::DeliverRenderRig x;
    gui::Window& project = x.r.h.tw().window();
    // Cancelled before the window takes any render's result back.
    (void)project.dispatch_action(actions::ExportSet::boxed());
    ASSERT_FALSE(x.job().is_idle());
    (void)project.dispatch_action(actions::CancelExport::boxed());
    // The job is idle as soon as the cancel returns, although the renderer may still be at work.
    // That is why the test then joins the render and settles the window: a late result gets its
    // chance to arrive before the files are counted.
    EXPECT_TRUE(x.job().is_idle());
    x.run_until_idle();
    x.join_render();
    x.r.settle();
    EXPECT_TRUE(x.files().empty());
    EXPECT_TRUE(x.r.h.session().deliveries.empty());
    // A cancelled run still enters the history, marked as cancelled, while the session's
    // deliveries stay empty.
    ASSERT_EQ(x.job().history.size(), 1u);
    EXPECT_TRUE(x.job().history.back().cancelled);
}

}  // namespace
}  // namespace delivery_routes_test
}  // namespace velmora::ui
