// Parameter gestures: automation passes while the track writes automation,
// single undoable edits otherwise (a held control's moves fold into one edit until
// the hand comes off).
#include "gui/core/app.hpp"
#include "model/playback/playback.hpp"
#include "model/transport/transport.hpp"
#include "model/transport/transport_state.hpp"

namespace velmora::transport {

// The session decides the route: a gesture that writes automation is collected in the running
// pass, and any other becomes an edit at once.
void Transport::set_param(const automation::ParamRef& param, Level value, bool held, Cx& cx) {
    if (!session_->writes_envelope(param, playing_, held)) {
        if (!held) {
            state_->rides_.erase(param);
            session_->set_param(param, value, position_);
            return;
        }
        // The edit id kept from the previous move lets ride_param fold this move into that edit.
        // When no id comes back the entry is dropped, so the next move starts a new edit.
        const auto ride = state_->rides_.find(param);
        const auto continuing =
            ride != state_->rides_.end() ? std::optional<std::uint64_t>(ride->second) : std::nullopt;
        if (const auto edit = session_->ride_param(param, value, position_, continuing))
            state_->rides_.insert_or_assign(param, *edit);
        else
            state_->rides_.erase(param);
        return;
    }
    // The first captured value opens the pass and fixes its start; other parameters then join the
    // same pass.
    if (!state_->param_pass_) state_->param_pass_ = ParamPass{position_, {}, {}};
    if (held) state_->param_pass_->held.insert(param);
    state_->param_pass_->captured[param].push_back(CapturedParam{param, position_, value});
    cx.notify();
}

void Transport::move_control_param(const automation::ParamRef& param, Level value, Cx& cx) {
    if (session_->writes_envelope(param, playing_, true)) set_param(param, value, true, cx);
}

void Transport::commit_control_param(const automation::ParamRef& param, Level value, Cx& cx) {
    state_->rides_.erase(param);
    // Values captured by the pass are committed with it, so no separate edit is made here.
    if (state_->param_pass_ && state_->param_pass_->captured.contains(param)) {
        if (state_->param_pass_->held.erase(param) == 0) return;
        // With two parameters held, releasing the first leaves the pass running. Releasing the
        // second ends it, unless the session still writes automation for this parameter when it is
        // not held.
        if (!session_->writes_envelope(param, playing_, false) && state_->param_pass_->held.empty())
            finish_pass(cx);
        cx.notify();
        return;
    }
    session_->set_param(param, value, position_);
}

void Transport::release_param(const automation::ParamRef& param, Cx& cx) {
    state_->rides_.erase(param);
    if (!state_->param_pass_ || state_->param_pass_->held.erase(param) == 0) return;
    if (!session_->writes_envelope(param, playing_, false) && state_->param_pass_->held.empty())
        finish_pass(cx);
    cx.notify();
}

void Transport::finish_pass(Cx& cx) {
    if (!state_->param_pass_) return;
    // Taken out and cleared before the event is emitted, so a repeated call finds no pass.
    ParamPass pass = std::move(*state_->param_pass_);
    state_->param_pass_.reset();
    if (pass.captured.empty()) return;
    TransportEvent::ParamPass event;
    event.start = pass.start;
    event.end = position_;
    for (auto& [param, values] : pass.captured) event.captured.emplace_back(param, std::move(values));
    cx.emit(TransportEvent{std::move(event)});
}

}  // namespace velmora::transport
