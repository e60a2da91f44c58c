/*
 * Runs the `look` tool through `call_tool` against a built session and a transport, then reads the
 * JSON text inside the answer. The fixture offers three views of one call: the whole answer, the
 * parsed reading, or the reason for a refusal. The tests move from the form of an answer and its
 * default scope to refusals and score paging, then follow ids from one reading to the next. The
 * last two check that looking changes nothing, and that edits made with `do` can be read back and
 * undone.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/testing/json_text.hpp"
#include "base/json/write.hpp"
#include "mcp/tools.hpp"
#include "model/session/session.hpp"
#include "model/session/session_document.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/xml/event_xml.hpp"

namespace velmora::mcp {
namespace look_tool_test {
namespace {

using json::testing::compact;
using json::testing::parsed;

// A session with an audio lane (track 1) and an instrument lane (track 2) holding an event
// clip of three notes (clip 10) and a synth (device 5), on a real transport.
struct Fixture {
    // Declared before `session`, which is inserted into the app that the rig holds.
    testing::TransportRig rig;
    // The tests ask for these ids by number, so they have to change together. The refusal cases
    // also count on track 99, device 6 and clip 11 staying unused.
    gui::Entity<Session> session = rig.app.insert(
        testing::SessionBuilder(Session::blank(1, "Song"))
            .lane(1, "VOX")
            .lane(2, "KEYS", devices::Domain::Events)
            .catalog_device(2, 4, 5)
            .clip(2, testing::event_clip(10, 0, 96000,
                                         {test::note(0, 0, 480, 60), test::note(1, 480, 480, 64),
                                          test::note(2, 960, 960, 67)}))
            .build());

    // The whole answer, or "error: " and the protocol error's text.
    std::string call(std::string_view params) {
        auto answer = call_tool(parsed(params), session, rig.transport, rig.app);
        return answer ? compact(*answer) : "error: " + answer.error();
    }
    // The reading a "look" with these arguments answers, parsed back; null for a refusal.
    json::Value look(std::string_view arguments) {
        // `arguments` goes in as raw JSON and must be one complete value.
        const std::string params =
            std::string(R"({"name":"look","arguments":)") + std::string(arguments) + "}";
        auto answer = call_tool(parsed(params), session, rig.transport, rig.app);
        // An `ASSERT` returns without a value and so cannot be used in a function that returns
        // one. The check is recorded here, and the next line leaves with null.
        EXPECT_TRUE(answer.has_value()) << arguments;
        // A refusal gives null without failing the test by itself, so a caller that needs a
        // reading must check what it gets.
        if (!answer || answer->find("isError")->as_bool()) return json::Value();
        // The reading is JSON held in a string, hence the second parse.
        return parsed(answer->find("content")->items()[0].find("text")->as_string());
    }
    // The refusal text of a "look", or "<answered>".
    std::string refusal(std::string_view arguments) {
        const std::string params =
            std::string(R"({"name":"look","arguments":)") + std::string(arguments) + "}";
        auto answer = call_tool(parsed(params), session, rig.transport, rig.app);
        if (!answer) return "error: " + answer.error();
        // A marker in place of a reason, so one table can hold both refused and answered cases.
        if (!answer->find("isError")->as_bool()) return "<answered>";
        const json::Value refused = parsed(answer->find("content")->items()[0].find("text")->as_string());
        // Checked for each refusal that passes through, so the cases only need to name the reason.
        EXPECT_EQ(refused.find("status")->as_string(), "refused");
        return std::string(refused.find("reason")->as_string());
    }
};

// A missing key gives "<absent>", so a comparison fails with readable text and no null pointer is
// followed. Counts and ids in the readings are strings, which is why this one helper serves for
// both.
std::string str(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    return found ? std::string(found->as_string()) : "<absent>";
}

TEST(LookTool, AnswersThePrettyReadingAsAToolResult) {
    Fixture f;
    // The whole text is compared, so the order of the keys, the indentation and the count written
    // as a string are all pinned.
    EXPECT_EQ(
        f.call(R"({"name":"look","arguments":{"at":"scenes"}})"),
        R"({"content":[{"type":"text","text":"{\n  \"name\": \"scenes\",\n  \"scenes\": \"0\",\n)"
        R"(  \"key\": \"C major\",\n  \"note\": \"this session has no sections yet — `add_scene` makes )"
        R"(the first one\"\n}"}],"isError":false})");
}

TEST(LookTool, TheSessionWhenNoScopeIsNamed) {
    Fixture f;
    // Moves the playhead off zero, so that the time in the reading shows the transport is
    // consulted: position 72000 reads as 00:00:01:15.
    f.rig.playing_at(72000);
    const std::string session = f.call(R"({"name":"look","arguments":{"at":"session"}})");
    EXPECT_NE(session.find(R"(\"playhead\": \"00:00:01:15\")"), std::string::npos) << session;
    // An `at` that is missing, null or not a string falls back to the session, and so do
    // `arguments` that are not an object. A string that names no scope is refused instead, as the
    // next test shows.
    for (const char* params :
         {R"({"name":"look"})", R"({"name":"look","arguments":{}})",
          R"({"name":"look","arguments":{"at":3}})", R"({"name":"look","arguments":{"at":null}})",
          R"({"name":"look","arguments":[1,2]})", R"({"name":"look","arguments":"track"})"})
        EXPECT_EQ(f.call(params), session) << params;
}

TEST(LookTool, RefusesScopesAndIdsItCannotRead) {
    Fixture f;
    struct Case {
        const char* arguments;
        const char* reason;
    };
    // Ids are read before anything is looked up, and the track comes before the clip: track 3 does
    // not exist, yet the case with clip `"7"` complains about the clip. An id must be written as a
    // whole number that is not negative, so `5.0`, `1e0`, `"1"` and -1 count as not given. A clip
    // is sought only within the track named, so clip 10 is not found on track 1. Scope and shelf
    // names are not trimmed.
    const Case cases[] = {
        {R"({"at":"Session"})", "no scope called `Session`"},
        {R"({"at":" track"})", "no scope called ` track`"},
        {R"({"at":""})", "no scope called ``"},
        {R"({"at":"track"})", "this reading needs `track`"},
        {R"({"at":"track","track":5.0})", "this reading needs `track`"},
        {R"({"at":"track","track":"1"})", "this reading needs `track`"},
        {R"({"at":"chain","track":-1})", "this reading needs `track`"},
        {R"({"at":"clip","clip":10})", "this reading needs `track`"},
        {R"({"at":"clip","track":-1,"clip":10})", "this reading needs `track`"},
        {R"({"at":"clip","track":3,"clip":"7"})", "looking at a clip needs `clip`, from a track reading"},
        {R"({"at":"score","track":2})", "looking at a score needs `clip`, from a track reading"},
        {R"({"at":"score","clip":10})", "this reading needs `track`"},
        {R"({"at":"device"})", "looking at a device needs `device`, from a chain reading"},
        {R"({"at":"device","device":1e0})", "looking at a device needs `device`, from a chain reading"},
        {R"({"at":"shelf"})", "looking at a shelf needs `shelf`, from a library reading"},
        {R"({"at":"shelf","shelf":3})", "looking at a shelf needs `shelf`, from a library reading"},
        {R"({"at":"shelf","shelf":"drums"})", "no shelf called `drums` — see `look` at `library`"},
        {R"({"at":"shelf","shelf":" media"})", "no shelf called ` media` — see `look` at `library`"},
        {R"({"at":"track","track":99})", "nothing here by that id — take a session reading first"},
        {R"({"at":"clip","track":1,"clip":10})", "nothing here by that id — take a session reading first"},
        {R"({"at":"chain","track":99})", "nothing here by that id — take a session reading first"},
        {R"({"at":"device","device":6})", "nothing here by that id — take a session reading first"},
        {R"({"at":"score","track":2,"clip":11})", "nothing here by that id — take a session reading first"},
        // Answered: ids of other scopes ride along unread; the shelf name folds ASCII case.
        {R"({"at":"track","track":1,"clip":"x","device":-4})", "<answered>"},
        {R"({"at":"shelf","shelf":"MEDIA"})", "<answered>"},
        {R"({"at":"library","track":"x"})", "<answered>"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.refusal(c.arguments), c.reason) << c.arguments;
}

TEST(LookTool, ScorePagesDefaultCapAndKeepTheLow32Bits) {
    Fixture f;
    struct Case {
        const char* arguments;
        const char* measures;
    };
    // A page starts at measure 1 and covers 8 unless told otherwise, and a count of 100 is cut to
    // 32. The last measure is `from` + `count` - 1, so 3 and 2 give 3–4. Only the low 32 bits
    // count: 4294967298 is 2^32 + 2 and 4294967299 is 2^32 + 3, so that page starts at 2, covers 3
    // and ends at 4. Zero, negative, fractional and quoted numbers give the defaults.
    const Case cases[] = {
        {R"({"at":"score","track":2,"clip":10})", "1–8"},
        {R"({"at":"score","track":2,"clip":10,"count":100})", "1–32"},
        {R"({"at":"score","track":2,"clip":10,"from":0,"count":0})", "1–8"},
        {R"({"at":"score","track":2,"clip":10,"from":3,"count":2})", "3–4"},
        {R"({"at":"score","track":2,"clip":10,"from":4294967298,"count":4294967299})", "2–4"},
        {R"({"at":"score","track":2,"clip":10,"from":5.0,"count":"2"})", "1–8"},
        {R"({"at":"score","track":2,"clip":10,"from":-3,"count":-1})", "1–8"},
    };
    // The range is written with an en dash, so a plain hyphen in a new case would not match.
    for (const Case& c : cases) EXPECT_EQ(str(f.look(c.arguments), "measures"), c.measures) << c.arguments;
}

// The readings print every id the commands need, one scope leading to the next.
TEST(LookTool, FromTheSessionToTheClipAndItsSequence) {
    Fixture f;
    const json::Value session = f.look(R"({"at":"session"})");
    // Guards the index below, which is read unchecked.
    ASSERT_EQ(session.find("contains")->size(), 2U);
    const json::Value& keys = session.find("contains")->items()[1];
    // The id is printed as a string, while a request has to send it as a bare number.
    EXPECT_EQ(compact(keys), R"({"name":"KEYS","id":"2","kind":"instrument"})");

    const json::Value track = f.look(R"({"at":"track","track":2})");
    EXPECT_EQ(compact(*track.find("contains")), R"([{"name":"clip 10","id":"10","start":"00:00:00:00"}])");

    const json::Value clip = f.look(R"({"at":"clip","track":2,"clip":10})");
    EXPECT_EQ(str(clip, "notes"), "3");
    // Taken straight from the model, so the `events` text is compared with what the session really
    // holds.
    const EventSequence& sequence = f.session.read(f.rig.app).track(2)->clips[0].events()->sequence();
    EXPECT_EQ(str(clip, "events"), event_xml::to_xml(sequence));

    const json::Value chain = f.look(R"({"at":"chain","track":2})");
    EXPECT_EQ(str(chain.find("contains")->items()[0], "id"), "5");
    const json::Value device = f.look(R"({"at":"device","device":5})");
    EXPECT_EQ(str(device, "name"), "synth");
    EXPECT_EQ(str(device, "params"), "5");

    const json::Value library = f.look(R"({"at":"library"})");
    EXPECT_EQ(library.find("contains")->size(), 4U);
    // Written with a capital on purpose, since shelf names are matched without regard to case.
    const json::Value shelf = f.look(R"({"at":"shelf","shelf":"Instruments"})");
    // This `ref` is the form that `add_device` asks for in its `device` argument.
    EXPECT_EQ(str(shelf.find("contains")->items()[1], "ref"), "device:4");
}

TEST(LookTool, ReadsOnlyAndTheSameStateReadsTheSame) {
    Fixture f;
    // A reference to the live session, so the checks at the end see any change the readings made;
    // `before` is a separate value to compare it with.
    const Session& s = f.session.read(f.rig.app);
    const SessionDocument before = s.document();
    const std::string first = f.call(R"({"name":"look","arguments":{"at":"session"}})");
    // Together with the session reading, these cover every scope the tool lists. Each must be
    // answered, because a refused look would prove nothing about reading.
    for (const char* arguments :
         {R"({"at":"track","track":2})", R"({"at":"clip","track":2,"clip":10})",
          R"({"at":"chain","track":2})", R"({"at":"device","device":5})", R"({"at":"scenes"})",
          R"({"at":"library"})", R"({"at":"shelf","shelf":"media"})",
          R"({"at":"score","track":2,"clip":10})"})
        EXPECT_NE(f.look(arguments).kind(), json::Kind::Null) << arguments;
    EXPECT_EQ(f.call(R"({"name":"look","arguments":{"at":"session"}})"), first);
    EXPECT_TRUE(s.document() == before);
    // An edit that was made and then reverted could leave the document equal, but a step left in
    // the history would show here.
    EXPECT_TRUE(s.undo_stack.empty());
    EXPECT_EQ(f.rig.t().position(), 0U);
}

// The editing round trip read back: every id a command takes comes from a reading, the clip
// reading hands the notes back, and after three undos the session reads as it began.
TEST(LookTool, TheEditingRoundTripReadsBackAsItBegan) {
    Fixture f;
    // Swaps in a session without tracks. `call` and `look` use the `session` member, so they
    // follow the change.
    f.session = f.rig.app.insert(Session::blank(2, "Blank"));
    const std::string first = f.call(R"({"name":"look","arguments":{"at":"session"}})");
    // Runs one `do` and returns only its status. The answer must be a tool result: the "error: "
    // text of a protocol error is not JSON and would not parse.
    const auto run = [&](const std::string& arguments) {
        const json::Value answer = parsed(f.call(R"({"name":"do","arguments":)" + arguments + "}"));
        const json::Value outcome = parsed(answer.find("content")->items()[0].find("text")->as_string());
        return std::string(outcome.find("status")->as_string());
    };
    EXPECT_EQ(run(R"({"command":"add_track","args":{"template":"instrument"}})"), "applied");
    const json::Value session = f.look(R"({"at":"session"})");
    ASSERT_EQ(session.find("contains")->size(), 1U);
    // Ids are kept as the text the reading printed and joined into later requests without quotes,
    // which makes them the integers that the commands expect.
    const std::string track = str(session.find("contains")->items()[0], "id");
    EXPECT_EQ(str(session.find("contains")->items()[0], "kind"), "instrument");

    EXPECT_EQ(run(R"({"command":"add_clip","on":{"track":)" + track + R"(},"args":{"start":"1"}})"),
              "applied");
    const json::Value lane = f.look(R"({"at":"track","track":)" + track + "}");
    ASSERT_EQ(lane.find("contains")->size(), 1U);
    const std::string clip = str(lane.find("contains")->items()[0], "id");

    // Three notes end to end, each 960 long: the last ends at 1920 + 960 = 2880, inside the window
    // of 3840.
    const std::string xml = R"(<sequence ppq="960" looping="false"><window offset="0" length="3840"/>)"
                            R"(<note start="0" length="960" key="60" velocity="0.8"/>)"
                            R"(<note start="960" length="960" key="64" velocity="0.8"/>)"
                            R"(<note start="1920" length="960" key="67" velocity="0.8"/></sequence>)";
    // The XML is full of double quotes, so the writer has to turn it into a quoted, escaped JSON
    // string before it can be joined into the arguments.
    json::Writer quoted;
    quoted.string(xml);
    EXPECT_EQ(run(R"({"command":"set_events","on":{"track":)" + track + R"(,"clip":)" + clip +
                  R"(},"args":{"xml":)" + quoted.take() + "}}"),
              "applied");
    const json::Value reading = f.look(R"({"at":"clip","track":)" + track + R"(,"clip":)" + clip + "}");
    EXPECT_EQ(str(reading, "notes"), "3");
    // Both sides are parsed and compared as sequences, so a difference in how the XML is laid out
    // does not matter.
    const auto sent = event_xml::from_xml(xml);
    const auto back = event_xml::from_xml(str(reading, "events"));
    ASSERT_TRUE(sent.has_value() && back.has_value()) << str(reading, "events");
    EXPECT_EQ(*back, *sent);

    // One undo for each edit above: the track, the clip and the events. Another edit in this test
    // needs another undo here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(R"({"command":"undo"})"), "done");
    // The text must match in full, so a track or any other trace left in the session reading fails
    // the test.
    EXPECT_EQ(f.call(R"({"name":"look","arguments":{"at":"session"}})"), first);
}

}  // namespace
}  // namespace look_tool_test
}  // namespace velmora::mcp
