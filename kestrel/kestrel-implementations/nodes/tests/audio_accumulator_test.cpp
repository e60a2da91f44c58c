// AudioAccumulator: contiguity, length checks, pulls across the ring's wrap point, draining.
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/audio_accumulator.hpp"

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Frames of 2 channels × 2 bytes whose bytes spell the sample index, so a pulled range shows which
// samples it holds.
std::vector<std::uint8_t> frames(std::int64_t start, std::uint64_t count) {
    std::vector<std::uint8_t> out;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The conversion keeps the low 32 bits, so negative indexes have a defined pattern too: -1
        // gives four 0xFF bytes.
        const auto s = static_cast<std::uint32_t>(start + static_cast<std::int64_t>(i));
        // Lowest byte first: sample 1000 is 0x3E8 and becomes E8 03 00 00.
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(s >> (8 * b)));
    }
    return out;
}

// The shared starting point: samples 1000 to 1479, 1920 bytes, so the exclusive end is 1480.
AudioAccumulator with_480_at_1000() {
    AudioAccumulator acc(2, 2);
    const auto data = frames(1000, 480);
    EXPECT_TRUE(acc.push_samples(1000, data, 480).has_value());
    return acc;
}

TEST(AudioAccumulator, APushIntoAnEmptyAccumulatorSetsTheBase) {
    AudioAccumulator acc = with_480_at_1000();
    EXPECT_EQ(acc.base_sample(), 1000);
    EXPECT_EQ(acc.available_samples(), 480u);
    EXPECT_EQ(acc.end_sample(), 1480);
}

TEST(AudioAccumulator, PullsCopyCoveredRangesOnly) {
    const AudioAccumulator acc = with_480_at_1000();
    struct Case {
        std::int64_t first;
        std::uint64_t count;
        bool covered;
    };
    // The covered range is 1000 up to but not including 1480. 1400 + 100 runs past the end, 990 +
    // 10 stops right before the start, and an empty range counts as covered wherever it lies. In
    // the last two, first + count does not fit in 64 signed bits, so a sum that wrapped around
    // could pass for a covered range.
    const Case cases[] = {
        {1200, 100, true},
        {1000, 480, true},
        {1479, 1, true},
        {1400, 100, false},
        {990, 10, false},
        {1480, 1, false},
        {-5, 0, true},
        {std::numeric_limits<std::int64_t>::max(), 2, false},
        {1000, std::numeric_limits<std::uint64_t>::max(), false},
    };
    for (const Case& c : cases) {
        const auto pulled = acc.pull_samples(c.first, c.count);
        ASSERT_EQ(pulled.has_value(), c.covered) << c.first << " + " << c.count;
        if (pulled) {
            EXPECT_EQ(*pulled, frames(c.first, c.count)) << c.first << " + " << c.count;
        }
    }
    // 100 samples × 2 channels × 2 bytes.
    EXPECT_EQ(acc.pull_samples(1200, 100)->size(), 400u);
}

TEST(AudioAccumulator, RefusedPushesNameTheirValuesAndChangeNothing) {
    AudioAccumulator acc = with_480_at_1000();
    // The data has the right length for 10 samples, so only the start, 20 samples past the
    // expected 1480, can cause the refusal.
    const auto gap = frames(1500, 10);
    const auto gap_error = acc.push_samples(1500, gap, 10);
    ASSERT_FALSE(gap_error.has_value());
    EXPECT_EQ(gap_error.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(
        gap_error.error().message(),
        "push_samples: start_sample 1500 does not match expected contiguous start 1480 (base_sample=1000, "
        "available_samples=480)");

    // One byte short of 480 × 4 = 1920, at the correct start, so this reaches the length check
    // alone.
    const std::vector<std::uint8_t> short_data(1919);
    const auto length_error = acc.push_samples(1480, short_data, 480);
    ASSERT_FALSE(length_error.has_value());
    EXPECT_EQ(length_error.error().message(),
              "push_samples: data length mismatch: 1919 does not match expected 1920 (sample_count=480, "
              "channels=2, bytes_per_sample=2)");

    // A count whose byte size wraps 64 bits to the data length is still a mismatch.
    const std::vector<std::uint8_t> empty;
    // 2^62 samples × 4 bytes is 2^64, which wraps to 0, the length of the empty data.
    const auto wrapped = acc.push_samples(1480, empty, std::uint64_t{1} << 62);
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_NE(wrapped.error().message().find("data length mismatch"), std::string::npos);

    EXPECT_EQ(acc.base_sample(), 1000);
    EXPECT_EQ(acc.available_samples(), 480u);
    EXPECT_EQ(acc.pull_samples(1000, 480), frames(1000, 480));

    // The expected start is still 1480 after three refusals. The pull from 1470 then takes 10
    // samples from the first push and 10 from this one.
    const auto next = frames(1480, 20);
    ASSERT_TRUE(acc.push_samples(1480, next, 20).has_value());
    EXPECT_EQ(acc.end_sample(), 1500);
    EXPECT_EQ(acc.pull_samples(1470, 20), frames(1470, 20));
}

TEST(AudioAccumulator, DrainingDropsWholeFramesUpToTheEnd) {
    AudioAccumulator acc = with_480_at_1000();
    // Sample 1100 itself stays: 1480 - 1100 leaves 380.
    acc.drain_before(1100);
    EXPECT_EQ(acc.base_sample(), 1100);
    EXPECT_EQ(acc.available_samples(), 380u);
    EXPECT_EQ(acc.pull_samples(1100, 380), frames(1100, 380));
    // A position before the base drops nothing and does not move the base back.
    acc.drain_before(900);
    EXPECT_EQ(acc.base_sample(), 1100);
    EXPECT_EQ(acc.available_samples(), 380u);
    // Draining past the end stops the base at 1480, the old end, not at 5000.
    acc.drain_before(5000);
    EXPECT_TRUE(acc.empty());
    EXPECT_EQ(acc.base_sample(), 1480);
    // The contiguity rule binds only while samples are held; once empty, the accumulator accepts
    // any start, even an earlier one.
    const auto restart = frames(0, 4);
    ASSERT_TRUE(acc.push_samples(0, restart, 4).has_value());
    EXPECT_EQ(acc.base_sample(), 0);
    EXPECT_EQ(acc.pull_samples(0, 4), restart);
}

TEST(AudioAccumulator, AnEmptyPushOnlyMovesTheBase) {
    AudioAccumulator acc(2, 2);
    // No samples are stored, yet the given start becomes the base.
    ASSERT_TRUE(acc.push_samples(777, {}, 0).has_value());
    EXPECT_EQ(acc.base_sample(), 777);
    EXPECT_TRUE(acc.empty());
    EXPECT_EQ(acc.pull_samples(777, 1), std::nullopt);
}

// Chunks of odd sizes pushed and drained far more than the ring holds, so every read and write
// crosses the wrap point somewhere; every pull must still match the samples pushed.
TEST(AudioAccumulator, PullsAcrossTheWrapPointKeepSampleOrder) {
    AudioAccumulator acc(2, 2);
    // The negative start makes the sample positions pass through zero during the run.
    std::int64_t next = -3000;
    ASSERT_TRUE(acc.push_samples(next, frames(next, 700), 700).has_value());
    next += 700;
    // Read after the first 700 samples, as the reference for the check at the end.
    const std::size_t grown = acc.capacity_bytes();
    for (int round = 0; round < 200; ++round) {
        // Chunks run from 37 to 167 samples in steps of 13, so the wrap point falls at varying
        // places within them.
        const std::uint64_t chunk = 37 + static_cast<std::uint64_t>(round % 11) * 13;
        ASSERT_TRUE(acc.push_samples(next, frames(next, chunk), chunk).has_value());
        next += static_cast<std::int64_t>(chunk);
        // Leaves exactly 600 samples. The pull below starts at most 49 after the base and takes
        // 300, so it needs 349 at most and is covered in every round.
        acc.drain_before(next - 600);
        const std::int64_t from = acc.base_sample() + round % 50;
        EXPECT_EQ(acc.pull_samples(from, 300), frames(from, 300)) << "round " << round;
    }
    // At its fullest the ring holds 600 + 167 = 767 samples, or 3068 bytes, so an unchanged
    // capacity shows that drained space is reused.
    EXPECT_EQ(acc.capacity_bytes(), grown);
}

TEST(AudioAccumulatorDeathTest, ZeroChannelsOrWidthStopTheProgram) {
    // EXPECT_DEATH runs the constructor in a child process and matches the text against its
    // stderr, so the abort does not end the test run.
    EXPECT_DEATH(AudioAccumulator(0, 2), "channels must be > 0");
    EXPECT_DEATH(AudioAccumulator(2, 0), "bytes_per_sample must be > 0");
}

}  // namespace
}  // namespace kestrel
