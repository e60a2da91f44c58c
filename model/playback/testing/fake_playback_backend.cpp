/*
 * Stands in for the engine: send records commands and feeds snapshot and mix revisions to the
 * hold, while publish and queue_only drive the state side by hand. The two sides are not linked,
 * so an accepted Play changes no state until the test publishes one.
 */
#include "model/playback/testing/fake_playback_backend.hpp"

#include "model/playback/snapshot.hpp"

namespace velmora::playback::testing {

FakePlaybackBackend::FakePlaybackBackend()
    : hosts_{plugins::PluginFormat::Vst3}, layouts_{routing::ChannelLayout::stereo()} {}

FakePlaybackBackend::~FakePlaybackBackend() = default;

std::vector<plugins::PluginFormat> FakePlaybackBackend::hosts() const { return hosts_; }

std::vector<routing::ChannelLayout> FakePlaybackBackend::layouts() const { return layouts_; }

// There is no sound to tap, so callers get a null pointer and must check for it.
std::shared_ptr<OutputMonitor> FakePlaybackBackend::monitor() const { return nullptr; }

std::expected<void, std::string> FakePlaybackBackend::dump_graph(const std::string&) const {
    return std::unexpected(std::string("this build has no graph drawing"));
}

std::expected<void, std::string> FakePlaybackBackend::dump_timeline_document(const std::string&) const {
    return std::unexpected(std::string("this build has no timeline document"));
}

void FakePlaybackBackend::set_hosts(std::vector<plugins::PluginFormat> formats) {
    hosts_ = std::move(formats);
}

void FakePlaybackBackend::set_layouts(std::vector<routing::ChannelLayout> layouts) {
    layouts_ = std::move(layouts);
}

// Only the log is emptied; the hold, the shutdown flag and a pending failure stay.
void FakePlaybackBackend::clear_log() { commands_.clear(); }

// A refused command leaves no trace in the log or the hold. The shutdown test comes first, so a
// failure set by fail_next_send is not used up after a shutdown.
std::expected<void, std::string> FakePlaybackBackend::send(PlaybackCommand command) {
    if (shut_down_) return std::unexpected(std::string("the engine has stopped"));
    if (failure_) {
        std::string text = std::move(*failure_);
        failure_.reset();
        return std::unexpected(std::move(text));
    }
    // Must run before the command is moved into the log, and needs a non-null payload. A stale
    // revision is still logged: after Snapshot 3 and Snapshot 2 the log has both and the hold
    // keeps 3.
    if (const auto* s = command.as<PlaybackCommand::Snapshot>())
        (void)hold_.offer_snapshot(s->snapshot->revision);
    if (const auto* m = command.as<PlaybackCommand::Mix>()) (void)hold_.offer_mix(m->mix->revision);
    // The Shutdown itself is accepted and logged; the sends after it fail.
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

// latest_ is set before the state is queued, so a subscriber that receives it does not find an
// older one through latest. The lock is released before the send.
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
            // Gives "Monitoring 7" for track 7 and "Monitoring none" without a track.
            line += m->track ? " " + std::to_string(*m->track) : std::string(" none");
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace velmora::playback::testing
