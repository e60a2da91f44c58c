// The polyline an automation lane paints for its curve, as fractions of the lane's box.
#pragma once

#include <vector>

#include "gui/core/geometry.hpp"
#include "model/automation/curve.hpp"
#include "model/editor/viewport.hpp"

namespace velmora::ui {

// The curve's run across the view, each point a fraction of the lane's width (x) and
// height (y, 0 at the top). A lane without stored points (`has_points` false) draws a flat
// line at the axis's default; otherwise each segment in view is drawn over its visible part
// only: a hold as a flat run (its step shows where the next segment starts), a linear
// segment as one line, a bend as 8 lines; the run goes on flat to the right edge.
// `points` are in time order. Empty without points.
std::vector<gui::Point> curve_run(const std::vector<automation::Breakpoint>& points,
                                  const automation::CurveAxis& axis, const editor::Viewport& viewport,
                                  bool has_points);

// The fraction of the view's width at which time `at` lies; 0 when the span is 0.
float curve_x(Samples at, const editor::Viewport& viewport);
// The fraction of the lane's height at which a value lies: 1 − value / 65535.
float curve_y(Level value);

}  // namespace velmora::ui
