/*
 * Keeps one null sink per process and remembers whether it started, so that tests can ask for it
 * first and skip when it is refused. The backend wrapper passes commands on to the engine, putting
 * a copy of the session's snapshot, taken at construction, in place of the one each snapshot
 * command carries.
 */
#include "app/ui/tests_device/device_rig.hpp"

#include <utility>
#include <variant>

#include "base/testing/system_fixtures/null_sink.hpp"

namespace velmora::ui::device {

const std::optional<std::string>& sink_refusal() {
    static std::unique_ptr<velmora::testing::NullSinkServer> server;  // stopped when the process ends
    static const std::optional<std::string> refusal = []() -> std::optional<std::string> {
        auto started = velmora::testing::NullSinkServer::start({.name = "velmora_arrangement",
                                                                .rate = 48000,
                                                                .channels = 2,
                                                                .description = "Velmora test sink"});
        if (!started) return "no null sink: " + started.error();
        // The static takes ownership; left in the local, the server would be destroyed as this
        // lambda returns.
        server = std::move(*started);
        return std::nullopt;
    }();
    return refusal;
}

PlayingTheSession::PlayingTheSession(std::shared_ptr<playback::PlaybackBackend> engine,
                                     const Session& session)
    : engine_(std::move(engine)), snapshot_(session.playback_snapshot()) {}

std::expected<void, std::string> PlayingTheSession::send(playback::PlaybackCommand command) {
    if (auto* sent = std::get_if<playback::PlaybackCommand::Snapshot>(&command.value)) {
        auto ours = std::make_shared<playback::PlaybackSnapshot>(snapshot_);
        // The sender's revision stays on the replaced content, so the engine sees the numbering
        // the sender used.
        ours->revision = sent->snapshot->revision;
        sent->snapshot = std::move(ours);
    }
    return engine_->send(std::move(command));
}

}  // namespace velmora::ui::device
