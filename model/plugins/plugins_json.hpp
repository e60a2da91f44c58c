// Document forms of plug-in identities and saved plug-in state.
#pragma once

#include <expected>
#include <optional>

#include "base/json/value.hpp"
#include "model/plugins/identity.hpp"
#include "model/plugins/state.hpp"

namespace velmora::plugins {

// The value of a hosted plug-in's "state" key: null is no state; otherwise the
// tagged form, else the untagged {"component", "controller"} form (taken as VST3
// state). When neither reads, the one error is "data did not match any variant
// of untagged enum PluginStateWire".
std::expected<std::optional<PluginState>, json::Error> read_plugin_state(const json::Value& v);

// Base64 text of a bytes field; a text that is not strict Base64 fails with
// "plugin state is base64".
std::expected<Bytes, json::Error> read_base64_bytes(const json::Value& v);
void write_base64_bytes(json::Writer& w, const Bytes& bytes);

// The text form of the bytes fields of a plug-in state, as one reader/writer pair.
namespace base64_bytes {
inline std::expected<Bytes, json::Error> read(const json::Value& v) { return read_base64_bytes(v); }
inline void write(json::Writer& w, const Bytes& bytes) { write_base64_bytes(w, bytes); }
}  // namespace base64_bytes

}  // namespace velmora::plugins

namespace velmora::json {

// A JSON string: a plug-in id text, a foreign "scheme:body", or a bare 32-digit
// VST3 class id.
template <>
struct Codec<velmora::plugins::StoredPluginId> {
    static std::expected<velmora::plugins::StoredPluginId, Error> read(const Value& v);
    static void write(Writer& w, const velmora::plugins::StoredPluginId& id);
};

// {"vst3": {"component", "controller"}}, {"au": {"full_state"}},
// {"unknown": {"scheme", "blob"}}; bytes as Base64 text.
template <>
struct Codec<velmora::plugins::PluginState> {
    static std::expected<velmora::plugins::PluginState, Error> read(const Value& v);
    static void write(Writer& w, const velmora::plugins::PluginState& s);
};

}  // namespace velmora::json
