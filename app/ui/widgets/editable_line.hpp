// The editing state of a one-line text entry and the rules the text field and the timecode
// input share: a caret and a selection in byte offsets stepped by code points, the caret
// keys, deletion, select-all, copy and cut, hit tests against the line painted last, and the
// input method's UTF-16 ranges turned into byte ranges of the text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/core/display_list.hpp"
#include "gui/core/element.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/window.hpp"

namespace velmora::gui {
struct ShapedLine;
class Frame;
class Platform;
}  // namespace velmora::gui

namespace velmora::ui {

// A half-open range of bytes of a UTF-8 text; start ≤ end.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return start == end; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What an entry's pre-paint computes for its paint: the shaped line, the caret and the
// selection, each a plain filled rectangle.
struct PrepaintState {
    std::shared_ptr<const gui::ShapedLine> line;
    gui::Rgba color;
    std::optional<gui::Quad> caret;
    std::optional<gui::Quad> selection;
};

// What a key did to a line: nothing (the key is someone else's), handled without a change
// anyone draws (copy), or handled with one (observers are told).
enum class KeyOutcome : std::uint8_t { Unhandled, Handled, Changed };

class EditableLine {
public:
    virtual ~EditableLine();

    gui::FocusHandle focus;
    std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
    std::shared_ptr<const gui::ShapedLine> painted_line;
    ByteRange selection;
    std::optional<gui::Bounds> painted_bounds;
    bool caret_at_start = false;
    bool dragging = false;

    const std::string& value() const { return *text; }
    // The selection's start when the caret is at the start, else its end.
    std::size_t caret() const { return caret_at_start ? selection.start : selection.end; }

    void collapse_to(std::size_t offset);
    // Moves the caret end to `offset`, swapping the ends when they cross.
    void extend_to(std::size_t offset);
    // The offset after the code point at `offset`; the length at the end.
    std::size_t next_boundary(std::size_t offset) const;
    // The offset where the code point before `offset` begins; 0 at 0.
    std::size_t previous_boundary(std::size_t offset) const;
    // The offset nearest to window x on the line painted last: 0 for an empty text, the
    // length before any paint. Kept inside the text and on a boundary when the text changed
    // after that paint.
    std::size_t hit_test(float x) const;
    // While dragging: extends the selection to the offset at window x. False when not dragging.
    bool drag_to(float x);
    // Writes the selected text to the clipboard; nothing for an empty selection.
    void copy(gui::Platform& platform) const;

    // The caret keys, backspace, delete and the command-a, c and x shortcuts.
    KeyOutcome edit_key(const gui::Keystroke& key, gui::Platform& platform);
    // Replaces `range` (none: the selection) by `inserted` as this entry takes text.
    virtual void edit_replace(std::optional<ByteRange> range, std::string_view inserted) = 0;

    // ---- the input method's face, in UTF-16 code units of the text
    // The byte range a UTF-16 range names: ordered, cut to the text, its ends on code points.
    ByteRange bytes_of(gui::Utf16Range range) const;
    gui::Utf16Range utf16_of(ByteRange range) const;
    // The rectangle of `range` on the painted line inside `element`; none before a paint.
    std::optional<gui::Bounds> bounds_of(ByteRange range, gui::Bounds element) const;

    // The entry's line shaped in the frame's text style: `display` in `color`, a caret at x of
    // `caret` (0 when none), and `selected` when given and not empty, both in `accent`.
    PrepaintState prepaint_line(gui::Frame& frame, gui::Bounds bounds, std::string_view display,
                                gui::Rgba color, std::optional<std::size_t> caret,
                                std::optional<ByteRange> selected, gui::Rgba accent) const;
    // The box of an entry's view: `id`, the container's whole width, the text pointer.
    static gui::Div line_box(const char* id);
    // An entry's box: the container's whole width, one line of the frame's line height.
    static gui::Style line_style(const gui::Frame& frame);
    // Paints it: the selection under the text, the line, the caret above it.
    static void paint_line(gui::Frame& frame, gui::Bounds bounds, const PrepaintState& state, bool selection,
                           bool caret);

protected:
    // Sets the text and puts the caret after `caret` (no notification).
    void set_text(std::string text, ByteRange selection);
    // `range` (none: the selection) ordered, cut to the text and on code points.
    ByteRange replaced_range(std::optional<ByteRange> range) const;
    // The largest boundary at or before `offset`, within the text.
    std::size_t floor_boundary(std::size_t offset) const;
};

}  // namespace velmora::ui
