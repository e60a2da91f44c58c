// MIDI value types for the engine's note-driven sources, the live note events a player pushes into
// an instrument, the synthesizer's parameter set, the sampler's program and load settings, and the
// keyboard and pointer snapshot a preview window hands to the player.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {

class MidiNote {
public:
    // A note on channel 0. The duration must hold at least one whole sample, the key be at most
    // 127 and the velocity 1 to 127.
    static KestrelResult<MidiNote> create(Timestamp start, Timestamp duration, std::uint8_t key,
                                          std::uint8_t velocity);
    // The same note on a channel 0 to 15.
    KestrelResult<MidiNote> with_channel(std::uint8_t channel) const;

    const Timestamp& start() const noexcept { return start_; }
    const Timestamp& duration() const noexcept { return duration_; }
    std::uint8_t key() const noexcept { return key_; }
    std::uint8_t velocity() const noexcept { return velocity_; }
    std::uint8_t channel() const noexcept { return channel_; }

    // The start's whole samples (8 bytes) and timebase, the same for the duration, then key,
    // velocity and channel (one byte each).
    void hash(KEHasher& hasher) const;

    friend bool operator==(const MidiNote&, const MidiNote&) = default;

private:
    MidiNote() = default;
    Timestamp start_;
    Timestamp duration_;
    std::uint8_t key_ = 0;
    std::uint8_t velocity_ = 1;
    std::uint8_t channel_ = 0;
};

// Notes sorted by start (the timestamp order); notes with equal starts keep their given order.
class MidiSequence {
public:
    MidiSequence() = default;
    explicit MidiSequence(std::vector<MidiNote> notes);

    const std::vector<MidiNote>& notes() const noexcept { return notes_; }

private:
    std::vector<MidiNote> notes_;
};

// The three kinds of live note event. A note id pairs a note-on with its note-off; cents detune
// the key (100 cents a semitone); velocity spans 0 to 65535.
namespace live_note {
struct NoteOn {
    std::uint64_t note_id = 0;
    std::uint8_t key = 0;
    std::uint8_t channel = 0;
    std::int16_t cents = 0;
    std::uint16_t velocity = 0;
    friend bool operator==(const NoteOn&, const NoteOn&) = default;
};
struct NoteOff {
    std::uint64_t note_id = 0;
    friend bool operator==(const NoteOff&, const NoteOff&) = default;
};
struct AllNotesOff {
    friend bool operator==(const AllNotesOff&, const AllNotesOff&) = default;
};
}  // namespace live_note

// One live note event, as a player pushes it into an instrument.
struct LiveNoteEvent {
    using NoteOn = live_note::NoteOn;
    using NoteOff = live_note::NoteOff;
    using AllNotesOff = live_note::AllNotesOff;

    std::variant<NoteOn, NoteOff, AllNotesOff> kind;

    friend bool operator==(const LiveNoteEvent&, const LiveNoteEvent&) = default;
};

struct MidiSynthConfig {
    float cutoff = 0.0f;
    float resonance = 0.0f;
    float amp_env = 0.0f;
    std::uint8_t voices = 1;
    std::uint8_t osc = 0;  // oscillator shape index

    // cutoff, resonance, amp_env limited to 0..1 (non-finite -> 0); voices limited to 1..32.
    MidiSynthConfig clamped() const noexcept;

    friend bool operator==(const MidiSynthConfig&, const MidiSynthConfig&) = default;
};

// One snapshot of keyboard and pointer state. The key codes and the meaning of the three button
// flags follow the preview window that fills them.
// What a sampler plays: decoded PCM (32-bit floats, channels interleaved, at the sample's own
// rate, shared and never written once installed) with its play settings. Frames = PCM length /
// channel count.
struct SamplerProgram {
    std::shared_ptr<const std::vector<float>> pcm;
    std::uint64_t start_frame = 0;
    std::uint64_t loop_frame = 0;
    std::uint32_t sample_rate = 0;
    float amp_env = 0.0f;  // release 5 + 500 * amp_env ms, clamped to 0..1 at render
    float filter = 1.0f;   // 1 = no filtering, clamped to 0..1 at render
    std::uint16_t channels = 0;
    std::uint8_t root = 60;  // the key at which the sample plays at its own pitch
    std::uint8_t key_low = 0;
    std::uint8_t key_high = 127;
    std::uint8_t voices = 1;

    std::uint64_t frames() const noexcept { return channels == 0 || !pcm ? 0 : pcm->size() / channels; }
};

// A sample file to decode into a SamplerProgram, with the settings that go with it. `start` and
// `loop_point` are fractions of the sample's length, clamped to 0..1.
struct SamplerLoadRequest {
    std::string path;
    double start = 0.0;
    double loop_point = 0.0;
    float filter = 1.0f;
    float amp_env = 0.0f;
    std::uint8_t key_low = 0;
    std::uint8_t key_high = 127;
    std::uint8_t root = 60;
    std::uint8_t voices = 1;
};

struct InputEvent {
    std::vector<std::uint32_t> held_keys;
    std::vector<std::uint32_t> pressed_keys;   // down now, not down at the previous event
    std::vector<std::uint32_t> released_keys;  // down at the previous event, up now
    Timestamp time{0.0, kMicrosecondTimebase};
    std::optional<std::pair<float, float>> pointer_position;
    std::array<bool, 3> pointer_buttons{};
    bool close_requested = false;
};

}  // namespace kestrel
