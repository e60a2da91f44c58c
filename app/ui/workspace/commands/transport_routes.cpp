// Rows of the route table: the transport, locating and the history.
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

void install_transport_routes(const Routes& r) { (void)r; }

}  // namespace velmora::ui::commands
