/*
 * Checks how channel layouts are read from and written to their identifiers, which speaker roles
 * each layout holds, and how layouts, roles and routing errors compare. A table of identifiers
 * runs through one parameterised test that reads each text, inspects the layout, writes it back
 * and reads it again. The remaining tests use the named constructors to fix role order, labels,
 * equality and the limits of numbered layouts. Role order matters beyond this file's checks
 * because role-keyed maps are sorted by it.
 */
#include "model/routing/channel_layout.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/routing/routing_error.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::routing {
namespace {

// Keeps the layout's own role order, so comparing the result checks both which roles are present
// and which channel each one sits on.
std::vector<std::string> labels(const ChannelLayout& layout) {
    std::vector<std::string> out;
    for (const auto& role : layout.roles()) out.push_back(role.label());
    return out;
}

// One row of the identifier table. The written_back text differs from text where the reader
// accepts an alias or a loosely written number, such as "ltrt" becoming "lt_rt".
struct IdentifierCase {
    const char* text;
    ChannelLayout::Kind kind;
    std::size_t channels;
    const char* written_back;
};

// GoogleTest names a case by the identifier it reads, not by its bytes (the padding after
// `kind` is never written).
void PrintTo(const IdentifierCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// Holds no state of its own; it exists to tie the test body to the table of cases below.
class LayoutIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(LayoutIdentifier, ReadsAndWritesBack) {
    const auto& c = GetParam();
    // Reading gives a layout directly, with no error result to check. Text that matches no known
    // form becomes a custom layout, which is why the table has no failing rows, just rows of kind
    // Custom.
    const auto layout = ChannelLayout::from_identifier(c.text);
    EXPECT_EQ(layout.kind(), c.kind) << c.text;
    EXPECT_EQ(layout.channel_count(), c.channels) << c.text;
    // The role list and the channel count must agree, since code may walk one and size buffers by
    // the other.
    EXPECT_EQ(layout.roles().size(), c.channels) << c.text;
    EXPECT_EQ(layout.identifier(), c.written_back) << c.text;
    // The identifier read again gives the same layout.
    EXPECT_EQ(ChannelLayout::from_identifier(layout.identifier()), layout) << c.text;
}

// An ambisonic order n has (n + 1) squared channels: order 2 gives 9 and order 3 gives 16. Orders
// above 3 fall back to Custom, as do discrete counts outside 1 to 65535. A plus sign and leading
// zeros are accepted and dropped on writing, so "discrete-+007" comes back as "discrete-7". Case
// and spaces count, so "Stereo" is not stereo. A custom layout has two channels and keeps its text
// unchanged, which lets an unrecognised identifier survive a load and a save.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutIdentifier,
    ::testing::Values(IdentifierCase{"mono", ChannelLayout::Mono, 1, "mono"},
                      IdentifierCase{"stereo", ChannelLayout::Stereo, 2, "stereo"},
                      IdentifierCase{"lt_rt", ChannelLayout::LtRt, 2, "lt_rt"},
                      IdentifierCase{"ltrt", ChannelLayout::LtRt, 2, "lt_rt"},
                      IdentifierCase{"5.1", ChannelLayout::Surround51, 6, "5.1"},
                      IdentifierCase{"7.1", ChannelLayout::Surround71, 8, "7.1"},
                      IdentifierCase{"7.1.4", ChannelLayout::Surround714, 12, "7.1.4"},
                      IdentifierCase{"ambisonic-0", ChannelLayout::Ambisonic, 1, "ambisonic-0"},
                      IdentifierCase{"ambisonic-3", ChannelLayout::Ambisonic, 16, "ambisonic-3"},
                      IdentifierCase{"ambisonic-+2", ChannelLayout::Ambisonic, 9, "ambisonic-2"},
                      IdentifierCase{"ambisonic-02", ChannelLayout::Ambisonic, 9, "ambisonic-2"},
                      IdentifierCase{"ambisonic-4", ChannelLayout::Custom, 2, "ambisonic-4"},
                      IdentifierCase{"ambisonic-", ChannelLayout::Custom, 2, "ambisonic-"},
                      IdentifierCase{"ambisonic--2", ChannelLayout::Custom, 2, "ambisonic--2"},
                      IdentifierCase{"ambisonic-256", ChannelLayout::Custom, 2, "ambisonic-256"},
                      IdentifierCase{"discrete-3", ChannelLayout::Discrete, 3, "discrete-3"},
                      IdentifierCase{"discrete-65535", ChannelLayout::Discrete, 65535, "discrete-65535"},
                      IdentifierCase{"discrete-65536", ChannelLayout::Custom, 2, "discrete-65536"},
                      IdentifierCase{"discrete-0", ChannelLayout::Custom, 2, "discrete-0"},
                      IdentifierCase{"discrete-", ChannelLayout::Custom, 2, "discrete-"},
                      IdentifierCase{"discrete-+007", ChannelLayout::Discrete, 7, "discrete-7"},
                      IdentifierCase{"Stereo", ChannelLayout::Custom, 2, "Stereo"},
                      IdentifierCase{" stereo", ChannelLayout::Custom, 2, " stereo"},
                      IdentifierCase{"", ChannelLayout::Custom, 2, ""}));

TEST(ChannelLayout, RoleListsAndLabels) {
    EXPECT_EQ(labels(ChannelLayout::mono()), (std::vector<std::string>{"M"}));
    EXPECT_EQ(labels(ChannelLayout::lt_rt()), (std::vector<std::string>{"Lt", "Rt"}));
    // The order of the first six roles is that of 5.1; the rear pair and then the four top
    // channels follow. Reordering this list would move audio to other speakers in matrices that
    // address channels by index.
    EXPECT_EQ(labels(ChannelLayout::surround714()),
              (std::vector<std::string>{"L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr",
                                        "Rtr"}));
    // Discrete roles are numbered from one, whereas ambisonic roles below start at zero.
    EXPECT_EQ(labels(ChannelLayout::from_identifier("discrete-3")),
              (std::vector<std::string>{"D1", "D2", "D3"}));
    EXPECT_EQ(labels(ChannelLayout::from_identifier("ambisonic-0")), (std::vector<std::string>{"ACN 0"}));
    const auto acn = labels(ChannelLayout::from_identifier("ambisonic-3"));
    // This has to stop the test on failure, because front and back on an empty vector are
    // undefined.
    ASSERT_EQ(acn.size(), 16u);
    EXPECT_EQ(acn.front(), "ACN 0");
    EXPECT_EQ(acn.back(), "ACN 15");
    // A custom layout is left and right.
    EXPECT_EQ(labels(ChannelLayout::custom("wide")), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(ChannelLayout::from_identifier("").name(), "");
}

TEST(ChannelLayout, EqualityIsStructural) {
    // The kind is part of equality. Both layouts here have two channels, yet numbered channels are
    // not left and right.
    EXPECT_NE(*ChannelLayout::discrete(2), ChannelLayout::stereo());
    EXPECT_NE(ChannelLayout::lt_rt(), ChannelLayout::stereo());
    EXPECT_EQ(ChannelLayout::custom("x"), ChannelLayout::custom("x"));
    EXPECT_NE(ChannelLayout::custom("x"), ChannelLayout::custom("X"));
    // The custom constructor does not look its name up the way from_identifier does, so a custom
    // layout called "stereo" stays custom and differs from the real one.
    EXPECT_NE(ChannelLayout::custom("stereo"), ChannelLayout::stereo());
    EXPECT_EQ(ChannelLayout(), ChannelLayout::stereo());
}

TEST(ChannelLayout, DiscreteConstructor) {
    // Zero channels is refused here, while from_identifier turns "discrete-0" into a custom layout
    // and reports nothing.
    EXPECT_FALSE(ChannelLayout::discrete(0).has_value());
    const auto one = ChannelLayout::discrete(1);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->channel_count(), 1u);
    // One numbered channel is not mono, although the counts are equal: its role is a discrete one
    // and not M.
    EXPECT_NE(*one, ChannelLayout::mono());
    // Order 3 is the highest accepted, in line with "ambisonic-4" in the table being read as
    // custom.
    EXPECT_FALSE(ChannelLayout::ambisonic(4).has_value());
}

TEST(ChannelRole, OrderIsKindThenNumber) {
    // The kind is compared before the number, so ACN 15 sorts ahead of D1. Within a kind the
    // numbers compare as numbers: 2 comes before 10, where sorting by label would put "D10" before
    // "D2". Maps keyed by role take their written order from this.
    EXPECT_LT(ChannelRole(ChannelRole::Mono), ChannelRole(ChannelRole::Left));
    EXPECT_LT(ChannelRole(ChannelRole::Rt), ChannelRole::ambisonic_acn(0));
    EXPECT_LT(ChannelRole::ambisonic_acn(15), ChannelRole::discrete(1));
    EXPECT_LT(ChannelRole::discrete(2), ChannelRole::discrete(10));
    EXPECT_EQ(ChannelRole::discrete(3).label(), "D3");
    // The stored name is separate from the label: this role is labelled "Lrs" but stored in full
    // words.
    EXPECT_EQ(ChannelRole(ChannelRole::LeftRearSurround).serialized_name(), "left_rear_surround");
    // Fifteen fixed roles plus one name each for the ambisonic and discrete families make
    // seventeen.
    EXPECT_EQ(channel_role_names().size(), 17u);
}

// Every variant's debug form is its name; the role-carrying one adds the role.
TEST(RoutingError, DebugForms) {
    // A plain enumerator converts to a RoutingError here, while the error that carries a role
    // needs its own factory. The debug form of a numbered role spells out its kind, as in
    // "Discrete(2)", and not its label "D2".
    const std::vector<std::pair<RoutingError, std::string>> cases{
        {RoutingError::ZeroChannelCapacity, "ZeroChannelCapacity"},
        {RoutingError::ZeroChannelMatrix, "ZeroChannelMatrix"},
        {RoutingError::MatrixCellOutOfBounds, "MatrixCellOutOfBounds"},
        {RoutingError::DuplicateMatrixCell, "DuplicateMatrixCell"},
        {RoutingError::InvalidGain, "InvalidGain"},
        {RoutingError::InvalidVolume, "InvalidVolume"},
        {RoutingError::InvalidSpatialPosition, "InvalidSpatialPosition"},
        {RoutingError::PannerDoesNotMatchLayout, "PannerDoesNotMatchLayout"},
        {RoutingError::TrackLayoutNotAllowed, "TrackLayoutNotAllowed"},
        {RoutingError::ChannelGroupDoesNotMatchLayout, "ChannelGroupDoesNotMatchLayout"},
        {RoutingError::CannotPatchInterleavedSource, "CannotPatchInterleavedSource"},
        {RoutingError::unknown_channel_role(ChannelRole::Left), "UnknownChannelRole(Left)"},
        {RoutingError::unknown_channel_role(ChannelRole::discrete(2)), "UnknownChannelRole(Discrete(2))"},
        {RoutingError::unknown_channel_role(ChannelRole::ambisonic_acn(3)),
         "UnknownChannelRole(AmbisonicAcn(3))"},
        {RoutingError::PluginHasNoSupportedLayouts, "PluginHasNoSupportedLayouts"},
        {RoutingError::UnsupportedPluginLayout, "UnsupportedPluginLayout"},
        {RoutingError::IdentityRequiresEqualChannelCounts, "IdentityRequiresEqualChannelCounts"},
        {RoutingError::DownmixMatrixDoesNotMatchLayout, "DownmixMatrixDoesNotMatchLayout"},
        {RoutingError::DownmixLayoutsDoNotMatchEndpoints, "DownmixLayoutsDoNotMatchEndpoints"},
        {RoutingError::DuplicateBus, "DuplicateBus"},
        {RoutingError::UnknownTrack, "UnknownTrack"},
        {RoutingError::UnknownBus, "UnknownBus"},
        {RoutingError::EndpointFormatMismatch, "EndpointFormatMismatch"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.debug(), text);
}

TEST(RoutingError, Equality) {
    // The explicit wrapping makes the comparison run on RoutingError itself; two bare enumerators
    // would just be compared as enum values.
    EXPECT_EQ(RoutingError(RoutingError::UnknownBus), RoutingError(RoutingError::UnknownBus));
    EXPECT_NE(RoutingError(RoutingError::UnknownBus), RoutingError(RoutingError::UnknownTrack));
    EXPECT_EQ(RoutingError::unknown_channel_role(ChannelRole::Left),
              RoutingError::unknown_channel_role(ChannelRole::Left));
    // The carried role takes part in equality, so two errors of the same kind about different
    // roles are different errors.
    EXPECT_NE(RoutingError::unknown_channel_role(ChannelRole::Left),
              RoutingError::unknown_channel_role(ChannelRole::Right));
}

}  // namespace
}  // namespace velmora::routing
