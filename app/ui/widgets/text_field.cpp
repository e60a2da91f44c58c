/*
 * Edits one line of text by keys, paste and mouse. A new text goes in through set_text together
 * with its selection, and the methods that have a context then notify so that the field is drawn
 * again. Render wires the listeners and adds an element whose prepaint reads the field back and
 * lays out its text or the placeholder. Enter only emits the text and leaves the field as it is.
 */
#include "app/ui/widgets/text_field.hpp"

#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/line_input.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/text_system.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

namespace {

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    // The lead byte alone decides: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4.
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// C0 controls, DEL and C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool is_control(std::string_view code_point) {
    // Reads the first byte, so the code point must not be empty. C2 85 counts as a control, C2 A0
    // (the no-break space) does not.
    const auto lead = static_cast<unsigned char>(code_point[0]);
    if (code_point.size() == 1) return lead < 0x20 || lead == 0x7F;
    return code_point.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(code_point[1]) < 0xA0;
}

}  // namespace

// A run of controls becomes one space, written only once more text follows, so "a\r\n\tb\n" turns
// into "a b" and controls at either end vanish. Ordinary spaces stay as they are.
std::string clean_pasted(std::string_view text) {
    std::string out;
    bool pending = false;
    for (std::size_t i = 0; i < text.size();) {
        // A sequence cut off by the end of the text is shortened to the bytes that are left.
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::string_view code_point = text.substr(i, n);
        i += n;
        if (is_control(code_point)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += code_point;
    }
    return out;
}

void TextField::fill(std::string next, gui::Context<TextField>& cx) {
    // Taken before the move, after which the string's size can no longer be relied on.
    const std::size_t length = next.size();
    set_text(std::move(next), {length, length});
    cx.notify();
}

void TextField::offer(std::string next, gui::Context<TextField>& cx) {
    const std::size_t length = next.size();
    set_text(std::move(next), {0, length});
    cx.notify();
}

// Offsets are in bytes: replacing 1 to 3 of "hello" with "ipp" gives "hipplo" and a caret at 4.
// Notifying is left to the caller.
void TextField::edit_replace(std::optional<ByteRange> range, std::string_view inserted) {
    const ByteRange r = replaced_range(range);
    std::string next = *text;
    next.replace(r.start, r.end - r.start, inserted);
    const std::size_t caret_at = r.start + inserted.size();
    set_text(std::move(next), {caret_at, caret_at});
}

bool TextField::key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<TextField>& cx) {
    gui::Platform& platform = window.windows().platform();
    // The editing keys come first, so enter and paste are reached only by a key that edit_key
    // leaves unhandled.
    switch (edit_key(event.keystroke, platform)) {
        case KeyOutcome::Changed: cx.notify(); return true;
        case KeyOutcome::Handled: return true;
        case KeyOutcome::Unhandled: break;
    }
    if (event.keystroke.key == "enter") {
        cx.emit(TextFieldEvent{*text});
        return true;
    }
    if (event.keystroke.key == "v" && event.keystroke.modifiers.command_alone()) {
        const auto item = platform.read_clipboard();
        // An empty clipboard, or one holding nothing but controls, still counts as handled and
        // leaves the text and the selection alone.
        if (!item) return true;
        const std::string cleaned = clean_pasted(item->text);
        if (cleaned.empty()) return true;
        edit_replace(std::nullopt, cleaned);
        cx.notify();
        return true;
    }
    return false;
}

void TextField::on_mouse_down(const gui::MouseDownEvent& event, gui::Window& window,
                              gui::Context<TextField>& cx) {
    window.focus(focus);
    const std::size_t offset = hit_test(event.position.x);
    if (event.modifiers.shift) {
        extend_to(offset);
    } else {
        collapse_to(offset);
    }
    cx.notify();
    dragging = true;
}

void TextField::on_mouse_move(const gui::MouseMoveEvent& event, gui::Context<TextField>& cx) {
    if (drag_to(event.position.x)) cx.notify();
}

gui::AnyElement TextField::render(gui::Window& window, gui::Context<TextField>& cx) {
    gui::App& app = cx.app();
    // The mouse listener captures this weak handle, so it does not keep the field alive, and an
    // update that finds the field gone may be ignored.
    const gui::WeakEntity<TextField> self = cx.weak_entity();
    gui::Div root = EditableLine::line_box("text-field-text");
    gui::Listeners& on = gui::listeners(root);
    on.actions.add_key_context("TextField");
    on.actions.add_key_context("TextInput");
    detail::attach_line_listeners(on, app, self, focus);
    on.on_mouse_down(gui::MouseButton::Left, [self](const gui::MouseDownEvent& e, gui::EventContext& ec) {
        ec.stop_propagation();
        (void)self.update(
            ec.app(), [&](TextField& f, gui::Context<TextField>& c) { f.on_mouse_down(e, ec.window(), c); });
    });
    root.child(
        std::unique_ptr<gui::CustomElement>(std::make_unique<TextFieldElement>(app, window, cx.entity())));
    return root;
}

void TextFieldElement::prepaint(gui::Frame& frame, gui::Bounds bounds) {
    const TextField& field = line_.read(app_);
    const bool placeholder = field.value().empty();
    const Theme& theme = theme::current(app_);
    gui::Rgba color = field.surface == FieldSurface::Screen ? theme.screen_ink() : theme.ink();
    if (placeholder) color.a *= 0.4f;
    // Caret and selection are offsets into the field's own text, so neither is passed while the
    // placeholder stands in for it.
    const std::optional<std::size_t> caret = placeholder ? std::nullopt : std::optional(field.caret());
    const std::optional<ByteRange> selected = placeholder ? std::nullopt : std::optional(field.selection);
    state_ = field.prepaint_line(frame, bounds, placeholder ? *field.placeholder : field.value(), color,
                                 caret, selected, theme.accent_teal());
}

}  // namespace velmora::ui
