// Retained painting: DamageTracker compares each frame's display list with the last one, op
// by op (element id, content and the clips and opacity around it), and repaints only the
// damaged rectangles on a surface it keeps; ops that meet no damage are not rasterised again.
//
// The surface is painted in tiles of kTileSize device pixels, each on its own surface with
// the ops that meet it, and damage is rounded out to whole tiles. A tile's pixels then do not
// depend on what else is repainted: Cairo composites an op that crosses a clip or a surface
// edge through paths that round differently (by a few levels), so repainting an arbitrary
// rectangle would not equal a full repaint. render_image is the full repaint, tile by tile.
// Within a damaged tile, only the pixels that changed are copied from the tile's surface,
// so the ops that cannot reach them are left out; so are the ops under an opaque square quad
// that paints every pixel of the tile (the tile is then not cleared first), and the clips (with
// what they hold) that do not reach the tile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/core/display_list.hpp"
#include "gui/render/png.hpp"

struct _cairo_surface;

namespace velmora::gui::render {

class CairoPainter;

// A rectangle of device pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

inline constexpr int kTileSize = 64;

// The whole list on a transparent image of viewport × scale pixels.
Image render_image(const CairoPainter& painter, const DisplayList& list, Size viewport, float scale);

class DamageTracker {
public:
    DamageTracker(const CairoPainter& painter, Size viewport, float scale);
    ~DamageTracker();
    DamageTracker(const DamageTracker&) = delete;
    DamageTracker& operator=(const DamageTracker&) = delete;

    // Brings the retained surface up to `list` and returns the rectangles repainted (the
    // whole surface the first time and after invalidate()).
    const std::vector<PixelRect>& paint(const DisplayList& list);
    void invalidate();

    Image image() const;
    // The retained surface (device pixels, premultiplied ARGB32), for a window to show.
    _cairo_surface* surface() const;
    // Ops rasterised by the last paint.
    std::size_t last_drawn() const { return drawn_; }

private:
    // A drawing op's ink cut to its clips, in device pixels: the floor of its left and top and
    // the ceiling of its right and bottom (not yet held to the surface), and whether its size
    // is positive (`draws`) or not shown to be empty (`damages`; a NaN size is neither).
    struct InkSpan {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        bool damages = false;
        bool draws = false;
    };
    InkSpan span_of(const Bounds& b) const;
    struct Surface;
    const CairoPainter& painter_;
    float scale_;
    int width_;
    int height_;
    std::unique_ptr<Surface> surface_;
    // The table that counts the op keys of the last list and this one, kept between paints.
    struct KeyTable;
    std::unique_ptr<KeyTable> key_table_;
    std::vector<std::uint32_t> key_slots_;
    std::vector<std::uint64_t> last_keys_;
    std::vector<InkSpan> last_ink_;
    // Lists of each paint kept for the next, which fills them again.
    std::vector<std::uint64_t> spare_keys_;
    std::vector<InkSpan> spare_ink_;
    std::vector<std::uint64_t> element_hash_;
    std::vector<char> element_hashed_;
    std::vector<std::optional<Bounds>> item_ink_;
    bool valid_ = false;
    void paint_tile(const DisplayList& list, int tx, int ty);
    // The tile (column, row) of the surface at device pixel (x, y), as one index.
    std::size_t tile_of(int x, int y) const;
    // Per tile of the surface: the damaged pixels inside it, before rounding out to tiles
    // (within a tile only ops meeting these are drawn and only these pixels are copied to the
    // surface), and the items that may meet them (in list order, every clip and opacity marker
    // among them); filled for damaged tiles.
    std::vector<std::vector<PixelRect>> tile_pieces_;
    std::vector<std::vector<std::uint32_t>> tile_items_;
    // Per tile: one past the index of the last item that paints every pixel of it opaquely
    // (the items that draw before it are left out), 0 for none.
    std::vector<std::uint32_t> tile_cover_;
    std::vector<PixelRect> damage_;
    std::size_t drawn_ = 0;
};

}  // namespace velmora::gui::render
