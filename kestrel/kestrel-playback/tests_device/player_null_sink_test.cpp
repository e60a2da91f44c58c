// The player on a real audio stream: an interactive run of a timeline with a live-notes clip plays
// through cubeb into a PulseAudio null sink the test starts itself, to the end of the timeline,
// where it pauses until its surface closes it; a note pushed from another thread during the run is
// taken in by a render, heard in the tap after the moment it was pushed and on the sink. The suite
// skips only where the fixture's programs are missing.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/system_fixtures/null_sink.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/quiet_surface.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"
#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// At 48000 samples a second this is 192000 samples, or four seconds. The clip length and the
// expected delivered count both use it.
constexpr std::int64_t kFrames = 48000 * 4;  // beyond the pipeline's second of lead

using testing::IdleCommands;
using testing::QuietSurface;

// The rendered samples of the left side by position, and the first position rendered after `mark`.
class SideTap final : public OutputTap {
public:
    // The channel count kept here is the stride with which on_audio_rendered steps through
    // interleaved blocks.
    void on_session_open(const TapSession& session) override { channels = session.channel_count; }
    void on_frame_presented(const PresentedFrame&) override {}
    void on_audio_delivered(const DeliveredAudio& audio) override {
        if (audio.audio) delivered_frames += audio.audio->get_host_audio_buffer_descriptor().sample_count;
    }
    // Blocks are interleaved floats, so a stereo block of 3840 bytes holds 3840 / (4 * 2) = 480
    // frames. A channel count still at zero is taken as two, which also avoids a division by zero.
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position) override {
        const std::size_t width = channels == 0 ? 2 : channels;
        const std::size_t frames = block.size() / (sizeof(float) * width);
        const auto* samples = reinterpret_cast<const float*>(block.data());
        // Growing by position keeps the index equal to the timeline sample: 480 frames at position
        // 960 make the size 1440, and positions not yet rendered read as silence.
        if (left.size() < static_cast<std::size_t>(position) + frames)
            left.resize(static_cast<std::size_t>(position) + frames, 0.0f);
        for (std::size_t f = 0; f < frames; ++f)
            left[static_cast<std::size_t>(position) + f] = samples[f * width];
        // Stored after the samples are in place. It is atomic because the note thread polls it
        // during the run, while the test reads the plain fields only after the run has returned.
        rendered_to = position + static_cast<std::int64_t>(frames);
    }

    std::uint64_t channels = 0;
    std::uint64_t delivered_frames = 0;
    std::vector<float> left;
    std::atomic<std::int64_t> rendered_to{0};
};

class PlayerNullSink : public ::testing::Test {
protected:
    // The server is started once for the suite. A failure is kept as text here and turned into a
    // skip by SetUp, before a test body could use the null sink_.
    static void SetUpTestSuite() {
        auto sink = velmora::testing::NullSinkServer::start();
        if (!sink) {
            skip_ = sink.error();
            return;
        }
        sink_ = std::move(*sink);
    }
    static void TearDownTestSuite() { sink_.reset(); }
    void SetUp() override {
        if (!sink_) GTEST_SKIP() << skip_;
    }

    static inline std::string skip_;
    static inline std::unique_ptr<velmora::testing::NullSinkServer> sink_;
};

TEST_F(PlayerNullSink, AnInteractiveRunPlaysToTheEndAndALiveNoteIsHeard) {
    TimelineFormat format;
    format.audio = TimelineAudioFormat{};
    SharedTimeline shared(Timeline(TimelineId{}, format, OverlapPolicy::Error));
    element_ids::ClipId clip;
    // A non-zero last byte sets this id apart from the default ones, and the note thread pushes to
    // the clip by the same id.
    clip.uuid[15] = 1;
    {
        auto timeline = shared.write_inner();
        auto track = timeline->create_track(element_ids::TrackId{}, 0, true);
        ASSERT_TRUE(track);
        ClipSpec spec;
        spec.source = ClipSource::live_notes();
        spec.duration = kFrames;
        spec.play_audio = true;
        spec.offset = Timestamp{0.0, Timebase{1, 48000}};
        ASSERT_TRUE(track->create_clip(clip, spec));
    }
    auto graph = shared.create_timeline_graph(element_ids::GraphId{});
    ASSERT_TRUE(graph) << graph.error().message();
    auto player = Player::create(shared, *graph, PlayerConfig{1, 1, true});
    ASSERT_TRUE(player) << player.error().message();

    auto surface = std::make_shared<QuietSurface>();
    auto commands = std::make_shared<IdleCommands>();
    auto tap = std::make_shared<SideTap>();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> end_seen{false};
    // Closes once the pause has lasted a second, so a pause at 4.2 s ends the run at the first
    // poll from 5.2 s on. The 20 s limit ends a run that never pauses, which then fails on
    // end_seen instead of hanging. paused_since is read only when paused is set.
    surface->close = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (commands->paused) end_seen = true;
        return (commands->paused && now - *commands->paused_since >= 1s) || now - start >= 20s;
    };

    // Stays at -1 if the run ends before the note is due.
    std::atomic<std::int64_t> pushed_at{-1};
    std::atomic<bool> consumed{false};
    std::atomic<bool> running{true};
    // Waits for 4800 rendered frames, a tenth of a second, so that the note arrives while
    // rendering is under way.
    std::thread midi([&] {
        while (running && tap->rendered_to.load() < 4800) std::this_thread::sleep_for(1ms);
        if (!running) return;
        // Read before the push, so a render in between can only make the mark too early, and the
        // search from it cannot miss the note's start.
        pushed_at = tap->rendered_to.load();
        auto ticket =
            (*graph)->push_live_note(clip, LiveNoteEvent{LiveNoteEvent::NoteOn{1, 69, 0, 0, 40000}});
        if (!ticket) return;
        while (running && !consumed) {
            auto asked = (*graph)->live_note_consumed(clip, *ticket);
            if (asked && *asked) consumed = true;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Starts as an error so that the check below fails if the recorder never calls the lambda.
    KestrelResult<PlayResult> result =
        std::unexpected(make_error(ErrorType::InternalError, "not run", "test"));
    const std::vector<float> captured = sink_->record_while(
        [&] { result = (*player)->play_interactive(surface, surface, commands, tap, nullptr); });
    // The thread must be told to stop and joined before the first ASSERT, because a failed ASSERT
    // returns at once and destroying a joinable thread terminates the program.
    running = false;
    midi.join();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(end_seen.load()) << "the run never paused at the end";
    EXPECT_EQ(tap->delivered_frames, static_cast<std::uint64_t>(kFrames));
    // Must hold before the cast below, where -1 would become a huge index and the search would
    // look at nothing.
    ASSERT_GE(pushed_at.load(), 0);
    EXPECT_TRUE(consumed.load());
    bool heard = false;
    for (std::size_t t = static_cast<std::size_t>(pushed_at.load()); t < tap->left.size() && !heard; ++t)
        heard = tap->left[t] != 0.0f;
    EXPECT_TRUE(heard);
    // The capture is interleaved stereo, hence half its size in frames. This checks the sound that
    // reached the sink, beyond what the tap saw.
    EXPECT_GT(velmora::testing::channel_rms(captured, 2, 0), 0.01)
        << captured.size() / 2 << " frames recorded";
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    // Runs before the tests because they build graphs and players from the engine's registered
    // parts.
    kestrel::testing::register_engine_once();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
