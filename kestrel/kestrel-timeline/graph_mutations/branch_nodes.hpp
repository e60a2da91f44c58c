// The constructors of a branch's nodes: a slice's canonical mixer with its lanes and its attachment
// to the audio switch, the synthesizer and placeholder sources, and the sample-exact durations of
// an audio lane's slices.
//
//   construct_canonical_mixer   an AudioMixer whose output is the ten-channel canonical bus, its
//                               ten positions stated
//   wire_audio_mixer_branch     one lane per input, in ascending z-order (stable), lane j carrying
//                               input j: negotiated, then held muted or given its track's controls;
//                               the master fold when the delivery is a downmix; the output attached
//                               to the switch
//   compute_slice_audio_durations  each slice end converted on its own and truncated to whole samples,
//                               so the durations add up to the last end exactly
//
// Partial wiring is not undone on an error; a failed constructor leaves only nodes nobody holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-timeline/authored_controls.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

namespace kestrel {

class IAudioMixer;
class INode;
class IInputPin;
class IOutputPin;
class IUpstreamSwitch;

// One prospective lane of a slice's mixer.
struct AudioMixerInput {
    std::string label;  // the clip's label, for messages
    std::vector<TrackControlWrite> track_controls;
    std::shared_ptr<IOutputPin> upstream_pin;
    std::int32_t z_order = 0;  // orders the lanes; names the track in messages
    bool muted = false;        // held muted; the track's controls are not applied
};

struct AudioMixerBranch {
    // Spliced by the lanes' negotiations in lane order, then between the mixer and the switch.
    std::vector<std::shared_ptr<INode>> converter_nodes;
    std::shared_ptr<INode> mixer;
    std::shared_ptr<INode> head;  // feeds the switch input: the mixer, or the last converter after it
    Uuid switch_input_pin_id{};
};

struct CanonicalMixer {
    std::shared_ptr<IAudioMixer> mixer;
    std::shared_ptr<INode> node;
    std::shared_ptr<IOutputPin> output;
};

KestrelResult<CanonicalMixer> construct_canonical_mixer(const CanonicalAudio& canonical);

KestrelResult<AudioMixerBranch> wire_audio_mixer_branch(const std::shared_ptr<IUpstreamSwitch>& upstream,
                                                        const CanonicalAudio& canonical,
                                                        std::vector<AudioMixerInput> inputs,
                                                        const Timestamp& duration, std::int64_t slice_start,
                                                        std::string_view label, const Timebase& timebase,
                                                        std::optional<std::uint64_t> position);

// Seeds `input` with the canonical format: the upstream's own channel count when it offers a set
// or range of counts, else ten.
KestrelResult<void> seed_canonical_input(const std::shared_ptr<IInputPin>& input,
                                         const std::shared_ptr<IOutputPin>& upstream,
                                         const CanonicalAudio& canonical);

// seed_canonical_input, then connects `input` to `upstream` both ways, ready to negotiate.
KestrelResult<void> seed_and_connect_canonical_input(const std::shared_ptr<IInputPin>& input,
                                                     const std::shared_ptr<IOutputPin>& upstream,
                                                     const CanonicalAudio& canonical);

// A new mixer input seeded with the canonical format (the upstream's own channel count when it
// offers a set or range of counts, else ten), connected and negotiated; the spliced converters.
KestrelResult<std::vector<std::shared_ptr<INode>>> attach_and_negotiate_input(
    const std::shared_ptr<IAudioMixer>& mixer, const std::shared_ptr<IOutputPin>& upstream,
    const CanonicalAudio& canonical, std::string_view label);

// Without notes the synthesizer plays a live note feed.
KestrelResult<std::shared_ptr<INode>> construct_midi_synth_node(
    const std::optional<std::vector<MidiNote>>& notes, const MidiSynthConfig& config, std::string_view label);
KestrelResult<std::shared_ptr<INode>> construct_placeholder_node(std::string_view label);

std::vector<Timestamp> compute_slice_audio_durations(const std::vector<Slice>& slices,
                                                     const Timebase& timebase, std::int32_t sample_rate);

}  // namespace kestrel
