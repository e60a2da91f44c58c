// The transport, locate and history commands routed through a project window's root, the
// toolbar's transport keys and counter, and what every transport, history, parameter and
// keyboard-note command leaves behind it in the history and the ledger.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "model/editing/editor.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/launch_quantum.hpp"
#include "model/transport/testing/fake_transport_session.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;

// Ten seconds at 48 kHz, or the start of bar 6 at 120 BPM in 4/4. It has to differ from 0, where
// the setups make their own edits, and it lies past the last clip edge of two_clips at 144000.
constexpr std::uint64_t kPlayhead = 480000;

// One lane with clips over [0, 48000) and [96000, 144000), and scenes at 0 and 192000.
Session two_clips() {
    // Lane 2 is also the track whose volume the parameter cases move. The gap between the clips
    // gives four distinct edges, 0, 48000, 96000 and 144000, and the second scene at 192000
    // coincides with none of them.
    return SessionBuilder()
        .lane(2, "Bass")
        .clip(2, audio_clip(10, 0, 48000))
        .clip(2, audio_clip(11, 96000, 48000))
        .scene("Verse", 0)
        .scene("Chorus", 192000)
        .build();
}

WorkspaceOptions with_session(Session s) {
    WorkspaceOptions o;
    o.session = std::move(s);
    return o;
}

// The playback commands that move or start and stop the transport, in order.
std::vector<std::string> moves(const WorkspaceHarness& h) {
    // Whole log lines are kept, so a comparison checks the sample in "Locate 48000" as well as the
    // command. Commands with other prefixes are dropped and cannot disturb the expected lists.
    std::vector<std::string> out;
    for (auto& line : h.backend->log()) {
        const std::string_view l = line;
        if (l.starts_with("Play") || l.starts_with("Stop") || l.starts_with("TogglePlay") ||
            l.starts_with("Locate") || l.starts_with("Pause"))
            out.push_back(line);
    }
    return out;
}

using Lines = std::vector<std::string>;

// The clock belongs to the editor, so it is changed there and leaves the session as it was. Tests
// set it before the counter edit begins, because it decides how the typed text is read.
void set_clock(WorkspaceHarness& h, Clock clock) {
    h.edit_editor([clock](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(clock, cx); });
}

// A track added at sample 0, so that a later ledger entry at the playhead is told apart from
// its own.
void add_track(WorkspaceHarness& h) {
    h.edit_session(
        [](Session& s, gui::Context<Session>& cx) { (void)s.add_track(TrackTemplate::Audio, 0, cx); });
}

// Reads the counter afresh from the window at each call, so an expectation placed after a route
// sees the state that route left.
const TimecodeInput& counter(WorkspaceHarness& h) { return h.w().counter.read(h.app()); }

// A press and release on the counter: it starts editing.
void start_counter_edit(WorkspaceHarness& h) {
    const gui::Point at = h.tw().centre("counter-field");
    h.tw().mouse_down(at);
    h.tw().mouse_up(at);
    h.settle();
}

// The action carries its own text, independent of what the field holds. A test can therefore
// commit a reading without typing it, and can tell the submitted text from the text still on
// display.
gui::BoxedAction locate_timecode(std::string text) {
    actions::LocateTimecode a;
    a.text = std::move(text);
    return gui::boxed(std::move(a));
}

// Default-constructs the action, lets the caller fill in its fields and boxes it. A has to be
// named at the call, since it cannot be deduced from a lambda; naming it also lets the lambda take
// auto&.
template <class A>
gui::BoxedAction with(std::function<void(A&)> set) {
    A a;
    set(a);
    return gui::boxed(std::move(a));
}

// ---- what every command leaves behind

// What a routed command may leave: nothing; one history record with its ledger entry at the
// playhead; an undo step (the record moves to the redo list, its ledger entry at the
// playhead); or one parameter edit the transport applied at the playhead.
enum class Leaves { Nothing, Record, UndoStep, ParamEdit };

// Each case runs in a fresh window: the setup prepares it, a snapshot is taken, the action is
// routed through the root, and the difference is checked against the Leaves value. A new command
// of these kinds needs a row here, including rows for the states in which it has nothing to do.
TEST(TransportRoutes, EveryRouteLeavesOneRecordAtThePlayheadOrNothing) {
    const ParamRef volume = ParamRef::track_volume(2);
    const auto stopped = [](WorkspaceHarness& h) { h.engine_at(kPlayhead); };
    const auto playing = [](WorkspaceHarness& h) { h.engine_at(kPlayhead, true); };
    // The track is added at sample 0 and the engine is moved afterwards, so an undo entry stamped
    // kPlayhead can come from the routed command but not from the setup.
    const auto with_history = [](WorkspaceHarness& h) {
        add_track(h);
        h.engine_at(kPlayhead);
    };
    // The undo is made at sample 0 for the same reason: the ledger already ends with an undo
    // entry, and the position tells the redo's entry from it.
    const auto with_redo = [](WorkspaceHarness& h) {
        add_track(h);
        h.edit_session([](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
        h.engine_at(kPlayhead);
    };
    // Lane 2 is put in Write mode before the engine reports that it is playing, so the transport
    // already finds the mode when playback begins.
    const auto writing = [](WorkspaceHarness& h) {
        h.transport_session->modes[2] = AutomationMode::Write;
        h.engine_at(kPlayhead, true);
    };
    const auto editing_counter = [](WorkspaceHarness& h) {
        h.engine_at(kPlayhead);
        start_counter_edit(h);
    };
    // A track volume move. With touch set it is expected to apply one edit at once while stopped,
    // but to add none at the moment of the move during a write pass.
    const auto move = [volume](bool touch) {
        return with<actions::MoveParam>([volume, touch](actions::MoveParam& a) {
            a.param = volume;
            a.value = 40000;
            a.touch = touch;
        });
    };
    // One generic lambda serves both device card actions, since MoveControlParam and
    // CommitControlParam share the param and value fields. The move is expected to leave no edit
    // and the commit exactly one, so a drag ends in a single edit.
    const auto control = [volume]<class A>(A a) {
        a.param = volume;
        a.value = 30000;
        return gui::boxed(std::move(a));
    };
    // A note from the on-screen piano, pressed or let go. The release is also routed without an
    // earlier press, which must be harmless to the history.
    const auto key = [](bool pressed) {
        return with<actions::SetKeyboardNote>([pressed](actions::SetKeyboardNote& a) {
            a.key = live::PointerKey{live::PianoKey{Pitch{60, 0}}};
            a.pressed = pressed;
        });
    };
    struct Case {
        const char* name;
        std::function<void(WorkspaceHarness&)> setup;
        gui::BoxedAction action;
        Leaves leaves;
    };
    // The names go into the failure trace, so they should stay distinct. Several commands appear
    // twice, once where they act and once where they have nothing to act on, such as undo with and
    // without a history.
    const Case cases[] = {
        {"start while playing", playing, actions::StartPlayback::boxed(), Leaves::Nothing},
        {"start", stopped, actions::StartPlayback::boxed(), Leaves::Nothing},
        {"stop while stopped", stopped, actions::StopPlayback::boxed(), Leaves::Nothing},
        {"stop", playing, actions::StopPlayback::boxed(), Leaves::Nothing},
        {"toggle playback", stopped, actions::TogglePlayback::boxed(), Leaves::Nothing},
        {"record with nothing armed", stopped, actions::ToggleRecord::boxed(), Leaves::Nothing},
        {"loop", stopped, actions::ToggleLoopPlayback::boxed(), Leaves::Nothing},
        {"return to start", stopped, actions::ReturnToStart::boxed(), Leaves::Nothing},
        {"launch quantum", stopped, actions::CycleLaunchQuantum::boxed(), Leaves::Nothing},
        {"locate", stopped, with<actions::LocatePlayhead>([](auto& a) { a.at = Samples{1000}; }),
         Leaves::Nothing},
        {"next edge past the last", stopped, actions::LocateNextClipEdge::boxed(), Leaves::Nothing},
        {"previous edge", stopped, actions::LocatePreviousClipEdge::boxed(), Leaves::Nothing},
        {"scene past the list", stopped, with<actions::LocateToScene>([](auto& a) { a.scene = 2; }),
         Leaves::Nothing},
        {"scene", stopped, with<actions::LocateToScene>([](auto& a) { a.scene = 1; }), Leaves::Nothing},
        {"counter text that does not read", editing_counter, locate_timecode("0"), Leaves::Nothing},
        {"counter text", editing_counter, locate_timecode("2"), Leaves::Nothing},
        {"counter cancelled", editing_counter, actions::CancelTimecodeEdit::boxed(), Leaves::Nothing},
        {"undo with nothing to undo", stopped, actions::Undo::boxed(), Leaves::Nothing},
        {"undo", with_history, actions::Undo::boxed(), Leaves::UndoStep},
        {"redo with nothing to redo", with_history, actions::Redo::boxed(), Leaves::Nothing},
        {"redo", with_redo, actions::Redo::boxed(), Leaves::Record},
        {"fader move while stopped", stopped, move(true), Leaves::ParamEdit},
        {"fader move while writing", writing, move(true), Leaves::Nothing},
        {"release with no pass", stopped,
         with<actions::ReleaseParam>([volume](auto& a) { a.param = volume; }), Leaves::Nothing},
        {"device card move while stopped", stopped, control(actions::MoveControlParam{}), Leaves::Nothing},
        {"device card commit while stopped", stopped, control(actions::CommitControlParam{}),
         Leaves::ParamEdit},
        {"device card commit while writing", writing, control(actions::CommitControlParam{}),
         Leaves::ParamEdit},
        {"piano key", stopped, key(true), Leaves::Nothing},
        {"piano key not sounding let go", stopped, key(false), Leaves::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A window of its own for each case keeps one case's history, modes and counter edit out
        // of the next.
        WorkspaceHarness h(with_session(two_clips()));
        c.setup(h);
        // Taken after the setup, so the setup's own records and ledger entries count as already
        // there.
        const auto before = h.trace();
        // Parameter edits are counted apart from the trace, which does not include them: the
        // ParamEdit branch expects an unchanged trace together with one more edit.
        const std::size_t edits = h.transport_session->edits.size();
        const std::size_t redo = h.session().redo_stack.size();
        // Taken is expected even where nothing happens, such as undo on an empty history: the root
        // claims the command instead of passing it on. The clone leaves the table's own action in
        // place.
        EXPECT_EQ(h.route(c.action.clone()), gui::Dispatched::Taken);
        switch (c.leaves) {
            case Leaves::Nothing:
                EXPECT_TRUE(h.left_no_trace(before));
                EXPECT_EQ(h.transport_session->edits.size(), edits);
                break;
            case Leaves::Record: EXPECT_TRUE(h.left_one_record_at(before, kPlayhead)); break;
            case Leaves::UndoStep:
                // The undo stack shrinks while the ledger grows: undoing takes the record away but
                // is itself logged. With with_history the stack goes from one record to none and
                // the redo list from none to one.
                EXPECT_EQ(h.session().undo_stack.size(), before.undo - 1);
                EXPECT_EQ(h.session().redo_stack.size(), redo + 1);
                // Asserted, not just expected, because the next line reads back() of the ledger. A
                // failure here ends the whole test, so later cases are not run.
                ASSERT_EQ(h.session().ledger.size(), before.ledger + 1);
                EXPECT_EQ(h.session().ledger.back().at, kPlayhead);
                EXPECT_EQ(h.trace().status, before.status);
                break;
            case Leaves::ParamEdit:
                // The edit goes to the transport session and not through the history, so the trace
                // has to stay the same while the edit count rises by one.
                EXPECT_TRUE(h.left_no_trace(before));
                ASSERT_EQ(h.transport_session->edits.size(), edits + 1);
                // The third element of the recorded edit is its sample position, which has to be
                // the playhead and not 0.
                EXPECT_EQ(std::get<2>(h.transport_session->edits.back()), kPlayhead);
                break;
        }
    }
}

// ---- playing and stopping

TEST(TransportRoutes, StartNeverStopsAndStopNeverStarts) {
    struct Case {
        const char* name;
        bool playing;
        gui::BoxedAction action;
        Lines sent;
    };
    // Start and stop are sent as plain "Play" and "Stop" even when the engine is already in that
    // state, so repeating them cannot flip it. Only the toggle command is sent as "TogglePlay".
    const Case cases[] = {
        {"start while playing", true, actions::StartPlayback::boxed(), {"Play"}},
        {"stop while stopped", false, actions::StopPlayback::boxed(), {"Stop"}},
        {"toggle while playing", true, actions::TogglePlayback::boxed(), {"TogglePlay"}},
        {"return to start while playing", true, actions::ReturnToStart::boxed(), {"Locate 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceHarness h;
        h.engine_at(kPlayhead, c.playing);
        // Cleared after the engine is placed, so the comparison covers the routed command alone.
        h.backend->clear_log();
        h.route(c.action.clone());
        EXPECT_EQ(moves(h), c.sent);
        // The transport's state follows the engine's report alone.
        EXPECT_EQ(h.transport().playing(), c.playing);
        EXPECT_EQ(h.transport().position(), kPlayhead);
    }
}

// Unlike playing(), both of these change as soon as the command is routed, with no engine report
// in between.
TEST(TransportRoutes, LoopAndLaunchQuantumStepTheTransport) {
    WorkspaceHarness h;
    h.route(actions::ToggleLoopPlayback{});
    EXPECT_TRUE(h.transport().looping());
    h.route(actions::ToggleLoopPlayback{});
    EXPECT_FALSE(h.transport().looping());

    const transport::LaunchQuantum start = h.transport().launch_quantum();
    h.route(actions::CycleLaunchQuantum{});
    EXPECT_NE(h.transport().launch_quantum(), start);
    // One step above and three here make four, which must land on the starting value again. A
    // launch quantum added to the cycle changes that count, so this loop has to follow it.
    for (int i = 0; i < 3; ++i) h.route(actions::CycleLaunchQuantum{});
    EXPECT_EQ(h.transport().launch_quantum(), start);
}

// ---- locating

TEST(TransportRoutes, ClipEdgesAreStrictlyAfterOrBeforeThePlayhead) {
    struct Case {
        std::uint64_t at;
        bool next;
        Lines sent;
    };
    // The edges are 0, 48000, 96000 and 144000, and the comparison is strict: from 96000 the next
    // is 144000, not 96000 itself. From 144000 nothing is sent, although a scene lies at 192000,
    // because scenes are not clip edges.
    const Case cases[] = {
        {96000, true, {"Locate 144000"}},  // on a clip start: the boundary after it
        {96000, false, {"Locate 48000"}},  //
        {50000, true, {"Locate 96000"}},   // between clips
        {48000, false, {"Locate 0"}},      // on a clip end
        {144000, true, {}},                // past the last boundary
        {0, false, {}},                    // before the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.at) + (c.next ? " next" : " previous"));
        WorkspaceHarness h(with_session(two_clips()));
        h.engine_at(c.at);
        h.backend->clear_log();
        if (c.next) {
            h.route(actions::LocateNextClipEdge{});
        } else {
            h.route(actions::LocatePreviousClipEdge{});
        }
        // An empty list means that no locate is sent at all, not one to the current position.
        EXPECT_EQ(moves(h), c.sent);
    }
}

// Scene indices count from 0, so 1 is "Chorus" at 192000 and 2, equal to the number of scenes, is
// the first index out of range. The final comparison holds both the order and the absence of a
// third locate.
TEST(TransportRoutes, ScenesAndPlainPositionsLocateAsGiven) {
    WorkspaceHarness h(with_session(two_clips()));
    h.backend->clear_log();
    h.route(with<actions::LocateToScene>([](auto& a) { a.scene = 1; }));
    h.route(with<actions::LocateToScene>([](auto& a) { a.scene = 2; }));  // the scene count: nothing
    // Far past the session's end: neither clamped nor snapped.
    h.route(with<actions::LocatePlayhead>([](auto& a) { a.at = Samples{987654321}; }));
    EXPECT_EQ(moves(h), (Lines{"Locate 192000", "Locate 987654321"}));
    // Locating changes nothing in the document.
    EXPECT_TRUE(h.session().undo_stack.empty());
}

// ---- the counter

TEST(TransportRoutes, CounterTextsReadInTheCountersMode) {
    // One hour in samples at 48 kHz, used as the timecode start. A typed "01:00:01:00" less this
    // hour leaves one second, sample 48000.
    constexpr std::uint64_t hour = 3600 * 48000;
    struct Case {
        Clock mode;
        std::uint64_t tc_start;
        const char* text;
        std::optional<std::uint64_t> located;
    };
    // Digits alone are filled with zeros on the left to eight and split in pairs: "1000" becomes
    // 00:00:10:00, ten seconds or 480000, while "10:0" counts as 100 and becomes 00:00:01:00, or
    // 48000. A reading before the timecode start goes to sample 0 and is not refused.
    const Case cases[] = {
        {Clock::Timecode, 0, "1000", 480000},               // digits alone: padded, two a group
        {Clock::Timecode, 0, "00:00:10:00", 480000},        //
        {Clock::Timecode, 0, "0:0:10:0", 480000},           // short groups
        {Clock::Timecode, 0, "00:00:10:25", std::nullopt},  // frames at the frame rate
        {Clock::Timecode, 0, "00:60:00:00", std::nullopt},  // minutes past 59
        {Clock::Timecode, 0, "10:00", 480000},              // four digits as the counter shows them
        {Clock::Timecode, 0, "10:0", 48000},                // three digits: padded on the left
        {Clock::Timecode, 0, "1:2", std::nullopt},      // neither digits alone, typed pairs nor four groups
        {Clock::Timecode, hour, "00:59:00:00", 0},      // before the timecode start
        {Clock::Timecode, hour, "01:00:01:00", 48000},  //
        {Clock::Samples, 0, " 48000 ", 48000},          // read without the spaces
        {Clock::Samples, 0, "48k", std::nullopt},       //
        {Clock::Bars, 0, "3", 192000},                  // 120 BPM in 4/4: two bars in
        {Clock::Time, 0, "0:01.5", 72000},              //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WorkspaceHarness h(with_session(SessionBuilder()
                                            .with([&](Session& s) {
                                                // At 25 frames a second the frame group runs from 0
                                                // to 24, which is why "00:00:10:25" does not read.
                                                s.frame_rate = 25.0;
                                                s.tc_start = Samples{c.tc_start};
                                            })
                                            .build()));
        set_clock(h, c.mode);
        // The playhead already stands at 480000, so the cases that expect "Locate 480000" also
        // show that a locate to the current position is still sent.
        h.engine_at(kPlayhead);
        start_counter_edit(h);
        h.backend->clear_log();
        h.route(locate_timecode(c.text));
        // A text that does not read has no expected position: nothing may be sent, and the next
        // check wants the counter still editing so that the text can be corrected.
        EXPECT_EQ(moves(h), c.located ? Lines{"Locate " + std::to_string(*c.located)} : Lines{});
        EXPECT_EQ(counter(h).editing, !c.located);
    }
}

// Routes a bad reading and then a good one in the same edit, which shows that the failed attempt
// leaves the counter fit to accept the second.
TEST(TransportRoutes, ACommittedReadingEndsTheEditAndFocusesTheCentreView) {
    WorkspaceHarness h(with_session(SessionBuilder().with([](Session& s) { s.frame_rate = 25.0; }).build()));
    set_clock(h, Clock::Timecode);
    start_counter_edit(h);
    ASSERT_TRUE(counter(h).editing);
    ASSERT_TRUE(counter(h).focus.is_focused(h.tw().window()));
    // Counting begins after the edit has started, so notifications from starting it are not
    // included. The bad reading must cause none; the good one must cause at least one.
    int notified = 0;
    const auto watch =
        h.app().observe(h.workspace(), [&](const gui::Entity<Workspace>&, gui::App&) { ++notified; });

    // Frames at the frame rate: the edit stays, focus stays, nothing moves.
    const std::string typed = counter(h).value();
    h.backend->clear_log();
    h.route(locate_timecode("00:00:10:25"));
    EXPECT_TRUE(counter(h).editing);
    EXPECT_EQ(counter(h).value(), typed);
    EXPECT_TRUE(counter(h).focus.is_focused(h.tw().window()));
    EXPECT_TRUE(moves(h).empty());
    EXPECT_EQ(notified, 0);

    // Four digits: ten seconds. The counter shows where the transport was sent before the
    // engine reports it.
    h.route(locate_timecode("1000"));
    EXPECT_EQ(moves(h), Lines{"Locate 480000"});
    EXPECT_FALSE(counter(h).editing);
    EXPECT_EQ(counter(h).value(), "00:00:10:00");
    EXPECT_EQ(counter(h).selection.start, 0u);
    EXPECT_EQ(counter(h).selection.end, 0u);
    EXPECT_TRUE(h.w().edit_view.read(h.app()).focus_handle.is_focused(h.tw().window()));
    EXPECT_GE(notified, 1);
    // The engine's report agrees with the position already shown, so its arrival must not alter
    // the display.
    h.engine_at(480000);
    EXPECT_EQ(counter(h).value(), "00:00:10:00");
}

// Goes through the field and its key bindings instead of routing the action directly, so it also
// covers how Enter and Escape reach the commands.
TEST(TransportRoutes, TypingIntoTheCounterLocatesOnEnterAndEscapeGivesUp) {
    WorkspaceHarness h(with_session(SessionBuilder().with([](Session& s) { s.frame_rate = 25.0; }).build()));
    set_clock(h, Clock::Timecode);
    start_counter_edit(h);
    // Selects the reading on display, so the committed text replaces it and is not inserted into
    // it.
    h.tw().key("cmd-a");
    h.tw().ime_commit("1000");
    h.backend->clear_log();
    h.tw().key("enter");
    h.settle();
    EXPECT_EQ(moves(h), Lines{"Locate 480000"});
    EXPECT_FALSE(counter(h).editing);
    EXPECT_EQ(counter(h).value(), "00:00:10:00");
    EXPECT_TRUE(h.w().edit_view.read(h.app()).focus_handle.is_focused(h.tw().window()));

    start_counter_edit(h);
    h.tw().ime_commit("2");
    h.tw().key("escape");
    h.settle();
    EXPECT_FALSE(counter(h).editing);
    // The log is not cleared after the first half, so this single line shows that Escape sent no
    // second locate for the "2" typed above.
    EXPECT_EQ(moves(h), Lines{"Locate 480000"});
    EXPECT_TRUE(h.w().edit_view.read(h.app()).focus_handle.is_focused(h.tw().window()));
}

// "48000" reads well in samples, so the failed send is the one reason for the edit to stay open.
// The counter must close on a send that succeeded, not merely on a text that read.
TEST(TransportRoutes, ARefusedLocateLeavesTheCounterEditing) {
    WorkspaceHarness h;
    set_clock(h, Clock::Samples);
    start_counter_edit(h);
    // Armed last, because it applies to the next send whatever that is; an earlier call could
    // spend the failure on the setup.
    h.backend->fail_next_send("engine gone");
    h.route(locate_timecode("48000"));
    EXPECT_TRUE(counter(h).editing);
    EXPECT_TRUE(counter(h).focus.is_focused(h.tw().window()));
}

TEST(TransportRoutes, CancellingTheCounterEditFocusesTheViewOnScreen) {
    WorkspaceHarness h;
    // Shown before the edit begins, so that focus has to go to the mix view. Were the edit view on
    // screen, a cancel that focused it regardless would pass unnoticed.
    h.route(actions::ShowMixView{});
    start_counter_edit(h);
    ASSERT_TRUE(counter(h).editing);
    h.backend->clear_log();
    h.route(actions::CancelTimecodeEdit{});
    EXPECT_FALSE(counter(h).editing);
    EXPECT_EQ(counter(h).selection.start, 0u);
    EXPECT_EQ(counter(h).selection.end, 0u);
    EXPECT_TRUE(h.w().mix_view.read(h.app()).focus_handle.is_focused(h.tw().window()));
    EXPECT_TRUE(moves(h).empty());
}

// A key as the platform delivers it while the counter has the focus: its name and the
// characters it types.
void press(WorkspaceHarness& h, std::string_view keystroke, std::string text) {
    // An assertion in a helper returns from the helper alone: with an unknown key name the press
    // is skipped and the test runs on, already marked as failed.
    const auto parsed = gui::parse_keystroke(keystroke);
    ASSERT_TRUE(parsed.has_value()) << keystroke;
    h.tw().window().key_down({*parsed, false, std::move(text)});
    h.tw().window().key_up({*parsed});
    h.settle();
}

// Sends one key at a time, unlike the single text commit above, so the field's handling of each
// character shows: digits are grouped in pairs for timecode, and the letter and the space are
// dropped for samples.
TEST(TransportRoutes, KeysTypedIntoTheCounterLocateOnEnter) {
    struct Key {
        const char* keystroke;
        const char* text;
    };
    struct Case {
        const char* name;
        Clock clock;
        std::vector<Key> keys;
        std::string typed;
        Lines located;
        std::string shown;
    };
    // In bars, "3|2" is two whole bars of 96000 samples plus one beat of 24000, giving 216000.
    // After Enter the field shows the full reading "3|2|000", not the short form that was typed.
    const Case cases[] = {
        {"timecode from the main row",
         Clock::Timecode,
         {{"1", "1"}, {"0", "0"}, {"0", "0"}, {"0", "0"}},
         "10:00",
         Lines{"Locate 480000"},
         "00:00:10:00"},
        {"bars with a shifted bar",
         Clock::Bars,
         {{"3", "3"}, {"shift-\\", "|"}, {"2", "2"}},
         "3|2",
         Lines{"Locate 216000"},
         "3|2|000"},
        {"samples past letters and a space",
         Clock::Samples,
         {{"4", "4"}, {"a", "a"}, {"8", "8"}, {"space", " "}, {"0", "0"}, {"0", "0"}, {"0", "0"}},
         "48000",
         Lines{"Locate 48000"},
         "48000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceHarness h(
            with_session(SessionBuilder().with([](Session& s) { s.frame_rate = 25.0; }).build()));
        set_clock(h, c.clock);
        start_counter_edit(h);
        h.tw().key("cmd-a");
        h.backend->clear_log();
        for (const Key& k : c.keys) press(h, k.keystroke, k.text);
        // Checked before Enter, since a successful locate rewrites the field and would hide how
        // the typed keys were filtered and grouped.
        EXPECT_EQ(counter(h).value(), c.typed);
        EXPECT_TRUE(counter(h).editing);
        // Nothing typed reached the window's bindings (space would have started playback).
        EXPECT_TRUE(moves(h).empty());
        press(h, "enter", "");
        EXPECT_EQ(moves(h), c.located);
        EXPECT_FALSE(counter(h).editing);
        EXPECT_EQ(counter(h).value(), c.shown);
    }
}

// No engine report arrives between the edit and Escape, so the counter has to rebuild its text
// from the playhead it already knows. A bar lasts 96000 samples, so 480000 is five bars in and
// reads "6|1|000".
TEST(TransportRoutes, EscapeFromAMangledCounterShowsThePlayheadAgain) {
    WorkspaceHarness h;
    h.engine_at(kPlayhead);
    ASSERT_EQ(counter(h).value(), "6|1|000");
    start_counter_edit(h);
    h.tw().key("end");
    h.tw().key("backspace");
    h.tw().key("backspace");
    ASSERT_EQ(counter(h).value(), "6|1|0");
    h.tw().key("escape");
    h.settle();
    EXPECT_FALSE(counter(h).editing);
    EXPECT_EQ(counter(h).value(), "6|1|000");
}

// The engine reports its position once, before the change, so the new reading must come from the
// session's change alone. A counter that refreshed only on engine reports would keep the old text
// while stopped.
TEST(TransportRoutes, TheCounterFollowsTheSessionsTimingAtAStandingPlayhead) {
    // 14.445 s at the default 120 BPM, 4/4 and 48 kHz.
    constexpr std::uint64_t kStanding = 693360;
    struct Case {
        const char* name;
        Clock clock;
        std::function<void(ProjectSettings&)> change;
        std::string before;
        std::string after;
    };
    // 14.445 s at 120 BPM is 28.89 beats: seven bars of four and 0.89 of a beat, 854 of 960, so
    // "8|1|854". In 3/4 the same 28 whole beats are nine bars and one beat, "10|2|854". At 60 BPM
    // there are 14.445 beats, three bars, two beats and 427 of 960, "4|3|427".
    const Case cases[] = {
        {"meter", Clock::Bars, [](ProjectSettings& p) { p.meter = *Meter::parse("3/4"); }, "8|1|854",
         "10|2|854"},
        {"tempo", Clock::Bars, [](ProjectSettings& p) { p.tempo = Tempo::from(60); }, "8|1|854", "4|3|427"},
        {"timecode start", Clock::Timecode, [](ProjectSettings& p) { p.tc_start = Samples{48000 * 3600}; },
         "00:00:14:13", "01:00:14:13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceHarness h;
        set_clock(h, c.clock);
        h.engine_at(kStanding);
        ASSERT_EQ(counter(h).value(), c.before);
        h.edit_session([&](Session& s, gui::Context<Session>& cx) {
            // Starts from the session's current settings, so the one field that the case sets is
            // the only difference applied.
            ProjectSettings settings = s.settings();
            c.change(settings);
            ASSERT_TRUE(s.try_apply(op::SetProjectSettings{std::move(settings)}, kStanding, cx).has_value());
        });
        EXPECT_EQ(counter(h).value(), c.after);
    }
}

// ---- the history

TEST(TransportRoutes, UndoAndRedoStepTheHistoryAtThePlayhead) {
    WorkspaceHarness h;
    add_track(h);
    // Read before the undo, which takes this record off the stack; the ledger texts below are
    // built from it.
    const std::string description = h.session().undo_stack.back().description;
    h.engine_at(kPlayhead);

    const std::size_t tracks = h.session().tracks.size();
    h.route(actions::Undo{});
    EXPECT_EQ(h.session().tracks.size(), tracks - 1);
    ASSERT_FALSE(h.session().ledger.empty());
    EXPECT_EQ(h.session().ledger.back().at, kPlayhead);
    EXPECT_EQ(h.session().ledger.back().text, "Undo: " + description);

    h.route(actions::Redo{});
    EXPECT_EQ(h.session().tracks.size(), tracks);
    EXPECT_EQ(h.session().ledger.back().at, kPlayhead);
    EXPECT_EQ(h.session().ledger.back().text, "Redo: " + description);

    // Nothing left to redo; then everything undone and once more: nothing changes, nothing shows.
    auto before = h.trace();
    h.route(actions::Redo{});
    EXPECT_TRUE(h.left_no_trace(before));
    // This undo empties the history, and the snapshot is taken after it, so the comparison covers
    // just the extra undo that finds nothing.
    h.route(actions::Undo{});
    before = h.trace();
    h.route(actions::Undo{});
    EXPECT_TRUE(h.left_no_trace(before));
    EXPECT_EQ(h.session().tracks.size(), tracks - 1);
}

// ---- the toolbar

TEST(TransportToolbar, KeysDispatchTheirCommandsAndTheCounterStartsEditing) {
    WorkspaceHarness h;
    h.engine_at(kPlayhead);
    h.backend->clear_log();
    // The keys answer the left button alone.
    for (const char* id : {"rtz", "play", "loop", "record"}) h.tw().click(id, gui::MouseButton::Right);
    h.settle();
    EXPECT_TRUE(moves(h).empty());
    EXPECT_FALSE(h.transport().looping());
    EXPECT_FALSE(h.transport().record_error().has_value());

    h.tw().click("rtz");
    h.settle();
    h.tw().click("play");
    h.settle();
    // The play key sends the toggle and not "Play", so the same key can also stop. The list also
    // fixes the order of the two clicks.
    EXPECT_EQ(moves(h), (Lines{"Locate 0", "TogglePlay"}));
    h.tw().click("loop");
    h.settle();
    EXPECT_TRUE(h.transport().looping());
    h.tw().click("record");
    h.settle();
    // Nothing is armed: the transport keeps the refusal for its own status text.
    EXPECT_TRUE(h.transport().record_error().has_value());
    // The refusal must stay out of the window's status message, so the two are checked separately.
    EXPECT_FALSE(h.w().status_message.has_value());

    start_counter_edit(h);
    EXPECT_TRUE(counter(h).editing);
    EXPECT_TRUE(counter(h).focus.is_focused(h.tw().window()));
}

}  // namespace
}  // namespace velmora::ui
