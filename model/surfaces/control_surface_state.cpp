/*
 * Keeps a table from hardware elements to targets and pushes inputs through it in one direction
 * and display rows in the other. resolve_layer builds the table from the controller layer, the
 * focused track and the project's bindings, and runs again when one of these or the device list
 * changes. on_input looks an element up and emits Command, Move or Release events; it does not
 * write to the session itself. refresh_display runs on session and transport changes and sends a
 * device its rows only when they differ from the last ones sent. Parameter gestures end with a
 * Release, sent by a timer for elements that cannot report being let go.
 */
#include "model/surfaces/control_surface_state.hpp"

#include <utility>
#include <variant>

#include "model/session/session.hpp"
#include "model/session/session_views.hpp"
#include "model/transport/transport.hpp"

namespace velmora::control {

// Subscribes first and resolves last, when the devices are known. The callbacks take self as an
// argument instead of capturing this, because the object built here is returned by value from the
// builder in create. After the initializer list the surface parameter is moved from, so the body
// uses surface_.
ControlSurfaceState::ControlSurfaceState(gui::Entity<Session> session,
                                         gui::Entity<transport::Transport> transport,
                                         std::shared_ptr<ControlSurface> surface, Cx& cx)
    : session_(std::move(session)), transport_(std::move(transport)), surface_(std::move(surface)) {
    // A plain session change may alter values or names but not what elements drive, so only the
    // display is refreshed. Changed bindings arrive as a SessionEvent below.
    session_notes_ = cx.observe(session_, [](ControlSurfaceState& self, const gui::Entity<Session>&, Cx& rx) {
        self.refresh_display(rx);
    });
    // Parameter values are read at the transport position, so the rows can change as the position
    // moves even when the session does not.
    transport_notes_ =
        cx.observe(transport_, [](ControlSurfaceState& self, const gui::Entity<transport::Transport>&,
                                  Cx& rx) { self.refresh_display(rx); });
    session_events_ = cx.template subscribe<SessionEvent>(
        session_, [](ControlSurfaceState& self, const gui::Entity<Session>&, const SessionEvent& e, Cx& rx) {
            if (std::holds_alternative<SessionEvent::BindingsChanged>(e.value)) self.resolve_layer(rx);
        });
    input_task_ = cx.spawn_receiver(surface_->subscribe(), [](ControlSurfaceState& self, SurfaceInput input,
                                                              Cx& rx) { self.on_input(input, rx); });
    device_task_ = cx.spawn_receiver(
        surface_->subscribe_devices(),
        [](ControlSurfaceState& self, std::monostate, Cx& rx) { self.on_devices_changed(rx); });
    // The baseline on_devices_changed compares with. It must be set before resolve_layer, which
    // makes bindings only for the devices in this list.
    devices_ = surface_->devices();
    resolve_layer(cx);
}

gui::Entity<ControlSurfaceState> ControlSurfaceState::create(gui::Entity<Session> session,
                                                             gui::Entity<transport::Transport> transport,
                                                             std::shared_ptr<ControlSurface> surface,
                                                             gui::App& app) {
    return app.make<ControlSurfaceState>([&](Cx& cx) {
        return ControlSurfaceState(std::move(session), std::move(transport), std::move(surface), cx);
    });
}

// An empty track unbinds the layer's selected-track entries. The early return matters because
// resolving ends pending gestures and resets takeover, which repeating the same focus should not
// do.
void ControlSurfaceState::set_focus_track(std::optional<TrackId> track, Cx& cx) {
    if (track == focus_track_) return;
    focus_track_ = track;
    resolve_layer(cx);
}

void ControlSurfaceState::set_layer(ControllerLayer layer, Cx& cx) {
    if (layer == layer_) return;
    layer_ = std::move(layer);
    resolve_layer(cx);
}

// Rereads the device list at once instead of waiting for the driver's notice. If a notice follows
// as well, the list compares equal and nothing is resolved twice.
void ControlSurfaceState::set_enabled_devices(std::vector<std::string> port_names, Cx& cx) {
    surface_->set_enabled_devices(std::move(port_names));
    on_devices_changed(cx);
}

// Device notices carry no content, so the list is read again and compared; an unchanged one leaves
// gestures and takeover alone.
void ControlSurfaceState::on_devices_changed(Cx& cx) {
    std::vector<SurfaceDevice> now = surface_->devices();
    if (now == devices_) return;
    devices_ = std::move(now);
    resolve_layer(cx);
}

// Sets both ends of the switch: the driver is told to capture for learning, and on_input starts
// passing raw inputs on instead of applying them. Bindings stay as they are, so leaving the mode
// needs no new resolve.
void ControlSurfaceState::set_learning(bool learning, Cx& cx) {
    if (learning == learning_) return;
    learning_ = learning;
    surface_->set_learn_capture(learning);
    cx.notify();
}

// Rebuilds everything derived from the bindings in a fixed order: claims to the driver, the merged
// table, its copy per device, then the gesture and display state that depended on the old table.
void ControlSurfaceState::resolve_layer(Cx& cx) {
    const std::vector<ProjectControlBinding> project = session_.read(cx).control_bindings;

    // Claims tell the driver which encoding the project chose for an element. Only project
    // bindings make claims; layer entries contribute none. Each device receives the same list.
    std::vector<ElementClaim> claims;
    claims.reserve(project.size());
    for (const auto& b : project) claims.push_back(ElementClaim{b.element, b.encoding});
    for (const auto& d : devices_) surface_->set_claims(d.id, claims);

    // Merged by element id, without a surface yet. The layer goes in first and the project after
    // it, so a project binding replaces a layer binding of the same element.
    std::map<ElementId, std::pair<SurfaceTarget, Glue>, std::less<>> resolved;
    for (const auto& [element, b] : layer_.bindings) {
        switch (b.target.kind) {
            case LayerTarget::Command:
                resolved.insert_or_assign(element,
                                          std::pair{SurfaceTarget::of_command(b.target.command), b.glue});
                break;
            case LayerTarget::SelectedTrackVolume:
                // Without a focused track the entry is skipped and the element stays unbound,
                // unless the project binds it below.
                if (focus_track_)
                    resolved.insert_or_assign(
                        element,
                        std::pair{SurfaceTarget::of_param(automation::ParamRef::track_volume(*focus_track_)),
                                  b.glue});
                break;
            case LayerTarget::SelectedTrackPan:
                if (focus_track_)
                    resolved.insert_or_assign(
                        element,
                        std::pair{SurfaceTarget::of_param(automation::ParamRef::track_pan(*focus_track_)),
                                  b.glue});
                break;
        }
    }
    // Must come after the layer loop, since insert_or_assign lets the last writer win. If the
    // layer maps an element to the selected track's volume and the project maps it to a pan, the
    // pan is kept.
    for (const auto& b : project) resolved.insert_or_assign(b.element, std::pair{b.target, b.glue});

    bindings_.clear();
    // Bindings name no device, so each one is repeated for every connected device: three resolved
    // elements on two devices give six entries. With no devices the table is empty and inputs are
    // ignored.
    for (const auto& d : devices_) {
        for (const auto& [element, entry] : resolved) {
            SurfaceElement key{element, d.id};
            bindings_.emplace(key, SurfaceBinding{entry.first, key, entry.second});
        }
    }

    // A gesture waiting for its quiet release still ends: without the Release a
    // track in touch mode would go on writing.
    std::map<SurfaceElement, QuietRelease> pending = std::exchange(quiet_, {});
    // quiet_ was emptied by the exchange, so no entry is left for a timer callback to find, and
    // cancelling keeps a timer from sending a second Release. The Release names the parameter
    // saved with the gesture, not what the element drives now.
    for (auto& [element, q] : pending) {
        q.timer.cancel();
        cx.emit(SurfaceEvent{SurfaceEvent::Release{q.param}});
    }
    // Takeover progress belongs to the parameter an element drove before; kept, it would be
    // applied to a different one.
    takeover_.clear();
    // Forgetting the sent rows forces refresh_display to send them again for each device. That is
    // also what puts the echo back into the takeover states just cleared; with equal rows still
    // remembered, the device would be skipped and its echo would stay unset.
    shown_.clear();
    refresh_display(cx);
    cx.notify();
}

// Builds the rows of each device from the bindings and sends them only if they differ from the
// last ones. It runs on transport changes too, so the comparison is what keeps unchanged rows off
// the hardware.
void ControlSurfaceState::refresh_display(Cx& cx) {
    const Session& session = session_.read(cx);
    const Samples at{transport_.read(cx).position()};
    const SessionParamsView view(session);

    // Forgets devices that are gone. One that comes back then gets its rows even if they equal
    // those it had before.
    std::erase_if(shown_, [&](const auto& entry) {
        for (const auto& d : devices_)
            if (d.id == entry.first) return false;
        return true;
    });
    for (const auto& d : devices_) {
        SurfaceDisplay rows;
        for (const auto& [key, binding] : bindings_) {
            // Only parameters have a row; elements bound to commands are left out.
            if (key.surface != d.id || binding.target.kind != SurfaceTarget::Param) continue;
            const automation::ParamRef& p = binding.target.param;
            // The parameter may have no value, for instance when what it refers to does not exist.
            // The row is still sent, with a dash as its text and no level.
            const std::optional<Level> value = session.param_value(p, at);
            rows.push_back(SurfaceElementDisplay{key.element, p.label(view),
                                                 value ? p.print(view, *value) : "—", value});
        }
        const auto it = shown_.find(d.id);
        if (it != shown_.end() && it->second == rows) continue;
        // Records the value being shown as the element's echo, in the takeover state that
        // apply_param later hands to settle. Rows without a value leave the earlier echo in place.
        for (const auto& row : rows)
            if (row.value) takeover_[SurfaceElement{row.element, d.id}].echo = row.value;
        // Copied here and moved on the next line, so this order must stay: after the move rows no
        // longer holds the content to remember.
        shown_.insert_or_assign(d.id, rows);
        surface_->display(d.id, std::move(rows));
    }
}

// Drops a pending release without sending one; a caller that wants the gesture to end must emit
// the Release itself, as end_gesture does.
void ControlSurfaceState::cancel_quiet_release(const SurfaceElement& element) {
    const auto it = quiet_.find(element);
    if (it == quiet_.end()) return;
    it->second.timer.cancel();
    quiet_.erase(it);
}

// Entry point for driver inputs. While learning they are emitted raw and drive nothing; otherwise
// the element and its surface together select the binding, and an unbound element is ignored.
void ControlSurfaceState::on_input(const SurfaceInput& input, Cx& cx) {
    if (learning_) {
        cx.emit(RawSurfaceInput{input});
        return;
    }
    const auto it = bindings_.find(SurfaceElement{input.element, input.surface});
    if (it == bindings_.end()) return;
    const SurfaceBinding& binding = it->second;
    if (binding.target.kind == SurfaceTarget::Command)
        apply_command(binding.target.command, input, cx);
    else
        apply_param(binding.target.param, binding.glue, input, cx);
}

// Turns inputs into single command triggers. The held state is kept per element and device in
// pressed_ and starts as false on first use.
void ControlSurfaceState::apply_command(const SurfaceCommand& command, const SurfaceInput& input, Cx& cx) {
    bool& down = pressed_[SurfaceElement{input.element, input.surface}];
    switch (input.value.kind) {
        case SurfaceValue::Press:
            // Letting go only updates the state; the command fires on the way down.
            down = input.value.pressed;
            if (down) cx.emit(SurfaceEvent{SurfaceEvent::Command{command}});
            break;
        case SurfaceValue::Absolute:
            // Lets an element that sends levels act as a button: it fires when the level leaves 0
            // and is armed again only on returning to 0. Levels 0, 300, 900, 0, 500 fire twice, at
            // 300 and at 500.
            if (input.value.level.value == 0) {
                down = false;
            } else {
                if (!down) cx.emit(SurfaceEvent{SurfaceEvent::Command{command}});
                down = true;
            }
            break;
        // A relative turn has no pressed state, so it triggers nothing.
        case SurfaceValue::Delta: break;
    }
}

// Works out the new level from the current one and the glue, then emits a Move. How the gesture
// ends depends on the element: a touch report of false, the release half of a press, or a timer
// for elements that report neither.
void ControlSurfaceState::apply_param(const automation::ParamRef& param, const Glue& glue,
                                      const SurfaceInput& input, Cx& cx) {
    const SurfaceElement element{input.element, input.surface};
    const Session& session = session_.read(cx);
    const std::optional<Level> current = session.param_value(param, Samples{transport_.read(cx).position()});
    // With no current value there is nothing to move from, so the input is dropped.
    if (!current) return;
    const std::uint32_t raw_steps = param.steps(SessionParamsView(session));
    // Caps the count at the largest signed 32-bit value before converting. A count of 0x80000000
    // would otherwise become negative.
    const std::int32_t steps = raw_steps > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(raw_steps);
    // touch is optional, and an empty one does not compare equal to false, so only an explicit
    // let-go enters here. The level that came with it is not applied.
    if (input.touch == false) {
        end_gesture(element, param, cx);
        return;
    }
    std::optional<Level> next;
    switch (input.value.kind) {
        case SurfaceValue::Absolute:
            // The takeover state is passed in from the map, which creates a fresh one at the
            // element's first absolute input. Relative and press inputs do without it.
            next = settle(glue, input.value.level, *current, steps, takeover_[element]);
            break;
        case SurfaceValue::Delta: next = settle_delta(glue, input.value.delta, *current, steps); break;
        case SurfaceValue::Press:
            // The release half of a press carries no new level; it only closes the gesture the
            // press opened.
            if (!input.value.pressed) {
                end_gesture(element, param, cx);
                return;
            }
            next = settle_press(glue, true, *current, steps);
            break;
    }
    // The glue may decide that an input moves nothing. Then no Move is emitted and a running quiet
    // timer is not extended.
    if (!next) return;
    cx.emit(SurfaceEvent{SurfaceEvent::Move{param, *next, true}});
    // Only elements without touch need the timer: with touch, a later false ends the gesture, and
    // a press ends with its release half.
    if (!input.touch && input.value.kind != SurfaceValue::Press) schedule_quiet_release(element, param, cx);
}

// Cancels the timer before emitting, so the same gesture does not get a second Release 120 ms
// later. Elements that never had a timer pass through the cancel unchanged.
void ControlSurfaceState::end_gesture(const SurfaceElement& element, const automation::ParamRef& param,
                                      Cx& cx) {
    cancel_quiet_release(element);
    cx.emit(SurfaceEvent{SurfaceEvent::Release{param}});
}

// Starts or restarts the countdown to an element's Release. Moves at 0 ms and 100 ms give one
// Release at about 220 ms, since the second move replaces the first timer.
void ControlSurfaceState::schedule_quiet_release(const SurfaceElement& element,
                                                 const automation::ParamRef& param, Cx& cx) {
    // The counter is shared by all elements and only goes up, so an old callback cannot mistake a
    // newer entry for its own.
    const std::uint64_t generation = ++quiet_counter_;
    QuietRelease& q = quiet_[element];
    q.timer.cancel();
    q.generation = generation;
    // Kept with the entry so that the Release names the parameter that was moved, even if the
    // element is bound to something else by then.
    q.param = param;
    // Captures copies and looks the entry up again, because the entry may have been erased or
    // replaced before the timer fires.
    q.timer = cx.after(kQuietRelease, [element, generation](ControlSurfaceState& self, Cx& rx) {
        const auto it = self.quiet_.find(element);
        // Guards against a callback that outlived its entry: if a first move had generation 1 and
        // a second replaced it with 2, the first callback finds 2 and leaves the newer gesture
        // alone.
        if (it == self.quiet_.end() || it->second.generation != generation) return;
        // Copied out because the erase below destroys the entry that holds it.
        const automation::ParamRef released = it->second.param;
        // The entry owns the task whose callback is running now. Detaching first means that
        // erasing the entry does not tear down that task from inside itself.
        it->second.timer.detach();
        self.quiet_.erase(it);
        rx.emit(SurfaceEvent{SurfaceEvent::Release{released}});
    });
}

}  // namespace velmora::control
