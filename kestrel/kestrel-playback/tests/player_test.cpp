// Building a player over a realized graph: what it refuses before anything is built, what it
// hands the desktop player, a consumer edge that would need a converter, and the node traces.
#include "kestrel/kestrel-playback/player.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-playback/node_traces.hpp"
#include "kestrel/kestrel-playback/tests/playback_rig.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::playback_test {
namespace player_test {
namespace {

// A tenth of a second at 48 kHz.
constexpr std::int64_t kFrames = 4800;

// A timeline with one audio clip and the graph created from it, ready to take a consumer. Setup
// uses EXPECT because GoogleTest's ASSERT macros cannot be used in a constructor.
struct Realized {
    SharedTimeline shared{stereo_timeline()};
    std::shared_ptr<TimelineGraph> graph;

    Realized() {
        const auto path = write_stereo_file("velmora_player_a.wav", 1, kFrames);
        {
            // The inner block lets go of the write handle before create_timeline_graph is called
            // on the same timeline.
            auto timeline = shared.write_inner();
            auto track = timeline->create_track(track_id(0), 0, true);
            EXPECT_TRUE(track);
            EXPECT_TRUE(track->create_clip(clip_id(1), file_spec(path, kFrames, 0)));
        }
        auto created = shared.create_timeline_graph(graph_id(1));
        EXPECT_TRUE(created) << created.error().message();
        // If creation failed, graph stays null after the recorded failure.
        graph = created.value_or(nullptr);
    }

    std::size_t node_count() const { return graph->read_inner()->node_graph()->nodes().size(); }
    // The pin the desktop player's audio edge starts from; the graph must have an audio delegate.
    std::shared_ptr<IOutputPin> audio_output() const {
        return graph->query_delegate_node(MediaType::Audio)->query_output_pin();
    }
};

TEST(PlayerNew, AZeroSideIsRefusedBeforeAnythingIsBuilt) {
    Realized realized;
    // Either side being zero is enough, and the three attempts share one graph, so each also shows
    // that the previous refusal left it without a consumer.
    for (auto [width, height] : {std::pair<std::uint16_t, std::uint16_t>{0, 1}, {1, 0}, {0, 0}}) {
        auto player = Player::create(realized.shared, realized.graph, PlayerConfig{width, height, false});
        ASSERT_FALSE(player);
        EXPECT_EQ(player.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(player.error().message(),
                  fmt::format("PlayerConfig width and height must be non-zero (got {}x{})", width, height));
        EXPECT_EQ(realized.graph->query_consumer(), nullptr);
    }
}

TEST(PlayerNew, AnAudioOnlyGraphGetsADesktopPlayerOnItsAudioPinOnly) {
    Realized realized;
    auto player = Player::create(realized.shared, realized.graph, PlayerConfig{});
    ASSERT_TRUE(player) << player.error().message();
    auto consumer = realized.graph->query_consumer();
    ASSERT_NE(consumer, nullptr);
    // Player does not expose its desktop player, so the test reaches it through the consumer the
    // graph holds.
    auto desktop = query_interface_from_shared<IDesktopPlayer>(consumer->shared_self());
    ASSERT_NE(desktop, nullptr);
    // Having a video pin is optional here; if there is one, it must be left unconnected.
    if (auto video = desktop->query_video_input_pin()) {
        EXPECT_EQ(video->query_connected_output_pin(), nullptr);
    }
    // The delegate's output meets the player's input directly, which shows that no converter sits
    // between them.
    EXPECT_EQ(realized.audio_output()->query_connected_input_pin(), desktop->query_audio_input_pin());
    EXPECT_EQ(realized.graph->get_node_names().at(consumer->get_node_id()), "DesktopPlayer");
}

TEST(PlayerNew, ADelegateWithoutDeliveryIsAnInternalError) {
    // Constructed on its own instead of through realization, so nothing has set a delivery on it.
    // Creation ends at that check, before a desktop player is constructed.
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    ASSERT_NE(delegate, nullptr);
    auto graph =
        std::make_shared<TimelineGraph>(TimelineGraphInner::create(nullptr, delegate, {}, nullptr, nullptr));
    auto player = Player::create(SharedTimeline(stereo_timeline()), graph, PlayerConfig{});
    ASSERT_FALSE(player);
    EXPECT_EQ(player.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(player.error().message(),
              "a realized graph's delegate carries a delivery — realization set it");
}

// The delegate's output claims another rate than its delivery, so the desktop player's edge needs a
// resampler: the player is refused, its connection comes out again, and once the output is
// truthful another player connects.
TEST(PlayerNew, AConsumerEdgeThatSplicesAConverterIsRefusedAndUndone) {
    Realized realized;
    // Taken before the attempt, to be compared once the refusal has been undone.
    const std::size_t nodes = realized.node_count();
    const auto output = realized.audio_output();
    // Only the pin's claim changes; the delivery still says 48000. The desktop player is
    // configured from the delivery while the edge starts from the pin, hence one converter.
    ASSERT_TRUE(output->set_property_value(Property::of<PropertyId::AudioSampleRate>(std::uint64_t{44100})));
    auto refused = Player::create(realized.shared, realized.graph, PlayerConfig{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(refused.error().message(),
              "the player's consumer edge spliced 1 converter(s); it must negotiate to identity with the "
              "delegate's delivered format");
    // Three sides of the undo: the graph has no consumer, the output pin is free, and the node
    // count is back, so neither the player's node nor the converter stays behind.
    EXPECT_EQ(realized.graph->query_consumer(), nullptr);
    EXPECT_EQ(output->query_connected_input_pin(), nullptr);
    EXPECT_EQ(realized.node_count(), nodes);

    ASSERT_TRUE(output->set_property_value(Property::of<PropertyId::AudioSampleRate>(std::uint64_t{48000})));
    auto player = Player::create(realized.shared, realized.graph, PlayerConfig{});
    ASSERT_TRUE(player) << player.error().message();
    EXPECT_NE(realized.graph->query_consumer(), nullptr);
}

// Wraps the entries in a NodeRequestUpdates and leaves its other members at their defaults.
NodeRequestUpdates history(std::vector<RequestStateEntry> entries) {
    NodeRequestUpdates updates;
    updates.history = std::move(entries);
    return updates;
}

TEST(NodeTraces, NamesTimesAndElapsedFollowTheRecordedUpdates) {
    const Uuid named = uuid_literal("00000000-0000-0000-0000-0000000000aa");
    const Uuid unnamed = uuid_literal("00000000-0000-0000-0000-0000000000bb");
    const std::map<Uuid, std::string> names{{named, "AudioMixer(slice 0)"}};
    // No recorded list gives no traces, even though names are known.
    EXPECT_TRUE(playback::build_node_traces(std::nullopt, names).empty());

    // The list starts at 1000. Both ids occur twice to show that each entry yields its own trace,
    // in this order.
    const FirstRequestNodeUpdates updates{
        1000,
        {{named, history({{1000, RequestState::Initial},
                          {1004, RequestState::Executing},
                          {1010, RequestState::Completed}})},
         {unnamed, history({{1007, RequestState::AwaitingInputs}})},
         {named, history({})},
         {unnamed, history({{1002, RequestState::Initial}, {1005, RequestState::Executing}})}}};
    const std::vector<NodeTrace> traces = playback::build_node_traces(updates, names);
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].name, "AudioMixer(slice 0)");
    // Times are relative to the start: 1000, 1004 and 1010 become 0, 4 and 10.
    EXPECT_EQ(traces[0].transitions,
              (std::vector<NodeTraceTransition>{{"Initial", 0}, {"Executing", 4}, {"Completed", 10}}));
    EXPECT_EQ(traces[0].elapsed_ms, 10);
    EXPECT_EQ(traces[1].name, "Unknown(00000000-0000-0000-0000-0000000000bb)");
    // 1007 becomes 7, and a single transition spans no time, so elapsed stays 0.
    EXPECT_EQ(traces[1].transitions, (std::vector<NodeTraceTransition>{{"AwaitingInputs", 7}}));
    EXPECT_EQ(traces[1].elapsed_ms, 0);
    // An empty history still produces a trace, so the positions of the traces match those of the
    // entries.
    EXPECT_TRUE(traces[2].transitions.empty());
    EXPECT_EQ(traces[2].elapsed_ms, 0);
    // Two moves already span a time.
    EXPECT_EQ(traces[3].transitions, (std::vector<NodeTraceTransition>{{"Initial", 2}, {"Executing", 5}}));
    // Counted from the node's first transition, 5 - 2 = 3, not from the start of the list.
    EXPECT_EQ(traces[3].elapsed_ms, 3);

    // Times far from the start saturate instead of wrapping.
    const FirstRequestNodeUpdates extreme{
        std::numeric_limits<std::uint64_t>::max(),
        {{named, history({{std::numeric_limits<std::int64_t>::min(), RequestState::Failed}})}}};
    // The lowest signed time minus the highest unsigned start lies far below the 64-bit range, so
    // the result stops at the minimum.
    EXPECT_EQ(playback::build_node_traces(extreme, names)[0].transitions[0].at_ms,
              std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace player_test
}  // namespace kestrel::playback_test
