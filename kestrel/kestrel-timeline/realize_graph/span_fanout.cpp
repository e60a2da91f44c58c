/*
 * Builds the span part of the graph in passes that share one set of span records. The first two
 * passes walk the video and then the audio slices, make each span's source and downstream branch
 * on first use, and give each slice its own output pin with a time range. The next two join those
 * pins to the media switches, a video pin directly and audio pins through a mixer. Nodes are named
 * as they are made and one chain counter runs through the passes, so their order decides the
 * numbers in the names. What the passes recorded is finally moved into the result.
 */
#include "kestrel/kestrel-timeline/realize_graph/span_fanout.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/realize_graph/downstream_branches.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"

namespace kestrel::realize_graph {

namespace {

// Used right after ensure_span has succeeded for the same key, so the entry must exist; a miss is
// a broken invariant and not an error to return.
const SpanSubgraph& record_at(const SpanRecords& records, const SpanKey& key) {
    auto found = records.find(key);
    if (found == records.end()) velmora::invariant_broken("no entry found for key");
    return found->second;
}

// Floors to a whole sample, toward minus infinity for negative ticks. With ticks of 1/1000 s and a
// 44100 Hz target, tick 1 is 44.1 samples and gives 44.
std::int64_t whole_samples_in(std::int64_t ticks, const Timebase& from, const Timebase& to) {
    return static_cast<std::int64_t>(
        std::floor(Timestamp{static_cast<double>(ticks), from}.convert_to_timebase(to).samples));
}

// Numbers the converters in list order from the caller's chain counter and appends each node to
// both lists: `named` for the whole fan-out, `nodes` for the one slice. On an error the earlier
// converters stay in both lists, so the caller has to give up the whole result.
KestrelResult<void> name_converters(const std::vector<std::shared_ptr<IConverter>>& converters,
                                    std::uint64_t& chain_counter, std::vector<NamedNode>& named,
                                    std::vector<std::shared_ptr<INode>>& nodes) {
    for (const std::shared_ptr<IConverter>& converter : converters) {
        auto node = converter_node(converter);
        if (!node) return std::unexpected(std::move(node.error()));
        named.push_back(NamedNode{classify_span_node_name(*node, chain_counter), *node});
        nodes.push_back(std::move(*node));
    }
    return {};
}

}  // namespace

// `index` serves just the labels and the error text. The tracks and clips are read with at(), so a
// member that points outside the authoring state throws.
KestrelResult<std::vector<AudioInputSpec>> audio_input_specs(const Slice& slice, std::size_t index,
                                                             const std::vector<authoring::Track>& tracks) {
    std::vector<AudioInputSpec> specs;
    if (slice.members.empty()) {
        // The fill stands in as the slice's single input. Its coordinates stay unset, which is how
        // later steps tell it from a clip.
        auto fill = query_slice_fill(slice, "audio", index);
        if (!fill) return std::unexpected(std::move(fill.error()));
        AudioInputSpec spec;
        spec.label = fmt::format("slice[{}] silence", index);
        spec.key = *fill;
        specs.push_back(std::move(spec));
        return specs;
    }
    for (const SliceMember& member : slice.members) {
        const authoring::Track& track = tracks.at(member.position);
        const ClipDescriptor& clip = track.clips.at(member.clip_index);
        AudioInputSpec spec;
        // The coordinates are positions in the track and clip vectors. The member's track_index is
        // a separate value, used for the label and passed on to the mixer input.
        spec.coordinates = ClipCoordinates{member.position, member.clip_index};
        spec.channel_statement = clip.channels;
        // The channel statement above is taken for a disabled track too; just the control writes
        // and filters depend on the track being enabled.
        if (track.enabled) {
            spec.clip_controls = clip.controls;
            spec.filters = clip.filters;
            spec.track_controls = track.controls;
        }
        spec.label =
            fmt::format("slice[{}] track {} clip {}", index, member.track_index, clip.source_label());
        spec.key = member.key;
        spec.source_offset = member.source_offset;
        spec.audio_stream = clip.audio_stream;
        spec.track_index = member.track_index;
        spec.track_disabled = !track.enabled;
        specs.push_back(std::move(spec));
    }
    return specs;
}

// Each assignment replaces what the map held before; nothing is merged. The moved records in
// `result` must not be read afterwards.
void install_fanout_records(FanoutResult& result, SurgeryMap& map) {
    map.trunk_loci = std::move(result.trunk_loci);
    map.video_slice_loci = std::move(result.video_slice_loci);
    map.audio_slice_loci = std::move(result.audio_slice_loci);
    map.span_loci = std::move(result.span_loci);
    map.applied_track_controls = std::move(result.applied_track_controls);
}

// Callers ask just for slices without members, where a missing fill means the intermediate form
// itself is broken, hence an internal error.
KestrelResult<SpanKey> query_slice_fill(const Slice& slice, std::string_view lane, std::size_t index) {
    if (slice.fill) return *slice.fill;
    return std::unexpected(KESTREL_ERROR(
        InternalError, "kestrel_timeline::realize_graph::query_slice_fill",
        fmt::format("{} slice {} has no inputs and no fill span — the IR invariant (fill present "
                    "exactly when inputs are empty) is broken",
                    lane, index)));
}

KestrelResult<FanoutResult> build_span_fanout(const SliceLanes& lanes, const TracksContext& context,
                                              const std::optional<CanonicalVideo>& canonical_video,
                                              const std::optional<CanonicalAudio>& canonical_audio,
                                              const std::shared_ptr<IUpstreamSwitch>& video_switch,
                                              const std::shared_ptr<IUpstreamSwitch>& audio_switch,
                                              const std::optional<std::vector<Timestamp>>& audio_durations,
                                              const std::vector<Trunk>& trunks) {
    // Every slot starts empty, so a trunk is opened when the first span that belongs to it is
    // built. The state keeps a pointer to `trunks`, which must outlive it.
    TrunkBuildState state =
        TrunkBuildState::with_carried(trunks, std::vector<std::optional<TrunkLocus>>(trunks.size()));
    std::optional<Timebase> audio_timebase;
    if (canonical_audio) {
        const auto rate = static_cast<std::int64_t>(canonical_audio->sample_rate);
        // The denominator is unsigned, so the sign of a negative rate goes to the numerator. A
        // rate of 48000 gives 1/48000.
        audio_timebase = Timebase{rate < 0 ? -1 : 1, static_cast<std::uint32_t>(rate < 0 ? -rate : rate)};
    }
    // Static, because lane_of returns a reference and a lane absent from the map still needs an
    // object that outlives the call.
    static const std::vector<Slice> kNone;
    auto lane_of = [&](MediaType media) -> const std::vector<Slice>& {
        auto found = lanes.find(media);
        return found == lanes.end() ? kNone : found->second;
    };
    const std::vector<Slice>& video_lane = lane_of(MediaType::Video);
    const std::vector<Slice>& audio_lane = lane_of(MediaType::Audio);

    SpanRecords records;
    FanoutResult result;
    std::vector<NamedNode>& named = result.named_nodes;
    // Filled by the first pass and read by the switch pass, both by slice index. An entry stays
    // null when that slice got no pin.
    std::vector<std::shared_ptr<IOutputPin>> providers(video_lane.size());
    std::vector<std::vector<std::pair<SpanKey, Uuid>>> video_outputs(video_lane.size());
    std::vector<std::vector<std::pair<SpanKey, Uuid>>> audio_outputs(audio_lane.size());
    std::vector<std::vector<AudioMixerInput>> mixer_inputs(audio_lane.size());
    std::uint64_t chain_counter = 0;
    std::uint64_t video_switches = 0;
    std::uint64_t audio_switches = 0;

    // First pass: one span, one downstream branch and one output pin per video slice. Nothing is
    // attached to the upstream switch yet.
    if (canonical_video) {
        for (std::size_t i = 0; i < video_lane.size(); ++i) {
            const Slice& slice = video_lane[i];
            SpanKey key;
            std::optional<ClipCoordinates> coordinates;
            std::int64_t offset = 0;
            if (slice.members.empty()) {
                auto fill = query_slice_fill(slice, "video", i);
                if (!fill) return std::unexpected(std::move(fill.error()));
                key = *fill;
            } else {
                // Just the first member is consumed below, so a checked build stops on a slice
                // that carries more than one.
                if (is_checked_build() && slice.members.size() > 1)
                    velmora::invariant_broken(fmt::format(
                        "video slice {} carries {} inputs — the pre-Compositor video build consumes "
                        "exactly one",
                        i, slice.members.size()));
                const SliceMember& member = slice.members.front();
                key = member.key;
                coordinates = ClipCoordinates{member.position, member.clip_index};
                offset = member.source_offset;
            }
            // Does nothing when an earlier slice already built this span, so several slices over
            // one span share its source and keep the anchor of the first.
            if (auto done =
                    ensure_span(records, named, key, slice.start, offset, coordinates, context, state);
                !done)
                return std::unexpected(std::move(done.error()));
            const auto [stream, label] = derive_video_selection(coordinates, context.tracks);
            auto downstream = ensure_video_ds(records, named, key, *canonical_video, stream, label,
                                              chain_counter, video_switches);
            if (!downstream) return std::unexpected(std::move(downstream.error()));
            // The anchor is read back from the record because the first slice on the span fixed
            // it. If that slice began at 100 with source offset 20, the anchor is 80: the slice
            // 100 to 150 gets start 20 and length 50, and a later slice 150 to 200 on the same
            // span gets start 70.
            const std::int64_t anchor = record_at(records, key).anchor;
            const TimeRange range{Timestamp{static_cast<double>(slice.start - anchor), context.timebase},
                                  Timestamp{static_cast<double>(slice.end - slice.start), context.timebase}};
            auto pin = (*downstream)->create_output();
            if (!pin) return std::unexpected(std::move(pin.error()));
            if (auto done = (*downstream)->attach_output(*pin, range); !done)
                return std::unexpected(std::move(done.error()));
            // The pin's id has to be taken before the next line moves the pin away.
            video_outputs[i].emplace_back(key, (*pin)->get_pin_id());
            providers[i] = std::move(*pin);
        }
    }

    // Second pass, for audio: the same steps for each member of the slice, with ranges counted in
    // samples.
    if (canonical_audio && audio_durations) {
        for (std::size_t i = 0; i < audio_lane.size(); ++i) {
            const Slice& slice = audio_lane[i];
            auto specs = audio_input_specs(slice, i, context.tracks);
            if (!specs) return std::unexpected(std::move(specs.error()));
            for (AudioInputSpec& spec : *specs) {
                if (auto done = ensure_span(records, named, spec.key, slice.start, spec.source_offset,
                                            spec.coordinates, context, state);
                    !done)
                    return std::unexpected(std::move(done.error()));
                auto downstream =
                    ensure_audio_ds(records, named, spec.key, spec.audio_stream, spec.channel_statement,
                                    spec.clip_controls, spec.filters, *canonical_audio, context,
                                    chain_counter, audio_switches, spec.label, state);
                if (!downstream) return std::unexpected(std::move(downstream.error()));
                const std::int64_t anchor = record_at(records, spec.key).anchor;
                // Durations are matched to slices by index, so the list must be at least as long
                // as the audio lane.
                if (i >= audio_durations->size())
                    velmora::invariant_broken(fmt::format(
                        "audio slice {} has no duration among the {} computed", i, audio_durations->size()));
                // Each position is floored on the timeline's own sample grid before subtracting,
                // so the result does not depend on rounding their difference. With 1/1000 s ticks
                // at 44100 Hz, start 10 and anchor 1 give 441 - 44 = 397, while flooring the 9
                // ticks between them would give 396.
                const std::int64_t start = whole_samples_in(slice.start, context.timebase, *audio_timebase) -
                                           whole_samples_in(anchor, context.timebase, *audio_timebase);
                const TimeRange range{Timestamp{static_cast<double>(start), *audio_timebase},
                                      (*audio_durations)[i]};
                auto pin = (*downstream)->create_output();
                if (!pin) return std::unexpected(std::move(pin.error()));
                if (auto done = (*downstream)->attach_output(*pin, range); !done)
                    return std::unexpected(std::move(done.error()));
                // Key and pin id are recorded before the pin moves into the mixer input. The label
                // can be moved there too, since ensure_audio_ds has already used it.
                audio_outputs[i].emplace_back(spec.key, (*pin)->get_pin_id());
                mixer_inputs[i].push_back(AudioMixerInput{std::move(spec.label),
                                                          std::move(spec.track_controls), std::move(*pin),
                                                          spec.track_index, spec.track_disabled});
            }
        }
    }

    // Third pass: each video slice's pin is negotiated against the switch. It runs after both span
    // passes, so slice converters are numbered after the chain nodes inside the spans, the order
    // derive_span_node_names follows as well.
    if (video_switch) {
        for (std::size_t i = 0; i < video_lane.size(); ++i) {
            const Slice& slice = video_lane[i];
            // Reached with a null provider when a video switch is given without canonical video,
            // since the first pass was then skipped.
            if (!providers[i])
                return std::unexpected(
                    KESTREL_ERROR(InternalError, "kestrel_timeline::realize_graph::build_span_fanout",
                                  fmt::format("video slice {} has no provider after pass 1", i)));
            auto branch = negotiate_branch_against_switch(
                video_switch, providers[i],
                Timestamp{static_cast<double>(slice.end - slice.start), context.timebase},
                fmt::format("slice[{}]", i), "video", std::nullopt);
            if (!branch) return std::unexpected(std::move(branch.error()));
            // The trailing null is the mixer, which a video slice does not have. The converters
            // are added just below, before the locus is moved into the result.
            SliceLocus locus{slice, std::move(video_outputs[i]), {}, branch->switch_input_pin_id, nullptr};
            if (auto done = name_converters(branch->converters, chain_counter, named, locus.converters);
                !done)
                return std::unexpected(std::move(done.error()));
            result.video_slice_loci.push_back(std::move(locus));
        }
    }

    // Fourth pass: each audio slice gets one mixer over the inputs collected above, which are
    // moved out here and cannot be used again.
    if (canonical_audio && audio_switch && audio_durations) {
        for (std::size_t i = 0; i < audio_lane.size(); ++i) {
            const Slice& slice = audio_lane[i];
            auto branch = wire_audio_mixer_branch(
                audio_switch, *canonical_audio, std::move(mixer_inputs[i]), (*audio_durations)[i],
                slice.start, fmt::format("slice[{}]", i), context.timebase, std::nullopt);
            if (!branch) return std::unexpected(std::move(branch.error()));
            // The mixer's number is the slice index and takes nothing from the chain counter. It
            // is named before its converters, as the later renaming pass also does.
            named.push_back(NamedNode{fmt::format("AudioMixer[{}]", i), branch->mixer});
            SliceLocus locus{
                slice, std::move(audio_outputs[i]), {}, branch->switch_input_pin_id, branch->mixer};
            for (const std::shared_ptr<INode>& node : branch->converter_nodes) {
                named.push_back(NamedNode{classify_span_node_name(node, chain_counter), node});
                locus.converters.push_back(node);
            }
            result.audio_slice_loci.push_back(std::move(locus));
        }
    }

    // Just the locus of each record survives. The anchors were needed to compute the ranges and go
    // away with `records`.
    for (auto& [key, record] : records) result.span_loci.emplace(key, std::move(record.locus));
    result.trunk_loci = std::move(state).into_loci();
    // Records the writes of each enabled track that has some, whether or not a slice used the
    // track. Should an id occur twice, the later track wins.
    for (const authoring::Track& track : context.tracks)
        if (track.enabled && !track.controls.empty())
            result.applied_track_controls.insert_or_assign(track.id, track.controls);
    return result;
}

}  // namespace kestrel::realize_graph
