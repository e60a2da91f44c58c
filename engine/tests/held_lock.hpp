// A shared timeline's lock held by another thread for as long as the holder lives, so a test can
// see what the timeline's users get while someone else reads or writes it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kestrel/kestrel-timeline/timeline.hpp"

namespace velmora::engine::test {

class HeldElsewhere {
public:
    enum class Mode { Read, Write };

    HeldElsewhere(const kestrel::SharedTimeline& timeline, Mode mode) {
        thread_ = std::thread([this, timeline, mode] {
            const auto hold = [this](auto /*guard*/) {
                std::unique_lock<std::mutex> lock(mutex_);
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            };
            if (mode == Mode::Write)
                hold(timeline.write_inner());
            else
                hold(timeline.read_inner());
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }

    ~HeldElsewhere() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread thread_;
};

}  // namespace velmora::engine::test
