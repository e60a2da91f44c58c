// The piano roll's key rows: all 128 keys, or the keys of a scale plus every
// key a note uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/events/scalars.hpp"
#include "model/keys/key.hpp"

namespace velmora {

struct Note;
struct PitchLadder;

struct ScaleFilter {
    bool on = false;
    Mode mode{};
    std::uint8_t tonic = 0;  // pitch class 0..11

    friend bool operator==(const ScaleFilter&, const ScaleFilter&) = default;

    // Whether the key's pitch class belongs to the scale (whether on or off).
    bool contains(std::uint8_t key) const;
    // The rows for these notes: every key when off; the scale's keys and every
    // key a note uses when on.
    PitchLadder ladder(std::span<const Note> notes) const;
};

// Where a key sits among the rows: its row when found, else the row at which
// it would be inserted to keep the rows descending.
struct RowLookup {
    bool found = false;
    std::size_t row = 0;
    friend bool operator==(const RowLookup&, const RowLookup&) = default;
};

struct PitchLadder {
    std::vector<std::uint8_t> rows;     // strictly descending; row 0 the highest
    std::optional<ScaleFilter> filter;  // absent when built with the filter off
    std::uint8_t label_tonic = 0;       // pitch class whose rows carry a label

    // The key of a row; a row beyond the last is taken as the last.
    std::uint8_t key_clamped(std::size_t row) const;
    RowLookup row_of(std::uint8_t key) const;
    // The pitch moved by `steps` rows (positive goes down), cents held to
    // -9600..9600; absent when the pitch or the target is no row.
    std::optional<Pitch> stepped(Pitch pitch, std::int64_t steps) const;
    // "C4" for a row whose key has the label pitch class; absent otherwise.
    std::optional<std::string> label_at(std::size_t row) const;
};

// "C4", "A♯4", "C-1": the sharp name of a key and its octave.
std::string key_name(std::uint8_t key);
// "C", "A♯": the sharp name of a key's pitch class, without octave.
const char* pitch_class_name(std::uint8_t key);

}  // namespace velmora
