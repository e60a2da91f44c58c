/*
 * Runs the track commands of Session: adding, refiling, duplicating, removing, grouping and
 * ungrouping. A test usually builds a small session, runs commands through SessionHarness::edit,
 * checks the result through read(), then undoes it and compares with the starting document.
 * Refused commands must leave no undo record, while an applied one leaves exactly one however many
 * operations it needs. Undo restores the document but not the counters for ids, colours and names,
 * so where those moved the expected session takes them from the result.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/session/session_document.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using devices::Domain;
using routing::TrackOutput;
using testing::SessionBuilder;
using testing::SessionHarness;

using Cx = gui::Context<Session>;

TEST(TrackLifecycle, NewTracksAreNamedAndCountedPerTemplate) {
    SessionHarness h;
    const auto add = [&](TrackTemplate t) {
        return h.edit([&](Session& s, Cx& cx) { return s.add_track(t, 0, cx); });
    };
    // The number in a name counts per template, not per session: the third track added is
    // INSTRUMENT 1. Colours do run across templates, as the indices 0, 1, 2 below show.
    EXPECT_EQ(add(TrackTemplate::Audio), "Added track AUDIO 1");
    EXPECT_EQ(add(TrackTemplate::Audio), "Added track AUDIO 2");
    EXPECT_EQ(add(TrackTemplate::Instrument), "Added track INSTRUMENT 1");
    const Session& s = h.read();
    ASSERT_EQ(s.track_order, (std::vector<TrackId>{1, 2, 3}));
    EXPECT_EQ(s.track(1)->color_ix, 0u);
    EXPECT_EQ(s.track(2)->color_ix, 1u);
    EXPECT_EQ(s.track(3)->color_ix, 2u);
    const Track& keys = *s.track(3);
    EXPECT_EQ(keys.input_domain, Domain::Events);
    ASSERT_EQ(keys.chain.spine.size(), 1u);
    EXPECT_EQ(keys.chain.spine[0].name, "synth");
    // The synth gets its id right after its track, 4 after 3, so adding an instrument uses up two
    // ids.
    EXPECT_EQ(keys.chain.spine[0].id, keys.id + 1);

    // Neither removing AUDIO 2 nor undoing an addition gives a number back.
    h.edit([&](Session& s2, Cx& cx) { s2.remove_track(2, 0, cx); });
    EXPECT_EQ(add(TrackTemplate::Audio), "Added track AUDIO 3");
    h.edit([&](Session& s2, Cx& cx) { s2.undo(0, cx); });
    EXPECT_EQ(add(TrackTemplate::Audio), "Added track AUDIO 4");
    EXPECT_EQ(add(TrackTemplate::Aux), "Added track AUX 1");
    // A new track goes to the end of the order, which is why back() finds it.
    EXPECT_EQ(h.read().track(h.read().track_order.back())->role, TrackRole::Bus);
    EXPECT_EQ(add(TrackTemplate::Video), "Added track VIDEO 1");
    EXPECT_EQ(h.read().track(h.read().track_order.back())->input_domain, Domain::Picture);
    EXPECT_EQ(add(TrackTemplate::Midi), "Added track MIDI 1");
    // Like an instrument lane, a MIDI lane takes events, but it starts without a synth in its
    // chain.
    EXPECT_TRUE(h.read().track(h.read().track_order.back())->chain.spine.empty());
}

TEST(TrackLifecycle, AddTrackOpBuildsWithoutApplying) {
    Session s = SessionBuilder().lane(4, "A").build();
    const SessionOp built = s.add_track_op(TrackTemplate::Aux, 0);
    const auto* add = built.as<op::AddTrack>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->track, 5u);
    EXPECT_EQ(add->name, "AUX 1");
    EXPECT_EQ(add->index, 0u);
    EXPECT_EQ(add->role, TrackRole::Bus);
    EXPECT_EQ(s.tracks.size(), 1u);
    // Building the operation already takes the id, 5 after lane 4, although no track has been
    // added. An operation that is built and then dropped therefore leaves a gap in the ids.
    EXPECT_EQ(s.next_id, 5u);
    EXPECT_EQ(s.color_seq, 1u);
}

// A folder F (1) holding lanes A (2) and B (3), an empty bus E (4), a lane C (5)
// on master.
Session folders() {
    return SessionBuilder()
        .bus(1, "F")
        .lane(2, "A")
        .lane(3, "B")
        .bus(4, "E")
        .lane(5, "C")
        .output(2, 1)
        .output(3, 1)
        .build();
}

// Turns a drop above or below a row into an output and an index. The index is a place in
// track_order as it stands before the move, and the output decides which folder the track ends up
// in: index 1 below F means inside F, index 0 above F means on master.
TEST(TrackLifecycle, TrackLanding) {
    const Session s = folders();
    struct Case {
        TrackId row;
        bool below;
        std::optional<RefileTarget> landing;
    };
    const Case cases[]{
        {1, false, RefileTarget{TrackOutput::master(), 0}},  // top of the list
        {1, true, RefileTarget{TrackOutput::track(1), 1}},   // into the folder, first
        {2, true, RefileTarget{TrackOutput::track(1), 2}},   // beside A, inside F
        {3, true, RefileTarget{TrackOutput::track(1), 3}},   // below the folder's last child
        {4, true, RefileTarget{TrackOutput::master(), 4}},   // an empty bus: beside it
        {5, true, RefileTarget{TrackOutput::master(), 5}},   // past the last row
        {9, true, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(s.track_landing(c.row, c.below), c.landing) << c.row << c.below;
}

TEST(TrackLifecycle, RefileRefusal) {
    // Lane A feeds bus X, track 3 is the master track and L is an ordinary lane that nothing can
    // be filed under.
    Session s = SessionBuilder().lane(1, "A").bus(2, "X").master(3).lane(4, "L").output(1, 2).build();
    EXPECT_EQ(s.refile_refusal(9, TrackOutput::master()), RouteRefusal::MissingTrack);
    // The master track cannot be refiled at all, whatever the target.
    EXPECT_EQ(s.refile_refusal(3, TrackOutput::master()), RouteRefusal::NotAnAux);
    // Going to a new output and keeping the present one are both allowed; whether a move changes
    // anything is left to refile_track.
    EXPECT_EQ(s.refile_refusal(1, TrackOutput::master()), std::nullopt);
    EXPECT_EQ(s.refile_refusal(1, TrackOutput::track(2)), std::nullopt);
    EXPECT_EQ(s.refile_refusal(1, TrackOutput::track(4)), RouteRefusal::NotAnAux);
    EXPECT_EQ(s.refile_refusal(2, TrackOutput::track(2)), RouteRefusal::FeedsItself);
}

TEST(TrackLifecycle, RefileTrack) {
    SessionHarness h(folders());
    // A copy, not a reference: read() shows the session as it changes, and the end of the test
    // needs the starting state.
    const Session before = h.read();
    const auto refile = [&](TrackId t, RefileTarget target) {
        return h.edit([&](Session& s, Cx& cx) { return s.refile_track(t, target, 7, cx); });
    };
    // With the order 1, 2, 3, 4, 5, track 2 stands at index 1. Inserting before index 1 or before
    // index 2 leaves it there, so both count as no move.
    EXPECT_FALSE(refile(2, {TrackOutput::track(1), 1})) << "its own place and output";
    EXPECT_FALSE(refile(2, {TrackOutput::track(1), 2})) << "just before the next track is where it stands";
    EXPECT_FALSE(refile(2, {TrackOutput::track(5), 0})) << "a lane takes no route";
    EXPECT_EQ(h.read().undo_stack.size(), 0u);

    // Index 4 refers to the order before A is taken out, so A lands in front of track 5 and not
    // behind it.
    ASSERT_TRUE(refile(2, {TrackOutput::track(1), 4}));
    EXPECT_EQ(h.read().undo_stack.back().description, "Moved A");
    EXPECT_EQ(h.read().track_order, (std::vector<TrackId>{1, 3, 4, 2, 5}));

    // This time the output changes too, so the record reads "Filed" instead of "Moved".
    ASSERT_TRUE(refile(5, {TrackOutput::track(1), 1}));
    EXPECT_EQ(h.read().undo_stack.back().description, "Filed C under F");
    EXPECT_EQ(h.read().track_order, (std::vector<TrackId>{1, 5, 3, 4, 2}));
    EXPECT_EQ(h.read().track(5)->output, TrackOutput::track(1));
    EXPECT_EQ(h.read().undo_stack.size(), 2u);

    // Index 1 is where C already stands. The new output alone makes this an edit.
    ASSERT_TRUE(refile(5, {TrackOutput::master(), 1}));
    EXPECT_EQ(h.read().undo_stack.back().description, "Filed C under master");

    // Three undos for the three applied moves; the refused ones left nothing to undo.
    for (int i = 0; i < 3; ++i) h.undo();
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), before));
}

// Whether the session, saved, opens again.
bool reopens(const Session& s) {
    // Goes through the saved bytes and back, so that a reference to something removed can show up
    // as a decode error.
    const auto bytes = encode(s.document());
    if (!bytes) return false;
    const auto back = decode(*bytes);
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds a value.
    EXPECT_TRUE(back.has_value()) << back.error().display();
    return back.has_value();
}

// The prefix keeps a command that was applied from ever matching a refusal text.
std::string refusal_text(const std::expected<std::string, EditRefusal>& r) {
    return r ? std::string("applied: ") + *r : r.error().display();
}

TEST(TrackLifecycle, DuplicateNamesTheCopy) {
    SessionHarness h(SessionBuilder().lane(1, "KEYS", Domain::Events).lane(2, "BASS").build());
    const auto dup = [&](TrackId t) {
        return h.edit([&](Session& s, Cx& cx) { return s.duplicate_track_report(t, 0, cx); });
    };
    EXPECT_EQ(dup(1), "Duplicated track KEYS COPY");
    // The plain name is taken by now, so a number is added. Copying a copy, further down, appends
    // another COPY to the name of that copy instead.
    EXPECT_EQ(dup(1), "Duplicated track KEYS COPY 2");
    const TrackId first_copy = h.read().track_order[2];  // the latest copy stands right below KEYS
    EXPECT_EQ(h.read().track(first_copy)->name, "KEYS COPY");
    EXPECT_EQ(dup(first_copy), "Duplicated track KEYS COPY COPY");
    EXPECT_EQ(refusal_text(dup(99)), "no track here by that id");
    EXPECT_EQ(dup(99).error().name, "DuplicateTrack");
}

TEST(TrackLifecycle, DuplicateCopiesWithFreshIdsAndResetsPlayState) {
    // An armed events lane playing its launcher slot, with a synth, an arranged
    // clip, a slot clip and a binding on its synth.
    Session start = SessionBuilder()
                        .scene("A", 0)
                        .lane(1, "KEYS", Domain::Events)
                        .catalog_device(1, 4, 20)
                        .clip(1, testing::event_clip(21, 0, 100))
                        .slot(1, 0, testing::event_clip(22, 0, 100))
                        .lane(2, "FILM", Domain::Picture)
                        .lane(3, "VOX")
                        .edit(1,
                              [](Track& t) {
                                  t.armed = true;
                                  t.source = track::PlaybackSource::Session;
                                  t.playing_slot = 0;
                                  t.monitor_mode = MonitorMode::In;
                                  t.volume_db = -3.0f;
                                  automation::Binding b;
                                  // Points at parameter 1 of synth 20 on track 1. Copied as it is,
                                  // it would make the new track automate the synth of the
                                  // original.
                                  b.target = automation::ParamRef::device_param(1, 20, 1);
                                  t.bindings.push_back(b);
                              })
                        .build();
    start.multichannel.tracks.erase(3);  // an audio lane without a declaration
    SessionHarness h(start);
    // The highest id in use, so an id in the copy above it is fresh and cannot be shared with the
    // original.
    const std::uint64_t used = start.next_id;
    ASSERT_TRUE(h.edit([&](Session& s, Cx& cx) { return s.duplicate_track_report(1, 5, cx); }).has_value());
    const Session& s = h.read();
    ASSERT_EQ(s.track_order.size(), 4u);
    const Track& copy = *s.track(s.track_order[1]);
    EXPECT_GT(copy.id, used);
    // Arming, playback source, playing slot and monitoring go back to their resting values, while
    // the volume set above is kept.
    EXPECT_FALSE(copy.armed);
    EXPECT_EQ(copy.source, track::PlaybackSource::Arrangement);
    EXPECT_EQ(copy.playing_slot, std::nullopt);
    EXPECT_EQ(copy.monitor_mode, MonitorMode::Auto);
    EXPECT_EQ(copy.volume_db, -3.0f);
    // The copy takes the next colour in the sequence and not the colour of its original.
    EXPECT_EQ(copy.color_ix, start.color_seq);
    ASSERT_EQ(copy.clips.size(), 1u);
    ASSERT_TRUE(copy.slots[0].has_value());
    ASSERT_EQ(copy.chain.spine.size(), 1u);
    for (const std::uint64_t id : {copy.clips[0].id, copy.slots[0]->id, copy.chain.spine[0].id})
        EXPECT_GT(id, used) << id;
    // The copy automates its own synth, so the saved project still opens.
    ASSERT_EQ(copy.bindings.size(), 1u);
    // Both ids in the target are rewritten, the track and the device; the parameter index stays 1.
    EXPECT_EQ(copy.bindings[0].target,
              automation::ParamRef::device_param(copy.id, copy.chain.spine[0].id, 1));
    EXPECT_TRUE(automation::check_track_bindings(copy.id, copy.bindings).has_value());
    ASSERT_NE(s.audio_track(copy.id), nullptr);
    EXPECT_EQ(s.audio_track(copy.id)->id, copy.id);

    // A picture lane without a declaration gets none; an audio lane the default.
    ASSERT_TRUE(h.edit([&](Session& s2, Cx& cx) { return s2.duplicate_track_report(2, 5, cx); }).has_value());
    ASSERT_TRUE(h.edit([&](Session& s2, Cx& cx) { return s2.duplicate_track_report(3, 5, cx); }).has_value());
    const Session& after = h.read();
    // Each copy stands right below its original, so the order is now KEYS, its copy, FILM, its
    // copy, VOX, its copy, which puts the new ones at 3 and 5.
    const TrackId film_copy = after.track_order[3];
    const TrackId vox_copy = after.track_order[5];
    EXPECT_EQ(after.track(film_copy)->name, "FILM COPY");
    EXPECT_EQ(after.audio_track(film_copy), nullptr);
    ASSERT_NE(after.audio_track(vox_copy), nullptr);
    // The default is derived from the copy, not from VOX, so its id and strip match the new track.
    EXPECT_EQ(*after.audio_track(vox_copy), Session::default_audio_track(*after.track(vox_copy)));

    for (int i = 0; i < 3; ++i) h.undo();
    // The lambda is called on the spot to build the expected session: the start plus the counters
    // that undo leaves moved on.
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), [&] {
        Session expected = start;
        expected.next_id = h.read().next_id;  // counters are never given back
        expected.color_seq = h.read().color_seq;
        return expected;
    }()));
}

// A folder F (1) holding A (2); lane B (3) sends to F; lane C (4) alone; a
// control binding arms A, another one C.
Session removal_fixture() {
    Session s = SessionBuilder()
                    .bus(1, "F")
                    .lane(2, "A")
                    .lane(3, "B")
                    .lane(4, "C")
                    .output(2, 1)
                    .send(3, 1, -6.0f)
                    .build();
    control::ProjectControlBinding arm_a;
    arm_a.element = "button 1";
    arm_a.target = control::SurfaceTarget::of_command({control::SurfaceCommand::ToggleArm, 2});
    control::ProjectControlBinding fader_f;
    fader_f.element = "fader 1";
    // This fader drives the volume of F (1), so the binding has to go when F is removed, while the
    // one for A stays.
    fader_f.target = control::SurfaceTarget::of_param(automation::ParamRef::track_volume(1));
    s.control_bindings = {arm_a, fader_f};
    return s;
}

TEST(TrackLifecycle, RemovingAFolderMovesItsChildrenAndDropsSendsInOneStep) {
    SessionHarness h(removal_fixture());
    const Session before = h.read();
    EXPECT_EQ(h.edit([&](Session& s, Cx& cx) { return s.remove_track_report(1, 0, cx); }), "Removed track F");
    const Session& s = h.read();
    EXPECT_EQ(s.undo_stack.size(), 1u);
    // A takes over the output F had, which is master. Without that it would still feed a track
    // that is gone.
    EXPECT_EQ(s.track(2)->output, TrackOutput::master());
    EXPECT_TRUE(s.track(3)->sends.empty());
    // Only the binding aimed at the removed track is dropped; A survives, so its arm button does
    // too.
    ASSERT_EQ(s.control_bindings.size(), 1u);
    EXPECT_EQ(s.control_bindings[0].element, "button 1");
    EXPECT_TRUE(reopens(s));
    h.undo();
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), before));

    // A track nothing points at goes by its single RemoveTrack.
    EXPECT_EQ(h.edit([&](Session& s2, Cx& cx) { return s2.remove_track_report(4, 0, cx); }),
              "Removed track C");
    // No output, send or binding refers to C in this fixture, so there is nothing to clear first
    // and one operation is enough.
    EXPECT_EQ(h.read().undo_stack.back().forward.size(), 1u);
    EXPECT_EQ(refusal_text(h.edit([&](Session& s2, Cx& cx) { return s2.remove_track_report(4, 0, cx); })),
              "no track here by that id");
}

TEST(TrackLifecycle, RemovingATrackClearsTheControlBindingsAimedAtIt) {
    // C (4) is driven by a fader and a mute button and nothing else points at it.
    Session start = removal_fixture();
    control::ProjectControlBinding fader_c;
    fader_c.element = "fader 2";
    fader_c.target = control::SurfaceTarget::of_param(automation::ParamRef::track_pan(4));
    control::ProjectControlBinding mute_c;
    mute_c.element = "button 2";
    mute_c.target = control::SurfaceTarget::of_command({control::SurfaceCommand::ToggleMute, 4});
    // The bindings for C are mixed in between the others, so undo has to put each back in its old
    // place; appending them at the end would fail the comparison below.
    start.control_bindings = {start.control_bindings[0], mute_c, start.control_bindings[1], fader_c};
    SessionHarness h(start);
    EXPECT_EQ(h.edit([&](Session& s, Cx& cx) { return s.remove_track_report(4, 0, cx); }), "Removed track C");
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    // Both kinds of target count as aimed at C, the pan parameter and the mute command.
    EXPECT_EQ(h.read().control_bindings.size(), 2u);
    EXPECT_TRUE(reopens(h.read())) << "the saved project opens again";
    h.undo();
    EXPECT_EQ(h.read().control_bindings, start.control_bindings);
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), start));
}

TEST(TrackLifecycle, RemovalOpsClearBindingsAndRoutes) {
    Session s = removal_fixture();
    routing::Connection c;
    c.source = routing::Endpoint::track(2);
    c.destination = routing::Endpoint::project_output();
    // Two channels in and two out, each passed straight through to its own counterpart at 0 dB.
    c.matrix = {2, 2, {{0, 0, 0.0f}, {1, 1, 0.0f}}};
    s.multichannel.routing.connections.push_back(c);
    // Whatever refers to the tracks is cleared before the tracks go: one BindControl each for the
    // arm button and the fader, SetSends for the send from B to F, and the routing for the
    // connection from A. A gets no new output, because it is removed together with its folder.
    const auto ops = s.track_removal_ops({2, 1});
    std::vector<std::string> kinds;
    for (const auto& o : ops) kinds.emplace_back(o.kind());
    EXPECT_EQ(kinds, (std::vector<std::string>{"BindControl", "BindControl", "SetSends",
                                               "SetMultichannelRouting", "RemoveTrack", "RemoveTrack"}));
    // The removals follow the order of the list passed in, here A before F.
    EXPECT_EQ(ops[4], SessionOp(op::RemoveTrack{2}));

    // A track routed to the project output can be removed, and comes back whole.
    SessionHarness h(s);
    EXPECT_EQ(h.edit([&](Session& s2, Cx& cx) { return s2.remove_track_report(2, 0, cx); }),
              "Removed track A");
    EXPECT_TRUE(h.read().multichannel.routing.connections.empty());
    EXPECT_TRUE(reopens(h.read()));
    h.undo();
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), s));
}

TEST(TrackLifecycle, RemoveTracks) {
    SessionHarness h(removal_fixture());
    // Unknown ids are passed over, and the record counts what was really removed: one track, so it
    // is named.
    h.edit([&](Session& s, Cx& cx) { s.remove_tracks({4, 99}, 0, cx); });
    EXPECT_EQ(h.read().undo_stack.back().description, "Removed track C");
    h.edit([&](Session& s, Cx& cx) { s.remove_tracks({2, 3}, 0, cx); });
    EXPECT_EQ(h.read().undo_stack.back().description, "Removed 2 tracks");
    EXPECT_EQ(h.read().track_order, (std::vector<TrackId>{1}));
    // With no known id left there is nothing to do, and the undo stack stays at two records.
    h.edit([&](Session& s, Cx& cx) { s.remove_tracks({98, 99}, 0, cx); });
    EXPECT_EQ(h.read().undo_stack.size(), 2u);
}

TEST(TrackLifecycle, Grouping) {
    // Folder F (1) holds A (2) and B (3); C (4) on master; an events lane E (5)
    // whose chain ends in an arpeggiator.
    const Session start = SessionBuilder()
                              .bus(1, "F")
                              .lane(2, "A")
                              .lane(3, "B")
                              .lane(4, "C")
                              .lane(5, "E", Domain::Events)
                              .catalog_device(5, 4, 50)
                              .catalog_device(5, 0, 51)
                              .output(2, 1)
                              .output(3, 1)
                              .build();
    SessionHarness h(start);
    const auto group = [&](std::vector<TrackId> list) {
        return h.edit([&](Session& s, Cx& cx) { return s.group_tracks(list, 0, cx); });
    };
    // The arpeggiator at the end of the chain leaves E putting out events, which a folder bus does
    // not take.
    EXPECT_EQ(h.read().group_refusal({5}), RouteRefusal::DomainMismatch);
    EXPECT_EQ(h.read().group_refusal({2, 9}), RouteRefusal::MissingTrack);
    // One unsuitable member refuses the whole group: C alone would be fine, but nothing is applied
    // and the folder id comes back as 0.
    EXPECT_EQ(group({4, 5}), std::make_pair(false, TrackId{0}));
    EXPECT_EQ(group({}), std::make_pair(false, TrackId{0}));
    EXPECT_TRUE(h.read().undo_stack.empty());

    // Two tracks of F: the new folder nests in F, above the highest member.
    const auto [applied, folder] = group({3, 2});
    ASSERT_TRUE(applied);
    EXPECT_EQ(h.read().undo_stack.back().description, "Grouped 2 tracks into AUX 1");
    EXPECT_EQ(h.read().track_order, (std::vector<TrackId>{1, folder, 2, 3, 4, 5}));
    // Both members fed F, so the new folder feeds F as well and their sound still passes through
    // it.
    EXPECT_EQ(h.read().track(folder)->output, TrackOutput::track(1));
    EXPECT_EQ(h.read().track(2)->output, TrackOutput::track(folder));

    // Ungrouping the nested folder hands its children to F.
    EXPECT_TRUE(h.edit([&](Session& s, Cx& cx) { return s.ungroup(folder, 0, cx); }));
    EXPECT_EQ(h.read().undo_stack.back().description, "Ungrouped AUX 1");
    EXPECT_EQ(h.read().track(3)->output, TrackOutput::track(1));
    EXPECT_FALSE(h.edit([&](Session& s, Cx& cx) { return s.ungroup(folder, 0, cx); })) << "now empty";
    EXPECT_FALSE(h.edit([&](Session& s, Cx& cx) { return s.ungroup(99, 0, cx); }));

    // A folder with its own child groups the folder alone; a track of F with one
    // on master puts the new folder on master.
    const auto [alone, folder2] = group({1, 2});
    ASSERT_TRUE(alone);
    EXPECT_EQ(h.read().undo_stack.back().description, "Grouped 1 track into AUX 2");
    EXPECT_EQ(h.read().track(folder2)->output, TrackOutput::master());
    EXPECT_EQ(h.read().track(1)->output, TrackOutput::track(folder2));
    // A feeds F and C feeds master, so the two share no folder that the new one could nest in.
    const auto [mixed, folder3] = group({2, 4});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(h.read().track(folder3)->output, TrackOutput::master());

    // Four edits were applied: three groupings and one ungrouping. The refused calls in between
    // added nothing to the stack.
    for (int i = 0; i < 4; ++i) h.undo();
    Session expected = start;
    expected.next_id = h.read().next_id;
    expected.color_seq = h.read().color_seq;
    // The names AUX 1 to AUX 3 stay used up after the undo, so the name counters have to be
    // carried over along with the ids and colours.
    expected.name_seq = h.read().name_seq;
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), expected));
}

}  // namespace
}  // namespace velmora
