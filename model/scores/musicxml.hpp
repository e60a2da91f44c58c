// A small element model of partwise MusicXML: the elements the score reader
// reads and the score writer writes, read from text and written as text.
//
// parse(text)  the model of a partwise score, or the reason it cannot be read:
//              a text longer than kMaxScoreBytes, XML that does not parse, elements
//              nested deeper than kMaxDepth, or a root other than <score-partwise>.
//              A document type is accepted and never fetched; no entity is
//              expanded beyond XML's five and character references. A `note` whose
//              own content cannot be read (no pitch, unpitched or rest; a pitch
//              without a letter step A-G or a whole-number octave; an `alter` that
//              is not a whole number; a missing or unreadable `duration` on a note
//              that is not a grace note; an unreadable `dynamics`) is left out of
//              the model. Other values that cannot be read are left unset.
// write(score) the text: XML declaration, the partwise document type, two-space
//              indentation. Notes, backups, forwards and attributes are written;
//              the other items are read only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/keys/key.hpp"

namespace velmora::musicxml {

// Scores run to tens of megabytes; this bound only stops runaway input.
inline constexpr std::size_t kMaxScoreBytes = std::size_t{256} * 1024u * 1024u;
// A partwise score needs about eight levels.
inline constexpr std::size_t kMaxDepth = 64;

struct Pitch {
    Letter step = Letter::C;
    std::int32_t alter = 0;  // whole semitones
    std::int32_t octave = 4;
    friend bool operator==(const Pitch&, const Pitch&) = default;
};

struct Unpitched {
    Letter display_step = Letter::C;
    std::int32_t display_octave = 4;
    friend bool operator==(const Unpitched&, const Unpitched&) = default;
};

struct Rest {
    friend bool operator==(const Rest&, const Rest&) = default;
};

enum class NoteType : std::uint8_t { Whole, Half, Quarter, Eighth, Sixteenth, ThirtySecond, SixtyFourth };

// "whole", "half", "quarter", "eighth", "16th", "32nd", "64th".
std::string_view type_text(NoteType type);

struct NoteValue {
    NoteType type = NoteType::Quarter;
    std::uint8_t dots = 0;
    friend bool operator==(const NoteValue&, const NoteValue&) = default;
};

struct Note {
    bool grace = false;  // a `grace` element
    bool cue = false;    // a `cue` element, alone or after `grace`
    bool chord = false;
    std::variant<Pitch, Unpitched, Rest> sound;
    std::uint64_t duration = 0;  // divisions; grace notes carry none
    bool tie_stop = false;
    bool tie_start = false;
    std::optional<std::string> voice;  // as written
    std::optional<NoteValue> value;    // `type` and `dot` elements
    std::optional<double> dynamics;    // the attribute, a percentage
    friend bool operator==(const Note&, const Note&) = default;
};

struct Backup {
    std::uint64_t duration = 0;
    friend bool operator==(const Backup&, const Backup&) = default;
};

struct Forward {
    std::uint64_t duration = 0;
    friend bool operator==(const Forward&, const Forward&) = default;
};

struct DirectionType {
    bool wedge = false;
    std::optional<std::string> dynamics;  // the first mark of the first `dynamics`
    friend bool operator==(const DirectionType&, const DirectionType&) = default;
};

struct Direction {
    std::vector<DirectionType> types;
    std::optional<double> tempo;  // of its `sound`
    friend bool operator==(const Direction&, const Direction&) = default;
};

// A key with `fifths` is a traditional key; without, a key given another way.
struct KeySignature {
    std::optional<std::int32_t> fifths;
    std::optional<std::string> mode;
    friend bool operator==(const KeySignature&, const KeySignature&) = default;
};

// The first `beats` and `beat-type` as written.
struct TimeSignature {
    std::optional<std::string> beats;
    std::optional<std::string> beat_type;
    friend bool operator==(const TimeSignature&, const TimeSignature&) = default;
};

struct Transpose {
    std::int32_t chromatic = 0;
    std::int32_t octave_change = 0;
    friend bool operator==(const Transpose&, const Transpose&) = default;
};

// The first of each element.
struct Attributes {
    std::optional<std::uint32_t> divisions;
    std::optional<KeySignature> key;
    std::optional<TimeSignature> time;
    std::optional<Transpose> transpose;
    friend bool operator==(const Attributes&, const Attributes&) = default;
};

struct Harmony {
    friend bool operator==(const Harmony&, const Harmony&) = default;
};

struct Sound {
    std::optional<double> tempo;
    friend bool operator==(const Sound&, const Sound&) = default;
};

struct Barline {
    bool repeat = false;
    friend bool operator==(const Barline&, const Barline&) = default;
};

using Item = std::variant<Note, Backup, Forward, Direction, Attributes, Harmony, Sound, Barline>;

// A `measure`; `loose` holds content that stands in the part outside any measure.
struct Measure {
    std::string number;
    bool loose = false;
    std::vector<Item> items;
    friend bool operator==(const Measure&, const Measure&) = default;
};

struct ScorePart {
    std::string id;
    std::string name;  // `part-name` as written
    friend bool operator==(const ScorePart&, const ScorePart&) = default;
};

struct Part {
    std::string id;
    std::vector<Measure> measures;
    friend bool operator==(const Part&, const Part&) = default;
};

struct Score {
    std::vector<ScorePart> part_list;
    std::vector<Part> parts;
    friend bool operator==(const Score&, const Score&) = default;
};

std::expected<Score, std::string> parse(std::string_view text);
std::string write(const Score& score);

}  // namespace velmora::musicxml
