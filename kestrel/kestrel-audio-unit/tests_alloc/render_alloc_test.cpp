/*
 * Checks that rendering through an audio unit allocates no memory once a first render has run.
 * Scripted units are registered under made-up component triples, instances are created from those
 * triples, and each is rendered once uncounted before the same call is repeated inside
 * allocations_of. The effect unit is driven through the C shim and again through host::Instance,
 * there with raw plane pointers and with spans. The emitter unit covers the event path, where the
 * expected event counts matter as well as the allocations.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-audio-unit/shim/au_shim.h"
#include "kestrel/kestrel-audio-unit/testing/test_units.hpp"

namespace kestrel::audio_unit {
namespace {

using testing::ScriptedUnit;
using velmora::testing::allocations_of;

constexpr std::int32_t kFrames = 256;

// Pulls through a buffer without data (the caller's plane in place) and one with (a copy), then
// hands back a buffer of its own for the first output.
std::int32_t pull_both_ways(ScriptedUnit&, std::uint32_t frames, platform::AudioBufferList& list,
                            const platform::PullInput* pull) {
    // Static because the output list still points at this storage after the callback returns; a
    // local array would leave that pointer dangling.
    static std::array<float, kFrames> own{};
    platform::AudioBufferList in;
    in.count = 2;
    in.buffers[0] = platform::AudioBuffer{1, 0, nullptr};
    // The size is in bytes: 256 floats of 4 bytes give 1024, one full plane of kFrames.
    in.buffers[1] = platform::AudioBuffer{1, static_cast<std::uint32_t>(sizeof own), own.data()};
    std::uint32_t flags = 0;
    // Pulling comes before the output is redirected, and a failed pull hands its status back with
    // the list untouched.
    if (const std::int32_t status = (*pull)(flags, platform::TimeStamp{}, frames, 0, &in); status != 0)
        return status;
    list.buffers[0].data = own.data();
    return 0;
}

// The error text lives in a local array and is gone on return, so callers can test only the
// pointer.
au_instance* create(const ComponentTriple& component) {
    std::array<char, 256> error{};
    return au_instance_create(component.type, component.subtype, component.manufacturer, 0, 2, kFrames,
                              error.data(), error.size(), 48000.0, 1.0);
}

TEST(AudioUnitRenderAllocations, RendersAllocateNothingAfterActivation) {
    const ComponentTriple effect = testing::triple("aufx", "allo", "test");
    // Registration has to precede create(), which asks for the unit by the same triple.
    testing::register_unit(effect, [] {
        auto unit = std::make_unique<ScriptedUnit>();
        unit->on_render = pull_both_ways;
        return unit;
    });
    const ComponentTriple emitter = testing::triple("aumi", "allo", "test");
    testing::register_unit(emitter, [] {
        auto unit = std::make_unique<ScriptedUnit>();
        unit->input_buses = 0;
        unit->output_buses = 0;
        unit->on_render = [](ScriptedUnit& self, std::uint32_t frames, platform::AudioBufferList&,
                             const platform::PullInput*) {
            const std::uint8_t note[] = {0x90, 60, 100};
            const std::uint8_t sysex[20] = {0xF0};
            // At 256 frames this sends 256 three-byte notes, one per frame, and then a single
            // 20-byte message; the test expects the notes to be kept and the long message to be
            // dropped.
            for (std::uint32_t i = 0; i < frames; ++i) self.midi_output_block(i, 0, 3, note);
            self.midi_output_block(0, 0, sizeof sysex, sysex);
            return 0;
        };
        return unit;
    });

    std::vector<float> left(kFrames, 0.5f), right(kFrames, 0.25f), out_left(kFrames), out_right(kFrames);
    const float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {out_left.data(), out_right.data()};
    au_instance* shim = create(effect);
    ASSERT_NE(shim, nullptr);
    const au_transport transport{48000.0, 0, 120.0, 4, 4, 1};
    au_set_transport(shim, &transport);
    // This uncounted render absorbs first-use work, so the next one measures the steady state.
    ASSERT_EQ(au_render(shim, inputs, 2, outputs, 2, kFrames), 0) << au_instance_error(shim);
    EXPECT_EQ(allocations_of([&] { EXPECT_EQ(au_render(shim, inputs, 2, outputs, 2, kFrames), 0); }), 0u);
    au_instance_release(shim);

    au_instance* events = create(emitter);
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(au_render_events(events, kFrames), 0) << au_instance_error(events);
    EXPECT_EQ(allocations_of([&] { EXPECT_EQ(au_render_events(events, kFrames), 0); }), 0u);
    // Two renders have run by now, yet 256 and 1 are expected rather than 512 and 2: the counts
    // describe one render, not a running total.
    EXPECT_EQ(au_midi_output_count(events), kFrames);
    EXPECT_EQ(au_midi_output_dropped(events), 1);
    au_instance_release(events);

    host::InstanceConfig config;
    config.triple = effect;
    config.max_frames = kFrames;
    auto instance = host::Instance::create(config);
    ASSERT_TRUE(instance) << instance.error().display();
    const PluginTransport plugin_transport{.sample_rate = 48000.0, .position = 512};
    ASSERT_TRUE((*instance)->render(inputs, outputs, kFrames, plugin_transport));
    EXPECT_EQ(
        allocations_of([&] { EXPECT_TRUE((*instance)->render(inputs, outputs, kFrames, plugin_transport)); }),
        0u);
    // The spans are built outside the counted lambda and view the same vectors as the pointer
    // arrays.
    const std::span<const float> input_planes[] = {left, right};
    const std::span<float> output_planes[] = {out_left, out_right};
    EXPECT_EQ(allocations_of([&] {
                  EXPECT_TRUE((*instance)->render(input_planes, output_planes, kFrames, plugin_transport));
              }),
              0u);
}

}  // namespace
}  // namespace kestrel::audio_unit
