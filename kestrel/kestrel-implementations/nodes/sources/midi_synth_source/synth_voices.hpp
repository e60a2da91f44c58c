// The built-in synthesizer's sound. A note is a sum of up to 32 harmonics whose amplitudes follow
// the waveform and the magnitude of a second-order low-pass filter; its envelope has a 5 ms attack,
// a release of 10 to 1000 ms (amp_env) and, when the voice limit steals it, a 3 ms choke.
//
//   Voice::resolve        the harmonic table and phase increment of one note.
//   SynthProgram          a note sequence resolved for one request: no state between requests,
//                         so any range renders the same in any order.
//   LiveSynthState        live voices rendered block after block; the events drained before a
//                         block apply at its first sample. Voices are kept and summed in start
//                         order. A block without a note-on allocates nothing once the state has
//                         rendered a block of that length.
//
// All arithmetic is double precision in the order written beside each function; samples are
// narrowed to float at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/midi.hpp"

namespace kestrel {

class LiveNoteQueue;

inline constexpr std::size_t kMaxHarmonics = 32;

struct Voice {
    // Entry k-1 is the amplitude of harmonic k; only the first `harmonic_count` are used.
    std::array<double, kMaxHarmonics> harmonics{};
    std::uint8_t harmonic_count = 0;
    double phase_increment = 0.0;  // frequency / sample rate, cycles per sample

    // `config` is clamped. Silent (no harmonics) when the frequency is not a positive finite value
    // below half the rate, or the amplitude is zero or not finite. Otherwise
    // n = min(max(floor((rate / 2) / f), 1), 32) harmonics of amplitude a * g * w, with
    // g = 1 / sqrt((v / Q)^2 + (1 - v^2)^2), v = f * k / (40 * 450^cutoff) (g = 1 when cutoff is
    // 1), Q = 0.7071067811865476 + resonance * 3.2928932188134525, and w the waveform's weight;
    // trailing entries below |a| * 0.0001 are dropped.
    static Voice resolve(const MidiSynthConfig& config, double sample_rate, double frequency,
                         double amplitude);

    // sum over k of harmonics[k-1] * sin(k * theta), theta = 2 pi frac(phase_increment * d), the
    // sines by the recurrence s(k+1) = 2 cos(theta) s(k) - s(k-1).
    double value_at(double d) const noexcept;
};

// 440 * 2^((pitch - 69) / 12) Hz.
double pitch_frequency(double pitch) noexcept;

struct SynthLengths {
    std::int64_t attack = 1;   // rate * 5 / 1000
    std::int64_t release = 1;  // (10 + 990 * amp_env) * rate / 1000
    std::int64_t choke = 1;    // rate * 3 / 1000
    // Each truncated and raised to at least one sample; amp_env clamped to 0..1.
    static SynthLengths at(double sample_rate, float amp_env) noexcept;
};

struct ResolvedNote {
    std::optional<std::int64_t> cut;  // where the voice limit stole the note
    Voice voice;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

struct SynthProgram {
    std::vector<ResolvedNote> notes;
    SynthLengths lengths;

    // Every note of the sequence, in its order, at the rate; the channel is ignored. Walking the
    // notes, a note starting when `voices` notes are still audible cuts the earliest of them.
    static SynthProgram resolve(std::span<const MidiNote> notes, const MidiSynthConfig& config,
                                std::uint64_t sample_rate);

    // When the note stops sounding: end + release, or earlier at cut + choke.
    std::int64_t audible_end(const ResolvedNote& note) const noexcept;
    // The sum over the sounding notes of attack * release * cut factor * raw value.
    double sample(std::int64_t t) const noexcept;
    // Samples first, first + 1, ... into `out`.
    void render(std::int64_t first, std::span<float> out) const;
};

struct LiveVoice {
    std::optional<std::uint64_t> release_at;  // the age at which it was released
    std::optional<std::uint64_t> choke_at;    // the age at which the voice limit stole it
    Voice voice;
    std::uint64_t age = 0;
    std::uint64_t serial = 0;
    std::uint64_t note_id = 0;
};

struct LiveSynthState {
    std::vector<LiveNoteEvent> pending;  // empty between renders; keeps its storage
    std::vector<LiveVoice> voices;       // in start order (ascending serial)
    std::uint64_t next_serial = 0;
    std::vector<float> mono;  // the last block

    LiveSynthState();

    // Drains the queue, applies its events at the block's start and renders `frames` samples into
    // `mono`; voices whose release or choke has run out are removed after the block.
    void render(const LiveNoteQueue& queue, const MidiSynthConfig& config, std::uint64_t sample_rate,
                std::size_t frames);
    // Drops every voice at once.
    void silence() noexcept { voices.clear(); }

private:
    void apply(const LiveNoteEvent& event, const MidiSynthConfig& config, double sample_rate);
};

}  // namespace kestrel
