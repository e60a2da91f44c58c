#include "model/editor/binding_ref.hpp"

#include <fmt/format.h>

namespace velmora::editor {

std::strong_ordering operator<=>(const BindingRef& a, const BindingRef& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    switch (a.kind) {
        case BindingRef::Param: return a.param <=> b.param;
        case BindingRef::ClipLane:
            if (auto c = a.track <=> b.track; c != 0) return c;
            if (auto c = a.clip <=> b.clip; c != 0) return c;
            if (auto c = a.target <=> b.target; c != 0) return c;
            return a.voice <=> b.voice;
        case BindingRef::ClipParam:
            if (auto c = a.clip <=> b.clip; c != 0) return c;
            return a.param <=> b.param;
    }
    return std::strong_ordering::equal;
}

namespace {

std::string param_debug(const automation::ParamRef& p) {
    using K = automation::ParamRef::Kind;
    switch (p.kind) {
        case K::TrackVolume: return fmt::format("TrackVolume({})", p.track);
        case K::TrackPan: return fmt::format("TrackPan({})", p.track);
        case K::DeviceParam: return fmt::format("DeviceParam({}, {}, {})", p.track, p.device, p.param);
        case K::DeviceBypass: return fmt::format("DeviceBypass({}, {})", p.track, p.device);
    }
    return {};
}

}  // namespace

std::string debug(const BindingRef& lane) {
    switch (lane.kind) {
        case BindingRef::Param: return "Param(" + param_debug(lane.param) + ")";
        case BindingRef::ClipLane:
            return fmt::format("ClipLane({}, {}, {}, {})", lane.track, lane.clip, lane.target.debug(),
                               lane.voice.value);
        case BindingRef::ClipParam:
            return fmt::format("ClipParam({}, {})", lane.clip, param_debug(lane.param));
    }
    return {};
}

}  // namespace velmora::editor
