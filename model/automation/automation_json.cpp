/*
 * Converts automation bindings, their curves and the parameters they drive to JSON and back. A
 * binding contains a source, the source a curve, and the curve a list of breakpoints, with one
 * codec for each level. Reading stops at the first error and hands it up unchanged. Types with
 * several forms are stored as an object whose single key names the form. What write() leaves out,
 * read() has to fill in with the same value.
 */
#include "model/automation/automation_json.hpp"

#include <array>
#include <string_view>

#include "base/json/json.hpp"
#include "model/events/sequence_json.hpp"
#include "model/time/time_json.hpp"

namespace velmora::json {

using velmora::Level;
using velmora::Samples;
using velmora::automation::Binding;
using velmora::automation::Breakpoint;
using velmora::automation::ControlSource;
using velmora::automation::Curve;
using velmora::automation::ParamRef;

namespace {

// The position of a name is the number read() switches on, so the order must match its cases.
// write() spells the names out again, and both spellings must agree.
constexpr std::array<std::string_view, 4> kParamRefNames{"TrackVolume", "TrackPan", "DeviceParam",
                                                         "DeviceBypass"};
constexpr std::array<std::string_view, 1> kSourceNames{"Curve"};

// The data of the struct variants.
constexpr auto device_param_fields = [](auto& f, auto& x) {
    // The same list serves reading and writing, so names and order cannot drift apart. f is the
    // reader or writer and x the record.
    f.field("track", x.track).field("device", x.device).field("param", x.param);
};
constexpr auto device_bypass_fields = [](auto& f, auto& x) {
    f.field("track", x.track).field("device", x.device);
};

}  // namespace

std::expected<ParamRef, Error> Codec<ParamRef>::read(const Value& v) {
    VariantReader r(v, kParamRefNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    switch (*index) {
        case 0:
        case 1: {
            // These two forms carry a bare track number, as in {"TrackVolume":7}, and differ only
            // in the function that builds the result.
            auto id = r.newtype<std::uint64_t>();
            if (!id) return std::unexpected(std::move(id.error()));
            return *index == 0 ? ParamRef::track_volume(*id) : ParamRef::track_pan(*id);
        }
        case 2:
            // The zeros are a starting value for the record that the listed fields are read into.
            return r.data("struct variant", [](const Value& d) {
                return read_record(d, "variant ParamRef::DeviceParam", device_param_fields,
                                   ParamRef::device_param(0, 0, 0));
            });
        // Reached with index 3. A name added to the table would land here as well until it gets a
        // case of its own.
        default:
            return r.data("struct variant", [](const Value& d) {
                return read_record(d, "variant ParamRef::DeviceBypass", device_bypass_fields,
                                   ParamRef::device_bypass(0, 0));
            });
    }
}

// The two device forms nest an object under their key, for example
// {"DeviceBypass":{"track":1,"device":2}}.
void Codec<ParamRef>::write(Writer& w, const ParamRef& r) {
    w.begin_object();
    switch (r.kind) {
        case ParamRef::Kind::TrackVolume:
            w.key("TrackVolume");
            w.u64(r.track);
            break;
        case ParamRef::Kind::TrackPan:
            w.key("TrackPan");
            w.u64(r.track);
            break;
        case ParamRef::Kind::DeviceParam:
            w.key("DeviceParam");
            write_record(w, r, device_param_fields);
            break;
        case ParamRef::Kind::DeviceBypass:
            w.key("DeviceBypass");
            write_record(w, r, device_bypass_fields);
            break;
    }
    w.end_object();
}

std::expected<Breakpoint, Error> Codec<Breakpoint>::read(const Value& v) {
    Breakpoint p;
    StructReader s(v, "Breakpoint");
    // A missing id is read as 0 and a missing shape as Hold; at and value have no default.
    s.field_or("id", p.id, 0u)
        .field("at", p.at)
        .field("value", p.value)
        .field_or("shape", p.shape, velmora::Shape(velmora::Shape::Hold));
    return s.finish(std::move(p));
}

void Codec<Breakpoint>::write(Writer& w, const Breakpoint& p) {
    w.begin_object();
    w.key("id");
    w.u64(p.id);
    w.field("at", p.at);
    w.field("value", p.value);
    // Hold is left out because read() falls back to it. Changing that default would change the
    // meaning of data already written.
    if (p.shape.kind != velmora::Shape::Hold) w.field("shape", p.shape);
    w.end_object();
}

std::expected<Curve, Error> Codec<Curve>::read(const Value& v) {
    std::vector<Breakpoint> points;
    StructReader s(v, "CurveRepr");
    s.field("points", points);
    // The reader gathers errors until finish(), so points may be used only after this check.
    if (auto done = s.finish(); !done) return std::unexpected(std::move(done.error()));
    return Curve(std::move(points));
}

// A curve without points is written as {"points":[]}, so the key that read() asks for is present.
void Codec<Curve>::write(Writer& w, const Curve& c) {
    w.begin_object();
    w.key("points");
    w.begin_array();
    for (const auto& p : c.points()) w.item(p);
    w.end_array();
    w.end_object();
}

std::expected<ControlSource, Error> Codec<ControlSource>::read(const Value& v) {
    VariantReader r(v, kSourceNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    // With one name in the table a successful index can only be 0, so it is not looked at. A
    // second kind of source would need a switch here.
    auto curve = r.newtype<Curve>();
    if (!curve) return std::unexpected(std::move(curve.error()));
    return ControlSource{std::move(*curve)};
}

// The key must stay the same as the entry in kSourceNames.
void Codec<ControlSource>::write(Writer& w, const ControlSource& s) { write_variant(w, "Curve", s.curve); }

// source and target are nested values that go through the codecs above.
constexpr auto binding_fields = [](auto& f, auto& x) {
    f.field("source", x.source).field("target", x.target).field("depth", x.depth);
};
VELMORA_JSON_RECORD_CODEC(Binding, "Binding", binding_fields)

}  // namespace velmora::json
