// The devices-domain and automation-domain reducers: device chains, automation
// bindings of tracks and clips, and the project's control-surface bindings.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"

namespace velmora {

namespace {

// A device may nest at most two levels below a chain.
constexpr std::size_t kDeepestDevice = 3;

// Lets through devices whose depth() is 0, 1 or 2. The callers apply it even while restoring,
// unlike the domain checks below.
bool too_deep(const devices::Device& d) { return d.depth() + 1 > kDeepestDevice; }

// Looks only at the chain's top level, so replace_device and move_device refuse a device nested
// inside another.
std::optional<std::size_t> spine_position(const devices::Chain& chain, DeviceId id) {
    const auto it = std::find_if(chain.spine.begin(), chain.spine.end(),
                                 [&](const devices::Device& d) { return d.id == id; });
    if (it == chain.spine.end()) return std::nullopt;
    return static_cast<std::size_t>(it - chain.spine.begin());
}

// ---- devices

// Whether a device may go at position p of a chain fed by `source`, or in place
// of the device at p. A device put back by an inverse goes back where it was,
// even where the devices around it have changed since (a chain may hold devices
// whose domains no longer meet once one between them is gone).
bool fits_at(const Session& s, const devices::Chain& chain, const devices::Device& d, std::size_t p,
             devices::Domain source) {
    return s.restoring || chain.accepts_at(d, p, source);
}

bool fits_instead_of(const Session& s, const devices::Chain& chain, const devices::Device& d, std::size_t p,
                     devices::Domain source) {
    return s.restoring || chain.accepts_instead_of(d, p, source);
}

// Like the other reducers here, it returns nothing and leaves the session as it was when the
// operation can't apply or would change nothing. On success it returns the inverse operation along
// with the text describing the edit.
std::optional<Applied> insert_device(Session& s, const op::InsertDevice& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    // The inverse removes by id alone, so a second device with the same id in the chain would
    // leave it unclear which one to take out.
    if (!t || t->chain.device(o.device.id)) return std::nullopt;
    if (!fits_at(s, t->chain, o.device, o.position, t->input_domain) || too_deep(o.device))
        return std::nullopt;
    t->chain.insert(o.position, o.device);
    return applied(op::RemoveDevice{o.track, o.device.id},
                   fmt::format("Added {} to {}", o.device.name, t->name), true, forward);
}

std::optional<Applied> remove_device(Session& s, const op::RemoveDevice& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    auto removed = t->chain.remove(o.device);
    if (!removed) return std::nullopt;
    // The text has to be built before the device is moved into the inverse, which would leave its
    // name unspecified.
    std::string description = fmt::format("Removed {} from {}", removed->second.name, t->name);
    // The inverse carries the whole removed device and its former position, so undo puts back the
    // device itself with its settings, not a fresh one.
    return applied(op::InsertDevice{std::move(removed->second), o.track, removed->first},
                   std::move(description), true, forward);
}

std::optional<Applied> replace_device(Session& s, const op::ReplaceDevice& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    const auto p = spine_position(t->chain, o.replaced);
    if (!p) return std::nullopt;
    // The new device may reuse the id of the one it replaces, but not that of another device on
    // the spine.
    if (const auto clash = spine_position(t->chain, o.device.id); clash && *clash != *p) return std::nullopt;
    if (!fits_instead_of(s, t->chain, o.device, *p, t->input_domain) || too_deep(o.device))
        return std::nullopt;

    // The outgoing device's edges are copied before the chain changes, so the inverse can hand
    // them back as they stood.
    std::vector<devices::Edge> restore;
    for (const auto& e : t->chain.edges)
        if (e.device == o.replaced) restore.push_back(e);
    std::vector<devices::Edge> add;
    for (const auto& e : o.edges) {
        const std::size_t ports = e.input ? o.device.inputs.size() : o.device.outputs.size();
        // An edge to a port the new device doesn't have is dropped without refusing the swap: with
        // 2 inputs, edges to input ports 0 and 1 stay and one to port 2 goes.
        if (e.port >= ports) continue;
        devices::Edge edge = e;
        // Edges arrive naming whichever device they were recorded for, so they are readdressed to
        // the device now taking the place.
        edge.device = o.device.id;
        add.push_back(std::move(edge));
    }
    auto previous = t->chain.replace(*p, o.device);
    if (!previous) return std::nullopt;
    // Edges go in only after the swap, when the device they name is in the chain.
    for (auto& e : add) t->chain.push_edge(std::move(e));
    std::string description = fmt::format("Swapped {} for {} on {}", o.device.name, previous->name, t->name);
    // Undo runs this same function with the roles exchanged: the previous device returns in place
    // of the new one and brings its saved edges.
    return applied(op::ReplaceDevice{std::move(restore), std::move(*previous), o.track, o.device.id},
                   std::move(description), true, forward);
}

// The target position is counted with the device already taken out. In a chain A B C, moving A to
// 1 leaves B C and inserts A at 1, giving B A C. The inverse takes A out again and inserts it at
// its old position 0, which gives A B C.
std::optional<Applied> move_device(Session& s, const op::MoveDevice& o, const SessionOp& forward) {
    Track* from = s.track_mut(o.from);
    if (!from) return std::nullopt;
    const auto p = spine_position(from->chain, o.device);
    if (!p) return std::nullopt;
    if (o.from == o.to && o.position == *p) return std::nullopt;
    // The removal is tried on a copy first, so a move refused by the checks below leaves the real
    // chain untouched.
    devices::Chain without = from->chain;
    auto trial = without.remove(o.device);
    if (!trial) return std::nullopt;
    Track* to = s.track_mut(o.to);
    if (!to) return std::nullopt;
    // Within one track the device must not be tested against its own old place, so the shortened
    // copy is used. Another track's chain is tested as it stands.
    const devices::Chain& tested = o.from == o.to ? without : to->chain;
    if (!fits_at(s, tested, trial->second, o.position, to->input_domain) || too_deep(trial->second))
        return std::nullopt;
    // From here on the session changes, so all the checks on the destination have to come before
    // this line.
    auto removed = from->chain.remove(o.device);
    if (!removed) return std::nullopt;
    std::string description = fmt::format("Moved {} in {}", removed->second.name, to->name);
    to->chain.insert(o.position, std::move(removed->second));
    return applied(op::MoveDevice{o.device, o.to, o.from, *p}, std::move(description), false, forward);
}

std::optional<Applied> set_bypass(Session& s, const op::SetBypass& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    const devices::Device* d = t->chain.device(o.device);
    // Setting the state the device already has counts as no change, so it yields no inverse and no
    // description.
    if (!d || d->bypassed == o.bypassed) return std::nullopt;
    std::string description = fmt::format("{} {}", o.bypassed ? "Bypassed" : "Enabled", d->name);
    const auto previous = t->chain.set_bypassed(o.device, o.bypassed);
    if (!previous) return std::nullopt;
    return applied(op::SetBypass{o.track, o.device, *previous}, std::move(description), false, forward);
}

// Serves native and hosted devices alike: the first half only gathers wording for the description,
// the second makes the change and finds the value that undo restores.
std::optional<Applied> set_plugin_param(Session& s, const op::SetPluginParam& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    const devices::Device* d = t->chain.device(o.device);
    if (!d) return std::nullopt;

    // Stands as the name, for example "parameter 7", unless a native parameter or the stored
    // reading supplies a better one.
    std::string param_name = fmt::format("parameter {}", o.param);
    const devices::Device* found = s.device(o.device);
    if (auto native = found ? found->native_param(o.param) : std::nullopt) {
        param_name = native->id;
    } else if (const auto reading = s.device_readings.find(o.device); reading != s.device_readings.end()) {
        if (const auto* p = reading->second->param(o.param)) param_name = p->name;
    }
    std::optional<std::string> value_text;
    if (o.value) value_text = s.param_display(o.device, o.param, *o.value);
    // Without a display text the value is shown as a percentage, clamped for the text only: 0.25
    // reads "25%" and 1.4 reads "100%". An absent value reads "default".
    if (!value_text) {
        value_text = o.value ? fmt::format("{}%", text::fixed(std::clamp(*o.value, 0.0, 1.0) * 100.0, 0))
                             : std::string("default");
    }
    // Built before the edit, while d still shows the device as it was found.
    std::string description = fmt::format("Set {} {} to {}", d->name, param_name, *value_text);

    std::optional<double> restorable;
    if (d->native_param(o.param)) {
        const auto change = t->chain.set_native_param(o.device, o.param, o.value);
        // The pair holds the value before and after. They can be equal even when the request
        // differs from the current value, for instance if the device settles both on the same
        // step, and then there is nothing to undo.
        if (!change || change->first == change->second) return std::nullopt;
        restorable = change->first;
    } else {
        devices::HostedPlugin* hosted = t->chain.hosted_mut(o.device);
        if (!hosted) return std::nullopt;
        // A plug-in stores no value that is not a finite number: such a value
        // clears the parameter as an absent one does.
        const std::optional<double> value = o.value && std::isfinite(*o.value) ? o.value : std::nullopt;
        const auto* stored = hosted->stored(o.param);
        // With a stored value, only an equal one counts as no change. With none stored, clearing
        // is no change, but setting a value is, even one equal to the plug-in's default, because
        // it becomes stored.
        if (stored) {
            if (value && *value == stored->normalized) return std::nullopt;
        } else if (!value) {
            return std::nullopt;
        }
        // An empty result means nothing was stored before, so the inverse carries no value and
        // undo clears the parameter again.
        restorable = hosted->set_param(o.param, value);
    }
    return applied(op::SetPluginParam{restorable, o.track, o.device, o.param}, std::move(description), false,
                   forward);
}

std::optional<Applied> set_sampler_source(Session& s, const op::SetSamplerSource& o,
                                          const SessionOp& forward) {
    // An asset must be imported media with at least one audio stream that has both frames and a
    // sample rate. Clearing the source skips this check.
    if (o.asset) {
        const auto entry = std::find_if(s.media.begin(), s.media.end(),
                                        [&](const ImportedMedia& m) { return m.asset == *o.asset; });
        if (entry == s.media.end()) return std::nullopt;
        const auto& audio = entry->profile.audio;
        if (std::none_of(audio.begin(), audio.end(),
                         [](const import::AudioStream& a) { return a.frames != 0 && a.sample_rate != 0; }))
            return std::nullopt;
    }
    Track* t = s.track_mut(o.track);
    const devices::Device* d = t ? t->chain.device(o.device) : nullptr;
    if (!d) return std::nullopt;
    const auto* sampler = std::get_if<devices::NativeSampler>(&d->kind);
    // Both sides may be empty, so clearing a sampler that has no source ends here as no change.
    if (!sampler || sampler->source == o.asset) return std::nullopt;
    std::string description = fmt::format("Set source for {}", d->name);
    const auto previous = t->chain.set_sampler_source(o.device, o.asset);
    if (!previous) return std::nullopt;
    return applied(op::SetSamplerSource{*previous, o.track, o.device}, std::move(description), false,
                   forward);
}

// ---- automation

// Puts `binding` for `target` into a list sorted by target (none removes the
// target's binding). The old binding, or nothing when the list would not change.
struct BindingChange {
    std::optional<automation::Binding> old;
    // True only when an existing binding was erased; the callers use it to choose between the
    // "Cleared" and "Automated" wording.
    bool removal = false;
};

// The binary search needs the list sorted by target. Inserting at the place found keeps that order
// and keeps a single binding for each target. An empty result means no change, while a result with
// an empty old binding means the target had none before.
std::optional<BindingChange> bind(std::vector<automation::Binding>& list, const automation::ParamRef& target,
                                  const std::optional<automation::Binding>& binding) {
    const auto at = std::lower_bound(
        list.begin(), list.end(), target,
        [](const automation::Binding& b, const automation::ParamRef& r) { return b.target < r; });
    if (at != list.end() && at->target == target) {
        if (binding && *binding == *at) return std::nullopt;
        // The old binding is copied out first, because the next step overwrites or erases the
        // element that at points to.
        BindingChange change{*at, !binding};
        if (binding)
            *at = *binding;
        else
            list.erase(at);
        return change;
    }
    if (!binding) return std::nullopt;
    list.insert(at, *binding);
    return BindingChange{std::nullopt, false};
}

// A binding must target the parameter it is filed under: stored under another,
// it would break the list's order and the project's own check on reopening.
bool binding_fits(const Session& s, const automation::ParamRef& target,
                  const std::optional<automation::Binding>& binding) {
    // Clearing needs no check, so a binding can still be removed once its target is no longer
    // bindable.
    if (!binding) return true;
    return binding->target == target && target.bindable(SessionParamsView(s));
}

std::optional<Applied> bind_param(Session& s, const op::BindParam& o, const SessionOp& forward) {
    if (!binding_fits(s, o.target, o.binding)) return std::nullopt;
    const std::string label = o.target.label(SessionParamsView(s));
    Track* t = s.track_mut(o.target.track);
    if (!t) return std::nullopt;
    auto change = bind(t->bindings, o.target, o.binding);
    if (!change) return std::nullopt;
    std::string description = change->removal ? fmt::format("Cleared {} {} automation", t->name, label)
                                              : fmt::format("Automated {} {}", t->name, label);
    // If the target had no binding before, old is empty and the inverse clears it; otherwise the
    // inverse files the former binding again.
    return applied(op::BindParam{o.target, std::move(change->old)}, std::move(description), false, forward);
}

std::optional<Applied> bind_clip_param(Session& s, const op::BindClipParam& o, const SessionOp& forward) {
    if (!binding_fits(s, o.target, o.binding)) return std::nullopt;
    const std::string label = o.target.label(SessionParamsView(s));
    // The clip is looked up through the operation's own track, not the track named in the target.
    Track* t = s.track_mut(o.track);
    Clip* clip = t ? t->clip_mut(o.clip) : nullptr;
    if (!clip) return std::nullopt;
    auto change = bind(clip->bindings, o.target, o.binding);
    if (!change) return std::nullopt;
    std::string description = change->removal ? fmt::format("Cleared {} {} automation", clip->name, label)
                                              : fmt::format("Automated {} {}", clip->name, label);
    return applied(op::BindClipParam{o.target, std::move(change->old), o.track, o.clip},
                   std::move(description), false, forward);
}

std::string surface_label(const Session& s, const control::SurfaceTarget& target) {
    std::optional<std::string_view> name;
    // The name stays empty when the command's track isn't found, and the label is then made
    // without it. The view points into the track's own name, so it is used only within this call.
    if (const Track* t = s.track(target.command.track)) name = t->name;
    return target.label(SessionParamsView(s), name);
}

std::optional<Applied> bind_control(Session& s, const op::BindControl& o, const SessionOp& forward) {
    // An element name made only of blanks is refused, but an accepted name is stored as given,
    // without trimming.
    if (text::trim(o.element).empty()) return std::nullopt;
    if (o.binding) {
        // The list is sorted and searched by element, so a binding filed under another element's
        // name could no longer be found.
        if (o.binding->element != o.element) return std::nullopt;
        const auto& target = o.binding->target;
        // A binding put back by an inverse may aim at a device or track that has
        // gone since; it goes back as the surface had it.
        const bool usable = target.kind == control::SurfaceTarget::Param
                                ? target.param.bindable(SessionParamsView(s))
                                : !target.command.names_track() || s.track(target.command.track) != nullptr;
        if (!usable && !s.restoring) return std::nullopt;
    }
    auto& list = s.control_bindings;
    const auto at = std::lower_bound(
        list.begin(), list.end(), o.element,
        [](const control::ProjectControlBinding& b, const std::string& e) { return b.element < e; });
    std::optional<control::ProjectControlBinding> old;
    std::string description;
    if (at != list.end() && at->element == o.element) {
        if (o.binding && *o.binding == *at) return std::nullopt;
        // Copied before the entry is overwritten or erased; the inverse needs it to put the former
        // binding back.
        old = *at;
        if (o.binding) {
            *at = *o.binding;
        } else {
            list.erase(at);
            description = fmt::format("Cleared {} control binding", o.element);
        }
    } else {
        if (!o.binding) return std::nullopt;
        list.insert(at, *o.binding);
    }
    // Covers both a new binding and a replaced one; a cleared one has already been given its text
    // above.
    if (o.binding)
        description = fmt::format("Bound {} to {}", o.element, surface_label(s, o.binding->target));
    return applied(op::BindControl{std::move(old), o.element}, std::move(description), false, forward);
}

// Searches from the front and doesn't depend on the list's order. The pointer leads into the
// vector, so it holds only until a binding is added or removed.
automation::Binding* first_binding(std::vector<automation::Binding>& list,
                                   const automation::ParamRef& target) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const automation::Binding& b) { return b.target == target; });
    return it == list.end() ? nullptr : &*it;
}

// Edits the curve of an existing binding and never creates one; without a binding for the target
// nothing happens. A missing track leaves b null, so t is not used past the check below.
std::optional<Applied> set_curve(Session& s, const op::SetCurve& o, const SessionOp& forward) {
    const std::string label = o.target.label(SessionParamsView(s));
    Track* t = s.track_mut(o.target.track);
    automation::Binding* b = t ? first_binding(t->bindings, o.target) : nullptr;
    if (!b || b->source.curve == o.curve) return std::nullopt;
    // Puts the new curve in and takes the old one out in one step, leaving the binding's other
    // fields as they were.
    automation::Curve previous = std::exchange(b->source.curve, o.curve);
    return applied(op::SetCurve{o.target, std::move(previous)},
                   fmt::format("Edited {} {} automation", t->name, label), false, forward);
}

std::optional<Applied> set_clip_curve(Session& s, const op::SetClipCurve& o, const SessionOp& forward) {
    const std::string label = o.target.label(SessionParamsView(s));
    Track* t = s.track_mut(o.track);
    Clip* clip = t ? t->clip_mut(o.clip) : nullptr;
    // A null clip gives a null binding, so the one check on b also covers a missing track or clip
    // before clip->name is read.
    automation::Binding* b = clip ? first_binding(clip->bindings, o.target) : nullptr;
    if (!b || b->source.curve == o.curve) return std::nullopt;
    automation::Curve previous = std::exchange(b->source.curve, o.curve);
    return applied(op::SetClipCurve{o.target, std::move(previous), o.track, o.clip},
                   fmt::format("Edited {} {} automation", clip->name, label), false, forward);
}

std::optional<Applied> set_binding_depth(Session& s, const op::SetBindingDepth& o, const SessionOp& forward) {
    const std::string label = o.target.label(SessionParamsView(s));
    Track* t = s.track_mut(o.target.track);
    automation::Binding* b = t ? first_binding(t->bindings, o.target) : nullptr;
    if (!b || b->depth == o.depth) return std::nullopt;
    const std::uint16_t previous = std::exchange(b->depth, o.depth);
    // The depth uses the full 16-bit range, with 65535 as 100%: a depth of 32768 comes to about
    // 50.0008 and reads "50%".
    const float percent = static_cast<float>(o.depth) / 65535.0f * 100.0f;
    return applied(op::SetBindingDepth{o.target, previous},
                   fmt::format("Set {} automation depth to {}%", label, text::fixed(percent, 0)), false,
                   forward);
}

}  // namespace

// Tries each operation type of this domain in turn. A new device operation needs a branch here as
// well, or it ends at invariant_broken.
std::optional<Applied> reduce_devices(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Devices,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::InsertDevice>()) return insert_device(session, *o, operation);
    if (const auto* o = operation.as<op::RemoveDevice>()) return remove_device(session, *o, operation);
    if (const auto* o = operation.as<op::ReplaceDevice>()) return replace_device(session, *o, operation);
    if (const auto* o = operation.as<op::MoveDevice>()) return move_device(session, *o, operation);
    if (const auto* o = operation.as<op::SetBypass>()) return set_bypass(session, *o, operation);
    if (const auto* o = operation.as<op::SetPluginParam>()) return set_plugin_param(session, *o, operation);
    if (const auto* o = operation.as<op::SetSamplerSource>())
        return set_sampler_source(session, *o, operation);
    invariant_broken("operation dispatched to the wrong reducer domain");
}

// Works like reduce_devices for the automation domain, which here also takes in the
// control-surface bindings.
std::optional<Applied> reduce_automation(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Automation,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::BindParam>()) return bind_param(session, *o, operation);
    if (const auto* o = operation.as<op::BindControl>()) return bind_control(session, *o, operation);
    if (const auto* o = operation.as<op::SetCurve>()) return set_curve(session, *o, operation);
    if (const auto* o = operation.as<op::SetBindingDepth>()) return set_binding_depth(session, *o, operation);
    if (const auto* o = operation.as<op::BindClipParam>()) return bind_clip_param(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipCurve>()) return set_clip_curve(session, *o, operation);
    invariant_broken("operation dispatched to the wrong reducer domain");
}

}  // namespace velmora
