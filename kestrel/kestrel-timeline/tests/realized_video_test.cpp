// A video timeline over a generated MPEG-4 file realized into a graph and pulled frame by frame
// through its video delegate by a consumer: the clips' decoded frames at the canonical size, and
// black in the gap between them.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/picture_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

constexpr std::int64_t kTicksPerFrame = 48000 / 25;

std::filesystem::path movie_path() {
    return std::filesystem::temp_directory_path() /
           (std::string("velmora_realized_video_") + std::to_string(::getpid()) + ".mp4");
}

TEST(RealizedVideo, TheVideoDelegateDeliversDecodedFramesAndBlackInTheGap) {
    // 50 frames of 128x96 at 25 frames a second, each a flat grey of its own index, twice the
    // canonical size.
    ASSERT_TRUE(write_movie(movie_path(), 128, 96, 50));
    // Frames [0, 10) play the file's frames 5 to 14, [10, 20) are a gap, [20, 30) play its frames
    // 0 to 9.
    const std::filesystem::path path = movie_path();
    std::vector<authoring::Track> tracks{
        track(0, {picture_clip(1, path, 10 * kTicksPerFrame, 0, 5 * kTicksPerFrame),
                  picture_clip(2, path, 10 * kTicksPerFrame, 20 * kTicksPerFrame, 0)})};
    auto ir = TimelineIr::derive(tracks, OverlapPolicy::Error, kTicks, false);
    ASSERT_TRUE(ir) << ir.error().message();
    auto video_delegate = make_delegate(small_video_delivery());
    auto inner = realize_graph::realize_graph(
        timeline::narrow_slices_to_delivery(ir->slice_lanes, true, false), TracksContext{tracks, kTicks},
        canonical_small_video(), std::nullopt, std::nullopt, video_delegate, nullptr,
        Timestamp{static_cast<double>(ir->extent), kTicks}, ir->trunks);
    ASSERT_TRUE(inner) << inner.error().message();
    auto consumer = testing::TestConsumer::adopt(*inner->node_graph(), node_of(video_delegate->shared_self()),
                                                 video_delegate->query_output_pin());
    ASSERT_TRUE(consumer) << consumer.error().message();
    struct Case {
        std::int64_t frame;
        std::optional<int> file_frame;  // nothing: black
    };
    for (const Case& c : {Case{0, 5}, Case{4, 9}, Case{9, 14}, Case{10, std::nullopt}, Case{15, std::nullopt},
                          Case{19, std::nullopt}, Case{20, 0}, Case{23, 3}, Case{29, 9}}) {
        SCOPED_TRACE(c.frame);
        auto image = pull_frame(**consumer, c.frame);
        ASSERT_TRUE(image);
        expect_flat_picture(*image, 64, 48, c.file_frame ? movie_grey(*c.file_frame) : 0);
    }
    std::filesystem::remove(movie_path());
}

}  // namespace
}  // namespace kestrel::test
