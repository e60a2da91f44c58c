/*
 * Registers the control schemas of the plug-in-like nodes and reads single text or bool controls
 * back from a nest. Each schema is a table of rows that register_flat_root turns into ids,
 * defaults and one flat structure under the root. Reading goes through address() and
 * value_at_zero, which look a control up directly under the nest's own root. The readers replace a
 * missing or wrongly typed value with an empty one, so their callers need no error path.
 */
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"

#include <mutex>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/control_ids.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-implementations/support/root_control_nest.hpp"

namespace kestrel::plugin_controls {

namespace {

// One row of a schema table. The value sets the control's kind as well as its default. The token
// is only a view, so its characters must outlive the row; the tables below use string literals,
// which last as long as the program.
struct Declared {
    std::string_view token;
    Uuid uuid;
    ControlValue value;
};

// The root is registered first and the structure last, after the ids that the structure lists.
// Children are added in row order, so reordering a table reorders the children passed on.
void register_flat_root(const Uuid& root, std::string_view token, const std::vector<Declared>& controls) {
    register_control_root(root, token);
    std::vector<ControlChildDeclaration> children;
    for (const Declared& c : controls) {
        register_control_id(root, c.uuid, c.token, IdKind::Single);
        register_control_default(c.uuid, c.value);
        // With no keyframes a control holds one value over time, which is why the readers below
        // can sample it at time zero.
        register_control_keyframeable(c.uuid, false);
        children.push_back({false, c.uuid, false});
    }
    register_control_structure(root, root, children);
}

// These wrappers keep the kinds apart: integer(0) and number(0.0f) are both zero but are built as
// different kinds of value, and a typed read of the wrong kind finds nothing.
ControlValue text() { return ControlValue::of_text(""); }
ControlValue flag() { return ControlValue::of_bool(false); }
ControlValue number(float v) { return ControlValue::of_float(v); }
ControlValue integer(std::int32_t v) { return ControlValue::of_integer(v); }

}  // namespace

void register_plugin_controls() {
    static std::once_flag once;
    // Callers that arrive during the first run wait for it to end, so the schemas are complete for
    // whoever returns from here. If a registration threw, the next call would start again from the
    // first root.
    std::call_once(once, [] {
        register_flat_root(kVst3Root, "vst3",
                           {{"path", kVst3Path, text()},
                            {"uid", kVst3Uid, text()},
                            {"state", kVst3State, text()},
                            {"params", kVst3Params, text()},
                            {"bypass", kVst3Bypass, flag()},
                            {"instrument", kVst3Instrument, flag()}});
        register_flat_root(kAudioUnitRoot, "audio_unit",
                           {{"component_type", kAudioUnitType, text()},
                            {"component_subtype", kAudioUnitSubtype, text()},
                            {"manufacturer", kAudioUnitManufacturer, text()},
                            {"state", kAudioUnitState, text()},
                            {"params", kAudioUnitParams, text()},
                            {"bypass", kAudioUnitBypass, flag()},
                            {"load", kAudioUnitLoad, text()},
                            {"instrument", kAudioUnitInstrument, flag()}});
        // The two native roots write their control ids in place. The token "instrument" occurs
        // under all four roots, but with a different id each time, so an id must be paired with
        // its own root.
        register_flat_root(kNativeSynthRoot, "native_synth",
                           {{"instrument", uuid_literal("7edb3527-6aae-454f-8c0e-1475b5f8a96e"), flag()},
                            {"osc", uuid_literal("d4f152e0-45f2-423b-a1aa-9e1aca7dd8de"), integer(0)},
                            {"cutoff", uuid_literal("9d82ebb4-987c-4650-b069-f6be36e9bcc9"), number(1.0f)},
                            {"resonance", uuid_literal("4609655d-5a80-44e5-99ac-cce3ab88b117"), number(0.0f)},
                            {"amp_env", uuid_literal("14c966c5-2ee8-4d68-bc96-e64e9089c7df"), number(0.0f)},
                            {"voices", uuid_literal("eba64d25-4009-4f68-bed5-80487a360f0e"), integer(16)}});
        register_flat_root(kNativeSamplerRoot, "native_sampler",
                           {{"path", uuid_literal("81f41aa7-290f-4cfa-bb97-b7d54479287f"), text()},
                            {"instrument", uuid_literal("ae5d531d-d9b6-4b8d-8015-c0881abf2897"), flag()},
                            {"start", uuid_literal("1ce9874b-fded-4252-96aa-1fe792ed59a4"), number(0.0f)},
                            {"loop", uuid_literal("d51f9634-3552-4ad0-91b4-e458ad89b2f0"), number(0.5f)},
                            {"filter", uuid_literal("e134a2c3-6e02-4343-a6de-9f402312c865"), number(1.0f)},
                            {"amp_env", uuid_literal("e624a1ce-1a86-45a9-b529-716b058582e8"), number(0.35f)},
                            {"key_low", uuid_literal("75226dbb-14ce-40d2-bd08-843f460a3fa2"), integer(0)},
                            {"key_high", uuid_literal("af90ca9e-966d-4e2b-9692-f2b0706b4026"), integer(127)},
                            {"root", uuid_literal("a6410c90-3c0d-4df2-a4ee-4c4cec867871"), integer(60)},
                            {"voices", uuid_literal("916703ae-43c8-40bd-b049-141cf3cbbbf0"), integer(8)}});
    });
}

// The empty middle part says that nothing lies between root and control, matching the flat
// structure registered above.
ControlAddress address(const Uuid& root, const Uuid& control) {
    return ControlAddress{ControlRootId{root}, {}, ControlId{{control, 0}}};
}

namespace {

// The root comes from the nest and not from the caller, so a control that belongs to another
// schema is looked up under the wrong root and is not found there.
std::optional<EvaluatedValue> value_at_zero(const RootControlNest& nest, const Uuid& control) {
    return nest.query_control_value_at(address(nest.get_root_control_id().uuid, control),
                                       Timestamp{0.0, Timebase{1, 70'560'000u}});
}

}  // namespace

std::string read_text_control(const RootControlNest& nest, const Uuid& control) {
    std::optional<EvaluatedValue> value = value_at_zero(nest, control);
    if (!value) return {};
    const auto* text = std::get_if<std::string>(&value->value);
    // The text is copied out because the pointer refers to the local value, which ends with this
    // call.
    return text ? *text : std::string{};
}

bool read_bool_control(const RootControlNest& nest, const Uuid& control) {
    std::optional<EvaluatedValue> value = value_at_zero(nest, control);
    if (!value) return false;
    const auto* flag = std::get_if<bool>(&value->value);
    // A stored false, a missing control and one of another type look the same to the caller.
    return flag != nullptr && *flag;
}

}  // namespace kestrel::plugin_controls
