/*
 * Wraps finished controls in the marks and pointer listeners of the learn and help modes. Each
 * wrapper reads its mode's entity while the element tree is built and returns early when the mode
 * is off; otherwise its mouse-move listener updates that entity. The help wrapper also adds an
 * element that draws nothing and writes its laid-out bounds back into the mode during prepaint.
 */
#include "app/ui/widgets/overlays.hpp"

#include <utility>

#include "app/shell/theme.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/window.hpp"
#include "model/surfaces/control_learn.hpp"

namespace velmora {

namespace {

// A box over the whole of its parent, whose border is `border` wide: absolute insets count
// from inside the border.
gui::Style covering(gui::Edges<float> border = {}) {
    gui::Style s;
    s.position = gui::Position::Absolute;
    // A border 1 wide gives insets of -1, which push the box out to the border's outer edge; the
    // default gives 0 and stops at its inner edge.
    s.inset = {gui::Length::px(-border.top), gui::Length::px(-border.right), gui::Length::px(-border.bottom),
               gui::Length::px(-border.left)};
    return s;
}

gui::Div outline(float width, gui::Rgba color, float radius) {
    gui::Div line;
    line.style = covering();
    line.style.border_widths = gui::Edges<float>::all(width);
    line.style.border_color = color;
    line.style.radii = gui::Corners<float>::all(radius);
    return line;
}

// Stores its bounds as the help anchor while its subject is the hovered one.
class HelpAnchor final : public gui::CustomElement {
public:
    HelpAnchor(gui::App& app, gui::Entity<help::HelpMode> mode, help::HelpSubject subject,
               gui::Edges<float> border)
        : app_(app), mode_(std::move(mode)), subject_(std::move(subject)), border_(border) {}
    gui::Style request_layout(gui::Frame&) override { return covering(border_); }
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override {
        const help::HelpMode& mode = mode_.read(app_);
        // The comparison with the stored anchor ends the cycle: without it each prepaint of the
        // hovered control would request another redraw.
        if (mode.hovered != subject_ || mode.anchor == bounds) return;
        mode_.update(app_, [&](help::HelpMode& m, gui::Context<help::HelpMode>&) { m.anchor = bounds; });
        frame.request_redraw();
    }
    void paint(gui::Frame&, gui::Bounds) override {}
    // The bounds go straight to the mode and nothing is kept from frame to frame, so there is
    // nothing to clear.
    bool reset_for_reuse() override { return true; }

private:
    gui::App& app_;
    gui::Entity<help::HelpMode> mode_;
    help::HelpSubject subject_;
    gui::Edges<float> border_;
};

}  // namespace

namespace learn {

gui::Div learnable(gui::Div element, const gui::Entity<control::ControlLearn>& learn,
                   const control::SurfaceTarget& target, const Theme& theme, gui::App& app) {
    const control::LearnMark mark = learn.read(app).state(target);
    if (mark == control::LearnMark::Off) return element;
    // Captures copies of the entity handle and target, because the listener runs after this call
    // has returned.
    gui::listeners(element).on_mouse_move([learn, target](const gui::MouseMoveEvent&, gui::EventContext& ec) {
        learn.update(ec.app(),
                     [&](control::ControlLearn& l, control::ControlLearn::Cx& cx) { l.hover(target, cx); });
    });
    switch (mark) {
        case control::LearnMark::Hovered: element.child(outline(1.5f, theme.text(), 2)); break;
        case control::LearnMark::Listening: element.child(outline(1.5f, theme.accent_orange(), 2)); break;
        // Marks other than Hovered and Listening get the thinner, unlit outline, so learnable
        // controls can be told apart before the pointer reaches them.
        default: element.child(outline(1, theme.unlit(), 2)); break;
    }
    return element;
}

}  // namespace learn

namespace help {

int highlight_level(const HelpMode& mode, const HelpSubject& subject) {
    // Shown is tested first, so a subject both shown and hovered gives 3.
    if (mode.shown == subject) return 3;
    if (mode.hovered == subject) return 2;
    return 1;
}

std::optional<gui::Div> subject_overlay(int level, const Theme& theme) {
    if (level < 2) return std::nullopt;
    return outline(1.5f, theme.text(), 0);
}

gui::Div helpable(gui::Div element, const gui::Entity<HelpMode>& mode, const HelpSubject& subject,
                  const Theme& theme, gui::App& app) {
    const HelpMode& m = mode.read(app);
    if (!m.on) return element;
    // Attached at level 1 too: an unmarked control must hear moves to become the hovered one.
    gui::listeners(element).on_mouse_move([mode, subject](const gui::MouseMoveEvent&, gui::EventContext& ec) {
        mode.update(ec.app(), [&](HelpMode& h, gui::Context<HelpMode>& cx) {
            if (h.offer(subject)) cx.notify();
        });
    });
    if (std::optional<gui::Div> overlay = subject_overlay(highlight_level(m, subject), theme)) {
        // Both cover the control's border too.
        const gui::Edges<float> border = element.style.border_widths;
        // A control that is shown but not hovered gets this element as well; its prepaint then
        // stores nothing.
        element.child(
            std::unique_ptr<gui::CustomElement>(std::make_unique<HelpAnchor>(app, mode, subject, border)));
        // Replaces the zero insets that outline() set.
        overlay->style.inset = covering(border).inset;
        element.child(std::move(*overlay));
    }
    return element;
}

}  // namespace help

}  // namespace velmora
