/*
 * Checks the context predicates of key bindings and the keymap that chooses between bindings. The
 * helpers form a chain: entries calls the action factories of a short table, keymap_of turns the
 * result into bindings and installs them in table order, and matched reduces the winning binding
 * to its action name, so that a test row can be plain text. A path lists key contexts from the
 * outermost element to the innermost, and the depth a predicate reports is an index into that
 * list. Matching relies on both: the predicate must hold on the path, then depth and install order
 * rank the candidates.
 */
#include "gui/core/keymap.hpp"

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/key_context.hpp"
#include "gui/core/tests/test_actions.hpp"

namespace velmora::gui {
namespace {

using namespace test_actions;

// Parses a predicate that the test expects to be valid. The message after EXPECT_TRUE is evaluated
// only when the check fails, so error() is not called on a successful parse.
std::shared_ptr<const ContextPredicate> predicate(std::string_view text) {
    auto parsed = parse_predicate(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().display();
    return std::make_shared<const ContextPredicate>(std::move(*parsed));
}

// Names are looked up on the path as a whole, not in one element. EditView and TextInput sit in
// different elements of in_field, yet "!(EditView && TextInput)" is false there because both are
// found.
TEST(KeyContexts, PredicatesHoldOverTheUnionOfThePath) {
    const std::vector<KeyContext> in_field = {{"Workspace"}, {"EditView"}, {"TextField", "TextInput"}};
    // The empty last element stands on the path but adds no name, so "!TextInput" still holds
    // here.
    const std::vector<KeyContext> in_view = {{"Workspace"}, {"EditView"}, {}};
    struct Case {
        const char* text;
        bool in_field;
        bool in_view;
    };
    // The row with && and || mixed separates the two possible groupings on in_field: (MixView &&
    // TextInput) || Workspace is true, while MixView && (TextInput || Workspace) would be false,
    // since MixView is on neither path.
    const std::vector<Case> cases = {
        {"EditView", true, true},
        {"TextField", true, false},
        {"!TextInput", false, true},
        {"EditView && !TextInput", false, true},
        {"MixView || EditView", true, true},
        {"MixView || TextInput", true, false},
        {"!(EditView && TextInput)", false, true},
        {"!!TextInput", true, false},
        {"Workspace && (MixView || EditView) && !TextInput", false, true},
        {"MixView && TextInput || Workspace", true, true},  // && binds tighter than ||
        {"  EditView&&!TextInput  ", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = predicate(c.text);
        EXPECT_EQ(p->holds(in_field), c.in_field);
        EXPECT_EQ(p->holds(in_view), c.in_view);
    }
}

TEST(KeyContexts, RejectedPredicatesSayWhatIsWrong) {
    // An operator without a right operand is reported with "after", one without a left operand
    // with "before". Text of blanks alone gets the same message as empty text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"EditView &&", "expected a context name after \"&&\""},
        {"!", "expected a context name after \"!\""},
        {"a b", "expected \"&&\" or \"||\" before \"b\""},
        {"(a", "missing \")\""},
        {"a)", "unexpected \")\""},
        {"()", "expected a context name after \"(\""},
        {"a ||", "expected a context name after \"||\""},
        {"&& a", "expected a context name before \"&&\""},
        {"a & b", "unexpected character \"&\""},
        {"", "empty context predicate"},
        {"   ", "empty context predicate"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_predicate(text);
        // Must end the test on an unexpected success, because the next line reads the error.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().display(), message);
    }
}

// Only names asked for positively count towards the depth. For "EditView && !MixView" that is
// EditView at index 1; "!MixView" asks for none and gives -1.
TEST(KeyContexts, DepthIsTheDeepestElementHoldingANameThePredicateAsksFor) {
    const std::vector<KeyContext> path = {
        {"Workspace"}, {"EditView"}, {"PianoRoll"}, {"TextField", "TextInput"}};
    struct Case {
        const char* text;
        int depth;
    };
    // Where several names are found, the deepest counts: "Workspace || PianoRoll" finds 0 and 2
    // and gives 2. A double negation asks for its name again, so "!!TextInput" gives 3. Each
    // predicate here holds on the path, so -1 does not signal a mismatch.
    const std::vector<Case> cases = {
        {"Workspace", 0}, {"EditView && !MixView", 1},   {"PianoRoll", 2},           {"TextField", 3},
        {"!MixView", -1}, {"Workspace || PianoRoll", 2}, {"MixView || EditView", 1}, {"!!TextInput", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(predicate(c.text)->depth(path), c.depth) << c.text;
    }
}

// A keymap made of (keystroke, action, context) entries, installed in one call.
struct Entry {
    const char* keystroke;
    BoxedAction action;
    // Null means a binding without a predicate, which the tests expect to match on any path.
    const char* context = nullptr;
};

Keymap keymap_of(std::vector<Entry> entries) {
    std::vector<KeyBinding> bindings;
    for (auto& e : entries) {
        // A null context has to be caught here, since predicate would build a string_view from the
        // null pointer. The action is moved out, which is why the entries are taken by value and
        // the loop variable is not const.
        auto binding =
            KeyBinding::make(e.keystroke, std::move(e.action), e.context ? predicate(e.context) : nullptr);
        EXPECT_TRUE(binding.has_value()) << e.keystroke;
        bindings.push_back(std::move(*binding));
    }
    Keymap keymap;
    keymap.install(std::move(bindings));
    return keymap;
}

// The list carries factory functions instead of actions because the elements of an
// initializer_list are const and cannot be moved from. Each action is made here, once per row.
std::vector<Entry> entries(
    std::initializer_list<std::tuple<const char*, BoxedAction (*)(), const char*>> list) {
    std::vector<Entry> out;
    for (const auto& [keystroke, make, context] : list) out.push_back(Entry{keystroke, make(), context});
    return out;
}

std::string matched(const Keymap& keymap, std::string_view keystroke, const std::vector<KeyContext>& path) {
    const KeyBinding* binding = keymap.match(parse_keystroke(keystroke).value(), path);
    return binding ? std::string(binding->action().name()) : "none";
}

// Among bindings whose predicate holds, the greater depth wins; install order only breaks a tie,
// in favour of the later one.
TEST(Keymaps, TheBindingThatReachesDeepestWinsThenTheLaterOne) {
    const std::vector<KeyContext> at_root = {{"Workspace"}};
    const std::vector<KeyContext> in_edit = {{"Workspace"}, {"EditView"}, {}};
    const std::vector<KeyContext> in_field = {{"Workspace"}, {"EditView"}, {"TextField", "TextInput"}};
    const std::vector<KeyContext> in_deliver = {{"Workspace"}, {"DeliverView"}, {"Row"}};

    // The default keymap's order: global entries first, context blocks after.
    const Keymap defaults = keymap_of(entries({
        {"cmd-1", &ShowEditView::boxed, nullptr},
        {"cmd-4", &ShowAgentView::boxed, nullptr},
        {"ctrl-1", &ShowChain::boxed, nullptr},
        {"ctrl-4", &ToggleAutomationManager::boxed, nullptr},
        {"cmd-shift-a", &ReturnToArrangement::boxed, nullptr},
        {"cmd-shift-a", &ClearSelection::boxed, nullptr},
        {"escape", &Dismiss::boxed, nullptr},
        {"r", &ToggleSelectedArm::boxed, "EditView && !TextInput"},
        {"escape", &CancelExport::boxed, "DeliverView"},
    }));
    // The same with the view's block first: depth still decides.
    const Keymap view_first = keymap_of(entries({
        {"escape", &CancelExport::boxed, "DeliverView"},
        {"escape", &Dismiss::boxed, nullptr},
        {"z", &Undo::boxed, "EditView"},
        {"z", &ToggleSnap::boxed, "Workspace"},
        {"z", &ToggleHelpMode::boxed, "!TextInput"},
    }));

    struct Case {
        const char* name;
        // Keymaps and paths are held by reference, so they must be declared before the table and
        // outlive it.
        const Keymap& keymap;
        const char* keystroke;
        const std::vector<KeyContext>& path;
        const char* action;
    };
    // For "z" on in_edit, view_first offers Undo at depth 1, ToggleSnap at 0 and ToggleHelpMode at
    // -1, so Undo wins although it was installed first. On at_root, EditView is absent and
    // ToggleSnap at 0 beats the later ToggleHelpMode at -1.
    const std::vector<Case> cases = {
        {"cmd-1 keeps its action", defaults, "cmd-1", at_root, "velmora::ShowEditView"},
        {"ctrl-1 is Ctrl+Alt+1", defaults, "cmd-alt-1", at_root, "velmora::ShowChain"},
        {"cmd-4 keeps its action", defaults, "cmd-4", at_root, "velmora::ShowAgentView"},
        {"ctrl-4 is Ctrl+Alt+4", defaults, "cmd-alt-4", at_root, "velmora::ToggleAutomationManager"},
        {"later of two equals", defaults, "cmd-shift-a", in_edit, "velmora::ClearSelection"},
        {"escape inside the delivery view", defaults, "escape", in_deliver, "velmora::CancelExport"},
        {"escape outside it", defaults, "escape", in_edit, "velmora::Dismiss"},
        {"r in the edit view", defaults, "r", in_edit, "velmora::ToggleSelectedArm"},
        {"r in a field inside the edit view", defaults, "r", in_field, "none"},
        {"r outside the edit view", defaults, "r", at_root, "none"},
        {"unbound key", defaults, "cmd-y", at_root, "none"},
        {"view block first, inside", view_first, "escape", in_deliver, "velmora::CancelExport"},
        {"view block first, outside", view_first, "escape", at_root, "velmora::Dismiss"},
        {"deeper context wins over later", view_first, "z", in_edit, "velmora::Undo"},
        {"named context beats negation", view_first, "z", at_root, "velmora::ToggleSnap"},
        {"in a field the view still wins", view_first, "z", in_field, "velmora::Undo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matched(c.keymap, c.keystroke, c.path), c.action) << c.name;
    }
}

TEST(Keymaps, BindingsForAnActionComeInListOrder) {
    Keymap keymap = keymap_of(entries({
        {"f1", &ToggleHelpMode::boxed, nullptr},
        {"escape", &Dismiss::boxed, nullptr},
        {"cmd-/", &ToggleHelpMode::boxed, "!TextInput"},
    }));
    // The action passed in is a fresh object, so the lookup goes by equality and not by identity.
    // No path is given either: the "cmd-/" binding is found in spite of its context.
    auto found = keymap.bindings_for(*ToggleHelpMode::boxed());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->keystroke().text(), "f1");
    EXPECT_EQ(found[1]->keystroke().text(), "cmd-/");
    EXPECT_TRUE(keymap.bindings_for(*ToggleSnap::boxed()).empty());

    // Data actions are found by equal fields.
    LaunchSlot slot;
    slot.track = 3;
    LaunchSlot other = slot;
    // The two slots now differ in this field alone, which is enough for the second lookup below to
    // find nothing.
    other.scene = 1;
    std::vector<KeyBinding> more;
    more.push_back(KeyBinding::make("f2", boxed(slot)).value());
    keymap.install(std::move(more));
    EXPECT_EQ(keymap.bindings_for(slot).size(), 1u);
    EXPECT_TRUE(keymap.bindings_for(other).empty());

    keymap.clear();
    EXPECT_TRUE(keymap.bindings().empty());
    EXPECT_TRUE(keymap.bindings_for(*ToggleHelpMode::boxed()).empty());
}

// KeyBinding::make hands on the keystroke parser's own message, so a wrong keymap entry reads the
// same as a wrong keystroke.
TEST(Keymaps, ABindingNeedsAKeystrokeTheParserTakes) {
    auto bad = KeyBinding::make("hyper-x", Dismiss::boxed());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "unknown modifier \"hyper\" in \"hyper-x\"");
    // Passed on as an lvalue both times, so the first call does not use it up and both bindings
    // get the same predicate.
    auto shared = predicate("EditView");
    auto a = KeyBinding::make("r", ToggleSelectedArm::boxed(), shared).value();
    auto b = KeyBinding::make("s", ToggleSnap::boxed(), shared).value();
    EXPECT_EQ(a.predicate(), b.predicate());  // one predicate for a block's bindings
}

}  // namespace
}  // namespace velmora::gui
