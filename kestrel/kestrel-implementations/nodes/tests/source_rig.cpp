#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"

#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {

namespace {

SourceRig rig_of(const InterfaceId& class_id) {
    SourceRig rig;
    rig.node = construct_from<INode>(class_id);
    EXPECT_TRUE(rig.node);
    if (!rig.node) return rig;
    for (const auto& pin : rig.node->get_output_pins()) {
        for (MediaType media : pin->get_media_types()) {
            if (media == MediaType::Video) rig.video = pin;
            if (media == MediaType::Audio) rig.audio = pin;
        }
    }
    return rig;
}

}  // namespace

SourceRig SourceRig::placeholder() { return rig_of(IID_IPlaceholderSource); }
SourceRig SourceRig::synth() { return rig_of(IID_IMidiSynthSource); }
SourceRig SourceRig::sampler() { return rig_of(IID_ISamplerSource); }

void SourceRig::commit_audio(std::uint64_t rate, std::uint64_t channels, AudioSampleFormat format,
                             AudioChannelPacking packing) const {
    EXPECT_TRUE(audio->set_property_value(Property::of<PropertyId::AudioSampleRate>(rate)));
    EXPECT_TRUE(audio->set_property_value(Property::of<PropertyId::AudioChannels>(channels)));
    EXPECT_TRUE(audio->set_property_value(Property::of<PropertyId::AudioSampleFormat>(format)));
    EXPECT_TRUE(audio->set_property_value(Property::of<PropertyId::AudioChannelPacking>(packing)));
}

void SourceRig::commit_video(std::uint32_t width, std::uint32_t height, PixelFormat format) const {
    EXPECT_TRUE(
        video->set_property_value(Property::of<PropertyId::VideoDimensions>(Dimensions{width, height})));
    EXPECT_TRUE(video->set_property_value(Property::of<PropertyId::VideoPixelFormat>(std::move(format))));
}

std::optional<RequestState> SourceRig::state(const SharedRequest& request) const {
    return request->read()->query_request_state_for_node(node->get_node_id());
}

IRequestProcessor::Sender as_sender(const std::shared_ptr<IOutputPin>& pin) {
    return query_interface_from_shared<IRequestListProcessor>(pin);
}

RigRequest::RigRequest(const Timestamp& start, std::uint64_t length)
    : shared(Request::new_shared(Semaphore::new_shared(0, 1u << 20), 1, start, length)), local(shared) {}

KestrelResult<bool> prepare_reserve_execute(INode& node, const IRequestProcessor::Sender& sender,
                                            LocalRequest& request) {
    const TimeRange phase{Timestamp{0.0, k48k}, Timestamp{48000.0, k48k}};
    if (auto prepared = node.prepare_range(sender, request, phase); !prepared)
        return std::unexpected(prepared.error());
    if (auto reserved = node.reserve(sender, request); !reserved) return std::unexpected(reserved.error());
    return node.execute(sender, request);
}

std::shared_ptr<IHostAudioBuffer> as_audio(const std::shared_ptr<IResourceReservation>& produced) {
    return query_interface_from_shared<IHostAudioBuffer>(produced);
}

std::shared_ptr<IHostImage> as_image(const std::shared_ptr<IResourceReservation>& produced) {
    return query_interface_from_shared<IHostImage>(produced);
}

std::vector<std::uint8_t> plane_bytes(const IHostAudioBuffer& buffer, std::uint64_t plane) {
    const HostAudioPlane read = buffer.realize_for_read(plane);
    return {read.data.begin(), read.data.end()};
}

std::vector<float> plane_floats(const IHostAudioBuffer& buffer, std::uint64_t plane) {
    const std::vector<std::uint8_t> bytes = plane_bytes(buffer, plane);
    std::vector<float> out(bytes.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

std::vector<float> channel_floats(const IHostAudioBuffer& buffer, std::uint64_t channel) {
    const HostAudioBufferDescriptor d = buffer.get_host_audio_buffer_descriptor();
    if (d.channel_packing == AudioChannelPacking::Planar) return plane_floats(buffer, channel);
    const std::vector<float> all = plane_floats(buffer, 0);
    std::vector<float> out;
    for (std::size_t i = static_cast<std::size_t>(channel); i < all.size();
         i += static_cast<std::size_t>(d.channels))
        out.push_back(all[i]);
    return out;
}

std::shared_ptr<IUnknown> squeeze_ledger(std::uint64_t room) {
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    const std::uint64_t available = ledger->get_resource_status().available;
    EXPECT_GT(available, room);
    return ledger->reserve_memory(available - room);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

}  // namespace kestrel::test
