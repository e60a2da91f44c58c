/*
 * Tests heap images: their exact layout for a range of formats, the bounds of plane and line
 * queries, sharing, refusals and the trip through the host cache. Offsets are written out as bytes
 * from the start of the allocation. With aligned lines the whole layout is shifted until plane 0
 * starts on a cache line, and as the shift depends on the address the heap returned, the layout
 * test reads it from plane 0 before comparing. Image bytes are charged to the host memory ledger,
 * so a refusal is provoked by an impossible size or by first reserving what is left. The tests of
 * uninitialized images take in FfmpegImage too.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/domains/host_cache.hpp"
#include "kestrel/kestrel-implementations/images/host_images.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/images/tests/image_fixture.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::ImageTest;
using N = NamedPixelFormat;
using C = Component;

// One sample lasts 1/25 second, or 40 ms.
const Timebase kFrames{1, 25};

// Fixes the color settings and field order for tests that care only about size, format and
// alignment. On failure it records the error and returns null, so callers check the pointer before
// they use it.
std::shared_ptr<IHostImage> heap_image(std::uint64_t width, std::uint64_t height, PixelFormat format,
                                       bool align, double time = 0) {
    auto image = create_host_heap_image(width, height, format, ColorSpace::Bt709, ColorRange::Limited,
                                        FieldOrder::Progressive, Timestamp{time, kFrames}, align);
    // EXPECT and not ASSERT, because googletest's fatal assertions can be used only in functions
    // that return void. The conditional reads the error only when there is one.
    EXPECT_TRUE(image) << (image ? "" : image.error().message());
    return image ? *image : nullptr;
}

// The offset of plane 0 inside the allocation: the image's base is the allocation's first byte.
std::int64_t cache_line_phase(const IHostImage& image) {
    // Zero means that plane 0 starts on a cache line. With 64-byte lines, a base 16 bytes past a
    // line and an offset of 48 give (16 + 48) % 64 = 0.
    const HostImageDescriptor d = image.get_host_image_descriptor();
    return static_cast<std::int64_t>((d.base_address + static_cast<std::uint64_t>(d.image.planes[0].offset)) %
                                     get_cache_line_byte_size());
}

// A heap image's size, format and line alignment.
struct HeapSize {
    std::uint64_t width;
    std::uint64_t height;
    PixelFormat format;
    bool align;
};

// What one plane should look like. Width and height count elements, not bytes, and an element may
// hold several components: an NV12 chroma element is a Cb and Cr pair of 2 bytes, so 960 of them
// fill a 1920-byte line.
struct PlaneShape {
    std::vector<Component> components;
    std::uint64_t width;
    std::uint64_t height;
    std::int64_t offset;  // before the move to a cache line
    std::int64_t element_bytes;
    // The distance from one line of this plane to its next, which can exceed the line's own bytes:
    // a 960-byte Cb line has a stride of 1920 because a Cr line follows it.
    std::int64_t line_stride;
};

TEST_F(ImageTest, HeapImagesAreLaidOutFromTheirPixelFormat) {
    struct Case {
        const char* name;
        std::uint64_t width;
        std::uint64_t height;
        PixelFormat format;
        // Rounds strides up to whole cache lines, taken as 64 bytes in the figures below: 100 RGBA
        // pixels need 400 bytes and get 448, and 100 ten-bit samples need 200 and get 256. A
        // 1920-byte line is already a multiple of 64 and keeps its stride.
        bool align;
        std::vector<PlaneShape> planes;
        // With aligned lines this is 64 bytes more than the layout itself needs, which leaves room
        // for the shift: 3,111,360 becomes 3,111,424 for 1080p.
        std::uint64_t allocation;
    };
    // In the first case luma takes 1920 * 1080 = 2,073,600 bytes. Cb and Cr lines then alternate,
    // so Cr starts 960 bytes after Cb, at 2,074,560, and its 540 strides of 1920 end at 3,111,360.
    // That is 960 bytes more than NV12 needs, because the stride of the last Cr line runs on past
    // its visible bytes. The small 4:2:2 case works the same way: Cr starts at 15 + 2 = 17 and
    // ends at 17 + 3 * 4 = 29.
    const std::vector<Case> cases = {
        // Line-interleaved chroma: the allocation ends where the Cr plane's data (540 doubled lines
        // from one Cb row into the chroma area) ends.
        {"yuv420p 1080p",
         1920,
         1080,
         N::YUV420P,
         false,
         {{{C::Y}, 1920, 1080, 0, 1, 1920},
          {{C::Cb}, 960, 540, 2'073'600, 1, 1920},
          {{C::Cr}, 960, 540, 2'074'560, 1, 1920}},
         3'111'360},
        {"yuv420p 1080p aligned",
         1920,
         1080,
         N::YUV420P,
         true,
         {{{C::Y}, 1920, 1080, 0, 1, 1920},
          {{C::Cb}, 960, 540, 2'073'600, 1, 1920},
          {{C::Cr}, 960, 540, 2'074'560, 1, 1920}},
         3'111'424},
        {"nv12 1080p",
         1920,
         1080,
         N::NV12,
         false,
         {{{C::Y}, 1920, 1080, 0, 1, 1920}, {{C::Cb, C::Cr}, 960, 540, 2'073'600, 2, 1920}},
         3'110'400},
        {"yuv444p 1080p",
         1920,
         1080,
         N::YUV444P,
         false,
         {{{C::Y}, 1920, 1080, 0, 1, 1920},
          {{C::Cb}, 1920, 1080, 2'073'600, 1, 1920},
          {{C::Cr}, 1920, 1080, 4'147'200, 1, 1920}},
         6'220'800},
        // Odd sizes: chroma planes take the floor of both.
        {"yuv420p odd",
         1921,
         1081,
         N::YUV420P,
         false,
         {{{C::Y}, 1921, 1081, 0, 1, 1921},
          {{C::Cb}, 960, 540, 2'076'601, 1, 1920},
          {{C::Cr}, 960, 540, 2'077'561, 1, 1920}},
         2'077'561 + 540 * 1920},
        {"yuv422p odd width",
         5,
         3,
         N::YUV422P,
         false,
         {{{C::Y}, 5, 3, 0, 1, 5}, {{C::Cb}, 2, 3, 15, 1, 4}, {{C::Cr}, 2, 3, 17, 1, 4}},
         29},
        {"yuv420p10le aligned lines",
         100,
         4,
         N::YUV420P10LE,
         true,
         {{{C::Y}, 100, 4, 0, 2, 256}, {{C::Cb}, 50, 2, 1024, 2, 256}, {{C::Cr}, 50, 2, 1124, 2, 256}},
         1124 + 512 + 64},
        {"p010le", 6, 2, N::P010LE, false, {{{C::Y}, 6, 2, 0, 2, 12}, {{C::Cb, C::Cr}, 3, 1, 24, 4, 12}}, 36},
        {"rgba padded lines",
         100,
         3,
         N::RGBA,
         true,
         {{{C::Red, C::Green, C::Blue, C::Alpha}, 100, 3, 0, 4, 448}},
         3 * 448 + 64},
        {"rgb24", 7, 2, N::RGB24, false, {{{C::Red, C::Green, C::Blue}, 7, 2, 0, 3, 21}}, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = heap_image(c.width, c.height, c.format, c.align);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->get_resource_size(), c.allocation);
        EXPECT_EQ(image->get_resource_domain_id(), IID_IHostHeapAllocatorDomain);
        const std::vector<ImagePlane> planes = image->get_planes();
        // Fatal, because planes[0] and the loop below index both vectors.
        ASSERT_EQ(planes.size(), c.planes.size());
        // With aligned lines every plane moves by the same amount, so plane 0 starts on a line.
        const std::int64_t moved = planes[0].offset;
        if (c.align) {
            EXPECT_EQ(cache_line_phase(*image), 0);
            // A shift of a full line or more would never be needed, and it could use up the spare
            // 64 bytes and push the last plane past the end.
            EXPECT_LT(moved, static_cast<std::int64_t>(get_cache_line_byte_size()));
        } else {
            EXPECT_EQ(moved, 0);
        }
        for (std::size_t i = 0; i < planes.size(); ++i) {
            const PlaneShape& want = c.planes[i];
            // The table holds offsets before the shift, so the measured shift is added to each
            // one. This also proves that the planes moved together, keeping their distances.
            EXPECT_EQ(planes[i], (ImagePlane{want.components, want.width, want.height, want.offset + moved,
                                             want.element_bytes, want.line_stride}))
                << "plane " << i;
        }
        // A new heap image reads as zeros.
        for (std::uint8_t byte : test::visible_bytes(*image)) ASSERT_EQ(byte, 0);
    }
}

TEST_F(ImageTest, HeapImagesDescribeWhatTheyWereGiven) {
    // The color space, range and field order all differ from those heap_image passes, so a getter
    // tied to the usual values would be noticed.
    auto image = create_host_heap_image(4, 2, N::BGRA, ColorSpace::Rgb, ColorRange::Full,
                                        FieldOrder::InterlacedBottomFieldFirst, Timestamp{7, kFrames}, false);
    ASSERT_TRUE(image);
    const IHostImage& i = **image;
    EXPECT_EQ(i.get_width(), 4u);
    EXPECT_EQ(i.get_height(), 2u);
    EXPECT_EQ(i.get_pixel_format(), PixelFormat(N::BGRA));
    EXPECT_EQ(i.get_pixel_format_definition(), PixelFormat(N::BGRA).to_pixel_format_definition());
    EXPECT_EQ(i.get_color_space(), ColorSpace::Rgb);
    EXPECT_EQ(i.get_color_range(), ColorRange::Full);
    EXPECT_EQ(i.get_field_order(), FieldOrder::InterlacedBottomFieldFirst);
    EXPECT_EQ(i.get_presentation_time().samples, 7.0);
    EXPECT_EQ(i.get_presentation_time().timebase, kFrames);
    EXPECT_EQ(i.get_image_storage().debug(), "HeapAllocated");
    EXPECT_EQ(i.get_image_descriptor().planes, i.get_planes());
}

TEST_F(ImageTest, PlaneAndLineQueriesStayInsideThePlanes) {
    // Small enough to work out by hand: luma is 4 lines of 6 bytes, so Cb starts at 24 and Cr at
    // 27, with a stride of 6 for both.
    auto image = heap_image(6, 4, N::YUV420P, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_planes_count(), 3u);
    // The indexes run from 0 to 2, so an index equal to the count must already give nothing.
    EXPECT_FALSE(image->query_plane(3));
    EXPECT_EQ(image->query_plane(2), image->get_planes()[2]);
    EXPECT_EQ(image->query_plane_by_component(C::Cr), image->get_planes()[2]);
    EXPECT_FALSE(image->query_plane_by_component(C::Red));
    EXPECT_FALSE(image->query_plane_with_data(3));

    struct Case {
        std::uint64_t plane;
        std::uint64_t line;
        std::optional<std::int64_t> start;  // from the base; nothing for no line
        std::size_t length;
    };
    // Chroma lines: 3 elements each inside 6-byte doubled lines, Cb first.
    const std::vector<Case> cases = {
        {0, 0, 0, 6},  {0, 3, 18, 6}, {0, 4, std::nullopt, 0}, {1, 0, 24, 3},
        {1, 1, 30, 3}, {2, 1, 33, 3}, {2, 2, std::nullopt, 0}, {3, 0, std::nullopt, 0},
    };
    const HostImageDescriptor d = image->get_host_image_descriptor();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plane " << c.plane << " line " << c.line);
        auto line = image->query_plane_line_data(c.plane, c.line);
        auto line_mut = image->query_plane_line_data_mut(c.plane, c.line);
        // Both queries must agree on which lines exist. The checks are fatal because the results
        // are dereferenced below.
        ASSERT_EQ(line.has_value(), c.start.has_value());
        ASSERT_EQ(line_mut.has_value(), c.start.has_value());
        if (!c.start) continue;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(line->data()),
                  d.base_address + static_cast<std::uint64_t>(*c.start));
        EXPECT_EQ(line->size(), c.length);
        EXPECT_EQ(line_mut->data(), line->data());
    }

    // A plane's data is its height times its line stride from its offset.
    const auto planes = image->get_planes_with_data();
    ASSERT_EQ(planes.size(), 3u);
    // Offset and length of each plane's data. The chroma spans overlap: Cb covers bytes 24 to 35
    // and Cr 27 to 38, since each holds the other's lines between its own. Writing the whole span
    // of one chroma plane therefore changes the other, and code that wants one plane alone has to
    // go line by line.
    const std::vector<std::pair<std::int64_t, std::size_t>> spans = {{0, 24}, {24, 12}, {27, 12}};
    for (std::size_t i = 0; i < planes.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planes[i].data.data()),
                  d.base_address + static_cast<std::uint64_t>(spans[i].first));
        EXPECT_EQ(planes[i].data.size(), spans[i].second);
        // The query by index must lead to the same memory as the list of all planes, and so must
        // the mutable forms.
        EXPECT_EQ(image->query_plane_with_data(i)->data.data(), planes[i].data.data());
        EXPECT_EQ(image->get_planes_with_data_mut()[i].data.data(), planes[i].data.data());
        EXPECT_EQ(image->query_plane_with_data_mut(i)->plane, planes[i].plane);
    }
}

// Every plane's whole data, and every line inside it, lies in the image's allocation, whatever
// the arrangement, the parity of the size or the line alignment; so writing each plane's data whole
// never reaches past the allocation.
TEST_F(ImageTest, EveryPlanesDataLiesInsideTheAllocation) {
    const std::vector<HeapSize> cases = {
        {640, 480, N::YUV420P, true},   {640, 480, N::YUV420P, false},  {641, 481, N::YUV420P, true},
        {6, 4, N::YUV420P, false},      {1, 1, N::YUV420P, true},       {5, 3, N::YUV422P, false},
        {100, 4, N::YUV420P10LE, true}, {33, 5, N::YUV422P10LE, false}, {33, 5, N::NV12, true},
        {6, 3, N::P010LE, false},       {17, 3, N::YUV444P, true},      {7, 2, N::RGB24, true},
    };
    for (const HeapSize& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.format.debug() << " " << c.width << "x" << c.height << (c.align ? " aligned" : ""));
        auto image = heap_image(c.width, c.height, c.format, c.align);
        ASSERT_TRUE(image);
        // The base is the allocation's first byte.
        const std::uintptr_t begin = image->get_host_image_descriptor().base_address;
        // One past the last byte, as is the end of each plane below, so a plane that ends exactly
        // here still fits.
        const std::uintptr_t end = begin + image->get_resource_size();
        std::vector<ImagePlaneDataMut> planes = image->get_planes_with_data_mut();
        ASSERT_EQ(planes.size(), image->get_planes_count());
        for (std::size_t p = 0; p < planes.size(); ++p) {
            SCOPED_TRACE(testing::Message() << "plane " << p);
            const auto first = reinterpret_cast<std::uintptr_t>(planes[p].data.data());
            const std::uintptr_t last = first + planes[p].data.size();
            // Kept in a variable because the fill at the end of the loop depends on it: a wrong
            // layout is then reported as a failure and not written through.
            const bool inside = first >= begin && last <= end;
            // The differences are made signed so that a plane starting before the allocation
            // prints as a negative offset instead of a huge number.
            EXPECT_TRUE(inside) << "bytes " << static_cast<std::int64_t>(first - begin) << ".."
                                << static_cast<std::int64_t>(last - begin) << " of " << end - begin;
            // Gathered into one flag so that a misplaced plane fails once and not once for each of
            // up to 481 lines.
            bool lines_inside = true;
            for (std::uint64_t line = 0; line < planes[p].plane.height; ++line) {
                auto bytes = image->query_plane_line_data(p, line);
                const auto at = bytes ? reinterpret_cast<std::uintptr_t>(bytes->data()) : 0;
                // The order of the terms matters: a missing line must end the expression before
                // its size is read.
                lines_inside = lines_inside && bytes && at >= first && at + bytes->size() <= last;
            }
            EXPECT_TRUE(lines_inside);
            // Under the address sanitizer a byte written past the allocation stops the test.
            if (inside) std::ranges::fill(planes[p].data, std::uint8_t{0xA5});
        }
    }
}

TEST_F(ImageTest, FreshImagesComeFromTheRegistryUninitialized) {
    struct Case {
        const InterfaceId* class_id;
        // Listed in the order the class reports them, since the comparison goes by position.
        std::vector<const InterfaceId*> supported;
    };
    const std::vector<Case> cases = {
        {&IID_IFfmpegImage,
         {&IID_IFfmpegImage, &IID_IHostImage, &IID_IImage, &IID_IResourceReservation, &IID_ICacheable}},
        {&IID_IHostHeapImage,
         {&IID_IHostHeapImage, &IID_IHostImage, &IID_IImage, &IID_IResourceReservation, &IID_ICacheable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.class_id->name);
        // The registry only constructs. No initialize call has been made, so the image has neither
        // storage nor a reservation.
        auto image = construct_from<IHostImage>(*c.class_id);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->get_primary_interface_id(), *c.class_id);
        const auto ids = image->get_supported_interface_ids();
        ASSERT_EQ(ids.size(), c.supported.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The ids are compared by value through the pointers, so it does not matter which
            // object each pointer refers to.
            EXPECT_EQ(*ids[i], *c.supported[i]);
            EXPECT_NE(image->query_interface(*ids[i]), nullptr);
        }
        // An interface the class does not list must give null and not some unrelated pointer.
        EXPECT_EQ(image->query_interface(IID_IHostAudioBuffer), nullptr);
        // Every answered interface can be reached through the cast table.
        EXPECT_TRUE(query_interface_from_shared<ICacheable>(image));
        EXPECT_TRUE(query_interface_from_shared<IResourceReservation>(image));
        EXPECT_TRUE(query_interface_from_shared<IImage>(image));

        // Describing a fresh image is allowed and gives these defaults, whereas asking for its
        // reservation stops the process, as the death test below shows.
        const HostImageDescriptor d = image->get_host_image_descriptor();
        EXPECT_TRUE(d.storage.is_none());
        EXPECT_TRUE(d.image.planes.empty());
        EXPECT_EQ(d.image.pixel_format, PixelFormat(N::RGBA));
        EXPECT_EQ(d.image.width, 0u);
        EXPECT_EQ(d.image.height, 0u);
        EXPECT_EQ(d.image.presentation_time.samples, 0.0);
        EXPECT_EQ(d.image.color_range, ColorRange::Full);
        EXPECT_EQ(d.image.color_space, ColorSpace::Bt709);
        EXPECT_EQ(d.image.field_order, FieldOrder::Unspecified);
        EXPECT_EQ(d.base_address, 0u);
        EXPECT_TRUE(image->get_planes_with_data().empty());
        // Even the first line of the first plane is out of range when there are no planes.
        EXPECT_FALSE(image->query_plane_line_data(0, 0));

        auto shared = image->share_image_with_presentation_time(Timestamp{1, kFrames});
        // Sharing an uninitialized image is an ordinary error that the caller can handle, not a
        // stop.
        ASSERT_FALSE(shared);
        EXPECT_EQ(shared.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(shared.error().message(), "cannot share an uninitialized host image");
    }
}

using ImageDeathTest = ImageTest;

// googletest runs suites whose names end in DeathTest before the others, which is what the alias
// is for.
TEST_F(ImageDeathTest, ReservationQueriesOfAFreshImageStop) {
    // In this style each EXPECT_DEATH starts the test program again and reruns this test up to
    // that statement, so threads already running in the parent cannot upset the child. The image
    // is built anew in every child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto image = construct_from<IHostImage>(IID_IHostHeapImage);
    EXPECT_DEATH(image->get_resource_size(), "HostImage must be initialized with a reservation");
    EXPECT_DEATH(image->get_resource_domain_id(), "HostImage must be initialized with a reservation");
    EXPECT_DEATH(image->query_plane_with_data_by_component(C::Y),
                 "IHostImage::query_plane_with_data_by_component not implemented");
}

TEST_F(ImageTest, SharingRetimesTheSameBytes) {
    auto source = heap_image(8, 2, N::RGBA, true, 3);
    ASSERT_TRUE(source);
    // A new heap image is all zeros, so a pattern is written first to make the later comparison
    // mean something.
    test::fill_visible(*source, 5);
    auto shared = source->share_image_with_presentation_time(Timestamp{9, kFrames});
    ASSERT_TRUE(shared);
    auto view = query_interface_from_shared<IHostHeapImage>(*shared);
    ASSERT_TRUE(view) << "a shared heap image is a heap image";
    EXPECT_EQ(view->get_presentation_time().samples, 9.0);
    // Only the new image gets the new time, and the source keeps its own.
    EXPECT_EQ(source->get_presentation_time().samples, 3.0);
    EXPECT_EQ(view->get_planes(), source->get_planes());
    // The same address shows that the bytes are shared and not copied.
    EXPECT_EQ(view->get_host_image_descriptor().base_address,
              source->get_host_image_descriptor().base_address);
    EXPECT_EQ(view->get_resource_size(), source->get_resource_size());

    // The bytes outlive the first image.
    const std::vector<std::uint8_t> before = test::visible_bytes(*source);
    // From here on the view alone keeps the allocation alive. The expected bytes were copied out
    // beforehand.
    source.reset();
    EXPECT_EQ(test::visible_bytes(*view), before);

    // A reservation without storage cannot be shared.
    auto bare = construct_from<IHostImage>(IID_IHostHeapImage);
    HostImageDescriptor nothing = view->get_host_image_descriptor();
    nothing.storage = HostImageStorage::none();
    // The view itself serves as the reservation. With one in place the image no longer counts as
    // uninitialized, so sharing gets as far as the storage check. Both refusals are InvalidState,
    // and only the message tells them apart.
    bare->initialize_host_image(nothing, query_interface_from_shared<IResourceReservation>(view));
    auto refused = bare->share_image_with_presentation_time(Timestamp{1, kFrames});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(refused.error().message(), "cannot share a host image with no storage");
}

TEST_F(ImageTest, HeapRefusalsLeaveTheImageFresh) {
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    // One image is used for all the cases, so each refusal must also leave it fit for another
    // initialize call.
    auto image = construct_from<IHostHeapImage>(IID_IHostHeapImage);
    struct Case {
        const char* name;
        std::uint64_t width;
        std::uint64_t height;
    };
    // The first size comes to 0 bytes. The second is 2^40 * 2^40 pixels of 4 bytes, or 2^82 bytes,
    // which does not fit in 64 bits: a plain product would wrap around to 0, yet the request must
    // still be refused.
    const std::vector<Case> cases = {
        {"empty", 0, 1080},
        {"beyond any budget", std::uint64_t{1} << 40, std::uint64_t{1} << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::log::Capture capture("error");
        auto done = image->initialize(c.width, c.height, N::RGBA, ColorSpace::Rgb, ColorRange::Full,
                                      FieldOrder::Progressive, Timestamp{}, false);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().error_type(), ErrorType::ResourceError);
        EXPECT_EQ(done.error().message(), "Failed to allocate heap memory for image");
        EXPECT_TRUE(image->get_image_storage().is_none());
    }
    // The creator passes the refusal on.
    const auto available = ledger->get_resource_status().available;
    // With nothing left in the ledger, even the 16 * 16 * 4 = 1024 bytes of the next image are
    // refused.
    auto held = ledger->reserve_memory(available);
    ASSERT_TRUE(held);
    auto created = create_host_heap_image(16, 16, N::RGBA, ColorSpace::Rgb, ColorRange::Full,
                                          FieldOrder::Progressive, Timestamp{}, false);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "Failed to allocate heap memory for image");
}

// Heap images, packed and with padded lines, go through the host cache into fresh images.
TEST_F(ImageTest, HeapImagesRoundTripThroughTheCache) {
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    HostCacheDomain cache(ledger, 1 << 24);
    const std::vector<HeapSize> cases = {
        {64, 8, N::YUV420P, false}, {100, 7, N::YUV420P, true},     {33, 5, N::NV12, true},
        {10, 3, N::RGB24, true},    {16, 4, N::YUV444P10LE, false},
    };
    Hash128 key = 100;
    for (const HeapSize& c : cases) {
        SCOPED_TRACE(c.format.debug());
        // Keys 101 to 105, one for each case, keep the entries apart in the one cache they share.
        ++key;
        auto source = heap_image(c.width, c.height, c.format, c.align);
        ASSERT_TRUE(source);
        test::fill_visible(*source, static_cast<std::uint8_t>(key));
        auto outcome = dynamic_cast<ICacheable&>(*source).write_to_cache(cache, key);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, CacheWriteOutcome::Stored);
        // Starts out as zeros, so the pattern found in it below can only have come from the cache.
        auto fresh = heap_image(c.width, c.height, c.format, c.align);
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(dynamic_cast<ICacheable&>(*fresh).query_from_cache(cache, key));
        EXPECT_EQ(test::visible_bytes(*fresh), test::visible_bytes(*source));
        // Nothing is stored under keys 1101 to 1105, so the lookup must report a miss.
        EXPECT_FALSE(dynamic_cast<ICacheable&>(*fresh).query_from_cache(cache, key + 1000));
    }
    cache.purge_all();
}

}  // namespace
}  // namespace kestrel
