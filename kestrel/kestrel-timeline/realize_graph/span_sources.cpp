/*
 * Makes the source node behind each span and records it with its place on the timeline. A clip
 * that belongs to a trunk borrows the trunk's file source, opened once on first need. Other clips
 * get a source of their own, chosen from the track state, the clip's source and its instrument
 * filter, while fills get a placeholder. ensure_span is the entry point: it does nothing for a
 * known key, calls ensure_trunk where needed, and writes the record that later steps read. The
 * trunk state passes through these calls and is finally turned into the list of realized trunks.
 */
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/control_sets.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/realize_graph/instrument_config.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"

namespace kestrel::realize_graph {

namespace {

// For mistakes in the authored clip, as against `internal`, which reports that the program's own
// parts do not fit together.
KestrelError invalid(std::string_view function, std::string message) {
    return make_error(ErrorType::InvalidArgument, std::move(message),
                      fmt::format("kestrel_timeline::realize_graph::{}", function));
}

// A file source opened on the resolved path and counted; `what` names it in the failure.
KestrelResult<std::shared_ptr<INode>> open_file_source(const std::string& uri, std::string_view function,
                                                       std::string_view what) {
    // Both steps share one check: if construction fails the query is skipped, and `file` is null
    // either way.
    auto source = construct_from<IFfmpegSource>(IID_IFfmpegSource);
    auto file = source ? query_interface_from_shared<IFileSystemSource>(source->shared_self()) : nullptr;
    if (!file)
        return std::unexpected(
            internal(function, fmt::format("Failed to construct IFfmpegSource for {} {}", what, uri)));
    auto path = authoring::resolve_source_path(uri);
    if (!path) return std::unexpected(std::move(path.error()));
    if (auto opened = file->open_path(path->string()); !opened)
        return std::unexpected(std::move(opened.error()));
    // Counted after the open has succeeded, so failed attempts do not enter the count.
    graph_mutations::record_source_open();
    auto node = query_interface_from_shared<INode>(source->shared_self());
    if (!node) return std::unexpected(internal(function, "FfmpegSource does not implement INode"));
    return node;
}

// The clip's one instrument filter, if any; a second one is refused.
KestrelResult<std::optional<std::pair<const authoring::Filter*, InstrumentFormat>>> query_instrument_entry(
    const ClipDescriptor& clip) {
    // The result points into clip.filters, so it is valid just as long as the clip is alive and
    // its filter list unchanged.
    std::optional<std::pair<const authoring::Filter*, InstrumentFormat>> found;
    for (const authoring::Filter& filter : clip.filters) {
        const std::optional<InstrumentFormat> format = query_instrument_format(filter);
        if (!format) continue;
        // Refused because the clip's notes can be given to one instrument; choosing one of the two
        // silently would hide the conflict.
        if (found)
            return std::unexpected(
                invalid("ensure_span",
                        fmt::format("Clip {}: the filter chain names two instruments — '{}' and '{}'. A "
                                    "clip has exactly one voice",
                                    clip.source_label(), found->first->root_token, filter.root_token)));
        found = std::pair{&filter, *format};
    }
    return found;
}

// A source with the base of its diagnostic name. The label also ends up in the span's record,
// where later naming reads it.
struct BuiltSource {
    std::shared_ptr<INode> node;
    std::string label;
};

// Shared by the plug-in instrument kinds: construct, set the notes, check the interfaces, then
// apply the filter's controls. An error at any step drops the instrument.
template <class Instrument>
KestrelResult<BuiltSource> build_plugin_instrument(const InterfaceId& iid, std::string_view label,
                                                   const std::optional<std::vector<MidiNote>>& notes,
                                                   const authoring::Filter& filter,
                                                   const std::string& clip_label) {
    auto instrument = construct_from<Instrument>(iid);
    if (!instrument)
        return std::unexpected(
            internal("ensure_span", fmt::format("Failed to construct I{} for clip {}", label, clip_label)));
    // A missing sequence means a live feed. An empty sequence is still a sequence and is set as
    // one without notes.
    if (notes)
        instrument->set_note_sequence(*notes);
    else
        instrument->set_live_note_feed();
    auto node = query_interface_from_shared<INode>(instrument->shared_self());
    if (!node)
        return std::unexpected(internal("ensure_span", fmt::format("{} does not implement INode", label)));
    auto controllable = query_interface_from_shared<IControllable>(instrument->shared_self());
    if (!controllable)
        return std::unexpected(
            internal("ensure_span", fmt::format("{} does not implement IControllable", label)));
    // All controls are resolved against the instrument's root control before the first one is
    // written, so a set that cannot be resolved leaves the instrument's controls untouched.
    auto resolved = resolve_control_sets(controllable->get_root_control_id(), filter.controls, clip_label);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (auto done = set_resolved_controls(controllable, *resolved); !done)
        return std::unexpected(std::move(done.error()));
    return BuiltSource{std::move(node), std::string(label)};
}

// Takes the clips that are neither files nor placeholders. The notes stay unset unless the source
// holds Midi, and that absence is what selects the live feed further down.
KestrelResult<BuiltSource> build_note_source(
    const ClipDescriptor& clip, const std::string& clip_label,
    const std::optional<std::pair<const authoring::Filter*, InstrumentFormat>>& instrument) {
    std::optional<std::vector<MidiNote>> notes;
    if (const auto* midi = std::get_if<ClipSource::Midi>(&clip.source.value)) notes = midi->notes;
    // A clip without an instrument still sounds: it gets the synthesizer with its default
    // configuration. A native synth filter takes the same path with the configuration read from
    // the filter.
    if (!instrument || instrument->second == InstrumentFormat::NativeSynth) {
        MidiSynthConfig config = default_synth_config();
        if (instrument) {
            auto read = synth_source_config(*instrument->first, clip_label);
            if (!read) return std::unexpected(std::move(read.error()));
            config = *read;
        }
        auto node = construct_midi_synth_node(notes, config, clip_label);
        if (!node) return std::unexpected(std::move(node.error()));
        return BuiltSource{std::move(*node), "MidiSynthSource"};
    }
    const authoring::Filter& filter = *instrument->first;
    switch (instrument->second) {
        case InstrumentFormat::NativeSampler: {
            // The sampler is the one instrument here that needs a fixed note sequence, so this is
            // checked before anything is constructed.
            if (!notes)
                return std::unexpected(
                    invalid("ensure_span",
                            fmt::format("Clip {}: native_sampler cannot consume a live feed", clip_label)));
            auto sampler = construct_from<ISamplerSource>(IID_ISamplerSource);
            if (!sampler)
                return std::unexpected(
                    internal("ensure_span",
                             fmt::format("Failed to construct ISamplerSource for clip {}", clip_label)));
            auto config = sampler_source_config(filter, clip_label);
            if (!config) return std::unexpected(std::move(config.error()));
            // Three outcomes: no configuration is accepted with a warning and leaves the sampler
            // without a sample, a configuration that loads goes on, and one that fails to load
            // ends the build.
            if (!*config)
                VELMORA_WARN(
                    "kestrel_timeline::realize_graph",
                    "Clip {}: native_sampler names no 'path' — the clip renders silence until a sample is "
                    "assigned",
                    clip_label);
            else if (auto loaded = sampler->load_source(**config); !loaded)
                return std::unexpected(std::move(loaded.error()));
            sampler->set_note_sequence(*notes);
            auto node = query_interface_from_shared<INode>(sampler->shared_self());
            if (!node)
                return std::unexpected(internal("ensure_span", "SamplerSource does not implement INode"));
            return BuiltSource{std::move(node), "SamplerSource"};
        }
        case InstrumentFormat::Vst3:
            return build_plugin_instrument<IVst3InstrumentSource>(
                IID_IVst3InstrumentSource, "Vst3InstrumentSource", notes, filter, clip_label);
        case InstrumentFormat::AudioUnit:
            return build_plugin_instrument<IAudioUnitInstrumentSource>(
                IID_IAudioUnitInstrumentSource, "AudioUnitInstrumentSource", notes, filter, clip_label);
        // Listed so that the switch covers this kind; it was handled before the switch, and
        // arriving here breaks the invariant below.
        case InstrumentFormat::NativeSynth: break;
    }
    velmora::invariant_broken("the synthesizer is built above");
}

// A clip's own source, by the first rule that applies.
KestrelResult<BuiltSource> build_span_source(const authoring::Track& track, const ClipDescriptor& clip) {
    const std::string clip_label = clip.source_label();
    // Runs before the choice of source, so a clip with two instruments is refused even when its
    // track is disabled or its source is a file.
    auto instrument = query_instrument_entry(clip);
    if (!instrument) return std::unexpected(std::move(instrument.error()));
    // A disabled track's clip gets a placeholder and its file is not opened. This test must stay
    // ahead of the file test for that to hold.
    if (!track.enabled) {
        auto node =
            construct_placeholder_node(fmt::format("hidden track {} clip {}", track.index, clip_label));
        if (!node) return std::unexpected(std::move(node.error()));
        return BuiltSource{std::move(*node), "PlaceholderSource"};
    }
    // as_uri gives null for a source that is not a file, which passes the clip on to the next
    // rule.
    if (const std::string* uri = clip.source.as_uri()) {
        auto node = open_file_source(*uri, "ensure_span", "clip");
        if (!node) return std::unexpected(std::move(node.error()));
        return BuiltSource{std::move(*node), "FfmpegSource"};
    }
    if (clip.source.is_placeholder()) {
        auto node = construct_placeholder_node(clip_label);
        if (!node) return std::unexpected(std::move(node.error()));
        return BuiltSource{std::move(*node), "PlaceholderSource"};
    }
    return build_note_source(clip, clip_label, *instrument);
}

std::int64_t member_length(const TrunkMember& member) { return member.end - member.start; }

}  // namespace

// Takes over slots that may already hold realized trunks and fits them to the trunk list: with
// three trunks and one slot, indices 1 and 2 start empty. Slot i has to describe trunk i. The
// trunk list is kept by pointer and must outlive the state.
TrunkBuildState TrunkBuildState::with_carried(const std::vector<Trunk>& trunks,
                                              std::vector<std::optional<TrunkLocus>> slots) {
    TrunkBuildState state;
    state.slots = std::move(slots);
    state.slots.resize(trunks.size());
    state.trunks = &trunks;
    for (std::size_t i = 0; i < trunks.size(); ++i) {
        // Video and audio membership are indexed apart, because a clip's picture and sound may
        // belong to different trunks. If a clip were listed twice for one medium, the later trunk
        // would win.
        for (const TrunkMember& member : trunks[i].video_members) state.video_trunk_of[member.clip_id] = i;
        for (const TrunkMember& member : trunks[i].audio_members) state.audio_trunk_of[member.clip_id] = i;
    }
    return state;
}

// Empty slots are left out, so a position in the result is not a trunk index: slots A, empty, C
// become A, C.
std::vector<TrunkLocus> TrunkBuildState::into_loci() && {
    std::vector<TrunkLocus> loci;
    for (std::optional<TrunkLocus>& slot : slots)
        if (slot) loci.push_back(std::move(*slot));
    return loci;
}

// Names the trunk after its earliest member: lowest start, then shortest, then lowest clip id.
// Members 0 to 100 and 0 to 40 tie on start, and the second wins with length 40. The id makes the
// choice independent of list order.
KestrelResult<std::string> trunk_source_name(const Trunk& trunk,
                                             const std::vector<authoring::Track>& tracks) {
    const TrunkMember* earliest = nullptr;
    for (const auto* list : {&trunk.video_members, &trunk.audio_members})
        for (const TrunkMember& member : *list)
            if (!earliest || std::tuple{member.start, member_length(member), member.clip_id} <
                                 std::tuple{earliest->start, member_length(*earliest), earliest->clip_id})
                earliest = &member;
    if (!earliest) velmora::invariant_broken("a trunk always holds at least one member");
    // Members carry a clip id but no position, so the tracks are searched for the clip to learn
    // the numbers used in the name.
    for (const authoring::Track& track : tracks)
        for (std::size_t position = 0; position < track.clips.size(); ++position) {
            const ClipDescriptor& clip = track.clips[position];
            if (clip.id != earliest->clip_id) continue;
            // A trunk with audio members alone, whose clip also plays video, holds just the sound
            // of that clip. The suffix keeps its name apart from the picture's source at the same
            // position: FfmpegSource(audio)[2] beside FfmpegSource[2].
            const bool audio_of_picture = trunk.video_members.empty() && clip.play_video;
            return span_source_name(audio_of_picture ? "FfmpegSource(audio)" : "FfmpegSource", position,
                                    track.index);
        }
    return std::unexpected(
        internal("trunk_source_name",
                 fmt::format("trunk {} names member clips absent from the authoring state", trunk.path)));
}

// The offset is the distance from the trunk's origin to its anchor, in ticks of `timebase`: origin
// 40 and anchor 100 give 60. A null source or one that is not an FfmpegSource, such as a
// placeholder, is refused.
KestrelResult<void> set_trunk_start_offset(const std::shared_ptr<INode>& source, std::int64_t origin,
                                           std::int64_t anchor, const Timebase& timebase) {
    auto file = source ? query_interface_from_shared<IFfmpegSource>(source->shared_self()) : nullptr;
    auto start = file ? query_interface_from_shared<ISource>(source->shared_self()) : nullptr;
    if (!start)
        return std::unexpected(
            internal("set_trunk_start_offset", "a trunk locus's source is not an FfmpegSource"));
    return start->set_start_offset(Timestamp{static_cast<double>(anchor - origin), timebase});
}

// Opens the trunk's file at most once per slot. The name and the slot are written after everything
// else has worked, so after a failure the slot is still empty.
KestrelResult<void> ensure_trunk(TrunkBuildState& state, std::size_t index, std::vector<NamedNode>& named,
                                 const TracksContext& context) {
    if (state.slots.at(index)) return {};
    const Trunk& trunk = state.trunks->at(index);
    auto node = open_file_source(trunk.path, "ensure_trunk", "trunk");
    if (!node) return std::unexpected(std::move(node.error()));
    if (auto done = set_trunk_start_offset(*node, trunk.origin, trunk.anchor, context.timebase); !done)
        return done;
    auto name = trunk_source_name(trunk, context.tracks);
    if (!name) return std::unexpected(std::move(name.error()));
    // The name and node are copied here because the next line moves both into the slot.
    named.push_back(NamedNode{*name, *node});
    state.slots[index] = TrunkLocus{trunk, std::move(*name), std::move(*node), {}, {}, {}};
    return {};
}

// The first call for a key decides the source and the anchor; later calls return at once, even
// with another slice start or offset. `coordinates` may be empty for fills and trunk members, but
// not for a clip that needs its own source.
KestrelResult<void> ensure_span(SpanRecords& records, std::vector<NamedNode>& named, const SpanKey& key,
                                std::int64_t slice_start, std::int64_t source_offset,
                                const std::optional<ClipCoordinates>& coordinates,
                                const TracksContext& context, TrunkBuildState& state) {
    if (records.contains(key)) return {};
    // The timeline tick at which source offset 0 falls. A slice that starts at 250 with offset 30
    // gives 220, and it may be negative when the offset is larger than the start.
    const std::int64_t anchor = slice_start - source_offset;
    std::string name;
    BuiltSource built;
    // Fills have no clip behind them: a placeholder is enough, and the name comes from the count
    // in the key, such as PlaceholderFill[v0] for video.
    if (key.kind != SpanKey::Kind::Clip) {
        const bool video = key.kind == SpanKey::Kind::VideoFill;
        auto node = construct_placeholder_node(video ? "the video black fill" : "the audio silence fill");
        if (!node) return std::unexpected(std::move(node.error()));
        name = fmt::format("PlaceholderFill[{}{}]", video ? 'v' : 'a', key.count);
        built = BuiltSource{std::move(*node), "PlaceholderFill"};
    } else {
        // Membership is looked up by clip id. A clip found in either map uses the trunk's source
        // and does not reach the code that builds its own.
        const auto video = state.video_trunk_of.find(key.clip);
        const auto audio = state.audio_trunk_of.find(key.clip);
        const bool in_video = video != state.video_trunk_of.end();
        const bool in_audio = audio != state.audio_trunk_of.end();
        if (in_video || in_audio) {
            // The video trunk is realized first when there is one, so its source is named ahead of
            // the audio trunk's.
            if (auto done = ensure_trunk(state, in_video ? video->second : audio->second, named, context);
                !done)
                return done;
            // If both memberships lead to the same trunk, its slot is already filled and this call
            // returns without opening anything.
            if (in_video && in_audio)
                if (auto done = ensure_trunk(state, audio->second, named, context); !done) return done;
            SpanSubgraph record;
            record.locus.label = "FfmpegSource";
            const std::shared_ptr<INode>& audio_source =
                in_audio ? state.slots[audio->second]->source : std::shared_ptr<INode>{};
            // The first head is the video source, or the audio source for a clip with sound alone.
            // The slots read here were filled by the calls above.
            record.locus.head_nodes.first = in_video ? state.slots[video->second]->source : audio_source;
            // A second head is recorded just when sound and picture come from different nodes.
            // With one shared trunk the first head serves both.
            if (in_video && in_audio &&
                audio_source->get_node_id() != record.locus.head_nodes.first->get_node_id())
                record.locus.head_nodes.second = audio_source;
            record.anchor = anchor;
            records.emplace(key, std::move(record));
            // Returns without adding a name, since ensure_trunk has already named the source.
            return {};
        }
        // An enabled file clip is expected to be in a trunk, so meeting one here means the
        // partition and the authoring state disagree. Clips of disabled tracks pass, as they get a
        // placeholder below.
        if (coordinates && is_checked_build()) {
            const authoring::Track& track = context.tracks.at(coordinates->first);
            const ClipDescriptor& clip = track.clips.at(coordinates->second);
            if (track.enabled && clip.source.as_uri())
                velmora::invariant_broken(
                    fmt::format("clip span {} is an enabled real-file clip with no trunk "
                                "membership — the recorded partition is stale against the "
                                "authoring state",
                                uuid_to_string(key.clip.uuid)));
        }
        // A fill returned no coordinates but was handled above; for a clip they are the only way
        // to its track and its descriptor.
        if (!coordinates)
            return std::unexpected(
                internal("ensure_span", fmt::format("clip span {} reached source construction "
                                                    "without its authoring coordinates",
                                                    uuid_to_string(key.clip.uuid))));
        const authoring::Track& track = context.tracks.at(coordinates->first);
        const ClipDescriptor& clip = track.clips.at(coordinates->second);
        auto source = build_span_source(track, clip);
        if (!source) return std::unexpected(std::move(source.error()));
        built = std::move(*source);
        auto start = query_interface_from_shared<ISource>(built.node->shared_self());
        if (!start)
            return std::unexpected(internal("ensure_span", fmt::format("span source for clip {} does not "
                                                                       "implement ISource",
                                                                       clip.source_label())));
        // The in point is converted from the clip's timebase to the timeline's and floored to a
        // whole tick. A start of 50 in 1/1000 s on a 1/24 s timeline is 1.2 ticks and becomes 1.
        const Timestamp in_point =
            Timestamp{static_cast<double>(clip.start), clip.timebase}.convert_to_timebase(context.timebase);
        if (auto done = start->set_start_offset(Timestamp{std::floor(in_point.samples), context.timebase});
            !done)
            return done;
        name = span_source_name(built.label, coordinates->second, track.index);
    }
    // Copies the node into the name list before the record below takes it by move.
    named.push_back(NamedNode{name, built.node});
    SpanSubgraph record;
    record.locus.label = std::move(built.label);
    record.locus.head_nodes.first = std::move(built.node);
    // Set just on this path, where the source was made for this one span. Spans fed by a trunk do
    // not set it, because other spans may use the same source.
    record.locus.owns_head = true;
    record.anchor = anchor;
    records.emplace(key, std::move(record));
    return {};
}

// Puts the channel positions of the trunk's audio pins back to what was recorded for each stream.
// A recorded value is written again, while an empty entry means the pin had no such property, so
// it is removed.
KestrelResult<void> restore_pre_masks(TrunkLocus& locus) {
    // The recorded masks are taken out before the first pin is touched, so a later call finds none
    // and does nothing.
    const std::map<std::uint64_t, std::optional<ChannelPositions>> masks = std::exchange(locus.pre_masks, {});
    for (const auto& [stream, recorded] : masks) {
        auto pin = resolve_selected_stream_pin(locus.source, MediaType::Audio, stream, "FfmpegSource");
        if (!pin) return std::unexpected(std::move(pin.error()));
        if (recorded) {
            if (auto done =
                    (*pin)->set_property_value(Property::of<PropertyId::AudioChannelPositions>(*recorded));
                !done)
                return done;
            continue;
        }
        // Removal goes through the base pin: its property map is fetched, the one entry erased and
        // the map set back, so the other properties keep their values.
        auto base = query_interface_from_shared<IBaseOutputPin>((*pin)->shared_self());
        if (!base)
            return std::unexpected(
                internal("restore_pre_masks", "a source stream pin is not BaseOutputPin-backed"));
        PropertiesMap properties = base->get_properties();
        properties.get_object_mut().erase(PropertyId::AudioChannelPositions);
        base->set_properties(std::move(properties));
    }
    return {};
}

}  // namespace kestrel::realize_graph
