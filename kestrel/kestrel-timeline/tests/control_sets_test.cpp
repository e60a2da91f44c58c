/*
 * Checks how authored control values become timed sets of points and how these reach a node.
 * Points go through build_keyframe_set, which brings them to one timebase and refuses empty or
 * non-increasing lists. resolve_control_sets checks writes against the target's root, the editable
 * surface and the value kind, and gives pairs of address and set. set_resolved_controls and
 * unset_resolved_controls then work on a node, here a fake that keeps its sets in a map and can
 * refuse one address. Resolving needs just a root id, so those tests build no node.
 */
#include "kestrel/kestrel-timeline/control_sets.hpp"

#include <array>
#include <map>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_controllable.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel {
namespace {

// The rate is the number of samples per second: at(1000, 1000) is one second and at(72000, 48000)
// is one and a half. The count is a double so that a test can pass a fractional sample.
Timestamp at(double samples, std::uint32_t rate) { return Timestamp{samples, Timebase{1, rate}}; }
AuthoredValue constant(ControlValue v) { return AuthoredValue::constant(std::move(v)); }

const ControlRootId kMixer{test::kMixerRoot};

// A controllable node that records what it is given and refuses the addresses it is told to.
class FakeControllable final : public testing::InertControllable {
public:
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kAnswers, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IControllable; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kAnswers; }

    ControlRootId get_root_control_id() const override { return kMixer; }
    std::optional<ControlSet> query_control_set(const ControlAddress& address) const override {
        auto found = sets.find(address.display());
        if (found == sets.end()) return std::nullopt;
        return found->second;
    }
    // The refusal is decided on the displayed address and returns before the map is touched, so a
    // refused write leaves an earlier set for that address in place.
    KestrelResult<void> set_control_set(const ControlAddress& address, ControlSet set) override {
        if (address.display() == refused)
            return std::unexpected(make_error(ErrorType::InvalidState, "refused", "fake"));
        // Overwriting, where a plain insert would keep the old set, lets a test apply the same
        // list a second time after a partial failure.
        sets.insert_or_assign(address.display(), std::move(set));
        return {};
    }
    KestrelResult<void> remove_control(const ControlAddress& address) override {
        if (address.display() == refused)
            return std::unexpected(make_error(ErrorType::InvalidState, "refused", "fake"));
        // Erasing an address that holds no set also succeeds, so a removal fails here just for the
        // refused address.
        sets.erase(address.display());
        return {};
    }

    // Keyed by the displayed address, the same text the tests use to look sets up and to name the
    // refused control.
    std::map<std::string, ControlSet> sets;
    std::string refused;

private:
    static constexpr std::array<const InterfaceId*, 1> kAnswers{&IID_IControllable};
};

// The text must parse as a control address. The expectation prints it, so a typing error in a test
// shows up by name.
ControlAddress address_of(std::string_view text) {
    auto address = ControlAddress::from_str(text);
    EXPECT_TRUE(address.has_value()) << text;
    return *address;
}

// The two points come in different timebases and the set has one. It takes 1/48000 here, so sample
// 1000 at rate 1000 becomes 48000, while 72000 stays as it is.
TEST(BuildKeyframeSet, TimebasesOrderAndTruncation) {
    auto set = build_keyframe_set(
        {{ControlValue::of_float(0.0f), at(1000, 1000)}, {ControlValue::of_float(1.0f), at(72000, 48000)}},
        "X");
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->timebase(), (Timebase{1, 48000}));
    std::vector<std::int64_t> positions;
    for (const auto& [position, value] : set->points()) positions.push_back(position);
    EXPECT_EQ(positions, (std::vector<std::int64_t>{48000, 72000}));

    // A fractional sample is cut off and not rounded: 12.9 becomes 12, where rounding would give
    // 13.
    auto truncated = build_keyframe_set({{ControlValue::of_float(0.0f), at(12.9, 48000)}}, "X");
    ASSERT_TRUE(truncated.has_value());
    EXPECT_EQ(truncated->points().begin()->first, 12);

    struct Case {
        std::vector<ClipControlPoint> points;
        std::string error;
    };
    // The order is checked after the points are brought to one timebase. In the last case 500 at
    // rate 1000 is half a second, which is 24000 at 48000 and so equal to the second point,
    // although the raw numbers 500 and 24000 increase. Equal offsets are refused as well as
    // falling ones.
    const Case cases[] = {
        {{}, "Clip X: keyframes is an empty list — give at least one point"},
        {{{ControlValue::of_float(0.0f), at(24000, 48000)}, {ControlValue::of_float(1.0f), at(24000, 48000)}},
         "Clip X: keyframe offsets must be strictly increasing (sample 24000 follows 24000)"},
        {{{ControlValue::of_float(0.0f), at(500, 1000)}, {ControlValue::of_float(1.0f), at(24000, 48000)}},
         "Clip X: keyframe offsets must be strictly increasing (sample 24000 follows 24000)"},
    };
    for (const Case& c : cases) {
        auto refused = build_keyframe_set(c.points, "Clip X");
        ASSERT_FALSE(refused.has_value()) << c.error;
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(refused.error().message(), c.error);
    }
}

// Three writes give two sets. The mute with an empty keyframe list is dropped without an error,
// though build_keyframe_set refuses such a list when called directly, so the resolver has to skip
// it beforehand. The remaining sets keep the order of the writes.
TEST(ResolveControlSets, ClipWrites) {
    auto resolved =
        resolve_control_sets(kMixer,
                             std::vector<ClipControlWrite>{
                                 {ClipControl::gain(), constant(ControlValue::of_float(0.5f))},
                                 {ClipControl::mute(), AuthoredValue::keyframes({})},  // skipped
                                 {ClipControl::routing_cell(0, 9),
                                  AuthoredValue::keyframes({{ControlValue::of_float(1.0f), at(10, 1000)}})},
                             },
                             "X");
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    ASSERT_EQ(resolved->size(), 2u);
    EXPECT_EQ((*resolved)[0].address.display(), "audio_mixer.input[0].master");
    // A constant turns into a single point at position 0 in this fixed timebase, whereas a
    // keyframed write keeps the timebase of its points, 1/1000 for the routing cell below.
    EXPECT_EQ((*resolved)[0].set.timebase(), (Timebase{1, 70'560'000}));
    ASSERT_EQ((*resolved)[0].set.points().size(), 1u);
    EXPECT_EQ((*resolved)[0].set.points().begin()->first, 0);
    EXPECT_EQ((*resolved)[1].address.display(), "audio_mixer.input[0].lane[0].coefficient[9]");
    EXPECT_EQ((*resolved)[1].set.timebase(), (Timebase{1, 1000}));

    struct Case {
        const char* name;
        ControlRootId root;
        std::vector<ClipControlWrite> writes;
        ErrorType kind;
        std::string error;
    };
    // Lanes and coefficients are both limited to indices 0 to 9, so 10 is the first refused value
    // for each. The keyframed mute carries a boolean, which is the right kind for it; the refusal
    // is therefore about the address and not the value. Wrong kinds have separate messages for a
    // constant and for a keyframe.
    const Case cases[] = {
        {"past the editable surface",
         kMixer,
         {{ClipControl::routing_cell(0, 10), constant(ControlValue::of_float(1.0f))}},
         ErrorType::InvalidControlAddress,
         "Clip X: control address 'audio_mixer.input[0].lane[0].coefficient[10]' indexes past the 10-wide "
         "editable "
         "surface"},
        {"lane past the surface",
         kMixer,
         {{ClipControl::routing_cell(10, 0), constant(ControlValue::of_float(1.0f))}},
         ErrorType::InvalidControlAddress,
         "Clip X: control address 'audio_mixer.input[0].lane[10].coefficient[0]' indexes past the 10-wide "
         "editable "
         "surface"},
        {"another node's root",
         ControlRootId{test::kVst3Root},
         {{ClipControl::gain(), constant(ControlValue::of_float(1.0f))}},
         ErrorType::InvalidControlAddress,
         "Clip X: control address 'audio_mixer.input[0].master' does not target this node"},
        {"constant of the wrong kind",
         kMixer,
         {{ClipControl::solo(), constant(ControlValue::of_float(1.0f))}},
         ErrorType::InvalidControlValue,
         "Clip X: control 'audio_mixer.input[0].solo' was given a value of the wrong type"},
        {"keyframed mute",
         kMixer,
         {{ClipControl::mute(), AuthoredValue::keyframes({{ControlValue::of_bool(true), at(0, 1000)}})}},
         ErrorType::InvalidControlAddress,
         "Clip X: control 'audio_mixer.input[0].mute' is not keyframeable"},
        {"keyframe of the wrong kind",
         kMixer,
         {{ClipControl::gain(), AuthoredValue::keyframes({{ControlValue::of_integer(1), at(0, 1000)}})}},
         ErrorType::InvalidControlValue,
         "Clip X: control 'audio_mixer.input[0].master' was given a keyframe value of the wrong type"},
        {"unordered keyframes",
         kMixer,
         {{ClipControl::gain(), AuthoredValue::keyframes({{ControlValue::of_float(1.0f), at(5, 1000)},
                                                          {ControlValue::of_float(0.0f), at(5, 1000)}})}},
         ErrorType::InvalidArgument,
         "Clip X: keyframe offsets must be strictly increasing (sample 5 follows 5)"},
    };
    for (const Case& c : cases) {
        // The resolver puts "Clip " before the label itself, so "X" is passed here, while the
        // direct calls of build_keyframe_set above pass the full "Clip X".
        auto refused = resolve_control_sets(c.root, c.writes, "X");
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error().error_type(), c.kind) << c.name;
        EXPECT_EQ(refused.error().message(), c.error) << c.name;
    }
    // The last cell of the surface, lane 9 and coefficient 9, is still accepted, which fixes the
    // limit from the other side.
    EXPECT_TRUE(resolve_control_sets(kMixer,
                                     std::vector<ClipControlWrite>{{ClipControl::routing_cell(9, 9),
                                                                    constant(ControlValue::of_float(1.0f))}},
                                     "X")
                    .has_value());
}

// The same write is refused or accepted depending on the root it is resolved against alone. Its
// integer value arrives unchanged as the point at position 0.
TEST(ResolveControlSets, FilterWritesOnTheirOwnRoot) {
    const std::vector<ControlWrite> writes{
        {address_of("vst3.param[2]"), constant(ControlValue::of_integer(3))}};
    auto on_mixer = resolve_control_sets(kMixer, writes, "X");
    ASSERT_FALSE(on_mixer.has_value());
    EXPECT_EQ(on_mixer.error().message(),
              "Clip X: control address 'vst3.param[2]' does not target this node");
    auto on_host = resolve_control_sets(ControlRootId{test::kVst3Root}, writes, "X");
    ASSERT_TRUE(on_host.has_value());
    ASSERT_EQ(on_host->size(), 1u);
    EXPECT_EQ(on_host->front().set.points().at(0), ControlValue::of_integer(3));
}

TEST(ResolvedControls, ApplyAndRemoveStopAtTheFirstRefusal) {
    auto node = std::make_shared<FakeControllable>();
    auto resolved = resolve_control_sets(node->get_root_control_id(),
                                         std::vector<ClipControlWrite>{
                                             {ClipControl::gain(), constant(ControlValue::of_float(0.5f))},
                                             {ClipControl::mute(), constant(ControlValue::of_bool(true))},
                                             {ClipControl::solo(), constant(ControlValue::of_bool(true))},
                                         },
                                         "X");
    ASSERT_TRUE(resolved.has_value());
    // The refused control is the middle one of three, so that the result tells stopping apart from
    // carrying on.
    node->refused = "audio_mixer.input[0].mute";
    auto applied = set_resolved_controls(node, *resolved);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().message(), "refused");
    // The gain set before the refusal stays on the node, as nothing is rolled back, and solo is
    // not tried. Had the call gone on past mute, two sets would be here.
    EXPECT_EQ(node->sets.size(), 1u);
    EXPECT_TRUE(node->sets.contains("audio_mixer.input[0].master"));

    node->refused.clear();
    ASSERT_TRUE(set_resolved_controls(node, *resolved).has_value());
    EXPECT_EQ(node->sets.size(), 3u);
    node->refused = "audio_mixer.input[0].mute";
    // Removal follows the same rule: gain is gone, mute is refused and solo is not reached, which
    // leaves two of the three sets. Going on would leave one.
    auto removed = unset_resolved_controls(
        node, {(*resolved)[0].address, (*resolved)[1].address, (*resolved)[2].address});
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(node->sets.size(), 2u);
    EXPECT_FALSE(node->sets.contains("audio_mixer.input[0].master"));
}

}  // namespace
}  // namespace kestrel
