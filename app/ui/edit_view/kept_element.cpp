/*
 * Forwards each drawing stage to the shared kept element, which must be laid out as a root at the
 * new size before it is prepainted at its origin and painted.
 */
#include "app/ui/edit_view/kept_element.hpp"

#include "gui/core/frame.hpp"

namespace velmora::ui {

gui::Style KeptElement::request_layout(gui::Frame&) { return place_; }

void KeptElement::prepaint(gui::Frame& frame, gui::Bounds bounds) {
    frame.layout_as_root(*element_, bounds.size);
    frame.prepaint_at(*element_, bounds.origin);
}

void KeptElement::paint(gui::Frame& frame, gui::Bounds) { frame.paint(*element_); }

bool KeptElement::reset_for_reuse() { return gui::Frame::reset_element(*element_); }

bool ready_again(gui::AnyElement& element) { return gui::Frame::reset_element(element); }

}  // namespace velmora::ui
