/*
 * Runs the catalog's commands against a session entity and a transport on a headless app, then
 * checks the answer, the document, the undo history, the ledger and the engine's log. A test fills
 * an Args, calls Rig::run and reads the outcome through shown as one line such as "applied: Muted
 * Gtr". kNeeds and the Call tables hold the expected wording, so a change to a command's text or
 * to the order of its arguments has to be made here too. The ids and names in those tables rest on
 * the session that fixture builds.
 */
#include "model/catalog/run.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/scores/score_write.hpp"
#include "model/session/automation.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"
#include "model/testing/transport_rig.hpp"

namespace velmora::catalog {
namespace {

using velmora::testing::note;
using velmora::testing::rich_session;
using velmora::testing::same_document_but_ledger;
using velmora::testing::same_state;

// Kept away from 0, since a ledger entry left at a default position could otherwise pass for one
// stamped with the playhead. It also differs from the positions the calls pass, such as 48000.
constexpr std::uint64_t kPlayhead = 123456;

// Three quarter notes of C major in one bar.
constexpr std::string_view kThreeNotes =
    R"(<sequence ppq="960" looping="false"><window offset="0" length="3840"/>)"
    R"(<note start="0" length="960" key="60" velocity="0.8"/>)"
    R"(<note start="960" length="960" key="64" velocity="0.8"/>)"
    R"(<note start="1920" length="960" key="67" velocity="0.8"/></sequence>)";

SharedText text(std::string_view s) { return std::make_shared<const std::string>(s); }

// rich_session (lanes Gtr 1, Keys 2, bus Verb 3, picture Film 4; scenes Intro at 0 and Verse
// at 96000) with a send from Gtr to Verb, new ids drawn from 1000.
Session fixture() {
    Session s = rich_session();
    // Pushed straight into the track and not through a command, so the undo history gets no record
    // of it. It is Gtr's send row 0, which the send commands below act on; row 1 does not exist
    // and serves as a refused case.
    s.track_mut(1)->sends.push_back(routing::TrackSend{3});
    // Ids drawn by a command start well above the fixture's own, such as clip 20 or device 200,
    // and above 99 and 999, which the refusal tests use as ids that nothing holds.
    s.next_id = 1000;
    return s;
}

// A session entity and a transport on one headless app; the engine has reported the
// playhead at kPlayhead.
struct Rig {
    // Must stay declared before session: members are built in this order, and session is inserted
    // into engine.app. Destruction runs the other way, so the entity handle goes before the app.
    velmora::testing::TransportRig engine;
    gui::Entity<Session> session;

    explicit Rig(Session s = fixture()) : session(engine.app.insert(std::move(s))) {
        engine.report(playback::EnginePhase::Paused, kPlayhead, engine.t().snapshot_revision());
        // Tests compare the whole log, so what setting up may have written must be gone before the
        // first command.
        engine.backend->clear_log();
    }
    // Hands out the live session by reference. A test that needs the state from before a call
    // copies it into a Session first, or it would compare the session with itself.
    const Session& read() const { return session.read(engine.app); }
    Outcome run(Command c, const Args& a) {
        Outcome o = catalog::run(c, a, session, engine.transport, engine.app);
        // Lets work the command left queued finish, so that the caller's checks on the session and
        // the engine's log see the end state. The outcome was already fixed before that work ran.
        engine.app.run_until_idle();
        return o;
    }
    // Takes the spelling used in the tables. The text must name a command, since the result of the
    // lookup is dereferenced without a check.
    Outcome run(std::string_view command, const Args& a) { return run(*from_name(command), a); }
};

// Joins status and text so that one comparison covers both, and a failure prints the whole answer.
std::string shown(const Outcome& o) { return std::string(o.status()) + ": " + *o.text(); }

// Sets the named need to a value it may hold.
void give(Args& a, Command c, std::string_view need) {
    // Needs are matched by the spelling used in the refusal. A name with no line here sets
    // nothing, so the command asks for it again, and the test that fills the needs in turn fails.
    if (need == "track") a.track = 1;
    if (need == "clip") a.clip = 10;
    // add_device wants a library row to insert, while the other commands with this need want the
    // id of a device already in the session, here Comp with id 100.
    if (need == "device" && c == Command::AddDevice) a.item = ItemRef{ItemRef::Device{5}};
    if (need == "device" && c != Command::AddDevice) a.device = 100;
    // Zero counts as given. After scene, send, offset, token or param is set to 0 the command must
    // go on to its next need, which a plain test for non-zero would get wrong.
    if (need == "scene") a.scene = 0;
    if (need == "on") a.on = true;
    if (need == "db" || need == "pan") a.level = 0.0f;
    if (need == "name") a.name = text("x");
    if (need == "template") a.track_template = TrackTemplate::Audio;
    if (need == "bus" || need == "to_track") a.to_track = 3;
    if (need == "send") a.send = 0;
    // Three spellings share one field: add_clip asks for start, split_clip for cut, and trim_clip,
    // move_clip, move_scene and locate for to.
    if (need == "start" || need == "to" || need == "cut") a.position = Samples{0};
    if (need == "edge") a.edge = ClipEdge::End;
    if (need == "offset") a.offset = 0;
    if (need == "length") a.length = 960;
    if (need == "xml") a.xml = text("");
    if (need == "from") a.from = 1;
    if (need == "count") a.count = 1;
    if (need == "token") a.token = 0;
    if (need == "score") a.score = text("");
    if (need == "instrument") a.item = ItemRef{ItemRef::Device{4}};
    if (need == "param") a.param = 0;
    if (need == "value") a.value = 0.5;
    if (need == "bpm") a.bpm = Tempo::from(100.0);
    if (need == "meter") a.meter = *Meter::parse("3/4");
    if (need == "key" && c == Command::SetSceneKey) a.section_key = KeyChoice{KeyChoice::Project{}};
    if (need == "key" && c != Command::SetSceneKey) a.key = *Key::parse("D minor");
}

// What each command must be given, in the order it is asked for.
const std::map<std::string_view, std::vector<std::string_view>> kNeeds = {
    {"mute", {"track", "on"}},
    {"solo", {"track", "on"}},
    {"arm", {"track", "on"}},
    {"set_volume", {"track", "db"}},
    {"set_pan", {"track", "pan"}},
    {"rename_track", {"track", "name"}},
    {"add_track", {"template"}},
    {"remove_track", {"track"}},
    {"duplicate_track", {"track"}},
    {"set_master_volume", {"db"}},
    {"send_track_to", {"track", "bus"}},
    {"remove_send", {"track", "send"}},
    {"toggle_send", {"track", "send"}},
    {"add_clip", {"track", "start"}},
    {"move_clip", {"track", "clip", "to_track", "to"}},
    {"trim_clip", {"track", "clip", "edge", "to"}},
    {"split_clip", {"track", "clip", "cut"}},
    {"rename_clip", {"track", "clip", "name"}},
    {"remove_clip", {"track", "clip"}},
    {"loop_clip", {"track", "clip", "on"}},
    {"set_loop_window", {"track", "clip", "offset", "length"}},
    {"set_events", {"track", "clip", "xml"}},
    {"set_score", {"track", "clip", "from", "count", "token", "score"}},
    {"set_instrument", {"track", "instrument"}},
    {"add_device", {"track", "device"}},
    {"remove_device", {"device"}},
    {"toggle_device_bypass", {"device"}},
    {"set_param", {"device", "param", "value"}},
    {"add_scene", {}},
    {"remove_scene", {"scene"}},
    {"rename_scene", {"scene", "name"}},
    {"move_scene", {"scene", "to"}},
    {"set_scene_key", {"scene", "key"}},
    {"set_tempo", {"bpm"}},
    {"set_meter", {"meter"}},
    {"set_key", {"key"}},
    {"undo", {}},
    {"redo", {}},
    {"toggle_playback", {}},
    {"locate", {"to"}},
};

// Filling a command's needs one by one: each step is refused for the next one missing, and
// changes nothing; once all are there the command runs.
TEST(CatalogRun, EachMissingNeedIsRefusedInOrderBeforeAnythingRuns) {
    // The table is a map, so a row entered twice would not add to its size. Equal sizes, together
    // with at() below throwing for a name without a row, tie the table to the commands one to one.
    ASSERT_EQ(kNeeds.size(), kCommandCount);
    Rig rig;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const Command c = command_at(i);
        SCOPED_TRACE(name(c));
        const auto& wanted = kNeeds.at(name(c));
        // Starts with nothing set, so the first need is asked for before give has run. set_pan,
        // for example, asks for track, then for pan, and the third call gets through.
        Args a;
        for (const std::string_view need : wanted) {
            const Session before = rig.read();
            EXPECT_EQ(shown(rig.run(c, a)), fmt::format("refused: {} needs `{}`", name(c), need));
            EXPECT_TRUE(same_state(rig.read(), before));
            EXPECT_EQ(rig.read().undo_stack.size(), before.undo_stack.size());
            EXPECT_EQ(rig.read().next_id, before.next_id);
            give(a, c, need);
        }
        // With its needs met a command may still be refused by the session: set_master_volume gets
        // 0 dB, which the fixture already has. Hence the check looks just for the wording of a
        // missing need and leaves the outcome's kind open.
        const Outcome ran = rig.run(c, a);
        EXPECT_EQ(ran.text()->find(" needs `"), std::string::npos) << *ran.text();
        // Take back whatever ran, so that the next command finds the fixture.
        if (ran.kind() == Outcome::Kind::Applied) rig.run(Command::Undo, {});
        if (c == Command::TogglePlayback) rig.run(Command::TogglePlayback, {});
    }
    // Only the two transport commands reached the engine.
    EXPECT_EQ(rig.engine.backend->log(), (std::vector<std::string>{"TogglePlay", "TogglePlay", "Locate 0"}));
}

// A token for bars 1 to 1 of Keys' clip 20, and a one-part score of two notes for them.
std::uint64_t bar_one_token(const Session& s) {
    // Worked out from the clip's sequence as it is in the given session, so it has to come from
    // the state the call will run on. set_score uses it to tell whether the bars have changed
    // since they were read.
    return token(s.track(2)->clip(20)->events()->sequence(), 1, 1, 4, 4);
}
std::string bar_one_score() {
    // 3840 ticks at 960 to the quarter are four quarters, one bar of 4/4. The two notes are the
    // ones counted in the expected answer of set_score.
    auto sequence =
        EventSequence::create({Ticks{0}, Ticks{3840}, 960}, {note(1, 0, 960, 67), note(2, 960, 480, 69)}, {});
    // Produced by the score writer and not typed in as a literal, so the text follows the writer's
    // format. The basis comes from a new fixture, the same session a Rig starts from by default.
    return write_parts({ScorePartInput{"Part", *sequence}}, 1, 1, session::basis_of(fixture()),
                       Grid::Sixteenths, {})
        .text;
}

// Equal documents, but for the id, name and colour counters: ids a command drew stay drawn.
bool same_but_drawn_ids(const Session& a, const Session& b) {
    // Works on a copy so that neither argument changes, and evens out the counters before
    // comparing the rest. The ledger has to stay out of it, because an undone rename leaves an
    // "Undo: …" entry there.
    Session c = a;
    c.next_id = b.next_id;
    c.name_seq = b.name_seq;
    c.color_seq = b.color_seq;
    return same_document_but_ledger(c, b);
}

// A table of calls is constant data: each `fill` is a plain function.
struct Call {
    std::string_view command;
    // Called at run time because set_score's token depends on the session. A lambda converts to
    // this pointer if it captures nothing, so a row can use constants and functions of this
    // namespace but no local variable of the test.
    void (*fill)(Args&, const Session&);
    std::string_view expected;  // "applied: …", "done: …" or "refused: …"
};

// Each of the forty commands on the fixture, with the playhead away from 0: what it answers,
// that an applied call is one history record whose ledger entries carry the playhead and
// which one undo takes back whole, and that a done or refused call leaves the document, the
// history and the ledger as they were.
TEST(CatalogRun, EveryCommandIsAtMostOneTransaction) {
    // Rows stand in the order of command_at, which the loop asserts. The answers show what became
    // of the arguments: 0.9 for set_param comes back as 4 octaves, "F# minor" as "F♯ minor", and a
    // new scene beside Intro and Verse is named Scene 3.
    const Call calls[] = {
        {"mute", [](Args& a, const Session&) { a.track = 1, a.on = true; }, "applied: Muted Gtr"},
        {"solo", [](Args& a, const Session&) { a.track = 2, a.on = true; }, "applied: Soloed Keys"},
        {"arm", [](Args& a, const Session&) { a.track = 1, a.on = true; }, "applied: Armed Gtr"},
        {"set_volume", [](Args& a, const Session&) { a.track = 1, a.level = -6.0f; },
         "applied: Set Gtr volume to -6.0 dB"},
        {"set_pan", [](Args& a, const Session&) { a.track = 1, a.level = 0.5f; },
         "applied: Set Gtr pan to +0.50"},
        {"rename_track", [](Args& a, const Session&) { a.track = 1, a.name = text("Lead"); },
         "applied: Renamed Gtr to Lead"},
        {"add_track", [](Args& a, const Session&) { a.track_template = TrackTemplate::Instrument; },
         "applied: Added track INSTRUMENT 1"},
        {"remove_track", [](Args& a, const Session&) { a.track = 1; }, "applied: Removed track Gtr"},
        {"duplicate_track", [](Args& a, const Session&) { a.track = 2; },
         "applied: Duplicated track Keys COPY"},
        {"set_master_volume", [](Args& a, const Session&) { a.level = -3.0f; },
         "applied: Set master volume to -3.0 dB"},
        {"send_track_to", [](Args& a, const Session&) { a.track = 2, a.to_track = 3; },
         "applied: Sent Keys to Verb"},
        {"remove_send", [](Args& a, const Session&) { a.track = 1, a.send = 0; },
         "applied: Removed Gtr's send to Verb"},
        {"toggle_send", [](Args& a, const Session&) { a.track = 1, a.send = 0; },
         "applied: Disabled Gtr's send to Verb"},
        {"add_clip", [](Args& a, const Session&) { a.track = 2, a.position = Samples{192000}; },
         "applied: Added clip keys_2 to Keys"},
        {"move_clip",
         [](Args& a, const Session&) {
             a.track = 1, a.clip = 10, a.to_track = 1, a.position = Samples{240000};
         },
         "applied: Moved 1 clip"},
        {"trim_clip",
         [](Args& a, const Session&) {
             a.track = 1, a.clip = 11, a.edge = ClipEdge::End, a.position = Samples{120000};
         },
         "applied: Trimmed 1 clip"},
        {"split_clip", [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.position = Samples{48000}; },
         "applied: Split 1 clip"},
        {"rename_clip", [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.name = text("Hook"); },
         "applied: Renamed clip 20 to Hook on Keys"},
        {"remove_clip", [](Args& a, const Session&) { a.track = 1, a.clip = 10; }, "applied: Removed 1 clip"},
        {"loop_clip", [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.on = true; },
         "applied: Looped clip 20"},
        {"set_loop_window",
         [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.offset = 0, a.length = 1920; },
         "applied: Trimmed clip 20"},
        {"set_events", [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.xml = text(kThreeNotes); },
         "applied: Replaced clip 20 content"},
        {"set_score",
         [](Args& a, const Session& s) {
             // A start of 1 with a count of 1 spans bars 1 to 1, since the last bar is from +
             // count - 1. The token and the score are made for that same range.
             a.track = 2, a.clip = 20, a.from = 1, a.count = 1, a.token = bar_one_token(s);
             a.score = text(bar_one_score());
         },
         "applied: clip 20 · bars 1–1, 2 notes"},
        {"set_instrument", [](Args& a, const Session&) { a.track = 2, a.item = ItemRef{ItemRef::Device{4}}; },
         "applied: Swapped synth for sampler on Keys"},
        {"add_device", [](Args& a, const Session&) { a.track = 1, a.item = ItemRef{ItemRef::Device{5}}; },
         "applied: Added audio rack to Gtr"},
        {"remove_device", [](Args& a, const Session&) { a.device = 100; }, "applied: Removed Comp from Gtr"},
        {"toggle_device_bypass", [](Args& a, const Session&) { a.device = 100; }, "applied: Bypassed Comp"},
        {"set_param", [](Args& a, const Session&) { a.device = 200, a.param = 1, a.value = 0.9; },
         "applied: Set arpeggiator octaves to 4"},
        {"add_scene", [](Args&, const Session&) {}, "applied: Added scene Scene 3"},
        {"remove_scene", [](Args& a, const Session&) { a.scene = 1; }, "applied: Removed scene Verse"},
        {"rename_scene", [](Args& a, const Session&) { a.scene = 0, a.name = text("Opening"); },
         "applied: Renamed scene to Opening"},
        {"move_scene", [](Args& a, const Session&) { a.scene = 1, a.position = Samples{192000}; },
         "applied: Moved scene Verse"},
        {"set_scene_key",
         [](Args& a, const Session&) { a.scene = 0, a.section_key = KeyChoice{*Key::parse("Eb major")}; },
         "applied: Set Intro to E♭ major"},
        {"set_tempo", [](Args& a, const Session&) { a.bpm = Tempo::from(90.0); },
         "applied: Set the tempo to 90 BPM"},
        {"set_meter", [](Args& a, const Session&) { a.meter = *Meter::parse("7/8"); },
         "applied: Set the meter to 7/8"},
        {"set_key", [](Args& a, const Session&) { a.key = *Key::parse("F# minor"); },
         "applied: Set the key to F♯ minor"},
        {"undo", [](Args&, const Session&) {}, "done: Take back the last edit."},
        {"redo", [](Args&, const Session&) {}, "done: Put back the edit that was just taken back."},
        {"toggle_playback", [](Args&, const Session&) {}, "done: Start or stop playback."},
        {"locate", [](Args& a, const Session&) { a.position = Samples{48000}; }, "done: Move the playhead."},
    };
    // Checked before the loop, which indexes the table up to kCommandCount and would read past its
    // end if there were fewer rows.
    ASSERT_EQ(std::size(calls), kCommandCount);
    std::vector<std::string> stamped;  // the commands whose edit wrote a ledger entry
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const Call& call = calls[i];
        SCOPED_TRACE(call.command);
        // With the sizes equal, this also rules out a command listed twice while another is left
        // out.
        ASSERT_EQ(call.command, name(command_at(i)));
        // Each row gets a new rig, so that generated names such as INSTRUMENT 1 and the record
        // count of 1 do not depend on the rows before it.
        Rig rig;
        const Session before = rig.read();
        Args a;
        call.fill(a, before);
        const Outcome outcome = rig.run(call.command, a);
        EXPECT_EQ(shown(outcome), call.expected);
        // Refers to the live session, so what it shows changes with the undo further down. The new
        // ledger entries have to be read before that.
        const Session& after = rig.read();
        if (outcome.kind() == Outcome::Kind::Applied) {
            // One record even where the command takes several operations, as remove_track does.
            ASSERT_EQ(after.undo_stack.size(), 1u);
            // Starts past the entries the fixture came with. Commands such as mute and set_volume
            // add none, so the body may not run at all; stamped records where it did.
            for (std::size_t e = before.ledger.size(); e < after.ledger.size(); ++e) {
                EXPECT_EQ(after.ledger[e].at, kPlayhead);
                // Pushed once per entry, so the list compared at the end also shows that a command
                // in it wrote one entry and not two.
                stamped.push_back(std::string(call.command));
            }
            rig.run(Command::Undo, {});
            EXPECT_TRUE(same_but_drawn_ids(rig.read(), before));
        } else {
            // Reached by undo, redo, toggle_playback and locate. The two history commands change
            // nothing here because a fresh rig has an empty history.
            EXPECT_TRUE(same_state(after, before));
            EXPECT_TRUE(after.undo_stack.empty());
            EXPECT_TRUE(after.redo_stack.empty());
        }
    }
    // Not vacuous: these edits write revision entries.
    EXPECT_EQ(stamped, (std::vector<std::string>{
                           "rename_track", "add_track", "remove_track", "duplicate_track", "add_clip",
                           "split_clip", "rename_clip", "remove_clip", "set_instrument", "add_device",
                           "remove_device", "add_scene", "remove_scene", "rename_scene", "move_scene",
                           "set_scene_key", "set_tempo", "set_meter", "set_key"}));
}

// What the session refuses reaches the agent unchanged, and the call leaves the document,
// history, ledger and transport as they were.
TEST(CatalogRun, SessionRefusalsComeBackUnchangedAndChangeNothing) {
    // Among the causes are a value the session already has, such as 120 BPM, 4/4 or C major; an id
    // or row that does not exist, such as track 99; and a target of the wrong kind, such as an
    // events edit on audio clip 10. A command may have several rows, so this table is not matched
    // against command_at.
    const Call calls[] = {
        {"mute", [](Args& a, const Session&) { a.track = 1, a.on = false; },
         "refused: SetMuted was refused or would change nothing"},
        {"solo", [](Args& a, const Session&) { a.track = 99, a.on = true; },
         "refused: SetSolo was refused or would change nothing"},
        {"arm", [](Args& a, const Session&) { a.track = 99, a.on = true; },
         "refused: SetArmed was refused or would change nothing"},
        {"set_volume", [](Args& a, const Session&) { a.track = 99, a.level = -6.0f; },
         "refused: SetVolume was refused or would change nothing"},
        {"set_pan", [](Args& a, const Session&) { a.track = 99, a.level = 0.5f; },
         "refused: SetPan was refused or would change nothing"},
        {"rename_track", [](Args& a, const Session&) { a.track = 99, a.name = text("Lead"); },
         "refused: SetTrackName was refused or would change nothing"},
        {"remove_track", [](Args& a, const Session&) { a.track = 99; }, "refused: no track here by that id"},
        {"duplicate_track", [](Args& a, const Session&) { a.track = 99; },
         "refused: no track here by that id"},
        {"set_master_volume", [](Args& a, const Session&) { a.level = 0.0f; },
         "refused: SetMasterVolume was refused or would change nothing"},
        {"send_track_to", [](Args& a, const Session&) { a.track = 1, a.to_track = 3; },
         "refused: this track already feeds that one"},
        {"send_track_to", [](Args& a, const Session&) { a.track = 1, a.to_track = 2; },
         "refused: only an aux track takes a route"},
        {"remove_send", [](Args& a, const Session&) { a.track = 1, a.send = 1; },
         "refused: no send here by that row"},
        {"toggle_send", [](Args& a, const Session&) { a.track = 2, a.send = 0; },
         "refused: no send here by that row"},
        {"add_clip", [](Args& a, const Session&) { a.track = 2, a.position = Samples{48000}; },
         "refused: the new clip would overlap an existing clip"},
        {"add_clip", [](Args& a, const Session&) { a.track = 99, a.position = Samples{0}; },
         "refused: the destination track was not found"},
        {"move_clip",
         [](Args& a, const Session&) { a.track = 1, a.clip = 99, a.to_track = 1, a.position = Samples{0}; },
         "refused: no clip here by that id"},
        {"move_clip",
         [](Args& a, const Session&) { a.track = 1, a.clip = 10, a.to_track = 2, a.position = Samples{0}; },
         "refused: Keys takes events clips, and this one holds audio"},
        {"split_clip", [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.position = Samples{0}; },
         "refused: the clip cannot be split at that position"},
        {"rename_clip", [](Args& a, const Session&) { a.track = 2, a.clip = 99, a.name = text("Hook"); },
         "refused: SetClipName was refused or would change nothing"},
        {"remove_clip", [](Args& a, const Session&) { a.track = 1, a.clip = 99; },
         "refused: RemoveClip was refused or would change nothing"},
        {"loop_clip", [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.on = false; },
         "refused: the clip is not an event clip or already has that loop state"},
        {"set_loop_window",
         [](Args& a, const Session&) { a.track = 1, a.clip = 10, a.offset = 0, a.length = 960; },
         "refused: this clip holds no events — only an event clip has a window to set"},
        {"set_loop_window",
         [](Args& a, const Session&) { a.track = 2, a.clip = 20, a.offset = 0, a.length = 0; },
         "refused: a loop window needs a length above zero, in the clip's own ticks"},
        {"set_events", [](Args& a, const Session&) { a.track = 2, a.clip = 99, a.xml = text(kThreeNotes); },
         "refused: no clip here by that id"},
        {"set_events", [](Args& a, const Session&) { a.track = 1, a.clip = 10, a.xml = text(kThreeNotes); },
         "refused: this clip holds no events — only an event clip has a sequence to write"},
        {"set_score",
         [](Args& a, const Session& s) {
             // One off the right token, as if the bars had been edited after they were read. The
             // score is the one accepted in the table above, so the token alone causes the
             // refusal.
             a.track = 2, a.clip = 20, a.from = 1, a.count = 1, a.token = bar_one_token(s) + 1;
             a.score = text(bar_one_score());
         },
         "refused: bars 1–1 changed since you read them — read them again"},
        {"set_instrument", [](Args& a, const Session&) { a.track = 1, a.item = ItemRef{ItemRef::Device{4}}; },
         "refused: this track carries no events, so nothing here needs converting to sound"},
        {"set_instrument",
         [](Args& a, const Session&) { a.track = 2, a.item = ItemRef{ItemRef::Device{12}}; },
         "refused: no library row by that name — it may have been a plugin this machine no longer has. Pick "
         "one from a reading of the `instruments` shelf and pass its `ref`."},
        {"add_device", [](Args& a, const Session&) { a.track = 1, a.item = ItemRef{ItemRef::Media{1}}; },
         "refused: that row is a media file, not a device. Pick one from a reading of the `instruments` "
         "shelf and pass its `ref`."},
        {"add_device", [](Args& a, const Session&) { a.track = 1, a.item = ItemRef{ItemRef::Device{12}}; },
         "refused: no library row by that name — it may have been a plugin this machine no longer has. Pick "
         "one from a reading of the `instruments` shelf and pass its `ref`."},
        {"remove_device", [](Args& a, const Session&) { a.device = 999; },
         "refused: no device here by that id"},
        {"toggle_device_bypass", [](Args& a, const Session&) { a.device = 999; },
         "refused: no device here by that id"},
        {"set_param", [](Args& a, const Session&) { a.device = 100, a.param = 5, a.value = 0.5; },
         "refused: this plugin has not been read, so there is no parameter here to be sure of — it may be "
         "missing, or the reading may still be in flight"},
        {"set_param", [](Args& a, const Session&) { a.device = 999, a.param = 5, a.value = 0.5; },
         "refused: no device here by that id"},
        {"remove_scene", [](Args& a, const Session&) { a.scene = 9; },
         "refused: RemoveScene was refused or would change nothing"},
        {"rename_scene", [](Args& a, const Session&) { a.scene = 9, a.name = text("Opening"); },
         "refused: SetSceneName was refused or would change nothing"},
        {"move_scene", [](Args& a, const Session&) { a.scene = 9, a.position = Samples{0}; },
         "refused: SetSceneStart was refused or would change nothing"},
        {"set_scene_key",
         [](Args& a, const Session&) { a.scene = 0, a.section_key = KeyChoice{KeyChoice::Project{}}; },
         "refused: SetSceneKey was refused or would change nothing"},
        {"set_tempo", [](Args& a, const Session&) { a.bpm = Tempo::from(120.0); },
         "refused: SetProjectSettings was refused or would change nothing"},
        {"set_meter", [](Args& a, const Session&) { a.meter = *Meter::parse("4/4"); },
         "refused: SetProjectSettings was refused or would change nothing"},
        {"set_key", [](Args& a, const Session&) { a.key = *Key::parse("C major"); },
         "refused: SetProjectSettings was refused or would change nothing"},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.command);
        Rig rig;
        const Session before = rig.read();
        Args a;
        call.fill(a, before);
        EXPECT_EQ(shown(rig.run(call.command, a)), call.expected);
        EXPECT_TRUE(same_state(rig.read(), before));
        EXPECT_TRUE(rig.read().undo_stack.empty());
        // Rig cleared the log while it was set up, so a single entry here would come from the
        // refused call.
        EXPECT_TRUE(rig.engine.backend->log().empty());
    }
}

TEST(CatalogRun, FlagsAreSetNotToggled) {
    Rig rig;
    Args a;
    a.track = 1, a.on = true;
    EXPECT_EQ(shown(rig.run("mute", a)), "applied: Muted Gtr");
    // The same arguments again. A toggle would have applied a second time and left the track
    // unmuted with two records.
    EXPECT_EQ(shown(rig.run("mute", a)), "refused: SetMuted was refused or would change nothing");
    EXPECT_TRUE(rig.read().track(1)->muted);
    EXPECT_EQ(rig.read().undo_stack.size(), 1u);
}

TEST(CatalogRun, SettingsAreWrittenBackWholeWithOneFieldReplaced) {
    Rig rig;
    const ProjectSettings before = rig.read().settings();
    const std::size_t entries = rig.read().ledger.size();
    Args a;
    a.bpm = Tempo::from(90.0);
    EXPECT_EQ(shown(rig.run("set_tempo", a)), "applied: Set the tempo to 90 BPM");
    // Built from the old settings with just the tempo changed, so a change to another field in the
    // write-back would show up as a difference.
    ProjectSettings expected = before;
    expected.tempo = Tempo::from(90.0);
    EXPECT_EQ(rig.read().settings(), expected);
    ASSERT_EQ(rig.read().ledger.size(), entries + 1);
    const LedgerEntry& written = rig.read().ledger.back();
    EXPECT_EQ(written.kind, LedgerKind::Revision);
    EXPECT_EQ(written.at, kPlayhead);
    EXPECT_EQ(shown(rig.run("undo", {})), "done: Take back the last edit.");
    EXPECT_EQ(rig.read().settings(), before);
}

TEST(CatalogRun, TogglesTakeBackOneStepAtATime) {
    Rig rig;
    const std::vector<routing::TrackSend> sends = rig.read().track(1)->sends;
    Args a;
    // The send goes from enabled to disabled to enabled, and the two undos walk that back through
    // disabled to enabled.
    a.track = 1, a.send = 0;
    EXPECT_EQ(shown(rig.run("toggle_send", a)), "applied: Disabled Gtr's send to Verb");
    EXPECT_EQ(shown(rig.run("toggle_send", a)), "applied: Enabled Gtr's send to Verb");
    // The second toggle restores the first state yet keeps a record of its own; the two are
    // neither merged nor cancelled out.
    EXPECT_EQ(rig.read().undo_stack.size(), 2u);
    EXPECT_EQ(rig.read().track(1)->sends, sends);
    rig.run("undo", {});
    EXPECT_FALSE(rig.read().track(1)->sends[0].enabled);
    rig.run("undo", {});
    EXPECT_EQ(rig.read().track(1)->sends, sends);
    EXPECT_TRUE(rig.read().undo_stack.empty());
    // Both steps are now waiting, and one redo replays the earlier of them, which leaves the send
    // disabled.
    EXPECT_EQ(rig.read().redo_stack.size(), 2u);
    EXPECT_EQ(shown(rig.run("redo", {})), "done: Put back the edit that was just taken back.");
    EXPECT_FALSE(rig.read().track(1)->sends[0].enabled);
}

TEST(CatalogRun, DevicesAreFoundByIdAlone) {
    Rig rig;
    Args a;
    // No track is given, yet the removal's answer names Gtr, so the owner is found from the device
    // id.
    a.device = 100;
    EXPECT_EQ(shown(rig.run("toggle_device_bypass", a)), "applied: Bypassed Comp");
    EXPECT_TRUE(rig.read().device(100)->bypassed);
    EXPECT_EQ(shown(rig.run("remove_device", a)), "applied: Removed Comp from Gtr");
    const Session before = rig.read();
    EXPECT_EQ(shown(rig.run("remove_device", a)), "refused: no device here by that id");
    EXPECT_EQ(shown(rig.run("toggle_device_bypass", a)), "refused: no device here by that id");
    EXPECT_TRUE(same_state(rig.read(), before));
    // These are the bypass and the removal; the two refused calls added nothing.
    EXPECT_EQ(rig.read().undo_stack.size(), 2u);
}

TEST(CatalogRun, RemovingATrackIsOneRecordHoweverManyOperationsItTakes) {
    Rig rig;
    const Session before = rig.read();
    Args a;
    a.track = 1;  // aimed at by a control binding, and sending to Verb
    EXPECT_EQ(shown(rig.run("remove_track", a)), "applied: Removed track Gtr");
    ASSERT_EQ(rig.read().undo_stack.size(), 1u);
    // Removing Gtr also drops the control binding aimed at it, so the record holds several
    // operations and a single undo has to bring them back together.
    EXPECT_GT(rig.read().undo_stack[0].forward.size(), 1u);
    EXPECT_TRUE(rig.read().control_bindings.empty());
    rig.run("undo", {});
    EXPECT_TRUE(same_document_but_ledger(rig.read(), before));
}

// Levels are passed as given; the session holds them to its range.
TEST(CatalogRun, LevelsOutOfRangeAreTheSessionsToClamp) {
    Rig rig;
    Args a;
    a.track = 1, a.level = std::numeric_limits<float>::infinity();
    EXPECT_EQ(rig.run("set_volume", a).kind(), Outcome::Kind::Applied);
    EXPECT_TRUE(std::isfinite(rig.read().track(1)->volume_db));
    // Infinity is brought down to a finite level above 0 dB, so it is not replaced by a neutral
    // one. The limit itself is not spelled out, which leaves the session free to change it without
    // breaking this test.
    EXPECT_GT(rig.read().track(1)->volume_db, 0.0f);
}

TEST(CatalogRun, CommandsThatNeedNothingIgnoreWhatTheyAreGiven) {
    Rig rig;
    Args all;
    for (std::size_t i = 0; i < kCommandCount; ++i)
        for (const std::string_view need : kNeeds.at(name(command_at(i)))) give(all, command_at(i), need);
    // The arguments hold the name x, yet the new scene gets its generated name.
    EXPECT_EQ(shown(rig.run("add_scene", all)), "applied: Added scene Scene 3");
    EXPECT_EQ(shown(rig.run("undo", all)), "done: Take back the last edit.");
    EXPECT_EQ(shown(rig.run("redo", all)), "done: Put back the edit that was just taken back.");
    // Intro, Verse and the scene that redo put back.
    EXPECT_EQ(rig.read().scenes.size(), 3u);
    EXPECT_EQ(shown(rig.run("toggle_playback", all)), "done: Start or stop playback.");
    // No Locate is logged, although a position was among the arguments.
    EXPECT_EQ(rig.engine.backend->log(), std::vector<std::string>{"TogglePlay"});
}

TEST(CatalogRun, TransportCommandsDriveTheEngineAndLeaveTheDocument) {
    Rig rig;
    const Session before = rig.read();
    Args a;
    a.position = Samples{48000};
    EXPECT_EQ(shown(rig.run("locate", a)), "done: Move the playhead.");
    EXPECT_EQ(shown(rig.run("toggle_playback", {})), "done: Start or stop playback.");
    EXPECT_EQ(rig.engine.backend->log(), (std::vector<std::string>{"Locate 48000", "TogglePlay"}));
    // From here the engine is playing, so the next toggle takes another path than the one above,
    // which ran while paused.
    rig.engine.playing_at(48000);
    const std::size_t halts = rig.engine.halts();
    EXPECT_EQ(shown(rig.run("toggle_playback", {})), "done: Start or stop playback.");
    EXPECT_EQ(rig.engine.halts(), halts + 1);  // playing: the transport's event goes out first
    EXPECT_TRUE(same_state(rig.read(), before));
    EXPECT_TRUE(rig.read().undo_stack.empty());
}

// Undo and redo step the history at the playhead of the call, and answer done whatever it held.
TEST(CatalogRun, HistoryStepsAnswerDoneAndWriteAtThePlayhead) {
    Rig rig;
    const Session blank = rig.read();
    // Both calls meet an empty history and still answer with the command's description, so a
    // caller cannot tell from the answer whether a step was taken.
    EXPECT_EQ(shown(rig.run("undo", {})), "done: Take back the last edit.");
    EXPECT_EQ(shown(rig.run("redo", {})), "done: Put back the edit that was just taken back.");
    EXPECT_TRUE(same_state(rig.read(), blank));

    Args a;
    a.track = 1, a.name = text("Lead");
    rig.run("rename_track", a);
    rig.run("undo", {});
    EXPECT_EQ(rig.read().track(1)->name, "Gtr");
    // Refers to an entry in the live ledger, so it is read before the redo, which appends one of
    // its own.
    const LedgerEntry& undone = rig.read().ledger.back();
    EXPECT_EQ(undone.text, "Undo: Renamed Gtr to Lead");
    EXPECT_EQ(undone.at, kPlayhead);
    rig.run("redo", {});
    EXPECT_EQ(rig.read().track(1)->name, "Lead");
    // The entry repeats the label of the edit after the direction, so the ledger shows which edit
    // was stepped.
    EXPECT_EQ(rig.read().ledger.back().text, "Redo: Renamed Gtr to Lead");
}

TEST(CatalogRun, MissingAndRequireSpellTheArgument) {
    EXPECT_EQ(shown(missing(Command::SetVolume, "db")), "refused: set_volume needs `db`");
    Args a;
    // Gives either the text or a finished refusal, which a command can return as its own outcome.
    const auto absent = require(Command::SetScore, a, TextArg::Score);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(shown(absent.error()), "refused: set_score needs `score`");
    a.name = text("  ");
    // Blank text counts as given and comes back untrimmed; whether it makes a fit name is not
    // decided here.
    EXPECT_EQ(require(Command::RenameScene, a, TextArg::Name), "  ");
    // The field is picked by the TextArg and not by the command: these arguments hold a name but
    // no xml.
    EXPECT_FALSE(require(Command::RenameScene, a, TextArg::Xml).has_value());
}

}  // namespace
}  // namespace velmora::catalog
