/*
 * Builds a track's row: the header at the left, the lane at the right. render_track_row works out
 * selection and audibility, takes the header from the view's kept parts or builds it, and builds
 * the lane anew. Listeners capture a TrackId and often a weak handle, read the model when they
 * run, and send actions or call into the view. Controls inside the header stop their clicks, or
 * the header beneath would select the track as well. Wrappers such as help_for take an element by
 * value, so its children and listeners go on first.
 */
#include "app/ui/edit_view/tracks.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/curve/automation_mark.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/clips.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/edit_view/header_controls.hpp"
#include "app/ui/edit_view/header_reading.hpp"
#include "app/ui/edit_view/kept_element.hpp"
#include "app/ui/edit_view/lane_overlays.hpp"
#include "app/ui/edit_view/recording_preview.hpp"
#include "app/ui/edit_view/row_context.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/error.hpp"
#include "base/numbers.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/editor/row_layout.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

using help::HelpSubject;
using View = gui::WeakEntity<EditView>;

using gui::px;

float third_line_height(const Theme& theme) { return by_scale({12, 14, 16, 18}, theme); }
float twisty_height(const Theme& theme) { return by_scale({11, 12, 14, 16}, theme); }
float instrument_chip_height(const Theme& theme) { return by_scale({14, 16, 18, 21}, theme); }

gui::Rgba track_colour(const Track& t, const Theme& theme) {
    // The index wraps at 8, so 11 gives colour 3. lane() wraps it the same way for its fill, grid
    // and previews; the two have to agree.
    return theme.track(static_cast<std::uint32_t>(t.color_ix % 8));
}

// A tone of the track colour's hue at a lightness and a capped share of its chroma, per palette.
gui::Rgba hue_tone(const Track& t, const Theme& theme, double dark_l, double dark_c, double dark_cap,
                   double light_l, double light_c, double light_cap) {
    // The hue passes unchanged and the chroma is scaled, then capped. With a share of 0.26 and a
    // cap of 0.06, a chroma of 0.1 becomes 0.026, while one of 0.3 would become 0.078 and stops at
    // 0.06.
    const Oklch c = theme::oklch(track_colour(t, theme));
    return theme.is_dark() ? theme::rgba_from_oklch(dark_l, std::min(c.c * dark_c, dark_cap), c.h)
                           : theme::rgba_from_oklch(light_l, std::min(c.c * light_c, light_cap), c.h);
}

template <class A>
A on_track(TrackId track) {
    A action;
    action.track = track;
    return action;
}

// f(const EditView&) while the view exists.
template <class F>
void with_view(const View& view, gui::App& app, F&& f) {
    // f runs before this returns or not at all, so callers may capture locals by reference. A
    // caller that needs a result must preset it for the case that the view is gone.
    if (const auto v = view.upgrade()) f(v->read(app));
}

gui::Div help_for(gui::Div element, const EditView& view, HelpSubject::Kind kind, TrackId track,
                  const Theme& theme, gui::App& app) {
    return help::helpable(std::move(element), view.help, HelpSubject::of_track(kind, track), theme, app);
}

// The drag of a value whose preview is empty: the view draws the gesture itself.
template <class T>
void gesture_source(gui::Div& element, T value) {
    gui::listeners(element).on_drag<T>(std::move(value),
                                       [](const T&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
}

// Runs f when a scroll over the element is used, which then goes no further.
void on_scroll(gui::Div& element, std::function<bool(const gui::ScrollWheelEvent&, gui::EventContext&)> f) {
    gui::listeners(element).scroll_wheel.push_back(
        {gui::Phase::Bubble, std::nullopt,
         [f = std::move(f)](const gui::ScrollWheelEvent& e, gui::EventContext& ec) {
             // An unused scroll keeps bubbling and reaches the elements around this one.
             if (f(e, ec)) ec.stop_propagation();
         }});
}

// The routing key's state: off without routes, else lit in the one destination's colour or
// in `target` when the routes part ways or lead to no track of the session.
KeyState routing_state(const Track& track, const Session& session, const Theme& theme) {
    const std::vector<TrackId> routes = track.routes();
    if (routes.empty()) return KeyState::Available;
    // Routes that repeat one track count as one destination: {5, 5} lights in the colour of track
    // 5, {5, 7} in `target`. The empty case has returned above, so front() is valid.
    const bool one = std::ranges::all_of(routes, [&](TrackId id) { return id == routes.front(); });
    const Track* to = one ? session.track(routes.front()) : nullptr;
    return KeyState::lit(to != nullptr ? track_colour(*to, theme) : theme.target(), theme.ink_on_accent());
}

// A full-height vertical line at a fraction of the parent's width.
gui::Div vertical(float fraction, float width, gui::Rgba background) {
    gui::Div d;
    d.style.position = gui::Position::Absolute;
    d.style.inset.top = px(0);
    d.style.inset.bottom = px(0);
    d.style.inset.left = gui::Length::fraction(fraction);
    d.style.size.width = px(width);
    d.style.background = background;
    return d;
}

gui::Div line(float gap) {
    gui::Div l;
    l.style.direction = gui::FlexDirection::Row;
    l.style.align_items = gui::Align::Center;
    l.style.gap_x = gap;
    return l;
}

// Text that stays on one line and ends in an ellipsis where it is cut.
void one_line(gui::Style& style) {
    style.overflow_x = gui::Overflow::Hidden;
    style.text.wrap = false;
    style.text.truncate = gui::Truncate::End;
}

// The instrument menu where the pointer clicked; the click goes no further.
void opens_instrument_menu(gui::Div& element, const View& view, TrackId track) {
    // Shared by the instrument chip and the silent marker. The session is read at the click, so
    // the menu fits the track as it is then; the id is captured because a reference to the Track
    // might not last until the click.
    gui::listeners(element).on_click([view, track](const gui::ClickEvent& e, gui::EventContext& ec) {
        ec.stop_propagation();
        with_view(view, ec.app(), [&](const EditView& v) {
            v.open_menu(context_menu::instrument_menu_items(v.session.read(ec.app()), track), e.position,
                        ec.app());
        });
    });
}

gui::Div folder_twisty(const Track& t, bool collapsed, const EditView& view, const Theme& theme,
                       gui::App& app) {
    gui::Div twisty;
    twisty.id = gui::ElementId("folder-twisty", t.id);
    twisty.style.flex_none();
    twisty.style.direction = gui::FlexDirection::Row;
    twisty.style.align_items = gui::Align::Center;
    twisty.style.justify = gui::Justify::Center;
    twisty.style.size.height = px(twisty_height(theme));
    twisty.style.padding.left = theme.spacing(0);
    twisty.style.padding.right = theme.spacing(0);
    twisty.style.radii = gui::Corners<float>::all(2);
    twisty.style.text.family = std::string(theme.mono_font());
    twisty.style.text.size = gui::FontSize::px(theme.text_size(0));
    twisty.style.text.color = theme.ink_muted();
    twisty.style.cursor = gui::Cursor::PointingHand;
    twisty.style.hover = background_look(theme.raised_hover());
    twisty.style.pressed = background_look(theme.canvas());
    twisty.child(gui::text(collapsed ? "▸" : "▾"));
    dispatch_and_stop(twisty, gui::boxed(on_track<actions::ToggleFolderCollapse>(t.id)));
    return help_for(std::move(twisty), view, HelpSubject::Folder, t.id, theme, app);
}

gui::Div kind_chip(const Track& t, const Session& session, const EditView& view, const View& self,
                   const Theme& theme, gui::App& app) {
    gui::Div kind;
    kind.style.flex_none();
    kind.style.max_size.width = px(72);
    one_line(kind.style);
    kind.style.text.family = std::string(theme.mono_font());
    kind.style.text.size = gui::FontSize::px(theme.text_size(0));
    kind.child(gui::text(session.track_kind_detail(t.id)));
    // What is not a lane taking events gets a plain label without id, menu or listener, so a click
    // on it goes through to the header and selects the track.
    if (t.role != TrackRole::Lane || t.input_domain != devices::Domain::Events) {
        kind.style.text.color = theme.ink_faint();
        return kind;
    }
    kind.id = gui::ElementId("instrument", t.id);
    kind.style.size.height = px(instrument_chip_height(theme));
    kind.style.padding.left = theme.spacing(1);
    kind.style.padding.right = theme.spacing(1);
    kind.style.direction = gui::FlexDirection::Row;
    kind.style.align_items = gui::Align::Center;
    kind.style.radii = gui::Corners<float>::all(2);
    kind.style.background = theme.raised();
    kind.style.border_widths = gui::Edges<float>::all(1);
    kind.style.border_color = theme.raised_edge();
    kind.style.text.color = theme.ink_muted();
    kind.style.cursor = gui::Cursor::PointingHand;
    kind.style.hover = background_look(theme.raised_hover());
    kind.style.pressed = background_look(theme.canvas());
    opens_instrument_menu(kind, self, t.id);
    return help_for(std::move(kind), view, HelpSubject::Instrument, t.id, theme, app);
}

gui::Div silent_marker(const Track& t, const View& self, const Theme& theme) {
    gui::Div marker;
    marker.id = gui::ElementId("silent", t.id);
    marker.style.flex_none();
    marker.style.size = {px(14), px(14)};
    marker.style.direction = gui::FlexDirection::Row;
    marker.style.align_items = gui::Align::Center;
    marker.style.justify = gui::Justify::Center;
    marker.style.cursor = gui::Cursor::PointingHand;
    gui::Div dot;
    dot.style.size = {px(6), px(6)};
    dot.style.radii = gui::Corners<float>::all(1);
    dot.style.background = theme.accent();
    marker.child(std::move(dot));
    opens_instrument_menu(marker, self, t.id);
    return marker;
}

// Fixed parts stand around a name that gives way: the twisty, the folded summary, the chip and the
// marker do not shrink, while the name flexes down to zero width and ends in an ellipsis.
gui::Div name_line(const Track& t, bool audible, const Session& session, const EditView& view,
                   const View& self, const Theme& theme, gui::App& app) {
    gui::Div first = line(theme.spacing(2));
    const auto summary = session.folder_summary(t.id);
    // Without a summary the track is not shown as a folder and collapsed is false, which makes the
    // dereference of summary below valid.
    const bool collapsed = summary && view.editor.read(app).folder_collapsed(t.id);
    if (summary) first.child(folder_twisty(t, collapsed, view, theme, app));

    gui::Div name;
    name.style.flex_1();
    name.style.min_size.width = px(0);
    one_line(name.style);
    name.style.text.size = gui::FontSize::px(theme.text_size(2));
    name.style.text.color = audible ? theme.ink() : theme.ink_faint();
    name.child(gui::text(t.name));
    first.child(std::move(name));

    if (collapsed) {
        gui::Div folded = silk(*summary, theme);
        folded.style.flex_none();
        first.child(std::move(folded));
    }
    first.child(kind_chip(t, session, view, self, theme, app));
    if (t.silent_reason()) first.child(silent_marker(t, self, theme));
    return first;
}

// The four keys keep their places whatever the track is: where arming or stopping does not apply,
// the key is drawn inert and gets no action, so the row's layout stays the same from track to
// track.
gui::Div keys_line(const Track& t, const EditView& view, const Theme& theme, gui::App& app) {
    const TrackId id = t.id;
    const bool armable = t.role == TrackRole::Lane && t.input_domain != devices::Domain::Picture;
    const bool from_launcher = t.source == track::PlaybackSource::Session;
    gui::Div keys = line(theme.spacing(1));

    gui::Div arm = state_key(gui::ElementId("arm", id), "R",
                             !armable  ? KeyState::Inert
                             : t.armed ? KeyState::lit(theme.accent(), theme.ink_on_accent())
                                       : KeyState::Available,
                             theme, 20);
    if (armable) dispatch_and_stop(arm, gui::boxed(on_track<actions::ToggleTrackArm>(id)));
    keys.child(help_for(std::move(arm), view, HelpSubject::Arm, id, theme, app));

    gui::Div solo = state_key(
        gui::ElementId("solo", id), "S",
        t.solo ? KeyState::lit(theme.target(), theme.ink_on_accent()) : KeyState::Available, theme, 20);
    dispatch_and_stop(solo, gui::boxed(on_track<actions::ToggleTrackSolo>(id)));
    keys.child(help_for(std::move(solo), view, HelpSubject::Solo, id, theme, app));

    gui::Div mute =
        state_key(gui::ElementId("mute", id), "M",
                  t.muted ? KeyState::lit(theme.chip(), theme.chip_ink()) : KeyState::Available, theme, 20);
    dispatch_and_stop(mute, gui::boxed(on_track<actions::ToggleTrackMute>(id)));
    keys.child(help_for(std::move(mute), view, HelpSubject::Mute, id, theme, app));

    gui::Div stop = state_key(
        gui::ElementId("launcher-stop", id), "■",
        from_launcher ? KeyState::lit(track_colour(t, theme), theme.ink_on_accent()) : KeyState::Inert, theme,
        20);
    // The action is a toggle. Bound on a track that plays from the arrangement, the stop key would
    // switch its source the other way.
    if (from_launcher) dispatch_and_stop(stop, gui::boxed(on_track<actions::ToggleTrackSource>(id)));
    keys.child(help_for(std::move(stop), view, HelpSubject::StopTrack, id, theme, app));
    return keys;
}

// The bare groove of the fader; controls_line adds the volume reading, the drag and the scroll. It
// flexes to fill what the other controls of the line leave.
gui::Div header_fader(TrackId track, float height, const Theme& theme) {
    gui::Div fader;
    fader.id = gui::ElementId("header-fader", track);
    fader.style.flex_1();
    fader.style.size.height = px(height);
    fader.style.radii = gui::Corners<float>::all(2);
    fader.style.background = theme.canvas();
    fader.style.cursor = gui::Cursor::PointingHand;
    add_edges(fader, edge_recessed(theme));
    return fader;
}

// Pan and volume each pair a gesture_source with a move handler for the same drag type; the type
// is what joins them. The readings are entities owned elsewhere and embedded here, and the
// reference to them is used during the build alone: the listeners work from id and self.
gui::Div controls_line(const Track& t, const HeaderReadings& readings, const Session& session,
                       const EditView& view, const View& self, const Theme& theme, gui::Window& window) {
    gui::App& app = window.app();
    const TrackId id = t.id;
    const float height = third_line_height(theme);
    gui::Div controls = line(theme.spacing(2));
    controls.style.flex_none();
    controls.style.size.height = px(height);

    const automation::ParamRef volume = automation::ParamRef::track_volume(id);
    const automation::ParamRef pan_param = automation::ParamRef::track_pan(id);
    // One binding serves the automation mark, the lane toggle and its help, so the three speak of
    // the volume. Pan has a mark of its own inside its box.
    const auto volume_lane = editor::BindingRef::for_param(volume);
    if (auto mark = automation_mark(session.automation_mark(volume_lane, view.held_param), theme))
        controls.child(std::move(*mark));

    gui::Div toggle;
    toggle.id = gui::ElementId("track-automation", id);
    toggle.child(silk("~", theme));
    actions::ToggleAutomationLane show;
    show.binding = volume_lane;
    dispatch_and_stop(toggle, gui::boxed(show));
    controls.child(help::helpable(std::move(toggle), view.help,
                                  HelpSubject::of_binding(HelpSubject::AutomationToggle, volume_lane), theme,
                                  app));

    gui::Div pan;
    pan.id = gui::ElementId("header-pan", id);
    pan.style.flex_none();
    pan.style.size = {px(32), px(height)};
    pan.style.direction = gui::FlexDirection::Row;
    pan.style.align_items = gui::Align::Center;
    pan.style.justify = gui::Justify::Center;
    pan.style.radii = gui::Corners<float>::all(2);
    pan.style.background = theme.raised();
    pan.style.border_widths = gui::Edges<float>::all(1);
    pan.style.border_color = theme.raised_edge();
    pan.style.text.family = std::string(theme.mono_font());
    pan.style.text.size = gui::FontSize::px(theme.text_size(0));
    pan.style.text.color = theme.ink_muted();
    pan.style.cursor = gui::Cursor::PointingHand;
    if (auto mark = automation_mark(
            session.automation_mark(editor::BindingRef::for_param(pan_param), view.held_param), theme))
        pan.child(std::move(*mark));
    // The reading's box takes the room the mark leaves, so its text sits inside the pan box.
    gui::Style reading_box;
    reading_box.flex_1();
    reading_box.size.height = gui::Length::fraction(1);
    pan.child(gui::embed(window, readings.pan, reading_box));
    gesture_source(pan, HeaderPanDrag{id});
    // Both the track of this box and the one the drag began on go along, so the setter can tell a
    // drag that started in another header.
    gui::listeners(pan).on_drag_move<HeaderPanDrag>(
        [self, id](const gui::DragMoveEvent& e, gui::EventContext& ec) {
            const auto* drag = e.get<HeaderPanDrag>();
            if (drag == nullptr) return;
            (void)self.update(ec.app(), [&](EditView& v, EditView::Cx&) {
                set_header_pan_from_drag(v, id, drag->track, e, ec.window());
            });
        });
    on_scroll(pan, [self, id](const gui::ScrollWheelEvent& e, gui::EventContext& ec) {
        // This stays false when the view is gone, and the scroll then goes on to the elements
        // around the box.
        bool used = false;
        with_view(self, ec.app(),
                  [&](const EditView& v) { used = scroll_header_pan(v, id, e, ec.window()); });
        return used;
    });
    controls.child(help_for(std::move(pan), view, HelpSubject::Pan, id, theme, app));

    gui::Div fader = header_fader(id, height, theme);
    gui::Style fill;
    fill.position = gui::Position::Absolute;
    fill.inset = gui::Edges<gui::Length>::all(px(0));
    fader.child(gui::embed(window, readings.volume, fill));
    gesture_source(fader, HeaderVolumeDrag{id});
    gui::listeners(fader).on_drag_move<HeaderVolumeDrag>(
        [self, id](const gui::DragMoveEvent& e, gui::EventContext& ec) {
            const auto* drag = e.get<HeaderVolumeDrag>();
            if (drag == nullptr) return;
            (void)self.update(ec.app(), [&](EditView& v, EditView::Cx&) {
                set_header_volume_from_drag(v, id, drag->track, e, ec.window());
            });
        });
    on_scroll(fader, [id](const gui::ScrollWheelEvent& e, gui::EventContext& ec) {
        return scroll_header_volume(id, e, ec.window());
    });
    controls.child(help_for(std::move(fader), view, HelpSubject::Level, id, theme, app));

    gui::Div routing =
        state_key(gui::ElementId("routing", id), "→", routing_state(t, session, theme), theme, 20);
    gui::listeners(routing).on_click([self, id](const gui::ClickEvent& e, gui::EventContext& ec) {
        ec.stop_propagation();
        with_view(self, ec.app(),
                  [&](const EditView& v) { open_routing_menu(v, id, e.position, ec.window()); });
    });
    controls.child(help_for(std::move(routing), view, HelpSubject::Output, id, theme, app));
    return controls;
}

// The order of the steps at the end matters: contents and drop overlay first, then help, then the
// drag source, then the drop zone, since each wrapper takes the element by value and hands one
// back. The same element is both what is dragged as a track and a place to drop on.
gui::Div header(const EditView& view, const View& self, const Track& t, std::size_t row_index,
                std::uint64_t depth, std::uint8_t height_step, bool selected, bool audible,
                const Session& session, const Theme& theme, gui::Window& window) {
    gui::App& app = window.app();
    const auto readings = view.header_readings.find(t.id);
    // The readings have to be synchronized with the session before a header is built;
    // controls_line gets a reference through this iterator, which an end iterator could not give.
    invariant(readings != view.header_readings.end(), "track readings are synchronized with the session");

    gui::Div h;
    h.id = gui::ElementId("track-header", t.id);
    h.style.flex_none();
    h.style.size.width = px(view.header_width);
    h.style.direction = gui::FlexDirection::Row;
    h.style.border_widths.right = 1;
    h.style.border_widths.bottom = 1;
    h.style.border_color = theme.rule();
    h.style.background = selected ? theme.canvas() : theme.panel();
    if (!selected) {
        h.style.hover = background_look(theme.raised());
        h.style.pressed = background_look(theme.canvas());
    }
    h.style.cursor = gui::Cursor::PointingHand;
    // The platform key asks to add to the selection and shift to extend it; both flags go along
    // and the action's handler decides. The id is copied because t is a reference that may be gone
    // by the time of the click.
    gui::listeners(h).on_click([track = t.id](const gui::ClickEvent& e, gui::EventContext& ec) {
        actions::ClickTrack click;
        click.track = track;
        click.additive = e.modifiers.platform;
        click.extend = e.modifiers.shift;
        ec.dispatch_action(gui::boxed(click));
    });
    // The menu opened here must outlive the press: it goes no further.
    gui::listeners(h).on_mouse_down(
        gui::MouseButton::Right, [self, track = t.id](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            ec.stop_propagation();
            with_view(self, ec.app(),
                      [&](const EditView& v) { open_track_menu(v, track, e.position, ec.window()); });
        });

    if (depth > 0) {
        gui::Div indent;
        indent.style.flex_none();
        // Ten points per level, rounded to a whole number: depth 1 at a scale of 1.25 gives 12.5
        // and so 13, depth 2 at a scale of 1 gives 20. The minimum of 1 keeps a nested row
        // indented at very small scales.
        indent.style.size.width =
            px(std::max(std::round(static_cast<float>(depth) * 10.0f * theme.scale_factor()), 1.0f));
        h.child(std::move(indent));
    }
    gui::Div strip;
    strip.style.flex_none();
    strip.style.size.width = px(3);
    strip.style.background = track_colour(t, theme);
    h.child(std::move(strip));

    gui::Div column;
    column.style.flex_1();
    column.style.min_size.width = px(0);
    column.style.direction = gui::FlexDirection::Column;
    column.style.justify = gui::Justify::Center;
    column.style.gap_y = theme.spacing(1);
    column.style.padding.left = theme.spacing(2);
    column.style.padding.right = theme.spacing(2);
    column.child(name_line(t, audible, session, view, self, theme, app));
    column.child(keys_line(t, view, theme, app));
    // A row at height step 0 has no third line, so the pan and volume readings are not embedded in
    // it.
    if (height_step != 0)
        column.child(controls_line(t, readings->second, session, view, self, theme, window));
    h.child(std::move(column));

    const drag::DropZone zone{drag::DropZone::Track{t.id}};
    // The overlay gets the track's index in the session; the row index stands in when the session
    // does not know the track.
    const auto own = session.track_index(t.id);
    if (auto overlay = drag::zone_overlay(view.drag_state.read(app).zone_state(zone), own ? *own : row_index,
                                          false, std::nullopt, theme)) {
        h.child(std::move(*overlay));
    }
    h = help_for(std::move(h), view, HelpSubject::TrackHeader, t.id, theme, app);
    h = drag::drag_source(std::move(h), drag::SessionDrag{drag::SessionDrag::Track{t.id}}, view.drag_state,
                          window);
    return drag::drop_zone(std::move(h), view.drag_state, zone, false);
}

// Horizontal lines across an events lane at a quarter, half and three quarters of its height.
void add_event_guides(gui::Div& lane, const Track& t, const Theme& theme) {
    const gui::Rgba colour = hue_tone(t, theme, 0.31, 0.26, 0.06, 0.83, 0.28, 0.065);
    for (const float at : {0.25f, 0.5f, 0.75f}) {
        gui::Div guide;
        guide.style.position = gui::Position::Absolute;
        guide.style.inset.left = px(0);
        guide.style.inset.right = px(0);
        guide.style.inset.top = gui::Length::fraction(at);
        guide.style.size.height = px(1);
        guide.style.background = colour;
        lane.child(std::move(guide));
    }
}

// The grip that moves the editor's range, over the stretch of lane it covers.
gui::Div range_grab(TrackId track, const RangeSelection& range, const editor::Viewport& vp) {
    gui::Div grab;
    grab.id = gui::ElementId("range-grab", track);
    grab.style.position = gui::Position::Absolute;
    grab.style.inset.top = px(0);
    grab.style.inset.bottom = px(0);
    grab.style.inset.left = gui::Length::fraction(lane_fraction(range.start.value, vp));
    // Subtracting as doubles keeps the difference from wrapping as an unsigned one could. A range
    // from 2000 to 3000 in a viewport of 4000 samples is 0.25 wide.
    const double width = drag::span_fraction(
        static_cast<double>(range.end.value) - static_cast<double>(range.start.value), vp.span);
    grab.style.size.width = gui::Length::fraction(static_cast<float>(width));
    grab.style.cursor = gui::Cursor::Grab;
    gesture_source(grab, RangeDrag{});
    return grab;
}

// A double click makes a clip, an alt click with the Range tool cuts this track out of the range,
// and other clicks select the track. The first click of a double click arrives with a count of 1,
// so it has already selected or cut before the clip is made.
void lane_listeners(gui::Div& l, const View& self, TrackId track) {
    gui::listeners(l).on_click([self, track](const gui::ClickEvent& e, gui::EventContext& ec) {
        with_view(self, ec.app(), [&](const EditView& v) {
            const editing::Editor& editor = v.editor.read(ec.app());
            if (e.click_count == 2) {
                const auto at = v.new_clip_time(e.position.x, ec.app());
                // Without a time for this x the double click does nothing further; it does not
                // fall back to selecting.
                if (!at) return;
                actions::NewClipOnLane add;
                add.track = track;
                add.at = *at;
                ec.dispatch_action(gui::boxed(add));
            } else if (e.modifiers.alt && editor.tool == editing::Tool::Range && editor.range &&
                       editor.range->covers(track)) {
                // Sends the range's own start and end with this one track, so the subtraction
                // takes out the whole stretch on this lane and names no other track. The test
                // above has made sure that the range covers the track.
                actions::SelectRange cut;
                cut.tracks = actions::SharedList<TrackId>(std::vector<TrackId>{track});
                cut.start = editor.range->start;
                cut.end = editor.range->end;
                cut.mode = RangeEdit::Subtract;
                ec.dispatch_action(gui::boxed(cut));
            } else {
                ec.dispatch_action(gui::boxed(on_track<actions::SelectTrack>(track)));
            }
        });
    });
    gui::listeners(l).on_mouse_down(gui::MouseButton::Right, [self, track](const gui::MouseDownEvent& e,
                                                                           gui::EventContext& ec) {
        ec.stop_propagation();
        with_view(self, ec.app(), [&](const EditView& v) {
            // When range_menu_at has nothing for this spot, the lane's own menu takes over; it is
            // built without a track and time when x maps to no clip time.
            auto items = range_menu_at(v, track, e.position.x, ec.app());
            if (!items) {
                const auto at = v.new_clip_time(e.position.x, ec.app());
                items =
                    context_menu::lane_menu_items(at ? std::optional{std::pair{track, *at}} : std::nullopt);
            }
            v.open_menu(std::move(*items), e.position, ec.app());
        });
    });
    gesture_source(l, MarqueeDrag{});
}

// Children are added from back to front: selection line, grid, guides, clips, folder bands,
// recordings, range, grip, handles, blade mark, drop overlay. Moving one changes what covers what.
// The borders are set before the grid is added because add_grid_lines reads their widths.
gui::Div lane(const EditView& view, const View& self, const Track& t, std::size_t row_index, bool selected,
              bool audible, std::uint8_t height_step, const RowContext& context, const Theme& theme,
              const editing::Editor& editor, gui::Window& window, EditView::Cx& cx) {
    gui::App& app = window.app();
    const auto& vp = context.viewport;
    gui::Div l;
    l.id = gui::ElementId("lane", t.id);
    l.style.flex_1();
    l.style.min_size.width = px(0);
    l.style.overflow_x = gui::Overflow::Hidden;
    l.style.overflow_y = gui::Overflow::Hidden;
    const auto colour = static_cast<std::uint32_t>(t.color_ix % 8);
    const bool events = t.input_domain == devices::Domain::Events;
    l.style.background = theme.lane_fill(colour, selected, events);
    l.style.border_widths.bottom = 1;
    l.style.border_color = hue_tone(t, theme, 0.16, 0.12, 0.035, 0.8, 0.16, 0.045);
    if (editor.tool == editing::Tool::Blade) l.style.cursor = gui::Cursor::Crosshair;
    lane_listeners(l, self, t.id);

    if (selected) l.child(vertical(0, 1, track_colour(t, theme)));
    if (context.grid) add_grid_lines(l, *context.grid, vp, colour, theme);
    if (events) add_event_guides(l, t, theme);
    // Clips are passed as audible when the track is and its source is the arrangement; a track
    // that plays from the launcher has its arrangement clips built as not audible, though the
    // track itself counts as audible for the folder bands.
    add_clip_blocks(l, view, t, audible && t.source == track::PlaybackSource::Arrangement, context, theme,
                    window, cx);
    add_folder_bands(l, view.session.read(app), editor, t, height_step, audible, theme);
    add_recording_previews(l, view.transport, app, t.id, colour, vp, view.session.read(app).sample_rate,
                           view.timeline_probe->b, theme);
    add_range_and_ghosts(l, view, t.id, context, theme);
    if (editor.tool == editing::Tool::Range && editor.range && editor.range->covers(t.id))
        l.child(range_grab(t.id, *editor.range, vp));
    if (editor.tool != editing::Tool::Blade) add_range_handles(l, t.id, context, theme);
    if (view.blade_mark) {
        const std::uint64_t at = view.blade_mark->at.value;
        if (at >= vp.start.value && at <= num::saturating_add(vp.start.value, vp.span)) {
            const bool grid = !view.blade_mark->landmark;  // settled on the grid, or on nothing
            gui::Div mark =
                vertical(lane_fraction(at, vp), grid ? 1.0f : 2.0f, grid ? theme.ink() : theme.target());
            mark.id = gui::ElementId("blade-mark", t.id);
            mark.style.margin.left = -1;
            l.child(std::move(mark));
        }
    }
    const drag::DropZone zone{drag::DropZone::Lane{t.id}};
    // The drop zone works in time, so it needs the stretch the lane shows as well as the track.
    // The overlay has to become a child before the lane is moved into help_for and time_drop_zone.
    const drag::TimeRange range{vp.start.value, vp.span};
    if (auto overlay =
            drag::zone_overlay(view.drag_state.read(app).zone_state(zone), row_index, true, range, theme))
        l.child(std::move(*overlay));
    l = help_for(std::move(l), view, HelpSubject::Lane, t.id, theme, app);
    return drag::time_drop_zone(std::move(l), view.drag_state, zone, range, context.frame);
}

}  // namespace

void add_grid_lines(gui::Div& lane, const editor::GridLines& grid, const editor::Viewport& viewport,
                    std::uint32_t colour, const Theme& theme) {
    struct GridLine {
        float fraction = 0;  // of the padding box's width
        gui::Rgba colour;
    };
    // The two tones of the lane's lines, worked out once rather than for every line.
    gui::Rgba weak = theme.lane_grid(colour, false);
    // The grid gives opacity in thousandths: 250 becomes an alpha of 0.25, which replaces the
    // alpha the theme's tone came with.
    weak.a = static_cast<float>(grid.weak) / 1000.0f;
    gui::Rgba strong = theme.lane_grid(colour, true);
    strong.a = static_cast<float>(grid.strong) / 1000.0f;
    std::vector<GridLine> lines;
    lines.reserve(static_cast<std::size_t>(grid.count));
    for (std::uint64_t i = grid.first; i < grid.first + grid.count; ++i) {
        const bool emphasised = grid.group != 0 && i % grid.group == 0;
        lines.push_back(
            {lane_fraction(num::saturating_mul(i, grid.step), viewport), emphasised ? strong : weak});
    }
    if (lines.empty()) return;
    // One canvas paints every line (a lane crosses dozens) instead of a box each: each line
    // lands where the layout places an absolutely placed box 1 wide at the line's fraction of
    // the padding box, full height.
    const gui::Edges<float> border = lane.style.border_widths;
    // The border widths are taken over at this point, so the lane's borders have to be set before
    // this call, as lane() does.
    gui::Canvas canvas = padding_box_canvas(border.left, border.top);
    // Painting happens after this function has returned, so the closure owns the lines and the
    // widths by value.
    canvas.paint = [lines = std::move(lines), left = border.left, top = border.top](gui::Bounds b,
                                                                                    gui::Frame& frame) {
        for (const GridLine& line : lines) {
            // The canvas begins at the border's outer corner, so the border is added back. With an
            // origin of 200, a left border of 1 and a width of 800, the fraction 0.25 lands at 200
            // + 1 + 200 = 401.
            const gui::Point at{b.origin.x + (left + b.size.width * line.fraction), b.origin.y + top};
            frame.paint_quad(gui::Quad{{at, {1.0f, b.size.height}}, line.colour, {}, {}, {}});
        }
    };
    lane.child(std::move(canvas));
}

// Absolute insets count from the parent's padding box, so the negative ones move the origin out to
// the border's corner, while the full size remains that of the padding box. A painter has to add
// the border widths back, as add_grid_lines does.
gui::Canvas padding_box_canvas(float border_left, float border_top) {
    gui::Canvas canvas;
    canvas.style.position = gui::Position::Absolute;
    canvas.style.inset.left = px(-border_left);
    canvas.style.inset.top = px(-border_top);
    canvas.style.size.width = gui::Length::full();
    canvas.style.size.height = gui::Length::full();
    return canvas;
}

// The shared map from a time to a place across the lane; ruler ticks, scene chips and grid lines
// go through it and so line up. Subtracting as doubles lets a time before the start go negative
// instead of wrapping: with 4000 samples from 1000, time 3000 is 0.5 and time 0 is -0.25. Callers
// have to expect values outside 0 to 1 and clip or test them.
float lane_fraction(std::uint64_t t, const editor::Viewport& viewport) {
    return static_cast<float>(drag::span_fraction(
        static_cast<double>(t) - static_cast<double>(viewport.start.value), viewport.span));
}

// The row's height comes from the height step, and header and lane fill it side by side. The
// references passed in serve the build alone; what lasts longer, such as listeners, holds the weak
// handle and the track's id.
gui::AnyElement render_track_row(const EditView& view, const Track& track, std::size_t row_index,
                                 std::uint64_t depth, std::uint8_t height_step, const RowContext& context,
                                 const Theme& theme, gui::Window& window, EditView::Cx& cx) {
    gui::App& app = cx.app();
    const View self = cx.weak_entity();
    const Session& session = view.session.read(app);
    const editing::Editor& editor = view.editor.read(app);
    const bool selected = editor.selection.is_track_selected(track.id);
    // Mute wins over solo: a track both muted and soloed is not audible. While any track is
    // soloed, one that is neither muted nor soloed is not audible either.
    const bool audible = !track.muted && (!context.any_solo || track.solo);

    gui::Div row;
    row.style.flex_none();
    row.style.size = {gui::Length::full(), px(editor::track_header_height(height_step))};
    row.style.direction = gui::FlexDirection::Row;
    // The header shows nothing of the viewport: a scroll or a zoom takes the one built before.
    // Help mode hangs what it shows on it: built afresh while it is on.
    KeptRowParts& kept = *view.kept_parts;
    const bool keep = !view.help.read(app).on;
    const auto readings = view.header_readings.find(track.id);
    // Values the built header depends on. An argument or view field newly used by header() belongs
    // here too, or a header kept from an older value is shown. The readings' entity ids take part
    // because the header embeds those entities: once they are replaced, the kept header would go
    // on showing the former ones.
    const KeptRowParts::HeaderKey key{
        row_index,
        depth,
        height_step,
        selected,
        audible,
        editor.folder_collapsed(track.id),
        view.header_width,
        view.held_param,
        readings != view.header_readings.end() ? readings->second.pan.entity_id() : gui::EntityId{},
        readings != view.header_readings.end() ? readings->second.volume.entity_id() : gui::EntityId{}};
    // Null while help mode is on, and when no header is kept for this track under an equal key;
    // both lead to a fresh build.
    std::shared_ptr<gui::AnyElement> kept_header = keep ? kept.headers.take(track.id, key) : nullptr;
    if (!kept_header) {
        kept_header = std::make_shared<gui::AnyElement>(header(
            view, self, track, row_index, depth, height_step, selected, audible, session, theme, window));
        if (keep) kept.headers.keep(track.id, key, kept_header);
    }
    // The header's box: as wide as the column, as high as the row.
    gui::Style place;
    // The width repeats the one header() sets on its own box. Both come from header_width, as does
    // the ruler's corner, and so the lanes begin where the strips above them do.
    place.flex_none();
    place.size.width = px(view.header_width);
    row.child(
        std::unique_ptr<gui::CustomElement>(std::make_unique<KeptElement>(place, std::move(kept_header))));
    row.child(lane(view, self, track, row_index, selected, audible, height_step, context, theme, editor,
                   window, cx));
    return row;
}

}  // namespace velmora::ui
