// Input property resolution through a node's own pins, and the presented-picture digest.

#include "kestrel/kestrel-implementations/support/input_property.hpp"

#include <set>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_host_image.hpp"

namespace kestrel::test {
namespace {

// A picture of one byte per pixel whose line k holds `fill(k)`; answers line queries on plane 0
// and records them.
class LineImage final : public testing::InertHostImage {
public:
    // Line k is filled with the value k, wrapping at 256, so neighbouring lines differ. Passing
    // false for the last argument gives a picture that has dimensions but refuses every line.
    LineImage(std::uint64_t width, std::uint64_t height, bool gives_lines = true)
        : width_(width), height_(height), gives_lines_(gives_lines) {
        for (std::uint64_t k = 0; k < height; ++k)
            lines_.emplace_back(static_cast<std::size_t>(width), static_cast<std::uint8_t>(k));
    }
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostImage; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    HostImageDescriptor get_host_image_descriptor() const override {
        HostImageDescriptor d;
        d.image.width = width_;
        d.image.height = height_;
        return d;
    }
    std::optional<std::span<const std::uint8_t>> query_plane_line_data(std::uint64_t plane,
                                                                       std::uint64_t line) const override {
        // Refused queries return before being recorded, so `visited` holds only the lines actually
        // handed out.
        if (!gives_lines_ || plane != 0 || line >= height_) return std::nullopt;
        visited.insert(line);
        // The span points into `lines_`, so it is valid only while the image lives and that line
        // is not resized.
        return std::span<const std::uint8_t>(lines_[static_cast<std::size_t>(line)]);
    }

    std::vector<std::vector<std::uint8_t>> lines_;
    // Mutable because the query that records into it is const. Being an ordered set, it counts a
    // line once however often it is read, and its last element is the highest line.
    mutable std::set<std::uint64_t> visited;

private:
    static constexpr std::array<const InterfaceId*, 1> kIds{&IID_IHostImage};
    std::uint64_t width_;
    std::uint64_t height_;
    bool gives_lines_;
};

TEST(PictureDigest, StepsThroughAtMostSixtyFourLines) {
    struct Case {
        std::uint64_t height;
        std::size_t lines;
        std::uint64_t last;
    };
    for (const Case& c : std::vector<Case>{{64, 64, 63}, {65, 33, 64}, {1080, 64, 1071}, {1, 1, 0}}) {
        auto image = std::make_shared<LineImage>(4, c.height);
        ASSERT_TRUE(digest_presented_image(image)) << c.height;
        EXPECT_EQ(image->visited.size(), c.lines) << c.height;
        EXPECT_EQ(*image->visited.rbegin(), c.last) << c.height;
    }
}

TEST(PictureDigest, EmptyOrLinelessPicturesHaveNoDigestAndUnvisitedLinesDoNotCount) {
    // Zero width, zero height and refused lines each lead to no digest at all, not to a digest of
    // nothing that would make such pictures look equal.
    EXPECT_EQ(digest_presented_image(std::make_shared<LineImage>(0, 10)), std::nullopt);
    EXPECT_EQ(digest_presented_image(std::make_shared<LineImage>(10, 0)), std::nullopt);
    EXPECT_EQ(digest_presented_image(std::make_shared<LineImage>(4, 8, false)), std::nullopt);

    auto a = std::make_shared<LineImage>(4, 65);
    auto b = std::make_shared<LineImage>(4, 65);
    b->lines_[1].assign(4, 0xFF);  // line 1 is not visited at step 2
    EXPECT_EQ(digest_presented_image(a), digest_presented_image(b));
    b->lines_[2].assign(4, 0xFF);
    EXPECT_NE(digest_presented_image(a), digest_presented_image(b));
    // Both pictures hold 32 bytes, yet their digests must differ.
    EXPECT_NE(digest_presented_image(std::make_shared<LineImage>(4, 8)),
              digest_presented_image(std::make_shared<LineImage>(8, 4)));
}

TEST(InputPropertyResolution, OnlyTheNodesOwnPinsAnswer) {
    auto log = std::make_shared<Log>();
    auto node = ScriptedNode::make("N", NodeType::Filter, log);
    auto own = node->add_input(1);
    auto up = BaseOutputPin::create();
    ASSERT_TRUE(up->set_property_value(Property::of<PropertyId::AudioSampleRate>(48000)));
    // The node's pin and the stranger below lead to the same output pin, so a missing answer
    // cannot be put down to a missing value.
    own->upstream = up;

    auto stranger = BaseInputPin::create();
    ASSERT_TRUE(stranger->connect_to_output_pin(up));
    EXPECT_EQ(resolve_input_property_value(*node, stranger, PropertyId::AudioSampleRate), std::nullopt)
        << "another node's pin gets no answer, even with a value upstream";
    // The pin itself can reach the value; it is the lookup through the node that withholds it.
    EXPECT_EQ(stranger->query_input_property_value(PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(48000));

    // The node recognizes its pins by identifier and not by object, so the same stranger is
    // answered once the identifiers match.
    stranger->set_pin_id(pin_uuid(1));  // now it carries the identifier of the node's own pin
    EXPECT_EQ(resolve_input_property_value(*node, stranger, PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(48000));
}

}  // namespace
}  // namespace kestrel::test
