// Keys, frames and windows through the headless test window: focus paths and key order, text
// input, frames and which views render again, the window list and the platform services.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/testing/test_window.hpp"
#include "gui/core/tests/test_actions.hpp"
#include "gui/core/tests/window_scenes.hpp"
#include "gui/core/window.hpp"

namespace velmora::gui {
namespace {

using gui::testing::TestWindow;
using test_actions::ActivateTool;
using window_scenes::bind;
using window_scenes::box;
using window_scenes::root_box;
using window_scenes::Scene;
using window_scenes::scene;

// A one-line field: its text and caret, in bytes.
class Field final : public InputHandler {
public:
    std::string text;
    std::size_t caret = 0;  // UTF-16
    bool printable_first = false;

    // An empty range at the caret: this field has a caret but never a selection.
    std::optional<Utf16Range> selected_text_range() override { return Utf16Range{caret, caret}; }
    // The range comes in UTF-16 units and must become bytes before substr. In "aé" the range {1,
    // 2} is bytes {1, 3}; cutting at the unit numbers would split the character.
    std::string text_for_range(Utf16Range range) override {
        const Utf16Range b = utf16_to_bytes(text, range);
        return text.substr(b.start, b.end - b.start);
    }
    // Without a range the text goes in at the caret. The caret then moves by UTF-16 length, not by
    // bytes: committing "é" at caret 1 leaves it at 2, although the string grew by two bytes.
    void replace_text_in_range(std::optional<Utf16Range> range, const std::string& with) override {
        const Utf16Range r = range.value_or(Utf16Range{caret, caret});
        const Utf16Range b = utf16_to_bytes(text, r);
        text.replace(b.start, b.end - b.start, with);
        caret = r.start + utf16_length(with);
    }
    // Answers with the whole element for any range, which is why the preedit is expected at the
    // field's own origin.
    std::optional<Bounds> bounds_for_range(Utf16Range, Bounds element) override { return element; }
    // Decides who gets a printable key first when it is also bound: the field if true, the binding
    // if false.
    bool prefer_printable_keys_first() const override { return printable_first; }
};

// State that outlives the element tree, which is built anew for each render. The focus handle and
// the field are made once here, so a rebuilt tree carries the same ones and focus survives. One
// log takes entries from both the key listener and the action listener, so their order can be
// checked.
struct FieldScene {
    std::shared_ptr<Field> field = std::make_shared<Field>();
    FocusHandle focus;
    std::vector<std::string> log;

    std::function<AnyElement(Window&)> build() {
        // Captures this, so the FieldScene must outlive the window that renders it. The tests
        // declare it before their TestWindow, which is then destroyed first.
        return [this](Window&) -> AnyElement {
            Div root = root_box();
            listeners(root).actions.add_key_context("EditView");
            // The action is handled on the root, not on the field, so it can run whether or not
            // the field has focus.
            listeners(root).actions.on_action<ActivateTool>(
                [this](const ActivateTool&, ActionEvent&) { log.push_back("tool"); });
            Div f = box("field", 0, 0, 200, 20);
            listeners(f).focus = focus;
            listeners(f).input = field;
            listeners(f).actions.add_key_context("TextField");
            // Logs and lets the event go on. It does not stop propagation, so a binding or text
            // input can still follow the "down" entry.
            listeners(f).key_down.push_back(
                {Phase::Bubble, std::nullopt, [this](const KeyDownEvent& e, EventContext&) {
                     log.push_back(std::string("down ") + e.keystroke.key + (e.repeat ? " repeat" : ""));
                 }});
            root.child(std::move(f));
            return root;
        };
    }
};

TEST(WindowKeys, FieldInEditViewTypesItsKeysBeforeTheBindings) {
    FieldScene s;
    s.field->printable_first = true;
    TestWindow tw(scene(s.build()));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    tw.window().focus(s.focus);
    tw.run_until_idle();
    // The path runs from the root inwards, so the outer context comes first.
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"EditView"}, {"TextField"}}));
    tw.key("r");
    // The binding matches too, through the root's "EditView", but the field asked for printable
    // keys first: "r" becomes text and no "tool" is logged.
    EXPECT_EQ(s.field->text, "r");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down r"}));

    // Without focus the binding runs.
    tw.window().blur();
    tw.run_until_idle();
    // Now the path is the root alone. The field's listener is off it, so "tool" is added without
    // another "down r".
    tw.key("r");
    EXPECT_EQ(s.field->text, "r");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down r", "tool"}));
}

TEST(WindowFocus, ContextsOfAnElementAreThoseOfThePathToIt) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    // Unfocused, the path holds the root alone; the field's own path reads the same either way.
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"EditView"}}));
    EXPECT_EQ(tw.contexts("field"), (std::vector<KeyContext>{{"EditView"}, {"TextField"}}));
    EXPECT_EQ(tw.contexts("root"), (std::vector<KeyContext>{{"EditView"}}));
    // An id that no element carries gives an empty list, not an error.
    EXPECT_TRUE(tw.contexts("missing").empty());
    tw.window().focus(s.focus);
    tw.run_until_idle();
    EXPECT_EQ(tw.contexts(), tw.contexts("field"));
}

TEST(WindowKeys, BindingUsesTheKeyUpWhenTheFieldDoesNotAskFirst) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    bind(tw.app(), "x", test_actions::Undo::boxed(), "");  // bound, but nobody handles Undo
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key("r");
    tw.key("x");
    tw.key("q");
    // "r" and "x" are both taken by their bindings and never typed. For "x" that holds although no
    // listener handles Undo: the action still counts as dispatched and the key is spent. "q" has
    // no binding, so it alone reaches the text. The field's key listener sees all three first.
    EXPECT_EQ(s.field->text, "q");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down r", "tool", "down x", "down q"}));
    EXPECT_EQ(tw.dispatched(), (std::vector<std::string>{"velmora::ActivateTool", "velmora::Undo"}));
}

TEST(WindowKeys, ImeCommitEditsTheFieldInUtf16Ranges) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key("a");
    tw.ime_preedit("e");
    EXPECT_EQ(s.field->text, "a");  // the preedit is the window's, never the field's
    EXPECT_EQ(tw.window().preedit(), "e");
    EXPECT_EQ(tw.text("preedit"), "e");  // drawn by the window at the field
    EXPECT_EQ(tw.bounds("preedit")->origin, (tw.bounds("field")->origin));
    // The commit goes in at the caret, after "a", and ends the composition: the window's preedit
    // is emptied and its element leaves the frame.
    tw.ime_commit("é");
    EXPECT_EQ(s.field->text, "aé");
    EXPECT_EQ(tw.window().preedit(), "");
    EXPECT_FALSE(tw.bounds("preedit"));
    EXPECT_EQ(s.field->text_for_range({1, 2}), "é");
    // "é" is one UTF-16 unit but two bytes, so the end moves from 2 to 3. The emoji below is two
    // units and four bytes, so {1, 3} becomes {1, 5}.
    EXPECT_EQ(utf16_to_bytes(s.field->text, {1, 2}), (Utf16Range{1, 3}));
    EXPECT_EQ(utf16_length("a😀"), 3u);
    EXPECT_EQ(utf16_to_bytes("a😀b", {1, 3}), (Utf16Range{1, 5}));
}

TEST(WindowKeys, TypedKeysGoThroughTheInputMethodAfterTheBindingsUnlessItIsComposing) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    tw.window().focus(s.focus);
    tw.run_until_idle();
    // An input method that turns every key it is offered into "é".
    int offered = 0;
    // Returning true tells the window that the key was taken, so its own text is not typed as
    // well. The commit calls back into the window while the key is still being handled.
    tw.native().set_input_method([&] {
        ++offered;
        tw.window().ime_commit("é");
        return true;
    });
    tw.key("a");
    EXPECT_EQ(s.field->text, "é");  // the commit alone, not the key's own text as well
    EXPECT_EQ(offered, 1);
    tw.key("r");  // the binding comes first: the input method never sees the key
    EXPECT_EQ(s.log.back(), "tool");
    EXPECT_EQ(offered, 1);

    // While it composes, the input method takes keys before the bindings.
    tw.ime_preedit("e");
    // The same "r" that ran the binding above now goes to the input method, because a preedit is
    // open. Its commit adds the second "é" and clears the preedit, and the count of "tool" stays
    // at 1.
    tw.key("r");
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(s.field->text, "éé");
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "tool"), 1);
    EXPECT_EQ(tw.window().preedit(), "");
}

TEST(WindowKeys, HeldKeyRepeats) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key_down("a");
    // The second argument marks the press as a repeat. Repeats go through the listeners and the
    // text input like the first press, so one held key types three characters; the release adds
    // none.
    tw.key_down("a", true);
    tw.key_down("a", true);
    tw.key_up("a");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down a", "down a repeat", "down a repeat"}));
    EXPECT_EQ(s.field->text, "aaa");
}

TEST(WindowKeys, RawCaptureStopEndsTheKey) {
    FieldScene s;
    bool swallow = true;
    // The scene's own builder is wrapped in an outer box, which puts the capture listener above
    // everything FieldScene listens with. The builder is moved into the closure, while s and
    // swallow are held by reference and so must outlive the window.
    TestWindow tw(scene([&, inner = s.build()](Window& w) -> AnyElement {
        Div outer = root_box();
        outer.id = ElementId("outer");
        listeners(outer).key_down.push_back(
            {Phase::Capture, std::nullopt, [&](const KeyDownEvent&, EventContext& cx) {
                 s.log.push_back("capture");
                 // Capture runs from the outside in, before the field is reached. Stopping here
                 // ends the key altogether: no "down r", no binding, no text.
                 if (swallow) cx.stop_propagation();
             }});
        outer.child(inner(w));
        return outer;
    }));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key("r");
    EXPECT_EQ(s.log, (std::vector<std::string>{"capture"}));
    EXPECT_EQ(s.field->text, "");
}

TEST(WindowFocus, HandleMissingFromTheFrameLeavesThePathAtTheRoot) {
    FocusHandle inner_focus;
    FocusHandle outer_focus;
    bool show = true;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        listeners(root).actions.add_key_context("Workspace");
        Div panel = box("panel", 0, 0, 100, 100);
        listeners(panel).focus = outer_focus;
        listeners(panel).actions.add_key_context("Panel");
        // show is read by reference on each render, so flipping it removes the item, and with it
        // the focused handle, from the next tree.
        if (show) {
            Div item = box("item", 0, 0, 10, 10);
            listeners(item).focus = inner_focus;
            listeners(item).actions.add_key_context("Item");
            panel.child(std::move(item));
        }
        root.child(std::move(panel));
        return root;
    }));
    tw.window().focus(inner_focus);
    tw.run_until_idle();
    EXPECT_TRUE(inner_focus.is_focused(tw.window()));
    // Containing focus and having it are different: the panel is on the path to the focused item
    // but does not hold focus itself.
    EXPECT_TRUE(outer_focus.contains_focused(tw.window()));
    EXPECT_FALSE(outer_focus.is_focused(tw.window()));
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"Workspace"}, {"Panel"}, {"Item"}}));
    show = false;
    // Changing a local variable notifies no one, so the frame must be asked for by hand.
    tw.window().request_frame();
    tw.run_until_idle();
    // Containment is judged from the current frame. The panel is still drawn, but with the item
    // gone it contains no focus, and the path drops all the way to the root instead of stopping at
    // "Panel".
    EXPECT_FALSE(outer_focus.contains_focused(tw.window()));
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"Workspace"}}));
}

TEST(WindowFrames, AnchorThatStoresNewBoundsAsksForOneMoreFrame) {
    std::optional<Bounds> anchor;
    float width = 100;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Canvas c;
        c.style.size = {px(width), px(10)};
        c.paint = [&](Bounds b, Frame& frame) {
            // The comparison is what lets the frames settle. An empty anchor differs from any
            // bounds, so the first paint stores and asks again; the next paint finds equal bounds
            // and asks for nothing. Without the test each paint would ask for another frame.
            if (anchor != b) {
                anchor = b;
                frame.request_redraw();
            }
        };
        root.child(std::move(c));
        return root;
    }));
    width = 150;
    tw.window().request_frame();
    EXPECT_EQ(tw.run_until_idle(), 2);  // the frame that moved the anchor, then one more
    EXPECT_EQ(tw.run_until_idle(), 0);
    EXPECT_EQ(anchor->size.width, 150);
}

TEST(WindowFrames, NotifyingTheRootViewRendersItAgain) {
    struct Counter {
        int value = 0;
        AnyElement render(Window&, Context<Counter>&) { return text(std::to_string(value)); }
    };
    // Filled inside the window's root builder, because the App that owns the entity exists only
    // once the TestWindow is being made.
    std::optional<Entity<Counter>> counter;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        counter = app.insert(Counter{});
        return *counter;
    });
    // The window has already drawn by now, so counts are compared with a starting value and not
    // with zero.
    const int before = tw.window().render_count(counter->entity_id());
    counter->update(tw.app(), [](Counter& c, Context<Counter>& cx) {
        c.value = 1;
        cx.notify();
    });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.window().render_count(counter->entity_id()), before + 1);
    // The lookup goes by view type: the root here is a Counter, so asking for a Scene finds
    // nothing.
    EXPECT_TRUE(tw.windows().find<Counter>().has_value());
    EXPECT_FALSE(tw.windows().find<Scene>().has_value());
}

struct ChildView {
    int value = 0;
    AnyElement render(Window&, Context<ChildView>&) {
        Div d;
        d.id = ElementId("child");
        // Fills whatever slot the parent embeds it in, so the slot's size shows up as the child's
        // bounds.
        d.style.size = {Length::full(), Length::full()};
        d.child(text("value " + std::to_string(value)));
        return d;
    }
};

struct ParentView {
    Entity<ChildView> child;
    AnyElement render(Window& window, Context<ParentView>&) {
        Div root = root_box();
        Div label = box("label", 0, 0, 100, 20);
        label.child(text("parent"));
        Style slot;
        slot.size = {px(200), px(20)};
        // The child lands at y = 30 from this margin alone; the 20 px label does not push it down.
        slot.margin.top = 30;
        root.child(std::move(label)).child(embed(window, child, slot));
        return root;
    }
};

TEST(WindowFrames, ChildViewThatNotifiesRendersAloneAndTheParentOutputIsReused) {
    std::optional<Entity<ParentView>> parent;
    std::optional<Entity<ChildView>> child;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        // The child is inserted first because the parent is built around its entity.
        child = app.insert(ChildView{});
        parent = app.insert(ParentView{*child});
        return *parent;
    });
    const EntityId p = parent->entity_id();
    const EntityId c = child->entity_id();
    EXPECT_EQ(tw.text("child"), "value 0");
    const int parent_before = tw.window().render_count(p);
    const int child_before = tw.window().render_count(c);
    // The notification is on the child's entity, so the child's count rises by one while the
    // parent's must not move.
    child->update(tw.app(), [](ChildView& v, Context<ChildView>& cx) {
        v.value = 1;
        cx.notify();
    });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.window().render_count(c), child_before + 1);
    EXPECT_EQ(tw.window().render_count(p), parent_before);
    EXPECT_EQ(tw.text("child"), "value 1");
    EXPECT_EQ(tw.text("label"), "parent");  // the parent's last output, drawn again
    EXPECT_EQ(tw.bounds("child"), (Bounds{{0, 30}, {200, 20}}));

    // The parent notifying renders both again.
    parent->update(tw.app(), [](ParentView&, Context<ParentView>& cx) { cx.notify(); });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.window().render_count(p), parent_before + 1);
    // Two more than at the start: one render of its own above, one along with the parent now.
    EXPECT_EQ(tw.window().render_count(c), child_before + 2);
}

// Its second render updates the child model: that asks for the next frame, not a nested one.
struct BumpingView {
    Entity<ChildView> child;
    int renders = 0;
    AnyElement render(Window& window, Context<BumpingView>& cx) {
        // The first render comes with the window, the second from the test's notification. Testing
        // for exactly 2 makes the update happen once; doing it on every render would keep asking
        // for frames.
        if (++renders == 2) {
            child.update(cx, [](ChildView& v, Context<ChildView>& ccx) {
                v.value = 5;
                ccx.notify();
            });
        }
        Div root = root_box();
        Style slot;
        slot.size = {px(200), px(20)};
        root.child(embed(window, child, slot));
        return root;
    }
};

TEST(WindowFrames, RenderThatUpdatesAnotherViewAsksForTheNextFrame) {
    std::optional<Entity<BumpingView>> parent;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        parent = app.insert(BumpingView{app.insert(ChildView{})});
        return *parent;
    });
    // Starts the parent's second render. The child is changed from inside that render, so its
    // notification has to wait for a frame of its own.
    parent->update(tw.app(), [](BumpingView&, Context<BumpingView>& cx) { cx.notify(); });
    EXPECT_EQ(tw.run_until_idle(), 2);  // the parent's frame, then the child's own
    EXPECT_EQ(tw.text("child"), "value 5");
    // Nothing is left over: the child's frame did not bring the parent back for another.
    EXPECT_EQ(tw.run_until_idle(), 0);
}

TEST(WindowFrames, NotificationsAreCountedPerViewAndCoalesceIntoOneRender) {
    std::optional<Entity<ParentView>> parent;
    std::optional<Entity<ChildView>> child;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        child = app.insert(ChildView{});
        parent = app.insert(ParentView{*child});
        return *parent;
    });
    const EntityId p = parent->entity_id();
    const EntityId c = child->entity_id();
    EXPECT_EQ(tw.notify_count(p), 0);
    EXPECT_EQ(tw.notify_count(c), 0);
    // Taken before the updates, since the child has already been rendered with the window.
    const int renders = tw.render_count(c);
    // Both updates happen before any frame runs. Two notifications are counted, but the single
    // render that follows shows the last value.
    for (int i = 1; i <= 2; ++i)
        child->update(tw.app(), [i](ChildView& v, Context<ChildView>& cx) {
            v.value = i;
            cx.notify();
        });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.notify_count(c), 2);
    EXPECT_EQ(tw.render_count(c), renders + 1);
    EXPECT_EQ(tw.notify_count(p), 0);
    parent->update(tw.app(), [](ParentView&, Context<ParentView>& cx) { cx.notify(); });
    tw.run_until_idle();
    EXPECT_EQ(tw.notify_count(p), 1);
    EXPECT_EQ(tw.notify_count(c), 2);  // rendered again with its parent, without notifying
}

// Places an element built in an earlier frame, laid out as a root in its box.
class KeptPlace final : public CustomElement {
public:
    // Shares the element with its keeper. This wrapper is made anew for each frame, while the
    // element inside must live on to the next.
    KeptPlace(Style place, std::shared_ptr<AnyElement> element)
        : place_(std::move(place)), element_(std::move(element)) {}
    // Only the place takes part in the surrounding layout; the kept element inside is not seen by
    // it.
    Style request_layout(Frame&) override { return place_; }
    // The kept element is laid out here, once the final bounds are known, and then placed at their
    // origin. Both steps must come before paint, which draws the element as it was left here.
    void prepaint(Frame& frame, Bounds bounds) override {
        frame.layout_as_root(*element_, bounds.size);
        frame.prepaint_at(*element_, bounds.origin);
    }
    void paint(Frame& frame, Bounds) override { frame.paint(*element_); }
    // Passes the request on, so the wrapper can be reused exactly when the element inside can.
    bool reset_for_reuse() override { return Frame::reset_element(*element_); }

private:
    Style place_;
    std::shared_ptr<AnyElement> element_;
};

// Embeds the child while `shown`, through the element it embedded it with the first time
// (kept while hidden, as a page keeps the parts it built).
struct TogglingParent {
    Entity<ChildView> child;
    bool shown = true;
    std::shared_ptr<AnyElement> kept;
    AnyElement render(Window& window, Context<TogglingParent>&) {
        Div root = root_box();
        // Returns before kept is touched, so the element stays as it was for however long the
        // child is hidden.
        if (!shown) return root;
        Style slot;
        slot.size = {px(200), px(20)};
        // The null test comes first, so reset_element is never given an empty pointer. An element
        // that was kept is reset before it goes into a new frame; if it cannot be, the child is
        // embedded afresh.
        if (!kept || !Frame::reset_element(*kept))
            kept = std::make_shared<AnyElement>(embed(window, child, slot));
        root.child(AnyElement(std::make_unique<KeptPlace>(slot, kept)));
        return root;
    }
};

TEST(WindowFrames, AViewOutOfTheFrameIsNotFollowedAndComesBackAsItIsNow) {
    std::optional<Entity<TogglingParent>> parent;
    std::optional<Entity<ChildView>> child;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        child = app.insert(ChildView{});
        parent = app.insert(TogglingParent{*child, true, nullptr});
        return *parent;
    });
    const EntityId c = child->entity_id();
    // Changes the model and notifies but runs no frame, so a test can count the frames that
    // follow. The show helper below does run them.
    auto set_child = [&](int value) {
        child->update(tw.app(), [value](ChildView& v, Context<ChildView>& cx) {
            v.value = value;
            cx.notify();
        });
    };
    auto show = [&](bool shown) {
        parent->update(tw.app(), [shown](TogglingParent& p, Context<TogglingParent>& cx) {
            p.shown = shown;
            cx.notify();
        });
        tw.run_until_idle();
    };
    EXPECT_EQ(tw.text("child"), "value 0");

    show(false);
    // Read after hiding, so the checks below measure only what happens while the child is out of
    // the frame.
    const int notified = tw.notify_count(c);
    const int renders = tw.render_count(c);
    set_child(1);
    EXPECT_EQ(tw.run_until_idle(), 0) << "a view out of the frame asks for no frame";
    // The model took the new value, but the window does not count a notification from a view it is
    // not showing.
    EXPECT_EQ(tw.notify_count(c), notified);
    set_child(2);
    EXPECT_EQ(tw.run_until_idle(), 0);

    // Back through the element kept from before: what it shows is rendered now, not kept.
    show(true);
    // Both hidden changes cost a single render on return, and it shows the latest value, 2.
    EXPECT_EQ(tw.render_count(c), renders + 1);
    EXPECT_EQ(tw.text("child"), "value 2");
    EXPECT_EQ(tw.bounds("child"), (Bounds{{0, 0}, {200, 20}}));

    // And it is followed again: its notification renders it alone.
    set_child(3);
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.notify_count(c), notified + 1);
    EXPECT_EQ(tw.render_count(c), renders + 2);
    EXPECT_EQ(tw.text("child"), "value 3");
}

TEST(Windows, DispatchToACapturedClosedWindowRunsNothing) {
    int undos = 0;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        listeners(root).actions.on_action<test_actions::Undo>(
            [&](const test_actions::Undo&, ActionEvent&) { ++undos; });
        return root;
    }));
    // A copy of the handle, held past the window's life. It can still be asked after the close: it
    // reports the window as not open, and dispatching through it returns false.
    const WindowHandle captured = tw.handle();
    EXPECT_TRUE(captured.dispatch_action(test_actions::Undo::boxed()));
    EXPECT_EQ(undos, 1);
    tw.windows().close(captured.id());
    EXPECT_FALSE(captured.is_open());
    EXPECT_FALSE(captured.dispatch_action(test_actions::Undo::boxed()));
    // With the only window closed there is no active one to take the action, so it comes back
    // untaken and the count stays at 1.
    EXPECT_EQ(tw.windows().dispatch_to_active(test_actions::Undo::boxed()), Dispatched::Untaken);
    EXPECT_EQ(undos, 1);
}

TEST(Windows, QuitClosesWithoutClosedHooksAndClosingTheLastSeesNone) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    auto second = tw.windows().open_window(
        {"second", {400, 300}, true, scene([](Window&) -> AnyElement { return root_box(); })});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(tw.windows().windows().size(), 2u);
    EXPECT_EQ(tw.windows().active()->id(), second->id());
    std::vector<std::size_t> closed_seen;
    // Records how many windows are left when the hook runs. Closing one of two records 1, so the
    // closed window is already off the list by then.
    tw.windows().on_window_closed([&](WindowId, Windows& ws) { closed_seen.push_back(ws.windows().size()); });
    int quit_hooks = 0;
    tw.app().on_quit([&](App&) {
        ++quit_hooks;
        return Completion::done();
    });

    tw.windows().close(second->id());
    EXPECT_EQ(closed_seen, (std::vector<std::size_t>{1}));
    // The second window became active when it opened; closing it hands that back to the first.
    EXPECT_EQ(tw.windows().active()->id(), tw.handle().id());
    tw.windows().quit();
    EXPECT_EQ(quit_hooks, 1);
    EXPECT_EQ(closed_seen, (std::vector<std::size_t>{1}));  // no hook for the windows quit closed
    // Checked directly after quit() with no idle run between, so quitting must be complete when
    // the call returns.
    EXPECT_TRUE(tw.windows().windows().empty());
    EXPECT_TRUE(tw.platform().quit_called());
}

// The user's close and quit through the windows' close guards: a guard that keeps its window
// keeps it and ends the quit; the guarded windows are asked in turn, each brought forward.
TEST(Windows, CloseGuardsDecideTheUsersCloseAndQuit) {
    struct Case {
        std::vector<bool> answers;  // the first window's guard, then the second's
        bool quits;
        std::size_t asked;
    };
    // The guards are asked in order and the first refusal ends the quit: in the last case the
    // second window is never asked, so asked is 1.
    const Case cases[] = {
        {{true, true}, true, 2},
        {{true, false}, false, 2},
        {{false, true}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers[0] ? (c.answers[1] ? "both go" : "the second stays") : "the first stays");
        // A fresh window set for each case, because a quit that goes through leaves no window to
        // ask again.
        TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
        auto second = tw.windows().open_window(
            {"second", {400, 300}, true, scene([](Window&) -> AnyElement { return root_box(); })});
        ASSERT_TRUE(second.has_value());
        const WindowId ids[] = {tw.handle().id(), second->id()};
        std::vector<WindowId> asked;
        for (std::size_t i = 0; i < 2; ++i) {
            tw.windows().get(ids[i])->set_close_guard(
                [&, go = c.answers[i]](Window& w, std::function<void(bool)> answer) {
                    EXPECT_EQ(tw.windows().active()->id(), w.id()) << "asked in front";
                    asked.push_back(w.id());
                    // Answered within the call, so request_quit has asked everyone it will ask by
                    // the time it returns.
                    answer(go);
                });
        }
        tw.windows().request_quit();
        EXPECT_EQ(asked.size(), c.asked);
        EXPECT_EQ(tw.platform().quit_called(), c.quits);
        // When the first window agrees and the second refuses, both stay open: agreement alone
        // closes nothing.
        EXPECT_EQ(tw.windows().windows().size(), c.quits ? 0u : 2u) << "nothing closes before the quit";
    }

    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    bool go = false;
    // Reads go by reference, so the same guard first keeps the window and, once go is flipped,
    // lets it close.
    tw.window().set_close_guard([&](Window&, std::function<void(bool)> answer) { answer(go); });
    tw.windows().request_close(tw.handle().id());
    EXPECT_TRUE(tw.handle().is_open());
    go = true;
    tw.windows().request_close(tw.handle().id());
    EXPECT_FALSE(tw.handle().is_open());
}

TEST(Windows, AWindowClosedFromItsOwnListenerOutlivesTheEvent) {
    // Set after the window is made, since both come from it. The listener reads them at the click,
    // not while the tree is built.
    std::optional<WindowHandle> self;
    Windows* windows = nullptr;
    int ups = 0;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div close = box("close", 0, 0, 20, 20);
        listeners(close).on_click([&](const ClickEvent&, EventContext&) { windows->close(self->id()); });
        listeners(root).on_mouse_up(MouseButton::Left, [&](const MouseUpEvent&, EventContext&) { ++ups; });
        root.child(std::move(close));
        return root;
    }));
    self = tw.handle();
    windows = &tw.windows();
    // Press and release at the same point inside the 20 px box make a click, which is delivered as
    // part of the mouse-up.
    tw.window().mouse_down({{5, 5}, MouseButton::Left, {}, 1});
    tw.window().mouse_up(
        {{5, 5}, MouseButton::Left, {}, 1});  // the click closes the window in the middle of the event
    EXPECT_FALSE(self->is_open());
    // The root's mouse-up listener runs once even though the click closes the window during that
    // same event. The handle already reports it closed, so the window object must last until
    // delivery is over.
    EXPECT_EQ(ups, 1);
    tw.app().run_until_idle();
    EXPECT_TRUE(tw.windows().windows().empty());
}

TEST(Windows, ClosingTheLastWindowHookSeesNone) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    std::vector<std::size_t> seen;
    tw.windows().on_window_closed([&](WindowId, Windows& ws) { seen.push_back(ws.windows().size()); });
    tw.windows().close(tw.handle().id());
    // The last window is off the list before the hook runs, so the hook counts 0.
    EXPECT_EQ(seen, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(tw.native().closed());
}

TEST(Windows, OpenWindowRejectsMissingRootAndEmptySize) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    EXPECT_FALSE(tw.windows().open_window({"none", {100, 100}, true, nullptr}).has_value());
    // One side of zero is enough to refuse the window, even with a height of 100. Refusal is an
    // empty result, not an exception.
    EXPECT_FALSE(
        tw.windows()
            .open_window({"flat", {0, 100}, true, scene([](Window&) -> AnyElement { return root_box(); })})
            .has_value());
}

TEST(Windows, ActivateBringsTheProgramAndTheWindowForward) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    auto second = tw.windows().open_window(
        {"second", {400, 300}, true, scene([](Window&) -> AnyElement { return root_box(); })});
    ASSERT_TRUE(second.has_value());
    // The second window is active now, having been opened last, so activating the first is a real
    // change.
    const int before = tw.platform().activations();
    tw.windows().activate(tw.handle().id());
    EXPECT_EQ(tw.windows().active()->id(), tw.handle().id());
    EXPECT_EQ(tw.platform().activations(), before + 1);
    EXPECT_EQ(tw.native().activations(), 1);

    // A closed window is not brought back.
    const WindowId gone = second->id();
    tw.windows().close(gone);
    tw.windows().activate(gone);
    EXPECT_EQ(tw.windows().active()->id(), tw.handle().id());
    // This count is the telling check: closing the second window already made the first active, so
    // the active window alone would not show that the call was ignored.
    EXPECT_EQ(tw.platform().activations(), before + 1);
}

// ---------------------------------------------------------------- platform services

TEST(HeadlessPlatform, ClipboardPromptsMenusAndAppearance) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    HeadlessPlatform& p = tw.platform();
    EXPECT_FALSE(p.read_clipboard());
    p.write_clipboard({"C4 1/4", std::string(R"({"notes":1})")});
    EXPECT_EQ(p.read_clipboard(), (ClipboardItem{"C4 1/4", std::string(R"({"notes":1})")}));

    // Stays empty until the prompt is answered: the platform holds the callback and answer_paths
    // runs it.
    std::optional<std::vector<std::string>> chosen;
    p.prompt_for_paths(
        {.files = true, .directories = false, .multiple = true, .label = "Import", .title = {}},
        [&](std::optional<std::vector<std::string>> paths) { chosen = std::move(paths); });
    ASSERT_EQ(p.path_prompts().size(), 1u);
    EXPECT_EQ(p.path_prompts().front().options.label, "Import");
    EXPECT_TRUE(p.answer_paths(std::vector<std::string>{"/a.wav", "/b.wav"}));
    EXPECT_EQ(chosen, (std::vector<std::string>{"/a.wav", "/b.wav"}));
    // The one prompt has been answered, so there is nothing left to answer and the call says so.
    EXPECT_FALSE(p.answer_paths(std::nullopt));

    // Starts with a value so that a cancel can be seen: the callback must run and overwrite it
    // with nothing.
    std::optional<std::string> saved = "unset";
    p.prompt_for_new_path({"/home/u", "Untitled.velmora"},
                          [&](std::optional<std::string> path) { saved = path; });
    EXPECT_EQ(p.new_path_prompts().front().options.suggested_name, "Untitled.velmora");
    EXPECT_TRUE(p.answer_new_path(std::nullopt));  // cancelled
    EXPECT_FALSE(saved);

    // Bound before the menu is built, because menu_action takes the shown keystroke, "cmd-z", from
    // the keymap it is given.
    bind(tw.app(), "cmd-z", test_actions::Undo::boxed(), "");
    Menu edit{"Edit", {}};
    edit.items.push_back(menu_action("Undo", test_actions::Undo::boxed(), tw.app().keymap(), EditRole::Undo));
    edit.items.push_back(MenuItem::separator());
    p.set_menus({std::move(edit)});
    ASSERT_EQ(p.menus().size(), 1u);
    EXPECT_EQ(p.menus()[0].items[0].keystroke, "cmd-z");
    EXPECT_EQ(p.menus()[0].items[0].role, EditRole::Undo);
    EXPECT_EQ(p.menus()[0].items[1].kind, MenuItem::Kind::Separator);

    // Questions take the scripted answers in order; one asked with none left stays open.
    std::vector<std::size_t> answered;
    // One answer for two questions: the first gets index 2, "Cancel", and the second's callback
    // never runs. Both remain listed, so answered has one entry and questions() has two.
    p.script_answer(2);
    for (int i = 0; i < 2; ++i)
        p.ask(tw.native(), {"Save changes?", "Or not.", {"Save", "Don't Save", "Cancel"}, 2},
              [&](std::size_t a) { answered.push_back(a); });
    EXPECT_EQ(answered, std::vector<std::size_t>{2});
    ASSERT_EQ(p.questions().size(), 2u);
    EXPECT_EQ(p.questions()[0].over, &tw.native());
    EXPECT_EQ(p.questions()[1].question.answers[1], "Don't Save");

    std::vector<Appearance> seen;
    tw.windows().on_appearance_changed([&](Appearance a) { seen.push_back(a); });
    // The platform's value is set before the windows are told of it. Over the two calls the hook
    // runs once, and the window is left needing a frame to draw in the new appearance.
    p.set_appearance(Appearance::Dark);
    tw.windows().appearance_changed();
    EXPECT_EQ(seen, (std::vector<Appearance>{Appearance::Dark}));
    EXPECT_TRUE(tw.window().needs_frame());
}

}  // namespace
}  // namespace velmora::gui
