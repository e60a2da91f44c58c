// Rows of the route table: track state and the mix.
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

void install_track_state_routes(const Routes& r) { (void)r; }

}  // namespace velmora::ui::commands
