/*
 * Pins the tool list that clients receive, in two ways. One test compares the compact output of
 * `tool_schemas` with a complete expected line, which catches a change in wording, key order or
 * spacing. The other walks the parsed structure and checks the required and optional parts tool by
 * tool, so a failure there says which tool and which member is wrong.
 */
#include "mcp/tools.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json/testing/json_text.hpp"
#include "base/json/write.hpp"

namespace velmora::mcp {
namespace {

using json::testing::compact;

// The whole "tools" array as it goes on the wire.
const std::string kToolsLine =
    R"([{"name":"look","description":"Read the open Velmora session. One scope per call, and scopes do not nest: )"
    R"(`session` names its tracks, a track names its clips and its devices, a clip carries everything it plays, )"
    R"(`chain` opens a track's devices, `device` opens one device's parameters, `score` engraves an event clip a )"
    R"(page at a time, `scenes` names the session's sections in order, and `library` names its shelves. To see )"
    R"(inside something, look at it.","inputSchema":{"type":"object","properties":{)"
    R"("at":{"type":"string","enum":["session","track","clip","chain","device","score","scenes","library","shelf"],)"
    R"("description":"What to read. Defaults to `session`."},)"
    R"("track":{"type":"integer","description":"Track id, required when `at` is `track`, `clip` or `chain`."},)"
    R"("clip":{"type":"integer","description":"Clip id, required when `at` is `clip` or `score`. A clip reading )"
    R"(carries its whole sequence as XML under `events`, which `set_events` takes back; a `score` reading engraves )"
    R"(one page as MusicXML, with the `token` `set_score` takes back."},)"
    R"("from":{"type":"integer","description":"First measure of a score page, counted from 1. Only when `at` is )"
    R"(`score`; defaults to 1."},)"
    R"("count":{"type":"integer","description":"How many measures the page covers. Only when `at` is `score`. )"
    R"(Capped, and the reading says `total` so you can page through the rest."},)"
    R"("device":{"type":"integer","description":"Device id, required when `at` is `device` — from a `chain` )"
    R"(reading. It names every parameter the device has, with the `ref` `set_param` takes back."},)"
    R"("shelf":{"type":"string","description":"Shelf name, required when `at` is `shelf` — one of the names a )"
    R"(`library` reading lists."}}}},)"
    R"({"name":"commands","description":"List the commands `do` accepts, with their arguments and whether each )"
    R"(one undoes. Read this before the first `do`.","inputSchema":{"type":"object","properties":{}}},)"
    R"({"name":"do","description":"Run one command from `commands` against the open session. Document commands )"
    R"(land as a single undoable edit and report the history line they wrote.","inputSchema":{"type":"object",)"
    R"("required":["command"],"properties":{"command":{"type":"string","description":"A name from `commands`."},)"
    R"("on":{"type":"object","description":"What to run it against, when the command needs one. A clip is named )"
    R"(by both ids, as every clip edit names one.","properties":{"track":{"type":"integer"},)"
    R"("clip":{"type":"integer"},"device":{"type":"integer"},"scene":{"type":"integer","description":"A scene's )"
    R"(position in a `scenes` reading, counted from 0 — a scene has no id, so read the scenes again after moving )"
    R"(one."}}},"args":{"type":"object","description":"The command's own arguments, as `commands` lists them."}}}}])";

// Any edit to a description or to the order of members has to be repeated in `kToolsLine`, because
// the comparison is exact.
TEST(ToolSchemas, WrittenCompactMatchesTheWireLineAndIsStable) {
    EXPECT_EQ(compact(tool_schemas()), kToolsLine);
    // Builds the list twice more, so output that changed from one call to the next would fail.
    EXPECT_EQ(compact(tool_schemas()), compact(tool_schemas()));
}

TEST(ToolSchemas, RequiredAndPropertiesPerTool) {
    // Kept in a local variable because the references and pointers taken below lead into it.
    const json::Value tools = tool_schemas();
    // Stops before the fixed indexes 0 to 2 are used on a shorter list.
    ASSERT_EQ(tools.size(), 3U);
    struct Case {
        std::size_t index;
        const char* name;
        const char* required;  // compact, or nullptr when absent
        // Counts direct members only: `do` has 3, namely `command`, `on` and `args`, and the four
        // targets nested under `on` are not added.
        std::size_t properties;
    };
    // A null `required` means the key must be missing altogether; an empty array would fail.
    const Case cases[] = {
        {0, "look", nullptr, 7},
        {1, "commands", nullptr, 0},
        {2, "do", R"(["command"])", 3},
    };
    for (const Case& c : cases) {
        // Adds the tool's name to each failure inside the loop, since the checks themselves do not
        // say which case they belong to.
        SCOPED_TRACE(c.name);
        const json::Value& tool = tools.items()[c.index];
        EXPECT_EQ(tool.find("name")->as_string(), c.name);
        const json::Value* schema = tool.find("inputSchema");
        // The pointer is followed on the next line, so a missing schema has to end the test here.
        ASSERT_NE(schema, nullptr);
        // Members keep the order they were written in, and `type` has to come first.
        EXPECT_EQ(schema->members().front().key, "type");
        const json::Value* required = schema->find("required");
        if (c.required == nullptr) {
            EXPECT_EQ(required, nullptr);
        } else {
            ASSERT_NE(required, nullptr);
            EXPECT_EQ(compact(*required), c.required);
        }
        // `properties` must be present even for `commands`, where it is an empty object of size 0.
        ASSERT_TRUE(schema->find("properties")->is_object());
        EXPECT_EQ(schema->find("properties")->size(), c.properties);
    }
    // Of the targets of "do", only the scene carries a description.
    const json::Value* on = tools.items()[2].find("inputSchema")->find("properties")->find("on");
    // Comparing two truth values checks both directions: it fails if `scene` has no description,
    // and also if `track`, `clip` or `device` gains one.
    for (const json::Member& m : on->find("properties")->members())
        EXPECT_EQ(m.value.find("description") != nullptr, m.key == "scene") << m.key;
}

}  // namespace
}  // namespace velmora::mcp
