/*
 * Turns a nest of controls into the text lines that label a node's box. append_control_lines walks
 * the children in key order, recursing into nested nests with a longer dotted prefix and gathering
 * neighbouring sets of one identifier into a group. A group becomes a single array line when it is
 * indexed, gap-free and constant throughout; otherwise each non-empty set gets its own line, with
 * keyframes joining the points of a set that varies. Nothing is kept between calls: results go
 * only to the caller's vector.
 */
#include "kestrel/kestrel-node-graph/control_lines.hpp"

#include <fmt/format.h>

#include "kestrel/kestrel-core/control_ids.hpp"

namespace kestrel {

namespace {

std::string prefixed(std::string_view prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : fmt::format("{}.{}", prefix, name);
}

// The lone point must sit at tick 0: a single point at another tick is drawn as a keyframe, so its
// time stays visible.
bool is_constant(const ControlSet& set) {
    return set.points().size() == 1 && set.points().begin()->first == 0;
}

// Whether the value interpolates linearly towards the next point.
bool ramps(const ControlValue& value) {
    return value.is_numeric() && value.interpolation() == Interpolation::Linear;
}

std::string keyframes(const ControlSet& set) {
    std::string out;
    const ControlValue* previous = nullptr;
    for (const auto& [tick, value] : set.points()) {
        if (previous) out += ramps(*previous) ? "->" : "--";
        out += fmt::format("{}@{}", render_control_value(value), format_ticks_ms(tick, set.timebase()));
        previous = &value;
    }
    return out;
}

}  // namespace

std::string format_ticks_ms(std::int64_t ticks, const Timebase& timebase) {
    // The product is formed in 128 bits because ticks times 1000 could overflow 64. With one tick
    // per sample and 48000 ticks per second, 24000 ticks give 24000000 / 48000 = "500.00".
    const __int128 product = static_cast<__int128>(ticks) * timebase.ticks_per_sample * 1000;
    const double ms = static_cast<double>(product) / static_cast<double>(timebase.ticks_per_second);
    return fmt::format("{:.2f}", ms);
}

std::string render_control_value(const ControlValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ControlValue::Float>) {
                return fmt::format("{:.2f}", v.value);
            } else if constexpr (std::is_same_v<T, ControlValue::Rational>) {
                return fmt::format("{}/{}", v.value.numerator(), v.value.denominator());
            } else if constexpr (std::is_same_v<T, ControlValue::Bool>) {
                return v.value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, ControlValue::Text>) {
                return v.value;
            } else {
                return fmt::format("{}", v.value);
            }
        },
        value.payload());
}

void append_control_lines(const ControlNest& nest, std::string_view prefix, std::vector<std::string>& lines) {
    const auto& children = nest.children();
    for (auto it = children.begin(); it != children.end();) {
        const ControlSlotId& key = it->first;
        if (it->second.nest() != nullptr) {
            if (const ControlNest* nested = nest.query_nest(ControlNestId{key}))
                append_control_lines(*nested, prefixed(prefix, key.display()), lines);
            ++it;
            continue;
        }
        // A group: this set key and the set keys right after it with the same identifier.
        std::vector<ControlId> group;
        auto end = it;
        while (end != children.end() && end->second.nest() == nullptr && end->first.uuid == key.uuid) {
            group.push_back(ControlId{end->first});
            ++end;
        }
        // Moves past the group before it is rendered, so the array path can continue the loop
        // without meeting the same keys again.
        it = end;

        const auto token = query_control_token(key.uuid);
        bool array = token && token->second == IdKind::Indexed;
        std::vector<std::string> constants;
        // Indexes must run 0, 1, 2 without a gap, as the array line shows no index; 0, 1, 3 falls
        // back to one line per control.
        for (std::size_t k = 0; array && k < group.size(); ++k) {
            const ControlSet* set = nest.query_set(group[k]);
            if (group[k].index != k || set == nullptr || !is_constant(*set)) {
                array = false;
                break;
            }
            constants.push_back(render_control_value(set->points().begin()->second));
        }
        if (array) {
            lines.push_back(
                fmt::format("{}[] = [{}]", prefixed(prefix, token->first), fmt::join(constants, ", ")));
            continue;
        }
        for (const ControlId& id : group) {
            const ControlSet* set = nest.query_set(id);
            if (set == nullptr || set->points().empty()) continue;
            const std::string text =
                is_constant(*set) ? render_control_value(set->points().begin()->second) : keyframes(*set);
            lines.push_back(fmt::format("{} = {}", prefixed(prefix, id.display()), text));
        }
    }
}

}  // namespace kestrel
