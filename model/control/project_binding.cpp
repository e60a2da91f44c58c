/*
 * Builds the display text of a binding's target, passing the call on to the parameter or the
 * command, whichever the target's kind selects.
 */
#include "model/control/project_binding.hpp"

#include <fmt/format.h>

namespace velmora::control {

std::string SurfaceCommand::label(std::optional<std::string_view> track_name) const {
    // Only the track commands show this name. The dash stands in for an absent name; a name that
    // is present but empty is used as it is.
    const std::string_view name = track_name ? *track_name : std::string_view("—");
    switch (kind) {
        case Kind::Play: return "Play";
        case Kind::Stop: return "Stop";
        case Kind::ToggleRecord: return "Record";
        case Kind::ReturnToStart: return "Return to start";
        case Kind::ToggleArm: return fmt::format("Arm {}", name);
        case Kind::ToggleSolo: return fmt::format("Solo {}", name);
        case Kind::ToggleMute: return fmt::format("Mute {}", name);
    }
    return {};
}

std::string SurfaceTarget::label(const automation::SessionView& session,
                                 std::optional<std::string_view> command_track_name) const {
    if (kind == Kind::Param) return param.label(session);
    return command.label(command_track_name);
}

}  // namespace velmora::control
