// The audio input on a scripted capture backend: the catalog, batches of takes, device sharing,
// the failures of a start, during capture and at the stop, and the files a take leaves.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "base/os_error.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/audio_input/cubeb_audio_input.hpp"
#include "engine/audio_input/testing/scripted_capture.hpp"
#include "gui/core/channel.hpp"

namespace velmora::engine::audio_input {
namespace {

using namespace std::chrono_literals;
using routing::AudioCaptureFailed;
using routing::AudioCaptureRequest;
using routing::AudioInputEvent;
using routing::AudioInputPreview;
using routing::CapturedAudio;
using testing::ScriptedCapture;

// Backend ids, as the scripted capture knows the devices. Requests name a device by its friendly
// name instead, so "Desk" has to be resolved to "hw:desk" before a stream opens. An empty optional
// stands for the default input.
const std::optional<std::string> k_desk = "hw:desk";
const std::optional<std::string> k_mic = "hw:mic";

std::vector<CaptureDevice> machine_devices() {
    return {
        {.id = "hw:desk", .friendly_name = "Desk", .max_channels = 8, .preferred = true},
        {.id = "hw:mic", .friendly_name = "Mic", .max_channels = 2},
    };
}

// Channels are counted from 0, and an empty device name asks for the default input. The result of
// from_list is used unchecked, so callers have to pass a list it accepts.
AudioCaptureRequest request(std::string device, std::vector<std::uint16_t> channels, std::uint64_t take,
                            std::uint32_t rate = 48000, std::uint8_t bits = 16) {
    AudioCaptureRequest r;
    r.endpoint.device = device.empty() ? routing::InputDeviceRef::default_device()
                                       : routing::InputDeviceRef::named(std::move(device));
    r.endpoint.channels = *routing::InputChannels::from_list(std::move(channels));
    r.take = take;
    r.sample_rate = rate;
    r.bit_depth = bits;
    return r;
}

// `frames` frames of `channels` channels; channel c of every frame holds (c + 1) / 10.
std::vector<float> block(std::size_t frames, std::size_t channels) {
    // The samples are interleaved: with 4 channels each frame reads 0.1, 0.2, 0.3, 0.4, so a value
    // found in a file tells which channel it came from.
    std::vector<float> out;
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(c + 1) / 10.0f);
    return out;
}

// Take files are named after the clock and the take id. A clock that stands at 1234 makes two
// takes with the same id collide on purpose, and gives take 7 the name take-1234-7.
AudioInputSetup fixed_clock() {
    AudioInputSetup setup;
    setup.clock_ms = [] { return std::uint64_t{1234}; };
    return setup;
}

struct ReadBack {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
};

// Reads a whole file as interleaved floats. A file that does not open is recorded as a test
// failure and gives an empty result, so the caller carries on and its own checks report the rest.
ReadBack read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    // libsndfile counts in frames, so the buffer needs frames times channels floats.
    ReadBack back{info.samplerate, info.channels,
                  std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
    sf_readf_float(file, back.samples.data(), info.frames);
    sf_close(file);
    return back;
}

// Holds one audio input with its scripted backend, takes folder and event queues. Members are
// destroyed in reverse order, so the input ends while its folder and backend still exist.
class AudioInputRig {
public:
    AudioInputRig() { capture->set_devices(machine_devices()); }

    // Starts the input and subscribes before any take can begin, so no event is lost. Faults that
    // should already hold when the worker starts are scripted before this call.
    void spawn(AudioInputSetup setup = {}, bool with_folder = true) {
        setup.backend = capture;
        // A service period of 50 ms becomes 5 ms and a refresh period of 3000 ms becomes 20 ms, to
        // keep the tests short. Other values stay, such as the 300 ms of the capture failure test.
        if (setup.service_period == 50ms) setup.service_period = 5ms;
        if (setup.refresh_period == 3000ms) setup.refresh_period = 20ms;
        input = CubebAudioInput::spawn(with_folder ? std::optional(takes()) : std::nullopt, std::move(setup));
        events.emplace(input->subscribe());
    }

    // The folder is not created here: the input has to make it when a take starts.
    std::filesystem::path takes() const { return dir.path() / "assets" / "takes"; }

    // The error code overload makes a folder that does not exist, or a file in its place, count as
    // empty instead of throwing.
    std::set<std::string> files() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(takes(), ec))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The next event other than levels; every levels event on the way is kept in `previews`.
    std::optional<AudioInputEvent> outcome(std::chrono::milliseconds timeout = 5s) {
        // One deadline covers the whole call, so a steady run of levels events cannot extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto event = events->recv_until(deadline);
            if (!event) return std::nullopt;
            if (auto* preview = std::get_if<AudioInputPreview>(&*event)) {
                previews.push_back(std::move(*preview));
                continue;
            }
            return std::move(*event);
        }
    }

    // Takes one outcome off the queue. After anything else, or a timeout, it records a test
    // failure and returns an empty value, whose fields then fail the caller's checks too.
    AudioCaptureFailed failure() {
        auto event = outcome();
        if (!event || !std::holds_alternative<AudioCaptureFailed>(*event)) {
            ADD_FAILURE() << "expected a failed take";
            return {};
        }
        return std::get<AudioCaptureFailed>(*event);
    }

    // The counterpart of failure() for finished takes; the text of a failed one is added to the
    // report, so an unexpected failure explains itself.
    CapturedAudio captured() {
        auto event = outcome();
        if (!event || !std::holds_alternative<CapturedAudio>(*event)) {
            ADD_FAILURE() << "expected a finished take"
                          << (event && std::holds_alternative<AudioCaptureFailed>(*event)
                                  ? ": " + std::get<AudioCaptureFailed>(*event).message
                                  : std::string());
            return {};
        }
        return std::get<CapturedAudio>(*event);
    }

    // The worker closes idle devices after it reports: wait for that.
    std::size_t open_streams_after_reports() const {
        // Gives up after two seconds and returns the count as it stands, so the caller's
        // comparison shows how many streams are still open.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (capture->open_streams() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return capture->open_streams();
    }

    // Reads events until a levels event of `take` counts at least `frames` frames.
    bool wait_frames(std::uint64_t take, std::uint64_t frames) {
        // Unlike outcome(), this drops the levels events it reads. A test that checks `previews`
        // has to leave the reading to outcome().
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            auto event = events->recv_until(deadline);
            if (!event) return false;
            auto* preview = std::get_if<AudioInputPreview>(&*event);
            // A take that ends here will count no more frames, so the wait fails at once and does
            // not run into its deadline.
            if (preview == nullptr) {
                ADD_FAILURE() << "an outcome arrived while waiting for levels"
                              << (std::holds_alternative<AudioCaptureFailed>(*event)
                                      ? ": " + std::get<AudioCaptureFailed>(*event).message
                                      : std::string());
                return false;
            }
            if (preview->take == take && preview->frames >= frames) return true;
        }
    }

    // Needs devices_changed to be subscribed by the test first. A timeout of zero asks only for a
    // notice that is already waiting.
    bool catalog_changed(std::chrono::milliseconds timeout = 5s) {
        return devices_changed->recv_until(std::chrono::steady_clock::now() + timeout).has_value();
    }

    // Shared with the input, so tests can change devices and inject faults while the worker runs.
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    velmora::testing::TempFolder dir{"velmora-takes"};
    std::shared_ptr<CubebAudioInput> input;
    std::optional<gui::Receiver<AudioInputEvent>> events;
    std::optional<gui::Receiver<routing::DevicesChanged>> devices_changed;
    std::vector<AudioInputPreview> previews;
};

// Starts without a working context and then walks through recovery, an unchanged list, a failed
// enumeration and a real change, to show which of them replace the catalog and which send a
// notice.
TEST(AudioInputCatalog, ListsEnabledNamedDevicesAndNotifiesOnlyOnChange) {
    AudioInputRig rig;
    rig.capture->fail_context("no server");
    // Device b has no name and c is disabled, so both stay out of the catalog. Desk claims 70000
    // channels, which is listed as 65535, the most that 16 bits hold.
    rig.capture->set_devices({
        {.id = "a", .friendly_name = "Desk", .max_channels = 70000, .preferred = true},
        {.id = "b", .friendly_name = "", .max_channels = 2},
        {.id = "c", .friendly_name = "Unplugged", .max_channels = 2, .disabled = true},
        {.id = "d", .friendly_name = "Mic", .max_channels = 1},
    });
    rig.spawn();
    // Subscribed before the context comes back, so the first filled catalog cannot slip past
    // unnoticed.
    rig.devices_changed.emplace(rig.input->subscribe_devices());
    // No context yet: the catalog stays empty and refreshes keep trying.
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(rig.input->catalog().devices.empty());
    EXPECT_FALSE(rig.catalog_changed(0ms));
    EXPECT_EQ(rig.capture->context_names().front(), "velmora-audio-input");

    rig.capture->fail_context(std::nullopt);
    ASSERT_TRUE(rig.catalog_changed());
    const std::vector<routing::AudioInputDevice> listed{{"Desk", 65535, true}, {"Mic", 1, false}};
    EXPECT_EQ(rig.input->catalog().devices, listed);
    EXPECT_FALSE(rig.catalog_changed(100ms)) << "a refresh that finds the same devices is silent";

    // A failed enumeration keeps the old list.
    rig.capture->fail_enumeration("busy");
    // 60 ms cover about three refreshes of 20 ms, enough for a failed one to have emptied the list
    // if it could.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(rig.input->catalog().devices, listed);
    rig.capture->fail_enumeration(std::nullopt);

    // The enumeration works again from here, and the changed device list gives the single notice
    // checked next.
    rig.capture->set_devices({{.id = "d", .friendly_name = "Mic", .max_channels = 1}});
    ASSERT_TRUE(rig.catalog_changed());
    EXPECT_EQ(rig.input->catalog().devices, (std::vector<routing::AudioInputDevice>{{"Mic", 1, false}}));
    EXPECT_FALSE(rig.catalog_changed(100ms));
}

// A start without a folder is refused by its return value, at once and without an event. An empty
// batch is accepted but opens no stream and reports no outcome.
TEST(AudioInputStart, RefusesWithoutAFolderAndSendsNothingForAnEmptyBatch) {
    AudioInputRig rig;
    rig.spawn({}, false);
    auto refused = rig.input->start({request("", {0}, 1)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "save the project before recording audio");

    rig.input->set_recording_directory(rig.takes().string());
    EXPECT_TRUE(rig.input->start({}));
    EXPECT_FALSE(rig.outcome(100ms));
    EXPECT_TRUE(rig.capture->openings().empty());

    // Taking the folder away brings the refusal back, so the folder is judged at each start and
    // not once at spawn.
    rig.input->set_recording_directory(std::nullopt);
    refused = rig.input->start({request("", {0}, 1)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "save the project before recording audio");
}

// A stream is as wide as the highest channel asked for plus one, not as wide as the device:
// channel 5 of the eight-channel Desk opens 6. One and two channels get a named layout, wider ones
// Undefined. The frame count is a hundredth of the rate, 441 at 44100, and at least 1, as the 50
// Hz case shows.
TEST(AudioInputStart, StreamParametersFollowTheBatch) {
    struct Case {
        const char* what;
        std::vector<AudioCaptureRequest> batch;
        std::optional<std::string> device_id;
        CaptureStreamParams params;
    };
    const Case cases[] = {
        {"mono default input",
         {request("", {0}, 1, 44100)},
         std::nullopt,
         {44100, 1, CaptureLayout::Mono, 441, "velmora-recording"}},
        {"stereo pair",
         {request("Mic", {0, 1}, 1, 48000)},
         k_mic,
         {48000, 2, CaptureLayout::Stereo, 480, "velmora-recording"}},
        {"six channels",
         {request("Desk", {5}, 1, 48000)},
         k_desk,
         {48000, 6, CaptureLayout::Undefined, 480, "velmora-recording"}},
        {"50 Hz", {request("Mic", {0}, 1, 50)}, k_mic, {50, 1, CaptureLayout::Mono, 1, "velmora-recording"}},
        {"widest request of the device",
         {request("Desk", {0}, 1), request("Desk", {2, 3}, 2)},
         k_desk,
         {48000, 4, CaptureLayout::Undefined, 480, "velmora-recording"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioInputRig rig;
        rig.spawn();
        ASSERT_TRUE(rig.input->start(c.batch));
        // The stream opens on the worker after start has returned, so the openings can be read
        // only after this wait.
        ASSERT_TRUE(rig.capture->wait_open(c.device_id));
        const auto openings = rig.capture->openings();
        // Two requests on one device share a single stream, as the last case checks.
        ASSERT_EQ(openings.size(), 1u);
        EXPECT_EQ(openings[0].device_id, c.device_id);
        EXPECT_EQ(openings[0].params, c.params);
    }
}

TEST(AudioInputTakes, ABatchOnOneDeviceRecordsEachTakesChannelsIntoItsOwnFile) {
    AudioInputRig rig;
    rig.spawn();
    // Take 2 asks for channel 3 before channel 2. The highest index makes the stream 4 channels
    // wide, which is why the delivered block has 4.
    ASSERT_TRUE(rig.input->start({request("Desk", {0}, 1), request("Desk", {3, 2}, 2, 48000, 32)}));
    ASSERT_TRUE(rig.capture->wait_open(k_desk));
    const auto samples = block(300, 4);
    ASSERT_TRUE(rig.capture->deliver(k_desk, samples));
    // Take 2 is the later one of the batch. Waiting for its frames makes sure that the files exist
    // before they are listed.
    ASSERT_TRUE(rig.wait_frames(2, 300));
    const auto recording = rig.files();
    EXPECT_EQ(recording.size(), 2u);
    // A running take writes under the .part name and gets its final .wav name when it is finished,
    // so a plain .wav is complete.
    for (const auto& name : recording) EXPECT_TRUE(name.ends_with(".wav.part")) << name;
    ASSERT_TRUE(rig.input->stop());
    // The outcomes arrive in the order of the batch.
    const auto first = rig.captured();
    const auto second = rig.captured();
    EXPECT_EQ(rig.open_streams_after_reports(), 0u);

    EXPECT_EQ(first.take, 1u);
    EXPECT_EQ(first.layout, routing::ChannelLayout::mono());
    EXPECT_EQ(first.frames, 300u);
    EXPECT_EQ(first.sample_rate, 48000u);
    EXPECT_EQ(first.bit_depth, 16u);
    EXPECT_TRUE(first.name.starts_with("take-") && first.name.ends_with("-1")) << first.name;
    EXPECT_EQ(first.path, (rig.takes() / (first.name + ".wav")).string());
    EXPECT_EQ(second.layout, routing::ChannelLayout::stereo());
    EXPECT_EQ(second.bit_depth, 32u);
    EXPECT_EQ(rig.files(), (std::set<std::string>{first.name + ".wav", second.name + ".wav"}));

    const auto mono = read_wav(first.path);
    EXPECT_EQ(mono.channels, 1);
    ASSERT_EQ(mono.samples.size(), 300u);
    // A 16-bit step is about 0.00003, so 0.1 comes back within the tolerance of 0.0001. The 32-bit
    // file below is compared as exact floats.
    EXPECT_NEAR(mono.samples[299], 0.1f, 1e-4);
    const auto pair = read_wav(second.path);
    ASSERT_EQ(pair.channels, 2);
    ASSERT_EQ(pair.samples.size(), 600u);
    EXPECT_FLOAT_EQ(pair.samples[0], 0.4f);  // channel 3 first, as asked
    EXPECT_FLOAT_EQ(pair.samples[1], 0.3f);
}

// A batch starts as a whole or not at all: one bad request fails the good ones with the same text,
// closes the streams already opened and removes the files already created.
TEST(AudioInputTakes, AFailedStartFailsEveryRequestOfTheBatchAndLeavesNothing) {
    struct Case {
        const char* what;
        std::vector<AudioCaptureRequest> batch;
        std::function<void(AudioInputRig&)> script;
        std::string text;
    };
    // Channel 2048 counts from 0 and so needs 2049 channels, one over the limit. In the 8-bit case
    // Desk would be fine on its own, and with one take id twice both files would be named
    // take-1234-7, so the second creation meets an existing file.
    const std::vector<Case> cases{
        {"no context",
         {request("", {0}, 1)},
         [](auto& rig) { rig.capture->fail_context("server gone"); },
         "audio input context is unavailable: server gone"},
        {"device not connected",
         {request("Desk", {0}, 1), request("Phone", {0}, 2)},
         {},
         "Phone is not a connected audio input"},
        {"enumeration fails",
         {request("Desk", {0}, 1)},
         [](auto& rig) { rig.capture->fail_enumeration("busy"); },
         "Desk is not a connected audio input"},
        {"open fails",
         {request("", {0}, 1)},
         [](auto& rig) { rig.capture->fail_open("invalid format"); },
         "audio input cannot be opened: invalid format"},
        {"start fails",
         {request("", {0}, 1)},
         [](auto& rig) { rig.capture->fail_start("device unavailable"); },
         "audio input cannot start: device unavailable"},
        {"too many channels",
         {request("Desk", {2048}, 1)},
         {},
         "audio input cannot be opened: more than 2048 channels in one stream"},
        {"8-bit samples",
         {request("Desk", {0}, 1), request("Mic", {0}, 2, 48000, 8)},
         {},
         "cannot create recorded WAV: 8-bit samples are not supported"},
        {"folder is a file",
         {request("", {0}, 1)},
         [](auto& rig) {
             // A plain file where the takes folder belongs makes creating the folder fail. Its
             // parent has to exist first, or the file itself could not be written.
             std::filesystem::create_directories(rig.takes().parent_path());
             std::ofstream(rig.takes()) << "x";
         },
         "cannot create the takes directory: "},
        {"one take id twice in a millisecond",
         {request("Desk", {0}, 7), request("Mic", {0}, 7)},
         {},
         "cannot create recorded WAV: " + os_error_text(EEXIST)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioInputRig rig;
        // Runs before the spawn, so the worker meets the fault from its first step. Cases without
        // a script leave it empty.
        if (c.script) c.script(rig);
        rig.spawn(fixed_clock());
        // The start itself succeeds even here, because these failures are found by the worker and
        // reported as events.
        ASSERT_TRUE(rig.input->start(c.batch));
        for (const auto& r : c.batch) {
            const auto failed = rig.failure();
            EXPECT_EQ(failed.take, r.take);
            // A text ending in ": " is only the beginning: the system's own wording follows, so
            // just the start and the closing bracket are compared.
            EXPECT_TRUE(failed.message == c.text ||
                        (c.text.ends_with(": ") && failed.message.starts_with(c.text) &&
                         failed.message.ends_with(")")))
                << failed.message;
        }
        // Exactly one failure for each request, and nothing after them.
        EXPECT_FALSE(rig.outcome(50ms));
        EXPECT_EQ(rig.open_streams_after_reports(), 0u);
        for (const auto& name : rig.files()) EXPECT_FALSE(name.starts_with("take-")) << name;
    }
}

// Both takes would be named take-1234-7. The file is created only if it does not exist yet, so the
// second start fails with EEXIST; opening it for writing would have emptied the take still being
// recorded.
TEST(AudioInputTakes, ATakeIdReusedWithinAMillisecondNeverTruncatesTheRunningTake) {
    AudioInputRig rig;
    rig.spawn(fixed_clock());
    ASSERT_TRUE(rig.input->start({request("Desk", {0}, 7)}));
    ASSERT_TRUE(rig.capture->wait_open(k_desk));
    ASSERT_TRUE(rig.capture->deliver(k_desk, block(512, 1)));
    ASSERT_TRUE(rig.input->start({request("Desk", {0}, 7)}));
    EXPECT_EQ(rig.failure().message, "cannot create recorded WAV: " + os_error_text(EEXIST));
    ASSERT_TRUE(rig.input->stop());
    const auto take = rig.captured();
    EXPECT_EQ(take.name, "take-1234-7");
    // All 512 frames delivered before the clash are still in the finished take.
    EXPECT_EQ(take.frames, 512u);
    EXPECT_EQ(read_wav(take.path).samples.size(), 512u);
}

// A running stream cannot be widened: it was opened with 2 channels, and channel 2 needs a third.
TEST(AudioInputTakes, ABatchNeedingMoreChannelsOfARecordingDeviceFails) {
    AudioInputRig rig;
    rig.spawn();
    ASSERT_TRUE(rig.input->start({request("Desk", {0, 1}, 1)}));
    ASSERT_TRUE(rig.capture->wait_open(k_desk));
    // Mic comes first and could be opened, so this also covers undoing a step that had already
    // succeeded. Both takes get the message about Desk.
    ASSERT_TRUE(rig.input->start({request("Mic", {0}, 2), request("Desk", {2}, 3)}));
    for (const std::uint64_t take : {2u, 3u}) {
        const auto failed = rig.failure();
        EXPECT_EQ(failed.take, take);
        EXPECT_EQ(failed.message, "Desk is already recording 2 of its channels");
    }
    // The running take is untouched and the device the failed batch opened is closed again.
    EXPECT_EQ(rig.capture->open_streams(), 1u);
    ASSERT_TRUE(rig.capture->deliver(k_desk, block(10, 2)));
    ASSERT_TRUE(rig.input->stop());
    EXPECT_EQ(rig.captured().take, 1u);
}

// The second batch joins the stream that is already open, so its requested 44100 gives way to
// 48000, in the report as well as in the file header. A header with the requested rate would play
// the take at the wrong speed.
TEST(AudioInputTakes, ALaterBatchAtAnotherRateIsRecordedAtTheStreamsRate) {
    AudioInputRig rig;
    rig.spawn();
    ASSERT_TRUE(rig.input->start({request("Mic", {0, 1}, 1, 48000)}));
    ASSERT_TRUE(rig.capture->wait_open(k_mic));
    ASSERT_TRUE(rig.input->start({request("Mic", {1}, 2, 44100, 24)}));
    // Several service passes of 5 ms let the second take join before the samples come. Without
    // samples it would end as a failed take.
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(rig.capture->deliver(k_mic, block(100, 2)));
    ASSERT_TRUE(rig.input->stop());
    const auto first = rig.captured();
    const auto second = rig.captured();
    EXPECT_EQ(rig.capture->openings().size(), 1u);
    EXPECT_EQ(first.sample_rate, 48000u);
    EXPECT_EQ(second.take, 2u);
    EXPECT_EQ(second.sample_rate, 48000u);
    EXPECT_EQ(read_wav(second.path).rate, 48000);
}

// No block is delivered, so the take has nothing worth keeping: it ends as a failure, and its part
// file is removed. A take that fails after samples have arrived keeps its file, as the next test
// shows.
TEST(AudioInputTakes, StoppingBeforeAnySampleFailsTheTakeAndLeavesNoFile) {
    AudioInputRig rig;
    rig.spawn();
    ASSERT_TRUE(rig.input->start({request("", {0}, 4)}));
    ASSERT_TRUE(rig.input->stop());
    const auto failed = rig.failure();
    EXPECT_EQ(failed.take, 4u);
    EXPECT_EQ(failed.message, "the audio device returned no samples");
    EXPECT_TRUE(rig.files().empty());
}

// Each fault hits take 1 on Mic after 600 frames have been counted. The take fails without waiting
// for the stop, its part file stays on disk, and take 2 on Desk goes on to a normal end.
TEST(AudioInputTakes, CaptureFailuresEndTheirTakesAndLeaveTheirPartFiles) {
    struct Case {
        const char* what;
        std::function<void(AudioInputRig&)> fault;
        std::string text;
    };
    // The first case delivers 256 * 2048 + 1 = 524,289 samples in one call, one more than that
    // product. The last one adds 600 frames to the 600 already taken.
    const std::vector<Case> cases{
        {"more than the pool holds",
         [](auto& rig) { ASSERT_TRUE(rig.capture->deliver(k_mic, block(256 * 2048 + 1, 1))); },
         "audio recording could not keep up with the input device"},
        {"device stops", [](auto& rig) { ASSERT_TRUE(rig.capture->report_error(k_mic)); },
         "audio input device stopped unexpectedly"},
        {"file limit reached", [](auto& rig) { ASSERT_TRUE(rig.capture->deliver(k_mic, block(600, 1))); },
         "cannot write recorded WAV: a WAV file can't hold more than 4 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioInputRig rig;
        // Room for 1,000 16-bit mono frames; passes far enough apart that a fault lands between two.
        AudioInputSetup setup;
        setup.service_period = 300ms;
        // At 2 bytes a frame the first 600 frames use 1,200 bytes. Another 600 would make 2,400,
        // over the limit of 2,000, and the block is refused as a whole.
        setup.take_data_limit = 2000;
        rig.spawn(setup);
        ASSERT_TRUE(rig.input->start({request("Mic", {0}, 1), request("Desk", {0}, 2)}));
        ASSERT_TRUE(rig.capture->wait_open(k_mic));
        ASSERT_TRUE(rig.capture->deliver(k_mic, block(600, 1)));
        // The first frames have to be counted before the fault, or the part file could hold fewer
        // than the 600 checked below.
        ASSERT_TRUE(rig.wait_frames(1, 600));
        c.fault(rig);
        const auto failed = rig.failure();
        EXPECT_EQ(failed.take, 1u);
        EXPECT_EQ(failed.message, c.text);
        // The other device's take goes on; the failed one's part file stays, readable.
        ASSERT_TRUE(rig.capture->deliver(k_desk, block(10, 1)));
        ASSERT_TRUE(rig.input->stop());
        // The next outcome belongs to take 2, so the stop does not report the failed take a second
        // time.
        const auto other = rig.captured();
        EXPECT_EQ(other.take, 2u);
        std::vector<std::string> parts;
        for (const auto& name : rig.files())
            if (name.ends_with(".wav.part")) parts.push_back(name);
        // Take 2 has its final name by now, so the only part file left is that of take 1.
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0].ends_with("-1.wav.part"));
        const auto kept = read_wav((rig.takes() / parts[0]).string());
        // 600 in every case: nothing of the block that caused the fault was written, and the
        // header is good enough for the file to be read.
        EXPECT_EQ(kept.samples.size(), 600u);
        EXPECT_EQ(rig.open_streams_after_reports(), 0u);
    }
}

// Levels are measured before the samples are limited for the file, so a clipped take can be shown
// as such although its 16-bit file cannot hold the peak.
TEST(AudioInputTakes, LevelsComeEvery256FramesFromTheUnclampedSamples) {
    AudioInputRig rig;
    rig.spawn();
    ASSERT_TRUE(rig.input->start({request("Mic", {1}, 9)}));
    ASSERT_TRUE(rig.capture->wait_open(k_mic));
    std::vector<float> second(48000 * 2, 0.0f);
    // Only channel 1 carries a signal; silence on channel 0 would show in the levels if the wrong
    // channel were read. The peak of 1.5 is at frame 300, inside the second group, frames 256 to
    // 511.
    for (std::size_t f = 0; f < 48000; ++f) second[2 * f + 1] = f == 300 ? 1.5f : 0.5f;
    // 960 samples are 480 frames, so the second of audio arrives in 100 blocks that do not line up
    // with the groups of 256.
    for (std::size_t at = 0; at < second.size(); at += 960) {
        ASSERT_TRUE(rig.capture->deliver(k_mic, std::span(second).subspan(at, 960)));
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(rig.input->stop());
    const auto take = rig.captured();
    EXPECT_EQ(take.frames, 48000u);
    ASSERT_GE(rig.previews.size(), 2u);
    std::vector<routing::CaptureSummary> points;
    for (const auto& p : rig.previews) {
        EXPECT_EQ(p.take, 9u);
        points.insert(points.end(), p.summaries.begin(), p.summaries.end());
    }
    // The frame count of a levels event is a running total for the take, so the last one equals
    // the take's length.
    EXPECT_EQ(rig.previews.back().frames, 48000u);
    // 48000 / 256 = 187.5: the last 128 frames fill no group and give no point, though they are in
    // the file.
    ASSERT_EQ(points.size(), 187u);
    EXPECT_TRUE(points[1].clipped);
    EXPECT_FLOAT_EQ(points[1].max, 1.5f);
    EXPECT_FALSE(points[0].clipped);
    EXPECT_FLOAT_EQ(points[0].rms, 0.5f);
    const auto file = read_wav(take.path);
    ASSERT_EQ(file.samples.size(), 48000u);
    // 1.5 is limited to the largest 16-bit value, 32767, which reads back as 32767 / 32768.
    EXPECT_FLOAT_EQ(file.samples[300], 32767.0f / 32768.0f);
}

// Ending the input without a stop reports no outcome, but the running take's file is closed
// properly under its .part name, so the recording can still be read.
TEST(AudioInputTakes, EndingTheInputLeavesRunningTakesAsFinishedPartFiles) {
    AudioInputRig rig;
    rig.spawn();
    ASSERT_TRUE(rig.input->start({request("Mic", {0, 1}, 5)}));
    ASSERT_TRUE(rig.capture->wait_open(k_mic));
    ASSERT_TRUE(rig.capture->deliver(k_mic, block(40, 2)));
    // Gives the worker several passes to take up the delivered block before it is ended.
    std::this_thread::sleep_for(30ms);
    rig.input.reset();
    EXPECT_EQ(rig.open_streams_after_reports(), 0u);
    const auto files = rig.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.begin()->ends_with("-5.wav.part"));
    // 40 frames of 2 channels make 80 samples.
    EXPECT_EQ(read_wav((rig.takes() / *files.begin()).string()).samples.size(), 80u);
    EXPECT_FALSE(rig.outcome(50ms));
}

}  // namespace
}  // namespace velmora::engine::audio_input
