// The desktop player node: configuration, pins, refusals, recorded run figures, its kernel phases,
// and an offline run over mock upstreams that hands every chunk to the tap in order, bit-exact.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/desktop_player.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/desktop_player_rig.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::desktop_player {
namespace {

// Exercises a player node in two ways: by calling its configuration and kernel methods directly,
// and by complete playback runs fed from a mock upstream. Direct tests initialize the node, set
// formats, connect the pin from both ends and walk it to Prepared before playing, while the rig
// tests start from a player that can play at once. During a run, chunks or frames pass from the
// upstream through the player to a tap, which records them and can end the run by declining more.
// Every test builds its own player, so none depends on another. Expected samples are recomputed
// from the same signal function the upstream uses.
TEST(DesktopPlayerNode, PinsFollowTheAudioFlag) {
    auto video_only = make_player();
    ASSERT_TRUE(video_only->initialize(1, 1, Timestamp{48000, kRate}, false, false));
    EXPECT_EQ(video_only->get_input_pins().size(), 1u);
    EXPECT_EQ(video_only->query_audio_input_pin(), nullptr);
    EXPECT_NE(video_only->query_video_input_pin(), nullptr);
    EXPECT_TRUE(video_only->get_output_pins().empty());
    EXPECT_EQ(video_only->get_node_state(), NodeState::Initialized);
    // Stored, nothing seeded.
    EXPECT_TRUE(video_only->set_audio_format(1, 48000, 48000, stereo(), AudioSampleFormat::S16));
    // The format is accepted although this node has no audio pin, so it can be read back only from
    // the node's own state.
    EXPECT_EQ(video_only->detail().read()->audio_sample_format, AudioSampleFormat::S16);

    auto with_audio = make_player();
    ASSERT_TRUE(with_audio->initialize(1, 1, Timestamp{48000, kRate}, false, true));
    EXPECT_EQ(with_audio->get_input_pins().size(), 2u);
    // Pin order is part of the contract: video sits at index 0 and audio at index 1.
    EXPECT_EQ(with_audio->query_audio_input_pin(), with_audio->get_input_pins()[1]);
    EXPECT_EQ(with_audio->get_node_type(), NodeType::Sink);
    // Addresses are compared, so the node has to return the shared identifier object itself and
    // not an equal copy.
    EXPECT_EQ(&with_audio->get_primary_interface_id(), &IID_IDesktopPlayer);
    EXPECT_EQ(with_audio->get_supported_interface_ids().size(), 4u);
}

// A graph's realization configures and plays the player through IDesktopPlayer alone.
TEST(DesktopPlayerNode, ConfiguredAndPlayedThroughItsInterface) {
    std::shared_ptr<IDesktopPlayer> player = construct_from<IDesktopPlayer>(IID_IDesktopPlayer);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->initialize(1, 1, Timestamp{9600, kRate}, false, true));
    ASSERT_TRUE(player->set_audio_format(1, 48000, 48000, stereo(), AudioSampleFormat::F32));
    // Replaces the 9600-sample range given to initialize. The run below therefore yields two
    // chunks of 2400, at 0 and 2400, where the old range would have given four.
    ASSERT_TRUE(player->set_total_duration(Timestamp{4800, kRate}));
    player->set_diagnostic_node_names({});
    // Before a run the figures are empty rather than zero, so a caller can tell "not measured"
    // from a very small value.
    EXPECT_EQ(player->query_first_frame_latency_ms(), std::nullopt);
    EXPECT_EQ(player->query_first_request_node_updates(), std::nullopt);
    EXPECT_EQ(player->get_frames_repeated(), 0u);
    std::shared_ptr<INode> node = query_interface_from_shared<INode>(std::shared_ptr<IUnknown>(player));
    ASSERT_TRUE(node);
    EXPECT_EQ(player->query_video_input_pin(), node->get_input_pins()[0]);

    // The upstream announces the same rate and sample format that the player was configured with.
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    kestrel::test::MockUpstream upstream(properties);
    auto pin = player->query_audio_input_pin();
    ASSERT_TRUE(pin);
    // The link is made from both ends: the output pin is told about the input pin, then the input
    // pin about the output pin.
    ASSERT_TRUE(upstream.output->connect_to_input_pin(pin));
    ASSERT_TRUE(pin->connect_to_output_pin(upstream.output));
    kestrel::test::produce_signal(upstream, 0, stereo(), false);
    // The states are walked one at a time and in order, with the execution mode set just before
    // the step to Prepared.
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared}) {
        if (state == NodeState::Prepared) {
            ASSERT_TRUE(node->set_execution_mode(ExecutionMode::default_mode()));
        }
        ASSERT_TRUE(player->set_state(state));
    }
    auto tap = std::make_shared<RecordingTap>();
    // Only the audio pin is connected. The open video pin does not stop the run.
    PlaybackResult result = player->play_with_output_tap(tap);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(tap->positions, (std::vector<std::int64_t>{0, 2400}));
    // 4800 samples of two 4-byte floats make 38400 bytes.
    EXPECT_EQ(tap->bytes.size(), 4800u * 2 * sizeof(float));
}

// With the realtime flag set (the first of initialize's two booleans) the requested channel layout
// gives way to stereo; without it the layout is kept as given.
TEST(DesktopPlayerNode, RealtimeAudioFormatIsTheStereoDefault) {
    auto live = make_player();
    ASSERT_TRUE(live->initialize(1, 1, Timestamp{48000, kRate}, true, true));
    // A six-channel layout, so it cannot be mistaken for the stereo default in either half of the
    // test.
    const ChannelPositions five = *ChannelPositions::default_for_count(6);
    ASSERT_TRUE(live->set_audio_format(1, 48000, 48000, five, AudioSampleFormat::F32));
    EXPECT_EQ(live->detail().read()->audio_channel_positions, stereo());

    auto offline = make_player();
    ASSERT_TRUE(offline->initialize(1, 1, Timestamp{48000, kRate}, false, true));
    ASSERT_TRUE(offline->set_audio_format(1, 48000, 48000, five, AudioSampleFormat::F32));
    EXPECT_EQ(offline->detail().read()->audio_channel_positions, five);
    // The layout must also show on the input pin, not just in the node's stored configuration.
    auto sent = offline->query_audio_input_pin()->query_property_value(PropertyId::AudioChannelPositions);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, Property::of<PropertyId::AudioChannelPositions>(five));
}

TEST(DesktopPlayerNode, RefusalsAndRecordedFigures) {
    auto player = make_player();
    EXPECT_EQ(player->query_first_frame_latency_ms(), std::nullopt);
    ASSERT_TRUE(player->initialize(1, 1, Timestamp{48000, kRate}, false, false));
    auto refused = player->set_property_value(Property::of<PropertyId::AudioSampleRate>(48000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Cannot set property values on DesktopPlayer");
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);

    // The latency is written straight into the node's state, which tests the conversion without a
    // run. 1.9999 s is 1999.9 ms, and the query truncates to 1999 instead of rounding to 2000.
    player->detail().write()->first_frame_latency =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.9999));
    EXPECT_EQ(player->query_first_frame_latency_ms(), 1999u);

    // Allowed before playing (refused at Running: see the offline run).
    EXPECT_TRUE(player->set_total_duration(Timestamp{96000, kRate}));
    walk_to_prepared(*player);
    // Prepared still counts as before playing, and the range may shrink as well as grow: 96000
    // samples become 48000.
    EXPECT_TRUE(player->set_total_duration(Timestamp{48000, kRate}));
}

// Steps one request through prepare_range, reserve, execute and cancel by hand, reading after each
// call the state the request holds for this node. No pin is connected, so the transitions come
// from the player's own calls.
TEST(DesktopPlayerNode, KernelPhasesRecordOnlyTheirOwnState) {
    auto player = make_player();
    ASSERT_TRUE(player->initialize(1, 1, Timestamp{48000, kRate}, false, false));
    const Uuid id = player->get_node_id();
    auto request = Request::new_shared(Semaphore::new_shared(0, 1u << 20), 0, Timestamp{0, kRate}, 480);
    LocalRequest local = LocalRequest::new_with_global(request);
    const TimeRange range{Timestamp{0, kRate}, Timestamp{48000, kRate}};
    // Looks the state up afresh on each call, so every check sees what the preceding phase wrote.
    auto state = [&] { return request->read()->query_request_state_for_node(id); };

    // execute before reserve changes nothing.
    ASSERT_TRUE(player->prepare_range(nullptr, local, range));
    EXPECT_EQ(state(), RequestState::AwaitingResources);
    EXPECT_EQ(player->execute(nullptr, local), false);
    EXPECT_EQ(state(), RequestState::AwaitingResources);
    ASSERT_TRUE(player->reserve(nullptr, local));
    EXPECT_EQ(state(), RequestState::Resourced);
    // Reserving twice is harmless: the second call succeeds and leaves the request at Resourced.
    ASSERT_TRUE(player->reserve(nullptr, local));
    EXPECT_EQ(state(), RequestState::Resourced);
    // The result is false here as well, yet the request has moved on to Executing. The return
    // value alone does not tell whether the call had an effect, hence the state check after it.
    EXPECT_EQ(player->execute(nullptr, local), false);
    EXPECT_EQ(state(), RequestState::Executing);
    // Without upstream nodes the second cancel finishes the request.
    ASSERT_TRUE(player->cancel(nullptr, local));
    EXPECT_EQ(state(), RequestState::Canceling);
    ASSERT_TRUE(player->cancel(nullptr, local));
    EXPECT_EQ(state(), RequestState::Canceled);

    // This request starts at sample 96000, past a range that covers 0 to 48000, so prepare_range
    // has to refuse it.
    auto outside = Request::new_shared(Semaphore::new_shared(0, 1u << 20), 1, Timestamp{96000, kRate}, 480);
    LocalRequest far = LocalRequest::new_with_global(outside);
    auto refused = player->prepare_range(nullptr, far, range);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().message().starts_with("DesktopPlayer::prepare_range: request local_timestamp"));
}

// Cancelling is polled: each call looks at the upstream's state in the shared request, and the
// player's own entry reaches Canceled only after the upstream has finished.
TEST(DesktopPlayerNode, CancelWaitsForARunningUpstream) {
    auto player = make_player();
    ASSERT_TRUE(player->initialize(1, 1, Timestamp{48000, kRate}, false, true));
    // No properties are needed because no data flows; the test uses just the upstream's pin and
    // its node id.
    kestrel::test::MockUpstream upstream(PropertiesMap{});
    auto pin = player->query_audio_input_pin();
    ASSERT_TRUE(upstream.output->connect_to_input_pin(pin));
    ASSERT_TRUE(pin->connect_to_output_pin(upstream.output));
    const Uuid id = player->get_node_id();
    const Uuid up = upstream.node->get_node_id();
    auto request = Request::new_shared(Semaphore::new_shared(0, 1u << 20), 0, Timestamp{0, kRate}, 480);
    LocalRequest local = LocalRequest::new_with_global(request);
    // The test plays the upstream's part by writing its states into the request, one transition at
    // a time, until it counts as executing.
    ASSERT_TRUE(request->write()->update_state_for_node(up, RequestState::AwaitingResources));
    ASSERT_TRUE(request->write()->update_state_for_node(up, RequestState::Resourced));
    ASSERT_TRUE(request->write()->update_state_for_node(up, RequestState::AwaitingInputs));
    ASSERT_TRUE(request->write()->update_state_for_node(up, RequestState::Executing));
    ASSERT_TRUE(player->prepare_range(nullptr, local, {Timestamp{0, kRate}, Timestamp{48000, kRate}}));
    ASSERT_TRUE(player->reserve(nullptr, local));
    ASSERT_TRUE(player->cancel(nullptr, local));
    // With no upstream this second call would finish the request. Here the upstream is still
    // Executing, so the player stays at Canceling.
    ASSERT_TRUE(player->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(id), RequestState::Canceling);
    // Once the upstream is Completed nothing is left to wait for, and the next cancel settles the
    // request. A caller has to keep calling cancel until then.
    ASSERT_TRUE(request->write()->update_state_for_node(up, RequestState::Completed));
    ASSERT_TRUE(player->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(id), RequestState::Canceled);
}

TEST(DesktopPlayerOffline, EveryChunkReachesTheTapInOrderBitExact) {
    // 1.01 s at 48 kHz: 20 chunks of 2400 samples and one of 480.
    OfflineRig rig(48480);
    auto tap = std::make_shared<RecordingTap>();
    PlaybackResult result = rig.player->play_with_output_tap(tap);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(tap->opened.has_value());
    EXPECT_EQ(tap->opened->channel_count, 2u);

    std::vector<std::int64_t> expected_positions;
    // Chunk starts run 0, 2400, 4800 and so on up to 48000, which makes 21 entries.
    for (std::int64_t p = 0; p < 48480; p += 2400) expected_positions.push_back(p);
    EXPECT_EQ(tap->positions, expected_positions);
    // This has to be an ASSERT: the memcmp below reads as many bytes as the tap recorded, and the
    // expected buffer holds exactly this many.
    ASSERT_EQ(tap->bytes.size(), 48480u * 2 * sizeof(float));
    std::vector<float> expected(48480 * 2);
    // Samples are interleaved, so channel c of sample t sits at t * 2 + c; sample 3 of the right
    // channel is element 7.
    for (std::int64_t t = 0; t < 48480; ++t)
        for (std::size_t c = 0; c < 2; ++c)
            expected[static_cast<std::size_t>(t) * 2 + c] = kestrel::test::test_signal(0, c, t);
    // Comparing bytes is stricter than comparing floats: it would also catch a changed sign on a
    // zero.
    EXPECT_EQ(std::memcmp(tap->bytes.data(), expected.data(), tap->bytes.size()), 0);

    const std::vector<PlayedFrame>& played = result->played_frames;
    ASSERT_EQ(played.size(), 21u);
    EXPECT_TRUE(played.back().audio);
    // The last chunk is cut at the end of the range and not padded: 48480 - 48000 leaves 480
    // samples.
    EXPECT_EQ(played.back().position, 48000);
    EXPECT_EQ(played.back().length, 480u);
    EXPECT_EQ(rig.player->detail().read()->delivered_audio_chunks, 21u);
    EXPECT_GT(result->pipeline.passes, 0u);
    EXPECT_EQ(result->output.draw_mode, "every_iter (throttle>=8ms)");

    // The run left the node Running: re-configuration is refused and the range kept.
    ASSERT_EQ(rig.player->get_node_state(), NodeState::Running);
    auto at_running = rig.player->set_total_duration(Timestamp{1, kRate});
    ASSERT_FALSE(at_running);
    EXPECT_EQ(at_running.error().message(),
              "set_total_duration is pre-play re-configuration; the player is at Running");
    EXPECT_EQ(at_running.error().error_type(), ErrorType::InvalidState);
    // The refused call asked for a single sample; the stored duration must still be the one the
    // run was set up with.
    EXPECT_EQ(rig.player->detail().read()->total_range->duration, (Timestamp{48480, kRate}));
}

// A tap that declines more ends the run early and successfully; stopping this way is not an error.
TEST(DesktopPlayerOffline, TapAskingToStopEndsTheRun) {
    // 480000 samples are 200 chunks, far more than one iteration could use up, so the early end
    // must come from the tap.
    OfflineRig rig(480000);
    auto tap = std::make_shared<RecordingTap>();
    tap->stop_after = 1;
    PlaybackResult result = rig.player->play_with_output_tap(tap);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->output.iterations, 1u);
    EXPECT_EQ(tap->asked, 1);
}

TEST(DesktopPlayerOffline, SetUpFailuresReturnBeforeAnyThread) {
    auto uninitialized = make_player();
    auto failed = uninitialized->play();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "DesktopPlayer not initialized");

    // Initialized with audio but left unconnected, the player gets past the first check and fails
    // on the audio pin instead.
    auto unconnected = make_player();
    ASSERT_TRUE(unconnected->initialize(1, 1, Timestamp{48000, kRate}, false, true));
    failed = unconnected->play();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "DesktopPlayer audio input pin is not connected");
}

TEST(DesktopPlayerOffline, InterleavedChannelMismatchFailsTheRun) {
    OfflineRig rig(4800);
    // The upstream delivers three interleaved channels into a stereo layout.
    kestrel::test::produce_signal(rig.upstream, 0, *ChannelPositions::default_for_count(3), false);
    // The channel count shows up in the delivered data, so the error comes out of the run itself.
    // Planar deliveries are treated differently: there a missing channel becomes silence.
    auto failed = rig.player->play_with_output_tap(std::make_shared<RecordingTap>());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "interleaved delivery carries 3 channels but the rendered layout has 2");
}

}  // namespace
}  // namespace kestrel::desktop_player

namespace kestrel::desktop_player {
namespace {

// Builds a reader over a fixed set of variables, so a test can change a setting without touching
// the process environment. The returned function owns the map and can outlive this call. A name
// that is not in the map reads as unset, which differs from being set to an empty string.
EnvReader env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map's default ordering cannot look up a string_view, so the name is copied into a
        // string first.
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// An upstream whose executions succeed without producing anything: its requests never deliver.
void produce_nothing(kestrel::test::MockUpstream& upstream) {
    EXPECT_TRUE(upstream.mock->set_execute_handler([](const std::shared_ptr<IRequestListExecutor>&,
                                                      const std::shared_ptr<IHostHeapAllocatorDomain>&,
                                                      LocalRequest&) -> KestrelResult<void> { return {}; }));
}

TEST(DesktopPlayerPipeline, StuckTeardownText) {
    // Builds the error directly, without a run, and fixes its whole text: for video and then audio
    // the number of requests and their states, and last the number of passes. An empty state list
    // prints as [].
    EXPECT_EQ(
        teardown_stuck_error(1, {{"Canceling", 1}, {"Completed", 1}}, 0, {}, 50).message(),
        "teardown cancel-loop stuck: 1 video [(\"Canceling\", 1), (\"Completed\", 1)] + 0 audio [] after 50 "
        "passes");
    EXPECT_EQ(teardown_stuck_error(0, {}, 2, {{"Executing", 2}}, 7).error_type(), ErrorType::ResourceError);
}

// The upstream's executions succeed but deliver nothing, so no error ever surfaces by itself. The
// guard has to notice the silence and turn it into a failure.
TEST(DesktopPlayerPipeline, StallGuardEndsARunThatProducesNothing) {
    OfflineRig rig(48000);
    produce_nothing(rig.upstream);
    // Taken before the run, so the elapsed time checked at the end cannot come out too short. The
    // steady clock is not affected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    PlaybackResult result = run_playback(rig.player, std::nullopt, std::make_shared<RecordingTap>(),
                                         env_of({{"KE_PIPELINE_DEADLINE_SEC", "1"}}));
    ASSERT_FALSE(result);
    // The expected total of 20 is 48000 samples divided into chunks of 2400; video is 0/0 because
    // the rig plays audio only.
    EXPECT_TRUE(
        result.error().message().starts_with("Pipeline produced nothing for 1s and no consumer signal "
                                             "received in that window; possible deadlock or "
                                             "starvation. Collected video=0/0, audio=0/20."))
        << result.error().message();
    EXPECT_EQ(result.error().error_type(), ErrorType::InternalError);
    // Only a lower bound is checked, since a busy machine may take longer than the one-second
    // window.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A deadline of 0 switches the stall guard off. Nothing is ever produced, so the tap's fifth
// answer is what ends the run, and the result is a success with no chunk rendered.
TEST(DesktopPlayerPipeline, WithoutTheGuardTheOutputSideEndsTheRun) {
    OfflineRig rig(48000);
    produce_nothing(rig.upstream);
    auto tap = std::make_shared<RecordingTap>();
    tap->stop_after = 5;
    PlaybackResult result =
        run_playback(rig.player, std::nullopt, tap, env_of({{"KE_PIPELINE_DEADLINE_SEC", "0"}}));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(tap->asked, 5);
    EXPECT_TRUE(tap->positions.empty());
}

// Keeps where each rendered chunk starts and asks for more until `span` has passed since its
// first question.
struct TimedTap final : OutputTap {
    explicit TimedTap(std::chrono::milliseconds s) : span(s) {}
    void on_session_open(const TapSession&) override {}
    void on_frame_presented(const PresentedFrame&) override {}
    void on_audio_delivered(const DeliveredAudio&) override {}
    void on_audio_rendered(std::span<const std::uint8_t>, std::int64_t position) override {
        positions.push_back(position);
    }
    // The first call starts the clock, so time spent setting up the run does not count. That call
    // sees an elapsed time of zero and returns true for any positive span.
    bool wants_more() override {
        const auto now = std::chrono::steady_clock::now();
        if (!first) first = now;
        return now - *first < span;
    }
    std::chrono::milliseconds span;
    // Empty until the first question is asked.
    std::optional<std::chrono::steady_clock::time_point> first;
    std::vector<std::int64_t> positions;
};

// In pinned mode the pipeline stops filling its window: only what was requested before the mode
// was set arrives, nothing is produced for much longer than the stall guard allows, and the guard
// does not end the run.
TEST(DesktopPlayerPipeline, InPinnedModeTheWindowIsNotRefilledAndTheStallGuardRests) {
    OfflineRig rig(3 * 48000);  // sixty chunks, more than one request window
    // The tap keeps the run going for 2.5 s against a guard of 1 s, so a guard that was still
    // counting would have ended the run with an error.
    auto tap = std::make_shared<TimedTap>(std::chrono::milliseconds(2500));
    // The shared flag in the last place is the pinned mode, already true before the run starts.
    PlaybackRunSupport support{env_of({{"KE_PIPELINE_DEADLINE_SEC", "1"}}), nullptr, nullptr,
                               std::make_shared<std::atomic<bool>>(true)};
    PlaybackResult result = run_playback(rig.player, std::nullopt, tap, support);
    ASSERT_TRUE(result) << result.error().message();
    // The exact count depends on the request window, so the test only brackets it: more than one
    // chunk, but fewer than the sixty in the range.
    ASSERT_GE(tap->positions.size(), 2u);
    EXPECT_LT(tap->positions.size(), 60u);
    // What did arrive must be a gapless run from the start: entry 3, for example, begins at sample
    // 7200.
    for (std::size_t i = 0; i < tap->positions.size(); ++i)
        EXPECT_EQ(tap->positions[i], static_cast<std::int64_t>(i) * 2400) << i;
    // Shows that the pipeline thread sat waiting until its waits timed out, instead of ending
    // early.
    EXPECT_GT(result->pipeline.park_timeouts, 0u);
    // Every chunk counted as delivered was also rendered, so none was dropped on the way to the
    // tap.
    EXPECT_EQ(rig.player->detail().read()->delivered_audio_chunks, tap->positions.size());
}

// An exception leaving a thread's function would terminate the whole process. The pipeline thread
// has to catch it and hand it back as an error, whose fixed text does not carry the exception's
// own message.
TEST(DesktopPlayerPipeline, ABrokenInvariantOnThePipelineThreadIsReported) {
    OfflineRig rig(48000);
    EXPECT_TRUE(rig.upstream.mock->set_execute_handler(
        [](const std::shared_ptr<IRequestListExecutor>&, const std::shared_ptr<IHostHeapAllocatorDomain>&,
           LocalRequest&) -> KestrelResult<void> { throw std::logic_error("broken invariant"); }));
    PlaybackResult result = rig.player->play_with_output_tap(std::make_shared<RecordingTap>());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Pipeline thread panicked");
    EXPECT_EQ(result.error().error_type(), ErrorType::InternalError);
}

}  // namespace
}  // namespace kestrel::desktop_player

namespace kestrel::desktop_player {
namespace {

// Planar channels are placed by their position, and an output channel that no delivered channel
// maps to is filled with zeros.
TEST(DesktopPlayerOffline, PlanarDeliveriesAreInterleavedWithMissingChannelsSilent) {
    struct Case {
        ChannelPositions delivered;
        bool right_live;
    };
    // In the second case the first channel has a position and lands on the left, while the second
    // has none, so the right output stays silent.
    const std::vector<Case> cases{{stereo(), true}, {kestrel::test::positions_of({1, std::nullopt}), false}};
    for (const Case& c : cases) {
        // Each case needs a new rig because a finished run leaves its player at Running.
        OfflineRig rig(4800);
        // Replaces the rig's interleaved signal with a planar one; the last argument selects
        // planar delivery.
        kestrel::test::produce_signal(rig.upstream, 0, c.delivered, true);
        auto tap = std::make_shared<RecordingTap>();
        PlaybackResult result = rig.player->play_with_output_tap(tap);
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_EQ(tap->bytes.size(), 4800u * 2 * sizeof(float));
        std::vector<float> got(4800 * 2);
        // Copying the bytes into floats avoids reading the byte buffer through a float pointer,
        // with its alignment and aliasing rules.
        std::memcpy(got.data(), tap->bytes.data(), tap->bytes.size());
        // Fifty spot checks, from t = 0 to 4753, reach into both chunks. 97 shares no factor with
        // 2400, so the checks fall on different offsets in each.
        for (std::int64_t t = 0; t < 4800; t += 97) {
            const auto at = static_cast<std::size_t>(t) * 2;
            EXPECT_EQ(got[at], kestrel::test::test_signal(0, 0, t)) << t;
            EXPECT_EQ(got[at + 1], c.right_live ? kestrel::test::test_signal(0, 1, t) : 0.0f) << t;
        }
    }
}

}  // namespace
}  // namespace kestrel::desktop_player

namespace kestrel::desktop_player {
namespace {

TEST(DesktopPlayerOffline, VideoFramesArePresentedInOrder) {
    // Time is counted in frames here: one unit is 1/24 s, so a duration of 5 means five frames.
    constexpr Timebase k24{1, 24};
    auto player = make_player();
    ASSERT_TRUE(player->initialize(2, 2, Timestamp{5, k24}, false, false));
    ASSERT_TRUE(player->set_video_format(2, 2, NamedPixelFormat::ZRGB, 1, 24));
    kestrel::test::MockUpstream upstream(PropertiesMap{});
    produce_frames(upstream, 2, 2);
    auto pin = player->query_video_input_pin();
    ASSERT_TRUE(upstream.output->connect_to_input_pin(pin));
    ASSERT_TRUE(pin->connect_to_output_pin(upstream.output));
    walk_to_prepared(*player);

    auto tap = std::make_shared<RecordingTap>();
    PlaybackResult result = player->play_with_output_tap(tap);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(tap->frames, 5);
    std::vector<std::int64_t> positions;
    // With no audio configured every entry must be a video frame, and its position is a frame
    // index rather than a sample index.
    for (const PlayedFrame& frame : result->played_frames) {
        EXPECT_FALSE(frame.audio);
        positions.push_back(frame.position);
    }
    EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(player->detail().read()->presented_frames, 5u);
    // Only the presence of a value is checked, since the latency itself depends on the machine.
    EXPECT_TRUE(player->query_first_frame_latency_ms().has_value());
    auto first = player->query_first_request_node_updates();
    // This record is empty before playing; the run has to fill it in.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->first, 0u);
}

}  // namespace
}  // namespace kestrel::desktop_player
