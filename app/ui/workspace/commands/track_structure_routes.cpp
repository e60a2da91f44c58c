// Rows of the route table: track structure, routing and outputs.
#include "app/shell/actions/track_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

void install_track_structure_routes(const Routes& r) {
    session_route<actions::RemoveTrack>(
        r, [](Session& s, const actions::RemoveTrack& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.remove_track_report(a.track, at, scx);
        });
}

}  // namespace velmora::ui::commands
