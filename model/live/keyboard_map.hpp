// The computer-key row and the pointer piano that play notes without a MIDI device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/events/scalars.hpp"

namespace velmora::live {

// One key of the computer-key row "awsedftgyhujk" (slots 0 to 12, C up to the next C).
struct KeyboardBinding {
    std::string key;
    std::uint8_t slot = 0;
    std::uint8_t pitch = 0;  // key number

    // The name of the key's pitch ("C4", "C♯4").
    std::string label() const;

    friend bool operator==(const KeyboardBinding&, const KeyboardBinding&) = default;
};

// One key of the pointer piano; its cents are 0.
struct PianoKey {
    Pitch pitch{};

    std::string label() const;

    friend bool operator==(const PianoKey&, const PianoKey&) = default;
};

struct KeyboardMap {
    static constexpr std::string_view row = "awsedftgyhujk";
    static constexpr std::uint8_t highest_slot = 12;

    // The binding of a one-character text of the row at an octave (-1..8).
    static std::optional<KeyboardBinding> binding(std::int8_t octave, std::string_view text);
    // The 37 keys from 12 * clamp(octave, 0, 7) upwards.
    static std::vector<PianoKey> piano_keys(std::int8_t octave);
};

// The key's name as the piano roll shows it (key_name): key 60 is "C4", key 0 "C-1".
std::string key_label(std::uint8_t key);

}  // namespace velmora::live
