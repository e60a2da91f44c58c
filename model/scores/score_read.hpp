// Reading uncompressed partwise MusicXML into imported tracks: one track per part
// with notes, the first tempo, meter and key the score states, and the tallies of
// what the reading changed or left out.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/scores/imported.hpp"

namespace velmora {

// Raw counts of the text before it is parsed.
struct Preflight {
    std::uint64_t notes = 0;          // "<note" followed by white space, "/" or ">"
    std::uint64_t quarter_tones = 0;  // <alter> elements whose text holds a "."

    friend bool operator==(const Preflight&, const Preflight&) = default;
};

Preflight preflight(std::string_view text);

// `Unreadable` with the MusicXML reader's message when the text does not parse;
// `NotAnEventFile` when it has no note anywhere and no note was lost in parsing.
EventImportResult read_score(std::string_view text);

}  // namespace velmora
