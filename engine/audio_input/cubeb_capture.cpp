// The capture backend on cubeb.
#include <cubeb/cubeb.h>
#include <fmt/format.h>

#include "engine/audio_input/capture_backend.hpp"

namespace velmora::engine::audio_input {
namespace {

// Codes outside the named cases keep their number, so -1 reads "cubeb error -1".
std::string cubeb_error_text(int code) {
    switch (code) {
        case CUBEB_ERROR_INVALID_FORMAT: return "invalid format";
        case CUBEB_ERROR_INVALID_PARAMETER: return "invalid parameter";
        case CUBEB_ERROR_NOT_SUPPORTED: return "not supported";
        case CUBEB_ERROR_DEVICE_UNAVAILABLE: return "device unavailable";
        default: return fmt::format("cubeb error {}", code);
    }
}

// Owns the cubeb stream from a successful open until destruction. started_ turns true only when
// cubeb accepts the start, so a failed start leaves nothing to stop, and a repeated stop() does
// nothing.
class CubebCaptureStream final : public CaptureStream {
public:
    explicit CubebCaptureStream(cubeb_stream* stream) : stream_(stream) {}
    ~CubebCaptureStream() override {
        // Covers a stream dropped without stop(): it is halted before its handle is destroyed.
        if (started_) cubeb_stream_stop(stream_);
        cubeb_stream_destroy(stream_);
    }
    std::expected<void, std::string> start() override {
        const int rv = cubeb_stream_start(stream_);
        if (rv != CUBEB_OK) return std::unexpected(cubeb_error_text(rv));
        started_ = true;
        return {};
    }
    void stop() override {
        if (started_) cubeb_stream_stop(stream_);
        started_ = false;
    }

private:
    cubeb_stream* stream_;
    bool started_ = false;
};

// Passes captured blocks to the CaptureCallbacks given to open_input, which cubeb hands back as
// the user pointer. The count is in frames, not samples: 480 stereo frames mean 960 interleaved
// floats.
long data_callback(cubeb_stream*, void* user, const void* input, void*, long frames) {
    if (input != nullptr && frames > 0)
        static_cast<CaptureCallbacks*>(user)->on_data(static_cast<const float*>(input),
                                                      static_cast<std::size_t>(frames));
    // Returning fewer frames than offered would tell cubeb to drain and end the stream, so an
    // empty block is also reported as fully taken.
    return frames;
}

// Only the error state is passed on; started, stopped and drained notices are dropped.
void state_callback(cubeb_stream*, void* user, cubeb_state state) {
    if (state == CUBEB_STATE_ERROR) static_cast<CaptureCallbacks*>(user)->on_error();
}

// Owns the cubeb context. Streams hold no reference to it, and cubeb wants them destroyed before
// their context, so the caller must release every stream first.
class CubebCaptureContext final : public CaptureContext {
public:
    explicit CubebCaptureContext(cubeb* context) : context_(context) {}
    ~CubebCaptureContext() override { cubeb_destroy(context_); }

    std::expected<std::vector<CaptureDevice>, std::string> input_devices() override {
        cubeb_device_collection collection{};
        const int rv = cubeb_enumerate_devices(context_, CUBEB_DEVICE_TYPE_INPUT, &collection);
        if (rv != CUBEB_OK) return std::unexpected(cubeb_error_text(rv));
        std::vector<CaptureDevice> devices;
        for (std::size_t i = 0; i < collection.count; ++i) {
            // cubeb may leave the strings null; they become empty here. A device preferred for any
            // role counts as preferred, so several entries can carry the flag.
            const cubeb_device_info& d = collection.device[i];
            devices.push_back(CaptureDevice{
                .id = d.device_id != nullptr ? d.device_id : "",
                .friendly_name = d.friendly_name != nullptr ? d.friendly_name : "",
                .max_channels = d.max_channels,
                .preferred = d.preferred != CUBEB_DEVICE_PREF_NONE,
                .disabled = d.state == CUBEB_DEVICE_STATE_DISABLED,
            });
        }
        // The list already holds its own copies of the strings, so the collection can go.
        cubeb_device_collection_destroy(context_, &collection);
        return devices;
    }

    // Finds the device by its id text in a fresh enumeration, then makes an input-only stream,
    // which the caller still has to start. cubeb keeps the address of callbacks, so that object
    // must outlive the returned stream.
    std::expected<std::unique_ptr<CaptureStream>, std::string> open_input(
        const std::optional<std::string>& device_id, const CaptureStreamParams& params,
        CaptureCallbacks& callbacks) override {
        cubeb_stream_params p{};
        p.format = CUBEB_SAMPLE_FLOAT32NE;
        p.rate = params.rate;
        p.channels = params.channels;
        p.layout = params.layout == CaptureLayout::Mono     ? CUBEB_LAYOUT_MONO
                   : params.layout == CaptureLayout::Stereo ? CUBEB_LAYOUT_STEREO
                                                            : CUBEB_LAYOUT_UNDEFINED;
        p.prefs = CUBEB_STREAM_PREF_NONE;
        // A device handle lives as long as the collection it came from: keep it until the
        // stream is made.
        cubeb_device_collection collection{};
        // A null handle selects the default input; it stays null when no device_id is given.
        cubeb_devid devid = nullptr;
        if (device_id) {
            const int rv = cubeb_enumerate_devices(context_, CUBEB_DEVICE_TYPE_INPUT, &collection);
            if (rv != CUBEB_OK) return std::unexpected(cubeb_error_text(rv));
            // Stops at the first match and skips entries that have no id.
            for (std::size_t i = 0; i < collection.count && devid == nullptr; ++i)
                if (collection.device[i].device_id != nullptr && *device_id == collection.device[i].device_id)
                    devid = collection.device[i].devid;
            if (devid == nullptr) {
                cubeb_device_collection_destroy(context_, &collection);
                return std::unexpected(std::string("the device is not connected"));
            }
        }
        cubeb_stream* stream = nullptr;
        // The null output device and output parameters make this capture only.
        const int rv = cubeb_stream_init(context_, &stream, params.name.c_str(), devid, &p, nullptr, nullptr,
                                         params.latency_frames, data_callback, state_callback, &callbacks);
        // Released before rv is checked, so success and failure both free it. Without a device_id
        // nothing was enumerated.
        if (device_id) cubeb_device_collection_destroy(context_, &collection);
        if (rv != CUBEB_OK) return std::unexpected(cubeb_error_text(rv));
        return std::make_unique<CubebCaptureStream>(stream);
    }

private:
    cubeb* context_;
};

class CubebCaptureBackend final : public CaptureBackend {
public:
    std::expected<std::unique_ptr<CaptureContext>, std::string> create_context(
        std::string_view name) override {
        cubeb* context = nullptr;
        // A string_view need not end in a zero byte, which cubeb_init requires, hence the copy.
        const std::string owned(name);
        const int rv = cubeb_init(&context, owned.c_str(), nullptr);
        if (rv != CUBEB_OK) return std::unexpected(cubeb_error_text(rv));
        return std::make_unique<CubebCaptureContext>(context);
    }
};

}  // namespace

std::shared_ptr<CaptureBackend> cubeb_capture_backend() { return std::make_shared<CubebCaptureBackend>(); }

}  // namespace velmora::engine::audio_input
