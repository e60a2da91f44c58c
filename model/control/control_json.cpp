/*
 * Reads and writes the JSON of a project's control bindings, each codec relying on the codecs of
 * the values nested inside it. Enumerations travel as names whose position in a table equals the
 * enumerator's number, so a table and its enum must change together. A reader that fails hands the
 * error up instead of a partly filled value. Targets differ: stored_target tries two forms in turn
 * and replaces their errors with one message, while writing yields the tagged form alone.
 */
#include "model/control/control_json.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/json/json.hpp"
#include "model/automation/automation_json.hpp"
#include "model/tracks/tracks_json.hpp"

namespace velmora::json {

namespace {

namespace ctl = velmora::control;

// T cannot be deduced from the error, so each caller names the value type of the result it
// returns.
template <class T>
std::expected<T, Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

constexpr std::array<std::string_view, 3> kTakeoverNames{"jump", "pickup", "scaled"};
constexpr std::array<std::string_view, 4> kModeNames{"absolute", "relative", "toggle", "increment"};
constexpr std::array<std::string_view, 4> kEncodingNames{"absolute", "relative_twos_complement",
                                                         "relative_binary_offset", "relative_sign_magnitude"};
// Indexed by SurfaceCommand::Kind in both directions. The track commands must stay last, from
// position 4 on, because names_track() compares the kind with ToggleArm.
constexpr std::array<std::string_view, 7> kCommandNames{
    "play", "stop", "toggle_record", "return_to_start", "toggle_arm", "toggle_solo", "toggle_mute"};
constexpr std::array<std::string_view, 2> kTargetNames{"param", "command"};

constexpr auto glue_fields = [](auto& f, auto& x) { f.field("mode", x.mode).field("reverse", x.reverse); };

// The relative mode's payload: {"sensitivity": number}.
struct Relative {
    float sensitivity = 0.0f;
};

// The result of field_with is not looked at here; a missing or bad field surfaces in finish(), so
// out.sensitivity counts only once that has succeeded.
std::expected<float, Error> read_relative(const Value& v) {
    Relative out;
    StructReader r(v, "variant GlueMode::Relative");
    r.field_with("sensitivity", out.sensitivity, read_finite_f32);
    if (auto done = r.finish(); !done) return fail<float>(std::move(done.error()));
    return out.sensitivity;
}

}  // namespace

std::expected<ctl::Takeover, Error> Codec<ctl::Takeover>::read(const Value& v) {
    return read_enum<ctl::Takeover>(v, kTakeoverNames);
}
void Codec<ctl::Takeover>::write(Writer& w, const ctl::Takeover& x) { write_enum(w, x, kTakeoverNames); }

// The name picks the kind by its position in kModeNames, and the kind then decides which payload
// is asked for: a takeover, a sensitivity object or none.
std::expected<ctl::GlueMode, Error> Codec<ctl::GlueMode>::read(const Value& v) {
    VariantReader r(v, kModeNames);
    auto index = r.variant();
    if (!index) return fail<ctl::GlueMode>(std::move(index.error()));
    switch (static_cast<ctl::GlueMode::Kind>(*index)) {
        case ctl::GlueMode::Absolute: {
            auto t = r.newtype<ctl::Takeover>();
            if (!t) return fail<ctl::GlueMode>(std::move(t.error()));
            return ctl::GlueMode::absolute(*t);
        }
        case ctl::GlueMode::Relative: {
            auto s = r.data("struct variant", read_relative);
            if (!s) return fail<ctl::GlueMode>(std::move(s.error()));
            return ctl::GlueMode::relative(*s);
        }
        case ctl::GlueMode::Toggle:
        case ctl::GlueMode::Increment: {
            if (auto u = r.unit(); !u) return fail<ctl::GlueMode>(std::move(u.error()));
            // Position 2 in kModeNames is "toggle"; the only other index that gets here is 3,
            // "increment".
            return *index == 2 ? ctl::GlueMode::toggle() : ctl::GlueMode::increment();
        }
    }
    // Each kind returns inside the switch, so only an index outside the four names would get here.
    return fail<ctl::GlueMode>(Error::custom("unknown glue mode"));
}

void Codec<ctl::GlueMode>::write(Writer& w, const ctl::GlueMode& x) {
    switch (x.kind) {
        case ctl::GlueMode::Absolute: write_variant(w, "absolute", x.takeover); return;
        // The nested object mirrors what read_relative expects, for example {"relative":
        // {"sensitivity": 0.02}}.
        case ctl::GlueMode::Relative:
            w.begin_object();
            w.key("relative");
            w.begin_object();
            w.field("sensitivity", x.sensitivity);
            w.end_object();
            w.end_object();
            return;
        case ctl::GlueMode::Toggle: write_unit_variant(w, "toggle"); return;
        case ctl::GlueMode::Increment: write_unit_variant(w, "increment"); return;
    }
}

VELMORA_JSON_RECORD_CODEC(ctl::Glue, "Glue", glue_fields)

std::expected<ctl::encoding::Encoding, Error> Codec<ctl::encoding::Encoding>::read(const Value& v) {
    return read_enum<ctl::encoding::Encoding>(v, kEncodingNames);
}
void Codec<ctl::encoding::Encoding>::write(Writer& w, const ctl::encoding::Encoding& x) {
    write_enum(w, x, kEncodingNames);
}

std::expected<ctl::SurfaceCommand, Error> Codec<ctl::SurfaceCommand>::read(const Value& v) {
    VariantReader r(v, kCommandNames);
    auto index = r.variant();
    if (!index) return fail<ctl::SurfaceCommand>(std::move(index.error()));
    ctl::SurfaceCommand out;
    // The kind has to be set before names_track() is asked, since that depends on it.
    // {"toggle_solo": 7} gives kind 5 and track 7; "stop" gives kind 1 and leaves track at 0.
    out.kind = static_cast<ctl::SurfaceCommand::Kind>(*index);
    if (out.names_track()) {
        auto track = r.newtype<std::uint64_t>();
        if (!track) return fail<ctl::SurfaceCommand>(std::move(track.error()));
        out.track = *track;
    } else if (auto u = r.unit(); !u) {
        return fail<ctl::SurfaceCommand>(std::move(u.error()));
    }
    return out;
}

void Codec<ctl::SurfaceCommand>::write(Writer& w, const ctl::SurfaceCommand& x) {
    // The index is unchecked, so kind must be one of the seven enumerators.
    const std::string_view name = kCommandNames[static_cast<std::size_t>(x.kind)];
    if (x.names_track()) {
        write_variant(w, name, x.track);
    } else {
        write_unit_variant(w, name);
    }
}

// Accepts a bare parameter reference as well; write() then stores it as {"param": …}, so reading
// and writing again can change the text but not the target.
std::expected<ctl::SurfaceTarget, Error> Codec<ctl::SurfaceTarget>::read(const Value& v) {
    return ctl::stored_target(v);
}

void Codec<ctl::SurfaceTarget>::write(Writer& w, const ctl::SurfaceTarget& x) {
    if (x.kind == ctl::SurfaceTarget::Param) {
        write_variant(w, "param", x.param);
    } else {
        write_variant(w, "command", x.command);
    }
}

std::expected<ctl::ProjectControlBinding, Error> Codec<ctl::ProjectControlBinding>::read(const Value& v) {
    ctl::ProjectControlBinding out;
    StructReader r(v, "ProjectControlBinding");
    r.field("element", out.element)
        .field_with("target", out.target, ctl::stored_target)
        .field("glue", out.glue)
        .field_or("encoding", out.encoding, ctl::encoding::Encoding::Absolute);
    // The fields land in out as they are read, but out is handed on only through finish(), which
    // reports any failure among them.
    return r.finish(std::move(out));
}

void Codec<ctl::ProjectControlBinding>::write(Writer& w, const ctl::ProjectControlBinding& x) {
    w.begin_object();
    w.field("element", x.element);
    w.field("target", x.target);
    w.field("glue", x.glue);
    // Written even when Absolute, so the stored text does not lean on the reader's default.
    w.field("encoding", x.encoding);
    w.end_object();
}

}  // namespace velmora::json

namespace velmora::control {

namespace {

// The tagged form alone: {"param": …} or {"command": …}.
std::expected<SurfaceTarget, json::Error> tagged_target(const json::Value& v) {
    json::VariantReader r(v, json::kTargetNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    // Position 0 in kTargetNames is "param"; the only other name is "command".
    if (*index == 0) {
        auto p = r.newtype<automation::ParamRef>();
        if (!p) return std::unexpected(std::move(p.error()));
        return SurfaceTarget::of_param(*p);
    }
    auto command = r.newtype<SurfaceCommand>();
    if (!command) return std::unexpected(std::move(command.error()));
    return SurfaceTarget::of_command(*command);
}

}  // namespace

std::expected<SurfaceTarget, json::Error> stored_target(const json::Value& v) {
    if (v.is_partial()) return std::unexpected(json::detail::syntax_error());
    // The tagged form goes first, and its error is dropped so that the bare reference gets its
    // turn. A {"command": …} with an unknown command name therefore ends in the general message
    // below, not in one about the name.
    if (auto t = tagged_target(v)) return t;
    if (auto p = json::Codec<automation::ParamRef>::read(v)) return SurfaceTarget::of_param(*p);
    return std::unexpected(json::Error::custom("data did not match any variant of untagged enum Stored"));
}

}  // namespace velmora::control
