// Drawing and click of a share sheet delivery row.
#include "app/ui/share_sheet/deliver_row.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "gui/core/window.hpp"

namespace velmora::share_sheet {

gui::Div deliver_row(std::string_view name, std::string_view detail, const gui::BoxedAction& action,
                     const Theme& theme, CloseSheet close) {
    // `name` serves as both the element id and the visible title, so two rows meant to be told
    // apart by id need different names.
    gui::Div row = ui::action_row(gui::ElementId(std::string(name)), theme);
    row.style.direction = gui::FlexDirection::Column;
    gui::Div title;
    title.style.text.size = gui::FontSize::px(theme.text_size(3));
    title.style.text.color = theme.text();
    title.child(gui::text(std::string(name)));
    row.child(std::move(title));
    gui::Div line;
    line.style.text.family = std::string(theme.mono_font());
    line.style.text.size = gui::FontSize::px(theme.text_size(1));
    line.style.text.color = theme.muted_text();
    line.child(gui::text(std::string(detail)));
    row.child(std::move(line));
    // `action` is only borrowed for this call, while the listener runs later, so the row keeps its
    // own clone. The shared pointer lets copies of the listener share that one clone.
    auto owned = std::make_shared<gui::BoxedAction>(action.clone());
    gui::listeners(row).on_click(
        [owned, close = std::move(close)](const gui::ClickEvent&, gui::EventContext& ec) {
            // The click must not reach the elements around the row as well. `close` then runs
            // before the dispatch, so the action starts after the sheet has been told to go.
            ec.stop_propagation();
            close(ec.app());
            // Dispatching a fresh clone leaves the kept action intact for a further click on the
            // same row.
            ec.dispatch_action(owned->clone());
        });
    return row;
}

}  // namespace velmora::share_sheet
