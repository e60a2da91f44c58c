// The model objects a project window's views are given, named once: forward declarations of
// the models and the window's drag-state and help-mode types.
#pragma once

#include <optional>

#include "app/ui/widgets/overlays.hpp"
#include "model/drag/drag.hpp"
#include "model/ids.hpp"
#include "model/session/platform_capabilities.hpp"
#include "ui-kit/drag.hpp"

namespace velmora {
struct Session;
namespace editing {
struct Editor;
}
namespace transport {
class Transport;
}
namespace live {
class LiveInput;
}
namespace control {
class ControlLearn;
class ControlSurfaceState;
}  // namespace control
namespace playback {
class OutputMonitor;
}
namespace delivery {
namespace job {
class Export;
}
using job::Export;
class OfflineRender;
}  // namespace delivery
namespace waveform {
struct WaveformController;
}
namespace mcp_host {
class McpHost;
}
}  // namespace velmora

namespace velmora::ui {

class Workspace;

using SessionDragState = ui_kit::DragState<drag::SessionDrag>;

}  // namespace velmora::ui
