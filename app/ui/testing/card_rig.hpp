// One device's card in a window of its own (test-only): a project window (WorkspaceHarness)
// supplies the session, the models and the chain panel the card is drawn for, and a second
// window of the same program draws that card alone, built directly by `render_device`. Input
// goes to the card's window; the actions it dispatches are kept, and may be routed through
// the project window's root afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/core/action.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui::testing {

class CardRig {
public:
    // The card of `device` on `track` of the harness's session.
    CardRig(WorkspaceOptions options, TrackId track, DeviceId device, gui::Size size = {420, 700});
    ~CardRig();

    WorkspaceHarness& h() { return *h_; }
    gui::Window& window();
    const ChainPanel& panel() { return h_->w().chain_panel.read(h_->app()); }
    const std::optional<ParamDrag>& drag() { return panel().param_drag; }

    // Runs queued work and draws both windows until idle.
    void settle();

    // ---- the card window's last frame
    std::optional<gui::Bounds> bounds(const gui::ElementId& id);
    gui::Point centre(const gui::ElementId& id);
    // The text lines of the element (its own, not those of identified children), joined by "\n".
    std::string text(const gui::ElementId& id);
    std::vector<gui::DisplayOp> ops(const gui::ElementId& id);
    std::optional<gui::Style> style(const gui::ElementId& id);

    // ---- input to the card window
    void down(gui::Point p, gui::MouseButton b = gui::MouseButton::Left, int count = 1);
    void up(gui::Point p, gui::MouseButton b = gui::MouseButton::Left, int count = 1);
    void move(gui::Point p, std::optional<gui::MouseButton> pressed = gui::MouseButton::Left);

    // The actions the card window dispatched, in order; `take` empties the list.
    const std::vector<gui::BoxedAction>& dispatched() const { return *dispatched_; }
    std::vector<gui::BoxedAction> take();
    std::vector<std::string> names() const;
    // Routes every kept action through the project window's root, in order, and forgets them.
    void route_kept();

private:
    std::unique_ptr<WorkspaceHarness> h_;
    gui::WindowHandle handle_;
    gui::Size size_;
    std::shared_ptr<std::vector<gui::BoxedAction>> dispatched_ =
        std::make_shared<std::vector<gui::BoxedAction>>();
};

}  // namespace velmora::ui::testing
