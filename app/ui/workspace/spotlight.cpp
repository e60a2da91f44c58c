/*
 * Darkens the window while help mode is on and leaves a clear hole over the anchored control.
 * `help_spotlight` gives nothing when the mode is off, one full dim when there is no anchor, and
 * otherwise four strips from `dim` placed around the anchor's bounds. Nothing is kept between
 * calls: each render builds the layer anew from the mode and theme it is given.
 */
#include <array>

#include "app/shell/theme.hpp"
#include "app/ui/workspace/workspace_rows.hpp"

namespace velmora::ui {

namespace {

using gui::px;

// A dimmed rectangle placed by its four insets (auto where unset) and size.
gui::Div dim(std::size_t index, gui::Rgba shade, gui::Edges<gui::Length> inset, gui::Sizes size = {}) {
    gui::Div d;
    // The index keeps the ids of the sibling strips apart.
    d.id = gui::ElementId("help-dim", index);
    d.style.position = gui::Position::Absolute;
    d.style.inset = inset;
    d.style.size = size;
    d.style.background = shade;
    d.style.no_pointer = true;
    return d;
}

}  // namespace

std::optional<gui::Div> help_spotlight(const help::HelpMode& mode, const Theme& theme) {
    if (!mode.on) return std::nullopt;
    const gui::Rgba shade{0, 0, 0, theme.is_dark() ? 0.55f : 0.32f};
    gui::Div layer;
    layer.id = gui::ElementId("help-spotlight");
    layer.style.position = gui::Position::Absolute;
    layer.style.inset = gui::Edges<gui::Length>::all(px(0));
    layer.style.no_pointer = true;
    if (!mode.anchor) {
        layer.child(dim(0, shade, gui::Edges<gui::Length>::all(px(0))));
        return layer;
    }
    // An anchor at (100, 50) sized 200 by 30 gives a strip 50 high above, one from y = 80 down,
    // and two 30 high beside it: 100 wide on the left, and from x = 300 on the right. They meet
    // without overlapping, as the translucent shade would look darker where two lay on each other.
    const gui::Bounds& b = *mode.anchor;
    const float x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    const gui::Length none{};
    // above, below, left of and right of the hole
    layer.child(dim(0, shade, {px(0), px(0), none, px(0)}, {gui::Length{}, px(y)}));
    layer.child(dim(1, shade, {px(y + h), px(0), px(0), px(0)}));
    layer.child(dim(2, shade, {px(y), none, none, px(0)}, {px(x), px(h)}));
    layer.child(dim(3, shade, {px(y), px(0), none, px(x + w)}, {gui::Length{}, px(h)}));
    return layer;
}

}  // namespace velmora::ui
