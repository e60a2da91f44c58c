// The revision ledger's entries: what happened to the project, where on the
// timeline, and who did it.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// What an entry records; the value is the stored variant index.
enum class LedgerKind : std::uint8_t { Marker = 0, Comment = 1, Revision = 2, Conform = 3, Delivery = 4 };

// One ledger entry. The session keeps its ledger sorted by `at`.
struct LedgerEntry {
    std::uint64_t at = 0;  // position in samples
    LedgerKind kind = LedgerKind::Marker;
    std::string author;  // "you" for entries made in this workstation
    std::string text;

    friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

}  // namespace velmora
