#include "app/ui/widgets/row_stack.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/error.hpp"
#include "gui/core/frame.hpp"

namespace velmora::ui {

Band visible_band(gui::Bounds mask, float stack_top, float content_height) {
    float top = mask.top() - stack_top;
    if (std::isnan(top) || top < 0) top = 0;
    float bottom = std::min(mask.bottom() - stack_top, content_height);
    if (std::isnan(bottom) || bottom < top) bottom = top;
    return {top, bottom};
}

gui::Style RowStack::request_layout(gui::Frame&) {
    gui::Style style;
    style.size = {gui::Length::full(), gui::Length::px(content_height_)};
    return style;
}

void RowStack::prepaint(gui::Frame& frame, gui::Bounds bounds) {
    invariant(static_cast<bool>(supplier_), "prepaint happens once");
    const Band band = visible_band(frame.content_mask(), bounds.top(), content_height_);
    RowSupplier supplier = std::exchange(supplier_, nullptr);
    for (StackRow& row : supplier(window_, app_, band.top, band.bottom)) {
        frame.layout_as_root(row.element, {bounds.size.width, row.height});
        frame.prepaint_at(row.element, {bounds.left(), bounds.top() + row.y});
        rows_.push_back(std::move(row.element));
    }
}

void RowStack::paint(gui::Frame& frame, gui::Bounds) {
    for (gui::AnyElement& row : rows_) frame.paint(row);
}

}  // namespace velmora::ui
