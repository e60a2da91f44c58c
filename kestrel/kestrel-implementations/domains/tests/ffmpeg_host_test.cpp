/*
 * Checks that the ffmpeg host domain charges frames and reservations to both itself and the ledger
 * behind it, while credited views are charged to the domain alone. Most tests build a small
 * private ledger and domain, make one kind of claim, and compare the counters before and after its
 * release. Results are two-layered: an error means a refused request, and an empty value means the
 * budget could not cover it.
 */
#include "kestrel/kestrel-implementations/domains/ffmpeg_host.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/domains/host_memory.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {
namespace {

// The ledger must stay declared before the domain: members are built in that order, and the domain
// is constructed from the ledger. The default budget is 64 MiB.
struct FfmpegHostFixture {
    explicit FfmpegHostFixture(std::uint64_t budget = 64ull << 20)
        : ledger(std::make_shared<HostMemoryLedgerDomain>(budget)), domain(ledger) {}
    std::shared_ptr<HostMemoryLedgerDomain> ledger;
    FfmpegHostDomain domain;
};

TEST(FfmpegHostDomain, AllocatedFramesReserveTheirPlaneBytes) {
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        NamedPixelFormat format;
        int planes;
    };
    // The 1921x1081 row makes the chroma planes round up, which even sizes cannot test.
    const std::vector<Case> cases = {
        {1920, 1080, NamedPixelFormat::YUV420P, 3}, {1921, 1081, NamedPixelFormat::YUV420P, 3},
        {1920, 1080, NamedPixelFormat::NV12, 2},    {640, 360, NamedPixelFormat::ZRGB, 1},
        {64, 64, NamedPixelFormat::P010LE, 2},
    };
    for (const Case& c : cases) {
        FfmpegHostFixture f;
        auto allocation = f.domain.allocate_frame(c.width, c.height, c.format);
        ASSERT_TRUE(allocation) << allocation.error().display();
        ASSERT_TRUE(allocation->has_value());
        const AVFrame* frame = (*allocation)->frame();
        std::uint64_t expected = 0;
        for (int i = 0; i < c.planes; ++i) {
            ASSERT_NE(frame->data[i], nullptr);
            EXPECT_EQ(frame->linesize[i] % 32, 0);
            // Planes after the first have half the rows, rounded up: a height of 1081 gives (1081
            // + 1) / 2 = 541.
            const std::uint64_t rows =
                i == 0 || c.format == NamedPixelFormat::ZRGB ? c.height : (c.height + 1) / 2;
            // Uses the line size FFmpeg chose, not the visible width, so the expected sum includes
            // the padding at the end of each line.
            expected += static_cast<std::uint64_t>(frame->linesize[i]) * rows;
        }
        // The entry after the last plane must be null, which shows that the row's plane count left
        // nothing out of the sum.
        EXPECT_EQ(frame->data[c.planes], nullptr);
        EXPECT_EQ(f.domain.get_resource_status().used, expected) << c.width << "x" << c.height;
        EXPECT_EQ(f.ledger->get_resource_status().used, expected);
        EXPECT_EQ(f.domain.get_reservation_count(), 1u);
        // Dropping the frame must return its bytes to the domain and the ledger alike.
        allocation->reset();
        EXPECT_EQ(f.domain.get_resource_status().used, 0u);
        EXPECT_EQ(f.ledger->get_resource_status().used, 0u);
    }
    // 1920x1080 YUV420P with FFmpeg's 32-byte lines: 1920 x 1080 + 2 x 960 x 540.
    FfmpegHostFixture f;
    auto hd = f.domain.allocate_frame(1920, 1080, NamedPixelFormat::YUV420P);
    ASSERT_TRUE(hd && hd->has_value());
    // The luma plane takes 2073600 bytes and the two chroma planes 1036800 together, which makes
    // 3110400. Both widths, 1920 and 960, are multiples of 32, so no padding is added.
    EXPECT_EQ(f.domain.get_resource_status(),
              (ResourceStatus{"ffmpeg_host_memory", 64ull << 20, 3110400, (64ull << 20) - 3110400, 3110400}));
}

TEST(FfmpegHostDomain, RefusedArguments) {
    FfmpegHostFixture f;
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        PixelFormat format;
        ErrorType kind;
        std::string message;
    };
    // Built from RGBA's own definition, yet still refused: a custom format has no ffmpeg
    // equivalent even when its layout matches a named one.
    const PixelFormat custom =
        PixelFormat::custom(PixelFormat(NamedPixelFormat::RGBA).to_pixel_format_definition());
    // 2^32 is one past the largest 32-bit width and fails the range check as InvalidArgument.
    // 4294967295 passes that check and is turned down by ffmpeg itself, hence ResourceError.
    const std::vector<Case> cases = {
        {0, 1080, NamedPixelFormat::RGBA, ErrorType::InvalidArgument,
         "allocate_frame: geometry must be non-zero (got 0x1080)"},
        {1920, 0, NamedPixelFormat::RGBA, ErrorType::InvalidArgument,
         "allocate_frame: geometry must be non-zero (got 1920x0)"},
        {std::uint64_t{1} << 32, 2, NamedPixelFormat::RGBA, ErrorType::InvalidArgument,
         "allocate_frame: geometry 4294967296x2 out of u32 range"},
        {64, 64, custom, ErrorType::InvalidArgument,
         "allocate_frame: pixel format " + custom.debug() + " has no ffmpeg equivalent"},
        {4294967295, 1, NamedPixelFormat::RGBA, ErrorType::ResourceError,
         "allocate_frame: ffmpeg failed to allocate a 4294967295x1 RGBA frame"},
    };
    for (const Case& c : cases) {
        auto allocation = f.domain.allocate_frame(c.width, c.height, c.format);
        ASSERT_FALSE(allocation) << c.message;
        EXPECT_EQ(allocation.error().error_type(), c.kind);
        EXPECT_EQ(allocation.error().message(), c.message);
    }
    // All rows share one domain, so bytes left behind by any refused request would show up here.
    EXPECT_EQ(f.domain.get_resource_status().used, 0u);
}

TEST(FfmpegHostDomain, AnExhaustedLedgerRefusesFramesAndZeroSizes) {
    // A 64x64 RGBA frame needs at least 64 x 64 x 4 = 16384 bytes, far more than the 1000 in this
    // ledger. The call still succeeds, with an empty value, and must leave no reservation behind.
    FfmpegHostFixture f(1000);
    auto allocation = f.domain.allocate_frame(64, 64, NamedPixelFormat::RGBA);
    ASSERT_TRUE(allocation);
    EXPECT_FALSE(allocation->has_value());
    EXPECT_EQ(f.ledger->get_resource_status().used, 0u);
    EXPECT_EQ(f.domain.get_reservation_count(), 0u);

    velmora::log::Capture capture("error");
    // A zero size is reported in two ways: reserve_memory logs an error and returns null, while
    // credit_view returns the error to its caller.
    EXPECT_EQ(f.domain.reserve_memory(0), nullptr);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"size must be greater than 0"});
    auto view = f.domain.credit_view(0);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(view.error().message(), "credit_view: a view's size must be greater than 0");

    auto reserved = f.domain.reserve_memory(600);
    ASSERT_TRUE(reserved);
    // 600 of 1000 bytes are taken, so 400 remain and 401 is one too many. The refused claim must
    // leave the count at 600.
    EXPECT_EQ(f.domain.reserve_memory(401), nullptr);
    EXPECT_EQ(f.domain.get_resource_status().used, 600u);
}

TEST(FfmpegHostDomain, CreditedViewsCountOnlyInTheDomain) {
    FfmpegHostFixture f(1000);
    // Must stay alive to the end of the test: with the ledger full, the credit below can succeed
    // only if it takes nothing from it.
    auto held = f.ledger->reserve_memory(1000);  // the ledger is exhausted
    auto view = f.domain.credit_view(1000);
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)->get_resource_size(), 1000u);
    EXPECT_EQ((*view)->get_resource_domain_id(), IID_IFfmpegHostDomain);
    EXPECT_EQ(f.domain.get_resource_status().used, 1000u);
    EXPECT_EQ(f.ledger->get_resource_status().available, 0u);
    EXPECT_EQ(f.domain.get_resource_status().available, 0u);
    view->reset();
    EXPECT_EQ(f.domain.get_resource_status().used, 0u);
    EXPECT_EQ(f.domain.get_reservation_count(), 0u);
    // Still 1000 after the view has gone, so its release gave the ledger nothing that it had not
    // taken.
    EXPECT_EQ(f.ledger->get_resource_status().used, 1000u);
}

TEST(FfmpegHostDomain, TheProcessDomainIsRegistered) {
    // Looks the domain up through the manager instead of the fixture, so the test fails if the
    // class is not registered under its interface.
    auto domain = query_resource_domain_from_manager<IFfmpegHostDomain>();
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->get_resource_status().name, "ffmpeg_host_memory");
    EXPECT_EQ(domain->get_resource_domain_id(), IID_IFfmpegHostDomain);
}

}  // namespace
}  // namespace kestrel
