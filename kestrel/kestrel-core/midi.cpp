/*
 * Range-checks note data, feeds it to a hasher, orders notes by start and clamps synthesizer
 * settings. The note factories return an error instead of an out-of-range note, and a sequence
 * sorts once at construction and then gives only const access, so its order holds. Clamping never
 * fails; it returns an adjusted copy.
 */
#include "kestrel/kestrel-core/midi.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestrel {

KestrelResult<MidiNote> MidiNote::create(Timestamp start, Timestamp duration, std::uint8_t key,
                                         std::uint8_t velocity) {
    if (duration.whole_samples() < 1) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, "kestrel_core::types::midi::MidiNote::new",
                          fmt::format("MidiNote::new: duration must be positive, got {}", duration.debug())));
    }
    if (key > 127) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, "kestrel_core::types::midi::MidiNote::new",
                          fmt::format("MidiNote::new: key must be at most 127, got {}", key)));
    }
    if (velocity < 1 || velocity > 127) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, "kestrel_core::types::midi::MidiNote::new",
                          fmt::format("MidiNote::new: velocity must be in 1..=127, got {}", velocity)));
    }
    MidiNote note;
    note.start_ = start;
    note.duration_ = duration;
    note.key_ = key;
    note.velocity_ = velocity;
    note.channel_ = 0;
    return note;
}

KestrelResult<MidiNote> MidiNote::with_channel(std::uint8_t channel) const {
    if (channel >= 16) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::types::midi::MidiNote::with_channel",
            fmt::format("MidiNote::with_channel: channel must be at most 15, got {}", channel)));
    }
    // The copy already passed the checks in create, so the channel is the one value left to check.
    MidiNote note = *this;
    note.channel_ = channel;
    return note;
}

// The order and width of these writes define the hash input; reordering them feeds different bytes
// for the same note.
void MidiNote::hash(KEHasher& hasher) const {
    hasher.write_i64(start_.whole_samples());
    start_.timebase.hash(hasher);
    hasher.write_i64(duration_.whole_samples());
    duration_.timebase.hash(hasher);
    hasher.write_u8(key_);
    hasher.write_u8(velocity_);
    hasher.write_u8(channel_);
}

MidiSequence::MidiSequence(std::vector<MidiNote> notes) : notes_(std::move(notes)) {
    std::stable_sort(notes_.begin(), notes_.end(), [](const MidiNote& a, const MidiNote& b) {
        return a.start().nanosecond_key() < b.start().nanosecond_key();
    });
}

namespace {
float unit_range(float v) noexcept {
    // std::clamp would return NaN unchanged and turn positive infinity into 1, so non-finite
    // values are caught first.
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}
}  // namespace

MidiSynthConfig MidiSynthConfig::clamped() const noexcept {
    MidiSynthConfig out = *this;
    out.cutoff = unit_range(cutoff);
    out.resonance = unit_range(resonance);
    out.amp_env = unit_range(amp_env);
    // Zero voices become 1 and 200 become 32; osc passes through as it was.
    out.voices = std::clamp<std::uint8_t>(voices, 1, 32);
    return out;
}

}  // namespace kestrel
