// The until-quiet detector: what ends a tail, what counts as quiet, and how a
// watch is made from an artifact's tail.
#include "model/delivery/tail_watch.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "model/delivery/export_artifact.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::delivery {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kTailWatchInf = std::numeric_limits<float>::infinity();

// The watch's numbers are hold, cap, quiet so far, elapsed, and threshold. An answer of true means
// keep rendering. In the first case the loud frame leaves quiet at 0, NaN makes it 1, and the
// frame at exactly the threshold makes it 2, which meets the hold and ends the tail.
TEST(TailWatch, AnswersFramePerFrame) {
    struct Case {
        const char* what;
        TailWatch watch;
        std::vector<std::vector<float>> frames;  // stereo frames, shown one at a time
        std::vector<bool> answers;
    };
    const Case cases[]{
        {"loud, then NaN and a frame at the threshold count as quiet",
         {2, 100, 0, 0, 0.001f},
         {{0.5f, 0.0f}, {kNan, 0.0f}, {0.001f, -0.001f}},
         {true, true, false}},
        {"a hold of 0 ends at the first observation", {0, 100, 0, 0, 0.001f}, {{0.9f, 0.9f}}, {false}},
        {"a loud frame restarts the hold",
         {2, 100, 0, 0, 0.1f},
         {{0.0f, 0.0f}, {0.0f, -0.5f}, {0.0f, 0.0f}, {0.0f, 0.0f}},
         {true, true, true, false}},
        {"the cap ends the tail while the output is loud",
         {10, 3, 0, 0, 0.1f},
         {{1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}},
         {true, true, false}},
        {"infinities are skipped like NaN",
         {2, 100, 0, 0, 0.1f},
         {{kTailWatchInf, -kTailWatchInf}, {kNan, kTailWatchInf}},
         {true, false}},
        {"an empty block has peak 0", {1, 100, 0, 0, 0.1f}, {{}}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `observe` changes the counters, so it works on a copy of the const case.
        TailWatch watch = c.watch;
        std::vector<bool> answers;
        for (const auto& frame : c.frames) answers.push_back(watch.observe(frame, 1));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(watch.elapsed, c.frames.size());
    }
}

TEST(TailWatch, CountsSaturateAndBlocksCountTheirFrames) {
    constexpr std::uint64_t kTailWatchMax = std::numeric_limits<std::uint64_t>::max();
    // Four frames on top of the maximum minus 1 would wrap to 2, far below both hold and cap, and
    // the tail would run on. Saturating keeps both limits met.
    TailWatch watch{kTailWatchMax, kTailWatchMax, kTailWatchMax - 1, kTailWatchMax - 1, 0.5f};
    const std::vector<float> quiet(8, 0.25f);
    EXPECT_FALSE(watch.observe(quiet, 4));
    EXPECT_EQ(watch.elapsed, kTailWatchMax);
    EXPECT_EQ(watch.quiet, kTailWatchMax);

    TailWatch block{10, 100, 0, 0, 0.5f};
    EXPECT_TRUE(block.observe(quiet, 4));
    EXPECT_EQ(block.quiet, 4u);
    // A loud sample in the last frame clears the four quiet frames gathered before, but elapsed
    // still grows, from 4 to 6, so noise can't put off the cap.
    const std::vector<float> loud_last{0.0f, 0.0f, 0.0f, 0.75f};
    EXPECT_TRUE(block.observe(loud_last, 2));
    EXPECT_EQ(block.quiet, 0u);
    EXPECT_EQ(block.elapsed, 6u);
}

// Other tails give an empty optional. The decibel threshold becomes a linear amplitude: -60 dB is
// 10^(-60 / 20) = 0.001, and 0 dB is 1.0. Hold and cap are taken over as sample counts.
TEST(TailWatch, MadeOnlyForUntilQuietTails) {
    EXPECT_FALSE(TailWatch::of(Tail{}));
    EXPECT_FALSE(TailWatch::of(Tail{Tail::Fixed, Samples{48000}, 0.0f, {}, {}}));
    const auto watch = TailWatch::of(Tail{Tail::UntilQuiet, {}, -60.0f, Samples{24000}, Samples{1440000}});
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->hold, 24000u);
    EXPECT_EQ(watch->cap, 1440000u);
    EXPECT_EQ(watch->quiet, 0u);
    EXPECT_EQ(watch->elapsed, 0u);
    EXPECT_FLOAT_EQ(watch->threshold, 0.001f);
    EXPECT_EQ(TailWatch::of(Tail{Tail::UntilQuiet, {}, 0.0f, {}, {}})->threshold, 1.0f);
}

}  // namespace
}  // namespace velmora::delivery
