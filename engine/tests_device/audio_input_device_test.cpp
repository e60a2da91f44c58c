// The audio input on cubeb against a PulseAudio server of the test's own: the catalog lists the
// null sink's monitor and follows a second sink, and takes recorded from the monitor while the
// test plays tones into the sink hold those tones.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include <cubeb/cubeb.h>
#include <gtest/gtest.h>

#include "base/testing/system_fixtures/null_sink.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/audio_input/cubeb_audio_input.hpp"
#include "engine/tests_device/device_rig.hpp"
#include "gui/core/channel.hpp"

namespace velmora::engine::audio_input {
namespace {

using namespace std::chrono_literals;

// PulseAudio names a sink's monitor source "Monitor of" plus the sink's description, so the
// catalog test's search string depends on this text.
const velmora::testing::NullSinkOptions k_sink{
    .name = "velmora_takes", .rate = 48000, .channels = 2, .description = "Velmora takes sink"};

// Two tones on a cubeb output stream into the default sink: 440 Hz at 0.5 left, 660 Hz at 0.25 right.
class TonePlayer {
public:
    static constexpr double k_left = 0.5;
    static constexpr double k_right = 0.25;

    // Can stop halfway: a context opened before a failing step stays in its member, and the
    // destructor releases it.
    bool start() {
        if (cubeb_init(&context_, "velmora-tone-test", nullptr) != CUBEB_OK) return false;
        cubeb_stream_params params{};
        params.format = CUBEB_SAMPLE_FLOAT32NE;
        params.rate = 48000;
        params.channels = 2;
        params.layout = CUBEB_LAYOUT_STEREO;
        params.prefs = CUBEB_STREAM_PREF_NONE;
        // The null input arguments make this an output-only stream, and the null output device
        // selects the default sink. The latency of 480 frames is 10 ms at 48 kHz. The callback
        // receives `this`, so the player must keep its address while the stream exists.
        if (cubeb_stream_init(context_, &stream_, "velmora-tones", nullptr, nullptr, nullptr, &params, 480,
                              data, state, this) != CUBEB_OK)
            return false;
        return cubeb_stream_start(stream_) == CUBEB_OK;
    }

    // The stream goes before the context it was created in. The null checks cover a start() that
    // failed early or was not called.
    ~TonePlayer() {
        if (stream_ != nullptr) {
            cubeb_stream_stop(stream_);
            cubeb_stream_destroy(stream_);
        }
        if (context_ != nullptr) cubeb_destroy(context_);
    }

private:
    // Fills interleaved stereo. Time comes from the running frame count, not from the index within
    // this buffer, so both sines continue without a jump from one call to the next.
    static long data(cubeb_stream*, void* user, const void*, void* output, long frames) {
        auto* self = static_cast<TonePlayer*>(user);
        auto* out = static_cast<float*>(output);
        for (long f = 0; f < frames; ++f, ++self->frame_) {
            const double t = static_cast<double>(self->frame_) / 48000.0;
            out[2 * f] = static_cast<float>(k_left * std::sin(2.0 * std::numbers::pi * 440.0 * t));
            out[2 * f + 1] = static_cast<float>(k_right * std::sin(2.0 * std::numbers::pi * 660.0 * t));
        }
        // A smaller count would tell cubeb to drain and end the stream.
        return frames;
    }
    // cubeb does not open a stream without a state callback, so an empty one is passed.
    static void state(cubeb_stream*, void*, cubeb_state) {}

    cubeb* context_ = nullptr;
    cubeb_stream* stream_ = nullptr;
    std::uint64_t frame_ = 0;
};

// One server serves the whole suite, and a machine that cannot run it skips the tests instead of
// failing them.
class NullSinkAudioInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = velmora::testing::NullSinkServer::start(k_sink);
        if (!started) {
            skip_reason_ = started.error();
            return;
        }
        // The static raw pointer takes ownership here; TearDownTestSuite deletes it, also when the
        // next step sets a skip reason.
        server_ = started->release();
        if (!server_->make_monitor_default(k_sink)) skip_reason_ = "the monitor cannot be the default source";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A skip here keeps the test body from running, so bodies can use server_ without checking it
    // for null.
    void SetUp() override {
        if (skip_reason_) GTEST_SKIP() << *skip_reason_;
    }

    static bool lists(const routing::AudioInputCatalog& catalog, const std::string& name) {
        return std::ranges::any_of(catalog.devices, [&](const auto& d) { return d.name == name; });
    }

    static inline velmora::testing::NullSinkServer* server_ = nullptr;
    static inline std::optional<std::string> skip_reason_;
};

TEST_F(NullSinkAudioInput, TheCatalogListsTheMonitorAndFollowsASecondSink) {
    velmora::testing::TempFolder dir;
    AudioInputSetup setup;
    setup.refresh_period = 100ms;
    auto input = CubebAudioInput::spawn(dir.path(), setup);
    auto changed = input->subscribe_devices();
    // Takes one notification from the subscription, so each successful call accounts for a single
    // change.
    const auto next_change = [&](std::chrono::milliseconds timeout) {
        return changed.recv_until(std::chrono::steady_clock::now() + timeout).has_value();
    };
    ASSERT_TRUE(next_change(5s));
    const auto catalog = input->catalog();
    const auto monitor =
        std::ranges::find(catalog.devices, "Monitor of Velmora takes sink", &routing::AudioInputDevice::name);
    ASSERT_NE(monitor, catalog.devices.end());
    EXPECT_EQ(monitor->channel_count, 2);
    EXPECT_TRUE(monitor->is_default);
    // The quiet 400 ms span four refresh periods: refreshes that find the same devices must not
    // notify.
    EXPECT_FALSE(next_change(400ms));

    const auto second = server_->load_sink(
        {.name = "velmora_second", .rate = 48000, .channels = 2, .description = "Velmora second sink"});
    ASSERT_TRUE(second);
    ASSERT_TRUE(next_change(5s));
    EXPECT_TRUE(lists(input->catalog(), "Monitor of Velmora second sink"));
    // One added sink gives one notification; a second within the window fails the test.
    EXPECT_FALSE(next_change(400ms));

    ASSERT_TRUE(server_->unload_sink(*second));
    ASSERT_TRUE(next_change(5s));
    EXPECT_FALSE(lists(input->catalog(), "Monitor of Velmora second sink"));
    EXPECT_TRUE(lists(input->catalog(), "Monitor of Velmora takes sink"));
    EXPECT_FALSE(next_change(400ms));
}

TEST_F(NullSinkAudioInput, TakesFromTheMonitorHoldTheTonesPlayedIntoTheSink) {
    velmora::testing::TempFolder dir;
    const auto takes = dir.path() / "assets" / "takes";
    auto input = CubebAudioInput::spawn(takes);
    auto events = input->subscribe();
    TonePlayer player;
    ASSERT_TRUE(player.start());
    // Lets the tones reach the sink before recording starts.
    std::this_thread::sleep_for(300ms);
    // The player outlives this call, so the tones sound for the whole 1.5 s, about 72000 frames.
    device_test::expect_takes_hold_tones(dir.path() / "assets" / "takes", 1500ms,
                                         {{0, 440.0, TonePlayer::k_left}, {1, 660.0, TonePlayer::k_right}});
}

}  // namespace
}  // namespace velmora::engine::audio_input
