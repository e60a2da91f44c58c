// The ledger panel in a project window: which entries it lists and counts, the row ids, the
// filter chips, locating from a row, the collapsed gutter's ticks and unseen light, the clock
// mode of the positions, focus, and its resize handle's limits.
#include "app/ui/ledger_panel/ledger_panel.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/session/session_event.hpp"

namespace velmora::ui {
namespace ledger_panel_test {
namespace {

using testing::WorkspaceHarness;

// Every entry gets the same author, so tests differ only in position, kind and text.
LedgerEntry entry(std::uint64_t at, LedgerKind kind, std::string text) {
    return LedgerEntry{at, kind, "you", std::move(text)};
}

// The ledger is replaced outright, so an entry's index in the given vector is the index its row
// and tick ids use. Positions are in samples, and the length is what ticks are measured against.
Session with_ledger(std::vector<LedgerEntry> ledger, std::uint64_t length = 480000) {
    Session s = Session::blank(1, "Song");
    s.ledger = std::move(ledger);
    s.length = Samples{length};
    return s;
}

// Opens a project window and sets the panel open or collapsed directly on its state, without
// dispatching a toggle. Tests that check the dispatched actions therefore start from an empty
// list.
struct Rig {
    explicit Rig(Session s, bool open = true) : h(testing::with_session(std::move(s))) {
        edit([open](LedgerPanel& p, LedgerPanel::Cx& cx) {
            p.open = open;
            cx.notify();
        });
    }
    WorkspaceHarness h;

    const LedgerPanel& panel() { return h.w().ledger_panel.read(h.app()); }
    template <class F>
    void edit(F f) {
        // Changes the panel, lets the pending work finish, then draws, so that bounds, styles and
        // texts read afterwards belong to the new state. The callback must call notify itself if
        // the view has to change.
        h.w().ledger_panel.update(h.app(), f);
        h.settle();
        h.draw();
    }
    void click(const gui::ElementId& id) {
        h.tw().click(id);
        h.settle();
        h.draw();
    }
    // The ids of the listed rows, in order.
    std::vector<std::string> rows() {
        // Probes an id for each ledger index instead of stopping at the first gap, because hidden
        // entries keep their number. A comment followed by a marker yields only "ledger-entry-1".
        std::vector<std::string> out;
        for (std::size_t i = 0; i < h.session().ledger.size(); ++i) {
            const std::string id = "ledger-entry-" + std::to_string(i);
            if (h.tw().bounds(gui::ElementId(id))) out.push_back(id);
        }
        return out;
    }
    // Tick ids are a name paired with a number, unlike the row ids, which are one joined string.
    // The two forms are not interchangeable in a lookup.
    std::size_t ticks() {
        std::size_t n = 0;
        for (std::size_t i = 0; i < h.session().ledger.size(); ++i)
            if (h.tw().bounds(gui::ElementId("ledger-tick", i))) ++n;
        return n;
    }
    std::string header() { return h.tw().text("ledger-header"); }
    // A ledger change announced as the session's commands announce it.
    void change_ledger() {
        // The event goes out as well as the notify: the notify alone says that the session
        // changed, while the event says that its ledger did. The unseen light is tested through
        // this path.
        h.edit_session([](Session& s, gui::Context<Session>& cx) {
            s.insert_ledger(0, LedgerKind::Marker, "new");
            cx.emit(SessionEvent{SessionEvent::LedgerChanged{}});
            cx.notify();
        });
        h.draw();
    }
};

// The filter narrows the rows and the header's count but not the ticks. With four entries, one of
// them a comment, a marker filter lists 0 rows and the collapsed gutter still shows 3 ticks.
TEST(LedgerPanel, ListsCountsAndTicksEveryKindButComments) {
    struct Case {
        const char* what;
        std::vector<LedgerEntry> ledger;
        std::optional<LedgerKind> filter;
        std::string header;  // title, note, subject
        std::vector<std::string> rows;
        std::size_t ticks;  // collapsed, whatever the filter
    };
    const Case cases[] = {
        {"a revision and a comment",
         {entry(10, LedgerKind::Revision, "cut"), entry(20, LedgerKind::Comment, "hm")},
         std::nullopt,
         "LEDGER\nall\n1 ENTRY",
         {"ledger-entry-0"},
         1},
        {"hidden entries are counted in the ids",
         {entry(0, LedgerKind::Comment, "hm"), entry(5, LedgerKind::Marker, "verse")},
         std::nullopt,
         "LEDGER\nall\n1 ENTRY",
         {"ledger-entry-1"},
         1},
        {"a filter without its kind",
         {entry(0, LedgerKind::Revision, "cut"), entry(5, LedgerKind::Conform, "conformed"),
          entry(9, LedgerKind::Delivery, "mix"), entry(12, LedgerKind::Comment, "hm")},
         LedgerKind::Marker,
         "LEDGER\nmarker\n0 ENTRIES",
         {},
         3},
        {"a filter keeps its kind",
         {entry(0, LedgerKind::Revision, "cut"), entry(5, LedgerKind::Delivery, "mix"),
          entry(9, LedgerKind::Delivery, "stems")},
         LedgerKind::Delivery,
         "LEDGER\ndelivery\n2 ENTRIES",
         {"ledger-entry-1", "ledger-entry-2"},
         3},
        {"an empty ledger", {}, std::nullopt, "LEDGER\nall\n0 ENTRIES", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(with_ledger(c.ledger));
        // The filter is set on the panel's state, so this test does not depend on the chips.
        r.edit([&](LedgerPanel& p, LedgerPanel::Cx& cx) {
            p.filter = c.filter;
            cx.notify();
        });
        EXPECT_EQ(r.header(), c.header);
        EXPECT_EQ(r.rows(), c.rows);
        // The two forms exclude each other: no ticks while the panel is open and, further down, no
        // list once it is collapsed.
        EXPECT_EQ(r.ticks(), 0u);
        r.edit([](LedgerPanel& p, LedgerPanel::Cx& cx) {
            p.open = false;
            cx.notify();
        });
        EXPECT_EQ(r.ticks(), c.ticks);
        EXPECT_FALSE(r.h.tw().bounds("ledger-list"));
    }
}

TEST(LedgerPanel, ChipsSetTheFilterAndShowItsColours) {
    Rig r(with_ledger({entry(0, LedgerKind::Marker, "intro"), entry(10, LedgerKind::Revision, "cut")}));
    const Theme& theme = theme::current(r.h.app());
    // Returns a chip's fill, border and text colour, in that order, from the last draw. The "all"
    // chip has a bare name for its id; the others add a number.
    const auto look = [&](const char* name, std::optional<std::uint64_t> n) {
        const gui::ElementId id = n ? gui::ElementId(name, *n) : gui::ElementId(name);
        const auto s = r.h.tw().style(id);
        EXPECT_TRUE(s);
        return std::tuple{*s->background, s->border_color, s->text.color};
    };
    EXPECT_EQ(look("lf-all", std::nullopt),
              std::tuple(theme.well_fill(), theme.key_border(), theme.text_on_colour()));
    // An unselected chip keeps the plain key face and shows its own colour only in the text.
    // Selected, as chip 2 is further down, it takes that colour for fill and border and switches
    // to the text colour meant for coloured ground.
    EXPECT_EQ(look("lf", 0), std::tuple(theme.key_face_fill(), theme.rule(), theme.accent()));
    EXPECT_FALSE(r.h.tw().bounds(gui::ElementId("lf", 1)));  // comments have no chip

    // Chip 2 stands for revisions: the numbers keep a gap at 1, where comments would be.
    r.click(gui::ElementId("lf", 2));
    EXPECT_EQ(r.panel().filter, LedgerKind::Revision);
    EXPECT_EQ(look("lf", 2), std::tuple(theme.muted_text(), theme.muted_text(), theme.text_on_colour()));
    EXPECT_EQ(look("lf-all", std::nullopt),
              std::tuple(theme.key_face_fill(), theme.rule(), theme.secondary_text()));
    // The one row left keeps its ledger index 1, although it is now first in the list.
    EXPECT_EQ(r.rows(), std::vector<std::string>{"ledger-entry-1"});
    // Chips are not the header: nothing is dispatched.
    EXPECT_TRUE(r.h.tw().dispatched().empty());
    r.click("lf-all");
    EXPECT_FALSE(r.panel().filter);
    EXPECT_EQ(r.rows().size(), 2u);
}

TEST(LedgerPanel, ARowClickLocatesAndTheHighlightStaysOnItsIndex) {
    Rig r(
        with_ledger({entry(4800, LedgerKind::Marker, "verse"), entry(96000, LedgerKind::Marker, "chorus")}));
    std::vector<std::uint64_t> located;
    // Listens to the window's dispatched actions and keeps the positions of locate requests only,
    // so the exact comparison below also shows that one click sends one request.
    r.h.tw().window().on_dispatch([&](const gui::Action& a) {
        if (const auto* l = dynamic_cast<const actions::LocatePlayhead*>(&a)) located.push_back(l->at.value);
    });
    r.click("ledger-entry-1");
    EXPECT_EQ(r.panel().selected, 1u);
    EXPECT_EQ(located, std::vector<std::uint64_t>{96000});
    const Theme& theme = theme::current(r.h.app());
    EXPECT_EQ(r.h.tw().style("ledger-entry-1")->background, theme.well_fill());
    EXPECT_FALSE(r.h.tw().style("ledger-entry-0")->background);

    // An entry before it: index 1 now holds another entry, and the highlight stays on 1.
    r.h.edit_session([](Session& s, gui::Context<Session>& cx) {
        // The new entry at 0 comes first, so "verse" moves from index 0 to 1 and "chorus" from 1
        // to 2. The selection is a plain index and does not follow its entry.
        s.insert_ledger(0, LedgerKind::Marker, "count-in");
        cx.notify();
    });
    r.h.draw();
    EXPECT_EQ(r.panel().selected, 1u);
    EXPECT_EQ(r.h.tw().style("ledger-entry-1")->background, theme.well_fill());
    EXPECT_NE(r.h.tw().text("ledger-entry-1").find("verse"), std::string::npos);
}

TEST(LedgerPanel, PositionsFollowTheEditorsClockMode) {
    Rig r(with_ledger({entry(96000, LedgerKind::Marker, "verse")}));
    // A row's text begins with its position, ended by a line break. Cutting there keeps the other
    // texts of the row out of the comparison.
    const auto first_line = [&] {
        const std::string t = r.h.tw().text("ledger-entry-0");
        return t.substr(0, t.find('\n'));
    };
    // Read once before the loop because the clock mode belongs to the editor; changing it leaves
    // the session, and so the basis, as it was.
    const ClockBasis basis = session::basis_of(r.h.session());
    for (const Clock clock : {Clock::Bars, Clock::Timecode, Clock::Time, Clock::Samples}) {
        r.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(clock, cx); });
        r.h.draw();
        EXPECT_EQ(first_line(), clock.format(Samples{96000}, basis));
    }
    // The loop compares with the formatter's own output. This literal does not depend on it:
    // samples come last in the list, and they show as the bare number.
    EXPECT_EQ(first_line(), "96000");
}

// Runs in a fixed order: a change while open sets nothing, collapsing alone lights nothing, and
// only a change after that turns the light on.
TEST(LedgerPanel, TheUnseenLightComesOnOnlyForChangesWhileCollapsed) {
    Rig r(with_ledger({}));
    r.change_ledger();
    EXPECT_FALSE(r.panel().unseen);
    r.edit([](LedgerPanel& p, LedgerPanel::Cx& cx) {
        p.open = false;
        cx.notify();
    });
    EXPECT_FALSE(r.h.tw().bounds("ledger-unseen"));
    r.change_ledger();
    EXPECT_TRUE(r.panel().unseen);
    const auto light = r.h.tw().bounds("ledger-unseen");
    const auto gutter = r.h.tw().bounds("ledger-gutter");
    ASSERT_TRUE(light && gutter);
    EXPECT_EQ(light->top() - gutter->top(), 4);
    // Placed inside the gutter's 1-point left border.
    EXPECT_EQ(light->left() - gutter->left(), 1 + 3);
    EXPECT_EQ(gutter->size.width, 14);
    // The list holds a single action, so the whole gutter acts as one toggle, and nothing earlier
    // in the test dispatched anything.
    r.click("ledger-gutter");
    EXPECT_EQ(r.h.tw().dispatched(), std::vector<std::string>{"velmora::ToggleLedger"});
}

// The fraction is the share of the length, held to at most 1, times 0.96: 50 of 100 gives 0.48,
// and 250 of 100 gives 0.96. A zero length gives 0, so an empty project divides by nothing.
TEST(LedgerPanel, TicksSitAtTheirShareOfTheLengthCappedAtNinetySixPercent) {
    struct Case {
        std::uint64_t at, length;
        float fraction;
    };
    const Case cases[] = {{0, 100, 0},       {50, 100, 0.48f}, {100, 100, 0.96f},
                          {250, 100, 0.96f}, {10, 0, 0},       {0, 0, 0}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ledger_tick_fraction(c.at, c.length), c.fraction) << c.at;

    // With a length of 480000 the entries lie at one half and past the end, giving 0.48 and 0.96.
    // The panel starts collapsed because ticks are drawn only in the gutter.
    Rig r(with_ledger({entry(0, LedgerKind::Marker, "a"), entry(240000, LedgerKind::Conform, "b"),
                       entry(900000, LedgerKind::Delivery, "c")}),
          false);
    const auto gutter = *r.h.tw().bounds("ledger-gutter");
    const float expected[] = {0, 0.48f, 0.96f};
    for (std::uint64_t i = 0; i < 3; ++i) {
        const auto tick = r.h.tw().bounds(gui::ElementId("ledger-tick", i));
        ASSERT_TRUE(tick) << i;
        // The fraction is taken of the gutter's height and places the tick's top edge, not its
        // centre; the small tolerance allows for float rounding.
        EXPECT_NEAR(tick->top() - gutter.top(), expected[i] * gutter.size.height, 0.01) << i;
        EXPECT_EQ(tick->left() - gutter.left(), 1 + 3) << i;
        EXPECT_EQ(tick->size, (gui::Size{8, 2})) << i;
    }
}

TEST(LedgerPanel, APressFocusesThePanelInItsKeyContext) {
    Rig r(with_ledger({entry(0, LedgerKind::Marker, "a")}));
    const auto b = *r.h.tw().bounds("ledger-list");
    // Presses near the bottom of a list with a single entry, so focus has to come from the panel's
    // own area and not only from its rows.
    r.h.tw().mouse_down({b.left() + 10, b.bottom() - 10});
    r.h.tw().mouse_up({b.left() + 10, b.bottom() - 10});
    r.h.settle();
    EXPECT_TRUE(r.panel().focus.is_focused(r.h.tw().window()));
    const auto contexts = r.h.tw().contexts();
    ASSERT_FALSE(contexts.empty());
    // The last context is the innermost one, the panel's own, which key bindings for the focused
    // panel are matched against.
    EXPECT_EQ(contexts.back(), gui::KeyContext{"LedgerPanel"});
}

TEST(LedgerPanel, TheResizeRuleClampsToItsLimitsAndWritesOnlyTheWidth) {
    struct Case {
        float proposed;
        float width;
    };
    // Widths are held between 180 and 520. NaN has no order, so clamping cannot place it, and it
    // becomes 240.
    const Case cases[] = {{0, 180}, {2000, 520}, {300, 300}, {std::numeric_limits<float>::quiet_NaN(), 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        Rig r(with_ledger({}));
        r.edit([&](LedgerPanel& p, LedgerPanel::Cx& cx) { p.resize_to(c.proposed, r.h.tw().windows(), cx); });
        EXPECT_EQ(r.panel().width, c.width);
        EXPECT_EQ(settings::current(r.h.app()).layout.ledger_width, c.width);
        // The rig opened the panel without going through the settings. The stored flag staying
        // false shows that a resize saves the width and nothing else of the layout.
        EXPECT_FALSE(settings::current(r.h.app()).layout.ledger_open);
    }
    // Dragged far right and far left.
    Rig r(with_ledger({}));
    const auto panel = *r.h.tw().bounds("ledger");
    // The handle is on the panel's left edge, so dragging right narrows the panel and dragging
    // left widens it.
    const gui::Point grip{panel.left(), panel.top() + 200};
    r.h.tw().drag(grip, {panel.right() + 400, grip.y});
    r.h.settle();
    r.h.draw();
    EXPECT_EQ(r.panel().width, 180);
    // The edge is measured again because the first drag moved it; the old grip would now miss the
    // handle.
    r.h.tw().drag({r.h.tw().bounds("ledger")->left(), grip.y}, {-2000, grip.y});
    r.h.settle();
    EXPECT_EQ(r.panel().width, 520);
}

}  // namespace
}  // namespace ledger_panel_test
}  // namespace velmora::ui
