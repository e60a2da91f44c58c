/*
 * Answers the two read-only view interfaces by looking things up in the session on each call, with
 * nothing cached. Both views hold a reference, so the session must outlive them, and so must the
 * pointers they hand out. A missing track gives nullopt, or an empty list for sends.
 */
#include "model/session/session_views.hpp"

#include "model/session/session.hpp"

namespace velmora {

std::optional<automation::TrackParams> SessionParamsView::track(TrackId id) const {
    const Track* t = session_.track(id);
    if (!t) return std::nullopt;
    return automation::TrackParams{t->volume_db, t->pan, &t->chain, t->automation == AutomationMode::Off,
                                   t->bindings};
}

const devices::Device* SessionParamsView::device(DeviceId id) const { return session_.device(id); }

const plugins::PluginReading* SessionParamsView::reading(DeviceId id) const {
    const auto it = session_.device_readings.find(id);
    return it == session_.device_readings.end() ? nullptr : it->second.get();
}

// Unlike Session::param_display, this passes a null device on to the formatter instead of
// returning early.
std::optional<std::string> SessionParamsView::param_display(DeviceId device_id, plugins::ParamId param,
                                                            double normalized) const {
    return automation::param_display(device(device_id), reading(device_id), param, normalized);
}

std::vector<TrackId> SessionRoutingView::track_order() const { return session_.track_order; }

std::optional<routing::TrackOutput> SessionRoutingView::output(TrackId id) const {
    const Track* t = session_.track(id);
    if (!t) return std::nullopt;
    return t->output;
}

std::vector<routing::TrackSend> SessionRoutingView::sends(TrackId id) const {
    const Track* t = session_.track(id);
    if (!t) return {};
    return t->sends;
}

}  // namespace velmora
