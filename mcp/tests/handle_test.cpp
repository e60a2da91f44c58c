/*
 * Feeds single lines of JSON-RPC text to `handle` and checks the line that comes back, or that
 * none does. Most tests pass a `Tools` pair of callables faked by `RecordingTools`, so the rules
 * of the envelope are tested without a session; the last one uses the overload that takes the
 * session, transport and app. The presence of an `id` decides whether a well-formed request is
 * answered, and text that does not parse is answered with a null `id`.
 */
#include "mcp/handle.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/testing/json_text.hpp"
#include "base/json/write.hpp"
#include "mcp/tools.hpp"

namespace velmora::mcp {
namespace {

using json::testing::compact;
using json::testing::parsed;

// Tools that record what the handler hands them.
struct RecordingTools {
    std::vector<std::string> calls;  // the params of each call, compact
    // While this is set, a call fails with this text; while it is empty, a call gets a fixed
    // successful result.
    std::optional<std::string> refuse;

    // The `call` lambda holds `this`, so the recorder must outlive the `Tools` it returns and stay
    // where it is. Several `Tools` from one recorder add to the same `calls`.
    Tools tools() {
        return Tools{
            .list = [] { return parsed(R"([{"name":"look"}])"); },
            .call = [this](const json::Value& params) -> std::expected<json::Value, std::string> {
                // Recorded before `refuse` is looked at, so a refused call is counted as well.
                calls.push_back(compact(params));
                if (refuse) return std::unexpected(*refuse);
                return parsed(R"({"content":[],"isError":false})");
            },
        };
    }
};

TEST(Handle, AnswersByMethodAndId) {
    struct Case {
        const char* name;
        std::string line;
        // `std::nullopt` means that no line is sent back at all, which is not the same as an empty
        // line.
        std::optional<std::string> answer;
    };
    // Shared by two cases, which shows that the answer stays the same whatever version and
    // capabilities the client sends.
    const std::string initialize =
        R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"velmora","version":"0.7.0"}})";
    // A null `id` counts as an id, and a missing `jsonrpc` member is tolerated. Code -32700 is
    // JSON-RPC's parse error and -32601 its unknown method. Columns count from 1: `{"id":1,` has 8
    // characters and runs out at column 8, while the stray `x` after the complete request is its
    // 26th character. The id is parsed and written again, not copied as text, so `1.50` returns as
    // `1.5` and `-0` as `-0.0`. 18446744073709551616 is one more than an unsigned 64-bit integer
    // can hold, yet its digits must survive.
    const Case cases[] = {
        {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {"null id is answered", R"({"id":null,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":null,"result":{}})"},
        {"no id, no answer", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"the same method with an id", R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"unknown method `notifications/initialized`"}})"},
        {"no method", R"({"id":4})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"unknown method ``"}})"},
        {"method not a string", R"({"id":4,"method":5})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"unknown method ``"}})"},
        {"methods are matched exactly", R"({"id":5,"method":"Ping"})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"unknown method `Ping`"}})"},
        {"a batch gets nothing", R"([{"id":1,"method":"ping"}])", std::nullopt},
        {"a bare number gets nothing", "12", std::nullopt},
        {"cut short", R"({"id":1,)",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"EOF while parsing a value at line 1 column 8"}})"},
        {"cut short after a value", R"({"id":1)",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"EOF while parsing an object at line 1 column 7"}})"},
        {"key not a string", R"({1:2})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"key must be a string at line 1 column 2"}})"},
        {"not JSON", "hello",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"expected value at line 1 column 1"}})"},
        {"trailing characters", R"({"id":1,"method":"ping"} x)",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"trailing characters at line 1 column 26"}})"},
        {"string id", R"({"id":"a\"b","method":"ping"})", R"({"jsonrpc":"2.0","id":"a\"b","result":{}})"},
        {"object id keeps its order", R"({"id":{"b":1,"a":2},"method":"ping"})",
         R"({"jsonrpc":"2.0","id":{"b":1,"a":2},"result":{}})"},
        {"repeated key in the id", R"({"id":{"a":1,"a":2},"method":"ping"})",
         R"({"jsonrpc":"2.0","id":{"a":2},"result":{}})"},
        {"negative zero id", R"({"id":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0.0,"result":{}})"},
        {"id beyond 64 bits", R"({"id":18446744073709551616,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})"},
        {"float id", R"({"id":1.50,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.5,"result":{}})"},
        {"initialize", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
         R"({"jsonrpc":"2.0","id":1,"result":)" + initialize + "}"},
        {"initialize ignores what the client says",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{"x":1}}})",
         R"({"jsonrpc":"2.0","id":1,"result":)" + initialize + "}"},
        {"tools/list", R"({"id":2,"method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"look"}]}})"},
        {"tools/call", R"({"id":8,"method":"tools/call","params":{"name":"look"}})",
         R"({"jsonrpc":"2.0","id":8,"result":{"content":[],"isError":false}})"},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so nothing carries over from one to the next.
        RecordingTools recording;
        EXPECT_EQ(handle(c.line, recording.tools()), c.answer) << c.name;
    }
}

TEST(Handle, ToolCallsRunOnlyWithAnIdAndGetTheirParams) {
    RecordingTools recording;
    // Without an `id` the call is neither answered nor run, so a client cannot use a notification
    // to run a tool.
    EXPECT_EQ(handle(R"({"method":"tools/call","params":{"name":"do"}})", recording.tools()), std::nullopt);
    EXPECT_TRUE(recording.calls.empty());

    // The answers to these three calls are dropped, since only the recorded params matter. Params
    // that were left out reach the tool as null.
    handle(R"({"id":1,"method":"tools/call"})", recording.tools());
    handle(
        R"({"id":2,"method":"tools/call","params":{"name":"do","name":"look","arguments":{"at":"track"}}})",
        recording.tools());
    // The shape of `params` is not checked at this level: an array is handed on, and judging it is
    // left to the tool.
    handle(R"({"id":3,"method":"tools/call","params":[1,2]})", recording.tools());
    // Three entries for four requests, because the one without an `id` never reached the tool. Of
    // the repeated `name`, the last value, `look`, is the one handed over.
    EXPECT_EQ(recording.calls,
              (std::vector<std::string>{"null", R"({"name":"look","arguments":{"at":"track"}})", "[1,2]"}));

    recording.refuse = "unknown tool `Look`";
    // The tool's error text becomes the message of a JSON-RPC error with code -32601, and an `id`
    // that is an object comes back whole.
    EXPECT_EQ(handle(R"({"id":{"k":[1]},"method":"tools/call","params":{"name":"Look"}})", recording.tools()),
              R"({"jsonrpc":"2.0","id":{"k":[1]},"error":{"code":-32601,"message":"unknown tool `Look`"}})");
}

TEST(Handle, DeepNestingIsAParseErrorNotACrash) {
    RecordingTools recording;
    // A recursive reader with no limit could use up the stack on this. The expected column shows
    // that reading stops at the 128th bracket, long before the end of the 100000.
    const std::string deep(100000, '[');
    const auto answer = handle(deep, recording.tools());
    // An empty optional must not be dereferenced, so the test stops here if there is no answer.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(
        *answer,
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"recursion limit exceeded at line 1 column 128"}})");
    const std::string deep_object = R"({"id":1,"params":)" + std::string(100000, '{');
    const auto object_answer = handle(deep_object, recording.tools());
    ASSERT_TRUE(object_answer.has_value());
    // Only the error code is looked for, so this half does not depend on the wording or the
    // column.
    EXPECT_NE(object_answer->find("-32700"), std::string::npos);
}

TEST(ErrorResponse, ShapesTheErrorAnswer) {
    // A default `json::Value` is null, which gives the null `id` used when no id could be read.
    EXPECT_EQ(error_response(json::Value(), -32700, "x"),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"x"}})");
    // The message holds a real tab and real quotes, because this literal is not a raw one. The
    // answer must escape them, while `é` passes through unescaped.
    EXPECT_EQ(error_response(parsed(R"("s")"), -32601, "tab\there \"q\" é"),
              R"({"jsonrpc":"2.0","id":"s","error":{"code":-32601,"message":"tab\there \"q\" é"}})");
}

TEST(Tools, ListsTheThreeToolsAndRefusesNamelessOrUnknownCalls) {
    gui::App app;
    // Both handles are left empty. Listing the tools and refusing a name must work without reading
    // a session or a transport.
    const gui::Entity<Session> session;
    const gui::Entity<transport::Transport> transport;
    // `value_or` turns a missing answer into an empty string, so the checks below fail with a
    // message and nothing empty is dereferenced.
    const std::string list =
        handle(R"({"id":1,"method":"tools/list"})", session, transport, app).value_or("");
    // Pins `look` as the first tool; the two searches after it only ask that the other names are
    // present.
    EXPECT_TRUE(list.starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"look",)")) << list;
    EXPECT_NE(list.find(R"({"name":"commands",)"), std::string::npos);
    EXPECT_NE(list.find(R"({"name":"do",)"), std::string::npos);
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"id":2,"method":"tools/call","params":{"name":"Look"}})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"unknown tool `Look`"}})"},
        {R"({"id":3,"method":"tools/call","params":{"name":7}})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"tools/call needs a name"}})"},
        {R"({"id":4,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"tools/call needs a name"}})"},
    };
    // Comparing an optional with text is false when the optional is empty, so a missing answer
    // fails here too.
    for (const Case& c : cases) EXPECT_EQ(handle(c.line, session, transport, app), c.answer) << c.line;
}

}  // namespace
}  // namespace velmora::mcp
