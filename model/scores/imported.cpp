/*
 * Builds imported tracks and the wording of import reports. A reader hands its notes and lanes to
 * imported_track, which measures a window over them and asks EventSequence for a sequence;
 * split_by_voice takes such a track apart and sends each voice's share back through
 * imported_track. Failure on that path is an absent track, not an error value, so callers have to
 * check for it.
 */
#include "model/scores/imported.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace velmora {

namespace {

// Indexed by the enumerator's value, so entries have to stay in the order of Adjustment. An entry
// too few would leave an empty label at the end; one too many does not compile.
constexpr std::array<std::string_view, kAdjustmentCount> kAdjustmentLabels = {
    "notes still sounding at the end of their track",
    "notes restarted before they ended",
    "notes with no length, given one tick",
    "channel 10 notes · imported as an ordinary voice",
    "patterns laid at the same start",
    "quarter-tone notes we couldn't read · our MusicXML reader has no place for them",
    "drum notes · imported at the pitch they're written at",
    "grace notes · given a length of their own",
    "notes moved onto the clip's grid",
    "ties that never ended · closed at the end of the part",
    "repeated sections · imported once, as written rather than as played",
    "notes moved onto the score's grid",
    "bent notes · written at their nearest key",
    "controller lanes · a score has no place for them",
    "modal keys · kept as the major or minor signature they share",
    "the clip's loop window · a score prints the material, not the trim",
};

// Same rule as above, with the order of Omission.
constexpr std::array<std::string_view, kOmissionCount> kOmissionLabels = {
    "program changes · pick the instrument yourself",
    "bank selects",
    "polyphonic aftertouch",
    "sysex messages",
    "markers",
    "lyrics",
    "text events",
    "meta events we don't read",
    "messages we don't recognise",
    "notes in the file we couldn't read · check them in your notation program",
    "crescendo and diminuendo marks",
    "trills and ornaments · play them out if you need them",
    "chord symbols",
};

// "1 note", "2 notes".
std::string counted(std::size_t n, std::string_view word) {
    // Only adds an s, so it suits words with a regular plural; a count of 0 takes the plural.
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace

std::string_view label(Adjustment kind) { return kAdjustmentLabels[static_cast<std::size_t>(kind)]; }
std::string_view label(Omission kind) { return kOmissionLabels[static_cast<std::size_t>(kind)]; }

std::string_view EventImportError::label() const {
    switch (kind) {
        case Kind::NoReader: return "no midi reader is available";
        case Kind::NotAnEventFile: return "this isn't an event file we can read";
        case Kind::TimedInTimecode: return "this file is timed in timecode, not in beats";
        case Kind::Unreadable: return "couldn't read that file";
    }
    return "couldn't read that file";
}

std::string EventImportError::display() const {
    if (kind == Kind::Unreadable) return fmt::format("{}: {}", label(), text);
    return std::string(label());
}

std::vector<VoiceId> ImportedTrack::voices() const {
    std::vector<VoiceId> out;
    for (const Note& n : events.notes()) out.push_back(n.voice);
    for (const ControlLane& l : events.lanes()) out.push_back(l.voice());
    std::sort(out.begin(), out.end());
    // unique drops only neighbouring repeats, which is why the sort comes first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string ImportedTrack::note() const {
    std::string out = counted(events.notes().size(), "note");
    if (!events.lanes().empty()) out += " · " + counted(events.lanes().size(), "lane");
    const auto vs = voices();
    if (!vs.empty()) {
        out += " · ch ";
        for (std::size_t i = 0; i < vs.size(); ++i) {
            if (i > 0) out += ", ";
            // Voices count from 0 and are shown from 1, so voice 9 reads as 10.
            out += fmt::format("{}", static_cast<unsigned>(vs[i].value) + 1);
        }
    }
    return out;
}

std::optional<ImportedTrack> imported_track(std::string name, std::uint32_t ppq, std::vector<Note> notes,
                                            std::vector<ControlLane> lanes) {
    if (ppq == 0) return std::nullopt;
    // Starting at 1 keeps the window from being empty when there is no material.
    std::uint64_t length = 1;
    // A note at 960 with length 480 pushes the end to 1440. The saturating sum keeps a very late
    // start from wrapping round to a short window.
    for (const Note& n : notes) length = std::max(length, num::saturating_add(n.start.value, n.length.value));
    for (const ControlLane& l : lanes) {
        // Reads the last point as the latest, so points have to be in time order.
        if (!l.points().empty()) length = std::max(length, l.points().back().at.value);
    }
    auto seq =
        EventSequence::create(EventSegment{Ticks{0}, Ticks{length}, ppq}, std::move(notes), std::move(lanes));
    if (!seq) return std::nullopt;
    return ImportedTrack{std::move(*seq), std::move(name)};
}

std::vector<ImportedTrack> split_by_voice(ImportedTrack track) {
    const auto vs = track.voices();
    std::vector<ImportedTrack> out;
    if (vs.size() <= 1) {
        out.push_back(std::move(track));
        return out;
    }
    const std::uint32_t ppq = track.events.source().ppq;
    for (VoiceId v : vs) {
        std::vector<Note> notes;
        for (const Note& n : track.events.notes()) {
            if (n.voice == v) notes.push_back(n);
        }
        std::vector<ControlLane> lanes;
        for (const ControlLane& l : track.events.lanes()) {
            if (l.voice() == v) lanes.push_back(l);
        }
        auto name = fmt::format("{} · ch {}", track.name,
                                static_cast<unsigned>(static_cast<std::uint8_t>(v.value + 1)));
        // Each voice gets a window measured from its own material, so one ending at 960 comes out
        // shorter than one ending at 3840. A voice that yields no track is left out and the others
        // are kept.
        if (auto t = imported_track(std::move(name), ppq, std::move(notes), std::move(lanes))) {
            out.push_back(std::move(*t));
        }
    }
    return out;
}

}  // namespace velmora
