// Pieces the three note effects share: the arpeggio position, the octave raise and
// the offline passes each effect file provides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/effects/native_event_processor.hpp"

namespace velmora::effects::detail {

inline constexpr std::size_t kMaxMadeNotes = 200000;
inline constexpr std::size_t kMaxControls = 200000;

// Where an arpeggio is at step m over n ordered notes (n >= 1): the note's
// position in the order and how many octaves it is raised.
struct ArpPosition {
    std::uint64_t note = 0;
    std::uint64_t octave = 0;
};
ArpPosition arp_position(std::uint64_t n, std::uint8_t octaves, ArpPattern pattern, std::uint64_t m) noexcept;

// The pitch raised by whole octaves, held to 0..127, cents held to -9600..9600.
Pitch raised(Pitch pitch, std::uint64_t octaves) noexcept;

ResolvedEvents transpose_events(const NativeEventProcessor& self, ResolvedEvents events,
                                const ParamLookup& lookup);
ResolvedEvents quantize_events(const NativeEventProcessor& self, ResolvedEvents events, std::uint64_t window,
                               double tempo, std::uint32_t rate, const ParamLookup& lookup);
ResolvedEvents arpeggiate_events(const NativeEventProcessor& self, ResolvedEvents events,
                                 std::uint64_t window, double tempo, std::uint32_t rate,
                                 const ParamLookup& lookup);

}  // namespace velmora::effects::detail
