// Device parameters: the rows of a device's parameters, the value a knob drag
// reaches, setting one parameter as an undoable edit, and storing a plug-in
// reading. Values are normalized 0..1; a parameter with n >= 1 steps takes only
// the values k / n.
#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// Serves both ways a hosted lookup can fail in set_device_param: no reading is stored for the
// device, or the stored one lacks the parameter.
constexpr std::string_view kNotRead =
    "this plugin has not been read, so there is no parameter here to be sure of \u2014 "
    "it may be missing, or the reading may still be in flight";
constexpr std::string_view kNoValues =
    "this device has no adjustable parameters \u2014 \u00a712 leaves the remaining product boxes "
    "symbolic, so only a hosted plugin, the synthesizer, the sampler and the event processors carry values";

// The value clamped to 0..1 and, with steps, moved to the nearest k / steps.
double settle(double value, std::int64_t steps) {
    // Clamping comes first so that k below stays within 0..steps. A NaN passes through std::clamp
    // unchanged, so callers have to turn it away beforehand.
    double v = std::clamp(value, 0.0, 1.0);
    if (steps >= 1) {
        const double n = static_cast<double>(steps);
        // With 4 steps, 0.6 becomes 2.4, rounds to 2 and gives 0.5; the halfway value 0.625
        // becomes 2.5, rounds away from zero to 3 and gives 0.75. With steps below 1 the clamped
        // value is kept as it is.
        v = num::round_half_away(v * n) / n;
    }
    return v;
}

// The row's id is the parameter's index, while the native parameter's own id field becomes the
// visible name.
devices::ParamRow native_row(const devices::NativeParam& p) {
    devices::ParamRow row;
    row.id = p.index;
    row.value = p.value;
    row.name = p.id;
    row.display = p.display;
    for (std::size_t k = 0; k < p.choices.size(); ++k) {
        // Choice k sits at k / steps, the same grid settle uses, so picking an option stores
        // exactly that value. The test on steps avoids a division by zero and puts the choices of
        // a stepless parameter at 0.
        const double value = p.steps > 0 ? static_cast<double>(k) / static_cast<double>(p.steps) : 0.0;
        row.options.push_back({p.choices[k], value});
    }
    return row;
}

// The pointer is borrowed from the session's map. set_device_params replaces the entry, so don't
// keep the pointer across a call to it.
const plugins::PluginReading* reading_of(const Session& s, DeviceId device) {
    const auto found = s.device_readings.find(device);
    return found == s.device_readings.end() ? nullptr : found->second.get();
}

// Decides only which parameters get rows; param_drag and set_device_param look a parameter up by
// id without calling it.
bool listable(const plugins::PluginParam& p) { return !p.is_bypass && !p.read_only; }

devices::ParamRow hosted_row(const devices::HostedPlugin& hosted, const plugins::PluginReading& reading,
                             const plugins::PluginParam& p) {
    devices::ParamRow row;
    row.id = p.id;
    row.name = p.name;
    // A value stored in the device wins over the default from the reading.
    if (const auto* stored = hosted.stored(p.id)) {
        row.value = stored->normalized;
    } else {
        row.value = p.default_value;
    }
    // Text in the reading comes first, then text worked out from the row's value, and a dash only
    // when there is no value either.
    if (const auto shown = reading.displays.find(p.id); shown != reading.displays.end()) {
        row.display = shown->second;
    } else if (row.value) {
        row.display = p.fallback_display(*row.value);
    } else {
        row.display = "\u2014";
    }
    // Both ends of the range count, so 3 steps need 4 labels, placed at 0, 1/3, 2/3 and 1. Where
    // the count differs, labels could land on the wrong values, so no options are offered. The
    // limit of 63 steps keeps a list to 64 options.
    if (p.steps >= 1 && p.steps <= 63 && p.value_labels.size() == static_cast<std::size_t>(p.steps) + 1) {
        for (std::size_t k = 0; k < p.value_labels.size(); ++k)
            row.options.push_back({p.value_labels[k], static_cast<double>(k) / static_cast<double>(p.steps)});
    }
    return row;
}

}  // namespace

EditRefusal no_such_param(DeviceId device, plugins::ParamId param) {
    return EditRefusal::rejected_named(
        "SetPluginParam",
        fmt::format("device {} has no parameter {} \u2014 read the device and pass a `ref` it printed",
                    device, param));
}

// The second result counts the parameters that could be listed, not the rows returned, so a caller
// can tell how many the limit held back. An unknown device and a hosted plug-in without a reading
// both give no rows and a count of 0.
std::pair<std::vector<devices::ParamRow>, std::size_t> Session::param_rows(DeviceId device,
                                                                           std::size_t limit) const {
    const devices::Device* d = this->device(device);
    if (!d) return {{}, 0};
    std::vector<devices::ParamRow> rows;
    // Moves rows out when it returns, so it can serve only one call; each branch using it returns
    // its result at once.
    const auto natives = [&](const std::vector<devices::NativeParam>& params, std::size_t cap) {
        for (std::size_t i = 0; i < params.size() && i < cap; ++i) rows.push_back(native_row(params[i]));
        return std::make_pair(std::move(rows), params.size());
    };
    if (const auto* sampler = std::get_if<devices::NativeSampler>(&d->kind)) {
        const auto params = sampler->params();
        // Passing the full size as the cap lists every sampler parameter, whatever limit the
        // caller gave.
        return natives(params, params.size());
    }
    if (const auto* synth = std::get_if<devices::NativeSynth>(&d->kind))
        return natives(synth->params(), limit);
    if (const auto* processor = d->event_processor()) return natives(processor->params(), limit);
    if (const devices::HostedPlugin* hosted = d->hosted()) {
        const plugins::PluginReading* r = reading_of(*this, device);
        if (!r) return {{}, 0};
        std::size_t total = 0;
        for (const auto& p : r->params) {
            if (!listable(p)) continue;
            // Counting goes on past the limit: with 8 listable parameters and a limit of 5, the
            // first 5 get rows and the total is 8.
            if (total++ < limit) rows.push_back(hosted_row(*hosted, *r, p));
        }
        return {std::move(rows), total};
    }
    // Other devices yield names only. The id is the position in the list, and no value is
    // assigned.
    for (std::size_t i = 0; i < d->params.size() && i < limit; ++i) {
        devices::ParamRow row;
        row.id = i;
        row.name = d->params[i].name;
        row.display = "\u2014";
        rows.push_back(std::move(row));
    }
    return {std::move(rows), d->params.size()};
}

// Five rows at most, except for a sampler, whose rows ignore the limit.
std::vector<devices::ParamRow> Session::device_params(DeviceId device) const {
    return param_rows(device, 5).first;
}

// Only computes the value a drag would reach and stores nothing; set_device_param is what makes
// the edit.
std::optional<double> Session::param_drag(DeviceId device, plugins::ParamId param, double start,
                                          float delta) const {
    if (!std::isfinite(start) || !std::isfinite(delta)) return std::nullopt;
    const devices::Device* d = this->device(device);
    if (!d) return std::nullopt;
    // The travel's share of the range in 32-bit floating point, added to the start in 64-bit.
    const double v = std::clamp(start + static_cast<double>(delta / 180.0f), 0.0, 1.0);
    // A travel of 180 covers the whole range. From 0.5, a delta of 45 adds 0.25 and gives 0.75; a
    // parameter with 3 steps then settles 2.25 to 2, which is 2/3.
    if (const auto native = d->native_param(param)) {
        const auto previewed = d->preview_native_param(param, settle(v, native->steps));
        if (!previewed) return std::nullopt;
        return previewed->value;
    }
    const plugins::PluginReading* r = reading_of(*this, device);
    const plugins::PluginParam* p = r ? r->param(param) : nullptr;
    if (!p) return std::nullopt;
    return settle(v, p->steps);
}

std::expected<std::string, EditRefusal> Session::set_device_param(DeviceId device, plugins::ParamId param,
                                                                  std::optional<double> value,
                                                                  std::uint64_t at,
                                                                  gui::Context<Session>& cx) {
    constexpr std::string_view op = "SetPluginParam";
    const auto track = device_track(device);
    if (!track)
        return std::unexpected(EditRefusal::rejected_named(std::string(op), "no device here by that id"));
    // Clamping would keep a value that is not a number, and it cannot be stored.
    if (value && std::isnan(*value)) return std::unexpected(EditRefusal::rejected(std::string(op)));
    // Neither pointer is tested here: both rely on device_track having just found the track that
    // holds this device.
    const devices::Device* d = this->track(*track)->chain.device(device);
    std::int64_t steps = 0;
    if (std::holds_alternative<devices::NativeSampler>(d->kind) ||
        std::holds_alternative<devices::NativeSynth>(d->kind) || d->event_processor()) {
        const auto native = d->native_param(param);
        if (!native) return std::unexpected(no_such_param(device, param));
        steps = native->steps;
    } else if (d->hosted()) {
        const plugins::PluginReading* r = reading_of(*this, device);
        const plugins::PluginParam* p = r ? r->param(param) : nullptr;
        if (!p) return std::unexpected(EditRefusal::rejected_named(std::string(op), std::string(kNotRead)));
        steps = p->steps;
    } else {
        return std::unexpected(EditRefusal::rejected_named(std::string(op), std::string(kNoValues)));
    }
    // An absent value is passed on as it is, and the reducer takes it as a return to the default.
    // A present one is settled before the operation is built, so the history holds the value on
    // the step grid.
    if (value) value = settle(*value, steps);
    return try_apply(op::SetPluginParam{value, *track, device, param}, at, cx);
}

void Session::set_device_params(DeviceId device, plugins::PluginReading reading, gui::Context<Session>& cx) {
    // The whole reading is replaced, not merged. It is shared as const, so a holder of the
    // previous pointer keeps an unchanged reading. This writes to the session directly and adds no
    // undo step.
    device_readings.insert_or_assign(device,
                                     std::make_shared<const plugins::PluginReading>(std::move(reading)));
    cx.notify();
}

}  // namespace velmora
