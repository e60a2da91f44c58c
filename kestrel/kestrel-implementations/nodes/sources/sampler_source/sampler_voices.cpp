/*
 * Turns a program and its notes into a list of voices, then computes an output sample as the sum
 * of the voices sounding at that moment. build works out pitch, gain and envelope lengths once;
 * sample reads them for a given time and changes nothing. Because the result depends on the time
 * alone, a range can be rendered in pieces and the pieces join without a seam.
 */
#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_voices.hpp"

#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"

namespace kestrel {

namespace num = velmora::num;

SamplerVoices SamplerVoices::build(const SamplerProgram& program, std::span<const MidiNote> notes,
                                   std::uint64_t sample_rate) {
    SamplerVoices out;
    out.pcm = program.pcm;
    out.start_frame = program.start_frame;
    out.loop_frame = program.loop_frame;
    out.source_rate = program.sample_rate;
    out.amp_env = program.amp_env;
    out.filter = program.filter;
    out.channels = program.channels;
    out.root = program.root;
    out.key_low = program.key_low;
    out.key_high = program.key_high;
    out.voices = program.voices;
    out.frames = program.frames();

    const double rate = static_cast<double>(sample_rate);
    // A NaN would pass through clamp unchanged, so a value that is not finite counts as 0.
    const double env =
        static_cast<double>(std::isfinite(program.amp_env) ? std::clamp(program.amp_env, 0.0f, 1.0f) : 0.0f);
    // At 48000 Hz the attack is 240 samples, and an amp_env of 0.5 gives a release of 12240. Both
    // are divisors in sample, hence the minimum of 1.
    out.attack = std::max<std::int64_t>(num::saturating_cast<std::int64_t>(rate * 5.0 / 1000.0), 1);
    out.release =
        std::max<std::int64_t>(num::saturating_cast<std::int64_t>((5.0 + 500.0 * env) * rate / 1000.0), 1);
    out.end_fade = out.attack;
    // With 1000 frames a loop frame of 998 still loops, 999 does not.
    out.looping = out.loop_frame > out.start_frame && out.loop_frame + 1 < out.frames;

    const Timebase samples{1, static_cast<std::uint32_t>(std::min<std::uint64_t>(sample_rate, UINT32_MAX))};
    out.voice_list.reserve(notes.size());
    for (const MidiNote& note : notes) {
        if (note.key() < program.key_low || note.key() > program.key_high) continue;
        SamplerVoice voice;
        voice.start = note.start().convert_to_timebase(samples).whole_samples();
        voice.end =
            num::saturating_add(voice.start, note.duration().convert_to_timebase(samples).whole_samples());
        // Key 72 on root 60 with a 44100 Hz sample at 48000 Hz gives 2 * 44100 / 48000 = 1.8375.
        voice.ratio =
            std::pow(2.0, (static_cast<double>(note.key()) - static_cast<double>(program.root)) / 12.0) *
            static_cast<double>(program.sample_rate) / rate;
        // Four voices at velocity 127 reading a full-scale sample add up to 1.0; the sum is not
        // clipped.
        voice.gain = static_cast<double>(note.velocity()) / 127.0 * 0.25;
        out.voice_list.push_back(voice);
    }
    return out;
}

double SamplerVoices::frame_mean(std::uint64_t frame) const noexcept {
    const float* at = pcm->data() + frame * channels;
    double sum = 0.0;
    for (std::uint16_t c = 0; c < channels; ++c) sum += static_cast<double>(at[c]);
    return sum / static_cast<double>(channels);
}

double SamplerVoices::sample(std::int64_t t) const noexcept {
    if (!pcm || frames == 0 || channels == 0) return 0.0;
    const double total = static_cast<double>(frames);
    const double loop = static_cast<double>(loop_frame);
    const double blend = static_cast<double>(std::isfinite(filter) ? std::clamp(filter, 0.0f, 1.0f) : 0.0f);
    double sum = 0.0;
    std::uint32_t counted = 0;
    for (const SamplerVoice& voice : voice_list) {
        if (counted >= voices) break;
        if (t < voice.start || t >= num::saturating_add(voice.end, release)) continue;
        ++counted;
        double p = voice.ratio * static_cast<double>(t - voice.start) + static_cast<double>(start_frame);
        double end_factor = 1.0;
        if (looping) {
            // With the loop at 100 and 1000 frames, p = 1950 becomes 100 + fmod(1850, 900) = 150.
            if (p >= total) p = loop + std::fmod(p - loop, total - loop);
        } else {
            if (p >= total) continue;  // past the end: silent, still holding its place
            // The fade length is in output samples, p in source frames. At ratio 2 a fade of 240
            // covers the last 480 frames, and 240 frames before the end the factor is 0.5.
            const double fade = voice.ratio * static_cast<double>(end_fade);
            if (fade > 0.0 && total - p < fade) end_factor = (total - p) / fade;
        }
        // A loop position rounded up to the end reads the last frame.
        const std::uint64_t i0 = std::min(static_cast<std::uint64_t>(std::floor(p)), frames - 1);
        const std::uint64_t i1 = std::min(i0 + 1, frames - 1);
        const double f = p - static_cast<double>(i0);
        const double m0 = frame_mean(i0);
        const double value = m0 + f * (frame_mean(i1) - m0);
        // A filter of 1 leaves the interpolated value alone; 0 gives the frame before it. Frame 0
        // stands in for its own predecessor.
        const double filtered = blend * value + (1.0 - blend) * frame_mean(i0 == 0 ? 0 : i0 - 1);
        const double attack_factor =
            std::min(static_cast<double>(t - voice.start) / static_cast<double>(attack), 1.0);
        // Attack and release multiply, so a note shorter than its attack fades from the level it
        // had reached, without a jump.
        const double release_factor =
            t < voice.end
                ? 1.0
                : std::clamp(static_cast<double>(voice.end + release - t) / static_cast<double>(release), 0.0,
                             1.0);
        sum += end_factor * release_factor * attack_factor * voice.gain * filtered;
    }
    return sum;
}

void SamplerVoices::render(std::int64_t first, std::span<float> out) const noexcept {
    for (std::size_t j = 0; j < out.size(); ++j)
        out[j] = static_cast<float>(sample(first + static_cast<std::int64_t>(j)));
}

}  // namespace kestrel
