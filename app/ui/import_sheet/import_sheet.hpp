// The pieces the import sheet and the channel-order question are drawn from: the step spine,
// the mapping rows of the map step, the sections of the conform report and the rows naming
// the files whose channels have no stated order.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "app/ui/import_sheet/import_sheet_state.hpp"
#include "gui/core/element.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

namespace import_sheet {

// "INSPECT › MAP › CONFORM", the current step in the strong text colour, the others and the
// separators muted. Each name has the id "import-step" with the step's number.
gui::Div spine(ImportStep step, const Theme& theme);

}  // namespace import_sheet

// One row per track of the file, in file order (ids "import-row" with the source index): the
// track's name (muted when skipped), its note, and the destination key "import-destination"
// with the source index, which dispatches CycleImportDestination for that source. A track
// the plan has no row for shows as skipped.
gui::Div import_map_rows(std::span<const ImportedTrack> tracks, const import::ImportPlan& plan,
                         import::DestinationCandidates destinations, const Theme& theme);

// One section of the conform report (`kind`, ids "import-report" with the kind's number):
// its label and count, then a line "{count} {label}" per line of that kind, or "—" without any.
gui::Div report_section(const import::ImportReport& report, import::ConformKind kind, const Theme& theme);

// One ambiguous-file row per (file name, channel count), ids "channel-order-file" with the
// row's index.
gui::Div channel_order_rows(std::span<const std::pair<std::string, std::size_t>> files, const Theme& theme);

}  // namespace velmora::ui
