/*
 * Supplies the control tree and the helpers that the drawing tests share. It registers two roots,
 * the nested audio_mixer and the flat draw_test, and set_at does so on demand before it resolves
 * an address, so a test needs no setup of its own. seeded_mixer_nest builds on set_at to fill a
 * nest with known constants. The registry is shared by the whole process, while each nest belongs
 * to its test.
 */
#include "kestrel/kestrel-node-graph/tests/drawing_controls.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/control_ids.hpp"

namespace kestrel::drawing_test {

namespace {

// Within a root the identifiers differ only in their second group, which counts upwards. Lines are
// drawn in the order of these bytes, so renumbering an entry moves its line and breaks the
// expected texts: lane (0003) comes before mute (0004), solo (0005) and master (0006).
constexpr Uuid kMixerRoot = uuid_literal("2d7a0c00-0000-4c1e-9b7a-5e3c2a1f0d01");
constexpr Uuid kInput = uuid_literal("2d7a0c00-0001-4c1e-9b7a-5e3c2a1f0d01");
constexpr Uuid kOutput = uuid_literal("2d7a0c00-0002-4c1e-9b7a-5e3c2a1f0d01");
constexpr Uuid kLane = uuid_literal("2d7a0c00-0003-4c1e-9b7a-5e3c2a1f0d01");
constexpr Uuid kMute = uuid_literal("2d7a0c00-0004-4c1e-9b7a-5e3c2a1f0d01");
constexpr Uuid kSolo = uuid_literal("2d7a0c00-0005-4c1e-9b7a-5e3c2a1f0d01");
constexpr Uuid kMaster = uuid_literal("2d7a0c00-0006-4c1e-9b7a-5e3c2a1f0d01");
constexpr Uuid kCoefficient = uuid_literal("2d7a0c00-0007-4c1e-9b7a-5e3c2a1f0d01");

// The same scheme for the flat root: gain is 0001 and ratio 0007, so ratio is drawn last.
constexpr Uuid kFlatRoot = uuid_literal("3e8b1d00-0000-4d2f-8c8b-6f4d3b2e1e02");
constexpr Uuid kGain = uuid_literal("3e8b1d00-0001-4d2f-8c8b-6f4d3b2e1e02");
constexpr Uuid kBand = uuid_literal("3e8b1d00-0002-4d2f-8c8b-6f4d3b2e1e02");
constexpr Uuid kFlag = uuid_literal("3e8b1d00-0003-4d2f-8c8b-6f4d3b2e1e02");
constexpr Uuid kLabel = uuid_literal("3e8b1d00-0004-4d2f-8c8b-6f4d3b2e1e02");
constexpr Uuid kMode = uuid_literal("3e8b1d00-0005-4d2f-8c8b-6f4d3b2e1e02");
constexpr Uuid kSteps = uuid_literal("3e8b1d00-0006-4d2f-8c8b-6f4d3b2e1e02");
constexpr Uuid kRatio = uuid_literal("3e8b1d00-0007-4d2f-8c8b-6f4d3b2e1e02");

}  // namespace

// Can be called any number of times and from several threads: call_once runs the registration
// once, and other callers wait until it has finished.
void register_drawing_controls() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_control_root(kMixerRoot, "audio_mixer");
        register_control_id(kMixerRoot, kInput, "input", IdKind::Indexed);
        register_control_id(kMixerRoot, kOutput, "output", IdKind::Single);
        register_control_id(kMixerRoot, kLane, "lane", IdKind::Indexed);
        register_control_id(kMixerRoot, kMute, "mute", IdKind::Single);
        register_control_id(kMixerRoot, kSolo, "solo", IdKind::Single);
        register_control_id(kMixerRoot, kMaster, "master", IdKind::Single);
        register_control_id(kMixerRoot, kCoefficient, "coefficient", IdKind::Indexed);
        // In these entries the first flag is true where the child has a structure of its own
        // (input, output, lane), and the last is true where it was registered as Indexed. Both
        // have to agree with the registrations around them. Followed from the root, they allow
        // audio_mixer.input[0].lane[1].coefficient[0].
        register_control_structure(kMixerRoot, kMixerRoot, {{true, kInput, true}, {true, kOutput, false}});
        register_control_structure(
            kMixerRoot, kInput,
            {{true, kLane, true}, {false, kMute, false}, {false, kSolo, false}, {false, kMaster, false}});
        // Mute and master are the same identifiers as under input, so both places share one name
        // and one default.
        register_control_structure(kMixerRoot, kOutput, {{false, kMute, false}, {false, kMaster, false}});
        register_control_structure(kMixerRoot, kLane, {{false, kCoefficient, true}});
        // Defaults are given to the controls that hold values; input, output and lane only group
        // others and have none.
        register_control_default(kMute, ControlValue::of_bool(false));
        register_control_default(kSolo, ControlValue::of_bool(false));
        register_control_default(kMaster, ControlValue::of_float(1.0f));
        register_control_default(kCoefficient, ControlValue::of_float(0.0f));

        register_control_root(kFlatRoot, "draw_test");
        register_control_id(kFlatRoot, kGain, "gain", IdKind::Single);
        register_control_id(kFlatRoot, kBand, "band", IdKind::Indexed);
        register_control_id(kFlatRoot, kFlag, "flag", IdKind::Single);
        register_control_id(kFlatRoot, kLabel, "label", IdKind::Single);
        register_control_id(kFlatRoot, kMode, "mode", IdKind::Single);
        register_control_id(kFlatRoot, kSteps, "steps", IdKind::Single);
        register_control_id(kFlatRoot, kRatio, "ratio", IdKind::Single);
        // One level only: each control sits directly under the root, and band alone takes an
        // index, as in draw_test.band[2].
        register_control_structure(kFlatRoot, kFlatRoot,
                                   {{false, kGain, false},
                                    {false, kBand, true},
                                    {false, kFlag, false},
                                    {false, kLabel, false},
                                    {false, kMode, false},
                                    {false, kSteps, false},
                                    {false, kRatio, false}});
        register_control_default(kGain, ControlValue::of_float(1.0f));
        register_control_default(kBand, ControlValue::of_float(0.0f));
        register_control_default(kFlag, ControlValue::of_bool(false));
        register_control_default(kLabel, ControlValue::of_text(""));
        register_control_default(kMode, ControlValue::of_enumerable(0));
        register_control_default(kSteps, ControlValue::of_integer(0));
        register_control_default(kRatio, ControlValue::of_rational(Ratio(1, 1)));
    });
}

// Returns the set at a full address, root name included, and creates it when absent. A call
// without a following set() therefore leaves an empty set in the nest. The reference points into
// the nest, which has to outlive it.
ControlSet& set_at(ControlNest& nest, std::string_view address) {
    // Comes before the parsing, which needs the registered names.
    register_drawing_controls();
    auto parsed = ControlAddress::from_str(address);
    EXPECT_TRUE(parsed) << address << ": " << (parsed ? "" : parsed.error().display());
    auto set = nest.get_or_create_set_at(*parsed);
    EXPECT_TRUE(set) << address << ": " << (set ? "" : set.error().display());
    return **set;
}

ControlNest seeded_mixer_nest() {
    ControlNest nest;
    // Stores a single point at tick 0, the form that is drawn as a constant without a time.
    auto constant = [&](std::string_view address, ControlValue value) {
        EXPECT_TRUE(set_at(nest, address).set(ControlPoint{std::move(value), 0})) << address;
    };
    // These three equal or repeat the registered defaults, yet each still gets its line, since a
    // stored value is drawn whether or not it matches the default.
    constant("audio_mixer.input[0].master", ControlValue::of_float(1.0f));
    constant("audio_mixer.input[0].mute", ControlValue::of_bool(false));
    constant("audio_mixer.input[0].solo", ControlValue::of_bool(false));
    // Two lanes with two coefficients form an identity matrix, [1, 0] and [0, 1], so swapped lanes
    // or indices would show. The indices start at 0 without gaps, which lets each lane be drawn as
    // one array.
    constant("audio_mixer.input[0].lane[0].coefficient[0]", ControlValue::of_float(1.0f));
    constant("audio_mixer.input[0].lane[0].coefficient[1]", ControlValue::of_float(0.0f));
    constant("audio_mixer.input[0].lane[1].coefficient[0]", ControlValue::of_float(0.0f));
    constant("audio_mixer.input[0].lane[1].coefficient[1]", ControlValue::of_float(1.0f));
    // Differs from the default of 1.0, so a drawn "0.80" can only come from the stored value.
    constant("audio_mixer.output.master", ControlValue::of_float(0.8f));
    constant("audio_mixer.output.mute", ControlValue::of_bool(false));
    return nest;
}

}  // namespace kestrel::drawing_test
