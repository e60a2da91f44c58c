// Authored control values of the engine timeline: constants or keyframe lists, the clip and track
// mixer controls they aim at, and the writes that tracks, clips and filters carry.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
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

    static AuthoredValue constant(ControlValue v) { return AuthoredValue{Constant{std::move(v)}}; }
    static AuthoredValue keyframes(std::vector<ClipControlPoint> points) {
        return AuthoredValue{Keyframes{std::move(points)}};
    }
    const ControlValue* as_constant() const noexcept {
        auto* c = std::get_if<Constant>(&value);
        return c ? &c->value : nullptr;
    }
    const std::vector<ClipControlPoint>* as_keyframes() const noexcept {
        auto* k = std::get_if<Keyframes>(&value);
        return k ? &k->points : nullptr;
    }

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

    friend bool operator==(const ClipControlWrite&, const ClipControlWrite&) = default;
};

struct TrackControlWrite {
    TrackControl control;
    AuthoredValue value;

    friend bool operator==(const TrackControlWrite&, const TrackControlWrite&) = default;
};

struct ControlWrite {
    ControlAddress address;
    AuthoredValue value;

    friend bool operator==(const ControlWrite&, const ControlWrite&) = default;
};

}  // namespace kestrel
