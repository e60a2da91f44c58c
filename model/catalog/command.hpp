// The agent command catalog: the forty commands an agent may run, the kinds of their
// arguments, the arguments of one call and the outcome of running it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "model/ids.hpp"
#include "model/keys/key.hpp"
#include "model/plugins/identity.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"
#include "model/tracks/track.hpp"

namespace velmora::catalog {

// In listing order; the order also fixes the tier (the last two are transport commands).
enum class Command : std::uint8_t {
    Mute,
    Solo,
    Arm,
    SetVolume,
    SetPan,
    RenameTrack,
    AddTrack,
    RemoveTrack,
    DuplicateTrack,
    SetMasterVolume,
    SendTrackTo,
    RemoveSend,
    ToggleSend,
    AddClip,
    MoveClip,
    TrimClip,
    SplitClip,
    RenameClip,
    RemoveClip,
    LoopClip,
    SetLoopWindow,
    SetEvents,
    SetScore,
    SetInstrument,
    AddDevice,
    RemoveDevice,
    ToggleDeviceBypass,
    SetParam,
    AddScene,
    RemoveScene,
    RenameScene,
    MoveScene,
    SetSceneKey,
    SetTempo,
    SetMeter,
    SetKey,
    Undo,
    Redo,
    TogglePlayback,
    Locate,
};
inline constexpr std::size_t kCommandCount = 40;

enum class ArgKind : std::uint8_t {
    Flag,
    Decibels,
    Pan,
    Position,
    Edge,
    TickOffset,
    TickLength,
    Name,
    SectionKey,
    Key,
    Bpm,
    Meter,
    SendRow,
    Template,
    Track,
    EventsXml,
    FromMeasure,
    MeasureCount,
    ScoreXml,
    Token,
    LibraryItem,
    Param,
    ParamValue,
};

struct ArgSpec {
    std::string_view name;
    ArgKind kind;
};

// The command's listing order position, and the command at a position (below 40).
std::size_t index(Command c);
Command command_at(std::size_t i);

// The command whose wire name is `name`, byte for byte.
std::optional<Command> from_name(std::string_view name);
std::string_view name(Command c);
std::string_view summary(Command c);
std::span<const ArgSpec> args(Command c);
// What the command runs against, as the listing shows it.
std::string_view target(Command c);
// "document" or "transport", and the history line that goes with it.
std::string_view tier(Command c);
std::string_view history_line(Command c);

std::string_view json_type(ArgKind k);
// The help text of an argument kind; some are composed on each call.
std::string note(ArgKind k);

// The closing sentence of the library-row note, reused where a row ref cannot be read.
inline constexpr std::string_view kFindRowSentence =
    "Find one with a reading of the `instruments` shelf (or `effects`), and pass its `ref`.";

enum class ClipEdge : std::uint8_t { Start, End };

// A library row: a built-in device ("device:3"), a media file ("media:4") or a scanned
// plug-in ("plugin:" and its identity text).
struct ItemRef {
    struct Device {
        std::uint64_t row;
        friend bool operator==(const Device&, const Device&) = default;
    };
    struct Media {
        std::uint64_t row;
        friend bool operator==(const Media&, const Media&) = default;
    };
    std::variant<Device, Media, plugins::PluginId> value;
    friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

// A section's key: one of its own, or the project's.
struct KeyChoice {
    struct Project {
        friend bool operator==(Project, Project) = default;
    };
    std::variant<Key, Project> value;
    friend bool operator==(const KeyChoice&, const KeyChoice&) = default;
};

using SharedText = std::shared_ptr<const std::string>;

// The arguments of one call; every field starts absent.
struct Args {
    std::optional<TrackId> track;
    std::optional<ClipId> clip;
    std::optional<DeviceId> device;
    std::optional<std::uint64_t> scene;
    std::optional<bool> on;
    std::optional<float> level;
    std::optional<Samples> position;
    std::optional<ClipEdge> edge;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> length;
    SharedText name;
    std::optional<KeyChoice> section_key;
    std::optional<Key> key;
    std::optional<Tempo> bpm;
    std::optional<Meter> meter;
    std::optional<std::uint64_t> send;
    std::optional<TrackTemplate> track_template;
    std::optional<TrackId> to_track;
    SharedText xml;
    std::optional<std::uint32_t> from;
    std::optional<std::uint32_t> count;
    SharedText score;
    std::optional<std::uint64_t> token;
    std::optional<ItemRef> item;
    std::optional<std::uint64_t> param;
    std::optional<double> value;
};

class Outcome {
public:
    enum class Kind : std::uint8_t { Applied, Done, Refused };

    static Outcome applied(std::string text) { return Outcome(Kind::Applied, std::move(text)); }
    static Outcome done(std::string text) { return Outcome(Kind::Done, std::move(text)); }
    static Outcome refused(std::string text) { return Outcome(Kind::Refused, std::move(text)); }

    Kind kind() const { return kind_; }
    // "applied", "done" or "refused".
    std::string_view status() const;
    // Shares the outcome's storage.
    SharedText text() const { return text_; }

private:
    Outcome(Kind kind, std::string text)
        : text_(std::make_shared<const std::string>(std::move(text))), kind_(kind) {}
    SharedText text_;
    Kind kind_;
};

}  // namespace velmora::catalog
