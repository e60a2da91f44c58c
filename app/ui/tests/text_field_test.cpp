// The one-line text field through a test window: its drawing, keys, clipboard, mouse and input
// method, with fixed-advance text (10 px a code point at the host's 20 px).
#include "app/ui/widgets/text_field.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "gui/core/element.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::ui {
namespace {

// Drives a text field with keys, mouse, clipboard and input-method calls, then checks its state
// and what it painted. A host view embeds the field in a fixed box and records the keys that
// bubble out of it, which is how a test tells a key the field took from one it left alone. The
// fixture creates both in the window's root callback, collects the field's events and lets the
// window go idle after a change, so that checks see the new paint. Selections are UTF-8 byte
// offsets, so "é" counts as two, while the input method counts in UTF-16 units.
constexpr float kLeft = 10;  // the field's left edge in the window
// Expected x positions are kLeft plus whole advances, so the caret after four letters stands at 10
// + 4 * 10 = 50. This holds only while Host keeps its text at 20 px.
constexpr float kAdvance = 10;

// Shares the field's handle with the fixture, so tests change the field directly and the host
// draws the same one.
struct Host {
    gui::Entity<TextField> field;
    std::vector<std::string> passed;  // keys the field left to the window
    gui::AnyElement render(gui::Window& window, gui::Context<Host>& cx) {
        gui::Div root;
        root.id = gui::ElementId("host");
        root.style.size_full();
        root.style.padding = {10, 10, 10, kLeft};
        root.style.align_items = gui::Align::Start;
        root.style.text.size = gui::FontSize::px(20);
        // In the bubble phase the host hears a key after the focused field has had its turn, so a
        // key the field consumed does not get here. The weak handle keeps the listener from
        // holding its own view alive, and the result is dropped because a vanished host needs no
        // record.
        gui::listeners(root).key_down.push_back(
            {gui::Phase::Bubble, std::nullopt,
             [self = cx.weak_entity()](const gui::KeyDownEvent& e, gui::EventContext& ec) {
                 (void)self.update(
                     ec.app(), [&](Host& h, gui::Context<Host>&) { h.passed.push_back(e.keystroke.text()); });
             }});
        gui::Style box;
        // Wider than the texts used here, so a click can land inside the field but past its last
        // letter; the height of 25 is also the caret height the tests expect.
        box.size = {gui::Length::px(200), gui::Length::px(25)};  // an embedded view fills its box
        root.child(gui::embed(window, field, box));
        return root;
    }
};

class TextFieldTest : public ::testing::Test {
protected:
    std::optional<gui::Entity<Host>> host_;
    gui::Entity<TextField> field_;
    std::vector<TextFieldEvent> events_;
    // Held as a member so that events keep arriving for the whole life of the fixture.
    gui::Subscription events_subscription_;
    // Declared after the members its callback fills, since members are initialized in declaration
    // order and those must exist before they are assigned.
    gui::testing::TestWindow tw_{[this](gui::Window&, gui::App& app) -> gui::AnyView {
        // The expected colors are read from this same dark theme, so the two must change together.
        app.set_global(Theme::dark());
        field_ = app.insert(TextField("name"));
        events_subscription_ = app.subscribe<TextFieldEvent>(
            field_, [this](const gui::Entity<TextField>&, const TextFieldEvent& e, gui::App&) {
                events_.push_back(e);
            });
        host_ = app.insert(Host{field_, {}});
        return *host_;
    }};

    void SetUp() override { tw_.run_until_idle(); }

    const TextField& field() { return field_.read(tw_.app()); }
    // Runs the change inside an entity update and then lets the window settle, so quads() and
    // line() describe the new state. A test that needs the old paint kept must update field_
    // itself.
    template <class F>
    void change(F f) {
        field_.update(tw_.app(), [&](TextField& t, gui::Context<TextField>& cx) { f(t, cx); });
        tw_.run_until_idle();
    }
    void focus() {
        tw_.window().focus(field().focus);
        tw_.run_until_idle();
    }
    // Puts the field into an exact state. The selection is written after fill, because fill moves
    // the caret to the end of the text and would overwrite it.
    void set(const std::string& text, ByteRange selection, bool caret_at_start = false) {
        change([&](TextField& f, gui::Context<TextField>& cx) {
            f.fill(text, cx);
            f.selection = selection;
            f.caret_at_start = caret_at_start;
        });
    }
    const std::vector<std::string>& passed() { return host_->read(tw_.app()).passed; }
    std::vector<gui::Quad> quads() { return testing::quads_of(tw_, "text-field-text"); }
    // Empty when no line was painted; tests that dereference the result directly count on the
    // field being drawn.
    std::optional<gui::TextLine> line() {
        const auto lines = testing::lines_of(tw_, "text-field-text");
        return lines.empty() ? std::nullopt : std::optional(lines.front());
    }
    float top() { return tw_.bounds("text-field-text")->top(); }
};

TEST_F(TextFieldTest, NewFocusedFieldShowsItsPlaceholderDimmedWithTheCaretAtItsLeftEdge) {
    focus();
    const auto text = line();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->line->text, "name");
    gui::Rgba dimmed = Theme::dark().screen_ink();
    // The placeholder keeps the hue of the text's ink and loses only opacity.
    dimmed.a *= 0.4f;
    EXPECT_EQ(text->color, dimmed);
    const auto q = quads();
    ASSERT_EQ(q.size(), 1u);  // the caret alone
    EXPECT_EQ(q[0].bounds, (gui::Bounds{{kLeft, top()}, {1, 25}}));
    EXPECT_EQ(q[0].fill, Theme::dark().accent_teal());
    EXPECT_EQ(field().selection, (ByteRange{0, 0}));
    EXPECT_EQ(tw_.contexts().back(), (gui::KeyContext{"TextField", "TextInput"}));
}

TEST_F(TextFieldTest, FocusedSelectionIsDrawnUnderTheTextAndNothingWithoutFocus) {
    set("abcdef", {1, 4});
    // Without focus neither the selection nor the caret is painted, although the selection itself
    // is still stored; the text keeps its full ink.
    EXPECT_TRUE(quads().empty());
    EXPECT_EQ(line()->color, Theme::dark().screen_ink());
    focus();
    const auto q = quads();
    // The quads come in paint order: the faded selection first, the caret on top of it.
    ASSERT_EQ(q.size(), 2u);
    gui::Rgba faded = Theme::dark().accent_teal();
    faded.a *= 0.3f;
    // Bytes 1 to 4 cover x from 20 to 50, and the caret stands at 50, the end of the range,
    // because caret_at_start is false.
    EXPECT_EQ(q[0].bounds, (gui::Bounds{{kLeft + kAdvance, top()}, {3 * kAdvance, 25}}));
    EXPECT_EQ(q[0].fill, faded);
    EXPECT_EQ(q[1].bounds.origin.x, kLeft + 4 * kAdvance);
}

TEST_F(TextFieldTest, OfferSelectsAllSoTypingReplacesItAndFillPutsTheCaretAtTheEnd) {
    focus();
    change([](TextField& f, gui::Context<TextField>& cx) { f.offer("SNAREDRM", cx); });
    // Selecting the offered text is what lets one typed letter replace the whole name; the commit
    // below leaves "q" with the caret at 1.
    EXPECT_EQ(field().selection, (ByteRange{0, 8}));
    tw_.ime_commit("q");
    EXPECT_EQ(field().value(), "q");
    EXPECT_EQ(field().selection, (ByteRange{1, 1}));
    change([](TextField& f, gui::Context<TextField>& cx) { f.fill("abc", cx); });
    EXPECT_EQ(field().selection, (ByteRange{3, 3}));
    EXPECT_FALSE(field().caret_at_start);
}

TEST_F(TextFieldTest, CaretKeysMoveAndExtendByCodePoints) {
    struct Case {
        std::string text;
        ByteRange selection;
        // Tells which end of the selection moves when it is extended; the other end is the anchor.
        bool caret_at_start;
        std::vector<std::string> keys;
        ByteRange expected;
        bool expected_at_start;
    };
    // In the second case two steps left give {3, 5} with the moving end in front; three steps
    // right then pass through {4, 5} and {5, 5} to {5, 6}, so the moving end crosses the anchor
    // and the flag turns false. A plain arrow on a selection steps from the caret's end instead of
    // stopping at an edge: {2, 5} goes to 4 on left and 6 on right. In "aéb" one step right from 1
    // lands on 3, past both bytes of "é".
    const Case cases[] = {
        {"abcdefgh", {5, 5}, false, {"shift-left", "shift-left"}, {3, 5}, true},
        {"abcdefgh",
         {5, 5},
         false,
         {"shift-left", "shift-left", "shift-right", "shift-right", "shift-right"},
         {5, 6},
         false},
        {"abcdefgh", {2, 5}, false, {"left"}, {4, 4}, false},
        {"abcdefgh", {2, 5}, false, {"right"}, {6, 6}, false},
        {"abcdefgh", {3, 3}, false, {"shift-home"}, {0, 3}, true},
        {"abcdefgh", {3, 3}, false, {"shift-home", "shift-end"}, {3, 8}, false},
        {"abcdefgh", {3, 3}, false, {"cmd-left"}, {2, 2}, false},
        {"aéb", {1, 1}, false, {"right"}, {3, 3}, false},
        {"aéb", {3, 3}, false, {"left"}, {1, 1}, false},
        {"aé", {3, 3}, false, {"right"}, {3, 3}, false},
        {"aé", {0, 0}, false, {"left"}, {0, 0}, false},
        {"abc", {1, 1}, false, {"cmd-a"}, {0, 3}, false},
    };
    focus();
    for (const Case& c : cases) {
        set(c.text, c.selection, c.caret_at_start);
        for (const std::string& k : c.keys) tw_.key(k);
        EXPECT_EQ(field().selection, c.expected) << c.text << " " << c.keys.back();
        EXPECT_EQ(field().caret_at_start, c.expected_at_start) << c.text << " " << c.keys.back();
    }
    // An arrow at the edge of the text moves nothing, yet it is still consumed and does not reach
    // the host.
    EXPECT_TRUE(passed().empty());
}

TEST_F(TextFieldTest, DeletionRemovesTheSelectionOrOneCodePoint) {
    struct Case {
        std::string text;
        ByteRange selection;
        std::string key;
        std::string expected;
        std::size_t caret;
    };
    // Backspace at 3 in "aé" removes both bytes of "é" and leaves the caret at 1. A selection is
    // removed as a whole whichever of the keys is used, and at the edges of "abc" the text stays
    // as it is.
    const Case cases[] = {
        {"aé", {3, 3}, "backspace", "a", 1},    {"aéb", {1, 1}, "delete", "ab", 1},
        {"abcd", {1, 3}, "backspace", "ad", 1}, {"abcd", {1, 3}, "shift-delete", "ad", 1},
        {"abc", {0, 0}, "backspace", "abc", 0}, {"abc", {3, 3}, "delete", "abc", 3},
    };
    focus();
    for (const Case& c : cases) {
        set(c.text, c.selection);
        // Counted after set, whose own notification would otherwise satisfy the check below.
        const int before = tw_.notify_count(field_.entity_id());
        tw_.key(c.key);
        EXPECT_EQ(field().value(), c.expected) << c.text << " " << c.key;
        EXPECT_EQ(field().selection, (ByteRange{c.caret, c.caret})) << c.text << " " << c.key;
        // Holds for the two cases at the edges as well, where the text does not change.
        EXPECT_GT(tw_.notify_count(field_.entity_id()), before) << c.text << " " << c.key;
    }
}

TEST_F(TextFieldTest, EnterTellsTheOwnerAndChangesNothing) {
    focus();
    // An empty field reports Enter too, with an empty text.
    tw_.key("enter");
    set("kick", {1, 2});
    tw_.key("shift-enter");
    // Each event carries the text at the time of the key, and shift-enter counts as Enter.
    EXPECT_EQ(events_, (std::vector<TextFieldEvent>{{""}, {"kick"}}));
    EXPECT_EQ(field().value(), "kick");
    EXPECT_EQ(field().selection, (ByteRange{1, 2}));
    EXPECT_TRUE(passed().empty());
}

TEST_F(TextFieldTest, ClipboardShortcutsAreTheFieldsAndOtherCommandsPassOn) {
    focus();
    set("kick drum", {5, 9});
    // Bytes 5 to 9 of "kick drum" are "drum"; the cut below leaves "kick " with the caret at 5,
    // where both pastes then go in one after the other.
    tw_.key("cmd-c");
    EXPECT_EQ(tw_.platform().read_clipboard()->text, "drum");
    tw_.key("cmd-x");
    EXPECT_EQ(field().value(), "kick ");
    tw_.key("cmd-v");
    tw_.key("cmd-v");
    EXPECT_EQ(field().value(), "kick drumdrum");
    // Cut with nothing selected leaves the clipboard and the text alone.
    tw_.platform().write_clipboard({"kept", std::nullopt});
    tw_.key("cmd-x");
    EXPECT_EQ(tw_.platform().read_clipboard()->text, "kept");
    EXPECT_EQ(field().value(), "kick drumdrum");
    tw_.key("cmd-a");
    EXPECT_EQ(field().selection, (ByteRange{0, 13}));
    EXPECT_TRUE(passed().empty());
    // With shift added cmd-a is no longer the field's, so the modifiers have to match exactly.
    // Undo, tab, up and escape are left for the window to use.
    for (const char* k : {"cmd-shift-a", "cmd-z", "tab", "up", "escape"}) tw_.key(k);
    EXPECT_EQ(passed(), (std::vector<std::string>{"cmd-shift-a", "cmd-z", "tab", "up", "escape"}));
}

TEST_F(TextFieldTest, PasteJoinsLinesWithOneSpace) {
    struct Case {
        std::string pasted;
        std::string expected;
    };
    // A run of control characters between words becomes one space, while runs at either end
    // vanish: "\r\n\t" inside the first case gives one space and its last "\n" none. Ordinary
    // spaces are not touched, so the two in front stay. The literal with the C1 control is split
    // because "b" would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"  word\r\n\tnext\n", "  word next"},
        {"\n\nlead", "lead"},
        {"a\x7f\xc2\x85"
         "b",
         "a b"},  // DEL and a C1 control
        {"\r\n\t", ""},
        {"", ""},
        {"é\xc2\xa0ü", "é\xc2\xa0ü"},  // U+00A0 is kept
    };
    for (const Case& c : cases) EXPECT_EQ(clean_pasted(c.pasted), c.expected) << c.pasted;

    focus();
    set("x", {1, 1});
    tw_.platform().write_clipboard({"  word\r\n\tnext\n", std::nullopt});
    tw_.key("cmd-v");
    // The caret stood after "x", so the two spaces kept at the front of the pasted text separate
    // the words.
    EXPECT_EQ(field().value(), "x  word next");
    tw_.platform().write_clipboard({"\r\n", std::nullopt});
    tw_.key("cmd-v");
    // A paste that cleans down to nothing leaves the text alone, and the key is still consumed.
    EXPECT_EQ(field().value(), "x  word next");
    EXPECT_TRUE(passed().empty());
}

TEST_F(TextFieldTest, ClicksAndDragsPlaceTheCaretOnTheLinePaintedLast) {
    // Empty: a click anywhere is offset 0, and it focuses the field.
    tw_.mouse_down({kLeft + 150, top() + 5});
    tw_.mouse_up({kLeft + 150, top() + 5});
    EXPECT_TRUE(field().focus.is_focused(tw_.window()));
    EXPECT_EQ(field().selection, (ByteRange{0, 0}));

    set("abcdefgh", {0, 0});
    // The press is 32 px into the text, nearest to the boundary after three letters.
    tw_.mouse_down({kLeft + 3 * kAdvance + 2, top() + 5});
    EXPECT_EQ(field().selection, (ByteRange{3, 3}));
    // A drag to the left leaves the window's field and is released outside it.
    tw_.mouse_move({kLeft + kAdvance + 1, top() + 5}, gui::MouseButton::Left);
    // The pointer is now 11 px in, at offset 1, while the pressed offset 3 stays as the anchor;
    // the moving end lies in front of it.
    EXPECT_EQ(field().selection, (ByteRange{1, 3}));
    EXPECT_TRUE(field().caret_at_start);
    // The release has to end the drag even outside the field's box, or later moves would go on
    // selecting.
    tw_.mouse_up({kLeft + 400, top() + 200});
    EXPECT_FALSE(field().dragging);
    // Moving without a button after the release must leave the selection as it was.
    tw_.mouse_move({kLeft + 6 * kAdvance, top() + 5});
    EXPECT_EQ(field().selection, (ByteRange{1, 3}));
    // Shift-click extends.
    tw_.mouse_down({kLeft + 6 * kAdvance + 1, top() + 5}, gui::MouseButton::Left, {.shift = true});
    // The anchor is still 3 from the drag, so a shift-click at offset 6 moves the caret end across
    // it, from {1, 3} to {3, 6}.
    EXPECT_EQ(field().selection, (ByteRange{3, 6}));
}

// With no painted line to measure against, the result is the length of the text whatever x is: 0
// when empty, 3 for "abc".
TEST(TextFieldHitTest, BeforeAnyPaintTheCaretGoesToTheEnd) {
    TextField f("name");
    EXPECT_EQ(f.hit_test(0), 0u);
    f.text = std::make_shared<const std::string>("abc");
    EXPECT_EQ(f.hit_test(0), 3u);
}

TEST_F(TextFieldTest, HitTestAfterTheTextShrankStaysInsideItOnABoundary) {
    set("abcdefgh", {0, 0});
    // The text changes after the paint: the painted line still has eight letters.
    field_.update(tw_.app(), [](TextField& f, gui::Context<TextField>&) {
        // Written without fill and without letting the window run, so hit_test has to work from
        // the old eight-letter line and the new three-byte text.
        f.text = std::make_shared<const std::string>("aé");
    });
    struct Case {
        float x;
        std::size_t offset;
    };
    // At x = 80 the old line gives offset 7, which is cut to the length 3. At x = 31 it gives 2,
    // the middle of "é", which moves back to 1. Near the left edge the offset is 0.
    const Case cases[] = {{kLeft + 7 * kAdvance, 3}, {kLeft + 2 * kAdvance + 1, 1}, {kLeft + 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(field().hit_test(c.x), c.offset) << c.x;
}

TEST_F(TextFieldTest, InputMethodRangesAreUtf16UnitsOfTheText) {
    focus();
    set("aé", {3, 3});
    // The pair holds the handler of the focused field and the bounds it was painted in, which
    // bounds_for_range needs to place its answer in the window.
    const auto input = tw_.window().focused_input();
    ASSERT_TRUE(input);
    auto& handler = *input->first;
    // The caret at byte 3 is unit 2, because "é" is two bytes in UTF-8 but one unit in UTF-16.
    EXPECT_EQ(handler.selected_text_range(), (gui::Utf16Range{2, 2}));
    EXPECT_EQ(handler.text_for_range({1, 2}), "é");
    EXPECT_EQ(field().bytes_of({1, 2}), (ByteRange{1, 3}));
    EXPECT_TRUE(handler.prefer_printable_keys_first());
    const auto bounds = handler.bounds_for_range({1, 2}, input->second);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->left(), input->second.left() + kAdvance);
    EXPECT_EQ(bounds->size.width, kAdvance);
    handler.replace_text_in_range(gui::Utf16Range{0, 1}, "xy");
    tw_.run_until_idle();
    EXPECT_EQ(field().value(), "xyé");
    // The caret follows the inserted text, not the end of the field: "xy" replaced "a", so it
    // stands at 2.
    EXPECT_EQ(field().selection, (ByteRange{2, 2}));
}

TEST_F(TextFieldTest, ReversedOrOverlongInputMethodRangesAreOrderedAndCut) {
    focus();
    set("aé", {3, 3});
    struct Case {
        gui::Utf16Range range;
        ByteRange bytes;
    };
    // A reversed range is swapped first and then cut to the text: {5, 1} becomes 1..5, then units
    // 1..2, which are bytes 1..3. A range wholly past the end, such as {7, 9}, becomes the empty
    // range at byte 3.
    const Case cases[] = {{{5, 1}, {1, 3}}, {{2, 0}, {0, 3}}, {{1, 9}, {1, 3}}, {{7, 9}, {3, 3}}};
    for (const Case& c : cases)
        EXPECT_EQ(field().bytes_of(c.range), c.bytes) << c.range.start << ".." << c.range.end;
    auto& handler = *tw_.window().focused_input()->first;
    EXPECT_EQ(handler.text_for_range({5, 1}), "é");
    handler.replace_text_in_range(gui::Utf16Range{5, 1}, "o");
    tw_.run_until_idle();
    EXPECT_EQ(field().value(), "ao");

    // A code point beyond the basic plane is two units; a range ending inside it takes it whole.
    set("a\xf0\x9f\x8e\xb5z", {0, 0});
    // Here "a" is unit 0, the four-byte character takes units 1 and 2, and "z" is unit 3. The
    // range 1..2 ends between the two halves, so its end moves on to byte 5.
    EXPECT_EQ(field().bytes_of({1, 2}), (ByteRange{1, 5}));
    EXPECT_EQ(field().utf16_of({5, 6}), (gui::Utf16Range{3, 4}));
}

}  // namespace
}  // namespace velmora::ui
