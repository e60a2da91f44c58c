// The rows of the startup notice: one per finding of the start-up checks, its kind and
// headline, what it means, and how to put it right when anything can.
#pragma once

#include "gui/core/element.hpp"
#include "model/startup/startup.hpp"

namespace velmora {
class Theme;
}

namespace velmora::startup_notice {

gui::Div finding_row(const startup::StartupFinding& finding, const Theme& theme);

}  // namespace velmora::startup_notice
