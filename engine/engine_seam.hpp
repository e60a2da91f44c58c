// Where the engine's workers meet realization and the player: a snapshot is
// realized into a graph behind a player, and everything the workers do with it
// afterwards (play it through ports, write a mix into it, push live notes, dump
// it) goes through these two interfaces.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/interface_id.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel {
class OutputTap;
struct LiveNoteEvent;
}  // namespace kestrel

namespace velmora::playback {
struct PlaybackSnapshot;
struct MixSnapshot;
struct PlaybackTrack;
}  // namespace velmora::playback

namespace velmora::engine {

// The three ports a running player polls.
struct PlayerPorts {
    std::shared_ptr<kestrel::TransportCommandSource> commands;
    std::shared_ptr<kestrel::InputEventSource> input;
    std::shared_ptr<kestrel::OutputSurface> surface;
};

// One object serving as all three ports; frames presented to it are dropped.
class RunPorts : public kestrel::TransportCommandSource,
                 public kestrel::InputEventSource,
                 public kestrel::OutputSurface {
public:
    kestrel::KestrelResult<void> present(std::span<const std::uint8_t>, std::uint32_t,
                                         std::uint32_t) override {
        return {};
    }
};

// How writing a mix into a realized graph went: applied, busy (the timeline
// was held elsewhere), or refused with a text (a rebuild is needed).
struct MixWrite {
    enum class Kind : std::uint8_t { Applied, Busy, Refused };
    Kind kind = Kind::Applied;
    std::string text;
};

// One realized snapshot: its graph, timeline and player.
class RealizedGraph {
public:
    virtual ~RealizedGraph() = default;
    // Plays on the calling thread until the player stops.
    virtual std::expected<void, std::string> play_interactive(const PlayerPorts& ports,
                                                              std::shared_ptr<kestrel::OutputTap> tap) = 0;
    virtual MixWrite apply_mix(const playback::PlaybackSnapshot& realized, const playback::MixSnapshot& mix,
                               const playback::MixSnapshot* previous) = 0;
    virtual std::expected<void, std::string> write_graph(const std::string& path) const = 0;
    // The timeline as indented JSON, or the text of what failed.
    virtual std::expected<std::string, std::string> timeline_document() const = 0;
    // The token of the pushed event.
    virtual std::expected<std::uint64_t, std::string> push_live_note(const kestrel::Uuid& target,
                                                                     const kestrel::LiveNoteEvent& event) = 0;
    virtual std::expected<bool, std::string> live_note_consumed(std::uint64_t token) = 0;
};

struct Realization {
    std::shared_ptr<RealizedGraph> graph;
    std::shared_ptr<const std::vector<std::string>> warnings;
};

// A refused snapshot: the messages of its findings, in order.
struct Refusal {
    std::vector<std::string> messages;
    // The first message, or "Kestrel adapter rejected the playback snapshot".
    std::string text() const;
};

class EngineSeam {
public:
    virtual ~EngineSeam() = default;
    // Realizes with the display switch on: the ports are the only surface.
    virtual std::expected<Realization, Refusal> realize(const playback::PlaybackSnapshot& snapshot) = 0;
    virtual playback::PlaybackSnapshot snapshot_with_mix(const playback::PlaybackSnapshot& snapshot,
                                                         const playback::MixSnapshot& mix) = 0;
    // The identity of a clip of the snapshot's session, where live notes go.
    virtual kestrel::Uuid clip_identity(const playback::PlaybackSnapshot& snapshot, std::uint64_t clip,
                                        std::uint32_t instance) = 0;
};

}  // namespace velmora::engine
