/*
 * Builds notes by additive synthesis and plays them along two paths that share Voice::resolve,
 * Voice::value_at and SynthLengths. SynthProgram resolves a whole note list first, marking which
 * notes the voice limit cuts, and can then compute the value at a given sample from its index
 * alone. LiveSynthState instead carries voices from block to block: it drains the queue, applies
 * the events, renders sample by sample while ages advance, and last removes voices whose fade has
 * run out. Both paths multiply attack, release and choke factors onto the raw voice.
 */
#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/synth_voices.hpp"

#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "base/overloaded.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"

namespace kestrel {

namespace {

namespace num = velmora::num;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kQMin = 0.7071067811865476;
// Added to kQMin at full resonance, this gives a Q of 4.
constexpr double kQSpan = 3.2928932188134525;
constexpr double kTriangle = 0.8105694691387022;  // 8 / pi^2
constexpr double kSaw = 0.6366197723675814;       // 2 / pi
constexpr double kSquare = 1.2732395447351628;    // 4 / pi
constexpr double kTrim = 0.0001;
// Full velocity gives an amplitude of 0.25 before filter and waveform weights, which leaves
// headroom when several notes add up.
constexpr double kNoteGain = 0.25;

// The waveform's weight of harmonic k (1-based).
double waveform_weight(std::uint8_t osc, std::uint32_t k) noexcept {
    const double kd = static_cast<double>(k);
    const bool odd = k % 2 == 1;
    switch (osc) {
        case 0: return k == 1 ? 1.0 : 0.0;
        case 1:
            if (!odd) return 0.0;
            // Bit 1 of k - 1 flips the sign on every second odd harmonic: k = 1 and 5 are
            // positive, k = 3 and 7 negative.
            return ((k - 1) & 2u) == 0 ? kTriangle / (kd * kd) : -kTriangle / (kd * kd);
        case 2: return odd ? kSaw / kd : -kSaw / kd;
        default: return odd ? kSquare / kd : 0.0;
    }
}

std::int64_t samples_at(const Timestamp& time, const Timebase& samples) noexcept {
    return time.convert_to_timebase(samples).whole_samples();
}

// The released (or choked) fraction still sounding: 1 - min((age - at) / length, 1).
double fade(std::uint64_t age, std::uint64_t at, std::int64_t length) noexcept {
    // The subtraction is unsigned, so age must not be below at. That holds because at is copied
    // from the voice's own age, which only grows.
    const double elapsed = static_cast<double>(age - at) / static_cast<double>(length);
    return 1.0 - std::min(elapsed, 1.0);
}

}  // namespace

// ------------------------------------------------------------------ one voice

Voice Voice::resolve(const MidiSynthConfig& config, double sample_rate, double frequency, double amplitude) {
    Voice voice;
    voice.phase_increment = frequency / sample_rate;
    // The negated comparison also catches NaN. A voice returned here keeps harmonic_count at 0,
    // which value_at and SynthProgram treat as silence.
    if (!std::isfinite(frequency) || !(frequency > 0.0) || frequency >= sample_rate / 2.0 ||
        amplitude == 0.0 || !std::isfinite(amplitude)) {
        return voice;
    }
    // Harmonics above half the rate would alias. At 48000 Hz a 1000 Hz note has room for 24, while
    // a 100 Hz note has room for 240 and is held to 32.
    const double count = std::floor((sample_rate / 2.0) / frequency);
    const auto n = static_cast<std::uint32_t>(std::clamp(count, 1.0, static_cast<double>(kMaxHarmonics)));
    const float cutoff = std::clamp(config.cutoff, 0.0f, 1.0f);
    const double resonance = static_cast<double>(std::clamp(config.resonance, 0.0f, 1.0f));
    // The corner moves exponentially from 40 Hz at cutoff 0 to 18000 Hz at cutoff 1, where the
    // filter is bypassed altogether.
    const double corner = 40.0 * std::pow(450.0, static_cast<double>(cutoff));
    const double q = kQMin + resonance * kQSpan;
    for (std::uint32_t k = 1; k <= n; ++k) {
        double gain = 1.0;
        if (cutoff != 1.0f) {
            const double v = frequency * static_cast<double>(k) / corner;
            const double damped = v / q;
            const double shelf = 1.0 - v * v;
            // At the corner itself v is 1, the shelf term vanishes and the gain equals q, so
            // resonance lifts harmonics near the corner.
            gain = 1.0 / std::sqrt(damped * damped + shelf * shelf);
        }
        voice.harmonics[k - 1] = amplitude * gain * waveform_weight(config.osc, k);
    }
    std::uint32_t kept = n;
    // Only the tail is trimmed, so zero entries between audible ones stay and the index still
    // gives the harmonic number. A sine ends with one harmonic at most, and a square with n = 32
    // loses its empty even entry 32.
    const double floor = std::fabs(amplitude) * kTrim;
    while (kept > 0 && std::fabs(voice.harmonics[kept - 1]) < floor) voice.harmonics[--kept] = 0.0;
    voice.harmonic_count = static_cast<std::uint8_t>(kept);
    return voice;
}

double Voice::value_at(double d) const noexcept {
    if (harmonic_count == 0) return 0.0;
    const double cycles = phase_increment * d;
    // Whole cycles are dropped before scaling, which keeps the angle small and precise late in a
    // long note. An increment of 0.01 at d = 12345 gives 123.45 cycles, of which 0.45 is used.
    const double theta = kTwoPi * (cycles - std::trunc(cycles));
    const double twice_cos = 2.0 * std::cos(theta);
    // The recurrence starts from sin(0) = 0 and sin(theta), so one sine and one cosine serve every
    // harmonic. Its first step gives 2 cos(theta) sin(theta), which is sin(2 theta).
    double previous = 0.0;
    double current = std::sin(theta);
    double sum = 0.0;
    for (std::uint8_t k = 0; k < harmonic_count; ++k) {
        sum += harmonics[k] * current;
        const double next = twice_cos * current - previous;
        previous = current;
        current = next;
    }
    return sum;
}

// Pitch 69 gives 440 Hz and 81 gives 880 Hz. Fractions are allowed, which the live path uses for
// cents.
double pitch_frequency(double pitch) noexcept { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

SynthLengths SynthLengths::at(double sample_rate, float amp_env) noexcept {
    const double env = static_cast<double>(std::isfinite(amp_env) ? std::clamp(amp_env, 0.0f, 1.0f) : 0.0f);
    // The minimum of one sample keeps the envelope divisions away from zero. At 44100 Hz the
    // attack is 220.5 samples and becomes 220.
    auto whole = [](double x) { return std::max<std::int64_t>(num::saturating_cast<std::int64_t>(x), 1); };
    return SynthLengths{whole(sample_rate * 5.0 / 1000.0), whole((10.0 + 990.0 * env) * sample_rate / 1000.0),
                        whole(sample_rate * 3.0 / 1000.0)};
}

// ------------------------------------------------------------------ a note sequence

SynthProgram SynthProgram::resolve(std::span<const MidiNote> notes, const MidiSynthConfig& config,
                                   std::uint64_t sample_rate) {
    SynthProgram program;
    const double rate = static_cast<double>(sample_rate);
    program.lengths = SynthLengths::at(rate, config.amp_env);
    // One tick is one sample. The rate is capped because it is narrowed to 32 bits here.
    const Timebase samples{1, static_cast<std::uint32_t>(std::min<std::uint64_t>(sample_rate, UINT32_MAX))};
    program.notes.reserve(notes.size());
    for (const MidiNote& note : notes) {
        ResolvedNote resolved;
        resolved.start = samples_at(note.start(), samples);
        // The end is the start plus the converted duration, not a converted end time, so equal
        // durations get equal sample counts wherever they start.
        resolved.end = num::saturating_add(resolved.start, samples_at(note.duration(), samples));
        const double amplitude = static_cast<double>(note.velocity()) / 127.0 * kNoteGain;
        resolved.voice =
            Voice::resolve(config, rate, pitch_frequency(static_cast<double>(note.key())), amplitude);
        program.notes.push_back(resolved);
    }
    const std::size_t limit = std::max<std::size_t>(config.voices, 1);
    std::vector<std::size_t> active;
    // Simulates the voice limit in list order. With a limit of 2 and long notes starting at 0, 100
    // and 200, the third cuts the first at 200. A cut note leaves the active list at once, so its
    // choke tail sounds beyond the limit and it is cut no more than once. Silent notes take a
    // place too.
    for (std::size_t i = 0; i < program.notes.size(); ++i) {
        const std::int64_t t = program.notes[i].start;
        std::erase_if(active, [&](std::size_t j) { return program.audible_end(program.notes[j]) <= t; });
        if (active.size() >= limit) {
            const std::size_t stolen = active.front();
            active.erase(active.begin());
            if (program.audible_end(program.notes[stolen]) > t) program.notes[stolen].cut = t;
        }
        active.push_back(i);
    }
    return program;
}

std::int64_t SynthProgram::audible_end(const ResolvedNote& note) const noexcept {
    const std::int64_t released = num::saturating_add(note.end, lengths.release);
    if (!note.cut) return released;
    // The end is exclusive, and a cut can shorten a note but never lengthen it. With end 1000,
    // release 480 and choke 144, a cut at 1100 ends it at 1244, while a cut at 1400 leaves 1480.
    return std::min(released, num::saturating_add(*note.cut, lengths.choke));
}

double SynthProgram::sample(std::int64_t t) const noexcept {
    const double attack = static_cast<double>(lengths.attack);
    const double release = static_cast<double>(lengths.release);
    const double choke = static_cast<double>(lengths.choke);
    double sum = 0.0;
    for (const ResolvedNote& note : notes) {
        if (note.voice.harmonic_count == 0 || t < note.start || t >= audible_end(note)) continue;
        const std::int64_t since = t - note.start;
        const double attack_factor = since < lengths.attack ? static_cast<double>(since) / attack : 1.0;
        // Falls from 1 at the note's end towards 0: with end 1000 and release 480, t = 1240 gives
        // 0.5. Since the factors multiply, a note cut during its release fades on from its current
        // level.
        const double release_factor =
            t < note.end ? 1.0 : static_cast<double>(note.end + lengths.release - t) / release;
        const double cut_factor =
            !note.cut || t < *note.cut ? 1.0 : 1.0 - static_cast<double>(t - *note.cut) / choke;
        sum += attack_factor * release_factor * cut_factor * note.voice.value_at(static_cast<double>(since));
    }
    return sum;
}

void SynthProgram::render(std::int64_t first, std::span<float> out) const {
    // Only the notes that sound somewhere in the block take part; the others add no term.
    const std::int64_t last = num::saturating_add(first, static_cast<std::int64_t>(out.size()));
    // The copied notes keep their order, so the additions run in the same order and the result
    // does not depend on how a range is split into blocks.
    SynthProgram block;
    block.lengths = lengths;
    for (const ResolvedNote& note : notes) {
        if (note.voice.harmonic_count != 0 && note.start < last && audible_end(note) > first)
            block.notes.push_back(note);
    }
    for (std::size_t j = 0; j < out.size(); ++j)
        out[j] = static_cast<float>(block.sample(first + static_cast<std::int64_t>(j)));
}

// ------------------------------------------------------------------ live voices

LiveSynthState::LiveSynthState() {
    // Clearing keeps this storage, so draining a batch that fits needs no allocation.
    pending.reserve(LiveNoteQueue::kCapacity + 1);
    voices.reserve(kMaxHarmonics);
}

void LiveSynthState::apply(const LiveNoteEvent& event, const MidiSynthConfig& config, double sample_rate) {
    std::visit(
        velmora::Overloaded{
            [&](const LiveNoteEvent::NoteOn& on) {
                const std::uint64_t serial = ++next_serial;
                const std::size_t limit = std::max<std::size_t>(config.voices, 1);
                // Repeats because the limit may have dropped since the voices started. With five
                // unchoked voices and a new limit of 3, three are choked, leaving two plus the new
                // one. Voices already choking are not counted, but released ones are.
                for (;;) {
                    LiveVoice* oldest = nullptr;
                    std::size_t unchoked = 0;
                    for (LiveVoice& voice : voices) {
                        if (voice.choke_at) continue;
                        ++unchoked;
                        if (!oldest || voice.serial < oldest->serial) oldest = &voice;
                    }
                    if (unchoked < limit || !oldest) break;
                    oldest->choke_at = oldest->age;
                }
                const double pitch = static_cast<double>(on.key) + static_cast<double>(on.cents) / 100.0;
                const double amplitude = static_cast<double>(on.velocity) / 65535.0 * kNoteGain;
                LiveVoice voice;
                voice.voice = Voice::resolve(config, sample_rate, pitch_frequency(pitch), amplitude);
                voice.serial = serial;
                voice.note_id = on.note_id;
                // A repeated note id replaces the held voice, so a later note-off matches a single
                // voice.
                std::erase_if(voices, [&](const LiveVoice& held) { return held.note_id == on.note_id; });
                voices.push_back(voice);
            },
            [&](const LiveNoteEvent::NoteOff& off) {
                for (LiveVoice& voice : voices) {
                    // The first release age stands, since a later one would restart the fade.
                    if (voice.note_id == off.note_id && !voice.release_at) voice.release_at = voice.age;
                }
            },
            [&](const LiveNoteEvent::AllNotesOff&) {
                for (LiveVoice& voice : voices) {
                    if (!voice.release_at) voice.release_at = voice.age;
                }
            },
        },
        event.kind);
}

void LiveSynthState::render(const LiveNoteQueue& queue, const MidiSynthConfig& config,
                            std::uint64_t sample_rate, std::size_t frames) {
    const double rate = static_cast<double>(sample_rate);
    const SynthLengths lengths = SynthLengths::at(rate, config.amp_env);
    pending.clear();
    queue.drain(pending);
    // Events go in before the first sample, so a note-on in this batch sounds from frame 0, where
    // its attack factor is still 0.
    for (const LiveNoteEvent& event : pending) apply(event, config, rate);
    pending.clear();

    mono.resize(frames);
    const double attack = static_cast<double>(lengths.attack);
    for (std::size_t j = 0; j < frames; ++j) {
        double sum = 0.0;
        for (const LiveVoice& voice : voices) {
            const double age = static_cast<double>(voice.age);
            const double attack_factor = std::min(age / attack, 1.0);
            const double release_factor =
                voice.release_at ? fade(voice.age, *voice.release_at, lengths.release) : 1.0;
            const double choke_factor =
                voice.choke_at ? fade(voice.age, *voice.choke_at, lengths.choke) : 1.0;
            sum += attack_factor * release_factor * choke_factor * voice.voice.value_at(age);
        }
        mono[j] = static_cast<float>(sum);
        // Ages advance after each sample, not once per block, so fades continue smoothly across
        // block borders.
        for (LiveVoice& voice : voices) ++voice.age;
    }
    auto ran_out = [](std::uint64_t age, const std::optional<std::uint64_t>& at, std::int64_t length) {
        // The fade has reached 0 once the elapsed age equals the length, so removal here drops no
        // sound. With a choke of 144, a voice choked at age 1000 goes at 1144.
        return at && (age > *at ? age - *at : 0) >= static_cast<std::uint64_t>(length);
    };
    std::erase_if(voices, [&](const LiveVoice& voice) {
        return ran_out(voice.age, voice.release_at, lengths.release) ||
               ran_out(voice.age, voice.choke_at, lengths.choke);
    });
}

}  // namespace kestrel
