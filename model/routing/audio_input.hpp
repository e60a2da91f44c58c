// Audio input: input devices and their channels, capture requests and takes, and the audio-input service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/ids.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora::gui {
template <class T>
class Receiver;
}  // namespace velmora::gui

namespace velmora::routing {

// The device channels an input records, counted from 0, in recording order.
// At least one index, none twice.
class InputChannels {
public:
    // The default selection: index 0.
    InputChannels() : indices_{0} {}

    // Fails with "an input takes at least one channel" or
    // "input channel N is named twice" (N counted from 1, the first repeat).
    static std::expected<InputChannels, std::string> from_list(std::vector<std::uint16_t> indices);
    // The stereo pair first, first + 1. A first index above 65534 is taken as 65534.
    static InputChannels pair(std::uint16_t first);

    std::span<const std::uint16_t> indices() const;
    // Highest index plus one: the device channels a capture must open.
    std::size_t width() const;
    // "3", "1-2", "1, 3, 4".
    std::string label() const;

    friend bool operator==(const InputChannels&, const InputChannels&) = default;

private:
    explicit InputChannels(std::vector<std::uint16_t> v) : indices_(std::move(v)) {}
    std::vector<std::uint16_t> indices_;
};

// The device an input records from.
struct InputDeviceRef {
    enum Kind : std::uint8_t { Default, Named };

    Kind kind = Default;
    std::string name;  // Named only

    static InputDeviceRef default_device() { return {}; }
    static InputDeviceRef named(std::string name) { return {Named, std::move(name)}; }

    // "Default input", or the name.
    std::string label() const;

    friend bool operator==(const InputDeviceRef& a, const InputDeviceRef& b) {
        return a.kind == b.kind && (a.kind == Default || a.name == b.name);
    }
};

// A track's audio input: a device and a selection of its channels.
struct InputEndpoint {
    InputDeviceRef device;
    InputChannels channels;

    // "Default input · 1-2".
    std::string label() const;
    // "in 1-2" for the default device, else the same as label().
    std::string short_label() const;

    friend bool operator==(const InputEndpoint&, const InputEndpoint&) = default;
};

struct AudioInputDevice {
    std::string name;
    std::uint16_t channel_count = 0;
    bool is_default = false;
    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// The present input devices, in the order the audio input found them.
struct AudioInputCatalog {
    std::vector<AudioInputDevice> devices;

    // Default: the first device flagged default, else the first device.
    // Named: the first device with exactly that name.
    std::optional<AudioInputDevice> resolve(const InputDeviceRef& device) const;

    friend bool operator==(const AudioInputCatalog&, const AudioInputCatalog&) = default;
};

struct AudioCaptureRequest {
    InputEndpoint endpoint;
    std::uint64_t take = 0;
    std::uint32_t sample_rate = 0;
    std::uint8_t bit_depth = 0;  // 32: float samples; anything else integer samples
    friend bool operator==(const AudioCaptureRequest&, const AudioCaptureRequest&) = default;
};

// A finished take as the audio input reports it.
struct CapturedAudio {
    ChannelLayout layout;  // Mono for one channel, Stereo for two, else Discrete
    std::string name;      // file name without extension
    std::string path;
    std::uint64_t take = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint8_t bit_depth = 0;
    friend bool operator==(const CapturedAudio&, const CapturedAudio&) = default;
};

// A finished take as the transport hands it to the session.
struct AudioTake {
    ChannelLayout layout;
    std::string name;
    std::string path;
    std::uint64_t take = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint8_t bit_depth = 0;
    TrackId track = 0;
    std::uint64_t start = 0;  // timeline position in samples

    static AudioTake from_captured(const CapturedAudio& c, TrackId track, std::uint64_t start);
    friend bool operator==(const AudioTake&, const AudioTake&) = default;
};

// One summary of 256 consecutive captured frames over all recorded channels.
struct CaptureSummary {
    float min = 0.0f;
    float max = 0.0f;
    float rms = 0.0f;
    bool clipped = false;
    friend bool operator==(const CaptureSummary&, const CaptureSummary&) = default;
};

struct AudioInputPreview {
    std::uint64_t take = 0;
    std::uint64_t frames = 0;  // frames captured for the take so far
    std::vector<CaptureSummary> summaries;
    friend bool operator==(const AudioInputPreview&, const AudioInputPreview&) = default;
};

struct AudioCaptureFailed {
    std::string message;
    std::uint64_t take = 0;
    friend bool operator==(const AudioCaptureFailed&, const AudioCaptureFailed&) = default;
};

// Preview, Captured, CaptureFailed, in this order.
using AudioInputEvent = std::variant<AudioInputPreview, CapturedAudio, AudioCaptureFailed>;

// An empty notification: the device catalog changed.
struct DevicesChanged {};

// The audio-input service, one per window, held by the transport.
class AudioInput {
public:
    virtual ~AudioInput() = default;

    // A receiving end of the event queue; all receiving ends share one queue
    // (see SubscriberQueue), each event is taken by exactly one of them.
    virtual gui::Receiver<AudioInputEvent> subscribe() = 0;
    virtual bool is_available() const { return true; }
    // Starts one take per request; a failure is a one-line text for the user.
    virtual std::expected<void, std::string> start(std::vector<AudioCaptureRequest> requests) = 0;
    // Ends the running captures; each take's outcome then arrives as an event.
    virtual std::expected<void, std::string> stop() = 0;
    // Where take files are written; none: captures cannot start.
    virtual void set_recording_directory(std::optional<std::string> folder) = 0;
    virtual AudioInputCatalog catalog() const = 0;
    // One notification each time the catalog changes.
    virtual gui::Receiver<DevicesChanged> subscribe_devices() = 0;
};

}  // namespace velmora::routing
