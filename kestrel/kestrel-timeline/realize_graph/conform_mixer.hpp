// The conform mixer between a realized graph's audio delegate and a consumer that wants the audio
// in the timeline's delivery layout: an AudioMixer whose output states the ten-channel bus width
// with the delivery positions, folds the bus with the downmix's matrix, and has one input seeded
// at the delivery rate and format, planar, keeping its upstream's channel count. Nothing is added
// to any graph here; the caller names, adds and connects the mixer.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"

namespace kestrel {

class IAudioMixer;
class IInputPin;
class INode;
class IOutputPin;

namespace realize_graph {

struct ConformMixer {
    std::shared_ptr<IAudioMixer> mixer;
    std::shared_ptr<INode> node;
    std::shared_ptr<IOutputPin> output;
    std::shared_ptr<IInputPin> input;
};

KestrelResult<ConformMixer> build_conform_mixer(const SoundstageDownmix& downmix, std::uint64_t sample_rate,
                                                AudioSampleFormat sample_format);

}  // namespace realize_graph

}  // namespace kestrel
