/*
 * Applies single edit ops to a prepared session and checks the description each one reports, for
 * event clips, media assets and export artifacts. A table row holds a label, an op and the
 * expected description, where `std::nullopt` means that the op is refused or would change nothing.
 * Rows are independent of each other: neighbouring rows add the same note id, which a shared
 * session would refuse the second time. Where the description cannot show enough, a test calls
 * `reduce_op` on its own session, which changes that session, and then inspects the inverse op or
 * the resulting state.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace session_events_media_test {
namespace {

using testing::check_case;
using testing::check_table;
using testing::event_clip;
using testing::note;
using testing::profile;
using testing::rich_session;
using testing::same_state;

// Lanes built with the same value compare equal, which is how the tables tell a lane that changes
// nothing from a replacement.
ControlLane pressure(std::uint16_t value) {
    return ControlLane(ControlTarget::Pressure, VoiceId{0}, {{1, Ticks{0}, Level{value}, {}}});
}

Session with_lane() {
    Session s = rich_session();
    // Sets the lane on the clip directly and not through an op. The check makes sure that it
    // really was added, as the rows that replace or remove it would otherwise test nothing.
    EXPECT_NE(s.track_mut(2)->clip_mut(20)->set_lane(pressure(100)).kind, LaneChange::Unchanged);
    return s;
}

// Ops on event clips report a description only when the clip really changes. An equal lane, the
// same notes, the current window or a clip of the wrong kind all give nothing.
TEST(EventReducer, NotesLanesWindowsAndContent) {
    check_table(with_lane(),
                {
                    {"an equal lane", op::SetClipLane{pressure(100), 2, 20}, std::nullopt},
                    {"replace a lane", op::SetClipLane{pressure(200), 2, 20}, "Set pressure in clip 20"},
                    {"remove a lane", op::RemoveClipLane{ControlTarget::Pressure, 2, 20, VoiceId{0}},
                     "Removed pressure from clip 20"},
                });

    Session looping = rich_session();
    // Looping is switched on in the clip itself, so that the unloop op has something to undo.
    std::get<EventClip>(looping.track_mut(2)->clip_mut(20)->content).sequence_mut().set_looping(true);
    check_case(looping, {"unloop", op::SetClipLooping{2, 20, false}, "Unlooped clip 20"});

    // Copied by value, because the session it comes from is a temporary that is gone after this
    // statement.
    const Clip audio = rich_session().track(1)->clips[0];
    MediaClip other_media = *audio.media();
    // Only the asset differs from the clip's present content, and that is enough to count as a
    // replacement.
    other_media.asset = 2;
    // Added notes are matched by id and not by position: id 1 is refused even at the free tick
    // 1920. Slot clips are found by id in the same way as arrangement clips, as clip 21 shows.
    check_table(
        rich_session(),
        {
            {"replace the notes", op::SetClipNotes{{note(5, 0, 100)}, 2, 20}, "Edited MIDI in clip 20"},
            {"replace with the same notes", op::SetClipNotes{{note(1, 0, 480), note(2, 960, 480, 64)}, 2, 20},
             std::nullopt},
            {"replace notes of an audio clip", op::SetClipNotes{{note(5, 0, 100)}, 1, 10}, std::nullopt},
            {"add one note", op::AddNotes{{note(3, 1920, 480)}, 2, 20}, "Added 1 note in clip 20"},
            {"add two notes", op::AddNotes{{note(3, 1920, 480), note(4, 2880, 480)}, 2, 20},
             "Added 2 notes in clip 20"},
            {"add a note to a slot clip", op::AddNotes{{note(3, 0, 480)}, 2, 21}, "Added 1 note in clip 21"},
            {"add a note of a taken id", op::AddNotes{{note(1, 1920, 480)}, 2, 20}, std::nullopt},
            {"add notes to a missing clip", op::AddNotes{{note(3, 1920, 480)}, 2, 99}, std::nullopt},
            {"remove one note", op::RemoveNotes{{NoteId{1}}, 2, 20}, "Removed 1 note in clip 20"},
            {"remove two notes", op::RemoveNotes{{NoteId{1}, NoteId{2}}, 2, 20},
             "Removed 2 notes in clip 20"},
            {"remove notes of an audio clip", op::RemoveNotes{{NoteId{1}}, 1, 10}, std::nullopt},
            {"edit a note", op::SetNotes{{note(1, 0, 960)}, 2, 20}, "Edited 1 note in clip 20"},
            {"edit a note to itself", op::SetNotes{{note(1, 0, 480)}, 2, 20}, std::nullopt},
            {"add a lane", op::SetClipLane{pressure(100), 2, 20}, "Set pressure in clip 20"},
            {"add a lane to an audio clip", op::SetClipLane{pressure(100), 1, 10}, std::nullopt},
            {"remove a missing lane", op::RemoveClipLane{ControlTarget::Pressure, 2, 20, VoiceId{0}},
             std::nullopt},
            {"the current window", op::SetClipSource{2, 20, EventSegment{Ticks{0}, Ticks{3840}, 960}},
             std::nullopt},
            {"a shorter window", op::SetClipSource{2, 20, EventSegment{Ticks{0}, Ticks{1920}, 960}},
             "Trimmed clip 20"},
            {"a window of an audio clip", op::SetClipSource{1, 10, EventSegment{Ticks{0}, Ticks{1920}, 960}},
             std::nullopt},
            {"loop", op::SetClipLooping{2, 20, true}, "Looped clip 20"},
            {"unloop what does not loop", op::SetClipLooping{2, 20, false}, std::nullopt},
            {"loop an audio clip", op::SetClipLooping{1, 10, true}, std::nullopt},
            {"other media", op::SetClipContent{other_media, 1, 10}, "Replaced clip 10 content"},
            {"the same content", op::SetClipContent{audio.content, 1, 10}, std::nullopt},
            {"event content on an audio track", op::SetClipContent{event_clip(1, 0, 1).content, 1, 10},
             std::nullopt},
            {"content of a missing clip", op::SetClipContent{other_media, 1, 99}, std::nullopt},
        });

    // Undo of an added lane removes it again; undo of added notes removes exactly those.
    Session s = rich_session();
    const auto lane = s.reduce_op(op::SetClipLane{pressure(100), 2, 20});
    ASSERT_TRUE(lane.has_value());
    // The clip had no pressure lane before, so the inverse is a removal. It names the lane by
    // target and voice and does not carry its points.
    EXPECT_EQ(lane->inverse, SessionOp(op::RemoveClipLane{ControlTarget::Pressure, 2, 20, VoiceId{0}}));
    const auto added = s.reduce_op(op::AddNotes{{note(4, 2880, 480), note(3, 1920, 480)}, 2, 20});
    ASSERT_TRUE(added.has_value());
    // The inverse lists the ids in the order in which the op gave them, 4 then 3, although note 3
    // starts earlier.
    EXPECT_EQ(added->inverse, SessionOp(op::RemoveNotes{{NoteId{4}, NoteId{3}}, 2, 20}));
}

TEST(MediaReducer, AssetsAndImports) {
    import::MediaProfile blank = profile("blank", 100);
    // Whitespace alone counts as blank, so a locator that is not empty can still be refused.
    blank.locator = " \t ";
    // A changed path and a changed state both read as a relink, while an id without a record reads
    // as an addition. Importing needs an asset that has no media entry yet, and forgetting needs
    // one that no clip uses.
    check_table(rich_session(),
                {
                    {"the current record",
                     op::SetAssetRecord{AssetRecord{"/media/take.wav", AssetState::Online}, 1}, std::nullopt},
                    {"relink", op::SetAssetRecord{AssetRecord{"/moved/take.wav", AssetState::Online}, 1},
                     "Relinked asset 1"},
                    {"offline", op::SetAssetRecord{AssetRecord{"/media/take.wav", AssetState::Offline}, 1},
                     "Relinked asset 1"},
                    {"a new record", op::SetAssetRecord{AssetRecord{"/x.wav", AssetState::Online}, 9},
                     "Added asset 9"},
                    {"remove a record", op::SetAssetRecord{std::nullopt, 2}, "Removed asset 2"},
                    {"remove a missing record", op::SetAssetRecord{std::nullopt, 9}, std::nullopt},
                    {"import", op::ImportMedia{profile("new", 100), 4}, "Imported new"},
                    {"import a blank locator", op::ImportMedia{blank, 4}, std::nullopt},
                    {"import an imported asset", op::ImportMedia{profile("again", 100), 2}, std::nullopt},
                    {"forget", op::ForgetMedia{2}, "Forgot loop"},
                    {"forget media a clip uses", op::ForgetMedia{1}, std::nullopt},
                    {"forget media never imported", op::ForgetMedia{9}, std::nullopt},
                });

    // The import records the locator as it stands, online, and appends the entry.
    Session s = rich_session();
    ASSERT_TRUE(s.reduce_op(op::ImportMedia{profile("new", 100), 4}).has_value());
    EXPECT_EQ(s.assets.at(4), (AssetRecord{"/media/new.wav", AssetState::Online}));
    // Checked at the back of the list, since the import must not disturb the order of the entries
    // already there.
    EXPECT_EQ(s.media.back().asset, 4u);
}

// Undoing ForgetMedia brings back the asset's record as it was (a relinked or
// offline record, or none) and the entry's place in the list, not a fresh
// online record from the profile.
TEST(MediaReducer, UndoingForgetMediaRestoresTheRecordAsItWas) {
    Session relinked = rich_session();
    // Path and state both differ from what a fresh import would record, so an undo that rebuilt
    // the record from the profile would be noticed.
    relinked.assets[2] = AssetRecord{"/moved/loop.wav", AssetState::NeedsRelink};
    Session without_record = rich_session();
    without_record.assets.erase(2);
    for (const Session& base : {relinked, without_record}) {
        Session s = base;
        const auto forgot = s.reduce_op(op::ForgetMedia{2});
        ASSERT_TRUE(forgot.has_value());
        EXPECT_FALSE(s.assets.contains(2));
        // The inverse is applied to the session that forgot the media, and it must lead back to
        // `base`, including the case where there was no record at all.
        const auto back = testing::reduce_inverse(s, forgot->inverse);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->description, "Imported loop");
        EXPECT_TRUE(same_state(s, base));
        // The entry must return to index 1, its old place; a plain import would append it at the
        // end.
        EXPECT_EQ(s.media[1].asset, 2u);
    }
}

TEST(MediaReducer, ASamplerInsideAContainerKeepsItsMedia) {
    Session s = rich_session();
    devices::Device rack = devices::CATALOG[6].build(300);
    devices::ChainSlot slot;
    devices::Device sampler = devices::CATALOG[3].build(301);
    // `std::get` throws if this catalog entry does not build a native sampler, so the test depends
    // on the order of the catalog.
    std::get<devices::NativeSampler>(sampler.kind).source = AssetId{2};
    // The chain receives a copy of the sampler, so its source has to be set before this line. In
    // the same way the slot is filled before it goes into the rack, and the rack before it goes
    // into the track.
    slot.chain = devices::Chain({sampler}, {});
    rack.container_mut()->slots.push_back(slot);
    s.track_mut(2)->chain.insert(2, rack);
    EXPECT_TRUE(s.media_in_use(2));
    // In the plain fixture asset 2 can be forgotten, as the table above shows, so the refusal here
    // comes from the nested sampler alone.
    EXPECT_FALSE(s.reduce_op(op::ForgetMedia{2}).has_value());
    // The counterpart: an asset the sampler does not name stays unused, so the search does not
    // simply report everything as in use.
    EXPECT_FALSE(s.media_in_use(3));
}

// Positions past the end are clamped to the last place, and an op that would leave the delivery as
// it is reports nothing.
TEST(ExportReducer, ArtifactsAndLoudness) {
    delivery::LoudnessSpec ebu{"EBU R128", -23.0f, -1.0f, std::nullopt};
    Session with_spec = rich_session();
    with_spec.delivery.loudness = ebu;
    // A spec counts as changed when any difference is found, here only the range limit, even
    // though its name stays the same.
    check_table(with_spec, {
                               {"clear the delivery target", op::SetDeliverySpec{std::nullopt},
                                "Cleared the delivery's loudness spec"},
                               {"the same spec", op::SetDeliverySpec{ebu}, std::nullopt},
                               {"another range limit",
                                op::SetDeliverySpec{delivery::LoudnessSpec{"EBU R128", -23.0f, -1.0f, 20.0f}},
                                "Set the delivery to EBU R128"},
                           });

    auto master = rich_session().delivery.artifacts[0];
    master.name = "Master";
    // With a second field changed the description is the general "Changed Master"; a new name
    // alone gives "Renamed Mix to Master".
    auto master_off = master;
    master_off.enabled = false;
    auto other_id = master;
    // The artifact carries id 7 but is set under id 1. The op is refused, so an artifact cannot
    // change its id this way.
    other_id.id = 7;
    // Artifact 1 is first and artifact 2 last. Moving 1 to 100 therefore changes the order,
    // whereas moving 2 to 5 clamps to the place it already has and reports nothing.
    check_table(
        rich_session(),
        {
            {"add past the end", op::AddArtifact{delivery::ExportArtifact::create(3, "Video", {}), 100},
             "Added Video to the delivery"},
            {"add a taken id", op::AddArtifact{delivery::ExportArtifact::create(1, "Again", {}), 0},
             std::nullopt},
            {"remove", op::RemoveArtifact{1}, "Removed Mix from the delivery"},
            {"remove a missing artifact", op::RemoveArtifact{9}, std::nullopt},
            {"rename", op::SetArtifact{master, 1}, "Renamed Mix to Master"},
            {"rename and turn off", op::SetArtifact{master_off, 1}, "Changed Master"},
            {"set unchanged", op::SetArtifact{rich_session().delivery.artifacts[0], 1}, std::nullopt},
            {"set under another id", op::SetArtifact{other_id, 1}, std::nullopt},
            {"move past the end", op::MoveArtifact{1, 100}, "Moved Mix"},
            {"move to its own place", op::MoveArtifact{1, 0}, std::nullopt},
            {"move the last past the end", op::MoveArtifact{2, 5}, std::nullopt},
            {"move a missing artifact", op::MoveArtifact{9, 0}, std::nullopt},
            {"no spec when none is set", op::SetDeliverySpec{std::nullopt}, std::nullopt},
            {"set a spec", op::SetDeliverySpec{ebu}, "Set the delivery to EBU R128"},
        });

    Session s = rich_session();
    ASSERT_TRUE(
        s.reduce_op(op::AddArtifact{delivery::ExportArtifact::create(3, "Video", {}), 100}).has_value());
    EXPECT_EQ(s.delivery.artifacts.back().id, 3u);
    // Both ops run on one session: the add turns 1, 2 into 1, 2, 3, and the move then gives 2, 3,
    // 1.
    ASSERT_TRUE(s.reduce_op(op::MoveArtifact{1, 100}).has_value());
    EXPECT_EQ(s.delivery.artifacts.back().id, 1u);
}

}  // namespace
}  // namespace session_events_media_test
}  // namespace velmora
