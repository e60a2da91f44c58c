// Drawing of the help panel.
#include "app/ui/help/help_panel.hpp"

#include <array>
#include <string>
#include <utility>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "gui/core/window.hpp"

namespace velmora::help {

namespace {

constexpr float kWidth = 420;
constexpr float kGestureWidth = 116;
// The body's padding at the compact, default, large and huge type scales.
constexpr std::array<float, 4> kBodyPadding = {14, 16, 18, 21};

gui::Div move_row(const ui_kit::Move& move, const Theme& theme) {
    gui::Div row;
    row.style.gap_x = theme.spacing(3);
    row.style.align_items = gui::Align::Start;
    gui::Div gesture;
    gesture.style.size.width = gui::px(kGestureWidth);
    gesture.style.flex_none();
    gesture.style.padding = gui::Edges<float>::all(theme.spacing(1));
    gesture.style.background = theme.key_face();
    gesture.style.text.family = std::string(theme.mono_font());
    gesture.child(gui::text(move.gesture.str()));
    row.child(std::move(gesture));
    gui::Div effect;
    effect.style.grow = 1;
    effect.child(gui::text(move.effect.str()));
    row.child(std::move(effect));
    return row;
}

}  // namespace

gui::Div help_panel(const ui_kit::Article& article, const Theme& theme) {
    gui::Div panel;
    panel.id = gui::ElementId("help-panel");
    gui::Style& s = panel.style;
    s.direction = gui::FlexDirection::Column;
    s.size.width = gui::px(kWidth);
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
    gui::listeners(close).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.stop_propagation();
        ec.dispatch_action(actions::Dismiss::boxed());
    });
    ui::PanelHeader header{.id = "help-header", .title = article.legend().str()};
    header.control(std::move(close));
    panel.child(std::move(header).render(theme));

    gui::Div body;
    body.style.direction = gui::FlexDirection::Column;
    body.style.gap_y = theme.spacing(3);
    body.style.padding = gui::Edges<float>::all(kBodyPadding[static_cast<std::size_t>(theme.type_scale())]);
    body.child(gui::text(article.body().str()));
    if (!article.moves().empty()) {
        gui::Div moves;
        moves.style.direction = gui::FlexDirection::Column;
        moves.style.gap_y = theme.spacing(2);
        for (const ui_kit::Move& move : article.moves()) moves.child(move_row(move, theme));
        body.child(std::move(moves));
    }
    if (article.state_line()) {
        gui::Div rule;
        rule.style.size.height = gui::px(1);
        rule.style.background = theme.rule();
        body.child(std::move(rule));
        gui::Div state;
        state.style.text.color = theme.secondary_text();
        state.child(gui::text(article.state_line()->str()));
        body.child(std::move(state));
    }
    panel.child(std::move(body));
    return panel;
}

}  // namespace velmora::help
