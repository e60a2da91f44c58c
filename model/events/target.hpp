// What a controller lane drives.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "model/events/scalars.hpp"

namespace velmora {

// The variants of a control target, shared by both forms below.
enum class ControlTargetKind : std::uint8_t { Pressure, Bend, Timbre, Note, Cc };

// What a control drives: channel pressure, pitch bend, timbre, one note's
// expression or a controller number. `NoteRef` names the note: the stored note's
// id in a lane (ControlTarget), the note instance once resolved (ResolvedTarget).
// Ordered by variant, then `Note` targets by note and `Cc` targets by number.
template <class NoteRef>
struct BasicControlTarget {
    using Kind = ControlTargetKind;
    using enum ControlTargetKind;

    Kind kind = Kind::Pressure;
    NoteRef note{};       // for `Note`: the expressed note
    std::uint8_t cc = 0;  // for `Cc`: the controller number

    constexpr BasicControlTarget() = default;
    constexpr BasicControlTarget(Kind k) : kind(k) {}  // NOLINT: a target without data is its kind
    static constexpr BasicControlTarget for_note(NoteRef ref) {
        BasicControlTarget t(Kind::Note);
        t.note = ref;
        return t;
    }
    static constexpr BasicControlTarget for_cc(std::uint8_t number) {
        BasicControlTarget t(Kind::Cc);
        t.cc = number;
        return t;
    }

    // The data of a variant counts only for that variant.
    friend constexpr std::strong_ordering operator<=>(const BasicControlTarget& a,
                                                      const BasicControlTarget& b) {
        if (a.kind != b.kind) return a.kind <=> b.kind;
        if (a.kind == Kind::Note) return a.note <=> b.note;
        if (a.kind == Kind::Cc) return a.cc <=> b.cc;
        return std::strong_ordering::equal;
    }
    friend constexpr bool operator==(const BasicControlTarget& a, const BasicControlTarget& b) {
        return (a <=> b) == 0;
    }

    // "pressure", "bend", "timbre", "note expression", "cc 74".
    std::string label() const;
    // Log form: Pressure, Note(NoteId(3)), Cc(74).
    std::string debug() const;
};

using ControlTarget = BasicControlTarget<NoteId>;

}  // namespace velmora
