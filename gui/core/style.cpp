/*
 * Layers optional overrides onto full styles: refined returns a changed copy and leaves the
 * inherited style intact, while apply overwrites the Style in place.
 */
#include "gui/core/style.hpp"

#include "gui/core/conventions.hpp"

namespace velmora::gui {

TextStyle TextStyle::window_default() {
    TextStyle s;
    s.family = std::string(conventions::kDefaultFontFamily);
    s.size = FontSize::rem(conventions::kDefaultFontSizeRems);
    s.color = kBlack;
    s.wrap = true;
    s.truncate = Truncate::None;
    return s;
}

TextStyle TextStyle::refined(const TextStyleRefinement& r) const {
    TextStyle s = *this;
    if (r.family) s.family = *r.family;
    if (r.size) s.size = *r.size;
    if (r.color) s.color = *r.color;
    if (r.wrap) s.wrap = *r.wrap;
    if (r.truncate) s.truncate = *r.truncate;
    if (r.line_height) s.line_height = *r.line_height;
    return s;
}

float TextStyle::line_px(float rem_size) const {
    const float font = font_px(rem_size);
    // A relative height follows the resolved font: times(1.5) on 2 rem at 16 px gives 48, while
    // px(20) stays 20.
    return line_height ? line_height->pixels(font) : conventions::kLineHeightFactor * font;
}

void Style::apply(const StyleRefinement& r) {
    if (r.background) background = *r.background;
    if (r.border_color) border_color = *r.border_color;
    // Goes into the text refinement, so apply must run before that is passed to
    // TextStyle::refined.
    if (r.text_color) text.color = *r.text_color;
    if (r.opacity) opacity = *r.opacity;
}

}  // namespace velmora::gui
