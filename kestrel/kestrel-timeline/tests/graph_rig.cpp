/*
 * Builds the pieces a timeline graph test is wired from and pulls results out of the finished
 * graph. A source takes its format from audio_source_format and its handler from
 * produce_source_signal, which writes source_signal at absolute frame positions, so a test can
 * compute the expected sample for a frame by itself. Pulling drives one request through a consumer
 * and polls until a resource appears. Steps checked with EXPECT record a failure and carry on, so
 * a later null result may stem from an earlier failed step.
 */
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {

// The mock and node members are two interfaces of one object, while output belongs to the separate
// pin object added to it.
MockSource::MockSource(PropertiesMap properties, NodeType type) {
    mock = construct_from<IMockNode>(IID_IMockNode);
    node = query_interface_from_shared<INode>(mock);
    auto base = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    EXPECT_TRUE(mock->initialize(type, new_v4_uuid(), {}));
    EXPECT_TRUE(mock->add_output_pin(base));
    base->set_properties(std::move(properties));
    output = query_interface_from_shared<IOutputPin>(base);
}

ChannelPositions dense_positions(const std::vector<ChannelPosition>& positions) {
    std::vector<ChannelPositions::Slot> slots(positions.begin(), positions.end());
    return ChannelPositions(std::move(slots));
}

PropertiesMap audio_source_format(const ChannelPositions& positions) {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    // The count is taken from the layout itself, so the two channel properties cannot disagree.
    properties.insert(Property::of<PropertyId::AudioChannels>(positions.slot_count()));
    properties.insert(Property::of<PropertyId::AudioChannelPositions>(positions));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    return properties;
}

float source_signal(std::size_t source, std::size_t channel, std::int64_t frame) {
    // Integer arithmetic keeps the phase exact, and for frames from 0 up it stays within 0 to 96.
    // Source 0, channel 0 advances by 5 a frame: frame 20 gives 100 % 97 = 3.
    const auto phase =
        static_cast<float>((frame * static_cast<std::int64_t>(5 + 4 * source + 3 * channel)) % 97);
    // Phase 3 on channel 0 becomes -45/128 + 1/64 = -0.3359375. Both divisors are powers of two,
    // so the float has no rounding error here, and the offset sets channels apart.
    return (phase - 48.0f) / 128.0f + 0.015625f * static_cast<float>(channel + 1);
}

void produce_source_signal(MockSource& source, std::size_t index, const ChannelPositions& positions) {
    const std::uint64_t channels = positions.slot_count();
    // The handler captures the index and channel count by value and holds no reference to the
    // source or the positions, so it can run after this function has returned.
    EXPECT_TRUE(source.mock->set_execute_handler([=](const std::shared_ptr<IRequestListExecutor>&,
                                                     const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                                     LocalRequest& request) -> KestrelResult<void> {
        const std::uint64_t frames = request.read_request()->duration();
        // The frame number comes from the request's own time, not from a running counter, so
        // repeated or out-of-order requests for the same range get the same samples.
        const std::int64_t first =
            request.local_timestamp.convert_to_timebase(Timebase{1, 48000}).whole_samples();
        HostAudioBufferDescriptor descriptor;
        descriptor.presentation_time = request.local_timestamp;
        descriptor.sample_count = frames;
        descriptor.channels = channels;
        descriptor.sample_rate = 48000;
        descriptor.sample_format = AudioSampleFormat::F32;
        descriptor.channel_packing = AudioChannelPacking::Interleaved;
        auto buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
        buffer->initialize_host_audio_buffer(
            descriptor,
            HostAudioStorage::heap_allocated(heap->allocate_memory(frames * channels * sizeof(float))));
        // Interleaved audio sits in one plane: in stereo, frame 3 of channel 1 is element 3 * 2 +
        // 1 = 7.
        auto* out = reinterpret_cast<float*>(buffer->query_plane_with_data_mut(0)->data.data());
        for (std::uint64_t t = 0; t < frames; ++t)
            for (std::uint64_t c = 0; c < channels; ++c)
                out[t * channels + c] = source_signal(index, c, first + static_cast<std::int64_t>(t));
        // Pushed only once the samples are written, since this hands the buffer to the request as
        // its result.
        request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
        return {};
    }));
}

std::shared_ptr<ITimelineDelegate> make_delegate(const TimelineMediaFormat& delivery) {
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    EXPECT_TRUE(delegate->set_delivery(delivery));
    return delegate;
}

std::shared_ptr<IUpstreamSwitch> make_audio_switch() {
    auto upstream = construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch);
    EXPECT_TRUE(upstream->initialize_for_audio(48000, 10, AudioSampleFormat::F32));
    return upstream;
}

std::shared_ptr<IUpstreamSwitch> make_video_switch() {
    auto upstream = construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch);
    EXPECT_TRUE(upstream->initialize_for_video(64, 48, NamedPixelFormat::ZRGB, 25, 1));
    return upstream;
}

std::shared_ptr<INode> node_of(const std::shared_ptr<IUnknown>& object) {
    return query_interface_from_shared<INode>(object);
}

KestrelResult<void> write_ramp_media(const std::filesystem::path& path,
                                     const std::vector<int>& channel_counts, std::size_t frames,
                                     int sample_rate) {
    testing::TestMediaSpec spec;
    spec.container = "matroska";
    // An empty list leaves the spec without audio streams; {2, 1} makes a stereo stream followed
    // by a mono one.
    for (int channels : channel_counts)
        spec.audio.push_back({.codec = testing::TestStreamCodec::PcmS16,
                              .sample_rate = sample_rate,
                              .channels = channels,
                              .samples = testing::test_ramp(frames, channels)});
    return testing::write_test_media(path, spec);
}

CanonicalAudio canonical_stereo() {
    CanonicalAudio canonical;
    canonical.sample_rate = 48000;
    canonical.channel_count = 2;
    return canonical;
}

CanonicalVideo canonical_small_video() {
    CanonicalVideo canonical;
    canonical.timebase = Timebase{1, 25};
    canonical.width = 64;
    canonical.height = 48;
    return canonical;
}

std::shared_ptr<IHostAudioBuffer> pull_until_produced(testing::TestConsumer& consumer, std::int64_t first,
                                                      std::uint64_t length) {
    // Null covers two outcomes: nothing was produced, or the resource is not a host audio buffer.
    return std::dynamic_pointer_cast<IHostAudioBuffer>(
        pull_resource_until_produced(consumer, Timestamp{static_cast<double>(first), kTicks}, length));
}

std::shared_ptr<IResourceReservation> pull_resource_until_produced(testing::TestConsumer& consumer,
                                                                   const Timestamp& start,
                                                                   std::uint64_t length) {
    auto request = consumer.add_requests({start}, length).front();
    EXPECT_TRUE(consumer.prepare());
    EXPECT_TRUE(consumer.reserve());
    std::vector<std::shared_ptr<IResourceReservation>> produced;
    // The first attempt executes and later ones run passes after a 2 ms sleep, so the sleeps add
    // up to just under two seconds before this gives up.
    for (int attempt = 0; attempt < 1000 && produced.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto executed = attempt == 0 ? consumer.execute() : consumer.pass();
        EXPECT_TRUE(executed) << executed.error().message();
        // Leaves the loop but not the function, so the request is still completed and retired
        // below.
        if (!executed) break;
        produced = consumer.produced(request);
    }
    EXPECT_TRUE(consumer.complete());
    consumer.retire({request});
    // More than one resource also yields null, so a caller cannot mistake the first of several for
    // the single expected result.
    if (produced.size() != 1) return nullptr;
    return produced.front();
}

}  // namespace kestrel::test
