/*
 * Plays the part of the engine and its graphs in tests, without rendering a session.
 * ScriptedEngine::realize records each snapshot and either refuses it or hands out a
 * ScriptedGraph, whose play_interactive loop polls the given ports, moves a pretend transport and
 * feeds a constant signal to the tap. What the objects receive is kept in lists behind a mutex and
 * read back as copies, so a test can look at them while the loop runs on another thread.
 */
#include "engine/testing/scripted_engine.hpp"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine::testing {

// Blocks until the input asks to close or the poll limit is reached. Pause and Stop only change
// the play state; they do not end the loop.
std::expected<void, std::string> ScriptedGraph::play_interactive(const PlayerPorts& ports,
                                                                 std::shared_ptr<kestrel::OutputTap> tap) {
    // Like the real transport, it counts its own position in audio samples and shows the
    // presentation position in video frames.
    constexpr kestrel::Timebase samples{1, 48000};
    // One second is 48,000 samples or 24 frames, so a block of 480 samples moves the shown
    // position by 0.24 of a frame.
    constexpr kestrel::Timebase frames{1, 24};
    kestrel::TransportState state;
    state.raw_position = kestrel::Timestamp{0.0, samples};
    state.play_state = kestrel::PlayState::Paused;
    if (tap) tap->on_session_open({.sample_rate = 48000, .channel_count = 2});
    for (int poll = 0;; ++poll) {
        // Counted from the start of this call, not from a Skim: with seek_polls at 3, the polls 0,
        // 1 and 2 report a pending seek.
        state.seek_pending = poll < seek_polls.load();
        state.position = state.raw_position.convert_to_timebase(frames);
        auto commands = ports.commands->get_transport_commands(state);
        ++polls;
        // Commands take effect in their order, so the last play state of a batch wins. Skim moves
        // the position and leaves the play state alone; other kinds are recorded without effect.
        for (const auto& command : commands) {
            if (std::holds_alternative<kestrel::TransportCommand::PlayWithSpeed>(command.command))
                state.play_state = kestrel::PlayState::Playing;
            else if (std::holds_alternative<kestrel::TransportCommand::Pause>(command.command))
                state.play_state = kestrel::PlayState::Paused;
            else if (std::holds_alternative<kestrel::TransportCommand::Stop>(command.command))
                state.play_state = kestrel::PlayState::Stopped;
            else if (const auto* skim = std::get_if<kestrel::TransportCommand::Skim>(&command.command))
                state.raw_position = skim->time.convert_to_timebase(samples);
        }
        {
            // The lock covers the recording only; the calls into ports and tap are made without
            // it, so they cannot block a test that reads the lists.
            std::lock_guard lock(mutex_);
            commands_.insert(commands_.end(), commands.begin(), commands.end());
        }
        playing_now = state.play_state == kestrel::PlayState::Playing;
        if (state.play_state == kestrel::PlayState::Playing) {
            // Each round advances 10 ms of audio but sleeps about 1 ms, so the pretend transport
            // runs faster than real time. The new position is shown at the next poll.
            state.raw_position.samples += 480;
            if (tap) {
                // 480 stereo frames are 960 floats, or 3,840 bytes; the tap takes raw bytes, hence
                // the copy.
                const std::vector<float> block(2 * 480, 0.5f);
                std::vector<std::uint8_t> bytes(block.size() * sizeof(float));
                std::memcpy(bytes.data(), block.data(), bytes.size());
                tap->on_audio_rendered(bytes);
            }
        }
        if (ports.input->get_input_event().close_requested) break;
        // Zero means no limit. Since poll counts from 0, a limit of 1 ends the loop after the
        // first round.
        if (return_after_polls > 0 && poll + 1 >= return_after_polls) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    playing_now = false;
    // A scripted failure shows only once the loop has ended, whichever way it ended.
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

MixWrite ScriptedGraph::apply_mix(const playback::PlaybackSnapshot&, const playback::MixSnapshot& mix,
                                  const playback::MixSnapshot*) {
    // The scripted outcome is used up by one call; later calls get the kind with the value 0 until
    // a test sets another.
    const auto kind = static_cast<MixWrite::Kind>(next_mix_outcome.exchange(0));
    if (kind == MixWrite::Kind::Applied) {
        // Only applied mixes are recorded, so a refused one leaves no trace in mixes().
        std::lock_guard lock(mutex_);
        mixes_.push_back(mix.revision);
    }
    return MixWrite{kind, kind == MixWrite::Kind::Refused ? "a send was added" : ""};
}

std::expected<void, std::string> ScriptedGraph::write_graph(const std::string&) const { return {}; }

std::expected<std::string, std::string> ScriptedGraph::timeline_document() const {
    return "{\n  \"revision\": " + std::to_string(revision_) + "\n}\n";
}

std::expected<std::uint64_t, std::string> ScriptedGraph::push_live_note(const kestrel::Uuid&,
                                                                        const kestrel::LiveNoteEvent& event) {
    // Note and token are handled under one lock, so tokens rise in the order in which the notes
    // are stored.
    std::lock_guard lock(mutex_);
    notes_.push_back(event);
    return ++next_token_;
}

std::expected<bool, std::string> ScriptedGraph::live_note_consumed(std::uint64_t) {
    // Each query uses up one scripted refusal, whatever its token: with a count of 2 the answers
    // are false, false, true.
    if (unconsumed_queries.load() > 0) {
        --unconsumed_queries;
        return false;
    }
    return true;
}

std::vector<kestrel::TransportCommand> ScriptedGraph::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<kestrel::LiveNoteEvent> ScriptedGraph::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

std::vector<std::uint64_t> ScriptedGraph::mixes() const {
    std::lock_guard lock(mutex_);
    return mixes_;
}

std::expected<Realization, Refusal> ScriptedEngine::realize(const playback::PlaybackSnapshot& snapshot) {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal check, so realized() also holds refused snapshots while graphs()
    // does not; the two lists need not line up by index.
    realized_.push_back(snapshot);
    // A refusal belongs to a revision and is not used up: every later attempt with that revision
    // is refused too.
    if (auto refused = refused_.find(snapshot.revision); refused != refused_.end())
        return std::unexpected(Refusal{refused->second});
    auto graph = std::make_shared<ScriptedGraph>(snapshot.revision);
    // The settings are copied now, so changing them on the engine later affects new graphs only.
    graph->failure = player_failure;
    graph->return_after_polls = player_polls;
    graphs_.push_back(graph);
    return Realization{graph, std::make_shared<const std::vector<std::string>>(warnings)};
}

playback::PlaybackSnapshot ScriptedEngine::snapshot_with_mix(const playback::PlaybackSnapshot& snapshot,
                                                             const playback::MixSnapshot& mix) {
    // Only the revision and the master volume come from the mix; everything else stays as in the
    // snapshot.
    playback::PlaybackSnapshot out = snapshot;
    out.revision = mix.revision;
    out.master_volume = mix.master_volume;
    return out;
}

kestrel::Uuid ScriptedEngine::clip_identity(const playback::PlaybackSnapshot&, std::uint64_t clip,
                                            std::uint32_t) {
    // The clip number fills the first 8 bytes, so a clip gets the same identity at each call and
    // different clips get different ones. The snapshot and the last argument play no part.
    kestrel::Uuid id{};
    std::memcpy(id.data(), &clip, sizeof(clip));
    return id;
}

void ScriptedEngine::refuse(std::uint64_t revision, std::vector<std::string> messages) {
    std::lock_guard lock(mutex_);
    refused_[revision] = std::move(messages);
}

// The list is a copy, but its pointers lead to the live graphs, so a test can script or question a
// graph while it plays.
std::vector<std::shared_ptr<ScriptedGraph>> ScriptedEngine::graphs() const {
    std::lock_guard lock(mutex_);
    return graphs_;
}

std::vector<playback::PlaybackSnapshot> ScriptedEngine::realized() const {
    std::lock_guard lock(mutex_);
    return realized_;
}

}  // namespace velmora::engine::testing
