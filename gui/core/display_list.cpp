/*
 * Keeps the table of element ids that drawing items refer to by index, and builds vector paths
 * point by point.
 */
#include "gui/core/display_list.hpp"

#include <cmath>
#include <utility>

namespace velmora::gui {

void DisplayList::clear() {
    items_.clear();
    elements_.clear();
}

std::uint32_t DisplayList::intern(const GlobalElementId& id) {
    // Ops come in runs from one element: the latest ids are checked first.
    const std::size_t n = elements_.size();
    // Only the latest four are compared, so an id can have several entries: with A to E stored, B
    // gives 1 but A is added again as 5.
    for (std::size_t k = 0; k < n && k < 4; ++k) {
        if (elements_[n - 1 - k] == id) return static_cast<std::uint32_t>(n - 1 - k);
    }
    elements_.push_back(id);
    return static_cast<std::uint32_t>(elements_.size() - 1);
}

std::uint32_t DisplayList::add_element(GlobalElementId id) {
    elements_.push_back(std::move(id));
    return static_cast<std::uint32_t>(elements_.size() - 1);
}

PathBuilder& PathBuilder::move_to(Point p) {
    path_.subpaths.push_back({{p}, false});
    open_ = true;
    return *this;
}

PathBuilder& PathBuilder::line_to(Point p) {
    // After close, this starts a new sub-path at p, not at the closed one's first point.
    if (!open_) return move_to(p);
    path_.subpaths.back().points.push_back(p);
    return *this;
}

PathBuilder& PathBuilder::close() {
    if (open_) path_.subpaths.back().closed = true;
    open_ = false;
    return *this;
}

std::expected<Path, PathError> PathBuilder::build() {
    // Checked before anything is moved out: on failure the builder keeps its points.
    for (const Subpath& s : path_.subpaths) {
        for (const Point& p : s.points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::unexpected(PathError{});
        }
    }
    open_ = false;
    return std::exchange(path_, Path{});
}

}  // namespace velmora::gui
