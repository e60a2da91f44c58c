// Rows of the route table: selection and the editing tools.
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

void install_selection_routes(const Routes& r) { (void)r; }

}  // namespace velmora::ui::commands
