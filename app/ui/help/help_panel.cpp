// Drawing of the help panel.
#include "app/ui/help/help_panel.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "gui/core/window.hpp"

namespace velmora::help {

namespace {

constexpr float kHelpPanelWidth = 420;
constexpr float kHelpGestureWidth = 116;
// The body's padding at the compact, default, large and huge type scales.
constexpr std::array<float, 4> kHelpBodyPadding = {14, 16, 18, 21};

}  // namespace

// Takes each move in order and gives both of its row ids the move's index, so the ids stay unique
// within the panel but shift when a move is inserted earlier in the list.
std::vector<gui::Div> help_panel_rows(const std::vector<ui_kit::Move>& moves, const Theme& theme) {
    std::vector<gui::Div> rows;
    rows.reserve(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const ui_kit::Move& move = moves[i];
        gui::Div row;
        row.id = gui::ElementId("help-move", i);
        row.style.gap_x = theme.spacing(3);
        // Start alignment keeps the key cap at its own height at the top when the effect beside it
        // wraps to several lines; a stretched cap would grow with the text.
        row.style.align_items = gui::Align::Start;
        gui::Div gesture;
        gesture.id = gui::ElementId("help-gesture", i);
        gesture.style.size.width = gui::px(kHelpGestureWidth);
        // With no growing or shrinking, the caps share one width and the effects line up in a
        // column, however long a gesture is.
        gesture.style.flex_none();
        gesture.style.padding = gui::Edges<float>::all(theme.spacing(1));
        gesture.style.background = theme.key_face();
        gesture.style.text.family = std::string(theme.mono_font());
        gesture.child(gui::text(move.gesture.str()));
        row.child(std::move(gesture));
        gui::Div effect;
        effect.style.flex_1();
        // A minimum of 0 lets this column shrink below its text's natural width, so a long effect
        // wraps in the space left over instead of pushing the row wider.
        effect.style.min_size.width = gui::px(0);
        effect.style.text.wrap = true;
        effect.child(gui::text(move.effect.str()));
        row.child(std::move(effect));
        rows.push_back(std::move(row));
    }
    return rows;
}

gui::Div help_panel(const ui_kit::Article& article, const Theme& theme) {
    gui::Div panel;
    panel.id = gui::ElementId("help-panel");
    gui::Style& s = panel.style;
    s.direction = gui::FlexDirection::Column;
    s.size.width = gui::px(kHelpPanelWidth);
    s.flex_none();
    s.padding = gui::Edges<float>::all(5);
    s.background = theme.surface_raised();
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.border();
    s.block_mouse = true;
    gui::listeners(panel).on_mouse_down(
        gui::MouseButton::Left,
        [](const gui::MouseDownEvent&, gui::EventContext& ec) { ec.stop_propagation(); });

    gui::Div close = ui::panel_key("help-close", "×", theme);
    // The panel does not close itself: the click is consumed here and Dismiss is dispatched,
    // leaving the closing to whatever answers that action.
    gui::listeners(close).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.stop_propagation();
        ec.dispatch_action(actions::Dismiss::boxed());
    });
    ui::PanelHeader header{.id = "help-header", .title = article.legend().str()};
    // The control has to be added before the header is rendered, as rendering moves the header
    // away.
    header.control(std::move(close));
    panel.child(std::move(header).render(theme));

    gui::Div body;
    body.style.direction = gui::FlexDirection::Column;
    body.style.gap_y = theme.spacing(3);
    body.style.padding = gui::Edges<float>::all(by_scale(kHelpBodyPadding, theme));
    gui::Div summary;
    summary.id = gui::ElementId("help-summary");
    summary.child(gui::text(article.body().str()));
    body.child(std::move(summary));
    // An article without moves gets no block at all, since an empty child would still take one of
    // the body's gaps and double the space.
    if (!article.moves().empty()) {
        gui::Div moves;
        moves.id = gui::ElementId("help-moves");
        moves.style.direction = gui::FlexDirection::Column;
        moves.style.gap_y = theme.spacing(2);
        for (gui::Div& row : help_panel_rows(article.moves(), theme)) moves.child(std::move(row));
        body.child(std::move(moves));
    }
    // The hairline and the state text come as a pair, so no rule is left hanging under an article
    // without a state line.
    if (article.state_line()) {
        gui::Div rule;
        rule.id = gui::ElementId("help-rule");
        rule.style.size.height = gui::px(1);
        rule.style.background = theme.rule();
        body.child(std::move(rule));
        gui::Div state;
        state.id = gui::ElementId("help-state");
        state.style.text.color = theme.secondary_text();
        state.child(gui::text(article.state_line()->str()));
        body.child(std::move(state));
    }
    panel.child(std::move(body));
    return panel;
}

}  // namespace velmora::help
