// An in-process playback backend for tests: it logs every command it accepts,
// fails sends on request, and publishes whatever states the test gives it.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/playback/playback.hpp"
#include "model/routing/event_queue.hpp"

namespace velmora::playback::testing {

// What touches the state queue, builds the fake or copies its records is defined in the source
// file, so their templates are compiled there once, not in every file that includes this header.
class FakePlaybackBackend final : public PlaybackBackend {
public:
    FakePlaybackBackend();
    ~FakePlaybackBackend() override;

    std::expected<void, std::string> send(PlaybackCommand command) override;
    gui::Receiver<PlaybackState> subscribe() override;
    PlaybackState latest() const override;
    std::vector<plugins::PluginFormat> hosts() const override;
    std::vector<routing::ChannelLayout> layouts() const override;
    std::shared_ptr<OutputMonitor> monitor() const override;
    std::expected<void, std::string> dump_graph(const std::string&) const override;
    std::expected<void, std::string> dump_timeline_document(const std::string&) const override;

    // Test controls.
    // Makes `latest` answer this state and queues it for the subscribers.
    void publish(PlaybackState state);
    // Queues a state for the subscribers without changing `latest`.
    void queue_only(PlaybackState state);
    // The next send fails with this text (once).
    void fail_next_send(std::string text) { failure_ = std::move(text); }
    void set_hosts(std::vector<plugins::PluginFormat> formats);
    void set_layouts(std::vector<routing::ChannelLayout> layouts);

    // Accepted commands, in order.
    const std::vector<PlaybackCommand>& commands() const { return commands_; }
    // The accepted commands' names, with Locate's position ("Locate 48000") and a
    // snapshot's or mix's revision ("Snapshot 3", "Mix 4").
    std::vector<std::string> log() const;
    void clear_log();
    // What the engine worker holds after the accepted snapshots and mixes.
    const RevisionHold& hold() const { return hold_; }

private:
    routing::SubscriberQueue<PlaybackState> states_;
    mutable std::shared_mutex latest_mutex_;
    PlaybackState latest_;
    std::optional<std::string> failure_;
    bool shut_down_ = false;
    std::vector<PlaybackCommand> commands_;
    RevisionHold hold_;
    std::vector<plugins::PluginFormat> hosts_;     // VST3 until a test sets others
    std::vector<routing::ChannelLayout> layouts_;  // stereo until a test sets others
};

}  // namespace velmora::playback::testing
