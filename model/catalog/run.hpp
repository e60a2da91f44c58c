// Running one catalog command against a window's session and transport.
//
//   run(command, args, session, transport, app)
//       the outcome of the command: applied (one undoable edit), done (undo, redo and the
//       transport commands) or refused (nothing changed).
//
// Until command execution is built every command is refused with "`{name}` cannot run yet".
#pragma once

#include "gui/core/app.hpp"
#include "model/catalog/command.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::catalog {

Outcome run(Command command, const Args& args, const gui::Entity<Session>& session,
            const gui::Entity<transport::Transport>& transport, gui::App& app);

}  // namespace velmora::catalog
