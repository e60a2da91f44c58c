/*
 * Builds the key rows of a piano roll and finds keys, neighbours and labels among them.
 * ScaleFilter::ladder emits the rows from the highest key down, and row_of depends on that order
 * for its binary search. PitchLadder::stepped goes through row_of, so a move counts visible rows
 * and not semitones. With the filter off, label_tonic stays 0 and the labels fall on the C rows.
 */
#include "model/events/ladder.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

#include "model/events/note.hpp"

namespace velmora {

namespace {

constexpr std::array<int, 7> kMajor = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kMinor = {0, 2, 3, 5, 7, 8, 10};

}  // namespace

const char* pitch_class_name(std::uint8_t key) {
    static constexpr const char* names[12] = {"C",       "C\u266F", "D",       "D\u266F", "E",       "F",
                                              "F\u266F", "G",       "G\u266F", "A",       "A\u266F", "B"};
    return names[key % 12];
}

std::string key_name(std::uint8_t key) {
    // Key 60 gives 60 / 12 - 1 = 4, so "C4"; keys 0 to 11 give octave -1.
    return fmt::format("{}{}", pitch_class_name(key), static_cast<int>(key) / 12 - 1);
}

bool ScaleFilter::contains(std::uint8_t key) const {
    const auto& steps = mode == Mode::Major ? kMajor : kMinor;
    // Adding 12 keeps the difference from going negative before the remainder. Key 60 with tonic 9
    // gives 0 - 9 + 12 = 3, a step of the minor scale but not of the major one.
    const int rel = (static_cast<int>(key % 12) - static_cast<int>(tonic % 12) + 12) % 12;
    return std::ranges::find(steps, rel) != steps.end();
}

PitchLadder ScaleFilter::ladder(std::span<const Note> notes) const {
    PitchLadder out;
    if (!on) {
        out.rows.reserve(128);
        for (int k = 127; k >= 0; --k) out.rows.push_back(static_cast<std::uint8_t>(k));
        return out;
    }
    std::array<bool, 128> used{};
    for (const Note& n : notes) {
        if (n.pitch.semitone <= 127) used[n.pitch.semitone] = true;
    }
    // The test uses the value before the decrement, so k runs from 127 to 0 and stops without
    // wrapping.
    for (std::size_t k = 128; k-- > 0;) {
        if (contains(static_cast<std::uint8_t>(k)) || used[k])
            out.rows.push_back(static_cast<std::uint8_t>(k));
    }
    out.filter = *this;
    out.label_tonic = tonic;
    return out;
}

std::uint8_t PitchLadder::key_clamped(std::size_t row) const {
    if (rows.empty()) return 0;
    return rows[std::min(row, rows.size() - 1)];
}

RowLookup PitchLadder::row_of(std::uint8_t key) const {
    // std::greater matches the descending rows. In rows 64, 62, 60 the key 61 is not found and
    // gets row 2, the place where it would go.
    auto it = std::lower_bound(rows.begin(), rows.end(), key, std::greater<>());
    std::size_t row = static_cast<std::size_t>(it - rows.begin());
    return RowLookup{it != rows.end() && *it == key, row};
}

std::optional<Pitch> PitchLadder::stepped(Pitch pitch, std::int64_t steps) const {
    RowLookup at = row_of(pitch.semitone);
    if (!at.found) return std::nullopt;
    const auto count = static_cast<std::int64_t>(rows.size());
    // A move this long cannot land on a row, and refusing it first keeps the addition below from
    // overflowing.
    if (steps >= count || steps <= -count) return std::nullopt;
    std::int64_t target = static_cast<std::int64_t>(at.row) + steps;
    if (target < 0 || target >= static_cast<std::int64_t>(rows.size())) return std::nullopt;
    Pitch out;
    out.semitone = rows[static_cast<std::size_t>(target)];
    out.cents = Pitch::clamp_cents(pitch.cents);
    return out;
}

std::optional<std::string> PitchLadder::label_at(std::size_t row) const {
    if (row >= rows.size()) return std::nullopt;
    std::uint8_t key = rows[row];
    if (key % 12 != label_tonic) return std::nullopt;
    return key_name(key);
}

}  // namespace velmora
