/*
 * Answers what a parameter reference reads of the session: its label, text, steps, static value
 * and whether it can be bound. The methods switch on the kind; where a device parameter leaves the
 * switch, it is looked up first among the device's native parameters and then in the plug-in
 * reading. param_value joins this with the bindings, using a binding's curve where one acts and
 * scalar otherwise.
 */
#include "model/automation/param_ref.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/automation/session_view.hpp"

namespace velmora::automation {
namespace {

constexpr const char* kDash = "\u2014";

Level quantize(float x) { return Level::from_normalized(x); }

const devices::Device* device_in_track(const TrackParams& track, DeviceId id) {
    return track.chain ? track.chain->device(id) : nullptr;
}

}  // namespace

Level ParamRef::from_domain(float d) const {
    switch (kind) {
        // Volume maps -60 to +12 dB onto 0 to 1, so 0 dB is 60 / 72, about 0.833. print undoes
        // this mapping and scalar repeats it, so the three must change together.
        case Kind::TrackVolume: return quantize((d + 60.0f) / 72.0f);
        case Kind::TrackPan: return quantize((d + 1.0f) * 0.5f);
        case Kind::DeviceParam:
        case Kind::DeviceBypass: return quantize(d);
    }
    return Level{};
}

std::string ParamRef::label(const SessionView& session) const {
    switch (kind) {
        case Kind::TrackVolume: return "vol";
        case Kind::TrackPan: return "pan";
        case Kind::DeviceBypass: return "bypass";
        case Kind::DeviceParam: break;
    }
    if (const auto* d = session.device(device)) {
        // Native parameters are labelled by id, those of a plug-in reading by name.
        if (auto p = d->native_param(param)) return p->id;
    }
    if (const auto* r = session.reading(device)) {
        if (const auto* p = r->param(param)) return p->name;
    }
    return kDash;
}

std::string ParamRef::print(const SessionView& session, Level level) const {
    const float x = normalized(level);
    switch (kind) {
        case Kind::TrackVolume: {
            // Level 0 prints as -60.0 dB, the bottom of the scale, not as silence.
            const float db = x * 72.0f - 60.0f;
            return fmt::format("{:+.1f} dB", db);
        }
        case Kind::TrackPan: return print_pan(x * 2.0f - 1.0f);
        case Kind::DeviceParam: {
            auto text = session.param_display(device, param, static_cast<double>(x));
            return text ? *text : std::string(kDash);
        }
        case Kind::DeviceBypass: return x >= 0.5f ? "bypassed" : "active";
    }
    return kDash;
}

std::string print_pan(float p) {
    // Rounding comes before the sign is read, so 0.004 prints C rather than R0, and -0.38 prints
    // L38.
    const std::int32_t n = num::round_to<std::int32_t>(std::fabs(p) * 100.0f);
    if (n == 0) return "C";
    return fmt::format("{}{}", p > 0.0f ? "R" : "L", n);
}

std::uint32_t ParamRef::steps(const SessionView& session) const {
    switch (kind) {
        case Kind::TrackVolume:
        case Kind::TrackPan: return 0;
        case Kind::DeviceBypass: return 1;
        case Kind::DeviceParam: break;
    }
    if (const auto* d = session.device(device)) {
        if (auto p = d->native_param(param)) return p->steps;
    }
    if (const auto* r = session.reading(device)) {
        // A step count of zero or below becomes 0, continuous; a negative one would turn huge in
        // the unsigned cast.
        if (const auto* p = r->param(param)) return p->steps > 0 ? static_cast<std::uint32_t>(p->steps) : 0;
    }
    return 0;
}

std::optional<Level> ParamRef::scalar(const SessionView& session) const {
    const auto t = session.track(track);
    if (!t) return std::nullopt;
    switch (kind) {
        case Kind::TrackVolume: return quantize((t->volume_db + 60.0f) / 72.0f);
        case Kind::TrackPan: return quantize((t->pan + 1.0f) * 0.5f);
        case Kind::DeviceBypass: {
            // Looks only in the named track's chain, while label and steps ask the whole session:
            // a device sitting on another track has no value here.
            const auto* d = device_in_track(*t, device);
            if (!d) return std::nullopt;
            return d->bypassed ? Level{65535} : Level{0};
        }
        case Kind::DeviceParam: break;
    }
    const auto* d = device_in_track(*t, device);
    if (!d) return std::nullopt;
    if (auto p = d->native_param(param)) return quantize(static_cast<float>(p->value));
    const auto* hosted = d->hosted();
    if (!hosted) return std::nullopt;
    // The reading must list the parameter even when the device holds a stored value; otherwise the
    // result is nothing. A stored value then wins over the default.
    const auto* r = session.reading(device);
    const auto* info = r ? r->param(param) : nullptr;
    if (!info) return std::nullopt;
    std::optional<double> value;
    if (const auto* stored = hosted->stored(param)) {
        value = stored->normalized;
    } else {
        value = info->default_value;
    }
    if (!value) return std::nullopt;
    return quantize(static_cast<float>(*value));
}

bool ParamRef::bindable(const SessionView& session) const {
    const auto t = session.track(track);
    if (!t) return false;
    switch (kind) {
        case Kind::TrackVolume:
        case Kind::TrackPan: return true;
        case Kind::DeviceBypass: return device_in_track(*t, device) != nullptr;
        case Kind::DeviceParam: break;
    }
    const auto* d = device_in_track(*t, device);
    if (!d) return false;
    if (d->native_param(param)) return true;
    const auto* r = session.reading(device);
    const auto* info = r ? r->param(param) : nullptr;
    // A plug-in parameter must be marked automatable in the reading, whereas a native one is
    // bindable as soon as it exists.
    return info && info->automatable;
}

std::size_t ParamRefHash::operator()(const ParamRef& r) const noexcept {
    std::size_t h = static_cast<std::size_t>(r.kind);
    // Mixes in each id that equality compares, on top of the kind, so equal references hash alike.
    // The multiplication makes the order of the ids count.
    for (std::uint64_t v : {r.track, r.device, r.param})
        h = h * 0x100000001B3ull ^ std::hash<std::uint64_t>{}(v);
    return h;
}

std::optional<std::string> param_display(const devices::Device* device, const plugins::PluginReading* reading,
                                         plugins::ParamId param, double normalized) {
    if (device) {
        if (auto p = device->preview_native_param(param, normalized)) return p->display;
    }
    if (reading) {
        if (const auto* p = reading->param(param)) return p->fallback_display(normalized);
    }
    return std::nullopt;
}

const Binding* find_binding(const SessionView& session, const ParamRef& target) {
    const auto t = session.track(target.track);
    if (!t) return nullptr;
    // The result points into the list behind the span, not into the local t, and is valid only as
    // long as that list.
    for (const auto& b : t->bindings)
        if (b.target == target) return &b;
    return nullptr;
}

std::optional<Level> param_value(const SessionView& session, const ParamRef& target, Samples time) {
    const auto t = session.track(target.track);
    if (t && !t->automation_off) {
        if (const auto* b = find_binding(session, target)) {
            // A binding whose curve has no points gives nothing, and control goes on to the static
            // value below.
            if (auto v = b->effective_value(time)) return v;
        }
    }
    return target.scalar(session);
}

}  // namespace velmora::automation
