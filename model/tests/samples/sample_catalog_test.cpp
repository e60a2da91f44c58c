/*
 * Checks that a lookup key must match exactly and that each sample builds a session which encodes,
 * decodes and encodes again to the same bytes. Lookup results are compared by address with
 * elements of the catalog, so its order and the identity of the stored objects matter here.
 */
#include "model/samples/sample_catalog.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "model/session/session_document.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::samples {
namespace {

TEST(SampleCatalog, FindIsExactAndCaseSensitive) {
    struct Case {
        std::string_view query;
        const SampleProject* found;
    };
    const auto& all = SampleCatalog::all();
    for (const Case& c : {Case{"Events", nullptr}, Case{"chains", nullptr}, Case{"", nullptr},
                          Case{"events ", nullptr}, Case{"events", &all[0]}, Case{"chain", &all[1]}}) {
        EXPECT_EQ(SampleCatalog::find(c.query), c.found) << c.query;
    }
    EXPECT_EQ(all[0].directory_name(), "Events");
    EXPECT_EQ(all[1].directory_name(), "Chain");
}

// Each sample is built with the seed and its name, and survives the session
// document's byte form unchanged.
TEST(SampleProject, BuildsSessionsThatRoundTripThroughTheDocument) {
    for (const SampleProject& project : SampleCatalog::all()) {
        // 4242 shifted by 96 sets bits above the low 64, so a build that cut the seed to 64 bits
        // would fail the id check.
        const num::u128 seed = (num::u128{4242} << 96) | 123'456'789u;
        const Session built = project.build(seed);
        EXPECT_EQ(built.name, project.name);
        EXPECT_EQ(built.id, seed);
        EXPECT_FALSE(built.tracks.empty()) << project.id;

        const auto first = encode(built.document());
        ASSERT_TRUE(first.has_value()) << first.error().display();
        auto decoded = decode(*first);
        ASSERT_TRUE(decoded.has_value()) << project.id << ": " << decoded.error().display();
        const Session reopened = Session::from_document(std::move(*decoded));
        const auto second = encode(reopened.document());
        ASSERT_TRUE(second.has_value());
        // Equal bytes show that what encode writes comes back through decode and from_document.
        EXPECT_EQ(*second, *first) << project.id;
        EXPECT_EQ(reopened.name, project.name);
    }
}

}  // namespace
}  // namespace velmora::samples
