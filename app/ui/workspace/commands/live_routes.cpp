// Rows of the route table: live parameter moves and the on-screen keyboard's notes.
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

void install_live_routes(const Routes& r) { (void)r; }

}  // namespace velmora::ui::commands
