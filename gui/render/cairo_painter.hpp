// CairoPainter: rasterises a display list with Cairo at a device scale (1 or 2): quads with
// per-corner radii and per-side borders, text through the PangoTextSystem that shaped it,
// filled or stroked paths, icons, nested clips and opacity groups.
#pragma once

#include <cstdint>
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
    CairoPainter(const PangoTextSystem& text, SvgIcons* icons) : text_(text), icons_(icons) {}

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

private:
    const PangoTextSystem& text_;
    SvgIcons* icons_;
    mutable std::size_t drawn_ = 0;
};

}  // namespace velmora::gui::render
