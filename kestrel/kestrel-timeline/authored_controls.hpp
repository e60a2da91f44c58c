// Authored control values of the engine timeline: constants or keyframe lists, the clip and track
// mixer controls they aim at, and the writes that tracks, clips and filters carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {

struct ClipControlPoint {
    ControlValue value;
    Timestamp at;

    friend bool operator==(const ClipControlPoint&, const ClipControlPoint&) = default;
};

// A constant for all time, or keyframes in the order given.
struct AuthoredValue {
    struct Constant {
        ControlValue value;
        friend bool operator==(const Constant&, const Constant&) = default;
    };
    struct Keyframes {
        std::vector<ClipControlPoint> points;
        friend bool operator==(const Keyframes&, const Keyframes&) = default;
    };
    std::variant<Constant, Keyframes> value;

    // Defined in the source file, where the variant's constructors are instantiated once.
    static AuthoredValue constant(ControlValue v);
    static AuthoredValue keyframes(std::vector<ClipControlPoint> points);
    const ControlValue* as_constant() const noexcept {
        auto* c = std::get_if<Constant>(&value);
        return c ? &c->value : nullptr;
    }
    const std::vector<ClipControlPoint>* as_keyframes() const noexcept {
        auto* k = std::get_if<Keyframes>(&value);
        return k ? &k->points : nullptr;
    }

    // The value at a time: a constant is itself; keyframes are built into a control set (their
    // errors pass through) and queried, holding or blending linearly between points.
    KestrelResult<EvaluatedValue> evaluate_at(const Timestamp& t, std::string_view label) const;

    friend bool operator==(const AuthoredValue&, const AuthoredValue&) = default;
};

// One control of the audio mixer input a clip or track feeds.
struct MixerControl {
    enum class Kind : std::uint8_t { AudioGain, AudioMute, AudioSolo, AudioRoutingCell };
    Kind kind = Kind::AudioGain;
    std::uint32_t source_lane = 0;           // AudioRoutingCell only
    std::uint32_t destination_position = 0;  // AudioRoutingCell only

    static MixerControl gain() { return {Kind::AudioGain, 0, 0}; }
    static MixerControl mute() { return {Kind::AudioMute, 0, 0}; }
    static MixerControl solo() { return {Kind::AudioSolo, 0, 0}; }
    static MixerControl routing_cell(std::uint32_t source_lane, std::uint32_t destination_position) {
        return {Kind::AudioRoutingCell, source_lane, destination_position};
    }

    // "AudioGain", ..., "AudioRoutingCell { source_lane: 0, destination_position: 9 }"
    std::string debug() const;

    // The control's address on the "audio_mixer" root: the "input" nest at `input` (0 for a clip
    // control, the track's lane for a track control), then for a routing cell the "lane" nest at
    // source_lane; the control "master", "mute", "solo" or "coefficient" (at destination_position).
    // Fails with InternalError when the mixer's identifiers are not registered.
    KestrelResult<ControlAddress> get_control_address(std::uint32_t input = 0) const;
    // The control id a value is checked against: the address's control.
    KestrelResult<ControlId> get_control_key() const;

    // Aims at the same control: equal kinds and, for a routing cell, equal lane and position.
    friend bool operator==(const MixerControl& a, const MixerControl& b) noexcept {
        if (a.kind != b.kind) return false;
        if (a.kind != Kind::AudioRoutingCell) return true;
        return a.source_lane == b.source_lane && a.destination_position == b.destination_position;
    }
};

using ClipControl = MixerControl;
using TrackControl = MixerControl;

struct ClipControlWrite {
    ClipControl control;
    AuthoredValue value;

    // Checks the value against the control's declared kind ("ClipControl::{}" in messages).
    static KestrelResult<ClipControlWrite> create(ClipControl control, AuthoredValue value);

    friend bool operator==(const ClipControlWrite&, const ClipControlWrite&) = default;
};

struct TrackControlWrite {
    TrackControl control;
    AuthoredValue value;

    // Checks the value against the control's declared kind ("TrackControl::{}" in messages).
    static KestrelResult<TrackControlWrite> create(TrackControl control, AuthoredValue value);

    friend bool operator==(const TrackControlWrite&, const TrackControlWrite&) = default;
};

struct ControlWrite {
    ControlAddress address;
    AuthoredValue value;

    // Validates the address (its error unchanged), then the value against the addressed control.
    static KestrelResult<ControlWrite> create(ControlAddress address, AuthoredValue value);

    friend bool operator==(const ControlWrite&, const ControlWrite&) = default;
};

namespace authoring_controls {

// An empty keyframe set, or a value whose kind differs from the control's registered default, is
// InvalidControlValue. Controls without a default take any kind.
KestrelResult<void> ensure_value_authorable(std::string_view label, const ControlId& control,
                                            const AuthoredValue& value);

}  // namespace authoring_controls

namespace authoring {

// What set_authored_control replaced: the earlier write and its former position.
template <class Write>
using ReplacedControl = std::optional<std::pair<std::size_t, Write>>;

// Keeps one write per control: the write aiming at the same control is removed, and the new one
// appended; returns what was removed, for revert_authored_control.
ReplacedControl<ClipControlWrite> set_authored_control(std::vector<ClipControlWrite>& list,
                                                       ClipControlWrite write);
ReplacedControl<TrackControlWrite> set_authored_control(std::vector<TrackControlWrite>& list,
                                                        TrackControlWrite write);
ReplacedControl<ControlWrite> set_authored_control(std::vector<ControlWrite>& list, ControlWrite write);

// Undoes the set that returned `replaced`: the list is exactly as before it.
void revert_authored_control(std::vector<ClipControlWrite>& list, ReplacedControl<ClipControlWrite> replaced);
void revert_authored_control(std::vector<TrackControlWrite>& list,
                             ReplacedControl<TrackControlWrite> replaced);
void revert_authored_control(std::vector<ControlWrite>& list, ReplacedControl<ControlWrite> replaced);

}  // namespace authoring
}  // namespace kestrel
