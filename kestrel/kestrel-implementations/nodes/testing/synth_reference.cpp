// The synthesizer's plain reference: harmonic tables summed by a sine recurrence, linear attack,
// release and choke ramps, and the oldest voice stolen when all are busy.
#include "kestrel/kestrel-implementations/nodes/testing/synth_reference.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace kestrel::testing::ref {

// Builds a voice's harmonic table, where entry i is the amplitude of harmonic i + 1 with the
// filter already applied. A frequency that is not finite, not positive or at least half the rate,
// or an amplitude that is zero or not finite, leaves the table empty, which raw() turns into
// silence.
Voice resolve(const MidiSynthConfig& config, double r, double f, double a) {
    Voice v;
    v.increment = f / r;
    if (!(std::isfinite(f) && f > 0.0) || f >= r / 2.0 || a == 0.0 || !std::isfinite(a)) return v;
    // Keeps the harmonics up to half the rate, 32 at most: at 48000 Hz, 5000 Hz gives floor(4.8) =
    // 4, while 440 Hz gives 54, cut to 32.
    double n = std::floor((r / 2.0) / f);
    n = std::min(std::max(n, 1.0), 32.0);
    const double cutoff = static_cast<double>(config.cutoff);
    // Cutoff 0 to 1 moves fc exponentially from 40 to 18000 Hz; resonance 0 to 1 moves q from
    // about 0.707 to 4.
    const double fc = 40.0 * std::pow(450.0, cutoff);
    const double q = 0.7071067811865476 + static_cast<double>(config.resonance) * 3.2928932188134525;
    for (int k = 1; k <= static_cast<int>(n); ++k) {
        double g = 1.0;
        // A cutoff of exactly 1 bypasses the filter. Otherwise g is a second-order low-pass
        // response, which equals q for a harmonic at fc.
        if (config.cutoff != 1.0f) {
            const double v_ = f * k / fc;
            g = 1.0 / std::sqrt((v_ / q) * (v_ / q) + (1.0 - v_ * v_) * (1.0 - v_ * v_));
        }
        double w = 0.0;
        if (config.osc == 0) {
            w = k == 1 ? 1.0 : 0.0;
        } else if (config.osc == 1) {
            // Odd harmonics only, with alternating sign: 1, 3 and 5 get plus, minus and plus.
            if (k % 2 == 1) w = (((k - 1) & 2) == 0 ? 0.8105694691387022 : -0.8105694691387022) / (k * k);
        } else if (config.osc == 2) {
            w = (k % 2 == 1 ? 0.6366197723675814 : -0.6366197723675814) / k;
        } else {
            w = k % 2 == 1 ? 1.2732395447351628 / k : 0.0;
        }
        // Zeros are stored too, because position names the harmonic. The trim below takes entries
        // off the end only for the same reason, and cuts an unfiltered sine's table to one entry.
        v.table.push_back(a * g * w);
    }
    while (!v.table.empty() && std::fabs(v.table.back()) < std::fabs(a) * 0.0001) v.table.pop_back();
    return v;
}

// Needs one sine and one cosine for the whole table: sin((k+1)θ) = 2 cos θ sin(kθ) - sin((k-1)θ),
// seeded with sin 0 and sin θ.
double raw(const Voice& v, double d) {
    if (v.table.empty()) return 0.0;
    const double x = v.increment * d;
    // Whole cycles are dropped before the sine, so its argument stays small however long the note
    // lasts.
    const double theta = 2.0 * 3.141592653589793 * (x - std::trunc(x));
    double s0 = 0.0;
    double s1 = std::sin(theta);
    const double c = 2.0 * std::cos(theta);
    double sum = 0.0;
    for (double entry : v.table) {
        sum += entry * s1;
        const double s2 = c * s1 - s0;
        s0 = s1;
        s1 = s2;
    }
    return sum;
}

// Pitch 69 gives 440 Hz and 81 gives 880 Hz; fractions are allowed, which is how live cents come
// in.
double frequency(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

// Ramp lengths in samples. At 48000 Hz attack is 240, choke 144, and release runs from 480 at
// amp_env 0 to 48000 at 1. Each is at least 1, since the callers divide by them.
Lengths lengths(double r, float amp_env) {
    const double env = std::clamp(static_cast<double>(amp_env), 0.0, 1.0);
    return {std::max<std::int64_t>(static_cast<std::int64_t>(r * 5 / 1000), 1),
            std::max<std::int64_t>(static_cast<std::int64_t>((10 + 990 * env) * r / 1000), 1),
            std::max<std::int64_t>(static_cast<std::int64_t>(r * 3 / 1000), 1)};
}

// Works in two passes: first every note gets its voice, sample range and possible cut, then each
// output sample sums the notes audible at it. The voice stealing takes the notes in the order
// given, so they must be sorted by start.
std::vector<float> sequence(const std::vector<MidiNote>& notes, MidiSynthConfig config, std::uint64_t rate,
                            const Timestamp& local, const Timestamp& offset, std::size_t n) {
    config = config.clamped();
    const double r = static_cast<double>(rate);
    const Lengths len = lengths(r, config.amp_env);
    const auto attack_len = static_cast<double>(len.attack);
    const auto release_len = static_cast<double>(len.release);
    const auto choke_len = static_cast<double>(len.choke);
    const Timebase tb{1, static_cast<std::uint32_t>(rate)};
    struct Note {
        std::optional<std::int64_t> cut;
        Voice voice;
        std::int64_t start, end;
    };
    std::vector<Note> resolved;
    for (const MidiNote& note : notes) {
        const std::int64_t start = note.start().convert_to_timebase(tb).whole_samples();
        const std::int64_t end = start + note.duration().convert_to_timebase(tb).whole_samples();
        resolved.push_back(Note{std::nullopt,
                                resolve(config, r, frequency(note.key()), note.velocity() / 127.0 * 0.25),
                                start, end});
    }
    // First sample at which the note is silent: the end of its release, or of its choke ramp if
    // that comes sooner.
    auto audible_end = [&](const Note& note) {
        const std::int64_t e = note.end + len.release;
        return note.cut ? std::min(e, *note.cut + len.choke) : e;
    };
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        const std::int64_t t = resolved[i].start;
        std::vector<std::size_t> kept;
        for (std::size_t j : active) {
            if (audible_end(resolved[j]) > t) kept.push_back(j);
        }
        active = kept;
        // With a limit of 1 at 48000 Hz, a note over samples 0 to 5000 is cut by one starting at
        // 1000 and falls silent at 1144. The cut note leaves `active` at once, so its choke ramp
        // takes up no voice. A note with an empty table still does.
        if (active.size() >= std::max<std::size_t>(config.voices, 1)) {
            const std::size_t first = active.front();
            active.erase(active.begin());
            if (audible_end(resolved[first]) > t) resolved[first].cut = t;
        }
        active.push_back(i);
    }
    const std::int64_t s0 =
        local.convert_to_timebase(tb).whole_samples() + offset.convert_to_timebase(tb).whole_samples();
    std::vector<float> out;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t t = s0 + static_cast<std::int64_t>(j);
        double sum = 0.0;
        for (const Note& note : resolved) {
            if (note.voice.table.empty() || t < note.start || t >= audible_end(note)) continue;
            const double attack =
                t - note.start < len.attack ? static_cast<double>(t - note.start) / attack_len : 1.0;
            // The ramp is 1 at note.end and reaches 0 at the sample audible_end() excludes, so it
            // cannot go negative here.
            const double release =
                t < note.end ? 1.0 : static_cast<double>(note.end + len.release - t) / release_len;
            const double cut =
                !note.cut || t < *note.cut ? 1.0 : 1.0 - static_cast<double>(t - *note.cut) / choke_len;
            sum += attack * release * cut * raw(note.voice, static_cast<double>(t - note.start));
        }
        out.push_back(static_cast<float>(sum));
    }
    return out;
}

// Applies all the events before the first sample, then renders n samples from the voices' ages.
// Ages, release marks and choke marks carry over between calls, so a ramp may span several blocks.
std::vector<float> Live::block(const std::vector<LiveNoteEvent>& events, MidiSynthConfig config,
                               std::uint64_t rate, std::size_t n) {
    config = config.clamped();
    const double r = static_cast<double>(rate);
    const Lengths len = lengths(r, config.amp_env);
    const std::size_t limit = std::max<std::size_t>(config.voices, 1);
    for (const LiveNoteEvent& event : events) {
        if (const auto* on = std::get_if<LiveNoteEvent::NoteOn>(&event.kind)) {
            ++serial_;
            // Chokes the oldest voices until one more fits, which may take several rounds if
            // config.voices has dropped since the last block. Released voices still count, choked
            // ones do not. The limit is at least 1, so `oldest` is set whenever the loop gets past
            // the break.
            for (;;) {
                std::size_t unchoked = 0;
                V* oldest = nullptr;
                for (V& v : voices_) {
                    if (v.choke) continue;
                    ++unchoked;
                    if (!oldest || v.serial < oldest->serial) oldest = &v;
                }
                if (unchoked < limit) break;
                oldest->choke = oldest->age;
            }
            V v;
            v.voice =
                resolve(config, r, frequency(on->key + on->cents / 100.0), on->velocity / 65535.0 * 0.25);
            v.id = on->note_id;
            v.serial = serial_;
            // A voice held under the same id goes at once, without a ramp, so an id names at most
            // one voice.
            std::erase_if(voices_, [&](const V& held) { return held.id == on->note_id; });
            voices_.push_back(v);
        } else if (const auto* off = std::get_if<LiveNoteEvent::NoteOff>(&event.kind)) {
            for (V& v : voices_) {
                if (v.id == off->note_id && !v.release) v.release = v.age;
            }
        } else {
            // Any other kind of event releases every voice not yet released; earlier release marks
            // stay, so their ramps do not restart.
            for (V& v : voices_) {
                if (!v.release) v.release = v.age;
            }
        }
    }
    std::vector<float> out;
    for (std::size_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (const V& v : voices_) {
            const double age = static_cast<double>(v.age);
            const double attack = std::min(age / static_cast<double>(len.attack), 1.0);
            const double release = v.release ? 1.0 - std::min(static_cast<double>(v.age - *v.release) /
                                                                  static_cast<double>(len.release),
                                                              1.0)
                                             : 1.0;
            const double choke =
                v.choke
                    ? 1.0 - std::min(static_cast<double>(v.age - *v.choke) / static_cast<double>(len.choke),
                                     1.0)
                    : 1.0;
            sum += attack * release * choke * raw(v.voice, age);
        }
        out.push_back(static_cast<float>(sum));
        for (V& v : voices_) ++v.age;
    }
    // Voices whose ramp has run out are removed only after rendering, so voices() counts what
    // still sounds after the block.
    std::erase_if(voices_, [&](const V& v) {
        return (v.release && v.age - *v.release >= static_cast<std::uint64_t>(len.release)) ||
               (v.choke && v.age - *v.choke >= static_cast<std::uint64_t>(len.choke));
    });
    return out;
}

}  // namespace kestrel::testing::ref
