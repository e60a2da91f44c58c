// The toolbar: transport keys, the live MIDI inputs, the counter, the scope, the add-track
// key, the view switch and the share, theme and help keys.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/control_map.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/toolbar_menus.hpp"
#include "app/ui/mix_view/row_builders.hpp"
#include "app/ui/scope/scope_view.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "app/ui/workspace/counter_second.hpp"
#include "app/ui/workspace/workspace_rows.hpp"
#include "gui/core/conventions.hpp"
#include "gui/core/text_system.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/live/live_input.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using Kind = help::HelpSubject::Kind;

using gui::px;

// The look of a key that is on: fill 12, label 19.
void active_look(gui::Div& key, const Theme& theme) {
    key.style.background = theme.entry(12);
    key.style.text.color = theme.entry(19);
}

// Puts a click listener on an element that sends the action made by make, which is A::boxed unless
// the caller gives another. The function pointer is captured and called at the click, so each
// click sends a newly made action.
template <class A>
void dispatch_on_click(gui::Div& element, gui::BoxedAction (*make)() = &A::boxed) {
    gui::listeners(element).on_click(
        [make](const gui::ClickEvent&, gui::EventContext& ec) { ec.dispatch_action(make()); });
}

// A labelled key dispatching A on a click.
template <class A>
gui::Div labelled_key(std::string id, std::string label, const Theme& theme) {
    gui::Div k = key(gui::ElementId(std::move(id)), theme);
    k.child(gui::text(std::move(label)));
    dispatch_on_click<A>(k);
    return k;
}

// Sets the kind and leaves the rest of the command at its defaults. It therefore suits commands
// that apply to the whole transport, not those that need a track, such as ToggleArm.
control::SurfaceTarget command_target(control::SurfaceCommand::Kind kind) {
    control::SurfaceCommand command;
    command.kind = kind;
    return control::SurfaceTarget::of_command(command);
}

// What the toolbar's builders share during one render, so that they needn't pass it along. The
// first four fields are references and good for that render only: a listener must capture its own
// copies or handles, never this struct. It is filled by position, and workspace, declared after
// the methods, comes last.
struct Parts {
    const Workspace& w;
    gui::Window& window;
    gui::App& app;
    const Theme& theme;

    // Takes the finished element by value and gives back the wrapped one, so the result has to be
    // used in its place.
    gui::Div help_aware(gui::Div element, Kind subject) const {
        return help::helpable(std::move(element), w.help, help::HelpSubject::of(subject), theme, app);
    }
    // Wraps an element so that a hardware control can be learnt for its command. In transport_keys
    // it goes around an element that is already help-aware.
    gui::Div learnable(gui::Div element, control::SurfaceCommand::Kind command) const {
        return learn::learnable(std::move(element), w.learn, command_target(command), theme, app);
    }

    // The keys send actions and don't touch the transport. Their look is read from the transport
    // at each render, so a key lights up when the transport has really changed and not at the
    // click. The loop key is the one without learnable, as surface_action in wiring.cpp has no
    // loop command to answer with.
    gui::Div transport_keys() const {
        const transport::Transport& t = w.transport.read(app);
        gui::Div row;
        row.style.gap_x = theme.spacing(1);
        row.style.align_items = gui::Align::Center;

        row.child(learnable(
            help_aware(labelled_key<actions::ReturnToStart>("rtz", "|◀", theme), Kind::ReturnToStart),
            control::SurfaceCommand::ReturnToStart));
        // The same toggle action is sent in both states; the glyph shows what the click will do, a
        // stop square while playing and a triangle while stopped.
        gui::Div play = labelled_key<actions::TogglePlayback>("play", t.playing() ? "■" : "▶", theme);
        if (t.playing()) active_look(play, theme);
        row.child(learnable(help_aware(std::move(play), Kind::Play), control::SurfaceCommand::Play));

        gui::Div loop = latching_key(t.looping(), gui::ElementId("loop"), theme.accent(), theme);
        // The icon has its own colour and has to follow the latch here: latch ink when the key is
        // lit, the usual legend colour when it isn't. A change to the lit look of latching_key
        // needs this line checked as well.
        gui::Icon icon{"icons/loop.svg", t.looping() ? theme.latch_ink() : theme.key_legend(), 0, {}};
        icon.style.size = {px(theme.text_size(2)), px(theme.text_size(2))};
        loop.child(std::move(icon));
        dispatch_on_click<actions::ToggleLoopPlayback>(loop);
        row.child(help_aware(std::move(loop), Kind::LoopRange));

        gui::Div record = labelled_key<actions::ToggleRecord>("record", "●", theme);
        if (t.recording()) active_look(record, theme);
        row.child(
            learnable(help_aware(std::move(record), Kind::Record), control::SurfaceCommand::ToggleRecord));
        return row;
    }

    // Gives nothing when no source is left after the keyboard ones are skipped, so the bar doesn't
    // show a bare MIDI label. With one keyboard source and two others, the group has two rows.
    std::optional<gui::Div> midi_inputs() const {
        std::vector<mix_view::MidiSourceEntry> sources;
        for (const auto& source : w.live_input.read(app).sources())
            if (!source.keyboard) sources.push_back({source.name, source.id});
        if (sources.empty()) return std::nullopt;
        // Without a control map store the list stays empty. The sources are still listed then,
        // with none of them named as enabled.
        std::vector<std::string> enabled;
        if (app.has_global<control_map::ControlMapStore>())
            enabled = app.global<control_map::ControlMapStore>().map.generic_midi_ports;
        gui::Div group;
        group.id = gui::ElementId("midi-inputs");
        group.style.gap_x = theme.spacing(1);
        group.style.align_items = gui::Align::Center;
        group.child(silk("MIDI", theme));
        for (gui::Div& row : mix_view::midi_source_rows(sources, enabled, theme)) group.child(std::move(row));
        return group;
    }

    // Builds the well around two separate views, the editable timecode field and the second
    // reading. A left press goes to the field, a right press anywhere in the well opens the clock
    // menu.
    gui::Div counter() const {
        const editing::Editor& e = w.editor.read(app);
        const bool editing = w.counter.read(app).editing;

        gui::Div well = screen_well(theme);
        well.id = gui::ElementId("counter");
        well.style.gap_x = theme.spacing(3);
        well.style.padding = {0, theme.spacing(3), 0, theme.spacing(3)};
        well.style.align_items = gui::Align::Center;
        // The ring is drawn on the whole well, but follows the editing flag of the timecode field
        // inside it.
        if (editing) {
            well.style.border_widths = gui::Edges<float>::all(1);
            well.style.border_color = theme.focus_ring();
        }
        gui::Div field;
        field.id = gui::ElementId("counter-field");
        field.style.text.family = std::string(theme.mono_font());
        field.style.text.size = gui::FontSize::px(theme.text_size(4));
        field.style.text.color = theme.screen_ink();
        gui::Style field_style;
        field_style.flex_none();
        // The width is fixed, scaled with the theme, so the field keeps its place whatever digits
        // it shows. The height is the text size plus spacing step 2.
        field_style.size = {px(theme.scaled(112)), px(theme.text_size(4) + theme.spacing(2))};
        field.child(gui::embed(window, w.counter, field_style));
        // A copy of the entity handle for the listener below, which runs long after this render's
        // references are gone.
        const auto counter = w.counter;
        gui::listeners(field).on_mouse_down(
            gui::MouseButton::Left, [counter](const gui::MouseDownEvent& event, gui::EventContext& ec) {
                // The press is used up here, so elements further out don't react to it, and is
                // then handed to the input with the window it happened in.
                ec.stop_propagation();
                counter.update(ec.app(), [&](TimecodeInput& c, gui::Context<TimecodeInput>& ccx) {
                    c.on_mouse_down(event, ec.window(), ccx);
                });
            });
        well.child(std::move(field));

        // The second reading redraws on its own as the playhead moves; its box is as wide as
        // the reading is now (the root draws again when the reading's length changes).
        const float size = theme.text_size(3);
        // Measures the text actually shown, with the font, size and colour given here, to get the
        // width of the box. In a monospaced font readings of the same length are equally wide, so
        // the box still fits while the digits run, until a change of length brings a new draw.
        const gui::ShapedLine second = window.windows().text_system().shape_line(
            w.counter_second.read(app).shown, size, gui::Font{std::string(theme.mono_font())},
            theme.screen_ink());
        gui::Style second_box;
        second_box.flex_none();
        second_box.size = {px(second.width), px(gui::conventions::kLineHeightFactor * size)};
        well.child(gui::embed(window, w.counter_second, std::move(second_box)));

        const auto owner = workspace;
        // The clock is copied so that the menu can be built after e is gone. It is the clock of
        // the last draw, which stays current because a changed clock makes on_editor_changed ask
        // for a redraw.
        const Clock current = e.clock;
        gui::listeners(well).on_mouse_down(
            gui::MouseButton::Right,
            [owner, current](const gui::MouseDownEvent& event, gui::EventContext& ec) {
                // Keeps the right press from reaching elements further out, which could otherwise
                // answer it with something of their own.
                ec.stop_propagation();
                (void)owner.update(ec.app(), [&](Workspace& ws, Workspace::Cx& wcx) {
                    ws.open_context_menu(context_menu::clock_menu_items(current), event.position.x,
                                         event.position.y, wcx);
                });
            });
        return help_aware(std::move(well), Kind::Counter);
    }

    // A small screen with a fixed box, in which the scope view fills the whole area. The size is
    // set here, so the scope's content can't stretch the toolbar.
    gui::Div scope() const {
        gui::Div screen;
        screen.id = gui::ElementId("output-scope");
        screen.style.position = gui::Position::Relative;
        screen.style.background = theme.screen();
        screen.style.size = {px(theme.scaled(96)), px(theme.text_size(5))};
        screen.style.flex_none();
        for (auto& line : edge_screen()) screen.child(std::move(line));
        gui::Style body;
        body.size_full();
        screen.child(gui::embed(window, w.scope, body));
        return help_aware(std::move(screen), Kind::OutputScope);
    }

    // Makes the look of a tab only. The caller adds the click, since each tab sends a different
    // action type.
    gui::Div tab(std::string id, std::string label, bool selected) const {
        gui::Div t;
        t.id = gui::ElementId(std::move(id));
        t.style.padding = {theme.spacing(1), theme.spacing(3), theme.spacing(1), theme.spacing(3)};
        t.style.radii = gui::Corners<float>::all(theme.spacing(1));
        t.style.background = selected ? theme.entry(12) : theme.entry(15);
        t.style.text.color = selected ? theme.entry(19) : theme.entry(20);
        t.style.text.family = std::string(theme.mono_font());
        t.style.cursor = gui::Cursor::PointingHand;
        t.child(gui::text(std::move(label)));
        return t;
    }

    // The lit tab is worked out from w.view in every render, and the clicks just send actions. The
    // highlight therefore moves when the view has changed, and no second record of the choice can
    // get out of step with it.
    gui::Div view_switch() const {
        gui::Div row;
        row.id = gui::ElementId("view-switch");
        row.style.gap_x = theme.spacing(0);
        gui::Div edit = tab("view-edit", "edit", w.view == WorkspaceView::Edit);
        dispatch_on_click<actions::ShowEditView>(edit);
        gui::Div mix = tab("view-mix", "mix", w.view == WorkspaceView::Mix);
        dispatch_on_click<actions::ShowMixView>(mix);
        gui::Div session = tab("view-session", "session", w.view == WorkspaceView::Session);
        dispatch_on_click<actions::ShowSessionView>(session);
        row.child(std::move(edit)).child(std::move(mix)).child(std::move(session));
        return help_aware(std::move(row), Kind::ViewSwitch);
    }

    gui::WeakEntity<Workspace> workspace;
};

}  // namespace

// Asks counter_second for its reading, whereas the counter above draws the text in its shown
// field. transport_look in wiring.cpp uses the length of this reading to decide on a redraw.
std::string second_reading(const Workspace& w, gui::App& app) {
    return w.counter_second.read(app).reading(app);
}

// Text size 5 plus twice spacing 4 plus twice spacing 2. With a text size of 20 and spacings of 16
// and 8, for example, that is 20 + 32 + 16 = 68. Both the toolbar and the status bar take their
// height from here.
float bar_height(const Theme& theme) {
    return theme.text_size(5) + 2 * theme.spacing(4) + 2 * theme.spacing(2);
}

gui::Div render_toolbar(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme) {
    gui::App& app = cx.app();
    // Lives until the end of this function, which is long enough: the builders finish before it
    // goes, and their listeners hold copies. The values must stand in the order of the fields,
    // with the weak handle at the end.
    const Parts p{w, window, app, theme, cx.weak_entity()};
    gui::Div bar;
    bar.id = gui::ElementId("toolbar");
    gui::Style& s = bar.style;
    s.size.height = px(bar_height(theme));
    s.flex_none();
    s.align_items = gui::Align::Center;
    s.gap_x = theme.spacing(3);
    s.padding = {theme.spacing(2), theme.spacing(4), theme.spacing(2), theme.spacing(4)};
    s.background = theme.entry(13);
    s.border_widths.bottom = 1;
    s.border_color = theme.entry(14);

    bar.child(p.transport_keys());
    // The one optional group. The groups after it close up when it is missing, as no empty element
    // is added in its place.
    if (auto midi = p.midi_inputs()) bar.child(std::move(*midi));
    bar.child(p.counter());
    bar.child(silk("SLIP · NUDGE 1F", theme));
    bar.child(p.scope());
    bar.child(p.help_aware(labelled_key<actions::AddTrack>("add-track", "+ track", theme), Kind::AddTrack));
    bar.child(p.view_switch());
    // An empty element that takes the free width, so the share, theme and help keys sit at the
    // right end.
    gui::Div gap;
    gap.style.flex_1();
    bar.child(std::move(gap));
    bar.child(p.help_aware(labelled_key<actions::ShareSession>("share", "↗ share", theme), Kind::Share));
    // The label names the mode a click leads to, not the current one: lt while the theme is dark,
    // dk while it is light.
    bar.child(
        p.help_aware(labelled_key<actions::ToggleTheme>("theme-mode", theme.is_dark() ? "lt" : "dk", theme),
                     Kind::Appearance));
    gui::Div help_key = labelled_key<actions::ToggleHelpMode>("help-mode", "?", theme);
    // The key is lit from the help model, so it also goes out when help mode ends by some way
    // other than this key.
    if (w.help.read(app).on) active_look(help_key, theme);
    bar.child(p.help_aware(std::move(help_key), Kind::HelpMode));
    return bar;
}

}  // namespace velmora::ui
