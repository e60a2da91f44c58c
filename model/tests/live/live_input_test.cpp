/*
 * Drives a LiveInput through a fake event input and a test app, and checks held notes, announced
 * events and what is sent to the monitor. Device events arrive through the fake input and show up
 * once the app has run until idle; they are announced but not sent back. Keyboard gestures go
 * through the fixture's update helper, change the held notes at once and are both monitored and
 * announced. The fixture's subscriptions collect announcements and count notifications, so those
 * are checked after the app has run.
 */
#include "model/live/live_input.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/fake_event_input.hpp"

namespace velmora::live {
namespace {

// The velocity level is fixed at 40000, so tests tell events apart by reference, pitch and source
// alone.
LiveEvent on(std::uint32_t note, std::uint8_t key, std::uint32_t source) {
    return LiveEvent{LiveNoteOn{VoiceId{0}, Level{40000}, note, Pitch{key, 0}, source}};
}
LiveEvent off(std::uint32_t note, std::uint32_t source) {
    return LiveEvent{LiveNoteOff{Level{0}, note, source}};
}

// Every test starts with two MIDI sources, ids 7 and 9, and a live input already listening to
// them. The callbacks capture this fixture and write to its members, so the subscriptions must not
// outlive it.
struct LiveFixture : ::testing::Test {
    std::shared_ptr<gui::TestClock> clock = std::make_shared<gui::TestClock>();
    gui::App app{clock};
    std::shared_ptr<FakeEventInput> input = std::make_shared<FakeEventInput>();
    gui::Entity<LiveInput> live;
    std::vector<LiveEvent> announced;
    int notified = 0;
    gui::Subscription events_sub;
    gui::Subscription notify_sub;

    // Kept apart from SetUp so that a test can drop the live input and build a second one on the
    // same fake input. Assigning the subscriptions replaces the earlier ones, while the announced
    // list and the counter carry on.
    void start() {
        live = LiveInput::create(input, app);
        events_sub =
            app.subscribe<LiveInputEvent>(live, [this](const gui::Entity<LiveInput>&, const LiveInputEvent& e,
                                                       gui::App&) { announced.push_back(e.event); });
        notify_sub = app.observe(live, [this](const gui::Entity<LiveInput>&, gui::App&) { ++notified; });
    }
    void SetUp() override {
        input->set_sources({InputSource{"Pad", 7, false}, InputSource{"Keys", 9, false}});
        start();
    }

    // Runs `f(live input, context)` as one update; an `f` answering yes or no runs through
    // the one update of with_through.
    template <class F>
    auto with(F f) {
        // Callables returning bool are passed on as a plain pointer plus a captureless function,
        // so they share the single update call in with_through. The pointer refers to the local f,
        // which stays alive because the update returns its result before this function ends.
        if constexpr (std::is_same_v<std::invoke_result_t<F&, LiveInput&, LiveInput::Cx&>, bool>) {
            return with_through(
                &f, [](void* g, LiveInput& l, LiveInput::Cx& cx) { return (*static_cast<F*>(g))(l, cx); });
        } else {
            return live.update(app, [&](LiveInput& l, LiveInput::Cx& cx) { return f(l, cx); });
        }
    }
    bool with_through(void* f, bool (*call)(void*, LiveInput&, LiveInput::Cx&)) {
        return live.update(app, [&](LiveInput& l, LiveInput::Cx& cx) { return call(f, l, cx); });
    }
    const LiveInput& state() { return live.read(app); }
};

TEST_F(LiveFixture, SourcesAreTheMidiSourcesThenTheTwoKeyboards) {
    const auto& s = state().sources();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], (InputSource{"Pad", 7, false}));
    EXPECT_EQ(s[1], (InputSource{"Keys", 9, false}));
    EXPECT_EQ(s[2], (InputSource{"Computer Keyboard", 4294967295u, true}));
    EXPECT_EQ(s[3], (InputSource{"Keyboard Window", 4294967294u, true}));
    EXPECT_EQ(state().octave(), 4);
    EXPECT_TRUE(state().held().empty());
}

TEST_F(LiveFixture, DeviceEventsAreHeldAnnouncedInOrderAndNotMonitored) {
    input->play(on(5, 64, 7));
    // Held notes are keyed by source and then reference, so this leaves one entry for {7, 5}, now
    // at pitch 65. With reference 6 from source 9 that makes two held notes.
    input->play(on(5, 65, 7));  // same reference replaces
    input->play(on(6, 60, 9));
    input->play(LiveEvent{LiveOther{{0xB0, 1, 64}, 3, 7}});
    app.run_until_idle();
    ASSERT_EQ(state().held().size(), 2u);
    EXPECT_EQ(state().held().at({7, 5}).pitch.semitone, 65);
    input->play(off(5, 7));
    input->play(off(99, 7));  // not held: nothing removed, still announced
    app.run_until_idle();
    EXPECT_EQ(state().held().size(), 1u);
    // Four events came before the first idle run and two after it, so index 3 is the controller
    // message and index 5 the note-off that matched nothing.
    ASSERT_EQ(announced.size(), 6u);
    EXPECT_EQ(announced[3], (LiveEvent{LiveOther{{0xB0, 1, 64}, 3, 7}}));
    EXPECT_EQ(announced[5], off(99, 7));
    // Only a lower bound, so the test does not depend on how many changes one notification covers.
    EXPECT_GE(notified, 1);
    EXPECT_TRUE(input->monitored().empty());
}

TEST_F(LiveFixture, RepeatedPressAndReleaseSendOnce) {
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.press_keyboard_note(3, cx); }));
    // A repeated press or release still answers true, as the key is a valid one, but adds no
    // event. The answer therefore tells whether the slot exists, not whether something was sent.
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.press_keyboard_note(3, cx); }));
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.release_keyboard_note(3, cx); }));
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.release_keyboard_note(3, cx); }));
    // Slots run from 0 to 12, so 13 is refused and leaves no trace in either list below.
    EXPECT_FALSE(with([](LiveInput& l, auto& cx) { return l.press_keyboard_note(13, cx); }));
    EXPECT_FALSE(with([](LiveInput& l, auto& cx) { return l.release_keyboard_note(13, cx); }));
    app.run_until_idle();
    const std::vector<LiveEvent> expected{
        LiveEvent{LiveNoteOn{VoiceId{0}, Level{52428}, 3, Pitch{63, 0}, kComputerKeyboardId}},
        LiveEvent{LiveNoteOff{Level{0}, 3, kComputerKeyboardId}}};
    EXPECT_EQ(input->monitored(), expected);
    EXPECT_EQ(announced, expected);
}

TEST_F(LiveFixture, KeyboardWindowGestures) {
    const PianoKey key{Pitch{61, 0}};
    EXPECT_TRUE(with([&](LiveInput& l, auto& cx) { return l.set_keyboard_note(PointerKey{key}, true, cx); }));
    EXPECT_TRUE(with([&](LiveInput& l, auto& cx) { return l.set_keyboard_note(PointerKey{key}, true, cx); }));
    EXPECT_TRUE(with([&](LiveInput& l, auto& cx) { return l.set_keyboard_note(PhysicalKey{0}, true, cx); }));
    EXPECT_FALSE(
        with([&](LiveInput& l, auto& cx) { return l.set_keyboard_note(PhysicalKey{13}, true, cx); }));
    // A pointer key uses 256 plus its semitone as reference, here 317. That keeps it clear of the
    // physical slots 0 to 12, and it is held under the window's source instead of the computer
    // keyboard's.
    EXPECT_TRUE(state().held().contains({kKeyboardWindowId, 256 + 61}));
    EXPECT_TRUE(
        with([&](LiveInput& l, auto& cx) { return l.set_keyboard_note(PointerKey{key}, false, cx); }));
    EXPECT_TRUE(
        with([&](LiveInput& l, auto& cx) { return l.set_keyboard_note(PointerKey{key}, false, cx); }));
    const std::vector<LiveEvent> expected{
        LiveEvent{LiveNoteOn{VoiceId{0}, Level{52428}, 317, Pitch{61, 0}, kKeyboardWindowId}},
        LiveEvent{LiveNoteOn{VoiceId{0}, Level{52428}, 0, Pitch{60, 0}, kComputerKeyboardId}},
        LiveEvent{LiveNoteOff{Level{0}, 317, kKeyboardWindowId}}};
    EXPECT_EQ(input->monitored(), expected);
}

TEST_F(LiveFixture, OctaveShiftsClampAndReleaseOnlyComputerKeys) {
    // The slots are pressed in the order 2, 0 so that the release order checked below can't be
    // mistaken for the press order. The pointer note is there to show that it survives the shift.
    with([](LiveInput& l, auto& cx) {
        l.press_keyboard_note(2, cx);
        l.press_keyboard_note(0, cx);
        l.set_keyboard_note(PointerKey{PianoKey{Pitch{50, 0}}}, true, cx);
        return 0;
    });
    const auto before = input->monitored().size();
    // Octave 4 plus 10 is held at 8, which still counts as a change. The old notes must be
    // released here, since their pitches belong to the octave being left.
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.shift_keyboard_octave(10, cx); }));
    EXPECT_EQ(state().octave(), 8);
    const auto sent = input->monitored();
    ASSERT_EQ(sent.size(), before + 2);
    // Releases go out by ascending slot, 0 before 2, although 2 was pressed first.
    EXPECT_EQ(sent[before], (LiveEvent{LiveNoteOff{Level{0}, 0, kComputerKeyboardId}}));
    EXPECT_EQ(sent[before + 1], (LiveEvent{LiveNoteOff{Level{0}, 2, kComputerKeyboardId}}));
    EXPECT_EQ(state().held().size(), 1u);
    EXPECT_TRUE(state().held().contains({kKeyboardWindowId, 306}));

    // At the upper limit the octave can't move, so the answer is false and nothing is sent.
    EXPECT_FALSE(with([](LiveInput& l, auto& cx) { return l.shift_keyboard_octave(1, cx); }));
    EXPECT_EQ(input->monitored().size(), before + 2);
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.press_keyboard_note(12, cx); }));
    // Slot 12 in octave 8 is 12 * 9 + 12 = 120, the highest pitch these keys can reach.
    EXPECT_EQ(state().held().at({kComputerKeyboardId, 12}).pitch.semitone, 120);
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.shift_keyboard_octave(-100, cx); }));
    EXPECT_EQ(state().octave(), -1);
    EXPECT_TRUE(with([](LiveInput& l, auto& cx) { return l.press_keyboard_note(0, cx); }));
    EXPECT_EQ(state().held().at({kComputerKeyboardId, 0}).pitch.semitone, 0);
}

TEST_F(LiveFixture, UnpluggedDeviceAnnouncesItsNoteOffsWithoutSendingThem) {
    input->play(on(1, 60, 7));
    input->play(on(2, 62, 7));
    input->play(on(3, 64, 7));
    input->play(on(4, 65, 9));
    app.run_until_idle();
    // Dropping the note-ons leaves just the events caused by the unplugging.
    announced.clear();
    input->set_sources({InputSource{"Keys", 9, false}});
    app.run_until_idle();
    // Only the three notes of source 7 end, in reference order; the note of source 9 stays held.
    EXPECT_EQ(announced, (std::vector<LiveEvent>{off(1, 7), off(2, 7), off(3, 7)}));
    EXPECT_TRUE(input->monitored().empty());
    EXPECT_EQ(state().held().size(), 1u);
    EXPECT_EQ(state().sources().size(), 3u);
}

TEST_F(LiveFixture, RenamedSourceIsAChangeThatKeepsHeldNotes) {
    input->play(on(1, 60, 7));
    app.run_until_idle();
    const int before = notified;
    input->set_sources({InputSource{"Pad", 7, false}, InputSource{"Keys", 9, false}});  // same list
    app.run_until_idle();
    EXPECT_EQ(notified, before);
    input->set_sources({InputSource{"Pad 2", 7, false}, InputSource{"Keys", 9, false}});
    app.run_until_idle();
    // The id is unchanged, so the source counts as the same one and its note stays held, but the
    // new name still notifies once.
    EXPECT_EQ(notified, before + 1);
    EXPECT_EQ(state().sources()[0].name, "Pad 2");
    EXPECT_EQ(state().held().size(), 1u);
}

TEST_F(LiveFixture, TasksEndWithTheLiveInputAndWithTheChannels) {
    auto weak = live.downgrade();
    // The subscriptions go first and the handle last, then the app runs so that the entity can be
    // released before the weak handle is checked.
    events_sub = {};
    notify_sub = {};
    live = {};
    app.run_until_idle();
    EXPECT_TRUE(weak.is_gone());
    input->play(on(1, 60, 7));  // nobody listens any more; nothing breaks
    app.run_until_idle();

    start();
    // With the input closed, the new live input keeps the sources it started with: two devices and
    // two keyboards.
    input->close();
    app.run_until_idle();
    EXPECT_EQ(state().sources().size(), 4u);
}

}  // namespace
}  // namespace velmora::live
