/*
 * Lays the session's scenes on the timeline as chips. scene_strip walks the scenes in index order,
 * asks scene_in_view which spans meet the viewport and has scene_chip build a box for those, in
 * the current colours for the scene at the transport's position. A chip's listeners run after the
 * build, so they hold the scene's index and a weak handle to the view rather than references into
 * the session. Nothing is stored between calls.
 */
#include "app/ui/edit_view/scenes.hpp"

#include <algorithm>
#include <string>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/overlays.hpp"
#include "app/ui/edit_view/ruler.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/numbers.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using gui::px;

gui::Div scene_chip(std::size_t index, const Scene& scene, std::pair<Samples, Samples> span, bool current,
                    const editor::Viewport& vp, const Theme& theme, const gui::WeakEntity<EditView>& self) {
    // A reversed span counts as empty; the unsigned difference would wrap to a huge width.
    const std::uint64_t length = span.second > span.first ? span.second.value - span.first.value : 0;
    gui::Div chip;
    chip.id = gui::ElementId("scene", static_cast<std::uint64_t>(index));
    gui::Style& s = chip.style;
    s.position = gui::Position::Absolute;
    s.inset.top = px(0);
    s.inset.bottom = px(0);
    // A scene begun before the viewport gets a negative left and keeps its full width, and the
    // strip clips it. With a viewport of 4000 samples from 1000, a scene from 0 to 3000 sits at
    // -0.25 and is 0.75 wide, so it ends at 0.5.
    s.inset.left = gui::Length::fraction(lane_fraction(span.first.value, vp));
    s.size.width =
        gui::Length::fraction(static_cast<float>(drag::span_fraction(static_cast<double>(length), vp.span)));
    s.direction = gui::FlexDirection::Row;
    s.align_items = gui::Align::Center;
    s.gap_x = theme.spacing(1);
    s.padding.right = theme.spacing(1);
    s.overflow_x = gui::Overflow::Hidden;
    s.overflow_y = gui::Overflow::Hidden;
    s.background = current ? theme.canvas() : theme.panel();
    s.hover = background_look(current ? theme.panel() : theme.raised());
    s.pressed = background_look(current ? theme.rule() : theme.canvas());
    s.cursor = gui::Cursor::PointingHand;

    gui::Div bar;
    bar.style.flex_none();
    bar.style.size = {px(2), gui::Length::full()};
    bar.style.background = current ? theme.ink() : theme.ink_faint();
    chip.child(std::move(bar));

    gui::Div name;
    name.style.flex_1();
    name.style.min_size.width = px(0);
    name.style.overflow_x = gui::Overflow::Hidden;
    name.style.text.wrap = false;
    name.style.text.truncate = gui::Truncate::End;
    name.style.text.family = std::string(theme.mono_font());
    name.style.text.size = gui::FontSize::px(theme.text_size(0));
    name.style.text.color = current ? theme.ink() : theme.ink_muted();
    name.child(gui::text(scene.name));
    chip.child(std::move(name));

    gui::listeners(chip).on_click([index](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.stop_propagation();
        actions::LocateToScene locate;
        locate.scene = index;
        ec.dispatch_action(gui::boxed(locate));
    });
    // The menu opened here must outlive the press: it goes no further.
    gui::listeners(chip).on_mouse_down(
        gui::MouseButton::Right, [self, index](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            ec.stop_propagation();
            // A press that comes after the view is gone is consumed and opens nothing.
            if (const auto v = self.upgrade()) {
                const EditView& view = v->read(ec.app());
                view.open_menu(context_menu::scene_menu_items(view.session.read(ec.app()), index), e.position,
                               ec.app());
            }
        });
    return chip;
}

}  // namespace

// Touching is not enough: with a viewport from 1000 to 5000, a scene from 0 to 1000 or one
// starting at 5000 does not show. A reversed span counts as length 0 and shows when its start lies
// strictly inside the viewport.
bool scene_in_view(std::pair<Samples, Samples> span, const editor::Viewport& viewport) {
    const std::uint64_t start = span.first.value;
    const std::uint64_t length = span.second.value > start ? span.second.value - start : 0;
    return start < num::saturating_add(viewport.start.value, viewport.span) &&
           viewport.start.value < num::saturating_add(start, length);
}

gui::Div scene_strip(const EditView& view, gui::Context<EditView>& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& session = view.session.read(app);
    const editor::Viewport& vp = view.editor.read(app).viewport;
    // Empty when the session has no scene at the playhead; the comparison with i below is then
    // false for each chip.
    const std::optional<std::size_t> current = session.scene_at(Samples{view.transport.read(app).position()});

    gui::Div strip;
    strip.id = gui::ElementId("scene-strip");
    strip.style.position = gui::Position::Relative;
    strip.style.flex_none();
    strip.style.size.height = px(scene_band_height(theme));
    strip.style.overflow_x = gui::Overflow::Hidden;
    strip.style.overflow_y = gui::Overflow::Hidden;
    strip.style.background = theme.canvas();
    strip.style.border_widths.bottom = 1;
    strip.style.border_color = theme.rule();
    const gui::WeakEntity<EditView> self = cx.weak_entity();
    for (std::size_t i = 0; i < session.scenes.size(); ++i) {
        const auto span = session.scene_span(i);
        // The span is tested before it is dereferenced. Skipped scenes still count in i, so ids,
        // clicks and menus keep naming the right entry of session.scenes.
        if (!span || !scene_in_view(*span, vp)) continue;
        strip.child(scene_chip(i, session.scenes[i], *span, current == i, vp, theme, self));
    }
    return help::helpable(std::move(strip), view.help, help::HelpSubject::of(help::HelpSubject::Scenes),
                          theme, app);
}

}  // namespace velmora::ui
