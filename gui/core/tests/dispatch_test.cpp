/*
 * Routes actions and keystrokes along a path of nodes from the window's root to the focused
 * element, and then to the App's own listeners. Capture listeners run from the root down, then
 * bubble listeners run back up until one takes the action. A dispatch made while a handler, an
 * update or a ListenerScope is active is queued and routed after it ends, so that a model isn't
 * leased twice. Handlers write to the fixture's log, from which the tests read the order.
 */
#include "gui/core/dispatch.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/tests/test_actions.hpp"

namespace velmora::gui {
namespace {

using namespace test_actions;

// A window's path: root ("Workspace"), a view ("EditView"), the focused element inside it.
struct Dispatch : ::testing::Test {
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    App app{clock};
    std::vector<std::string> log;
    // Shared, and given new nodes in place by set_path, so a dispatch queued earlier finds the
    // nodes that are current when it is routed.
    std::shared_ptr<DispatchPath> path = std::make_shared<DispatchPath>();

    // The nodes go in root first and focused last, the order in which the capture phase meets
    // them. A focused node left out is still added, with no context and no listeners.
    void set_path(DispatchNode root, DispatchNode view, DispatchNode focused = DispatchNode()) {
        std::vector<DispatchNode> nodes;
        nodes.push_back(std::move(root));
        nodes.push_back(std::move(view));
        nodes.push_back(std::move(focused));
        path->set_nodes(std::move(nodes));
    }
    // A bubble listener that logs `who` and passes the action on when `pass` is set.
    template <class A>
    auto logger(std::string who, bool pass = false) {
        // A bubble listener takes the action just by running; only a call to propagate passes it
        // on. The name and flag are captured by value because the listener outlives this call.
        return [this, who, pass](const A&, ActionEvent& event) {
            log.push_back(who);
            if (pass) event.propagate();
        };
    }
};

TEST_F(Dispatch, TheFocusedViewTakesATypeBeforeTheRootAndTheApp) {
    struct Case {
        const char* name;
        bool view_passes;
        bool root_passes;
        std::vector<std::string> order;
        Dispatched result;
    };
    const std::vector<Case> cases = {
        {"view takes it", false, false, {"view"}, Dispatched::Taken},
        {"view passes it on", true, false, {"view", "root"}, Dispatched::Taken},
        {"both pass it on", true, true, {"view", "root", "app"}, Dispatched::Taken},
    };
    // Registered once for all cases: it stays on the App while each case replaces the path, and
    // only the case where both nodes pass the action on reaches it.
    app.on_action<ToggleSnap>(logger<ToggleSnap>("app"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        DispatchNode root({"Workspace"});
        root.on_action<ToggleSnap>(logger<ToggleSnap>("root", c.root_passes));
        DispatchNode view({"EditView"});
        view.on_action<ToggleSnap>(logger<ToggleSnap>("view", c.view_passes));
        set_path(std::move(root), std::move(view));
        EXPECT_EQ(dispatch_action(app, path, ToggleSnap::boxed()), c.result);
        EXPECT_EQ(log, c.order);
    }
}

TEST_F(Dispatch, CaptureRunsFromTheRootDownBeforeTheBubblePhase) {
    DispatchNode root({"Workspace"});
    root.capture_action<Dismiss>([&](const Dismiss&, ActionEvent& e) {
        EXPECT_EQ(e.phase(), DispatchPhase::Capture);
        log.push_back("root capture");
    });
    root.on_action<Dismiss>(logger<Dismiss>("root"));
    DispatchNode view({"EditView"});
    // Unlike a bubble listener, a capture listener doesn't take the action by running: neither
    // calls propagate, yet the root's bubble listener is still reached.
    view.capture_action<Dismiss>([&](const Dismiss&, ActionEvent&) { log.push_back("view capture"); });
    set_path(std::move(root), std::move(view));
    EXPECT_EQ(dispatch_action(app, path, Dismiss::boxed()), Dispatched::Taken);
    EXPECT_EQ(log, (std::vector<std::string>{"root capture", "view capture", "root"}));
}

TEST_F(Dispatch, AnActionNobodyTakesIsUntaken) {
    DispatchNode root({"Workspace"});
    root.on_action<ToggleSnap>(logger<ToggleSnap>("root", true));
    set_path(std::move(root), DispatchNode({"EditView"}));
    EXPECT_EQ(dispatch_action(app, path, Dismiss::boxed()), Dispatched::Untaken);     // no listener
    EXPECT_EQ(dispatch_action(app, path, ToggleSnap::boxed()), Dispatched::Untaken);  // passed on
    // Without a path only the App's listeners can take an action, and there are none yet, so
    // nothing is logged here.
    EXPECT_EQ(dispatch_action(app, nullptr, ToggleSnap::boxed()), Dispatched::Untaken);
    app.on_action<ToggleSnap>(logger<ToggleSnap>("app"));
    EXPECT_EQ(dispatch_action(app, nullptr, ToggleSnap::boxed()), Dispatched::Taken);
    EXPECT_EQ(log, (std::vector<std::string>{"root", "app"}));
}

TEST_F(Dispatch, HandlersGetTheDispatchedValue) {
    LaunchSlot slot;
    slot.track = 7;
    slot.scene = 2;
    DispatchNode root({"Workspace"});
    root.on_action<LaunchSlot>([&](const LaunchSlot& got, ActionEvent&) {
        log.push_back(std::to_string(got.track) + "/" + std::to_string(got.scene));
    });
    set_path(std::move(root), DispatchNode());
    EXPECT_EQ(dispatch_action(app, path, boxed(slot)), Dispatched::Taken);
    EXPECT_EQ(log, (std::vector<std::string>{"7/2"}));
}

struct Workspace {
    int count = 0;
};

// A handler holds the lease on the model it updates; a dispatch made inside it is routed
// after it returns, so the next handler can take the same lease.
TEST_F(Dispatch, ADispatchInsideAHandlerIsRoutedAfterItReturns) {
    auto workspace = app.insert(Workspace{});
    DispatchNode root({"Workspace"});
    root.on_action<ToggleSnap>([&](const ToggleSnap&, ActionEvent& event) {
        workspace.update(event.app(), [&](Workspace& w, Context<Workspace>&) {
            // The closure holds the lease on the workspace. Routing Dismiss right here would run a
            // handler that updates the same workspace, so the dispatch only reports that it was
            // queued.
            EXPECT_EQ(dispatch_action(event.app(), path, Dismiss::boxed()), Dispatched::Queued);
            EXPECT_EQ(dispatch_action(event.app(), path, Undo::boxed()), Dispatched::Queued);
            w.count += 1;
            log.push_back("A");
        });
    });
    root.on_action<Dismiss>([&](const Dismiss&, ActionEvent& event) {
        workspace.update(event.app(), [&](Workspace& w, Context<Workspace>&) {
            // By now Undo is already waiting, so ClearSelection lines up behind it: the queue goes
            // from Dismiss, Undo to Undo, ClearSelection.
            EXPECT_EQ(dispatch_action(event.app(), path, ClearSelection::boxed()), Dispatched::Queued);
            w.count += 10;
            log.push_back("B");
        });
    });
    root.on_action<Undo>(logger<Undo>("C"));
    root.on_action<ClearSelection>(logger<ClearSelection>("D"));
    set_path(std::move(root), DispatchNode());

    EXPECT_EQ(dispatch_action(app, path, ToggleSnap::boxed()), Dispatched::Taken);
    // In dispatch order, each after the one before has returned: D was queued after C.
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C", "D"}));
    // 1 from the first handler and 10 from the second: both leases were granted, one after the
    // other.
    EXPECT_EQ(workspace.read(app).count, 11);
}

TEST_F(Dispatch, ADispatchInsideAnUpdateIsRoutedByTheUiQueue) {
    app.on_action<Undo>(logger<Undo>("undo"));
    auto model = app.insert(Workspace{});
    model.update(app, [&](Workspace&, Context<Workspace>& cx) {
        // No handler is running, but the model is being updated, which is enough to queue the
        // dispatch.
        EXPECT_EQ(dispatch_action(cx, nullptr, Undo::boxed()), Dispatched::Queued);
    });
    EXPECT_TRUE(log.empty());
    app.run_until_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"undo"}));

    // A later dispatch at the top does not overtake it.
    model.update(
        app, [&](Workspace&, Context<Workspace>& cx) { (void)dispatch_action(cx, nullptr, Undo::boxed()); });
    app.on_action<Dismiss>(logger<Dismiss>("dismiss"));
    // The undo queued just before is routed first, within this call, and then Dismiss, so the
    // caller still gets the result of its own action.
    EXPECT_EQ(dispatch_action(app, nullptr, Dismiss::boxed()), Dispatched::Taken);
    EXPECT_EQ(log, (std::vector<std::string>{"undo", "undo", "dismiss"}));
    // The undo that was already routed isn't routed a second time when the UI queue runs.
    app.run_until_idle();
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(Dispatch, AQueuedDispatchToAPathThatIsGoneIsDropped) {
    // The test holds the only strong reference to this path, so resetting it below destroys the
    // path; a queued dispatch must not keep it alive.
    auto other = std::make_shared<DispatchPath>();
    {
        DispatchNode other_root({"DeliverView"});
        other_root.on_action<Dismiss>(logger<Dismiss>("other window"));
        std::vector<DispatchNode> nodes;
        nodes.push_back(std::move(other_root));
        other->set_nodes(std::move(nodes));
    }
    DispatchNode root({"Workspace"});
    root.on_action<ToggleSnap>([&](const ToggleSnap&, ActionEvent& event) {
        (void)dispatch_action(event.app(), other, Dismiss::boxed());
        other.reset();  // the window closes before the queued dispatch is routed
    });
    set_path(std::move(root), DispatchNode());
    EXPECT_EQ(dispatch_action(app, path, ToggleSnap::boxed()), Dispatched::Taken);
    EXPECT_TRUE(log.empty());
}

TEST_F(Dispatch, AQueuedDispatchReachesThePathAsItIsWhenRouted) {
    DispatchNode root({"Workspace"});
    root.on_action<ToggleSnap>([&](const ToggleSnap&, ActionEvent& event) {
        (void)dispatch_action(event.app(), path, Dismiss::boxed());
        // The handler re-renders: a new tree whose view handles Dismiss.
        DispatchNode new_root({"Workspace"});
        // This listener would take Dismiss too if the view's, which is nearer the focus, didn't
        // take it first.
        new_root.on_action<Dismiss>(logger<Dismiss>("root"));
        DispatchNode new_view({"EditView"});
        new_view.on_action<Dismiss>(logger<Dismiss>("new view"));
        set_path(std::move(new_root), std::move(new_view));
    });
    set_path(std::move(root), DispatchNode());
    EXPECT_EQ(dispatch_action(app, path, ToggleSnap::boxed()), Dispatched::Taken);
    EXPECT_EQ(log, (std::vector<std::string>{"new view"}));
}

TEST_F(Dispatch, AListenerScopeQueuesUntilItEnds) {
    app.on_action<Undo>(logger<Undo>("undo"));
    {
        // While the scope lives, dispatches are queued; its destructor routes them, so the log is
        // complete after the closing brace.
        ListenerScope scope(app);
        EXPECT_EQ(dispatch_action(app, nullptr, Undo::boxed()), Dispatched::Queued);
        log.push_back("listener done");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"listener done", "undo"}));
}

TEST_F(Dispatch, AKeystrokeRunsItsBindingThroughThePath) {
    std::vector<KeyBinding> bindings;
    bindings.push_back(KeyBinding::make("escape", Dismiss::boxed()).value());
    auto deliver = std::make_shared<const ContextPredicate>(parse_predicate("DeliverView").value());
    // Both bindings use the same key. With DeliverView on the path this one is chosen; without it
    // the predicate fails and the Dismiss binding without a context is left.
    bindings.push_back(KeyBinding::make("escape", CancelExport::boxed(), deliver).value());
    app.keymap().install(std::move(bindings));

    DispatchNode root({"Workspace"});
    root.on_action<Dismiss>(logger<Dismiss>("dismiss"));
    root.on_action<CancelExport>(logger<CancelExport>("cancel export"));
    set_path(std::move(root), DispatchNode({"DeliverView"}));
    EXPECT_EQ(dispatch_keystroke(app, path, parse_keystroke("escape").value()), Dispatched::Taken);
    // Copies the root with its listeners out of the path before set_path replaces the nodes it was
    // read from.
    set_path(DispatchNode(path->nodes()[0]), DispatchNode({"EditView"}));  // focus leaves the view
    EXPECT_EQ(dispatch_keystroke(app, path, parse_keystroke("escape").value()), Dispatched::Taken);
    // A keystroke with no binding gives no result at all, which differs from Untaken, an action
    // that was dispatched and refused.
    EXPECT_EQ(dispatch_keystroke(app, path, parse_keystroke("cmd-y").value()), std::nullopt);
    EXPECT_EQ(log, (std::vector<std::string>{"cancel export", "dismiss"}));
}

}  // namespace
}  // namespace velmora::gui
