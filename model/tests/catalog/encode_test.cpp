/*
 * Checks how a Brief becomes JSON: the name first, then the facts in order, then the children
 * under "contains". A Brief keeps each fact it is given, repeats included, and it is the encoder
 * that settles them. A repeated key keeps its first place in the object and takes its last value.
 */
#include "model/catalog/encode.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::catalog {
namespace encode_test {
namespace {

// Goes through the real writer, so the expected texts cover escaping and member order as well as
// the encoder's own choices.
std::string compact(const Brief& brief) {
    json::Writer w;
    w.value(encode(brief));
    return w.take();
}

TEST(CatalogEncode, NameFactsThenContainsWithRepeatsSettledAtTheirFirstPlace) {
    struct Case {
        const char* what;
        Brief brief;
        const char* expected;
    };
    // A fact that uses the key "contains" is replaced by the real list of children once there are
    // any.
    Brief with_child("shelf");
    with_child.fact("contains", "a fact first").contains.push_back(Brief("row"));
    Brief nested("score page");
    // The key "cost" comes twice around "note": in the output it stays ahead of "note" but carries
    // the later value, "2 last".
    nested.contains.push_back(Brief("clip").fact("cost", "1 first").fact("note", "n").fact("cost", "2 last"));
    const Case cases[] = {
        {"three string members in order, no contains",
         Brief("track 1").fact("kind", "audio").fact("muted", "no"),
         R"({"name":"track 1","kind":"audio","muted":"no"})"},
        {"a bare brief", Brief("scenes"), R"({"name":"scenes"})"},
        {"a fact called name, then a key twice",
         Brief("first").fact("name", "later").fact("kind", "one").fact("kind", "two"),
         R"({"name":"later","kind":"two"})"},
        {"a fact called contains before the children", with_child,
         R"({"name":"shelf","contains":[{"name":"row"}]})"},
        {"repeats inside a child", nested,
         R"({"name":"score page","contains":[{"name":"clip","cost":"2 last","note":"n"}]})"},
        {"texts escaped, non-ASCII kept", Brief("say \"hi\"\n\t\\").fact("grüße", "a → b\x01"),
         R"({"name":"say \"hi\"\n\t\\","grüße":"a → b\u0001"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(compact(c.brief), c.expected) << c.what;
}

// The counterpart on the unencoded side: both "kind" facts survive, and a fact called "name"
// leaves the brief's own name at "x".
TEST(CatalogEncode, TheBriefKeepsEveryFactInOrder) {
    const Brief b = Brief("x").fact("kind", "one").fact("name", "y").fact("kind", "two");
    ASSERT_EQ(b.facts.size(), 3U);
    EXPECT_EQ(b.facts[0], (std::pair<std::string, std::string>{"kind", "one"}));
    EXPECT_EQ(b.facts[2], (std::pair<std::string, std::string>{"kind", "two"}));
    EXPECT_EQ(b.name, "x");
}

}  // namespace
}  // namespace encode_test
}  // namespace velmora::catalog
