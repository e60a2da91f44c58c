/*
 * Moves pitches by a number of semitones, holds them to 0..127 and, unless the scale is chromatic,
 * snaps them to the nearest key of the scale. Stored events and live pitches share this one
 * function. Only transpose_events applies automation, looking it up at the start of each note;
 * live_pitch uses the stored parameters.
 */
#include <algorithm>
#include <array>
#include <cstdlib>

#include "model/effects/effect_steps.hpp"

namespace velmora::effects {
namespace {

// One row for each scale, indexed by the enumerator's value. Columns are pitch classes counted
// from C, so the scales do not follow a song's key.
constexpr std::array<std::array<bool, 12>, 4> kScaleClasses{{
    {true, true, true, true, true, true, true, true, true, true, true, true},
    {true, false, true, false, true, true, false, true, false, true, false, true},
    {true, false, true, true, false, true, false, true, true, false, true, false},
    {true, false, true, false, true, false, false, true, false, true, false, false},
}};

}  // namespace

// The nearest pitch of the scale to the clamped target; of two at the same
// distance the higher one.
Pitch transposed(const Transposer& t, Pitch pitch) noexcept {
    const int target = std::clamp<int>(int{pitch.semitone} + t.semitones, 0, 127);
    int result = target;
    if (t.scale != Scale::Chromatic) {
        const auto& classes = kScaleClasses[static_cast<std::size_t>(t.scale) & 3u];
        // Compared left to right: in the scale, then distance, then side. With the second row a
        // target of 61 is outside the scale, 60 and 62 tie at distance 1, and 62 wins.
        auto key = [&](int p) {
            return std::array<int, 3>{classes[static_cast<std::size_t>(p % 12)] ? 0 : 1, std::abs(p - target),
                                      p < target ? 1 : 0};
        };
        for (int p = 0; p <= 127; ++p)
            if (key(p) < key(result)) result = p;
    }
    return Pitch{static_cast<std::uint8_t>(result), Pitch::clamp_cents(pitch.cents)};
}

Pitch NativeEventProcessor::live_pitch(Pitch pitch) const noexcept {
    // Other effects leave a live pitch unchanged.
    if (const auto* t = std::get_if<Transposer>(&value)) return transposed(*t, pitch);
    return pitch;
}

namespace detail {

ResolvedEvents transpose_events(const NativeEventProcessor& self, ResolvedEvents events,
                                const ParamLookup& lookup) {
    for (auto& n : events.notes) {
        const auto eff = self.automated_at(n.start, lookup);
        n.pitch = transposed(std::get<Transposer>(eff.value), n.pitch);
    }
    return events;
}

}  // namespace detail
}  // namespace velmora::effects
