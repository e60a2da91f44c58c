// Re-laying a clip's filter chain in the scoped rung: reordered, removed and added filters over a
// realized graph of a generated file deliver and name as a fresh realization while retained filter
// nodes keep their identity; a chain without a recorded head; and a re-laid chain over sources
// that state a range of channel counts or none negotiates as a fresh one.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/scoped_reconcile.hpp"
#include "kestrel/kestrel-timeline/realize_graph/downstream_branches.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"

namespace kestrel::test {
namespace {

// The process id in the name keeps test processes running side by side from overwriting each
// other's media. Within one process the path stays the same, so each call names the same file.
std::filesystem::path media() {
    return std::filesystem::temp_directory_path() / fmt::format("velmora_filter_relay_{}.mkv", ::getpid());
}

// An audio_mixer effect scaling its input by `gain`.
authoring::Filter scaler(std::uint32_t n, float gain) {
    // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    auto address = ControlAddress::from_str("audio_mixer.input[0].master");
    EXPECT_TRUE(address);
    // The id made from `n` is the filter's identity: using the same `n` in the old and the new
    // chain is what tells the relay that the filter is retained.
    return authoring::Filter{filter_id(n),
                             "audio_mixer",
                             {ControlWrite{*address, AuthoredValue::constant(ControlValue::of_float(gain))}}};
}

// Puts one clip on one track. With `clip_mixer` set, the clip also carries a gain of its own,
// separate from its filters, so the chain is tested with that control present too.
std::vector<authoring::Track> one_clip(std::vector<authoring::Filter> filters, bool clip_mixer) {
    ClipDescriptor c = clip(1, media().string(), 4800, 0);
    c.filters = std::move(filters);
    if (clip_mixer) c.controls = {clip_gain(0.5f)};
    return {track(0, {c})};
}

ChangeSet filter_changes(const std::vector<SpanChange>& changes) {
    ChangeSet set;
    // The set says only which filters changed on clip 1, not what the chain should become. That
    // comes from the edited tracks passed along with it, so the two have to agree.
    set.record_span_edit(SpanKey::of_clip(clip_id(1)), SpanEdit::changed(changes));
    return set;
}

// Over files of one, two and six channels, delivered to stereo and mono as channel counts and to
// folded stereo and 5.1: a mono file's chain starts with a converter to a sparse layout, so a
// retained filter moved behind another must take that filter's full layout instead, and the span
// switch's outputs and the slice mixer reading them must follow the first filter laid after that
// converter. Wherever the delivery hears the file, the edited graph is heard.
TEST(FilterRelay, ReorderedRemovedAndAddedFiltersKeepTheRetainedNodes) {
    using K = SpanChange::Kind;
    // One edit, given as the chain before, the chain after and the changes between them. `kept`
    // and `retired` list filter numbers as passed to scaler; a kept number must exist in `before`,
    // since its old node id is looked up.
    struct Case {
        const char* what;
        std::vector<authoring::Filter> before;
        std::vector<authoring::Filter> after;
        std::vector<SpanChange> changes;
        bool clip_mixer;
        std::vector<std::uint32_t> kept;     // filters whose node stays
        std::vector<std::uint32_t> retired;  // filters whose node leaves the graph
    };
    // A move has no change kind of its own here: reordering is a removal and an addition of filter
    // 1 in one batch, and its node must still survive. An addition followed by a removal of the
    // same filter leaves both chains empty, so it must build, negotiate and walk nothing.
    const std::vector<Case> cases{
        {"reordered",
         {scaler(1, 0.5f), scaler(2, 0.25f)},
         {scaler(2, 0.25f), scaler(1, 0.5f)},
         {SpanChange::of_filter(K::RemoveFilter, filter_id(1)),
          SpanChange::of_filter(K::AddFilter, filter_id(1))},
         false,
         {1, 2},
         {}},
        {"one removed",
         {scaler(1, 0.5f), scaler(2, 0.25f)},
         {scaler(1, 0.5f)},
         {SpanChange::of_filter(K::RemoveFilter, filter_id(2))},
         false,
         {1},
         {2}},
        {"one added",
         {scaler(1, 0.5f)},
         {scaler(1, 0.5f), scaler(2, 0.25f)},
         {SpanChange::of_filter(K::AddFilter, filter_id(2))},
         false,
         {1},
         {}},
        {"the first added",
         {},
         {scaler(1, 0.5f)},
         {SpanChange::of_filter(K::AddFilter, filter_id(1))},
         false,
         {},
         {}},
        {"the first added behind a clip mixer",
         {},
         {scaler(1, 0.5f)},
         {SpanChange::of_filter(K::AddFilter, filter_id(1))},
         true,
         {},
         {}},
        {"the last removed",
         {scaler(1, 0.5f)},
         {},
         {SpanChange::of_filter(K::RemoveFilter, filter_id(1))},
         false,
         {},
         {1}},
        {"added and removed in one batch",
         {},
         {},
         {SpanChange::of_filter(K::AddFilter, filter_id(1)),
          SpanChange::of_filter(K::RemoveFilter, filter_id(1))},
         false,
         {},
         {}},
        {"behind a clip mixer",
         {scaler(1, 0.5f), scaler(2, 0.25f)},
         {scaler(2, 0.25f)},
         {SpanChange::of_filter(K::RemoveFilter, filter_id(1))},
         true,
         {2},
         {1}},
    };
    // Every delivery is crossed with three file layouts and all the edits, so the trace has to
    // name all three for a failure to be placed.
    for (const Delivery& delivery : deliveries())
        for (const int channels : {2, 1, 6})
            for (const Case& c : cases) {
                SCOPED_TRACE(
                    fmt::format("{}, {} channel(s), delivered to {}", c.what, channels, delivery.what));
                // The file is rewritten each round because its channel count changes while its
                // path does not. It must exist before the first realization opens it.
                ASSERT_TRUE(write_ramp_media(media(), {channels}, 9600));
                const auto before = one_clip(c.before, c.clip_mixer);
                const auto after = one_clip(c.after, c.clip_mixer);
                auto graph = realize_tracks(before, delivery.delivered, delivery.format);
                ASSERT_TRUE(graph) << graph.error().message();
                TimelineGraphInner& inner = *graph->inner;
                const SpanKey key = SpanKey::of_clip(clip_id(1));
                std::map<std::uint32_t, Uuid> nodes;
                // Notes the node id of each filter present before the edit and skips the absent
                // ones. For "one added" the map holds only filter 1, which is how filter 2 is
                // later recognised as newly built.
                for (std::uint32_t n : {1u, 2u})
                    if (auto found = inner.surgery_map.span_loci.at(key).filter_nodes.find(filter_id(n));
                        found != inner.surgery_map.span_loci.at(key).filter_nodes.end())
                        nodes[n] = found->second->get_node_id();
                // The id is copied out by value, so it can be compared after the edit has changed
                // the records.
                const Uuid source = inner.surgery_map.span_loci.at(key).head_nodes.first->get_node_id();

                // Installed between the first realization and the edit, so the counts below belong
                // to the edit alone.
                PassMeter meter = PassMeter::install();
                auto rung = run_chosen_rung(inner, filter_changes(c.changes), after, delivery.delivered);
                ASSERT_TRUE(rung) << rung.error().message();
                EXPECT_EQ(*rung, Rung::Scoped);
                // The locus is looked up anew after the edit instead of relying on a reference
                // taken before it, which a rebuilt record would invalidate.
                const SpanLocus& locus = inner.surgery_map.span_loci.at(key);
                EXPECT_EQ(locus.head_nodes.first->get_node_id(), source);
                EXPECT_EQ(locus.filter_nodes.size(), c.after.size());
                const NodeGraph::NodeNames names = inner.node_graph()->get_node_names();
                for (std::uint32_t n : c.kept)
                    EXPECT_EQ(locus.filter_nodes.at(filter_id(n))->get_node_id(), nodes.at(n));
                // Retirement is checked against the graph's own node names: dropping the filter
                // from the span's records is not enough if its node still sits in the graph.
                for (std::uint32_t n : c.retired) EXPECT_FALSE(names.contains(nodes.at(n)));
                // Only a lower bound, because an edit may retire other nodes along with the
                // filters.
                EXPECT_GE(meter.counts()->nodes_retired, c.retired.size());
                // Each filter of the new chain, retained or built, is negotiated and walked in once.
                EXPECT_EQ(meter.counts()->negotiations, c.after.size());
                // For "reordered" both counts are 2 although no filter is new, and for "the last
                // removed" both are 0.
                EXPECT_EQ(meter.counts()->state_walks, c.after.size());
                // A filter built by the relay carries its place in the new chain in its name.
                for (std::size_t i = 0; i < c.after.size(); ++i) {
                    const auto& node = locus.filter_nodes.at(c.after[i].id);
                    // The last byte of the filter id is read back as its number, the key used in
                    // `nodes`. Filters found there were retained and are skipped. In "one added"
                    // only index 1 is checked, and its name must end in "filter[1] audio_mixer".
                    if (nodes.contains(static_cast<std::uint32_t>(c.after[i].id.uuid[15]))) continue;
                    EXPECT_EQ(names.at(node->get_node_id()),
                              fmt::format("{} filter[{}] audio_mixer", after[0].clips[0].source_label(), i));
                }

                // Realizing the edited tracks from scratch gives the reference: names and audio of
                // the edited graph are compared with this one, so no expected samples need to be
                // written out.
                auto fresh = realize_tracks(after, delivery.delivered, delivery.format);
                ASSERT_TRUE(fresh) << fresh.error().message();
                EXPECT_EQ(derived_names(inner), derived_names(*fresh->inner));
                const auto got = pull_audio(*graph, {0, 2400}, 480, delivery.positions);
                const auto want = pull_audio(*fresh, {0, 2400}, 480, delivery.positions);
                // One entry per delivered position is required before comparing, as two empty
                // results would also be equal.
                ASSERT_EQ(got.size(), delivery.positions.size());
                EXPECT_EQ(got, want);
                // Equality alone would accept two silent graphs. Where the delivery does hear this
                // file, some sound is therefore required as well.
                EXPECT_TRUE(!heard_in(delivery, channels) || any_sound(got));
            }
    std::filesystem::remove(media());
}

// Clears the recorded head pin of a properly realized chain and then asks for an added filter.
// Without that pin the relay does not know where the chain starts, so the edit must fail with an
// error naming the span.
TEST(FilterRelay, AChainWithoutARecordedHeadIsRefused) {
    ASSERT_TRUE(write_ramp_media(media(), {2}, 9600));
    auto graph = realize_tracks(one_clip({scaler(1, 0.5f)}, false), stereo_delivery());
    ASSERT_TRUE(graph) << graph.error().message();
    const SpanKey key = SpanKey::of_clip(clip_id(1));
    graph->inner->surgery_map.span_loci.at(key).audio_chain_head = nullptr;
    auto rung = run_chosen_rung(
        *graph->inner, filter_changes({SpanChange::of_filter(SpanChange::Kind::AddFilter, filter_id(2))}),
        one_clip({scaler(1, 0.5f), scaler(2, 0.25f)}, false), stereo_delivery());
    ASSERT_FALSE(rung);
    // An internal error, since the missing pin is a broken record of the graph and not something
    // the authored tracks could have caused.
    EXPECT_EQ(rung.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(rung.error().message(),
              fmt::format("span {}'s realized audio chain records no head pin", key.debug()));
    std::filesystem::remove(media());
}

// The AudioChannels each filter's input settled on, in chain order.
std::vector<std::optional<Property>> filter_channels(const SpanLocus& locus,
                                                     const std::vector<authoring::Filter>& chain) {
    std::vector<std::optional<Property>> channels;
    // Filters are looked up by id, so the result follows the order of `chain` and not that of the
    // map. Each one must be in the locus, as at() throws otherwise.
    for (const authoring::Filter& filter : chain)
        channels.push_back(
            locus.filter_nodes.at(filter.id)->get_input_pins().front()->query_input_property_value(
                PropertyId::AudioChannels));
    return channels;
}

// Calls the relay directly on hand-made records instead of going through the choice of rung, which
// allows a source with exactly the channel statement under test. The chain grows from filter 1
// alone to filter 2 followed by filter 1, so the retained filter loses its place at the head.
TEST(FilterRelay, AReLaidChainNegotiatesTheChannelsOfAFreshOne) {
    for (bool ranged : {true, false}) {
        SCOPED_TRACE(ranged ? "a range of channel counts" : "no channel counts");
        const SpanKey key = SpanKey::of_clip(clip_id(1));
        // Lays a chain of `filters` over a new mock source and leaves the result in `records` and
        // `named`. It serves both for the chain to be edited and for the reference, so the two
        // start from equal sources.
        auto build = [&](const std::vector<authoring::Filter>& filters, SpanRecords& records,
                         std::vector<NamedNode>& named, const std::vector<authoring::Track>& tracks) {
            PropertiesMap format =
                audio_source_format(dense_positions({ChannelPosition::L, ChannelPosition::R}));
            format.insert(Property::of<PropertyId::AudioStreamIndex>(1));
            MockSource source(std::move(format));
            // In the ranged case the pin offers any count from 1 to 8. Otherwise the pin is left
            // as the mock made it.
            if (ranged) {
                EXPECT_TRUE(
                    query_interface_from_shared<IBaseOutputPin>(source.output->shared_self())
                        ->set_available_property_values(
                            PropertyId::AudioChannels,
                            AvailablePropertyValues::range(Property::of<PropertyId::AudioChannels>(1),
                                                           Property::of<PropertyId::AudioChannels>(8))));
            }
            SpanSubgraph span;
            span.locus.head_nodes.first = source.node;
            span.locus.owns_head = true;
            // The span has to be in the map before the chain is laid, because ensure_audio_ds is
            // given only the map and the key to find the source by.
            records.emplace(key, std::move(span));
            static const std::vector<Trunk> kNoTrunks;
            auto state = realize_graph::TrunkBuildState::with_carried(kNoTrunks, {});
            std::uint64_t chains = 0;
            std::uint64_t switches = 0;
            auto built = realize_graph::ensure_audio_ds(records, named, key, 0, std::nullopt, {}, filters,
                                                        canonical_stereo(), TracksContext{tracks, kTicks},
                                                        chains, switches, "clip", state);
            EXPECT_TRUE(built) << built.error().message();
        };
        const std::vector<authoring::Filter> before{scaler(1, 0.5f)};
        const std::vector<authoring::Filter> after{scaler(2, 0.25f), scaler(1, 0.5f)};
        ClipDescriptor described = clip(1, "/a.wav", 4800, 0);
        described.filters = after;
        // The tracks already describe the edited clip, even for the first build. That build takes
        // its filters as an argument, whereas the relay receives no filter list and has to read
        // the new chain from here.
        const std::vector<authoring::Track> tracks{track(0, {described})};

        SpanRecords relaid;
        std::vector<NamedNode> named;
        build(before, relaid, named, tracks);
        TimelineGraphInner inner = TimelineGraphInner::create(nullptr, nullptr, {}, nullptr, nullptr);
        std::uint64_t counter = 0;
        // Works on the same records and names the first build filled, so filter 1's existing node
        // is there to be reused.
        auto done = graph_mutations::relay_filter_chain(
            inner, relaid, {key}, key, TracksContext{tracks, kTicks}, canonical_stereo(), named, counter);
        ASSERT_TRUE(done) << done.error().message();

        SpanRecords fresh;
        std::vector<NamedNode> fresh_named;
        build(after, fresh, fresh_named, tracks);
        const auto expected = filter_channels(fresh.at(key).locus, after);
        // Two lists of missing values would compare equal, so the first filter of the reference
        // must have settled on a channel count before the comparison means anything.
        ASSERT_TRUE(expected.front());
        EXPECT_EQ(filter_channels(relaid.at(key).locus, after), expected);
        // The relay must also record the chain it has just laid. A spec still describing the old
        // chain would make the next edit compare against filters that are no longer in place.
        EXPECT_EQ(relaid.at(key).locus.audio_chain_spec, AudioChainSpec::from_clip(described));
    }
}

}  // namespace
}  // namespace kestrel::test
