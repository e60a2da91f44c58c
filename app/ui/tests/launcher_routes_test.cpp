// The clip launcher and scene commands routed through a project window's root: launches on
// the transport's grid or at once, scenes made, renamed and moved, slot clips made and cleared.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace launcher_routes_test {
namespace {

using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// Lead Synth (2) holds event clips in slots 0 and 1; Bass (3) an audio clip in slot 0 and an
// arrangement clip (30). Scenes "Verse" at 0, "Chorus" at 192000 and "Outro", a row without
// clips, at 384000.
SessionBuilder launcher_lanes() {
    // Row 1 is empty on Bass and row 2 is empty on both lanes, which the edit tests need: removing
    // "Outro" is allowed while removing "Chorus" is refused, and slot (3, 1) can take a new clip.
    SessionBuilder b;
    b.lane(2, "Lead Synth", devices::Domain::Events)
        .lane(3, "Bass")
        .slot(2, 0, event_clip(20, 0, 96000))
        .slot(2, 1, event_clip(21, 0, 96000))
        .slot(3, 0, audio_clip(22, 0, 96000))
        .clip(3, audio_clip(30, 0, 48000))
        .scene("Verse", 0)
        .scene("Chorus", 192000)
        .scene("Outro", 384000);
    return b;
}

// A window over one session that tests drive with routed actions and then read back from the
// session itself. Quantum, playhead and backend log carry over between calls, so each table case
// builds its own.
struct Launcher {
    WorkspaceHarness h;

    explicit Launcher(SessionBuilder b = launcher_lanes()) : h(options(b.build())) {}
    static WorkspaceOptions options(Session s) {
        WorkspaceOptions o;
        o.session = std::move(s);
        return o;
    }
    // Steps the quantum from one bar: 1 four bars, 2 none, 3 one beat.
    void quantum_steps(int n) {
        // Each action moves one step on from wherever the quantum is, so the step counts in the
        // comment above hold only on a fresh window.
        for (int i = 0; i < n; ++i) h.route(actions::CycleLaunchQuantum::boxed());
    }
    // The lookup's result is dereferenced unchecked, so the id must be one the builder added.
    const Track& track(TrackId id) { return *h.session().track(id); }
    // Gives the sample position a queued launch waits for, or nullopt when the track has nothing
    // pending. Comparing it with a plain number therefore also checks that something is queued.
    std::optional<std::uint64_t> queued_line(TrackId id) {
        const auto& p = track(id).pending_launch;
        return p ? std::optional<std::uint64_t>(p->at.value) : std::nullopt;
    }
    // Scans the whole log and keeps the last match, so an older locate would be reported when the
    // latest action made none. Clear the log before the action under test.
    std::optional<std::string> last_locate() {
        std::optional<std::string> out;
        for (const std::string& line : h.backend->log())
            if (line.starts_with("Locate")) out = line;
        return out;
    }
};

// The row goes into the action's `scene` field: a slot is addressed by its track and the index of
// the scene whose row it sits in.
gui::BoxedAction launch_slot(TrackId track, std::uint64_t slot) {
    actions::LaunchSlot a;
    a.track = track;
    a.scene = slot;
    return gui::boxed(std::move(a));
}
// Works for any default-constructible action with a `scene` field; other fields keep their
// defaults, as the key of SetSceneKey does below.
template <class A>
gui::BoxedAction on_scene(std::uint64_t scene) {
    A a;
    a.scene = scene;
    return gui::boxed(std::move(a));
}
template <class A>
gui::BoxedAction on_slot(TrackId track, std::uint64_t slot) {
    A a;
    a.track = track;
    a.scene = slot;
    return gui::boxed(std::move(a));
}
template <class A>
gui::BoxedAction on_track(TrackId track) {
    A a;
    a.track = track;
    return gui::boxed(std::move(a));
}
gui::BoxedAction rename_scene(std::uint64_t scene, std::string name) {
    actions::RenameScene a;
    a.scene = scene;
    a.name = actions::SharedText(std::move(name));
    return gui::boxed(std::move(a));
}

// A launch takes the first line strictly after the playhead. At 120 bpm, 4/4 and 48 kHz a beat is
// 24000 samples and a bar 96000, so 95999 gives 96000, but 96000 itself gives 192000.
TEST(LauncherRoutes, LaunchesWhilePlayingQueueOnTheNextLineOfTheGrid) {
    struct Case {
        const char* name;
        double tempo;
        Meter meter;
        std::uint32_t rate;
        int quantum_steps;
        std::uint64_t playhead;
        std::uint64_t line;
    };
    // The 7/8 rows fix the rounding. At 130 bpm and 44.1 kHz an eighth lasts 10176.92 samples and
    // seven of them 71238.46; the expected 10177 and 71239 are both rounded up, where rounding to
    // nearest would give 71238 for the bar.
    const Case cases[] = {
        {"bar at 0", 120, {4, 4}, 48000, 0, 0, 96000},
        {"bar just before a line", 120, {4, 4}, 48000, 0, 95999, 96000},
        {"bar on a line", 120, {4, 4}, 48000, 0, 96000, 192000},
        {"four bars", 120, {4, 4}, 48000, 1, 96000, 384000},
        {"7/8 beat", 130, {7, 8}, 44100, 3, 0, 10177},
        {"7/8 bar", 130, {7, 8}, 44100, 0, 0, 71239},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder b = launcher_lanes();
        // Tempo, meter and rate are put in the session before the window is built, so no routed
        // action is needed to set up the grid.
        b.with([&](Session& s) {
            s.tempo.value = c.tempo;
            s.meter = c.meter;
            s.sample_rate = c.rate;
        });
        Launcher l(std::move(b));
        l.quantum_steps(c.quantum_steps);
        l.h.engine_at(c.playhead, true);
        l.h.route(launch_slot(2, 0));
        EXPECT_EQ(l.queued_line(2), c.line);
        EXPECT_EQ(l.track(2).source, track::PlaybackSource::Arrangement) << "it plays on until the line";
        // The playhead has not moved, so the line must stay the same while the pending slot
        // changes from 0 to 1: a track holds one pending launch, and the later one replaces it.
        l.h.route(launch_slot(2, 1));
        EXPECT_EQ(l.queued_line(2), c.line) << "the second row's clip takes the same line";
        ASSERT_TRUE(l.track(2).pending_launch);
        EXPECT_EQ(l.track(2).pending_launch->slot, 1u);
    }
}

// A launch is immediate when the transport is stopped or the quantum is none. Only an immediate
// scene launch moves the playhead; a queued one leaves it running.
TEST(LauncherRoutes, WithoutALineLaunchesHappenAtOnceAndAScenePutsThePlayheadAtItsStart) {
    struct Case {
        const char* name;
        bool playing;
        int quantum_steps;
        std::uint64_t scene;
        bool queued;
        std::optional<std::string> locate;
    };
    // Scene 1 starts at 192000, hence the expected locate. Scene 5 is beyond the three scenes and
    // must locate nowhere, even though a stopped transport would otherwise launch at once.
    const Case cases[] = {
        {"stopped", false, 0, 1, false, "Locate 192000"},
        {"playing, no quantum", true, 2, 1, false, "Locate 192000"},
        {"playing, bar quantum", true, 0, 1, true, std::nullopt},
        {"stopped, past the scenes", false, 0, 5, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l;
        l.quantum_steps(c.quantum_steps);
        l.h.engine_at(1000, c.playing);
        l.h.backend->clear_log();
        l.h.route(on_scene<actions::LaunchScene>(c.scene == 5 ? 5 : 0));
        if (c.scene != 5) {
            // Scene 0 has a clip for track 2, so exactly one of the two holds: the launch is
            // pending, or the slot is already playing.
            EXPECT_EQ(l.queued_line(2).has_value(), c.queued);
            EXPECT_EQ(l.track(2).playing_slot.has_value(), !c.queued);
        }
        // Drops whatever the scene 0 launch logged, so that the locate read below can come only
        // from the second launch.
        l.h.backend->clear_log();
        l.h.route(on_scene<actions::LaunchScene>(c.scene));
        EXPECT_EQ(l.last_locate(), c.locate);
    }
    // A single slot launched with no playhead set also starts at once, and the track's source
    // switches from the arrangement to the session.
    Launcher l;
    l.h.route(launch_slot(3, 0));
    EXPECT_EQ(l.track(3).source, track::PlaybackSource::Session);
    EXPECT_EQ(l.track(3).playing_slot, 0u);
}

TEST(LauncherRoutes, AQueuedLaunchCanBeTakenBackAndTheReturnQueuesToo) {
    Launcher l;
    l.h.engine_at(1000, true);
    l.h.route(launch_slot(2, 0));
    ASSERT_TRUE(l.queued_line(2));
    l.h.route(on_track<actions::CancelQueuedLaunch>(2));
    EXPECT_FALSE(l.queued_line(2));
    // The first cancel has already emptied the queue, so the snapshot is taken here to show that a
    // second one changes nothing.
    const auto before = l.h.trace();
    l.h.route(on_track<actions::CancelQueuedLaunch>(2));
    EXPECT_TRUE(l.h.left_no_trace(before)) << "nothing queued, nothing changes";

    // The transport is stopped so that the launch takes effect at once; the return to the
    // arrangement needs a track that is already playing from the session.
    l.h.engine_at(1000, false);
    l.h.route(launch_slot(2, 0));
    ASSERT_EQ(l.track(2).source, track::PlaybackSource::Session);
    l.h.engine_at(1000, true);
    // With the transport at 1000 and a bar quantum the return waits like a launch does, for the
    // bar line at 96000.
    l.h.route(actions::ReturnToArrangement::boxed());
    EXPECT_EQ(l.queued_line(2), 96000u);
}

// The first scene starts at 0. A later one starts 768000 samples after the last scene, which is
// eight bars of 96000, so a last start of 100 gives 768100.
TEST(LauncherRoutes, AddSceneNumbersAndPlacesTheNewScene) {
    Launcher none(SessionBuilder().lane(2, "Lead Synth"));
    none.h.route(actions::AddScene::boxed());
    ASSERT_EQ(none.h.session().scenes.size(), 1u);
    EXPECT_EQ(none.h.session().scenes[0].name, "Scene 1");
    EXPECT_EQ(none.h.session().scenes[0].start, Samples{0});

    // The names "A" and "B" hold no numbers, so "Scene 3" comes from the count of scenes plus one.
    Launcher two(SessionBuilder().lane(2, "Lead Synth").scene("A", 0).scene("B", 100));
    two.h.route(actions::AddScene::boxed());
    ASSERT_EQ(two.h.session().scenes.size(), 3u);
    EXPECT_EQ(two.h.session().scenes[2].name, "Scene 3");
    EXPECT_EQ(two.h.session().scenes[2].start, Samples{768100});
}

TEST(LauncherRoutes, ARenameClosesTheSheetOnlyForItsOwnSceneWhateverTheSessionSaid) {
    Launcher l;
    l.h.route(on_scene<actions::BeginRenameScene>(0));
    ASSERT_TRUE(l.h.w().scene_rename);
    // Index 9 matches no scene, so the request must neither close the sheet nor point it at
    // another scene.
    l.h.route(on_scene<actions::BeginRenameScene>(9));
    ASSERT_TRUE(l.h.w().scene_rename) << "past the last scene the open sheet stays";
    EXPECT_EQ(l.h.w().scene_rename->scene, 0u);

    l.h.route(rename_scene(1, "Bridge"));
    EXPECT_EQ(l.h.session().scenes[1].name, "Bridge");
    EXPECT_TRUE(l.h.w().scene_rename) << "open for another scene";

    const auto before = l.h.trace();
    // The session refuses an unchanged name, yet the sheet for scene 0 still closes. Both checks
    // hold together because the trace does not take in the sheet, which is window state.
    l.h.route(rename_scene(0, "Verse"));
    EXPECT_TRUE(l.h.left_no_trace(before)) << "the same name is refused";
    EXPECT_FALSE(l.h.w().scene_rename);
}

// Each row runs on a fresh window and must either add exactly one undo record or leave the session
// untouched. Either way the action counts as taken and sets no status message.
TEST(LauncherRoutes, EachSceneAndSlotEditIsOneRecordAtThePlayheadOrNoTrace) {
    enum class Leaves { Nothing, Record, Revision };
    using enum Leaves;
    struct Row {
        const char* name;
        std::function<gui::BoxedAction()> action;
        Leaves leaves;
    };
    // Scene 1 is refused because track 2 has clip 21 in that row. SetSceneKey is sent with its
    // default key, which is the project's own, so there is nothing to change.
    const Row rows[] = {
        {"RemoveScene", [] { return on_scene<actions::RemoveScene>(2); }, Record},
        {"RemoveScene of a row holding clips", [] { return on_scene<actions::RemoveScene>(1); }, Nothing},
        {"RemoveScene past the list", [] { return on_scene<actions::RemoveScene>(9); }, Nothing},
        {"MoveSceneToPlayhead", [] { return on_scene<actions::MoveSceneToPlayhead>(1); }, Record},
        {"SetSceneKey to the project's key", [] { return on_scene<actions::SetSceneKey>(1); }, Nothing},
        {"ClearSlot", [] { return on_slot<actions::ClearSlot>(2, 0); }, Record},
        {"ClearSlot of an empty slot", [] { return on_slot<actions::ClearSlot>(3, 1); }, Nothing},
        {"NewClipInSlot", [] { return on_slot<actions::NewClipInSlot>(3, 1); }, Record},
        {"SlotToArrangement", [] { return on_slot<actions::SlotToArrangement>(2, 0); }, Record},
        {"ToggleTrackSource", [] { return on_track<actions::ToggleTrackSource>(3); }, Record},
        {"CycleClipLength",
         [] {
             // This action names a clip as well as a track, which the on_track helper cannot fill
             // in.
             actions::CycleClipLength a;
             a.track = 2;
             a.clip = 20;
             return gui::boxed(std::move(a));
         },
         Record},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Launcher l;
        // The playhead lies beyond all three scene starts, so moving "Chorus" from 192000 to
        // 480000 is a real change and must leave a record.
        l.h.engine_at(480000);
        const auto before = l.h.trace();
        EXPECT_EQ(l.h.route(row.action()), gui::Dispatched::Taken);
        // The sizes are unsigned: a stack that shrank would wrap to a huge count and fail the
        // comparison below.
        const std::size_t records = l.h.session().undo_stack.size() - before.undo;
        EXPECT_EQ(records, row.leaves == Nothing ? 0u : 1u);
        if (row.leaves == Nothing) {
            EXPECT_TRUE(l.h.left_no_trace(before));
        }
        EXPECT_FALSE(l.h.w().status_message);
    }
}

TEST(LauncherRoutes, ANewSlotClipIsNamedAfterItsTrackAndRow) {
    Launcher l;
    l.h.route(on_slot<actions::NewClipInSlot>(2, 1));
    EXPECT_TRUE(l.track(2).slots[1]) << "an occupied slot stays as it was";
    // These lanes start without any slots, so filling row 1 also has to make the track's slot list
    // long enough to hold it.
    Launcher empty(
        SessionBuilder().lane(2, "Lead Synth", devices::Domain::Events).scene("A", 0).scene("B", 100));
    empty.h.route(on_slot<actions::NewClipInSlot>(2, 1));
    ASSERT_GT(empty.track(2).slots.size(), 1u);
    ASSERT_TRUE(empty.track(2).slots[1]);
    // The track name is lower-cased with its space turned into an underscore, then the row follows
    // counted from one: row 1 gives 2.
    EXPECT_EQ(empty.track(2).slots[1]->name, "lead_synth_2");
}

TEST(LauncherRoutes, MovingASceneToThePlayheadTakesItExactly) {
    Launcher l;
    // 250001 lies on no beat of 24000 samples, so any snapping would show. It also falls between
    // "Chorus" at 192000 and "Outro" at 384000, which moves "Verse" from index 0 to 1.
    l.h.engine_at(250001);
    l.h.route(on_scene<actions::MoveSceneToPlayhead>(0));
    EXPECT_EQ(l.h.session().scenes[1].start, Samples{250001}) << "the rows reorder by start";
    EXPECT_EQ(l.h.session().scenes[1].name, "Verse");
}

}  // namespace
}  // namespace launcher_routes_test
}  // namespace velmora::ui
