// The element tree a view builds on every render: boxes with a style and children, text
// leaves, canvases, icons, deferred overlays and custom elements with their own
// request-layout, prepaint and paint phases. A Frame lays the tree out and paints it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/core/color.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/style.hpp"

namespace velmora::gui {

class Frame;
struct Div;
struct Text;
struct Canvas;
struct Icon;
struct Deferred;
class CustomElement;

// Event handlers of a box; defined by the window layer, carried through the frame to the
// element's record untouched.
struct Listeners;

namespace detail {
struct ElementState;
}

// Any element, owned. Elements live for one frame: built, laid out, prepainted once,
// painted once, dropped.
class AnyElement {
public:
    AnyElement(Div div);                                // NOLINT: elements convert implicitly
    AnyElement(Text text);                              // NOLINT
    AnyElement(Canvas canvas);                          // NOLINT
    AnyElement(Icon icon);                              // NOLINT
    AnyElement(Deferred deferred);                      // NOLINT
    AnyElement(std::unique_ptr<CustomElement> custom);  // NOLINT
    AnyElement(AnyElement&&) noexcept;
    AnyElement& operator=(AnyElement&&) noexcept;
    ~AnyElement();

private:
    friend class Frame;
    std::unique_ptr<detail::ElementState> state_;
};

// A flex box.
struct Div {
    std::optional<ElementId> id;
    Style style;
    std::vector<AnyElement> children;
    std::shared_ptr<Listeners> listeners;

    // Defined once in the frame's file: boxes are moved through every view's builders, and
    // the members' moves are too large to repeat in each of them.
    Div();
    Div(Div&&) noexcept;
    Div& operator=(Div&&) noexcept;
    ~Div();

    Div& child(AnyElement e);
};

// A text leaf in the inherited text style, measured through the frame's text system.
struct Text {
    std::string text;
};

// A box whose content is drawn by a callback with its bounds (through Frame::paint_*).
struct Canvas {
    Style style;
    std::function<void(Bounds, Frame&)> paint;
};

// A vector icon from the App's asset source, tinted and rotated about its centre.
struct Icon {
    std::string path;
    Rgba tint = kBlack;
    float rotation = 0;  // radians
    Style style;
};

// An overlay painted after the rest of the window, lowest priority first (equal ones in
// the order met). Its top-left corner is at `anchor` (window coordinates), moved to keep it
// inside the window with `margin` on every side. It takes no room where it is placed.
struct Deferred {
    AnyElement child;
    Point anchor;
    int priority = 0;
    float margin = 0;
};

// An element with phases of its own. request_layout gives the style of its box (a leaf in
// the layout tree); prepaint runs exactly once per frame with the final bounds and may lay
// out and prepaint child elements as roots of their own; paint draws.
class CustomElement {
public:
    virtual ~CustomElement() = default;
    virtual std::optional<ElementId> id() const { return std::nullopt; }
    virtual Style request_layout(Frame& frame) = 0;
    virtual void prepaint(Frame& frame, Bounds bounds) = 0;
    virtual void paint(Frame& frame, Bounds bounds) = 0;
    // Readies the element to be laid out, prepainted and painted again in the next frame
    // (Frame::redraw), resetting the child elements it holds with Frame::reset_element.
    // False (the default): it cannot be, and the tree is rendered afresh.
    virtual bool reset_for_reuse() { return false; }
};

// Shorthands.
inline Text text(std::string s) { return Text{std::move(s)}; }

}  // namespace velmora::gui
