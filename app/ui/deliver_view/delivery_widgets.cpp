/*
 * Turns delivery values into label strings and free-standing gui::Div trees that the caller moves
 * into its own tree. The text functions feed the widgets: sheet_key_label supplies both the
 * caption and part of the element id in field, severity_label fills severity_chip, and
 * summary_text joins the count and size texts. Two local helpers carry the shared look, a centred
 * row and single-line mono text, and by_scale picks widths from the four-entry tables. Presses
 * leave as actions: field and quick_start attach theirs through dispatch_and_stop, while
 * finding_key comes back without one, so its caller has to attach it.
 */
#include "app/ui/deliver_view/delivery_widgets.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"

namespace velmora::ui::deliver {

namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kFieldKeyMinWidths{99, 112, 129, 148};
// Fixed widths keep the messages beside the chips aligned whatever word a chip holds. The key
// indents in finding_row are 4 or 5 larger than these at each scale (30 against 34 by default), so
// the two tables change together.
constexpr std::array<float, 4> kSeverityChipWidths{26, 30, 35, 40};

// Touches only the text fields, so it can be applied to a style whose layout is already set. It
// turns wrapping off; a caller that wants wrapped text must turn it on again afterwards, as
// quick_start does.
void delivery_widget_text(gui::Style& s, const Theme& theme, std::size_t step, gui::Rgba colour) {
    s.text.family = std::string(theme.mono_font());
    s.text.size = gui::FontSize::px(theme.text_size(step));
    s.text.color = colour;
    s.text.wrap = false;
}

// Sets no width and no flex behaviour, so callers that must not shrink or must fill their parent
// add that themselves.
gui::Div delivery_widget_line(float gap) {
    gui::Div line;
    line.style.direction = gui::FlexDirection::Row;
    line.style.align_items = gui::Align::Center;
    line.style.gap_x = gap;
    return line;
}

}  // namespace

// The returned view points at a literal and stays valid for the whole run. The labels are more
// than captions: field builds element ids from them, so two keys of one artifact must not share a
// label.
std::string_view sheet_key_label(delivery::SheetKey key) {
    using K = delivery::SheetKey;
    // Without a default case, a compiler that warns about unhandled enumerators can point at a
    // newly added key.
    switch (key) {
        case K::Enabled: return "on";
        case K::Source: return "source";
        case K::Span: return "range";
        case K::Handles: return "handles";
        case K::Tail: return "tail";
        case K::Container: return "container";
        case K::Depth: return "depth";
        case K::Dither: return "dither";
        case K::Layout: return "layout";
        case K::OnCollision: return "if file exists";
        case K::MasterChain: return "master chain";
        case K::Loudness: return "loudness";
        case K::Normalize: return "normalize";
    }
    // Reached only when the key holds a value that none of the cases names.
    return "";
}

// The word shown for Block is "FAIL", so the enumerator and the text on screen differ.
std::string_view severity_label(delivery::FindingLevel level) {
    switch (level) {
        case delivery::FindingLevel::Pass: return "PASS";
        case delivery::FindingLevel::Warn: return "WARN";
        case delivery::FindingLevel::Block: return "FAIL";
    }
    return "";
}

std::string file_count_text(std::size_t count) {
    if (count == 0) return "no files";
    if (count == 1) return "1 file";
    return fmt::format("{} files", count);
}

// The unit is picked from the exact byte count, before rounding: 1,540,000,000 gives "1.5 GB",
// while 999,999,999 is still below the GB limit and prints as "1000 MB". Units are decimal, not
// powers of 1024.
std::string size_text(std::optional<std::uint64_t> bytes) {
    // An unknown size is kept apart from a known size of zero, which prints as "0 kB".
    if (!bytes) return "\u2014";
    const auto b = static_cast<double>(*bytes);
    if (*bytes >= 1'000'000'000u) return fmt::format("{:.1f} GB", b / 1e9);
    if (*bytes >= 1'000'000u) return fmt::format("{:.0f} MB", b / 1e6);
    return fmt::format("{:.0f} kB", b / 1e3);
}

std::string summary_text(std::size_t count, std::optional<std::uint64_t> bytes) {
    return fmt::format("{} \u00b7 {}", file_count_text(count), size_text(bytes));
}

gui::Div section(std::string_view title, std::vector<gui::AnyElement> fields, const Theme& theme) {
    gui::Div body;
    body.style.direction = gui::FlexDirection::Row;
    body.style.wrap = gui::FlexWrap::Wrap;
    body.style.gap_x = theme.spacing(3);
    body.style.gap_y = theme.spacing(3);
    // The vector was taken by value, so its elements can be moved into the body instead of copied.
    for (auto& f : fields) body.child(std::move(f));
    return section_frame(title, std::move(body), theme);
}

// Takes any body, which lets section reuse it for wrapped fields and other callers pass a layout
// of their own.
gui::Div section_frame(std::string_view title, gui::AnyElement body, const Theme& theme) {
    gui::Div frame;
    frame.style.direction = gui::FlexDirection::Column;
    frame.style.gap_y = theme.spacing(2);
    gui::Div header = delivery_widget_line(theme.spacing(2));
    header.child(silk(title, theme));
    gui::Div rule;
    // The rule takes whatever width the title leaves, so it reaches the frame's right end for a
    // title of any length.
    rule.style.flex_1();
    rule.style.size.height = gui::px(1);
    rule.style.background = theme.rule();
    header.child(std::move(rule));
    frame.child(std::move(header));
    frame.child(std::move(body));
    return frame;
}

gui::Div column_header(std::string_view title, std::optional<gui::AnyElement> trailing, const Theme& theme) {
    gui::Div bar = delivery_widget_line(theme.spacing(2));
    bar.style.flex_none();
    bar.style.size.width = gui::Length::full();
    // The height comes from the theme alone and not from the trailing element, so headers with and
    // without one stay level when columns stand side by side.
    bar.style.size.height = gui::px(theme.text_size(2) + 2 * theme.spacing(3));
    bar.style.padding.left = theme.spacing(2);
    bar.style.padding.right = theme.spacing(2);
    bar.style.border_widths.bottom = 1;
    bar.style.border_color = theme.rule();
    bar.child(silk(title, theme));
    // The spacer takes the free width and so pushes the trailing element to the right end.
    gui::Div spacer;
    spacer.style.flex_1();
    bar.child(std::move(spacer));
    if (trailing) bar.child(std::move(*trailing));
    return bar;
}

gui::Div field(ArtifactId artifact, delivery::SheetKey key, std::string value, const Theme& theme) {
    const std::string_view label = sheet_key_label(key);
    gui::Div column;
    column.style.direction = gui::FlexDirection::Column;
    column.style.align_items = gui::Align::Start;
    column.style.gap_y = theme.spacing(0);
    column.child(silk(label, theme));
    // The id joins artifact and label, for example "field-7-range" for Span on an artifact printed
    // as 7, so equal fields of different artifacts stay distinct. The ui:: prefix is needed
    // because the parameter named key hides the function.
    gui::Div k = ui::key(gui::ElementId(fmt::format("field-{}-{}", artifact, label)), theme);
    // A minimum and not a fixed width: short values line up across fields, and a long one can
    // widen its key.
    k.style.min_size.width = gui::px(by_scale(kFieldKeyMinWidths, theme));
    k.child(gui::text(std::move(value)));
    // The action names only the artifact and the sheet key. The shown value is not part of it, so
    // whoever handles the step works from the model and not from this text.
    actions::StepArtifact step;
    step.artifact = artifact;
    step.well = key;
    dispatch_and_stop(k, gui::boxed(step));
    column.child(std::move(k));
    return column;
}

// The colour is used as given, for a count of 0 too, so the caller decides how an empty tally
// should look.
gui::Div tally(std::size_t count, gui::Rgba colour, const Theme& theme) {
    gui::Div line = delivery_widget_line(theme.spacing(0));
    line.style.flex_none();
    line.child(led(colour, theme));
    gui::Div number;
    delivery_widget_text(number.style, theme, 0, theme.muted_text());
    number.child(gui::text(count == 0 ? std::string("clear") : fmt::format("{}", count)));
    line.child(std::move(number));
    return line;
}

gui::Div callout(std::uint64_t number, const Theme& theme) {
    gui::Div disc;
    disc.style.flex_none();
    // sheet_figure relies on this size: it places the disc with its top 8 points above the end of
    // the leader, which puts the disc's centre on that line.
    disc.style.size = {gui::px(16), gui::px(16)};
    disc.style.radii = gui::Corners<float>::all(9999);
    disc.style.border_widths = gui::Edges<float>::all(1);
    disc.style.border_color = theme.secondary_text();
    disc.style.align_items = gui::Align::Center;
    disc.style.justify = gui::Justify::Center;
    delivery_widget_text(disc.style, theme, 0, theme.secondary_text());
    // Padding gives "03" for 3 and "12" for 12; from 100 on the text grows to three digits inside
    // the same disc.
    disc.child(gui::text(fmt::format("{:02}", number)));
    return disc;
}

gui::Div severity_chip(delivery::FindingLevel level, const Theme& theme) {
    gui::Div chip;
    chip.style.flex_none();
    chip.style.size.width = gui::px(by_scale(kSeverityChipWidths, theme));
    chip.style.padding.top = 1;
    chip.style.padding.bottom = 1;
    chip.style.radii = gui::Corners<float>::all(2);
    chip.style.align_items = gui::Align::Center;
    chip.style.justify = gui::Justify::Center;
    // Pass keeps these quiet colours, as would any level not tested below; only Warn and Block
    // switch to a signal colour with contrasting ink.
    gui::Rgba fill = theme.shaded_fill();
    gui::Rgba ink = theme.muted_text();
    if (level == delivery::FindingLevel::Warn) {
        fill = theme.warning();
        ink = theme.text_on_colour();
    } else if (level == delivery::FindingLevel::Block) {
        fill = theme.failure();
        ink = theme.text_on_colour();
    }
    chip.style.background = fill;
    delivery_widget_text(chip.style, theme, 0, ink);
    chip.child(gui::text(std::string(severity_label(level))));
    return chip;
}

gui::Div figure_key(std::uint64_t number, std::string_view label, std::string_view description,
                    const Theme& theme) {
    gui::Div line = delivery_widget_line(theme.spacing(2));
    line.child(callout(number, theme));
    line.child(silk(label, theme));
    gui::Div text;
    text.style.text.size = gui::FontSize::px(theme.text_size(2));
    text.style.text.color = theme.muted_text();
    text.child(gui::text(std::string(description)));
    line.child(std::move(text));
    return line;
}

// The label doubles as the element id, so rows under one parent need different labels. The action
// is borrowed and cloned into the row, which leaves the caller's copy usable.
gui::Div quick_start(std::string_view label, std::string_view description, const gui::BoxedAction& action,
                     const Theme& theme) {
    gui::Div row = action_row(gui::ElementId(std::string(label)), theme);
    gui::Div title;
    title.style.text.size = gui::FontSize::px(theme.text_size(3));
    title.style.text.color = theme.label();
    title.child(gui::text(std::string(label)));
    row.child(std::move(title));
    gui::Div note;
    delivery_widget_text(note.style, theme, 1, theme.muted_text());
    // Has to follow delivery_widget_text, which switches wrapping off; the other way round a long
    // description would stay on one line.
    note.style.text.wrap = true;
    note.child(gui::text(std::string(description)));
    row.child(std::move(note));
    dispatch_and_stop(row, action.clone());
    return row;
}

// The caller adds the caption and the action, and the id must differ between keys, which
// finding_row ensures with the row's index.
gui::Div finding_key(gui::ElementId id, const Theme& theme) {
    gui::Div k;
    k.id = std::move(id);
    k.style.flex_none();
    k.style.direction = gui::FlexDirection::Row;
    k.style.align_items = gui::Align::Center;
    k.style.size.height = gui::px(theme.text_size(0) + 2 * theme.spacing(1));
    k.style.padding.left = theme.spacing(2);
    k.style.padding.right = theme.spacing(2);
    k.style.border_widths = gui::Edges<float>::all(1);
    k.style.border_color = theme.border();
    k.style.radii = gui::Corners<float>::all(2);
    k.style.background = theme.light_fill();
    k.style.hover = background_look(theme.lighter_fill());
    k.style.pressed = background_look(theme.shaded_fill());
    k.style.cursor = gui::Cursor::PointingHand;
    delivery_widget_text(k.style, theme, 0, theme.secondary_text());
    return k;
}

}  // namespace velmora::ui::deliver
