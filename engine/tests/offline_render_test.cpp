/*
 * Drives the offline renderer with a scripted pass in place of the engine, so that a delivered
 * sample can be predicted from its frame number. The pass pushes blocks from frame 0 into the
 * renderer's tap while the tap asks for more; the renderer cuts out the span, adds its tail and
 * hands blocks to a sink that records them. The tests then compare samples, report counts and the
 * number of blocks pushed. Script and pass share the block counter and the cancel flag, but the
 * script's other fields must be set before its pass is taken.
 */
#include "engine/offline_render.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/playback/snapshot.hpp"

namespace velmora::engine {
namespace {

using delivery::CancelFlag;
using delivery::RenderSpan;
using delivery::Tail;

constexpr std::uint64_t kBlockFrames = 512;

// Material of `frames` stereo frames: frame n is (n + 1, -(n + 1)) scaled down,
// silent from `quiet_from` on.
struct Material {
    std::uint64_t frames = 0;
    std::uint64_t quiet_from = UINT64_MAX;

    // The + 1 keeps frame 0 from being zero, so a padded or lost frame can't pass for material.
    // Frame 999 is 0.001, which is -60 dB.
    float at(std::uint64_t n) const { return n >= quiet_from ? 0.0f : static_cast<float>(n + 1) * 1e-6f; }
};

// A scripted pass: renders the material in blocks of 512 frames while the tap
// wants more, and counts the blocks; `cancel_after` sets the flag after that
// many blocks.
struct ScriptedPass {
    explicit ScriptedPass(Material m = {}) : material(m) {}

    Material material;
    std::optional<std::size_t> cancel_after;
    CancelFlag cancel;
    // Held by pointer because pass() copies the whole script: the copy in the lambda and the
    // test's own script then count in the same place.
    std::shared_ptr<std::size_t> blocks = std::make_shared<std::size_t>(0);
    std::optional<std::string> failure;

    OfflinePass pass() const {
        // The script is captured by value, so the pass outlives a temporary script, as in
        // RenderContract. A failure or cancel_after set after this call doesn't reach it.
        return [*this](const playback::PlaybackSnapshot&, std::shared_ptr<kestrel::OutputTap> tap)
                   -> std::expected<std::shared_ptr<const std::vector<std::string>>, std::string> {
            if (failure) return std::unexpected(*failure);
            // The tap is asked before each block, and each call starts again at frame 0, so one
            // pass can serve several renders.
            for (std::uint64_t at = 0; at < material.frames && tap->wants_more(); at += kBlockFrames) {
                // The last block may be short: 1500 frames go out as 512, 512 and 476.
                const std::uint64_t n = std::min(kBlockFrames, material.frames - at);
                std::vector<float> block(2 * n);
                for (std::uint64_t f = 0; f < n; ++f) {
                    block[2 * f] = material.at(at + f);
                    block[2 * f + 1] = -material.at(at + f);
                }
                std::vector<std::uint8_t> bytes(block.size() * sizeof(float));
                std::memcpy(bytes.data(), block.data(), bytes.size());
                tap->on_audio_rendered(bytes);
                ++*blocks;
                // The flag is set after the block was handed over, so the next wants_more() is the
                // first chance to end the loop.
                if (cancel_after && *blocks == *cancel_after) cancel.cancel();
            }
            return std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a warning"});
        };
    }
};

struct CollectingSink final : delivery::RenderSink {
    std::vector<float> samples;
    std::vector<std::size_t> blocks;
    std::optional<std::size_t> refuse_at;  // answers false for this block

    bool accept(std::span<const float> block, std::size_t frames) override {
        samples.insert(samples.end(), block.begin(), block.end());
        blocks.push_back(frames);
        // refuse_at counts from 0 while blocks already includes this block, hence the + 1. A
        // refused block stays recorded.
        return !(refuse_at && blocks.size() == *refuse_at + 1);
    }
};

RenderSpan span_of(std::uint64_t start, std::uint64_t end, Tail tail = {}) {
    return RenderSpan{Samples(start), Samples(end), tail};
}

Tail fixed(std::uint64_t length) { return Tail{.kind = Tail::Fixed, .length = Samples(length)}; }

Tail until_quiet(float floor, std::uint64_t hold, std::uint64_t cap) {
    return Tail{.kind = Tail::UntilQuiet, .floor_dbfs = floor, .hold = Samples(hold), .cap = Samples(cap)};
}

struct RenderCase {
    const char* name;
    Material material;
    RenderSpan span;
    std::uint64_t range_frames;
    std::uint64_t tail_frames;
    std::uint64_t first_frame;  // the material frame the delivery starts with
    // These frames are counted within range_frames + tail_frames, not on top of them.
    std::uint64_t padded;       // silent frames at the end
};

TEST(OfflineRenderTest, CutsTheRangeAndItsTail) {
    // Three of the cases in numbers: material of 1500 frames cut from 1000 leaves 500 real frames,
    // so 2500 of the 3000 are silence. Material that falls silent at 3000 has held for 400 frames
    // at 3400, which is 1400 past the range's end at 2000. Against a floor of -200 dBFS the ramp
    // never counts as quiet, so the cap of 700 decides.
    const std::vector<RenderCase> cases = {
        {"a plain range", {20000}, span_of(1000, 3000), 2000, 0, 1000, 0},
        {"a fixed tail of 100 stops even though the material goes on",
         {20000},
         span_of(0, 1000, fixed(100)),
         1000,
         100,
         0,
         0},
        {"start after end with a fixed tail renders the tail alone",
         {100000},
         span_of(5000, 10, fixed(48000)),
         0,
         48000,
         5000,
         0},
        {"material ending before the range is padded to its length",
         {1500},
         span_of(1000, 4000),
         3000,
         0,
         1000,
         2500},
        {"until quiet ends at the first quiet run",
         {20000, 3000},
         span_of(0, 2000, until_quiet(-60.0f, 400, 10000)),
         2000,
         1400,
         0,
         0},
        {"until quiet ends at its cap",
         {20000},
         span_of(0, 2000, until_quiet(-200.0f, 400, 700)),
         2000,
         700,
         0,
         0},
        {"a fixed tail of 0 adds nothing", {20000}, span_of(0, 100, fixed(0)), 100, 0, 0, 0},
        {"a range on block edges", {20000}, span_of(512, 1536), 1024, 0, 512, 0},
        {"a range inside one block with its tail in the same block",
         {20000},
         span_of(100, 300, fixed(50)),
         200,
         50,
         100,
         0},
        {"a range of one frame", {20000}, span_of(511, 512), 1, 0, 511, 0},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPass script(c.material);
        KestrelOfflineRender render(script.pass());
        CollectingSink sink;
        auto report =
            render.render(std::make_shared<const playback::PlaybackSnapshot>(), c.span, sink, script.cancel);
        ASSERT_TRUE(report) << report.error().label();
        EXPECT_EQ(report->range_frames, c.range_frames);
        EXPECT_EQ(report->tail_frames, c.tail_frames);
        ASSERT_EQ(report->notes.size(), 1u);
        EXPECT_EQ(*report->notes[0], "a warning");
        const std::uint64_t frames = c.range_frames + c.tail_frames;
        // Fatal on a mismatch, because the loops below index the samples by the expected length.
        ASSERT_EQ(sink.samples.size(), 2 * frames);
        const std::uint64_t real = frames - c.padded;
        for (std::uint64_t f = 0; f < real; ++f) {
            // Exact equality holds because the material has to come through without any gain or
            // rounding.
            ASSERT_EQ(sink.samples[2 * f], c.material.at(c.first_frame + f)) << f;
            ASSERT_EQ(sink.samples[2 * f + 1], -c.material.at(c.first_frame + f)) << f;
        }
        for (std::uint64_t f = real; f < frames; ++f) ASSERT_EQ(sink.samples[2 * f], 0.0f) << f;
    }
}

TEST(OfflineRenderTest, DeliversBlocksOf4096FramesUntilTheSinkRefuses) {
    ScriptedPass script(Material{20000});
    KestrelOfflineRender render(script.pass());
    CollectingSink sink;
    auto report = render.render(std::make_shared<const playback::PlaybackSnapshot>(), span_of(0, 10000), sink,
                                script.cancel);
    ASSERT_TRUE(report);
    // 10000 is 4096 + 4096 + 1808: the last block carries the remainder and is not filled up.
    EXPECT_EQ(sink.blocks, (std::vector<std::size_t>{4096, 4096, 1808}));

    CollectingSink refusing;
    refusing.refuse_at = 0;
    report = render.render(std::make_shared<const playback::PlaybackSnapshot>(), span_of(0, 10000), refusing,
                           script.cancel);
    ASSERT_TRUE(report);
    EXPECT_EQ(refusing.blocks, std::vector<std::size_t>{4096});
    // A refusal by the sink is not an error, and the report still gives the length of the range,
    // not the 4096 frames delivered.
    EXPECT_EQ(report->range_frames, 10000u);
}

TEST(OfflineRenderTest, FailsWithoutRenderingOrDelivering) {
    struct FailCase {
        const char* name;
        RenderSpan span;
        std::optional<std::string> pass_failure;
        std::optional<std::size_t> cancel_after;
        std::string label;
        // An upper bound, since a cancelled pass may stop a block sooner. The cases with 0 must
        // end before the pass pushes anything.
        std::size_t blocks_at_most;
    };
    const FailCase cases[] = {
        {"start after end without tail", span_of(10, 5), {}, {}, "the range holds no time", 0},
        {"empty range, fixed tail of 0", span_of(5, 5, fixed(0)), {}, {}, "the range holds no time", 0},
        {"empty range, until quiet capped at 0",
         span_of(5, 5, until_quiet(-60, 10, 0)),
         {},
         {},
         "the range holds no time",
         0},
        {"the pass fails", span_of(0, 100), "the snapshot was refused", {}, "the snapshot was refused", 0},
        // The pass ends within one block of the cancel.
        {"cancelled after the first block", span_of(0, 1000000), {}, 1, "cancelled", 2},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten times the longest range below, so the cancelled case can't end by running out of
        // material.
        ScriptedPass script(Material{10000000});
        script.failure = c.pass_failure;
        script.cancel_after = c.cancel_after;
        KestrelOfflineRender render(script.pass());
        CollectingSink sink;
        auto report =
            render.render(std::make_shared<const playback::PlaybackSnapshot>(), c.span, sink, script.cancel);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().label(), c.label);
        EXPECT_EQ(report.error().is_cancelled(), c.label == "cancelled");
        // The cancelled case may have rendered up to 1024 frames by now, yet none of them may
        // reach the sink.
        EXPECT_TRUE(sink.blocks.empty());
        EXPECT_LE(*script.blocks, c.blocks_at_most);
    }
}

TEST(OfflineRenderTest, AShortRangeLateInALongSessionEndsThePassAtItsTail) {
    // A 60 s range two hours into three hours at 48 kHz, with a 1 s tail.
    constexpr std::uint64_t rate = 48000;
    ScriptedPass script(Material{3 * 3600 * rate});
    KestrelOfflineRender render(script.pass());
    CollectingSink sink;
    const auto span = span_of(2 * 3600 * rate, 2 * 3600 * rate + 60 * rate, fixed(rate));
    auto report =
        render.render(std::make_shared<const playback::PlaybackSnapshot>(), span, sink, script.cancel);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->range_frames, 60 * rate);
    EXPECT_EQ(report->tail_frames, rate);
    const std::uint64_t end = span.end.value + rate;
    // The pass starts at frame 0, so the two hours before the range are rendered too. The end,
    // 348528000, rounds up to 680719 blocks, and one more is allowed; playing all the material
    // would take 1012500.
    EXPECT_LE(*script.blocks, (end + kBlockFrames - 1) / kBlockFrames + 1);
}

TEST(OfflineRenderTest, RenderContract) {
    KestrelOfflineRender render(ScriptedPass{}.pass());
    EXPECT_EQ(render.layouts(), std::vector<routing::ChannelLayout>{routing::ChannelLayout::stereo()});
    const auto rates = render.rates();
    EXPECT_TRUE(rates.can_write(48000, 48000));
    EXPECT_FALSE(rates.can_write(48000, 44100));
    // With 44100 listed, the pair of rates that the renderer refuses above is accepted.
    EXPECT_TRUE(delivery::RateSupport{delivery::RateSupport::Rates{{44100}}}.can_write(48000, 44100));
    EXPECT_EQ((delivery::RenderError{delivery::RenderError::RateConversion{44100, 48000}}.label()),
              "this build can't convert 44.1 kHz to 48.0 kHz");
    EXPECT_EQ(delivery::RenderError{delivery::RenderError::Unavailable{}}.label(),
              "this build can't render audio");
    CancelFlag flag;
    // Copies share one state, and cancel() works on a const copy. The scripted pass needs both, as
    // it cancels through the copy inside its lambda.
    const CancelFlag copy = flag;
    copy.cancel();
    EXPECT_TRUE(flag.cancelled());
}

}  // namespace
}  // namespace velmora::engine
