#include "model/devices/devices_json.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "model/effects/native_event_processor_json.hpp"
#include "model/plugins/plugins_json.hpp"

namespace velmora::json {

namespace dv = velmora::devices;

namespace {

template <class T>
std::expected<T, Error> finish(StructReader& r, T&& out) {
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return std::forward<T>(out);
}

}  // namespace

// ------------------------------------------------------------------ Domain

std::expected<dv::Domain, Error> Codec<dv::Domain>::read(const Value& v) {
  auto i = read_unit_variant(v, dv::kDomainNames);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<dv::Domain>(*i);
}

void Codec<dv::Domain>::write(Writer& w, const dv::Domain& d) { w.string(dv::name(d)); }

// ------------------------------------------------------------ small records

std::expected<dv::Port, Error> Codec<dv::Port>::read(const Value& v) {
  dv::Port p;
  StructReader r(v, "Port");
  r.field("name", p.name).field("domain", p.domain);
  return finish(r, std::move(p));
}

void Codec<dv::Port>::write(Writer& w, const dv::Port& p) {
  w.begin_object();
  w.field("name", p.name);
  w.field("domain", p.domain);
  w.end_object();
}

std::expected<dv::Edge, Error> Codec<dv::Edge>::read(const Value& v) {
  dv::Edge e;
  StructReader r(v, "Edge");
  r.field("device", e.device).field("port", e.port).field("input", e.input).field("peer", e.peer);
  return finish(r, std::move(e));
}

void Codec<dv::Edge>::write(Writer& w, const dv::Edge& e) {
  w.begin_object();
  w.field("device", e.device);
  w.field("port", e.port);
  w.field("input", e.input);
  w.field("peer", e.peer);
  w.end_object();
}

std::expected<dv::Param, Error> Codec<dv::Param>::read(const Value& v) {
  dv::Param p;
  StructReader r(v, "Param");
  r.field("name", p.name);
  return finish(r, std::move(p));
}

void Codec<dv::Param>::write(Writer& w, const dv::Param& p) {
  w.begin_object();
  w.field("name", p.name);
  w.end_object();
}

std::expected<dv::ParamValue, Error> Codec<dv::ParamValue>::read(const Value& v) {
  dv::ParamValue p;
  StructReader r(v, "ParamValue");
  r.field("id", p.id).field("normalized", p.normalized);
  return finish(r, std::move(p));
}

void Codec<dv::ParamValue>::write(Writer& w, const dv::ParamValue& p) {
  w.begin_object();
  w.field("id", p.id);
  w.field("normalized", p.normalized);
  w.end_object();
}

std::expected<dv::Range, Error> Codec<dv::Range>::read(const Value& v) {
  dv::Range x;
  StructReader r(v, "Range");
  r.field("lo", x.lo).field("hi", x.hi);
  return finish(r, std::move(x));
}

void Codec<dv::Range>::write(Writer& w, const dv::Range& x) {
  w.begin_object();
  w.field("lo", x.lo);
  w.field("hi", x.hi);
  w.end_object();
}

std::expected<dv::ZoneFade, Error> Codec<dv::ZoneFade>::read(const Value& v) {
  dv::ZoneFade x;
  StructReader r(v, "ZoneFade");
  r.field("lo", x.lo).field("hi", x.hi);
  return finish(r, std::move(x));
}

void Codec<dv::ZoneFade>::write(Writer& w, const dv::ZoneFade& x) {
  w.begin_object();
  w.field("lo", x.lo);
  w.field("hi", x.hi);
  w.end_object();
}

// ------------------------------------------------------------ chain, slots

std::expected<dv::ChainSlot, Error> Codec<dv::ChainSlot>::read(const Value& v) {
  dv::ChainSlot s;
  StructReader r(v, "ChainSlot");
  r.field("name", s.name).field("chain", s.chain).optional("key", s.key).optional("vel", s.vel).optional("sel", s.sel)
      .field("fade", s.fade);
  return finish(r, std::move(s));
}

void Codec<dv::ChainSlot>::write(Writer& w, const dv::ChainSlot& s) {
  w.begin_object();
  w.field("name", s.name);
  w.field("chain", s.chain);
  w.field("key", s.key);
  w.field("vel", s.vel);
  w.field("sel", s.sel);
  w.field("fade", s.fade);
  w.end_object();
}

std::expected<dv::Chain, Error> Codec<dv::Chain>::read(const Value& v) {
  dv::Chain c;
  StructReader r(v, "Chain");
  r.field("spine", c.spine).field("edges", c.edges);
  return finish(r, std::move(c));
}

void Codec<dv::Chain>::write(Writer& w, const dv::Chain& c) {
  w.begin_object();
  w.field("spine", c.spine);
  w.field("edges", c.edges);
  w.end_object();
}

// ---------------------------------------------------------- built-in kinds

std::expected<dv::NativeSynth, Error> Codec<dv::NativeSynth>::read(const Value& v) {
  const dv::NativeSynth d;
  dv::NativeSynth s;
  StructReader r(v, "NativeSynth");
  r.field_or("osc", s.osc, d.osc)
      .field_or("cutoff", s.cutoff, d.cutoff)
      .field_or("resonance", s.resonance, d.resonance)
      .field_or("amp_env", s.amp_env, d.amp_env)
      .field_or("voices", s.voices, d.voices);
  return finish(r, std::move(s));
}

void Codec<dv::NativeSynth>::write(Writer& w, const dv::NativeSynth& s) {
  w.begin_object();
  w.field("osc", s.osc);
  w.field("cutoff", s.cutoff);
  w.field("resonance", s.resonance);
  w.field("amp_env", s.amp_env);
  w.field("voices", s.voices);
  w.end_object();
}

std::expected<dv::NativeSampler, Error> Codec<dv::NativeSampler>::read(const Value& v) {
  const dv::NativeSampler d;
  dv::NativeSampler s;
  StructReader r(v, "NativeSampler");
  r.optional("source", s.source)
      .field_or("start", s.start, d.start)
      .field_or("loop_point", s.loop_point, d.loop_point)
      .field_or("filter", s.filter, d.filter)
      .field_or("amp_env", s.amp_env, d.amp_env)
      .field_or("key_low", s.key_low, d.key_low)
      .field_or("key_high", s.key_high, d.key_high)
      .field_or("root", s.root, d.root)
      .field_or("voices", s.voices, d.voices);
  return finish(r, std::move(s));
}

void Codec<dv::NativeSampler>::write(Writer& w, const dv::NativeSampler& s) {
  w.begin_object();
  w.field("source", s.source);
  w.field("start", s.start);
  w.field("loop_point", s.loop_point);
  w.field("filter", s.filter);
  w.field("amp_env", s.amp_env);
  w.field("key_low", s.key_low);
  w.field("key_high", s.key_high);
  w.field("root", s.root);
  w.field("voices", s.voices);
  w.end_object();
}

std::expected<dv::HostedPlugin, Error> Codec<dv::HostedPlugin>::read(const Value& v) {
  dv::HostedPlugin h;
  StructReader r(v, "HostedPlugin");
  // "uid" is another name for "id": in the object form both keys fill the one
  // field, so giving both is a repeated "id" and giving neither a missing one.
  bool seen_id = false;
  bool unused = false;
  auto read_id = [&](const Value& value) -> std::expected<void, Error> {
    if (seen_id) {
      Error e = Error::duplicate_field("id");
      for (const auto& m : v.members())
        if (&m.value == &value) e = std::move(e).at(m.key_end);
      return std::unexpected(std::move(e));
    }
    seen_id = true;
    auto id = Codec<velmora::plugins::StoredPluginId>::read(value);
    if (!id) return std::unexpected(std::move(id.error()));
    h.id = std::move(*id);
    return {};
  };
  if (v.is_object()) {
    r.field_with_or("id", unused, false, read_id);
  } else {
    r.field("id", h.id);
  }
  r.optional("path", h.path)
      .field_or("name", h.name, std::string())
      .field_or("vendor", h.vendor, std::string())
      .field_with_or("state", h.state, std::optional<velmora::plugins::PluginState>(),
                     velmora::plugins::read_plugin_state)
      .field_or("params", h.params, std::vector<dv::ParamValue>());
  if (v.is_object()) r.field_with_or("uid", unused, false, read_id);
  if (auto done = r.finish(); !done) {
    // "uid" given twice is a repeated "id" too: the error names the field.
    Error e = std::move(done.error());
    if (e.message == Error::duplicate_field("uid").message) e.message = Error::duplicate_field("id").message;
    return std::unexpected(std::move(e));
  }
  if (v.is_object() && !seen_id) return std::unexpected(Error::missing_field("id").at(v.end()));
  return h;
}

void Codec<dv::HostedPlugin>::write(Writer& w, const dv::HostedPlugin& h) {
  w.begin_object();
  w.field("id", h.id);
  if (h.path) w.field("path", *h.path);
  if (!h.name.empty()) w.field("name", h.name);
  if (!h.vendor.empty()) w.field("vendor", h.vendor);
  if (h.state) w.field("state", *h.state);
  if (!h.params.empty()) w.field("params", h.params);
  w.end_object();
}

// ----------------------------------------------------------- kind, device

std::expected<dv::DeviceKind, Error> Codec<dv::DeviceKind>::read(const Value& v) {
  VariantReader r(v, dv::kDeviceKindNames);
  auto index = r.variant();
  if (!index) return std::unexpected(std::move(index.error()));
  auto as_kind = [](auto&& result) -> std::expected<dv::DeviceKind, Error> {
    if (!result) return std::unexpected(std::move(result.error()));
    return dv::DeviceKind(std::move(*result));
  };
  switch (*index) {
    case 0: {
      if (auto u = r.unit(); !u) return std::unexpected(std::move(u.error()));
      return dv::DeviceKind(dv::NativeKind{});
    }
    case 1: return as_kind(r.newtype<dv::NativeSampler>());
    case 2: return as_kind(r.newtype<dv::NativeSynth>());
    case 3: return as_kind(r.newtype<velmora::effects::NativeEventProcessor>());
    case 4: return as_kind(r.newtype<dv::HostedPlugin>());
    default: {
      auto slots = r.newtype<std::vector<dv::ChainSlot>>();
      if (!slots) return std::unexpected(std::move(slots.error()));
      return dv::DeviceKind(dv::ContainerKind{std::move(*slots)});
    }
  }
}

void Codec<dv::DeviceKind>::write(Writer& w, const dv::DeviceKind& kind) {
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, dv::NativeKind>) {
          write_unit_variant(w, "Native");
        } else if constexpr (std::is_same_v<K, dv::NativeSampler>) {
          write_variant(w, "NativeSampler", k);
        } else if constexpr (std::is_same_v<K, dv::NativeSynth>) {
          write_variant(w, "NativeSynth", k);
        } else if constexpr (std::is_same_v<K, velmora::effects::NativeEventProcessor>) {
          write_variant(w, "NativeEventProcessor", k);
        } else if constexpr (std::is_same_v<K, dv::HostedPlugin>) {
          write_variant(w, "Hosted", k);
        } else {
          write_variant(w, "Container", k.slots);
        }
      },
      kind);
}

std::expected<dv::Device, Error> Codec<dv::Device>::read(const Value& v) {
  dv::Device d;
  StructReader r(v, "DeviceWire");
  r.field("id", d.id)
      .field("name", d.name)
      .field("kind", d.kind)
      .field("inputs", d.inputs)
      .field("outputs", d.outputs)
      .field("params", d.params)
      .field("bypassed", d.bypassed);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return dv::Device::from(std::move(d));
}

void Codec<dv::Device>::write(Writer& w, const dv::Device& d) {
  w.begin_object();
  w.field("id", d.id);
  w.field("name", d.name);
  w.field("kind", d.kind);
  w.field("inputs", d.inputs);
  w.field("outputs", d.outputs);
  w.field("params", d.params);
  w.field("bypassed", d.bypassed);
  w.end_object();
}

}  // namespace velmora::json

namespace velmora::devices {

namespace {

bool names_are(const std::vector<Param>& params, std::initializer_list<std::string_view> names) {
  if (params.size() != names.size()) return false;
  std::size_t i = 0;
  for (auto n : names)
    if (params[i++].name != n) return false;
  return true;
}

}  // namespace

Device Device::from(Device wire) {
  if (!std::holds_alternative<NativeKind>(wire.kind)) return wire;
  if (wire.name == "arpeggiator") {
    wire.kind = NativeEventProcessor::arpeggiator();
    return wire;
  }
  if (wire.name == "quantize") {
    wire.kind = NativeEventProcessor::quantizer();
    return wire;
  }
  if (wire.name == "transpose") {
    wire.kind = NativeEventProcessor::transposer();
    return wire;
  }
  const auto in = wire.first_input();
  const auto out = wire.first_output();
  if (in == Domain::Events && out == Domain::Events && !wire.params.empty()) {
    if (names_are(wire.params, {"semitones", "scale"})) {
      wire.kind = NativeEventProcessor::transposer();
    } else if (names_are(wire.params, {"grid", "strength", "swing"})) {
      wire.kind = NativeEventProcessor::quantizer();
    } else if (names_are(wire.params, {"rate", "octaves", "gate", "pattern"})) {
      wire.kind = NativeEventProcessor::arpeggiator();
    }
    return wire;
  }
  if (in == Domain::Events && out == Domain::Audio) {
    if (names_are(wire.params, {"start", "loop", "filter", "amp env"})) {
      wire.kind = NativeSampler{};
    } else if (names_are(wire.params, {"osc", "cutoff", "resonance", "amp env"})) {
      wire.kind = NativeSynth{};
    }
  }
  return wire;
}

}  // namespace velmora::devices
