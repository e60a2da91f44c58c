/*
 * Covers the registry that lists, for a media property, the converters able to change it. A lookup
 * returns newly made constructor objects sorted by rank, each carrying its identifier, rank,
 * negotiation order and full set of converted properties, and construct() on one goes on to the
 * class registry. The engine's entries must be registered before the tests run, and the ranking
 * test adds its own entries under a property whose list has to be empty beforehand.
 */
#include "kestrel/kestrel-object-system/converter_registry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"

namespace kestrel {
namespace {

inline constexpr InterfaceId IID_ITestConverterA{"ITestConverterA",
                                                 uuid_literal("a1a1a1a1-0000-4000-8000-000000000001")};
inline constexpr InterfaceId IID_ITestConverterB{"ITestConverterB",
                                                 uuid_literal("a1a1a1a1-0000-4000-8000-000000000002")};
inline constexpr InterfaceId IID_ITestConverterC{"ITestConverterC",
                                                 uuid_literal("a1a1a1a1-0000-4000-8000-000000000003")};
inline constexpr InterfaceId IID_ITestConverterD{"ITestConverterD",
                                                 uuid_literal("a1a1a1a1-0000-4000-8000-000000000004")};

// Reduces a list to its interface names, keeping order and duplicates, so that one comparison
// checks both.
std::vector<std::string_view> names_of(const std::vector<std::unique_ptr<ConverterConstructor>>& list) {
    std::vector<std::string_view> out;
    for (const auto& c : list) out.push_back(c->get_interface_id().name);
    return out;
}

TEST(ConverterRegistry, EngineConvertersByProperty) {
    struct Case {
        PropertyId property;
        std::vector<std::string_view> converters;
    };
    // One converter can be listed under several properties, as the audio one is under three. A
    // property that no converter handles gives an empty list, not an error.
    const std::vector<Case> cases = {
        {PropertyId::AudioSampleRate, {"IAudioFormatConverter"}},
        {PropertyId::AudioSampleFormat, {"IAudioFormatConverter"}},
        {PropertyId::AudioChannelPacking, {"IAudioFormatConverter"}},
        {PropertyId::VideoDimensions, {"IFfmpegVideoScaler"}},
        {PropertyId::VideoPixelFormat, {"IFfmpegVideoScaler"}},
        {PropertyId::Domain, {"IHostToFfmpegDomainConverter"}},
        {PropertyId::VideoNominalFrameRate, {"IVideoFrameRateConverter"}},
        {PropertyId::VideoCodec, {}},
        {PropertyId::AudioChannels, {}},
    };
    for (const Case& c : cases) {
        auto list = get_converter_constructors_for(c.property);
        EXPECT_EQ(names_of(list), c.converters) << display(c.property);
        for (const auto& entry : list) {
            EXPECT_EQ(entry->get_rank(), 100);
            EXPECT_EQ(entry->get_negotiation_order(), 0);
        }
    }
}

TEST(ConverterRegistry, ConvertedPropertiesAreTheWholeListWhicheverPropertyFoundIt) {
    // The order matters as well: each lookup must return these three in this sequence, whichever
    // of them was used as the key.
    const std::vector<PropertyId> audio = {PropertyId::AudioSampleRate, PropertyId::AudioSampleFormat,
                                           PropertyId::AudioChannelPacking};
    for (PropertyId p : audio) {
        auto list = get_converter_constructors_for(p);
        ASSERT_EQ(list.size(), 1u);
        auto converted = list[0]->get_converted_properties();
        EXPECT_EQ(std::vector<PropertyId>(converted.begin(), converted.end()), audio);
    }
    auto scaler = get_converter_constructors_for(PropertyId::VideoPixelFormat);
    ASSERT_EQ(scaler.size(), 1u);
    auto converted = scaler[0]->get_converted_properties();
    EXPECT_EQ(std::vector<PropertyId>(converted.begin(), converted.end()),
              (std::vector<PropertyId>{PropertyId::VideoDimensions, PropertyId::VideoPixelFormat}));
}

// Highest rank comes first, and equal ranks keep registration order. Ranks A 100, B -5, C 100, D
// 200, A 100 therefore give D, A, C, A, B. An unsigned comparison would move B to the front,
// because -5 would wrap to a huge value.
TEST(ConverterRegistry, RankOrderIsSignedAndStable) {
    // Static, so the array outlives the test just as the entries registered with it do.
    static constexpr std::array<PropertyId, 1> kUri{PropertyId::Uri};
    const PropertyId p = PropertyId::Uri;
    register_converter_entry(p, IID_ITestConverterA, kUri, 0, 100);
    register_converter_entry(p, IID_ITestConverterB, kUri, 0, -5);
    register_converter_entry(p, IID_ITestConverterC, kUri, 1, 100);
    register_converter_entry(p, IID_ITestConverterD, kUri, 0, 200);
    register_converter_entry(p, IID_ITestConverterA, kUri, 0, 100);  // twice: two entries
    auto list = get_converter_constructors_for(p);
    EXPECT_EQ(names_of(list),
              (std::vector<std::string_view>{"ITestConverterD", "ITestConverterA", "ITestConverterC",
                                             "ITestConverterA", "ITestConverterB"}));
    // C has negotiation order 1 yet sits between two A entries with order 0, so that number takes
    // no part in the sorting.
    EXPECT_EQ(list[2]->get_negotiation_order(), 1);
    EXPECT_EQ(list[4]->get_rank(), -5);
    // The returned objects are independent copies.
    auto again = get_converter_constructors_for(p);
    // The first list is still alive, so a different address means a separate object.
    EXPECT_NE(again[0].get(), list[0].get());
}

// The converter is listed although its class cannot be built, so the lookup succeeds and the
// failure appears only in construct(). The class registry gives the reason first, then the typed
// construction step adds its own warning; the comparison fixes that order.
TEST(ConverterRegistry, ConstructingAConverterWithoutClassGivesNothingWithWarnings) {
    auto list = get_converter_constructors_for(PropertyId::AudioSampleRate);
    ASSERT_EQ(list.size(), 1u);
    velmora::log::Capture capture("warn");
    EXPECT_EQ(list[0]->construct(), nullptr);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{
                  "cannot construct AudioFormatConverter: its constructor is not part of this program",
                  "Failed to construct interface: IAudioFormatConverter"}));
}

}  // namespace
}  // namespace kestrel
