/*
 * Reads and writes devices, chains and their parts as JSON, and turns plain `Native` devices into
 * the built-in kinds they describe. Most records list their fields once, in a lambda shared by
 * reading and writing, while hosted plug-ins and device kinds have hand-written codecs. Device,
 * kind, slot and chain codecs lead back to one another, so nested containers are handled by
 * recursion. Every device read, nested ones included, passes through Device::from; writing
 * converts nothing, so a converted device is written under its new kind.
 */
#include "model/devices/devices_json.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "model/effects/native_event_processor_json.hpp"
#include "model/plugins/plugins_json.hpp"

namespace velmora::json {

namespace dv = velmora::devices;

// ------------------------------------------------------------------ Domain

std::expected<dv::Domain, Error> Codec<dv::Domain>::read(const Value& v) {
    // The position of the name in kDomainNames is cast straight to the enum, so that array has to
    // stay in the order of the enum's values.
    auto i = read_unit_variant(v, dv::kDomainNames);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<dv::Domain>(*i);
}

void Codec<dv::Domain>::write(Writer& w, const dv::Domain& d) { w.string(dv::name(d)); }

// ------------------------------------------------------------ small records

constexpr auto port_fields = [](auto& f, auto& x) { f.field("name", x.name).field("domain", x.domain); };
VELMORA_JSON_RECORD_CODEC(dv::Port, "Port", port_fields)

constexpr auto edge_fields = [](auto& f, auto& x) {
    // These strings are the keys of the document form: renaming a member is harmless, but changing
    // a string changes what can be read back.
    f.field("device", x.device).field("port", x.port).field("input", x.input).field("peer", x.peer);
};
VELMORA_JSON_RECORD_CODEC(dv::Edge, "Edge", edge_fields)

constexpr auto param_fields = [](auto& f, auto& x) { f.field("name", x.name); };
VELMORA_JSON_RECORD_CODEC(dv::Param, "Param", param_fields)

constexpr auto param_value_fields = [](auto& f, auto& x) {
    f.field("id", x.id).field("normalized", x.normalized);
};
VELMORA_JSON_RECORD_CODEC(dv::ParamValue, "ParamValue", param_value_fields)

// A range and a zone fade: both ends, low first.
constexpr auto lo_hi_fields = [](auto& f, auto& x) { f.field("lo", x.lo).field("hi", x.hi); };
// One field list serves both types because it touches only the members lo and hi.
VELMORA_JSON_RECORD_CODEC(dv::Range, "Range", lo_hi_fields)
VELMORA_JSON_RECORD_CODEC(dv::ZoneFade, "ZoneFade", lo_hi_fields)

// ------------------------------------------------------------ chain, slots

constexpr auto chain_slot_fields = [](auto& f, auto& x) {
    f.field("name", x.name)
        .field("chain", x.chain)
        .nullable("key", x.key)
        .nullable("vel", x.vel)
        .nullable("sel", x.sel)
        .field("fade", x.fade);
};
VELMORA_JSON_RECORD_CODEC(dv::ChainSlot, "ChainSlot", chain_slot_fields)

constexpr auto chain_fields = [](auto& f, auto& x) { f.field("spine", x.spine).field("edges", x.edges); };
VELMORA_JSON_RECORD_CODEC(dv::Chain, "Chain", chain_fields)

// ---------------------------------------------------------- built-in kinds

constexpr auto native_synth_fields = [](auto& f, auto& x) {
    // Every key may be left out: the synth's own settings stand in.
    f.field_or_initial("osc", x.osc)
        .field_or_initial("cutoff", x.cutoff)
        .field_or_initial("resonance", x.resonance)
        .field_or_initial("amp_env", x.amp_env)
        .field_or_initial("voices", x.voices);
};
// An empty object thus gives a synth with the member initializers of NativeSynth, such as cutoff
// 1.0 and 16 voices.
VELMORA_JSON_RECORD_CODEC(dv::NativeSynth, "NativeSynth", native_synth_fields)

constexpr auto native_sampler_fields = [](auto& f, auto& x) {
    // Every key may be left out: the sampler's own settings stand in.
    f.optional("source", x.source)
        .field_or_initial("start", x.start)
        .field_or_initial("loop_point", x.loop_point)
        .field_or_initial("filter", x.filter)
        .field_or_initial("amp_env", x.amp_env)
        .field_or_initial("key_low", x.key_low)
        .field_or_initial("key_high", x.key_high)
        .field_or_initial("root", x.root)
        .field_or_initial("voices", x.voices);
};
VELMORA_JSON_RECORD_CODEC(dv::NativeSampler, "NativeSampler", native_sampler_fields)

std::expected<dv::HostedPlugin, Error> Codec<dv::HostedPlugin>::read(const Value& v) {
    dv::HostedPlugin h;
    StructReader r(v, "HostedPlugin");
    // "uid" is another name for "id": in the object form both keys fill the one
    // field, so giving both is a repeated "id" and giving neither a missing one.
    bool seen_id = false;
    // read_id stores into h.id itself, so the reader's own target and default are only
    // placeholders.
    bool unused = false;
    // Shared by both keys; seen_id records that one of them has already supplied the id.
    auto read_id = [&](const Value& value) -> std::expected<void, Error> {
        if (seen_id) {
            Error e = Error::duplicate_field("id");
            // The member is found by the address of its value, not by content, so an equal value
            // under another key cannot be mistaken for it. The error is then placed at the end of
            // the offending key.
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
        // Outside the object form there are no key names to choose between, so the id is read as
        // an ordinary field.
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
        // Only the message is replaced, so the rest of the error stays as the reader made it.
        if (e.message == Error::duplicate_field("uid").message)
            e.message = Error::duplicate_field("id").message;
        return std::unexpected(std::move(e));
    }
    // The reader was given a default for both keys and does not report their absence, so seen_id
    // decides. The check follows finish, letting the reader's own errors come first, and places
    // the error at the end of the object.
    if (v.is_object() && !seen_id) return std::unexpected(Error::missing_field("id").at(v.end()));
    return h;
}

// Absent or empty fields are left out, and read fills in the same empty values, so nothing is lost
// on the way back. The id is written under "id" even if it was read from "uid".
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
    // Passes an error on unchanged, or wraps the value that was read in a DeviceKind.
    auto as_kind = [](auto&& result) -> std::expected<dv::DeviceKind, Error> {
        if (!result) return std::unexpected(std::move(result.error()));
        return dv::DeviceKind(std::move(*result));
    };
    // The index is a position in kDeviceKindNames, so these cases depend on the order of that
    // array; reordering it without renumbering them would read a payload as the wrong kind.
    switch (*index) {
        case 0: {
            if (auto u = r.unit(); !u) return std::unexpected(std::move(u.error()));
            return dv::DeviceKind(dv::NativeKind{});
        }
        case 1: return as_kind(r.newtype<dv::NativeSampler>());
        case 2: return as_kind(r.newtype<dv::NativeSynth>());
        case 3: return as_kind(r.newtype<velmora::effects::NativeEventProcessor>());
        case 4: return as_kind(r.newtype<dv::HostedPlugin>());
        // Index 5, "Container". The payload is the bare list of slots, so ContainerKind is put
        // around it by hand, matching write, which passes k.slots.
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
            // Each name has to match its entry in kDeviceKindNames, or the written device cannot
            // be read again. The last branch takes whatever is left, so a new alternative needs
            // its own branch before it; one without a `slots` member would not compile there.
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

constexpr auto device_fields = [](auto& f, auto& x) {
    f.field("id", x.id)
        .field("name", x.name)
        .field("kind", x.kind)
        .field("inputs", x.inputs)
        .field("outputs", x.outputs)
        .field("params", x.params)
        .field("bypassed", x.bypassed);
};

std::expected<dv::Device, Error> Codec<dv::Device>::read(const Value& v) {
    // The kind arrives exactly as the document has it; the conversion happens only after the whole
    // record has been read, since it needs the name, ports and parameters together.
    auto d = read_record<dv::Device>(v, "DeviceWire", device_fields);
    if (!d) return d;
    return dv::Device::from(std::move(*d));
}
void Codec<dv::Device>::write(Writer& w, const dv::Device& x) { write_record(w, x, device_fields); }

}  // namespace velmora::json

namespace velmora::devices {

namespace {

// The names must match in number, order and case: "scale", "semitones" does not match "semitones",
// "scale". Comparing the sizes first keeps the index below within bounds.
bool names_are(const std::vector<Param>& params, std::initializer_list<std::string_view> names) {
    if (params.size() != names.size()) return false;
    std::size_t i = 0;
    for (auto n : names)
        if (params[i++].name != n) return false;
    return true;
}

}  // namespace

Device Device::from(Device wire) {
    // A kind that carries its own settings is left alone, so they are never reset to factory
    // values, and passing a converted device through again changes nothing.
    if (!std::holds_alternative<NativeKind>(wire.kind)) return wire;
    // A name match is enough by itself: ports and parameters are not looked at, and they stay as
    // they were in the result.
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
    // From here on the name no longer counts. Only the first port on each side is compared, and a
    // missing port equals no domain, so a device without inputs or without outputs stays `Native`.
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
        // An events-to-events device whose parameter names match none of the lists is returned as
        // `Native`.
        return wire;
    }
    // Events in and audio out with "osc", "cutoff", "resonance", "amp env" becomes a NativeSynth.
    // Other port pairs, such as audio to audio, have no built-in kind here and fall through
    // unchanged.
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
