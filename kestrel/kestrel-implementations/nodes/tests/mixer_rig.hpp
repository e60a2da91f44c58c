// A mixer from the class registry with mock upstream nodes whose output pins declare chosen
// audio properties, for the mixer's layout, seeding and pass tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {
class AudioMixer;
}  // namespace kestrel

namespace kestrel::test {

// A mock source with one output pin carrying `properties`.
struct MockUpstream {
    std::shared_ptr<IMockNode> mock;
    std::shared_ptr<INode> node;
    std::shared_ptr<IOutputPin> output;

    explicit MockUpstream(PropertiesMap properties);
};

// What an upstream declares: a channel count (nothing: undeclared), positions, a lane matrix.
struct DeclaredInput {
    std::optional<std::uint64_t> channels;
    std::optional<ChannelPositions> positions;
    std::optional<LaneMixMatrix> matrix;
};

struct MixerRig {
    std::shared_ptr<INode> node;
    AudioMixer* mixer = nullptr;
    std::vector<MockUpstream> upstreams;
    std::vector<std::shared_ptr<IInputPin>> inputs;

    MixerRig();
    // Attaches an input connected to a new upstream declaring `declared` (F32 at 48 kHz).
    std::shared_ptr<IInputPin> attach(const DeclaredInput& declared);
    // Makes the upstream of input `input` declare `declared` instead.
    void redeclare(std::size_t input, const DeclaredInput& declared);
    // Sets the output pin's channel count, positions and packing.
    void set_output(std::uint64_t channels, std::optional<ChannelPositions> positions, bool planar,
                    std::uint64_t rate = 48000);
};

// The test signal of input `input`, channel `channel`, at frame `frame` of the time line.
float test_signal(std::size_t input, std::size_t channel, std::int64_t frame);

// Makes the upstream of input `input` produce test_signal on every slot of `positions` for each
// request, F32 at 48 kHz: interleaved, or planar with a plane on each live slot only; each buffer
// holds `extra_frames` frames more than the request asks.
void produce_signal(MockUpstream& upstream, std::size_t input, const ChannelPositions& positions, bool planar,
                    std::uint64_t extra_frames = 0);

ChannelPositions positions_of(std::vector<std::optional<std::uint8_t>> codes);

// The frames of an interleaved stereo `output` that are not zero on both channels: what a mixer
// played of the test signal (never zero on both), without a callback's own silence.
std::vector<float> played_frames(const std::vector<float>& output);

// Input 0's test signal, interleaved stereo, for the frames from 0 to `frames`.
std::vector<float> stereo_test_signal(std::int64_t frames);

}  // namespace kestrel::test
