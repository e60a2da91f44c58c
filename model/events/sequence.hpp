// An event sequence: the notes and controller lanes of an event clip in ticks,
// the window of that material the clip plays and whether the window repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/events/note.hpp"
#include "model/events/resolved.hpp"
#include "model/time/clock.hpp"

namespace velmora {

struct PitchLadder;

// What an event sequence refuses; the readers put the text into their errors.
struct EventsError {
    std::string message;
    const std::string& display() const { return message; }
    friend bool operator==(const EventsError&, const EventsError&) = default;
};

// The refusal of a sequence whose notes or lanes break the invariants.
inline constexpr const char* kSequenceRefusal =
    "an event sequence needs well-formed notes with distinct ids, and at most one lane per "
    "(target, voice)";

// The sequence as written; `EventSequence::try_from` checks and orders it.
struct EventSequenceRepr {
    EventSegment source{};
    std::vector<Note> notes;
    std::vector<ControlLane> lanes;
    bool looping = false;
};

// The outcome of `EventSequence::set_lane`.
struct LaneChange {
    enum class Kind : std::uint8_t { Unchanged, Added, Replaced };
    using enum Kind;
    Kind kind = Kind::Unchanged;
    std::optional<ControlLane> previous;  // for `Replaced`
};

class EventSequence {
public:
    // Resolution never plays more passes or makes more controls than these.
    static constexpr std::uint32_t max_passes = 4096;
    static constexpr std::size_t max_controls = 200000;

    // Notes well formed with distinct ids, at most one lane per (target, voice);
    // notes and lanes are put in order. Not looping.
    static std::optional<EventSequence> create(EventSegment source, std::vector<Note> notes,
                                               std::vector<ControlLane> lanes);
    static std::expected<EventSequence, EventsError> try_from(EventSequenceRepr repr);

    // Made once in sequence.cpp: inline, the copies of the notes and lanes were made again in
    // every file that copies a clip.
    EventSequence(const EventSequence&);
    EventSequence(EventSequence&&) noexcept;
    EventSequence& operator=(const EventSequence&);
    EventSequence& operator=(EventSequence&&) noexcept;
    ~EventSequence();

    const EventSegment& source() const { return source_; }
    const std::vector<Note>& notes() const { return notes_; }
    const std::vector<ControlLane>& lanes() const { return lanes_; }
    bool looping() const { return looping_; }
    void set_looping(bool looping) { looping_ = looping; }

    // ---- queries
    const Note* note(NoteId id) const;
    NoteId next_note_id() const;
    std::vector<NoteId> notes_within(const NoteRegion& region) const;
    std::uint32_t passes(Samples span, const ClockBasis& basis) const;
    ResolvedEvents resolve_within(Samples span, std::uint32_t rate, double tempo, std::size_t note_limit,
                                  bool controls) const;
    // The same resolution into storage the caller keeps (for every audio block):
    // the same notes and controls in the same order, as compact records; the
    // block's vectors are cleared and refilled, growing only when too small.
    void resolve_into(ResolvedBlock& out, Samples span, std::uint32_t rate, double tempo,
                      std::size_t note_limit, bool controls) const;
    // The full records of a resolution made by resolve_into on this sequence.
    ResolvedEvents expand(const ResolvedBlock& block) const;

    // ---- derivations: new notes, the sequence unchanged; absent when an id is
    // missing, the id list is empty or a result would be invalid.
    std::optional<std::vector<Note>> duplicated(std::span<const NoteId> ids, std::int64_t shift,
                                                std::int32_t transpose) const;
    std::optional<std::vector<Note>> moved_mapped(std::span<const NoteId> ids, std::int64_t shift,
                                                  const PitchLadder& ladder, std::int64_t steps) const;
    std::optional<std::vector<Note>> duplicated_mapped(std::span<const NoteId> ids, std::int64_t shift,
                                                       const PitchLadder& ladder, std::int64_t steps) const;
    std::optional<std::vector<Note>> velocity_shifted(std::span<const NoteId> ids, std::int32_t delta) const;
    std::optional<std::vector<Note>> stretched(std::span<const NoteId> ids, std::int64_t delta) const;
    std::vector<Note> freshly_addressed(std::span<const Note> notes) const;

    // ---- changes: on failure the sequence is unchanged
    bool add_notes(const std::vector<Note>& notes);
    std::optional<std::vector<Note>> remove_notes(std::span<const NoteId> ids);
    std::optional<std::vector<Note>> set_notes(const std::vector<Note>& notes);
    std::optional<std::vector<Note>> replace_notes(std::vector<Note> notes);
    LaneChange set_lane(ControlLane lane);
    std::optional<ControlLane> remove_lane(const ControlTarget& target, VoiceId voice);
    std::optional<EventSequence> reanchored(Ticks amount) const;

    friend bool operator==(const EventSequence&, const EventSequence&);  // in sequence.cpp

private:
    EventSequence() = default;

    EventSegment source_{};
    std::vector<Note> notes_;
    std::vector<ControlLane> lanes_;
    bool looping_ = false;
};

// Note-expression lanes of copied notes, re-timed from the source ppq to the
// destination ppq and moved by the paste offset; other lanes are not carried.
std::vector<ControlLane> carried_expression_lanes(std::span<const ControlLane> lanes,
                                                  std::span<const NoteId> copied, std::uint32_t source_ppq,
                                                  std::uint32_t destination_ppq, Ticks offset);

// A lane from bare (time, value) pairs: ids 0 and shape `Hold`, then normalised.
ControlLane lane_from_values(ControlTarget target, VoiceId voice,
                             std::span<const std::pair<Ticks, Level>> values);

}  // namespace velmora
