// The centre view and the panels that belong to a view, switched through a project window's
// root: the library and ledger beside the edit view, the routing matrix in the mix view.
#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/ledger_panel/ledger_panel.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"

namespace velmora::ui {
namespace view_routes_test {
namespace {

using testing::WorkspaceHarness;

// Routes the view and panel actions through a project window and checks what each leaves behind:
// the shown view, the panel's open state and the saved layout. A typical test sets the panel with
// a setter, moves to the starting view with show, clears the dirty flag and only then routes the
// action. That order matters, because the set-up itself may mark the settings as written. The
// toggle tables build a fresh window for each row, so no panel or setting carries over from one
// case to the next.
struct Views {
    WorkspaceHarness h;

    const settings::Layout& layout() { return settings::current(h.app()).layout; }
    // Reads a flag that stays meaningful only after forget_writes: before that it may still report
    // the set-up's own writes.
    bool written() { return settings::store(h.app()).dirty; }
    void forget_writes() {
        h.app().update_global<settings::Store>([](settings::Store& s, gui::App&) { s.dirty = false; });
    }
    void show(WorkspaceView view) {
        // Calls the workspace directly, not through an action, so a test's starting view does not
        // depend on the routing it checks.
        h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(view, h.tw().window(), cx); });
    }
    bool library() { return h.w().library_panel.read(h.app()).open; }
    const LedgerPanel& ledger() { return h.w().ledger_panel.read(h.app()); }
    bool matrix() { return h.w().mix_view.read(h.app()).routing_open; }
    // The panel as its own keys leave it, the settings written.
    void set_library(bool open) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.library_panel.update(cx.app(), [&](LibraryPanel& p, gui::Context<LibraryPanel>& pcx) {
                p.open = open;
                // Changing open touches the panel alone; this call carries it into the settings
                // that layout() reads.
                p.write_layout(h.tw().window().windows());
                pcx.notify();
            });
        });
    }
    // The panel as its own keys leave it, the settings written.
    void set_ledger(bool open, bool unseen) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.ledger_panel.update(cx.app(), [&](LedgerPanel& p, gui::Context<LedgerPanel>& pcx) {
                p.open = open;
                p.unseen = unseen;
                // Only open goes into the layout. The unseen mark is set on the panel and has no
                // place in this write.
                settings::update(h.tw().window().windows(),
                                 [open](settings::Settings& st) { st.layout.ledger_open = open; });
                pcx.notify();
            });
        });
    }
    void set_matrix(bool open) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.mix_view.update(cx.app(),
                              [&](MixView& m, gui::Context<MixView>& mcx) { m.set_routing_open(open, mcx); });
        });
    }
};

TEST(ViewRoutes, EachViewActionShowsItsView) {
    struct Row {
        gui::BoxedAction action;
        WorkspaceView view;
    };
    // One window serves all the rows, so each starts in the view the row before it left. The
    // second edit row therefore asks for the view already shown, and the action must still count
    // as taken.
    const Row rows[] = {
        {actions::ShowMixView::boxed(), WorkspaceView::Mix},
        {actions::ShowSessionView::boxed(), WorkspaceView::Session},
        {actions::ShowEditView::boxed(), WorkspaceView::Edit},
        {actions::ShowEditView::boxed(), WorkspaceView::Edit},
    };
    Views v;
    for (const Row& row : rows) {
        EXPECT_EQ(v.h.route(row.action->clone()), gui::Dispatched::Taken);
        EXPECT_EQ(v.h.w().view, row.view);
    }
}

// A toggle from the panel's own view flips it; from another view it only brings it into
// sight, and leaves an open panel open.
TEST(ViewRoutes, ToggleLibraryFlipsOnlyInTheEditView) {
    struct Row {
        const char* name;
        WorkspaceView from;
        bool open;
        bool after;
        bool writes;
    };
    // The writes column follows the panel, not the view. From the mix view a closed library opens
    // and is written, while an open one stays open and nothing is written, although the view
    // changes in both.
    const Row rows[] = {
        {"edit, closed", WorkspaceView::Edit, false, true, true},
        {"edit, open", WorkspaceView::Edit, true, false, true},
        {"mix, closed", WorkspaceView::Mix, false, true, true},
        {"mix, open", WorkspaceView::Mix, true, true, false},
        {"session, open", WorkspaceView::Session, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Views v;
        v.set_library(row.open);
        v.show(row.from);
        // Comes after both set-up calls and right before the action, so written() speaks of the
        // toggle alone.
        v.forget_writes();
        v.h.route(actions::ToggleLibrary{});
        EXPECT_EQ(v.h.w().view, WorkspaceView::Edit);
        EXPECT_EQ(v.library(), row.after);
        EXPECT_EQ(v.written(), row.writes);
        if (row.writes) {
            EXPECT_EQ(v.layout().library_open, row.after);
        }
    }
}

TEST(ViewRoutes, ToggleLibraryTwiceFromTheMixViewOpensThenCloses) {
    Views v;
    v.set_library(false);
    // The first toggle also moves to the edit view, so the second meets the library in its own
    // view and flips it: closed in mix, open in edit, closed in edit.
    v.show(WorkspaceView::Mix);
    v.h.route(actions::ToggleLibrary{});
    EXPECT_TRUE(v.library());
    EXPECT_TRUE(v.layout().library_open);
    v.h.route(actions::ToggleLibrary{});
    EXPECT_FALSE(v.library());
    EXPECT_FALSE(v.layout().library_open);
    EXPECT_EQ(v.h.w().view, WorkspaceView::Edit);
}

TEST(ViewRoutes, ToggleLedgerClearsTheUnseenMarkAsItOpens) {
    struct Row {
        const char* name;
        WorkspaceView from;
        bool open;
        bool unseen;
        bool after;
        bool unseen_after;
    };
    // A closed ledger with the mark set ends open with the mark gone, from either view. The rows
    // that start open have no mark, so they show only that closing or switching does not raise
    // one.
    const Row rows[] = {
        {"edit, closed and unseen", WorkspaceView::Edit, false, true, true, false},
        {"mix, closed and unseen", WorkspaceView::Mix, false, true, true, false},
        {"edit, open", WorkspaceView::Edit, true, false, false, false},
        {"session, open", WorkspaceView::Session, true, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Views v;
        v.set_ledger(row.open, row.unseen);
        v.show(row.from);
        v.forget_writes();
        v.h.route(actions::ToggleLedger{});
        EXPECT_EQ(v.h.w().view, WorkspaceView::Edit);
        EXPECT_EQ(v.ledger().open, row.after);
        EXPECT_EQ(v.ledger().unseen, row.unseen_after);
        // A write is expected exactly when the open state changed. From the session view an open
        // ledger stays open, so the flag must stay clear although the view switched.
        EXPECT_EQ(v.written(), row.open != row.after);
        // Holds in the row without a write too, since set_ledger already stored the starting
        // value.
        EXPECT_EQ(v.layout().ledger_open, row.after);
    }
}

TEST(ViewRoutes, ToggleRoutingMatrixFlipsOnlyInTheMixView) {
    Views v;
    v.show(WorkspaceView::Mix);
    v.h.route(actions::ToggleRoutingMatrix{});
    EXPECT_TRUE(v.matrix());
    v.h.route(actions::ToggleRoutingMatrix{});
    EXPECT_FALSE(v.matrix());

    // The matrix was closed by the toggle just before, so this checks a closed one reached from
    // another view; the next round finds it open.
    v.show(WorkspaceView::Edit);
    v.h.route(actions::ToggleRoutingMatrix{});
    EXPECT_EQ(v.h.w().view, WorkspaceView::Mix);
    EXPECT_TRUE(v.matrix()) << "a hidden matrix comes into sight";
    v.show(WorkspaceView::Edit);
    v.h.route(actions::ToggleRoutingMatrix{});
    EXPECT_EQ(v.h.w().view, WorkspaceView::Mix);
    EXPECT_TRUE(v.matrix()) << "a shown one stays: the view only switches";
    // matrix() reads only the open flag, which stays true even while the edit view is shown. The
    // bounds show that the matrix was really laid out in the window.
    EXPECT_TRUE(v.h.tw().bounds("routing-matrix"));
}

TEST(ViewRoutes, ShowKeyboardWindowOpensOneWindowOnly) {
    Views v;
    // Counted first and compared against, so the test does not depend on how many windows the
    // harness opens.
    const std::size_t windows = v.h.tw().windows().windows().size();
    v.h.route(actions::ShowKeyboardWindow{});
    EXPECT_EQ(v.h.tw().windows().windows().size(), windows + 1);
    v.h.route(actions::ShowKeyboardWindow{});
    EXPECT_EQ(v.h.tw().windows().windows().size(), windows + 1) << "the open one is brought to the front";
}

TEST(ViewRoutes, AViewActionForTheShownViewNotifiesNobody) {
    Views v;
    int notified = 0;
    // The callback holds notified by reference; notified is declared first, so it outlives the
    // subscription.
    auto seen = v.h.app().observe(v.h.workspace(), [&](const auto&, gui::App&) { ++notified; });
    // Moves the focus to the workspace's own handle first. Without this the edit view might hold
    // it already, and the later check would prove nothing.
    v.h.tw().window().focus(v.h.w().focus_handle);
    v.h.route(actions::ShowEditView{});
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(v.h.w().edit_view.read(v.h.app()).focus_handle.is_focused(v.h.tw().window()))
        << "the focus goes back into the view";
    // The control for the zero above: the same observer does count a real change of view, and
    // counts it once.
    v.h.route(actions::ShowMixView{});
    EXPECT_EQ(notified, 1);
}

}  // namespace
}  // namespace view_routes_test
}  // namespace velmora::ui
