/*
 * Implements a mixer stream with no device behind it: opening one publishes the renderer's raw
 * pointer in a shared control block, and the test pulls audio through that block. The stream owns
 * the renderer, and the control block borrows it from the stream's construction to its
 * destruction. The control's mutex is held for a whole render, so a stream being destroyed waits
 * for a running callback, and later callbacks find null.
 */
#include "kestrel/kestrel-implementations/support/testing/test_mixer_backend.hpp"

namespace kestrel::support::audio::testing {
namespace {

class TestStream final : public MixerStream {
public:
    TestStream(std::shared_ptr<TestStreamControl> control, std::unique_ptr<MixRenderer> renderer)
        : control_(std::move(control)), renderer_(std::move(renderer)) {
        std::lock_guard lock(control_->mutex);
        control_->renderer = renderer_.get();
        ++control_->streams_opened;
    }
    ~TestStream() override {
        std::lock_guard lock(control_->mutex);
        control_->renderer = nullptr;
        ++control_->streams_closed;
    }
    TestStream(const TestStream&) = delete;
    TestStream& operator=(const TestStream&) = delete;

    std::optional<std::uint64_t> latency_frames() override {
        std::lock_guard lock(control_->mutex);
        return control_->latency;
    }

private:
    std::shared_ptr<TestStreamControl> control_;
    std::unique_ptr<MixRenderer> renderer_;
};

}  // namespace

bool TestStreamControl::render_into(float* out, std::uint64_t frames) {
    std::lock_guard lock(mutex);
    if (renderer == nullptr) return false;
    renderer->render(out, frames);
    return true;
}

std::vector<float> TestStreamControl::render(std::uint64_t frames) {
    // Samples the renderer leaves unwritten keep the 1234.0 fill and so stand out in the result.
    std::vector<float> out(frames * 2, 1234.0f);
    if (!render_into(out.data(), frames)) return {};
    return out;
}

KestrelResult<std::unique_ptr<MixerStream>> TestMixerBackend::open_stream(
    std::uint32_t rate, std::uint32_t callback_frames, std::unique_ptr<MixRenderer> renderer) {
    {
        // The lock ends with this block because the TestStream constructor below takes the same
        // non-recursive mutex.
        std::lock_guard lock(control_->mutex);
        if (control_->fail_next_open) {
            KestrelError error = *control_->fail_next_open;
            control_->fail_next_open.reset();
            return std::unexpected(std::move(error));
        }
        control_->rate = rate;
        control_->callback_frames = callback_frames;
    }
    return std::unique_ptr<MixerStream>(std::make_unique<TestStream>(control_, std::move(renderer)));
}

CallbackThread::CallbackThread(std::shared_ptr<TestStreamControl> control, std::uint64_t frames)
    : thread_([this, control = std::move(control), frames] {
          // stop_ is declared before thread_, so it is initialised by the time this loop reads it.
          std::vector<float> out(frames * 2);
          while (!stop_.load(std::memory_order_acquire)) {
              control->render_into(out.data(), frames);
              std::this_thread::yield();
          }
      }) {}

CallbackThread::~CallbackThread() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
}

}  // namespace kestrel::support::audio::testing
