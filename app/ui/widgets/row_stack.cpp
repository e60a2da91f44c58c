/*
 * Shows a long list by building only the rows in view. Layout claims the full height, prepaint
 * cuts the content mask down to a band and asks the supplier for rows only when that band has
 * changed, and paint draws what prepaint placed, so it must come after it. Between frames
 * reset_for_reuse readies the held rows or forgets the band, which forces a new request.
 */
#include "app/ui/widgets/row_stack.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/error.hpp"
#include "gui/core/frame.hpp"

namespace velmora::ui {

// With a mask from 100 to 500, a stack top at -200 and a height of 1000 the band is 300 to 700. A
// stack outside the mask gets an empty band, not an inverted one. NaN is replaced because it would
// make a band differ from itself.
Band visible_band(gui::Bounds mask, float stack_top, float content_height) {
    float top = mask.top() - stack_top;
    if (std::isnan(top) || top < 0) top = 0;
    float bottom = std::min(mask.bottom() - stack_top, content_height);
    if (std::isnan(bottom) || bottom < top) bottom = top;
    return {top, bottom};
}

RowStack::RowStack(gui::Window& window, gui::App& app, RowSupplier supplier, float content_height)
    : RowStack(window, app,
               KeepingRowSupplier([supplier = std::move(supplier)](gui::Window& w, gui::App& a, float top,
                                                                   float bottom, const std::vector<float>&) {
                   return supplier(w, a, top, bottom);
               }),
               content_height) {}

gui::Style RowStack::request_layout(gui::Frame&) {
    gui::Style style;
    style.size = {gui::Length::full(), gui::Length::px(content_height_)};
    return style;
}

void RowStack::prepaint(gui::Frame& frame, gui::Bounds bounds) {
    invariant(!prepainted_ && static_cast<bool>(supplier_), "prepaint happens once a frame");
    prepainted_ = true;
    const Band band = visible_band(frame.content_mask(), bounds.top(), content_height_);
    if (band_ != band) {
        // Rows of the band before are offered for keeping only while they are reusable.
        std::vector<StackRow> held = band_ ? std::move(rows_) : std::vector<StackRow>{};
        // The supplier may have given its rows in any order, but the binary search below needs
        // them sorted by offset.
        std::sort(held.begin(), held.end(), [](const StackRow& a, const StackRow& b) { return a.y < b.y; });
        std::vector<float> offsets;
        offsets.reserve(held.size());
        for (const StackRow& row : held) offsets.push_back(row.y);
        rows_ = supplier_(window_, app_, band.top, band.bottom, offsets);
        for (StackRow& row : rows_) {
            if (!row.kept) continue;
            // Offsets are compared exactly, so the supplier must hand back a held offset
            // unchanged, and for one row only, as the element is moved out.
            const auto it = std::lower_bound(held.begin(), held.end(), row.y,
                                             [](const StackRow& r, float y) { return r.y < y; });
            invariant(it != held.end() && it->y == row.y && it->height == row.height,
                      "a kept row is one the stack holds");
            row.element = std::move(it->element);
            row.kept = false;
        }
        band_ = band;
    }
    // Runs for unchanged rows too, since the stack may have moved or changed its width.
    for (StackRow& row : rows_) {
        frame.layout_as_root(row.element, {bounds.size.width, row.height});
        frame.prepaint_at(row.element, {bounds.left(), bounds.top() + row.y});
    }
}

void RowStack::paint(gui::Frame& frame, gui::Bounds) {
    for (StackRow& row : rows_) frame.paint(row.element);
}

bool RowStack::reset_for_reuse() {
    prepainted_ = false;
    for (StackRow& row : rows_) {
        if (!gui::Frame::reset_element(row.element)) {
            band_.reset();  // built afresh in the next prepaint
            break;
        }
    }
    return true;
}

}  // namespace velmora::ui
