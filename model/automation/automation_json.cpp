#include "model/automation/automation_json.hpp"

#include <array>
#include <string_view>

#include "base/json/json.hpp"

namespace velmora::json {

using velmora::Level;
using velmora::Samples;
using velmora::automation::Binding;
using velmora::automation::Breakpoint;
using velmora::automation::ControlSource;
using velmora::automation::Curve;
using velmora::automation::ParamRef;

namespace {

constexpr std::array<std::string_view, 4> kParamRefNames{"TrackVolume", "TrackPan", "DeviceParam", "DeviceBypass"};
constexpr std::array<std::string_view, 1> kSourceNames{"Curve"};

auto read_samples = [](const Value& v) -> std::expected<Samples, Error> {
  auto r = Codec<std::uint64_t>::read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return Samples{*r};
};

auto read_level = [](const Value& v) -> std::expected<Level, Error> {
  auto r = Codec<std::uint16_t>::read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return Level{*r};
};

// The data of a struct variant read as the record `name`; as with serde, the
// data is read before a second key of the enclosing object is refused, so a
// fault inside the data is the one reported.
template <class Bind>
std::expected<void, Error> read_struct_variant(VariantReader& r, const Value& v, std::string_view name, Bind&& bind) {
  if (!r.has_data()) return std::unexpected(Error::invalid_type("unit variant", "struct variant"));
  StructReader s(v.members()[0].value, name);
  bind(s);
  if (auto done = s.finish(); !done) return std::unexpected(std::move(done.error()));
  return r.check_single_key();
}

}  // namespace

std::expected<ParamRef, Error> Codec<ParamRef>::read(const Value& v) {
  VariantReader r(v, kParamRefNames);
  auto index = r.variant();
  if (!index) return std::unexpected(std::move(index.error()));
  switch (*index) {
    case 0:
    case 1: {
      auto id = r.newtype<std::uint64_t>();
      if (!id) return std::unexpected(std::move(id.error()));
      return *index == 0 ? ParamRef::track_volume(*id) : ParamRef::track_pan(*id);
    }
    case 2: {
      ParamRef out = ParamRef::device_param(0, 0, 0);
      auto done = read_struct_variant(r, v, "variant ParamRef::DeviceParam", [&](StructReader& s) {
        s.field("track", out.track).field("device", out.device).field("param", out.param);
      });
      if (!done) return std::unexpected(std::move(done.error()));
      return out;
    }
    default: {
      ParamRef out = ParamRef::device_bypass(0, 0);
      auto done = read_struct_variant(r, v, "variant ParamRef::DeviceBypass",
                                      [&](StructReader& s) { s.field("track", out.track).field("device", out.device); });
      if (!done) return std::unexpected(std::move(done.error()));
      return out;
    }
  }
}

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
      w.begin_object();
      w.key("track");
      w.u64(r.track);
      w.key("device");
      w.u64(r.device);
      w.key("param");
      w.u64(r.param);
      w.end_object();
      break;
    case ParamRef::Kind::DeviceBypass:
      w.key("DeviceBypass");
      w.begin_object();
      w.key("track");
      w.u64(r.track);
      w.key("device");
      w.u64(r.device);
      w.end_object();
      break;
  }
  w.end_object();
}

std::expected<Breakpoint, Error> Codec<Breakpoint>::read(const Value& v) {
  Breakpoint p;
  StructReader s(v, "Breakpoint");
  s.field_or("id", p.id, 0u)
      .field_with("at", p.at, read_samples)
      .field_with("value", p.value, read_level)
      .field_or("shape", p.shape, velmora::Shape(velmora::Shape::Hold));
  if (auto done = s.finish(); !done) return std::unexpected(std::move(done.error()));
  return p;
}

void Codec<Breakpoint>::write(Writer& w, const Breakpoint& p) {
  w.begin_object();
  w.key("id");
  w.u64(p.id);
  w.key("at");
  w.u64(p.at.value);
  w.key("value");
  w.u64(p.value.value);
  if (p.shape.kind != velmora::Shape::Hold) w.field("shape", p.shape);
  w.end_object();
}

std::expected<Curve, Error> Codec<Curve>::read(const Value& v) {
  std::vector<Breakpoint> points;
  StructReader s(v, "CurveRepr");
  s.field("points", points);
  if (auto done = s.finish(); !done) return std::unexpected(std::move(done.error()));
  return Curve(std::move(points));
}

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
  auto curve = r.newtype<Curve>();
  if (!curve) return std::unexpected(std::move(curve.error()));
  return ControlSource{std::move(*curve)};
}

void Codec<ControlSource>::write(Writer& w, const ControlSource& s) { write_variant(w, "Curve", s.curve); }

std::expected<Binding, Error> Codec<Binding>::read(const Value& v) {
  Binding b;
  StructReader s(v, "Binding");
  s.field("source", b.source).field("target", b.target).field("depth", b.depth);
  if (auto done = s.finish(); !done) return std::unexpected(std::move(done.error()));
  return b;
}

void Codec<Binding>::write(Writer& w, const Binding& b) {
  w.begin_object();
  w.field("source", b.source);
  w.field("target", b.target);
  w.field("depth", b.depth);
  w.end_object();
}

}  // namespace velmora::json
