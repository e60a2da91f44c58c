/*
 * Declares the mixer's control tree to the control registry and builds addresses into it.
 * Registration runs once under a once_flag and goes from the root to the ids, then the
 * parent-child structure, then defaults and keyframeability. The address builders only assemble
 * identifiers and do not trigger registration, whereas parsing a textual address looks its tokens
 * up in the registry. The downmix function combines those addresses with matrix gains to give a
 * list of constant values.
 */
#include "kestrel/kestrel-core/audio_mixer_controls.hpp"

#include <mutex>

#include "kestrel/kestrel-core/control_ids.hpp"
#include "kestrel/kestrel-core/control_values.hpp"

namespace kestrel::audio_mixer_controls {

void register_audio_mixer_controls() {
    static std::once_flag once;
    // Concurrent first callers wait here until the whole tree is registered, so none of them
    // returns to a half-built one.
    std::call_once(once, [] {
        register_control_root(kRoot, "audio_mixer");
        register_control_id(kRoot, kInput, "input", IdKind::Indexed);
        register_control_id(kRoot, kOutput, "output", IdKind::Single);
        register_control_id(kRoot, kCanonical, "canonical", IdKind::Single);
        register_control_id(kRoot, kLane, "lane", IdKind::Indexed);
        register_control_id(kRoot, kPosition, "position", IdKind::Indexed);
        register_control_id(kRoot, kMute, "mute", IdKind::Single);
        register_control_id(kRoot, kSolo, "solo", IdKind::Single);
        register_control_id(kRoot, kMaster, "master", IdKind::Single);
        register_control_id(kRoot, kCoefficient, "coefficient", IdKind::Indexed);
        // In each child triple the first flag is true for a nest and false for a control, and the
        // last is true exactly for ids registered as Indexed. Keep that last flag in step with the
        // IdKind above.
        register_control_structure(kRoot, kRoot,
                                   {{true, kInput, true}, {true, kOutput, false}, {true, kCanonical, false}});
        register_control_structure(
            kRoot, kInput,
            {{true, kLane, true}, {false, kMute, false}, {false, kSolo, false}, {false, kMaster, false}});
        register_control_structure(kRoot, kOutput,
                                   {{true, kPosition, true}, {false, kMute, false}, {false, kMaster, false}});
        register_control_structure(kRoot, kCanonical, {{true, kPosition, true}});
        register_control_structure(kRoot, kLane, {{false, kCoefficient, true}});
        // Position is one id shared by the output and canonical nests, so this single declaration
        // gives both their coefficients.
        register_control_structure(kRoot, kPosition, {{false, kCoefficient, true}});
        // Defaults belong to the id, not to a place in the tree: mute and master have the same
        // default under an input as under the output.
        register_control_default(kMute, ControlValue::of_bool(false));
        register_control_default(kSolo, ControlValue::of_bool(false));
        register_control_default(kMaster, ControlValue::of_float(1.0f));
        register_control_default(kCoefficient, ControlValue::of_float(0.0f));
        register_control_keyframeable(kMute, false);
        register_control_keyframeable(kSolo, false);
        register_control_keyframeable(kMaster, true);
        register_control_keyframeable(kCoefficient, true);
    });
}

namespace {

// Nests run from outermost to innermost. The index stays 0 for single ids, since validate_address
// rejects any other value on them.
ControlAddress address(std::vector<ControlNestId> nests, const Uuid& control, std::uint32_t index = 0) {
    return ControlAddress{ControlRootId{kRoot}, std::move(nests), ControlId{{control, index}}};
}

ControlNestId nest(const Uuid& id, std::uint32_t index = 0) { return ControlNestId{{id, index}}; }

}  // namespace

ControlAddress input_master(std::uint32_t input) { return address({nest(kInput, input)}, kMaster); }
ControlAddress input_mute(std::uint32_t input) { return address({nest(kInput, input)}, kMute); }
ControlAddress input_solo(std::uint32_t input) { return address({nest(kInput, input)}, kSolo); }
// For example, (1, 0, 3) addresses audio_mixer.input[1].lane[0].coefficient[3].
ControlAddress lane_coefficient(std::uint32_t input, std::uint32_t slot, std::uint32_t column) {
    return address({nest(kInput, input), nest(kLane, slot)}, kCoefficient, column);
}
ControlAddress canonical_coefficient(std::uint32_t row, std::uint32_t column) {
    return address({nest(kCanonical), nest(kPosition, row)}, kCoefficient, column);
}
ControlAddress output_master() { return address({nest(kOutput)}, kMaster); }
ControlAddress output_mute() { return address({nest(kOutput)}, kMute); }
ControlAddress output_coefficient(std::uint32_t row, std::uint32_t column) {
    return address({nest(kOutput), nest(kPosition, row)}, kCoefficient, column);
}

std::vector<std::pair<ControlAddress, ControlValue>> output_downmix_values(const ChannelMixMatrix& matrix) {
    std::vector<std::pair<ControlAddress, ControlValue>> values;
    for (ChannelPosition output : matrix.get_output_positions()) {
        // Codes start at 1 and columns at 0, so output R, code 2, fills column 1.
        const auto column = static_cast<std::uint32_t>(code_of(output) - 1);
        for (std::uint32_t i = 0; i < kCanonicalBusWidth; ++i) {
            // Row i reads canonical position i + 1, so row 3 is LFE. Zero gains are emitted too,
            // which gives kCanonicalBusWidth entries for each output.
            const float gain = matrix.get(position_from_code(static_cast<std::uint8_t>(i + 1)), output);
            values.emplace_back(output_coefficient(i, column), ControlValue::of_float(gain));
        }
    }
    return values;
}

}  // namespace kestrel::audio_mixer_controls
