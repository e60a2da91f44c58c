// An in-process audio-input service for tests: devices, captures and failures scripted by the test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/routing/audio_input.hpp"
#include "model/routing/event_queue.hpp"

namespace velmora::routing::testing {

// An in-process audio input for tests: it records what it is asked to do and
// sends whatever events and catalog changes the test asks it to. What touches the event
// queues, builds the fake or copies its records is defined in the source file, so their
// templates are compiled there once, not in every file that includes this header.
class FakeAudioInput final : public AudioInput {
public:
    FakeAudioInput();
    ~FakeAudioInput() override;

    gui::Receiver<AudioInputEvent> subscribe() override;
    bool is_available() const override { return available_; }
    std::expected<void, std::string> start(std::vector<AudioCaptureRequest> requests) override;
    std::expected<void, std::string> stop() override;
    void set_recording_directory(std::optional<std::string> folder) override;
    AudioInputCatalog catalog() const override;
    gui::Receiver<DevicesChanged> subscribe_devices() override;

    // Test controls.
    void set_available(bool available) { available_ = available; }
    // The next start or stop fails with this text (once).
    void fail_next_start(std::string text) { start_failure_ = std::move(text); }
    void fail_next_stop(std::string text) { stop_failure_ = std::move(text); }
    // Replaces the catalog and notifies device subscribers when it changed.
    void set_catalog(AudioInputCatalog catalog);
    // Sends an event as the capture worker would.
    void emit(AudioInputEvent event);

    // On stop, each running take is reported Captured with this many frames,
    // its layout following the recorded channel count.
    void set_frames_on_stop(std::uint64_t frames) { frames_on_stop_ = frames; }

    const std::vector<AudioCaptureRequest>& running() const { return running_; }
    const std::vector<std::vector<AudioCaptureRequest>>& start_calls() const { return start_calls_; }
    int stop_calls() const { return stop_calls_; }
    const std::optional<std::string>& recording_directory() const { return directory_; }

private:
    SubscriberQueue<AudioInputEvent> events_;
    SubscriberQueue<DevicesChanged> devices_;
    AudioInputCatalog catalog_;
    bool available_ = true;
    std::optional<std::string> directory_;
    std::optional<std::string> start_failure_;
    std::optional<std::string> stop_failure_;
    std::uint64_t frames_on_stop_ = 0;
    std::vector<AudioCaptureRequest> running_;
    std::vector<std::vector<AudioCaptureRequest>> start_calls_;
    int stop_calls_ = 0;
};

}  // namespace velmora::routing::testing
