// What the session's automation queries answer: the parameter groups a track
// offers, a lane's shown curve and summary, the mark of a lane under a gesture;
// and the time bases that place clip curves and controller lanes on the timeline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/time/clock.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/clip.hpp"

namespace velmora {

struct Session;

// One parameter a track offers for automation, with its present value's text.
struct ParamChoice {
    automation::ParamRef param;
    std::string label;
    std::string value;  // "—" when the present value cannot be had

    friend bool operator==(const ParamChoice&, const ParamChoice&) = default;
};

// The track's own parameters, or one device's.
struct ParamGroup {
    std::string title;
    std::vector<ParamChoice> choices;
    std::optional<std::string> note;
    std::optional<bool> instrument;  // absent for the track's own group

    friend bool operator==(const ParamGroup&, const ParamGroup&) = default;
};

// The stretch of timeline a lane view shows.
struct CurveWindow {
    Samples start;
    Samples span;
};

// The points of a lane a view draws, in timeline samples.
struct ShownCurve {
    // A new empty list.
    static std::shared_ptr<const std::vector<automation::Breakpoint>> no_points();

    // Never null; shared by everyone who holds this answer.
    std::shared_ptr<const std::vector<automation::Breakpoint>> points = no_points();
    std::string label;       // the lane's value at the time asked for
    bool dense = false;      // more points than one per three units of width
    bool has_curve = false;  // the lane has a point anywhere

    // Equal points (compared by value), label and flags.
    friend bool operator==(const ShownCurve& a, const ShownCurve& b);
};

struct CurveSummary {
    std::string text;
    std::uint64_t points = 0;
    bool has_points = false;

    friend bool operator==(const CurveSummary&, const CurveSummary&) = default;
};

// One value a parameter gesture wrote during a pass.
struct CapturedValue {
    std::uint64_t at = 0;  // timeline samples
    Level value{};

    friend bool operator==(const CapturedValue&, const CapturedValue&) = default;
};

// How a lane relates to the parameter a gesture holds.
enum class AutomationMark : std::uint8_t { Follows, Touched, Latched };

namespace session {

// The session's timing: start timecode, frame rate, tempo, rate and meter.
ClockBasis basis_of(const Session& session);

// Where a clip's source time 0 lies in its material, in samples: a media clip's
// source offset, an event clip's window offset (0 at 0 ppq), 0 for generated material.
std::uint64_t source_offset(const Clip& clip, const ClockBasis& basis);

// clip start + (source_time - offset), the difference signed, held to the u64 range.
std::uint64_t source_to_timeline(const Clip& clip, std::uint64_t offset, std::uint64_t source_time);
// offset + (timeline - clip start), the difference signed, held to the u64 range.
std::uint64_t timeline_to_source(const Clip& clip, std::uint64_t offset, std::uint64_t timeline);

// The value scaled by a binding's depth about its centre (the middle for pan,
// the bottom otherwise), computed in single precision and rounded half away
// from zero; full depth leaves it as it is.
Level with_depth(const automation::ParamRef& target, std::uint16_t depth, Level value);

}  // namespace session

}  // namespace velmora
