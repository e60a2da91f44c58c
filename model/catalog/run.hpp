// Running one catalog command against a window's session and transport, as the user's own
// edit: at most one transaction, stamped with the playhead of the moment the call began.
//
//   run(command, args, session, transport, app)
//       the outcome of the command: applied (one undoable edit, with the session's
//       description), done (undo, redo and the transport commands, with the command's
//       summary) or refused (nothing changed; the first missing target or argument, or the
//       session's own reason).
//   missing(command, argument)      refused with "{command} needs `{argument}`".
//   require(command, args, which)   the call's name, xml or score text, or `missing` for it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "gui/core/app.hpp"
#include "model/catalog/command.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::catalog {

Outcome missing(Command command, std::string_view argument);

enum class TextArg : std::uint8_t { Name, Xml, Score };
// The text shares the call's storage: valid while `args` is.
std::expected<std::string_view, Outcome> require(Command command, const Args& args, TextArg which);

Outcome run(Command command, const Args& args, const gui::Entity<Session>& session,
            const gui::Entity<transport::Transport>& transport, gui::App& app);

}  // namespace velmora::catalog
