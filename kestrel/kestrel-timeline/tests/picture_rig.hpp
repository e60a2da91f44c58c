// Pictures for the timeline graph tests: generated MPEG-4 files whose frames are each a flat grey
// of their own index, video clips over them, and frames pulled through a consumer and checked
// pixel by pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"

namespace kestrel {
class IHostImage;
struct TimelineVideoFormat;
namespace testing {
class TestConsumer;
}
}  // namespace kestrel

namespace kestrel::test {

// An MP4 file of `frames` MPEG-4 frames of `width` x `height` at 25 frames a second.
KestrelResult<void> write_movie(const std::filesystem::path& path, int width, int height, int frames);

// The red, green and blue level that frame `index` of such a file decodes to.
int movie_grey(int index);

// A clip of `duration` ticks at `offset` showing the file's picture from `start`, without its sound.
ClipSpec picture_spec(const std::filesystem::path& path, std::int64_t offset, std::int64_t duration,
                      std::int64_t start);
ClipDescriptor picture_clip(std::uint32_t n, const std::filesystem::path& path, std::int64_t duration,
                            std::int64_t offset, std::int64_t start);

// 64x48 ZRGB at 25 frames a second, the delivery of canonical_small_video.
TimelineVideoFormat small_video_delivery();

// Frame `frame` (at 25 frames a second) through the consumer, further passes running until the
// nodes behind it have made it; nothing when they never do.
std::shared_ptr<IHostImage> pull_frame(testing::TestConsumer& consumer, std::int64_t frame);

// The picture is `width` x `height` and every pixel's red, green and blue are `level`, within a
// codec's rounding.
void expect_flat_picture(const IHostImage& image, std::uint64_t width, std::uint64_t height, int level);

}  // namespace kestrel::test
