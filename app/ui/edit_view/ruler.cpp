/*
 * Builds the block above the arrangement's rows from the view's present state and keeps nothing
 * between calls. ruler_block sets the corner beside a column of two strips; they read the editor,
 * session and theme through the view. Input leaves as actions or, for the snapping menu, through a
 * weak handle, so that listener does not keep the view alive. The height functions are shared by
 * the corner, the scene strip and the block, which makes their edges meet. Ticks are placed by
 * lane_fraction, like the grid of the lanes below.
 */
#include "app/ui/edit_view/ruler.hpp"

#include <algorithm>
#include <string>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/context_menu/toolbar_menus.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/overlays.hpp"
#include "app/ui/edit_view/scenes.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/numbers.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

using help::HelpSubject;

using gui::px;

gui::Div row(gui::Justify justify) {
    gui::Div r;
    r.style.direction = gui::FlexDirection::Row;
    r.style.align_items = gui::Align::Center;
    r.style.justify = justify;
    return r;
}

// The clock key and, at the other end of the row, the units the clock counts in. A click
// dispatches CycleTimeFormat and changes nothing here; a new name shows once the row is built
// again. The action has to be attached before helpable takes the key by move.
gui::Div clock_row(const EditView& view, const Theme& theme, gui::App& app) {
    const Clock clock = view.editor.read(app).clock;
    gui::Div r = row(gui::Justify::SpaceBetween);
    gui::Div key = state_key(gui::ElementId("edit-clock"), std::string(clock_name(clock)),
                             KeyState::Available, theme, 62);
    dispatch_and_stop(key, gui::boxed(actions::CycleTimeFormat{}));
    r.child(
        help::helpable(std::move(key), view.help, HelpSubject::of(HelpSubject::CounterFormat), theme, app));

    gui::Div units;
    units.style.text.family = std::string(theme.mono_font());
    units.style.text.size = gui::FontSize::px(theme.text_size(0));
    units.style.text.color = theme.ink_muted();
    units.style.text.wrap = false;
    units.child(gui::text(clock.units(session::basis_of(view.session.read(app)))));
    r.child(std::move(units));
    return r;
}

// The right press that opens the snapping menu works over the whole row, caption included, while
// the toggle action sits on the switch alone.
gui::Div snap_row(const EditView& view, const gui::WeakEntity<EditView>& self, const Theme& theme,
                  gui::App& app) {
    gui::Div r = row(gui::Justify::SpaceBetween);
    r.id = gui::ElementId("edit-snap");
    r.style.gap_x = theme.spacing(2);
    r.child(silk("snapping", theme));
    gui::Div toggle = snap_switch(view.editor.read(app).snap.on, theme);
    dispatch_and_stop(toggle, gui::boxed(actions::ToggleSnap{}));
    r.child(std::move(toggle));
    // The menu opened here must outlive the press: it goes no further.
    gui::listeners(r).on_mouse_down(gui::MouseButton::Right, [self](const gui::MouseDownEvent& e,
                                                                    gui::EventContext& ec) {
        ec.stop_propagation();
        // The snap settings are read at the press, so the menu shows the state of that moment. If
        // the view is gone, the press is still consumed but nothing opens.
        if (const auto v = self.upgrade()) {
            const EditView& ev = v->read(ec.app());
            ev.open_menu(context_menu::snap_menu_items(ev.editor.read(ec.app()).snap), e.position, ec.app());
        }
    });
    return help::helpable(std::move(r), view.help, HelpSubject::of(HelpSubject::Grid), theme, app);
}

// As wide as the track headers, so the strips to its right begin at the same x as the lanes. The
// caption takes the scene band's height and the body the rest; both rows of the body must fit into
// what ruler_block_height leaves for them.
gui::Div corner(const EditView& view, const gui::WeakEntity<EditView>& self, const Theme& theme,
                gui::App& app) {
    gui::Div c;
    c.id = gui::ElementId("ruler-corner");
    c.style.flex_none();
    c.style.size.width = px(view.header_width);
    c.style.direction = gui::FlexDirection::Column;
    c.style.border_widths.right = 1;
    c.style.border_color = theme.rule();

    gui::Div caption = row(gui::Justify::Start);
    caption.style.flex_none();
    caption.style.size.height = px(scene_band_height(theme));
    caption.style.padding.left = theme.spacing(3);
    caption.style.padding.right = theme.spacing(3);
    caption.style.border_widths.bottom = 1;
    caption.style.border_color = theme.rule();
    caption.child(silk("scenes", theme));
    c.child(std::move(caption));

    gui::Div body;
    body.style.flex_1();
    body.style.min_size.height = px(0);
    body.style.direction = gui::FlexDirection::Column;
    body.style.justify = gui::Justify::Center;
    body.style.gap_y = theme.spacing(2);
    body.style.padding.top = theme.spacing(1);
    body.style.padding.bottom = theme.spacing(1);
    body.style.padding.left = theme.spacing(3);
    body.style.padding.right = theme.spacing(3);
    body.style.overflow_x = gui::Overflow::Hidden;
    body.style.overflow_y = gui::Overflow::Hidden;
    body.child(clock_row(view, theme, app));
    body.child(snap_row(view, self, theme, app));
    c.child(std::move(body));
    return c;
}

gui::Div scrub_strip(const EditView& view, gui::Window& window, gui::Context<EditView>& cx,
                     const Theme& theme) {
    gui::App& app = cx.app();
    const editing::Editor& editor = view.editor.read(app);
    gui::Div strip;
    strip.id = gui::ElementId("edit-scrub-strip");
    strip.style.position = gui::Position::Relative;
    strip.style.flex_1();
    strip.style.min_size.width = px(0);
    strip.style.overflow_x = gui::Overflow::Hidden;
    strip.style.overflow_y = gui::Overflow::Hidden;
    strip.style.cursor = gui::Cursor::PointingHand;
    strip.style.background = theme.ruler();
    add_edges(strip, edge_recessed(theme));
    // The width is raised to 1 when the probe holds less, so the choice of ticks does not start
    // from a zero or negative width.
    add_ruler_ticks(strip, editor.clock, session::basis_of(view.session.read(app)), editor.viewport,
                    std::max(view.timeline_probe->b, 1.0f), theme);
    if (editor.range)
        strip.child(
            time_selection(editor.range->start.value, editor.range->end.value, editor.viewport, theme));
    strip.child(view.timeline_probe_element(window, cx));
    view.wire_ruler(strip, cx);
    return help::helpable(std::move(strip), view.help, HelpSubject::of(HelpSubject::Ruler), theme, app);
}

}  // namespace

float scene_band_height(const Theme& theme) { return theme.text_size(1) + 2 * theme.spacing(1); }

// The scrub part adds up the corner's body: the paddings above and below, the gap between its
// rows, a text line and a key; the 1 is the rule under the band. With spacings of 4 and 8, text
// 10, a key of 18 and a band of 20, that is 8 + 8 + 10 + 18 = 44 and a block of 65. A change to
// the body's paddings or gap in corner belongs here too.
float ruler_block_height(const Theme& theme) {
    const float scrub = 2 * theme.spacing(1) + theme.spacing(2) + theme.text_size(0) + theme.key_height();
    return scene_band_height(theme) + 1 + scrub;
}

// The views point at string literals, so they stay valid without an owner. The return after the
// switch covers a kind outside the four cases.
std::string_view clock_name(Clock clock) {
    switch (clock.kind) {
        case Clock::Bars: return "bars";
        case Clock::Timecode: return "timecode";
        case Clock::Time: return "min:sec";
        case Clock::Samples: return "samples";
    }
    return "bars";
}

gui::Div snap_switch(bool on, const Theme& theme) {
    gui::Div s;
    s.id = gui::ElementId("edit-snap-switch");
    gui::Style& st = s.style;
    st.position = gui::Position::Relative;
    st.flex_none();
    st.size = {px(by_scale({28, 32, 37, 42}, theme)), px(by_scale({16, 18, 21, 24}, theme))};
    st.direction = gui::FlexDirection::Row;
    st.align_items = gui::Align::Center;
    st.justify = on ? gui::Justify::End : gui::Justify::Start;
    st.padding = gui::Edges<float>::all(theme.type_scale() == TypeScale::Huge ? 3.0f : 2.0f);
    st.radii = gui::Corners<float>::all(9999);
    st.border_widths = gui::Edges<float>::all(1);
    st.border_color = theme.rule();
    st.background = on ? theme.panel() : theme.canvas();
    st.cursor = gui::Cursor::PointingHand;
    st.hover = background_look(theme.raised_hover());
    st.pressed = background_look(theme.canvas());

    gui::Div knob;
    knob.id = gui::ElementId("edit-snap-knob");
    const float side = by_scale({11, 12, 14, 16}, theme);
    knob.style.flex_none();
    knob.style.size = {px(side), px(side)};
    knob.style.radii = gui::Corners<float>::all(9999);
    knob.style.background = theme.raised_ink();
    s.child(std::move(knob));
    return s;
}

void add_ruler_ticks(gui::Div& strip, Clock clock, const ClockBasis& basis, const editor::Viewport& viewport,
                     float width, const Theme& theme) {
    const ClockRungs rungs = clock.rungs(basis);
    const editor::GridLines ticks = viewport.ruler(rungs, width);
    // A group of 0 would make the modulo below divide by zero; raised to 1, it makes each tick
    // major.
    const std::uint64_t period = std::max<std::uint64_t>(ticks.group, 1);
    const Samples spacing{num::saturating_mul(period, ticks.step)};
    // The sum saturates because a wrapped end would fall below first and drop the ticks.
    for (std::uint64_t k = ticks.first; k < num::saturating_add(ticks.first, ticks.count); ++k) {
        const std::uint64_t t = num::saturating_mul(k, ticks.step);
        const float x = lane_fraction(t, viewport);
        // k counts from time zero and not from the left edge, so a tick keeps its rank and its ids
        // while the view scrolls. With first 6, count 5 and period 4, k runs from 6 to 10 and 8 is
        // the major one.
        const bool major = k % period == 0;
        gui::Div tick;
        tick.id = gui::ElementId("ruler-tick", k);
        tick.style.position = gui::Position::Absolute;
        tick.style.inset.left = gui::Length::fraction(x);
        tick.style.inset.bottom = px(0);
        tick.style.size = {px(1), px(major ? 22.0f : 6.0f)};
        tick.style.background = major ? theme.inverse() : theme.ruler_mark();
        strip.child(std::move(tick));
        // A major tick at 0.95 is drawn but gets no label, as little room is left before the strip
        // clips it. The negated test also drops a fraction that is not a number.
        if (!major || !(x < 0.93f)) continue;
        gui::Div label;
        label.id = gui::ElementId("ruler-label", k);
        label.style.position = gui::Position::Absolute;
        label.style.inset.left = gui::Length::fraction(x);
        label.style.inset.top = px(2);
        label.style.padding.left = theme.spacing(1);
        label.style.text.family = std::string(theme.mono_font());
        label.style.text.size = gui::FontSize::px(theme.text_size(0));
        label.style.text.color = theme.inverse();
        label.style.text.wrap = false;
        label.child(gui::text(clock.format_at(viewport.label_position(rungs, ticks, k), basis, spacing)));
        strip.child(std::move(label));
    }
}

// The block's height is fixed and the timeline column splits it: the scene strip takes its band
// height and the scrub strip, which flexes, takes what is left.
gui::Div ruler_block(const EditView& view, gui::Window& window, gui::Context<EditView>& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    gui::Div block;
    block.id = gui::ElementId("ruler");
    block.style.flex_none();
    block.style.size.height = px(ruler_block_height(theme));
    block.style.direction = gui::FlexDirection::Row;
    block.style.background = theme.panel();
    block.style.border_widths.bottom = 1;
    block.style.border_color = theme.rule();
    block.child(corner(view, cx.weak_entity(), theme, app));

    gui::Div timeline;
    timeline.style.flex_1();
    timeline.style.min_size.width = px(0);
    timeline.style.direction = gui::FlexDirection::Column;
    timeline.child(scene_strip(view, cx));
    timeline.child(scrub_strip(view, window, cx, theme));
    block.child(std::move(timeline));
    return block;
}

}  // namespace velmora::ui
