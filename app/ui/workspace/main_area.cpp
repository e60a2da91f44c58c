// The main area: the side panels and the centre view in one row, the bottom slot below.
#include "app/shell/theme.hpp"
#include "app/ui/automation_panel/automation_panel.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/ledger_panel/ledger_panel.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/session_view/session_view.hpp"
#include "app/ui/workspace/workspace_rows.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

using gui::px;

// A side panel's slot: the panel's own width, open or collapsed to its gutter.
gui::Style side_panel(float width) {
    gui::Style s;
    s.size.width = px(width);
    s.flex_none();
    return s;
}

}  // namespace

gui::Div render_main_area(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme) {
    gui::App& app = cx.app();
    gui::Div area;
    area.id = gui::ElementId("main-area");
    area.style.direction = gui::FlexDirection::Column;
    area.style.flex_1();
    area.style.min_size.height = px(0);

    gui::Div row;
    row.id = gui::ElementId("view-row");
    row.style.flex_1();
    row.style.min_size.height = px(0);
    const bool edit = w.view == WorkspaceView::Edit;
    if (edit)
        row.child(gui::embed(window, w.library_panel, side_panel(w.library_panel.read(app).shown_width())));
    gui::Style centre;
    centre.flex_1();
    // The centre view gives way to the side panels' widths.
    centre.min_size.width = px(0);
    switch (w.view) {
        case WorkspaceView::Edit: row.child(gui::embed(window, w.edit_view, centre)); break;
        case WorkspaceView::Mix: row.child(gui::embed(window, w.mix_view, centre)); break;
        case WorkspaceView::Session: row.child(gui::embed(window, w.session_view, centre)); break;
    }
    if (edit)
        row.child(gui::embed(window, w.ledger_panel, side_panel(w.ledger_panel.read(app).shown_width())));
    area.child(std::move(row));

    gui::Style slot;
    slot.size.height = px(theme.scaled(220));
    slot.flex_none();
    slot.border_widths.top = 1;
    slot.border_color = theme.entry(14);
    // The piano roll sets its own height (expanded, resized or collapsed) and draws its own rule.
    gui::Style roll_slot = slot;
    roll_slot.size.height = px(w.piano_roll.read(app).shown_height());
    roll_slot.border_widths.top = 0;
    // The chain panel and the automation manager, too, set their own heights and draw their own
    // rules.
    gui::Style chain_slot = roll_slot;
    chain_slot.size.height = px(w.chain_panel.read(app).shown_height());
    gui::Style automation_slot = roll_slot;
    automation_slot.size.height = px(w.automation_panel.read(app).shown_height());
    switch (w.bottom_slot) {
        case BottomSlot::Follow:
            if (w.editor.read(app).selected_event_clip(w.session.read(app)))
                area.child(gui::embed(window, w.piano_roll, roll_slot));
            else
                area.child(gui::embed(window, w.chain_panel, chain_slot));
            break;
        case BottomSlot::PianoRoll: area.child(gui::embed(window, w.piano_roll, roll_slot)); break;
        case BottomSlot::Chain: area.child(gui::embed(window, w.chain_panel, chain_slot)); break;
        case BottomSlot::Automation:
            area.child(gui::embed(window, w.automation_panel, automation_slot));
            break;
    }
    return area;
}

}  // namespace velmora::ui
