// The send-order buffer: results released strictly in ordinal order, lost markers passed over,
// the shared counter raised before each send, a closed channel not stopping the drain.
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/send_order.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/desktop_test_channel.hpp"

namespace kestrel::desktop_player {
namespace {

using test::TestChannel;

// An audio chunk: its ordinal and the samples that weigh it.
struct Chunk {
    std::uint64_t ordinal = 0;
    std::uint64_t samples = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};
struct ChunkWeight {
    std::uint64_t operator()(const Chunk& chunk) const noexcept { return chunk.samples; }
};
using AudioBuffer = SendOrderBuffer<Chunk, ChunkWeight>;

// A sender that records what it was handed, and refuses it once closed.
struct RecordingSender {
    std::vector<Chunk> sent;
    bool closed = false;
    bool send(Chunk chunk) {
        if (closed) return false;
        sent.push_back(chunk);
        return true;
    }
};

AudioBuffer buffer_at(std::uint64_t next) {
    AudioBuffer buffer(std::make_shared<std::atomic<std::uint64_t>>(0), 256);
    buffer.next_ordinal = next;
    return buffer;
}

TEST(DesktopSendOrder, DrainReleasesConsecutiveOrdinalsOnly) {
    struct Case {
        const char* name;
        std::uint64_t next;
        std::vector<std::pair<std::uint64_t, std::optional<Chunk>>> parked;
        bool closed;
        bool sent;
        std::vector<std::uint64_t> received;
        std::uint64_t counter;
        std::uint64_t next_after;
        std::vector<std::uint64_t> left;
    };
    const std::vector<Case> cases = {
        {"stops at the gap",
         5,
         {{5, Chunk{5, 240}}, {6, Chunk{6, 40}}, {8, Chunk{8, 7}}},
         false,
         true,
         {5, 6},
         280,
         7,
         {8}},
        {"a lost marker is passed over",
         5,
         {{5, std::nullopt}, {6, Chunk{6, 240}}, {7, Chunk{7, 100}}},
         false,
         true,
         {6, 7},
         340,
         8,
         {}},
        {"only lost markers", 0, {{0, std::nullopt}, {1, std::nullopt}}, false, false, {}, 0, 2, {}},
        {"nothing parked", 3, {}, false, false, {}, 0, 3, {}},
        {"only later ordinals", 3, {{4, Chunk{4, 1}}, {9, Chunk{9, 1}}}, false, false, {}, 0, 3, {4, 9}},
        {"the receiver has gone", 0, {{0, Chunk{0, 240}}, {1, Chunk{1, 240}}}, true, true, {}, 480, 2, {}},
    };
    for (const Case& c : cases) {
        AudioBuffer buffer = buffer_at(c.next);
        for (const auto& [ordinal, item] : c.parked) buffer.parked.insert_or_assign(ordinal, item);
        RecordingSender sender{{}, c.closed};
        EXPECT_EQ(buffer.drain_consecutive(sender), c.sent) << c.name;
        std::vector<std::uint64_t> received;
        for (const Chunk& chunk : sender.sent) received.push_back(chunk.ordinal);
        EXPECT_EQ(received, c.received) << c.name;
        EXPECT_EQ(buffer.sent_counter->load(), c.counter) << c.name;
        EXPECT_EQ(buffer.next_ordinal, c.next_after) << c.name;
        std::vector<std::uint64_t> left;
        for (std::uint64_t ordinal = 0; ordinal < 16; ++ordinal)
            if (buffer.parked.contains(ordinal)) left.push_back(ordinal);
        EXPECT_EQ(buffer.parked.size(), left.size()) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(DesktopSendOrder, DeliverSendsTheNextAtOnceAndParksTheRest) {
    AudioBuffer buffer = buffer_at(0);
    RecordingSender sender;
    EXPECT_FALSE(buffer.deliver(2, Chunk{2, 10}, sender));
    EXPECT_FALSE(buffer.deliver(1, std::nullopt, sender));
    EXPECT_TRUE(buffer.deliver(0, Chunk{0, 10}, sender));  // 0, then 1 lost, then 2
    EXPECT_EQ(sender.sent, (std::vector<Chunk>{{0, 10}, {2, 10}}));
    EXPECT_EQ(buffer.next_ordinal, 3u);
    EXPECT_FALSE(buffer.deliver(1, Chunk{1, 10}, sender));  // already passed: dropped
    EXPECT_EQ(buffer.parked.size(), 0u);
    EXPECT_EQ(buffer.sent_counter->load(), 20u);

    // The ordinal saturates at the top of its range.
    AudioBuffer top = buffer_at(std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(top.deliver(std::numeric_limits<std::uint64_t>::max(), Chunk{0, 1}, sender));
    EXPECT_EQ(top.next_ordinal, std::numeric_limits<std::uint64_t>::max());

    // Video frames weigh one each.
    SendOrderBuffer<Chunk> video(std::make_shared<std::atomic<std::uint64_t>>(0), 256);
    video.parked.insert_or_assign(0, Chunk{0, 4800});
    video.parked.insert_or_assign(1, Chunk{1, 4800});
    EXPECT_TRUE(video.drain_consecutive(sender));
    EXPECT_EQ(video.sent_counter->load(), 2u);
}

// Items further ahead than the ring reaches wait in the overflow and still go out in order.
TEST(DesktopSendOrder, ItemsBeyondTheRingKeepTheirOrder) {
    for (std::size_t capacity : {0u, 1u, 4u, 256u}) {
        SendOrderBuffer<Chunk, ChunkWeight> buffer(std::make_shared<std::atomic<std::uint64_t>>(0), capacity);
        RecordingSender sender;
        // Arrivals from 19 down to 1, with 7 and 13 lost, then 0.
        for (std::uint64_t ordinal = 19; ordinal >= 1; --ordinal) {
            if (ordinal == 7 || ordinal == 13)
                buffer.parked.insert_or_assign(ordinal, std::nullopt);
            else
                EXPECT_FALSE(buffer.deliver(ordinal, Chunk{ordinal, 1}, sender));
        }
        EXPECT_EQ(buffer.parked.size(), 19u);
        EXPECT_TRUE(buffer.deliver(0, Chunk{0, 1}, sender));
        std::vector<std::uint64_t> received;
        for (const Chunk& chunk : sender.sent) received.push_back(chunk.ordinal);
        std::vector<std::uint64_t> expected;
        for (std::uint64_t ordinal = 0; ordinal < 20; ++ordinal)
            if (ordinal != 7 && ordinal != 13) expected.push_back(ordinal);
        EXPECT_EQ(received, expected) << capacity;
        EXPECT_EQ(buffer.next_ordinal, 20u);
        EXPECT_EQ(buffer.parked.size(), 0u);
        EXPECT_EQ(buffer.sent_counter->load(), 18u);
    }
}

// The output loop reads the counter on its own thread: whatever it has received, the counter
// already includes.
TEST(DesktopSendOrder, CounterNeverTrailsTheReceivedItems) {
    auto channel = TestChannel<Chunk>::make();
    AudioBuffer buffer = buffer_at(0);
    const auto counter = buffer.sent_counter;
    constexpr std::uint64_t kItems = 2000;
    std::thread reader([&] {
        std::uint64_t received = 0;
        std::uint64_t expected_ordinal = 0;
        while (std::optional<Chunk> chunk = channel->receive()) {
            received += chunk->samples;
            EXPECT_EQ(chunk->ordinal, expected_ordinal++);
            EXPECT_GE(counter->load(std::memory_order_acquire), received);
        }
        EXPECT_EQ(expected_ordinal, kItems);
    });
    TestChannel<Chunk>::Sender sender{channel};
    // Arrivals in reversed pairs: every odd ordinal parks until its predecessor comes.
    for (std::uint64_t i = 0; i < kItems; i += 2) {
        buffer.deliver(i + 1, Chunk{i + 1, i % 7 + 1}, sender);
        buffer.deliver(i, Chunk{i, 240}, sender);
    }
    channel->close_senders();
    reader.join();
    EXPECT_EQ(buffer.next_ordinal, kItems);
}

// A counter that never settles holds everything behind it until more wait than the gate allows;
// then it is stepped over and the parked results go out in order.
TEST(DesktopSendOrder, TheGateStepsOverACounterThatNeverSettles) {
    AudioBuffer buffer = buffer_at(0);
    RecordingSender sender;
    for (std::uint64_t ordinal : {std::uint64_t{2}, std::uint64_t{1}})
        buffer.deliver(ordinal, Chunk{ordinal, 10}, sender);
    EXPECT_FALSE(buffer.step_over_if_jammed(2, sender));
    EXPECT_TRUE(sender.sent.empty());
    buffer.deliver(3, Chunk{3, 10}, sender);
    EXPECT_TRUE(buffer.step_over_if_jammed(2, sender));
    EXPECT_EQ(sender.sent, (std::vector<Chunk>{{1, 10}, {2, 10}, {3, 10}}));
    EXPECT_EQ(buffer.next_ordinal, 4u);
    EXPECT_EQ(buffer.sent_counter->load(), 30u);
    // The late result of the stepped-over counter is stale.
    buffer.deliver(0, Chunk{0, 10}, sender);
    EXPECT_EQ(sender.sent.size(), 3u);
}

}  // namespace
}  // namespace kestrel::desktop_player
