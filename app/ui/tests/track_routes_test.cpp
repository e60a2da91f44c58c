// The window's track commands routed through the root: mute, solo and arm, levels, sends and
// the panner; adding, removing, duplicating, renaming and grouping tracks, their outputs and
// the project output; and the layout-only rows of folders, track heights and mixer strips.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;
using Role = routing::ChannelRole;

// A position other than zero, so that a ledger entry written at the start of the project would not
// pass for one at the playhead.
constexpr std::uint64_t kPlayhead = 480000;

// A bus DRUMS (1) fed by KICK (2); KEYS (3); BASS (4) with one send to the bus; SYNTH (5)
// taking events; 99 is no track.
Session mix_fixture() {
    // Each track serves some cases below: KICK's output makes DRUMS a folder that can be
    // ungrouped, BASS has a send row to change, KEYS has neither, and SYNTH puts out no audio and
    // so cannot join a group.
    return SessionBuilder()
        .bus(1, "DRUMS")
        .lane(2, "KICK")
        .output(2, 1)
        .lane(3, "KEYS")
        .lane(4, "BASS")
        .send(4, 1)
        .lane(5, "SYNTH", devices::Domain::Events)
        .build();
}

WorkspaceOptions with_session(Session s) {
    WorkspaceOptions o;
    o.session = std::move(s);
    return o;
}

// A window over the fixture with the engine standing at the playhead.
struct Fixture {
    // The harness is built with the session by its initializer, so it is ready when the
    // constructor body places the engine.
    WorkspaceHarness h{with_session(mix_fixture())};
    Fixture() { h.engine_at(kPlayhead); }

    // The result is dereferenced, so the id must exist. Tests that remove a track ask the session
    // for the pointer instead.
    const Track& track(TrackId id) { return *h.session().track(id); }
    // Needs at least one record in the history, since back() on an empty stack is undefined.
    std::string last_description() { return h.session().undo_stack.back().description; }
    template <class F>
    void session(F f) {
        // Changes the session directly, without going through a routed action. Tests use it to
        // prepare a state before they take their trace.
        h.edit_session([&](Session& s, gui::Context<Session>& scx) { f(s, scx); });
    }
};

template <class A>
gui::BoxedAction act(A a) {
    return gui::boxed(std::move(a));
}

// The actions, built with their fields.
template <class A>
A on(TrackId track) {
    // Only the track is filled in; other fields keep the defaults of the action. One test below
    // relies on this and sends SetTrackOutput without an output, which means the master.
    A a;
    a.track = track;
    return a;
}
template <class A>
A on_set(std::vector<TrackId> tracks) {
    A a;
    a.tracks = std::move(tracks);
    return a;
}
template <class A>
A on_send(TrackId track, std::uint64_t row) {
    // The row is a place in the track's send list. It is not checked here, so a case can pass a
    // row past the end on purpose.
    A a;
    a.track = track;
    a.send = row;
    return a;
}
actions::ToggleTrackMute mute(TrackId track) { return on<actions::ToggleTrackMute>(track); }
actions::SetTrackVolume volume(TrackId track, float db) {
    auto a = on<actions::SetTrackVolume>(track);
    a.volume = db;
    return a;
}
actions::SetTrackPan pan(TrackId track, float value) {
    auto a = on<actions::SetTrackPan>(track);
    a.pan = value;
    return a;
}
// A nudge carries a step to add to the stored level, whereas volume above carries the level
// itself.
actions::NudgeTrackVolume nudge(TrackId track, float db) {
    auto a = on<actions::NudgeTrackVolume>(track);
    a.step = db;
    return a;
}
actions::SetMasterVolume master(float db) {
    actions::SetMasterVolume a;
    a.volume = db;
    return a;
}
actions::NudgeMasterVolume master_nudge(float db) {
    actions::NudgeMasterVolume a;
    a.step = db;
    return a;
}
actions::AddTrackSend send_to(TrackId track, TrackId to) {
    auto a = on<actions::AddTrackSend>(track);
    a.to = to;
    return a;
}
actions::NudgeTrackSendLevel send_level(TrackId track, std::uint64_t row, float db) {
    auto a = on_send<actions::NudgeTrackSendLevel>(track, row);
    a.step = db;
    return a;
}
actions::SetTrackSpatialPosition place(TrackId track, Role role, routing::SpatialPosition position) {
    auto a = on<actions::SetTrackSpatialPosition>(track);
    a.channel = role;
    a.position = position;
    return a;
}
// The row is passed on unchecked, which lets a test ask for one beyond the picker's list.
actions::AddTrackFrom picker_row(std::uint64_t row) {
    actions::AddTrackFrom a;
    a.index = row;
    return a;
}
actions::RenameTrack rename(TrackId track, std::string name) {
    auto a = on<actions::RenameTrack>(track);
    a.name = actions::SharedText(std::move(name));
    return a;
}
actions::SetTrackOutput output_to(TrackId track, std::optional<TrackId> to) {
    auto a = on<actions::SetTrackOutput>(track);
    a.output = to;
    return a;
}
actions::SetTrackInput input(TrackId track, std::optional<routing::InputEndpoint> endpoint) {
    auto a = on<actions::SetTrackInput>(track);
    a.endpoint = std::move(endpoint);
    return a;
}
actions::ToggleProjectOutputMatrixCell cell(TrackId track, std::uint16_t source, std::uint16_t output) {
    auto a = on<actions::ToggleProjectOutputMatrixCell>(track);
    a.source = source;
    a.output = output;
    return a;
}

// ---- the all-routes rule

// What a routed command leaves: no trace at all; one history record of an edit that the ledger
// does not keep (levels, switches, routing); or one record with its ledger entry at the playhead.
enum class Leaves : std::uint8_t { Nothing, Record, Revision };

// One line of the table: a name for the failure message, the command, the trace expected, and a
// state to prepare. The action is kept as a function so that it is built anew when its case runs.
struct RouteCase {
    const char* name;
    std::function<gui::BoxedAction()> action;
    Leaves leaves;
    // Most cases need no preparation, so the default does nothing. Whatever a setup records is
    // already in the history when the trace is taken, and so does not count as the command's
    // doing.
    std::function<void(Fixture&)> setup = [](Fixture&) {};  // before the trace is taken
};

// Every case sends one command through the root and compares the window's trace before and after.
// Commands that work stand beside ones that must be refused, such as a missing track, an empty set
// or a value already stored, because a refusal may leave no record either.
TEST(TrackRoutes, EachLeavesOneRecordAtThePlayheadOrNoTrace) {
    using namespace actions;
    constexpr Leaves kNothing = Leaves::Nothing, kRecord = Leaves::Record, kRevision = Leaves::Revision;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Gives KICK a route to the project output, which the cases on clearing the route and on
    // matrix cells need.
    const auto routed = [](Fixture& f) {
        f.session([](Session& s, auto& scx) { s.route_track_to_project_output(2, 0, scx); });
    };
    // Returns a setup that writes the layout straight into the session. The layout is captured by
    // value, because the setup runs long after this call has ended.
    const auto layout = [](routing::ChannelLayout l) {
        return [l](Fixture& f) {
            f.session([&](Session& s, auto&) { s.multichannel.project_output.layout = l; });
        };
    };
    // Opens the rename sheet ahead of the trace, so the rename case covers both the new name and
    // the closing of the sheet while expecting one record.
    const auto renaming = [](TrackId t) {
        return [t](Fixture& f) {
            f.h.edit([&](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(t, f.h.tw().window(), cx); });
        };
    };
    const std::vector<RouteCase> cases = {
        {"mute", [] { return act(mute(2)); }, kRecord},
        {"mute of no track", [] { return act(mute(99)); }, kNothing},
        {"solo", [] { return act(on<ToggleTrackSolo>(2)); }, kRecord},
        {"solo of no track", [] { return act(on<ToggleTrackSolo>(99)); }, kNothing},
        {"arm", [] { return act(on<ToggleTrackArm>(3)); }, kRecord},
        {"arm of no track", [] { return act(on<ToggleTrackArm>(99)); }, kNothing},
        {"mute a set",
         [] {
             return act(on_set<ToggleTracksMute>({2, 3}));
         },
         kRecord},
        {"mute no set", [] { return act(on_set<ToggleTracksMute>({})); }, kNothing},
        {"solo a set",
         [] {
             return act(on_set<ToggleTracksSolo>({2, 3}));
         },
         kRecord},
        {"solo no set", [] { return act(on_set<ToggleTracksSolo>({})); }, kNothing},
        {"arm a set",
         [] {
             return act(on_set<ToggleTracksArm>({2, 3}));
         },
         kRecord},
        {"arm a set of missing tracks",
         [] {
             // Neither id exists, so the set is not empty but has nothing left to arm; it must end
             // like the empty sets above.
             return act(on_set<ToggleTracksArm>({98, 99}));
         },
         kNothing},
        {"monitor mode", [] { return act(on<CycleTrackMonitorMode>(5)); }, kRecord},
        {"monitor mode of no track", [] { return act(on<CycleTrackMonitorMode>(99)); }, kNothing},
        {"volume", [] { return act(volume(2, -6)); }, kRecord},
        {"volume as stored", [] { return act(volume(2, 0)); }, kNothing},
        {"pan", [] { return act(pan(2, 0.5f)); }, kRecord},
        {"pan of no track", [] { return act(pan(99, 0.5f)); }, kNothing},
        {"volume nudge", [] { return act(nudge(2, 1)); }, kRecord},
        {"volume nudge past the top", [] { return act(nudge(2, 1)); }, kNothing,
         [](Fixture& f) { f.session([](Session& s, auto& scx) { (void)s.set_volume(2, 0, scx, 12); }); }},
        {"master", [] { return act(master(-3)); }, kRecord},
        {"master as stored", [] { return act(master(0)); }, kNothing},
        {"master nudge", [] { return act(master_nudge(-1)); }, kRecord},
        {"master nudge of nothing", [] { return act(master_nudge(0)); }, kNothing},
        {"send", [] { return act(send_to(3, 1)); }, kRecord},
        {"send to itself", [] { return act(send_to(1, 1)); }, kNothing},
        {"send again", [] { return act(send_to(4, 1)); }, kNothing},
        {"send removed", [] { return act(on_send<RemoveTrackSend>(4, 0)); }, kRecord},
        {"send row past the list removed", [] { return act(on_send<RemoveTrackSend>(4, 1)); }, kNothing},
        {"send switched", [] { return act(on_send<ToggleTrackSend>(4, 0)); }, kRecord},
        {"send switched on no track", [] { return act(on_send<ToggleTrackSend>(99, 0)); }, kNothing},
        {"send tap", [] { return act(on_send<ToggleTrackSendTap>(4, 0)); }, kRecord},
        {"send tap at the send count", [] { return act(on_send<ToggleTrackSendTap>(4, 1)); }, kNothing},
        {"send level", [] { return act(send_level(4, 0, -3)); }, kRecord},
        {"send level of no row", [] { return act(send_level(3, 0, -3)); }, kNothing},
        {"spatial position",
         [] {
             return act(place(2, Role::Left, {30, 10, 0.5f}));
         },
         kRecord},
        {"spatial divergence not a number",
         [=] {
             // The other numbers are in order, so the divergence alone is what has the position
             // refused.
             return act(place(2, Role::Left, {30, 0, nan}));
         },
         kNothing},
        {"spatial role the panner lacks", [] { return act(place(2, Role::Center, {30})); }, kNothing},
        {"add track", [] { return AddTrack::boxed(); }, kNothing},
        {"add from the picker", [] { return act(picker_row(1)); }, kRevision},
        {"remove", [] { return act(on<RemoveTrack>(3)); }, kRevision},
        {"remove no track", [] { return act(on<RemoveTrack>(99)); }, kNothing},
        {"remove a set",
         [] {
             return act(on_set<RemoveTracks>({3, 4}));
         },
         kRevision},
        {"remove an empty set", [] { return act(on_set<RemoveTracks>({})); }, kNothing},
        {"duplicate", [] { return act(on<DuplicateTrack>(3)); }, kRevision},
        {"duplicate no track", [] { return act(on<DuplicateTrack>(99)); }, kNothing},
        {"begin a rename", [] { return act(on<BeginRenameTrack>(3)); }, kNothing},
        {"rename", [] { return act(rename(3, "PIANO")); }, kRevision, renaming(3)},
        {"rename no track", [] { return act(rename(99, "X")); }, kNothing},
        {"group",
         [] {
             return act(on_set<GroupTracks>({3, 4}));
         },
         kRevision},
        {"group with a member putting out no audio",
         [] {
             // Track 5 takes events and puts out no audio. One such member refuses the whole
             // group; KEYS is not grouped by itself.
             return act(on_set<GroupTracks>({3, 5}));
         },
         kNothing},
        {"ungroup", [] { return act(on<UngroupTracks>(1)); }, kRecord},
        {"ungroup a track without members", [] { return act(on<UngroupTracks>(3)); }, kNothing},
        {"output", [] { return act(output_to(3, 1)); }, kRecord},
        {"output into itself", [] { return act(output_to(1, 1)); }, kNothing},
        {"input", [] { return act(input(3, routing::InputEndpoint{})); }, kRecord},
        {"input of no track", [] { return act(input(99, std::nullopt)); }, kNothing},
        {"project output route", [] { return act(on<RouteTrackToProjectOutput>(2)); }, kRecord},
        {"project output route of no track", [] { return act(on<RouteTrackToProjectOutput>(99)); }, kNothing},
        {"project output route cleared", [] { return act(on<ClearTrackProjectOutputRoute>(2)); }, kRecord,
         routed},
        {"no project output route cleared", [] { return act(on<ClearTrackProjectOutputRoute>(2)); },
         kNothing},
        {"matrix cell", [] { return act(cell(2, 0, 1)); }, kRecord, routed},
        {"matrix cell past the sources", [] { return act(cell(2, 2, 0)); }, kNothing, routed},
        {"matrix cell without a route", [] { return act(cell(2, 0, 0)); }, kNothing},
        {"project output layout", [] { return CycleProjectOutputLayout::boxed(); }, kRecord},
        {"project output layout that would not validate", [] { return CycleProjectOutputLayout::boxed(); },
         kNothing,
         [=](Fixture& f) {
             // The route has to be there before the layout is set. The step after stereo is 5.1,
             // and with this route in place it is refused without a trace, while the case above,
             // which has no route, leaves its record.
             routed(f);
             layout(routing::ChannelLayout::stereo())(f);
         }},
        {"track layout", [] { return act(on<CycleTrackChannelLayout>(2)); }, kRecord},
        {"track layout of no track", [] { return act(on<CycleTrackChannelLayout>(99)); }, kNothing},
        {"folder collapse", [] { return act(on<ToggleFolderCollapse>(1)); }, kNothing},
        {"track height", [] { return act(on<CycleTrackHeight>(2)); }, kNothing},
        {"channel strip", [] { return act(on<ToggleChannelStrip>(2)); }, kNothing},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case keeps histories and ids apart, so the order of the table does
        // not matter.
        Fixture f;
        c.setup(f);
        // The trace is taken after the setup and directly before the command, so the difference
        // belongs to the command alone.
        const auto before = f.h.trace();
        f.h.route(c.action());
        // The three checks are exclusive: nothing changed, one history record without a ledger
        // entry, or one record whose ledger entry stands at the playhead.
        switch (c.leaves) {
            case Leaves::Nothing: EXPECT_TRUE(f.h.left_no_trace(before)); break;
            case Leaves::Record: EXPECT_TRUE(f.h.left_record_only(before)); break;
            case Leaves::Revision: EXPECT_TRUE(f.h.left_one_record_at(before, kPlayhead)); break;
        }
    }
}

// ---- track state and the mix

TEST(TrackStateRoutes, LevelsStopAtTheirBoundsAndAnUnchangedValueAddsNoRecord) {
    Fixture f;
    // Starting at 6, a nudge of 10 would give 16 and has to stop at 12.
    f.session([](Session& s, auto& scx) { (void)s.set_volume(2, 0, scx, 6); });
    f.h.route(nudge(2, 10));
    EXPECT_EQ(f.track(2).volume_db, 12.0f);
    auto before = f.h.trace();
    // The level is already at the top, so the same nudge ends at the stored value. A level that
    // was cut to the bound and did not change must add no record.
    f.h.route(nudge(2, 10));
    EXPECT_EQ(f.track(2).volume_db, 12.0f);
    EXPECT_TRUE(f.h.left_no_trace(before));

    f.h.route(pan(2, 1.5f));
    EXPECT_EQ(f.track(2).pan, 1.0f);
    before = f.h.trace();
    // 1.5 was stored as 1, so asking for 1 now asks for no change.
    f.h.route(pan(2, 1.0f));
    EXPECT_TRUE(f.h.left_no_trace(before));

    // The master stops at -60 below, and from there a nudge of 100 would reach 40 and stops at 12.
    f.h.route(master(-100));
    EXPECT_EQ(f.h.session().master_db, -60.0f);
    f.h.route(master_nudge(100));
    EXPECT_EQ(f.h.session().master_db, 12.0f);
}

TEST(TrackStateRoutes, ASetOfTracksTogglesAsOneRecordWithAnOperationPerChangedTrack) {
    Fixture f;
    // KICK and KEYS are muted one by one beforehand, which leaves BASS as the one member of the
    // set that is not muted.
    f.session([](Session& s, auto& scx) {
        s.toggle_mute(2, 0, scx);
        s.toggle_mute(3, 0, scx);
    });
    // A mixed set is switched on as a whole: the two muted tracks stay muted and BASS joins them.
    // They are not flipped one by one.
    f.h.route(on_set<actions::ToggleTracksMute>({2, 3, 4}));
    for (TrackId t : std::vector<TrackId>{2, 3, 4}) EXPECT_TRUE(f.track(t).muted) << t;
    // The count is of the tracks the record changes.
    EXPECT_EQ(f.last_description(), "Muted 1 track");
    // The record holds an operation for BASS alone, so undoing it does not touch the two tracks
    // that were muted before.
    EXPECT_EQ(f.h.session().undo_stack.back().forward.size(), 1u);

    // Now that the three are muted, the same command unmutes them, and the record holds three
    // operations.
    f.h.route(on_set<actions::ToggleTracksMute>({2, 3, 4}));
    for (TrackId t : std::vector<TrackId>{2, 3, 4}) EXPECT_FALSE(f.track(t).muted) << t;
    EXPECT_EQ(f.last_description(), "Unmuted 3 tracks");
    EXPECT_EQ(f.h.session().undo_stack.back().forward.size(), 3u);
}

TEST(TrackStateRoutes, ASetOfOneTogglesAsTheSingleTrackToggle) {
    // Two windows over the same fixture: the single command runs in one and the set command in the
    // other, and their descriptions and operations must be equal. A set of one thus reads the same
    // in the history.
    Fixture one, set;
    one.h.route(on<actions::ToggleTrackSolo>(3));
    set.h.route(on_set<actions::ToggleTracksSolo>({3}));
    EXPECT_TRUE(set.track(3).solo);
    EXPECT_EQ(set.last_description(), one.last_description());
    EXPECT_EQ(set.h.session().undo_stack.back().forward, one.h.session().undo_stack.back().forward);
}

TEST(TrackStateRoutes, SendRowsChangeInPlace) {
    Fixture f;
    f.h.route(on_send<actions::ToggleTrackSendTap>(4, 0));
    f.h.route(on_send<actions::ToggleTrackSend>(4, 0));
    f.h.route(send_level(4, 0, -4.5f));
    ASSERT_EQ(f.track(4).sends.size(), 1u);
    // The reference points into the track's live list, so its fields are read before the commands
    // further down remove the row.
    const routing::TrackSend& send = f.track(4).sends[0];
    EXPECT_EQ(send.to, 1u);
    // The tap was switched once and is now Pre, so the send started at Post, as a newly added send
    // does further down.
    EXPECT_EQ(send.tap, routing::SendTap::Pre);
    EXPECT_FALSE(send.enabled);
    EXPECT_EQ(send.level_db, -4.5f);

    f.h.route(send_to(3, 1));
    ASSERT_EQ(f.track(3).sends.size(), 1u);
    EXPECT_EQ(f.track(3).sends[0].tap, routing::SendTap::Post);
    EXPECT_TRUE(f.track(3).sends[0].enabled);
    f.h.route(on_send<actions::RemoveTrackSend>(4, 0));
    EXPECT_TRUE(f.track(4).sends.empty());
}

TEST(TrackStateRoutes, APannerPositionIsClampedAndANonNumberStoresNothing) {
    Fixture f;
    // Looks the position up again on each call, so a comparison sees what is stored at that moment
    // and not an earlier copy.
    const auto left = [&] { return f.h.session().audio_track(2)->panner.positions.at(Role::Left); };
    // Three values are out of range and are cut to the nearest bound: 200 to 180, -95 to -90 and 2
    // to 1. The last value, -6, is kept as given.
    f.h.route(place(2, Role::Left, {200, -95, 2, -6}));
    EXPECT_EQ(left(), (routing::SpatialPosition{180, -90, 1, -6}));

    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Each position has one value that is not finite, in a different place each time. A clamp
    // alone would not do: infinity would become a bound, and comparisons with NaN are false, so
    // these have to be refused before anything is stored.
    for (const routing::SpatialPosition p :
         {routing::SpatialPosition{nan, 0, 0}, {0, inf, 0}, {0, 0, nan}, {0, 0, 0, nan}}) {
        f.h.route(place(2, Role::Left, p));
        // What must remain is the clamped position from above, which shows that the finite values
        // beside the bad one were not stored either.
        EXPECT_EQ(left(), (routing::SpatialPosition{180, -90, 1, -6}));
    }
}

TEST(TrackStateRoutes, MonitorModeCyclesAndARemovedTrackIsLeftAlone) {
    Fixture f;
    std::vector<MonitorMode> seen;
    for (int i = 0; i < 3; ++i) {
        f.h.route(on<actions::CycleTrackMonitorMode>(5));
        seen.push_back(f.track(5).monitor_mode);
    }
    // Three presses return to where the track began, so the last entry, Auto, is also the starting
    // mode.
    EXPECT_EQ(seen, (std::vector{MonitorMode::In, MonitorMode::Off, MonitorMode::Auto}));

    // Unlike 99 in the table, this id did belong to a track. After the removal a command still
    // carrying it must find nothing to arm and leave no trace.
    f.h.route(on<actions::RemoveTrack>(3));
    const auto before = f.h.trace();
    f.h.route(on<actions::ToggleTrackArm>(3));
    EXPECT_TRUE(f.h.left_no_trace(before));
}

// ---- track structure

TEST(TrackStructureRoutes, AddTrackClosesTheSheetsAndOpensThePickerAtItsFirstRow) {
    Fixture f;
    f.h.edit([](Workspace& w, Workspace::Cx&) {
        // A sheet is opened and the picker is left at row 2, so that the checks below can tell a
        // reset to the first row from a picker that merely stayed open.
        w.new_project.emplace();
        w.track_picker = 2;
    });
    // The count is read just before the command, since the preparation may have notified as well.
    // An increase shows that the workspace asked to be drawn again.
    const int notified = f.h.tw().notify_count(f.h.workspace().entity_id());
    f.h.route(actions::AddTrack::boxed());
    EXPECT_FALSE(f.h.w().new_project);
    EXPECT_EQ(f.h.w().track_picker, 0u);
    EXPECT_GT(f.h.tw().notify_count(f.h.workspace().entity_id()), notified);
}

// This goes through the button in the window, while the test above sends the action itself. It
// therefore also covers the button's own link to the command.
TEST(TrackStructureRoutes, TheToolbarsAddTrackKeyOpensThePicker) {
    Fixture f;
    f.h.tw().mouse_move(f.h.tw().centre("add-track"));
    f.h.settle();
    f.h.tw().click("add-track");
    f.h.settle();
    EXPECT_EQ(f.h.w().track_picker, 0u);
}

TEST(TrackStructureRoutes, PickerRowsAddTracksNamedByTheirOwnRunningNumber) {
    // An empty fixture is not needed here, but the prepared mix is left out so that the names come
    // from the picker alone.
    WorkspaceHarness h;
    std::vector<std::string> names;
    const auto add = [&](std::uint64_t row) {
        h.route(picker_row(row));
        // A track added from the picker goes to the end of the order, so the last id is the new
        // one.
        names.push_back(h.session().track(h.session().track_order.back())->name);
    };
    // Row 0 gives audio, row 1 an instrument and row 2 an aux, each kind with its own count. Row 7
    // is past the list and adds an audio track, which becomes AUDIO 4 because the aux and the
    // instrument did not use up audio numbers.
    for (std::uint64_t row : std::vector<std::uint64_t>{0, 0, 0, 2, 1, 7}) add(row);
    EXPECT_EQ(names, (std::vector<std::string>{"AUDIO 1", "AUDIO 2", "AUDIO 3", "AUX 1", "INSTRUMENT 1",
                                               "AUDIO 4"}));
    // A number is never given back.
    h.edit_session([](Session& s, gui::Context<Session>& scx) { s.undo(0, scx); });
    // The undo took back AUDIO 4, the last track added, yet the next one is AUDIO 5. The counter
    // does not follow the undo.
    add(0);
    EXPECT_EQ(names.back(), "AUDIO 5");
}

TEST(TrackStructureRoutes, BeginRenameOpensAFocusedFieldHoldingTheName) {
    Fixture f;
    // The picker is opened first so that its closing can be seen below.
    f.h.edit([](Workspace& w, Workspace::Cx&) { w.track_picker = 0; });
    f.h.route(on<actions::BeginRenameTrack>(3));
    ASSERT_TRUE(f.h.w().track_rename);
    const TrackRenameState& rename = *f.h.w().track_rename;
    EXPECT_EQ(rename.track, 3u);
    EXPECT_EQ(rename.name, "KEYS");
    const TextField& field = rename.field.read(f.h.app());
    EXPECT_EQ(field.value(), "KEYS");
    // The placeholder is what the field would show once emptied; at opening it holds the track's
    // name as its value.
    EXPECT_EQ(*field.placeholder, "track name");
    EXPECT_TRUE(field.focus.is_focused(f.h.tw().window()));
    EXPECT_FALSE(f.h.w().track_picker);

    // A missing track leaves the open rename and sheets as they were.
    f.h.edit([](Workspace& w, Workspace::Cx&) { w.new_project.emplace(); });
    f.h.route(on<actions::BeginRenameTrack>(99));
    // An unknown track is refused before the other sheets are closed, so the new-project sheet is
    // still there.
    EXPECT_TRUE(f.h.w().new_project);
    ASSERT_TRUE(f.h.w().track_rename);
    EXPECT_EQ(f.h.w().track_rename->track, 3u);
}

TEST(TrackStructureRoutes, EnterInTheRenameFieldRenamesTheTrackAndClosesTheField) {
    Fixture f;
    f.h.route(on<actions::BeginRenameTrack>(3));
    // The handle is copied out because the rename clears track_rename while the field's event is
    // being handled.
    const gui::Entity<TextField> field = f.h.w().track_rename->field;
    // The trace starts after the sheet has opened, so the single record counted at the end belongs
    // to the rename.
    const auto before = f.h.trace();
    // Emits the field's event directly with the new name, which tests the link from field to
    // session apart from key handling.
    field.update(f.h.app(),
                 [](TextField&, gui::Context<TextField>& fcx) { fcx.emit(TextFieldEvent{"PIANO"}); });
    f.h.settle();
    EXPECT_EQ(f.track(3).name, "PIANO");
    EXPECT_FALSE(f.h.w().track_rename);
    EXPECT_TRUE(f.h.left_one_record_at(before, kPlayhead));
}

TEST(TrackStructureRoutes, RenameClosesTheFieldOnlyForItsOwnTrack) {
    Fixture f;
    f.h.route(on<actions::BeginRenameTrack>(3));
    // A rename of another track can arrive while this sheet is open. It takes effect, but the
    // sheet for track 3 stays as it is.
    f.h.route(rename(2, "SNARE"));
    EXPECT_EQ(f.track(2).name, "SNARE");
    ASSERT_TRUE(f.h.w().track_rename);

    // Read after the first rename, so the increase below can come only from the second one, which
    // closes the sheet.
    const int notified = f.h.tw().notify_count(f.h.workspace().entity_id());
    f.h.route(rename(3, "PIANO"));
    EXPECT_EQ(f.track(3).name, "PIANO");
    EXPECT_FALSE(f.h.w().track_rename);
    EXPECT_GT(f.h.tw().notify_count(f.h.workspace().entity_id()), notified);
}

TEST(TrackStructureRoutes, CopiesAndGroupsAreNamedAndDescribed) {
    Fixture f;
    f.h.route(on<actions::DuplicateTrack>(3));
    // A copy goes directly behind its source. The second copy of KEYS therefore stands before the
    // first one, and takes the next number because KEYS COPY is in use.
    f.h.route(on<actions::DuplicateTrack>(3));
    const auto& order = f.h.session().track_order;
    std::vector<std::string> names;
    for (TrackId id : order) names.push_back(f.track(id).name);
    EXPECT_EQ(names, (std::vector<std::string>{"DRUMS", "KICK", "KEYS", "KEYS COPY 2", "KEYS COPY", "BASS",
                                               "SYNTH"}));

    f.h.route(on_set<actions::GroupTracks>({4, 3}));
    // The group is AUX 1 although the fixture already has the bus DRUMS: the number comes from the
    // running count, not from how many buses there are.
    EXPECT_EQ(f.last_description(), "Grouped 2 tracks into AUX 1");
    // A folder and a track inside it: the folder alone.
    f.h.route(on_set<actions::GroupTracks>({2, 1}));
    // KICK already feeds DRUMS, so it moves along with its folder and is not counted.
    EXPECT_EQ(f.last_description(), "Grouped 1 track into AUX 2");

    // DRUMS has by now been put into AUX 2, so its output is no longer the master. Releasing KICK
    // hands it the output of the folder, which the comparison reads from DRUMS itself.
    f.h.route(on<actions::UngroupTracks>(1));
    EXPECT_EQ(f.last_description(), "Ungrouped DRUMS");
    EXPECT_EQ(f.track(2).output, f.track(1).output);
}

TEST(TrackStructureRoutes, RemovingASetWithOneExistingTrackIsThePlainRemoval) {
    Fixture one, set;
    one.h.route(on<actions::RemoveTrack>(2));
    // The missing 99 drops out and leaves one track. The result is compared with a plain removal
    // in a second window, down to the operations of the record.
    set.h.route(on_set<actions::RemoveTracks>({99, 2}));
    EXPECT_FALSE(set.h.session().track(2));
    EXPECT_EQ(set.last_description(), one.last_description());
    EXPECT_EQ(set.h.session().undo_stack.back().forward, one.h.session().undo_stack.back().forward);

    set.h.route(on_set<actions::RemoveTracks>({3, 4}));
    EXPECT_EQ(set.last_description(), "Removed 2 tracks");
}

TEST(TrackStructureRoutes, OutputsGoToATrackOrBackToTheMaster) {
    Fixture f;
    f.h.route(output_to(3, 1));
    EXPECT_EQ(f.track(3).output, routing::TrackOutput::track(1));
    // No output is filled in, and an empty output sends the track back to the master.
    f.h.route(on<actions::SetTrackOutput>(3));
    EXPECT_EQ(f.track(3).output, routing::TrackOutput::master());
}

TEST(TrackStructureRoutes, AMatrixCellToggledTwiceIsAsItWasInTwoRecords) {
    Fixture f;
    f.h.route(on<actions::RouteTrackToProjectOutput>(2));
    // Returns the matrix by value, so the copy kept in routed does not change with the edits
    // below. The route is dereferenced, so this may be called only while the track has one.
    const auto matrix = [&] { return f.h.session().route_to_project_output(2)->matrix; };
    const routing::ChannelMatrix routed = matrix();
    EXPECT_EQ(routed.cells.size(), 2u);
    const auto before = f.h.trace();
    // The new route starts with two cells. The cell from source 0 to output 1 is not among them,
    // so the first toggle adds a third and the second takes it away again.
    f.h.route(cell(2, 0, 1));
    EXPECT_EQ(matrix().cells.size(), 3u);
    f.h.route(cell(2, 0, 1));
    EXPECT_EQ(matrix(), routed);
    // The matrix is back where it was, yet the history has grown by two: each toggle is an edit of
    // its own and can be undone on its own.
    EXPECT_EQ(f.h.trace().undo, before.undo + 2);

    f.h.route(on<actions::ClearTrackProjectOutputRoute>(2));
    EXPECT_EQ(f.h.session().route_to_project_output(2), nullptr);
}

TEST(TrackStructureRoutes, LayoutsCycleAndUnlistedOnesGoToMono) {
    using routing::ChannelLayout;
    struct Case {
        ChannelLayout from;
        const char* to;
    };
    // The first four rows are steps of the cycle, with 7.1.4 going round to mono. The last three
    // are layouts outside it; they too go to mono instead of being refused.
    const std::vector<Case> cases = {
        {ChannelLayout::mono(), "stereo"},       {ChannelLayout::stereo(), "5.1"},
        {ChannelLayout::surround71(), "7.1.4"},  {ChannelLayout::surround714(), "mono"},
        {ChannelLayout::lt_rt(), "mono"},        {*ChannelLayout::discrete(3), "mono"},
        {ChannelLayout::custom("wide"), "mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.identifier());
        Fixture f;
        // The layout is written directly, since the layouts outside the cycle cannot be reached by
        // stepping. The fixture has no route to the project output that could have the next step
        // refused.
        f.session([&](Session& s, auto&) { s.multichannel.project_output.layout = c.from; });
        f.h.route(actions::CycleProjectOutputLayout::boxed());
        EXPECT_EQ(f.h.session().multichannel.project_output.layout.identifier(), c.to);
    }

    Fixture f;
    f.h.route(on<actions::CycleTrackChannelLayout>(2));
    const routing::AudioTrack& track = *f.h.session().audio_track(2);
    EXPECT_EQ(track.layout.identifier(), "5.1");
    // The panner is replaced along with the layout and starts centred for 5.1, because positions
    // are kept by channel role and the new layout has other roles.
    EXPECT_EQ(track.panner, routing::Panner::centred(ChannelLayout::surround51()));
}

// ---- layout only

TEST(TrackLayoutRoutes, HeightsCycleFromTheUnsetStep) {
    Fixture f;
    // The first press gives 2, so a track whose height was not set counts as step 1. From there
    // the steps run up to 4, wrap to 0, and the fifth press is back at 1.
    std::vector<int> steps;
    for (int i = 0; i < 5; ++i) {
        f.h.route(on<actions::CycleTrackHeight>(2));
        steps.push_back(f.h.editor().lanes.track_height(2));
    }
    EXPECT_EQ(steps, (std::vector{2, 3, 4, 0, 1}));
}

TEST(TrackLayoutRoutes, FolderCollapseAndStripsStayOutOfTheHistory) {
    Fixture f;
    // The mute is there to be undone. If the collapse that follows it were recorded too, the undo
    // would take back the collapse and leave KICK muted.
    f.h.route(mute(2));
    f.h.route(on<actions::ToggleFolderCollapse>(1));
    EXPECT_TRUE(f.h.editor().folder_collapsed(1));
    f.h.edit_session([](Session& s, gui::Context<Session>& scx) { s.undo(0, scx); });
    EXPECT_FALSE(f.track(2).muted);
    EXPECT_TRUE(f.h.editor().folder_collapsed(1));

    // Copies the set of open strips on each call, so each check sees the state after the latest
    // command.
    const auto strips = [&] { return f.h.w().mix_view.read(f.h.app()).expanded; };
    int notified = 0;
    // The counter is declared before the subscription and so outlives the callback that refers to
    // it.
    const gui::Subscription watch =
        f.h.app().observe(f.h.w().mix_view, [&](const auto&, gui::App&) { ++notified; });
    f.h.route(on<actions::ToggleChannelStrip>(2));
    EXPECT_EQ(strips(), (std::set<TrackId>{2}));
    // Checked between the two toggles, so it counts the first one alone: opening a strip notifies
    // the mix view's observers exactly once.
    EXPECT_EQ(notified, 1);
    f.h.route(on<actions::ToggleChannelStrip>(2));
    EXPECT_TRUE(strips().empty());
}

}  // namespace
}  // namespace velmora::ui
