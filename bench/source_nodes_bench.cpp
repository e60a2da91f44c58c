// The built-in instruments' rendering beside the plainest code doing the same amount of work:
//   - one second of 16 saw notes of 32 harmonics each at 48 kHz (a note sequence, resolved afresh
//     as every request does), beside a loop that sums std::sin per harmonic;
//   - one second of an 8-voice sampler at 48 kHz, beside memcpy of the same output bytes.
// Run: build/bench/source_nodes_bench --benchmark_min_time=0.5
#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/synth_voices.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_voices.hpp"

namespace {

using namespace kestrel;

constexpr std::uint64_t kRate = 48000;
// Equal to kRate, so a note ending at tick kFrames and a buffer of kFrames samples both last
// exactly one second.
constexpr std::size_t kFrames = 48000;
constexpr int kNotes = 16;
constexpr int kHarmonics = 32;

// Keys 40 to 55: below 375 Hz, so every note keeps all 32 harmonics of its saw.
std::vector<MidiNote> saw_notes() {
    std::vector<MidiNote> notes;
    for (int i = 0; i < kNotes; ++i) {
        // Timestamps count ticks of 1/kRate, so each note runs from 0 to 48000 ticks and sounds
        // through the whole buffer.
        notes.push_back(*MidiNote::create(Timestamp{0, {1, kRate}},
                                          Timestamp{static_cast<double>(kFrames), {1, kRate}},
                                          static_cast<std::uint8_t>(40 + i), 100));
    }
    return notes;
}

void BM_SynthSequenceSixteenSawNotes(benchmark::State& state) {
    const std::vector<MidiNote> notes = saw_notes();
    const MidiSynthConfig saw{1.0f, 0.0f, 0.0f, 16, 2};
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        const SynthProgram program = SynthProgram::resolve(notes, saw, kRate);
        program.render(0, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Checked after the timed loop, so it costs the measurement nothing. The last note has the
    // highest key and would be the first to lose harmonics to a frequency limit: key 55 is about
    // 196 Hz, so its 32nd harmonic lies near 6.3 kHz, under the 24 kHz half rate. With fewer
    // harmonics the comparison with the plain loop would no longer be of equal work.
    if (SynthProgram::resolve(notes, saw, kRate).notes[kNotes - 1].voice.harmonic_count != kHarmonics)
        state.SkipWithError("a note lost harmonics");
    // An item is one output frame, not one note, here and in the plain loop, so the two rates
    // compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_SynthSequenceSixteenSawNotes)->Unit(benchmark::kMillisecond);

void BM_PlainSinPerHarmonic(benchmark::State& state) {
    std::vector<double> frequencies;
    // Equal temperament around key 69 at 440 Hz, over the same keys as saw_notes: key 40 gives
    // about 82.4 Hz.
    for (int i = 0; i < kNotes; ++i) frequencies.push_back(440.0 * std::pow(2.0, (40 + i - 69) / 12.0));
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        for (std::size_t t = 0; t < kFrames; ++t) {
            double sum = 0.0;
            for (double f : frequencies) {
                // Harmonic k weighs 1/k of the first, the falloff of a saw. One iteration calls
                // std::sin 48000 * 16 * 32 = 24,576,000 times.
                for (int k = 1; k <= kHarmonics; ++k)
                    sum += 0.2 / k *
                           std::sin(6.283185307179586 * f * k * static_cast<double>(t) /
                                    static_cast<double>(kRate));
            }
            out[t] = static_cast<float>(sum);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_PlainSinPerHarmonic)->Unit(benchmark::kMillisecond);

SamplerVoices eight_voices() {
    std::vector<float> pcm(96000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;
    SamplerProgram program;
    // Moved into the shared vector, so the samples are not copied and the local pcm must not be
    // read afterwards.
    program.pcm = std::make_shared<const std::vector<float>>(std::move(pcm));
    program.channels = 1;
    program.sample_rate = 44100;
    program.loop_frame = 48000;
    program.filter = 0.7f;
    program.voices = 8;
    std::vector<MidiNote> notes;
    // As many notes as the program has voices, on keys 55 to 62 and all starting at 0, so they
    // overlap for the whole second.
    for (int i = 0; i < 8; ++i) {
        notes.push_back(*MidiNote::create(Timestamp{0, {1, kRate}},
                                          Timestamp{static_cast<double>(kFrames), {1, kRate}},
                                          static_cast<std::uint8_t>(55 + i), 100));
    }
    return SamplerVoices::build(program, notes, kRate);
}

void BM_SamplerEightVoices(benchmark::State& state) {
    // Built once outside the timed loop, so unlike the synth benchmark this one times rendering
    // alone.
    const SamplerVoices voices = eight_voices();
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        voices.render(0, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrames * sizeof(float)));
}
BENCHMARK(BM_SamplerEightVoices)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheSamplersOutput(benchmark::State& state) {
    const std::vector<float> in(kFrames, 0.25f);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kFrames * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the repeated
        // identical copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrames * sizeof(float)));
}
BENCHMARK(BM_MemcpyOfTheSamplersOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
