// The capture-backend seam of the audio input: a context that lists input devices and opens
// capture streams whose data and state reach a callback object. cubeb stands behind it in the
// product; tests script their own devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine::audio_input {

// One input device as the platform lists it.
struct CaptureDevice {
    std::string id;             // the platform's identifier, used to open the device
    std::string friendly_name;  // empty when the platform gives none
    std::uint32_t max_channels = 0;
    bool preferred = false;
    bool disabled = false;
    friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

enum class CaptureLayout : std::uint8_t { Undefined, Mono, Stereo };

// A stream of 32-bit float interleaved samples.
struct CaptureStreamParams {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    CaptureLayout layout = CaptureLayout::Undefined;
    std::uint32_t latency_frames = 0;
    std::string name;
    friend bool operator==(const CaptureStreamParams&, const CaptureStreamParams&) = default;
};

// Called on the platform's audio threads: never lock, allocate or wait here.
class CaptureCallbacks {
public:
    virtual ~CaptureCallbacks() = default;
    // `frames` frames of interleaved samples at the stream's channel count.
    virtual void on_data(const float* samples, std::size_t frames) noexcept = 0;
    // The stream entered its error state.
    virtual void on_error() noexcept = 0;
};

// An open capture stream; destroying it stops and closes it.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual std::expected<void, std::string> start() = 0;
    virtual void stop() = 0;
};

class CaptureContext {
public:
    virtual ~CaptureContext() = default;
    virtual std::expected<std::vector<CaptureDevice>, std::string> input_devices() = 0;
    // `device_id` none: the default input device. The callbacks outlive the stream.
    virtual std::expected<std::unique_ptr<CaptureStream>, std::string> open_input(
        const std::optional<std::string>& device_id, const CaptureStreamParams& params,
        CaptureCallbacks& callbacks) = 0;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    virtual std::expected<std::unique_ptr<CaptureContext>, std::string> create_context(
        std::string_view name) = 0;
};

// The cubeb backend.
std::shared_ptr<CaptureBackend> cubeb_capture_backend();

}  // namespace velmora::engine::audio_input
