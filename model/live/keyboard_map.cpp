/*
 * Turns a typed character and an octave into a key number and lays out the pointer piano, with
 * both kinds of key labelled through the same function.
 */
#include "model/live/keyboard_map.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "model/events/ladder.hpp"

namespace velmora::live {

std::string key_label(std::uint8_t key) { return key_name(key); }

std::string KeyboardBinding::label() const { return key_label(pitch); }

std::string PianoKey::label() const { return key_label(pitch.semitone); }

std::optional<KeyboardBinding> KeyboardMap::binding(std::int8_t octave, std::string_view text) {
    if (text.size() != 1) return std::nullopt;
    const auto slot = row.find(text.front());
    if (slot == std::string_view::npos) return std::nullopt;
    // Octaves -1 to 8 give 0 to 120: octave 4 with slot 0 is 60, octave 8 with slot 12 is 120.
    const int pitch = (octave + 1) * 12 + static_cast<int>(slot);
    invariant(pitch >= 0 && pitch <= 127, "keyboard map pitch is in range");
    return KeyboardBinding{std::string(text), static_cast<std::uint8_t>(slot),
                           static_cast<std::uint8_t>(pitch)};
}

std::vector<PianoKey> KeyboardMap::piano_keys(std::int8_t octave) {
    // Octave 4 starts at 48 here, one octave below the computer row's 60.
    const int low = 12 * std::clamp<int>(octave, 0, 7);
    std::vector<PianoKey> keys;
    keys.reserve(37);
    for (int k = low; k <= low + 36; ++k) keys.push_back(PianoKey{Pitch{static_cast<std::uint8_t>(k), 0}});
    return keys;
}

}  // namespace velmora::live
