// What the device tests share (test-only): the process's PulseAudio null sink, and an engine
// backend that plays a session's own translation.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/playback/playback.hpp"
#include "model/session/session.hpp"

namespace velmora::ui::device {

// The process's server, started once: the engine's output stream stays on the server it first
// opened. Empty, or the reason to skip when it cannot start.
const std::optional<std::string>& sink_refusal();

// The engine backend, sent the session's own translation whenever the transport sends a
// snapshot: the harness's transport reads a stand-in session that has no clips to play.
class PlayingTheSession final : public playback::PlaybackBackend {
public:
    PlayingTheSession(std::shared_ptr<playback::PlaybackBackend> engine, const Session& session);

    std::expected<void, std::string> send(playback::PlaybackCommand command) override;
    gui::Receiver<playback::PlaybackState> subscribe() override { return engine_->subscribe(); }
    playback::PlaybackState latest() const override { return engine_->latest(); }
    std::vector<plugins::PluginFormat> hosts() const override { return engine_->hosts(); }
    std::vector<routing::ChannelLayout> layouts() const override { return engine_->layouts(); }
    std::shared_ptr<playback::OutputMonitor> monitor() const override { return engine_->monitor(); }
    std::expected<void, std::string> dump_graph(const std::string& path) const override {
        return engine_->dump_graph(path);
    }
    std::expected<void, std::string> dump_timeline_document(const std::string& path) const override {
        return engine_->dump_timeline_document(path);
    }

private:
    std::shared_ptr<playback::PlaybackBackend> engine_;
    playback::PlaybackSnapshot snapshot_;
};

}  // namespace velmora::ui::device
