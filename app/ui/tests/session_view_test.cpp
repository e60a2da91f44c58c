// The clip launcher in a project window: what its header, grid and scene column show, what
// every click, key and hover does (the action dispatched and its payload), the in-place scene
// rename, and launches queued and fired through the real session and transport.
#include "app/ui/session_view/session_view.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/testing/dispatch_log.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/key_context.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/text_system.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using velmora::testing::SessionBuilder;

// One beat is therefore 24000 samples, the unit the countdowns are checked in. Bars count from 1,
// so sample kBar is the start of bar 2 and 2 * kBar the start of bar 3.
constexpr std::uint64_t kBar = 96000;  // 4/4 at 120 BPM and 48 kHz

// Sets just the id, the name and the length in samples; everything else in the clip keeps its
// default. Tests that need a bar count divide that length by kBar, so clip(31, "Pad", 8 * kBar) is
// eight bars long.
Clip clip(ClipId id, std::string name, std::uint64_t length) {
    Clip c;
    c.id = id;
    c.name = std::move(name);
    c.timeline.duration = Samples{length};
    return c;
}

// Must pack track and scene exactly as the view does, or lookups find no element. Ids stay
// distinct only while scene is below 64: track 1 scene 64 would give 128, the same as track 2
// scene 0.
gui::ElementId slot_id(TrackId track, std::size_t scene) {
    return gui::ElementId("slot", track * 64 + scene);
}

// The unsigned char parameter matters: the text can hold UTF-8 bytes above 127, and passing those
// to std::tolower as negative chars is undefined behaviour.
std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The default keymap's bindings of the launcher's keys.
std::vector<gui::KeyBinding> launcher_keys() {
    // One predicate is shared by all the letter and function keys. The TextInput half keeps plain
    // letters such as s, m and a available for typing while a text field has the focus.
    const auto launcher = std::make_shared<const gui::ContextPredicate>(
        gui::parse_predicate("SessionView && !TextInput").value());
    std::vector<gui::KeyBinding> out;
    const auto bind = [&](std::string_view key, gui::BoxedAction action,
                          std::shared_ptr<const gui::ContextPredicate> where) {
        out.push_back(gui::KeyBinding::make(key, std::move(action), std::move(where)).value());
    };
    bind("s", actions::ToggleSelectedSolo::boxed(), launcher);
    bind("m", actions::ToggleSelectedMute::boxed(), launcher);
    bind("a", actions::ToggleSelectedSource::boxed(), launcher);
    bind("cmd-shift-d", actions::DuplicateSelectedTrack::boxed(), launcher);
    bind("f2", actions::RenameSelectedScene::boxed(), launcher);
    // Bound without a predicate, so unlike the others it also applies while the rename field has
    // the focus. The escape test depends on that, because its first press arrives there.
    bind("escape", actions::Dismiss::boxed(), nullptr);
    return out;
}

// A project window showing the launcher, recording every action dispatched in it.
struct Launcher {
    explicit Launcher(Session session) : Launcher(testing::with_session(std::move(session))) {}
    // The recorder goes in before the view is switched and drawn, so nothing dispatched later is
    // missed. The action arrives by reference, hence the clone for keeping. The closing draw gives
    // the first test step elements with bounds to aim at.
    explicit Launcher(testing::WorkspaceOptions options) : h(std::move(options)) {
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
        h.app().keymap().install(launcher_keys());
        // The workspace is switched to the session view explicitly, so the tests do not depend on
        // which view it opens with.
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.set_view(WorkspaceView::Session, h.tw().window(), cx);
        });
        h.draw();
    }
    WorkspaceHarness h;
    // Declared after h, so it is destroyed first. The dispatch callback therefore holds its own
    // shared_ptr copy, which keeps the vector alive for as long as the window can still call it.
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    const SessionView& view() { return h.w().session_view.read(h.app()); }
    // Changes the view directly, without a pointer or key event, then settles and draws, so that
    // the next lookup of text, bounds or focus sees a frame made after the change.
    template <class F>
    void edit_view(F&& f) {
        h.w().session_view.update(h.app(), std::forward<F>(f));
        h.settle();
        h.draw();
    }
    // Settling comes before drawing, so the frame a test reads next already reflects what the
    // click caused. Tests that need to act between a click and its redraw send the raw mouse
    // events instead.
    void click(const gui::ElementId& id) {
        h.tw().click(id);
        h.settle();
        h.draw();
    }
    // The keystroke goes to whatever has the focus in the window, which is the rename field while
    // one is open and otherwise depends on what the test did before.
    void key(std::string_view keystroke) {
        h.tw().key(keystroke);
        h.settle();
        h.draw();
    }
    // The actions of type A dispatched so far.
    template <class A>
    std::vector<A> sent() const {
        // Filters the whole log since construction, or since the last clear(), and keeps dispatch
        // order, so index 0 is the earliest action of that type.
        return testing::sent_of<A>(*log);
    }
    // The names of the actions dispatched so far, without their namespace.
    std::vector<std::string> names() const { return testing::action_names(*log); }
    std::string text(const gui::ElementId& id) { return h.tw().text(id); }
};

// Builds the expected action for any type with track and scene fields. Only those two are set, so
// an equals() comparison also requires the rest of the dispatched action to be at its default.
template <class A>
A on_slot(TrackId track, std::uint64_t scene) {
    A a;
    a.track = track;
    a.scene = scene;
    return a;
}
// The same for actions that name only a track, such as CancelQueuedLaunch and ToggleTrackSource.
template <class A>
A on_track(TrackId track) {
    A a;
    a.track = track;
    return a;
}

// Track 1: a stopped clip at scene 0, nothing at 1. Track 2: playing scene 0 with a launch of
// scene 1 waiting for the line at bar 3. Track 3: playing scene 0. Track 4: a bus.
Session five_states() {
    // Covers the five slot states the click test names: empty (1/1), stopped (1/0), queued (2/1),
    // playing (3/0) and playing with a launch pending (2/0). Chorus holds no clip on any track,
    // which makes its row the one whose scene launch must do nothing. Changing a slot here shifts
    // the expectations of many tests.
    return SessionBuilder()
        .lane(1, "Drums")
        .lane(2, "Bass")
        .lane(3, "Keys")
        .bus(4, "Verb")
        .scene("Intro", 0)
        .scene("Verse", 2 * kBar)
        .scene("Chorus", 4 * kBar)
        .slot(1, 0, clip(11, "Beat", kBar))
        .slot(2, 0, clip(21, "Walk", 2 * kBar))
        .slot(2, 1, clip(22, "Run", 4 * kBar))
        .slot(3, 0, clip(31, "Pad", 8 * kBar))
        .edit(2,
              [](Track& t) {
                  t.source = track::PlaybackSource::Session;
                  t.playing_slot = 0;
                  t.pending_launch = PendingLaunch{1, Samples{2 * kBar}};
              })
        .edit(3,
              [](Track& t) {
                  t.source = track::PlaybackSource::Session;
                  t.playing_slot = 0;
              })
        .build();
}

// ---- what it shows

TEST(SessionViewShows, NoTracksGivesTheHintAndAnInertStopAllWhileScenesStayListed) {
    // Scenes without tracks: the grid area has nothing to lay out, but the scene column does not
    // depend on tracks and must still list both names.
    Launcher l(SessionBuilder().scene("Intro", 0).scene("Verse", kBar).build());
    EXPECT_NE(l.text(gui::ElementId("session-bar")).find("no tracks"), std::string::npos);
    const std::string area = l.text(gui::ElementId("session-tracks"));
    EXPECT_EQ(area, "no tracks\npress ⌘T, then drag a clip into a slot.");
    EXPECT_NE(l.text(gui::ElementId("scene", 0)).find("Intro"), std::string::npos);
    EXPECT_NE(l.text(gui::ElementId("scene", 1)).find("Verse"), std::string::npos);
    // The sunken surface is how the key shows that it is inert; the click after it checks that the
    // behaviour agrees with the look.
    EXPECT_EQ(l.h.tw().style(gui::ElementId("stop-all"))->background, Theme::dark().surface_sunken());
    l.click(gui::ElementId("stop-all"));
    EXPECT_TRUE(l.log->empty());
}

TEST(SessionViewShows, HeaderCountsScenesAndTracksPlayingFromSlots) {
    struct Case {
        const char* what;
        Session session;
        const char* subject;
        const char* note;
    };
    // Sets the playing state directly and needs no scene or clip behind it. That is how the last
    // case can have every track playing from slots in a session with 0 scenes: the note is counted
    // from the tracks alone.
    const auto from_slots = [](Track& t) {
        t.source = track::PlaybackSource::Session;
        t.playing_slot = 0;
    };
    // A function rather than a shared builder, so each case starts from its own three tracks and
    // no edit carries over to the next row.
    const auto tracks = [] { return SessionBuilder().lane(1, "A").lane(2, "B").lane(3, "C"); };
    const Case cases[] = {
        {"one scene", tracks().scene("Intro", 0).build(), "1 scene", "nothing playing from slots"},
        {"no scene", tracks().build(), "0 scenes", "nothing playing from slots"},
        {"one of three", tracks().scene("Intro", 0).scene("Verse", kBar).edit(2, from_slots).build(),
         "2 scenes", "1 of 3 playing from slots"},
        {"all of three", tracks().edit(1, from_slots).edit(2, from_slots).edit(3, from_slots).build(),
         "0 scenes", "all tracks playing from slots"},
    };
    for (const Case& c : cases) {
        Launcher l(c.session);
        // Lowercased so that the expectations hold whatever capitals the header draws its text in.
        const std::string bar = lower(l.text(gui::ElementId("session-bar")));
        EXPECT_NE(bar.find(c.subject), std::string::npos) << c.what << ": " << bar;
        EXPECT_NE(bar.find(c.note), std::string::npos) << c.what << ": " << bar;
    }
}

TEST(SessionViewShows, SlotsCarryGlyphNameAndNumberAndBusColumnsOnlySpacers) {
    Launcher l(five_states());
    // The last line of a filled slot has two meanings. With no launch waiting on the track it is
    // the clip's length in bars: Beat is 1, Pad is 8. With one waiting, both the playing and the
    // queued slot show the beats left until it fires: (192000 - 0) / 24000 = 8, although Walk is 2
    // bars long and Run is 4.
    struct Case {
        TrackId track;
        std::size_t scene;
        const char* text;
    };
    // Track 2's launch fires at bar 3; the transport stands at 0: 8 beats to go.
    const Case cases[] = {
        {1, 0, "▪\nBeat\n1"}, {1, 1, "+"},         {2, 0, "■\nWalk\n8"},
        {2, 1, "◦\nRun\n8"},  {3, 0, "▶\nPad\n8"}, {3, 2, "+"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(l.text(slot_id(c.track, c.scene)), c.text) << c.track << "/" << c.scene;

    // The bus: a header and a footer, 104 × 24 spacers in the rows.
    EXPECT_TRUE(l.h.tw().bounds(gui::ElementId("session-header", 4)));
    // A bus has no slots, yet its footer still offers solo, so the footer must not be skipped
    // along with the slots.
    EXPECT_TRUE(l.h.tw().bounds(gui::ElementId("sv-solo", 4)));
    for (std::size_t scene = 0; scene < 3; ++scene) {
        EXPECT_FALSE(l.h.tw().bounds(slot_id(4, scene)));
        const auto row = l.h.tw().bounds(gui::ElementId("scene-row", scene));
        ASSERT_TRUE(row);
        // Four columns of 104 with three gaps of 3 between them, 425 points in all. The bus has no
        // slot elements, so the row reaches this width only because its spacer fills the fourth
        // column.
        EXPECT_EQ(row->size.width, 4 * 104 + 3 * 3);
        EXPECT_EQ(row->size.height, 24);
    }
    // An empty slot has the same size as a filled one and as the bus spacer, so rows keep their
    // height whatever they hold.
    const auto slot = l.h.tw().bounds(slot_id(3, 2));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->size, (gui::Size{104, 24}));
}

TEST(SessionViewShows, LoopLengthOfAClipAndTheSlotIdOfTrackFiveSceneTwo) {
    // Long is 297600 samples, 3.1 bars, and shows 4 rather than 3. Tie is 144000 samples, 1.5
    // bars, and shows 1. Both fit the nearest power of two by plain distance: 3.1 lies 0.9 from 4
    // but 1.1 from 2, and 1.5 lies midway between 1 and 2, where the smaller wins.
    Launcher l(SessionBuilder()
                   .lane(5, "Keys")
                   .scene("A", 0)
                   .scene("B", kBar)
                   .scene("C", 2 * kBar)
                   .slot(5, 0, clip(1, "Long", kBar * 31 / 10))
                   .slot(5, 1, clip(2, "Tie", kBar * 3 / 2))
                   .build());
    EXPECT_EQ(l.text(slot_id(5, 0)), "▪\nLong\n4");
    EXPECT_EQ(l.text(slot_id(5, 1)), "▪\nTie\n1");
    // Spells the number out instead of calling slot_id: 5 * 64 + 2 = 322. This fixes the packing
    // itself, so a change made to both the view and the helper would still be noticed.
    EXPECT_TRUE(l.h.tw().bounds(gui::ElementId("slot", 322)));
}

TEST(SessionViewShows, SceneBars) {
    struct Case {
        std::uint64_t start;
        std::uint32_t rate;
        double tempo;
        Meter meter;
        std::uint64_t bar;
    };
    // At 4/4 a bar is 96000 samples, so 192000 is bar 3 and 191999 is still bar 2. In 6/8 a bar is
    // six eighths, or three quarter notes, 72000 samples: 192000 / 72000 = 2.67, again bar 3. A
    // zero rate, tempo, or either half of the meter gives no bar length, and the answer falls back
    // to 1 instead of dividing by zero.
    const Case cases[] = {
        {192000, 48000, 120, {4, 4}, 3},
        {0, 48000, 120, {4, 4}, 1},
        {191999, 48000, 120, {4, 4}, 2},
        {192000, 48000, 120, {6, 8}, 3},
        {192000, 0, 120, {4, 4}, 1},
        {192000, 48000, 0, {4, 4}, 1},
        {192000, 48000, 120, {4, 0}, 1},
        {192000, 48000, 120, {0, 4}, 1},
        // Bar 2 at 125.3 BPM starts at 91939.35: a scene placed on it starts at the nearest sample.
        {91939, 48000, 125.3, {4, 4}, 2},
        {91938, 48000, 125.3, {4, 4}, 1},
        // Bar 12 at 40.5 BPM in 3/4 starts exactly on sample 2156000.
        {2156000, 44100, 40.5, {3, 4}, 12},
        {2155999, 44100, 40.5, {3, 4}, 11},
    };
    // The last four rows guard the rounding. At 125.3 BPM sample 91939 lies 0.35 before the exact
    // line yet counts as bar 2, while 91938 does not. At 40.5 BPM in 3/4 and 44100 Hz a bar is
    // exactly 196000 samples, so 11 * 196000 = 2156000 must open bar 12 without floating-point
    // error pulling it back to 11.
    for (const Case& c : cases)
        EXPECT_EQ(scene_bar(c.start, c.rate, c.tempo, c.meter), c.bar)
            << c.start << " " << c.rate << " " << c.tempo;
    // The same numbers as the scene column prints them, with a b in front. The session has no
    // tracks, so the bar labels do not depend on any.
    Launcher l(SessionBuilder().scene("A", 0).scene("B", 192000).build());
    EXPECT_NE(l.text(gui::ElementId("scene", 0)).find("b1"), std::string::npos);
    EXPECT_NE(l.text(gui::ElementId("scene", 1)).find("b3"), std::string::npos);
}

TEST(SessionViewShows, SizesThatShapeTheGridAndKeysThatFollowTheTypeScale) {
    struct Case {
        TypeScale scale;
        float quantum;
        float add_scene;
    };
    // Only the two text-sized keys grow with the scale; the grid sizes checked below are the same
    // constants in all four rounds.
    for (const Case& c : {Case{TypeScale::Compact, 16, 18}, Case{TypeScale::Default, 18, 20},
                          Case{TypeScale::Large, 21, 23}, Case{TypeScale::Huge, 24, 26}}) {
        testing::WorkspaceOptions o = testing::with_session(five_states());
        o.theme = Theme::dark().with_type_scale(c.scale);
        Launcher l(std::move(o));
        // A missing element fails with its name and yields a zero size, so the remaining checks
        // still run instead of dereferencing an empty optional.
        const auto size = [&](const gui::ElementId& id) {
            const auto b = l.h.tw().bounds(id);
            EXPECT_TRUE(b) << id.name;
            return b ? b->size : gui::Size{};
        };
        EXPECT_EQ(size(gui::ElementId("launch-q")).height, c.quantum);
        EXPECT_EQ(size(gui::ElementId("add-scene")).height, c.add_scene);
        // The grid keeps its points at every scale.
        EXPECT_EQ(size(gui::ElementId("session-header", 1)), (gui::Size{104, 30}));
        EXPECT_EQ(size(slot_id(1, 0)), (gui::Size{104, 24}));
        EXPECT_EQ(size(gui::ElementId("scene", 0)), (gui::Size{156, 24}));
        EXPECT_EQ(size(gui::ElementId("session-scenes")).width, 156);
        EXPECT_EQ(size(gui::ElementId("stop-all")).width, 150);
        // A row lies 3 points below the one above it, level with its scene's cell.
        const auto row0 = l.h.tw().bounds(gui::ElementId("scene-row", 0));
        const auto row1 = l.h.tw().bounds(gui::ElementId("scene-row", 1));
        const auto cell1 = l.h.tw().bounds(gui::ElementId("scene", 1));
        ASSERT_TRUE(row0 && row1 && cell1);
        // The row pitch is 27 points. The scene column is laid out apart from the rows, so the
        // next check makes sure both use the same pitch; otherwise names would drift away from
        // their slots further down the list.
        EXPECT_EQ(row1->origin.y, row0->origin.y + 24 + 3);
        EXPECT_EQ(cell1->origin.y, row1->origin.y);
        // The footer keys fill a 104 by 24 cell under their column.
        const auto solo = l.h.tw().bounds(gui::ElementId("sv-solo", 1));
        const auto stop = l.h.tw().bounds(gui::ElementId("sv-stop", 1));
        ASSERT_TRUE(solo && stop);
        // Measured from the left edge of the first key to the right edge of the last, so the gaps
        // between the keys count too. At a large type scale this is where labels would first
        // overflow the column.
        EXPECT_LE(stop->right() - solo->origin.x, 104);
        EXPECT_LE(solo->size.height, 24);
        const auto column = l.h.tw().bounds(gui::ElementId("session-scenes"));
        const auto stop_all = l.h.tw().bounds(gui::ElementId("stop-all"));
        ASSERT_TRUE(column && stop_all);
        EXPECT_LE(stop_all->right(), column->right());
    }
}

TEST(SessionViewShows, QuantumKeyStepsThroughItsLabelsBackToWhereItStarted) {
    Launcher l(SessionBuilder().build());
    // Steps the transport itself to None, so the test does not rely on the starting quantum. No
    // key is clicked here, so these steps do not count towards the four actions expected at the
    // end. The loop ends only because None is part of the cycle.
    l.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.transport.update(cx.app(), [](transport::Transport& t, transport::Transport::Cx& tcx) {
            while (t.launch_quantum() != transport::LaunchQuantum::None) t.cycle_launch_quantum(tcx);
        });
    });
    l.h.draw();
    EXPECT_EQ(l.text(gui::ElementId("launch-q")), "Q none");
    std::vector<std::string> seen;
    // Four clicks visit each of the four labels once and come back to the first, which shows that
    // the cycle has no other stops.
    for (int i = 0; i < 4; ++i) {
        l.click(gui::ElementId("launch-q"));
        seen.push_back(l.text(gui::ElementId("launch-q")));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Q 1 beat", "Q 1 bar", "Q 4 bars", "Q none"}));
    EXPECT_EQ(l.sent<actions::CycleLaunchQuantum>().size(), 4u);
}

// ---- what clicks dispatch

TEST(SessionViewClicks, EachSlotActsOnTheStateItWasDrawnIn) {
    Launcher l(five_states());
    struct Case {
        const char* state;
        gui::ElementId slot;
        gui::BoxedAction expected;
    };
    // The two slots of track 2 expect the same action: while a launch waits, clicking the playing
    // slot takes the launch back and does not stop the track. Only with nothing pending, as on
    // track 3, does a click on the playing slot switch the source.
    Case cases[] = {
        {"Empty", slot_id(1, 1), gui::boxed(on_slot<actions::NewClipInSlot>(1, 1))},
        {"Stopped", slot_id(1, 0), gui::boxed(on_slot<actions::LaunchSlot>(1, 0))},
        {"Queued", slot_id(2, 1), gui::boxed(on_track<actions::CancelQueuedLaunch>(2))},
        {"Playing", slot_id(3, 0), gui::boxed(on_track<actions::ToggleTrackSource>(3))},
        {"PlayingPending", slot_id(2, 0), gui::boxed(on_track<actions::CancelQueuedLaunch>(2))},
    };
    for (Case& c : cases) {
        // Each case gets its own window, because a click is also routed to the real session and
        // could change the state the next case relies on.
        Launcher fresh(five_states());
        fresh.click(c.slot);
        // Must stop the test here: the next line calls front(), which is undefined on an empty
        // vector.
        ASSERT_FALSE(fresh.log->empty()) << c.state;
        EXPECT_TRUE(fresh.log->front()->equals(*c.expected)) << c.state << ": " << fresh.log->front()->name();
    }
}

TEST(SessionViewClicks, EachClickOfADoubleClickActsOnTheStateDrawnWhenItArrives) {
    Launcher l(SessionBuilder().lane(1, "A").scene("Intro", 0).slot(1, 0, clip(11, "One", kBar)).build());
    const gui::Point at = l.h.tw().centre(slot_id(1, 0));
    // The last argument is the click count. The pair is sent by hand, since the session has to
    // change between the first click and the second.
    l.h.tw().mouse_down(at, gui::MouseButton::Left, {}, 1);
    l.h.tw().mouse_up(at, gui::MouseButton::Left, {}, 1);
    l.h.settle();
    // What the launch handler would do with the first click: the launch waits for bar 2.
    l.h.edit_session(
        [](Session& s, gui::Context<Session>& cx) { s.launch_slot(1, 0, Samples{kBar}, 0, cx); });
    // Without this draw the second click would meet the handlers of the old frame, which still
    // show the slot as stopped, and would ask for a launch again.
    l.h.draw();
    l.h.tw().mouse_down(at, gui::MouseButton::Left, {}, 2);
    l.h.tw().mouse_up(at, gui::MouseButton::Left, {}, 2);
    l.h.settle();
    // Exactly one action per click: the second press of a double click is neither swallowed nor
    // treated as a gesture of its own.
    ASSERT_EQ(l.log->size(), 2u);
    EXPECT_TRUE(l.log->at(0)->equals(*gui::boxed(on_slot<actions::LaunchSlot>(1, 0))));
    EXPECT_TRUE(l.log->at(1)->equals(*gui::boxed(on_track<actions::CancelQueuedLaunch>(1))));
}

TEST(SessionViewClicks, SceneCellLaunchesOnlyARowWithAClip) {
    Launcher l(five_states());
    // Chorus has no clip on any track, so the cell is inert. Verse, clicked next, has only Run on
    // track 2, and one clip is enough.
    l.click(gui::ElementId("scene", 2));
    EXPECT_TRUE(l.log->empty());
    l.click(gui::ElementId("scene", 1));
    const auto launched = l.sent<actions::LaunchScene>();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].scene, 1u);
}

TEST(SessionViewClicks, FooterKeysAndStopAllFollowThePlayingState) {
    Launcher l(five_states());
    l.click(gui::ElementId("sv-solo", 1));
    l.click(gui::ElementId("sv-mute", 1));
    l.click(gui::ElementId("sv-stop", 1));  // track 1 plays from its arrangement: inert
    l.click(gui::ElementId("sv-stop", 3));
    l.click(gui::ElementId("add-scene"));
    // Track 2 still plays from its slots after the stop on track 3, so this key is still live at
    // this point.
    l.click(gui::ElementId("stop-all"));
    // Six clicks give five names; the missing one is the stop of track 1. Comparing the whole list
    // also proves that no click dispatched anything extra.
    EXPECT_EQ(l.names(), (std::vector<std::string>{"ToggleTrackSolo", "ToggleTrackMute", "ToggleTrackSource",
                                                   "AddScene", "ReturnToArrangement"}));
    EXPECT_EQ(l.sent<actions::ToggleTrackSolo>()[0].track, 1u);
    EXPECT_EQ(l.sent<actions::ToggleTrackSource>()[0].track, 3u);

    // Tracks, none of them playing from slots: neither stop key is lit or answers.
    Launcher idle(SessionBuilder().lane(1, "A").scene("Intro", 0).slot(1, 0, clip(11, "x", kBar)).build());
    idle.click(gui::ElementId("sv-stop", 1));
    idle.click(gui::ElementId("stop-all"));
    EXPECT_TRUE(idle.log->empty());
    EXPECT_EQ(idle.h.tw().style(gui::ElementId("stop-all"))->background, Theme::dark().surface_sunken());
}

TEST(SessionViewClicks, HeaderClickCarriesTheModifiersOfAMouseClickOnly) {
    Launcher l(five_states());
    const gui::Point at = l.h.tw().centre(gui::ElementId("session-header", 2));
    // The platform key must arrive as additive and shift as extend. Both are held at once to show
    // that neither hides the other. The events are sent raw because the click helper takes only an
    // element id.
    gui::Modifiers both;
    both.platform = true;
    both.shift = true;
    l.h.tw().mouse_down(at, gui::MouseButton::Left, both);
    l.h.tw().mouse_up(at, gui::MouseButton::Left, both);
    l.h.settle();
    const auto clicks = l.sent<actions::ClickTrack>();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].track, 2u);
    EXPECT_TRUE(clicks[0].additive);
    EXPECT_TRUE(clicks[0].extend);
}

// The labels of a menu's rows, in order.
std::vector<std::string> labels(const std::vector<context_menu::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.label.str());
    return out;
}

TEST(SessionViewClicks, RightPressesOpenTheMenuOfWhatWasPressedAtThePointer) {
    Launcher l(five_states());
    // Sets a selection of three tracks first, since the header menu depends on whether the pressed
    // track belongs to it.
    l.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& ecx) {
        e.selection = Selection{TrackSelection({1, 2, 3})};
        ecx.notify();
    });
    struct Case {
        const char* what;
        gui::ElementId element;
        std::vector<context_menu::MenuItem> expected;
    };
    const Session& s = l.h.session();
    // The expected rows come from the same builders the menus use, so this checks which builder is
    // called with which arguments, not the wording. Header 2 is inside the selection and gets the
    // menu for all three tracks; header 4 is outside and gets an empty selection.
    Case cases[] = {
        {"slot", slot_id(1, 0), context_menu::slot_menu_items(s, 1, 0)},
        {"scene", gui::ElementId("scene", 1), context_menu::scene_menu_items(s, 1)},
        {"header of one of three selected", gui::ElementId("session-header", 2),
         context_menu::track_menu_items(s, 2, std::vector<TrackId>{1, 2, 3})},
        {"unselected header", gui::ElementId("session-header", 4),
         context_menu::track_menu_items(s, 4, std::vector<TrackId>{})},
    };
    for (Case& c : cases) {
        const gui::Point at = l.h.tw().centre(c.element);
        l.h.tw().mouse_down(at, gui::MouseButton::Right);
        l.h.tw().mouse_up(at, gui::MouseButton::Right);
        l.h.settle();
        const auto& menu = l.h.w().context_menu.state();
        ASSERT_TRUE(menu) << c.what;
        EXPECT_EQ(labels(menu->items), labels(c.expected)) << c.what;
        EXPECT_EQ(menu->position.x, at.x) << c.what;
        EXPECT_EQ(menu->position.y, at.y) << c.what;
        // Closed and redrawn before the next case, so each press lands on the launcher and a menu
        // left over from the previous case cannot pass for the new one.
        l.h.edit([](Workspace& w, Workspace::Cx& cx) { w.dismiss_context_menu(cx); });
        l.h.draw();
    }
    // Each header press selected first: its ContextSelectTrack, then nothing else.
    EXPECT_EQ(l.names(), (std::vector<std::string>{"ContextSelectTrack", "ContextSelectTrack"}));
    EXPECT_EQ(l.sent<actions::ContextSelectTrack>()[0].track, 2u);
    EXPECT_EQ(l.sent<actions::ContextSelectTrack>()[1].track, 4u);
}

// Every line of text the window's last frame drew.
std::vector<std::string> drawn_texts(WorkspaceHarness& h) {
    // Reads the display list and not the element tree, so it also finds text drawn for things
    // without an element id, such as the drag preview. It reflects the last draw, so callers must
    // draw first.
    std::vector<std::string> out;
    for (const auto& item : h.tw().window().frame().display_list().items())
        if (const auto* line = std::get_if<gui::TextLine>(&item.op)) out.push_back(line->line->text);
    return out;
}

TEST(SessionViewClicks, ASlotClipDragsWithItsPreviewAndEverySlotIsADropZone) {
    Launcher l(five_states());
    // Reads the drag state anew on each call and is empty when there is no chip to show, which is
    // why the callers test it before using the label.
    const auto chip = [&] { return drag::chip_text(l.h.w().drag_state.read(l.h.app())); };
    // Having a label is not enough: the same text must also appear among the lines drawn in the
    // last frame, so a preview that is computed but never painted fails.
    const auto preview_drawn = [&] {
        const auto text = chip();
        return text && !text->label.empty() && std::ranges::count(drawn_texts(l.h), text->label) > 0;
    };
    // Moves in four steps with the left button held, settling and drawing after each, so that
    // hover is worked out against an up-to-date frame as in a real drag.
    const auto move = [&](gui::Point from, gui::Point to) {
        for (int i = 1; i <= 4; ++i) {
            const float f = static_cast<float>(i) / 4.0f;
            l.h.tw().mouse_move({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f},
                                gui::MouseButton::Left);
            l.h.settle();
            l.h.draw();
        }
    };
    const gui::Point from = l.h.tw().centre(slot_id(1, 0));
    const gui::Point to = l.h.tw().centre(slot_id(1, 1));
    l.h.tw().mouse_down(from);
    // The first move that makes the drag shows its preview at once.
    l.h.tw().mouse_move({from.x + 12, from.y}, gui::MouseButton::Left);
    l.h.settle();
    l.h.draw();
    ASSERT_TRUE(l.h.w().drag_state.read(l.h.app()).current());
    EXPECT_TRUE(preview_drawn()) << (chip() ? chip()->label : "no chip");
    // A copy, kept to compare with the chip once the pointer is over the target slot.
    const auto first = chip();

    // Continues from where the first move left the pointer, not from the press point, so the path
    // has no jump back.
    move({from.x + 12, from.y}, to);
    const auto& drag = l.h.w().drag_state.read(l.h.app()).current();
    ASSERT_TRUE(drag);
    const auto* dragged = std::get_if<drag::SessionDrag::Clip>(&drag->payload.value);
    // The payload is a variant; this stops the test if the drag carries anything but a clip,
    // before the pointer is dereferenced below.
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->track, 1u);
    EXPECT_EQ(dragged->clip, 11u);
    ASSERT_TRUE(drag->hovered);
    EXPECT_EQ(*drag->hovered, (drag::DropZone{drag::DropZone::Slot{1, 1}}));
    // Over the empty slot the drop's label is another: the preview follows the drag state.
    EXPECT_NE(chip(), first);
    EXPECT_TRUE(preview_drawn()) << (chip() ? chip()->label : "no chip");
    l.h.tw().mouse_up(to);
    l.h.settle();
}

TEST(SessionViewClicks, AMenuAskedForOnceTheWorkspaceIsGoneIsDropped) {
    Launcher l(five_states());
    // Swaps the view's weak handle for an empty one. The workspace itself stays alive in the
    // harness, so its menu state can still be read to show that nothing opened.
    l.edit_view([](SessionView& v, SessionView::Cx&) { v.workspace = gui::WeakEntity<Workspace>{}; });
    const gui::Point at = l.h.tw().centre(slot_id(1, 0));
    l.h.tw().mouse_down(at, gui::MouseButton::Right);
    l.h.tw().mouse_up(at, gui::MouseButton::Right);
    l.h.settle();
    EXPECT_FALSE(l.h.w().context_menu.state());
}

TEST(SessionViewClicks, AHeaderDragsItsTrackOntoAnotherHeadersZone) {
    Launcher l(five_states());
    const gui::Point from = l.h.tw().centre(gui::ElementId("session-header", 1));
    const gui::Point to = l.h.tw().centre(gui::ElementId("session-header", 3));
    l.h.tw().mouse_down(from);
    for (int i = 1; i <= 4; ++i) {
        const float f = static_cast<float>(i) / 4.0f;
        // Only x is interpolated; y is the target's from the first step. The pointer therefore
        // travels along the header row and passes over the header between the two.
        l.h.tw().mouse_move({from.x + (to.x - from.x) * f, to.y}, gui::MouseButton::Left);
        l.h.settle();
        l.h.draw();
    }
    const auto& drag = l.h.w().drag_state.read(l.h.app()).current();
    ASSERT_TRUE(drag);
    const auto* dragged = std::get_if<drag::SessionDrag::Track>(&drag->payload.value);
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->track, 1u);
    ASSERT_TRUE(drag->hovered);
    // A header offers a track zone, not a slot zone, and it names the track being hovered, 3,
    // while the payload names the one being dragged, 1.
    EXPECT_EQ(*drag->hovered, (drag::DropZone{drag::DropZone::Track{3}}));
    l.h.tw().mouse_up(to);
    l.h.settle();
}

// ---- what it redraws for

TEST(SessionViewObserves, EachOfItsFiveModelsRedrawsIt) {
    Launcher l(five_states());
    // Counts how often the view itself notifies while touch runs. The subscription is a local, so
    // it ends with the call and one model's count cannot leak into the next.
    const auto redraws = [&](auto touch) {
        int seen = 0;
        const gui::Subscription watch =
            l.h.app().observe(l.h.w().session_view, [&](const auto&, gui::App&) { ++seen; });
        touch();
        l.h.settle();
        return seen;
    };
    // Notifies without changing any value, so a redraw can only come from the view observing that
    // model. The returned lambda keeps its own copy of the entity handle, because the parameter is
    // gone by the time it runs.
    const auto nudge = [&](auto entity) {
        return [&, entity] { entity.update(l.h.app(), [](auto&, auto& cx) { cx.notify(); }); };
    };
    const Workspace& w = l.h.w();
    // At least one, not exactly one: a single notification may reach the view by more than one
    // path, and that is allowed.
    EXPECT_GE(redraws(nudge(w.session)), 1) << "session";
    EXPECT_GE(redraws(nudge(w.editor)), 1) << "editor";
    EXPECT_GE(redraws(nudge(w.transport)), 1) << "transport";
    EXPECT_GE(redraws(nudge(w.drag_state)), 1) << "drag state";
    EXPECT_GE(redraws(nudge(w.help)), 1) << "help mode";
}

// ---- hover and keys

TEST(SessionViewKeys, ALeftRowNeverClearsARowSetSince) {
    Launcher l(five_states());
    // Sends an enter or a leave for one row and returns the row the view holds afterwards.
    const auto hover = [&](std::size_t row, bool in) {
        l.edit_view([&](SessionView& v, SessionView::Cx& cx) { v.hover_row(row, in, cx); });
        return l.view().hovered_row;
    };
    EXPECT_EQ(hover(1, true), 1u);
    EXPECT_EQ(hover(2, true), 2u);
    // The case that matters: when the pointer moves from row 1 to row 2, the leave of row 1 can
    // arrive after the enter of row 2. A leave clears the hover only if it names the row still
    // held, so 2 stays here and only the leave of row 2 empties it.
    EXPECT_EQ(hover(1, false), 2u);
    EXPECT_EQ(hover(2, false), std::nullopt);

    // The pointer: over a row of slots, then over another row's scene cell, then out.
    l.h.tw().mouse_move(l.h.tw().centre(slot_id(1, 0)));
    l.h.settle();
    EXPECT_EQ(l.view().hovered_row, 0u);
    // A row of slots and its scene cell count as the same row for hovering, so F2 works from
    // either.
    l.h.tw().mouse_move(l.h.tw().centre(gui::ElementId("scene", 2)));
    l.h.settle();
    EXPECT_EQ(l.view().hovered_row, 2u);
    l.h.tw().mouse_leave();
    l.h.settle();
    EXPECT_EQ(l.view().hovered_row, std::nullopt);
}

TEST(SessionViewKeys, F2RenamesTheHoveredSceneOnly) {
    Launcher l(
        SessionBuilder().scene("A", 0).scene("B", kBar).scene("C", 2 * kBar).scene("D", 3 * kBar).build());
    // The launcher's own field, made with the view: empty, its caret at 0.
    const TextField& fresh = l.view().scene_name_field.read(l.h.app());
    EXPECT_EQ(*fresh.placeholder, "scene name");
    EXPECT_EQ(fresh.value(), "");
    EXPECT_EQ(fresh.caret(), 0u);
    l.key("f2");
    // No row is hovered yet, so the key has nothing to act on and the view stays as it was.
    EXPECT_FALSE(l.view().rename);
    l.edit_view([](SessionView& v, SessionView::Cx& cx) { v.hover_row(3, true, cx); });
    l.key("f2");
    ASSERT_TRUE(l.view().rename);
    // The rename keeps the name the scene had when it was opened beside its index. Committing
    // compares the two later, to notice that the scene has changed in the meantime.
    EXPECT_EQ(*l.view().rename, (SceneRename{"D", 3}));
    EXPECT_EQ(l.view().scene_name_field.read(l.h.app()).value(), "D");
    // The field needs the focus as soon as it opens, or the first letters typed would go to the
    // launcher's own key bindings.
    EXPECT_TRUE(l.view().scene_name_field.read(l.h.app()).focus.is_focused(l.h.tw().window()));
    EXPECT_TRUE(l.h.tw().bounds(gui::ElementId("scene-rename", 3)));
}

TEST(SessionViewKeys, EscapeClosesTheRenameFirstAndOnlyThenReachesTheWindow) {
    Launcher l(SessionBuilder().scene("A", 0).build());
    // Gives the window something that Escape closes, so the second press has a visible effect and
    // the first can be shown not to have reached it.
    l.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.mappings_open = true;
        cx.notify();
    });
    l.edit_view([&](SessionView& v, SessionView::Cx& cx) { v.begin_rename(0, l.h.tw().window(), cx); });
    ASSERT_TRUE(l.view().rename);
    l.key("escape");
    EXPECT_FALSE(l.view().rename);
    EXPECT_TRUE(l.h.w().mappings_open);
    // The focus must return to the launcher when the field closes; otherwise the keys bound to its
    // context would stop working until the next click.
    EXPECT_TRUE(l.view().focus_handle.is_focused(l.h.tw().window()));
    l.key("escape");
    EXPECT_FALSE(l.h.w().mappings_open);
}

TEST(SessionViewKeys, SelectionKeysDispatchForTheSelectionOnly) {
    Session s = SessionBuilder()
                    .lane(1, "A")
                    .lane(2, "B")
                    .lane(3, "C")
                    .clip(1, clip(11, "x", kBar))
                    .clip(2, clip(21, "y", kBar))
                    .build();
    struct Case {
        const char* what;
        Selection selection;
        const char* keystroke;
        std::vector<std::string> sent;  // besides the key's own action
    };
    // The number of selected tracks decides the action: three go out as one plural action, one as
    // the single-track kind. With nothing selected, or with clips spread over two tracks, the
    // key's own action is still dispatched but leads to nothing.
    const Case cases[] = {
        {"m, three tracks", Selection{TrackSelection({1, 2, 3})}, "m", {"ToggleTracksMute"}},
        {"s, three tracks", Selection{TrackSelection({1, 2, 3})}, "s", {"ToggleTracksSolo"}},
        {"m, nothing", Selection::none(), "m", {}},
        {"a, one track", Selection::one_track(2), "a", {"ToggleTrackSource"}},
        {"cmd-shift-d, one track", Selection::one_track(2), "cmd-shift-d", {"DuplicateTrack"}},
        {"a, clips on two tracks", Selection::of_clips(ClipSelection({{1, 11}, {2, 21}})), "a", {}},
        {"cmd-shift-d, clips on two tracks",
         Selection::of_clips(ClipSelection({{1, 11}, {2, 21}})),
         "cmd-shift-d",
         {}},
    };
    for (const Case& c : cases) {
        Launcher l(s);
        l.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& ecx) {
            e.selection = c.selection;
            ecx.notify();
        });
        // Drops whatever setting up has logged, so that the first entry after the key is the key's
        // own action.
        l.log->clear();
        l.key(c.keystroke);
        std::vector<std::string> names = l.names();
        ASSERT_FALSE(names.empty()) << c.what;
        // Removes that first entry, for example ToggleSelectedMute, and leaves only what handling
        // it sent on. The assertion before it is needed because erasing begin() of an empty vector
        // is undefined.
        names.erase(names.begin());
        EXPECT_EQ(names, c.sent) << c.what;
    }
    Launcher l(s);
    l.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& ecx) {
        e.selection = Selection{TrackSelection({1, 2, 3})};
        ecx.notify();
    });
    // The table checks names only; this run checks that the plural action carries all three
    // tracks, in order.
    l.key("m");
    const auto muted = l.sent<actions::ToggleTracksMute>();
    ASSERT_EQ(muted.size(), 1u);
    EXPECT_EQ(muted[0].tracks, (std::vector<TrackId>{1, 2, 3}));
}

// ---- the in-place rename

TEST(SceneRenameInPlace, EnterCommitsOnlyWhileTheSceneKeepsItsName) {
    struct Case {
        const char* what;
        // Empty when nothing else touches the session during the rename; the loop uses that to
        // choose between pressing Enter and a late submit.
        std::function<void(Session&, gui::Context<Session>&)> meanwhile;
        const char* typed;
        std::optional<std::string> sent;
    };
    // A null typed value leaves the field as it opened, and Enter then sends the old name, Verse.
    // An empty string is different: it is sent as an empty name and not treated as a cancel. No
    // value in the last column means that no rename may be sent at all.
    const Case cases[] = {
        {"typed", nullptr, "Bridge", "Bridge"},
        {"unchanged", nullptr, nullptr, "Verse"},
        {"emptied", nullptr, "", ""},
        {"renamed elsewhere",
         [](Session& s, auto& cx) {
             s.scenes[1].name = "Other";
             cx.notify();
         },
         "Bridge", std::nullopt},
        {"moved",
         [](Session& s, auto& cx) {
             // The scenes trade places; the list stays in start order, as every edit keeps it.
             std::swap(s.scenes[0], s.scenes[1]);
             // Start: Intro at 0, Verse at kBar. After both swaps: Verse at 0, Intro at kBar.
             // Index 1 still exists but now names another scene, so committing by index alone
             // would rename Intro.
             std::swap(s.scenes[0].start, s.scenes[1].start);
             cx.notify();
         },
         "Bridge", std::nullopt},
        {"removed",
         [](Session& s, auto& cx) {
             // Removes Verse, the last scene, so index 1 lies past the end of the list and must be
             // checked before the name is read.
             s.scenes.pop_back();
             cx.notify();
         },
         "Bridge", std::nullopt},
    };
    for (const Case& c : cases) {
        Launcher l(SessionBuilder().lane(1, "A").scene("Intro", 0).scene("Verse", kBar).build());
        l.edit_view([&](SessionView& v, SessionView::Cx& cx) { v.begin_rename(1, l.h.tw().window(), cx); });
        if (c.typed != nullptr)
            l.view().scene_name_field.update(
                l.h.app(), [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(c.typed, fcx); });
        if (c.meanwhile) {
            l.h.edit_session(c.meanwhile);
            l.h.draw();
            // The field is no longer drawn; a submit that still arrives ends the rename.
            EXPECT_FALSE(l.h.tw().bounds(gui::ElementId("scene-rename", 1))) << c.what;
            // Enter cannot be used, as the field is no longer on screen to receive it. Emitting
            // the field's event directly reproduces a submit that was already on its way when the
            // scene changed.
            l.view().scene_name_field.update(l.h.app(), [](TextField& f, gui::Context<TextField>& fcx) {
                fcx.emit(TextFieldEvent{f.value()});
            });
            l.h.settle();
            l.h.draw();
        } else {
            EXPECT_TRUE(l.h.tw().bounds(gui::ElementId("scene-rename", 1))) << c.what;
            l.key("enter");
        }
        // Holds in every case: the rename ends whether or not its text was accepted, so a stale
        // one never stays open.
        EXPECT_FALSE(l.view().rename) << c.what;
        EXPECT_FALSE(l.h.tw().bounds(gui::ElementId("scene-rename", 1))) << c.what;
        const auto sent = l.sent<actions::RenameScene>();
        if (!c.sent) {
            EXPECT_TRUE(sent.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].scene, 1u) << c.what;
        EXPECT_EQ(*sent[0].name, *c.sent) << c.what;
    }
}

TEST(SceneRenameInPlace, APressOutsideTheFieldDiscardsItAndTheLaunchButtonIsInertMeanwhile) {
    Launcher l(five_states());
    l.edit_view([&](SessionView& v, SessionView::Cx& cx) { v.begin_rename(0, l.h.tw().window(), cx); });
    // The row holds clips, but its scene is being renamed: the launch button is inert.
    const gui::ElementId launch("scene-launch", 0);
    // The cursor is what tells a live button from an inert one here. The same button is checked
    // again after the rename closes, when the pointing hand must be back.
    EXPECT_NE(l.h.tw().cursor(launch), gui::Cursor::PointingHand);
    l.view().scene_name_field.update(
        l.h.app(), [](TextField& f, gui::Context<TextField>& fcx) { f.fill("Typed", fcx); });
    // The press lands on the header bar, which is outside the field. It discards the typed text,
    // unlike Enter, which commits it.
    l.click(gui::ElementId("session-bar"));
    EXPECT_FALSE(l.view().rename);
    EXPECT_TRUE(l.view().focus_handle.is_focused(l.h.tw().window()));
    EXPECT_EQ(l.h.tw().cursor(launch), gui::Cursor::PointingHand);
    EXPECT_TRUE(l.sent<actions::RenameScene>().empty());
    EXPECT_EQ(l.h.session().scenes[0].name, "Intro");

    // Past the scene list nothing opens.
    l.edit_view([&](SessionView& v, SessionView::Cx& cx) { v.begin_rename(3, l.h.tw().window(), cx); });
    EXPECT_FALSE(l.view().rename);
}

// ---- launches through the real session and transport

TEST(SessionViewLaunches, AQueuedLaunchCountsDownFiresAndMarksTheSlotItReplaces) {
    Launcher l(SessionBuilder()
                   .lane(1, "A")
                   .scene("Intro", 0)
                   .scene("Verse", kBar)
                   .slot(1, 0, clip(11, "One", kBar))
                   .slot(1, 1, clip(12, "Two", kBar))
                   .build());
    // The launch is set to fire at 96000 with the position at 0, which leaves 96000 / 24000 = 4
    // beats on the slot.
    l.h.edit_session(
        [](Session& s, gui::Context<Session>& cx) { s.launch_slot(1, 0, Samples{kBar}, 0, cx); });
    l.h.draw();
    EXPECT_EQ(l.text(slot_id(1, 0)), "◦\nOne\n4");
    // Half a bar on, 48000 samples remain, so the count falls to 2. The number follows the
    // transport's position; nothing in the session has changed.
    l.h.engine_at(kBar / 2, true);
    l.h.draw();
    EXPECT_EQ(l.text(slot_id(1, 0)), "◦\nOne\n2");

    l.h.engine_at(kBar + 10, true);
    // Moving the position past the line does not start the slot by itself. This call turns the due
    // launch into the playing slot, after which the number is the clip's length again, 1 bar.
    l.h.edit_session(
        [&](Session& s, gui::Context<Session>& cx) { (void)s.settle_launches(Samples{kBar + 10}, cx); });
    l.h.draw();
    EXPECT_EQ(l.text(slot_id(1, 0)), "▶\nOne\n1");

    l.h.edit_session(
        [](Session& s, gui::Context<Session>& cx) { s.launch_slot(1, 1, Samples{2 * kBar}, kBar + 10, cx); });
    l.h.draw();
    // These glyphs take three bytes each in UTF-8, so substr(0, 3) is exactly the first character.
    // Track 1 now has a playing slot that will be replaced and a queued one that will replace it.
    EXPECT_EQ(l.text(slot_id(1, 0)).substr(0, 3), "■");
    EXPECT_EQ(l.text(slot_id(1, 1)).substr(0, 3), "◦");

    // The queued slot and the playing one both take the launch back, for their own track.
    l.click(slot_id(1, 1));
    EXPECT_FALSE(l.h.session().track(1)->pending_launch) << "the take-back reaches the session";
    // The first click has already taken the launch back, so it is queued again; without it the
    // playing slot would be drawn as simply playing, and a click would switch the source instead.
    l.h.edit_session(
        [](Session& s, gui::Context<Session>& cx) { s.launch_slot(1, 1, Samples{2 * kBar}, kBar + 10, cx); });
    l.h.draw();
    l.click(slot_id(1, 0));
    ASSERT_EQ(l.log->size(), 2u);
    EXPECT_TRUE(l.log->at(0)->equals(*gui::boxed(on_track<actions::CancelQueuedLaunch>(1))));
    EXPECT_TRUE(l.log->at(1)->equals(*gui::boxed(on_track<actions::CancelQueuedLaunch>(1))));
}

// Through the root's routes: a slot clicked while the transport plays waits for the next bar line.
TEST(SessionViewLaunches, ASlotClickedWhilePlayingQueuesOnTheNextBarLine) {
    Launcher l(SessionBuilder().lane(1, "A").scene("Intro", 0).slot(1, 0, clip(11, "One", kBar)).build());
    // Ten samples into bar 2, so that the next bar line is 2 * kBar and not the one just passed.
    // The quantum is left at the transport's own starting value.
    l.h.engine_at(kBar + 10, true);
    l.h.draw();
    l.click(slot_id(1, 0));
    ASSERT_EQ(l.sent<actions::LaunchSlot>().size(), 1u);
    const auto& pending = l.h.session().track(1)->pending_launch;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->at, Samples{2 * kBar});
    // The clicked slot is pending only: playing_slot stays empty until the launch is settled at
    // its line.
    EXPECT_FALSE(l.h.session().track(1)->playing_slot) << "nothing plays before the line";
}

}  // namespace
}  // namespace velmora::ui
