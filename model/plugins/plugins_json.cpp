/*
 * Reads and writes plug-in ids and saved plug-in state as JSON, with ids as strings and state
 * bytes as Base64 text. read_plugin_state tries the tagged form through Codec<PluginState>::read
 * and then the untagged form through read_untagged. Writing produces the tagged form alone, so a
 * state read from the untagged form is tagged once it is saved again. The struct readers chain
 * their field calls and the outcome is checked once, at finish, before the filled state is used.
 */
#include "model/plugins/plugins_json.hpp"

#include <array>
#include <string_view>

#include "base/base64.hpp"
#include "base/json/json.hpp"

namespace velmora::plugins {

using json::Error;
using json::StructReader;
using json::Value;

std::expected<Bytes, Error> read_base64_bytes(const Value& v) {
    // A value that is not a string keeps the codec's own error; the Base64 message is for strings
    // that fail to decode.
    auto text = json::Codec<std::string>::read(v);
    if (!text) return std::unexpected(std::move(text.error()));
    auto bytes = base64_decode(*text);
    if (!bytes) return std::unexpected(Error::custom("plugin state is base64"));
    return std::move(*bytes);
}

void write_base64_bytes(json::Writer& w, const Bytes& bytes) { w.string(base64_encode(bytes)); }

namespace {

// The order is significant: Codec<PluginState>::read switches on the position in this array, so
// moving a tag without its case would read the data as the wrong kind of state.
constexpr std::array<std::string_view, 3> kStateTags{"vst3", "au", "unknown"};

// Reads an object with the VST3 fields directly in it, with no tag around them. Its detailed
// errors go no further than read_plugin_state, which replaces them with its general message.
std::expected<PluginState, Error> read_untagged(const Value& v) {
    if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "struct PluginStateWire"));
    Vst3State s;
    StructReader r(v, "Vst3State");
    r.field_with("component", s.component, read_base64_bytes)
        .field_with_or("controller", s.controller, Bytes{}, read_base64_bytes);
    if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
    return PluginState{std::move(s)};
}

}  // namespace

std::expected<std::optional<PluginState>, Error> read_plugin_state(const Value& v) {
    // Null is a success holding an empty optional, which callers must tell apart from the error
    // case.
    if (v.is_null()) return std::optional<PluginState>{};
    // The whole value is taken in first, so a syntax error inside it is reported
    // as such rather than as a mismatch of every form.
    if (auto whole = json::Codec<Value>::read(v); !whole) return std::unexpected(std::move(whole.error()));
    // The error of a failed tagged read is dropped so that the untagged form gets its turn. Bad
    // Base64 under "vst3" therefore ends in the general message below if the untagged form fails
    // too.
    if (auto tagged = json::Codec<PluginState>::read(v))
        return std::optional<PluginState>(std::move(*tagged));
    if (auto untagged = read_untagged(v)) return std::optional<PluginState>(std::move(*untagged));
    return std::unexpected(Error::custom("data did not match any variant of untagged enum PluginStateWire"));
}

}  // namespace velmora::plugins

namespace velmora::json {

using velmora::plugins::AudioUnitState;
using velmora::plugins::Bytes;
using velmora::plugins::PluginState;
using velmora::plugins::read_base64_bytes;
using velmora::plugins::StoredPluginId;
using velmora::plugins::UnknownState;
using velmora::plugins::Vst3State;
using velmora::plugins::write_base64_bytes;

std::expected<StoredPluginId, Error> Codec<StoredPluginId>::read(const Value& v) {
    auto text = Codec<std::string>::read(v);
    if (!text) return std::unexpected(std::move(text.error()));
    // from_text returns its error as plain text, which is wrapped here so that it travels like
    // other JSON errors.
    auto id = StoredPluginId::from_text(*text);
    if (!id) return std::unexpected(Error::custom(std::move(id.error())));
    return std::move(*id);
}

// Uses stored_text, not text, because the display form drops the colon of an empty scheme and
// would not read back as the same id.
void Codec<StoredPluginId>::write(Writer& w, const StoredPluginId& id) { w.string(id.stored_text()); }

std::expected<PluginState, Error> Codec<PluginState>::read(const Value& v) {
    VariantReader r(v, velmora::plugins::kStateTags);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    return r.data("struct variant", [&](const Value& d) -> std::expected<PluginState, Error> {
        // The index is a position in kStateTags: 0 is "vst3", 1 is "au", and with three tags the
        // default case is "unknown". A new tag needs its own case, or it would be read as
        // UnknownState.
        switch (*index) {
            case 0: {
                Vst3State s;
                StructReader sr(d, "variant PluginState::Vst3");
                sr.field_with("component", s.component, read_base64_bytes)
                    .field_with_or("controller", s.controller, Bytes{}, read_base64_bytes);
                if (auto done = sr.finish(); !done) return std::unexpected(std::move(done.error()));
                return PluginState{std::move(s)};
            }
            case 1: {
                AudioUnitState s;
                StructReader sr(d, "variant PluginState::AudioUnit");
                sr.field_with("full_state", s.full_state, read_base64_bytes);
                if (auto done = sr.finish(); !done) return std::unexpected(std::move(done.error()));
                return PluginState{std::move(s)};
            }
            default: {
                UnknownState s;
                StructReader sr(d, "variant PluginState::Unknown");
                // Keeps the scheme beside the bytes, so write can put both back.
                sr.field("scheme", s.scheme).field_with("blob", s.blob, read_base64_bytes);
                if (auto done = sr.finish(); !done) return std::unexpected(std::move(done.error()));
                return PluginState{std::move(s)};
            }
        }
    });
}

// Writes one outer object whose single key names the alternative held; the keys must match
// kStateTags for the reader to find them. Each inner object is closed in its own branch and the
// outer one at the end.
void Codec<PluginState>::write(Writer& w, const PluginState& state) {
    w.begin_object();
    if (const auto* s = std::get_if<Vst3State>(&state.value)) {
        w.key("vst3");
        w.begin_object();
        w.key("component");
        write_base64_bytes(w, s->component);
        // An empty controller is left out, and the reader's fallback restores it as empty.
        if (!s->controller.empty()) {
            w.key("controller");
            write_base64_bytes(w, s->controller);
        }
        w.end_object();
    } else if (const auto* au = std::get_if<AudioUnitState>(&state.value)) {
        w.key("au");
        w.begin_object();
        w.key("full_state");
        write_base64_bytes(w, au->full_state);
        w.end_object();
    } else if (const auto* u = std::get_if<UnknownState>(&state.value)) {
        w.key("unknown");
        w.begin_object();
        w.key("scheme");
        w.string(u->scheme);
        w.key("blob");
        write_base64_bytes(w, u->blob);
        w.end_object();
    }
    w.end_object();
}

}  // namespace velmora::json
