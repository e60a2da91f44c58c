// Document forms of parameter references, curves, breakpoints and bindings.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/events/shape_json.hpp"

namespace velmora::json {

// {"TrackVolume": id}, {"TrackPan": id}, {"DeviceParam": {"track", "device",
// "param"}}, {"DeviceBypass": {"track", "device"}}; the struct variants are
// also read from arrays of their values.
template <>
struct Codec<velmora::automation::ParamRef> {
    static std::expected<velmora::automation::ParamRef, Error> read(const Value& v);
    static void write(Writer& w, const velmora::automation::ParamRef& r);
};

// {"id", "at", "value", "shape"}; "id" defaults to 0, "shape" to Hold and is
// left out when Hold.
template <>
struct Codec<velmora::automation::Breakpoint> {
    static std::expected<velmora::automation::Breakpoint, Error> read(const Value& v);
    static void write(Writer& w, const velmora::automation::Breakpoint& p);
};

// {"points": [...]}, read through Curve's normalizing constructor.
template <>
struct Codec<velmora::automation::Curve> {
    static std::expected<velmora::automation::Curve, Error> read(const Value& v);
    static void write(Writer& w, const velmora::automation::Curve& c);
};

// {"Curve": curve}.
template <>
struct Codec<velmora::automation::ControlSource> {
    static std::expected<velmora::automation::ControlSource, Error> read(const Value& v);
    static void write(Writer& w, const velmora::automation::ControlSource& s);
};

// {"source", "target", "depth"}.
template <>
struct Codec<velmora::automation::Binding> {
    static std::expected<velmora::automation::Binding, Error> read(const Value& v);
    static void write(Writer& w, const velmora::automation::Binding& b);
};

}  // namespace velmora::json
