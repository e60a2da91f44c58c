/*
 * Writes MPEG-4 files in which a frame's grey level follows from its index, then lets tests
 * predict that level and check it in pulled images. A test writes the movie, places it with a clip
 * spec or descriptor, pulls a delivered frame through a consumer and compares its pixels with the
 * predicted level. The writer and the prediction share one luma formula, so a change to either
 * must be matched in the other.
 */
#include "kestrel/kestrel-timeline/tests/picture_rig.hpp"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {

KestrelResult<void> write_movie(const std::filesystem::path& path, int width, int height, int frames) {
    testing::TestMediaSpec spec;
    spec.container = "mp4";
    spec.video.push_back({.codec = testing::TestVideoCodec::Mpeg4,
                          .width = width,
                          .height = height,
                          .frame_rate_num = 25,
                          .gop = 5,
                          .frames = frames});
    return testing::write_test_media(path, spec);
}

// Adding 109, half of 219, makes the integer division round to nearest. Index 5 has luma 51, so
// (35 * 255 + 109) / 219 = 41; index 32 wraps to luma 20 and gives 5. Neighbouring frames lie
// about 8 levels apart, more than the tolerance of 3 below, so a picture off by one frame is
// caught. The index must not be negative.
int movie_grey(int index) {
    // The writer's luma 16 + 7n (mod 220) in limited range, expanded to full range.
    const int luma = 16 + (index * 7) % 220;
    return ((luma - 16) * 255 + 109) / 219;
}

ClipSpec picture_spec(const std::filesystem::path& path, std::int64_t offset, std::int64_t duration,
                      std::int64_t start) {
    ClipSpec spec;
    spec.source = ClipSource::uri(path.string());
    spec.offset = Timestamp{static_cast<double>(offset), kTicks};
    spec.start = start;
    spec.duration = duration;
    spec.timebase = kTicks;
    spec.play_video = true;
    return spec;
}

// Duration comes before offset here but after it in picture_spec; both are plain 64-bit integers,
// so a swapped call still compiles.
ClipDescriptor picture_clip(std::uint32_t n, const std::filesystem::path& path, std::int64_t duration,
                            std::int64_t offset, std::int64_t start) {
    return ClipDescriptor::from_spec(clip_id(n), picture_spec(path, offset, duration, start));
}

TimelineVideoFormat small_video_delivery() {
    TimelineVideoFormat format;
    format.pixel_format = NamedPixelFormat::ZRGB;
    format.width = 64;
    format.height = 48;
    format.timebase = Timebase{1, 25};
    return format;
}

std::shared_ptr<IHostImage> pull_frame(testing::TestConsumer& consumer, std::int64_t frame) {
    // The cast also yields null for a resource that is not a host image, so callers check one
    // pointer for both cases.
    return std::dynamic_pointer_cast<IHostImage>(
        pull_resource_until_produced(consumer, Timestamp{static_cast<double>(frame), Timebase{1, 25}}, 1));
}

// A failed ASSERT returns from this helper only; the calling test carries on with the failure
// recorded.
void expect_flat_picture(const IHostImage& image, std::uint64_t width, std::uint64_t height, int level) {
    ASSERT_EQ(image.get_width(), width);
    ASSERT_EQ(image.get_height(), height);
    const std::optional<ImagePlane> plane = image.query_plane(0);
    ASSERT_TRUE(plane);
    // The max keeps a plane that lists no components from dividing by zero; the search below then
    // fails the test.
    const auto component_bytes =
        static_cast<std::size_t>(plane->element_bytes) / std::max<std::size_t>(plane->components.size(), 1);
    for (Component colour : {Component::Red, Component::Green, Component::Blue}) {
        const auto at = std::find(plane->components.begin(), plane->components.end(), colour);
        ASSERT_NE(at, plane->components.end());
        // The offset comes from the component's place in the plane's own list, so no channel order
        // is assumed and a component other than the three colours is not compared.
        const auto offset = static_cast<std::size_t>(at - plane->components.begin()) * component_bytes;
        for (std::uint64_t y = 0; y < height; ++y) {
            const auto line = image.query_plane_line_data(0, y);
            ASSERT_TRUE(line);
            for (std::uint64_t x = 0; x < width; ++x) {
                const int value = (*line)[x * static_cast<std::size_t>(plane->element_bytes) + offset];
                ASSERT_LE(std::abs(value - level), 3) << "x " << x << " y " << y << " component "
                                                      << static_cast<int>(colour) << " is " << value;
            }
        }
    }
}

}  // namespace kestrel::test
