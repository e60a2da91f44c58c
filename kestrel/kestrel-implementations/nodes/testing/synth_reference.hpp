// A plain reference for the built-in synthesizer, written from the description of its sound: the
// samples a note sequence or a live feed should give, for tests that check the synthesizer or mix it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel::testing::ref {

struct Voice {
    std::vector<double> table;
    double increment = 0.0;
};

// The harmonic table of a voice of frequency `f` and amplitude `a` at rate `r`.
Voice resolve(const MidiSynthConfig& config, double r, double f, double a);
// The voice's oscillator `d` samples after it started.
double raw(const Voice& v, double d);
double frequency(double pitch);

struct Lengths {
    std::int64_t attack, release, choke;
};
Lengths lengths(double r, float amp_env);

// `n` samples of `notes` from `local` plus `offset` on.
std::vector<float> sequence(const std::vector<MidiNote>& notes, MidiSynthConfig config, std::uint64_t rate,
                            const Timestamp& local, const Timestamp& offset, std::size_t n);

// Live voices kept in the order they started.
class Live {
public:
    std::vector<float> block(const std::vector<LiveNoteEvent>& events, MidiSynthConfig config,
                             std::uint64_t rate, std::size_t n);
    std::size_t voices() const { return voices_.size(); }

private:
    struct V {
        std::optional<std::uint64_t> release, choke;
        Voice voice;
        std::uint64_t age = 0, serial = 0, id = 0;
    };
    std::vector<V> voices_;
    std::uint64_t serial_ = 0;
};

}  // namespace kestrel::testing::ref
