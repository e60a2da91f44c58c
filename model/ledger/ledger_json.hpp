// JSON form of ledger entries: {"at", "kind", "author", "text"}, the kind by its
// variant name.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/ledger/ledger_entry.hpp"

namespace velmora::json {

template <>
struct Codec<velmora::LedgerKind> {
    static std::expected<velmora::LedgerKind, Error> read(const Value& v);
    static void write(Writer& w, const velmora::LedgerKind& k);
};

// Read strictly: all four keys, each once; also a list of the four values.
template <>
struct Codec<velmora::LedgerEntry> {
    static std::expected<velmora::LedgerEntry, Error> read(const Value& v);
    static void write(Writer& w, const velmora::LedgerEntry& e);
};

}  // namespace velmora::json
