// Drawing of the open context menu and its listeners.
#include "app/ui/context_menu/popup.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/shell/theme.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::context_menu {

namespace {

constexpr float kPanelMinWidth = 210;
constexpr float kPanelGap = 2;
constexpr float kPanelRadius = 6;
constexpr float kRowRadius = 3;
constexpr float kWindowMargin = 8;
constexpr std::uint64_t kDepthStride = 10000;

float t1(const Theme& t) { return t.text_size(1); }
float t2(const Theme& t) { return t.text_size(2); }
float t3(const Theme& t) { return t.text_size(3); }
float s1(const Theme& t) { return t.spacing(1); }
float s3(const Theme& t) { return t.spacing(3); }
float s4(const Theme& t) { return t.spacing(4); }

// These heights have to match what the row builders below draw, because panel_top_margin adds them
// up to place a submenu.
float row_height(const MenuItem& row, const Theme& theme) {
    switch (row.kind) {
        case MenuItem::Kind::Action:
        case MenuItem::Kind::Submenu: return action_row_height(theme);
        case MenuItem::Kind::Note: return note_row_height(theme);
        case MenuItem::Kind::Separator: return kSeparatorHeight;
    }
    return 0;
}

// A row's hover and click listeners, each carrying its path.
void add_row_listeners(gui::Div& div, const RowPath& path, const MenuUpdate& update) {
    auto& on = gui::listeners(div);
    // The path and the update are captured by value, since the listeners run after the function
    // that built them has returned.
    on.hover.push_back([path, update](bool hovered, gui::EventContext& cx) {
        // Leaving a row changes nothing, so the last hovered row keeps the focus and its submenu
        // stays open while the pointer is elsewhere.
        if (!hovered) return;
        update(cx.app(), [&](ContextMenuHolder& holder, const ContextMenuHolder::Notify& notify) {
            holder.hover_context_menu_item(path, notify);
        });
    });
    on.on_click([path, update](const gui::ClickEvent&, gui::EventContext& cx) {
        cx.stop_propagation();
        // Declared outside the change so that it outlives it. If the owner is gone the change does
        // not run, this stays empty and nothing is dispatched.
        std::optional<gui::BoxedAction> taken;
        update(cx.app(), [&](ContextMenuHolder& holder, const ContextMenuHolder::Notify& notify) {
            taken = holder.click_context_menu_item(path, notify);
        });
        // The menu is closed and its owner notified before the action goes out.
        if (taken && *taken) cx.dispatch_action(std::move(*taken));
    });
}

// Gets no listeners and no id, so hovering or clicking a note leaves the focus and the menu as
// they are.
gui::AnyElement note_row(const MenuItem& row, const Theme& theme) {
    gui::Div div;
    div.style.size.height = gui::px(note_row_height(theme));
    // Without this a panel limited in height could squeeze its rows, and they would no longer have
    // the heights that placement counts on.
    div.style.flex_none();
    div.style.padding.left = div.style.padding.right = s3(theme);
    div.style.align_items = gui::Align::Center;
    div.style.text.family = std::string(theme.mono_font());
    div.style.text.size = gui::FontSize::px(t1(theme));
    div.style.text.color = theme.text_faint();
    div.style.text.wrap = false;
    div.child(gui::text(row.label.str()));
    return div;
}

gui::AnyElement separator_row(const Theme& theme) {
    gui::Div div;
    div.style.size.height = gui::px(1);
    div.style.flex_none();
    // The line is 1 high and each margin is (7 - 1) / 2 = 3, which adds up to kSeparatorHeight.
    div.style.margin.top = div.style.margin.bottom = (kSeparatorHeight - 1) / 2;
    div.style.background = theme.rule();
    return div;
}

gui::AnyElement focusable_row(const MenuItem& row, const RowPath& path, bool focused, const Theme& theme,
                              const MenuUpdate& update) {
    gui::Div div;
    // The id joins depth and index: path {2, 5} gives 1 * 10000 + 5 = 10005. The parent's index is
    // left out because only one panel is drawn per depth. Ids stay distinct as long as a list has
    // fewer than kDepthStride rows.
    div.id = gui::ElementId("cm-item", (path.size() - 1) * kDepthStride + path.back());
    auto& st = div.style;
    st.size.height = gui::px(action_row_height(theme));
    st.flex_none();
    st.padding.left = st.padding.right = s3(theme);
    st.align_items = gui::Align::Center;
    st.justify = gui::Justify::SpaceBetween;
    st.text.size = gui::FontSize::px(t3(theme));
    st.text.color = row.kind == MenuItem::Kind::Action && row.is_destructive ? theme.danger() : theme.text();
    st.radii = gui::Corners<float>::all(kRowRadius);
    st.border_widths = gui::Edges<float>::all(1);
    // The border keeps its width and only changes colour, so a row does not shift its content when
    // it gains or loses the focus.
    st.border_color = focused ? theme.border() : gui::kTransparent;
    st.background = focused ? theme.surface_sunken() : theme.surface_raised();
    st.hover.emplace();
    st.hover->background = theme.surface_sunken();
    st.cursor = gui::Cursor::PointingHand;
    div.child(gui::text(row.label.str()));
    if (row.kind == MenuItem::Kind::Submenu) {
        gui::Div marker;
        marker.style.margin.left = s4(theme);
        marker.style.text.family = std::string(theme.mono_font());
        marker.style.text.size = gui::FontSize::px(t2(theme));
        marker.style.text.color = theme.text_muted();
        marker.child(gui::text("›"));
        div.child(std::move(marker));
    }
    add_row_listeners(div, path, update);
    return div;
}

// Builds one level's panel in two parts: an outer box with the border, the padding and the height
// limit, and a scrolling body with the rows. `level` is the path of the Submenu that owns `rows`,
// empty for the root.
gui::AnyElement panel(const ContextMenuState& state, const RowPath& level, const std::vector<MenuItem>& rows,
                      const Theme& theme, const MenuUpdate& update, gui::Size viewport) {
    gui::Div body;
    body.id = gui::ElementId("cm-scroll", level.size());
    body.style.direction = gui::FlexDirection::Column;
    // Lets the body become shorter than its rows, which is what makes it scroll inside the limited
    // outer box.
    body.style.min_size.height = gui::px(0);
    body.style.overflow_y = gui::Overflow::Scroll;
    RowPath path = level;
    // Reserves the last index, which the loop overwrites for each row; the listeners keep their
    // own copy of the path.
    path.push_back(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        path.back() = i;
        const MenuItem& row = rows[i];
        switch (row.kind) {
            case MenuItem::Kind::Note: body.child(note_row(row, theme)); break;
            case MenuItem::Kind::Separator: body.child(separator_row(theme)); break;
            case MenuItem::Kind::Action:
            case MenuItem::Kind::Submenu:
                // The whole path is compared, so a row with the same index in another panel is not
                // shown as focused.
                body.child(focusable_row(row, path, path == state.focus_path, theme, update));
                break;
        }
    }

    gui::Div div;
    auto& st = div.style;
    st.direction = gui::FlexDirection::Column;
    st.min_size = {gui::px(kPanelMinWidth), gui::px(0)};
    // Leaves the margin free above and below: a viewport 600 high allows 584. The clamp keeps a
    // tiny window from giving a negative height.
    st.max_size.height = gui::px(std::max(0.0f, viewport.height - 2 * kWindowMargin));
    st.padding = gui::Edges<float>::all(s1(theme));
    st.margin.top = panel_top_margin(state.items, level, theme);
    st.radii = gui::Corners<float>::all(kPanelRadius);
    st.border_widths = gui::Edges<float>::all(1);
    st.border_color = theme.border();
    st.background = theme.surface_raised();
    div.child(std::move(body));
    return div;
}

}  // namespace

float action_row_height(const Theme& theme) { return t3(theme) + 2 * s1(theme); }
float note_row_height(const Theme& theme) { return t2(theme) + 2 * s1(theme); }

// Adds up, level by level, the panel's top padding and the heights of the rows above the opening
// row. For path {2, 1} that is the padding plus root rows 0 and 1, then the padding again plus row
// 0 of that submenu.
float panel_top_margin(const std::vector<MenuItem>& rows, const RowPath& path, const Theme& theme) {
    float margin = 0;
    const std::vector<MenuItem>* list = &rows;
    for (const std::size_t index : path) {
        margin += s1(theme);
        for (std::size_t i = 0; i < index && i < list->size(); ++i) margin += row_height((*list)[i], theme);
        // A path that no longer fits the rows ends the sum here and returns what was added so far.
        if (index >= list->size() || (*list)[index].kind != MenuItem::Kind::Submenu) break;
        list = &(*list)[index].children;
    }
    return margin;
}

std::optional<gui::AnyElement> render_context_menu(const ContextMenuHolder& holder, const Theme& theme,
                                                   MenuUpdate update, gui::Size viewport) {
    if (!holder.state()) return std::nullopt;
    const ContextMenuState& state = *holder.state();

    gui::Div container;
    // All panels start from the same top edge, which is where panel_top_margin measures from;
    // centring them would break the placement.
    container.style.align_items = gui::Align::Start;
    container.style.gap_x = kPanelGap;
    // Levels: the root, then each prefix of the open path that names a Submenu.
    for (std::size_t depth = 0; depth <= state.open_path.size(); ++depth) {
        const RowPath level(state.open_path.begin(),
                            state.open_path.begin() + static_cast<std::ptrdiff_t>(depth));
        const std::vector<MenuItem>* rows = walk_list(state.items, level);
        if (rows == nullptr) continue;
        container.child(panel(state, level, *rows, theme, update, viewport));
    }
    // The listener sits on the container around all panels, so a press in a submenu does not count
    // as outside the root panel.
    gui::listeners(container).mouse_down_out.push_back(
        {gui::Phase::Bubble, std::nullopt, [update](const gui::MouseDownEvent& e, gui::EventContext& cx) {
             // A right press does not dismiss the menu here; if it opens another one,
             // open_context_menu replaces the old state whole.
             if (e.button == gui::MouseButton::Right) return;
             update(cx.app(), [](ContextMenuHolder& open, const ContextMenuHolder::Notify& notify) {
                 open.dismiss_context_menu(notify);
             });
         }});
    return gui::AnyElement(
        gui::Deferred{std::move(container), {state.position.x, state.position.y}, 1, kWindowMargin});
}

}  // namespace velmora::context_menu
