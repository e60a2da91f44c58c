/*
 * Gives the built-in instruments a numbered list of normalized parameters and changes them by id,
 * while a hosted plug-in keeps a list of stored values that may lack an id. The built-in lists are
 * made afresh from the settings fields on each request. A setter finds the id in that list, turns
 * the 0..1 value back into the field's own unit and returns the reading from before. Device and
 * Chain pick the kind out of the variant and pass the call on: previews work on a copy, Chain
 * changes the device itself.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/devices/device.hpp"
#include "model/events/ladder.hpp"

namespace velmora::devices {
namespace {

using effects::percent_text;

constexpr std::array<std::string_view, 4> kOscNames{"sine", "triangle", "saw", "square"};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Needed before clamp01, because std::clamp hands a NaN straight back. An infinity also becomes 0
// here, not the nearer end of the range.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

NativeParam param(std::string name, std::uint64_t id, double value, std::string display, std::uint32_t steps,
                  std::vector<std::string> choices = {}) {
    // The braces follow the field order of NativeParam, not the argument order. Name and display
    // are both strings, so swapping them would still compile.
    return NativeParam{std::move(choices), std::move(name), std::move(display), id, value, steps};
}

// Returns a copy, since the list from params() is a temporary that is gone after the call.
template <class Settings>
std::optional<NativeParam> find_param(const Settings& s, std::uint64_t id) {
    for (auto& p : s.params())
        if (p.index == id) return p;
    return std::nullopt;
}

// The value a setter stores: the given value clamped to 0..1, or the factory
// value when no value, or a value that is not a number, is given.
template <class Settings>
double value_to_store(std::uint64_t id, std::optional<double> given) {
    if (given && !std::isnan(*given)) return clamp01(*given);
    // Dereferenced without a check: the setters have already found the id in params(), which lists
    // the same ids for a default-built Settings.
    return find_param(Settings{}, id)->value;
}

// Callers pass a v within 0..1 and at most 127 for times, so the product fits in eight bits.
std::uint8_t rounded_u8(double v, double times) { return num::round_to<std::uint8_t>(v * times); }

}  // namespace

// Stepped entries are divided by their step count, so that set_param can multiply back: osc 2
// reads 2 / 3 = 0.667 and is stored from 0.667 * 3 = 2. Out-of-range fields are limited in the
// reading while the fields themselves stay as they are.
std::vector<NativeParam> NativeSynth::params() const {
    // The shape indexes kOscNames, so an osc above 3 is read as 3, the last name.
    const std::uint8_t shape = std::min<std::uint8_t>(osc, 3);
    const double c = clamp01(finite_or_zero(cutoff));
    const double r = clamp01(finite_or_zero(resonance));
    const double a = clamp01(finite_or_zero(amp_env));
    const int v = std::clamp<int>(voices, 1, 32);
    return {
        param("osc", 0, shape / 3.0, std::string(kOscNames[shape]), 3, {kOscNames.begin(), kOscNames.end()}),
        param("cutoff", 1, c, percent_text(c), 0), param("resonance", 2, r, percent_text(r), 0),
        param("amp env", 3, a, percent_text(a), 0),
        param("voices", 4, (v - 1) / 31.0, fmt::format("{}", v), 31)};
}

// The ids here must match those in params(). An unknown id returns nothing and changes nothing;
// otherwise the result is the earlier value as params() showed it, which can differ from a raw
// field that was out of range.
std::optional<double> NativeSynth::set_param(std::uint64_t id, std::optional<double> given) {
    const auto before = find_param(*this, id);
    if (!before) return std::nullopt;
    const double v = value_to_store<NativeSynth>(id, given);
    switch (id) {
        case 0: osc = rounded_u8(v, 3.0); break;
        case 1: cutoff = v; break;
        case 2: resonance = v; break;
        case 3: amp_env = v; break;
        // Voices count from 1 while steps count from 0: 0 gives 1 voice and 1.0 gives 31 + 1 = 32.
        case 4: voices = static_cast<std::uint8_t>(rounded_u8(v, 31.0) + 1); break;
    }
    return before->value;
}

// Keys are shown by name and normalized over 127, so key 64 reads 64 / 127 = 0.504 and set_param
// rounds 0.504 * 127 back to 64.
std::vector<NativeParam> NativeSampler::params() const {
    return {param("start", 0, start, percent_text(start), 0),
            param("loop", 1, loop_point, percent_text(loop_point), 0),
            param("filter", 2, filter, percent_text(filter), 0),
            param("amp env", 3, amp_env, percent_text(amp_env), 0),
            param("low", 4, key_low / 127.0, key_name(key_low), 127),
            param("high", 5, key_high / 127.0, key_name(key_high), 127),
            param("root", 6, root / 127.0, key_name(root), 127),
            param("voices", 7, (std::max<int>(voices, 1) - 1) / 31.0, fmt::format("{}", voices), 31)};
}

std::optional<double> NativeSampler::set_param(std::uint64_t id, std::optional<double> given) {
    const auto before = find_param(*this, id);
    if (!before) return std::nullopt;
    const double v = value_to_store<NativeSampler>(id, given);
    // Computed for any id, but used by the three key cases alone.
    const std::uint8_t k = rounded_u8(v, 127.0);
    switch (id) {
        case 0: start = v; break;
        case 1: loop_point = v; break;
        case 2: filter = v; break;
        case 3: amp_env = v; break;
        // The low key stops at the high key and the high key at the low one, so an ordered pair
        // stays ordered. With key_high 60, a value of 1.0 gives k = 127 and stores 60. A reset to
        // the factory key passes the same limit.
        case 4: key_low = std::min(k, key_high); break;
        case 5: key_high = std::max(k, key_low); break;
        case 6: root = k; break;
        case 7: voices = static_cast<std::uint8_t>(rounded_u8(v, 31.0) + 1); break;
    }
    return before->value;
}

// The stored values are kept sorted by id, but a list read from a document may
// not be: the entry for an id is looked for by a plain search, the first one
// counting, and a new entry still goes to its sorted place.
const ParamValue* HostedPlugin::stored(ParamId wanted) const {
    auto it =
        std::find_if(params.begin(), params.end(), [wanted](const ParamValue& p) { return p.id == wanted; });
    // Points into params, so an insertion or removal by set_param can leave it dangling.
    return it != params.end() ? &*it : nullptr;
}

// Returns the value stored before, or nothing when the id had none; an empty result is therefore
// no sign of failure. A finite value is stored as given, without a clamp to 0..1.
std::optional<double> HostedPlugin::set_param(ParamId param, std::optional<double> value) {
    // A value that is not a finite number cannot be stored (the document could not
    // hold it); it counts as no value.
    const bool store = value && std::isfinite(*value);
    auto it =
        std::find_if(params.begin(), params.end(), [param](const ParamValue& p) { return p.id == param; });
    if (it != params.end()) {
        // Read before the erase below, which invalidates the iterator.
        const double old = it->normalized;
        if (store) {
            it->normalized = *value;
        } else {
            params.erase(it);
        }
        return old;
    }
    if (store) {
        // Before the first larger id: the sorted place in a sorted list.
        auto at =
            std::find_if(params.begin(), params.end(), [param](const ParamValue& p) { return p.id > param; });
        // With ids 2, 5 and 9, id 7 goes in before 9. When no larger id exists, the place is the
        // end and the value is appended.
        params.insert(at, ParamValue{param, *value});
    }
    return std::nullopt;
}

// Kinds other than the three tested here, hosted plug-ins among them, have no native parameters
// and give nothing.
std::optional<NativeParam> Device::native_param(std::uint64_t param) const {
    if (const auto* s = std::get_if<NativeSampler>(&kind)) return find_param(*s, param);
    if (const auto* s = std::get_if<NativeSynth>(&kind)) return find_param(*s, param);
    if (const auto* p = std::get_if<NativeEventProcessor>(&kind)) return p->param(param);
    return std::nullopt;
}

// Sets the value on a copy and reads it back, so the result shows the rounding and limits a real
// change would meet, while the device stays as it was. For a synth's voices, 0.4 gives 0.4 * 31 =
// 12.4, hence 13 voices, and reads back as 12 / 31 = 0.387.
std::optional<NativeParam> Device::preview_native_param(std::uint64_t param, double value) const {
    return std::visit(
        [&](const auto& k) -> std::optional<NativeParam> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, NativeSampler> || std::is_same_v<K, NativeSynth> ||
                          std::is_same_v<K, NativeEventProcessor>) {
                K copy = k;
                if (!copy.set_param(param, value)) return std::nullopt;
                if constexpr (std::is_same_v<K, NativeEventProcessor>) {
                    return copy.param(param);
                } else {
                    return find_param(copy, param);
                }
            } else {
                return std::nullopt;
            }
        },
        kind);
}

// Returns the readings before and after the change. The second can differ from the value asked
// for, because it is read back after rounding and limiting. An unknown device, an unknown id or a
// kind without native parameters gives nothing.
std::optional<std::pair<double, double>> Chain::set_native_param(DeviceId id, std::uint64_t param_id,
                                                                 std::optional<double> value) {
    Device* d = device_mut(id);
    if (!d) return std::nullopt;
    return std::visit(
        [&](auto& k) -> std::optional<std::pair<double, double>> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, NativeSampler> || std::is_same_v<K, NativeSynth> ||
                          std::is_same_v<K, NativeEventProcessor>) {
                auto before = k.set_param(param_id, value);
                if (!before) return std::nullopt;
                std::optional<NativeParam> after;
                if constexpr (std::is_same_v<K, NativeEventProcessor>) {
                    after = k.param(param_id);
                } else {
                    after = find_param(k, param_id);
                }
                return std::pair<double, double>{*before, after->value};
            } else {
                return std::nullopt;
            }
        },
        d->kind);
}

// The outer optional tells whether a sampler was found, the inner one holds its earlier source. A
// sampler that had no source thus returns a filled outer optional around an empty one. Passing no
// source clears it.
std::optional<std::optional<AssetId>> Chain::set_sampler_source(DeviceId id, std::optional<AssetId> source) {
    Device* d = device_mut(id);
    if (!d) return std::nullopt;
    auto* s = std::get_if<NativeSampler>(&d->kind);
    if (!s) return std::nullopt;
    return std::exchange(s->source, source);
}

}  // namespace velmora::devices
