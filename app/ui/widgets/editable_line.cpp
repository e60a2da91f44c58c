/*
 * Holds the text, selection and caret logic of a single-line UTF-8 field and draws its line. The
 * selection is a byte range, and a flag tells which end is the caret, so the other end is the
 * anchor. Pointer positions and UTF-16 ranges are brought to code point boundaries before use.
 * Drawing has two steps: one shapes and measures the line, the other paints the result. Hit tests
 * and range bounds read the painted line, so they depend on an earlier paint.
 */
#include "app/ui/widgets/editable_line.hpp"

#include <algorithm>
#include <utility>

#include "gui/core/frame.hpp"
#include "gui/core/platform.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::ui {

namespace {

// UTF-8 bytes after the first of a code point have the form 10xxxxxx. In "é", C3 A9, the test is
// false for C3 and true for A9.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

EditableLine::~EditableLine() = default;

// Puts a new string in place instead of editing the shared one, so other holders of the old
// pointer keep their text. The range is stored as given and must already be ordered and on
// boundaries.
void EditableLine::set_text(std::string next, ByteRange range) {
    text = std::make_shared<const std::string>(std::move(next));
    selection = range;
    caret_at_start = false;
}

void EditableLine::collapse_to(std::size_t offset) {
    selection = {offset, offset};
    caret_at_start = false;
}

// Moves the caret end and keeps the anchor. With 2..5 selected and the caret at 5, extending to 1
// gives 2..1, which is swapped to 1..2 with the caret now at the start; the anchor stays at 2.
void EditableLine::extend_to(std::size_t offset) {
    if (caret_at_start) {
        selection.start = offset;
    } else {
        selection.end = offset;
    }
    if (selection.end < selection.start) {
        std::swap(selection.start, selection.end);
        caret_at_start = !caret_at_start;
    }
}

// Steps by code point, not by visible character: a letter with a separate combining accent takes
// two steps. In "aé" (3 bytes), 1 leads to 3.
std::size_t EditableLine::next_boundary(std::size_t offset) const {
    const std::string& s = *text;
    if (offset >= s.size()) return s.size();
    std::size_t next = offset + 1;
    while (next < s.size() && continuation(s[next])) ++next;
    return next;
}

// The reverse step: in "aé", 3 first becomes 2, inside the "é", then 1.
std::size_t EditableLine::previous_boundary(std::size_t offset) const {
    const std::string& s = *text;
    offset = std::min(offset, s.size());
    if (offset == 0) return 0;
    std::size_t previous = offset - 1;
    while (previous > 0 && continuation(s[previous])) --previous;
    return previous;
}

// Moves an offset inside a code point back to its first byte and one past the end to the end.
std::size_t EditableLine::floor_boundary(std::size_t offset) const {
    const std::string& s = *text;
    offset = std::min(offset, s.size());
    while (offset > 0 && offset < s.size() && continuation(s[offset])) --offset;
    return offset;
}

std::size_t EditableLine::hit_test(float x) const {
    // The painted line may show something other than the text, since its display string is passed
    // separately; an empty text has only offset 0.
    if (text->empty()) return 0;
    if (!painted_line || !painted_bounds) return text->size();
    // The painted line can be older than the text, so the index is also held to the current
    // length.
    return floor_boundary(painted_line->index_for_x(x - painted_bounds->left()));
}

// Accepts a reversed range, so 5..2 becomes 2..5; without a range it uses the selection.
ByteRange EditableLine::replaced_range(std::optional<ByteRange> range) const {
    const ByteRange r = range.value_or(selection);
    return {floor_boundary(std::min(r.start, r.end)), floor_boundary(std::max(r.start, r.end))};
}

bool EditableLine::drag_to(float x) {
    if (!dragging) return false;
    extend_to(hit_test(x));
    return true;
}

void EditableLine::copy(gui::Platform& platform) const {
    // Returning here leaves the clipboard's content alone when nothing is selected.
    if (selection.empty()) return;
    platform.write_clipboard({text->substr(selection.start, selection.end - selection.start), std::nullopt});
}

KeyOutcome EditableLine::edit_key(const gui::Keystroke& key, gui::Platform& platform) {
    const std::string& k = key.key;
    const bool shift = key.modifiers.shift;
    std::optional<std::size_t> target;
    if (k == "left") target = previous_boundary(caret());
    if (k == "right") target = next_boundary(caret());
    if (k == "home") target = 0;
    if (k == "end") target = text->size();
    // Movement is settled before the command check below, so of the modifiers only shift changes
    // what these keys do.
    if (target) {
        if (shift) {
            extend_to(*target);
        } else {
            collapse_to(*target);
        }
        return KeyOutcome::Changed;
    }
    if (k == "backspace" || k == "delete") {
        // Without a selection, the code point beside the caret is selected first, so both cases
        // share one replacement. Backspace at offset 0 yields an empty range.
        if (selection.empty()) {
            const std::size_t at = caret();
            selection =
                k == "backspace" ? ByteRange{previous_boundary(at), at} : ByteRange{at, next_boundary(at)};
        }
        edit_replace(std::nullopt, {});
        return KeyOutcome::Changed;
    }
    // Other keys, typed characters among them, go back to the caller as unhandled.
    if (!key.modifiers.command_alone()) return KeyOutcome::Unhandled;
    if (k == "a") {
        selection = {0, text->size()};
        caret_at_start = false;
        return KeyOutcome::Changed;
    }
    if (k == "c") {
        copy(platform);
        return KeyOutcome::Handled;
    }
    if (k == "x") {
        if (selection.empty()) return KeyOutcome::Handled;
        // The copy must come first, because it reads the selection that the replacement removes.
        copy(platform);
        edit_replace(std::nullopt, {});
        return KeyOutcome::Changed;
    }
    return KeyOutcome::Unhandled;
}

// Orders the range before converting it. In "aé", UTF-16 offset 2 is byte 3.
ByteRange EditableLine::bytes_of(gui::Utf16Range range) const {
    const gui::Utf16Range ordered{std::min(range.start, range.end), std::max(range.start, range.end)};
    const gui::Utf16Range bytes = gui::utf16_to_bytes(*text, ordered);
    return {floor_boundary(bytes.start), floor_boundary(bytes.end)};
}

// Counts the units before each end, so an offset past the end maps to the text's full length.
gui::Utf16Range EditableLine::utf16_of(ByteRange range) const {
    const std::string_view s = *text;
    return {gui::utf16_length(s.substr(0, std::min(range.start, s.size()))),
            gui::utf16_length(s.substr(0, std::min(range.end, s.size())))};
}

std::optional<gui::Bounds> EditableLine::bounds_of(ByteRange range, gui::Bounds element) const {
    if (!painted_line) return std::nullopt;
    const float left = element.left() + painted_line->x_for_index(range.start);
    const float right = element.left() + painted_line->x_for_index(range.end);
    return gui::Bounds{{left, element.top()}, {right - left, element.size.height}};
}

// Offsets index `display`, not the field's text. The caret quad is made even without a caret
// offset, at the left edge; whether it shows is decided when painting.
PrepaintState EditableLine::prepaint_line(gui::Frame& frame, gui::Bounds bounds, std::string_view display,
                                          gui::Rgba color, std::optional<std::size_t> caret,
                                          std::optional<ByteRange> selected, gui::Rgba accent) const {
    PrepaintState state;
    const gui::Font font{frame.text_style().family};
    auto line = std::make_shared<gui::ShapedLine>(
        frame.text_system().shape_line(display, frame.font_size(), font, color));
    const auto x = [&](std::size_t offset) { return bounds.left() + line->x_for_index(offset); };
    const float caret_x = caret ? x(*caret) : bounds.left();
    state.caret = gui::Quad{{{caret_x, bounds.top()}, {1, bounds.size.height}}, accent, {}, {}, {}};
    if (selected && !selected->empty()) {
        const float left = x(selected->start);
        gui::Rgba faded = accent;
        // Scales the accent's own alpha: 1 becomes 0.3 and 0.5 becomes 0.15.
        faded.a *= 0.3f;
        state.selection = gui::Quad{
            {{left, bounds.top()}, {x(selected->end) - left, bounds.size.height}}, faded, {}, {}, {}};
    }
    // Must follow every measurement, since `x` reads `line` by reference and the move leaves it
    // null.
    state.line = std::move(line);
    state.color = color;
    return state;
}

gui::Div EditableLine::line_box(const char* id) {
    gui::Div box;
    box.id = gui::ElementId(id);
    box.style.size.width = gui::Length::full();
    box.style.cursor = gui::Cursor::IBeam;
    return box;
}

gui::Style EditableLine::line_style(const gui::Frame& frame) {
    gui::Style style;
    style.size = {gui::Length::full(), gui::Length::px(frame.line_height())};
    return style;
}

void EditableLine::paint_line(gui::Frame& frame, gui::Bounds bounds, const PrepaintState& state,
                              bool selection, bool caret) {
    // The selection goes under the text and the caret over it, so this order matters.
    if (selection && state.selection) frame.paint_quad(*state.selection);
    if (state.line) frame.paint_text(state.line, bounds.origin, frame.line_height(), state.color);
    if (caret && state.caret) frame.paint_quad(*state.caret);
}

}  // namespace velmora::ui
