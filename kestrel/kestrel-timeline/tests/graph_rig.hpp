// Real engine nodes for the timeline graph tests: mock sources producing a known signal, delegates
// with a delivery, upstream switches from the class registry, and the interleaved-channel signal
// every mock source writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {
struct CanonicalAudio;
struct CanonicalVideo;
namespace testing {
class TestConsumer;
}
}  // namespace kestrel

namespace kestrel::test {

// A mock source with one output pin carrying `properties`.
struct MockSource {
    std::shared_ptr<IMockNode> mock;
    std::shared_ptr<INode> node;
    std::shared_ptr<IOutputPin> output;

    explicit MockSource(PropertiesMap properties, NodeType type = NodeType::Source);
};

// A dense layout: slot i carries positions[i].
ChannelPositions dense_positions(const std::vector<ChannelPosition>& positions);

// F32 interleaved audio at 48 kHz with the positions' channel count and the positions.
PropertiesMap audio_source_format(const ChannelPositions& positions);

// Source `source`'s channel `channel` at frame `frame`.
float source_signal(std::size_t source, std::size_t channel, std::int64_t frame);

// Makes the source write source_signal for every channel of `positions`, interleaved F32 at 48 kHz.
void produce_source_signal(MockSource& source, std::size_t index, const ChannelPositions& positions);

// A delegate from the class registry with its delivery set.
std::shared_ptr<ITimelineDelegate> make_delegate(const TimelineMediaFormat& delivery);
// An upstream switch from the class registry initialized for the canonical bus (ten planar F32
// channels at 48 kHz), or for 64x48 ZRGB at 25 frames per second.
std::shared_ptr<IUpstreamSwitch> make_audio_switch();
std::shared_ptr<IUpstreamSwitch> make_video_switch();

std::shared_ptr<INode> node_of(const std::shared_ptr<IUnknown>& object);

// Stereo at 48 kHz, F32, planar; 64x48 at 25 frames a second (the frame period 1/25).
CanonicalAudio canonical_stereo();
CanonicalVideo canonical_small_video();

// `length` frames from `first` (kTicks) through the consumer, further passes running until the
// nodes behind it have produced them; nothing when they never do.
std::shared_ptr<IHostAudioBuffer> pull_until_produced(testing::TestConsumer& consumer, std::int64_t first,
                                                      std::uint64_t length);
// The one resource produced for a request at `start` of `length`, pulled the same way.
std::shared_ptr<IResourceReservation> pull_resource_until_produced(testing::TestConsumer& consumer,
                                                                   const Timestamp& start,
                                                                   std::uint64_t length);

// A Matroska file with one 16-bit test ramp stream of `frames` frames at `sample_rate` per channel
// count, in order.
KestrelResult<void> write_ramp_media(const std::filesystem::path& path,
                                     const std::vector<int>& channel_counts, std::size_t frames,
                                     int sample_rate = 48000);

}  // namespace kestrel::test
