// A queue of events for one subscriber at a time, safe to use from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "gui/core/channel.hpp"

namespace velmora::routing {

// One queue of events shared by every subscriber: each event is taken by
// exactly one of them. An event goes to the oldest subscriber whose receiver
// is still open, so a later subscriber never takes events from an earlier one
// that is still reading; events sent while nobody listens wait for the next
// subscriber (with `Backlog::Keep`) or are dropped (with `Backlog::Drop`, for
// values where only the newest matters). Safe to use from any thread.
enum class Backlog : bool { Keep, Drop };

template <class T>
class SubscriberQueue {
public:
    SubscriberQueue() = default;
    explicit SubscriberQueue(Backlog backlog) : backlog_mode_(backlog) {}

    gui::Receiver<T> subscribe() {
        auto [tx, rx] = gui::channel<T>();
        std::lock_guard lock(mutex_);
        while (!backlog_.empty()) {
            (void)tx.send(std::move(backlog_.front()));
            backlog_.pop_front();
        }
        senders_.push_back(std::move(tx));
        return std::move(rx);
    }

    void send(T value) {
        std::lock_guard lock(mutex_);
        while (!senders_.empty()) {
            auto sent = senders_.front().send(std::move(value));
            if (sent) return;
            value = std::move(sent.error().value);
            senders_.erase(senders_.begin());
        }
        if (backlog_mode_ == Backlog::Keep) backlog_.push_back(std::move(value));
    }

    // Values waiting for the next subscriber.
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return backlog_.size();
    }

private:
    Backlog backlog_mode_ = Backlog::Keep;
    std::mutex mutex_;
    std::vector<gui::Sender<T>> senders_;  // guarded by mutex_
    std::deque<T> backlog_;                // guarded by mutex_
};

}  // namespace velmora::routing
