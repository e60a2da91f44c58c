// Writing event sequences as a partwise MusicXML score over a range of bars,
// with the notes laid onto a grid, cut at bar lines and tied across them and the
// gaps filled with rests; the written file's name and summary, pages of bars for
// agents with their change token, and the `ScoreWriter` interface through which
// written scores reach a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/delivery/files.hpp"
#include "model/scores/imported.hpp"
#include "model/scores/musicxml.hpp"
#include "model/time/snap.hpp"

namespace velmora {

// One part of a score to write: its name and its material.
struct ScorePartInput {
    std::string name;
    EventSequence events;
};

struct WrittenScore {
    std::string text;
    std::vector<std::pair<Adjustment, std::uint64_t>> adjustments;
};

// Writes bars `from` .. `from` + `bars` - 1 (from 1) of every part. The key of a
// bar is the last change at or before it (the first when all lie after it; C
// major without changes). Never fails.
WrittenScore write_parts(const std::vector<ScorePartInput>& parts, std::uint32_t from, std::uint32_t bars,
                         const ClockBasis& basis, Grid grid,
                         const std::vector<std::pair<Ticks, Key>>& key_changes);

// The note type and dots whose length is `duration` at `divisions` per quarter;
// absent for tuplet lengths, breves and values shorter than a 64th.
std::optional<musicxml::NoteValue> note_value(std::uint64_t duration, std::uint64_t divisions);

// A rest of `duration` (at least 1) in a voice.
musicxml::Note rest_note(std::uint64_t duration, VoiceId voice, std::uint64_t divisions);

// "A / B " -> "A-B.musicxml"; "score.musicxml" when nothing usable is left.
FileName score_file_name(std::string_view name);

struct ScoreExport {
    FileName file_name;
    std::string text;
    std::vector<std::pair<Adjustment, std::uint64_t>> adjustments;
    std::uint32_t bars = 0;

    // "WROTE {file} · {n} bars", then " · {count} {label}" per adjustment.
    std::string note(std::string_view shown_file) const;
};

// A page of bars an agent reads.
struct Measures {
    std::uint32_t from = 1;
    std::uint32_t count = 8;

    // from below 1 becomes 1; count 0 becomes 8, above 32 becomes 32.
    static Measures create(std::uint32_t from, std::uint32_t count);

    friend bool operator==(const Measures&, const Measures&) = default;
};

// FNV-1a 64 of from, count and the start, length, semitone and voice of every
// note starting in the bars, each as 8 little-endian bytes.
std::uint64_t token(const EventSequence& events, std::uint32_t from, std::uint32_t count, std::uint8_t beats,
                    std::uint8_t unit);

// A destination of written scores. Calls block; callers run them on background tasks.
class ScoreWriter {
public:
    virtual ~ScoreWriter() = default;
    virtual std::expected<FileName, WriteError> write(const FileName& name, std::string_view bytes) const = 0;
    virtual bool exists(const FileName& name) const = 0;
    virtual std::expected<void, WriteError> writable() const = 0;
};

}  // namespace velmora
