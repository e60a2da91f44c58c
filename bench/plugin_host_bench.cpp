// The per-block work of plug-in hosting: one effect block's plane work (window, gather, fill,
// publish) for a stereo effect on a six-plane F32 buffer at 128 and 1024 frames, and the note
// cursor resolving 128-frame blocks of a 10,000-note sequence. Time per iteration is per block.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace {

using namespace kestrel;

void register_engine() {
    register_object_system();
    register_domains();
    register_support_audio();
}

void BM_EffectBlockPlanes(benchmark::State& state) {
    register_engine();
    const auto frames = static_cast<std::uint64_t>(state.range(0));
    HostAudioBufferDescriptor descriptor;
    descriptor.sample_count = frames;
    descriptor.channels = 6;
    descriptor.sample_rate = 48000;
    descriptor.channel_packing = AudioChannelPacking::Planar;
    auto input = allocate_sparse_planar_buffer(descriptor, {0, 1, 2, 3, 4, 5});
    if (!input) {
        state.SkipWithError("allocation failed");
        return;
    }
    canonical_planes::ScratchPlanes inputs;
    canonical_planes::ScratchPlanes outputs;
    for (auto _ : state) {
        const auto window = canonical_planes::plugin_window(**input, 2);
        canonical_planes::gather_window_planes(**input, window, inputs, 2, frames);
        canonical_planes::fill_silent_planes(outputs, 2, frames);
        // The plug-in's render stands here; its output is its input.
        for (std::size_t p = 0; p < 2; ++p)
            std::memcpy(outputs[p].data(), inputs[p].data(), frames * sizeof(float));
        auto published =
            canonical_planes::publish_plugin_output(descriptor, outputs, 2, input->get(), window);
        benchmark::DoNotOptimize(published);
    }
}
BENCHMARK(BM_EffectBlockPlanes)->Arg(128)->Arg(1024);

void BM_NoteCursorResolveBlock(benchmark::State& state) {
    constexpr int kNotes = 10'000;
    constexpr std::uint32_t kBlock = 128;
    std::vector<MidiNote> sequence;
    for (int i = 0; i < kNotes; ++i) {
        // A note every 1/16 s lasting 1/8 s, so two overlap at any time.
        auto note = MidiNote::create(Timestamp{static_cast<double>(i) * 3000.0, Timebase{1, 48000}},
                                     Timestamp{6000.0, Timebase{1, 48000}},
                                     static_cast<std::uint8_t>(36 + i % 48), 100);
        sequence.push_back(*note);
    }
    const std::vector<SampleNote> notes = resolve_notes(sequence, 48000);
    const std::int64_t end = notes.back().end + kBlock;
    NoteCursor cursor;
    std::int64_t start = 0;
    for (auto _ : state) {
        auto events = cursor.resolve_block(notes, start, kBlock);
        benchmark::DoNotOptimize(events);
        start += kBlock;
        if (start >= end) start = 0;
        cursor.expected_next = start;
    }
}
BENCHMARK(BM_NoteCursorResolveBlock);

}  // namespace
