/*
 * Builds the audio or video branch of a span, from a source or splitter pin through converters, an
 * optional clip mixer and filters into a downstream switch, and keeps it in the span's record.
 * ensure_audio_ds and ensure_video_ds first return a switch already in the record, so slices of
 * one span share one chain. Otherwise they pick the pin, build the chain, wire the switch to its
 * tail, name the nodes and only then fill the record. The record must exist beforehand, and the
 * counters run on across calls to number the nodes.
 */
#include "kestrel/kestrel-timeline/realize_graph/downstream_branches.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/control_sets.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/realize_graph/filter_chain.hpp"
#include "kestrel/kestrel-timeline/realize_graph/instrument_config.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"
#include "kestrel/kestrel-timeline/realize_graph/splitter_outputs.hpp"

namespace kestrel::realize_graph {

namespace {

// A missing key breaks an invariant and is not reported as an error result: the records have to be
// filled before a branch is asked for.
SpanSubgraph& record_of(SpanRecords& records, const SpanKey& key) {
    auto found = records.find(key);
    if (found == records.end()) velmora::invariant_broken("no entry found for key");
    return found->second;
}

// A new probe input, seeded by `seed`, wired to `head` both ways and negotiated; the pin left
// feeding the probe and the spliced converters as nodes. A negotiation failure is `refused`.
template <class Seed, class Refused>
KestrelResult<std::pair<std::shared_ptr<IOutputPin>, std::vector<std::shared_ptr<INode>>>> negotiate_head(
    const std::shared_ptr<IOutputPin>& head, Seed&& seed, Refused&& refused) {
    // The probe stands in for the consumer: it states the wanted format, and negotiation splices
    // in whatever converters are needed to reach it from `head`. It is not among the returned
    // nodes, since finalize_shared_head detaches it again.
    auto made = construct_from<IBaseInputPin>(IID_IBaseInputPin);
    std::shared_ptr<IInputPin> probe =
        made ? query_interface_from_shared<IInputPin>(made->shared_self()) : nullptr;
    // Also reached when construction itself fails, as `probe` is null then too.
    if (!probe) velmora::invariant_broken("BaseInputPin must implement IInputPin");
    // Seeding comes before the connection and the negotiation, which needs the wanted format on
    // the probe to have something to convert to.
    if (auto seeded = seed(probe); !seeded) return std::unexpected(std::move(seeded.error()));
    if (auto done = head->connect_to_input_pin(probe); !done) return std::unexpected(std::move(done.error()));
    if (auto done = probe->connect_to_output_pin(head); !done)
        return std::unexpected(std::move(done.error()));
    auto spliced = negotiation::negotiate_connection(head, probe);
    // Only the negotiation error is reworded by `refused`; errors from seeding and connecting pass
    // through as they are.
    if (!spliced) return std::unexpected(refused(spliced.error()));
    // Reached only after a successful negotiation, so a refused one is not recorded.
    graph_mutations::record_negotiation();
    return finalize_shared_head(probe, *spliced);
}

// Names each chain node, then the switch "DownstreamSwitch({media})[{n}]".
KestrelResult<void> name_branch(std::vector<NamedNode>& named,
                                const std::vector<std::shared_ptr<INode>>& nodes,
                                const std::shared_ptr<IDownstreamSwitch>& downstream, std::string_view media,
                                std::uint64_t& chain_counter, std::uint64_t& switch_counter) {
    for (const std::shared_ptr<INode>& node : nodes)
        named.push_back(NamedNode{classify_span_node_name(node, chain_counter), node});
    auto node = query_interface_from_shared<INode>(downstream->shared_self());
    if (!node) return std::unexpected(internal("name_branch", "DownstreamSwitch is not INode"));
    // With media "audio" and a counter of 2 the name is DownstreamSwitch(audio)[2], and the next
    // audio switch gets 3. Audio and video callers pass separate counters, so the media word is
    // what keeps equal numbers apart.
    named.push_back(
        NamedNode{fmt::format("DownstreamSwitch({})[{}]", media, switch_counter), std::move(node)});
    ++switch_counter;
    return {};
}

// Gives one slot per mask entry, in mask order. An unselected channel becomes an empty slot
// instead of being dropped, so later channels keep their index: left on, right off, centre on
// gives {left, empty, centre}.
ChannelPositions mask_positions(const AudioChannelStatement& statement) {
    std::vector<ChannelPositions::Slot> slots;
    for (const MaskEntry& entry : statement.to_mask())
        slots.push_back(entry.selected ? ChannelPositions::Slot{entry.position} : std::nullopt);
    return ChannelPositions(std::move(slots));
}

// The clip's channel mask on the private file source's head pin, the pin's former value kept for
// the trunk the clip belongs to when that trunk is realized.
KestrelResult<void> mask_private_head(const std::shared_ptr<IOutputPin>& head, const SpanKey& key,
                                      std::uint64_t stream, const AudioChannelStatement& statement,
                                      TrunkBuildState& state) {
    if (key.kind == SpanKey::Kind::Clip) {
        auto trunk = state.audio_trunk_of.find(key.clip);
        // An empty slot means the trunk is not realized yet, so there is no locus to keep the
        // former value in.
        if (trunk != state.audio_trunk_of.end() && state.slots.at(trunk->second)) {
            TrunkLocus& locus = *state.slots[trunk->second];
            // Only the first value per stream is kept. Without this check a second mask on the
            // same stream would read back the first mask and take it for the original.
            if (!locus.pre_masks.contains(stream)) {
                std::optional<Property> before =
                    head->query_property_value(PropertyId::AudioChannelPositions);
                const ChannelPositions* value =
                    before ? before->get<PropertyId::AudioChannelPositions>() : nullptr;
                // A pin that had no positions is stored as an empty optional, which stays distinct
                // from a stream that has no entry because it was never masked.
                locus.pre_masks.emplace(stream,
                                        value ? std::optional<ChannelPositions>(*value) : std::nullopt);
            }
        }
    }
    // The mask is written in each case, also when there was no trunk to remember the old value
    // for.
    return head->set_property_value(
        Property::of<PropertyId::AudioChannelPositions>(mask_positions(statement)));
}

// An audio chain before it goes into the record. `tail` is the pin that feeds the switch and
// `nodes` holds the added nodes for naming. `clip_mixer` is null when the clip has no control
// writes, and `filter_nodes` finds a filter's node by its id.
struct BuiltAudioChain {
    std::shared_ptr<IOutputPin> tail;
    std::vector<std::shared_ptr<INode>> nodes;
    std::shared_ptr<INode> clip_mixer;
    std::map<element_ids::FilterId, std::shared_ptr<INode>> filter_nodes;
};

// The path for a clip with neither control writes nor effect filters: no mixer is built, only the
// converters needed to reach the canonical format, which may be none.
KestrelResult<BuiltAudioChain> conform_head(const std::shared_ptr<IOutputPin>& head,
                                            const CanonicalAudio& canonical, std::string_view label) {
    auto conformed = negotiate_head(
        head,
        [&](const std::shared_ptr<IInputPin>& probe) { return seed_canonical_input(probe, head, canonical); },
        [&](const KestrelError& error) {
            return make_error(
                ErrorType::InvalidArgument,
                fmt::format("Clip {} cannot reach the canonical audio format: {}", label, error.message()),
                "kestrel_timeline::realize_graph::ensure_audio_ds");
        });
    if (!conformed) return std::unexpected(std::move(conformed.error()));
    auto& [tail, converters] = *conformed;
    if (auto done = stamp_channelizer_soundstage_width(tail, head, converters.size()); !done)
        return std::unexpected(std::move(done.error()));
    return BuiltAudioChain{std::move(tail), std::move(converters), nullptr, {}};
}

// `tail` starts at the head and moves to the output of each stage once that stage is wired, so the
// next one attaches behind it. With clip writes and filters A and B the signal runs head, mixer,
// A, B, and `tail` ends as B's output.
KestrelResult<BuiltAudioChain> build_processing_chain(const std::shared_ptr<IOutputPin>& head,
                                                      const std::vector<ClipControlWrite>& clip_controls,
                                                      const std::vector<authoring::Filter>& filters,
                                                      const CanonicalAudio& canonical,
                                                      const Timebase& timebase, std::string_view label) {
    BuiltAudioChain chain{head, {}, nullptr, {}};
    if (!clip_controls.empty()) {
        auto mixer = construct_canonical_mixer(canonical);
        if (!mixer) return std::unexpected(std::move(mixer.error()));
        auto converters = attach_and_negotiate_input(mixer->mixer, chain.tail, canonical, label);
        if (!converters) return std::unexpected(std::move(converters.error()));
        auto controllable = query_interface_from_shared<IControllable>(mixer->node->shared_self());
        if (!controllable)
            return std::unexpected(
                internal("ensure_audio_ds", "AudioMixer does not implement IControllable"));
        // The authored writes are resolved against this mixer's own root control, so they can only
        // be applied after it exists.
        auto resolved = resolve_control_sets(controllable->get_root_control_id(), clip_controls, label);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (auto done = set_resolved_controls(controllable, *resolved); !done)
            return std::unexpected(std::move(done.error()));
        // The mixer belongs to the span and not to one slice, so its slice offset is zero, stated
        // in the timeline's timebase.
        mixer->node->set_slice_offset(Timestamp{0.0, timebase});
        // The list is not in signal order: a mixer or filter goes in ahead of the converters that
        // feed it. name_branch walks it as it stands, so a different order may change the names.
        chain.nodes.push_back(mixer->node);
        chain.nodes.insert(chain.nodes.end(), converters->begin(), converters->end());
        chain.clip_mixer = mixer->node;
        chain.tail = mixer->output;
    }
    std::size_t ordinal = 0;
    for (const authoring::Filter& filter : filters) {
        // A filter with an instrument format adds no node here and takes no ordinal. For the list
        // instrument, effect, effect, the two effects are labelled filter[0] and filter[1].
        if (query_instrument_format(filter)) continue;
        const std::string filter_label = fmt::format("{} filter[{}] {}", label, ordinal++, filter.root_token);
        auto built = build_filter_node(canonical, chain.tail, filter, timebase, filter_label);
        if (!built) return std::unexpected(std::move(built.error()));
        chain.nodes.push_back(built->node);
        chain.nodes.insert(chain.nodes.end(), built->converters.begin(), built->converters.end());
        // Should two filters carry the same id, the later node replaces the earlier one in the
        // map, while both stay in the chain.
        chain.filter_nodes.insert_or_assign(filter.id, built->node);
        chain.tail = built->output;
    }
    return chain;
}

}  // namespace

// Wires a new switch behind `upstream` through the input pin it already has. No negotiation runs
// here, so `upstream` must already carry the format the switch is to pass on; both callers hand in
// the tail of a finished chain.
KestrelResult<std::shared_ptr<IDownstreamSwitch>> make_downstream_switch(
    const std::shared_ptr<IOutputPin>& upstream) {
    auto downstream = construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
    if (!downstream)
        return std::unexpected(internal("make_downstream_switch", "Failed to construct IDownstreamSwitch"));
    auto node = query_interface_from_shared<INode>(downstream->shared_self());
    if (!node) return std::unexpected(internal("make_downstream_switch", "DownstreamSwitch is not INode"));
    auto inputs = node->get_input_pins();
    if (inputs.empty())
        return std::unexpected(internal(
            "make_downstream_switch", "DownstreamSwitch has no input pin (one is created at construction)"));
    // A connection is recorded on both pins, so each side is told about the other, as in
    // negotiate_head.
    if (auto done = upstream->connect_to_input_pin(inputs.front()); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = inputs.front()->connect_to_output_pin(upstream); !done)
        return std::unexpected(std::move(done.error()));
    return downstream;
}

KestrelResult<std::shared_ptr<IDownstreamSwitch>> ensure_audio_ds(
    SpanRecords& records, std::vector<NamedNode>& named, const SpanKey& key,
    std::optional<std::uint64_t> selected_stream, const std::optional<AudioChannelStatement>& statement,
    const std::vector<ClipControlWrite>& clip_controls, const std::vector<authoring::Filter>& filters,
    const CanonicalAudio& canonical, const TracksContext& context, std::uint64_t& chain_counter,
    std::uint64_t& audio_switch_counter, std::string_view label, TrunkBuildState& state) {
    // The full description of the chain asked for. A missing stream selection counts as stream 0,
    // so "none" and an explicit 0 compare equal.
    const AudioChainSpec spec{statement, clip_controls, filters, selected_stream.value_or(0)};
    {
        const SpanSubgraph& record = record_of(records, key);
        // A stored switch marks the span as built. The spec is compared only in checked builds;
        // elsewhere the first slice's chain is returned without a look at the arguments, so
        // callers must pass the same spec for each slice of a span.
        if (record.locus.audio_switch) {
            if (is_checked_build() && record.locus.audio_chain_spec != spec)
                velmora::invariant_broken(fmt::format(
                    "span audio chain is fanned across slices but slice {} presents a spec (clip audio / "
                    "filters / stream selection / channel statement) differing from the span's first slice — "
                    "a span's audio spec must be slice-invariant",
                    label));
            return record.locus.audio_switch;
        }
    }
    // Checked before a pin or node is touched, so a refusal leaves nothing to undo.
    if (auto gates = graph_mutations::reject_keyframed_clip_gates(clip_controls, label); !gates)
        return std::unexpected(std::move(gates.error()));
    std::shared_ptr<INode> upstream;
    {
        const SpanSubgraph& record = record_of(records, key);
        // Audio comes from the second head node when there is one; otherwise the first node, which
        // also serves video, supplies it.
        upstream =
            record.locus.head_nodes.second ? record.locus.head_nodes.second : record.locus.head_nodes.first;
    }

    std::shared_ptr<IOutputPin> head;
    std::optional<SplitterOutput> splitter_output;
    // Only clip keys can belong to an audio trunk; other kinds get the end iterator and so take
    // the private path below.
    const auto trunk =
        key.kind == SpanKey::Kind::Clip ? state.audio_trunk_of.find(key.clip) : state.audio_trunk_of.end();
    // On a shared trunk the splitter output is made for this clip's stream and channel statement,
    // so the source pin the other clips use is not masked here. An unshared clip reads its source
    // pin directly.
    if (trunk != state.audio_trunk_of.end() && state.trunks->at(trunk->second).is_shared()) {
        auto output = ensure_splitter_output(state, trunk->second, named, context, key.clip,
                                             selected_stream.value_or(0), statement, label);
        if (!output) return std::unexpected(std::move(output.error()));
        head = output->pin;
        splitter_output = std::move(*output);
    } else {
        auto pin =
            resolve_selected_stream_pin(upstream, MediaType::Audio, selected_stream.value_or(0), label);
        if (!pin) return std::unexpected(std::move(pin.error()));
        head = std::move(*pin);
        // The mask has to be on the pin before the chain is built, because the negotiation that
        // follows starts from this pin. It is written only when the source implements
        // IFfmpegSource.
        if (statement && query_interface_from_shared<IFfmpegSource>(upstream->shared_self()))
            if (auto done = mask_private_head(head, key, selected_stream.value_or(0), *statement, state);
                !done)
                return std::unexpected(std::move(done.error()));
    }

    // Instrument filters add no node, so a list made up only of them counts as having no effect.
    // Without clip writes such a clip takes the plain conform path.
    bool effect = false;
    for (const authoring::Filter& filter : filters) {
        if (!query_instrument_format(filter)) {
            effect = true;
            break;
        }
    }
    auto chain = effect || !clip_controls.empty() ? build_processing_chain(head, clip_controls, filters,
                                                                           canonical, context.timebase, label)
                                                  : conform_head(head, canonical, label);
    if (!chain) return std::unexpected(std::move(chain.error()));
    auto downstream = make_downstream_switch(chain->tail);
    if (!downstream) return std::unexpected(std::move(downstream.error()));
    // Set only on the shared path, and only once the chain and its switch are wired, so a build
    // that failed earlier never reaches the splitter's range.
    if (splitter_output)
        if (auto done =
                splitter_output->splitter->set_output_range(splitter_output->pin_id, splitter_output->range);
            !done)
            return std::unexpected(std::move(done.error()));
    // Has to run before the record is filled, since the nodes are moved out of `chain` there.
    if (auto done =
            name_branch(named, chain->nodes, *downstream, "audio", chain_counter, audio_switch_counter);
        !done)
        return std::unexpected(std::move(done.error()));

    // The fields are written after the last step that can fail. An error therefore leaves the span
    // without a switch, and a later call does not mistake it for a built one.
    SpanSubgraph& record = record_of(records, key);
    record.locus.audio_switch = *downstream;
    // The pin ahead of all converters, mixer and filters, that is, where the chain starts and not
    // where it ends.
    record.locus.audio_chain_head = head;
    record.locus.interior_nodes.second = std::move(chain->nodes);
    // Kept so a control write during playback can find its node. On the conform path the mixer is
    // null and the filter map empty.
    record.locus.secondary_mixer = std::move(chain->clip_mixer);
    record.locus.filter_nodes = std::move(chain->filter_nodes);
    record.locus.audio_chain_spec = spec;
    return *downstream;
}

// The video side has no mixer, filters or splitter: it conforms one stream of the first head node
// and puts a switch behind it. No spec is kept, so once a switch exists a later call gets it back
// whatever stream or canonical format it passes.
KestrelResult<std::shared_ptr<IDownstreamSwitch>> ensure_video_ds(
    SpanRecords& records, std::vector<NamedNode>& named, const SpanKey& key, const CanonicalVideo& canonical,
    std::optional<std::uint64_t> selected_stream, std::string_view label, std::uint64_t& chain_counter,
    std::uint64_t& video_switch_counter) {
    std::shared_ptr<INode> source;
    {
        const SpanSubgraph& record = record_of(records, key);
        if (record.locus.video_switch) return record.locus.video_switch;
        source = record.locus.head_nodes.first;
    }
    auto stream = resolve_selected_stream_pin(source, MediaType::Video, selected_stream.value_or(0), label);
    if (!stream) return std::unexpected(std::move(stream.error()));
    // Uses the number the switch is about to get, as name_branch raises the counter only later:
    // "span video[3]" in an error goes with DownstreamSwitch(video)[3].
    const std::string error_label = fmt::format("span video[{}]", video_switch_counter);
    auto conformed = negotiate_head(
        *stream,
        [&](const std::shared_ptr<IInputPin>& probe) {
            // The last two arguments give the frame duration as a fraction of a second: 1001 ticks
            // per sample at 30000 ticks per second is about 33.4 ms.
            return negotiation::seed_canonical_video(
                probe, canonical.width, canonical.height, NamedPixelFormat::ZRGB,
                canonical.timebase.ticks_per_sample, canonical.timebase.ticks_per_second);
        },
        [&](const KestrelError& error) {
            return make_error(ErrorType::InvalidArgument,
                              fmt::format("Clip {} cannot reach the canonical video format: {}", error_label,
                                          error.message()),
                              "kestrel_timeline::realize_graph::ensure_video_ds");
        });
    if (!conformed) return std::unexpected(std::move(conformed.error()));
    auto& [tail, converters] = *conformed;
    auto downstream = make_downstream_switch(tail);
    if (!downstream) return std::unexpected(std::move(downstream.error()));
    if (auto done = name_branch(named, converters, *downstream, "video", chain_counter, video_switch_counter);
        !done)
        return std::unexpected(std::move(done.error()));
    // As for audio, the record is filled last, after naming has read `converters`, which is moved
    // from here.
    SpanSubgraph& record = record_of(records, key);
    record.locus.video_switch = *downstream;
    record.locus.interior_nodes.first = std::move(converters);
    return *downstream;
}

// Coordinates are a track index and a clip index within it, both from zero: {1, 2} is the third
// clip of the second track, and an index out of range throws from at(). Without coordinates the
// slice shows black, so no stream is chosen and the label says so.
std::pair<std::optional<std::uint64_t>, std::string> derive_video_selection(
    const std::optional<ClipCoordinates>& coordinates, const std::vector<authoring::Track>& tracks) {
    if (!coordinates) return {std::nullopt, "the video black fill"};
    const ClipDescriptor& clip = tracks.at(coordinates->first).clips.at(coordinates->second);
    return {clip.video_stream, clip.source_label()};
}

}  // namespace kestrel::realize_graph
