// The desktop player tests' rig: a player walked to Prepared, a tap that records what a run hands
// over, and upstreams that deliver the test signal (audio) or small ZRGB frames (video).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/desktop_player.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::desktop_player {

// Builds a real DesktopPlayer and brings it to the point where a test can start a run. OfflineRig
// does this for audio: it initializes the player, connects a mock upstream to its audio input from
// both ends, programs the test signal and walks the node states last. For video, produce_frames
// programs a mock upstream instead. RecordingTap gathers callback data in public members, which a
// test reads afterwards. Setup steps are checked with EXPECT, so a failed one is reported but does
// not stop those after it.
inline constexpr Timebase kRate{1, 48000};

// Created through the interface, then cast to the concrete class whose setup methods the rig
// calls. A failed cast is reported here, but the null pointer is still returned.
inline std::shared_ptr<DesktopPlayer> make_player() {
    auto node = construct_from<IDesktopPlayer>(IID_IDesktopPlayer);
    auto player = std::dynamic_pointer_cast<DesktopPlayer>(node);
    EXPECT_TRUE(player != nullptr);
    return player;
}

// The state walk a graph's realization makes before a run.
inline void walk_to_prepared(DesktopPlayer& player) {
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared}) {
        // The execution mode is set between Connected and Prepared, so it is in place when the
        // player prepares.
        if (state == NodeState::Prepared) {
            EXPECT_TRUE(player.set_execution_mode(ExecutionMode::default_mode()));
        }
        // The message is streamed only on failure, so error() is not touched after a successful
        // move.
        auto moved = player.set_state(state);
        EXPECT_TRUE(moved) << moved.error().message();
    }
}

inline ChannelPositions stereo() { return *ChannelPositions::default_for_count(2); }

// Records what the run hands over.
class RecordingTap final : public OutputTap {
public:
    void on_session_open(const TapSession& session) override { opened = session; }
    void on_frame_presented(const PresentedFrame&) override { ++frames; }
    // A delivery without audio adds no samples but still records its position, so the position
    // count can exceed the deliveries that carried data.
    void on_audio_delivered(const DeliveredAudio& audio) override {
        if (audio.audio) delivered_frames += audio.audio->get_host_audio_buffer_descriptor().sample_count;
        delivered_positions.push_back(audio.chunk_time.whole_samples());
    }
    // The span does not own its bytes, so they are copied. Blocks are joined end to end; only the
    // positions tell how many calls there were.
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position) override {
        positions.push_back(position);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    // With stop_after at 0 the answer is always yes and asked stays at 0. With 3, the first two
    // calls return true and the third and later ones false.
    bool wants_more() override { return stop_after == 0 || ++asked < stop_after; }
    // Kind and value share an index across the two vectors.
    void on_regime_event(const RegimeEvent& event) override {
        regime_kinds.push_back(event.kind);
        regime_values.push_back(event.value);
    }

    std::optional<TapSession> opened;
    std::vector<std::int64_t> positions;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> regime_kinds;
    std::vector<std::uint64_t> regime_values;
    std::uint64_t delivered_frames = 0;
    std::vector<std::int64_t> delivered_positions;  // first sample of each delivery to the device
    int frames = 0;
    int stop_after = 0;
    int asked = 0;
};

// A player with one audio input fed the stereo test signal, `samples` long.
struct OfflineRig {
    std::shared_ptr<DesktopPlayer> player = make_player();
    kestrel::test::MockUpstream upstream{[] {
        PropertiesMap properties;
        properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
        properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
        return properties;
    }()};

    // The length is counted in samples of kRate, so 48000 means one second.
    explicit OfflineRig(std::int64_t samples, bool realtime = false) {
        EXPECT_TRUE(player->initialize(1, 1, Timestamp{static_cast<double>(samples), kRate}, realtime, true));
        EXPECT_TRUE(player->set_audio_format(1, 48000, 48000, stereo(), AudioSampleFormat::F32));
        auto pin = player->query_audio_input_pin();
        EXPECT_TRUE(upstream.output->connect_to_input_pin(pin));
        EXPECT_TRUE(pin->connect_to_output_pin(upstream.output));
        kestrel::test::produce_signal(upstream, 0, stereo(), false);
        walk_to_prepared(*player);
    }
};

// Makes the upstream deliver one width × height ZRGB host image per request, at its time.
inline void produce_frames(kestrel::test::MockUpstream& upstream, std::uint64_t width, std::uint64_t height) {
    // Width and height are captured by value because the handler runs after this function has
    // returned.
    EXPECT_TRUE(
        upstream.mock->set_execute_handler([width, height](const std::shared_ptr<IRequestListExecutor>&,
                                                           const std::shared_ptr<IHostHeapAllocatorDomain>&,
                                                           LocalRequest& request) -> KestrelResult<void> {
            auto image = create_host_heap_image(width, height, NamedPixelFormat::ZRGB, ColorSpace::Rgb,
                                                ColorRange::Full, FieldOrder::Progressive,
                                                request.local_timestamp, false);
            // A failed allocation becomes the result of the request instead of a test failure
            // here.
            if (!image) return std::unexpected(image.error());
            request.push_produced_resource(query_interface_from_shared<IResourceReservation>(*image));
            return {};
        }));
}

}  // namespace kestrel::desktop_player
