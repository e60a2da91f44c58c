// The input method's handler for an entity that is an EditableLine: every request reads or
// updates the entity, and replacements notify it. Included by the entries' own sources.
#pragma once

#include <optional>
#include <string>

#include "app/ui/widgets/editable_line.hpp"
#include "gui/core/app.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui::detail {

template <class T>
class LineInput final : public gui::InputHandler {
public:
    LineInput(gui::App& app, gui::WeakEntity<T> line) : app_(app), line_(std::move(line)) {}

    std::optional<gui::Utf16Range> selected_text_range() override {
        const auto line = line_.upgrade();
        if (!line) return std::nullopt;
        const T& l = line->read(app_);
        return l.utf16_of(l.selection);
    }
    std::string text_for_range(gui::Utf16Range range) override {
        const auto line = line_.upgrade();
        if (!line) return {};
        const T& l = line->read(app_);
        const ByteRange bytes = l.bytes_of(range);
        return l.value().substr(bytes.start, bytes.end - bytes.start);
    }
    void replace_text_in_range(std::optional<gui::Utf16Range> range, const std::string& text) override {
        (void)line_.update(app_, [&](T& l, gui::Context<T>& cx) {
            std::optional<ByteRange> bytes;
            if (range) bytes = l.bytes_of(*range);
            l.edit_replace(bytes, text);
            cx.notify();
        });
    }
    std::optional<gui::Bounds> bounds_for_range(gui::Utf16Range range, gui::Bounds element) override {
        const auto line = line_.upgrade();
        if (!line) return std::nullopt;
        const T& l = line->read(app_);
        return l.bounds_of(l.bytes_of(range), element);
    }
    bool prefer_printable_keys_first() const override { return true; }

private:
    gui::App& app_;
    gui::WeakEntity<T> line_;
};

// The listeners every entry's box has: its focus handle, the input method's handler, key-down
// to T::key_down (a key it takes goes no further), drag moves, and the left button's release
// inside or outside the box ending a drag.
template <class T>
void attach_line_listeners(gui::Listeners& on, gui::App& app, gui::WeakEntity<T> self,
                           const gui::FocusHandle& focus) {
    on.focus = focus;
    on.input = std::make_shared<LineInput<T>>(app, self);
    on.key_down.push_back(
        {gui::Phase::Bubble, std::nullopt, [self](const gui::KeyDownEvent& e, gui::EventContext& ec) {
             const auto handled = self.update(
                 ec.app(), [&](T& t, gui::Context<T>& cx) { return t.key_down(e, ec.window(), cx); });
             if (handled && *handled) ec.stop_propagation();
         }});
    on.on_mouse_move([self](const gui::MouseMoveEvent& e, gui::EventContext& ec) {
        (void)self.update(ec.app(), [&](T& t, gui::Context<T>& cx) {
            if (t.drag_to(e.position.x)) cx.notify();
        });
    });
    const auto stop_dragging = [self](const gui::MouseUpEvent&, gui::EventContext& ec) {
        (void)self.update(ec.app(), [](T& t, gui::Context<T>&) { t.dragging = false; });
    };
    on.on_mouse_up(gui::MouseButton::Left, stop_dragging);
    on.mouse_up_out.push_back({gui::Phase::Bubble, gui::MouseButton::Left, stop_dragging});
}

}  // namespace velmora::ui::detail
