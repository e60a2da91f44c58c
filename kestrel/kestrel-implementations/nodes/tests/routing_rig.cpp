/*
 * Supplies the routing tests with an upstream switch built through the class registry, mock heads
 * to feed it, and helpers that pack requests into lists and read them back. The rig's add() makes
 * a mock head, attaches its output as a branch and notes the id of the pin that appeared for it.
 * Calling produce_ramp on a head makes each sample name the head and frame it came from, so a test
 * can tell from rendered output which branch was read and where.
 */
#include "kestrel/kestrel-implementations/nodes/tests/routing_rig.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {

Timestamp seconds(double s) { return Timestamp{s * 48000.0, k48k}; }
Timestamp samples48k(double n) { return Timestamp{n, k48k}; }

PropertiesMap mono_format() {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioChannels>(1));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    return properties;
}

float ramp_value(std::size_t head, std::int64_t frame) {
    // The head fills the millions and the frame the rest: head 2, frame 480 gives 2000480. A float
    // holds each whole number up to 16777216; above that neighbouring frames may round to the same
    // value.
    return static_cast<float>(head) * 1'000'000.0f + static_cast<float>(frame);
}

void produce_ramp(MockUpstream& upstream, std::size_t head) {
    // The handler copies head, so it does not depend on this call's arguments staying alive.
    EXPECT_TRUE(upstream.mock->set_execute_handler([=](const std::shared_ptr<IRequestListExecutor>&,
                                                       const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                                       LocalRequest& request) -> KestrelResult<void> {
        const std::uint64_t frames = request.read_request()->duration();
        // The ramp counts 48 kHz frames of the head's own time, whatever timebase the request came
        // in.
        const std::int64_t first = request.local_timestamp.convert_to_timebase(k48k).whole_samples();
        HostAudioBufferDescriptor descriptor;
        descriptor.presentation_time = request.local_timestamp;
        descriptor.sample_count = frames;
        descriptor.channels = 1;
        descriptor.sample_rate = 48000;
        descriptor.sample_format = AudioSampleFormat::F32;
        descriptor.channel_packing = AudioChannelPacking::Interleaved;
        auto buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
        buffer->initialize_host_audio_buffer(
            descriptor, HostAudioStorage::heap_allocated(heap->allocate_memory(frames * sizeof(float))));
        auto plane = buffer->query_plane_with_data_mut(0);
        auto* out = reinterpret_cast<float*>(plane->data.data());
        for (std::uint64_t t = 0; t < frames; ++t)
            out[t] = ramp_value(head, first + static_cast<std::int64_t>(t));
        request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
        return {};
    }));
}

UpstreamSwitchRig::UpstreamSwitchRig(bool audio) {
    node = construct_from<INode>(IID_IUpstreamSwitch);
    sw = dynamic_cast<UpstreamSwitch*>(node.get());
    EXPECT_TRUE(sw != nullptr);
    // Up to 64 heads fit without the vector moving its elements, so references to earlier heads
    // survive further add() calls.
    heads.reserve(64);
    if (audio) {
        EXPECT_TRUE(sw->initialize_for_audio(48000, 1, AudioSampleFormat::F32));
    } else {
        EXPECT_TRUE(sw->initialize_for_video(64, 48, NamedPixelFormat::RGBA, 25, 1));
    }
}

Uuid UpstreamSwitchRig::add(const Timestamp& duration, const PropertiesMap& format) {
    heads.emplace_back(format);
    const std::size_t before = node->get_input_pins().size();
    auto added = sw->add_branch(heads.back().output, duration);
    EXPECT_TRUE(added) << (added ? "" : added.error().message());
    auto inputs = node->get_input_pins();
    EXPECT_EQ(inputs.size(), before + 1);
    // A failed EXPECT does not leave the function, so back() must be guarded; the default id keeps
    // one pin entry per head.
    pins.push_back(inputs.empty() ? Uuid{} : inputs.back()->get_pin_id());
    return pins.back();
}

SharedRequest make_request(const Timestamp& start, std::uint64_t length) {
    return Request::new_shared(Semaphore::new_shared(0, 1u << 20), 1, start, length);
}

SharedRequestList list_of(const std::vector<SharedRequest>& requests) {
    SharedRequestList list = RequestList::new_shared();
    for (const auto& request : requests) list->write()->insert(request);
    return list;
}

std::vector<std::pair<Timestamp, SharedRequest>> entries_of(const SharedRequestList& list) {
    std::vector<std::pair<Timestamp, SharedRequest>> out;
    // The loop walks the list by reference, so the guard has to be held until it ends.
    auto guard = list->read();
    for (const auto& [key, local] : guard->requests())
        out.emplace_back(local.local_timestamp, local.request());
    return out;
}

}  // namespace kestrel::test
