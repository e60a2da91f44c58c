// Tracks and launcher scenes: the records the session keeps for every track and
// every launcher row, their small enumerations and their queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/automation/binding.hpp"
#include "model/devices/device.hpp"
#include "model/devices/domain.hpp"
#include "model/ids.hpp"
#include "model/keys/key.hpp"
#include "model/routing/audio_input.hpp"
#include "model/routing/track_routing.hpp"
#include "model/time/clock.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/clip.hpp"

namespace velmora {

enum class TrackRole : std::uint8_t { Lane, Bus, Master };
enum class MonitorMode : std::uint8_t { Auto, In, Off };
enum class AutomationMode : std::uint8_t { Off, Read, Touch, Latch, Write };
// What a new track is made from; the session counts names per template.
enum class TrackTemplate : std::uint8_t { Audio, Instrument, Midi, Aux, Video, Master };

namespace track {
// What a track plays: its arrangement clips or its launched slot.
enum class PlaybackSource : std::uint8_t { Arrangement, Session };
}  // namespace track

// What a launcher slot of a track is doing.
enum class SlotState : std::uint8_t {
    Empty,          // past the track's slots, or no clip in the slot
    Stopped,        // a clip that neither plays nor waits to launch
    Queued,         // the track's pending launch launches this slot
    Playing,        // the track plays this slot and nothing is pending
    PlayingPending  // the track plays this slot and another launch or a stop is pending
};

// The launcher's loop lengths: 1, 2, 4 and 8 bars.
enum class LoopLength : std::uint8_t { OneBar, TwoBars, FourBars, EightBars };

// The bars of a rung (1, 2, 4, 8).
std::uint64_t loop_bars(LoopLength length);
// The rung nearest `length` samples; on equal distances the shorter rung.
LoopLength nearest_loop_length(Samples length, const ClockBasis& timing);

// A launch (slot present) or a stop (slot absent) waiting for the launch grid.
struct PendingLaunch {
    std::optional<std::uint64_t> slot;
    Samples at{};

    // Meter beats still to wait from `now`, rounded up.
    std::uint64_t wait_beats(Samples now, const ClockBasis& timing) const;

    friend bool operator==(const PendingLaunch&, const PendingLaunch&) = default;
};

// The rectangle of a marquee drag over the arrangement; start <= end.
struct ClipRegion {
    std::vector<TrackId> tracks;
    Samples start{};
    Samples end{};

    // Orders the two times.
    static ClipRegion create(Samples a, Samples b, std::vector<TrackId> tracks);

    friend bool operator==(const ClipRegion&, const ClipRegion&) = default;
};

struct Scene {
    std::string name;
    Samples start{};
    std::optional<Key> key;  // absent: the project's key

    // The name trimmed of Unicode white space, or "Scene {index + 1}" when empty.
    static std::string settled_name(std::string_view name, std::size_t index);

    friend bool operator==(const Scene&, const Scene&) = default;
};

inline constexpr const char* kSilentNoInstrument = "events out · no instrument";

struct Track {
    // Stored fields, in their stored order.
    TrackId id = 0;
    std::string name;
    std::uint64_t color_ix = 0;
    TrackRole role = TrackRole::Lane;
    devices::Domain input_domain = devices::Domain::Audio;
    routing::TrackOutput output;
    std::vector<routing::TrackSend> sends;
    std::optional<routing::InputEndpoint> input;
    std::vector<Clip> clips;                 // arrangement clips
    std::vector<std::optional<Clip>> slots;  // launcher slots; entry i is scene i
    track::PlaybackSource source = track::PlaybackSource::Arrangement;
    devices::Chain chain;
    bool armed = false;
    MonitorMode monitor_mode = MonitorMode::Auto;
    bool solo = false;
    bool muted = false;
    float volume_db = 0.0f;
    float pan = 0.0f;
    AutomationMode automation = AutomationMode::Off;
    std::vector<automation::Binding> bindings;

    // Launcher state held while the program runs, never stored.
    std::optional<std::uint64_t> playing_slot;
    std::optional<Samples> playing_since;
    std::optional<PendingLaunch> pending_launch;

    // ---- queries
    // The first spine device with at least one input, only `Events` inputs and
    // an `Audio` first output.
    const devices::Device* instrument() const;
    // "master", "video", "aux", "audio", "instrument" or "events".
    std::string_view kind_label() const;
    // The instrument's name for an events lane with an instrument, else kind_label.
    std::string kind_detail() const;
    // The first output's domain of the last spine device with an output, else
    // the input domain.
    devices::Domain output_domain() const;
    // "events out · no instrument" for a lane with material whose output
    // carries events; absent otherwise.
    std::optional<std::string_view> silent_reason() const;
    // Clip domains match the lane and arrangement clips do not overlap; buses
    // and the master hold no arrangement clips.
    bool arrangement_is_loadable() const;
    // Arrangement clips first, in list order, then occupied slots in slot order.
    const Clip* clip(ClipId id) const;
    Clip* clip_mut(ClipId id);
    // The tracks this one feeds: its output's track, then each send's target.
    std::vector<TrackId> routes() const;
    // The state of the launcher slot at `slot` (a scene position).
    SlotState slot_state(std::size_t slot) const;

    // ---- edits
    // Moves a slot entry, growing the list first, and carries the playing and
    // pending slot indices along.
    void move_slot(std::size_t from, std::size_t to);

    // Compared field by field in track.cpp, made once instead of in every file that compares tracks.
    friend bool operator==(const Track&, const Track&);
};

}  // namespace velmora
