// Multi-producer channels and one-shot reply channels. Senders may be used from any thread;
// a receiver belongs to one reader at a time (a thread blocking in `recv`, or a UI-thread
// reader started with `App::spawn_receiver`).
//
// Disconnection works both ways: once the receiver is gone every send fails and hands the
// value back; once every sender is gone the receiver drains what is queued and then sees the
// end (`recv` gives nothing, `try_recv` gives Disconnected).
//
// The UI thread never blocks in `send` on a bounded channel that a UI-thread reader drains
// (it would wait for itself); it uses `try_send` there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace velmora::gui {

// A send on a channel whose receiver is gone; carries the value back.
template <class T>
struct SendError {
    T value;
    std::string display() const { return "sending on a closed channel"; }
};

template <class T>
struct TrySendError {
    enum class Kind { Full, Disconnected };
    Kind kind;
    T value;
    bool is_full() const { return kind == Kind::Full; }
    bool is_disconnected() const { return kind == Kind::Disconnected; }
    std::string display() const {
        return kind == Kind::Full ? "sending on a full channel" : "sending on a closed channel";
    }
};

struct TryRecvError {
    enum class Kind { Empty, Disconnected };
    Kind kind;
    bool is_empty() const { return kind == Kind::Empty; }
    bool is_disconnected() const { return kind == Kind::Disconnected; }
    std::string display() const {
        return kind == Kind::Empty ? "receiving on an empty channel" : "receiving on a closed channel";
    }
};

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class V, class F>
struct ChannelReader;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;         // guarded by mutex
    std::size_t capacity = 0;    // 0: unbounded; set once when the channel is made
    std::size_t senders = 1;     // guarded by mutex
    bool receiver_alive = true;  // guarded by mutex
    // Set while a UI-thread reader owns the receiver: called (under the lock) when a value
    // arrives or the last sender leaves, at most once until the reader finds the queue empty.
    std::function<void()> waker;  // guarded by mutex
    bool wake_posted = false;     // guarded by mutex

    void wake_locked() {
        if (waker && !wake_posted) {
            wake_posted = true;
            waker();
        }
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) *this = Sender(other);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value. On a bounded channel this blocks while the channel is full and the
    // receiver is still there. Fails, handing the value back, when the receiver is gone.
    std::expected<void, SendError<T>> send(T value) {
        if (!state_) invariant_broken("a channel sender is used after it was moved from");
        std::unique_lock lock(state_->mutex);
        if (state_->capacity != 0) {
            state_->writable.wait(
                lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
        }
        if (!state_->receiver_alive) return std::unexpected(SendError<T>{std::move(value)});
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        state_->wake_locked();
        return {};
    }

    // Queues the value without waiting: fails with Full (bounded channel at capacity) or
    // Disconnected (receiver gone), handing the value back.
    std::expected<void, TrySendError<T>> try_send(T value) {
        if (!state_) invariant_broken("a channel sender is used after it was moved from");
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::Disconnected, std::move(value)});
        }
        if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) {
            return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::Full, std::move(value)});
        }
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        state_->wake_locked();
        return {};
    }

    // True when the receiver is gone, so every send will fail.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> detail::make_channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->readable.notify_all();
                state_->wake_locked();
            }
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for the next value. Gives nothing once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        if (!state_) invariant_broken("a channel receiver is used after it was moved from");
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        return pop_locked();
    }

    // Waits for the next value until `deadline`: Empty when the time ran out first,
    // Disconnected once every sender is gone and the queue is empty.
    template <class Clock, class Duration>
    std::expected<T, TryRecvError> recv_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        if (!state_) invariant_broken("a channel receiver is used after it was moved from");
        std::unique_lock lock(state_->mutex);
        const bool ready = state_->readable.wait_until(
            lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!ready) return std::unexpected(TryRecvError{TryRecvError::Kind::Empty});
        if (state_->queue.empty()) return std::unexpected(TryRecvError{TryRecvError::Kind::Disconnected});
        return pop_locked();
    }

    std::expected<T, TryRecvError> try_recv() {
        if (!state_) invariant_broken("a channel receiver is used after it was moved from");
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) {
            return std::unexpected(TryRecvError{state_->senders == 0 ? TryRecvError::Kind::Disconnected
                                                                     : TryRecvError::Kind::Empty});
        }
        return pop_locked();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> detail::make_channel(std::size_t capacity);
    template <class V, class F>
    friend struct detail::ChannelReader;

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    T pop_locked() {
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        if (state_->capacity != 0) state_->writable.notify_one();
        return value;
    }

    // For UI-thread readers. Installs the waker; true when something (a value or the end) is
    // already waiting, in which case the caller must schedule a read itself.
    bool set_waker(std::function<void()> waker) {
        std::lock_guard lock(state_->mutex);
        state_->waker = std::move(waker);
        state_->wake_posted = !state_->queue.empty() || state_->senders == 0;
        return state_->wake_posted;
    }

    // try_recv that re-arms the waker when it finds nothing to read.
    std::expected<T, TryRecvError> poll() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) {
            if (state_->senders == 0) return std::unexpected(TryRecvError{TryRecvError::Kind::Disconnected});
            state_->wake_posted = false;
            return std::unexpected(TryRecvError{TryRecvError::Kind::Empty});
        }
        return pop_locked();
    }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->waker = nullptr;
            dropped.swap(state_->queue);
            state_->writable.notify_all();
        }
        state_.reset();
        // `dropped` goes here, outside the lock.
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

namespace detail {
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}
}  // namespace detail

// An unbounded multi-producer channel: `send` never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    return detail::make_channel<T>(0);
}

// A multi-producer channel holding at most `capacity` values (at least one): `send` waits
// while it is full, `try_send` fails with Full.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    if (capacity == 0) invariant_broken("a bounded channel holds at least one value");
    return detail::make_channel<T>(capacity);
}

// ---- one-shot reply channel ----

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {
template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;      // guarded by mutex
    bool sender_alive = true;    // guarded by mutex
    bool receiver_alive = true;  // guarded by mutex
};
}  // namespace detail

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Hands the one reply over; fails, handing it back, when the receiver is gone. A sender
    // sends once: it is spent afterwards.
    std::expected<void, SendError<T>> send(T value) {
        if (!state_) invariant_broken("a one-shot sender sends once");
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) return std::unexpected(SendError<T>{std::move(value)});
        state->value.emplace(std::move(value));
        state->ready.notify_all();
        return {};
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
        state_->ready.notify_all();
        // state_ is reset by the caller's move or the destructor's end
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotReceiver() { close(); }

    // Waits for the reply. Gives nothing when the sender went away without sending.
    std::optional<T> recv() {
        if (!state_) invariant_broken("a one-shot receiver is used after it was moved from");
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->value.has_value() || !state_->sender_alive; });
        return take_locked();
    }

    std::expected<T, TryRecvError> try_recv() {
        if (!state_) invariant_broken("a one-shot receiver is used after it was moved from");
        std::lock_guard lock(state_->mutex);
        if (state_->value) return *take_locked();
        return std::unexpected(TryRecvError{state_->sender_alive ? TryRecvError::Kind::Empty
                                                                 : TryRecvError::Kind::Disconnected});
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

    std::optional<T> take_locked() {
        std::optional<T> out = std::move(state_->value);
        state_->value.reset();
        return out;
    }

    void close() {
        if (!state_) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped = std::move(state_->value);
            state_->value.reset();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

// A single-use reply channel: one value from one sender to one receiver.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace velmora::gui
