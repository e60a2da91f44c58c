// The content of one automation lane: the default line, the axis labels, the curve, a marker
// and a drag handle per breakpoint in view, the strip that scales the selection, and the
// "dense" badge.
#pragma once

#include <memory>
#include <vector>

#include "gui/core/element.hpp"
#include "model/automation/curve.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/editor/viewport.hpp"
#include "model/session/automation.hpp"
#include "model/tracks/selection.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// `lane` with the curve's children added. `pending` (may be null) holds the points of an
// edit in progress on this lane, drawn instead of the shown ones. Reads nothing else.
gui::Div curve_lane(gui::Div lane, const editor::BindingRef& binding, const ShownCurve& shown,
                    const automation::CurveAxis& axis, const editor::Viewport& viewport,
                    const BreakpointSelection& selection,
                    const std::shared_ptr<const std::vector<automation::Breakpoint>>& pending,
                    const Theme& theme);

}  // namespace velmora::ui
