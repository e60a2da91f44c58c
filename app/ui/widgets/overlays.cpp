#include "app/ui/widgets/overlays.hpp"

#include <utility>

#include "app/shell/theme.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/window.hpp"
#include "model/surfaces/control_learn.hpp"

namespace velmora {

namespace {

// A box over the whole of its parent.
gui::Style covering() {
    gui::Style s;
    s.position = gui::Position::Absolute;
    s.inset = gui::Edges<gui::Length>::all(gui::Length::px(0));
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
    HelpAnchor(gui::App& app, gui::Entity<help::HelpMode> mode, help::HelpSubject subject)
        : app_(app), mode_(std::move(mode)), subject_(std::move(subject)) {}
    gui::Style request_layout(gui::Frame&) override { return covering(); }
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override {
        const help::HelpMode& mode = mode_.read(app_);
        if (mode.hovered != subject_ || mode.anchor == bounds) return;
        mode_.update(app_, [&](help::HelpMode& m, gui::Context<help::HelpMode>&) { m.anchor = bounds; });
        frame.request_redraw();
    }
    void paint(gui::Frame&, gui::Bounds) override {}
    bool reset_for_reuse() override { return true; }

private:
    gui::App& app_;
    gui::Entity<help::HelpMode> mode_;
    help::HelpSubject subject_;
};

}  // namespace

namespace learn {

gui::Div learnable(gui::Div element, const gui::Entity<control::ControlLearn>& learn,
                   const control::SurfaceTarget& target, const Theme& theme, gui::App& app) {
    const control::LearnMark mark = learn.read(app).state(target);
    if (mark == control::LearnMark::Off) return element;
    gui::listeners(element).on_mouse_move([learn, target](const gui::MouseMoveEvent&, gui::EventContext& ec) {
        learn.update(ec.app(),
                     [&](control::ControlLearn& l, control::ControlLearn::Cx& cx) { l.hover(target, cx); });
    });
    switch (mark) {
        case control::LearnMark::Hovered: element.child(outline(1.5f, theme.text(), 2)); break;
        case control::LearnMark::Listening: element.child(outline(1.5f, theme.accent_orange(), 2)); break;
        default: element.child(outline(1, theme.unlit(), 2)); break;
    }
    return element;
}

}  // namespace learn

namespace help {

gui::Div helpable(gui::Div element, const gui::Entity<HelpMode>& mode, const HelpSubject& subject,
                  const Theme& theme, gui::App& app) {
    const HelpMode& m = mode.read(app);
    if (!m.on) return element;
    const bool marked = m.shown == subject || m.hovered == subject;
    gui::listeners(element).on_mouse_move([mode, subject](const gui::MouseMoveEvent&, gui::EventContext& ec) {
        mode.update(ec.app(), [&](HelpMode& h, gui::Context<HelpMode>& cx) {
            if (h.offer(subject)) cx.notify();
        });
    });
    if (marked) {
        element.child(std::unique_ptr<gui::CustomElement>(std::make_unique<HelpAnchor>(app, mode, subject)));
        element.child(outline(1.5f, theme.text(), 0));
    }
    return element;
}

}  // namespace help

}  // namespace velmora
