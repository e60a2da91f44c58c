#include "model/catalog/run.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "model/scores/score_write.hpp"
#include "model/session/automation.hpp"
#include "model/tests/session_reducer_fixture.hpp"
#include "model/tests/transport_rig.hpp"

namespace velmora::catalog {
namespace {

using velmora::testing::note;
using velmora::testing::rich_session;
using velmora::testing::same_document_but_ledger;
using velmora::testing::same_state;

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
    s.track_mut(1)->sends.push_back(routing::TrackSend{3});
    s.next_id = 1000;
    return s;
}

// A session entity and a transport on one headless app; the engine has reported the
// playhead at kPlayhead.
struct Rig {
    velmora::testing::TransportRig engine;
    gui::Entity<Session> session;

    explicit Rig(Session s = fixture()) : session(engine.app.insert(std::move(s))) {
        engine.report(playback::EnginePhase::Paused, kPlayhead, engine.t().snapshot_revision());
        engine.backend->clear_log();
    }
    const Session& read() const { return session.read(engine.app); }
    Outcome run(Command c, const Args& a) {
        Outcome o = catalog::run(c, a, session, engine.transport, engine.app);
        engine.app.run_until_idle();
        return o;
    }
    Outcome run(std::string_view command, const Args& a) { return run(*from_name(command), a); }
};

std::string shown(const Outcome& o) { return std::string(o.status()) + ": " + *o.text(); }

// Sets the named need to a value it may hold.
void give(Args& a, Command c, std::string_view need) {
    if (need == "track") a.track = 1;
    if (need == "clip") a.clip = 10;
    if (need == "device" && c == Command::AddDevice) a.item = ItemRef{ItemRef::Device{5}};
    if (need == "device" && c != Command::AddDevice) a.device = 100;
    if (need == "scene") a.scene = 0;
    if (need == "on") a.on = true;
    if (need == "db" || need == "pan") a.level = 0.0f;
    if (need == "name") a.name = text("x");
    if (need == "template") a.track_template = TrackTemplate::Audio;
    if (need == "bus" || need == "to_track") a.to_track = 3;
    if (need == "send") a.send = 0;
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
    ASSERT_EQ(kNeeds.size(), kCommandCount);
    Rig rig;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const Command c = command_at(i);
        SCOPED_TRACE(name(c));
        const auto& wanted = kNeeds.at(name(c));
        Args a;
        for (const std::string_view need : wanted) {
            const Session before = rig.read();
            EXPECT_EQ(shown(rig.run(c, a)), fmt::format("refused: {} needs `{}`", name(c), need));
            EXPECT_TRUE(same_state(rig.read(), before));
            EXPECT_EQ(rig.read().undo_stack.size(), before.undo_stack.size());
            EXPECT_EQ(rig.read().next_id, before.next_id);
            give(a, c, need);
        }
        const Outcome ran = rig.run(c, a);
        EXPECT_EQ(ran.text()->find(" needs `"), std::string::npos) << *ran.text();
        // Take back whatever ran, so that the next command finds the fixture.
        if (ran.kind() == Outcome::Kind::Applied) rig.run(Command::Undo, {});
        if (c == Command::TogglePlayback) rig.run(Command::TogglePlayback, {});
    }
    // Only the two transport commands reached the engine.
    EXPECT_EQ(rig.engine.backend->log(), (std::vector<std::string>{"TogglePlay", "TogglePlay", "Locate 0"}));
}

TEST(CatalogRun, MissingAndRequireSpellTheArgument) {
    EXPECT_EQ(shown(missing(Command::SetVolume, "db")), "refused: set_volume needs `db`");
    Args a;
    const auto absent = require(Command::SetScore, a, TextArg::Score);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(shown(absent.error()), "refused: set_score needs `score`");
    a.name = text("  ");
    EXPECT_EQ(require(Command::RenameScene, a, TextArg::Name), "  ");
    EXPECT_FALSE(require(Command::RenameScene, a, TextArg::Xml).has_value());
}

}  // namespace
}  // namespace velmora::catalog
