// The arrangement's rows from top to bottom (track headers, automation lanes,
// folders' closing rows) with their vertical positions, and the hit-testing and
// visibility queries the views answer pointer positions and scrolling with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/editor/binding_ref.hpp"
#include "model/ids.hpp"

namespace velmora::editor {

// Heights in points.
inline constexpr float kLaneHeight = 48.0f;  // a newly shown lane
inline constexpr float kLaneMinHeight = 24.0f;
inline constexpr float kLaneMaxHeight = 240.0f;
inline constexpr float kFolderEndHeight = 14.0f;
inline constexpr float kDefaultTrackHeight = 72.0f;  // height step 1

// A track header's height for a height step 0..4 (larger steps take the last).
float track_header_height(std::uint8_t step);

struct Row {
    enum class Kind : std::uint8_t { Lane, Header, FolderEnd };
    using enum Kind;

    Kind kind = Kind::Header;
    BindingRef lane;    // Lane only
    TrackId track = 0;  // for FolderEnd the folder
    std::uint64_t depth = 0;
    float top = 0.0f;
    float height = 0.0f;

    float bottom() const { return top + height; }
    friend bool operator==(const Row&, const Row&) = default;
};

// The rows a view draws for a scroll position, with the space above and below them.
struct VisibleRows {
    std::span<const Row> rows;
    std::size_t first = 0;
    float above = 0.0f;
    float below = 0.0f;
};

// Contiguous rows: the first starts at 0, each next one where the previous ends.
struct RowLayout {
    std::vector<Row> rows;

    // Adds a row at the bottom.
    void push(Row row);
    float total() const { return rows.empty() ? 0.0f : rows.back().bottom(); }

    // The first row with top ≤ y < bottom.
    const Row* at(float y) const;
    // The tracks of the rows overlapping the band between y1 and y2, each once,
    // in row order.
    std::vector<TrackId> tracks_between(float y1, float y2) const;
    // The rows seen between `top` and `bottom`, the scroll position held inside
    // the layout.
    VisibleRows visible(float top, float bottom) const;
};

}  // namespace velmora::editor
