// An unbounded channel between the desktop player tests' pipeline and their output-loop thread: a
// sender whose send answers false once the receiver has gone, and a receiver that waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrel::desktop_player::test {

template <class T>
class TestChannel {
public:
    struct Sender {
        std::shared_ptr<TestChannel> channel;
        // False when the receiver has gone.
        bool send(T item) { return channel->push(std::move(item)); }
    };

    static std::shared_ptr<TestChannel> make() { return std::make_shared<TestChannel>(); }

    bool push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_all();
        return true;
    }
    // The next item, waiting for it; nothing once the senders are done and all was taken.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || senders_done_; });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    void close_senders() {
        {
            std::lock_guard lock(mutex_);
            senders_done_ = true;
        }
        ready_.notify_all();
    }
    void drop_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool senders_done_ = false;
    bool receiver_gone_ = false;
};

}  // namespace kestrel::desktop_player::test
