// The sixteen actions that both the project window and its delivery window handle, dispatched
// in each over equal projects: each leaves the same session, history, ledger, export job,
// selection, playhead and windows behind it, whichever window it was dispatched in.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/testing/deliver_window_rig.hpp"
#include "app/ui/workspace/status_text.hpp"
#include "model/delivery/export_job.hpp"
#include "model/editing/editor.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/session/session_document.hpp"

namespace velmora::ui {
namespace delivery_parity_test {
namespace {

using testing::DeliverRenderRig;

constexpr std::uint64_t kParityPlayhead = 96000;

// Which window an action is dispatched in.
enum class From { Project, Delivery };

// The render rig's project, its deliveries stamped at one moment on one machine, so that two
// runs record the same deliveries.
testing::WorkspaceOptions parity_options() {
    testing::WorkspaceOptions o = DeliverRenderRig::options();
    o.stamps.clock = [] {
        return std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}};
    };
    o.stamps.environment = [](std::string_view) -> std::optional<std::string> { return "studio"; };
    return o;
}

// Dispatched in the window `from` as a key or a view of it would, not yet settled.
void send(DeliverRenderRig& x, From from, gui::BoxedAction action) {
    gui::Window& window = from == From::Project ? x.r.h.tw().window() : x.r.window();
    (void)window.dispatch_action(std::move(action));
}

// What a dispatch leaves behind, in both windows and every model they share.
struct Outcome {
    SessionDocument document;  // the delivery set, the deliveries, the ledger, the tracks
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    std::optional<ArtifactId> selected;
    std::string status;  // the project window's save slot, where a refused export shows
    // The export job at once after the dispatch: the render under way and the ones waiting.
    std::optional<std::string> rendering;
    std::size_t waiting = 0;
    // Once the job is idle: its readings, its runs, its last failure and the folder's files.
    std::vector<std::string> readings;
    std::vector<std::string> runs;
    std::optional<std::string> export_status;
    std::vector<std::string> files;
    std::vector<std::string> locates;  // what the engine was told to locate to
    std::size_t windows = 0;
    int project_raised = 0;
    int delivery_raised = 0;
    std::vector<std::string> prompts;  // the folder prompts waiting for an answer

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string run_summary(const delivery::job::RunOutcome& run) {
    std::string text = run.cancelled ? "cancelled:" : "ran:";
    for (const auto& written : run.written) text += " " + written.file_name.text();
    for (const auto& failed : run.failures) text += " !" + failed.second.label();
    return text;
}

// `action` (none: nothing) dispatched in `from` after `before`, then every render let land.
Outcome outcome_of(const std::function<void(DeliverRenderRig&)>& before,
                   const std::function<gui::BoxedAction()>& action, From from) {
    DeliverRenderRig x(parity_options());
    x.r.h.engine_at(kParityPlayhead);
    if (before) before(x);
    if (action) send(x, from, action());
    Outcome o;
    if (const auto& current = x.job().current)
        o.rendering = fmt::format("{}{}", current->render.file_name, current->writes ? "" : " (measure)");
    o.waiting = x.job().queue.size();
    x.r.settle();
    x.run_until_idle();
    x.join_render();
    x.r.settle();

    const Session& s = x.r.h.session();
    o.document = s.document();
    for (const auto& record : s.undo_stack) o.undo.push_back(record.description);
    for (const auto& record : s.redo_stack) o.redo.push_back(record.description);
    o.selected = x.r.h.w().deliver_view.read(x.r.app()).selected;
    o.status = save_state_text(x.r.h.w().project_status);
    const delivery::Export& job = x.job();
    for (const auto& [artifact, reading] : job.readings)
        o.readings.push_back(fmt::format("{}: {}", artifact, reading.label()));
    for (const auto& run : job.history) o.runs.push_back(run_summary(run));
    o.export_status = job.status;
    o.files = x.files();
    for (const std::string& line : x.r.h.backend->log())
        if (line.starts_with("Locate")) o.locates.push_back(line);
    o.windows = x.r.h.tw().windows().windows().size();
    o.project_raised = x.r.activations(x.r.h.tw().window().id());
    o.delivery_raised = x.r.activations(x.r.id);
    for (const auto& prompt : x.r.h.tw().platform().path_prompts()) o.prompts.push_back(prompt.options.label);
    return o;
}

// The delivery set as "id name", and the ledger as "at: text", to name what differs.
std::vector<std::string> artifacts_of(const SessionDocument& d) {
    std::vector<std::string> out;
    for (const auto& a : d.delivery.artifacts) out.push_back(fmt::format("{} {}", a.id, a.name));
    return out;
}
std::vector<std::string> ledger_of(const SessionDocument& d) {
    std::vector<std::string> out;
    for (const auto& entry : d.ledger) out.push_back(fmt::format("{}: {}", entry.at, entry.text));
    return out;
}

// Field by field, so that a difference names what differs.
void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_TRUE(a.document == b.document) << "the session documents differ";
    EXPECT_EQ(artifacts_of(a.document), artifacts_of(b.document));
    EXPECT_EQ(ledger_of(a.document), ledger_of(b.document));
    EXPECT_EQ(a.undo, b.undo);
    EXPECT_EQ(a.redo, b.redo);
    EXPECT_EQ(a.selected, b.selected);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.rendering, b.rendering);
    EXPECT_EQ(a.waiting, b.waiting);
    EXPECT_EQ(a.readings, b.readings);
    EXPECT_EQ(a.runs, b.runs);
    EXPECT_EQ(a.export_status, b.export_status);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.locates, b.locates);
    EXPECT_EQ(a.windows, b.windows);
    EXPECT_EQ(a.project_raised, b.project_raised);
    EXPECT_EQ(a.delivery_raised, b.delivery_raised);
    EXPECT_EQ(a.prompts, b.prompts);
}

template <class A>
std::function<gui::BoxedAction()> on(ArtifactId artifact) {
    return [artifact] {
        A a;
        a.artifact = artifact;
        return gui::boxed(std::move(a));
    };
}
template <class A>
std::function<gui::BoxedAction()> unit() {
    return [] { return gui::boxed(A{}); };
}
std::function<gui::BoxedAction()> rename(ArtifactId artifact, std::string name) {
    return [artifact, name] {
        actions::RenameArtifact a;
        a.artifact = artifact;
        a.name = actions::SharedText(name);
        return gui::boxed(std::move(a));
    };
}
// The artifact's "on" key.
std::function<gui::BoxedAction()> step_on(ArtifactId artifact) {
    return [artifact] {
        actions::StepArtifact a;
        a.artifact = artifact;
        a.well = delivery::SheetKey::Enabled;
        return gui::boxed(std::move(a));
    };
}
std::function<gui::BoxedAction()> fix(delivery::DeliveryFix f) {
    return [f] {
        actions::ApplyDeliveryFix a;
        a.fix = f;
        return gui::boxed(std::move(a));
    };
}

void solo_bass(DeliverRenderRig& x) {
    x.r.h.edit_session([](Session& s, gui::Context<Session>& cx) { s.toggle_solo(2, 0, cx); });
}
// A run of the whole set under way, none of its renders taken back yet.
void start_the_set(DeliverRenderRig& x) {
    send(x, From::Project, actions::ExportSet::boxed());
    ASSERT_FALSE(x.job().is_idle());
}

TEST(DeliveryParity, EachDeliveryActionHasOneEffectFromEitherWindow) {
    struct Row {
        const char* name;
        std::function<void(DeliverRenderRig&)> before;
        std::function<gui::BoxedAction()> action;
        bool acts;  // whether it leaves anything the same project without it does not
        // How often more the delivery window's handler raises the project window.
        int raises_project = 0;
    };
    const Row rows[] = {
        {"AddArtifact", nullptr, unit<actions::AddArtifact>(), true},
        {"RenameArtifact", nullptr, rename(2, "Radio"), true},
        {"RenameArtifact of spaces only", nullptr, rename(2, "   "), false},
        {"RemoveArtifact", nullptr, on<actions::RemoveArtifact>(1), true},
        {"DuplicateArtifact", nullptr, on<actions::DuplicateArtifact>(1), true},
        {"MoveArtifact", nullptr,
         [] {
             actions::MoveArtifact a;
             a.artifact = 1;
             a.to = 1;
             return gui::boxed(std::move(a));
         },
         true},
        {"StepArtifact", nullptr, step_on(2), true},
        {"StepArtifact of a removed one", nullptr, step_on(99), false},
        {"SelectArtifact", nullptr, on<actions::SelectArtifact>(2), true},
        {"SelectArtifact of a removed one", nullptr, on<actions::SelectArtifact>(99), true},
        {"ApplyDeliveryFix", solo_bass, fix(delivery::DeliveryFix::clear_solo()), true},
        {"ApplyDeliveryFix with nothing soloed", nullptr, fix(delivery::DeliveryFix::clear_solo()), false},
        {"MeasureArtifact", nullptr, on<actions::MeasureArtifact>(1), true},
        {"MeasureArtifact of a removed one", nullptr, on<actions::MeasureArtifact>(99), false},
        {"DeliverMixdown", nullptr, unit<actions::DeliverMixdown>(), true},
        {"DeliverStems", nullptr, unit<actions::DeliverStems>(), true},
        {"ExportSet", nullptr, unit<actions::ExportSet>(), true},
        {"ExportSet with a soloed lane", solo_bass, unit<actions::ExportSet>(), true},
        {"ExportSelectedArtifact", nullptr, on<actions::ExportSelectedArtifact>(2), true},
        {"CancelExport with nothing running", nullptr, unit<actions::CancelExport>(), false},
        {"CancelExport during a run", start_the_set, unit<actions::CancelExport>(), true},
        {"ChooseDeliveryFolder", nullptr, unit<actions::ChooseDeliveryFolder>(), true},
        // A finding's "go to it" in the delivery window also brings the project window forward.
        {"LocatePlayhead", nullptr,
         [] {
             actions::LocatePlayhead a;
             a.at = Samples{24000};
             return gui::boxed(std::move(a));
         },
         true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome project = outcome_of(row.before, row.action, From::Project);
        Outcome delivery = outcome_of(row.before, row.action, From::Delivery);
        EXPECT_EQ(delivery.project_raised, project.project_raised + row.raises_project);
        delivery.project_raised = project.project_raised;
        expect_same(project, delivery);
        const Outcome without = outcome_of(row.before, nullptr, From::Project);
        EXPECT_EQ(project != without, row.acts);
    }
}

TEST(DeliveryParity, WhatEachActionLeavesFromTheDeliveryWindow) {
    // A few of the table's effects spelled out, as seen from the delivery window.
    const Outcome nothing = outcome_of(nullptr, nullptr, From::Delivery);
    EXPECT_EQ(nothing.files, std::vector<std::string>{});
    EXPECT_EQ(nothing.status, "UNSAVED");

    const Outcome set = outcome_of(nullptr, unit<actions::ExportSet>(), From::Delivery);
    EXPECT_EQ(set.files.size(), 3u);
    ASSERT_EQ(set.runs.size(), 1u);
    EXPECT_TRUE(set.runs[0].starts_with("ran:"));
    EXPECT_EQ(set.document.deliveries.size(), 3u);

    const Outcome refused = outcome_of(solo_bass, unit<actions::ExportSet>(), From::Delivery);
    EXPECT_EQ(refused.status, "SAVE FAILED \u2014 solo is engaged, so stems outside it will be silent");
    EXPECT_TRUE(refused.files.empty());
    EXPECT_TRUE(refused.runs.empty());

    const Outcome cancelled = outcome_of(start_the_set, unit<actions::CancelExport>(), From::Delivery);
    EXPECT_EQ(cancelled.rendering, std::nullopt);
    EXPECT_TRUE(cancelled.files.empty());
    EXPECT_TRUE(cancelled.document.deliveries.empty());

    const Outcome measured = outcome_of(nullptr, on<actions::MeasureArtifact>(1), From::Delivery);
    ASSERT_TRUE(measured.rendering);
    EXPECT_TRUE(measured.rendering->ends_with(" (measure)"));
    ASSERT_EQ(measured.readings.size(), 1u);
    EXPECT_TRUE(measured.readings[0].starts_with("1: "));
    EXPECT_TRUE(measured.files.empty());

    const Outcome mixdown = outcome_of(nullptr, unit<actions::DeliverMixdown>(), From::Delivery);
    EXPECT_EQ(mixdown.document.delivery.artifacts.back().name, "Mixdown 3");
    EXPECT_EQ(mixdown.selected, mixdown.document.delivery.artifacts.back().id);
    EXPECT_EQ(mixdown.windows, nothing.windows);
    EXPECT_EQ(mixdown.delivery_raised, nothing.delivery_raised + 1);

    const Outcome folder = outcome_of(nullptr, unit<actions::ChooseDeliveryFolder>(), From::Delivery);
    EXPECT_EQ(folder.prompts, std::vector<std::string>{"Choose a delivery folder"});
}

// The doors of the project window that mint from its editor, and the key that shows the
// delivery window: the delivery window has no handler for them, so there they do nothing.
TEST(DeliveryParity, TheProjectWindowsOwnDoorsDoNothingInTheDeliveryWindow) {
    const auto bass_and_a_range = [](DeliverRenderRig& x) {
        x.r.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
            e.select_track(2, cx);
            const TrackId tracks[] = {2};
            e.set_range(RangeSelection::create(Samples{12000}, Samples{36000}, tracks), cx);
        });
    };
    struct Row {
        const char* name;
        std::function<gui::BoxedAction()> action;
    };
    const Row rows[] = {
        {"StemFromSelection", unit<actions::StemFromSelection>()},
        {"ExportTimeSelection", unit<actions::ExportTimeSelection>()},
        {"ShowDeliverView", unit<actions::ShowDeliverView>()},
    };
    const Outcome without = outcome_of(bass_and_a_range, nullptr, From::Delivery);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expect_same(outcome_of(bass_and_a_range, row.action, From::Delivery), without);
        const Outcome project = outcome_of(bass_and_a_range, row.action, From::Project);
        EXPECT_EQ(project.delivery_raised, without.delivery_raised + 1) << "the delivery window is raised";
    }
}

}  // namespace
}  // namespace delivery_parity_test
}  // namespace velmora::ui
