/*
 * Builds the audio side of a timeline slice: a mixer on the canonical bus, one negotiated lane per
 * input, and the connection from the mixer's output to the upstream switch.
 * wire_audio_mixer_branch drives the work: it constructs the mixer, writes the master fold,
 * attaches and negotiates the lanes in z-order, writes their controls, and attaches to the switch
 * last. The splicing helpers return or collect the converter nodes they cause, so that the caller
 * learns of the nodes added to the graph. Source constructors and a duration calculation stand
 * beside this path and share no state with it. Failures come back as KestrelError values.
 */
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel {

namespace {

// Builds an InternalError whose origin is the function name under the module prefix, for example
// "kestrel_timeline::graph_mutations::construct_midi_synth_node". It is used where an object
// cannot be constructed or lacks an interface or pin it is expected to have, not for bad user
// input.
KestrelError branch_internal(std::string_view function, std::string message) {
    return make_error(ErrorType::InternalError, std::move(message),
                      fmt::format("kestrel_timeline::graph_mutations::{}", function));
}

// Wraps one value as a control set holding a single point at time 0. The mute and the master fold
// both use it, since neither changes over the slice.
ControlSet constant_set(ControlValue value) {
    ControlSet set(kControlSetTimebase);
    (void)set.set(ControlPoint{std::move(value), 0});  // one point into an empty set cannot clash
    return set;
}

// Returns null for a node without output pins, so callers test the result before using it.
std::shared_ptr<IOutputPin> first_output(const std::shared_ptr<INode>& node) {
    auto pins = node->get_output_pins();
    return pins.empty() ? nullptr : std::move(pins.front());
}

// The lane's constant mute, or its track's controls.
KestrelResult<void> apply_lane_controls(IControllable& controllable, std::uint32_t lane,
                                        const AudioMixerInput& input, std::int64_t slice_start,
                                        const Timebase& timebase) {
    // Mute wins over the track's controls: this path returns before they are built, so a muted
    // lane gets exactly one control set and faulty track controls cannot fail it.
    if (input.muted) {
        auto address = MixerControl::mute().get_control_address(lane);
        if (!address) return std::unexpected(std::move(address.error()));
        return controllable.set_control_set(*address, constant_set(ControlValue::of_bool(true)));
    }
    // The z-order gives the name used for the track, so z_order 3 reads "Track 3". The lane is
    // passed separately because it is the position after sorting and can differ: a sole input with
    // z_order 3 sits on lane 0.
    auto sets = build_track_control_sets(lane, input.track_controls, fmt::format("Track {}", input.z_order),
                                         slice_start, timebase);
    if (!sets) return std::unexpected(std::move(sets.error()));
    // Sets are written one by one and the first refusal ends the loop; those already written stay
    // on the mixer.
    for (ResolvedControl& resolved : *sets)
        if (auto done = controllable.set_control_set(resolved.address, std::move(resolved.set)); !done)
            return done;
    return {};
}

}  // namespace

// Constructs a mixer and fixes its output format before anything is connected. The result bundles
// three handles to the one mixer (its own interface, its node and its output pin), so callers need
// not query again.
KestrelResult<CanonicalMixer> construct_canonical_mixer(const CanonicalAudio& canonical) {
    auto mixer = construct_from<IAudioMixer>(IID_IAudioMixer);
    if (!mixer)
        return std::unexpected(branch_internal("construct_canonical_mixer",
                                               "Failed to construct IAudioMixer for an audio branch"));
    auto node = query_interface_from_shared<INode>(mixer->shared_self());
    if (!node)
        return std::unexpected(
            branch_internal("construct_canonical_mixer", "AudioMixer does not implement INode"));
    auto output = first_output(node);
    if (!output)
        return std::unexpected(branch_internal("construct_canonical_mixer", "AudioMixer has no output pin"));
    // The output states the whole bus, position for position: a mixer fed from it (a clip mixer's
    // slice mixer) takes the planes by these positions, and would otherwise read a narrower layout
    // and find signal on slots it holds dead.
    auto bus = ChannelPositions::default_for_count(kCanonicalBusWidth);
    if (!bus) return std::unexpected(std::move(bus.error()));
    // The count and the positions both describe the kCanonicalBusWidth slots and have to agree.
    // The first property the pin refuses ends the setup, and the half-configured mixer is dropped
    // with the local handles.
    for (const Property& property : {Property::of<PropertyId::AudioSampleRate>(canonical.sample_rate),
                                     Property::of<PropertyId::AudioChannels>(kCanonicalBusWidth),
                                     Property::of<PropertyId::AudioChannelPositions>(std::move(*bus)),
                                     Property::of<PropertyId::AudioSampleFormat>(canonical.sample_format),
                                     Property::of<PropertyId::AudioChannelPacking>(canonical.packing)})
        if (auto done = output->set_property_value(property); !done)
            return std::unexpected(std::move(done.error()));
    return CanonicalMixer{std::move(mixer), std::move(node), std::move(output)};
}

// Order matters here: output positions and master fold first, then the lanes, then the switch.
// inputs is taken by value because it is sorted in place, which leaves the caller's list
// untouched.
KestrelResult<AudioMixerBranch> wire_audio_mixer_branch(const std::shared_ptr<IUpstreamSwitch>& upstream,
                                                        const CanonicalAudio& canonical,
                                                        std::vector<AudioMixerInput> inputs,
                                                        const Timestamp& duration, std::int64_t slice_start,
                                                        std::string_view label, const Timebase& timebase,
                                                        std::optional<std::uint64_t> position) {
    auto built = construct_canonical_mixer(canonical);
    if (!built) return std::unexpected(std::move(built.error()));
    CanonicalMixer& mixer = *built;
    // The mixer gets the same slice start and timebase that the track controls are built with
    // below, so both refer to one place on the timeline.
    mixer.node->set_slice_offset(Timestamp{static_cast<double>(slice_start), timebase});
    auto positions =
        SoundstageDownmix::get_delivery_positions_or_default(canonical.downmix, canonical.channel_count);
    if (!positions) return std::unexpected(std::move(positions.error()));
    // Overwrites the full-bus positions stated by construct_canonical_mixer with those of the
    // delivery. It has to happen before the output is negotiated against the switch. Only the
    // positions change; the channel count stays at kCanonicalBusWidth.
    if (auto done =
            mixer.output->set_property_value(Property::of<PropertyId::AudioChannelPositions>(*positions));
        !done)
        return std::unexpected(std::move(done.error()));
    // May be null without being an error yet. The interface is demanded only when there is
    // something to write: a downmix fold, a mute or track controls. A plain branch gets through
    // without it.
    auto controllable = query_interface_from_shared<IControllable>(mixer.node->shared_self());
    if (canonical.downmix) {
        if (!controllable)
            return std::unexpected(
                branch_internal("wire_audio_mixer_branch",
                                "AudioMixer does not implement IControllable — the master fold cannot be "
                                "written"));
        // Each entry of the fold matrix becomes a constant control on the mixer, so the fold from
        // the bus to the delivered layout is done by the mixer itself.
        for (auto& [address, value] :
             audio_mixer_controls::output_downmix_values(canonical.downmix->fold_matrix()))
            if (auto done = controllable->set_control_set(address, constant_set(std::move(value))); !done)
                return std::unexpected(std::move(done.error()));
    }
    // Stability keeps inputs of equal z-order in the caller's order. With z-orders 2, 0, 2 the
    // second input takes lane 0, the first lane 1 and the third lane 2.
    std::stable_sort(inputs.begin(), inputs.end(), [](const AudioMixerInput& a, const AudioMixerInput& b) {
        return a.z_order < b.z_order;
    });
    AudioMixerBranch branch;
    // The lane index doubles as the control address on the mixer. That holds because the mixer is
    // new and each pass attaches exactly one input, in order; skipping an input or attaching one
    // elsewhere would send controls to the wrong lane.
    for (std::size_t lane = 0; lane < inputs.size(); ++lane) {
        const AudioMixerInput& input = inputs[lane];
        auto converters = attach_and_negotiate_input(mixer.mixer, input.upstream_pin, canonical, input.label);
        if (!converters) return std::unexpected(std::move(converters.error()));
        std::ranges::move(*converters, std::back_inserter(branch.converter_nodes));
        // A lane with neither mute nor track controls is finished once negotiated and keeps
        // whatever the mixer does by default.
        if (!input.muted && input.track_controls.empty()) continue;
        if (!controllable)
            return std::unexpected(
                branch_internal("wire_audio_mixer_branch", "AudioMixer does not implement IControllable"));
        if (auto done = apply_lane_controls(*controllable, static_cast<std::uint32_t>(lane), input,
                                            slice_start, timebase);
            !done)
            return std::unexpected(std::move(done.error()));
    }
    auto output = first_output(mixer.node);
    if (!output)
        return std::unexpected(branch_internal("wire_audio_mixer_branch", "AudioMixer has no output pin"));
    // The switch is touched only after every lane has succeeded, so a failing lane returns before
    // a switch input is created.
    auto attached = negotiate_branch_against_switch(upstream, output, duration, label, "audio", position);
    if (!attached) return std::unexpected(std::move(attached.error()));
    if (auto done = realize_graph::collect_converter_nodes(attached->converters, branch.converter_nodes);
        !done)
        return std::unexpected(std::move(done.error()));
    branch.mixer = std::move(mixer.node);
    branch.head = std::move(attached->head);
    branch.switch_input_pin_id = attached->switch_input_pin_id;
    return branch;
}

KestrelResult<void> seed_canonical_input(const std::shared_ptr<IInputPin>& input,
                                         const std::shared_ptr<IOutputPin>& upstream,
                                         const CanonicalAudio& canonical) {
    const AvailablePropertyValues offered =
        upstream->get_available_property_values(PropertyId::AudioChannels);
    // Values and Range are the kinds that count as an offer of channel counts. Any other kind
    // takes the ten-channel seed, so an upstream that names no counts still gets a definite width.
    const bool native = offered.kind() == AvailablePropertyValues::Kind::Values ||
                        offered.kind() == AvailablePropertyValues::Kind::Range;
    return native ? negotiation::seed_canonical_audio_native_channels(
                        input, canonical.sample_rate, canonical.sample_format, canonical.packing)
                  : negotiation::seed_canonical_audio(input, canonical.sample_rate, 10,
                                                      canonical.sample_format, canonical.packing);
}

KestrelResult<void> seed_and_connect_canonical_input(const std::shared_ptr<IInputPin>& input,
                                                     const std::shared_ptr<IOutputPin>& upstream,
                                                     const CanonicalAudio& canonical) {
    // Seeding precedes both connections so that the input already states its wanted format when
    // negotiation starts.
    if (auto seeded = seed_canonical_input(input, upstream, canonical); !seeded)
        return std::unexpected(std::move(seeded.error()));
    // Each pin records its own peer, so the link is made from both ends. If the second call fails,
    // the first half of the link remains.
    if (auto done = upstream->connect_to_input_pin(input); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = input->connect_to_output_pin(upstream); !done)
        return std::unexpected(std::move(done.error()));
    return {};
}

// Adds a lane to the mixer on every call, even one that later fails. A format mismatch is reported
// as InvalidArgument with the clip's label, because the cause lies in the clip's audio and not in
// the graph.
KestrelResult<std::vector<std::shared_ptr<INode>>> attach_and_negotiate_input(
    const std::shared_ptr<IAudioMixer>& mixer, const std::shared_ptr<IOutputPin>& upstream,
    const CanonicalAudio& canonical, std::string_view label) {
    const std::shared_ptr<IInputPin> input = mixer->attach_input();
    if (auto connected = seed_and_connect_canonical_input(input, upstream, canonical); !connected)
        return std::unexpected(std::move(connected.error()));
    auto converters = negotiation::negotiate_connection(upstream, input);
    if (!converters)
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("Clip {} cannot reach the mixer input audio format: {}",
                                                      label, converters.error().message()),
                                          "kestrel_timeline::graph_mutations::attach_and_negotiate_input"));
    // Reached only after a successful negotiation, so failed attempts are not recorded.
    graph_mutations::record_negotiation();
    std::vector<std::shared_ptr<INode>> nodes;
    if (auto done = realize_graph::collect_converter_nodes(*converters, nodes); !done)
        return std::unexpected(std::move(done.error()));
    // Asks the input for its peer again, because spliced converters replace upstream as the pin
    // feeding it. With no converters the count is 0 and the stamp does nothing, which leaves the
    // upstream's own pin unchanged.
    if (const std::shared_ptr<IOutputPin> feeder = input->query_connected_output_pin())
        if (auto done = stamp_channelizer_soundstage_width(feeder, upstream, nodes.size()); !done)
            return std::unexpected(std::move(done.error()));
    return nodes;
}

KestrelResult<std::shared_ptr<INode>> construct_midi_synth_node(
    const std::optional<std::vector<MidiNote>>& notes, const MidiSynthConfig& config,
    std::string_view label) {
    auto synth = construct_from<IMidiSynthSource>(IID_IMidiSynthSource);
    if (!synth)
        return std::unexpected(
            branch_internal("construct_midi_synth_node",
                            fmt::format("Failed to construct IMidiSynthSource for clip {}", label)));
    synth->set_config(config);
    // Tests for presence, not for content: an engaged but empty vector sets an empty note
    // sequence, and only nullopt selects the live feed.
    if (notes)
        synth->set_note_sequence(*notes);
    else
        synth->set_live_note_feed();
    auto node = query_interface_from_shared<INode>(synth->shared_self());
    if (!node)
        return std::unexpected(
            branch_internal("construct_midi_synth_node", "MidiSynthSource does not implement INode"));
    return node;
}

KestrelResult<std::shared_ptr<INode>> construct_placeholder_node(std::string_view label) {
    auto placeholder = construct_from<IPlaceholderSource>(IID_IPlaceholderSource);
    if (!placeholder)
        return std::unexpected(
            branch_internal("construct_placeholder_node",
                            fmt::format("Failed to construct IPlaceholderSource for {}", label)));
    // The node handle is what the caller keeps; the placeholder's own interface handle ends with
    // this function.
    auto node = query_interface_from_shared<INode>(placeholder->shared_self());
    if (!node)
        return std::unexpected(
            branch_internal("construct_placeholder_node", "PlaceholderSource does not implement INode"));
    return node;
}

std::vector<Timestamp> compute_slice_audio_durations(const std::vector<Slice>& slices,
                                                     const Timebase& timebase, std::int32_t sample_rate) {
    // The rate half of a Timebase is unsigned, so the sign of the sample rate moves to the first
    // field: -48000 becomes {-1, 48000}.
    const Timebase samples{sample_rate < 0 ? -1 : 1, static_cast<std::uint32_t>(std::abs(sample_rate))};
    std::vector<Timestamp> durations;
    durations.reserve(slices.size());
    // The first slice is measured from 0 and each later one from the end before it. Only slice.end
    // is read, so the slices must come in timeline order, and a gap between two of them would
    // count toward the later one.
    double end = 0.0;
    for (const Slice& slice : slices) {
        const Timestamp at = Timestamp{static_cast<double>(slice.end), timebase}.convert_to_timebase(samples);
        const double whole = std::trunc(at.samples);
        durations.push_back(Timestamp{whole - end, samples});
        end = whole;
    }
    return durations;
}

}  // namespace kestrel
