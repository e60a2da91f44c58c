/*
 * Turns label and value pairs into flex rows, one box with two children for each pair, and returns
 * them type-erased.
 */
#include "app/ui/widgets/inspection_rows.hpp"

#include <string>
#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/surfaces.hpp"

namespace velmora::import_sheet {

std::vector<gui::AnyElement> inspection_rows(std::vector<import::InspectionRow> rows, const Theme& theme) {
    std::vector<gui::AnyElement> out;
    out.reserve(rows.size());
    for (import::InspectionRow& row : rows) {
        gui::Div box;
        // Baseline alignment keeps both texts on one line even where their fonts or sizes differ.
        box.style.align_items = gui::Align::Baseline;
        box.style.justify = gui::Justify::SpaceBetween;
        box.style.gap_x = theme.spacing(3);
        box.style.gap_y = theme.spacing(3);
        box.style.padding.left = theme.spacing(4);
        box.style.padding.right = theme.spacing(4);
        box.child(ui::silk(row.label, theme));

        gui::Div value;
        value.style.text.family = std::string(theme.mono_font());
        value.style.text.size = gui::FontSize::px(theme.text_size(2));
        value.style.text.color = theme.text();
        value.style.overflow_x = gui::Overflow::Hidden;
        value.style.overflow_y = gui::Overflow::Hidden;
        // Without wrapping, a long value stays one line, so the end truncation has something to
        // cut.
        value.style.text.wrap = false;
        value.style.text.truncate = gui::Truncate::End;
        // Moves the string out of the by-value `rows`, hence the non-const loop reference.
        value.child(gui::text(std::move(row.value)));
        box.child(std::move(value));
        out.emplace_back(std::move(box));
    }
    return out;
}

}  // namespace velmora::import_sheet
