/*
 * Builds the panel that lists the automation curves of the selected track and lets the user show,
 * jump to, thin or clear each one. Nothing is cached: create makes the panel redraw when the
 * session, editor, transport or help mode changes, and every render gathers the rows afresh from
 * these. The row keys change nothing themselves but dispatch actions that carry the row's binding,
 * to be handled elsewhere. The panel's own state is its focus, its height and whether it is
 * expanded, and dragging the top edge changes the last two.
 */
#include "app/ui/automation_panel/automation_panel.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/noun_count.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

// These numbers are read back by binding_kind_tag (0 "curve", 1 "clip", 2 "lane"), so the two
// functions must change together.
std::uint8_t kind_of(const editor::BindingRef& b) {
    switch (b.kind) {
        case editor::BindingRef::Param: return 0;
        case editor::BindingRef::ClipParam: return 1;
        case editor::BindingRef::ClipLane: return 2;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind is not handled.
    return 0;
}

gui::Div text_line(std::string text, float size, gui::Rgba colour) {
    gui::Div line;
    line.style.text.size = gui::FontSize::px(size);
    line.style.text.color = colour;
    line.child(gui::text(std::move(text)));
    return line;
}

// A key that dispatches `action` and keeps the click from what lies beneath.
gui::Div action_key(gui::ElementId id, std::string_view glyph, gui::BoxedAction action, const Theme& theme) {
    gui::Div k = panel_key(std::move(id), glyph, theme);
    dispatch_and_stop(k, std::move(action));
    return k;
}

// Joins the key's name with the row's number, so that the same key in different rows gets a
// different element id.
gui::Div row_key(const char* name, std::uint64_t key, std::string_view glyph, gui::BoxedAction action,
                 const Theme& theme) {
    return action_key(gui::ElementId(name, key), glyph, std::move(action), theme);
}

// Works for any action that can be made without arguments and has a `binding` member. The action
// takes its own copy of the lane, so it does not depend on the row that made it.
template <class A>
gui::BoxedAction on_lane(const editor::BindingRef& lane) {
    A a;
    a.binding = lane;
    return gui::boxed(std::move(a));
}

}  // namespace

// Turns the number from kind_of into the tag shown at the start of a row. Any other number falls
// back to "curve", as 0 does.
std::string_view binding_kind_tag(std::uint8_t kind) {
    switch (kind) {
        case 1: return "clip";
        case 2: return "lane";
        default: return "curve";
    }
}

AutomationPanel AutomationPanel::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                        gui::Entity<transport::Transport> transport,
                                        gui::Entity<help::HelpMode> help, gui::Context<AutomationPanel>& cx) {
    // The second parameter is generic so that one lambda can serve four different entity types.
    const auto redraw = [](AutomationPanel&, const auto&, gui::Context<AutomationPanel>& pcx) {
        pcx.notify();
    };
    // Detached because no subscription is stored in the panel: a handle dropped at the end of
    // create would end the observation with it.
    cx.observe(session, redraw).detach();
    cx.observe(editor, redraw).detach();
    cx.observe(transport, redraw).detach();
    cx.observe(help, redraw).detach();
    // The values are matched by position, so they must keep the order the class expects.
    return AutomationPanel{
        std::move(session),    std::move(editor), std::move(transport), std::move(help), {}, true,
        kAutomationPanelHeight};
}

// Gathers one row for each lane of the selected track that has a curve with points, in the order
// the session lists the lanes.
std::vector<BindingRow> AutomationPanel::rows(const gui::App& app) const {
    const Session& s = session.read(app);
    const editing::Editor& e = editor.read(app);
    std::vector<BindingRow> out;
    const auto track = e.selection.track();
    // The selection may be empty or name a track the session no longer has; both give an empty
    // list.
    if (!track || s.track(*track) == nullptr) return out;
    // Values are read at the playhead, which is why the panel also observes the transport.
    const Samples at{transport.read(app).position()};
    for (const editor::BindingRef& lane : s.lane_refs(*track)) {
        const auto summary = s.curve_summary(lane);
        // A lane without a curve, or with a curve that has no points left, gets no row, so
        // clearing a curve also takes its row away.
        if (!summary || !summary->has_points || summary->points == 0) continue;
        BindingRow r;
        r.binding = lane;
        r.label = lane.label(SessionParamsView(s));
        r.summary = fmt::format("{} · {}", session::noun_count(summary->points, "point"), summary->text);
        r.value = s.curve_value_label(lane, at);
        r.kind = kind_of(lane);
        r.shown = e.lanes.is_shown(lane);
        out.push_back(std::move(r));
    }
    return out;
}

// Lays out one line: the kind tag, the label, the summary, the value at the playhead and four
// keys. The label alone is flexible, so it takes the spare width and pushes the rest to the right.
gui::Div AutomationPanel::row(const BindingRow& r, const Theme& theme, gui::App& app) const {
    // The binding's key, not the row's position, names the elements, so a row keeps its identity
    // when others come or go.
    const std::uint64_t key = r.binding.key();
    gui::Div line;
    line.id = gui::ElementId("binding-row", key);
    line.style.align_items = gui::Align::Center;
    line.style.gap_x = theme.spacing(1);
    line.style.padding = gui::Edges<float>{0, theme.spacing(2), 0, theme.spacing(2)};
    line.child(silk(binding_kind_tag(r.kind), theme));
    gui::Div label = text_line(r.label, theme.text_size(3), theme.ink());
    label.style.flex_1();
    line.child(std::move(label));
    line.child(text_line(r.summary, theme.text_size(2), theme.ink_muted()));
    line.child(text_line(r.value.value_or("—"), theme.text_size(2), theme.ink()));
    // Each key sends an action for this row's binding; the panel then redraws through its
    // observers once the session or editor has changed.
    line.child(row_key("binding-show", key, "▸", on_lane<actions::ToggleAutomationLane>(r.binding), theme));
    line.child(row_key("binding-jump", key, "⇥", on_lane<actions::JumpToCurve>(r.binding), theme));
    line.child(row_key("binding-thin", key, "≡", on_lane<actions::ThinCurve>(r.binding), theme));
    line.child(row_key("binding-clear", key, "✕", on_lane<actions::ClearCurve>(r.binding), theme));
    return help::helpable(std::move(line), help,
                          help::HelpSubject::of_binding(help::HelpSubject::Binding, r.binding), theme, app);
}

gui::AnyElement AutomationPanel::render(gui::Window&, gui::Context<AutomationPanel>& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const editing::Editor& e = editor.read(app);
    // Gathered even when the panel is collapsed, since the header shows the counts. The body uses
    // the same list, so the two cannot disagree.
    const std::vector<BindingRow> list = rows(app);
    std::size_t shown = 0;
    for (const BindingRow& r : list) shown += r.shown ? 1 : 0;

    PanelHeader header{.id = gui::ElementId("automation-header"), .title = "AUTOMATION"};
    if (const auto track = e.selection.track()) {
        // The selected id may outlive its track; the header then goes without a name and colour.
        if (const Track* t = s.track(*track)) {
            header.subject(t->name);
            header.accent = theme.track(static_cast<std::uint32_t>(t->color_ix));
        }
    }
    // One row reads "1 binding · 0 shown" or "1 binding · 1 shown"; three rows with two shown read
    // "3 bindings · 2 shown".
    header.note(fmt::format(
        "{} · {} shown",
        list.size() == 1 ? std::string("1 binding") : fmt::format("{} bindings", list.size()), shown));
    header.control(help::helpable(pane_tabs(Pane::Automation, e.selected_event_clip(s).has_value(), theme),
                                  help, help::HelpSubject::of(help::HelpSubject::ThisPanel), theme, app));
    // The whole header toggles the panel on a click too. This key must keep its click to itself,
    // or one click would toggle twice and leave the panel as it was.
    header.control(action_key(gui::ElementId("automation-collapse"), expanded ? "▾" : "▴",
                              actions::ToggleAutomationManager::boxed(), theme));
    // Rendering uses the header up, so its subject, note and controls have to be set before this.
    gui::Div head = std::move(header).render(theme);
    gui::listeners(head).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.dispatch_action(actions::ToggleAutomationManager::boxed());
    });

    gui::Div root;
    root.id = gui::ElementId("automation-panel");
    auto& on = gui::listeners(root);
    on.focus = focus;
    on.actions.add_key_context("AutomationPanel");
    root.style.direction = gui::FlexDirection::Column;
    root.style.flex_none();
    // The fixed height, with no growing or shrinking, keeps the panel at the size the user dragged
    // it to, whatever the length of the list.
    root.style.size.height = gui::px(expanded ? height : kAutomationPanelCollapsed);
    root.style.background = theme.panel();
    root.style.border_widths.top = 1;
    root.style.border_color = theme.rule();
    root.child(std::move(head));

    if (expanded) {
        gui::Div body;
        body.style.flex_1();
        // A flex child does not by default shrink below its content. A minimum of zero lets the
        // body stay within the panel, so that a long list scrolls.
        body.style.min_size.height = gui::px(0);
        body.style.direction = gui::FlexDirection::Column;
        // Also the case when no track is selected, since rows gives an empty list for that as
        // well.
        if (list.empty()) {
            body.style.align_items = gui::Align::Center;
            body.style.justify = gui::Justify::Center;
            body.style.gap_y = theme.spacing(1);
            body.child(text_line("no automation", theme.text_size(3), theme.ink_muted()));
            body.child(text_line("drag a fader while writing, or click a lane's name.", theme.text_size(2),
                                 theme.ink_faint()));
            root.child(std::move(body));
        } else {
            body.id = gui::ElementId("automation-list");
            body.style.overflow_y = gui::Overflow::Scroll;
            for (const BindingRow& r : list) body.child(row(r, theme, app));
            root.child(help::helpable(std::move(body), help,
                                      help::HelpSubject::of(help::HelpSubject::AutomationManager), theme,
                                      app));
        }
    }
    // Added in the collapsed state too, so that a collapsed panel can be dragged open.
    root.child(resize_handle(gui::ElementId("automation"), ResizeEdge{ResizeEdge::Top}, theme, cx,
                             [](AutomationPanel& p, float change, gui::Context<AutomationPanel>& pcx) {
                                 // The change is added to the stored height, not to the collapsed
                                 // one, and kept within the limits. Dragging an open panel past
                                 // its maximum gives the same height again and returns without a
                                 // redraw; a collapsed panel goes on even then, because it still
                                 // has to open.
                                 const float next = std::clamp(p.height + change, kAutomationPanelMinHeight,
                                                               kAutomationPanelMaxHeight);
                                 // A drag on the collapsed panel opens it at the dragged height.
                                 if (next == p.height && p.expanded) return;
                                 p.height = next;
                                 p.expanded = true;
                                 pcx.notify();
                             }));
    return root;
}

}  // namespace velmora::ui
