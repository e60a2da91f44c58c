// Control-surface bindings stored with the project: which element of a surface
// drives which target, through which glue and controller encoding.
#pragma once

#include <cstdint>
#include <string>

#include "model/automation/param_ref.hpp"
#include "model/ids.hpp"

namespace velmora::control {

// How an absolute control takes over a target whose value differs from the
// control's position.
enum class Takeover : std::uint8_t { Jump = 0, Pickup = 1, Scaled = 2 };

// How an element's movement becomes a new value: `takeover` for Absolute only,
// `sensitivity` (fraction of the full range per delta unit) for Relative only.
struct GlueMode {
    enum class Kind : std::uint8_t { Absolute = 0, Relative = 1, Toggle = 2, Increment = 3 };
    using enum Kind;

    Kind kind = Kind::Absolute;
    Takeover takeover = Takeover::Jump;
    float sensitivity = 0.0f;

    static GlueMode absolute(Takeover t) { return {Kind::Absolute, t, 0.0f}; }
    static GlueMode relative(float s) { return {Kind::Relative, Takeover::Jump, s}; }
    static GlueMode toggle() { return {Kind::Toggle, Takeover::Jump, 0.0f}; }
    static GlueMode increment() { return {Kind::Increment, Takeover::Jump, 0.0f}; }

    friend bool operator==(const GlueMode& a, const GlueMode& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Absolute) return a.takeover == b.takeover;
        if (a.kind == Kind::Relative) return a.sensitivity == b.sensitivity;
        return true;
    }
};

struct Glue {
    GlueMode mode;
    bool reverse = false;  // inverts the control's direction

    friend bool operator==(const Glue&, const Glue&) = default;
};

namespace encoding {
// How a raw 7-bit controller value is read: a position, or a step in one of three
// relative codings.
enum class Encoding : std::uint8_t {
    Absolute = 0,
    RelativeTwosComplement = 1,
    RelativeBinaryOffset = 2,
    RelativeSignMagnitude = 3,
};
}  // namespace encoding

// A transport or track command; `track` only for ToggleArm, ToggleSolo and ToggleMute.
struct SurfaceCommand {
    enum class Kind : std::uint8_t {
        Play = 0,
        Stop = 1,
        ToggleRecord = 2,
        ReturnToStart = 3,
        ToggleArm = 4,
        ToggleSolo = 5,
        ToggleMute = 6,
    };
    using enum Kind;

    Kind kind = Kind::Play;
    TrackId track = 0;

    bool names_track() const { return kind >= Kind::ToggleArm; }

    friend bool operator==(const SurfaceCommand& a, const SurfaceCommand& b) {
        return a.kind == b.kind && (!a.names_track() || a.track == b.track);
    }
};

// What a control element drives: a parameter or a command.
struct SurfaceTarget {
    enum class Kind : std::uint8_t { Param = 0, Command = 1 };
    using enum Kind;

    Kind kind = Kind::Param;
    automation::ParamRef param;  // Param only
    SurfaceCommand command;      // Command only

    static SurfaceTarget of_param(automation::ParamRef p) { return {Kind::Param, p, {}}; }
    static SurfaceTarget of_command(SurfaceCommand c) { return {Kind::Command, {}, c}; }

    friend bool operator==(const SurfaceTarget& a, const SurfaceTarget& b) {
        if (a.kind != b.kind) return false;
        return a.kind == Kind::Param ? a.param == b.param : a.command == b.command;
    }
};

// One binding stored with the project; bindings compare whole. The session keeps
// its list sorted by `element`, byte by byte.
struct ProjectControlBinding {
    std::string element;
    SurfaceTarget target;
    Glue glue;
    encoding::Encoding encoding = encoding::Encoding::Absolute;

    friend bool operator==(const ProjectControlBinding&, const ProjectControlBinding&) = default;
};

}  // namespace velmora::control
