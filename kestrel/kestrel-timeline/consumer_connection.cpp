// The consumer side of a realized graph: connecting a consumer at the delegates' outputs (with the
// conform mixer where the consumer wants another layout), taking a refused connection out again,
// the extent the delegates publish, and the live notes of a clip's instrument source.
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/realize_graph/conform_mixer.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kConnect = "kestrel_timeline::timeline_graph::TimelineGraph::connect_consumer";

// One medium's two ends, matched up by connect_consumer. Either pointer may be null while a pair
// is being checked, but a pair that reaches connect_pairs has both. The media text is more than a
// label: connect_pairs compares it with "audio" to decide whether the conform mixer applies.
struct DeliveryPair {
    std::string_view media;
    std::shared_ptr<IOutputPin> delegate_output;
    std::shared_ptr<IInputPin> consumer_input;
};

// A missing delegate and a delegate without an output pin both come out as null, so callers test
// one thing to learn whether the graph delivers that medium.
std::shared_ptr<IOutputPin> delegate_output(const std::shared_ptr<ITimelineDelegate>& delegate) {
    return delegate ? delegate->query_output_pin() : nullptr;
}

// Cuts the link on both sides; a pin without a link is left alone.
KestrelResult<void> cut_output(const std::shared_ptr<IOutputPin>& output) {
    // The peer is read before anything is cut, because it is found through the very link that the
    // first disconnect takes away. The input side is told only once the output side has agreed.
    const std::shared_ptr<IInputPin> input = output->query_connected_input_pin();
    if (!input) return {};
    if (auto done = output->disconnect_from_input_pin(); !done) return done;
    return input->disconnect_from_output_pin();
}

// The mirror of cut_output for a caller that holds the input pin. It still disconnects the output
// side first, so a link comes apart in the same order from whichever end it is reached.
KestrelResult<void> cut_input(const std::shared_ptr<IInputPin>& input) {
    const std::shared_ptr<IOutputPin> output = input->query_connected_output_pin();
    if (!output) return {};
    if (auto done = output->disconnect_from_input_pin(); !done) return done;
    return input->disconnect_from_output_pin();
}

// The consumer's audio positions and whether it stated them (rather than a channel count); nothing
// when it states neither.
struct ConsumerPositions {
    ChannelPositions positions;
    bool explicit_positions = false;
};

// Stated positions win over a channel count. A count is turned into its default layout and marked
// as not explicit, which later loosens the comparison in decide_conform. A count with no default
// layout is an error, not "nothing stated", so it refuses the connection before any link is made.
KestrelResult<std::optional<ConsumerPositions>> consumer_positions(const IInputPin& input) {
    if (auto value = input.query_property_value(PropertyId::AudioChannelPositions))
        if (const ChannelPositions* positions = value->get<PropertyId::AudioChannelPositions>())
            return ConsumerPositions{*positions, true};
    if (auto value = input.query_property_value(PropertyId::AudioChannels))
        if (const std::uint64_t* count = value->get<PropertyId::AudioChannels>()) {
            auto positions = ChannelPositions::default_for_count(*count);
            if (!positions) return std::unexpected(std::move(positions.error()));
            return ConsumerPositions{std::move(*positions), false};
        }
    return std::optional<ConsumerPositions>{};
}

// What the conform mixer is built from. Only the layout comes from the consumer; rate and sample
// format are those of the delivered audio, as decide_conform fills them in.
struct ConformTarget {
    SoundstageDownmix downmix;
    std::uint64_t sample_rate = 0;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
};

// Whether the consumer's audio input needs the delivered bus folded for it, and to what.
KestrelResult<std::optional<ConformTarget>> decide_conform(const IInputPin& input,
                                                           const ITimelineDelegate& delegate) {
    auto consumer = consumer_positions(input);
    if (!consumer) return std::unexpected(std::move(consumer.error()));
    // An empty result means "connect directly", not failure. It is returned when the consumer
    // states no layout, when the delegate has no delivered audio format, when the layouts already
    // agree, and when no downmix exists for the wanted layout.
    if (!*consumer) return std::optional<ConformTarget>{};
    const std::optional<TimelineMediaFormat> delivered = delegate.query_delivered_format();
    const auto* audio = delivered ? std::get_if<TimelineAudioFormat>(&*delivered) : nullptr;
    if (audio == nullptr) return std::optional<ConformTarget>{};
    auto delivery = audio->get_delivery_positions();
    if (!delivery) return std::unexpected(std::move(delivery.error()));

    const ChannelPositions& wanted = (*consumer)->positions;
    // Stated positions must match the delivered live ones exactly, while a layout derived from a
    // count only has to contain them. With left and right delivered, a consumer that states left,
    // right and centre goes on to the downmix lookup, but one whose count gave that same layout is
    // connected directly, since no delivered channel would lack a place.
    if ((*consumer)->explicit_positions ? wanted.get_live_positions() == delivery->get_live_positions()
                                        : wanted.contains_all_live(*delivery))
        return std::optional<ConformTarget>{};
    std::optional<SoundstageDownmix> downmix = SoundstageDownmix::from_delivery_positions(wanted);
    if (!downmix) return std::optional<ConformTarget>{};
    auto format = audio->get_sample_format();
    if (!format) return std::unexpected(std::move(format.error()));
    return std::optional<ConformTarget>{ConformTarget{*downmix, audio->sample_rate, *format}};
}

void append_converters(std::vector<std::shared_ptr<IConverter>>& into,
                       std::vector<std::shared_ptr<IConverter>> spliced) {
    for (auto& converter : spliced) into.push_back(std::move(converter));
}

// Connects the kept pairs in order (the audio through the conform mixer when `conform` says so)
// and adopts the consumer.
KestrelResult<std::vector<std::shared_ptr<IConverter>>> connect_pairs(
    NodeGraph& graph, const std::vector<DeliveryPair>& pairs, const std::optional<ConformTarget>& conform,
    const std::shared_ptr<INode>& consumer, std::string_view name) {
    std::vector<std::shared_ptr<IConverter>> converters;
    for (const DeliveryPair& pair : pairs) {
        if (pair.media == "audio" && conform) {
            auto mixer = realize_graph::build_conform_mixer(conform->downmix, conform->sample_rate,
                                                            conform->sample_format);
            if (!mixer) return std::unexpected(std::move(mixer.error()));
            // The mixer joins the graph before its pins are connected. If either connection then
            // fails, it already shows up among the added nodes and is taken out with them.
            graph.add_named_nodes({NamedNode{"AudioMixer(conform)", mixer->node}});
            auto in = graph.connect_and_negotiate(pair.delegate_output, mixer->input, "conform:audio:in");
            if (!in) return std::unexpected(std::move(in.error()));
            append_converters(converters, std::move(*in));
            auto out = graph.connect_and_negotiate(mixer->output, pair.consumer_input, "conform:audio:out");
            if (!out) return std::unexpected(std::move(out.error()));
            append_converters(converters, std::move(*out));
            continue;
        }
        auto spliced = graph.connect_and_negotiate(pair.delegate_output, pair.consumer_input,
                                                   fmt::format("consumer:{}", pair.media));
        if (!spliced) return std::unexpected(std::move(spliced.error()));
        append_converters(converters, std::move(*spliced));
    }
    // Adoption comes last, once each kept pair is linked, so a failed connection never gets as far
    // as adopting the consumer.
    if (auto adopted = graph.adopt_consumer(consumer, name); !adopted)
        return std::unexpected(std::move(adopted.error()));
    return converters;
}

// Cuts the delegates' output links and every link of the listed nodes, then removes those nodes.
KestrelResult<void> take_out_consumer_side(TimelineGraphInner& inner, const std::vector<Uuid>& added) {
    NodeGraph& graph = *inner.node_graph();
    for (const auto* delegate : {&inner.video_delegate(), &inner.audio_delegate()})
        if (auto output = delegate_output(*delegate))
            if (auto done = cut_output(output); !done) return done;
    for (const Uuid& id : added) {
        // The returned pointer keeps the node alive after it has left the graph, so its pins can
        // still be walked and unlinked. An id the graph no longer holds is skipped.
        std::shared_ptr<INode> node = graph.remove_node(id);
        if (!node) continue;
        for (const auto& input : node->get_input_pins())
            if (auto done = cut_input(input); !done) return done;
        for (const auto& output : node->get_output_pins())
            if (auto done = cut_output(output); !done) return done;
    }
    return {};
}

// Compares ids with a snapshot taken beforehand, so nodes that entered the graph while connecting
// are found without connect_pairs having to report them, even when it failed half way. With A and
// B before and A, B and C now, the result is C.
std::vector<Uuid> nodes_added_since(const NodeGraph& graph, const std::set<Uuid>& before) {
    std::vector<Uuid> added;
    for (const auto& node : graph.nodes())
        if (const Uuid id = node->get_node_id(); !before.contains(id)) added.push_back(id);
    return added;
}

// Tries the VST3 interface, then the Audio Unit one, then the plain synth, and calls the first
// that the head exposes. The return type is taken from the call on IMidiSynthSource, so the other
// two must return something convertible to it. The callable has to accept all three types, hence
// the generic lambdas below.
template <class Call>
auto call_live_instrument(const std::shared_ptr<INode>& head, element_ids::ClipId clip, Call&& call)
    -> decltype(call(std::declval<IMidiSynthSource&>())) {
    const std::shared_ptr<IUnknown> self = head->shared_self();
    if (auto vst3 = query_interface_from_shared<IVst3InstrumentSource>(self)) return call(*vst3);
    if (auto unit = query_interface_from_shared<IAudioUnitInstrumentSource>(self)) return call(*unit);
    if (auto synth = query_interface_from_shared<IMidiSynthSource>(self)) return call(*synth);
    return std::unexpected(
        KESTREL_ERROR(InvalidState, "kestrel_timeline::timeline_graph::TimelineGraph::push_live_note",
                      fmt::format("clip {} is not realized as a live instrument source", clip.text())));
}

// For a clip that has no head node at all. A head that exists but exposes none of the instrument
// interfaces gets the other error, in call_live_instrument.
KestrelError no_live_source(element_ids::ClipId clip) {
    return KESTREL_ERROR(InvalidState, "kestrel_timeline::timeline_graph::TimelineGraph::push_live_note",
                         fmt::format("clip {} has no retained live instrument source", clip.text()));
}

}  // namespace

KestrelResult<std::vector<std::shared_ptr<IConverter>>> TimelineGraph::connect_consumer(
    const std::shared_ptr<INode>& consumer, std::string_view name,
    const std::shared_ptr<IInputPin>& video_input, const std::shared_ptr<IInputPin>& audio_input) {
    auto inner = write_inner();
    NodeGraph* graph = inner->node_graph();
    if (graph == nullptr)
        return std::unexpected(
            KESTREL_ERROR(InvalidState, kConnect, "a graph without delegates has nothing to connect"));
    if (inner->broken)
        return std::unexpected(
            KESTREL_ERROR(InvalidState, kConnect,
                          "the graph's last update failed part way — update_timeline_graphs "
                          "rebuilds it before a consumer connects"));
    // Each root must be exactly at Prepared; a graph that has moved beyond it is refused just like
    // one that has not reached it.
    for (const std::shared_ptr<INode>& root : graph->roots())
        if (const NodeState state = root->get_node_state(); state != NodeState::Prepared)
            return std::unexpected(KESTREL_ERROR(
                InvalidState, kConnect,
                fmt::format("connect_consumer requires the graph at Prepared (walk_to_prepared first); a "
                            "delegate is at {}",
                            debug(state))));
    // The conditional keeps a null consumer from being dereferenced here.
    if (!query_interface_from_shared<INodeStateDriver>(consumer ? consumer->shared_self() : nullptr))
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kConnect,
            fmt::format("consumer '{}' does not expose INodeStateDriver — it cannot walk itself in", name)));

    // Both media are checked before anything is linked, so a refusal here leaves the graph as it
    // was. A medium absent on both sides is skipped, one present on a single side is an error, and
    // one present on both is kept. A video-only graph therefore needs a null audio input.
    std::vector<DeliveryPair> pairs;
    for (DeliveryPair pair : {DeliveryPair{"video", delegate_output(inner->video_delegate()), video_input},
                              DeliveryPair{"audio", delegate_output(inner->audio_delegate()), audio_input}}) {
        if (!pair.delegate_output && !pair.consumer_input) continue;
        if (!pair.consumer_input)
            return std::unexpected(
                KESTREL_ERROR(InvalidArgument, kConnect,
                              fmt::format("the graph delivers {} but consumer '{}' supplied no {} input pin",
                                          pair.media, name, pair.media)));
        if (!pair.delegate_output)
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, kConnect,
                fmt::format("consumer '{}' supplied a {} input pin but the graph does not deliver {}", name,
                            pair.media, pair.media)));
        pairs.push_back(std::move(pair));
    }

    std::optional<ConformTarget> conform;
    if (audio_input && inner->audio_delegate()) {
        auto decided = decide_conform(*audio_input, *inner->audio_delegate());
        if (!decided) return std::unexpected(std::move(decided.error()));
        conform = std::move(*decided);
    }

    // This snapshot must be taken before connect_pairs runs; otherwise the new nodes would count
    // as old and could not be taken out again.
    std::set<Uuid> before;
    for (const auto& node : graph->nodes()) before.insert(node->get_node_id());
    auto connected = connect_pairs(*graph, pairs, conform, consumer, name);
    // Worked out before the result is looked at, because the failure path needs the list for its
    // rollback and the success path stores it for disconnect_consumer.
    std::vector<Uuid> added = nodes_added_since(*graph, before);
    if (!connected) {
        (void)take_out_consumer_side(*inner, added);  // the connection's own error is the one reported
        graph->release_consumer();
        return std::unexpected(std::move(connected.error()));
    }
    inner->consumer_side_nodes = std::move(added);
    return connected;
}

KestrelResult<void> TimelineGraph::disconnect_consumer() {
    auto inner = write_inner();
    if (inner->node_graph() == nullptr) return {};
    // The exchange empties the stored list while handing it over, so a repeated disconnect has no
    // nodes left to remove. The consumer is released even when a cut failed, and that failure is
    // what the caller gets back.
    auto done = take_out_consumer_side(*inner, std::exchange(inner->consumer_side_nodes, {}));
    inner->node_graph()->release_consumer();
    return done;
}

KestrelResult<Timestamp> TimelineGraph::get_published_extent() const {
    auto inner = read_inner();
    // The video pin is preferred and the audio pin is asked only when there is no video output. If
    // the chosen pin carries no extent, the other is not tried.
    std::shared_ptr<IOutputPin> pin = delegate_output(inner->video_delegate());
    if (!pin) pin = delegate_output(inner->audio_delegate());
    constexpr std::string_view kFunction =
        "kestrel_timeline::timeline_graph::TimelineGraph::get_published_extent";
    if (!pin)
        return std::unexpected(KESTREL_ERROR(
            InternalError, kFunction, "a realized timeline graph has at least one delegate output pin"));
    if (auto value = pin->query_property_value(PropertyId::TimelineExtent))
        if (const Timestamp* extent = value->get<PropertyId::TimelineExtent>()) return *extent;
    return std::unexpected(KESTREL_ERROR(
        InternalError, kFunction,
        "the delegates' output pins carry no TimelineExtent — realization publishes it before the walk"));
}

// Returns an owning pointer, so the head stays alive for the caller after the inner state has been
// let go. An unknown clip gives null, which both live note methods turn into an error.
std::shared_ptr<INode> TimelineGraph::query_clip_head(element_ids::ClipId clip) const {
    auto inner = read_inner();
    const auto& loci = inner->surgery_map.span_loci;
    auto it = loci.find(SpanKey::of_clip(clip));
    return it == loci.end() ? nullptr : it->second.head_nodes.first;
}

KestrelResult<std::uint64_t> TimelineGraph::push_live_note(element_ids::ClipId clip,
                                                           const LiveNoteEvent& event) const {
    const std::shared_ptr<INode> head = query_clip_head(clip);
    if (!head) return std::unexpected(no_live_source(clip));
    return call_live_instrument(head, clip, [&](auto& source) { return source.push_live_note(event); });
}

// The clip's head is looked up afresh on each call, so the ticket goes to the source the clip has
// now, which need not be the one that was there at an earlier push.
KestrelResult<bool> TimelineGraph::live_note_consumed(element_ids::ClipId clip, std::uint64_t ticket) const {
    const std::shared_ptr<INode> head = query_clip_head(clip);
    if (!head) return std::unexpected(no_live_source(clip));
    return call_live_instrument(head, clip, [&](auto& source) { return source.live_note_consumed(ticket); });
}

}  // namespace kestrel
