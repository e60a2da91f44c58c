// Drawing of a start-up finding row.
#include "app/ui/startup_notice/finding_row.hpp"

#include <string>
#include <utility>

#include "app/shell/theme.hpp"

namespace velmora::startup_notice {

gui::Div finding_row(const startup::StartupFinding& finding, const Theme& theme) {
    // Only `Unavailable` gets the danger colour; a finding of another severity is drawn in the
    // warning colour, so a severity added later would be too unless it is handled here.
    const bool unavailable = finding.severity == startup::FindingSeverity::Unavailable;
    gui::Div row;
    row.style.direction = gui::FlexDirection::Column;
    row.style.gap_y = theme.spacing(1);
    row.style.padding = gui::Edges<float>::all(3);
    row.style.background = theme.surface_raised();

    gui::Div head;
    head.style.gap_x = theme.spacing(2);
    gui::Div kind;
    kind.style.text.family = std::string(theme.mono_font());
    kind.style.text.color = unavailable ? theme.danger() : theme.warning();
    kind.child(gui::text(std::string(startup::severity_label(finding.severity))));
    head.child(std::move(kind));
    gui::Div headline;
    headline.style.text.color = theme.text();
    headline.child(gui::text(finding.title));
    head.child(std::move(headline));
    // Each part is filled and styled before it is moved into its parent, since the local is given
    // up by the move. The order of these calls is the order on screen: head, detail, then remedy.
    row.child(std::move(head));

    gui::Div detail;
    detail.style.text.color = theme.secondary_text();
    detail.child(gui::text(finding.detail));
    row.child(std::move(detail));

    // The fix is optional. Without one the row ends at the detail line, with no empty sunken box
    // beneath it.
    if (finding.fix) {
        gui::Div remedy;
        remedy.style.padding = gui::Edges<float>::all(3);
        remedy.style.background = theme.surface_sunken();
        remedy.style.text.family = std::string(theme.mono_font());
        remedy.child(gui::text(*finding.fix));
        row.child(std::move(remedy));
    }
    return row;
}

// Rows are added after whatever `list` already holds, so filling the same list twice shows each
// finding twice.
void finding_rows(gui::Div& list, std::span<const startup::StartupFinding> findings, const Theme& theme) {
    for (const startup::StartupFinding& finding : findings) list.child(finding_row(finding, theme));
}

}  // namespace velmora::startup_notice
