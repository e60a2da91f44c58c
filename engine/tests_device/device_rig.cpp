/*
 * Supplies what the device tests share: a null sink started once per process, tones of known level
 * and the means to find them again in recordings. A playback test sends a snapshot, follows the
 * engine's states through StateLog, records the sink, trims the capture with sounding() or last()
 * and measures it with tone(). expect_takes_hold_tones() applies the same measurement to files
 * written by the audio input. Captures are interleaved stereo at 48 kHz, so a frame's samples sit
 * at twice its index and the one after.
 */
#include "engine/tests_device/device_rig.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "base/testing/system_fixtures/null_sink.hpp"
#include "engine/audio_input/cubeb_audio_input.hpp"
#include "engine/mix/mix.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "model/playback/snapshot.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::engine::device_test {

using namespace std::chrono_literals;
using playback::EnginePhase;
using playback::PlaybackState;

namespace {

const velmora::testing::NullSinkOptions k_sink{
    .name = "velmora_playback", .rate = 48000, .channels = 2, .description = "Velmora playback sink"};

}  // namespace

// The first call does the setup and later calls return the same result, failure included. The
// server pointer in it is not owning, and it is null when the server did not start. It can be set
// together with a skip reason, so callers have to check the reason too.
const PlaybackSink& playback_sink() {
    static std::unique_ptr<velmora::testing::NullSinkServer> server;  // stopped when the process ends
    static const PlaybackSink sink = [] {
        PlaybackSink out;
        auto started = velmora::testing::NullSinkServer::start(k_sink);
        if (!started) {
            out.skip_reason = started.error();
            return out;
        }
        server = std::move(*started);
        out.server = server.get();
        if (!server->make_monitor_default(k_sink))
            out.skip_reason = "the monitor cannot be the default source";
        return out;
    }();
    return sink;
}

bool write_tones(const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> frames(2 * kToneFrames);
    for (std::uint64_t i = 0; i < kToneFrames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        frames[2 * i] = static_cast<float>(kToneLeft * std::sin(2 * std::numbers::pi * 440 * t));
        frames[2 * i + 1] = static_cast<float>(kToneRight * std::sin(2 * std::numbers::pi * 660 * t));
    }
    // The result is kept until after sf_close, so the file is closed on a short write as well.
    const bool written =
        sf_writef_float(file, frames.data(), kToneFrames) == static_cast<sf_count_t>(kToneFrames);
    return sf_close(file) == 0 && written;
}

std::shared_ptr<playback::PlaybackSnapshot> tones_snapshot(const std::filesystem::path& path) {
    auto snapshot = std::make_shared<playback::PlaybackSnapshot>(
        test::snapshot_of({test::track(1, {test::media_clip(10, 1, 0, kToneFrames)})}));
    // The builders above receive only numbers; the file's path enters through asset 1.
    snapshot->revision = 1;
    snapshot->length = kToneFrames;
    snapshot->assets[1] = AssetRecord{path.string(), AssetState::Online};
    return snapshot;
}

std::vector<Tone> lane_tones() {
    const double master = std::pow(10.0, -3.0 / 20.0);
    const auto [cell_left, cell_right] = balance_cells(0.5f);
    const double quiet = 0.5 * std::pow(10.0, -9.0 / 20.0);
    return {{0, 440.0, 0.5 * master * cell_left},
            {1, 440.0, 0.5 * master * cell_right},
            {0, 660.0, quiet},
            {1, 660.0, quiet}};
}

// The 20 seconds cover the whole call, not each state. Received states go into `seen` before they
// are matched, so after a true result seen.back() is the match. A later call looks only at states
// not yet received.
bool StateLog::until(const std::function<bool(const PlaybackState&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto next = receiver.recv_until(deadline);
        if (!next) return false;
        seen.push_back(*next);
        if (match(*next)) return true;
    }
}

// A state with phase number 3 at position 24000 and no error reads "3@24000 ; ".
std::string StateLog::describe() const {
    std::string out;
    for (const auto& s : seen)
        out += std::to_string(static_cast<int>(s.phase)) + "@" + std::to_string(s.position) + " " +
               s.error.value_or("") + "; ";
    return out;
}

// Collapses only neighbouring repeats: Playing, Playing, Paused, Playing gives three entries.
std::vector<EnginePhase> StateLog::phases() const {
    std::vector<EnginePhase> out;
    for (const auto& s : seen)
        if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
    return out;
}

// Drops the leading silence and another 4800 frames, 0.1 s, so that the onset is not measured.
// Silence at the end stays. The result is empty when the capture is silent or ends within that
// tenth.
std::vector<float> sounding(const std::vector<float>& captured) {
    std::size_t first = 0;
    while (2 * first + 1 < captured.size() &&
           std::max(std::fabs(captured[2 * first]), std::fabs(captured[2 * first + 1])) < 0.005f)
        ++first;
    first += 4800;
    if (2 * first >= captured.size()) return {};
    return {captured.begin() + static_cast<std::ptrdiff_t>(2 * first), captured.end()};
}

// A shorter capture comes back whole. Half a second is 24000 frames or 48000 samples; the even
// count keeps left and right in their places.
std::vector<float> last(const std::vector<float>& frames, double seconds) {
    const auto n = std::min(frames.size(), 2 * static_cast<std::size_t>(seconds * 48000));
    return {frames.end() - static_cast<std::ptrdiff_t>(n), frames.end()};
}

// Correlates 0.1 s windows, overlapping by half, with a cosine and a sine and returns the loudest
// amplitude, so a gap elsewhere in the capture does not lower it. A full window of a 0.5 sine sums
// to 1200, and 2 * 1200 / 4800 gives 0.5 whatever its phase. In 4800 frames 440 Hz makes 44 whole
// cycles and 660 Hz 66, so neither leaks into the other. Fewer than 4800 frames give 0.
double tone(const std::vector<float>& frames, std::size_t side, double hz) {
    constexpr std::size_t kWindow = 4800;
    double loudest = 0.0;
    for (std::size_t from = 0; 2 * (from + kWindow) <= frames.size(); from += kWindow / 2) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
            re += frames[2 * (from + i) + side] * std::cos(phase);
            im += frames[2 * (from + i) + side] * std::sin(phase);
        }
        loudest = std::max(loudest, 2.0 * std::hypot(re, im) / kWindow);
    }
    return loudest;
}

std::string describe_capture(const std::vector<float>& frames, const std::vector<double>& hz) {
    constexpr std::size_t kTenth = 4800;
    std::string text = "capture of " + std::to_string(frames.size() / 2) + " frames; sounding tenths:";
    for (std::size_t from = 0; 2 * (from + kTenth) <= frames.size(); from += kTenth) {
        const std::vector<float> part(frames.begin() + static_cast<std::ptrdiff_t>(2 * from),
                                      frames.begin() + static_cast<std::ptrdiff_t>(2 * (from + kTenth)));
        float peak = 0.0f;
        for (float v : part) peak = std::max(peak, std::fabs(v));
        // Silent tenths are left out, which makes gaps visible as jumps in the printed times. The
        // peak covers both sides, the tone levels only the left.
        if (peak < 0.005f) continue;
        char line[64];
        std::snprintf(line, sizeof line, " [%.1f s peak %.3f", static_cast<double>(from) / 48000.0,
                      static_cast<double>(peak));
        text += line;
        for (double f : hz) {
            std::snprintf(line, sizeof line, " %.0f Hz %.3f", f, tone(part, 0, f));
            text += line;
        }
        text += "]";
    }
    return text;
}

// Returns void because the ASSERT macros need it; a fatal failure ends this function but not the
// calling test. The folder must hold no other files beforehand.
void expect_takes_hold_tones(const std::filesystem::path& folder, std::chrono::milliseconds length,
                             const std::vector<Tone>& tones) {
    auto input = audio_input::CubebAudioInput::spawn(folder);
    // Subscribed before start(), so that early events are not missed.
    auto events = input->subscribe();
    // Only the channels are set, not a device; the callers' fixtures have made the sink's monitor
    // the default source.
    routing::AudioCaptureRequest request;
    request.endpoint.channels = routing::InputChannels::pair(0);
    request.sample_rate = 48000;
    auto sixteen = request;
    sixteen.take = 1;
    sixteen.bit_depth = 16;
    auto float32 = request;
    float32.take = 2;
    float32.bit_depth = 32;
    ASSERT_TRUE(input->start({sixteen, float32}));
    std::this_thread::sleep_for(length);
    ASSERT_TRUE(input->stop());

    std::vector<routing::CapturedAudio> captured;
    std::size_t levels = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Previews and finished takes share one event stream, and the 10 seconds cover both takes
    // together.
    while (captured.size() < 2) {
        auto event = events.recv_until(deadline);
        ASSERT_TRUE(event) << "takes did not finish";
        if (auto* failed = std::get_if<routing::AudioCaptureFailed>(&*event)) FAIL() << failed->message;
        if (auto* preview = std::get_if<routing::AudioInputPreview>(&*event))
            levels += preview->summaries.size();
        if (auto* done = std::get_if<routing::CapturedAudio>(&*event)) captured.push_back(*done);
    }
    EXPECT_GT(levels, 10u) << "levels arrive while recording";

    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{captured[0].name + ".wav", captured[1].name + ".wav"}));

    for (const auto& take : captured) {
        SCOPED_TRACE(take.bit_depth);
        EXPECT_EQ(take.sample_rate, 48000u);
        // More than one tone() window, without which the level check below would have nothing to
        // measure.
        EXPECT_GT(take.frames, 4800u);
        SF_INFO info{};
        SNDFILE* file = sf_open(take.path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.samplerate, 48000);
        // Fatal, because the buffer below has room for two channels and sf_readf_float writes as
        // many as the file has.
        ASSERT_EQ(info.channels, 2);
        EXPECT_EQ(static_cast<std::uint64_t>(info.frames), take.frames);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, take.bit_depth == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
        // libsndfile scales 16-bit samples to the -1 to 1 range, so both takes are held to the
        // same amplitudes.
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        // Within 1 dB: an expected 0.5 passes from about 0.446 to 0.561. A missing tone gives a
        // large negative value and fails.
        for (const Tone& t : tones)
            EXPECT_NEAR(20.0 * std::log10(tone(samples, t.side, t.hz) / t.amplitude), 0.0, 1.0)
                << t.hz << " Hz on side " << t.side;
    }
}

}  // namespace velmora::engine::device_test
