// Ledger entries in the document: the written form, both read forms, and every
// refusal the reader makes.
#include "model/ledger/ledger_json.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// Returns the error text when reading fails and the rewritten JSON when it succeeds, so one
// expected string per case covers both. Since the result is written anew, an accepted input comes
// back in canonical field order whatever its own form.
std::string outcome(std::string_view text) {
    auto r = json::from_str<LedgerEntry>(text);
    if (!r) return r.error().display();
    return json::to_string(*r);
}

TEST(LedgerJson, ListRoundTripsInOrder) {
    // Two entries share position 5, so a reader that sorted or merged by position would be caught.
    // The last one holds the largest 64-bit value, which a double could not carry exactly.
    const std::vector<LedgerEntry> ledger{
        {0, LedgerKind::Marker, "you", "Marker 1"},
        {5, LedgerKind::Comment, "editor", "tighten the fade"},
        {5, LedgerKind::Revision, "you", "Undo: Move clip"},
        {9, LedgerKind::Conform, "you", "Imported events"},
        {std::numeric_limits<std::uint64_t>::max(), LedgerKind::Delivery, "you", "Print master"},
    };
    const std::string text = json::to_string(ledger);
    // The first entry and the start of the next take exactly 60 characters, enough to fix the
    // field order and the lack of spaces.
    EXPECT_EQ(text.substr(0, 60), R"([{"at":0,"kind":"Marker","author":"you","text":"Marker 1"},{)");
    auto back = json::from_str<std::vector<LedgerEntry>>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, ledger);
    // Writing what was read must give the same bytes, so saving again changes nothing.
    EXPECT_EQ(json::to_string(*back), text);
}

TEST(LedgerJson, ReadingTable) {
    const std::string canonical = R"({"at":7,"kind":"Marker","author":"you","text":"Marker 1"})";
    struct Case {
        std::string in;
        std::string out;
    };
    // Accepted are fields in any order, unknown fields, a kind written as an object with a null
    // value, and a plain array in field order. Kinds are case-sensitive. Columns count from 1 and
    // mostly point at the end of the offending token: in the "marker" case 15 characters come
    // before the 8 of the quoted word, giving 23. A repeated field is refused at its name, before
    // its value is read, and a missing one at the closing brace. A fifth array element is reported
    // where it begins.
    const Case cases[]{
        {R"({"text":"Marker 1","author":"you","kind":"Marker","at":7})", canonical},
        {R"({"at":7,"note":{"x":[1]},"kind":"Marker","author":"you","text":"Marker 1"})", canonical},
        {R"({"at":7,"kind":{"Marker":null},"author":"you","text":"Marker 1"})", canonical},
        {R"([7,"Marker","you","Marker 1"])", canonical},
        {R"({"at":18446744073709551615,"kind":"Comment","author":"a","text":"b"})",
         R"({"at":18446744073709551615,"kind":"Comment","author":"a","text":"b"})"},
        {R"({"at":7,"kind":"marker","author":"you","text":"x"})",
         "unknown variant `marker`, expected one of `Marker`, `Comment`, `Revision`, `Conform`, `Delivery` "
         "at line 1 "
         "column 23"},
        {R"({"at":7,"kind":"MARKER","author":"you","text":"x"})",
         "unknown variant `MARKER`, expected one of `Marker`, `Comment`, `Revision`, `Conform`, `Delivery` "
         "at line 1 "
         "column 23"},
        {R"({"at":7,"kind":"Marker","text":"x"})", "missing field `author` at line 1 column 35"},
        {R"({"at":7,"at":8,"kind":"Marker","author":"you","text":"x"})",
         "duplicate field `at` at line 1 column 12"},
        {R"({"at":-1,"kind":"Marker","author":"you","text":"x"})",
         "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {R"({"at":1.5,"kind":"Marker","author":"you","text":"x"})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
        {R"({"at":7,"kind":"Marker","author":3,"text":"x"})",
         "invalid type: integer `3`, expected a string at line 1 column 34"},
        {R"([7,"Marker","you"])",
         "invalid length 3, expected struct LedgerEntry with 4 elements at line 1 column 18"},
        {R"([7,"Marker","you","x","y"])", "trailing characters at line 1 column 23"},
        {R"("Marker")", "invalid type: string \"Marker\", expected struct LedgerEntry at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmora
