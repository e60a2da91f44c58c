// A stand-in for realization and the player, for the workers' tests: a
// snapshot realizes unless its revision was marked refused, and the player
// polls its ports on the calling thread, following the commands it is given,
// until the input port asks it to close.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_seam.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace velmora::engine::testing {

// A realized graph whose player advances 480 samples a poll while playing.
class ScriptedGraph final : public RealizedGraph {
public:
    explicit ScriptedGraph(std::uint64_t revision) : revision_(revision) {}

    std::expected<void, std::string> play_interactive(const PlayerPorts& ports,
                                                      std::shared_ptr<kestrel::OutputTap> tap) override;
    MixWrite apply_mix(const playback::PlaybackSnapshot& realized, const playback::MixSnapshot& mix,
                       const playback::MixSnapshot* previous) override;
    std::expected<void, std::string> write_graph(const std::string& path) const override;
    std::expected<std::string, std::string> timeline_document() const override;
    std::expected<std::uint64_t, std::string> push_live_note(const kestrel::Uuid& target,
                                                             const kestrel::LiveNoteEvent& event) override;
    std::expected<bool, std::string> live_note_consumed(std::uint64_t token) override;

    std::uint64_t revision() const { return revision_; }
    // The commands every poll returned, in order.
    std::vector<kestrel::TransportCommand> commands() const;
    std::vector<kestrel::LiveNoteEvent> notes() const;
    std::vector<std::uint64_t> mixes() const;

    // What apply_mix answers next (then Applied again).
    std::atomic<int> next_mix_outcome{0};  // MixWrite::Kind
    // The player fails with this text when it returns (empty: it does not fail).
    std::string failure;
    // The player returns by itself after this many polls (0: only when asked to close).
    int return_after_polls = 0;
    // Polls before an in-flight seek settles, counted from the first.
    std::atomic<int> seek_polls{0};
    // release-all events stay unconsumed for this many queries.
    std::atomic<int> unconsumed_queries{0};
    std::atomic<bool> playing_now{false};
    // Polls taken so far.
    std::atomic<int> polls{0};

private:
    std::uint64_t revision_;
    mutable std::mutex mutex_;
    std::vector<kestrel::TransportCommand> commands_;
    std::vector<kestrel::LiveNoteEvent> notes_;
    std::vector<std::uint64_t> mixes_;
    std::uint64_t next_token_ = 0;
};

class ScriptedEngine final : public EngineSeam {
public:
    std::expected<Realization, Refusal> realize(const playback::PlaybackSnapshot& snapshot) override;
    playback::PlaybackSnapshot snapshot_with_mix(const playback::PlaybackSnapshot& snapshot,
                                                 const playback::MixSnapshot& mix) override;
    kestrel::Uuid clip_identity(const playback::PlaybackSnapshot& snapshot, std::uint64_t clip,
                                std::uint32_t instance) override;

    // How the player of every graph realized from now on ends by itself.
    std::string player_failure;
    int player_polls = 0;
    // Revisions whose realization is refused with these messages.
    void refuse(std::uint64_t revision, std::vector<std::string> messages);
    // Every graph realized so far, in order.
    std::vector<std::shared_ptr<ScriptedGraph>> graphs() const;
    // The snapshots realized so far, in order.
    std::vector<playback::PlaybackSnapshot> realized() const;
    // Warnings every realization carries.
    std::vector<std::string> warnings;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::vector<std::string>> refused_;
    std::vector<std::shared_ptr<ScriptedGraph>> graphs_;
    std::vector<playback::PlaybackSnapshot> realized_;
};

}  // namespace velmora::engine::testing
