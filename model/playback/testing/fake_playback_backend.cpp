#include "model/playback/testing/fake_playback_backend.hpp"

#include "model/playback/snapshot.hpp"

namespace velmora::playback::testing {

std::expected<void, std::string> FakePlaybackBackend::send(PlaybackCommand command) {
    if (shut_down_) return std::unexpected(std::string("the engine has stopped"));
    if (failure_) {
        std::string text = std::move(*failure_);
        failure_.reset();
        return std::unexpected(std::move(text));
    }
    if (const auto* s = command.as<PlaybackCommand::Snapshot>())
        (void)hold_.offer_snapshot(s->snapshot->revision);
    if (const auto* m = command.as<PlaybackCommand::Mix>()) (void)hold_.offer_mix(m->mix->revision);
    if (command.as<PlaybackCommand::Shutdown>()) shut_down_ = true;
    commands_.push_back(std::move(command));
    return {};
}

PlaybackState FakePlaybackBackend::latest() const {
    std::shared_lock lock(latest_mutex_);
    return latest_;
}

gui::Receiver<PlaybackState> FakePlaybackBackend::subscribe() { return states_.subscribe(); }

void FakePlaybackBackend::queue_only(PlaybackState state) { states_.send(std::move(state)); }

void FakePlaybackBackend::publish(PlaybackState state) {
    {
        std::unique_lock lock(latest_mutex_);
        latest_ = state;
    }
    states_.send(std::move(state));
}

std::vector<std::string> FakePlaybackBackend::log() const {
    std::vector<std::string> out;
    for (const auto& c : commands_) {
        std::string line(c.name());
        if (const auto* l = c.as<PlaybackCommand::Locate>()) line += " " + std::to_string(l->position);
        if (const auto* s = c.as<PlaybackCommand::Snapshot>())
            line += " " + std::to_string(s->snapshot->revision);
        if (const auto* m = c.as<PlaybackCommand::Mix>()) line += " " + std::to_string(m->mix->revision);
        if (const auto* m = c.as<PlaybackCommand::Monitoring>()) {
            line += m->track ? " " + std::to_string(*m->track) : std::string(" none");
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace velmora::playback::testing
