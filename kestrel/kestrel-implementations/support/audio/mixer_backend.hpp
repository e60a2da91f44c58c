// The seam under the output mixer: a backend opens the one running output stream and calls the
// mixer's render function from its real-time thread. The cubeb backend plays on the default
// output device; tests use a backend whose callback they drive themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kestrel/kestrel-core/error.hpp"

namespace kestrel::support::audio {

// What a stream's data callback runs: fills `frames` interleaved stereo float frames at `out`.
class MixRenderer {
public:
    virtual ~MixRenderer() = default;
    virtual void render(float* out, std::uint64_t frames) noexcept = 0;
};

// A running stream. Destroying it stops the stream and destroys the renderer it owns.
class MixerStream {
public:
    virtual ~MixerStream() = default;
    // The stream's output latency in frames, when the backend can tell (0 counts as unknown).
    virtual std::optional<std::uint64_t> latency_frames() = 0;
};

class MixerBackend {
public:
    virtual ~MixerBackend() = default;
    // Creates and starts a stereo float stream at `rate`, asking for `callback_frames` of latency;
    // the stream owns `renderer` and calls it for every buffer until it is destroyed.
    virtual KestrelResult<std::unique_ptr<MixerStream>> open_stream(
        std::uint32_t rate, std::uint32_t callback_frames, std::unique_ptr<MixRenderer> renderer) = 0;
};

// The backend over cubeb's default output device (stream "kestrel-output-mixer").
std::unique_ptr<MixerBackend> make_cubeb_backend();

}  // namespace kestrel::support::audio
