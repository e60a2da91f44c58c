// One track's channel strip: header, inserts, the channel section, pan, fader and readout, the
// R, S and M keys, the automation chip and the routing block; the strip is a drop zone of the
// window's drag.
#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/curve/automation_mark.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/mix_view/row_builders.hpp"
#include "app/ui/widgets/device_face.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/frame.hpp"
#include "model/devices/device.hpp"
#include "model/editing/editor.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using help::HelpSubject;
using Cx = MixView::Cx;

// Compact, default, large, huge.
constexpr std::array<float, 4> kControlHeights{14, 16, 18, 21};
constexpr std::array<float, 4> kRoutingRowHeights{12, 14, 16, 18};
// Used twice in the routing block: for the "out" line and for the "+ send" key inside it. Sharing
// the table keeps the key exactly as high as its line at each scale.
constexpr std::array<float, 4> kOutRowHeights{10, 11, 13, 15};
constexpr std::array<float, 4> kOutputRowHeights{15, 17, 20, 22};
constexpr std::array<float, 4> kSwatchHeights{8, 9, 10, 12};

// A cell that neither shrinks nor wraps. Beside a cut_text on the same line it keeps its full
// width, and the cut text gives way.
gui::Div text_cell(std::string text, float size, gui::Rgba colour) {
    gui::Div cell;
    cell.style.flex_none();
    cell.style.text.size = gui::FontSize::px(size);
    cell.style.text.color = colour;
    cell.style.text.wrap = false;
    cell.child(gui::text(std::move(text)));
    return cell;
}

// A text that takes the room left on its line and ends in an ellipsis when it does not fit.
gui::Div cut_text(std::string text) {
    gui::Div cell;
    cell.style.flex_1();
    // A flex item does not normally shrink below the width of its content. The zero minimum lets a
    // long name get narrower than its text, which is what brings the ellipsis into play; without
    // it the name would push its neighbours along the line.
    cell.style.min_size.width = gui::px(0);
    cell.style.overflow_x = gui::Overflow::Hidden;
    cell.style.text.wrap = false;
    cell.style.text.truncate = gui::Truncate::End;
    cell.child(gui::text(std::move(text)));
    return cell;
}

gui::Div swatch(gui::Rgba colour, const Theme& theme) {
    gui::Div s;
    s.style.flex_none();
    s.style.size = {gui::px(3), gui::px(by_scale(kSwatchHeights, theme))};
    s.style.radii = gui::Corners<float>::all(1);
    s.style.background = colour;
    return s;
}

// A clickable row of the routing block, `height` high.
gui::Div routing_row(gui::ElementId id, float height, const Theme& theme) {
    gui::Div row;
    row.id = std::move(id);
    row.style.flex_none();
    row.style.size.height = gui::px(height);
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(0);
    row.style.padding.left = theme.spacing(1);
    row.style.padding.right = theme.spacing(1);
    row.style.radii = gui::Corners<float>::all(2);
    row.style.hover = background_look(theme.hover());
    row.style.pressed = background_look(theme.pressed());
    row.style.cursor = gui::Cursor::PointingHand;
    return row;
}

// Boxes an action of type A aimed at one track. A needs a default constructor and a `track`
// member; its other members keep their defaults.
template <class A>
gui::BoxedAction on_track(TrackId track) {
    A a;
    a.track = track;
    return gui::boxed(std::move(a));
}

// The sign of `step` gives the direction. The two readout buttons and the wheel over the fader all
// go through this one action.
gui::BoxedAction nudge_track(TrackId track, float step) {
    actions::NudgeTrackVolume n;
    n.track = track;
    n.step = step;
    return gui::boxed(n);
}

// f(MixView&, gui::EventContext&) while the view lives.
template <class F>
void with_view(const gui::WeakEntity<MixView>& self, gui::EventContext& ec, F&& f) {
    (void)self.update(ec.app(), [&](MixView& v, Cx&) { f(v, ec); });
}

void on_scroll(gui::Div& element, std::function<bool(const gui::ScrollWheelEvent&, gui::EventContext&)> f) {
    gui::listeners(element).scroll_wheel.push_back(
        {gui::Phase::Bubble, std::nullopt,
         [f = std::move(f)](const gui::ScrollWheelEvent& e, gui::EventContext& ec) {
             // The event is stopped just when the handler reports that it used it. An unused wheel
             // turn goes on bubbling, so that an element further out can still take it.
             if (f(e, ec)) ec.stop_propagation();
         }});
}

void on_right_press(gui::Div& element, std::function<void(gui::Point, gui::EventContext&)> f) {
    gui::listeners(element).on_mouse_down(
        gui::MouseButton::Right, [f = std::move(f)](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            // Stopped before `f` runs, so a press on a nested element is not handled a second time
            // by its container. The format chip relies on this: it sits in the header, which has a
            // right press of its own.
            ec.stop_propagation();
            f(e.position, ec);
        });
}

void on_click_at(gui::Div& element, std::function<void(gui::Point, gui::EventContext&)> f) {
    gui::listeners(element).on_click([f = std::move(f)](const gui::ClickEvent& e, gui::EventContext& ec) {
        // As with the right press, the click ends here and does not reach click handlers further
        // out. `f` gets the position so that a menu can open where the click was.
        ec.stop_propagation();
        f(e.position, ec);
    });
}

// The fork icon of the channel-format chip, stroked in `colour`.
gui::Canvas fork_icon(gui::Rgba colour, float size) {
    gui::Canvas c;
    c.style.flex_none();
    c.style.size = {gui::px(size), gui::px(size)};
    c.paint = [colour](gui::Bounds b, gui::Frame& frame) {
        // The first stroke runs 0, 1, 2; the second starts again at point 1 and runs to 3. Point 1
        // is therefore the joint where the three arms of the fork meet.
        const auto p = mix_view::fork_points(b);
        auto path =
            gui::PathBuilder().move_to(p[0]).line_to(p[1]).line_to(p[2]).move_to(p[1]).line_to(p[3]).build();
        // build() may yield no path; the icon is then left out for that frame.
        if (path) frame.paint_path(std::move(*path), gui::Stroke{1, {}}, colour);
    };
    return c;
}

// A value in 0..65535 of a curve over a span: `span` · v / 65535 + `low`.
float from_level(Level v, float span, float low) {
    // The ends map exactly: 0 gives `low` and 65535 gives `low` + `span`. For the volume (72, -60)
    // that is -60 to 12, with 32768 close to -24; for the pan (2, -1) it is -1 to 1, with 32768
    // just above 0.
    return static_cast<float>(v.value) / 65535.0f * span + low;
}

}  // namespace

// Builds the strip from top to bottom as a fresh element tree. `t` is borrowed for this call,
// while the handlers run later, so they capture the track's id and a weak handle to the view and
// look up what they need when they fire. `any_solo` says whether soloing is in force in the mix,
// and `position` stands in for the track's index if the session cannot give one.
gui::Div MixView::render_strip(const Track& t, std::size_t position, std::size_t depth, bool any_solo,
                               gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const TrackId id = t.id;
    const auto self = cx.weak_entity();
    const routing::AudioTrack* audio = s.audio_track(id);
    // `open` implies that `audio` is not null. The channel section dereferences `audio` on the
    // strength of this test, so the two conditions must stay together.
    const bool open = audio != nullptr && expanded.contains(id);
    const bool selected = editor.read(app).selection.is_track_selected(id);
    const playback::MixFold fold = s.mix_fold(id);
    // Decides whether the name is drawn bright or dim. With a solo in force a track that is not
    // soloed is dimmed even if it is not muted: any_solo true, fold.muted false and fold.soloed
    // false give false.
    const bool audible = !fold.muted && (!any_solo || fold.soloed);
    const gui::Rgba colour = theme.track(static_cast<std::uint32_t>(t.color_ix));
    const float control_height = by_scale(kControlHeights, theme);
    const auto volume_param = automation::ParamRef::track_volume(id);
    const auto pan_param = automation::ParamRef::track_pan(id);
    const auto volume_lane = editor::BindingRef::for_param(volume_param);
    const auto pan_lane = editor::BindingRef::for_param(pan_param);
    const Samples now{transport.read(app).position()};
    // The automation curves are read at the transport's current position. The result is optional,
    // and an empty one leaves the track's own setting on show.
    const auto curve_volume = s.automated_value(volume_lane, now);
    const auto curve_pan = s.automated_value(pan_lane, now);
    // A curve's value takes precedence over the stored one, so the fader, the knob and the readout
    // show what automation dictates at this moment. A level of 65535 shows as 12 and one of 0 as
    // -60, whatever t.volume_db holds. Nothing is written back to the track.
    const float shown_level = curve_volume ? from_level(*curve_volume, 72.0f, -60.0f) : t.volume_db;
    const float shown_pan = curve_pan ? from_level(*curve_pan, 2.0f, -1.0f) : t.pan;
    // Attaches the help subject to a finished element. It takes the element by value and returns
    // the wrapped one, so styles, children and handlers have to be in place before the call.
    const auto helped = [&](gui::Div element, HelpSubject::Kind kind) {
        return help::helpable(std::move(element), help_mode, HelpSubject::of_track(kind, id), theme, app);
    };

    gui::Div strip;
    strip.id = gui::ElementId("strip", id);
    strip.style.flex_none();
    // The wider strip makes room for the channel section, which is drawn under the same `open`
    // condition.
    strip.style.size.width = gui::px(open ? 204.0f : 92.0f);
    strip.style.direction = gui::FlexDirection::Column;
    strip.style.position = gui::Position::Relative;
    strip.style.background = theme.panel();
    strip.style.border_widths.right = 1;
    strip.style.border_color = theme.rule();

    // 1. the header
    gui::Div header;
    header.id = gui::ElementId("strip-header", id);
    header.style.flex_none();
    header.style.direction = gui::FlexDirection::Column;
    header.style.cursor = gui::Cursor::PointingHand;
    // A selected header gets no hover or pressed look, so its selection colour stays put while the
    // pointer is over it.
    if (selected) {
        header.style.background = theme.selected();
    } else {
        header.style.background = theme.header();
        header.style.hover = background_look(theme.hover());
        header.style.pressed = background_look(theme.pressed());
    }
    gui::Div bar;
    bar.style.flex_none();
    bar.style.size.height = gui::px(3);
    bar.style.background = colour;
    header.child(std::move(bar));
    gui::Div line;
    line.style.flex_none();
    line.style.align_items = gui::Align::Center;
    line.style.gap_x = theme.spacing(0);
    line.style.padding = {theme.spacing(1), theme.spacing(2), theme.spacing(1), theme.spacing(2)};
    // A track at depth 0 gets no indent element at all. An empty one would still cost the line's
    // gap before the name.
    if (depth > 0) {
        gui::Div indent;
        indent.id = gui::ElementId("strip-indent", id);
        indent.style.flex_none();
        indent.style.size.width = gui::px(mix_view::strip_indent(depth, theme));
        line.child(std::move(indent));
    }
    gui::Div name = cut_text(t.name);
    name.style.text.size = gui::FontSize::px(theme.text_size(2));
    name.style.text.color = audible ? theme.text() : theme.dim_text();
    line.child(std::move(name));
    if (audio != nullptr) {
        gui::Div chip;
        chip.id = gui::ElementId("channel-format", id);
        chip.style.flex_none();
        chip.style.margin.left = 6;
        chip.style.size.height = gui::px(control_height);
        chip.style.align_items = gui::Align::Center;
        chip.style.gap_x = theme.spacing(0);
        chip.style.padding = {0, theme.spacing(1), 0, theme.spacing(1)};
        chip.style.radii = gui::Corners<float>::all(2);
        chip.style.border_widths = gui::Edges<float>::all(1);
        chip.style.border_color = theme.border();
        chip.style.background = theme.chip();
        chip.style.hover = background_look(theme.key_hover());
        chip.style.text.family = std::string(theme.mono_font());
        chip.style.text.size = gui::FontSize::px(theme.text_size(0));
        chip.style.text.color = theme.chip_ink();
        chip.style.text.wrap = false;
        // The icon follows the chip's height less 6 points: 10 in a chip of 16 at the default
        // scale, 15 in one of 21 at the largest.
        chip.child(fork_icon(theme.chip_ink(), control_height - 6));
        chip.child(gui::text(mix_view::layout_badge(audio->layout)));
        // Toggles whether this track's channel section is shown, the same action as the section's
        // HIDE key. The click is stopped at the chip so that it does not also select the track
        // through the header.
        dispatch_and_stop(chip, on_track<actions::ToggleChannelStrip>(id));
        // A right press steps through the channel layouts. on_right_press stops the event first,
        // which keeps the header's track menu from opening on top of it.
        on_right_press(chip, [id](gui::Point, gui::EventContext& ec) {
            ec.dispatch_action(on_track<actions::CycleTrackChannelLayout>(id));
        });
        line.child(helped(std::move(chip), HelpSubject::ChannelFormat));
    }
    header.child(std::move(line));
    // The two modifiers are passed on independently, so both flags can be set at once; how they
    // combine with the present selection is up to whatever handles ClickTrack.
    gui::listeners(header).on_click([id](const gui::ClickEvent& e, gui::EventContext& ec) {
        actions::ClickTrack click;
        click.track = id;
        click.additive = e.modifiers.platform;
        click.extend = e.modifiers.shift;
        ec.dispatch_action(gui::boxed(click));
    });
    on_right_press(header, [self, id](gui::Point at, gui::EventContext& ec) {
        with_view(self, ec, [&](MixView& v, gui::EventContext& e) { v.open_track_menu(id, at, e.window()); });
    });
    // The drag carries just the track's id, not its contents. The header has its click and
    // right-press handlers by now, because drag_source consumes it and hands back the element to
    // go on with.
    header = drag::drag_source(std::move(header), drag::SessionDrag{drag::SessionDrag::Track{id}}, drag_state,
                               window);
    strip.child(helped(std::move(header), HelpSubject::ChannelStrip));

    // 2. the inserts
    gui::Div inserts;
    inserts.style.flex_none();
    inserts.style.direction = gui::FlexDirection::Column;
    inserts.style.gap_y = theme.spacing(1);
    inserts.style.padding = gui::Edges<float>::all(theme.spacing(1));
    // The block has three places however long the chain is: one device gives a face and two empty
    // slots, five devices give the first three faces and no slot. The cap also keeps the unsigned
    // 3 - shown below from wrapping round.
    const std::size_t shown = std::min<std::size_t>(t.chain.spine.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        const devices::Device& d = t.chain.spine[i];
        // The lamp gets the "on" colour while the device is active and no colour while it is
        // bypassed.
        gui::Div face = device_face(gui::ElementId("insert", d.id), t.chain, d, true, {},
                                    led(d.bypassed ? std::nullopt : std::optional(theme.on()), theme), theme);
        face.style.cursor = gui::Cursor::PointingHand;
        // The lambda is called on the spot, so its reference captures do not outlive this pass of
        // the loop. What the click keeps is the boxed action with the two ids.
        dispatch_and_stop(face, [&] {
            actions::ToggleDeviceBypass bypass;
            bypass.track = id;
            bypass.device = d.id;
            return gui::boxed(bypass);
        }());
        // The device's id is copied into the handler. `d` is a reference into the chain, which may
        // have changed by the time of the press.
        on_right_press(face, [self, id, device = d.id](gui::Point at, gui::EventContext& ec) {
            with_view(self, ec, [&](MixView& v, gui::EventContext& e) {
                // The items are built at the press from the session as it is then, not from the
                // state this strip was drawn with.
                v.open_menu(context_menu::device_menu_items(v.session.read(e.app()), id, device), at,
                            e.app());
            });
        });
        inserts.child(std::move(face));
    }
    for (gui::Div& slot : mix_view::empty_device_slots(3 - shown, 0, theme)) inserts.child(std::move(slot));
    strip.child(helped(std::move(inserts), HelpSubject::Inserts));

    // 3. the channel section
    if (open) {
        const std::string badge = mix_view::layout_badge(audio->layout);
        gui::Div section;
        section.style.flex_none();
        section.style.direction = gui::FlexDirection::Column;
        section.style.gap_y = theme.spacing(0);
        section.style.margin.left = 4;
        section.style.padding = gui::Edges<float>::all(theme.spacing(1));
        section.style.radii = gui::Corners<float>::all(2);
        section.style.border_widths = gui::Edges<float>::all(1);
        section.style.border_color = theme.rule();
        gui::Div top;
        top.style.flex_none();
        top.style.align_items = gui::Align::Center;
        top.style.justify = gui::Justify::SpaceBetween;
        top.child(silk(fmt::format("CHANNELS · {}", badge), theme));
        gui::Div hide =
            state_key(gui::ElementId("collapse-channels", id), "HIDE", KeyState::Available, theme, 32);
        hide.style.size.height = gui::px(control_height);
        dispatch_and_stop(hide, on_track<actions::ToggleChannelStrip>(id));
        top.child(std::move(hide));
        section.child(std::move(top));
        // Rows follow the order of the layout's roles. A role without a position in the panner
        // gets no row, and a position whose role is not in the layout is not drawn.
        for (const routing::ChannelRole& role : audio->layout.roles()) {
            const auto found = audio->panner.positions.find(role);
            if (found == audio->panner.positions.end()) continue;
            const routing::SpatialPosition& at = found->second;
            const std::string label = role.label();
            gui::Div row;
            // The element ids join the track id and the role's label, which tells a row and its
            // field apart from those of other roles and other tracks. This counts on each role of
            // a layout having its own label.
            row.id = gui::ElementId(fmt::format("channel-row-{}-{}", id, label));
            row.style.flex_none();
            row.style.align_items = gui::Align::Center;
            row.style.gap_x = theme.spacing(1);
            row.style.radii = gui::Corners<float>::all(2);
            gui::Div role_cell = text_cell(label, theme.text_size(0), theme.ink_muted());
            role_cell.style.size.width = gui::px(24);
            role_cell.style.text.family = std::string(theme.mono_font());
            row.child(std::move(role_cell));

            gui::Div field;
            field.id = gui::ElementId(fmt::format("spatial-field-{}-{}", id, label));
            field.style.flex_none();
            field.style.size = {gui::px(42), gui::px(42)};
            // Makes the field the frame for its absolutely placed children: the two centre lines
            // and the dot.
            field.style.position = gui::Position::Relative;
            field.style.radii = gui::Corners<float>::all(2);
            field.style.border_widths = gui::Edges<float>::all(1);
            field.style.border_color = theme.border();
            field.style.background = theme.well_fill();
            field.style.cursor = gui::Cursor::PointingHand;
            gui::Div vertical;
            vertical.style.position = gui::Position::Absolute;
            // The edges run top, right, bottom, left. The line is pinned to the top and bottom and
            // starts halfway across; the right edge is left open because the width is fixed at one
            // point.
            vertical.style.inset = {gui::px(0), gui::Length{}, gui::px(0), gui::fraction(0.5f)};
            vertical.style.size.width = gui::px(1);
            vertical.style.background = theme.rule();
            field.child(std::move(vertical));
            gui::Div horizontal;
            horizontal.style.position = gui::Position::Absolute;
            horizontal.style.inset = {gui::fraction(0.5f), gui::px(0), gui::Length{}, gui::px(0)};
            horizontal.style.size.height = gui::px(1);
            horizontal.style.background = theme.rule();
            field.child(std::move(horizontal));
            gui::Div dot;
            dot.style.position = gui::Position::Absolute;
            // Elevation runs downwards from +90 at the top to -90 at the bottom, azimuth from -180
            // at the left to +180 at the right. Azimuth -30 at elevation 0 gives left 150/360,
            // about 0.42, and top 90/180 = 0.5. The clamp holds angles beyond these ranges at the
            // edge of the field.
            dot.style.inset = {gui::fraction(std::clamp((90.0f - at.elevation_degrees) / 180.0f, 0.0f, 1.0f)),
                               gui::Length{}, gui::Length{},
                               gui::fraction(std::clamp((at.azimuth_degrees + 180.0f) / 360.0f, 0.0f, 1.0f))};
            dot.style.size = {gui::px(8), gui::px(8)};
            dot.style.radii = gui::Corners<float>::all(9999);
            dot.style.border_widths = gui::Edges<float>::all(1);
            dot.style.border_color = theme.border();
            dot.style.background = colour;
            field.child(std::move(dot));
            // Serves twice: as the payload a drag from this field starts with, and as the identity
            // the listener below hands to the view with every move, so that the view can tell
            // which track and role are meant.
            const mix_view::SpatialDrag own{id, role};
            mix_view::gesture_source(field, own);
            gui::listeners(field).on_drag_move<mix_view::SpatialDrag>(
                [self, own](const gui::DragMoveEvent& e, gui::EventContext& ec) {
                    with_view(self, ec, [&](MixView& v, gui::EventContext& c) {
                        v.set_spatial_from_drag(own, e, c.window());
                    });
                });
            row.child(std::move(field));

            gui::Div meters;
            meters.style.flex_none();
            meters.style.direction = gui::FlexDirection::Column;
            meters.style.text.family = std::string(theme.mono_font());
            meters.child(text_cell("MTR —", theme.text_size(0), theme.ink_faint()));
            meters.child(text_cell("TRM —", theme.text_size(0), theme.ink_faint()));
            row.child(std::move(meters));
            section.child(std::move(row));
        }
        strip.child(helped(std::move(section), HelpSubject::SpatialPanner));
    }

    // 4. pan
    gui::Div pan_row;
    pan_row.style.flex_none();
    pan_row.style.align_items = gui::Align::Center;
    pan_row.style.justify = gui::Justify::Center;
    pan_row.style.gap_x = theme.spacing(0);
    pan_row.style.padding.top = theme.spacing(1);
    pan_row.style.padding.bottom = theme.spacing(1);
    // The mark sits in the row beside the knob and takes up space there, so the centred pair
    // shifts when a mark is present. The fader's mark is placed differently, out of the flow.
    if (auto mark = automation_mark(s.automation_mark(pan_lane, held_param), theme))
        pan_row.child(std::move(*mark));
    // Drawn from the shown pan, so the knob follows the curve where there is one and t.pan
    // elsewhere.
    gui::Div knob = mix_view::pan_knob(id, shown_pan, theme);
    mix_view::gesture_source(knob, mix_view::PanDrag{id});
    gui::listeners(knob).on_drag_move<mix_view::PanDrag>(
        [self, id](const gui::DragMoveEvent& e, gui::EventContext& ec) {
            with_view(self, ec,
                      [&](MixView& v, gui::EventContext& c) { v.set_pan_from_drag(id, e, c.window()); });
        });
    on_scroll(knob, [self, id](const gui::ScrollWheelEvent& e, gui::EventContext& ec) {
        // Stays false if the view is gone, since with_view then does not run the callback. The
        // wheel event is in that case passed on as unused.
        bool used = false;
        with_view(self, ec,
                  [&](MixView& v, gui::EventContext& c) { used = v.scroll_pan(id, e, c.window()); });
        return used;
    });
    // Ties the knob to the pan parameter for control learning. This comes after the drag and wheel
    // handlers and before the help wrapper, as each wrapper takes the element and returns a new
    // one; the fader is put together in the same order.
    knob = learn::learnable(std::move(knob), control_learn, control::SurfaceTarget::of_param(pan_param),
                            theme, app);
    pan_row.child(helped(std::move(knob), HelpSubject::Pan));
    strip.child(std::move(pan_row));

    // 5. and 6. the fader and its readout
    gui::Div fader = mix_view::fader(gui::ElementId("fader", id), colour, theme, shown_level);
    if (auto mark = automation_mark(s.automation_mark(volume_lane, held_param), theme)) {
        // Taken out of the flow and pinned near the top left corner, so the fader is laid out the
        // same with or without a mark.
        mark->style.position = gui::Position::Absolute;
        mark->style.inset = {gui::px(0), gui::Length{}, gui::Length{}, gui::px(theme.spacing(1))};
        fader.child(std::move(*mark));
    }
    // The same pairing as for the spatial field: one value is both the drag's payload and what the
    // listener passes to set_fader_from_drag.
    const mix_view::FaderDrag own_fader = mix_view::FaderDrag::of(id);
    mix_view::gesture_source(fader, own_fader);
    gui::listeners(fader).on_drag_move<mix_view::FaderDrag>([self, own_fader](const gui::DragMoveEvent& e,
                                                                              gui::EventContext& ec) {
        with_view(self, ec,
                  [&](MixView& v, gui::EventContext& c) { v.set_fader_from_drag(own_fader, e, c.window()); });
    });
    // Unlike the pan wheel, which calls into the view, a wheel turn here becomes a
    // NudgeTrackVolume action with the step the helper works out, so it takes the same way as the
    // readout's buttons.
    mix_view::on_nudge_scroll(fader, [id](float step) { return nudge_track(id, step); });
    fader = learn::learnable(std::move(fader), control_learn, control::SurfaceTarget::of_param(volume_param),
                             theme, app);
    // The readout shows the same level as the fader, curve included. Its two actions are built now
    // for steps of -1 and +1 and hold nothing but the track id and the step.
    gui::Div readout =
        mix_view::readout_row(id, shown_level, theme, nudge_track(id, -1.0f), nudge_track(id, 1.0f));
    // The fader and its readout are joined in one column first, so that a single help subject
    // covers both.
    strip.child(helped(mix_view::level_column(std::move(fader), std::move(readout)), HelpSubject::Level));

    // 7. R, S, M
    gui::Div keys;
    keys.style.flex_none();
    keys.style.justify = gui::Justify::Center;
    keys.style.gap_x = theme.spacing(1);
    keys.style.padding.top = theme.spacing(1);
    const gui::Rgba legend = theme.latch_ink();
    // Builds one of the three keys and appends it to `keys`. `click` is taken by value so that it
    // can be moved on into the handler. The lambda holds `keys` by reference, so all calls have to
    // come before `keys` is moved into the strip.
    const auto add_key = [&](const char* key_id, const char* label, bool lit, gui::Rgba fill,
                             HelpSubject::Kind kind, gui::BoxedAction click) {
        gui::Div k = state_key(gui::ElementId(key_id, id), label,
                               lit ? KeyState::lit(fill, legend) : KeyState::Available, theme, 20);
        dispatch_and_stop(k, std::move(click));
        keys.child(helped(std::move(k), kind));
    };
    // The lamps show the track's own flags, whereas the brightness of the name comes from the mix
    // fold. A name can therefore be dim while M is unlit, for instance when another track is
    // soloed.
    add_key("mx-arm", "R", t.armed, theme.arm(), HelpSubject::Arm, on_track<actions::ToggleTrackArm>(id));
    add_key("mx-solo", "S", t.solo, theme.solo(), HelpSubject::Solo, on_track<actions::ToggleTrackSolo>(id));
    add_key("mx-mute", "M", t.muted, theme.mute(), HelpSubject::Mute, on_track<actions::ToggleTrackMute>(id));
    strip.child(std::move(keys));

    // 8. the automation chip
    static constexpr std::array<const char*, 5> kModes{"off", "read", "touch", "latch", "write"};
    // Latch and write colour the whole chip; touch keeps the neutral look, like off and read.
    const bool writing = t.automation == AutomationMode::Latch || t.automation == AutomationMode::Write;
    gui::Div chip;
    chip.id = gui::ElementId("auto", id);
    chip.style.flex_none();
    chip.style.size.height = gui::px(control_height);
    chip.style.margin = {theme.spacing(1), 4, 4, 4};
    chip.style.align_items = gui::Align::Center;
    chip.style.justify = gui::Justify::Center;
    chip.style.radii = gui::Corners<float>::all(2);
    chip.style.border_widths = gui::Edges<float>::all(1);
    chip.style.border_color = writing ? theme.writing() : theme.border();
    chip.style.background = writing ? theme.writing() : theme.chip();
    // Hovering changes the border alone, so the fill that signals a writing mode remains visible
    // under the pointer.
    chip.style.hover = border_look(theme.text());
    chip.style.cursor = gui::Cursor::PointingHand;
    chip.style.text.family = std::string(theme.mono_font());
    chip.style.text.size = gui::FontSize::px(theme.text_size(0));
    chip.style.text.color = writing ? theme.text_on_colour() : theme.chip_ink();
    chip.style.text.wrap = false;
    // The mode's enum value is used directly as the index, so kModes has to list its names in the
    // order of AutomationMode's values, starting at zero. A new mode needs its name added at the
    // matching place.
    chip.child(gui::text(kModes[static_cast<std::size_t>(t.automation)]));
    dispatch_and_stop(chip, on_track<actions::CycleTrackAutomation>(id));
    strip.child(helped(std::move(chip), HelpSubject::AutomationMode));

    // 9. routing
    gui::Div routing;
    routing.style.flex_none();
    routing.style.direction = gui::FlexDirection::Column;
    routing.style.gap_y = theme.spacing(0);
    routing.style.padding = gui::Edges<float>::all(theme.spacing(1));
    // Size, wrapping and colour are set once on the block for the texts that set none themselves,
    // such as the feed count and "+ send".
    routing.style.text.size = gui::FontSize::px(theme.text_size(0));
    routing.style.text.wrap = false;
    routing.style.text.color = theme.ink_muted();
    const float routing_height = by_scale(kRoutingRowHeights, theme);
    // The feed line is for buses alone. It stays clickable with nothing feeding the bus, and its
    // menu is put together from the session at the time of the click.
    if (t.role == TrackRole::Bus) {
        const std::size_t feeders = s.feeds(id).size();
        gui::Div feeds = routing_row(gui::ElementId("feeds", id), routing_height, theme);
        feeds.child(gui::text(feeders == 0   ? std::string("nothing feeds this")
                              : feeders == 1 ? std::string("1 in")
                                             : fmt::format("{} in", feeders)));
        on_click_at(feeds, [self, id](gui::Point at, gui::EventContext& ec) {
            with_view(self, ec, [&](MixView& v, gui::EventContext& e) {
                v.open_menu(context_menu::bus_feed_items(v.session.read(e.app()), id), at, e.app());
            });
        });
        routing.child(std::move(feeds));
    }
    // A track for which the session offers no input has no input row, rather than an empty menu.
    if (!s.input_options(id).empty()) {
        gui::Div input = routing_row(gui::ElementId("input", id), routing_height, theme);
        input.child(cut_text(s.input_label_short(id)));
        input.child(text_cell("▾", theme.text_size(0), theme.ink_muted()));
        // One handler for both buttons: it is copied into the click and into the right press,
        // which keeps the two from drifting apart.
        const auto open_input = [self, id](gui::Point at, gui::EventContext& ec) {
            with_view(self, ec,
                      [&](MixView& v, gui::EventContext& e) { v.open_input_menu(id, at, e.window()); });
        };
        on_click_at(input, open_input);
        on_right_press(input, open_input);
        routing.child(helped(std::move(input), HelpSubject::Input));
    }
    gui::Div out_row;
    out_row.style.flex_none();
    // The fixed height keeps this line the same whether or not it holds the "+ send" key.
    out_row.style.size.height = gui::px(by_scale(kOutRowHeights, theme));
    out_row.style.align_items = gui::Align::Center;
    out_row.style.justify = gui::Justify::SpaceBetween;
    out_row.child(silk("out", theme));
    // The key appears just when there is something to send to. It opens the same routing menu as
    // the output row below.
    if (!s.send_targets(id).empty()) {
        gui::Div add = routing_row(gui::ElementId("add-send", id), by_scale(kOutRowHeights, theme), theme);
        add.child(gui::text("+ send"));
        on_click_at(add, [self, id](gui::Point at, gui::EventContext& ec) {
            with_view(self, ec,
                      [&](MixView& v, gui::EventContext& e) { v.open_routing_menu(id, at, e.window()); });
        });
        out_row.child(std::move(add));
    }
    routing.child(std::move(out_row));
    // The rows arrive complete from send_rows and are moved out of the returned list one by one.
    // The loop keeps that temporary list alive until it ends.
    for (gui::Div& row : mix_view::send_rows(id, mix_view::send_entries(s, id, theme), theme, help_mode, app))
        routing.child(std::move(row));
    gui::Div output = routing_row(gui::ElementId("output", id), by_scale(kOutputRowHeights, theme), theme);
    // `to` is null in two cases: the output names no track, or the session has no track under the
    // id it names. Both give a dim swatch instead of a track colour, while the label still comes
    // from the session.
    const Track* to = t.output.target() ? s.track(*t.output.target()) : nullptr;
    output.child(swatch(
        to != nullptr ? theme.track(static_cast<std::uint32_t>(to->color_ix)) : theme.dim_text(), theme));
    // The label gives way when space is short, and the arrow after it keeps its place at the end
    // of the row.
    output.child(cut_text(s.output_label(t.output)));
    output.child(text_cell("▾", theme.text_size(0), theme.ink_muted()));
    const auto open_output = [self, id](gui::Point at, gui::EventContext& ec) {
        with_view(self, ec,
                  [&](MixView& v, gui::EventContext& e) { v.open_routing_menu(id, at, e.window()); });
    };
    on_click_at(output, open_output);
    on_right_press(output, open_output);
    routing.child(helped(std::move(output), HelpSubject::Output));
    strip.child(std::move(routing));

    // 10. the drop zone
    const drag::DropZone zone{drag::DropZone::Track{id}};
    const auto index = s.track_index(id);
    // The overlay is there just while the drag state calls for one. It is the last child, so it is
    // drawn over the finished sections. The session's index for the track is preferred to
    // `position`, the caller's count, which serves when the lookup finds nothing.
    if (auto overlay = drag::zone_overlay(drag_state.read(app).zone_state(zone), index ? *index : position,
                                          true, std::nullopt, theme))
        strip.child(std::move(*overlay));
    // The zone goes round the whole strip, so a drop on any of its sections counts for this track.
    return drag::drop_zone(std::move(strip), drag_state, zone, true);
}

}  // namespace velmora::ui
