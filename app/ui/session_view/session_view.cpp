/*
 * Draws the launcher as a grid of track columns and scene rows with a scene column beside it, and
 * turns clicks, drags and keys into actions. A render reads the session, lets launcher_grid build
 * the grid from the cell methods here, then adds the scene column. Edits to the session leave as
 * boxed actions; the hovered row and the open rename are the view's own state and are changed
 * directly. The observers set up in create ask for a new render when a model changes, so cells are
 * rebuilt rather than updated. Listeners on cells keep ids and weak handles, since they outlive
 * the render that made them.
 */
#include "app/ui/session_view/session_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/chain_panel/launcher_grid.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/context_menu/workspace_bridge.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/time/clock.hpp"
#include "model/transport/launch_quantum.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using help::HelpSubject;

// Headers, slots and footers share this width, and the grid row and its scene cell share kRow and
// kGap. The two sides are laid out apart, so they line up only while both use the same constants.
constexpr float kColumn = 104;
constexpr float kHeaderRow = 30;
constexpr float kRow = 24;
constexpr float kGap = 3;
constexpr float kSceneColumn = 156;
constexpr float kStopAll = 150;
// Three keys of 32 take 96 of the 104 points of a column; the footer spreads the 8 left over
// between them.
constexpr float kFooterKey = 32;

// A box that neither grows nor shrinks in its flex parent, so a crowded line cannot squeeze the
// columns out of step.
gui::Div fixed_box(float width, float height) {
    gui::Div box;
    box.style.flex_none();
    box.style.size = {gui::px(width), gui::px(height)};
    return box;
}

gui::Div text_cell(std::string text, float size, gui::Rgba colour) {
    gui::Div cell;
    cell.style.text.size = gui::FontSize::px(size);
    cell.style.text.color = colour;
    cell.style.text.wrap = false;
    cell.child(gui::text(std::move(text)));
    return cell;
}

// A text that takes the room left on its line and ends in an ellipsis when it does not fit.
gui::Div cut_text(std::string text, float size, gui::Rgba colour) {
    gui::Div cell = text_cell(std::move(text), size, colour);
    cell.style.flex_1();
    // A flex item does not shrink below its content's width by default; without the zero minimum a
    // long name would push its neighbours out instead of being cut.
    cell.style.min_size.width = gui::px(0);
    cell.style.overflow_x = gui::Overflow::Hidden;
    cell.style.text.truncate = gui::Truncate::End;
    return cell;
}

// Builds a boxed action of a type whose one needed input is a track id; A must have a track member
// and a default constructor. on_slot does the same for actions that also name a scene.
template <class A>
gui::BoxedAction on_track(TrackId track) {
    A a;
    a.track = track;
    return gui::boxed(std::move(a));
}

template <class A>
gui::BoxedAction on_slot(TrackId track, std::size_t scene) {
    A a;
    a.track = track;
    a.scene = scene;
    return gui::boxed(std::move(a));
}

// What a click on a slot in `state` dispatches.
gui::BoxedAction slot_click(SlotState state, TrackId track, std::size_t scene) {
    switch (state) {
        case SlotState::Empty: return on_slot<actions::NewClipInSlot>(track, scene);
        case SlotState::Stopped: return on_slot<actions::LaunchSlot>(track, scene);
        // Both states wait on a launch, so a click takes the wait back instead of queuing another
        // one.
        case SlotState::Queued:
        case SlotState::PlayingPending: return on_track<actions::CancelQueuedLaunch>(track);
        // A playing slot is not launched again: the click toggles the source of its whole track,
        // as the footer's stop key does.
        case SlotState::Playing: return on_track<actions::ToggleTrackSource>(track);
    }
    // The switch has no default, so a value outside the named states ends up here.
    return on_track<actions::CancelQueuedLaunch>(track);
}

// The one test behind the row stripe, the footer's stop key, the stop-all key and the count in the
// header note, so these agree on what plays from slots.
bool from_slots(const Track& t) { return t.source == track::PlaybackSource::Session; }

// The bound is checked before the slot is read, so a track with fewer slots than there are scenes
// counts as having no clip in the row.
bool row_has_clip(const Session& s, std::size_t scene) {
    for (const Track* t : launcher_tracks(s))
        if (scene < t->slots.size() && t->slots[scene].has_value()) return true;
    return false;
}

// A playing_slot counts only together with the Session source; a track set to another source
// leaves the row unlit even if its playing_slot names the scene.
bool row_playing(const Session& s, std::size_t scene) {
    for (const Track* t : launcher_tracks(s))
        if (from_slots(*t) && t->playing_slot == scene) return true;
    return false;
}

// Runs f(SessionView&, Cx&) on the view while it lives.
template <class F>
void with_view(const gui::WeakEntity<SessionView>& self, gui::App& app, F&& f) {
    (void)self.update(app, std::forward<F>(f));
}

}  // namespace

// Only 1 takes the singular, so an empty session reads "0 scenes".
std::string scenes_subject(std::size_t scenes) {
    return scenes == 1 ? std::string("1 scene") : fmt::format("{} scenes", scenes);
}

// The order of the tests matters: with 0 tracks and 0 from slots the three early cases would all
// match, and "no tracks" has to win. For 3 tracks, 0 gives "nothing playing from slots", 3 gives
// "all tracks playing from slots" and 2 gives "2 of 3 playing from slots".
std::string playing_note(std::size_t tracks, std::size_t from_slots) {
    if (tracks == 0) return "no tracks";
    if (from_slots == 0) return "nothing playing from slots";
    if (from_slots == tracks) return "all tracks playing from slots";
    return fmt::format("{} of {} playing from slots", from_slots, tracks);
}

// The glyph hints at the click: PlayingPending shows a stop square although the slot still plays.
// A value outside the named states falls through to the sign of an empty slot.
std::string_view slot_glyph(SlotState state) {
    switch (state) {
        case SlotState::Empty: return "+";
        case SlotState::Stopped: return "▪";
        case SlotState::Queued: return "◦";
        case SlotState::Playing: return "▶";
        case SlotState::PlayingPending: return "■";
    }
    return "+";
}

// The largest double below 2^64.
constexpr double kLastBarIndex = 18446744073709549568.0;

// The number of the bar that a scene's start, counted in samples, falls in. Input that gives no
// usable bar length yields 1, so the label has something to show.
std::uint64_t scene_bar(std::uint64_t start, std::uint32_t sample_rate, double tempo, Meter meter) {
    // The tempo test is written as a negation so that NaN fails it too.
    if (sample_rate == 0 || !(tempo > 0) || meter.unit == 0) return 1;
    const double seconds = std::max(static_cast<double>(start) / static_cast<double>(sample_rate), 0.0);
    // 60 / tempo is the length of a quarter note, and beats * 4 / unit is the number of quarters
    // in a bar. At 120, a 4/4 bar lasts 0.5 * 4 = 2 s and a 6/8 bar 0.5 * 3 = 1.5 s; at 48000
    // samples a second, a start of 192000 is 4 s in, with two 4/4 bars before it.
    const double bar =
        (60.0 / tempo) * static_cast<double>(meter.beats) * 4.0 / static_cast<double>(meter.unit);
    // Catches a meter of 0 beats, which makes the bar 0 long, and a tempo so small that the
    // division overflows to infinity.
    if (!(bar > 0) || !std::isfinite(bar)) return 1;
    // An index that does not fit in 64 bits is answered with the largest value before the clock is
    // asked.
    if (!(std::floor(seconds / bar) < kLastBarIndex)) return std::numeric_limits<std::uint64_t>::max();
    // Read as the bars clock reads it: a scene on the sample nearest a bar's start is in that bar.
    ClockBasis timing;
    timing.sample_rate = sample_rate;
    timing.tempo.value = tempo;
    timing.meter = meter;
    return clock::bar_number(Samples{start}, timing);
}

// Builds the view and ties it to its models. A detached subscription goes on without anyone
// holding its handle.
SessionView SessionView::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                gui::Entity<transport::Transport> transport,
                                gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                                gui::WeakEntity<Workspace> workspace, gui::Windows& windows, Cx& cx) {
    // One handler serves five entities of different types, hence the auto parameter. It just asks
    // for a redraw, and the render then reads the models afresh.
    const auto redraw = [](SessionView&, const auto&, Cx& vcx) { vcx.notify(); };
    cx.observe(session, redraw).detach();
    cx.observe(editor, redraw).detach();
    cx.observe(transport, redraw).detach();
    cx.observe(drag_state, redraw).detach();
    cx.observe(help, redraw).detach();
    auto field = cx.app().insert(TextField("scene name", FieldSurface::Panel));
    // The handler passes on the text of whatever event the field sends; commit_rename dispatches
    // nothing when no rename is open. The windows object is captured by reference, so it has to
    // outlive this subscription.
    cx.template subscribe<TextFieldEvent>(field, [&windows](SessionView& v, const auto&,
                                                            const TextFieldEvent& event, Cx& vcx) {
          v.commit_rename(event.text, windows, vcx);
      }).detach();
    // The values are matched to the members by position, so a member added or moved in SessionView
    // must be added or moved here as well.
    SessionView view{std::move(session),
                     std::move(editor),
                     std::move(transport),
                     std::move(drag_state),
                     std::move(help),
                     std::move(workspace),
                     {},
                     field,
                     std::nullopt,
                     std::nullopt};
    return view;
}

// The menu opens on the workspace, not as a child of this view, so the position is passed on as
// the mouse event gave it.
void SessionView::open_menu(std::vector<context_menu::MenuItem> items, gui::Point position,
                            gui::App& app) const {
    context_menu::open_on_workspace(workspace, std::move(items), position, app);
}

// The grid row and the scene cell both report here, so pointing at either half lights the whole
// row. The keyboard rename takes its scene from the same hovered_row.
void SessionView::hover_row(std::size_t scene, bool hovered, Cx& cx) {
    if (hovered) {
        if (hovered_row == scene) return;
        hovered_row = scene;
        cx.notify();
    } else if (hovered_row == scene) {
        // A leave clears the mark only if it still belongs to that row. Going from row 2 to row 3,
        // the enter of 3 may come before the leave of 2; the late leave then finds 3 and changes
        // nothing.
        hovered_row.reset();
        cx.notify();
    }
}

// ---- the grid's cells

gui::Div SessionView::render_header(const Track& t, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const bool selected = editor.read(app).selection.is_track_selected(t.id);
    const bool any_solo = std::ranges::any_of(launcher_tracks(s), [](const Track* o) { return o->solo; });
    // Decides the colour of the name. Mute wins over solo, so a track with both is dimmed; once a
    // track is soloed, those without solo are dimmed as well.
    const bool audible = !t.muted && (!any_solo || t.solo);

    gui::Div h = fixed_box(kColumn, kHeaderRow);
    h.id = gui::ElementId("session-header", t.id);
    h.style.position = gui::Position::Relative;
    h.style.direction = gui::FlexDirection::Column;
    h.style.cursor = gui::Cursor::PointingHand;
    // A selected header gets no hover or pressed look, so its selection colour stays put under the
    // pointer.
    if (selected) {
        h.style.background = theme.selected();
    } else {
        h.style.background = theme.header();
        h.style.hover = background_look(theme.hover());
        h.style.pressed = background_look(theme.pressed());
    }
    gui::Div bar;
    bar.style.flex_none();
    bar.style.size.height = gui::px(3);
    bar.style.background = theme.track(static_cast<std::uint32_t>(t.color_ix));
    h.child(std::move(bar));
    gui::Div line;
    line.style.flex_1();
    line.style.align_items = gui::Align::Center;
    line.style.padding.left = theme.spacing(2);
    line.style.padding.right = theme.spacing(2);
    line.child(cut_text(t.name, theme.text_size(2), audible ? theme.text() : theme.dim_text()));
    h.child(std::move(line));

    auto& on = gui::listeners(h);
    // The id is captured by value, because the listener runs after this render is over and the
    // Track reference may no longer hold.
    on.on_click([track = t.id](const gui::ClickEvent& e, gui::EventContext& ec) {
        actions::ClickTrack click;
        click.track = track;
        // The two modifiers are read apart, so a click with both keys held sets both flags.
        click.additive = e.modifiers.platform;
        click.extend = e.modifiers.shift;
        ec.dispatch_action(gui::boxed(click));
    });
    on.on_mouse_down(gui::MouseButton::Right, [self = cx.weak_entity(), track = t.id](
                                                  const gui::MouseDownEvent& e, gui::EventContext& ec) {
        ec.stop_propagation();
        // The select goes out ahead of the menu, which takes its group of tracks from the editor's
        // selection and not from this header alone.
        ec.dispatch_action(on_track<actions::ContextSelectTrack>(track));
        with_view(self, ec.app(), [&](SessionView& v, Cx& vcx) {
            gui::App& a = vcx.app();
            const auto group = v.editor.read(a).selection.menu_group(track);
            v.open_menu(context_menu::track_menu_items(v.session.read(a), track, group), e.position, a);
        });
    });

    const drag::DropZone zone{drag::DropZone::Track{t.id}};
    // A track that is not found in the session falls back to index 0 for the overlay.
    const auto own = s.track_index(t.id);
    if (auto overlay = drag::zone_overlay(drag_state.read(app).zone_state(zone), own ? *own : 0, true,
                                          std::nullopt, theme))
        h.child(std::move(*overlay));
    h = help::helpable(std::move(h), help_mode, HelpSubject::of_track(HelpSubject::TrackHeader, t.id), theme,
                       app);
    // The helpers take the header by value and return it wrapped, so their results are chained.
    // The header ends up both as something to drag and as a place to drop on.
    h = drag::drag_source(std::move(h), drag::SessionDrag{drag::SessionDrag::Track{t.id}}, drag_state,
                          window);
    return drag::drop_zone(std::move(h), drag_state, zone, true);
}

gui::Div SessionView::render_row(std::size_t scene, Cx& cx) {
    const Theme& theme = theme::current(cx.app());
    gui::Div row;
    row.id = gui::ElementId("scene-row", scene);
    row.style.flex_none();
    row.style.size.height = gui::px(kRow);
    row.style.gap_x = kGap;
    // An empty optional never equals an index, so with no row hovered no row is lit. render_scene
    // makes the same test for its half.
    if (hovered_row == scene) row.style.background = theme.hover();
    gui::listeners(row).hover.push_back(
        [self = cx.weak_entity(), scene](bool hovered, gui::EventContext& ec) {
            with_view(self, ec.app(), [&](SessionView& v, Cx& vcx) { v.hover_row(scene, hovered, vcx); });
        });
    return row;
}

gui::Div SessionView::render_slot(const Track& t, std::size_t scene, gui::Window& window, Cx& cx) {
    // Bus and master tracks get a blank box of slot size, with no listeners and no drop zone;
    // returning nothing would shift the columns after them.
    if (t.role == TrackRole::Bus || t.role == TrackRole::Master) return fixed_box(kColumn, kRow);
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const SlotState state = t.slot_state(scene);
    // Null when the track has fewer slots than scenes or the slot is empty. It points into the
    // session, so it is used during this call and not captured by the listeners below.
    const Clip* clip = scene < t.slots.size() && t.slots[scene] ? &*t.slots[scene] : nullptr;
    const ClockBasis basis = session::basis_of(s);

    gui::Div slot = fixed_box(kColumn, kRow);
    // Leaves 64 numbers to a track, so scene indexes 0 to 63 get ids of their own: track 3, scene
    // 5 gives 197.
    slot.id = gui::ElementId("slot", t.id * 64 + scene);
    gui::Style& st = slot.style;
    st.position = gui::Position::Relative;
    st.align_items = gui::Align::Center;
    st.gap_x = theme.spacing(1);
    st.padding.left = theme.spacing(1);
    st.padding.right = theme.spacing(1);
    st.radii = gui::Corners<float>::all(2);
    st.cursor = gui::Cursor::PointingHand;
    st.text.family = std::string(theme.mono_font());
    gui::Rgba ink = theme.text();
    // The colours follow the click that slot_click offers. A pressed look is set for stopped and
    // empty slots, where the click starts something, and left out where it cancels or stops.
    switch (state) {
        case SlotState::Playing:
        case SlotState::PlayingPending: {
            const gui::Rgba colour = theme.track(static_cast<std::uint32_t>(t.color_ix));
            st.background = colour;
            st.hover = background_look(theme.hover());
            // The fill is now the track's colour, so the ink changes with it; glyph, name and
            // number below all use this ink.
            ink = theme.text_on_colour();
            add_edges(slot, edge_raised(theme));
            break;
        }
        case SlotState::Stopped:
        case SlotState::Queued:
            st.background = theme.key_face();
            st.hover = background_look(theme.key_hover());
            if (state == SlotState::Stopped) st.pressed = background_look(theme.pressed());
            add_edges(slot, edge_raised(theme));
            break;
        case SlotState::Empty:
            st.background = theme.well_fill();
            st.hover = background_look(theme.hover());
            st.pressed = background_look(theme.pressed());
            ink = theme.dim_text();
            add_edges(slot, edge_recessed(theme));
            break;
    }

    gui::Div glyph = text_cell(std::string(slot_glyph(state)), theme.text_size(1), ink);
    glyph.style.flex_none();
    glyph.style.size.width = gui::px(8);
    slot.child(std::move(glyph));
    if (clip != nullptr) {
        slot.child(cut_text(clip->name, theme.text_size(1), ink));
    } else {
        // An empty stretch in place of the name keeps the number, if there is one, at the right
        // end of the slot.
        gui::Div room;
        room.style.flex_1();
        slot.child(std::move(room));
    }
    std::optional<std::uint64_t> number;
    // The number has two meanings. While a launch is pending it is the wait in beats from the
    // transport's position; otherwise it is the length of the clip in bars, rounded to a loop
    // length. A waiting slot without a pending_launch falls back to the length, and a slot without
    // a clip then shows no number.
    if ((state == SlotState::Queued || state == SlotState::PlayingPending) && t.pending_launch)
        number = t.pending_launch->wait_beats(Samples{transport.read(app).position()}, basis);
    else if (clip != nullptr)
        number = loop_bars(nearest_loop_length(clip->timeline.duration, basis));
    if (number) slot.child(text_cell(fmt::format("{}", *number), theme.text_size(1), ink));

    auto& on = gui::listeners(slot);
    // The state is the one drawn, so a click does what the glyph showed. It stays current because
    // a change in the session brings a new render and a new listener.
    on.on_click([state, track = t.id, scene](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.stop_propagation();
        ec.dispatch_action(slot_click(state, track, scene));
    });
    // Unlike the header's right press, this one leaves the selection alone. The menu items are
    // built from the session as it is at the press.
    on.on_mouse_down(gui::MouseButton::Right, [self = cx.weak_entity(), track = t.id, scene](
                                                  const gui::MouseDownEvent& e, gui::EventContext& ec) {
        ec.stop_propagation();
        with_view(self, ec.app(), [&](SessionView& v, Cx& vcx) {
            v.open_menu(context_menu::slot_menu_items(v.session.read(vcx.app()), track, scene), e.position,
                        vcx.app());
        });
    });

    const drag::DropZone zone{drag::DropZone::Slot{t.id, scene}};
    if (auto overlay =
            drag::zone_overlay(drag_state.read(app).zone_state(zone), scene, true, std::nullopt, theme))
        slot.child(std::move(*overlay));
    slot = help::helpable(std::move(slot), help_mode, HelpSubject::clip_slot(t.id, scene), theme, app);
    // An empty slot can be dropped on but not dragged, as there is no clip id to carry.
    if (clip != nullptr)
        slot = drag::drag_source(std::move(slot), drag::SessionDrag{drag::SessionDrag::Clip{t.id, clip->id}},
                                 drag_state, window);
    return drag::drop_zone(std::move(slot), drag_state, zone, true);
}

gui::Div SessionView::render_track_footer(const Track& t, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    gui::Div footer = fixed_box(kColumn, kRow);
    footer.style.align_items = gui::Align::Center;
    footer.style.justify = gui::Justify::SpaceBetween;

    // Adds one key to the footer. Without a click action the key stays in its place and keeps its
    // help, but does nothing. The name goes into the element id with the track id, so it has to
    // differ between the keys of a footer.
    const auto add = [&](const char* name, std::string label, KeyState state, HelpSubject::Kind subject,
                         std::optional<gui::BoxedAction> click) {
        gui::Div k = state_key(gui::ElementId(name, t.id), std::move(label), state, theme, kFooterKey);
        // The footer keeps its 104 points at every type scale: so do its three keys.
        k.style.size.width = gui::px(kFooterKey);
        if (click) dispatch_and_stop(k, std::move(*click));
        footer.child(
            help::helpable(std::move(k), help_mode, HelpSubject::of_track(subject, t.id), theme, app));
    };
    const gui::Rgba legend = theme.latch_ink();
    add("sv-solo", "S", t.solo ? KeyState::lit(theme.solo(), legend) : KeyState(KeyState::Available),
        HelpSubject::Solo, on_track<actions::ToggleTrackSolo>(t.id));
    add("sv-mute", "M", t.muted ? KeyState::lit(theme.mute(), legend) : KeyState(KeyState::Available),
        HelpSubject::Mute, on_track<actions::ToggleTrackMute>(t.id));
    // Stop is live only while the track plays from slots. It dispatches a toggle, so a live key on
    // a track with another source would start slot playback instead of ending it.
    if (from_slots(t))
        add("sv-stop", "■", KeyState::lit(theme.track(static_cast<std::uint32_t>(t.color_ix)), legend),
            HelpSubject::StopTrack, on_track<actions::ToggleTrackSource>(t.id));
    else
        add("sv-stop", "■", KeyState(KeyState::Inert), HelpSubject::StopTrack, std::nullopt);
    return footer;
}

// ---- the scene column

gui::Div SessionView::render_scene(std::size_t scene, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    // The index is not checked here: callers must pass a scene that exists, as the loop in
    // render_scene_column does.
    const Scene& sc = s.scenes[scene];
    const bool has_clip = row_has_clip(s, scene);
    const bool renaming = rename && rename->scene == scene;
    // The rename is held by index, so after an insertion or removal another scene may sit there.
    // The field shows only while the name is still the one it opened with, the same test
    // commit_rename makes before it dispatches.
    const bool field_shown = renaming && sc.name == rename->name_at_start;

    gui::Div row = fixed_box(kSceneColumn, kRow);
    row.id = gui::ElementId("scene", scene);
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(1);
    row.style.padding.right = theme.spacing(1);
    if (hovered_row == scene) row.style.background = theme.hover();

    gui::Div stripe;
    stripe.style.flex_none();
    stripe.style.size = {gui::px(3), gui::px(kRow)};
    stripe.style.background = row_playing(s, scene) ? theme.playing() : theme.rule();
    row.child(std::move(stripe));
    // Scenes count from 0 in the model and from 1 on screen.
    gui::Div number = text_cell(fmt::format("{}", scene + 1), theme.text_size(0), theme.label());
    number.style.flex_none();
    number.style.size.width = gui::px(10);
    row.child(std::move(number));
    if (field_shown) {
        gui::Div cell;
        cell.id = gui::ElementId("scene-rename", scene);
        cell.style.flex_1();
        cell.style.min_size.width = gui::px(0);
        cell.style.align_self = gui::Align::Stretch;
        cell.style.direction = gui::FlexDirection::Column;
        cell.style.justify = gui::Justify::Center;
        cell.style.background = theme.well_fill();
        cell.style.text.size = gui::FontSize::px(theme.text_size(2));
        gui::Style field_style;
        field_style.grow = 1;
        field_style.text.size = gui::FontSize::px(theme.text_size(2));
        cell.child(gui::embed(window, scene_name_field, field_style));
        // A press outside the cell drops the rename without a commit, and cancel_rename gives the
        // focus back to the view.
        gui::listeners(cell).mouse_down_out.push_back(
            {gui::Phase::Bubble, std::nullopt,
             [self = cx.weak_entity()](const gui::MouseDownEvent&, gui::EventContext& ec) {
                 with_view(self, ec.app(),
                           [&](SessionView& v, Cx& vcx) { v.cancel_rename(ec.window(), vcx); });
             }});
        row.child(std::move(cell));
    } else {
        // A scene without a clip in any launcher track is dimmed, as a sign that it has nothing to
        // launch.
        row.child(cut_text(sc.name, theme.text_size(2), has_clip ? theme.text() : theme.dim_text()));
    }
    gui::Div bar =
        text_cell(fmt::format("b{}", scene_bar(sc.start.value, s.sample_rate, s.tempo.value, s.meter)),
                  theme.text_size(0), theme.secondary_text());
    bar.style.flex_none();
    bar.style.text.family = std::string(theme.mono_font());
    row.child(std::move(bar));

    // Goes by renaming and not by field_shown, so the row stays unlaunchable while a rename is
    // open on this index, even if its field is hidden.
    const bool launchable = has_clip && !renaming;
    gui::Div launch = text_cell("▶", theme.text_size(1), launchable ? theme.text() : theme.dim_text());
    launch.id = gui::ElementId("scene-launch", scene);
    launch.style.flex_none();
    launch.style.padding = gui::Edges<float>{0, theme.spacing(1), 0, theme.spacing(1)};
    launch.style.radii = gui::Corners<float>::all(2);
    // The arrow has no listener of its own; the looks set here announce the click that the whole
    // row takes further down.
    if (launchable) {
        launch.style.cursor = gui::Cursor::PointingHand;
        launch.style.hover = background_look(theme.key_hover());
        launch.style.pressed = background_look(theme.pressed());
    }
    row.child(std::move(launch));

    auto& on = gui::listeners(row);
    on.hover.push_back([self = cx.weak_entity(), scene](bool hovered, gui::EventContext& ec) {
        with_view(self, ec.app(), [&](SessionView& v, Cx& vcx) { v.hover_row(scene, hovered, vcx); });
    });
    on.on_mouse_down(gui::MouseButton::Right,
                     [self = cx.weak_entity(), scene](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                         ec.stop_propagation();
                         with_view(self, ec.app(), [&](SessionView& v, Cx& vcx) {
                             v.open_menu(context_menu::scene_menu_items(v.session.read(vcx.app()), scene),
                                         e.position, vcx.app());
                         });
                     });
    // The click belongs to the row, so while its field is open a click into the text must not
    // launch the scene.
    if (launchable) {
        actions::LaunchScene a;
        a.scene = scene;
        dispatch_and_stop(row, gui::boxed(a));
    }
    return help::helpable(std::move(row), help_mode, HelpSubject::scene(scene), theme, app);
}

gui::Div SessionView::render_scene_column(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const bool any_from_slots =
        std::ranges::any_of(launcher_tracks(s), [](const Track* t) { return from_slots(*t); });

    gui::Div column;
    column.id = gui::ElementId("session-scenes");
    column.style.flex_none();
    column.style.size.width = gui::px(kSceneColumn);
    column.style.direction = gui::FlexDirection::Column;
    column.style.gap_y = kGap;
    column.style.border_widths.left = 1;
    column.style.border_color = theme.rule();

    // As tall as the track headers, so that the first scene starts level with the first row of
    // slots.
    gui::Div title = fixed_box(kSceneColumn, kHeaderRow);
    title.style.align_items = gui::Align::Center;
    title.style.padding.left = theme.spacing(2);
    title.child(silk("scene", theme));
    column.child(std::move(title));
    for (std::size_t r = 0; r < s.scenes.size(); ++r) column.child(render_scene(r, window, cx));

    gui::Div add = key(gui::ElementId("add-scene"), theme);
    // The height follows the type scale, unlike the fixed rows above it.
    add.style.size.height = gui::px(theme.scaled(20));
    add.style.margin.left = theme.spacing(1);
    add.style.margin.right = theme.spacing(1);
    add.child(gui::text("+ scene"));
    dispatch_and_stop(add, actions::AddScene::boxed());
    column.child(
        help::helpable(std::move(add), help_mode, HelpSubject::of(HelpSubject::AddScene), theme, app));

    // Takes up the free height and so pushes the stop-all key to the bottom, as the filler in
    // render does for the track footers.
    gui::Div room;
    room.style.flex_1();
    column.child(std::move(room));
    gui::Div stop = state_key(
        gui::ElementId("stop-all"), "■ stop all",
        any_from_slots ? KeyState::lit(theme.playing(), theme.latch_ink()) : KeyState(KeyState::Inert), theme,
        kStopAll);
    // A fixed width in the fixed-width scene column, whatever the type scale.
    stop.style.size.width = gui::px(kStopAll);
    stop.style.align_self = gui::Align::Center;
    stop.style.margin.bottom = theme.spacing(1);
    // With nothing playing from slots the key is drawn inert and gets no action, though its help
    // still works.
    if (any_from_slots) dispatch_and_stop(stop, actions::ReturnToArrangement::boxed());
    column.child(
        help::helpable(std::move(stop), help_mode, HelpSubject::of(HelpSubject::StopAll), theme, app));
    return column;
}

// ---- the view

gui::AnyElement SessionView::render(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const std::vector<const Track*> tracks = launcher_tracks(s);
    // The count comes back as a signed number, while playing_note takes sizes.
    const auto playing = static_cast<std::size_t>(
        std::ranges::count_if(tracks, [](const Track* t) { return from_slots(*t); }));

    gui::Div root;
    root.id = gui::ElementId("session-view");
    root.style.flex_1();
    root.style.min_size = {gui::px(0), gui::px(0)};
    root.style.direction = gui::FlexDirection::Column;
    root.style.background = theme.panel();
    install_actions(root, window, cx);

    gui::Div quantum = key(gui::ElementId("launch-q"), theme);
    quantum.style.size.height = gui::px(theme.scaled(18));
    quantum.child(gui::text(fmt::format("Q {}", transport::label(transport.read(app).launch_quantum()))));
    // The click dispatches an action and does not touch the label; the new quantum shows once the
    // transport's observer has asked for a redraw.
    gui::listeners(quantum).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.dispatch_action(actions::CycleLaunchQuantum::boxed());
    });
    PanelHeader header{.id = gui::ElementId("session-bar"), .title = "SESSION"};
    header.subject(scenes_subject(s.scenes.size()));
    header.note(playing_note(tracks.size(), playing));
    header.control(help::helpable(std::move(quantum), help_mode, HelpSubject::of(HelpSubject::LaunchQuantum),
                                  theme, app));
    root.child(std::move(header).render(theme));

    gui::Div body;
    body.style.flex_1();
    // Lets the body become shorter than its content, so a small window does not force the root to
    // grow.
    body.style.min_size.height = gui::px(0);

    gui::Div area;
    area.id = gui::ElementId("session-tracks");
    area.style.flex_1();
    area.style.min_size.width = gui::px(0);
    area.style.direction = gui::FlexDirection::Column;
    area.style.gap_y = kGap;
    area.style.padding.left = theme.spacing(2);
    area.style.padding.right = theme.spacing(2);
    // Without tracks a hint replaces the grid. The scene column is still added below, so scenes
    // can be added before there is a track.
    if (tracks.empty()) {
        area.style.align_items = gui::Align::Center;
        area.style.justify = gui::Justify::Center;
        area.style.gap_y = theme.spacing(1);
        area.child(text_cell("no tracks", theme.text_size(3), theme.text()));
        area.child(
            text_cell("press ⌘T, then drag a clip into a slot.", theme.text_size(2), theme.dim_text()));
    } else {
        // Headers, rows and footers lie in one scrolling box and move sideways together. The scene
        // column is a sibling of that box and stays in view.
        area.style.overflow_x = gui::Overflow::Scroll;
        area.style.align_items = gui::Align::Start;
        gui::Div headers;
        headers.style.flex_none();
        headers.style.gap_x = kGap;
        gui::Div rows;
        rows.style.flex_none();
        rows.style.direction = gui::FlexDirection::Column;
        rows.style.gap_y = kGap;
        gui::Div footers;
        footers.style.flex_none();
        footers.style.gap_x = kGap;
        // These callbacks capture by reference the locals of this render, so launcher_grid has to
        // be finished with them when it returns. They must not be stored.
        const LauncherCells cells{
            [&](const Track& t) { return render_header(t, window, cx); },
            [&](std::size_t r) { return render_row(r, cx); },
            [&](const Track& t, std::size_t r) { return render_slot(t, r, window, cx); },
            [&](const Track& t) { return render_track_footer(t, cx); },
        };
        // Fills the three boxes, so it has to come before they are moved into the area.
        launcher_grid(s, cells, headers, rows, footers);
        area.child(std::move(headers));
        // An empty box would still take a gap in the column, so without scenes the rows are left
        // out.
        if (!s.scenes.empty()) area.child(std::move(rows));
        gui::Div room;
        room.style.flex_1();
        area.child(std::move(room));
        area.child(std::move(footers));
    }
    body.child(std::move(area));
    body.child(render_scene_column(window, cx));
    root.child(std::move(body));
    return root;
}

// Gives the view its focus, its key context and its handlers for keyboard actions. The handlers
// take the window by reference, so it must outlive the element tree they are installed in.
void SessionView::install_actions(gui::Div& root, gui::Window& window, Cx& cx) {
    auto& on = gui::listeners(root);
    on.focus = focus_handle;
    on.actions.add_key_context("SessionView");
    // A press anywhere takes the focus unless it is already inside.
    on.on_mouse_down(
        gui::MouseButton::Left,
        [focus = focus_handle](const gui::MouseDownEvent&, gui::EventContext& ec) {
            // Without the test, a press inside the open rename field would pull the focus away
            // from it. Running in the capture phase, this comes before the cells' own handlers,
            // which stop the event.
            if (!focus.contains_focused(ec.window())) ec.window().focus(focus);
        },
        gui::Phase::Capture);

    const auto self = cx.weak_entity();
    gui::DispatchNode& node = on.actions;
    node.on_action<actions::Dismiss>([self, &window](const actions::Dismiss&, gui::ActionEvent& e) {
        bool cancelled = false;
        with_view(self, e.app(), [&](SessionView& v, Cx& vcx) { cancelled = v.cancel_rename(window, vcx); });
        // A dismiss that closed no rename is passed on, so something further out can use it. The
        // flag also stays false when the view is gone.
        if (!cancelled) e.propagate();
    });
    node.on_action<actions::RenameSelectedScene>(
        [self, &window](const actions::RenameSelectedScene&, gui::ActionEvent& e) {
            with_view(self, e.app(), [&](SessionView& v, Cx& vcx) {
                // The scene is the one under the pointer; with no row hovered the key does
                // nothing. begin_rename checks the index again, since the row may have been
                // removed since.
                if (v.hovered_row) v.begin_rename(*v.hovered_row, window, vcx);
            });
        });
    // Returns a copy of the selection at the time of the key press, or nothing when the view no
    // longer exists, so the handlers below hold no reference into the editor.
    const auto selected = [self](gui::App& app) {
        std::optional<Selection> sel;
        if (const auto v = self.upgrade()) sel = v->read(app).editor.read(app).selection;
        return sel;
    };
    node.on_action<actions::ToggleSelectedMute>(
        [selected, &window](const actions::ToggleSelectedMute&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            // An empty selection sends no action. Otherwise all the selected tracks go out in one
            // action, not one action per track; solo below works the same way.
            if (!sel || sel->tracks().empty()) return;
            actions::ToggleTracksMute a;
            a.tracks = sel->tracks();
            window.dispatch_action(gui::boxed(std::move(a)));
        });
    node.on_action<actions::ToggleSelectedSolo>(
        [selected, &window](const actions::ToggleSelectedSolo&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            if (!sel || sel->tracks().empty()) return;
            actions::ToggleTracksSolo a;
            a.tracks = sel->tracks();
            window.dispatch_action(gui::boxed(std::move(a)));
        });
    node.on_action<actions::ToggleSelectedSource>(
        [selected, &window](const actions::ToggleSelectedSource&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            if (!sel) return;
            // The source toggle and the duplication act on the one track that the selection names
            // through track(), and do nothing when it names none.
            if (const auto track = sel->track())
                window.dispatch_action(on_track<actions::ToggleTrackSource>(*track));
        });
    node.on_action<actions::DuplicateSelectedTrack>(
        [selected, &window](const actions::DuplicateSelectedTrack&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            if (!sel) return;
            if (const auto track = sel->track())
                window.dispatch_action(on_track<actions::DuplicateTrack>(*track));
        });
}

}  // namespace velmora::ui
