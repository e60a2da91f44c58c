// Realizing an authored timeline into a graph at Prepared, beside the full rebuild below the
// switches of the same timeline and beside the same graph built bare: 1,000 clips on 16 tracks,
// each track's clips reading one generated file in step (one shared trunk per track), a gain write
// on every clip. The bare build constructs the same classes, opens the same files and connects and
// negotiates the same edges one by one, keeping no records and no names.
//
//   build/bench/realize_bench --benchmark_min_time=0.5
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/clip_grid.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-node-graph/node_graph.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace {

using namespace kestrel;

constexpr int kClips = bench::kGridClips;
constexpr std::int64_t kClipTicks = bench::kGridClipTicks;
constexpr Timebase kTicks = bench::kGridTicks;
constexpr std::string_view kBench = "realize_bench";

using Timeline = bench::DerivedGrid;

// Built on the first call and kept for the whole process. The benchmarks call it before their
// loops, so making the grid is not timed, and they all work on the same timeline.
const Timeline& timeline() {
    static const Timeline made(bench::make_clip_grid(kBench));
    return made;
}

std::filesystem::path media_path(int track) { return bench::grid_media_path(kBench, track); }

KestrelResult<TimelineGraphInner> realize(const Timeline& t) { return bench::realize_grid(t); }

// Each iteration realizes a new graph and destroys it at the end of the loop body, so teardown is
// part of the time. The bare build does the same, which keeps the two comparable.
void BM_RealizeTimeline(benchmark::State& state) {
    const Timeline& t = timeline();
    for (auto _ : state) {
        auto inner = realize(t);
        if (!inner) {
            state.SkipWithError(inner.error().message().c_str());
            break;
        }
        // The node count stands beside the same counter of the bare build and shows whether both
        // built graphs of equal size.
        state.counters["nodes"] = static_cast<double>(inner->node_graph()->nodes().size());
        benchmark::DoNotOptimize(inner);
    }
    // One item is one clip, so the reported rate is clips per second.
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_RealizeTimeline)->Unit(benchmark::kMillisecond);

// The graph is realized once, outside the timing. Each iteration reconciles that same graph
// against unchanged lanes, so from the second iteration on it starts from the result of the one
// before.
void BM_FullReconcile(benchmark::State& state) {
    const Timeline& t = timeline();
    auto inner = realize(t);
    if (!inner) {
        state.SkipWithError(inner.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto done =
            graph_mutations::reconcile_full_branch_set(*inner, t.lanes, TracksContext{t.tracks, kTicks},
                                                       std::nullopt, t.canonical, t.durations, t.ir.trunks);
        if (!done) state.SkipWithError(done.error().message().c_str());
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_FullReconcile)->Unit(benchmark::kMillisecond);

// Stops the bare build at its first error.
template <class T>
T must(KestrelResult<T> result) {
    // Turning the error into an exception lets the build read as a straight list of steps;
    // BM_BareBuild catches it and marks the run as skipped.
    if (!result) throw std::runtime_error(result.error().message());
    // A void result has no value to move out, so this branch must be dropped at compile time for
    // it to build.
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A null object and a missing interface end the same way, in an exception, so callers may pass the
// outcome of a failed construction and need no check of their own.
template <class T>
std::shared_ptr<T> as(const std::shared_ptr<IUnknown>& object) {
    auto found = object ? query_interface_from_shared<T>(object) : nullptr;
    if (!found) throw std::runtime_error("a constructed object lacks an interface");
    return found;
}

ControlSet constant(ControlValue value) {
    ControlSet set(kControlSetTimebase);
    (void)set.set(ControlPoint{std::move(value), 0});
    return set;
}

// Collects the nodes of the bare build in the order they are made, for build_bare to hand to the
// NodeGraph. A node that is wired but not passed to `keep` would not be in that graph, and this
// includes the converters that negotiation inserts.
struct BareGraph {
    std::vector<std::shared_ptr<INode>> nodes;

    void keep(const std::shared_ptr<INode>& node) { nodes.push_back(node); }
    void keep(const std::vector<std::shared_ptr<IConverter>>& converters) {
        for (const auto& converter : converters) keep(must(negotiation::converter_node(converter)));
    }

    // Each pin stores its own side of the edge, so both calls are needed; the first failure
    // throws.
    void connect(const std::shared_ptr<IOutputPin>& from, const std::shared_ptr<IInputPin>& to) {
        must(from->connect_to_input_pin(to));
        must(to->connect_to_output_pin(from));
    }

    // A new mixer input seeded as the canonical bus (native width when the feeder states its
    // channel counts), wired and negotiated.
    void feed_mixer(IAudioMixer& mixer, const std::shared_ptr<IOutputPin>& from,
                    const CanonicalAudio& canonical) {
        // The steps must keep this order: the input is seeded with its accepted format, then
        // connected, then negotiated, since negotiation works from the formats both ends state.
        const std::shared_ptr<IInputPin> input = mixer.attach_input();
        // Listed values or a range mean the feeder states which channel counts it can deliver, so
        // the count is left to it. With any other answer the input is fixed to the canonical bus
        // width.
        const auto offered = from->get_available_property_values(PropertyId::AudioChannels).kind();
        if (offered == AvailablePropertyValues::Kind::Values ||
            offered == AvailablePropertyValues::Kind::Range)
            must(negotiation::seed_canonical_audio_native_channels(
                input, canonical.sample_rate, canonical.sample_format, canonical.packing));
        else
            must(negotiation::seed_canonical_audio(input, canonical.sample_rate, kCanonicalBusWidth,
                                                   canonical.sample_format, canonical.packing));
        connect(from, input);
        auto converters = must(negotiation::negotiate_connection(from, input));
        keep(converters);
        // With converters in between, the pin now feeding the input is no longer `from`, so it is
        // asked for again after negotiation. An empty list means a direct edge and nothing to
        // stamp.
        if (!converters.empty())
            must(stamp_channelizer_soundstage_width(input->query_connected_output_pin(), from,
                                                    converters.size()));
    }

    // Returns the mixer and hands its only used output pin back through `output`. The pin's whole
    // format is set here, before anything is connected to it. The node is also kept here, so
    // callers must not keep it a second time.
    std::shared_ptr<IAudioMixer> mixer(const CanonicalAudio& canonical, const ChannelPositions& positions,
                                       std::shared_ptr<IOutputPin>& output) {
        auto made = construct_from<IAudioMixer>(IID_IAudioMixer);
        auto node = as<INode>(made ? made->shared_self() : nullptr);
        output = node->get_output_pins().at(0);
        for (const Property& property : {Property::of<PropertyId::AudioSampleRate>(canonical.sample_rate),
                                         Property::of<PropertyId::AudioChannels>(kCanonicalBusWidth),
                                         Property::of<PropertyId::AudioChannelPositions>(positions),
                                         Property::of<PropertyId::AudioSampleFormat>(canonical.sample_format),
                                         Property::of<PropertyId::AudioChannelPacking>(canonical.packing)})
            must(output->set_property_value(property));
        keep(node);
        return made;
    }
};

// Track t's file, a splitter on its stream, and per clip a splitter output, a clip mixer with the
// gain and a downstream switch; per slice a mixer over the slice's switch outputs, attached to the
// upstream switch in front of the delegate; then the walk to Prepared.
std::unique_ptr<NodeGraph> build_bare(const Timeline& t) {
    // Rate, sample format and packing of the edges all come from the timeline's canonical audio,
    // the same values the realized graph is derived from.
    const CanonicalAudio& canonical = t.canonical;
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    must(delegate->set_delivery(TimelineAudioFormat{}));
    auto upstream = construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch);
    must(upstream->initialize_for_audio(static_cast<std::uint32_t>(canonical.sample_rate), kCanonicalBusWidth,
                                        canonical.sample_format));
    BareGraph graph;
    // The delegate is wired but not kept, because it goes to the NodeGraph in a list of its own at
    // the end; keeping it would enter it twice.
    graph.connect(as<INode>(upstream->shared_self())->get_output_pins().at(0), delegate->query_input_pin());
    graph.keep(as<INode>(upstream->shared_self()));

    const Timebase native{1, 48000};
    const ChannelPositions bus = must(ChannelPositions::default_for_count(kCanonicalBusWidth));
    const ControlAddress gain = must(ClipControl::gain().get_control_address(0));
    // Indexed by a clip's position in its track: clip 3 of each track lands in entry 3, which
    // later becomes the inputs of slice 3's mixer.
    std::vector<std::vector<std::shared_ptr<IOutputPin>>> slice_feeds;
    // One source and one splitter per track, shared by all its clips; only the parts after the
    // splitter are made per clip.
    for (const authoring::Track& track : t.tracks) {
        auto source = construct_from<IFfmpegSource>(IID_IFfmpegSource);
        must(as<IFileSystemSource>(source->shared_self())->open_path(media_path(track.index).string()));
        must(as<ISource>(source->shared_self())->set_start_offset(Timestamp{0.0, kTicks}));
        auto source_node = as<INode>(source->shared_self());
        graph.keep(source_node);
        const std::shared_ptr<IOutputPin> stream = find_audio_output_pin(source_node->get_output_pins());
        auto splitter = construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
        auto splitter_node = as<INode>(splitter->shared_self());
        graph.connect(stream, splitter_node->get_input_pins().at(0));
        graph.keep(splitter_node);
        for (std::size_t at = 0; at < track.clips.size(); ++at) {
            auto head = must(splitter->create_output(must(ChannelSplitList::identity_for_count(2))));
            std::shared_ptr<IOutputPin> clip_out;
            auto clip_mixer = graph.mixer(canonical, bus, clip_out);
            graph.feed_mixer(*clip_mixer, head, canonical);
            // A constant gain of 0.5 is written on each clip, matching the gain write of the
            // authored timeline.
            must(as<IControllable>(clip_mixer->shared_self())
                     ->set_control_set(gain, constant(ControlValue::of_float(0.5f))));
            as<INode>(clip_mixer->shared_self())->set_slice_offset(Timestamp{0.0, kTicks});
            auto downstream = construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
            auto downstream_node = as<INode>(downstream->shared_self());
            graph.connect(clip_out, downstream_node->get_input_pins().at(0));
            graph.keep(downstream_node);
            // Clips read the file in step: clip 3 gets the stretch that starts at 3 * kClipTicks
            // and lasts kClipTicks. The downstream switch's range below starts at 0 instead, as it
            // counts from the clip's own beginning.
            const double start = static_cast<double>(at) * kClipTicks;
            must(splitter->set_output_range(
                head->get_pin_id(), TimeRange{Timestamp{start, native}, Timestamp{kClipTicks, native}}));
            auto feed = must(downstream->create_output());
            must(downstream->attach_output(feed,
                                           TimeRange{Timestamp{0.0, native}, Timestamp{kClipTicks, native}}));
            // Grows only when a track has more clips than those before it. Tracks may differ in
            // length, and a late slice then simply has fewer feeds.
            if (slice_feeds.size() <= at) slice_feeds.resize(at + 1);
            slice_feeds[at].push_back(std::move(feed));
        }
    }
    // The slice mixers put out the delivery layout, while the clip mixers above use the default
    // layout of the bus; both have the bus's channel count.
    const ChannelPositions delivery = must(
        SoundstageDownmix::get_delivery_positions_or_default(canonical.downmix, canonical.channel_count));
    // Slices are attached in ascending order, each with its own duration. A slice's mixer gets all
    // its feeds before its output is connected and negotiated, and its branch is attached last.
    // Slice 3 is offset by 3 * kClipTicks.
    for (std::size_t i = 0; i < slice_feeds.size(); ++i) {
        std::shared_ptr<IOutputPin> out;
        auto slice_mixer = graph.mixer(canonical, delivery, out);
        as<INode>(slice_mixer->shared_self())
            ->set_slice_offset(Timestamp{static_cast<double>(i) * kClipTicks, kTicks});
        for (const auto& feed : slice_feeds[i]) graph.feed_mixer(*slice_mixer, feed, canonical);
        auto input = must(upstream->create_branch_input());
        graph.connect(out, input);
        graph.keep(must(negotiation::negotiate_connection(out, input)));
        must(upstream->attach_branch(input, t.durations.at(i)));
    }
    std::vector<NamedNode> others;
    others.reserve(graph.nodes.size());
    // The pointers are moved out, so `graph` holds only empty entries after this loop and must not
    // be used again. The empty braces leave the nodes without names.
    for (auto& node : graph.nodes) others.push_back(NamedNode{{}, std::move(node)});
    auto built = std::make_unique<NodeGraph>(
        std::vector<NamedNode>{NamedNode{{}, as<INode>(delegate->shared_self())}}, std::move(others));
    // Part of the timed work, because the realized graph it is compared with also ends at
    // Prepared.
    must(built->walk_to_prepared());
    return built;
}

// The try block lies inside the loop, so an error thrown by any build step ends the run with its
// message instead of ending the process.
void BM_BareBuild(benchmark::State& state) {
    const Timeline& t = timeline();
    for (auto _ : state) {
        try {
            auto built = build_bare(t);
            state.counters["nodes"] = static_cast<double>(built->nodes().size());
            benchmark::DoNotOptimize(built);
        } catch (const std::runtime_error& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_BareBuild)->Unit(benchmark::kMillisecond);

}  // namespace
