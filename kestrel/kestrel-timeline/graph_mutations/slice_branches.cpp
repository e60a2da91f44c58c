/*
 * Builds one slice's branch at a time and holds the small steps around that work. Both builders
 * follow the same path: find the span, ensure its record and downstream switch, add an output on
 * that switch for the slice's range within the span, wire it toward the upstream switch, then walk
 * the branch's head in. They share a SliceBuild whose records, named nodes, output counts and
 * counters advance as they go, so slices must be built one after another on the same object. An
 * error returns at once, and nothing here undoes the steps already taken. The cutting and retiring
 * functions work the other way, on spans and trunks that lose their use.
 */
#include "kestrel/kestrel-timeline/graph_mutations/slice_branches.hpp"

#include <cmath>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/realize_graph/downstream_branches.hpp"
#include "kestrel/kestrel-timeline/realize_graph/filter_chain.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_fanout.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"
#include "kestrel/kestrel-timeline/realize_graph/splitter_outputs.hpp"

namespace kestrel::graph_mutations {

namespace {

// The key must already have a record, so the builders call this only after ensure_span; a missing
// one is a broken invariant here, not a returned error.
std::int64_t span_origin(const SpanRecords& records, const SpanKey& key) {
    auto found = records.find(key);
    if (found == records.end()) velmora::invariant_broken("no entry found for key");
    return found->second.anchor;
}

// A span without one of its two switches gives null here, which disconnect_head_edges_into passes
// over.
std::shared_ptr<INode> slice_node_of_object(const std::shared_ptr<IUnknown>& object) {
    return object ? query_interface_from_shared<INode>(object) : nullptr;
}

// A head that cannot drive its own walk (a video branch fed straight by its span's switch, or by a
// scaler) is walked in with its media switch, which the rung walks last.
KestrelResult<void> walk_branch_head_in(const std::shared_ptr<INode>& head) {
    if (!query_interface_from_shared<INodeStateDriver>(head->shared_self())) return {};
    return realize_graph::walk_chain_head_in(head);
}

}  // namespace

const std::vector<Slice>& lane_of(const SliceLanes& lanes, MediaType media) {
    // Static because a reference is returned: a local empty vector would be gone before the caller
    // could read it.
    static const std::vector<Slice> kNone;
    auto found = lanes.find(media);
    return found == lanes.end() ? kNone : found->second;
}

std::int64_t whole_samples(std::int64_t ticks, const Timebase& timebase, std::uint64_t sample_rate) {
    const Timebase samples{1, static_cast<std::uint32_t>(sample_rate)};
    // Truncation drops the part sample: with a 1/24 timebase at 44100 Hz one tick is 1837.5
    // samples and gives 1837.
    return static_cast<std::int64_t>(
        std::trunc(Timestamp{static_cast<double>(ticks), timebase}.convert_to_timebase(samples).samples));
}

void index_lane_spans(const std::vector<Slice>& lane, realize_graph::SpanKeySet& spans,
                      std::unordered_map<SpanKey, std::int64_t, SpanKeyHash>& origins) {
    for (const Slice& slice : lane) {
        for (const SliceMember& member : slice.members) {
            spans.insert(member.key);
            // try_emplace leaves an existing entry alone, so the first slice to name a span
            // decides. A slice at 100 whose member has offset 30 puts the origin at 70; later
            // slices naming the same span change nothing.
            origins.try_emplace(member.key, slice.start - member.source_offset);
        }
        if (slice.fill) {
            spans.insert(*slice.fill);
            // A fill has no offset into its span, so its origin is the slice's own start.
            origins.try_emplace(*slice.fill, slice.start);
        }
    }
}

// Video takes only the first member and reads no further ones. Without members the key, or the
// error, comes from query_slice_fill.
KestrelResult<SpanKey> video_head_key(const Slice& slice, std::size_t index) {
    if (!slice.members.empty()) return slice.members.front().key;
    return realize_graph::query_slice_fill(slice, "video", index);
}

KestrelResult<SliceLocus> build_video_slice(SliceBuild& build,
                                            const std::shared_ptr<IUpstreamSwitch>& upstream,
                                            const CanonicalVideo& canonical, const Slice& slice,
                                            std::size_t index) {
    auto key = video_head_key(slice, index);
    if (!key) return std::unexpected(std::move(key.error()));
    // For a fill these keep their defaults: no clip coordinates and offset zero.
    std::optional<ClipCoordinates> coordinates;
    std::int64_t offset = 0;
    if (!slice.members.empty()) {
        const SliceMember& member = slice.members.front();
        coordinates = ClipCoordinates{member.position, member.clip_index};
        offset = member.source_offset;
    }
    // This comes first because span_origin below needs the span's record to exist.
    if (auto done = realize_graph::ensure_span(build.records, build.named, *key, slice.start, offset,
                                               coordinates, build.context, build.state);
        !done)
        return std::unexpected(std::move(done.error()));
    const auto [stream, label] = realize_graph::derive_video_selection(coordinates, build.context.tracks);
    auto downstream = realize_graph::ensure_video_ds(build.records, build.named, *key, canonical, stream,
                                                     label, build.chain_counter, build.video_switches);
    if (!downstream) return std::unexpected(std::move(downstream.error()));
    // Read from the record and not worked out from this slice, because another slice may have
    // anchored the span already.
    const std::int64_t origin = span_origin(build.records, *key);
    const Timestamp duration{static_cast<double>(slice.end - slice.start), build.context.timebase};
    // The range counts from the span's anchor, not from the timeline's start: a slice from 100 to
    // 130 on a span anchored at 70 gets start 30 and length 30.
    const TimeRange range{Timestamp{static_cast<double>(slice.start - origin), build.context.timebase},
                          duration};
    auto pin = (*downstream)->create_output();
    if (!pin) return std::unexpected(std::move(pin.error()));
    // The count is the new output's position and is raised in the same step, so the next slice on
    // this span lands behind it. A key not yet in the map starts at 0; for a switch that already
    // has outputs, the caller must have filled in their number.
    if (auto done = (*downstream)->attach_output_at(*pin, range, build.video_outputs[*key]++); !done)
        return std::unexpected(std::move(done.error()));
    auto branch = negotiate_branch_against_switch(upstream, *pin, duration, fmt::format("slice[{}]", index),
                                                  "video", index);
    if (!branch) return std::unexpected(std::move(branch.error()));
    SliceLocus locus{slice, {{*key, (*pin)->get_pin_id()}}, {}, branch->switch_input_pin_id, nullptr};
    for (const std::shared_ptr<IConverter>& converter : branch->converters) {
        auto node = realize_graph::converter_node(converter);
        if (!node) return std::unexpected(std::move(node.error()));
        // A converter is recorded twice: in `named` with the nodes to adopt, and in the locus as
        // belonging to this slice.
        build.named.push_back(
            NamedNode{realize_graph::classify_span_node_name(*node, build.chain_counter), *node});
        // Moved only now, since the named entry above still needed the pointer.
        locus.converters.push_back(std::move(*node));
    }
    if (auto done = walk_branch_head_in(branch->head); !done) return std::unexpected(std::move(done.error()));
    return locus;
}

// Unlike video, one audio slice can draw on several spans: each input spec gets its own span,
// switch and output, and all of them meet in one mixer. The duration comes from the caller and
// serves every output as well as the mixer branch, where the video builder derives its own from
// the slice.
KestrelResult<SliceLocus> build_audio_slice(SliceBuild& build,
                                            const std::shared_ptr<IUpstreamSwitch>& upstream,
                                            const CanonicalAudio& canonical, const Slice& slice,
                                            std::size_t index, const Timestamp& duration) {
    auto specs = realize_graph::audio_input_specs(slice, index, build.context.tracks);
    if (!specs) return std::unexpected(std::move(specs.error()));
    const Timebase samples{1, static_cast<std::uint32_t>(canonical.sample_rate)};
    SliceLocus locus{slice, {}, {}, {}, nullptr};
    std::vector<AudioMixerInput> inputs;
    for (realize_graph::AudioInputSpec& spec : *specs) {
        if (auto done =
                realize_graph::ensure_span(build.records, build.named, spec.key, slice.start,
                                           spec.source_offset, spec.coordinates, build.context, build.state);
            !done)
            return std::unexpected(std::move(done.error()));
        auto downstream = realize_graph::ensure_audio_ds(
            build.records, build.named, spec.key, spec.audio_stream, spec.channel_statement,
            spec.clip_controls, spec.filters, canonical, build.context, build.chain_counter,
            build.audio_switches, spec.label, build.state);
        if (!downstream) return std::unexpected(std::move(downstream.error()));
        // Each position is cut to whole samples before subtracting, so the offset is the distance
        // between two real sample positions. With a 1/24 timebase at 44100 Hz, a slice at tick 2
        // on a span anchored at tick 1 gives 3675 - 1837 = 1838, while converting the one-tick
        // difference would give 1837.
        const std::int64_t offset =
            whole_samples(slice.start, build.context.timebase, canonical.sample_rate) -
            whole_samples(span_origin(build.records, spec.key), build.context.timebase,
                          canonical.sample_rate);
        auto pin = (*downstream)->create_output();
        if (!pin) return std::unexpected(std::move(pin.error()));
        if (auto done = (*downstream)
                            ->attach_output_at(
                                *pin, TimeRange{Timestamp{static_cast<double>(offset), samples}, duration},
                                build.audio_outputs[spec.key]++);
            !done)
            return std::unexpected(std::move(done.error()));
        // The pin's id has to be taken here, because the next statement moves the pin into the
        // mixer inputs.
        locus.span_outputs.emplace_back(spec.key, (*pin)->get_pin_id());
        inputs.push_back(AudioMixerInput{std::move(spec.label), std::move(spec.track_controls),
                                         std::move(*pin), spec.track_index, spec.track_disabled});
    }
    auto branch = wire_audio_mixer_branch(upstream, canonical, std::move(inputs), duration, slice.start,
                                          fmt::format("slice[{}]", index), build.context.timebase, index);
    if (!branch) return std::unexpected(std::move(branch.error()));
    // The mixer goes into `named` and into its own field of the locus, apart from the converters.
    build.named.push_back(NamedNode{fmt::format("AudioMixer[{}]", index), branch->mixer});
    for (const std::shared_ptr<INode>& node : branch->converter_nodes) {
        build.named.push_back(
            NamedNode{realize_graph::classify_span_node_name(node, build.chain_counter), node});
        locus.converters.push_back(node);
    }
    locus.branch_pin_id = branch->switch_input_pin_id;
    locus.mixer = branch->mixer;
    // Walked in last, once the mixer branch is wired, and without the driver check that a video
    // head needs.
    if (auto done = realize_graph::walk_chain_head_in(branch->head); !done)
        return std::unexpected(std::move(done.error()));
    return locus;
}

// Works by pin identity: it first gathers the ids of all inputs on the owned nodes, then cuts each
// head output whose peer is among them. A head's edges to other nodes stay, so a head shared with
// something that is kept goes on feeding it.
KestrelResult<void> disconnect_head_edges_into(const SpanHeadNodes& heads,
                                               const std::vector<std::shared_ptr<INode>>& owned) {
    std::unordered_set<Uuid, UuidHash> inputs;
    for (const std::shared_ptr<INode>& node : owned)
        if (node)
            for (const std::shared_ptr<IInputPin>& input : node->get_input_pins())
                inputs.insert(input->get_pin_id());
    for (const std::shared_ptr<INode>& head : {heads.first, heads.second}) {
        if (!head) continue;
        for (const std::shared_ptr<IOutputPin>& output : head->get_output_pins()) {
            const std::shared_ptr<IInputPin> input = output->query_connected_input_pin();
            if (!input || !inputs.contains(input->get_pin_id())) continue;
            // The two ends are released by separate calls, which is why the peer was fetched into
            // `input` beforehand. If the first call fails, the second is not tried.
            if (auto done = output->disconnect_from_input_pin(); !done) return done;
            if (auto done = input->disconnect_from_output_pin(); !done) return done;
        }
    }
    return {};
}

KestrelResult<void> disconnect_span_head_edges(const SpanLocus& locus) {
    std::vector<std::shared_ptr<INode>> owned = locus.interior_nodes.first;
    owned.insert(owned.end(), locus.interior_nodes.second.begin(), locus.interior_nodes.second.end());
    // The switches are included so that an edge running straight from a head to a switch is cut
    // too.
    owned.push_back(slice_node_of_object(locus.video_switch));
    owned.push_back(slice_node_of_object(locus.audio_switch));
    return disconnect_head_edges_into(locus.head_nodes, owned);
}

KestrelResult<void> retire_unused_splitters(TimelineGraphInner& inner, std::vector<TrunkLocus>& loci) {
    for (TrunkLocus& locus : loci) {
        std::set<std::uint64_t> used;
        // Only audio members count as use: a trunk with splitters for streams 1 and 2 whose audio
        // members all read stream 2 loses the splitter of stream 1.
        for (const TrunkMember& member : locus.trunk.audio_members) used.insert(member.stream);
        for (auto entry = locus.splitters.begin(); entry != locus.splitters.end();) {
            if (used.contains(entry->first)) {
                ++entry;
                continue;
            }
            // Detaching comes before erasing, so on an error the entry is still in the locus. The
            // result may hold no node, in which case there is nothing to retire.
            auto detached = realize_graph::detach_splitter(entry->second);
            if (!detached) return std::unexpected(std::move(detached.error()));
            entry = locus.splitters.erase(entry);
            if (*detached) inner.retire_nodes({**detached});
        }
    }
    return {};
}

}  // namespace kestrel::graph_mutations
