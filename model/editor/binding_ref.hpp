// Lane references: the name of one lane that carries automation or control data
// (a track parameter, an event clip's controller lane, a clip's parameter
// binding), totally ordered so that lanes can key ordered maps.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "model/automation/param_ref.hpp"
#include "model/events/scalars.hpp"
#include "model/events/target.hpp"
#include "model/ids.hpp"

namespace velmora::automation {
class SessionView;
}  // namespace velmora::automation

namespace velmora::editor {

struct BindingRef {
    // The forms, in their order.
    enum class Kind : std::uint8_t { Param = 0, ClipLane = 1, ClipParam = 2 };
    using enum Kind;

    Kind kind = Kind::Param;
    automation::ParamRef param;  // Param, ClipParam
    TrackId track = 0;           // ClipLane
    ClipId clip = 0;             // ClipLane, ClipParam
    ControlTarget target{};      // ClipLane
    VoiceId voice{};             // ClipLane

    static BindingRef for_param(automation::ParamRef p) {
        BindingRef r;
        r.param = p;
        return r;
    }
    static BindingRef clip_lane(TrackId t, ClipId c, ControlTarget target, VoiceId voice) {
        BindingRef r;
        r.kind = Kind::ClipLane;
        r.track = t;
        r.clip = c;
        r.target = target;
        r.voice = voice;
        return r;
    }
    static BindingRef clip_param(ClipId c, automation::ParamRef p) {
        BindingRef r;
        r.kind = Kind::ClipParam;
        r.clip = c;
        r.param = p;
        return r;
    }

    // The track of the parameter (Param, ClipParam) or the lane's own track.
    TrackId track_id() const { return kind == Kind::ClipLane ? track : param.track; }

    // A hash equal for equal references (SipHash-1-3, zero keys): a stable view
    // identity within one run, never stored.
    std::uint64_t key() const;
    // "vol", "cc 74", "clip pan": the parameter's label, the controller lane's
    // target, or "clip " and the parameter's label.
    std::string label(const automation::SessionView& session) const;

    // Form first, then the form's own fields in order: the parameter; track,
    // clip, target, voice; clip, parameter. Fields of other forms never count.
    friend std::strong_ordering operator<=>(const BindingRef& a, const BindingRef& b);
    friend bool operator==(const BindingRef& a, const BindingRef& b) { return (a <=> b) == 0; }
};

// Log form: Param(TrackVolume(3)), ClipLane(3, 7, Cc(74), 0), ClipParam(7, DeviceBypass(3, 4)).
std::string debug(const BindingRef& lane);

}  // namespace velmora::editor
