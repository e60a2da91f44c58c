// The rows of the startup notice: one per finding of the start-up checks, its kind and
// headline, what it means, and how to put it right when anything can.
#pragma once

#include <span>

#include "gui/core/element.hpp"
#include "model/startup/startup.hpp"

namespace velmora {
class Theme;
}

namespace velmora::startup_notice {

gui::Div finding_row(const startup::StartupFinding& finding, const Theme& theme);

// Appends one finding row per finding to `list`, in the report's order; none for an empty report.
void finding_rows(gui::Div& list, std::span<const startup::StartupFinding> findings, const Theme& theme);

}  // namespace velmora::startup_notice
