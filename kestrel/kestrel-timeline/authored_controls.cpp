/*
 * Checks control values authored on clips, on tracks or at full addresses, and keeps them in lists
 * that hold one write per control. A mixer control is first resolved through the registered
 * identifiers to an address, whose control part decides which value types are accepted. The create
 * functions return a write only after that check, and set_authored_control then puts it in a list
 * and hands back what it displaced. Passing that result to revert_authored_control undoes the
 * change, which works only while the write is still the last in its list.
 */
#include "kestrel/kestrel-timeline/authored_controls.hpp"

#include <fmt/format.h>

#include "kestrel/kestrel-core/control_ids.hpp"
#include "kestrel/kestrel-timeline/control_sets.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kMixerRootToken = "audio_mixer";

// Looks a token up under the mixer's root and keeps only the identifier from the pair found. The
// error carries the name of get_control_address, the function that calls this.
KestrelResult<Uuid> mixer_id(const Uuid& root, std::string_view token) {
    if (auto found = query_control_uuid(root, token)) return found->first;
    return std::unexpected(KESTREL_ERROR(
        InternalError, "kestrel_timeline::authoring_controls::MixerControl::get_control_address",
        fmt::format("the audio mixer's identifier '{}' is not registered", token)));
}

// Shared by the clip and track writes. The prefix only shapes the label in error messages, such as
// "TrackControl::AudioGain"; the check itself rests on the control's key.
template <class Write, class Control>
KestrelResult<Write> create_mixer_write(std::string_view prefix, Control control, AuthoredValue value) {
    auto key = control.get_control_key();
    if (!key) return std::unexpected(key.error());
    const std::string label = fmt::format("{}::{}", prefix, control.debug());
    if (auto checked = authoring_controls::ensure_value_authorable(label, *key, value); !checked)
        return std::unexpected(checked.error());
    return Write{control, std::move(value)};
}

// Takes out the first write for the same control and appends the new one, returning the old write
// with its index. With [gain, mute, solo], a new mute gives [gain, solo, mute'] and returns (1,
// mute). If nothing matched, the result is empty.
template <class Write, class Same>
authoring::ReplacedControl<Write> set_in_list(std::vector<Write>& list, Write write, Same same) {
    authoring::ReplacedControl<Write> replaced;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!same(list[i], write)) continue;
        // The old write is moved out before the erase, which would destroy it. One match is
        // enough, since lists built through this function never hold two.
        replaced.emplace(i, std::move(list[i]));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    list.push_back(std::move(write));
    return replaced;
}

// Undoes the latest set_in_list: [gain, solo, mute'] loses its last entry and gets mute back at
// index 1, giving [gain, mute, solo]. Several changes must be undone newest first, as the entry
// removed is simply the last one.
template <class Write>
void revert_in_list(std::vector<Write>& list, authoring::ReplacedControl<Write> replaced) {
    if (!list.empty()) list.pop_back();
    if (replaced) {
        // The index is capped at the list's size so that the insert stays in range even if the
        // list has become shorter.
        const std::size_t at = std::min(replaced->first, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(replaced->second));
    }
}

}  // namespace

// The routing cell leaves the switch to be formatted with its two indices, as in "AudioRoutingCell
// { source_lane: 0, destination_position: 1 }"; doubled braces print as single ones.
std::string MixerControl::debug() const {
    switch (kind) {
        case Kind::AudioGain: return "AudioGain";
        case Kind::AudioMute: return "AudioMute";
        case Kind::AudioSolo: return "AudioSolo";
        case Kind::AudioRoutingCell: break;
    }
    return fmt::format("AudioRoutingCell {{ source_lane: {}, destination_position: {} }}", source_lane,
                       destination_position);
}

// Builds the path from the mixer root through the input to the control. A routing cell adds a lane
// level: input 2, source lane 1 and destination 0 give input/2, lane/1, coefficient/0. An
// unregistered token at any step returns an error and no partial address.
KestrelResult<ControlAddress> MixerControl::get_control_address(std::uint32_t input) const {
    auto root = query_root_uuid(kMixerRootToken);
    if (!root)
        return std::unexpected(KESTREL_ERROR(
            InternalError, "kestrel_timeline::authoring_controls::MixerControl::get_control_address",
            fmt::format("the control root '{}' is not registered", kMixerRootToken)));
    auto input_id = mixer_id(*root, "input");
    if (!input_id) return std::unexpected(input_id.error());
    ControlAddress address;
    address.root = ControlRootId{*root};
    address.nests.push_back(ControlNestId{{*input_id, input}});
    // These defaults are the gain's address, so its case changes nothing. Only a routing cell uses
    // an index other than zero.
    std::string_view control = "master";
    std::uint32_t index = 0;
    switch (kind) {
        case Kind::AudioGain: break;
        case Kind::AudioMute: control = "mute"; break;
        case Kind::AudioSolo: control = "solo"; break;
        case Kind::AudioRoutingCell: {
            auto lane = mixer_id(*root, "lane");
            if (!lane) return std::unexpected(lane.error());
            address.nests.push_back(ControlNestId{{*lane, source_lane}});
            control = "coefficient";
            index = destination_position;
            break;
        }
    }
    auto control_id = mixer_id(*root, control);
    if (!control_id) return std::unexpected(control_id.error());
    address.control = ControlId{{*control_id, index}};
    return address;
}

// Input 0 is as good as any, because the input goes into the nests and never into the control
// part. The source lane is absent from the key too, so cells that differ only in lane share one
// key.
KestrelResult<ControlId> MixerControl::get_control_key() const {
    auto address = get_control_address(0);
    if (!address) return std::unexpected(address.error());
    return address->control;
}

KestrelResult<ClipControlWrite> ClipControlWrite::create(ClipControl control, AuthoredValue value) {
    return create_mixer_write<ClipControlWrite>("ClipControl", control, std::move(value));
}

KestrelResult<TrackControlWrite> TrackControlWrite::create(TrackControl control, AuthoredValue value) {
    return create_mixer_write<TrackControlWrite>("TrackControl", control, std::move(value));
}

// The address is validated before its control is used to check the value, and it is moved into the
// write only after both checks have read it.
KestrelResult<ControlWrite> ControlWrite::create(ControlAddress address, AuthoredValue value) {
    if (auto valid = validate_address(address); !valid) return std::unexpected(valid.error());
    if (auto checked = authoring_controls::ensure_value_authorable(address.display(), address.control, value);
        !checked)
        return std::unexpected(checked.error());
    return ControlWrite{std::move(address), std::move(value)};
}

AuthoredValue AuthoredValue::constant(ControlValue v) { return AuthoredValue{Constant{std::move(v)}}; }

// Accepts an empty list of points; ensure_value_authorable is what refuses it.
AuthoredValue AuthoredValue::keyframes(std::vector<ClipControlPoint> points) {
    return AuthoredValue{Keyframes{std::move(points)}};
}

// A constant gives the same result at any time. Keyframes are built into a set again on every
// call, so errors in the points surface here, and a set that yields no value is reported as an
// error.
KestrelResult<EvaluatedValue> AuthoredValue::evaluate_at(const Timestamp& t, std::string_view label) const {
    if (const ControlValue* constant = as_constant()) return constant->to_evaluated();
    auto set = build_keyframe_set(*as_keyframes(), label);
    if (!set) return std::unexpected(set.error());
    if (auto evaluated = set->query_value_at(t)) return *evaluated;
    return std::unexpected(
        KESTREL_ERROR(InternalError, "kestrel_timeline::authoring_controls::AuthoredValue::evaluate_at",
                      fmt::format("{}: an authored keyframe set evaluated to no value", label)));
}

namespace authoring_controls {

KestrelResult<void> ensure_value_authorable(std::string_view label, const ControlId& control,
                                            const AuthoredValue& value) {
    constexpr std::string_view kFunction = "kestrel_timeline::authoring_controls::ensure_value_authorable";
    const auto* points = value.as_keyframes();
    // Tested first because the loop below would find no wrong point in an empty set and let it
    // pass.
    if (points != nullptr && points->empty())
        return std::unexpected(KESTREL_ERROR(InvalidControlValue, kFunction,
                                             fmt::format("control '{}' was given an empty keyframe set — a "
                                                         "time-varying value needs at least one point",
                                                         label)));
    const auto refuse = [&](const ControlValue& v) -> bool { return !control.is_value_compatible(v); };
    const ControlValue* wrong = nullptr;
    if (const ControlValue* constant = value.as_constant()) {
        if (refuse(*constant)) wrong = constant;
    } else {
        // A value that is not constant holds keyframes, so points is not null here. The search
        // stops at the first point of the wrong type.
        for (const ClipControlPoint& point : *points)
            if (refuse(point.value)) {
                wrong = &point.value;
                break;
            }
    }
    if (wrong == nullptr) return {};
    // The declared type is shown through the control's default value; the rejected value itself is
    // not printed.
    return std::unexpected(
        KESTREL_ERROR(InvalidControlValue, kFunction,
                      fmt::format("control '{}' was given a value of the wrong type — it declares {}", label,
                                  control.get_default_value().debug())));
}

}  // namespace authoring_controls

namespace authoring {

// Compares whole controls and not their keys, since routing cells from different lanes can share a
// key.
ReplacedControl<ClipControlWrite> set_authored_control(std::vector<ClipControlWrite>& list,
                                                       ClipControlWrite write) {
    return set_in_list(list, std::move(write), [](const ClipControlWrite& a, const ClipControlWrite& b) {
        return a.control == b.control;
    });
}

ReplacedControl<TrackControlWrite> set_authored_control(std::vector<TrackControlWrite>& list,
                                                        TrackControlWrite write) {
    return set_in_list(list, std::move(write), [](const TrackControlWrite& a, const TrackControlWrite& b) {
        return a.control == b.control;
    });
}

// Matches on the full address, so the same control on two inputs keeps two separate writes.
ReplacedControl<ControlWrite> set_authored_control(std::vector<ControlWrite>& list, ControlWrite write) {
    return set_in_list(list, std::move(write),
                       [](const ControlWrite& a, const ControlWrite& b) { return a.address == b.address; });
}

// Expects the result of the matching set_authored_control call. An empty one means the write was
// new, so it is just removed.
void revert_authored_control(std::vector<ClipControlWrite>& list,
                             ReplacedControl<ClipControlWrite> replaced) {
    revert_in_list(list, std::move(replaced));
}

void revert_authored_control(std::vector<TrackControlWrite>& list,
                             ReplacedControl<TrackControlWrite> replaced) {
    revert_in_list(list, std::move(replaced));
}

void revert_authored_control(std::vector<ControlWrite>& list, ReplacedControl<ControlWrite> replaced) {
    revert_in_list(list, std::move(replaced));
}

}  // namespace authoring
}  // namespace kestrel
