#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {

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
    mixer = dynamic_cast<AudioMixer*>(node.get());
    EXPECT_TRUE(mixer != nullptr);
}

std::shared_ptr<IInputPin> MixerRig::attach(const DeclaredInput& declared) {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    if (declared.channels) properties.insert(Property::of<PropertyId::AudioChannels>(*declared.channels));
    if (declared.positions)
        properties.insert(Property::of<PropertyId::AudioChannelPositions>(*declared.positions));
    if (declared.matrix) properties.insert(Property::of<PropertyId::AudioMixMatrix>(*declared.matrix));
    upstreams.emplace_back(std::move(properties));
    std::shared_ptr<IInputPin> pin = mixer->attach_input();
    EXPECT_TRUE(upstreams.back().output->connect_to_input_pin(pin));
    EXPECT_TRUE(pin->connect_to_output_pin(upstreams.back().output));
    inputs.push_back(pin);
    return pin;
}

void MixerRig::set_output(std::uint64_t channels, std::optional<ChannelPositions> positions, bool planar,
                          std::uint64_t rate) {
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
