// The keyboard coverage of a session's focus targets: each track, then each of its
// arrangement clips, measured against what its keyboard contract offers and what the
// keyboard reaches, so that commands only the mouse can reach are counted.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "model/ids.hpp"
#include "model/tracks/selection.hpp"

namespace velmora {
struct Track;
}  // namespace velmora

namespace velmora::keyboard {

// A focus target: it declares which operations it offers and which the keyboard reaches.
template <class T>
concept KeyboardTarget = requires(const T& target) {
    { target.keyboard_contract() } -> std::same_as<KeyboardContract>;
};
static_assert(KeyboardTarget<KeyboardFocus>);

struct CoverageReport {
    std::size_t targets = 0;
    // (target, operation it offers that no key reaches), in measuring order; an operation
    // offered twice counts twice.
    std::vector<std::pair<KeyboardFocus, std::uint8_t>> mouse_only;
};

// Counts one contract and appends each operation it offers that no key reaches.
void tally(const KeyboardContract& contract, CoverageReport& report);

// Measures the tracks in `order` (ids without a track are skipped).
CoverageReport measure(const std::map<TrackId, Track>& tracks, std::span<const TrackId> order);

// Measures a whole session: its tracks in track order, each followed by its arrangement clips.
// (A template so that this folder, below the session's, needs no sight of it.)
template <class S>
requires requires(const S& session) {
    { session.tracks } -> std::convertible_to<const std::map<TrackId, Track>&>;
    session.track_order;
}
CoverageReport measure(const S& session) {
    return measure(session.tracks, std::span<const TrackId>(session.track_order));
}

}  // namespace velmora::keyboard
