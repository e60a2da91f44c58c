// The one-line text entry views and sheets own for names and search text: it edits its text
// with the caret keys, deletion, the clipboard shortcuts, the mouse and the input method,
// draws its line with a caret and a selection while focused, and tells its owner of Enter
// with a TextFieldEvent. It draws no frame or background and never scrolls.
//
//   auto name = app.insert(ui::TextField("untitled"));
//   name.update(app, [](ui::TextField& f, auto& cx) { f.offer("KICK", cx); });
//   ... gui::embed(window, name, style) in the owner's render
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/widgets/editable_line.hpp"
#include "app/ui/widgets/line_element.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"

namespace velmora::gui {
class Window;
struct KeyDownEvent;
struct MouseDownEvent;
struct MouseMoveEvent;
}  // namespace velmora::gui

namespace velmora::ui {

// Enter in a text field: a copy of its text.
struct TextFieldEvent {
    std::string text;
    friend bool operator==(const TextFieldEvent&, const TextFieldEvent&) = default;
};

// What the field's text is drawn on, which decides its ink: a dark screen well (the screen
// ink, the same in both appearances) or the panel's own well fill (the appearance's ink).
enum class FieldSurface : std::uint8_t { Screen, Panel };

class TextField : public EditableLine {
public:
    explicit TextField(std::string dimmed_text, FieldSurface on = FieldSurface::Screen)
        : placeholder(std::make_shared<const std::string>(std::move(dimmed_text))), surface(on) {}

    std::shared_ptr<const std::string> placeholder;
    FieldSurface surface;

    // The text with the caret at its end.
    void fill(std::string text, gui::Context<TextField>& cx);
    // The text, all of it selected, so that typing replaces it.
    void offer(std::string text, gui::Context<TextField>& cx);

    // True when the key was the field's (it goes no further).
    bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<TextField>& cx);
    void on_mouse_down(const gui::MouseDownEvent& event, gui::Window& window, gui::Context<TextField>& cx);
    void on_mouse_move(const gui::MouseMoveEvent& event, gui::Context<TextField>& cx);
    // The text taken as it comes, the caret after it.
    void edit_replace(std::optional<ByteRange> range, std::string_view inserted) override;

    gui::AnyElement render(gui::Window& window, gui::Context<TextField>& cx);
};

// The pasted text on one line: each run of control characters between kept characters
// becomes one space; those before the first and after the last go.
std::string clean_pasted(std::string_view text);

// Draws one field: its text or placeholder, and its caret and selection while it is focused.
class TextFieldElement final : public LineElement<TextField> {
public:
    using LineElement::LineElement;
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override;

private:
    bool shows_selection(const TextField&, bool focused) const override { return focused; }
    bool shows_caret(const TextField&, bool focused) const override { return focused; }
};

}  // namespace velmora::ui
