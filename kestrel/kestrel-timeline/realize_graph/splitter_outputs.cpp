/*
 * Gives a clip its own audio output on a file source that several clips may share. A request first
 * has the trunk opened, then finds the clip's audio membership, the stream pin, that stream's
 * splitter and the channel split, and only then creates the output. The trunk locus holds the
 * state between requests: splitters keyed by stream, so clips on one stream share a splitter, and
 * outputs keyed by clip, so trunk_diff.cpp can later re-range or remove them.
 */
#include "kestrel/kestrel-timeline/realize_graph/splitter_outputs.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"

namespace kestrel::realize_graph {

namespace {

// The stream's splitter, made and wired to the stream pin on first use.
KestrelResult<std::shared_ptr<IAudioChannelSplitter>> stream_splitter(
    TrunkBuildState& state, TrunkLocus& locus, std::vector<NamedNode>& named,
    const std::shared_ptr<IOutputPin>& stream_pin, std::uint64_t stream, std::string_view label) {
    // A later clip on the same stream gets the splitter made for the first one, so the stream pin
    // is wired to a single splitter input.
    if (auto found = locus.splitters.find(stream); found != locus.splitters.end()) return found->second;
    auto splitter = construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
    if (!splitter)
        return std::unexpected(
            internal("ensure_splitter_output",
                     fmt::format("Failed to construct IAudioChannelSplitter for {}", label)));
    auto node = query_interface_from_shared<INode>(splitter->shared_self());
    if (!node)
        return std::unexpected(
            internal("ensure_splitter_output", "AudioChannelSplitter does not implement INode"));
    const auto inputs = node->get_input_pins();
    if (inputs.empty())
        return std::unexpected(
            internal("ensure_splitter_output",
                     "AudioChannelSplitter has no input pin (one is created at construction)"));
    // Each pin keeps its own side of the link, so connecting takes one call per pin;
    // detach_splitter undoes both.
    if (auto done = stream_pin->connect_to_input_pin(inputs.front()); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = inputs.front()->connect_to_output_pin(stream_pin); !done)
        return std::unexpected(std::move(done.error()));
    // The node is listed and the splitter recorded only after both connections succeed. The
    // counter belongs to the build state, not the trunk: starting at 0, two streams of one trunk
    // and one of the next are numbered 0, 1 and 2.
    named.push_back(NamedNode{fmt::format("AudioChannelSplitter[{}]", state.splitter_counter), node});
    ++state.splitter_counter;
    locus.splitters.emplace(stream, splitter);
    return splitter;
}

// The first source that applies wins: the clip's own statement, then positions stated on the
// stream pin, then an identity list over the pin's channel count. An invalid statement is an error
// and does not fall through to the stream.
KestrelResult<ChannelSplitList> member_split(const std::shared_ptr<IOutputPin>& stream_pin,
                                             const std::optional<AudioChannelStatement>& statement,
                                             std::string_view label) {
    if (statement) {
        auto split = statement->to_split_list();
        if (!split)
            return std::unexpected(
                make_error(ErrorType::InvalidArgument,
                           fmt::format("{}: invalid channel statement — {}", label, split.error().message()),
                           "kestrel_timeline::realize_graph::ensure_splitter_output"));
        return split;
    }
    // A stream that states its positions (a mono file's centre) keeps them, as its own source does.
    if (const std::optional<Property> stated =
            stream_pin->query_property_value(PropertyId::AudioChannelPositions))
        if (const ChannelPositions* positions = stated->get<PropertyId::AudioChannelPositions>()) {
            std::vector<ChannelSplitEntry> entries;
            // Empty slots are skipped, yet the slot index is kept as the channel index: with slots
            // 0 and 2 filled and 1 empty, the entries name channels 0 and 2, not 0 and 1.
            for (std::size_t i = 0; i < positions->slot_count(); ++i)
                if (const ChannelPositions::Slot& slot = positions->slots()[i]) entries.push_back({i, *slot});
            return ChannelSplitList::create(std::move(entries));
        }
    const std::optional<Property> channels = stream_pin->query_property_value(PropertyId::AudioChannels);
    const std::uint64_t* count = channels ? channels->get<PropertyId::AudioChannels>() : nullptr;
    // A missing count and a count of zero fail alike, since neither gives the identity list a
    // channel to map.
    if (!count || *count == 0)
        return std::unexpected(
            internal("ensure_splitter_output",
                     fmt::format("the selected audio stream for {} states no channel count — the identity "
                                 "split list cannot derive",
                                 label)));
    return ChannelSplitList::identity_for_count(*count);
}

}  // namespace

KestrelResult<SplitterOutput> ensure_splitter_output(
    TrunkBuildState& state, std::size_t trunk_index, std::vector<NamedNode>& named,
    const TracksContext& context, const element_ids::ClipId& clip, std::uint64_t selected_stream,
    const std::optional<AudioChannelStatement>& statement, std::string_view label) {
    // This must run before the slot is read, because the slot of a trunk not used so far is empty.
    if (auto done = ensure_trunk(state, trunk_index, named, context); !done)
        return std::unexpected(done.error());
    if (!state.slots.at(trunk_index)) velmora::invariant_broken("ensure_trunk filled the slot");
    // The reference stays valid to the end: stream_splitter receives the same state but changes
    // only its counter, not the slots.
    TrunkLocus& locus = *state.slots[trunk_index];
    const TrunkMember* member = nullptr;
    // Only audio members are searched, so a clip listed solely for its picture ends in the error
    // below.
    for (const TrunkMember& candidate : locus.trunk.audio_members)
        if (candidate.clip_id == clip) {
            member = &candidate;
            break;
        }
    if (!member)
        return std::unexpected(
            internal("ensure_splitter_output",
                     fmt::format("{} heads a shared trunk that records no audio membership for it", label)));
    // The stream argument picks the pin and the splitter, while the member supplies anchor and
    // end; checked builds confirm that both speak of the same stream.
    if (is_checked_build() && member->stream != selected_stream)
        velmora::invariant_broken(
            fmt::format("{}: the clip selects audio stream {} but its trunk membership "
                        "records stream {} — the partition is stale against the authoring "
                        "state",
                        label, selected_stream, member->stream));
    auto stream_pin = resolve_selected_stream_pin(locus.source, MediaType::Audio, selected_stream, label);
    if (!stream_pin) return std::unexpected(std::move(stream_pin.error()));
    auto splitter = stream_splitter(state, locus, named, *stream_pin, selected_stream, label);
    if (!splitter) return std::unexpected(std::move(splitter.error()));
    // Working out the split before creating the output means a bad statement adds no output to the
    // splitter.
    auto split = member_split(*stream_pin, statement, label);
    if (!split) return std::unexpected(std::move(split.error()));
    auto output = (*splitter)->create_output(std::move(*split));
    if (!output) return std::unexpected(std::move(output.error()));
    auto native = resolve_stream_native_timebase(*stream_pin, label);
    if (!native) return std::unexpected(std::move(native.error()));
    // The id is read before the pin is moved into the result.
    const Uuid pin_id = (*output)->get_pin_id();
    // Later repairs need both values: the stream finds the splitter, the pin id names the output
    // on it.
    locus.member_outputs[clip] = {selected_stream, pin_id};
    return SplitterOutput{
        std::move(*output), std::move(*splitter), pin_id,
        member_output_range(member->anchor, member->end, locus.trunk.anchor, context.timebase, *native)};
}

TimeRange member_output_range(std::int64_t member_anchor, std::int64_t member_end, std::int64_t trunk_anchor,
                              const Timebase& timeline_timebase, const Timebase& native_timebase) {
    // Truncating positions instead of lengths keeps adjoining members free of gaps. With 1.5
    // native ticks per timeline tick and the trunk anchored at 0, a member from 1 to 2 starts at 1
    // and lasts 3 - 1 = 2, so it ends at 3, where a member anchored at 2 starts. Converting its
    // length of 1 directly would give 1 and leave a gap.
    auto native = [&](std::int64_t ticks) {
        return std::trunc(Timestamp{static_cast<double>(ticks), timeline_timebase}
                              .convert_to_timebase(native_timebase)
                              .samples);
    };
    const double anchor = native(member_anchor);
    return TimeRange{Timestamp{anchor - native(trunk_anchor), native_timebase},
                     Timestamp{native(member_end) - anchor, native_timebase}};
}

KestrelResult<std::optional<Uuid>> detach_splitter(const std::shared_ptr<IUnknown>& object) {
    // A null object is treated like one that is no node: an empty result, not an error.
    auto node = object ? query_interface_from_shared<INode>(object) : nullptr;
    if (!node) return std::optional<Uuid>{};
    const auto inputs = node->get_input_pins();
    // A splitter without inputs or without a link skips this and still returns its id, so the
    // caller can retire it.
    if (!inputs.empty())
        if (const std::shared_ptr<IOutputPin> upstream = inputs.front()->query_connected_output_pin()) {
            if (auto done = upstream->disconnect_from_input_pin(); !done)
                return std::unexpected(done.error());
            if (auto done = inputs.front()->disconnect_from_output_pin(); !done)
                return std::unexpected(done.error());
        }
    return std::optional<Uuid>{node->get_node_id()};
}

}  // namespace kestrel::realize_graph
