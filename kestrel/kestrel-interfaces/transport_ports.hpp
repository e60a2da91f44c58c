// The ports of an interactive playback run: the surface frames are presented on, the source of
// input events, and the source of transport commands with the transport state it is shown.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {

// One transport command, in tag order.
struct TransportCommand {
    struct PlayWithSpeed {
        PlayRate rate;
    };
    struct Pause {};
    struct Stop {};
    struct Skim {
        Timestamp time;
    };
    struct Step {
        std::int64_t count = 0;  // presentation ticks
    };
    struct SkimMode {
        bool video_only = false;
    };
    std::variant<PlayWithSpeed, Pause, Stop, Skim, Step, SkimMode> command;
};

enum class PlayState : std::uint8_t { Playing = 0, Paused = 1, Stopped = 2 };

// What a command source is shown before each poll.
struct TransportState {
    PlayRate rate;
    Timestamp position;      // presentation time base
    Timestamp displayed;     // the last presented frame, else the position
    Timestamp raw_position;  // position time base
    Timestamp duration;      // presentation time base
    PlayState play_state = PlayState::Playing;
    bool seek_pending = false;
    bool show_pending = false;
    bool sound_pending = false;
    bool settled = true;
    bool video_only_skim = false;
};

class TransportCommandSource {
public:
    virtual ~TransportCommandSource() = default;
    // The commands to execute, in order, given the transport's state.
    virtual std::vector<TransportCommand> get_transport_commands(const TransportState& state) = 0;
};

class OutputSurface {
public:
    virtual ~OutputSurface() = default;
    // Presents one frame of 32-bit pixels, `width` × `height`.
    virtual KestrelResult<void> present(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height) = 0;
};

class InputEventSource {
public:
    virtual ~InputEventSource() = default;
    virtual InputEvent get_input_event() = 0;
};

}  // namespace kestrel
