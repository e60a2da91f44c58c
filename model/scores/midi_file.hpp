// The mapping of a parsed Standard MIDI File onto imported tracks, and the two
// conversions between MIDI bytes and the model's values that MIDI input shares.
//
// imported_events(format, division, tracks)
//   Pairs note-on and note-off per channel and key, turns controllers, channel
//   pressure and pitch bend into lanes, takes the first tempo and the first usable
//   time signature, and tallies what it changes or leaves out. Never fails; the
//   reader refuses a result without tracks. Format 0 tracks are split by channel.
// narrow_velocity(level)          (level * 127 + 32767) / 65535, at least 1.
// control_from_status(status, data)
//   0xBn: Timbre for controller 74, else Cc; 0xDn: Pressure; 0xEn: Bend with
//   (data2 << 9) | ((data1 & 0x7F) << 2) in 16 bits; the voice is the channel.
//   Absent for any other status or too few data bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "model/scores/imported.hpp"

namespace velmora {

// One timed event of a parsed track; `at` is the sum of the deltas, saturating.
struct MidiEvent {
    struct TrackName {
        std::string text;
        friend bool operator==(const TrackName&, const TrackName&) = default;
    };
    struct ChannelMessage {
        std::uint8_t status = 0x80;  // 0x80..0xEF, running status resolved
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;  // 0 for program change and channel pressure
        friend bool operator==(const ChannelMessage&, const ChannelMessage&) = default;
    };
    struct SetTempo {
        std::uint32_t micros_per_quarter = 0;
        friend bool operator==(const SetTempo&, const SetTempo&) = default;
    };
    struct TimeSignature {
        std::uint8_t numerator = 0;
        std::uint8_t denominator_power = 0;
        friend bool operator==(const TimeSignature&, const TimeSignature&) = default;
    };
    struct Skipped {
        Omission kind = Omission::OtherMeta;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    using Kind = std::variant<TrackName, ChannelMessage, SetTempo, TimeSignature, Skipped>;

    Ticks at{};
    Kind kind;

    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

// One "MTrk" chunk: its events in file order and the tick reading stopped at.
struct ParsedTrack {
    std::vector<MidiEvent> events;
    Ticks end{};

    friend bool operator==(const ParsedTrack&, const ParsedTrack&) = default;
};

ImportedEvents imported_events(std::uint16_t format, std::uint16_t division,
                               std::span<const ParsedTrack> tracks);

std::uint8_t narrow_velocity(Level level);

std::optional<std::tuple<ControlTarget, Level, VoiceId>> control_from_status(
    std::uint8_t status, std::span<const std::uint8_t> data);

}  // namespace velmora
