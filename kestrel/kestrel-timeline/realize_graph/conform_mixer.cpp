/*
 * Builds a standalone mixer that folds the audio bus to the delivery layout, in a fixed order:
 * construct it, state the output format, write the fold as controls, then attach and seed one
 * input. Each step returns at its first error, and the local handles to the partly built mixer go
 * with it. On success the handles in the result all belong to that one mixer.
 */
#include "kestrel/kestrel-timeline/realize_graph/conform_mixer.hpp"

#include <utility>

#include <fmt/format.h>

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"

namespace kestrel::realize_graph {

KestrelResult<ConformMixer> build_conform_mixer(const SoundstageDownmix& downmix, std::uint64_t sample_rate,
                                                AudioSampleFormat sample_format) {
    ConformMixer built;
    built.mixer = construct_from<IAudioMixer>(IID_IAudioMixer);
    if (!built.mixer)
        return std::unexpected(
            internal("build_conform_mixer", "Failed to construct IAudioMixer for the consumer conform"));
    // `mixer` and `node` are two interfaces of the same object, not two objects.
    built.node = query_interface_from_shared<INode>(built.mixer->shared_self());
    if (!built.node)
        return std::unexpected(internal("build_conform_mixer", "AudioMixer does not implement INode"));
    auto outputs = built.node->get_output_pins();
    if (outputs.empty())
        return std::unexpected(internal("build_conform_mixer", "AudioMixer has no output pin"));
    built.output = std::move(outputs.front());

    // The channel count is the bus width, whatever number of channels the delivery layout has; the
    // positions carry the layout itself. A property the pin refuses ends the build.
    for (const Property& property :
         {Property::of<PropertyId::AudioSampleRate>(sample_rate),
          Property::of<PropertyId::AudioChannels>(kCanonicalBusWidth),
          Property::of<PropertyId::AudioChannelPositions>(downmix.get_delivery_positions()),
          Property::of<PropertyId::AudioSampleFormat>(sample_format),
          Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)})
        if (auto done = built.output->set_property_value(property); !done)
            return std::unexpected(std::move(done.error()));

    auto controllable = query_interface_from_shared<IControllable>(built.node->shared_self());
    if (!controllable)
        return std::unexpected(
            internal("build_conform_mixer",
                     "AudioMixer does not implement IControllable — the conform fold cannot be written"));
    // Each entry pairs a control address with one value of the fold, written as a control set
    // holding a single point at time 0.
    for (auto& [address, value] : audio_mixer_controls::output_downmix_values(downmix.fold_matrix())) {
        ControlSet set(kControlSetTimebase);
        (void)set.set(ControlPoint{std::move(value), 0});  // one point into an empty set cannot clash
        if (auto done = controllable->set_control_set(address, std::move(set)); !done)
            return std::unexpected(std::move(done.error()));
    }

    built.input = built.mixer->attach_input();
    if (!built.input)
        return std::unexpected(internal("build_conform_mixer", "AudioMixer refused a conform input"));
    // Rate, sample format and packing repeat what the output states, so the channel layout is what
    // is left to differ between the two sides.
    if (auto done = negotiation::seed_canonical_audio_native_channels(built.input, sample_rate, sample_format,
                                                                      AudioChannelPacking::Planar);
        !done)
        return std::unexpected(std::move(done.error()));
    return built;
}

}  // namespace kestrel::realize_graph
