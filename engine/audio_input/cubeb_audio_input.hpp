// The audio input of one workspace window: lists the machine's input devices, opens capture
// streams on them and records takes into WAV files in the window's takes folder.
//
// Every device operation runs on one worker thread ("velmora-audio-input"); the AudioInput
// operations only pass it commands and read the shared catalog. Takes are written under
// "take-<ms>-<id>.wav.part" and renamed to "….wav" when they finish; levels, finished takes and
// failures arrive as events. Destroying the input ends the worker: running takes are left as
// part files with finished headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "model/routing/audio_input.hpp"

namespace velmora::gui {
template <class T>
class Sender;
}  // namespace velmora::gui

namespace velmora::engine::audio_input {

class CaptureBackend;
struct SharedInputState;

// The worker's commands.
struct Command {
    struct Start {
        std::vector<routing::AudioCaptureRequest> requests;
    };
    struct Stop {};
    struct SetDirectory {
        std::optional<std::filesystem::path> folder;
    };
    std::variant<Start, Stop, SetDirectory> value;
};

struct AudioInputSetup {
    // None: cubeb.
    std::shared_ptr<CaptureBackend> backend;
    // The worker's wait for a command while takes run (a service pass on each time-out) and
    // while none runs (a catalog refresh on each time-out).
    std::chrono::milliseconds service_period{50};
    std::chrono::milliseconds refresh_period{3000};
    // The data bytes one take file may hold; 0: as many as a WAV header can state.
    std::uint64_t take_data_limit = 0;
    // Milliseconds since the Unix epoch, for take names; none: the system clock.
    std::function<std::uint64_t()> clock_ms;
};

class CubebAudioInput final : public routing::AudioInput {
public:
    static std::shared_ptr<CubebAudioInput> spawn(std::optional<std::filesystem::path> folder,
                                                  AudioInputSetup setup = {});
    ~CubebAudioInput() override;
    CubebAudioInput(const CubebAudioInput&) = delete;
    CubebAudioInput& operator=(const CubebAudioInput&) = delete;

    gui::Receiver<routing::AudioInputEvent> subscribe() override;
    std::expected<void, std::string> start(std::vector<routing::AudioCaptureRequest> requests) override;
    std::expected<void, std::string> stop() override;
    void set_recording_directory(std::optional<std::string> folder) override;
    routing::AudioInputCatalog catalog() const override;
    gui::Receiver<routing::DevicesChanged> subscribe_devices() override;

private:
    CubebAudioInput();
    std::expected<void, std::string> send(Command command);

    std::shared_ptr<SharedInputState> shared_;
    std::unique_ptr<gui::Sender<Command>> commands_;
    std::thread worker_;
};

}  // namespace velmora::engine::audio_input
