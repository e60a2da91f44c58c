// The menus of one track: the header and strip menus for one track and for a selection, the
// routing rows, the output and input choosers, the aux feed list and the lane chooser.
#include "app/ui/context_menu/track_menu.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::context_menu {
namespace {

using testing::describe;
using Lines = std::vector<std::string>;

constexpr TrackId kKick = 1;
constexpr TrackId kSnare = 2;
constexpr TrackId kHats = 3;
constexpr TrackId kKeys = 4;
constexpr TrackId kVerb = 5;
constexpr TrackId kDrums = 6;

// The builder is returned rather than a built session, so a test can chain its own outputs, sends
// and edits before calling build. The two buses give the routing rows two targets, and KEYS is the
// one lane that takes events.
velmora::testing::SessionBuilder studio() {
    velmora::testing::SessionBuilder b;
    b.lane(kKick, "KICK")
        .lane(kSnare, "SNARE")
        .lane(kHats, "HATS")
        .lane(kKeys, "KEYS", devices::Domain::Events)
        .bus(kVerb, "Verb")
        .bus(kDrums, "Drums");
    return b;
}

// An empty selection asks the builders for the rows of the pressed track alone.
const std::vector<TrackId> kNoGroup;

TEST(TrackMenuTest, SingleTrackRowsExactly) {
    const Session session = studio().build();
    const Lines want = {
        "note · audio",
        "separator",
        "action · arm · velmora::ToggleTrackArm",
        "action · solo · velmora::ToggleTrackSolo",
        "action · mute · velmora::ToggleTrackMute",
        "action · automation: read → touch · velmora::CycleTrackAutomation",
        "action · next track height · velmora::CycleTrackHeight",
        "separator",
        "action · automation (a) · velmora::ToggleAutomationMode",
        "separator",
        "submenu · routing",
        "  action · · out to master · velmora::SetTrackOutput",
        "  action ·   out to Verb · velmora::SetTrackOutput",
        "  action ·   out to Drums · velmora::SetTrackOutput",
        "  separator",
        "  action · send to Verb · velmora::AddTrackSend",
        "  action · send to Drums · velmora::AddTrackSend",
        "separator",
        "separator",
        "action · rename track KICK · velmora::BeginRenameTrack",
        "action · duplicate track KICK · velmora::DuplicateTrack",
        "action · remove track KICK · velmora::RemoveTrack · destructive",
    };
    const auto rows = track_menu_items(session, kKick, kNoGroup);
    EXPECT_EQ(describe(rows), want);
    EXPECT_EQ(rows[2].action->as<actions::ToggleTrackArm>()->track, kKick);
    EXPECT_EQ(rows[15].action->as<actions::RemoveTrack>()->track, kKick);
    EXPECT_EQ(rows[10].children[1].action->as<actions::SetTrackOutput>()->output,
              std::optional<TrackId>(kVerb));
    // The master has no track id, so its row carries an empty output; the rows for the buses carry
    // the id of the bus.
    EXPECT_EQ(rows[10].children[0].action->as<actions::SetTrackOutput>()->output, std::nullopt);
}

// A switch row is labelled with what a press will do, not with the present state: an armed track
// reads "disarm". The automation row shows both ends of the step, and its five cases together make
// a full circle from off through write and back to off.
TEST(TrackMenuTest, SwitchRowsNameWhatTheyWouldDo) {
    struct Case {
        const char* what;
        std::function<void(Track&)> edit;
        std::size_t row;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"armed", [](Track& t) { t.armed = true; }, 2, "disarm"},
        {"soloed", [](Track& t) { t.solo = true; }, 3, "unsolo"},
        {"muted", [](Track& t) { t.muted = true; }, 4, "unmute"},
        {"off", [](Track& t) { t.automation = AutomationMode::Off; }, 5, "automation: off → read"},
        {"read", [](Track& t) { t.automation = AutomationMode::Read; }, 5, "automation: read → touch"},
        {"touch", [](Track& t) { t.automation = AutomationMode::Touch; }, 5, "automation: touch → latch"},
        {"latch", [](Track& t) { t.automation = AutomationMode::Latch; }, 5, "automation: latch → write"},
        {"write", [](Track& t) { t.automation = AutomationMode::Write; }, 5, "automation: write → off"},
    };
    for (const auto& c : cases) {
        // A new session is built for each case, so an edit from one case cannot change the label
        // looked at in the next.
        const Session session = studio().edit(kKick, c.edit).build();
        const auto rows = track_menu_items(session, kKick, kNoGroup);
        // The size is asserted before the row is indexed, so a menu that has become too short
        // fails with the name of the case instead of reading past the end.
        ASSERT_GT(rows.size(), c.row) << c.what;
        EXPECT_EQ(rows[c.row].label.str(), c.label) << c.what;
    }
}

// The label names the mode that a press leads to: with Auto set, the row reads "monitor · in". The
// steps run Auto, In, Off and back to Auto.
TEST(TrackMenuTest, MonitorRowOnlyForEventsLanesBetweenArmAndSolo) {
    struct Case {
        MonitorMode mode;
        const char* label;
    };
    for (const auto& c : {Case{MonitorMode::Auto, "monitor · in"}, Case{MonitorMode::In, "monitor · off"},
                          Case{MonitorMode::Off, "monitor · auto"}}) {
        const Session session = studio().edit(kKeys, [&](Track& t) { t.monitor_mode = c.mode; }).build();
        const auto rows = track_menu_items(session, kKeys, kNoGroup);
        // Taking rows 2 to 4 together pins the place of the monitor row as well as its text. On an
        // events lane it pushes solo from row 3 to row 4, so fixed indices from an audio lane do
        // not carry over.
        const Lines head = {describe(rows)[2], describe(rows)[3], describe(rows)[4]};
        EXPECT_EQ(head, (Lines{"action · arm · velmora::ToggleTrackArm",
                               std::string("action · ") + c.label + " · velmora::CycleTrackMonitorMode",
                               "action · solo · velmora::ToggleTrackSolo"}));
        EXPECT_EQ(rows[3].action->as<actions::CycleTrackMonitorMode>()->track, kKeys);
    }
    // KICK is an audio lane, and the whole menu is searched, submenu lines included, so a monitor
    // row in an unexpected place would be caught too.
    const Session session = studio().build();
    for (const auto& line : describe(track_menu_items(session, kKick, kNoGroup)))
        EXPECT_EQ(line.find("monitor"), std::string::npos) << line;
}

TEST(TrackMenuTest, GroupRowsActOnTheWholeSelection) {
    // The selection is deliberately not in track order, which lets the checks below tell actions
    // that keep the given order from the one that sorts.
    const std::vector<TrackId> group = {kSnare, kKick, kHats};
    const Session session = studio().build();
    // KICK is the pressed track and also a member of the selection. Arm, solo, mute, group and
    // remove count the three tracks, while rename and duplicate still name KICK alone.
    const auto rows = track_menu_items(session, kKick, group);
    const Lines want = {
        "note · audio",
        "separator",
        "action · arm 3 tracks · velmora::ToggleTracksArm",
        "action · solo 3 tracks · velmora::ToggleTracksSolo",
        "action · mute 3 tracks · velmora::ToggleTracksMute",
        "action · automation: read → touch · velmora::CycleTrackAutomation",
        "action · next track height · velmora::CycleTrackHeight",
        "separator",
        "action · automation (a) · velmora::ToggleAutomationMode",
        "separator",
        "submenu · routing",
        "  action · · out to master · velmora::SetTrackOutput",
        "  action ·   out to Verb · velmora::SetTrackOutput",
        "  action ·   out to Drums · velmora::SetTrackOutput",
        "  separator",
        "  action · send to Verb · velmora::AddTrackSend",
        "  action · send to Drums · velmora::AddTrackSend",
        "separator",
        "action · group 3 tracks · velmora::GroupTracks",
        "separator",
        "action · rename track KICK · velmora::BeginRenameTrack",
        "action · duplicate track KICK · velmora::DuplicateTrack",
        "action · remove 3 tracks · velmora::RemoveTracks · destructive",
    };
    EXPECT_EQ(describe(rows), want);
    // The set actions carry the selection just as it was passed in, here SNARE, KICK, HATS.
    EXPECT_EQ(rows[2].action->as<actions::ToggleTracksArm>()->tracks, group);
    EXPECT_EQ(rows[16].action->as<actions::RemoveTracks>()->tracks, group);
    // The members in track order, not the selection's order.
    EXPECT_EQ(rows[12].action->as<actions::GroupTracks>()->tracks,
              (std::vector<TrackId>{kKick, kSnare, kHats}));

    // One chained assignment sets the three switches, so that a single session covers the three
    // labels.
    const auto set_all = [](Track& t) { t.armed = t.solo = t.muted = true; };
    // With the switches on for the three members, the labels turn to their opposites. With none
    // on, as in the list above, they read arm, solo and mute.
    const Session all_set = studio().edit(kKick, set_all).edit(kSnare, set_all).edit(kHats, set_all).build();
    const auto lines = describe(track_menu_items(all_set, kKick, group));
    EXPECT_EQ(lines[2], "action · disarm 3 tracks · velmora::ToggleTracksArm");
    EXPECT_EQ(lines[3], "action · unsolo 3 tracks · velmora::ToggleTracksSolo");
    EXPECT_EQ(lines[4], "action · unmute 3 tracks · velmora::ToggleTracksMute");
}

TEST(TrackMenuTest, RefusedGroupingAndFolderRowsAreNotes) {
    // An events lane without an instrument puts out events, which no folder takes.
    const Session session = studio().build();
    const auto lines = describe(track_menu_items(session, kKick, {kKick, kKeys}));
    EXPECT_EQ(lines[18], "note · this track does not put out what that one takes in");

    // Two tracks sending their output to Verb make it a folder, which is what brings up the
    // ungroup row.
    const Session folder = studio().output(kKick, kVerb).output(kSnare, kVerb).build();
    const auto verb = describe(track_menu_items(folder, kVerb, kNoGroup));
    EXPECT_EQ(verb[0], "note · aux");
    // The row is counted from the end, since ungroup, a separator, rename, duplicate and remove
    // close the menu whatever the length of the routing part above. The summary is read from the
    // session, so its wording is not repeated here.
    EXPECT_EQ(verb[verb.size() - 5],
              "action · ungroup (" + *folder.folder_summary(kVerb) + ") · velmora::UngroupTracks");
}

TEST(TrackMenuTest, StripMenuEndsWithTheStemRow) {
    const Session session = studio().build();
    // The expected text starts from the header menu itself, so a change to the shared rows needs
    // no edit here. What this test pins is the two lines the strip adds at the end.
    auto want = describe(track_menu_items(session, kKick, kNoGroup));
    want.emplace_back("separator");
    want.emplace_back("action · deliver as stem · velmora::StemFromSelection");
    EXPECT_EQ(describe(strip_menu_items(session, kKick, kNoGroup)), want);
}

TEST(TrackMenuTest, MissingTrackGivesNoRowsFromAnyBuilder) {
    const Session session = studio().build();
    // The id must stay outside those studio gives out, which are 1 to 6. An unknown track gives an
    // empty list from the builders called here, not a menu with notes or disabled rows.
    constexpr TrackId kGone = 99;
    EXPECT_TRUE(track_menu_items(session, kGone, kNoGroup).empty());
    EXPECT_TRUE(strip_menu_items(session, kGone, kNoGroup).empty());
    EXPECT_TRUE(routing_items(session, kGone).empty());
    EXPECT_TRUE(track_output_items(session, kGone).empty());
    EXPECT_TRUE(track_input_items(session, kGone).empty());
    EXPECT_TRUE(bus_feed_items(session, kGone).empty());
    EXPECT_TRUE(lane_chooser_items(session, kGone, std::nullopt).empty());
}

TEST(RoutingMenuTest, OutputToAnAuxAndSendRows) {
    // The order of the chain matters: sends[0] exists only after the first send call, and sends[1]
    // only after the second, so each edit has to follow the send it changes.
    const Session session = studio()
                                .output(kKick, kVerb)
                                .send(kKick, kVerb, -12.0f)
                                .edit(kKick,
                                      [](Track& t) {
                                          // A switched-off send keeps its rows and its level; the
                                          // label gains "off" at the end.
                                          t.sends[0].enabled = false;
                                          t.sends[0].tap = routing::SendTap::Post;
                                      })
                                .send(kKick, kDrums, 0.0f)
                                .edit(kKick, [](Track& t) { t.sends[1].tap = routing::SendTap::Pre; })
                                .build();
    // Both buses already have a send from KICK, so each shows a toggle row and a remove row
    // instead of the plain "send to" row that would add one.
    const Lines want = {
        "note · out to Verb",
        "separator",
        "action ·   out to master · velmora::SetTrackOutput",
        "action · · out to Verb · velmora::SetTrackOutput",
        "action ·   out to Drums · velmora::SetTrackOutput",
        "separator",
        "action · send to Verb · -12.0 dB post · off · velmora::ToggleTrackSend",
        "action · remove send to Verb · velmora::RemoveTrackSend · destructive",
        "action · send to Drums · +0.0 dB pre · velmora::ToggleTrackSend",
        "action · remove send to Drums · velmora::RemoveTrackSend · destructive",
    };
    const auto rows = track_output_items(session, kKick);
    EXPECT_EQ(describe(rows), want);
    const auto* toggle = rows[6].action->as<actions::ToggleTrackSend>();
    EXPECT_EQ(toggle->track, kKick);
    // The action names a send by its place in the track's list, not by the bus it goes to. Verb is
    // send 0 and Drums is send 1, so the remove row of Drums at rows[9] must carry 1.
    EXPECT_EQ(toggle->send, 0U);
    EXPECT_EQ(rows[9].action->as<actions::RemoveTrackSend>()->send, 1U);
}

// Two situations with the same lack of targets get different notes. Without an aux in the session
// the note says to add one; when the only aux is the track being asked about, it says that no
// other one takes it.
TEST(RoutingMenuTest, NotesWhenNothingTakesTheTrack) {
    const Session no_aux = velmora::testing::SessionBuilder().lane(kKick, "KICK").build();
    EXPECT_EQ(describe(routing_items(no_aux, kKick)),
              (Lines{"action · · out to master · velmora::SetTrackOutput",
                     "note · add an aux track to route this somewhere"}));
    const Session one_aux = velmora::testing::SessionBuilder().bus(kVerb, "Verb").build();
    EXPECT_EQ(
        describe(routing_items(one_aux, kVerb)),
        (Lines{"action · · out to master · velmora::SetTrackOutput", "note · no other aux takes this one"}));
}

TEST(BusFeedMenuTest, FeedsAreNotesOnly) {
    // Verb is fed in the two possible ways shown here: by the whole output of KICK and by a send
    // from SNARE. Both count towards "2 in", and the send line adds its tap and level.
    const Session fed = studio().output(kKick, kVerb).send(kSnare, kVerb, -6.0f).build();
    const auto rows = bus_feed_items(fed, kVerb);
    EXPECT_EQ(describe(rows),
              (Lines{"note · 2 in", "separator", "note · KICK · out", "note · SNARE · post -6.0"}));
    // The rows inform only, so none of them may take the focus, the heading and the separator
    // included.
    for (const auto& row : rows) EXPECT_FALSE(row.focusable());

    const Session unfed = studio().build();
    EXPECT_EQ(describe(bus_feed_items(unfed, kVerb)), (Lines{"note · nothing feeds this aux yet"}));
}

TEST(InputMenuTest, ChoicesMarkTheCurrentInput) {
    const Session bare = studio().build();
    // With no device scanned, the menu still offers the default input, and marks it because the
    // track has chosen nothing else.
    const auto rows = track_input_items(bare, kKick);
    EXPECT_EQ(describe(rows), (Lines{"note · in from " + bare.input_label(kKick), "separator",
                                     "note · no devices scanned on this machine",
                                     "action · • default input · 1 · velmora::SetTrackInput"}));
    // An empty endpoint stands for the default input, so choosing this row clears a named choice.
    EXPECT_EQ(rows[3].action->as<actions::SetTrackInput>()->endpoint, std::nullopt);

    // The same endpoint value is given to the track and later compared with the row's action, so
    // the mark and the payload are tested against one source.
    const routing::InputEndpoint pair{routing::InputDeviceRef::named("Desk"),
                                      routing::InputChannels::pair(0)};
    const Session scanned = studio()
                                .with([](Session& s) {
                                    // The device has to be listed in the session under the name
                                    // the endpoint uses. Its two channels give three rows below:
                                    // the pair, with a further Desk row on each side.
                                    s.audio_inputs.push_back({"Desk", 2, true});
                                })
                                .edit(kKick, [&](Track& t) { t.input = pair; })
                                .build();
    const auto chosen = track_input_items(scanned, kKick);
    const auto lines = describe(chosen);
    // Heading, separator, default input and three Desk rows make six lines; the assertion guards
    // the indices that follow.
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[2], "action ·   default input · 1 · velmora::SetTrackInput");
    EXPECT_EQ(lines[4], "action · • " + pair.label() + " · velmora::SetTrackInput");
    EXPECT_EQ(chosen[4].action->as<actions::SetTrackInput>()->endpoint, std::optional(pair));
    // rfind with a start position of 0 can match only at the beginning, so a result of 0 means the
    // line starts with this text. The three blanks show that the row is not marked.
    EXPECT_EQ(lines[3].rfind("action ·   Desk", 0), 0U) << lines[3];
    EXPECT_EQ(lines[5].rfind("action ·   Desk", 0), 0U) << lines[5];

    // Auxes and events lanes take no chosen input.
    EXPECT_TRUE(track_input_items(bare, kVerb).empty());
    // KEYS is an events lane, so the list is empty rather than a menu holding the default input.
    EXPECT_TRUE(track_input_items(bare, kKeys).empty());
}

TEST(LaneChooserTest, GroupsOfParametersPointTheLane) {
    const Session session = studio().build();
    // Labels and values are taken from the session's own list of parameters, so the test pins the
    // layout of the rows and not the wording of volume and pan. The references below point into
    // groups, which therefore has to stay alive to the end.
    const auto groups = session.automatable(kKick);
    ASSERT_EQ(groups.size(), 1U);
    const auto& vol = groups[0].choices[0];
    const auto& pan = groups[0].choices[1];
    const Lines want = {
        "separator",
        "note · KICK",
        "action · " + vol.label + "   " + vol.value + " · velmora::PointLaneAt",
        "action · " + pan.label + "   " + pan.value + " · velmora::PointLaneAt",
    };
    // The lane starts out bound to the volume, while the row tried below is the pan. The action
    // then has to keep two bindings apart: the one chosen and the lane it is meant for.
    const auto lane = editor::BindingRef::for_param(automation::ParamRef::track_volume(kKick));
    const auto rows = lane_chooser_items(session, kKick, lane);
    EXPECT_EQ(describe(rows), want);
    const auto* point = rows[3].action->as<actions::PointLaneAt>();
    EXPECT_EQ(point->track, kKick);
    EXPECT_EQ(point->binding, editor::BindingRef::for_param(pan.param));
    // The lane passed to the builder comes back in the action unchanged; passing none, as in the
    // check below, leaves it empty.
    EXPECT_EQ(point->lane, std::optional(lane));
    EXPECT_EQ(lane_chooser_items(session, kKick, std::nullopt)[2].action->as<actions::PointLaneAt>()->lane,
              std::nullopt);
}

}  // namespace
}  // namespace velmora::context_menu
