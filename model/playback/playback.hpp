// The playback contract: the commands the session side sends to a playback
// backend, the engine states it reads back, and the output tap meters read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gui/core/channel.hpp"
#include "model/ids.hpp"
#include "model/live/event_input.hpp"
#include "model/plugins/identity.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora::playback {

struct PlaybackSnapshot;
struct MixSnapshot;

// The engine's phase, in status-line order.
enum class EnginePhase : std::uint8_t { Offline, Building, Ready, Playing, Paused, Stopped, Failed };

// "OFFLINE", "BUILDING", "READY", "PLAYING", "PAUSED", "STOPPED", "FAILED".
std::string_view phase_word(EnginePhase phase);

// One command for the backend's workers. The shared payloads are never changed
// after they are sent.
struct PlaybackCommand {
    struct TogglePlay {};
    struct Play {};
    struct Pause {};
    struct Stop {};
    struct Locate {
        std::uint64_t position = 0;  // samples at the session rate
    };
    struct Snapshot {
        std::shared_ptr<const PlaybackSnapshot> snapshot;
    };
    struct Mix {
        std::shared_ptr<const MixSnapshot> mix;
    };
    struct Monitoring {
        std::optional<TrackId> track;
    };
    struct Live {
        live::LiveEvent event;
    };
    struct Shutdown {};

    using Value =
        std::variant<TogglePlay, Play, Pause, Stop, Locate, Snapshot, Mix, Monitoring, Live, Shutdown>;
    Value value;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
    // The variant's name ("Locate", "Snapshot", ...), for logs and tests.
    std::string_view name() const;
};

// What the backend reports about the engine.
struct PlaybackState {
    std::optional<std::string> error;
    std::shared_ptr<const std::vector<std::string>> diagnostics = empty_diagnostics();
    std::uint64_t revision = 0;
    std::uint64_t position = 0;
    EnginePhase phase = EnginePhase::Offline;

    static std::shared_ptr<const std::vector<std::string>> empty_diagnostics();
};

// Compares by value, diagnostics element by element.
bool same_state(const PlaybackState& a, const PlaybackState& b);

// A tap on the sound the backend plays; callable from any thread.
class OutputMonitor {
public:
    virtual ~OutputMonitor() = default;
    // Writes the oldest undrained samples into the start of `out`: never more than
    // the monitor keeps nor more than `out` holds. Consumes what it returns.
    virtual std::size_t drain(std::span<float> out) = 0;
    // The rate of the drained samples; none until the output runs.
    virtual std::optional<float> sample_rate() const = 0;
};

// The engine adapter as the session side sees it. Callable from any thread;
// nothing here waits on the engine's work.
class PlaybackBackend {
public:
    virtual ~PlaybackBackend() = default;
    // Fails with a text for the user when the command did not reach a worker.
    virtual std::expected<void, std::string> send(PlaybackCommand command) = 0;
    // A receiving end of the state channel; all receiving ends share one queue.
    virtual gui::Receiver<PlaybackState> subscribe() = 0;
    // The most recently published state (the default one before any).
    virtual PlaybackState latest() const = 0;
    virtual std::vector<plugins::PluginFormat> hosts() const = 0;
    virtual std::vector<routing::ChannelLayout> layouts() const = 0;
    virtual std::shared_ptr<OutputMonitor> monitor() const = 0;
    virtual std::expected<void, std::string> dump_graph(const std::string& path) const = 0;
    virtual std::expected<void, std::string> dump_timeline_document(const std::string& path) const = 0;
};

// The engine worker's rule for what it holds: a snapshot or mix is taken only
// when its revision is higher than the one held; an accepted snapshot discards a
// waiting mix of the same or a lower revision.
class RevisionHold {
public:
    // True when the snapshot replaces the held one.
    bool offer_snapshot(std::uint64_t revision);
    // True when the mix replaces the held one.
    bool offer_mix(std::uint64_t revision);

    std::optional<std::uint64_t> snapshot() const { return snapshot_; }
    std::optional<std::uint64_t> mix() const { return mix_; }

private:
    std::optional<std::uint64_t> snapshot_;
    std::optional<std::uint64_t> mix_;
};

}  // namespace velmora::playback
