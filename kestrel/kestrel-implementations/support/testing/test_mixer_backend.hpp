// A mixer backend for tests: its stream never touches a device; the test runs the data callback
// itself, by hand or on a thread of the backend's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kestrel/kestrel-implementations/support/audio/mixer_backend.hpp"

namespace kestrel::support::audio::testing {

// What the test sees of the backend's streams.
struct TestStreamControl {
    std::mutex mutex;
    MixRenderer* renderer = nullptr;  // the running stream's callback, if one runs
    std::uint32_t rate = 0;
    std::uint32_t callback_frames = 0;
    int streams_opened = 0;
    int streams_closed = 0;
    std::optional<std::uint64_t> latency;  // what the stream reports
    std::optional<KestrelError> fail_next_open;

    bool running() {
        std::lock_guard lock(mutex);
        return renderer != nullptr;
    }
    // Runs one callback of `frames` frames into `out` (2 × frames floats); false when no stream runs.
    bool render_into(float* out, std::uint64_t frames);
    // Runs one callback and answers its interleaved output (empty when no stream runs).
    std::vector<float> render(std::uint64_t frames);
};

class TestMixerBackend final : public MixerBackend {
public:
    explicit TestMixerBackend(std::shared_ptr<TestStreamControl> control) : control_(std::move(control)) {}
    KestrelResult<std::unique_ptr<MixerStream>> open_stream(std::uint32_t rate, std::uint32_t callback_frames,
                                                            std::unique_ptr<MixRenderer> renderer) override;

private:
    std::shared_ptr<TestStreamControl> control_;
};

// Runs callbacks of `frames` frames on its own thread until destroyed.
class CallbackThread {
public:
    CallbackThread(std::shared_ptr<TestStreamControl> control, std::uint64_t frames);
    ~CallbackThread();
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kestrel::support::audio::testing
