// What a controller lane drives.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "model/events/scalars.hpp"

namespace velmora {

// Ordered by variant, then `Note` targets by note id and `Cc` targets by number.
struct ControlTarget {
    enum class Kind : std::uint8_t { Pressure, Bend, Timbre, Note, Cc };
    using enum Kind;

    Kind kind = Kind::Pressure;
    NoteId note{};        // for `Note`: the expressed note
    std::uint8_t cc = 0;  // for `Cc`: the controller number

    constexpr ControlTarget() = default;
    constexpr ControlTarget(Kind k) : kind(k) {}  // NOLINT: a target without data is its kind
    static constexpr ControlTarget for_note(NoteId id) {
        ControlTarget t(Kind::Note);
        t.note = id;
        return t;
    }
    static constexpr ControlTarget for_cc(std::uint8_t number) {
        ControlTarget t(Kind::Cc);
        t.cc = number;
        return t;
    }

    // The data of a variant counts only for that variant.
    friend constexpr std::strong_ordering operator<=>(const ControlTarget& a, const ControlTarget& b) {
        if (a.kind != b.kind) return a.kind <=> b.kind;
        if (a.kind == Kind::Note) return a.note <=> b.note;
        if (a.kind == Kind::Cc) return a.cc <=> b.cc;
        return std::strong_ordering::equal;
    }
    friend constexpr bool operator==(const ControlTarget& a, const ControlTarget& b) {
        return (a <=> b) == 0;
    }

    // "pressure", "bend", "timbre", "note expression", "cc 74".
    std::string label() const;
    // Log form: Pressure, Note(NoteId(3)), Cc(74).
    std::string debug() const;
};

}  // namespace velmora
