/*
 * Turns a control target into text, once for display and once for logs, choosing by kind and
 * adding the note or controller number where the kind has one.
 */
#include "model/events/target.hpp"

#include <fmt/format.h>

#include "model/events/resolved.hpp"

namespace velmora {

template <class NoteRef>
std::string BasicControlTarget<NoteRef>::label() const {
    switch (kind) {
        case Kind::Pressure: return "pressure";
        case Kind::Bend: return "bend";
        case Kind::Timbre: return "timbre";
        case Kind::Note: return "note expression";
        case Kind::Cc: return fmt::format("cc {}", cc);
    }
    return {};
}

template <class NoteRef>
std::string BasicControlTarget<NoteRef>::debug() const {
    switch (kind) {
        case Kind::Pressure: return "Pressure";
        case Kind::Bend: return "Bend";
        case Kind::Timbre: return "Timbre";
        case Kind::Note: return fmt::format("Note({})", note.debug());
        case Kind::Cc: return fmt::format("Cc({})", cc);
    }
    return {};
}

// The member bodies live in this source file, so other files link against these two
// instantiations. A further NoteRef type needs its own line here, and a debug() method.
template struct BasicControlTarget<NoteId>;
template struct BasicControlTarget<NoteInstance>;

}  // namespace velmora
