// A capture backend for tests: the test lists the devices, makes context creation, enumeration,
// opening or starting fail, and delivers sample blocks or the error state to the open streams.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/audio_input/capture_backend.hpp"

namespace velmora::engine::audio_input::testing {

class ScriptedCapture final : public CaptureBackend, public std::enable_shared_from_this<ScriptedCapture> {
public:
    std::expected<std::unique_ptr<CaptureContext>, std::string> create_context(
        std::string_view name) override;

    // Script. A failure text set here is returned by every later call of that kind until reset.
    void set_devices(std::vector<CaptureDevice> devices);
    void fail_context(std::optional<std::string> text);
    void fail_enumeration(std::optional<std::string> text);
    void fail_open(std::optional<std::string> text);
    void fail_start(std::optional<std::string> text);

    // Drive the open stream of a device (none: the default device), as its audio thread would:
    // false when no stream of that device is open.
    bool deliver(const std::optional<std::string>& device_id, std::span<const float> interleaved);
    bool report_error(const std::optional<std::string>& device_id);
    // Waits until a stream of that device is open and started; false on time-out.
    bool wait_open(const std::optional<std::string>& device_id,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Observations.
    struct Opening {
        std::optional<std::string> device_id;
        CaptureStreamParams params;
    };
    std::vector<Opening> openings() const;
    std::size_t open_streams() const;
    std::vector<std::string> context_names() const;

private:
    class Context;
    class Stream;
    struct Open {
        Stream* stream;
        std::optional<std::string> device_id;
        std::uint16_t channels;
        CaptureCallbacks* callbacks;
        bool started;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CaptureDevice> devices_;
    std::optional<std::string> context_failure_, enumeration_failure_, open_failure_, start_failure_;
    std::vector<Opening> openings_;
    std::vector<Open> open_;
    std::vector<std::string> context_names_;
};

}  // namespace velmora::engine::audio_input::testing
