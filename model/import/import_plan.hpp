// The import model the import sheet and the session's import commands share:
// how a multichannel file arrives (`ArrivalChoice`), where each part of an
// event file goes (`ImportPlan`), and the conform report of a committed event
// import (`ImportReport`).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ids.hpp"
#include "model/keys/key.hpp"
#include "model/time/clock.hpp"
#include "model/time/samples.hpp"

namespace velmora {
struct ImportedEvents;
}  // namespace velmora

namespace velmora::import {

// Whether a file with channels in no standard order becomes one mono track per
// channel or stays one track.
enum class ArrivalChoice : std::uint8_t { Split, Keep };

// "split to mono tracks", "keep as one track".
std::string_view label(ArrivalChoice choice);
// "6 tracks, one per channel — separate sources", "one 6-channel track — one piece of material".
std::string blurb(ArrivalChoice choice, std::uint16_t channels);

// Where one part of an event file goes.
struct ImportDestination {
    enum class Kind : std::uint8_t { NewTrack, Existing, Skip };
    using enum Kind;

    Kind kind = Kind::NewTrack;
    TrackId track = 0;  // Existing only

    static ImportDestination new_track() { return {}; }
    static ImportDestination existing(TrackId track) { return {Kind::Existing, track}; }
    static ImportDestination skip() { return {Kind::Skip, 0}; }

    friend bool operator==(const ImportDestination& a, const ImportDestination& b) {
        return a.kind == b.kind && (a.kind != Kind::Existing || a.track == b.track);
    }
};

// The session's tracks that can receive events, in the order the session gives them.
using DestinationCandidates = std::span<const std::pair<TrackId, std::string>>;

// The destination after `current` in the cycle new track → each candidate in order → skip →
// new track. An existing track that is last, or no longer a candidate, steps to skip.
ImportDestination next_destination(const ImportDestination& current, DestinationCandidates candidates);
// "new track", "skip", or the first candidate's name for the track ("gone" when none has it).
std::string destination_label(const ImportDestination& destination, DestinationCandidates candidates);

struct ImportRow {
    ImportDestination destination;
    std::uint64_t source = 0;  // the part's index in the file

    friend bool operator==(const ImportRow&, const ImportRow&) = default;
};

struct ImportPlan {
    std::vector<ImportRow> rows;
    std::string name;  // the file's display name
    Samples at{};      // where the parts start on the timeline
    bool adopt_tempo = false;
    bool adopt_key = false;

    // Sets the destination of the first row of `source`; a source no row has changes nothing.
    void set_destination(std::uint64_t source, const ImportDestination& destination);

    friend bool operator==(const ImportPlan&, const ImportPlan&) = default;
};

// One fact the import sheet shows about an event file before anything is committed.
struct InspectionRow {
    std::string label;
    std::string value;

    friend bool operator==(const InspectionRow&, const InspectionRow&) = default;
};

// The facts about `events` in a session with `timing`: "tracks", "notes", "length",
// "resolution" and "tempo" always, "tempo changes" and "not kept" when above 0.
std::vector<InspectionRow> inspection(const ImportedEvents& events, const ClockBasis& timing);

enum class ConformKind : std::uint8_t { Preserved, Approximated, Dropped };

struct ConformLine {
    std::string label;
    std::uint64_t count = 0;
    ConformKind kind = ConformKind::Preserved;

    friend bool operator==(const ConformLine&, const ConformLine&) = default;
};

// What a committed event import kept, approximated and dropped, and the
// one-line summary the ledger records.
struct ImportReport {
    std::vector<ConformLine> lines;
    std::string summary;

    // The report of importing `events` by `plan` into a session with `timing`,
    // where `key` is in force at the plan's position.
    static ImportReport of(const ImportedEvents& events, const ImportPlan& plan, const ClockBasis& timing,
                           Key key);
    // The sum of the counts of the lines of `kind`.
    std::uint64_t count(ConformKind kind) const;

    friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

}  // namespace velmora::import
