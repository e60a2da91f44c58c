#include "model/events/target.hpp"

#include <fmt/format.h>

namespace velmora {

std::string ControlTarget::label() const {
    switch (kind) {
        case Kind::Pressure: return "pressure";
        case Kind::Bend: return "bend";
        case Kind::Timbre: return "timbre";
        case Kind::Note: return "note expression";
        case Kind::Cc: return fmt::format("cc {}", cc);
    }
    return {};
}

std::string ControlTarget::debug() const {
    switch (kind) {
        case Kind::Pressure: return "Pressure";
        case Kind::Bend: return "Bend";
        case Kind::Timbre: return "Timbre";
        case Kind::Note: return fmt::format("Note({})", note.debug());
        case Kind::Cc: return fmt::format("Cc({})", cc);
    }
    return {};
}

}  // namespace velmora
