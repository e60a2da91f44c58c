/*
 * Opens a project window for tests, routes the action that shows the delivery view, and finds the
 * new window by trying to downcast the root of each open window. Dispatched actions then go to
 * that window, followed by a settle loop that alternates queued work with drawing. The render rig
 * wraps this one: it answers the folder prompt with its own temporary folder, then waits in real
 * time while stepping the test clock, so that finished renders can land.
 */
#include "app/ui/testing/deliver_window_rig.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/shell/actions/unit_actions.hpp"
#include "engine/offline_render.hpp"
#include "model/delivery/export_job.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui::testing {

DeliverWindowRig::DeliverWindowRig(std::vector<std::string> names)
    : DeliverWindowRig(options(std::move(names))) {}

DeliverWindowRig::DeliverWindowRig(WorkspaceOptions o) : h(std::move(o)) {
    h.route(actions::ShowDeliverView{});
    for (const auto& handle : h.tw().windows().windows())
        (void)handle.update([&](gui::Window& window) {
            if (auto r = window.root().downcast<DeliverWindow>()) {
                id = window.id();
                root = *r;
            }
        });
    EXPECT_TRUE(root.has_value());
    // The first frame is forced here, because settle draws only when the window already asks for a
    // frame.
    window().draw();
    settle();
}

WorkspaceOptions DeliverWindowRig::options(std::vector<std::string> names) {
    Session s = velmora::testing::SessionBuilder().lane(2, "Bass").lane(3, "Keys").build();
    s.length = Samples{48000 * 10};
    ArtifactId next = 1;
    for (auto& name : names)
        s.delivery.artifacts.push_back(delivery::ExportArtifact::create(next++, std::move(name), {}));
    return with_session(std::move(s));
}

const delivery::Delivery& DeliverWindowRig::delivery() { return h.session().delivery; }

void DeliverWindowRig::settle() {
    // Queued work runs first, since it may be what asks for the next frame. The limit of 20 rounds
    // lets the call return even when each draw asks for another one.
    for (int i = 0; i < 20; ++i) {
        h.settle();
        if (!window().needs_frame()) return;
        window().draw();
    }
}

void DeliverWindowRig::dispatch(gui::BoxedAction action) {
    (void)window().dispatch_action(std::move(action));
    settle();
}

void DeliverWindowRig::lose_workspace() {
    // Only the view's own handle is cleared; the harness still holds the project window and its
    // session.
    root->update(app(), [](DeliverWindow& d, DeliverWindow::Cx&) { d.workspace = {}; });
}

bool DeliverWindowRig::located(std::uint64_t position) {
    const std::string wanted = "Locate " + std::to_string(position);
    // The whole log is searched, so a locate from before the latest action counts too.
    return std::ranges::any_of(h.backend->log(),
                               [&](const std::string& line) { return line.starts_with(wanted); });
}

int DeliverWindowRig::activations(gui::WindowId window_id) {
    return static_cast<gui::HeadlessWindow&>(h.tw().windows().get(window_id)->native()).activations();
}

// The folder is declared before the window rig, so it exists when its path is handed over here and
// is destroyed after the rig. The dispatch must come first, as it opens the prompt that the next
// line answers.
DeliverRenderRig::DeliverRenderRig(WorkspaceOptions o) : r(std::move(o)) {
    r.dispatch(actions::ChooseDeliveryFolder{});
    EXPECT_TRUE(r.h.tw().platform().answer_paths(std::vector<std::string>{out.path().string()}));
    r.settle();
}

WorkspaceOptions DeliverRenderRig::options() {
    Session s = velmora::testing::SessionBuilder()
                    .lane(2, "Bass")
                    .lane(3, "Keys")
                    .clip(2, velmora::testing::generated_clip(10, 0, 48000))
                    .clip(3, velmora::testing::generated_clip(11, 0, 48000))
                    .build();
    s.length = Samples{48000};
    s.delivery.artifacts.push_back(delivery::ExportArtifact::create(1, "Mixdown", {}));
    delivery::ArtifactSource each;
    each.kind = delivery::ArtifactSource::Each;
    delivery::ExportArtifact stems = delivery::ExportArtifact::create(2, "Stems", each);
    // The track part keeps the files of the two lanes apart.
    stems.naming.pattern = "{project}_{artifact}_{track}";
    s.delivery.artifacts.push_back(std::move(stems));
    WorkspaceOptions o = with_session(std::move(s));
    o.offline_render = std::make_shared<engine::KestrelOfflineRender>();
    return o;
}

const delivery::Export& DeliverRenderRig::job() { return r.h.w().export_job.read(r.app()); }

void DeliverRenderRig::run_until_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!job().is_idle() && std::chrono::steady_clock::now() < deadline) {
        // The sleep gives the render thread real time to work, while the advance moves only the
        // test clock for timed work. The deadline is on the real clock, so the steps of 80 ms
        // don't use it up.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r.h.tw().clock().advance(std::chrono::milliseconds(80));
        r.settle();
    }
}

void DeliverRenderRig::join_render() {
    // The thread is a member of the export entity, so it is reached through an update. Nothing is
    // settled here: what the render queued for the app waits for a later settle.
    r.h.w().export_job.update(
        r.app(), [](delivery::Export& e, gui::Context<delivery::Export>&) { e.render_thread.join(); });
}

std::vector<std::string> DeliverRenderRig::files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted to compare equal between
    // runs.
    std::ranges::sort(names);
    return names;
}

}  // namespace velmora::ui::testing
