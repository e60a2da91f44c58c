// The transport counter through a test window: what it shows, how it starts editing, what
// typing does in each clock mode, and the actions Enter and Escape dispatch (fixed-advance
// text, 10 px a character at the host's 20 px).
#include "app/ui/widgets/timecode_input.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "gui/core/element.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::ui {
namespace timecode_input_test {
namespace {

// Drives the transport counter inside an owner view that forwards mouse presses to it and records
// the keys that bubble out and the texts it asks to locate. Until a click starts an edit, the
// counter shows the readings given to set_display and lets keys pass. During an edit it takes the
// keys, fits typed text to the clock mode and ignores new readings in that mode. Enter and Escape
// only dispatch actions: the edit lasts until finish_edit is called or a reading in another mode
// arrives.
constexpr float kLeft = 10;
constexpr float kAdvance = 10;

// Stands in for the counter's owner: it places the input in a fixed box, hands it the mouse and
// listens for what it sends up.
struct Counter {
    gui::Entity<TimecodeInput> input;
    std::vector<std::string> passed;  // keys that reached the window
    std::vector<std::string> located;
    gui::AnyElement render(gui::Window& window, gui::Context<Counter>& cx) {
        gui::Div root;
        root.id = gui::ElementId("counter");
        root.style.size_full();
        root.style.padding = {10, 10, 10, kLeft};
        root.style.align_items = gui::Align::Start;
        root.style.text.size = gui::FontSize::px(20);
        gui::Listeners& on = gui::listeners(root);
        const auto self = cx.weak_entity();
        // Runs in the bubble phase, after the focused input, so keys consumed during an edit are
        // not recorded.
        on.key_down.push_back(
            {gui::Phase::Bubble, std::nullopt, [self](const gui::KeyDownEvent& e, gui::EventContext& ec) {
                 (void)self.update(ec.app(), [&](Counter& c, gui::Context<Counter>&) {
                     c.passed.push_back(e.keystroke.text());
                 });
             }});
        // The action brings the text exactly as it stood in the counter, which may be an
        // incomplete timecode.
        on.actions.on_action<actions::LocateTimecode>(
            [self](const actions::LocateTimecode& a, gui::ActionEvent& ev) {
                (void)self.update(ev.app(),
                                  [&](Counter& c, gui::Context<Counter>&) { c.located.push_back(a.text); });
            });
        // The owner forwards the press and marks it handled.
        on.on_mouse_down(gui::MouseButton::Left,
                         [input = input](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                             ec.stop_propagation();
                             // Editing starts from this forwarded press, so click_at and edit
                             // depend on the listener.
                             input.update(ec.app(), [&](TimecodeInput& t, gui::Context<TimecodeInput>& tcx) {
                                 t.on_mouse_down(e, ec.window(), tcx);
                             });
                         });
        gui::Style box;
        box.size = {gui::Length::px(200), gui::Length::px(25)};
        root.child(gui::embed(window, input, box));
        return root;
    }
};

class TimecodeInputTest : public ::testing::Test {
protected:
    std::optional<gui::Entity<Counter>> counter_;
    gui::Entity<TimecodeInput> input_;
    // Comes after the members its callback assigns, because they must be constructed before it can
    // fill them.
    gui::testing::TestWindow tw_{[this](gui::Window&, gui::App& app) -> gui::AnyView {
        app.set_global(Theme::dark());
        input_ = app.insert(TimecodeInput{});
        counter_ = app.insert(Counter{input_, {}, {}});
        return *counter_;
    }};

    void SetUp() override { tw_.run_until_idle(); }

    const TimecodeInput& input() { return input_.read(tw_.app()); }
    const Counter& counter() { return counter_->read(tw_.app()); }
    // Updates the input and lets the window settle, so that bounds, quads and lines are those of
    // the changed state.
    template <class F>
    void change(F f) {
        input_.update(tw_.app(), [&](TimecodeInput& t, gui::Context<TimecodeInput>& cx) { f(t, cx); });
        tw_.run_until_idle();
    }
    void show(const std::string& reading, Clock mode) {
        change([&](TimecodeInput& t, gui::Context<TimecodeInput>& cx) { t.set_display(reading, mode, cx); });
    }
    // Clicks the counter at character `offset` of its text, which starts the editing.
    void click_at(std::size_t offset) {
        const auto b = *tw_.bounds("timecode-input-text");
        // The extra pixel puts the press just inside the character, where the nearest boundary is
        // still the one on its left: offset 4 gives 41 px into the text.
        tw_.mouse_down({b.left() + static_cast<float>(offset) * kAdvance + 1, b.top() + 5});
        tw_.mouse_up({b.left() + static_cast<float>(offset) * kAdvance + 1, b.top() + 5});
    }
    // Editing `reading` in `mode` with `selection`.
    void edit(const std::string& reading, Clock mode, ByteRange selection) {
        change([&](TimecodeInput& t, gui::Context<TimecodeInput>& cx) {
            // Ends an edit left over from an earlier case; otherwise a reading in the same mode
            // would be ignored and the old text would stay.
            t.finish_edit("", cx);
            t.set_display(reading, mode, cx);
        });
        // Only a click starts editing, and it puts the caret at 0, so the wanted selection is
        // written afterwards.
        click_at(0);
        change([&](TimecodeInput& t, gui::Context<TimecodeInput>&) { t.selection = selection; });
    }
    std::vector<gui::Quad> quads() { return testing::quads_of(tw_, "timecode-input-text"); }
    std::optional<gui::TextLine> line() {
        const auto lines = testing::lines_of(tw_, "timecode-input-text");
        return lines.empty() ? std::nullopt : std::optional(lines.front());
    }
};

TEST_F(TimecodeInputTest, EmptyCounterShowsZeroTimecodeFadedInEveryMode) {
    for (const Clock mode : {Clock::Bars, Clock::Timecode, Clock::Time, Clock::Samples}) {
        show("", mode);
        const auto text = line();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->line->text, "00:00:00:00");
        // Compared with a tolerance because the opacity is a float.
        EXPECT_NEAR(text->color.a, 0.35f, 1e-6f);
        EXPECT_TRUE(quads().empty());
    }
}

TEST_F(TimecodeInputTest, OnlyANewTextOrModeRedraws) {
    show("00:00:01:00", Clock::Timecode);
    int notified = 0;
    // The observer stays registered only while this handle is kept, so it must outlive the updates
    // below.
    const auto watch =
        tw_.app().observe(input_, [&](const gui::Entity<TimecodeInput>&, gui::App&) { ++notified; });
    show("00:00:01:00", Clock::Timecode);
    EXPECT_EQ(notified, 0);
    show("00:00:01:01", Clock::Timecode);
    EXPECT_EQ(notified, 1);
    // The text is the same as before, so the change of mode alone must cause this notification.
    show("00:00:01:01", Clock::Samples);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(input().mode, Clock::Samples);
}

TEST_F(TimecodeInputTest, WhileShowingKeysReachTheWindowAndAClickStartsEditingWhereClicked) {
    show("12:34:56:07", Clock::Timecode);
    // Focus alone does not start an edit: the keys below still reach the window and the selection
    // stays at 0.
    tw_.window().focus(input().focus);
    tw_.run_until_idle();
    EXPECT_EQ(tw_.contexts().back(), (gui::KeyContext{"TimecodeInput"}));
    for (const char* k : {"space", "left", "right", "home"}) tw_.key(k);
    EXPECT_EQ(counter().passed, (std::vector<std::string>{"space", "left", "right", "home"}));
    EXPECT_EQ(input().selection, (ByteRange{0, 0}));

    click_at(4);
    EXPECT_TRUE(input().editing);
    EXPECT_EQ(input().selection, (ByteRange{4, 4}));
    // The second context name is present only while editing.
    EXPECT_EQ(tw_.contexts().back(), (gui::KeyContext{"TimecodeInput", "TextInput"}));
    const auto q = quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].fill, Theme::dark().accent_blue());
    EXPECT_EQ(q[0].bounds.left(), kLeft + 4 * kAdvance);
    // Every key is taken now, those the counter gives no effect included.
    for (const char* k : {"space", "up", "tab", "cmd-z", "f5"}) tw_.key(k);
    // Still the four keys from before the click; none of the five pressed since has got through.
    EXPECT_EQ(counter().passed.size(), 4u);
    // A reading in the same mode is dropped; another mode ends the editing and shows.
    show("00:00:01:00", Clock::Timecode);
    EXPECT_EQ(input().value(), "12:34:56:07");
    EXPECT_TRUE(input().editing);
    // The text being typed belongs to the old mode, so it is given up and the new reading takes
    // its place at once.
    show("1|1|000", Clock::Bars);
    EXPECT_FALSE(input().editing);
    EXPECT_EQ(input().value(), "1|1|000");
    EXPECT_TRUE(quads().empty());
}

TEST_F(TimecodeInputTest, TypingTimecodeDigitsPutsTheColonsInTheirPlaces) {
    // The whole old reading is selected, so the first digit replaces it and the text grows from
    // "1".
    edit("01:00:00:00", Clock::Timecode, {0, 11});
    // A colon appears with the first digit of the next pair, not after a full one: "12" has none
    // yet, "12:3" has.
    const std::vector<std::string> expected{"1",       "12",       "12:3",       "12:34",
                                            "12:34:5", "12:34:56", "12:34:56:7", "12:34:56:78"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        tw_.ime_commit(std::to_string(i + 1));
        EXPECT_EQ(input().value(), expected[i]);
        EXPECT_EQ(input().selection, (ByteRange{expected[i].size(), expected[i].size()})) << expected[i];
    }
    // Eight digits fill the four pairs, so a ninth is dropped instead of pushing the others along.
    tw_.ime_commit("9");
    EXPECT_EQ(input().value(), "12:34:56:78");
}

TEST_F(TimecodeInputTest, EditsKeepTheModesCharactersAndTheCaretAfterTheSameDigits) {
    struct Case {
        Clock mode;
        std::string text;
        ByteRange selection;
        std::string typed;  // through the input method; "backspace" and "delete" are keys
        std::string expected;
        // The caret keeps the number of digits on its left, not its byte offset, so it can end on
        // the other side of a colon from where it was.
        std::size_t caret;
    };
    // A 5 typed at the front of "01:00:00:00" shifts the digits along and the last one falls off,
    // giving "50:10:00:00". Removing a colon has no lasting effect, since the digits are grouped
    // again. A refused "x" still deletes the selected "2:3" and leaves "14". The other modes take
    // their own separators as typed, samples take digits only, and both long cases stop at 12
    // characters.
    const Case cases[] = {
        {Clock::Timecode, "01:00:00:00", {0, 0}, "5", "50:10:00:00", 1},
        {Clock::Timecode, "12:34", {3, 3}, "backspace", "12:34", 2},
        {Clock::Timecode, "12:34", {2, 2}, "delete", "12:34", 2},
        {Clock::Timecode, "12:34", {2, 2}, ":", "12:34", 2},
        {Clock::Timecode, "12:34", {5, 5}, "a .", "12:34", 5},
        {Clock::Timecode, "12:34", {1, 4}, "x", "14", 1},
        {Clock::Time, "1:02", {4, 4}, ".5", "1:02.5", 6},
        {Clock::Bars, "1|2", {3, 3}, "|3", "1|2|3", 5},
        {Clock::Samples, "48", {2, 2}, "0:0.|0", "48000", 5},
        {Clock::Samples, "12345678901", {11, 11}, "23", "123456789012", 12},
        {Clock::Time, "", {0, 0}, "1:00.0000000x", "1:00.0000000", 12},
    };
    for (const Case& c : cases) {
        edit(c.text, c.mode, c.selection);
        // These two words name keys to press; committed as text they would be filtered like any
        // other typing.
        if (c.typed == "backspace" || c.typed == "delete") {
            tw_.key(c.typed);
        } else {
            tw_.ime_commit(c.typed);
        }
        EXPECT_EQ(input().value(), c.expected) << c.text << " + " << c.typed;
        EXPECT_EQ(input().selection, (ByteRange{c.caret, c.caret})) << c.text << " + " << c.typed;
    }
}

TEST_F(TimecodeInputTest, PasteKeepsOnlyTheModesCharacters) {
    edit("", Clock::Timecode, {0, 0});
    tw_.platform().write_clipboard({"at 01h 02m\n03s", std::nullopt});
    tw_.key("cmd-v");
    // Letters, spaces and the line break are dropped, the digits 010203 remain, and the colons are
    // put in as if they had been typed.
    EXPECT_EQ(input().value(), "01:02:03");
    tw_.key("cmd-a");
    tw_.key("cmd-x");
    EXPECT_EQ(input().value(), "");
    // The cut text includes the colons, just as the counter showed it.
    EXPECT_EQ(tw_.platform().read_clipboard()->text, "01:02:03");
}

TEST_F(TimecodeInputTest, EnterAsksToLocateThePartialTextAndEscapeToCancel) {
    edit("12:3", Clock::Timecode, {4, 4});
    tw_.key("enter");
    tw_.key("escape");
    tw_.run_until_idle();
    // Enter sends the four characters without filling up the missing pairs, and Escape adds no
    // second request.
    EXPECT_EQ(counter().located, (std::vector<std::string>{"12:3"}));
    EXPECT_EQ(tw_.dispatched(),
              (std::vector<std::string>{"velmora::LocateTimecode", "velmora::CancelTimecodeEdit"}));
    EXPECT_EQ(input().value(), "12:3");
    // Neither key closes the edit or changes the text; the owner does that by calling finish_edit
    // with the reading to show.
    EXPECT_TRUE(input().editing);
    change([](TimecodeInput& t, gui::Context<TimecodeInput>& cx) { t.finish_edit("00:00:12:03", cx); });
    EXPECT_FALSE(input().editing);
    // Finishing also resets the selection, so nothing of it remains for the next edit.
    EXPECT_EQ(input().selection, (ByteRange{0, 0}));
    EXPECT_TRUE(quads().empty());
}

TEST_F(TimecodeInputTest, ReversedInputMethodRangeIsOrderedAndCutBeforeTheEdit) {
    edit("12:34", Clock::Timecode, {5, 5});
    auto& handler = *tw_.window().focused_input()->first;
    // Swapped to 3..9 and cut to the five characters of the text, the range covers "34".
    EXPECT_EQ(handler.text_for_range({9, 3}), "34");
    handler.replace_text_in_range(gui::Utf16Range{9, 3}, "9");
    tw_.run_until_idle();
    // With "34" replaced, the digits are 1, 2 and 9, which are grouped as "12:9" with the caret
    // after the last.
    EXPECT_EQ(input().value(), "12:9");
    EXPECT_EQ(input().selection, (ByteRange{4, 4}));
}

}  // namespace
}  // namespace timecode_input_test
}  // namespace velmora::ui
