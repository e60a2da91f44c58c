// The import sheet's spine, mapping rows and report sections, and the channel-order rows.
#include "app/ui/import_sheet/import_sheet.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "base/text.hpp"

namespace velmora::ui {

namespace {

// The zero minimum width lets the column shrink below its content's natural width inside a flex
// row. Without it a long track name would push the row wider instead of being cut short.
gui::Div column(const Theme& theme) {
    gui::Div c;
    c.style.direction = gui::FlexDirection::Column;
    c.style.gap_y = theme.spacing(1);
    c.style.min_size.width = gui::px(0);
    return c;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The empty string answers a value outside the enumerators.
std::string_view section_label(import::ConformKind kind) {
    switch (kind) {
        case import::ConformKind::Preserved: return "preserved";
        case import::ConformKind::Approximated: return "approximated";
        case import::ConformKind::Dropped: return "dropped";
    }
    return "";
}

}  // namespace

gui::Div import_sheet::spine(ImportStep step, const Theme& theme) {
    // Indexed by the numeric value of ImportStep, so the order must match the enum: Map is 1 and
    // lights kSteps[1], "map". A step added to one must be added to the other.
    static constexpr std::array<std::string_view, 3> kSteps = {"inspect", "map", "conform"};
    gui::Div row;
    row.id = gui::ElementId("import-spine");
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(2);
    row.style.text.size = gui::FontSize::px(theme.text_size(2));
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        if (i > 0) {
            gui::Div separator;
            separator.style.text.color = theme.muted_text();
            separator.child(gui::text("›"));
            row.child(std::move(separator));
        }
        gui::Div name;
        name.id = gui::ElementId("import-step", i);
        name.style.text.color =
            i == static_cast<std::size_t>(step) ? theme.strong_text() : theme.muted_text();
        name.child(gui::text(text::to_upper(kSteps[i])));
        row.child(std::move(name));
    }
    return row;
}

gui::Div import_map_rows(std::span<const ImportedTrack> tracks, const import::ImportPlan& plan,
                         import::DestinationCandidates destinations, const Theme& theme) {
    gui::Div rows = column(theme);
    rows.style.gap_y = theme.spacing(2);
    for (std::size_t source = 0; source < tracks.size(); ++source) {
        import::ImportDestination destination = import::ImportDestination::skip();
        // Plan rows are matched by their source index, not by position, so the plan may list them
        // in another order. The first match wins; a later row for the same source is ignored, and
        // with no match the destination stays at skip.
        for (const import::ImportRow& r : plan.rows) {
            if (r.source != source) continue;
            destination = r.destination;
            break;
        }
        const bool skipped = destination.kind == import::ImportDestination::Skip;

        gui::Div row;
        row.id = gui::ElementId("import-row", source);
        row.style.align_items = gui::Align::Center;
        row.style.gap_x = theme.spacing(3);
        gui::Div texts = column(theme);
        // Growing from a basis of zero, the text column takes the width that the unshrinkable
        // destination key leaves, so the keys end at the right edge however long the names are.
        texts.style.grow = 1;
        texts.style.basis = gui::px(0);
        texts.child(truncated_line(tracks[source].name, skipped ? theme.muted_text() : theme.strong_text(),
                                   theme.text_size(3)));
        gui::Div note = truncated_line(tracks[source].note(), theme.muted_text(), theme.text_size(3));
        note.style.text.size = gui::FontSize::px(theme.text_size(2));
        texts.child(std::move(note));
        row.child(std::move(texts));

        gui::Div target = key(gui::ElementId("import-destination", source), theme);
        target.style.padding.left = target.style.padding.right = theme.spacing(3);
        target.style.flex_none();
        target.child(gui::text(import::destination_label(destination, destinations)));
        actions::CycleImportDestination cycle;
        // The action carries the source index and not the destination drawn here, so a click on an
        // outdated row cannot send an old destination.
        cycle.source = source;
        dispatch_and_stop(target, gui::boxed(cycle));
        row.child(std::move(target));
        rows.child(std::move(row));
    }
    return rows;
}

// The heading's number comes from report.count, while the lines are filtered from report.lines in
// their order. A line of this kind with count 3 and label "tempo" reads "3 tempo".
gui::Div report_section(const import::ImportReport& report, import::ConformKind kind, const Theme& theme) {
    gui::Div section = column(theme);
    section.id = gui::ElementId("import-report", static_cast<std::uint64_t>(kind));
    gui::Div heading;
    heading.style.align_items = gui::Align::Center;
    heading.style.gap_x = theme.spacing(2);
    heading.child(silk(section_label(kind), theme));
    gui::Div count;
    count.style.text.color = theme.muted_text();
    count.style.text.size = gui::FontSize::px(theme.text_size(2));
    count.child(gui::text(fmt::format("{}", report.count(kind))));
    heading.child(std::move(count));
    section.child(std::move(heading));
    // Set by a line that passes the filter. The dash below depends on it and not on the heading's
    // number, so a section without lines is not left blank.
    bool any = false;
    for (const import::ConformLine& line : report.lines) {
        if (line.kind != kind) continue;
        any = true;
        section.child(truncated_line(fmt::format("{} {}", line.count, line.label), theme.strong_text(),
                                     theme.text_size(3)));
    }
    if (!any) section.child(truncated_line("—", theme.muted_text(), theme.text_size(3)));
    return section;
}

gui::Div channel_order_rows(std::span<const std::pair<std::string, std::size_t>> files, const Theme& theme) {
    gui::Div rows = column(theme);
    for (std::size_t i = 0; i < files.size(); ++i) {
        gui::Div row = arrival_sheet::ambiguous_row(files[i].first, files[i].second, theme);
        // Set after ambiguous_row returns, so this id is the one that stands. It is built from the
        // index because two files may share a name.
        row.id = gui::ElementId("channel-order-file", i);
        rows.child(std::move(row));
    }
    return rows;
}

}  // namespace velmora::ui
