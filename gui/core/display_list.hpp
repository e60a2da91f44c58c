// The display list of one frame: the drawing operations in paint order, each tagged with
// the innermost identified element that made it, and the path builder for vector shapes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gui/core/color.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/geometry.hpp"

namespace velmora::gui {

struct ShapedLine;

// A rectangle with per-side borders (drawn inside the bounds) and per-corner radii.
struct Quad {
    Bounds bounds;
    Rgba fill;
    Edges<float> border;
    Rgba border_color;
    Corners<float> radii;
};

// One shaped line with the top-left corner of its line box at `origin`; the baseline
// lies half the leading plus the ascent below it.
struct TextLine {
    std::shared_ptr<const ShapedLine> line;
    Point origin;
    float line_height = 0;
    Rgba color;
};

struct Subpath {
    std::vector<Point> points;
    bool closed = false;
};

struct Path {
    std::vector<Subpath> subpaths;
};

struct Fill {};
struct Stroke {
    float width = 1;
    std::vector<float> dash;  // on, off, on, off … lengths; empty: solid
};

struct PathOp {
    Path path;
    std::variant<Fill, Stroke> paint;
    Rgba color;
};

// An icon from the App's asset source, rotated about its centre by `rotation` radians.
struct IconOp {
    std::string asset;
    Bounds bounds;
    Rgba tint;
    float rotation = 0;
};

// Clips nest: what is drawn until the matching pop is cut to every pushed rectangle.
struct PushClip {
    Bounds bounds;
};
struct PopClip {};
// Opacity layers nest and multiply.
struct PushOpacity {
    float opacity = 1;
};
struct PopOpacity {};

using DisplayOp = std::variant<Quad, TextLine, PathOp, IconOp, PushClip, PopClip, PushOpacity, PopOpacity>;

class DisplayList {
public:
    static constexpr std::uint32_t kNoElement = 0xFFFFFFFFu;

    struct Item {
        DisplayOp op;
        std::uint32_t element = kNoElement;  // index into elements()
    };

    void clear();
    // Swaps the element ids with `other` (the items stay).
    void swap_elements(std::vector<GlobalElementId>& other) { elements_.swap(other); }
    // Index of an element id in this list, adding it when it is not among the latest.
    std::uint32_t intern(const GlobalElementId& id);
    // Index of a new entry for an element id.
    std::uint32_t add_element(GlobalElementId id);
    void push(DisplayOp op, std::uint32_t element);
    // A quad, written into its item in place (a list holds tens of thousands).
    void push(const Quad& quad, std::uint32_t element);

    const std::vector<Item>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    // The id that made an item; none for ops outside every identified element.
    const GlobalElementId* element_of(const Item& item) const {
        return item.element == kNoElement ? nullptr : &elements_[item.element];
    }
    const std::vector<GlobalElementId>& elements() const { return elements_; }

private:
    std::vector<Item> items_;
    std::vector<GlobalElementId> elements_;
};

struct PathError {
    std::string display() const { return "the path has a coordinate that is not finite"; }
};

// Builds a path of one or more sub-paths: move_to starts one, line_to extends it (starting
// one at the point when none is open), close closes it.
class PathBuilder {
public:
    PathBuilder& move_to(Point p);
    PathBuilder& line_to(Point p);
    PathBuilder& close();
    // The path (the builder is left empty); fails when any coordinate is not finite.
    std::expected<Path, PathError> build();

private:
    Path path_;
    bool open_ = false;
};

}  // namespace velmora::gui
