// The sampler's sound: every note of the sequence within the key range becomes a voice that reads
// the program's PCM from the start frame at 2^((key - root) / 12) * source rate / output rate
// source frames per output sample, loops between the loop frame and the end when the loop frame
// lies after the start frame and before the last frame (else fades out over 5 ms at the end),
// blends each frame with the previous one by `filter`, and has a 5 ms attack and a release of
// 5 to 505 ms. At most `voices` notes sound; the earliest in the sequence win, and a later note
// stays silent until an earlier one has passed its end plus release.
//
// All arithmetic is double precision in the order written beside each member; a frame's value is
// the mean of its channels.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/midi.hpp"

namespace kestrel {

struct SamplerVoice {
    std::int64_t start = 0;
    std::int64_t end = 0;
    double ratio = 1.0;  // source frames per output sample
    double gain = 0.0;   // velocity / 127 * 0.25
};

struct SamplerVoices {
    std::vector<SamplerVoice> voice_list;
    std::shared_ptr<const std::vector<float>> pcm;
    std::uint64_t start_frame = 0;
    std::uint64_t loop_frame = 0;
    std::uint32_t source_rate = 0;
    float amp_env = 0.0f;
    float filter = 1.0f;
    std::uint16_t channels = 0;
    std::uint8_t root = 60;
    std::uint8_t key_low = 0;
    std::uint8_t key_high = 127;
    std::uint8_t voices = 1;
    std::uint64_t frames = 0;
    std::int64_t attack = 1;    // max(trunc(rate * 5 / 1000), 1)
    std::int64_t release = 1;   // max(trunc((5 + 500 * amp_env) * rate / 1000), 1)
    std::int64_t end_fade = 1;  // the attack's length
    bool looping = false;

    // The voices of the notes within [key_low, key_high], in sequence order, at the output rate.
    static SamplerVoices build(const SamplerProgram& program, std::span<const MidiNote> notes,
                               std::uint64_t sample_rate);

    // The sum of the sounding voices' contributions: end factor * release * attack * gain *
    // filtered, linearly interpolated frame value.
    double sample(std::int64_t t) const noexcept;
    // Samples first, first + 1, ... into `out`.
    void render(std::int64_t first, std::span<float> out) const noexcept;

private:
    double frame_mean(std::uint64_t frame) const noexcept;
};

}  // namespace kestrel
