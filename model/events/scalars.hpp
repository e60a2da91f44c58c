// The scalar values of event sequences: note ids, voices, levels and pitches.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// Unique within one sequence.
struct NoteId {
    std::uint64_t value = 0;
    constexpr NoteId() = default;
    constexpr explicit NoteId(std::uint64_t v) : value(v) {}
    friend constexpr auto operator<=>(NoteId, NoteId) = default;
    // Log form: NoteId(7).
    std::string debug() const;
};

struct VoiceId {
    std::uint8_t value = 0;
    constexpr VoiceId() = default;
    constexpr explicit VoiceId(std::uint8_t v) : value(v) {}
    friend constexpr auto operator<=>(VoiceId, VoiceId) = default;
    // Log form: VoiceId(0).
    std::string debug() const;
};

// A level 0..65535 (full scale) for velocities and control values.
struct Level {
    static constexpr std::uint16_t full = 65535;

    std::uint16_t value = 0;
    constexpr Level() = default;
    constexpr explicit Level(std::uint16_t v) : value(v) {}
    friend constexpr auto operator<=>(Level, Level) = default;

    // min(v, 127) * 65535 / 127 in integer arithmetic.
    static Level from_midi(std::uint8_t v);
    // x held to 0..1 times 65535, rounded half away from zero; NaN gives 0.
    static Level from_normalized(float x);

    // The level as a fraction of full scale: value / 65535 in single precision.
    constexpr float normalized() const noexcept { return static_cast<float>(value) / 65535.0f; }

    // Log form: Level(52428).
    std::string debug() const;
};

struct Pitch {
    // The widest detune a note keeps: eight octaves either way.
    static constexpr std::int16_t max_cents = 9600;

    std::uint8_t semitone = 0;  // a MIDI key number when 0..127
    std::int16_t cents = 0;

    // c held to -max_cents..max_cents.
    static constexpr std::int16_t clamp_cents(std::int32_t c) noexcept {
        return static_cast<std::int16_t>(c < -max_cents ? -max_cents : c > max_cents ? max_cents : c);
    }

    friend constexpr bool operator==(Pitch, Pitch) = default;

    // The MIDI key, absent above 127; cents are ignored.
    std::optional<std::uint8_t> key() const;
    // semitone + round(cents / 100), held to 0..127.
    std::uint8_t nearest_key() const;

    // Log form: Pitch { semitone: 60, cents: 0 }.
    std::string debug() const;
};

}  // namespace velmora
