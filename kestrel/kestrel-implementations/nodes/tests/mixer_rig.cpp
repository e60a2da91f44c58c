/*
 * Builds an audio mixer surrounded by mock sources and gives tests a signal they can predict for
 * any input, channel and frame. Attaching an input creates a source whose pin declares the wanted
 * layout and connects it to a new mixer input; produce_signal then installs the handler that
 * answers requests with test_signal. The output helpers restore or filter that same signal for
 * comparison. The rig keeps upstreams and inputs in step, so one index names both ends of a
 * connection. Setup failures are recorded without stopping the test.
 */
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {

// The constructor reports through EXPECT because googletest's fatal assertions cannot be used in
// constructors. The pin is built through its base interface, which can set properties, and then
// kept as the plain output pin that connections need.
MockUpstream::MockUpstream(PropertiesMap properties) {
    mock = construct_from<IMockNode>(IID_IMockNode);
    node = query_interface_from_shared<INode>(mock);
    auto base = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    EXPECT_TRUE(mock->initialize(NodeType::Source, new_v4_uuid(), {}));
    EXPECT_TRUE(mock->add_output_pin(base));
    base->set_properties(std::move(properties));
    output = query_interface_from_shared<IOutputPin>(base);
}

MixerRig::MixerRig() {
    node = construct_from<INode>(IID_IAudioMixer);
    // A raw pointer into the object that `node` owns, for calls the INode interface does not have.
    // It stays valid as long as `node` is held.
    mixer = dynamic_cast<AudioMixer*>(node.get());
    EXPECT_TRUE(mixer != nullptr);
}

namespace {
// What an upstream's output pin carries for `declared` (F32 at 48 kHz).
PropertiesMap declared_properties(const DeclaredInput& declared) {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    // A field without a value is left out of the map entirely, so the mixer meets an undeclared
    // property and not a default.
    if (declared.channels) properties.insert(Property::of<PropertyId::AudioChannels>(*declared.channels));
    if (declared.positions)
        properties.insert(Property::of<PropertyId::AudioChannelPositions>(*declared.positions));
    if (declared.matrix) properties.insert(Property::of<PropertyId::AudioMixMatrix>(*declared.matrix));
    return properties;
}
}  // namespace

std::shared_ptr<IInputPin> MixerRig::attach(const DeclaredInput& declared) {
    // Growing this vector can move its elements, so a reference to an upstream does not outlast
    // the next attach.
    upstreams.emplace_back(declared_properties(declared));
    std::shared_ptr<IInputPin> pin = mixer->attach_input();
    // Each pin stores its own end of the connection, so both have to be told.
    EXPECT_TRUE(upstreams.back().output->connect_to_input_pin(pin));
    EXPECT_TRUE(pin->connect_to_output_pin(upstreams.back().output));
    inputs.push_back(pin);
    return pin;
}

void MixerRig::redeclare(std::size_t input, const DeclaredInput& declared) {
    // The map is built anew, so a field missing from `declared` is missing from it too. An index
    // without an upstream throws std::out_of_range.
    query_interface_from_shared<IBaseOutputPin>(upstreams.at(input).output)
        ->set_properties(declared_properties(declared));
}

void MixerRig::set_output(std::uint64_t channels, std::optional<ChannelPositions> positions, bool planar,
                          std::uint64_t rate) {
    // Works on the first output pin. The rate can differ from the 48 kHz that the upstreams
    // declare.
    auto base = query_interface_from_shared<IBaseOutputPin>(node->get_output_pins().front());
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioChannels>(channels));
    properties.insert(Property::of<PropertyId::AudioSampleRate>(rate));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(
        planar ? AudioChannelPacking::Planar : AudioChannelPacking::Interleaved));
    if (positions) properties.insert(Property::of<PropertyId::AudioChannelPositions>(*positions));
    base->set_properties(std::move(properties));
}

float test_signal(std::size_t input, std::size_t channel, std::int64_t frame) {
    // Input and channel change the step per frame, so mixed-up lanes show as wrong values. For
    // input 0, channel 1, frame 20 the phase is 20 * 8 % 101 = 59 and the sample 9/64 + 1/32 =
    // 0.171875. The values are multiples of 1/64, which a float holds exactly.
    const auto phase = static_cast<float>((frame * static_cast<std::int64_t>(7 + 3 * input + channel)) % 101);
    return (phase - 50.0f) / 64.0f + 0.03125f * static_cast<float>(channel);
}

std::vector<float> played_frames(const std::vector<float>& output) {
    std::vector<float> played;
    // A frame stays if either side sounds. Frame 36 of input 0 is zero on the left, as 36 * 7 %
    // 101 = 50, but 0.59375 on the right, so it is kept. A last sample without a partner is
    // ignored.
    for (std::size_t i = 0; i + 1 < output.size(); i += 2)
        if (output[i] != 0.0f || output[i + 1] != 0.0f)
            played.insert(played.end(), {output[i], output[i + 1]});
    return played;
}

std::vector<float> stereo_test_signal(std::int64_t frames) {
    std::vector<float> signal;
    signal.reserve(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < 2; ++c) signal.push_back(test_signal(0, c, t));
    return signal;
}

void produce_signal(MockUpstream& upstream, std::size_t input, const ChannelPositions& positions, bool planar,
                    std::uint64_t extra_frames) {
    const std::uint64_t channels = positions.slot_count();
    // Captures by value, including the positions, so the handler may outlive the arguments of this
    // call and does not refer to `upstream`.
    EXPECT_TRUE(upstream.mock->set_execute_handler([=](const std::shared_ptr<IRequestListExecutor>&,
                                                       const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                                       LocalRequest& request) -> KestrelResult<void> {
        const std::uint64_t frames = request.read_request()->duration() + extra_frames;
        // The signal follows the time line and not the request: one that starts at 10 ms begins
        // with frame 480, so neighbouring requests join without a seam.
        const std::int64_t first =
            request.local_timestamp.convert_to_timebase(Timebase{1, 48000}).whole_samples();
        HostAudioBufferDescriptor descriptor;
        descriptor.presentation_time = request.local_timestamp;
        descriptor.sample_count = frames;
        descriptor.channels = channels;
        descriptor.sample_rate = 48000;
        descriptor.sample_format = AudioSampleFormat::F32;
        descriptor.channel_packing = planar ? AudioChannelPacking::Planar : AudioChannelPacking::Interleaved;
        std::shared_ptr<IHostAudioBuffer> buffer;
        if (planar) {
            // Slots without a position get no plane at all, which lets tests see how the mixer
            // treats missing storage.
            std::vector<std::uint64_t> live;
            for (std::uint64_t c = 0; c < channels; ++c)
                if (positions.slots()[c]) live.push_back(c);
            auto made = allocate_sparse_planar_buffer(descriptor, live);
            if (!made) return std::unexpected(made.error());
            buffer = *made;
            for (std::uint64_t c : live) {
                auto plane = buffer->query_plane_with_data_mut(c);
                auto* out = reinterpret_cast<float*>(plane->data.data());
                for (std::uint64_t t = 0; t < frames; ++t)
                    out[t] = test_signal(input, c, first + static_cast<std::int64_t>(t));
            }
        } else {
            buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
            buffer->initialize_host_audio_buffer(
                descriptor,
                HostAudioStorage::heap_allocated(heap->allocate_memory(frames * channels * sizeof(float))));
            // Interleaved data has one plane for all channels. Empty slots are filled with the
            // signal too, since the layout has room for them.
            auto plane = buffer->query_plane_with_data_mut(0);
            auto* out = reinterpret_cast<float*>(plane->data.data());
            for (std::uint64_t t = 0; t < frames; ++t)
                for (std::uint64_t c = 0; c < channels; ++c)
                    out[t * channels + c] = test_signal(input, c, first + static_cast<std::int64_t>(t));
        }
        // Handing the buffer to the request is what delivers it.
        request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
        return {};
    }));
}

ChannelPositions positions_of(std::vector<std::optional<std::uint8_t>> codes) {
    std::vector<ChannelPositions::Slot> slots;
    for (const auto& code : codes) {
        if (code)
            slots.emplace_back(position_from_code(*code));
        else
            slots.emplace_back(std::nullopt);
    }
    return ChannelPositions(std::move(slots));
}

}  // namespace kestrel::test
