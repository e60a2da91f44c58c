// Help mode in use: the highlight levels and their outline, the innermost wrapped control
// taking the hover, the anchor recorded without extra frames, the help panel's parts, and the
// whole round in a project window over the real help texts.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/help/help_panel.hpp"
#include "app/ui/ledger_panel/ledger_panel.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "model/help/session_help.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace help_mode_test {
namespace {

using help::HelpSubject;
using testing::SceneWindow;
using testing::WidgetScene;
using testing::WorkspaceHarness;

// The outlines (quads with a border and no fill) drawn over `id`.
std::vector<gui::Quad> outlines(const gui::testing::TestWindow& tw, const gui::ElementId& id) {
    std::vector<gui::Quad> out;
    // The value 1.5 is exact in binary floating point, so the equality test is reliable. A quad
    // that has a fill, or a top border of another width, is the control's own drawing and is not
    // counted.
    for (const gui::Quad& q : testing::quads_of(tw, id))
        if (q.border.top == 1.5f && q.fill.a == 0) out.push_back(q);
    return out;
}

// The level is asked of one subject, play, while the shown and hovered subjects vary around it.
// Being shown outranks being hovered, and a subject that is neither gets level 1 as long as the
// mode is on.
TEST(HelpMode, LevelsAndTheOutlineOfEach) {
    const HelpSubject play = HelpSubject::of(HelpSubject::Kind::Play);
    const HelpSubject loop = HelpSubject::of(HelpSubject::Kind::LoopRange);
    struct Case {
        std::optional<HelpSubject> shown, hovered;
        int level;
    };
    // Read each row as shown, hovered, expected level for play. With play shown and loop hovered
    // the level is still 3; with loop shown and play hovered it is 2; with loop in both places
    // play falls back to 1.
    const Case cases[] = {
        {play, play, 3},         {play, loop, 3}, {loop, play, 2},
        {std::nullopt, play, 2}, {loop, loop, 1}, {std::nullopt, std::nullopt, 1},
    };
    const Theme theme = Theme::dark();
    for (const Case& c : cases) {
        // A fresh mode for each row keeps one case from leaking into the next. It is a plain value
        // here, so the rules can be checked without an app or a window.
        help::HelpMode m;
        m.set_on(true);
        m.shown = c.shown;
        m.hovered = c.hovered;
        EXPECT_EQ(help::highlight_level(m, play), c.level);
        const auto overlay = help::subject_overlay(c.level, theme);
        ASSERT_EQ(overlay.has_value(), c.level > 1) << c.level;
        // The two level 1 rows end here, since they have no overlay to look into.
        if (!overlay) continue;
        EXPECT_EQ(overlay->style.border_widths, gui::Edges<float>::all(1.5f));
        EXPECT_EQ(overlay->style.border_color, theme.text());
        // The missing background is what lets the control show through, and it is also the zero
        // fill that outlines() looks for.
        EXPECT_FALSE(overlay->style.background);
        EXPECT_EQ(overlay->style.position, gui::Position::Absolute);
    }
}

// The key sits inside the header, so a pointer over the key is over both wrapped elements. Only
// the inner one may be recorded as hovered, and recording it must not start a chain of redraws.
TEST(HelpMode, AWrappedKeyInsideAWrappedHeaderTakesTheHoverAndASteadyLayoutDrawsNoExtraFrames) {
    const HelpSubject header = HelpSubject::of(HelpSubject::Kind::Library);
    const HelpSubject key = HelpSubject::of(HelpSubject::Kind::SearchLibrary);
    // The entity can only be inserted once there is an app, which is inside the scene's builder.
    // The shared slot starts empty, the builder fills it, and the test then reaches the same
    // entity through it.
    auto mode = std::make_shared<gui::Entity<help::HelpMode>>();
    SceneWindow w(
        Theme::dark(),
        [mode, header, key](gui::Window&, gui::Context<WidgetScene>& cx, const Theme& t) -> gui::AnyElement {
            gui::App& app = cx.app();
            // The builder runs again for later frames, so the insert is guarded. A new entity each
            // time would lose the hovered subject and its anchor.
            if (!*mode) *mode = app.insert(help::HelpMode{});
            PanelHeader h{.id = "hdr", .title = "library"};
            // The key is wrapped first and handed to the header as a control, then the whole
            // header is wrapped below. This order makes the nesting that the test is about.
            h.control(help::helpable(panel_key("hdr-key", "+", t), *mode, key, t, app));
            gui::Div column;
            column.style.size.width = gui::px(400);
            column.child(help::helpable(std::move(h).render(t), *mode, header, t, app));
            return column;
        });
    auto& tw = w.tw();
    const auto settle = [&] {
        mode->update(tw.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
            // Notifying only when settle() reports a change matters for the frame counts below: an
            // unconditional notify would ask for a redraw even when nothing had moved.
            if (m.settle()) cx.notify();
        });
        tw.window().request_frame();
        tw.run_until_idle();
    };
    mode->update(tw.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
        m.set_on(true);
        cx.notify();
    });
    // The mode has to be on in a drawn frame before the pointer moves, because the pointer
    // position is taken from the bounds of what was drawn.
    tw.window().request_frame();
    tw.run_until_idle();
    tw.mouse_move(tw.centre("hdr-key"));
    settle();
    EXPECT_EQ(mode->read(tw.app()).hovered, key);
    // The anchor is the box of the hovered key itself, not that of the header around it.
    EXPECT_EQ(mode->read(tw.app()).anchor, tw.bounds("hdr-key"));
    EXPECT_EQ(outlines(tw, "hdr-key").size(), 1u);
    EXPECT_TRUE(outlines(tw, "hdr").empty());

    // Moves within the same key, and frames of the same layout, record nothing new.
    const int frames = tw.frames();
    tw.mouse_move({tw.centre("hdr-key").x + 1, tw.centre("hdr-key").y});
    settle();
    tw.window().request_frame();
    tw.run_until_idle();
    // Two frames are asked for by hand since the count was taken, one in settle() and one just
    // above. From a count of 10 the limit is 12, so the small move may add none of its own.
    EXPECT_LE(tw.frames(), frames + 2);
    const int steady = tw.frames();
    tw.window().request_frame();
    tw.run_until_idle();
    // One request gives exactly one frame. If drawing recorded the same anchor again and notified,
    // a second frame would follow and the count would be off.
    EXPECT_EQ(tw.frames(), steady + 1);

    // Four pixels in from the left edge is on the header but outside the key, so the hover passes
    // from the inner subject to the outer one without the pointer leaving the header.
    tw.mouse_move({tw.bounds("hdr")->left() + 4, tw.centre("hdr").y});
    settle();
    EXPECT_EQ(mode->read(tw.app()).hovered, header);
    EXPECT_EQ(mode->read(tw.app()).anchor, tw.bounds("hdr"));
}

// Builds the same article with or without its two optional parts. The list of moves is handed over
// even when empty, so an empty list is how "no moves" is expressed.
ui_kit::Article article(bool moves, bool state) {
    std::vector<ui_kit::Move> list;
    if (moves) {
        list.push_back(ui_kit::Move::create("click", "mutes the track"));
        // The second move pairs a very short gesture with a long effect, which puts pressure on
        // the width of the gesture column measured in the panel test.
        list.push_back(ui_kit::Move::create(
            "m", "mutes the selected tracks, a long effect that wraps onto a second line"));
    }
    ui_kit::Article a = ui_kit::Article::create("mute", "silences the track.", std::move(list));
    // The call consumes the article and its result is assigned back, so the title, summary and
    // moves given above stay with it.
    if (state) a = std::move(a).state("not muted.");
    return a;
}

// The four combinations show that the parts are independent: the list follows the moves alone, and
// the rule and the state line come and go together with the state.
TEST(HelpMode, ThePanelShowsItsListAndRuleOnlyWhenTheArticleHasThem) {
    struct Case {
        bool moves, state;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        // The label is two digits, moves then state, so a failure marked 10 is the article with
        // moves and no state.
        SCOPED_TRACE(std::to_string(c.moves) + std::to_string(c.state));
        const Theme theme = Theme::dark();
        SceneWindow w(theme,
                      [c](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                          return help::help_panel(article(c.moves, c.state), t);
                      });
        auto& tw = w.tw();
        // The width holds in each of the four cases, including those with the long effect text,
        // which therefore has to wrap instead of widening the panel.
        EXPECT_EQ(tw.bounds("help-panel")->size.width, 420);
        // The article was created with "mute" in lower case; the panel raises the title for its
        // header but leaves the summary as written.
        EXPECT_EQ(tw.text("help-header"), "MUTE");
        EXPECT_EQ(tw.text("help-summary"), "silences the track.");
        EXPECT_EQ(tw.bounds("help-moves").has_value(), c.moves);
        EXPECT_EQ(tw.bounds("help-rule").has_value(), c.state);
        EXPECT_EQ(tw.bounds("help-state").has_value(), c.state);
        if (c.moves) {
            EXPECT_EQ(tw.text(gui::ElementId("help-gesture", 0)), "click");
            // This row's gesture is the single letter "m", yet its box is 116 wide. The column has
            // a width of its own instead of shrinking to its text, which keeps the effects
            // aligned.
            EXPECT_EQ(tw.bounds(gui::ElementId("help-gesture", 1))->size.width, 116);
            // Two moves take indexes 0 and 1. The wrapped second line of the long effect belongs
            // to row 1 and must not appear as a row of its own.
            EXPECT_FALSE(tw.bounds(gui::ElementId("help-move", 2)));
        }
        if (c.state) {
            EXPECT_EQ(tw.bounds("help-rule")->size.height, 1);
            EXPECT_EQ(w.lines("help-state").front().color, theme.secondary_text());
            EXPECT_EQ(tw.text("help-state"), "not muted.");
        }
    }
}

TEST(HelpMode, OverTheArrangementTheMuteKeyIsHoveredShownAndDismissed) {
    WorkspaceHarness h(testing::with_session(velmora::testing::SessionBuilder().lane(2, "Bass").build()));
    auto& tw = h.tw();
    // The lane number 2 is part of both the element id and the help subject. The two have to name
    // the same track or the hover comparison below cannot match.
    const gui::ElementId mute("mute", 2);
    const HelpSubject subject = HelpSubject::of_track(HelpSubject::Kind::Mute, 2);
    // Help mode on and the article shown as the window's handlers do it.
    const auto set_mode = [&](auto f) {
        h.w().help.update(h.app(), [&](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
            f(m);
            cx.notify();
        });
        // Settling and drawing after the change means that the text and bounds read next come from
        // a frame that already knows the new mode.
        h.settle();
        h.draw();
    };
    set_mode([](help::HelpMode& m) { m.set_on(true); });

    tw.mouse_move(tw.centre(mute));
    h.settle();
    h.draw();
    EXPECT_EQ(h.w().help.read(h.app()).hovered, subject);
    EXPECT_EQ(h.w().help.read(h.app()).anchor, tw.bounds(mute));
    // Hovered but not yet shown is level 2, which is enough for the outline.
    EXPECT_EQ(outlines(tw, mute).size(), 1u);

    // A press asks to show the hovered subject; shown, it is drawn once with its outline.
    tw.mouse_down(tw.centre(mute));
    tw.mouse_up(tw.centre(mute));
    h.settle();
    EXPECT_EQ(tw.dispatched().back(), "velmora::ShowHelp");
    // The press left the pointer on the key, so the hovered subject is still the mute key. Copying
    // it makes the key both shown and hovered, which raises its level from 2 to 3.
    set_mode([](help::HelpMode& m) { m.shown = m.hovered; });
    ASSERT_EQ(h.w().help.read(h.app()).shown, subject);
    EXPECT_EQ(outlines(tw, mute).size(), 1u);
    // The expected article is computed from the session in the window instead of being spelled
    // out, so rewording the help texts does not break this test.
    const ui_kit::Article expected = help::SessionHelp{}.article(subject, h.session());
    EXPECT_EQ(tw.text("help-summary"), expected.body().str());
    EXPECT_EQ(tw.bounds("help-moves").has_value(), !expected.moves().empty());
    // The position of a move in the article is also the index in its element id, so this checks
    // the order as well as the texts.
    for (std::size_t i = 0; i < expected.moves().size(); ++i)
        EXPECT_EQ(tw.text(gui::ElementId("help-gesture", i)), expected.moves()[i].gesture.str()) << i;
    EXPECT_EQ(tw.bounds("help-state").has_value(), expected.state_line().has_value());
    if (expected.state_line()) {
        EXPECT_EQ(tw.text("help-state"), expected.state_line()->str());
    }

    tw.click("help-close");
    h.settle();
    h.draw();
    EXPECT_EQ(tw.dispatched().back(), "velmora::Dismiss");
    EXPECT_FALSE(h.w().help.read(h.app()).shown);
    // Closing the panel drops the article but leaves the mode on, so the next hover works without
    // turning help on again.
    EXPECT_TRUE(h.w().help.read(h.app()).on);

    // Bare window space (the empty chain panel's body): the root clears the hovered subject
    // and its anchor.
    tw.mouse_move({700, 700});
    h.settle();
    h.draw();
    EXPECT_FALSE(h.w().help.read(h.app()).hovered);
    EXPECT_FALSE(h.w().help.read(h.app()).anchor);
    // With nothing shown and nothing hovered the key is back at level 1, which has no outline.
    EXPECT_TRUE(outlines(tw, mute).empty());
}

// Checks the link between each element and its subject by hovering the drawn element, first with
// both side panels open and then with both closed.
TEST(HelpMode, TheSidePanelsPartsCarryTheirSubjects) {
    WorkspaceHarness h;
    h.w().library_panel.update(h.app(), [](LibraryPanel& p, LibraryPanel::Cx& cx) {
        p.open = true;
        // The shelf is chosen explicitly because the row case below expects row 2 to stand for
        // device 2.
        p.shelf = library::Shelf::Events;
        cx.notify();
    });
    h.w().ledger_panel.update(h.app(), [](LedgerPanel& p, LedgerPanel::Cx& cx) {
        p.open = true;
        cx.notify();
    });
    h.w().help.update(h.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
        m.set_on(true);
        cx.notify();
    });
    h.settle();
    h.draw();
    using K = HelpSubject::Kind;
    struct Case {
        gui::ElementId id;
        HelpSubject subject;
    };
    const Case cases[] = {
        {gui::ElementId("library-header"), HelpSubject::of(K::Library)},
        {gui::ElementId("library-shelves"), HelpSubject::of(K::Shelves)},
        {gui::ElementId("library-search"), HelpSubject::of(K::SearchLibrary)},
        {gui::ElementId("library-row", 2), HelpSubject::library_row(LibraryItem::device(2))},
        {gui::ElementId("ledger-filters"), HelpSubject::of(K::LedgerFilter)},
        {gui::ElementId("ledger-list"), HelpSubject::of(K::Ledger)},
    };
    // The pointer goes straight from one part to the next, so each hover also has to replace the
    // subject left by the one before.
    for (const Case& c : cases) {
        h.tw().mouse_move(h.tw().centre(c.id));
        h.settle();
        h.draw();
        EXPECT_EQ(h.w().help.read(h.app()).hovered, c.subject) << c.id.display();
    }
    h.w().ledger_panel.update(h.app(), [](LedgerPanel& p, LedgerPanel::Cx& cx) {
        p.open = false;
        cx.notify();
    });
    h.w().library_panel.update(h.app(), [](LibraryPanel& p, LibraryPanel::Cx& cx) {
        p.open = false;
        cx.notify();
    });
    // The gutters are looked up by their drawn bounds, so the closed panels must be laid out
    // before the pointer can be sent there.
    h.settle();
    h.draw();
    // The two gutters differ: the closed ledger has a subject of its own, while the closed library
    // gives the same subject as its open header.
    for (const Case& c : {Case{gui::ElementId("ledger-gutter"), HelpSubject::of(K::LedgerStrip)},
                          Case{gui::ElementId("library-gutter"), HelpSubject::of(K::Library)}}) {
        h.tw().mouse_move(h.tw().centre(c.id));
        h.settle();
        h.draw();
        EXPECT_EQ(h.w().help.read(h.app()).hovered, c.subject) << c.id.display();
    }
}

}  // namespace
}  // namespace help_mode_test
}  // namespace velmora::ui
