// The observations and subscriptions that connect a window's model objects to each other and
// to the window.
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/control_map.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "app/ui/workspace/deliveries.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "app/ui/workspace/workspace_rows.hpp"
#include "model/delivery/export_job.hpp"
#include "model/editing/editor.hpp"
#include "model/live/live_input.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/transport/take_delivery.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

// An observer for models whose every change should redraw the window. It ignores what changed; U
// only settles the entity type that the observer accepts.
template <class U>
auto rerender() {
    return [](Workspace&, const gui::Entity<U>&, Workspace::Cx& cx) { cx.notify(); };
}

// For the actions that have a track field. It builds a default action and fills in the track,
// which a plain A::boxed() would leave unset.
template <class A>
gui::BoxedAction on_track(TrackId track) {
    A a;
    a.track = track;
    return gui::boxed(std::move(a));
}

// The action a control-surface event stands for.
gui::BoxedAction surface_action(const control::SurfaceEvent& event) {
    using control::SurfaceCommand;
    if (const auto* move = std::get_if<control::SurfaceEvent::Move>(&event.value)) {
        actions::MoveParam a;
        a.param = move->param;
        // The value and the touch state travel together, so whoever handles the move can tell a
        // held control from one that merely changed. The end of a touch comes as a Release of its
        // own.
        a.value = move->value.value;
        a.touch = move->touching;
        return gui::boxed(std::move(a));
    }
    if (const auto* release = std::get_if<control::SurfaceEvent::Release>(&event.value)) {
        actions::ReleaseParam a;
        a.param = release->param;
        return gui::boxed(std::move(a));
    }
    // With Move and Release dealt with above, this takes the event to be a Command; std::get
    // throws for anything else. A new kind of surface event needs its own branch before this line.
    const SurfaceCommand& command = std::get<control::SurfaceEvent::Command>(event.value).command;
    switch (command.kind) {
        // Hardware has separate play and stop commands, so each maps to a one-way action. Pressing
        // play twice asks for playback twice, where the toolbar's toggle would stop it again.
        case SurfaceCommand::Play: return actions::StartPlayback::boxed();
        case SurfaceCommand::Stop: return actions::StopPlayback::boxed();
        case SurfaceCommand::ToggleRecord: return actions::ToggleRecord::boxed();
        case SurfaceCommand::ReturnToStart: return actions::ReturnToStart::boxed();
        case SurfaceCommand::ToggleArm: return on_track<actions::ToggleTrackArm>(command.track);
        case SurfaceCommand::ToggleSolo: return on_track<actions::ToggleTrackSolo>(command.track);
        case SurfaceCommand::ToggleMute: return on_track<actions::ToggleTrackMute>(command.track);
    }
    // Needed for a kind outside the listed ones, as the function has to return some action.
    // Stopping was chosen here, so an unknown command can't start playback or recording.
    return actions::StopPlayback::boxed();
}

// Turns the transport's captured values into the session's CapturedValue, keeping the order of
// parameters and of the values within each. A parameter that captured nothing still gets an entry,
// with an empty list.
std::vector<std::pair<automation::ParamRef, std::vector<CapturedValue>>> pass_values(
    const transport::TransportEvent::ParamPass& pass) {
    std::vector<std::pair<automation::ParamRef, std::vector<CapturedValue>>> out;
    out.reserve(pass.captured.size());
    for (const auto& [param, values] : pass.captured) {
        std::vector<CapturedValue> converted;
        converted.reserve(values.size());
        for (const auto& v : values) converted.push_back(CapturedValue{v.at, v.value});
        out.emplace_back(param, std::move(converted));
    }
    return out;
}

}  // namespace

// Connects the models once they exist; every entity observed here must have been set before the
// call. The callbacks get the Workspace as an argument and don't capture this, and the
// subscriptions are kept in subscriptions_. Export is connected separately, in create_export. The
// step names are added to construction_ in the order in which the connections are made.
void Workspace::wire(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    auto step = [this](std::string_view name) { construction_.push_back(name); };
    const auto weak = cx.weak_entity();

    // 1. The theme follows the window's appearance.
    gui::Windows& windows = window.windows();
    // This callback isn't kept in subscriptions_, so it may still be called when the workspace is
    // gone. It checks the weak handle first and then does nothing.
    windows.on_appearance_changed([weak, &windows](gui::Appearance appearance) {
        if (!weak.is_gone()) theme::sync_system_appearance(windows, appearance);
    });
    step("appearance");

    // 2. to 8.
    // The counter's reading depends on the session's timing (tempo, meter, frame rate,
    // timecode start), which can change while the playhead stands still; the save status
    // follows whether the document is the one last written.
    subscriptions_.push_back(cx.observe(session, [](Workspace& w, const auto&, Cx& wcx) {
        w.show_clock(wcx);
        w.follow_document(wcx);
        wcx.notify();
    }));
    step("observe session");
    // Not a plain rerender: on_editor_changed passes the change on to other models and decides for
    // itself whether the window has to be drawn again.
    subscriptions_.push_back(
        cx.observe(editor, [](Workspace& w, const auto&, Cx& wcx) { w.on_editor_changed(wcx); }));
    step("observe editor");
    subscriptions_.push_back(cx.observe(transport, [](Workspace& w, const auto&, Cx& wcx) {
        w.show_clock(wcx);
        // The position is copied out before the session is updated, so no reference to the
        // transport is held during the update. The launches are settled on every report, including
        // those that lead to no redraw.
        const std::uint64_t now = w.transport.read(wcx.app()).position();
        w.session.update(
            wcx.app(), [&](Session& s, gui::Context<Session>& scx) { s.settle_launches(Samples{now}, scx); });
        // Most reports only move the playhead, which the counter has drawn by itself.
        if (TransportLook look = w.transport_look(wcx.app()); look != w.seen_transport_) {
            // The look is stored before the redraw is asked for, so the next report with the same
            // look is passed over. During steady playback the position changes but the look stays
            // equal; pressing stop changes it and redraws once.
            w.seen_transport_ = std::move(look);
            wcx.notify();
        }
    }));
    step("observe transport");
    subscriptions_.push_back(cx.observe(live_input, rerender<live::LiveInput>()));
    step("observe live input");
    subscriptions_.push_back(cx.observe(control_state, rerender<control::ControlSurfaceState>()));
    step("observe control surfaces");
    // The map as it is now, then every change of it.
    const auto apply_map = [](Workspace& w, gui::App& a) {
        // Expects the store to be there; both callers check has_global first. The layer and the
        // enabled devices are set in one update, so they come from the same state of the map.
        const auto& map = a.global<control_map::ControlMapStore>().map;
        w.control_state.update(a,
                               [&](control::ControlSurfaceState& c, control::ControlSurfaceState::Cx& ccx) {
                                   c.set_layer(map.layer, ccx);
                                   c.set_enabled_devices(map.generic_midi_ports, ccx);
                               });
    };
    // The observer below answers later changes, so a map that is already there has to be applied
    // by hand once.
    if (app.has_global<control_map::ControlMapStore>()) apply_map(*this, app);
    subscriptions_.push_back(app.observe_global<control_map::ControlMapStore>([weak, apply_map](gui::App& a) {
        // A missing store isn't the end of the matter: the callback answers true and waits for the
        // next change. It answers false in one case, when the workspace is gone.
        if (!a.has_global<control_map::ControlMapStore>()) return true;
        // The strong handle keeps the workspace alive while the map is applied. It is a local, so
        // the observation itself doesn't hold the workspace.
        auto strong = weak.upgrade();
        if (!strong) return false;
        strong->update(a, [&](Workspace& w, Cx& wcx) {
            apply_map(w, a);
            wcx.notify();
        });
        return true;
    }));
    step("observe control map");
    subscriptions_.push_back(cx.observe(learn, rerender<control::ControlLearn>()));
    step("observe learn");

    // 9. and 10.
    subscriptions_.push_back(cx.template subscribe<control::LearnCapture>(
        learn, [](Workspace& w, const auto&, const control::LearnCapture& capture, Cx& wcx) {
            // First half of a loop between two models that don't know each other here: learn says
            // whether it is capturing, and the surface state is told. The subscription below
            // brings the raw input back to learn.
            w.control_state.update(
                wcx.app(), [&](control::ControlSurfaceState& c, control::ControlSurfaceState::Cx& ccx) {
                    c.set_learning(capture.capturing, ccx);
                });
        }));
    step("learn events");
    subscriptions_.push_back(cx.template subscribe<control::RawSurfaceInput>(
        control_state, [](Workspace& w, const auto&, const control::RawSurfaceInput& raw, Cx& wcx) {
            // Second half of the loop: what the surfaces hear goes to learn just as it came. No
            // check for a running capture is made on the way.
            w.learn.update(wcx.app(), [&](control::ControlLearn& l, control::ControlLearn::Cx& lcx) {
                l.hear(raw.input, lcx);
            });
        }));
    step("raw surface input");

    // 11. Hardware commands, as actions of the window they were captured with.
    // The window is not in the window list while its root is being built, so it is found by
    // its id when an event comes; once it has closed the event is dropped.
    subscriptions_.push_back(cx.template subscribe<control::SurfaceEvent>(
        control_state,
        [&windows, id = window.id()](Workspace&, const auto&, const control::SurfaceEvent& event, Cx&) {
            if (gui::Window* target = windows.get(id); target && !target->is_closed())
                (void)target->dispatch_action(surface_action(event));
        }));
    step("surface actions");

    // 12. and 13.
    subscriptions_.push_back(
        cx.template subscribe<SessionEvent>(session, [](Workspace& w, const auto&, const SessionEvent& event,
                                                        Cx& wcx) { w.on_session_event(event, wcx); }));
    step("session events");
    subscriptions_.push_back(cx.template subscribe<transport::TransportEvent>(
        transport, [](Workspace& w, const auto&, const transport::TransportEvent& event, Cx& wcx) {
            gui::App& a = wcx.app();
            // Read before the session update starts, and passed on as the position at which the
            // pass or the takes are entered.
            const std::uint64_t at = w.transport.read(a).position();
            w.session.update(a, [&](Session& s, gui::Context<Session>& scx) {
                // A parameter pass is committed and a halt abandons the launches. Everything else
                // goes to deliver_takes, so a new kind of transport event ends up there unless it
                // gets its own branch.
                if (const auto* pass = event.as<transport::TransportEvent::ParamPass>()) {
                    (void)s.commit_pass(Samples{pass->start}, Samples{pass->end}, pass_values(*pass), at,
                                        scx);
                } else if (event.as<transport::TransportEvent::Halted>()) {
                    (void)s.abandon_launches(scx);
                } else {
                    (void)transport::deliver_takes(s, event, at, scx);
                }
            });
        }));
    step("transport events");

    // 14.
    subscriptions_.push_back(cx.observe(help, rerender<help::HelpMode>()));
    step("observe help");
}

// Apart from wire because it needs a renderer. The job must be stored in export_job before the
// subscription is made, since the subscription is tied to that entity. To be called once: a second
// call would replace the job and add another subscription beside the first.
void Workspace::create_export(std::shared_ptr<delivery::OfflineRender> renderer, Cx& cx) {
    gui::App& app = cx.app();
    export_job = app.insert(delivery::Export::create(std::move(renderer), delivery_writer(app)));
    construction_.push_back("export");
    // Each written delivery file is recorded in the session.
    subscriptions_.push_back(cx.template subscribe<delivery::ExportEvent>(
        export_job, [](Workspace& w, const auto&, const delivery::ExportEvent& event, Cx& wcx) {
            // Other export events pass without effect here; only a file that was written leads to
            // a record.
            if (const auto* wrote = std::get_if<delivery::ExportEvent::Wrote>(&event.value))
                w.record_written(wrote->file, wcx);
        }));
    construction_.push_back("export events");
}

// Collects the whole record from the session as it stands, and only then opens the update that
// adds it. The reference s isn't used after that point.
void Workspace::record_written(const delivery::job::WrittenFile& file, Cx& cx) {
    gui::App& app = cx.app();
    const Session& s = session.read(app);
    delivery::DeliveryRecord record;
    record.at = delivery_stamp(stamps);
    record.artifact = file.render.artifact_name;
    record.file_name = file.file_name.text();
    record.format = file.render.format;
    // An artifact removed since: the empty stretch.
    record.range = delivery::RangeSpan{delivery::RangeSpan::Marked, Samples{0}, Samples{0}};
    if (const auto* artifact = s.delivery.artifact(file.render.artifact)) record.range = artifact->range.span;
    // The revision from before this record is added, so it names the state of the session in which
    // the file was recorded as written.
    record.revision = s.revision().value;
    record.measured = file.reading;
    // The position is where the rendered stretch starts, not where the playhead happens to be when
    // the file is finished.
    const std::uint64_t at = file.render.start.value;
    session.update(app, [&](Session& doc, gui::Context<Session>& scx) {
        doc.record_delivery(std::move(record), at, scx);
    });
}

// A digest of what the window draws from the transport. The position is left out on purpose, as it
// changes with nearly every report; of the second reading only the length counts. A reading going
// from 9.99 to 10.00 grows from 4 to 5 and redraws, 10.00 to 10.01 doesn't. Anything new that the
// window shows from the transport belongs here too, or its changes won't be drawn.
Workspace::TransportLook Workspace::transport_look(gui::App& app) const {
    const transport::Transport& t = transport.read(app);
    return TransportLook{t.playing(),     t.looping(),
                         t.recording(),   static_cast<std::uint8_t>(t.phase()),
                         t.status_text(), second_reading(*this, app).size()};
}

// A copy of the editor's state that matters to the drawing, kept to tell real changes from
// repeated reports. A new editor field that affects the drawing needs a member here and a line in
// the constructor, or its changes won't redraw the window. The defaulted comparison takes in new
// members by itself.
struct Workspace::EditorLook {
    Selection selection;
    std::optional<TrackId> anchor;
    KeyboardFocus focus;
    std::optional<RangeSelection> range;
    std::set<TrackId> collapsed;
    editing::LaneDisclosure lanes;
    Snap snap;
    bool automation_mode = false;
    editing::Tool tool = editing::Tool::Pointer;
    Clock clock{};
    std::optional<editing::DrawnNoteLength> drawn;

    explicit EditorLook(const editing::Editor& e)
        : selection(e.selection),
          anchor(e.anchor),
          focus(e.focus),
          range(e.range),
          collapsed(e.collapsed),
          lanes(e.lanes),
          snap(e.snap),
          automation_mode(e.automation_mode),
          tool(e.tool),
          clock(e.clock),
          drawn(e.drawn) {}
    friend bool operator==(const EditorLook&, const EditorLook&) = default;
};

// Runs in a fixed order: the clock and the loop range go out on every report, the selection's
// followers are told when the selection differs, and the redraw comes last and only for a changed
// look. The early return must stay behind the first two, or they would miss changes.
void Workspace::on_editor_changed(Cx& cx) {
    gui::App& app = cx.app();
    show_clock(cx);
    const editing::Editor& e = editor.read(app);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop;
    // The time range doubles as the loop range. A range from 48000 to 96000 is passed as that
    // pair; with no range an empty value is passed, so the transport doesn't keep an earlier one.
    if (e.range) loop = std::pair{e.range->start.value, e.range->end.value};
    transport.update(
        app, [&](transport::Transport& t, transport::Transport::Cx& tcx) { t.set_loop_range(loop, tcx); });
    // The editor is read afresh because the transport update in between had the app in its hands,
    // and a reference from before it shouldn't be relied on.
    const editing::Editor& now = editor.read(app);
    if (!(now.selection == seen_selection)) {
        seen_selection = now.selection;
        // The piano roll needs a selected event clip to show. When the new selection has none, the
        // slot goes back to the chain; other contents of the slot are left as they are.
        if (bottom_slot == BottomSlot::PianoRoll && !now.selected_event_clip(session.read(app)))
            bottom_slot = BottomSlot::Chain;
        // May be empty, when the selection doesn't come down to one track. The empty value is
        // passed on as well, so the surfaces don't stay on the track selected before.
        const auto focus_track = seen_selection.track();
        control_state.update(app,
                             [&](control::ControlSurfaceState& c, control::ControlSurfaceState::Cx& ccx) {
                                 c.set_focus_track(focus_track, ccx);
                             });
    }
    auto look = std::make_shared<const EditorLook>(now);
    // On the first report there is no stored look, so the window is drawn. After that an equal
    // look ends the call here, before the redraw.
    if (seen_editor_ && *seen_editor_ == *look) return;
    seen_editor_ = std::move(look);
    cx.notify();
}

void Workspace::on_session_event(const SessionEvent& event, Cx& cx) {
    if (const auto* ask = std::get_if<SessionEvent::AskAboutChannels>(&event.value)) {
        // Done before the question is set, so closing the modals can't take the new question away
        // again.
        close_modals(cx);
        channel_question = ChannelQuestion{ask->arrival, 0};
        cx.notify();
        return;
    }
    if (const auto* plan = std::get_if<SessionEvent::PlanEventImport>(&event.value)) {
        const Session& s = session.read(cx.app());
        for (const auto& arrival : s.arrivals) {
            // Skips arrivals that aren't events, have no events read or have no name. With an
            // audio file, a nameless event file and then the event files lead and bass, the sheet
            // opens for lead. If nothing qualifies, the event has no effect.
            if (arrival.reading.kind != import::ArrivalReading::Events || !arrival.reading.events ||
                arrival.name.empty())
                continue;
            open_import_sheet_at(arrival.name, arrival.reading.events, plan->first, plan->second, plan->third,
                                 cx);
            // One sheet per event, for the first match. Leaving at once also means that the loop
            // doesn't go on over s.arrivals after the sheet has been opened.
            return;
        }
    }
}

}  // namespace velmora::ui
