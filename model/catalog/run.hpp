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
//   needs(command)                  what the command must be given, in the order it is checked.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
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

// A target or argument a command cannot run without. Several share one field of `Args`:
// "db" and "pan" the level, "bus" and "to_track" the destination track, "start", "to" and
// "cut" the position, "instrument" and the "device" row the library item.
enum class Need : std::uint8_t {
    Track,
    Clip,
    Device,
    Scene,
    On,
    Db,
    Pan,
    Name,
    Template,
    Bus,
    Send,
    Start,
    ToTrack,
    To,
    Edge,
    Cut,
    Offset,
    Length,
    Xml,
    From,
    Count,
    Token,
    Score,
    Instrument,
    DeviceRow,
    Param,
    Value,
    Bpm,
    Meter,
    Key,
    SectionKey,
};

// The name the agent gives it ("db", "device" for the row of `add_device`, "key").
std::string_view need_name(Need need);
// Whether the call gave it.
bool has(const Args& args, Need need);
std::span<const Need> needs(Command command);

Outcome missing(Command command, std::string_view argument);

enum class TextArg : std::uint8_t { Name, Xml, Score };
// The text shares the call's storage: valid while `args` is.
std::expected<std::string_view, Outcome> require(Command command, const Args& args, TextArg which);

Outcome run(Command command, const Args& args, const gui::Entity<Session>& session,
            const gui::Entity<transport::Transport>& transport, gui::App& app);

}  // namespace velmora::catalog
