// A project window with its delivery window open, for tests (test-only): the delivery actions
// dispatched in either window, and a variant over the engine's offline renderer that delivers
// into a folder of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/deliver_window/deliver_window.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "base/testing/temp_folder.hpp"

namespace velmora::delivery {
struct Delivery;
}

namespace velmora::ui::testing {

// A project of two lanes (2 "Bass", 3 "Keys") and a 10 s timeline with the artifacts `names`
// (ids 1, 2, … in that order), its delivery window open and drawn.
struct DeliverWindowRig {
    explicit DeliverWindowRig(std::vector<std::string> names = {"A", "B", "C"});
    explicit DeliverWindowRig(WorkspaceOptions o);

    static WorkspaceOptions options(std::vector<std::string> names);

    gui::App& app() { return h.app(); }
    gui::Window& window() { return *h.tw().windows().get(id); }
    const delivery::Delivery& delivery();
    // Runs queued work and draws both windows until neither asks for a frame.
    void settle();
    // Dispatched in the delivery window, where the delivery view has the focus, then settled.
    void dispatch(gui::BoxedAction action);
    template <class A>
    void dispatch(A action) {
        dispatch(gui::boxed(std::move(action)));
    }
    // The delivery window goes on without the project window's Workspace.
    void lose_workspace();
    // Whether the engine was told to locate at `position`.
    bool located(std::uint64_t position);
    // How often the desktop was asked to bring `window_id` to the front.
    int activations(gui::WindowId window_id);

    WorkspaceHarness h;
    gui::WindowId id{};
    std::optional<gui::Entity<DeliverWindow>> root;
};

// A project of two lanes of generated media, 1 s long, over the engine's offline renderer,
// with "Mixdown" (1, the mix) and "Stems" (2, one file per lane, named after its track); its
// delivery window open and `out` chosen from it as the delivery folder.
struct DeliverRenderRig {
    DeliverRenderRig() : DeliverRenderRig(options()) {}
    explicit DeliverRenderRig(WorkspaceOptions o);

    static WorkspaceOptions options();

    const delivery::Export& job();
    // Lets the job's renders land until it is idle (at most 120 s).
    void run_until_idle();
    // Waits for the thread of the last render to end: a cancelled render may still be
    // writing until then, and its dropped result removes its file.
    void join_render();
    // The files in `out`, by name, sorted.
    std::vector<std::string> files();

    velmora::testing::TempFolder out{"velmora-deliver-window-out"};
    DeliverWindowRig r;
};

}  // namespace velmora::ui::testing
