// A playback backend for tests of the MIDI input: it keeps the live events sent
// to it, from any thread, and lets a test wait until a number have arrived.
// Each event is written as a short line:
//   "on src=1 key=0x13c ch=3 pitch=60 vel=65535"   a note-on
//   "off src=1 key=0x13c vel=0"                    a note-off
//   "other src=1 b0 4a 40"                         any other message
// with the source in hexadecimal above 0xFFFF ("src=0xfffffffd").
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/playback/playback.hpp"

namespace velmora::engine::testing {

std::string describe(const live::LiveEvent& event);

class RecordingBackend final : public playback::PlaybackBackend {
public:
    std::expected<void, std::string> send(playback::PlaybackCommand command) override;
    gui::Receiver<playback::PlaybackState> subscribe() override;
    playback::PlaybackState latest() const override { return {}; }
    std::vector<plugins::PluginFormat> hosts() const override { return {}; }
    std::vector<routing::ChannelLayout> layouts() const override { return {}; }
    std::shared_ptr<playback::OutputMonitor> monitor() const override { return nullptr; }
    std::expected<void, std::string> dump_graph(const std::string&) const override { return {}; }
    std::expected<void, std::string> dump_timeline_document(const std::string&) const override { return {}; }

    // Prefixes each line, for instance with the time of a manual clock.
    void set_stamp(std::function<std::string()> stamp);
    // The next `count` sends fail (their lines are still written, marked " (refused)").
    void refuse_next(std::size_t count);

    std::vector<std::string> lines() const;
    // Waits (up to ten seconds) until at least `count` lines are written; the lines.
    std::vector<std::string> wait_for(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable written_;
    std::vector<std::string> lines_;  // guarded by mutex_
    std::function<std::string()> stamp_;
    std::size_t refusals_ = 0;  // guarded by mutex_
};

}  // namespace velmora::engine::testing
