/*
 * Stacks rows from the top down and finds the ones at a position, within a band or inside a
 * scrolled view. push() makes each row start where the last one ended, and at() and visible()
 * depend on that order for their binary searches. Changing a row's height in place would break it
 * for the rows below.
 */
#include "model/editor/row_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::editor {

float track_header_height(std::uint8_t step) {
    static constexpr std::array<float, 5> kHeights{24.0f, 72.0f, 108.0f, 160.0f, 240.0f};
    return kHeights[std::min<std::size_t>(step, kHeights.size() - 1)];
}

void RowLayout::push(Row row) {
    // Any top the caller set is overwritten. The total must be read before the row is added.
    row.top = total();
    rows.push_back(std::move(row));
}

const Row* RowLayout::at(float y) const {
    // Rows are sorted and contiguous: the first whose bottom lies above y.
    const auto it =
        std::upper_bound(rows.begin(), rows.end(), y, [](float v, const Row& r) { return v < r.bottom(); });
    // The search yields the first row ending below y, so this rejects a y above the first row. A
    // NaN compares false throughout and ends at rows.end().
    if (it == rows.end() || !(it->top <= y)) return nullptr;
    return &*it;
}

std::vector<TrackId> RowLayout::tracks_between(float y1, float y2) const {
    const float lo = std::min(y1, y2);
    const float hi = std::max(y1, y2);
    std::vector<TrackId> out;
    for (const Row& r : rows) {
        // Touching an edge is not overlap. Rows sharing a track, such as a header and its lanes,
        // add it once.
        if (r.top < hi && r.bottom() > lo && std::find(out.begin(), out.end(), r.track) == out.end()) {
            out.push_back(r.track);
        }
    }
    return out;
}

VisibleRows RowLayout::visible(float top, float bottom) const {
    const float gap = bottom - top;
    const float extent = std::isnan(gap) ? 0.0f : std::max(gap, 0.0f);
    const float all = total();
    // Stops where the last row meets the bottom of the view: with 500 points of rows and a view
    // from 300 to 700, the scroll becomes 500 - 400 = 100.
    const float scroll = std::isnan(top) ? 0.0f : std::clamp(top, 0.0f, std::max(all - extent, 0.0f));
    const auto first_it =
        std::partition_point(rows.begin(), rows.end(), [&](const Row& r) { return r.bottom() <= scroll; });
    const auto end_it =
        std::partition_point(rows.begin(), rows.end(), [&](const Row& r) { return r.top < scroll + extent; });
    const auto first = static_cast<std::size_t>(first_it - rows.begin());
    const auto end = static_cast<std::size_t>(end_it - rows.begin());
    VisibleRows v;
    v.first = first;
    if (end > first) {
        v.rows = std::span<const Row>(rows).subspan(first, end - first);
        v.above = rows[first].top;
        v.below = std::max(all - v.rows.back().bottom(), 0.0f);
    } else {
        // No rows, or a view without height on a row boundary, gives an empty span; above and
        // below still add up to the total.
        v.rows = std::span<const Row>(rows).subspan(std::min(end, rows.size()), 0);
        v.above = std::min(scroll, all);
        v.below = std::max(all - v.above, 0.0f);
    }
    return v;
}

}  // namespace velmora::editor
