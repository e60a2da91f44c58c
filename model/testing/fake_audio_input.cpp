/*
 * Plays the part of an audio recorder without touching a device. Requests accepted by start wait
 * in a running list until stop turns each into a captured event for the subscribers. A scripted
 * failure is used up by the call it makes fail, and the call counters also include calls that
 * failed.
 */
#include "model/testing/fake_audio_input.hpp"

#include <fmt/format.h>

namespace velmora::routing::testing {

FakeAudioInput::FakeAudioInput() = default;

FakeAudioInput::~FakeAudioInput() = default;

void FakeAudioInput::set_recording_directory(std::optional<std::string> folder) {
    directory_ = std::move(folder);
}

AudioInputCatalog FakeAudioInput::catalog() const { return catalog_; }

gui::Receiver<AudioInputEvent> FakeAudioInput::subscribe() { return events_.subscribe(); }

gui::Receiver<DevicesChanged> FakeAudioInput::subscribe_devices() { return devices_.subscribe(); }

void FakeAudioInput::emit(AudioInputEvent event) { events_.send(std::move(event)); }

// The call is recorded before any check, as a copy, because the requests are moved away further
// down. A scripted failure comes first, so it is consumed even when the fake is unavailable or has
// no folder. Accepted requests are appended: two successful starts without a stop between them
// leave both sets running.
std::expected<void, std::string> FakeAudioInput::start(std::vector<AudioCaptureRequest> requests) {
    start_calls_.push_back(requests);
    if (start_failure_) {
        auto text = std::move(*start_failure_);
        start_failure_.reset();
        return std::unexpected(std::move(text));
    }
    if (!available_) return std::unexpected(std::string("this build cannot record audio"));
    if (!directory_) return std::unexpected(std::string("the project has no folder to record into yet"));
    for (auto& r : requests) running_.push_back(std::move(r));
    return {};
}

std::expected<void, std::string> FakeAudioInput::stop() {
    ++stop_calls_;
    // This return leaves the running takes in place and sends nothing, so a later stop can still
    // report them.
    if (stop_failure_) {
        auto text = std::move(*stop_failure_);
        stop_failure_.reset();
        return std::unexpected(std::move(text));
    }
    for (const auto& r : running_) {
        const auto channels = r.endpoint.channels.indices().size();
        ChannelLayout layout = channels == 1 ? ChannelLayout::mono()
                               : channels == 2
                                   ? ChannelLayout::stereo()
                                   : *ChannelLayout::discrete(static_cast<std::uint16_t>(channels));
        // Take 3 with the folder "/rec" is named "take-3" and reported at "/rec/take-3.wav"; only
        // the path is made up, no file is written.
        const auto name = fmt::format("take-{}", r.take);
        events_.send(CapturedAudio{layout, name, fmt::format("{}/{}.wav", directory_.value_or(""), name),
                                   r.take, frames_on_stop_, r.sample_rate, r.bit_depth});
    }
    running_.clear();
    return {};
}

void FakeAudioInput::set_catalog(AudioInputCatalog catalog) {
    // An equal catalog sends no signal. A different one is stored before the signal goes out, so a
    // subscriber that reacts by calling catalog() reads the new devices.
    if (catalog == catalog_) return;
    catalog_ = std::move(catalog);
    devices_.send(DevicesChanged{});
}

}  // namespace velmora::routing::testing
