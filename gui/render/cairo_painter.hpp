// CairoPainter: rasterises a display list with Cairo at a device scale (1 or 2): quads with
// per-corner radii and per-side borders, text through the PangoTextSystem that shaped it,
// filled or stroked paths, icons, nested clips and opacity groups.
//
// Rounded quads and paths of many points are costly to rasterise and are drawn again unchanged
// frame after frame (clip blocks, waveforms), often at a whole number of pixels from where they
// were. The painter keeps the pictures of such ops: each is rasterised once on a surface of its
// own, in device pixels, keyed by everything that decides its pixels (the shape relative to the
// pixel grid, colours, paint, scale), and is then composited at a whole-pixel offset. An op cut
// by a clip edge that is not on the pixel grid is rasterised directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "gui/core/display_list.hpp"

struct _cairo;

namespace velmora::gui::render {

class PangoTextSystem;
class SvgIcons;

// Where an op may put ink, in logical pixels (a conservative box: antialiasing, strokes,
// glyphs that overhang their line box and rotated icons included); none for clips and
// opacity markers.
std::optional<Bounds> op_ink_bounds(const DisplayOp& op);

class CairoPainter {
public:
    // `icons` may be null: icon ops then draw nothing.
    CairoPainter(const PangoTextSystem& text, SvgIcons* icons);
    ~CairoPainter();
    CairoPainter(const CairoPainter&) = delete;
    CairoPainter& operator=(const CairoPainter&) = delete;

    // Paints the list onto `cr`, whose user space is the window's logical pixels (the caller
    // applies the scale). With `only`, ops whose ink lies outside every rectangle (logical
    // pixels) are skipped; the caller clips to them.
    // `ink`, when given, holds op_ink_bounds of every item (in list order). `items`, when
    // given, are the indices of the items to visit, ascending: every clip and opacity marker
    // and any op that may meet `only` (an opacity layer of one borderless quad counts as that
    // quad, its three items visited together or not at all).
    void paint(_cairo* cr, const DisplayList& list, std::span<const Bounds> only = {},
               std::span<const std::optional<Bounds>> ink = {},
               std::span<const std::uint32_t> items = {}) const;

    // Ops drawn by the last paint (clips and opacity markers not counted).
    std::size_t last_drawn() const { return drawn_; }

    // Whether ops may be drawn from kept pictures and plain quads filled in place (on by
    // default); off drops the pictures and draws everything through Cairo.
    void keep_pictures(bool on) const;
    // Whether a small rounded quad wide enough is composited from kept pictures of its two ends
    // with its middle filled between them (on by default), so that one whose width alone
    // changed is not rasterised again; off keeps a picture of each whole quad (the same pixels).
    void split_wide_pictures(bool on) const;
    // Pictures kept, and the bytes they take (their pixels and what holds them, a picture
    // kept under two keys counted twice); at most kPictureBytes are kept.
    std::size_t kept_pictures() const;
    std::size_t kept_picture_bytes() const;
    static constexpr std::size_t kPictureBytes = std::size_t{48} << 20;

    struct Pictures;

private:
    const PangoTextSystem& text_;
    SvgIcons* icons_;
    mutable std::size_t drawn_ = 0;
    std::unique_ptr<Pictures> pictures_;
};

}  // namespace velmora::gui::render
