// One pre-flight finding: its severity chip and message, then the keys that go to its place on
// the timeline and apply its fix.
#include <array>
#include <string>
#include <utility>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "model/delivery/finding.hpp"

namespace velmora::ui::deliver {

namespace {

// Compact, default, large, huge: the keys start under the message.
constexpr std::array<float, 4> kFindingKeysIndent{30, 34, 39, 45};

}  // namespace

// The index goes into the ids of both keys and must therefore be unique among the rows shown
// together.
gui::Div finding_row(std::size_t index, const delivery::Finding& finding, const Theme& theme) {
    gui::Div row;
    row.style.flex_none();
    row.style.direction = gui::FlexDirection::Column;
    row.style.padding = gui::Edges<float>::all(theme.spacing(2));
    row.style.gap_y = theme.spacing(1);
    row.style.border_widths.bottom = 1;
    row.style.border_color = theme.shaded_fill();

    gui::Div line;
    line.style.direction = gui::FlexDirection::Row;
    // Aligning to the start keeps the chip beside the first line when the message wraps over
    // several.
    line.style.align_items = gui::Align::Start;
    line.style.gap_x = theme.spacing(1);
    line.child(severity_chip(finding.level, theme));
    gui::Div message;
    message.style.flex_1();
    // Together with flex_1 this holds the message to the width left by the chip, so long text
    // wraps instead of widening the row.
    message.style.min_size.width = gui::px(0);
    message.style.text.size = gui::FontSize::px(theme.text_size(2));
    message.style.text.color =
        finding.level == delivery::FindingLevel::Pass ? theme.muted_text() : theme.text();
    message.style.text.wrap = true;
    message.child(gui::text(finding.text));
    line.child(std::move(message));
    row.child(std::move(line));

    // Returning here avoids an empty key row, which would still add the column's gap under the
    // message.
    if (!finding.at && !finding.fix) return row;
    gui::Div keys;
    keys.style.direction = gui::FlexDirection::Row;
    keys.style.align_items = gui::Align::Center;
    keys.style.gap_x = theme.spacing(1);
    // At the default scale this is 34: the 30-wide chip and 4 more, which brings the keys under
    // the message.
    keys.style.padding.left = by_scale(kFindingKeysIndent, theme);
    if (finding.at) {
        gui::Div at = finding_key(gui::ElementId("finding-at", index), theme);
        at.child(gui::text("go to it"));
        actions::LocatePlayhead locate;
        locate.at = *finding.at;
        dispatch_and_stop(at, gui::boxed(locate));
        keys.child(std::move(at));
    }
    // Not an alternative to the key above: a finding with both a place and a fix gets both keys,
    // in this order.
    if (finding.fix) {
        gui::Div fix = finding_key(gui::ElementId("finding-fix", index), theme);
        fix.child(gui::text(std::string(finding.fix->label())));
        actions::ApplyDeliveryFix apply;
        // The action carries the fix itself and not the row's index, so a list that changes before
        // the press cannot make it apply another finding's fix.
        apply.fix = *finding.fix;
        dispatch_and_stop(fix, gui::boxed(apply));
        keys.child(std::move(fix));
    }
    row.child(std::move(keys));
    return row;
}

}  // namespace velmora::ui::deliver
