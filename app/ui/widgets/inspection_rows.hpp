// The import sheet's inspection rows: each label and value pair as a row with the label in silk
// at its left end and the value in the mono font at its right end, cut with "…" when the room
// runs out.
#pragma once

#include <vector>

#include "gui/core/element.hpp"
#include "model/import/import_plan.hpp"

namespace velmora {
class Theme;
}

namespace velmora::import_sheet {

// One element a row, in the rows' order; the rows' texts move into them.
std::vector<gui::AnyElement> inspection_rows(std::vector<import::InspectionRow> rows, const Theme& theme);

}  // namespace velmora::import_sheet
