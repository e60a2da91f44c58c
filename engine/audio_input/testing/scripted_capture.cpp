/*
 * Plays the part of an audio system from state that a test sets up. The contexts and streams it
 * hands out keep little of their own: they share ownership of the ScriptedCapture and work on its
 * fields under its one mutex. Opening a stream adds an entry to open_, starting and stopping flip
 * the entry's flag, and destroying the stream removes it. deliver and report_error look up an
 * entry and call its callbacks directly on the test's thread, while wait_open sleeps on changed_
 * until a started entry appears.
 */
#include "engine/audio_input/testing/scripted_capture.hpp"

#include <algorithm>

namespace velmora::engine::audio_input::testing {

class ScriptedCapture::Stream final : public CaptureStream {
public:
    explicit Stream(std::shared_ptr<ScriptedCapture> owner) : owner_(std::move(owner)) {}
    // Taking the mutex makes destruction wait for a deliver or report_error in progress, so once
    // this returns the stream's callbacks are no longer called.
    ~Stream() override {
        std::lock_guard lock(owner_->mutex_);
        std::erase_if(owner_->open_, [&](const Open& o) { return o.stream == this; });
        owner_->changed_.notify_all();
    }
    std::expected<void, std::string> start() override {
        std::lock_guard lock(owner_->mutex_);
        // A scripted failure leaves the entry in open_ but not started: open_streams still counts
        // it until the stream is destroyed.
        if (owner_->start_failure_) return std::unexpected(*owner_->start_failure_);
        for (auto& o : owner_->open_)
            if (o.stream == this) o.started = true;
        owner_->changed_.notify_all();
        return {};
    }
    // The entry stays listed until destruction. Nobody is woken, as wait_open waits only for
    // started streams.
    void stop() override {
        std::lock_guard lock(owner_->mutex_);
        for (auto& o : owner_->open_)
            if (o.stream == this) o.started = false;
    }

private:
    std::shared_ptr<ScriptedCapture> owner_;
};

class ScriptedCapture::Context final : public CaptureContext {
public:
    explicit Context(std::shared_ptr<ScriptedCapture> owner) : owner_(std::move(owner)) {}

    std::expected<std::vector<CaptureDevice>, std::string> input_devices() override {
        std::lock_guard lock(owner_->mutex_);
        if (owner_->enumeration_failure_) return std::unexpected(*owner_->enumeration_failure_);
        return owner_->devices_;
    }

    std::expected<std::unique_ptr<CaptureStream>, std::string> open_input(
        const std::optional<std::string>& device_id, const CaptureStreamParams& params,
        CaptureCallbacks& callbacks) override {
        std::lock_guard lock(owner_->mutex_);
        // Recorded before the failure check, so openings() also shows refused attempts.
        owner_->openings_.push_back(Opening{device_id, params});
        if (owner_->open_failure_) return std::unexpected(*owner_->open_failure_);
        auto stream = std::make_unique<Stream>(owner_);
        // Keeps a bare pointer to callbacks, which must stay valid until the stream is destroyed.
        // The entry begins as not started.
        owner_->open_.push_back(Open{stream.get(), device_id, params.channels, &callbacks, false});
        return stream;
    }

private:
    std::shared_ptr<ScriptedCapture> owner_;
};

std::expected<std::unique_ptr<CaptureContext>, std::string> ScriptedCapture::create_context(
    std::string_view name) {
    std::lock_guard lock(mutex_);
    // Names of failed creations are recorded too.
    context_names_.emplace_back(name);
    if (context_failure_) return std::unexpected(*context_failure_);
    // shared_from_this needs the ScriptedCapture to be owned by a shared_ptr already; otherwise it
    // throws bad_weak_ptr.
    return std::make_unique<Context>(shared_from_this());
}

// Shows in the next input_devices call; streams already open are not touched.
void ScriptedCapture::set_devices(std::vector<CaptureDevice> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void ScriptedCapture::fail_context(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    context_failure_ = std::move(text);
}

void ScriptedCapture::fail_enumeration(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    enumeration_failure_ = std::move(text);
}

void ScriptedCapture::fail_open(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(text);
}

void ScriptedCapture::fail_start(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    start_failure_ = std::move(text);
}

// Feeds the first started stream whose device_id matches; an opened but unstarted one is passed
// over. The callback runs with mutex_ held, so it must not call back into this object or destroy a
// stream.
bool ScriptedCapture::deliver(const std::optional<std::string>& device_id,
                              std::span<const float> interleaved) {
    std::lock_guard lock(mutex_);
    for (const auto& o : open_) {
        if (o.device_id != device_id || !o.started) continue;
        // Converts samples to frames: 960 samples on 2 channels give 480. A leftover part of a
        // frame is not counted, and max avoids dividing by zero channels.
        o.callbacks->on_data(interleaved.data(), interleaved.size() / std::max<std::uint16_t>(o.channels, 1));
        return true;
    }
    return false;
}

// Unlike deliver, this also reaches a stream that has not been started. The callback runs under
// the mutex here as well.
bool ScriptedCapture::report_error(const std::optional<std::string>& device_id) {
    std::lock_guard lock(mutex_);
    for (const auto& o : open_) {
        if (o.device_id != device_id) continue;
        o.callbacks->on_error();
        return true;
    }
    return false;
}

bool ScriptedCapture::wait_open(const std::optional<std::string>& device_id,
                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a stream that has already started returns true
    // at once.
    return changed_.wait_for(lock, timeout, [&] {
        return std::ranges::any_of(open_,
                                   [&](const Open& o) { return o.device_id == device_id && o.started; });
    });
}

std::vector<ScriptedCapture::Opening> ScriptedCapture::openings() const {
    std::lock_guard lock(mutex_);
    return openings_;
}

std::size_t ScriptedCapture::open_streams() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

std::vector<std::string> ScriptedCapture::context_names() const {
    std::lock_guard lock(mutex_);
    return context_names_;
}

}  // namespace velmora::engine::audio_input::testing
