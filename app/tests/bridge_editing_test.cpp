// An agent editing a workstation's session through velmora-mcp: listing the commands, adding a
// track, a clip and its notes, and taking all three back.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/bridge_process.hpp"
#include "app/tests/host_rig.hpp"
#include "base/json/read.hpp"
#include "base/json/testing/json_text.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora::mcp_host {
namespace {

using json::testing::parsed;

using namespace std::chrono_literals;
using testing::BridgeProcess;
using testing::HostRig;

// The tool result's text, read as JSON, of an answer line with that id.
json::Value tool_result(const std::optional<std::string>& line, int id) {
    // ADD_FAILURE records the failure and carries on, so a lost answer costs the test this one
    // result and the later steps still run.
    if (!line) {
        ADD_FAILURE() << "no answer to " << id;
        return json::Value();
    }
    const json::Value answer = parsed(*line);
    EXPECT_EQ(answer.find("id")->as_u64(), static_cast<std::uint64_t>(id)) << *line;
    // A JSON-RPC answer carries either "result" or "error". A missing result therefore means the
    // host refused the request itself, and the whole line is reported so that the error text can
    // be read.
    const json::Value* result = answer.find("result");
    if (result == nullptr) {
        ADD_FAILURE() << *line;
        return json::Value();
    }
    // The tool's answer is a JSON document carried as a string in the first content item, so it
    // has to be parsed a second time.
    return parsed(result->find("content")->items()[0].find("text")->as_string());
}

// Sends one "do" call and gives its status and text: "applied: …", "done: …" or "refused: …".
std::string run(BridgeProcess& bridge, HostRig& rig, int id, std::string_view arguments) {
    // The arguments are pasted in as raw JSON, so callers must pass a complete object. The doubled
    // braces are fmt's escapes for single ones.
    bridge.send(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"do","arguments":{}}}}})", id,
        arguments));
    // The host answers only when its test clock moves, so the wait has to pump the rig; a plain
    // line() would just run out its time limit.
    const json::Value result = tool_result(bridge.line_pumping(rig), id);
    const json::Value* status = result.find("status");
    if (status == nullptr) return "no status";
    // A refused command explains itself under "reason"; the other statuses carry a "description".
    const json::Value* said = result.find(status->as_string() == "refused" ? "reason" : "description");
    return std::string(status->as_string()) + ": " + std::string(said->as_string());
}

// Equal documents, but for the id, name and colour counters: ids a command drew stay drawn.
bool same_but_drawn_ids(const Session& a, const Session& b) {
    // Works on a copy because both arguments are const. Taking the three counters from b makes
    // them equal beforehand, so they cannot decide the comparison.
    Session c = a;
    c.next_id = b.next_id;
    c.name_seq = b.name_seq;
    c.color_seq = b.color_seq;
    return velmora::testing::same_document_but_ledger(c, b);
}

TEST(BridgeEditing, AddTrackClipAndNotesThenUndoAllThree) {
    HostRig rig;
    // The host must be listening before the bridge starts, because this test expects the bridge to
    // be attached from its first request.
    ASSERT_EQ(rig.read().status(), "listening");
    // A copy, not a reference: the edits below change the session in place, and the state before
    // them is needed for the comparison after the undos.
    const Session first = rig.session.read(rig.app);

    BridgeProcess bridge;
    bridge.send(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(
        bridge.line_pumping(rig),
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"velmora","version":"0.7.0"}}})");

    bridge.send(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"commands","arguments":{}}})");
    const json::Value listing = tool_result(bridge.line_pumping(rig), 2);
    ASSERT_NE(listing.find("commands"), nullptr);
    // An exact count, so adding or removing a command in the listing means changing this number
    // too.
    EXPECT_EQ(listing.find("commands")->size(), 40u);

    EXPECT_EQ(run(bridge, rig, 3, R"({"command":"add_track","args":{"template":"instrument"}})"),
              "applied: Added track INSTRUMENT 1");
    const Session& session = rig.session.read(rig.app);
    ASSERT_EQ(session.track_order.size(), 1u);
    // The session draws the ids, so the track's id, and later the clip's, is read back for the
    // next command to name.
    const TrackId track = session.track_order[0];
    EXPECT_EQ(
        run(bridge, rig, 4,
            fmt::format(R"({{"command":"add_clip","on":{{"track":{}}},"args":{{"start":"1"}}}})", track)),
        "applied: Added clip instrument_1_1 to INSTRUMENT 1");
    ASSERT_EQ(rig.session.read(rig.app).track(track)->clips.size(), 1u);
    const ClipId clip = rig.session.read(rig.app).track(track)->clips[0].id;
    // The quotes are already escaped with backslashes because this text is placed inside a JSON
    // string. At 960 ticks per quarter note the window of 3840 is four quarters long, and the
    // notes fill the first three: 0 to 960, 960 to 1920 and 1920 to 2880.
    const std::string xml =
        R"(<sequence ppq=\"960\" looping=\"false\"><window offset=\"0\" length=\"3840\"/>)"
        R"(<note start=\"0\" length=\"960\" key=\"60\" velocity=\"0.8\"/>)"
        R"(<note start=\"960\" length=\"960\" key=\"64\" velocity=\"0.8\"/>)"
        R"(<note start=\"1920\" length=\"960\" key=\"67\" velocity=\"0.8\"/></sequence>)";
    EXPECT_EQ(
        run(bridge, rig, 5,
            fmt::format(R"({{"command":"set_events","on":{{"track":{},"clip":{}}},"args":{{"xml":"{}"}}}})",
                        track, clip, xml)),
        "applied: Replaced instrument_1_1 content");
    EXPECT_EQ(rig.session.read(rig.app).track(track)->clip(clip)->events()->sequence().notes().size(), 3u);
    // Each of the three commands left exactly one undo entry, which is why three undos below are
    // enough to empty the stack.
    EXPECT_EQ(rig.session.read(rig.app).undo_stack.size(), 3u);

    for (int id = 6; id < 9; ++id)
        EXPECT_EQ(run(bridge, rig, id, R"({"command":"undo"})"), "done: Take back the last edit.");
    EXPECT_TRUE(same_but_drawn_ids(rig.session.read(rig.app), first));
    EXPECT_TRUE(rig.session.read(rig.app).undo_stack.empty());
    // The host counts every request it handled, the handshake included: initialize, the listing,
    // three edits and three undos make eight.
    EXPECT_EQ(rig.read().served(), 8u);

    // The program must have ended before its error output is checked, since that check waits for
    // the end of the stream.
    EXPECT_EQ(bridge.finish(2s), 0);
    EXPECT_TRUE(bridge.error_output_empty());
}

}  // namespace
}  // namespace velmora::mcp_host
