/*
 * Converts levels and pitches between their stored integers and MIDI keys or fractions, holding
 * input to its range except in Pitch::key, which returns nothing above 127.
 */
#include "model/events/scalars.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace velmora {

std::string NoteId::debug() const { return fmt::format("NoteId({})", value); }
std::string VoiceId::debug() const { return fmt::format("VoiceId({})", value); }
std::string Level::debug() const { return fmt::format("Level({})", value); }

Level Level::from_midi(std::uint8_t v) {
    std::uint32_t m = std::min<std::uint32_t>(v, 127);
    // 64 gives 64 * 65535 / 127 = 33025 with the remainder dropped, and 127 gives exactly 65535.
    return Level{static_cast<std::uint16_t>(m * 65535u / 127u)};
}

Level Level::from_normalized(float x) {
    // Only NaN differs from itself; std::clamp would let it through to the rounding.
    if (x != x) return Level{0};
    float clamped = std::clamp(x, 0.0f, 1.0f);
    std::uint32_t v = num::round_to<std::uint32_t>(clamped * 65535.0f);
    return Level{static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535))};
}

std::optional<std::uint8_t> Pitch::key() const {
    if (semitone > 127) return std::nullopt;
    return semitone;
}

std::uint8_t Pitch::nearest_key() const {
    std::int64_t shift = num::round_to<std::int64_t>(static_cast<float>(cents) / 100.0f);
    // Semitone 60 with 160 cents shifts by 2 and gives 62.
    std::int64_t k = std::clamp<std::int64_t>(semitone + shift, 0, 127);
    return static_cast<std::uint8_t>(k);
}

std::string Pitch::debug() const {
    return fmt::format("Pitch {{ semitone: {}, cents: {} }}", semitone, cents);
}

}  // namespace velmora
