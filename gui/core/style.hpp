// Element styles: flex layout (a subset of CSS Flexbox with its defaults), sizes,
// spacing, positioning, overflow, look, pointer behaviour, and the inherited text style.
#pragma once

#include <optional>
#include <string>

#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"

namespace velmora::gui {

// A length: automatic, pixels, or a fraction of the containing box (0.25 is 25 %).
struct Length {
    enum class Kind { Auto, Px, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;

    static constexpr Length autos() { return {}; }
    static constexpr Length px(float v) { return {Kind::Px, v}; }
    static constexpr Length fraction(float f) { return {Kind::Fraction, f}; }
    static constexpr Length percent(float p) { return {Kind::Fraction, p / 100.0f}; }
    static constexpr Length full() { return {Kind::Fraction, 1.0f}; }
    bool is_auto() const { return kind == Kind::Auto; }
    // Pixels against `base`; none when automatic, or a fraction of an unknown base.
    std::optional<float> resolve(std::optional<float> base) const {
        if (kind == Kind::Px) return value;
        if (kind == Kind::Fraction && base) return *base * value;
        return std::nullopt;
    }
    bool operator==(const Length&) const = default;
};

inline constexpr Length px(float v) { return Length::px(v); }
inline constexpr Length percent(float p) { return Length::percent(p); }
inline constexpr Length fraction(float f) { return Length::fraction(f); }

struct Sizes {
    Length width;
    Length height;
    bool operator==(const Sizes&) const = default;
};

enum class FlexDirection { Row, Column };
enum class FlexWrap { NoWrap, Wrap };
enum class Align { Start, Center, End, Stretch, Baseline };
enum class Justify { Start, Center, End, SpaceBetween };
enum class Position { Relative, Absolute };
enum class Overflow { Visible, Hidden, Scroll };
// The pointer shapes: arrow, hand, text beam, east-west and north-south resize, column
// resize, crosshair and open hand.
enum class Cursor {
    Default,
    PointingHand,
    IBeam,
    ResizeLeftRight,
    ResizeUpDown,
    ResizeColumn,
    Crosshair,
    Grab
};
enum class Truncate { None, End, Start };

// A font size in pixels or in rems (times the window's rem size).
struct FontSize {
    float value = 0;
    bool rems = false;
    static constexpr FontSize px(float v) { return {v, false}; }
    static constexpr FontSize rem(float v) { return {v, true}; }
    float pixels(float rem_size) const { return rems ? value * rem_size : value; }
    bool operator==(const FontSize&) const = default;
};

// A line height in pixels or as a multiple of the font size.
struct LineHeight {
    float value = 0;
    bool relative = false;
    static constexpr LineHeight px(float v) { return {v, false}; }
    static constexpr LineHeight times(float f) { return {f, true}; }
    float pixels(float font_size) const { return relative ? value * font_size : value; }
    bool operator==(const LineHeight&) const = default;
};

// Text settings an element sets for itself and its descendants; unset ones are inherited.
struct TextStyleRefinement {
    std::optional<std::string> family;
    std::optional<FontSize> size;
    std::optional<Rgba> color;
    std::optional<bool> wrap;  // false: "nowrap"
    std::optional<Truncate> truncate;
    std::optional<LineHeight> line_height;
    bool operator==(const TextStyleRefinement&) const = default;
};

// The text style in force: what the refinements of the ancestors make of the window's own.
struct TextStyle {
    std::string family;
    FontSize size;
    Rgba color;
    bool wrap = true;
    Truncate truncate = Truncate::None;
    std::optional<LineHeight> line_height;  // none: the window's line height for the size

    // The window default (see conventions.hpp).
    static TextStyle window_default();
    TextStyle refined(const TextStyleRefinement& r) const;
    float font_px(float rem_size) const { return size.pixels(rem_size); }
    // Line height in pixels: the style's own, else kLineHeightFactor times the font size.
    float line_px(float rem_size) const;
    bool operator==(const TextStyle&) const = default;
};

// What changes while an element is hovered or pressed.
struct StyleRefinement {
    std::optional<Rgba> background;
    std::optional<Rgba> border_color;
    std::optional<Rgba> text_color;
    std::optional<float> opacity;
    bool operator==(const StyleRefinement&) const = default;
};

struct Style {
    // Flex container
    FlexDirection direction = FlexDirection::Row;
    FlexWrap wrap = FlexWrap::NoWrap;
    Align align_items = Align::Stretch;
    Justify justify = Justify::Start;
    float gap_x = 0;  // between items of a row (and between columns of a wrapped column)
    float gap_y = 0;  // between items of a column (and between lines of a wrapped row)

    // Flex item
    float grow = 0;
    float shrink = 1;
    Length basis;  // auto, px, % of the container's main size
    std::optional<Align> align_self;

    // Size (border box); a max of auto means none. An auto min is the CSS automatic
    // minimum: the content's minimum size, or 0 when overflow is not visible.
    Sizes size;
    Sizes min_size;
    Sizes max_size;
    Edges<float> padding;
    Edges<float> margin;  // may be negative

    Position position = Position::Relative;
    Edges<Length> inset;  // auto: not set
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;

    // Look
    std::optional<Rgba> background;
    float opacity = 1;
    Edges<float> border_widths;
    Rgba border_color;
    Corners<float> radii;  // 9999 makes a disc

    // Pointer
    std::optional<Cursor> cursor;
    bool block_mouse = false;  // hides what lies below from the pointer
    bool no_pointer = false;   // takes no part in hit testing

    std::optional<StyleRefinement> hover;
    std::optional<StyleRefinement> pressed;

    TextStyleRefinement text;

    // Common shapes.
    void size_full() { size = {Length::full(), Length::full()}; }
    void flex_1() { grow = 1, shrink = 1, basis = px(0); }
    void flex_none() { grow = 0, shrink = 0, basis = Length{}; }
    void apply(const StyleRefinement& r);
    bool operator==(const Style&) const = default;
};

}  // namespace velmora::gui
