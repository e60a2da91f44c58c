// The kestrel-core test main: the control declarations are registered before any test runs.

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/tests/control_declarations.hpp"

namespace kestrel::test {

namespace {

// One child control of a flat root. The flag chooses between two kinds of default, text or
// boolean, so a control of another kind does not fit this table.
struct FlatControl {
    std::string_view token;
    Uuid uuid;
    bool is_text;
};

// Declares a root whose children all sit directly under it. Each child gets an id under the root,
// a default and a non-keyframeable mark, and is collected in table order for the structure.
void register_flat_root(const Uuid& root, std::string_view token, const std::vector<FlatControl>& controls) {
    register_control_root(root, token);
    std::vector<ControlChildDeclaration> children;
    for (const FlatControl& c : controls) {
        register_control_id(root, c.uuid, c.token, IdKind::Single);
        register_control_default(c.uuid,
                                 c.is_text ? ControlValue::of_text("") : ControlValue::of_bool(false));
        register_control_keyframeable(c.uuid, false);
        children.push_back({false, c.uuid, false});
    }
    // Comes after the loop, once each uuid listed in the structure has its id, default and
    // keyframe setting.
    register_control_structure(root, root, children);
}

}  // namespace

void register_test_control_declarations() {
    audio_mixer_controls::register_audio_mixer_controls();

    register_flat_root(kAudioUnitRoot, "audio_unit",
                       {{"component_type", uuid_literal("c3e5a7b9-2d4f-4b6c-a8ea-a2c4e6a8b0d3"), true},
                        {"component_subtype", uuid_literal("d4f6b8ca-3e5a-4c7d-b9fb-b3d5f7b9c1e4"), true},
                        {"manufacturer", uuid_literal("e5a7c9db-4f6b-4d8e-8a0c-c4e6a8cad2f5"), true},
                        {"state", uuid_literal("f6b8daec-5a7c-4e9f-9b1d-d5f7b9dbe3a6"), true},
                        {"params", uuid_literal("07c9ebfd-6b8d-4fa0-ac2e-e6a8caecf4b7"), true},
                        {"load", uuid_literal("18daf0ae-7c9e-4ab1-bd3f-f7b9dbfda5c8"), true},
                        {"bypass", uuid_literal("29ebf1bf-8daf-4bc2-8e4a-a8cabcaeb6d9"), false},
                        {"instrument", uuid_literal("3afca2c0-9eb0-4cd3-9f5b-b9dbcdbfc7ea"), false}});
    // Registered by hand because this root gets just one id, with no default, keyframe setting or
    // structure.
    register_control_root(kPlainRoot, "plain");
    register_control_id(kPlainRoot, kLevel, "level", IdKind::Single);

    // Tokens such as "state" and "bypass" recur from the audio unit root, but with other uuids.
    // Defaults and keyframe settings are registered by uuid alone, so a reused uuid would mix the
    // two roots.
    register_flat_root(kVst3Root, "vst3",
                       {{"path", uuid_literal("4b0db3d1-afc1-4de4-a06c-cadcdec0d8fb"), true},
                        {"uid", uuid_literal("5c1ec4e2-b0d2-4ef5-b17d-dbedefd1e90c"), true},
                        {"state", uuid_literal("6d2fd5f3-c1e3-4f06-828e-ecfef0e2fa1d"), true},
                        {"params", uuid_literal("7e30e604-d2f4-4017-939f-fd0f01f30b2e"), true},
                        {"bypass", uuid_literal("8f41f715-e305-4128-a4a0-0e1012041c3f"), false},
                        {"instrument", uuid_literal("90520826-f416-4239-b5b1-1f2123152d40"), false}});
}

}  // namespace kestrel::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Runs once per process, so the tests share one set of declarations instead of registering
    // their own.
    kestrel::test::register_test_control_declarations();
    // The result becomes the exit status, which is non-zero when a test fails.
    return RUN_ALL_TESTS();
}
