// The delivery view's right column: the pre-flight findings under their tallies, and the last
// deliveries, newest first.
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/delivery/delivery.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/finding.hpp"
#include "model/help/help_subject.hpp"

namespace velmora::ui {

namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kChecksColumnWidths{239, 272, 313, 359};
// Fixed height of the history well while it holds records, by the same four scales. Rows that do
// not fit scroll inside it, so a longer history never makes the column taller.
constexpr std::array<float, 4> kHistoryHeights{141, 160, 184, 211};
constexpr std::array<float, 4> kEmptyHistoryHeights{106, 120, 138, 158};
// Tune these together with the empty well's heights, since four lines are stacked in it: at the
// default scale 4 x 30 fills the 120 exactly, while at the large one 4 x 35 = 140 is clipped to
// 138 by the well.
constexpr std::array<float, 4> kEmptyHistoryLineHeights{26, 30, 35, 40};

// A single unwrapped line of text whose `cut` flag decides how it shares a row. A cut text takes
// the width left over and ends in an ellipsis when too long; an uncut one keeps its full width and
// pushes the cut one back.
gui::Div checks_text(std::string text, std::size_t step, gui::Rgba colour, const Theme& theme, bool mono,
                     bool cut) {
    gui::Div t;
    if (mono) t.style.text.family = std::string(theme.mono_font());
    t.style.text.size = gui::FontSize::px(theme.text_size(step));
    t.style.text.color = colour;
    t.style.text.wrap = false;
    if (cut) {
        t.style.flex_1();
        // Without a zero minimum a flex item does not shrink below its content, so a long name
        // would widen the row instead of being truncated.
        t.style.min_size.width = gui::px(0);
        t.style.overflow_x = gui::Overflow::Hidden;
        t.style.text.truncate = gui::Truncate::End;
    } else {
        t.style.flex_none();
    }
    t.child(gui::text(std::move(text)));
    return t;
}

// An empty recessed box of fixed height. It clips on both axes and does not scroll, so content
// that can outgrow it needs a scrolling child of its own.
gui::Div checks_well(float height, const Theme& theme) {
    gui::Div well;
    well.style.flex_none();
    well.style.position = gui::Position::Relative;
    well.style.size.height = gui::px(height);
    well.style.direction = gui::FlexDirection::Column;
    well.style.background = theme.shaded_fill();
    well.style.overflow_x = gui::Overflow::Hidden;
    well.style.overflow_y = gui::Overflow::Hidden;
    add_edges(well, edge_recessed(theme));
    return well;
}

// Two lines for one record: artifact and revision, then file name and measurement. The id comes
// from `shown`, the position counted from the newest, so a new delivery shifts each older record
// to the next id; nothing tied to the id should be taken as belonging to a particular record.
gui::Div history_row(const delivery::DeliveryRecord& record, std::size_t shown, const Theme& theme) {
    gui::Div row;
    row.id = gui::ElementId("deliver-history-row", shown);
    row.style.flex_none();
    row.style.direction = gui::FlexDirection::Column;
    row.style.gap_y = theme.spacing(0);
    row.style.padding = {theme.spacing(1), theme.spacing(2), theme.spacing(1), theme.spacing(2)};
    row.style.border_widths.bottom = 1;
    row.style.border_color = theme.panel_fill();
    // Both lines share this layout. Baseline alignment matters for the first, where the artifact
    // name is set at a larger text step than the revision beside it.
    const auto line = [&] {
        gui::Div l;
        l.style.direction = gui::FlexDirection::Row;
        l.style.align_items = gui::Align::Baseline;
        l.style.gap_x = theme.spacing(2);
        return l;
    };
    gui::Div first = line();
    // Only the name may be cut, so in a narrow column the revision stays readable in full.
    first.child(checks_text(record.artifact, 2, theme.text(), theme, false, true));
    first.child(checks_text(delivery::RevisionId{record.revision}.label(), 0, theme.muted_text(), theme, true,
                            false));
    row.child(std::move(first));
    gui::Div second = line();
    second.child(checks_text(record.file_name, 0, theme.secondary_text(), theme, true, true));
    // A record without a measurement shows a dash, so the second line keeps its right-hand entry.
    second.child(checks_text(record.measured ? record.measured->label() : std::string("\u2014"), 0,
                             theme.muted_text(), theme, true, false));
    row.child(std::move(second));
    return row;
}

}  // namespace

namespace deliver {

// Builds the column top down. The findings list takes whatever height the headers and the fixed
// history well leave, and the two history cases end in separate returns.
gui::Div checks_column(const std::vector<delivery::Finding>& findings,
                       const std::vector<delivery::DeliveryRecord>& history,
                       const gui::Entity<help::HelpMode>& help, const Theme& theme, gui::App& app) {
    gui::Div column;
    column.style.flex_none();
    column.style.size.width = gui::px(by_scale(kChecksColumnWidths, theme));
    column.style.direction = gui::FlexDirection::Column;

    // Only blocking and warning findings are tallied; one of any other level would still be listed
    // below but not counted.
    std::size_t fails = 0;
    std::size_t warns = 0;
    for (const auto& f : findings) {
        if (f.level == delivery::FindingLevel::Block) ++fails;
        if (f.level == delivery::FindingLevel::Warn) ++warns;
    }
    gui::Div tallies;
    tallies.id = gui::ElementId("deliver-tallies");
    tallies.style.direction = gui::FlexDirection::Row;
    tallies.style.align_items = gui::Align::Center;
    tallies.style.gap_x = theme.spacing(1);
    if (fails > 0) tallies.child(tally(fails, theme.failure(), theme));
    if (warns > 0) tallies.child(tally(warns, theme.warning(), theme));
    // A zero is drawn only when both counts are zero. Two blocks and no warnings give a single
    // tally of 2, and no findings give a single 0 in the theme's on colour.
    if (fails == 0 && warns == 0) tallies.child(tally(0, theme.on(), theme));
    column.child(column_header("pre-flight", gui::AnyElement(std::move(tallies)), theme));

    gui::Div list;
    list.id = gui::ElementId("deliver-findings");
    list.style.flex_1();
    // Lets the list become shorter than its rows, so it scrolls instead of pushing the history out
    // of the column.
    list.style.min_size.height = gui::px(0);
    list.style.direction = gui::FlexDirection::Column;
    list.style.overflow_y = gui::Overflow::Scroll;
    for (std::size_t i = 0; i < findings.size(); ++i) list.child(finding_row(i, findings[i], theme));
    // The list is moved away here, so its rows and style have to be complete before this call.
    column.child(help::helpable(std::move(list), help, help::HelpSubject::of(help::HelpSubject::PreFlight),
                                theme, app));

    column.child(column_header("history", std::nullopt, theme));
    if (!history.empty()) {
        gui::Div well = checks_well(by_scale(kHistoryHeights, theme), theme);
        // The scrolling part is a separate element filling the well, which leaves the well's own
        // edges in place while the rows move.
        gui::Div rows;
        rows.id = gui::ElementId("deliver-history");
        rows.style.size_full();
        rows.style.direction = gui::FlexDirection::Column;
        rows.style.overflow_y = gui::Overflow::Scroll;
        std::size_t shown = 0;
        // The history is stored oldest first, so it is walked backwards and stopped at the limit.
        // With 25 records and a limit of 20, indices 24 down to 5 are shown and the line below
        // reads "last 20 of 25"; with exactly 20 that line is left out.
        for (auto it = history.rbegin(); it != history.rend() && shown < kHistoryShown; ++it, ++shown)
            rows.child(history_row(*it, shown, theme));
        if (history.size() > kHistoryShown) {
            gui::Div more = checks_text(fmt::format("last {} of {}", kHistoryShown, history.size()), 0,
                                        theme.muted_text(), theme, false, false);
            more.id = gui::ElementId("deliver-history-count");
            more.style.padding = {theme.spacing(1), theme.spacing(2), theme.spacing(1), theme.spacing(2)};
            // Added after the rows inside the scroller, so the count is reached by scrolling to
            // the end.
            rows.child(std::move(more));
        }
        well.child(std::move(rows));
        column.child(std::move(well));
        // Everything below handles an empty history only.
        return column;
    }
    gui::Div well = checks_well(by_scale(kEmptyHistoryHeights, theme), theme);
    well.id = gui::ElementId("deliver-history-empty");
    const std::array<std::string, 4> texts{"nothing delivered yet.",
                                           "every export is recorded here \u2014 outside undo.", "", ""};
    // Each entry makes a ruled line of equal height, but only the first two are given text. The
    // others stay blank and carry the well's ruling down to its bottom.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        gui::Div line;
        line.id = gui::ElementId("deliver-history-line", i);
        line.style.flex_none();
        line.style.size.height = gui::px(by_scale(kEmptyHistoryLineHeights, theme));
        line.style.direction = gui::FlexDirection::Row;
        line.style.align_items = gui::Align::Center;
        line.style.padding.left = theme.spacing(2);
        line.style.padding.right = theme.spacing(2);
        line.style.border_widths.bottom = 1;
        line.style.border_color = theme.panel_fill();
        if (i == 0) line.child(checks_text(texts[i], 2, theme.secondary_text(), theme, false, false));
        if (i == 1) line.child(checks_text(texts[i], 0, theme.muted_text(), theme, false, false));
        well.child(std::move(line));
    }
    column.child(std::move(well));
    return column;
}

}  // namespace deliver

}  // namespace velmora::ui
