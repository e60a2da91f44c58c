// Notes, controller lanes and the window of an event sequence.
#pragma once

#include <cstdint>
#include <vector>

#include "model/events/scalars.hpp"
#include "model/events/shape.hpp"
#include "model/events/target.hpp"
#include "model/time/samples.hpp"

namespace velmora {

struct Note {
    NoteId id{};
    Ticks start{};
    Ticks length{};
    Pitch pitch{};
    Level velocity{};
    Level release{};
    VoiceId voice{};

    friend bool operator==(const Note&, const Note&) = default;

    // length > 0, velocity > 0 and a semitone of at most 127.
    bool well_formed() const;
};

struct ControlPoint {
    std::uint32_t id = 0;  // unique within its lane, never 0 once in a lane
    Ticks at{};
    Level value{};
    Shape shape{};  // the segment from this point to the next

    friend bool operator==(const ControlPoint&, const ControlPoint&) = default;
};

// The lane as written; `ControlLane::from` normalises it.
struct ControlLaneRepr {
    ControlTarget target{};
    VoiceId voice{};
    std::vector<ControlPoint> points;
};

// Points sorted by `at`, no two at one `at`, ids distinct and never 0.
class ControlLane {
public:
    ControlLane() = default;
    // Normalises the points: stable by `at`, the first of equal times kept, and
    // ids that are 0 or already used replaced by fresh ones.
    ControlLane(ControlTarget target, VoiceId voice, std::vector<ControlPoint> points);

    static ControlLane from(ControlLaneRepr repr);

    const ControlTarget& target() const { return target_; }
    VoiceId voice() const { return voice_; }
    const std::vector<ControlPoint>& points() const { return points_; }

    // The lane's value at a tick: the held or interpolated value of the last
    // point at or before it; before the first point 32768 for `Bend`, else 0.
    Level value_at(Ticks t) const;

    friend bool operator==(const ControlLane&, const ControlLane&) = default;

private:
    ControlTarget target_{};
    VoiceId voice_{};
    std::vector<ControlPoint> points_;
};

// The window [offset, offset + length) of a sequence's tick axis that a clip plays.
struct EventSegment {
    Ticks offset{};
    Ticks length{};
    std::uint32_t ppq = 960;

    friend bool operator==(const EventSegment&, const EventSegment&) = default;
};

// The window as written; the reader turns it into an `EventSegment` only when
// its length and ppq are above 0.
struct EventSegmentRepr {
    Ticks offset{};
    Ticks length{};
    std::uint32_t ppq = 0;
};

// A rectangle of the piano roll.
struct NoteRegion {
    Ticks from{};
    Ticks to{};
    std::uint8_t low = 0;
    std::uint8_t high = 0;

    NoteRegion() = default;
    // Orders the two corners.
    NoteRegion(Ticks time_a, std::uint8_t key_a, Ticks time_b, std::uint8_t key_b);

    friend bool operator==(const NoteRegion&, const NoteRegion&) = default;
};

}  // namespace velmora
