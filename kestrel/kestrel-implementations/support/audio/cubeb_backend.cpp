// The output mixer's stream on cubeb's default output device.
#include <cubeb/cubeb.h>
#include <fmt/format.h>

#include "kestrel/kestrel-implementations/support/audio/mixer_backend.hpp"

namespace kestrel::support::audio {
namespace {

constexpr std::string_view kOpen = "kestrel_implementations::support::audio::OutputMixer::open";

// cubeb takes a return value below the requested frame count as the end of the stream and drains
// it, so the full count goes back even when nothing was rendered. `user` is the raw MixRenderer
// pointer that `open` passed.
long data_callback(cubeb_stream*, void* user, const void*, void* output, long frames) {
    if (frames > 0)
        static_cast<MixRenderer*>(user)->render(static_cast<float*>(output),
                                                static_cast<std::uint64_t>(frames));
    return frames;
}

// State changes are ignored, but cubeb_stream_init still has to be given a callback.
void state_callback(cubeb_stream*, void*, cubeb_state) {}

// Owns the context from construction on, so when `open` fails, dropping the object releases the
// context and the renderer too.
class CubebStream final : public MixerStream {
public:
    CubebStream(cubeb* context, std::unique_ptr<MixRenderer> renderer, std::uint32_t callback_frames)
        : context_(context), renderer_(std::move(renderer)), callback_frames_(callback_frames) {}
    ~CubebStream() override {
        // The order matters: the callback holds a raw pointer to the renderer, so the stream has
        // to be gone before the renderer is. The context goes last because cubeb wants its streams
        // destroyed first.
        if (stream_ != nullptr) {
            cubeb_stream_stop(stream_);
            cubeb_stream_destroy(stream_);
        }
        renderer_.reset();
        cubeb_destroy(context_);
    }
    CubebStream(const CubebStream&) = delete;
    CubebStream& operator=(const CubebStream&) = delete;

    KestrelResult<void> open(std::uint32_t rate) {
        cubeb_stream_params params{};
        // Has to match the float* cast in data_callback. With two channels, a callback of 512
        // frames fills 1024 floats.
        params.format = CUBEB_SAMPLE_FLOAT32LE;
        params.rate = rate;
        params.channels = 2;
        params.layout = CUBEB_LAYOUT_STEREO;
        params.prefs = CUBEB_STREAM_PREF_NONE;
        const int created =
            cubeb_stream_init(context_, &stream_, "kestrel-output-mixer", nullptr, nullptr, nullptr, &params,
                              callback_frames_, data_callback, state_callback, renderer_.get());
        if (created != CUBEB_OK) {
            // A null stream tells the destructor that there is nothing to stop or destroy.
            stream_ = nullptr;
            return std::unexpected(
                make_error(ErrorType::IOError,
                           fmt::format("Failed to create cubeb output mixer stream: {}", created), kOpen));
        }
        // The audio thread may call data_callback from here on, so the renderer must be ready
        // before this call.
        const int started = cubeb_stream_start(stream_);
        if (started != CUBEB_OK) {
            // Destroyed and set to null here, so the destructor does not destroy it a second time.
            cubeb_stream_destroy(stream_);
            stream_ = nullptr;
            return std::unexpected(
                make_error(ErrorType::IOError,
                           fmt::format("Failed to start cubeb output mixer stream: {}", started), kOpen));
        }
        return {};
    }

    std::optional<std::uint64_t> latency_frames() override {
        std::uint32_t latency = 0;
        if (cubeb_stream_get_latency(stream_, &latency) != CUBEB_OK) return std::nullopt;
        return latency;
    }

private:
    cubeb* context_;
    cubeb_stream* stream_ = nullptr;
    std::unique_ptr<MixRenderer> renderer_;
    std::uint32_t callback_frames_;
};

class CubebBackend final : public MixerBackend {
public:
    KestrelResult<std::unique_ptr<MixerStream>> open_stream(std::uint32_t rate, std::uint32_t callback_frames,
                                                            std::unique_ptr<MixRenderer> renderer) override {
        cubeb* context = nullptr;
        const int initialized = cubeb_init(&context, nullptr, nullptr);
        if (initialized != CUBEB_OK)
            return std::unexpected(
                make_error(ErrorType::IOError,
                           fmt::format("Failed to initialize cubeb output mixer: {}", initialized), kOpen));
        auto stream = std::make_unique<CubebStream>(context, std::move(renderer), callback_frames);
        if (auto opened = stream->open(rate); !opened) return std::unexpected(opened.error());
        return std::unique_ptr<MixerStream>(std::move(stream));
    }
};

}  // namespace

std::unique_ptr<MixerBackend> make_cubeb_backend() { return std::make_unique<CubebBackend>(); }

}  // namespace kestrel::support::audio
