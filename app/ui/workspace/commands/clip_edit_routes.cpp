// Rows of the route table: clip edits.
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

void install_clip_edit_routes(const Routes& r) { (void)r; }

}  // namespace velmora::ui::commands
