/*
 * Builds the mixer view: a master strip that stays in place, beside a sideways-scrolling row with
 * a strip for each track, under a routing panel when that is open. Each render reads the session
 * afresh, and gestures go back out as actions dispatched on the window instead of being written to
 * the session here. Fader and pan drags also leave a mark in master_held or held_param, and the
 * mouse-up listeners on the root call release_held to close the gesture. Listeners hold the view
 * weakly and do nothing once it is gone.
 */
#include "app/ui/mix_view/mix_view.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/context_menu/workspace_bridge.hpp"
#include "app/ui/mix_view/controls.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/frame.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using help::HelpSubject;
using mix_view::FaderDrag;

// Compact, default, large, huge.
constexpr std::array<float, 4> kControlHeights{14, 16, 18, 21};
// Heights of the gaps above and below the master's fader column, in the same order of type scales
// as kControlHeights. The three tables are indexed alike by by_scale, so an added scale needs an
// entry in each.
constexpr std::array<float, 4> kMasterTop{51, 58, 67, 77};
constexpr std::array<float, 4> kMasterFoot{21, 24, 28, 32};

// A fixed-height gap for a column. It does not flex, so the fader next to it takes up changes in
// height instead.
gui::Div spacer(float height) {
    gui::Div s;
    s.style.flex_none();
    s.style.size.height = gui::px(height);
    return s;
}

// A key one control height high holding `label`, with hover and pressed looks.
gui::Div master_key(gui::ElementId id, std::string label, const Theme& theme) {
    gui::Div k;
    k.id = std::move(id);
    k.style.flex_none();
    k.style.size.height = gui::px(by_scale(kControlHeights, theme));
    k.style.align_items = gui::Align::Center;
    k.style.justify = gui::Justify::Center;
    mix_view::key_face(k, theme, 0);
    k.child(gui::text(std::move(label)));
    return k;
}

// Takes a plain function that makes the action, not an action, so every click dispatches a freshly
// boxed one.
void on_click_dispatch(gui::Div& element, gui::BoxedAction (*make)()) {
    gui::listeners(element).on_click(
        [make](const gui::ClickEvent&, gui::EventContext& ec) { ec.dispatch_action(make()); });
}

// Works for an action type that can be default-constructed and has a `tracks` member; the toggles
// for arm, mute and solo in install_root use it.
template <class A>
gui::BoxedAction tracks_action(std::vector<TrackId> tracks) {
    A a;
    a.tracks = std::move(tracks);
    return gui::boxed(std::move(a));
}

// Called first by the menu openers, so that the track under the pointer is put forward for
// selection before its menu is built.
void context_select(TrackId track, gui::Window& window) {
    actions::ContextSelectTrack select;
    select.track = track;
    window.dispatch_action(gui::boxed(select));
}

// Keeps the view's scroll handle on the strips row wherever the view is mounted.
class ScrollProbe final : public gui::CustomElement {
public:
    // Holds the view weakly because the element tree should not keep it alive; the app reference
    // has to outlive the element.
    ScrollProbe(gui::WeakEntity<MixView> view, gui::App& app) : view_(std::move(view)), app_(app) {}
    gui::Style request_layout(gui::Frame&) override {
        // Absolute and of zero size, so the probe takes no room in the row and shifts no strip.
        gui::Style s;
        s.position = gui::Position::Absolute;
        s.size = {gui::px(0), gui::px(0)};
        return s;
    }
    void prepaint(gui::Frame& frame, gui::Bounds) override {
        // The probe has no id of its own and is added inside the strips row, so the current id
        // here is the row's full path. Moving the probe elsewhere would tie the scroll handle to
        // another element.
        gui::GlobalElementId row = frame.current_id();
        (void)view_.update(app_, [&](MixView& v, MixView::Cx&) {
            // The handle is replaced only when the path differs, since a new one on every frame
            // would throw away the handle in use. The comparison must come before the move that
            // empties `row`. No notify is sent, so this cannot set off a redraw loop.
            if (v.strips_scroll.id() != row) v.strips_scroll = gui::ScrollHandle(std::move(row));
        });
    }
    void paint(gui::Frame&, gui::Bounds) override {}
    bool reset_for_reuse() override { return true; }

private:
    gui::WeakEntity<MixView> view_;
    gui::App& app_;
};

}  // namespace

// Subscribes the view to the six entities it draws from; a change in one of them asks for a
// redraw. The workspace is kept as a weak handle and not observed, as it serves only to open menus
// here.
MixView MixView::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                        gui::Entity<transport::Transport> transport, gui::Entity<SessionDragState> drag_state,
                        gui::Entity<help::HelpMode> help, gui::Entity<control::ControlLearn> learn,
                        gui::WeakEntity<Workspace> workspace, Cx& cx) {
    const auto redraw = [](MixView&, const auto&, Cx& vcx) { vcx.notify(); };
    // Detaching lets the subscription live on after this function returns, with no handle for the
    // view to store.
    cx.observe(session, redraw).detach();
    cx.observe(editor, redraw).detach();
    cx.observe(transport, redraw).detach();
    cx.observe(drag_state, redraw).detach();
    cx.observe(help, redraw).detach();
    cx.observe(learn, redraw).detach();
    // The values are positional, so they must follow the order in which MixView takes them. The
    // scroll handle starts with a bare one-part id, which ScrollProbe swaps for the row's real
    // path at the first prepaint.
    MixView view{std::move(session),
                 std::move(editor),
                 std::move(transport),
                 std::move(drag_state),
                 std::move(help),
                 std::move(learn),
                 std::move(workspace),
                 gui::FocusHandle{},
                 gui::ScrollHandle{gui::GlobalElementId{{gui::ElementId("mixer-strips")}}},
                 {},
                 false,
                 std::nullopt};
    return view;
}

void MixView::toggle_channel_strip(TrackId track, Cx& cx) {
    // erase returns how many entries it removed: 1 means the strip was open and is now closed, 0
    // means it was closed and is inserted.
    if (!expanded.erase(track)) expanded.insert(track);
    cx.notify();
}

void MixView::set_routing_open(bool open, Cx& cx) {
    // Setting the state it already has causes no redraw.
    if (routing_open == open) return;
    routing_open = open;
    cx.notify();
}

// Returns one nudge key holding `label`, not the row with the reading.
gui::Div MixView::db_readout(gui::ElementId id, std::string label, const Theme& theme) {
    return mix_view::nudge_key(std::move(id), std::move(label), theme);
}

// ---- menus

void MixView::open_menu(std::vector<context_menu::MenuItem> items, gui::Point position, gui::App& app) const {
    context_menu::open_on_workspace(workspace, std::move(items), position, app);
}

// The track is selected even when it offers no input items; in that case no menu opens.
void MixView::open_input_menu(TrackId track, gui::Point position, gui::Window& window) const {
    gui::App& app = window.app();
    context_select(track, window);
    auto items = context_menu::track_input_items(session.read(app), track);
    if (!items.empty()) open_menu(std::move(items), position, app);
}

void MixView::open_track_menu(TrackId track, gui::Point position, gui::Window& window) const {
    gui::App& app = window.app();
    context_select(track, window);
    // The group comes from the editor's selection, read after the select action has been
    // dispatched. The menu receives both the clicked track and the group, so its items can act on
    // either.
    const std::vector<TrackId> group = editor.read(app).selection.menu_group(track);
    open_menu(context_menu::strip_menu_items(session.read(app), track, group), position, app);
}

void MixView::open_routing_menu(TrackId track, gui::Point position, gui::Window& window) const {
    gui::App& app = window.app();
    context_select(track, window);
    open_menu(context_menu::track_output_items(session.read(app), track), position, app);
}

// ---- the control handlers

void MixView::set_fader_from_drag(const FaderDrag& own, const gui::DragMoveEvent& event,
                                  gui::Window& window) {
    const FaderDrag* drag = event.get<FaderDrag>();
    if (drag == nullptr || *drag != own) return;
    const auto level = mix_view::fader_level_at(event.bounds, event.position.y);
    if (!level) return;
    if (!drag->track) {
        // Marked before dispatching, so the following mouse-up knows that a ReleaseMasterVolume is
        // owed.
        master_held = true;
        actions::SetMasterVolume set;
        set.volume = *level;
        set.held = true;
        window.dispatch_action(gui::boxed(set));
        return;
    }
    const auto param = automation::ParamRef::track_volume(*drag->track);
    // Remembered so that release_held can send the ReleaseParam that answers the touch set below.
    held_param = param;
    actions::MoveParam move;
    move.param = param;
    // The level is in dB, and from_domain converts it to the value the parameter itself uses;
    // passing the dB number straight through would be wrong by the whole mapping.
    move.value = param.from_domain(*level).value;
    move.touch = true;
    window.dispatch_action(gui::boxed(move));
}

// Same course as a track's fader, but reading x across the knob. It shares held_param with the
// volume drag, which suffices because one pointer drags one control at a time.
void MixView::set_pan_from_drag(TrackId own, const gui::DragMoveEvent& event, gui::Window& window) {
    const mix_view::PanDrag* drag = event.get<mix_view::PanDrag>();
    if (drag == nullptr || drag->track != own) return;
    const auto pan = mix_view::pan_at(event.bounds, event.position.x);
    if (!pan) return;
    const auto param = automation::ParamRef::track_pan(own);
    held_param = param;
    actions::MoveParam move;
    move.param = param;
    move.value = param.from_domain(*pan).value;
    move.touch = true;
    window.dispatch_action(gui::boxed(move));
}

// Leaves no held mark, so nothing is sent when the button comes up. A drag is dropped without an
// action if the track is no longer an audio track or its panner has no position for this channel.
void MixView::set_spatial_from_drag(const mix_view::SpatialDrag& own, const gui::DragMoveEvent& event,
                                    gui::Window& window) const {
    const mix_view::SpatialDrag* drag = event.get<mix_view::SpatialDrag>();
    if (drag == nullptr || *drag != own) return;
    const auto angles = mix_view::spatial_at(event.bounds, event.position);
    if (!angles) return;
    const routing::AudioTrack* audio = session.read(window.app()).audio_track(own.track);
    if (audio == nullptr) return;
    const auto found = audio->panner.positions.find(own.role);
    if (found == audio->panner.positions.end()) return;
    actions::SetTrackSpatialPosition set;
    set.track = own.track;
    set.channel = own.role;
    // Starts from the stored position and overwrites just the two angles, because the action
    // carries a whole position and its other fields must survive the drag.
    set.position = found->second;
    set.position.azimuth_degrees = angles->first;
    set.position.elevation_degrees = angles->second;
    window.dispatch_action(gui::boxed(set));
}

// Returns true when an action was sent, so the caller can tell a used scroll from one to pass on.
bool MixView::scroll_pan(TrackId track, const gui::ScrollWheelEvent& event, gui::Window& window) const {
    const auto dy = mix_view::nudge_points(event);
    if (!dy) return false;
    const Track* t = session.read(window.app()).track(track);
    actions::SetTrackPan pan;
    pan.track = track;
    // A hundredth of the pan range's unit per point, with the sign turned: from centre, a delta of
    // 20 points gives -0.2. The sum is clamped, so 0.9 with a delta of -20 stops at 1. A track
    // that cannot be found counts as centred.
    pan.pan = std::clamp((t != nullptr ? t->pan : 0.0f) - 0.01f * *dy, -1.0f, 1.0f);
    window.dispatch_action(gui::boxed(pan));
    return true;
}

// Ends whatever drag is in progress. Ordinary clicks also get here, and with nothing held they
// send nothing. Each mark is cleared before its release is dispatched, so a second call finds
// nothing left and the release goes out once.
void MixView::release_held(gui::Window& window) {
    if (master_held) {
        master_held = false;
        window.dispatch_action(gui::boxed(actions::ReleaseMasterVolume{}));
    }
    if (!held_param) return;
    actions::ReleaseParam release;
    // Copied out before the reset, which would otherwise destroy the parameter the release has to
    // name.
    release.param = *held_param;
    held_param.reset();
    window.dispatch_action(gui::boxed(release));
}

// ---- the master strip

gui::Div MixView::render_master_strip(Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const auto self = cx.weak_entity();

    gui::Div strip;
    strip.id = gui::ElementId("master-strip");
    strip.style.flex_none();
    strip.style.size.width = gui::px(104);
    strip.style.direction = gui::FlexDirection::Column;
    strip.style.background = theme.panel();
    strip.style.border_widths.right = 1;
    strip.style.border_color = theme.rule();

    gui::Div bar = spacer(3);
    bar.style.background = theme.master();
    strip.child(std::move(bar));

    gui::Div header;
    header.style.flex_none();
    header.style.direction = gui::FlexDirection::Column;
    header.style.gap_y = theme.spacing(1);
    header.style.padding = {theme.spacing(1), theme.spacing(2), theme.spacing(1), theme.spacing(2)};
    header.child(silk("MASTER", theme));
    gui::Div format = master_key(
        gui::ElementId("project-output-format"),
        fmt::format("OUT · {}", mix_view::layout_badge(s.multichannel.project_output.layout)), theme);
    on_click_dispatch(format, &actions::CycleProjectOutputLayout::boxed);
    header.child(help::helpable(std::move(format), help_mode, HelpSubject::of(HelpSubject::ProjectOutput),
                                theme, app));
    gui::Div routing = master_key(gui::ElementId("open-routing"), "ROUTING", theme);
    on_click_dispatch(routing, &actions::ToggleRoutingMatrix::boxed);
    header.child(std::move(routing));
    strip.child(std::move(header));
    strip.child(spacer(by_scale(kMasterTop, theme)));

    gui::Div fader = mix_view::fader(gui::ElementId("master-fader"), theme.master(), theme, s.master_db);
    // A factory with two uses: the scroll handler calls it with a step of its own for each event,
    // and the two readout keys get ready-made actions of -1 and +1.
    const auto master_nudge = [](float step) {
        actions::NudgeMasterVolume n;
        n.step = step;
        return gui::boxed(n);
    };
    mix_view::gesture_source(fader, FaderDrag::master());
    // Updating through the weak handle means a move that arrives after the view has gone is
    // ignored. Listeners are added while `fader` is still a local, before it is moved into the
    // column below.
    gui::listeners(fader).on_drag_move<FaderDrag>([self](const gui::DragMoveEvent& e, gui::EventContext& ec) {
        (void)self.update(
            ec.app(), [&](MixView& v, Cx&) { v.set_fader_from_drag(FaderDrag::master(), e, ec.window()); });
    });
    mix_view::on_nudge_scroll(fader, master_nudge);
    gui::Div readout = mix_view::readout_row(mix_view::kMasterNumber, s.master_db, theme, master_nudge(-1.0f),
                                             master_nudge(1.0f));
    strip.child(help::helpable(mix_view::level_column(std::move(fader), std::move(readout)), help_mode,
                               HelpSubject::of(HelpSubject::Master), theme, app));
    strip.child(spacer(by_scale(kMasterFoot, theme)));
    return strip;
}

// ---- the view

gui::AnyElement MixView::render(gui::Window& window, Cx& cx) {
    // The master strip sits outside the scrolling row, so it stays in view however far the tracks
    // are scrolled.
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);

    gui::Div root;
    root.id = gui::ElementId("mixer");
    root.style.flex_1();
    root.style.min_size = {gui::px(0), gui::px(0)};
    root.style.direction = gui::FlexDirection::Column;
    root.style.background = theme.canvas();
    install_root(root, window, cx);

    if (routing_open) root.child(render_routing_panel(cx));

    gui::Div body;
    body.style.flex_1();
    body.style.min_size.height = gui::px(0);
    body.child(render_master_strip(cx));
    gui::Div gap;
    gap.style.flex_none();
    gap.style.size.width = gui::px(8);
    body.child(std::move(gap));

    gui::Div strips;
    strips.id = gui::ElementId("mixer-strips");
    strips.style.flex_1();
    // A zero minimum lets the row become narrower than its strips, and the excess then scrolls
    // instead of widening the mixer.
    strips.style.min_size = {gui::px(0), gui::px(0)};
    strips.style.overflow_x = gui::Overflow::Scroll;
    strips.style.position = gui::Position::Relative;
    strips.child(std::unique_ptr<gui::CustomElement>(std::make_unique<ScrollProbe>(cx.weak_entity(), app)));
    // Worked out once for the session and handed to each strip, instead of being searched for
    // again per track.
    const bool any_solo = s.any_solo();
    std::size_t position = 0;
    for (const TreeRow& row : s.tree_order()) {
        if (const Track* t = s.track(row.track))
            strips.child(render_strip(*t, position, row.depth, any_solo, window, cx));
        // Counts tree rows, not drawn strips: if the second of three rows has no track, the third
        // is still given position 2.
        ++position;
    }
    body.child(std::move(strips));
    root.child(std::move(body));
    return root;
}

// Wires what belongs to the view as a whole: keyboard focus, the end of held drags, and the
// actions that work on the selection.
void MixView::install_root(gui::Div& root, gui::Window& window, Cx& cx) {
    auto& on = gui::listeners(root);
    on.focus = focus_handle;
    on.actions.add_key_context("MixView");
    // Listening in the capture phase puts this ahead of the controls, so the view takes focus even
    // when a nudge key stops the click. The check avoids focusing again what already has focus.
    on.on_mouse_down(
        gui::MouseButton::Left,
        [focus = focus_handle](const gui::MouseDownEvent&, gui::EventContext& ec) {
            if (!focus.is_focused(ec.window())) ec.window().focus(focus);
        },
        gui::Phase::Capture);
    const auto self = cx.weak_entity();
    const auto release = [self](const gui::MouseUpEvent&, gui::EventContext& ec) {
        (void)self.update(ec.app(), [&](MixView& v, Cx&) { v.release_held(ec.window()); });
    };
    on.on_mouse_up(gui::MouseButton::Left, release);
    // A drag often ends with the pointer outside the mixer, where the plain mouse-up listener does
    // not fire. Without this one the parameter would stay held.
    on.mouse_up_out.push_back({gui::Phase::Bubble, gui::MouseButton::Left, release});

    // Returns a copy of the selection as it is when the action arrives, not as it was at render
    // time, and nothing if the view is gone.
    const auto selected = [self](gui::App& app) {
        std::optional<Selection> sel;
        if (const auto v = self.upgrade()) sel = v->read(app).editor.read(app).selection;
        return sel;
    };
    gui::DispatchNode& node = on.actions;
    // Turns "the selected tracks" into an action with an explicit track list and dispatches that
    // on the window; an empty selection dispatches nothing. The mute and solo handlers below work
    // the same way. The window is captured by reference, so it must outlive this node.
    node.on_action<actions::ToggleSelectedArm>(
        [selected, &window](const actions::ToggleSelectedArm&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            if (sel && !sel->tracks().empty())
                window.dispatch_action(tracks_action<actions::ToggleTracksArm>(sel->tracks()));
        });
    node.on_action<actions::ToggleSelectedMute>(
        [selected, &window](const actions::ToggleSelectedMute&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            if (sel && !sel->tracks().empty())
                window.dispatch_action(tracks_action<actions::ToggleTracksMute>(sel->tracks()));
        });
    node.on_action<actions::ToggleSelectedSolo>(
        [selected, &window](const actions::ToggleSelectedSolo&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            if (sel && !sel->tracks().empty())
                window.dispatch_action(tracks_action<actions::ToggleTracksSolo>(sel->tracks()));
        });
    // Unlike the toggles, this acts on the one track that the selection's track() yields, and does
    // nothing when it yields none.
    node.on_action<actions::DuplicateSelectedTrack>(
        [selected, &window](const actions::DuplicateSelectedTrack&, gui::ActionEvent& e) {
            const auto sel = selected(e.app());
            if (!sel) return;
            if (const auto track = sel->track()) {
                actions::DuplicateTrack d;
                d.track = *track;
                window.dispatch_action(gui::boxed(d));
            }
        });
}

}  // namespace velmora::ui
