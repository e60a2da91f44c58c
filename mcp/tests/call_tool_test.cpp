/*
 * Sends tool calls through `call_tool` and compares what comes back as compact JSON text. There
 * are two ways to fail, and the tests keep them apart: a protocol error arrives as the error side
 * of the result, while a refusal is an ordinary result whose `isError` is true. The payload of a
 * result is JSON printed into a text field, so it is escaped once more inside the outer answer.
 * The long case table covers how the arguments of `do` are read, before a command runs.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/testing/json_text.hpp"
#include "base/json/write.hpp"
#include "mcp/tools.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::mcp {
namespace {

using json::testing::compact;
using json::testing::parsed;

// Builds the whole refusal answer around a reason. The reason is pasted in as it stands, two JSON
// levels deep, so a quote inside it must already be written as `\\\"`: the outer level turns that
// into `\"`, and the inner level turns it into a plain quote.
std::string refused(std::string_view reason) {
    return std::string(
               R"({"content":[{"type":"text","text":"{\n  \"status\": \"refused\",\n  \"reason\": \")") +
           std::string(reason) + R"(\"\n}"}],"isError":true})";
}

// Members are built in the order they are declared, so `app` has to stay first: `session` is
// inserted into it.
struct Fixture {
    gui::App app;
    gui::Entity<Session> session = app.insert(Session::blank(1, "Song"));
    // Left as a default handle that is never inserted into `app`, so the calls tested here must be
    // answerable without a transport.
    gui::Entity<transport::Transport> transport;

    // Folds both outcomes into one string. The "error: " prefix keeps a protocol error from
    // passing for a refusal, which comes back as JSON.
    std::string call(std::string_view params) {
        auto answer = call_tool(parsed(params), session, transport, app);
        return answer ? compact(*answer) : "error: " + answer.error();
    }
};

TEST(CallTool, Content) {
    // The value is written as JSON before it goes into `text`, so even a plain string keeps its
    // own quotes there, escaped.
    EXPECT_EQ(compact(content(json::Value::string("done"), false)),
              R"({"content":[{"type":"text","text":"\"done\""}],"isError":false})");
    // A repeated key keeps its first place but takes its last value: `a` is still printed before
    // `b`, and it holds 1, not the empty array. An empty object stays on one line in the indented
    // text.
    EXPECT_EQ(compact(content(parsed(R"({"a":[],"b":{},"a":1})"), true)),
              R"({"content":[{"type":"text","text":"{\n  \"a\": 1,\n  \"b\": {}\n}"}],"isError":true})");
}

// A missing name and a name that is not a string give the same error. Names are matched with their
// case, so `Do` is not `do`.
TEST(CallTool, ProtocolErrors) {
    Fixture f;
    EXPECT_EQ(f.call(R"({})"), "error: tools/call needs a name");
    EXPECT_EQ(f.call(R"({"name":3})"), "error: tools/call needs a name");
    EXPECT_EQ(f.call(R"({"name":"Do"})"), "error: unknown tool `Do`");
}

TEST(CallTool, CommandsListsTheWholeCatalog) {
    Fixture f;
    // `arguments` is an array here, which `commands` must ignore. The tool is called directly
    // because the test needs the value itself, not the string that `Fixture::call` makes of it.
    const auto answer =
        call_tool(parsed(R"({"name":"commands","arguments":[1]})"), f.session, f.transport, f.app);
    ASSERT_TRUE(answer.has_value());
    // The listing is JSON inside a JSON string, so it has to be parsed a second time.
    const std::string text(answer->find("content")->items()[0].find("text")->as_string());
    const json::Value listing = parsed(text);
    const auto commands = listing.find("commands")->items();
    // Stops the test on a wrong count, because index 39 below is read without another check.
    ASSERT_EQ(commands.size(), 40U);
    EXPECT_EQ(
        compact(commands[0]),
        R"({"command":"mute","does":"Silence a track, or let it sound again.","on":"a track — `on: { track }`",)"
        R"("tier":"document","history":"undoable — one step in history",)"
        R"("args":[{"name":"on","type":"boolean","note":"true or false"}]})");
    EXPECT_EQ(commands[39].find("command")->as_string(), "locate");
    EXPECT_EQ(commands[39].find("tier")->as_string(), "transport");
    // A command without arguments still has an `args` member, as an empty list.
    EXPECT_EQ(commands[7].find("args")->size(), 0U);
    EXPECT_FALSE(answer->find("isError")->as_bool());
}

// Every refusal of reading a call; a call that reads whole reaches command execution.
TEST(CallTool, DoReadsArgumentsByKind) {
    Fixture f;
    struct Case {
        const char* arguments;
        std::string reason;
    };
    // Many cases leave out `on`, yet the answer is about the argument, so a bad argument is
    // reported ahead of a missing target. The `set_score` cases show that an argument left out
    // does not hide a bad one that was sent. Whole numbers go by their spelling: `480.0`, `5.0`
    // and `1e2` are refused although their values are whole.
    const Case cases[] = {
        {R"({})", "`do` needs a command"},
        {R"({"command":7})", "`do` needs a command"},
        {R"({"command":"Mute"})", "no command called `Mute` — see `commands`"},
        {R"({"command":"set_volume","on":{"track":4},"args":{"db":"-6"}})", "`db` is a number"},
        {R"({"command":"set_volume","on":{"track":4},"args":{"db":null}})", "`db` is a number"},
        {R"({"command":"mute","args":{"on":1}})", "`on` is true or false"},
        {R"({"command":"set_tempo","args":{"bpm":0}})", "`bpm` is a tempo greater than zero"},
        {R"({"command":"set_tempo","args":{"bpm":-3.5}})", "`bpm` is a tempo greater than zero"},
        {R"({"command":"set_tempo","args":{"bpm":"fast"}})", "`bpm` is a number of beats per minute"},
        {R"({"command":"add_track","args":{"template":"MIDI"}})",
         "`MIDI` is not a track template this session offers"},
        {R"({"command":"add_track","args":{"template":3}})", "`template` is a template name"},
        {R"({"command":"set_key","args":{"key":"project"}})",
         R"(`project` is not a key — a tonic and a mode, like \\\"Eb major\\\")"},
        {R"({"command":"set_scene_key","args":{"key":"H minor"}})",
         R"(`H minor` is not a key — a tonic and a mode, like \\\"Eb major\\\", or \\\"project\\\" to follow the project's)"},
        {R"({"command":"set_key","args":{"key":false}})", "`key` is a written key"},
        {R"({"command":"add_device","args":{"device":"device:"}})",
         "`device:` is not a library row's `ref` — Find one with a reading of the `instruments` shelf (or "
         "`effects`), and pass its `ref`."},
        {R"({"command":"add_device","args":{"device":"Device:3"}})",
         "`Device:3` is not a library row's `ref` — Find one with a reading of the `instruments` shelf (or "
         "`effects`), and pass its `ref`."},
        {R"({"command":"set_instrument","args":{"instrument":3}})", "`instrument` is a row's `ref`"},
        {R"({"command":"set_loop_window","args":{"offset":480.0}})", "`offset` is a whole number of ticks"},
        {R"({"command":"set_loop_window","args":{"offset":0,"length":-1}})",
         "`length` is a whole number of ticks"},
        {R"({"command":"trim_clip","args":{"edge":"middle"}})",
         "`middle` is not an edge — it is start or end"},
        {R"({"command":"trim_clip","args":{"edge":1}})", R"(`edge` is \\\"start\\\" or \\\"end\\\")"},
        {R"({"command":"locate","args":{"to":"yesterday"}})",
         "`yesterday` is not a position this session can read"},
        {R"({"command":"locate","args":{"to":12}})", "`to` is a written position"},
        {R"({"command":"set_meter","args":{"meter":"7/9"}})", "`7/9` is not a supported meter"},
        {R"({"command":"set_meter","args":{"meter":78}})", R"(`meter` is a meter such as \\\"7/8\\\")"},
        {R"({"command":"remove_send","args":{"send":1.0}})", "`send` is a send row, counted from 0"},
        {R"({"command":"send_track_to","args":{"bus":"3"}})", "`bus` is a track id, from a session reading"},
        {R"({"command":"rename_track","args":{"name":[]}})", "`name` is a name"},
        {R"({"command":"set_events","args":{"xml":{}}})", "`xml` is an event sequence, as XML"},
        {R"({"command":"set_score","args":{"from":-1}})", "`from` is a measure number, counted from 1"},
        {R"({"command":"set_score","args":{"from":1,"count":1e2}})", "`count` is a whole number of measures"},
        {R"({"command":"set_score","args":{"token":"5"}})", "`token` is the number a score reading printed"},
        {R"({"command":"set_score","args":{"score":5}})", "`score` is a score, as MusicXML"},
        {R"({"command":"set_param","args":{"param":5.0}})", "`param` is the number a device reading printed"},
        {R"({"command":"set_param","args":{"param":5,"value":"1"}})", "`value` is a number from 0 to 1"},
        // The first bad argument in list order refuses, whatever order they were sent in.
        {R"({"command":"set_loop_window","args":{"length":"x","offset":"y"}})",
         "`offset` is a whole number of ticks"},
        // Calls that read whole and run are in call_tool_do_test.cpp.
    };
    for (const Case& c : cases) {
        // `arguments` is pasted in as raw JSON, so each case must hold one complete value.
        const std::string params = std::string(R"({"name":"do","arguments":)") + c.arguments + "}";
        // Compares the whole answer, which pins the status and `isError` along with the reason.
        EXPECT_EQ(f.call(params), refused(c.reason)) << c.arguments;
    }
}

}  // namespace
}  // namespace velmora::mcp
