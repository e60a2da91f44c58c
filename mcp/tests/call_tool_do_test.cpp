// "do" calls that read whole and run against a real session and transport.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/testing/json_text.hpp"
#include "base/json/write.hpp"
#include "mcp/tools.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_reducer_fixture.hpp"
#include "model/testing/transport_rig.hpp"

namespace velmora::mcp {
namespace {

using json::testing::compact;
using json::testing::parsed;

// Equal documents, but for the id, name and colour counters: ids a command drew stay drawn.
bool same_but_drawn_ids(const Session& a, const Session& b) {
    // Works on a copy of a whose three counters are overwritten with b's, so those can't make the
    // comparison fail. Undo gives the document back but not the numbers it drew.
    Session c = a;
    c.next_id = b.next_id;
    c.name_seq = b.name_seq;
    c.color_seq = b.color_seq;
    return velmora::testing::same_document_but_ledger(c, b);
}

// A session and a transport (on the engine's fakes) on one headless app.
struct Rig {
    // Must stay declared before session: members are built in this order, and session is inserted
    // into engine.app. Destruction runs the other way, so the entity handle goes before the app.
    velmora::testing::TransportRig engine;
    gui::Entity<Session> session;

    explicit Rig(Session s = Session::blank(1, "Song")) : session(engine.app.insert(std::move(s))) {
        // Drops what the setup logged, so a test can compare the whole log with the messages its
        // own commands caused.
        engine.backend->clear_log();
    }
    const Session& read() const { return session.read(engine.app); }

    std::string call(std::string_view params) {
        auto answer = call_tool(parsed(params), session, engine.transport, engine.app);
        // Lets the app finish work the command left queued before the test reads the session or
        // the backend's log.
        engine.app.run_until_idle();
        return answer ? compact(*answer) : "error: " + answer.error();
    }
    // The "do" call's status and text: "applied: …", "done: …" or "refused: …".
    std::string run(std::string_view arguments) {
        const std::string line =
            call(std::string(R"({"name":"do","arguments":)") + std::string(arguments) + "}");
        const json::Value answer = parsed(line);
        const json::Value* content = answer.find("content");
        if (content == nullptr) return line;
        // The answer holds JSON inside JSON: the first content item's text is itself a document
        // with the status, so it is parsed a second time.
        const json::Value result = parsed(content->items()[0].find("text")->as_string());
        const std::string status(result.find("status")->as_string());
        // A refusal keeps its text under "reason", the other statuses under "description".
        const json::Value* said = result.find(status == "refused" ? "reason" : "description");
        // Checked on each run, so every test using run also verifies that isError is set for
        // refusals and for nothing else.
        EXPECT_EQ(answer.find("isError")->as_bool(), status == "refused") << line;
        return status + ": " + std::string(said->as_string());
    }
};

// rich_session: lanes Gtr 1 (audio clips 10 and 11, device 100), Keys 2 (event clip 20),
// bus Verb 3, picture lane Film 4; scenes Intro and Verse.
Session rich() {
    Session s = velmora::testing::rich_session();
    // Raises the counter well above the ids these tests address, the highest being 201, so that a
    // newly drawn id can't be taken for one of the fixture's.
    s.next_id = 1000;
    return s;
}

TEST(CallToolDo, AnAppliedAnswerIsItsDescriptionAsPrettyText) {
    Rig rig(rich());
    EXPECT_EQ(
        rig.call(R"({"name":"do","arguments":{"command":"mute","on":{"track":1},"args":{"on":true}}})"),
        R"({"content":[{"type":"text","text":"{\n  \"status\": \"applied\",\n  \"description\": \"Muted Gtr\"\n}"}],"isError":false})");
    // The same call again finds Gtr already muted and is refused. The undo stack still holds one
    // entry afterwards, so a refusal leaves no step to undo.
    EXPECT_EQ(
        rig.call(R"({"name":"do","arguments":{"command":"mute","on":{"track":1},"args":{"on":true}}})"),
        R"({"content":[{"type":"text","text":"{\n  \"status\": \"refused\",\n  \"reason\": \"SetMuted was refused or would change nothing\"\n}"}],"isError":true})");
    EXPECT_EQ(rig.read().undo_stack.size(), 1u);
}

// Calls whose every argument reads reach the command: what it answers for each.
TEST(CallToolDo, ReadArgumentsReachTheCommand) {
    // The expected text is spelled out in full because the cases compare whole answers, not
    // prefixes.
    const std::string no_row =
        "no library row by that name — it may have been a plugin this machine no longer "
        "has. Pick one from a reading of the `instruments` shelf and pass its `ref`.";
    struct Case {
        const char* arguments;
        std::string expected;
    };
    // Each row pairs a call with its exact answer. Neighbouring rows often differ in one detail
    // that decides the outcome: clip 10 holds audio, so it moves within track 1 but is refused on
    // Keys, which takes events. A tempo of 5000 is applied as 999, not refused. "project" gets as
    // far as the session's reducer as a scene key, while set_key rejects it as not a key at all.
    const Case cases[] = {
        // Arguments the command does not take, and arguments sent as an array, are not read.
        {R"({"command":"set_volume","on":{"track":1},"args":{"pan":"wide"}})",
         "refused: set_volume needs `db`"},
        {R"({"command":"set_loop_window","on":{"track":2,"clip":20},"args":[1,2]})",
         "refused: set_loop_window needs `offset`"},
        {R"({"command":"set_volume","args":{"db":-6}})", "refused: set_volume needs `track`"},
        {R"({"command":"move_clip","on":{"clip":10},"args":{"to":"2"}})", "refused: move_clip needs `track`"},
        // A target given as a number that is not a whole number is not there.
        {R"({"command":"remove_track","on":{"track":1.0}})", "refused: remove_track needs `track`"},
        {R"({"command":"set_tempo","args":{"bpm":5000}})", "applied: Set the tempo to 999 BPM"},
        {R"({"command":"add_device","on":{"track":1},"args":{"device":"device:+12"}})", "refused: " + no_row},
        {R"({"command":"add_device","on":{"track":1},"args":{"device":"device:5"}})",
         "applied: Added audio rack to Gtr"},
        {R"({"command":"set_instrument","on":{"track":2},"args":{"instrument":"device:4"}})",
         "applied: Swapped synth for sampler on Keys"},
        {R"({"command":"set_scene_key","on":{"scene":1},"args":{"key":" eb Major "}})",
         "applied: Set Verse to E♭ major"},
        {R"({"command":"set_scene_key","on":{"scene":0},"args":{"key":" Project "}})",
         "refused: SetSceneKey was refused or would change nothing"},
        {R"({"command":"add_track","args":{"template":"Instrument"}})", "applied: Added track INSTRUMENT 1"},
        {R"({"command":"add_clip","on":{"track":2},"args":{"start":"3"}})",
         "applied: Added clip keys_2 to Keys"},
        {R"({"command":"trim_clip","on":{"track":1,"clip":11},"args":{"edge":"END","to":"2.2"}})",
         "applied: Trimmed 1 clip"},
        {R"({"command":"set_meter","args":{"meter":"7/8"}})", "applied: Set the meter to 7/8"},
        {R"({"command":"rename_scene","on":{"scene":0},"args":{"name":"Opening"}})",
         "applied: Renamed scene to Opening"},
        // Names go to the session as written; its reducers trim them and judge blanks.
        {R"({"command":"rename_track","on":{"track":1},"args":{"name":"  Lead "}})",
         "applied: Renamed Gtr to Lead"},
        {R"({"command":"rename_track","on":{"track":1},"args":{"name":"   "}})",
         "refused: SetTrackName was refused or would change nothing"},
        {R"({"command":"rename_clip","on":{"track":1,"clip":10},"args":{"name":"  Hook "}})",
         "applied: Renamed clip 10 to Hook on Gtr"},
        {R"({"command":"rename_clip","on":{"track":1,"clip":10},"args":{"name":""}})",
         "refused: SetClipName was refused or would change nothing"},
        {R"({"command":"rename_scene","on":{"scene":1},"args":{"name":" "}})",
         "applied: Renamed scene to Scene 2"},
        {R"({"command":"send_track_to","on":{"track":1},"args":{"bus":2}})",
         "refused: only an aux track takes a route"},
        {R"({"command":"remove_send","on":{"track":1},"args":{"send":0}})",
         "refused: no send here by that row"},
        {R"({"command":"move_clip","on":{"track":1,"clip":10},"args":{"to_track":1,"to":"3"}})",
         "applied: Moved 1 clip"},
        {R"({"command":"move_clip","on":{"track":1,"clip":10},"args":{"to_track":2,"to":"3"}})",
         "refused: Keys takes events clips, and this one holds audio"},
        {R"({"command":"set_loop_window","on":{"track":2,"clip":20},"args":{"offset":0,"length":1920}})",
         "applied: Trimmed clip 20"},
        {R"({"command":"set_param","on":{"device":100},"args":{"param":0,"value":0.25}})",
         "refused: this plugin has not been read, so there is no parameter here to be sure of — it may be "
         "missing, or the reading may still be in flight"},
        {R"({"command":"set_param","on":{"device":200},"args":{"param":1,"value":0.9}})",
         "applied: Set arpeggiator octaves to 4"},
        {R"({"command":"set_param","on":{"device":201},"args":{"param":0,"value":0.9}})",
         "applied: Set sampler start to 90%"},
        {R"({"command":"set_key","args":{"key":"d minor"}})", "applied: Set the key to D minor"},
        {R"({"command":"set_key","args":{"key":"project"}})",
         "refused: `project` is not a key — a tonic and a mode, like \"Eb major\""},
        // The token is read and checked against the window's reading before the score is.
        {R"({"command":"set_score","on":{"track":2,"clip":20},"args":{"from":1,"count":1,"token":7,"score":"<x/>"}})",
         "refused: bars 1–1 changed since you read them — read them again"},
        {R"({"command":"undo","args":{"anything":1}})", "done: Take back the last edit."},
        {R"({"command":"toggle_playback","on":{"track":1}})", "done: Start or stop playback."},
    };
    for (const Case& c : cases) {
        // A new session for each case keeps the rows independent: several rename or move the same
        // track or clip, and their order must not matter.
        Rig rig(rich());
        EXPECT_EQ(rig.run(c.arguments), c.expected) << c.arguments;
    }
}

// A send made, switched and taken off by its row, each reaching the track's sends.
TEST(CallToolDo, ASendIsMadeSwitchedAndRemovedByItsRow) {
    Rig rig(rich());
    // Returns a copy of the sends as they are at the moment of the call, so each check sees the
    // effect of the command just before it.
    auto sends = [&] { return rig.read().track(1)->sends; };
    EXPECT_EQ(rig.run(R"({"command":"send_track_to","on":{"track":1},"args":{"bus":3}})"),
              "applied: Sent Gtr to Verb");
    ASSERT_EQ(sends().size(), 1u);
    // The send names its target by track id, 3 for Verb, while toggle_send and remove_send take
    // the row in this list, here 0.
    EXPECT_EQ(sends()[0].to, 3u);
    EXPECT_TRUE(sends()[0].enabled);
    // Only the first eight characters, "applied:", are compared, leaving the wording of the
    // description open.
    EXPECT_EQ(rig.run(R"({"command":"toggle_send","on":{"track":1},"args":{"send":0}})").substr(0, 8),
              "applied:");
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_FALSE(sends()[0].enabled);
    // With one send, row 0 is the only valid one, so row 1 tests the first index past the end.
    EXPECT_EQ(rig.run(R"({"command":"toggle_send","on":{"track":1},"args":{"send":1}})"),
              "refused: no send here by that row");
    EXPECT_EQ(rig.run(R"({"command":"remove_send","on":{"track":1},"args":{"send":0}})").substr(0, 8),
              "applied:");
    EXPECT_TRUE(sends().empty());
}

TEST(CallToolDo, DecibelsBeyondFloatReachTheSessionAsInfinityAndAreClamped) {
    Rig rig(rich());
    // 1e39 is above the largest float, about 3.4e38, so it turns into infinity when narrowed.
    EXPECT_EQ(rig.run(R"({"command":"set_volume","on":{"track":1},"args":{"db":1e39}})").substr(0, 8),
              "applied:");
    const float db = rig.read().track(1)->volume_db;
    // A finite value shows that infinity was not stored, and a positive one that it was clamped at
    // the upper end. The exact limit is not fixed here.
    EXPECT_TRUE(std::isfinite(db));
    EXPECT_GT(db, 0.0f);
}

// "to" reads in the first clock that takes it, at the session's own timing (48 kHz, 120 BPM,
// 4/4: a bar is 96000 samples).
TEST(CallToolDo, LocateReadsPositionsInTheSessionsClocks) {
    Rig rig;
    // "12.5s" is seconds: 12.5 × 48000 = 600000. "48000" is read as a bar, not as samples: 47999
    // bars lie before it, and 47999 × 96000 = 4607904000, which no longer fits 32 bits. "3.1.00"
    // is the start of bar 3, two bars in, at 192000.
    for (const char* to : {"12.5s", "48000", "3.1.00"})
        EXPECT_EQ(rig.run(std::string(R"({"command":"locate","args":{"to":")") + to + "\"}}"),
                  "done: Move the playhead.");
    // Comparing the whole log also shows that each locate sent exactly one message, in order.
    EXPECT_EQ(rig.engine.backend->log(),
              (std::vector<std::string>{"Locate 600000", "Locate 4607904000", "Locate 192000"}));
}

// The agent's editing round trip on a blank session, through call_tool alone.
TEST(CallToolDo, AddTrackClipAndNotesThenUndoAllThree) {
    Rig rig;
    // Has to be a copy, because read() returns a reference to the live session and the edits below
    // would change it too.
    const Session first = rig.read();

    const json::Value listing = parsed(
        parsed(rig.call(R"({"name":"commands"})")).find("content")->items()[0].find("text")->as_string());
    // Fixes the size of the command listing, so adding or removing a command means updating this
    // number.
    EXPECT_EQ(listing.find("commands")->size(), 40u);

    EXPECT_EQ(rig.run(R"({"command":"add_track","args":{"template":"instrument"}})"),
              "applied: Added track INSTRUMENT 1");
    ASSERT_EQ(rig.read().track_order.size(), 1u);
    // The new ids are read back from the session and put into the later calls, so the test doesn't
    // depend on which numbers were drawn.
    const TrackId track = rig.read().track_order[0];
    // In the format string {{ and }} stand for literal JSON braces; only the single {} takes the
    // track id.
    EXPECT_EQ(
        rig.run(fmt::format(R"({{"command":"add_clip","on":{{"track":{}}},"args":{{"start":"1"}}}})", track)),
        "applied: Added clip instrument_1_1 to INSTRUMENT 1");
    ASSERT_EQ(rig.read().track(track)->clips.size(), 1u);
    const ClipId clip = rig.read().track(track)->clips[0].id;
    // In a raw string the backslashes are real characters. They escape the quotes, so the XML can
    // sit inside a JSON string in the call below. At 960 ticks to the quarter, the three notes
    // last one beat each, starting on beats 1, 2 and 3, and the window of 3840 ticks is one 4/4
    // bar.
    const std::string xml =
        R"(<sequence ppq=\"960\" looping=\"false\"><window offset=\"0\" length=\"3840\"/>)"
        R"(<note start=\"0\" length=\"960\" key=\"60\" velocity=\"0.8\"/>)"
        R"(<note start=\"960\" length=\"960\" key=\"64\" velocity=\"0.8\"/>)"
        R"(<note start=\"1920\" length=\"960\" key=\"67\" velocity=\"0.8\"/></sequence>)";
    EXPECT_EQ(rig.run(fmt::format(
                  R"({{"command":"set_events","on":{{"track":{},"clip":{}}},"args":{{"xml":"{}"}}}})", track,
                  clip, xml)),
              "applied: Replaced instrument_1_1 content");
    EXPECT_EQ(rig.read().track(track)->clip(clip)->events()->sequence().notes().size(), 3u);
    // One entry for each edit: track, clip and notes. The loop below therefore undoes three times,
    // and the stack has to end up empty.
    EXPECT_EQ(rig.read().undo_stack.size(), 3u);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.run(R"({"command":"undo"})"), "done: Take back the last edit.");
    // Compared without the counters, since the added track and clip drew ids and names that undo
    // does not hand back.
    EXPECT_TRUE(same_but_drawn_ids(rig.read(), first));
    EXPECT_TRUE(rig.read().undo_stack.empty());
}

}  // namespace
}  // namespace velmora::mcp
