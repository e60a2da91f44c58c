// What importing an event file gives: the tracks, the tempo, meter and key the
// file states, and the tallies of what the conversion changed (`Adjustment`) and
// left out (`Omission`); the import error and the `EventImport` interface that
// every event-file reader implements.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/events/sequence.hpp"
#include "model/keys/key.hpp"
#include "model/time/meter.hpp"

namespace velmora {

// What a conversion changed to fit, in report order.
enum class Adjustment : std::uint8_t {
    StillSounding,
    Restarted,
    NoLength,
    ChannelTen,
    Patterns,
    QuarterTones,
    DrumNotes,
    GraceNotes,
    ClipGrid,
    OpenTies,
    Repeats,
    ScoreGrid,
    BentNotes,
    ControllerLanes,
    ModalKeys,
    LoopWindow,
};
inline constexpr std::size_t kAdjustmentCount = 16;

// What a conversion did not keep, in report order.
enum class Omission : std::uint8_t {
    ProgramChanges,
    BankSelects,
    PolyPressure,
    Sysex,
    Markers,
    Lyrics,
    TextEvents,
    OtherMeta,
    Unrecognised,
    UnreadNotes,
    Hairpins,
    Ornaments,
    ChordSymbols,
};
inline constexpr std::size_t kOmissionCount = 13;

// The text a report shows beside the count.
std::string_view label(Adjustment kind);
std::string_view label(Omission kind);

// Counts by kind; a kind is present only once its count is above 0.
template <class Kind>
class Tally {
public:
    void add(Kind kind, std::uint64_t count = 1) {
        if (count == 0) return;
        auto& n = counts_[kind];
        n = n + count < n ? UINT64_MAX : n + count;
    }
    // (kind, count) in ascending kind order.
    std::vector<std::pair<Kind, std::uint64_t>> list() const { return {counts_.begin(), counts_.end()}; }

private:
    std::map<Kind, std::uint64_t> counts_;
};

struct ImportedTrack {
    EventSequence events;
    std::string name;

    // Every voice a note or a lane uses, ascending, without repeats.
    std::vector<VoiceId> voices() const;
    // "12 notes · 2 lanes · ch 1, 10".
    std::string note() const;

    friend bool operator==(const ImportedTrack&, const ImportedTrack&) = default;
};

struct ImportedEvents {
    std::optional<double> tempo;  // beats per minute as the file states it
    std::vector<ImportedTrack> tracks;
    std::vector<std::pair<Omission, std::uint64_t>> omissions;
    std::vector<std::pair<Adjustment, std::uint64_t>> adjustments;
    std::uint64_t tempo_changes = 0;  // tempo statements after the first
    std::uint32_t ppq = 960;
    std::optional<Meter> meter;
    std::optional<Key> key;  // never stated by a MIDI file

    friend bool operator==(const ImportedEvents&, const ImportedEvents&) = default;
};

struct EventImportError {
    enum class Kind : std::uint8_t { NoReader, NotAnEventFile, TimedInTimecode, Unreadable };
    using enum Kind;

    Kind kind = Kind::NotAnEventFile;
    std::string text;  // for `Unreadable`: the underlying error

    static EventImportError of(Kind kind) { return EventImportError{kind, {}}; }
    static EventImportError unreadable(std::string text) {
        return EventImportError{Kind::Unreadable, std::move(text)};
    }

    // "no midi reader is available", "this isn't an event file we can read",
    // "this file is timed in timecode, not in beats", "couldn't read that file".
    std::string_view label() const;
    // The label; for `Unreadable` "label: text".
    std::string display() const;

    friend bool operator==(const EventImportError&, const EventImportError&) = default;
};

using EventImportResult = std::expected<ImportedEvents, EventImportError>;

// An event-file reader. `read` blocks; callers run it on background tasks.
class EventImport {
public:
    virtual ~EventImport() = default;
    virtual EventImportResult read(const std::filesystem::path& path) const = 0;
};

// A track from a name, notes and lanes, over a window from 0 to the end of the
// material (at least 1 tick); absent when ppq is 0 or the sequence refuses them.
std::optional<ImportedTrack> imported_track(std::string name, std::uint32_t ppq, std::vector<Note> notes,
                                            std::vector<ControlLane> lanes);

// The track alone when it uses at most one voice, else one track per voice named
// "{name} · ch {voice + 1}".
std::vector<ImportedTrack> split_by_voice(ImportedTrack track);

}  // namespace velmora
