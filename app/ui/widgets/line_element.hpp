// The element that draws an entry of type T (an EditableLine entity): laid out one line high
// across its container, painted from what its pre-paint made, with the painted line and
// bounds stored back for the next hit tests. Entries say when the selection and caret show.
#pragma once

#include "app/ui/widgets/editable_line.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"

namespace velmora::ui {

template <class T>
class LineElement : public gui::CustomElement {
public:
    LineElement(gui::App& app, gui::Window& window, gui::Entity<T> line)
        : app_(app), window_(window), line_(std::move(line)) {}
    gui::Style request_layout(gui::Frame& frame) override { return EditableLine::line_style(frame); }
    void paint(gui::Frame& frame, gui::Bounds bounds) override {
        const T& line = line_.read(app_);
        const bool focused = line.focus.is_focused(window_);
        EditableLine::paint_line(frame, bounds, state_, shows_selection(line, focused),
                                 shows_caret(line, focused));
        line_.update(app_, [&](T& l, gui::Context<T>&) {
            l.painted_line = state_.line;
            l.painted_bounds = bounds;
        });
    }

    // Prepaint shapes the line afresh from the entry each frame.
    bool reset_for_reuse() override {
        state_ = {};
        return true;
    }

protected:
    virtual bool shows_selection(const T& line, bool focused) const = 0;
    virtual bool shows_caret(const T& line, bool focused) const = 0;

    gui::App& app_;
    gui::Window& window_;
    gui::Entity<T> line_;
    PrepaintState state_;
};

}  // namespace velmora::ui
