// The transport counter: shows the playhead's reading in the editor's clock mode and, once
// clicked, takes typed text for that mode, keeping only the characters it accepts and putting
// the reading's separators back in their places on every change. Enter asks the window to
// locate there (LocateTimecode with the text), Escape to give up (CancelTimecodeEdit); the
// owner answers with `finish_edit` or ends the editing itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/ui/widgets/editable_line.hpp"
#include "app/ui/widgets/line_element.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/time/clock.hpp"

namespace velmora::gui {
class Window;
struct KeyDownEvent;
struct MouseDownEvent;
}  // namespace velmora::gui

namespace velmora::ui {

class TimecodeInput : public EditableLine {
public:
    bool editing = false;
    Clock mode = Clock::Bars;

    // A reading from the owner: a new mode ends the editing and shows it; the same mode while
    // editing drops it, so what is typed stays; the same text in the same mode changes nothing.
    void set_display(std::string reading, Clock reading_mode, gui::Context<TimecodeInput>& cx);
    // After a locate: shows `reading` and ends the editing.
    void finish_edit(std::string reading, gui::Context<TimecodeInput>& cx);
    // Forwarded by the owner, which marks the event handled: starts the editing with the caret
    // where clicked, or moves it while editing.
    void on_mouse_down(const gui::MouseDownEvent& event, gui::Window& window,
                       gui::Context<TimecodeInput>& cx);
    // While editing every key is taken (a key that types characters types them into the
    // text); while showing none.
    bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<TimecodeInput>& cx);
    // Keeps the mode's characters of `inserted` and reformats the text, the caret after the
    // same count of digits (or characters) as before.
    void edit_replace(std::optional<ByteRange> range, std::string_view inserted) override;

    gui::AnyElement render(gui::Window& window, gui::Context<TimecodeInput>& cx);
};

// Draws one counter: its reading (or "00:00:00:00", faded, when empty), and its caret and
// selection while editing.
class TimecodeTextElement final : public LineElement<TimecodeInput> {
public:
    using LineElement::LineElement;
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override;

private:
    bool shows_selection(const TimecodeInput& input, bool) const override { return input.editing; }
    bool shows_caret(const TimecodeInput& input, bool focused) const override {
        return input.editing && focused;
    }
};

}  // namespace velmora::ui
