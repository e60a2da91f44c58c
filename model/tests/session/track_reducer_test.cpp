/*
 * Applies track operations to small sessions and checks what each one stores, the description,
 * revision flag, playback impact and inverse it reports, and which requests are refused. A refusal
 * is an empty optional and must leave the session as it was. Tests start from fixture() or a blank
 * session and mostly go through reduce_and_check_inverse, which changes the caller's session and
 * tries the inverse on a copy, so later steps in a test build on the earlier ones. The last test
 * calls reduce_tracks directly, without going through reduce_op.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using testing::add_track;
using testing::lane;
using testing::media_clip;

// Reduces `op`; on success reduces the inverse as well and checks that it gives
// the session back exactly.
std::optional<Applied> reduce_and_check_inverse(Session& s, const SessionOp& op) {
    const Session before = s;
    auto applied = s.reduce_op(op);
    if (!applied) {
        // A refusal is held to a stricter standard than an undo: the ledger must match too, while
        // the comparison after the inverse leaves the ledger out.
        EXPECT_TRUE(testing::same_document_but_ledger(s, before) && s.ledger == before.ledger)
            << op.kind() << " refused but changed the session";
        return applied;
    }
    // The inverse runs on a copy, so `s` keeps the applied operation and callers can inspect the
    // result or reduce further operations on it.
    Session undone = s;
    auto back = testing::reduce_inverse(undone, applied->inverse);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return void and cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(back.has_value()) << op.kind() << ": inverse refused";
    EXPECT_TRUE(testing::same_document_but_ledger(undone, before)) << op.kind() << ": inverse is not exact";
    return applied;
}

// Lane 1 "Keys" (events, with a synth), lane 2 "Vox" (audio), bus 3 "Verb",
// the master 4, a picture lane 5 "Film"; one scene.
Session fixture() {
    Session s = Session::blank(1, "x");
    // The scene goes in before the tracks, since a new track gets its slots from the scenes
    // present: one here, none in the blank session at the end of AddTrack.
    s.scenes.push_back(Scene{"Scene 1", Samples{0}, std::nullopt});
    for (const auto& o : {add_track(1, "Keys", devices::Domain::Events), add_track(2, "Vox"),
                          add_track(3, "Verb", devices::Domain::Audio, TrackRole::Bus),
                          add_track(4, "Master", devices::Domain::Audio, TrackRole::Master),
                          add_track(5, "Film", devices::Domain::Picture)}) {
        EXPECT_TRUE(s.reduce_op(o).has_value());
    }
    return s;
}

TEST(TrackReducer, AddTrack) {
    Session s = fixture();
    ASSERT_EQ(s.track_order, (std::vector<TrackId>{1, 2, 3, 4, 5}));
    const Track& keys = *s.track(1);
    EXPECT_EQ(keys.slots.size(), 1u);
    EXPECT_EQ(keys.automation, AutomationMode::Read);
    EXPECT_EQ(keys.output, routing::TrackOutput::master());
    EXPECT_TRUE(s.multichannel.tracks.contains(1));
    EXPECT_FALSE(s.multichannel.tracks.contains(5));  // a picture track has no declaration

    // The last argument is the position in track_order: 1 puts track 6 between 1 and 2 and gives
    // 1, 6, 2, 3, 4, 5.
    auto o = add_track(6, "Synth", devices::Domain::Events, TrackRole::Lane, 1);
    // Devices passed with the operation must arrive in the new track's spine with their ids kept,
    // here 60.
    o.devices.push_back(devices::CATALOG[4].build(60));
    const auto applied = reduce_and_check_inverse(s, o);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->description, "Added track Synth");
    EXPECT_TRUE(applied->revision);
    EXPECT_EQ(applied->playback, PlaybackImpact::FullRebuild);
    // The id alone is enough to undo an add; the opposite direction needs the whole track, as the
    // removal test shows.
    EXPECT_EQ(applied->inverse, SessionOp(op::RemoveTrack{6}));
    EXPECT_EQ(s.track_order, (std::vector<TrackId>{1, 6, 2, 3, 4, 5}));
    ASSERT_EQ(s.track(6)->chain.spine.size(), 1u);
    EXPECT_EQ(s.track(6)->chain.spine[0].id, 60u);

    EXPECT_FALSE(reduce_and_check_inverse(s, add_track(6, "Again")).has_value());  // id taken

    Session empty = Session::blank(1, "x");
    ASSERT_TRUE(empty.reduce_op(add_track(1, "A")).has_value());
    EXPECT_TRUE(empty.track(1)->slots.empty());  // zero scenes, no slots
}

TEST(TrackReducer, InsertAndDuplicateTrack) {
    Session s = fixture();
    Track copy = *s.track(2);
    copy.id = 7;
    copy.name = "Vox copy";
    // The extra clip makes the copy differ from Vox, so the comparison of track 7 with `copy`
    // proves that the given track is stored, not a fresh duplicate of the source.
    copy.clips.push_back(media_clip(70, 0, 10));
    routing::AudioTrack wrong = Session::default_audio_track(*s.track(2));  // id 2, not 7
    EXPECT_FALSE(reduce_and_check_inverse(s, op::InsertTrack{copy, wrong, 0}).has_value());
    // Refused because track 2 is still in the session. The absent audio declaration is not the
    // cause, as the insertion of track 8 below succeeds without one.
    EXPECT_FALSE(reduce_and_check_inverse(s, op::InsertTrack{*s.track(2), std::nullopt, 0}).has_value());

    const auto dup =
        reduce_and_check_inverse(s, op::DuplicateTrack{copy, Session::default_audio_track(copy), 2});
    ASSERT_TRUE(dup.has_value());
    EXPECT_EQ(dup->description, "Duplicated track Vox copy");
    EXPECT_EQ(s.track_order, (std::vector<TrackId>{1, 2, 7, 3, 4, 5}));
    EXPECT_EQ(*s.track(7), copy);
    EXPECT_TRUE(s.multichannel.tracks.contains(7));

    Track restored = lane(8, "Back");
    // Position 99 is past the end and is cut to it, so track 8 lands last. With nullopt no
    // declaration is made up for the track, and undoing must cope with there being none.
    const auto ins = reduce_and_check_inverse(s, op::InsertTrack{restored, std::nullopt, 99});
    ASSERT_TRUE(ins.has_value());
    EXPECT_EQ(ins->description, "Restored track Back");
    EXPECT_EQ(s.track_order.back(), 8u);
    EXPECT_FALSE(s.multichannel.tracks.contains(8));
}

TEST(TrackReducer, RemoveTrackRefusedWhileSomethingPointsAtIt) {
    struct Case {
        const char* name;
        // Makes one thing refer to bus 3 by writing straight into the session, so the setup does
        // not depend on other operations being accepted. The lambdas capture nothing, which lets
        // them convert to this plain function pointer.
        void (*point)(Session&);
    };
    const Case cases[]{
        {"an output", [](Session& s) { s.tracks.at(2).output = routing::TrackOutput::track(3); }},
        {"a send",
         [](Session& s) {
             s.tracks.at(2).sends.push_back(routing::TrackSend{3, -6.0f});
         }},
        {"a routing connection's destination",
         [](Session& s) {
             routing::Connection c;
             c.source = routing::Endpoint::bus(1);
             c.destination = routing::Endpoint::track(3);
             s.multichannel.routing.connections.push_back(c);
         }},
        {"a routing connection's source",
         [](Session& s) {
             routing::Connection c;
             c.source = routing::Endpoint::track(3);
             s.multichannel.routing.connections.push_back(c);
         }},
    };
    for (const auto& c : cases) {
        // A new session for each case leaves a single reference to bus 3, so a refusal can only
        // come from the kind of reference under test.
        Session s = fixture();
        c.point(s);
        EXPECT_FALSE(reduce_and_check_inverse(s, op::RemoveTrack{3}).has_value()) << c.name;
    }
    Session s = fixture();
    EXPECT_FALSE(s.reduce_op(op::RemoveTrack{9}).has_value());
}

TEST(TrackReducer, RemoveTrackAndItsUndoRestoreEverything) {
    Session s = fixture();
    // This reference points into the track map and must not be used after the removal below, which
    // takes the entry away; the later checks read from `before` instead.
    Track& vox = s.tracks.at(2);
    vox.clips.push_back(media_clip(20, 0, 100));
    // A send going out of the removed track does not block the removal, unlike a send into it. It
    // has to come back with the track on undo.
    vox.sends.push_back(routing::TrackSend{3, -6.0f});
    vox.chain.spine.push_back(devices::CATALOG[0].build(21));
    const Session before = s;
    const auto applied = reduce_and_check_inverse(s, op::RemoveTrack{2});
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->description, "Removed track Vox");
    EXPECT_EQ(s.track_order, (std::vector<TrackId>{1, 3, 4, 5}));
    EXPECT_FALSE(s.multichannel.tracks.contains(2));
    // as() gives a null pointer when the inverse is another kind of operation, so the pointer is
    // checked before it is read.
    const auto* inverse = applied->inverse.as<op::InsertTrack>();
    ASSERT_NE(inverse, nullptr);
    // Vox stood second in the order, so the inverse must carry index 1 to put it back between 1
    // and 3.
    EXPECT_EQ(inverse->index, 1u);
    EXPECT_EQ(inverse->track, before.tracks.at(2));
    EXPECT_EQ(inverse->audio, before.multichannel.tracks.at(2));
}

TEST(TrackReducer, MoveTrack) {
    Session s = fixture();
    // The target is cut to the last position: with track 1 taken out, 2, 3, 4, 5 remain and it
    // goes in at index 4. The inverse names the old index, 0.
    const auto applied = reduce_and_check_inverse(s, op::MoveTrack{1, 99});
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(s.track_order, (std::vector<TrackId>{2, 3, 4, 5, 1}));
    EXPECT_EQ(applied->description, "Moved track Keys");
    // Reordering does not count as a revision, whereas adding a track does.
    EXPECT_FALSE(applied->revision);
    EXPECT_EQ(applied->inverse, SessionOp(op::MoveTrack{1, 0}));
    EXPECT_FALSE(reduce_and_check_inverse(s, op::MoveTrack{1, 4}).has_value());  // its own position
    // 50 is cut to 4, where track 1 already stands, so this is refused as no change and not for
    // being out of range.
    EXPECT_FALSE(reduce_and_check_inverse(s, op::MoveTrack{1, 50}).has_value());
    EXPECT_FALSE(reduce_and_check_inverse(s, op::MoveTrack{9, 0}).has_value());
}

TEST(TrackReducer, SwitchesAndMixValues) {
    struct Case {
        const char* name;
        SessionOp op;
        std::optional<std::string> description;  // none: refused
    };
    // Values are limited first and then compared with the stored one. Volume 20 becomes 12, pan -3
    // becomes -1 and master volume -100 becomes -60; NaN is refused. Negative zero equals the
    // stored 0, so it changes nothing. The texts for -3.25 and 0.125 end in -3.2 and +0.12 because
    // both are exact ties in binary and round to the even digit. Names are trimmed before the
    // comparison, including the wide space U+3000, so a name of spaces ends up empty and is
    // refused.
    const Case cases[]{
        {"arm a bus", op::SetArmed{3, true}, std::nullopt},
        {"arm the master", op::SetArmed{4, true}, std::nullopt},
        {"arm a picture lane", op::SetArmed{5, true}, std::nullopt},
        {"arm a lane", op::SetArmed{2, true}, "Armed Vox"},
        {"disarm a disarmed lane", op::SetArmed{2, false}, std::nullopt},
        {"monitor an audio lane", op::SetMonitorMode{2, MonitorMode::In}, std::nullopt},
        {"monitor an events lane", op::SetMonitorMode{1, MonitorMode::In}, "Set Keys monitoring to in"},
        {"monitor unchanged", op::SetMonitorMode{1, MonitorMode::Auto}, std::nullopt},
        {"solo", op::SetSolo{2, true}, "Soloed Vox"},
        {"mute", op::SetMuted{3, true}, "Muted Verb"},
        {"unmute an unmuted track", op::SetMuted{3, false}, std::nullopt},
        {"automation", op::SetAutomation{2, AutomationMode::Latch}, "Set Vox automation to latch"},
        {"automation unchanged", op::SetAutomation{2, AutomationMode::Read}, std::nullopt},
        {"volume above the range", op::SetVolume{2, 20.0f}, "Set Vox volume to +12.0 dB"},
        {"volume", op::SetVolume{2, -3.25f}, "Set Vox volume to -3.2 dB"},
        {"volume unchanged", op::SetVolume{2, 0.0f}, std::nullopt},
        {"volume not a number", op::SetVolume{2, std::nanf("")}, std::nullopt},
        {"pan below the range", op::SetPan{2, -3.0f}, "Set Vox pan to -1.00"},
        {"pan", op::SetPan{2, 0.125f}, "Set Vox pan to +0.12"},
        {"pan not a number", op::SetPan{2, std::nanf("")}, std::nullopt},
        {"master volume below the range", op::SetMasterVolume{-100.0f}, "Set master volume to -60.0 dB"},
        {"master volume negative zero", op::SetMasterVolume{-0.0f}, std::nullopt},
        {"master volume not a number", op::SetMasterVolume{std::nanf("")}, std::nullopt},
        {"missing track", op::SetSolo{9, true}, std::nullopt},
        {"rename", op::SetTrackName{"  Lead  ", 2}, "Renamed Vox to Lead"},
        {"rename to spaces", op::SetTrackName{" \u3000 ", 2}, std::nullopt},
        {"rename to the current name", op::SetTrackName{" Vox", 2}, std::nullopt},
        {"rename a missing track", op::SetTrackName{"X", 9}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row needs untouched defaults: the "unchanged" rows rely on automation at read,
        // monitoring at auto and volume at 0 dB.
        Session s = fixture();
        const auto applied = reduce_and_check_inverse(s, c.op);
        // Both sides must agree before the block below may read c.description, which is empty for
        // refused rows.
        ASSERT_EQ(applied.has_value(), c.description.has_value()) << c.name;
        if (applied) {
            EXPECT_EQ(applied->description, *c.description) << c.name;
            // Of the operations in this table only the rename counts as a revision; switches and
            // mix values do not.
            EXPECT_EQ(applied->revision, c.op.kind() == "SetTrackName") << c.name;
            EXPECT_EQ(applied->playback, c.op.metadata().second) << c.name;
        }
    }
}

// The description of each switch's other values, from a state where it is set.
TEST(TrackReducer, SwitchDescriptionsBackAgain) {
    struct Case {
        // Brings the track to a state that `op` can change. Its result is dropped because one row
        // prepares automation at read, which the fixture already has, and that refusal does no
        // harm.
        SessionOp prepare;
        SessionOp op;
        const char* description;
    };
    // The two zero volumes both differ from the prepared -3, so both are accepted, and the text
    // keeps the sign: +0.0 dB and -0.0 dB.
    const Case cases[]{
        {op::SetArmed{1, true}, op::SetArmed{1, false}, "Disarmed Keys"},
        {op::SetSolo{1, true}, op::SetSolo{1, false}, "Unsoloed Keys"},
        {op::SetMuted{1, true}, op::SetMuted{1, false}, "Unmuted Keys"},
        {op::SetMonitorMode{1, MonitorMode::In}, op::SetMonitorMode{1, MonitorMode::Auto},
         "Set Keys monitoring to auto"},
        {op::SetMonitorMode{1, MonitorMode::In}, op::SetMonitorMode{1, MonitorMode::Off},
         "Set Keys monitoring to off"},
        {op::SetAutomation{1, AutomationMode::Off}, op::SetAutomation{1, AutomationMode::Read},
         "Set Keys automation to read"},
        {op::SetAutomation{1, AutomationMode::Read}, op::SetAutomation{1, AutomationMode::Off},
         "Set Keys automation to off"},
        {op::SetAutomation{1, AutomationMode::Off}, op::SetAutomation{1, AutomationMode::Touch},
         "Set Keys automation to touch"},
        {op::SetAutomation{1, AutomationMode::Off}, op::SetAutomation{1, AutomationMode::Write},
         "Set Keys automation to write"},
        {op::SetVolume{1, -3.0f}, op::SetVolume{1, 0.0f}, "Set Keys volume to +0.0 dB"},
        {op::SetVolume{1, -3.0f}, op::SetVolume{1, -0.0f}, "Set Keys volume to -0.0 dB"},
        {op::SetPan{1, 1.0f}, op::SetPan{1, 0.0f}, "Set Keys pan to +0.00"},
        {op::SetMasterVolume{-3.0f}, op::SetMasterVolume{99.0f}, "Set master volume to +12.0 dB"},
    };
    for (const auto& c : cases) {
        Session s = fixture();
        (void)s.reduce_op(c.prepare);
        const auto applied = reduce_and_check_inverse(s, c.op);
        ASSERT_TRUE(applied.has_value()) << c.description;
        EXPECT_EQ(applied->description, c.description);
    }
}

TEST(TrackReducer, StoredValuesAndStripMirror) {
    Session s = fixture();
    ASSERT_TRUE(s.reduce_op(op::SetVolume{2, 20.0f}).has_value());
    EXPECT_EQ(s.track(2)->volume_db, 12.0f);
    // Volume, solo and mute are held twice, on the track and in the strip of its multichannel
    // declaration, and the reducer must write both. The strip gets the limited 12, not the
    // requested 20.
    EXPECT_EQ(s.multichannel.tracks.at(2).strip.volume_db, 12.0f);
    // 30 is limited to 12, which equals the stored value, so nothing would change.
    EXPECT_FALSE(s.reduce_op(op::SetVolume{2, 30.0f}).has_value());  // already at the limit

    ASSERT_TRUE(s.reduce_op(op::SetPan{2, -3.0f}).has_value());
    EXPECT_EQ(s.track(2)->pan, -1.0f);
    EXPECT_EQ(s.multichannel.tracks.at(2), Session::default_audio_track(*s.track(2)));  // pan is not mirrored

    ASSERT_TRUE(s.reduce_op(op::SetSolo{2, true}).has_value());
    ASSERT_TRUE(s.reduce_op(op::SetMuted{2, true}).has_value());
    EXPECT_TRUE(s.multichannel.tracks.at(2).strip.solo);
    EXPECT_TRUE(s.multichannel.tracks.at(2).strip.muted);

    ASSERT_TRUE(s.reduce_op(op::SetMasterVolume{-100.0f}).has_value());
    EXPECT_EQ(s.master_db, -60.0f);
    const auto back = s.reduce_op(op::SetMasterVolume{0.0f});
    ASSERT_TRUE(back.has_value());
    // The inverse carries the stored -60, not the -100 once requested, since undo has to return to
    // what the session really held.
    EXPECT_EQ(back->inverse, SessionOp(op::SetMasterVolume{-60.0f}));

    ASSERT_TRUE(s.reduce_op(op::SetTrackName{"  Lead  ", 2}).has_value());
    EXPECT_EQ(s.track(2)->name, "Lead");
}

TEST(TrackReducer, EveryDomainReachesItsReducer) {
    Session s = fixture();
    const Session before = s;
    // An unchanged send list is refused by the track reducer itself.
    EXPECT_FALSE(s.reduce_op(op::SetSends{{}, 2}).has_value());
    EXPECT_TRUE(testing::same_document_but_ledger(s, before));
    // Goes through the same reduce_op entry as the track operations but must be handled by the
    // scene reducer, which the description confirms.
    const auto scene = s.reduce_op(op::AddScene{"S", 0, Samples{0}, std::nullopt});
    ASSERT_TRUE(scene.has_value());
    EXPECT_EQ(scene->description, "Added scene S");
}

TEST(TrackReducerDeathTest, AnotherDomainsOperationStops) {
    Session s = Session::blank(1, "x");
    // Calling reduce_tracks directly gets past the choice of reducer that reduce_op makes. A clip
    // operation arriving here must end the process rather than be refused; EXPECT_DEATH runs the
    // call in a child process and matches its error output against the message.
    EXPECT_DEATH((void)reduce_tracks(s, op::RemoveClip{1, 2}),
                 "operation dispatched to the wrong reducer domain");
}

}  // namespace
}  // namespace velmora
