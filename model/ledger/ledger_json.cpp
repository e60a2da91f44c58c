/*
 * Maps ledger kinds to and from their names through one table, and builds the entry codec from one
 * list of fields that gives each JSON key its member.
 */
#include "model/ledger/ledger_json.hpp"

#include <array>
#include <string_view>

#include "base/json/json.hpp"

namespace velmora::json {

namespace {

// Listed in the order of the enumerators' values, Marker 0 to Delivery 4; a new kind needs its
// name at the matching position.
constexpr std::array<std::string_view, 5> kKindNames{"Marker", "Comment", "Revision", "Conform", "Delivery"};

constexpr auto entry_fields = [](auto& f, auto& x) {
    f.field("at", x.at).field("kind", x.kind).field("author", x.author).field("text", x.text);
};

}  // namespace

std::expected<velmora::LedgerKind, Error> Codec<velmora::LedgerKind>::read(const Value& v) {
    return read_enum<velmora::LedgerKind>(v, kKindNames);
}

void Codec<velmora::LedgerKind>::write(Writer& w, const velmora::LedgerKind& k) {
    write_enum(w, k, kKindNames);
}

VELMORA_JSON_RECORD_CODEC(velmora::LedgerEntry, "LedgerEntry", entry_fields)

}  // namespace velmora::json
