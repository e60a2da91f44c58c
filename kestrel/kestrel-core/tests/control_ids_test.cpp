/*
 * Checks the registry that maps control tokens to UUIDs and back, and the dotted text addresses
 * resolved through it. The registry is shared by the whole process, so what one test registers is
 * still there for the tests after it; this is why ad hoc identifiers differ from test to test.
 * Just the first test calls register_test_control_declarations() itself, as a repeat, and the
 * others count on the declarations being in place when they start. The registry tests query by
 * UUID or token, while the address tests run text through parsing, structure checks and display.
 * Conflicting declarations end the process, so they are tried in death-test children.
 */
#include "kestrel/kestrel-core/control_ids.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-core/tests/control_declarations.hpp"

namespace kestrel {
namespace {

using namespace kestrel::test;

TEST(ControlRegistry, QueriesAndRepeatRegistrations) {
    // Repeating a declaration is harmless as long as UUID, token, root and kind all match the
    // first one; the death test below changes these one at a time.
    register_test_control_declarations();  // a second time: every repeat is a no-op
    register_control_root(kMixerRoot, "audio_mixer");
    register_control_id(kMixerRoot, kLane, "lane", IdKind::Indexed);

    EXPECT_EQ(query_root_uuid("audio_mixer"), kMixerRoot);
    // Token lookup is case-sensitive, and a miss is an empty result, not a failure.
    EXPECT_FALSE(query_root_uuid("Audio_Mixer"));
    EXPECT_EQ(query_control_uuid(kMixerRoot, "lane"), (std::pair{kLane, IdKind::Indexed}));
    EXPECT_FALSE(query_control_uuid(kMixerRoot, "audio_mixer"));  // roots are not in a root's namespace
    // The reverse lookup takes a root UUID as well as a control UUID; a root is reported with kind
    // Single.
    EXPECT_EQ(query_control_token(kMixerRoot), (std::pair{std::string_view("audio_mixer"), IdKind::Single}));
    // The same token under two roots.
    EXPECT_TRUE(query_control_uuid(kVst3Root, "instrument"));
    EXPECT_TRUE(query_control_uuid(kAudioUnitRoot, "instrument"));
    // A token is unique within its root, not across roots, so "instrument" resolves to a different
    // UUID under each plug-in root.
    EXPECT_NE(query_control_uuid(kVst3Root, "instrument")->first,
              query_control_uuid(kAudioUnitRoot, "instrument")->first);

    // An identifier registered before its root is found; the root only after its own registration.
    const Uuid late_root = uuid_literal("0f1e2d3c-4b5a-4697-8877-665544332211");
    // These UUIDs must appear in no other declaration, since a UUID can belong to just one root
    // and one token for the life of the process.
    const Uuid late_id = uuid_literal("1f1e2d3c-4b5a-4697-8877-665544332211");
    register_control_id(late_root, late_id, "gain", IdKind::Single);
    // The identifier is found by its root's UUID, which needs no root token; the token "late"
    // resolves only after the root itself is registered below.
    EXPECT_TRUE(query_control_uuid(late_root, "gain"));
    EXPECT_FALSE(query_root_uuid("late"));
    register_control_root(late_root, "late");
    EXPECT_EQ(query_root_uuid("late"), late_root);
    // A root without structure accepts every path and leaf.
    EXPECT_TRUE(is_address_structure_valid(late_root, {kInput, kLane}, late_id));
    // kOutput is declared under the mixer, not under late_root, and still passes: without
    // structure there is no parent-child relation to check against.
    EXPECT_TRUE(is_nest_path_structure_valid(late_root, {kOutput}));
}

// The structure check walks from the root through each hop to the leaf and wants every step to be
// a declared child of the one before. It takes bare UUIDs, so indices play no part in it.
TEST(ControlRegistry, StructureChecks) {
    struct Case {
        std::vector<Uuid> path;
        Uuid leaf;
        bool valid;
    };
    // For example, input, lane, coefficient passes because each is a child of its predecessor.
    // Dropping the lane hop fails, and so does starting at lane, which is no child of the root.
    // Mute fails both directly under the root and under canonical, yet passes under output.
    const std::vector<Case> cases = {
        {{kInput, kLane}, kCoefficient, true},
        {{kInput}, kCoefficient, false},
        {{kLane}, kCoefficient, false},
        {{}, kMute, false},
        {{kOutput}, kMute, true},
        {{kOutput, kPosition}, kCoefficient, true},
        {{kCanonical}, kMute, false},
        {{kInput}, kLane, false},  // a nest is no leaf
    };
    for (const auto& c : cases) EXPECT_EQ(is_address_structure_valid(kMixerRoot, c.path, c.leaf), c.valid);
    // A nest path needs no leaf and may stop at any nest, so the empty path, which is the root
    // itself, is valid too.
    EXPECT_TRUE(is_nest_path_structure_valid(kMixerRoot, {kCanonical, kPosition}));
    EXPECT_FALSE(is_nest_path_structure_valid(kMixerRoot, {kLane}));
    EXPECT_TRUE(is_nest_path_structure_valid(kMixerRoot, {}));
}

TEST(ControlRegistry, DefaultsKeyframesAndCompatibility) {
    // The inner braces hold the UUID and index of the slot; the outer ones make it a ControlId, as
    // opposed to a ControlNestId over the same kind of pair.
    const ControlId mute{{kMute, 0}};
    const ControlId coefficient{{kCoefficient, 7}};
    const ControlId master{{kMaster, 0}};
    const ControlId unknown{{uuid_literal("ffffffff-0000-4000-8000-000000000000"), 0}};
    EXPECT_FALSE(mute.is_keyframeable());
    EXPECT_TRUE(coefficient.is_keyframeable());
    // An identifier the registry does not know gets the permissive answers: it may be keyframed,
    // takes a value of any variant and has no default.
    EXPECT_TRUE(unknown.is_keyframeable());
    EXPECT_EQ(master.get_default_value(), ControlValue::of_float(1.0f));
    EXPECT_FALSE(unknown.query_default_value());
    // Compatibility compares the variant with that of the default and nothing else: -3.0 with
    // Linear passes against a default of 1.0 with Hold, while a bool is refused.
    EXPECT_TRUE(master.is_value_compatible(ControlValue::of_float(-3.0f, Interpolation::Linear)));
    EXPECT_FALSE(master.is_value_compatible(ControlValue::of_bool(true)));
    EXPECT_TRUE(unknown.is_value_compatible(ControlValue::of_text("x")));
}

TEST(ControlRegistry, DisplayForms) {
    EXPECT_EQ((ControlNestId{{kInput, 2}}.display()), "input[2]");
    // The index is printed for an Indexed id and dropped for a Single one, so the 5 disappears
    // here. An unregistered id has no known kind and shows its UUID with the index.
    EXPECT_EQ((ControlNestId{{kOutput, 5}}.display()), "output");
    EXPECT_EQ((ControlNestId{{uuid_literal("01234567-89ab-4cde-8f01-23456789abcd"), 3}}.display()),
              "01234567-89ab-4cde-8f01-23456789abcd[3]");
    EXPECT_EQ(ControlRootId{kMixerRoot}.display(), "audio_mixer");
    EXPECT_EQ(ControlRootId{uuid_literal("01234567-89ab-4cde-8f01-23456789abcd")}.display(),
              "01234567-89ab-4cde-8f01-23456789abcd");
    EXPECT_EQ(debug(IdKind::Indexed), "Indexed");
    EXPECT_EQ(debug(IdKind::Single), "Single");
    // The debug form prints the raw UUID even when a token is registered, unlike display().
    EXPECT_EQ((ControlNestId{{kInput, 2}}.debug()),
              "ControlNestId { uuid: 8c2d4e6f-1a3b-4c5d-8e7f-9a0b1c2d3e4f, index: 2 }");
}

// EXPECT_DEATH runs its statement in a child process, so no conflicting registration reaches this
// process's registry and the same spare UUID can serve as a root and as a control. The expected
// texts are regular expressions, hence the escaped brackets and parentheses.
TEST(ControlRegistryDeathTest, ConflictingDeclarationsStop) {
    const Uuid other = uuid_literal("abababab-0000-4000-8000-000000000001");
    EXPECT_DEATH(
        register_control_root(kMixerRoot, "mixer"),
        "Duplicate control UUID 5a0f6c1e-3b7d-4e2a-9c41-7d2e8b6a1f30: declared by both token 'audio_mixer' "
        "and 'mixer'");
    EXPECT_DEATH(register_control_root(other, "audio_mixer"),
                 "Duplicate control root token 'audio_mixer': declared by both UUID "
                 "5a0f6c1e-3b7d-4e2a-9c41-7d2e8b6a1f30 and abababab-0000-4000-8000-000000000001");
    EXPECT_DEATH(
        register_control_id(kMixerRoot, kLane, "lanes", IdKind::Indexed),
        "Duplicate control UUID 3d5f7b9c-1e2a-4b4d-86e8-fa2b4d6f8a1c: declared by both token 'lane' and "
        "'lanes'");
    // Token and kind match the first declaration here; the different root alone makes it a
    // conflict.
    EXPECT_DEATH(register_control_id(kVst3Root, kLane, "lane", IdKind::Indexed),
                 "Duplicate control UUID 3d5f7b9c-1e2a-4b4d-86e8-fa2b4d6f8a1c: declared under both root "
                 "5a0f6c1e-3b7d-4e2a-9c41-7d2e8b6a1f30 and b2d4f6a8-1c3e-4a5b-97d9-f1b3d5f7a9c2");
    EXPECT_DEATH(
        register_control_id(kMixerRoot, kLane, "lane", IdKind::Single),
        "control id 'lane' \\(3d5f7b9c-1e2a-4b4d-86e8-fa2b4d6f8a1c\\) re-declared as Single, was Indexed");
    EXPECT_DEATH(
        register_control_id(kMixerRoot, other, "lane", IdKind::Indexed),
        "Duplicate control token 'lane' under root 5a0f6c1e-3b7d-4e2a-9c41-7d2e8b6a1f30: declared by both "
        "UUID 3d5f7b9c-1e2a-4b4d-86e8-fa2b4d6f8a1c and abababab-0000-4000-8000-000000000001");
    // Input is a nest and declares no default. get_default_value() stops the process in that case,
    // where query_default_value() answers with an empty result.
    const ControlId without_default{{kInput, 0}};
    EXPECT_DEATH((void)without_default.get_default_value(),
                 "control id input\\[0\\] has no registered default");
}

// ------------------------------------------------------------------ addresses

TEST(ControlAddress, ParseAndDisplay) {
    struct Case {
        std::string text;
        std::string display;
    };
    // Display is the canonical form, not an echo of the input: a plus sign and leading zeros in an
    // index are accepted and normalised, so both [+7] and [007] come back as [7].
    const std::vector<Case> cases = {
        {"audio_mixer.input[1].lane[0].coefficient[3]", "audio_mixer.input[1].lane[0].coefficient[3]"},
        {"audio_mixer.output.position[2].coefficient[0]", "audio_mixer.output.position[2].coefficient[0]"},
        {"audio_mixer.input[0].mute", "audio_mixer.input[0].mute"},
        {"audio_mixer.input[+7].solo", "audio_mixer.input[7].solo"},
        {"audio_mixer.input[007].master", "audio_mixer.input[7].master"},
        {"vst3.params", "vst3.params"},
        {"loose.gain", "loose.gain"},
    };
    // "loose" has no structure: any chain of its registered tokens parses. Its identifiers are
    // its own, so the registry test's late registrations find nothing of it, whichever runs first.
    const Uuid loose_root = uuid_literal("2f1e2d3c-4b5a-4697-8877-665544332211");
    // Registration has to come before the loop, because parsing resolves each token through the
    // registry.
    register_control_root(loose_root, "loose");
    register_control_id(loose_root, uuid_literal("3f1e2d3c-4b5a-4697-8877-665544332211"), "gain",
                        IdKind::Single);
    for (const auto& c : cases) {
        auto parsed = ControlAddress::from_str(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(parsed->display(), c.display);
    }
    // The first segment becomes the root, the last the control, and those between become the nests
    // in order: here input 1, then lane 0, then coefficient 3.
    auto full = ControlAddress::from_str("audio_mixer.input[1].lane[0].coefficient[3]");
    EXPECT_EQ(full->root.uuid, kMixerRoot);
    EXPECT_EQ(full->nests, (std::vector<ControlNestId>{{{kInput, 1}}, {{kLane, 0}}}));
    EXPECT_EQ(full->control, (ControlId{{kCoefficient, 3}}));
}

TEST(ControlAddress, ParseFailures) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string nesting =
        "is not structurally valid: a nest hop or its control is not a declared child of its parent";
    // The rows also fix which problem is reported first. 'nothing[x]' complains about the index
    // although the token is unknown too, so the index is read before the token is looked up.
    // Structure comes last: 'audio_mixer.mute' has known tokens and fails on nesting alone.
    // 4294967296 is 2^32, one more than an unsigned 32-bit index can hold.
    const std::vector<Case> cases = {
        {"", "empty control address"},
        {"audio_mixer", "control address 'audio_mixer' names a root but no control"},
        {"audio_mixer[0].input[0].mute",
         "control address root segment 'audio_mixer[0]' must be a bare root token, not indexed"},
        {"mixer.mute", "unknown control root token 'mixer'"},
        {"audio_mixer.input.mute",
         "control token 'input' is an open list and needs an index, e.g. 'input[0]'"},
        {"audio_mixer.output[0].mute", "control token 'output' is a single id and cannot carry an index"},
        {"audio_mixer.input[x].mute", "control address segment 'input[x]' has a non-numeric index"},
        {"audio_mixer.input[-1].mute", "control address segment 'input[-1]' has a non-numeric index"},
        {"audio_mixer.input[].mute", "control address segment 'input[]' has a non-numeric index"},
        {"audio_mixer.input[+].mute", "control address segment 'input[+]' has a non-numeric index"},
        {"audio_mixer.input[4294967296].mute",
         "control address segment 'input[4294967296]' has a non-numeric index"},
        {"audio_mixer.nothing[x].mute", "control address segment 'nothing[x]' has a non-numeric index"},
        {"audio_mixer.input[1]x.mute", "control address segment 'input[1]x' has '[' without a closing ']'"},
        {"audio_mixer.input[1.mute", "control address segment 'input[1' has '[' without a closing ']'"},
        {"audio_mixer..mute", "unknown control token ''"},
        {"audio_mixer.input[0].mute.", "unknown control token ''"},
        {"audio_mixer.volume", "unknown control token 'volume'"},
        {"audio_mixer.mute", "control address 'audio_mixer.mute' " + nesting},
        {"audio_mixer.input[0].coefficient[0]",
         "control address 'audio_mixer.input[0].coefficient[0]' " + nesting},
    };
    for (const auto& c : cases) {
        auto parsed = ControlAddress::from_str(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().error_type(), ErrorType::InvalidControlAddress);
        EXPECT_EQ(parsed.error().message(), c.message) << c.text;
    }

    // Built from identifiers: a single nest carrying an index.
    ControlAddress built{ControlRootId{kMixerRoot}, {ControlNestId{{kOutput, 4}}}, ControlId{{kMute, 0}}};
    // An address assembled from identifiers has not been through the parser, so validate_address()
    // has to catch the index on a single id. Display drops that index, which is why the message
    // names the 4 separately.
    auto invalid = validate_address(built);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(),
              "control address 'audio_mixer.output.mute' is invalid: single id 'output' carries index 4 "
              "(single ids "
              "are index 0)");
    EXPECT_TRUE(is_valid_nest_path(ControlRootId{kMixerRoot}, {ControlNestId{{kInput, 3}}}));
    // Coefficient is a child of lane, not of input, so the missing hop makes the nesting invalid
    // although each id is registered.
    EXPECT_FALSE(is_address_nesting_valid(ControlAddress{
        ControlRootId{kMixerRoot}, {ControlNestId{{kInput, 3}}}, ControlId{{kCoefficient, 0}}}));
}

}  // namespace
}  // namespace kestrel
