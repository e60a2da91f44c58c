// Drawing of the agent panel's rows, and its connect line.
#include "app/ui/mcp_panel/rows.hpp"

#include <string>
#include <utility>

#include "app/shell/theme.hpp"
#include "base/text.hpp"

namespace velmora::mcp_panel {

namespace {

// Common text cell of both row builders. The family is set just for mono text; otherwise it stays
// unset here and the cell's surroundings decide it.
gui::Div line(std::string text, gui::Rgba colour, float size, bool mono, const Theme& theme) {
    gui::Div d;
    if (mono) d.style.text.family = std::string(theme.mono_font());
    d.style.text.size = gui::FontSize::px(size);
    d.style.text.color = colour;
    d.child(gui::text(std::move(text)));
    return d;
}

// Plain range checks, so the result does not hang on the locale. A space, "~", "$" or a byte of a
// non-ASCII letter fails and makes shell_word quote the whole word.
bool plain_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-';
}

}  // namespace

gui::Div fact_row(std::string_view label, std::string_view value, const Theme& theme) {
    gui::Div row;
    row.style.gap_x = theme.spacing(3);
    row.style.text.family = std::string(theme.mono_font());
    row.child(line(text::to_upper(label), theme.label(), theme.text_size(1), true, theme));
    row.child(line(std::string(value), theme.secondary_text(), theme.text_size(2), true, theme));
    return row;
}

gui::Div command_row(catalog::Command command, const Theme& theme) {
    gui::Div row;
    row.style.direction = gui::FlexDirection::Column;
    row.style.padding.top = row.style.padding.bottom = theme.spacing(1);
    row.child(
        line(std::string(catalog::name(command)), theme.secondary_text(), theme.text_size(2), false, theme));
    row.child(line(std::string(catalog::target(command)) + " · " + std::string(catalog::tier(command)),
                   theme.muted_text(), theme.text_size(1), true, theme));
    row.child(
        line(std::string(catalog::summary(command)), theme.muted_text(), theme.text_size(1), false, theme));
    return row;
}

std::string shell_word(std::string_view text) {
    // Empty text counts as not plain and comes out as '', so it still stands as a word of its own
    // instead of vanishing from the command.
    bool plain = !text.empty();
    for (const char c : text) plain = plain && plain_word_char(c);
    if (plain) return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside POSIX single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string connect_command(const std::optional<std::filesystem::path>& bridge) {
    // The dash is text to show in place of a command, not something to run.
    if (!bridge) return "—";
    return "claude mcp add velmora -- " + shell_word(bridge->string());
}

}  // namespace velmora::mcp_panel
