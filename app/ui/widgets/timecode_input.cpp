/*
 * Runs the counter's two states, showing and editing. A click starts the editing; from then on
 * typed and pasted text both go through edit_replace, which filters it by the clock mode, has the
 * mode lay the result out again and finds the caret's new place by counting characters. Enter and
 * Escape only dispatch actions and leave `editing` set, so the owner has to answer with
 * finish_edit or clear the flag. Readings that arrive through set_display meanwhile are dropped
 * unless the clock mode changes.
 */
#include "app/ui/widgets/timecode_input.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/line_input.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/text_system.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

namespace {

// Digits pass in each mode and only the separators differ: "1:30.5" stays whole in Time, becomes
// "1:305" in Timecode and "1305" in Samples.
bool accepts(Clock mode, char c) {
    if (c >= '0' && c <= '9') return true;
    switch (mode.kind) {
        case Clock::Bars: return c == '|';
        case Clock::Timecode: return c == ':';
        case Clock::Time: return c == ':' || c == '.';
        case Clock::Samples: return false;
    }
    return false;
}

// Whether the character starting at `c` counts towards the caret's place: every character
// but a timecode's ":" (UTF-8 continuation bytes belong to the character before).
bool counted(Clock mode, char c) {
    // Continuation bytes have the form 10xxxxxx, so the two bytes 0xC3 0xA9 count once, at 0xC3.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) return false;
    return !(mode == Clock::Timecode && c == ':');
}

// What a key types when no command chord is held: its text, else the name of a one-character
// key. The counter takes every key while editing, so the window never gets to type these.
std::optional<std::string> typed_text(const gui::KeyDownEvent& event) {
    const gui::Modifiers& m = event.keystroke.modifiers;
    if (m.platform || m.control || m.alt || m.function) return std::nullopt;
    if (!event.text.empty()) return event.text;
    if (event.keystroke.key.size() == 1) return event.keystroke.key;
    return std::nullopt;
}

}  // namespace

void TimecodeInput::edit_replace(std::optional<ByteRange> range, std::string_view inserted) {
    const ByteRange r = replaced_range(range);
    std::string kept;
    for (const char c : inserted)
        if (accepts(mode, c)) kept += c;
    std::string joined = *text;
    joined.replace(r.start, r.end - r.start, kept);
    // Measured with the kept characters only, so a refused one does not move the caret on.
    const std::size_t before = r.start + kept.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < before && i < joined.size(); ++i)
        if (counted(mode, joined[i])) ++n;
    // Separators may shift here, so the byte offset is no longer good but the count is. With
    // "01:02" and a "3" typed at its end, n is 5; if the mode answers "01:02:3", the fifth digit
    // is at index 6 and the caret goes to 7.
    std::string reformatted = mode.align_partial(joined);
    // Stays at the end when the new text holds fewer than n counted characters.
    std::size_t caret_at = reformatted.size();
    if (n == 0) {
        caret_at = 0;
    } else {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < reformatted.size(); ++i) {
            if (!counted(mode, reformatted[i])) continue;
            if (++seen == n) {
                caret_at = i + 1;  // the reformatted text is ASCII
                break;
            }
        }
    }
    set_text(std::move(reformatted), {caret_at, caret_at});
}

void TimecodeInput::set_display(std::string reading, Clock reading_mode, gui::Context<TimecodeInput>& cx) {
    // The mode is compared first, so a change of mode replaces the text even in the middle of an
    // edit.
    if (reading_mode != mode) {
        mode = reading_mode;
        editing = false;
    } else if (editing || (text && *text == reading)) {
        return;
    }
    text = std::make_shared<const std::string>(std::move(reading));
    selection = {0, 0};
    cx.notify();
}

// Unlike set_display, this replaces the text while editing and leaves the mode as it is.
void TimecodeInput::finish_edit(std::string reading, gui::Context<TimecodeInput>& cx) {
    text = std::make_shared<const std::string>(std::move(reading));
    editing = false;
    caret_at_start = false;
    selection = {0, 0};
    cx.notify();
}

void TimecodeInput::on_mouse_down(const gui::MouseDownEvent& event, gui::Window& window,
                                  gui::Context<TimecodeInput>& cx) {
    const std::size_t offset = hit_test(event.position.x);
    if (editing) {
        if (event.modifiers.shift) {
            extend_to(offset);
        } else {
            collapse_to(offset);
        }
    } else {
        // The first click only places the caret; shift extends the selection once editing has
        // begun. Focus is needed too, as the caret is drawn only while the input is both editing
        // and focused.
        editing = true;
        collapse_to(offset);
        window.focus(focus);
    }
    cx.notify();
    dragging = true;
}

bool TimecodeInput::key_down(const gui::KeyDownEvent& event, gui::Window& window,
                             gui::Context<TimecodeInput>& cx) {
    if (!editing) return false;
    gui::Platform& platform = window.windows().platform();
    const gui::Keystroke& key = event.keystroke;
    // The shared line keys go first; what they leave unhandled falls through to the counter's own
    // keys below.
    switch (edit_key(key, platform)) {
        case KeyOutcome::Changed: cx.notify(); return true;
        case KeyOutcome::Handled: return true;
        case KeyOutcome::Unhandled: break;
    }
    if (key.key == "enter") {
        actions::LocateTimecode locate;
        locate.text = *text;
        window.dispatch_action(locate.clone());
    } else if (key.key == "escape") {
        window.dispatch_action(actions::CancelTimecodeEdit::boxed());
    } else if (key.key == "v" && key.modifiers.command_alone()) {
        if (const auto item = platform.read_clipboard()) {
            // No range is given, as for typed text, and the same filter applies, so a pasted "1 2"
            // adds "12".
            edit_replace(std::nullopt, item->text);
            cx.notify();
        }
    } else if (const auto typed = typed_text(event)) {
        edit_replace(std::nullopt, *typed);
        cx.notify();
    }
    // Taken even when nothing above matched, so unused keys do not travel on while editing.
    return true;
}

gui::AnyElement TimecodeInput::render(gui::Window& window, gui::Context<TimecodeInput>& cx) {
    gui::Div root = EditableLine::line_box("timecode-input-text");
    gui::Listeners& on = gui::listeners(root);
    on.actions.add_key_context("TimecodeInput");
    // This second key context is present only while editing, so bindings that depend on it follow
    // the state at the last render.
    if (editing) on.actions.add_key_context("TextInput");
    detail::attach_line_listeners(on, cx.app(), cx.weak_entity(), focus);
    root.child(std::unique_ptr<gui::CustomElement>(
        std::make_unique<TimecodeTextElement>(cx.app(), window, cx.entity())));
    return root;
}

void TimecodeTextElement::prepaint(gui::Frame& frame, gui::Bounds bounds) {
    const TimecodeInput& input = line_.read(app_);
    const bool empty = input.value().empty();
    gui::Rgba color = frame.text_style().color;
    if (empty) color.a *= 0.35f;
    state_ = input.prepaint_line(frame, bounds, empty ? std::string_view("00:00:00:00") : input.value(),
                                 color, input.caret(), input.selection, theme::current(app_).accent_blue());
}

}  // namespace velmora::ui
