/*
 * Turns positions and key ranges into the panel's repeated visual pieces. key_strip asks key_cell
 * for the look of each pitch and copies it onto a box, control_row gathers finished controls, and
 * marked_region works on plain numbers alone. Nothing here keeps state between calls.
 */
#include "app/ui/chain_panel/chain_rows.hpp"

#include <utility>

#include "app/shell/theme.hpp"

namespace velmora::ui {

// Three passes settle shared borders. With ranges 0..2 and 2..4, position 2 goes to the second
// region, and position 4, which neither contains, goes to the second by its end. An empty range
// such as 2..2 contains nothing, so the first pass can never pick it.
std::optional<std::size_t> marked_region(std::span<const devices::SpineRange> ranges,
                                         std::optional<std::size_t> at) {
    if (!at) return std::nullopt;
    const std::size_t h = *at;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].start <= h && h < ranges[i].end) return i;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].start == h) return i;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].end == h) return i;
    return std::nullopt;
}

KeyCell key_cell(std::uint8_t k, int low, int high, const Theme& theme) {
    KeyCell c;
    // Pitch classes count from C at 0: pitch 60 gives 0, a C with a border, and 61 gives 1, a
    // black key.
    const int cls = k % 12;
    c.black = cls == 1 || cls == 3 || cls == 6 || cls == 8 || cls == 10;
    c.in_range = low <= k && k <= high;
    c.c_border = cls == 0;
    if (c.black) {
        c.colour = c.in_range ? theme.shade() : gui::with_alpha_scaled(theme.shade(), 0.45f);
        c.height = theme.scaled(13.0f);
    } else {
        c.colour = gui::with_alpha_scaled(theme.pale(), c.in_range ? 0.34f : 0.08f);
        c.height = theme.scaled(20.0f);
    }
    return c;
}

gui::Div key_strip(int low, int high, const Theme& theme) {
    gui::Div strip;
    strip.id = gui::ElementId("key-strip");
    strip.style.direction = gui::FlexDirection::Row;
    // Start alignment hangs the shorter black keys from the top edge, 13 against 20 points before
    // scaling.
    strip.style.align_items = gui::Align::Start;
    strip.style.size.width = gui::Length::full();
    for (int k = 0; k < 128; ++k) {
        const KeyCell c = key_cell(static_cast<std::uint8_t>(k), low, high, theme);
        gui::Div cell;
        cell.style.flex_1();
        cell.style.size.height = gui::px(c.height);
        cell.style.background = c.colour;
        if (c.c_border) {
            cell.style.border_widths.left = 1;
            cell.style.border_color = theme.screen_rule();
        }
        strip.child(std::move(cell));
    }
    return strip;
}

gui::Div control_row(std::vector<gui::AnyElement> controls, const Theme& theme) {
    gui::Div row;
    row.style.direction = gui::FlexDirection::Row;
    row.style.align_items = gui::Align::Start;
    row.style.justify = gui::Justify::Center;
    row.style.gap_x = theme.spacing(3);
    for (auto& c : controls) row.child(std::move(c));
    return row;
}

}  // namespace velmora::ui
