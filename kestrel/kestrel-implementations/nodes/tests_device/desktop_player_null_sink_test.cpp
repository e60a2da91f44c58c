// The desktop player on a real audio stream: a live `play` of a synthesizer note goes through the
// process-wide output mixer's cubeb stream into the fixture's PulseAudio null sink (the preview
// window on the fixture's virtual display), and the sink's monitor holds the note; so does an
// interactive run, which pauses at the end of the note until its surface closes it. A run left
// without a device fails the test; the suite skips only where the fixture's programs are missing.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/system_fixtures/null_sink.hpp"
#include "base/testing/system_fixtures/xvfb.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/desktop_player.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/synth_voices.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/quiet_surface.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/desktop_player_rig.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel::desktop_player {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNoteFrames = 28800;  // 0.6 s at 48 kHz

// One A4 on the built-in synthesizer's voices, as stereo F32.
std::shared_ptr<const std::vector<float>> synth_note() {
    const MidiSynthConfig config{1.0f, 0.0f, 0.3f, 1, 0};
    LiveSynthState state;
    LiveNoteQueue queue;
    queue.push(LiveNoteEvent{LiveNoteEvent::NoteOn{1, 69, 0, 0, 40000}});
    auto stereo = std::make_shared<std::vector<float>>();
    for (std::int64_t done = 0; done < kNoteFrames; done += 480) {
        state.render(queue, config, 48000, 480);
        for (float v : state.mono) stereo->insert(stereo->end(), {v, v});
    }
    stereo->resize(static_cast<std::size_t>(kNoteFrames) * 2);
    return stereo;
}

// Makes the upstream deliver the note's frames for each request, interleaved stereo F32.
void produce_note(test::MockUpstream& upstream, std::shared_ptr<const std::vector<float>> note) {
    EXPECT_TRUE(
        upstream.mock->set_execute_handler([note](const std::shared_ptr<IRequestListExecutor>&,
                                                  const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                                  LocalRequest& request) -> KestrelResult<void> {
            const std::uint64_t frames = request.read_request()->duration();
            const std::int64_t first = request.local_timestamp.convert_to_timebase(kRate).whole_samples();
            HostAudioBufferDescriptor descriptor;
            descriptor.presentation_time = request.local_timestamp;
            descriptor.sample_count = frames;
            descriptor.channels = 2;
            descriptor.sample_rate = 48000;
            auto buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
            buffer->initialize_host_audio_buffer(
                descriptor, HostAudioStorage::heap_allocated(heap->allocate_memory(frames * 8)));
            auto* out = reinterpret_cast<float*>(buffer->query_plane_with_data_mut(0)->data.data());
            for (std::uint64_t i = 0; i < frames * 2; ++i) {
                const std::uint64_t at = static_cast<std::uint64_t>(first) * 2 + i;
                out[i] = at < note->size() ? (*note)[at] : 0.0f;
            }
            request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
            return {};
        }));
}

class DesktopPlayerNullSink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto sink = velmora::testing::NullSinkServer::start();
        if (!sink) {
            skip_ = sink.error();
            return;
        }
        auto display = velmora::testing::XvfbDisplay::start(
            {.first_display = 160, .width = 320, .height = 240, .extra_arguments = {}});
        if (!display) {
            skip_ = display.error();
            return;
        }
        sink_ = std::move(*sink);
        display_ = std::move(*display);
        display_->use_for_gtk();
    }
    static void TearDownTestSuite() {
        display_.reset();
        sink_.reset();
    }
    void SetUp() override {
        if (!sink_ || !display_) GTEST_SKIP() << skip_;
    }

    static inline std::string skip_;
    static inline std::unique_ptr<velmora::testing::NullSinkServer> sink_;
    static inline std::unique_ptr<velmora::testing::XvfbDisplay> display_;
};

TEST_F(DesktopPlayerNullSink, ALivePlayOfASynthesizerNoteIsHeardOnTheSinkAndEndsOncePlayedOut) {
    OfflineRig rig(kNoteFrames, /*realtime=*/true);
    produce_note(rig.upstream, synth_note());
    velmora::log::Capture warnings("warn");
    PlaybackResult result;
    std::chrono::steady_clock::duration took{};
    const std::vector<float> captured = sink_->record_while([&] {
        const auto start = std::chrono::steady_clock::now();
        result = rig.player->play();
        took = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(result) << result.error().message();
    for (const std::string& message : warnings.messages())
        EXPECT_FALSE(message.starts_with("audio device open failed")) << message;
    // The run had its device: the audio consumer limit is that of a device.
    EXPECT_TRUE(result->pipeline.audio_limit_active);
    EXPECT_EQ(rig.player->detail().read()->delivered_audio_chunks, 12u);
    // It ends once the note has played out, not when the last chunk went into the ring.
    EXPECT_GE(took, 600ms);
    EXPECT_GT(velmora::testing::channel_rms(captured, 2, 0), 0.02)
        << captured.size() / 2 << " frames recorded";
    EXPECT_GT(velmora::testing::channel_rms(captured, 2, 1), 0.02);
}

using testing::IdleCommands;
using testing::QuietSurface;

TEST_F(DesktopPlayerNullSink, AnInteractiveRunPlaysTheNoteOnTheSinkAndPausesAtTheEnd) {
    OfflineRig rig(kNoteFrames, /*realtime=*/true);
    produce_note(rig.upstream, synth_note());
    auto surface = std::make_shared<QuietSurface>();
    auto commands = std::make_shared<IdleCommands>();
    auto tap = std::make_shared<RecordingTap>();
    const auto start = std::chrono::steady_clock::now();
    // Paused at the end, the run waits for the surface to close it: a second lets the ring play out.
    surface->close = [&] {
        const auto now = std::chrono::steady_clock::now();
        return (commands->paused_since && now - *commands->paused_since >= 1s) || now - start >= 20s;
    };
    velmora::log::Capture warnings("warn");
    PlaybackResult result;
    const std::vector<float> captured = sink_->record_while([&] {
        result = rig.player->play_interactive(InteractiveSession{surface, surface, commands, tap, nullptr});
    });
    ASSERT_TRUE(result) << result.error().message();
    for (const std::string& message : warnings.messages())
        EXPECT_FALSE(message.starts_with("audio device open failed")) << message;
    ASSERT_TRUE(commands->paused_since.has_value()) << "the run never paused at the end";
    // The device opened and ran from the set-up: its ring was measured then, and it took every frame.
    ASSERT_TRUE(tap->opened.has_value());
    EXPECT_GT(tap->opened->ring_capacity_bytes, 0u);
    EXPECT_EQ(tap->delivered_frames, static_cast<std::uint64_t>(kNoteFrames));
    EXPECT_EQ(rig.player->detail().read()->delivered_audio_chunks, 12u);
    EXPECT_GT(velmora::testing::channel_rms(captured, 2, 0), 0.02)
        << captured.size() / 2 << " frames recorded";
    EXPECT_GT(velmora::testing::channel_rms(captured, 2, 1), 0.02);
}

}  // namespace
}  // namespace kestrel::desktop_player

int main(int argc, char** argv) {
    kestrel::testing::register_engine_once();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
