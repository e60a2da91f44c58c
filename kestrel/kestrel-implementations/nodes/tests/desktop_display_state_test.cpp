// The output side's audio without a device: start-sample order, late and straddling chunks, the
// seek envelope consumed by the first chunk played, and the buffered counter's give-backs.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/display_state.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"

namespace kestrel::desktop_player {
namespace {

// Records just the rendered blocks, each with its start position; the other callbacks are ignored.
// Samples are copied out because the span is valid only as long as the caller's buffer.
class RenderTap final : public OutputTap {
public:
    void on_session_open(const TapSession&) override {}
    void on_frame_presented(const PresentedFrame&) override {}
    void on_audio_delivered(const DeliveredAudio&) override {}
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position) override {
        std::vector<float> samples(block.size() / sizeof(float));
        std::memcpy(samples.data(), block.data(), block.size());
        rendered.push_back({position, std::move(samples)});
    }
    std::vector<std::pair<std::int64_t, std::vector<float>>> rendered;
};

// A mono F32 chunk whose sample i holds start + i.
ReadyAudio ramp(std::int64_t start, std::uint64_t frames) {
    std::vector<float> samples(frames);
    for (std::uint64_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(start + static_cast<std::int64_t>(i));
    ReadyAudio chunk{start, frames, std::vector<std::uint8_t>(frames * sizeof(float))};
    std::memcpy(chunk.bytes.data(), samples.data(), chunk.bytes.size());
    return chunk;
}

// A drain wired for one channel, so frames and samples are the same number. The tap is shared with
// the drain, which lets a test read what was rendered afterwards.
struct Drain {
    std::shared_ptr<RenderTap> tap = std::make_shared<RenderTap>();
    AudioDrain drain;
    Drain() {
        drain.channels = 1;
        drain.buffered = std::make_shared<std::atomic<std::uint64_t>>(0);
        drain.pipeline_wake = Semaphore::new_shared(0, 1u << 20);
        drain.tap = tap;
    }
};

TEST(DesktopDisplayAudio, ChunksReachTheTapInStartOrderFromTheCursor) {
    Drain d;
    // receive() does not count frames up, so each test presets the counter, here with the 40
    // frames of its four chunks.
    d.drain.buffered->store(40);
    for (std::int64_t start : {20, 0, 10}) d.drain.receive(ramp(start, 10));
    d.drain.receive(ramp(40, 10));  // waits for the cursor: 30 ... 39 has not arrived
    EXPECT_TRUE(d.drain.drain());
    ASSERT_EQ(d.tap->rendered.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.tap->rendered[i].first, static_cast<std::int64_t>(i * 10));
        EXPECT_EQ(d.tap->rendered[i].second.front(), static_cast<float>(i * 10));
    }
    // Three chunks of 10 frames move the cursor from 0 to 30; the one at 40 stays pending behind
    // the gap.
    EXPECT_EQ(d.drain.cursor, 30);
    EXPECT_EQ(d.drain.pending.size(), 1u);
    EXPECT_EQ(d.drain.consumed_chunks, 3u);
}

TEST(DesktopDisplayAudio, AStraddlingChunkPlaysFromTheCursorAndALateOneIsDropped) {
    Drain d;
    // The first chunk covers 90 to 99 and lies wholly behind this cursor. The second covers 100 to
    // 109, so its first 4 frames are cut and 6 remain.
    d.drain.cursor = 104;
    d.drain.buffered->store(20);
    d.drain.receive(ramp(90, 10));   // ends at 100: late
    d.drain.receive(ramp(100, 10));  // starts before the cursor
    d.drain.drain();
    ASSERT_EQ(d.tap->rendered.size(), 1u);
    EXPECT_EQ(d.tap->rendered[0].first, 104);
    EXPECT_EQ(d.tap->rendered[0].second, (std::vector<float>{104, 105, 106, 107, 108, 109}));
    // 10 late frames and 4 cut ones were given back; the played ones stay counted.
    EXPECT_EQ(d.drain.buffered->load(), 6u);
    // The dropped chunk does not count as consumed.
    EXPECT_EQ(d.drain.consumed_chunks, 1u);
    EXPECT_EQ(d.drain.cursor, 110);
    // Two wakes for 14 frames given back: the semaphore does not count frames.
    EXPECT_EQ(d.drain.pipeline_wake->count(), 2u);
}

TEST(DesktopDisplayAudio, TheSeekEnvelopeIsConsumedByTheFirstChunk) {
    Drain d;
    d.drain.envelope_pending = true;
    ReadyAudio two{0, 2, std::vector<std::uint8_t>(2 * sizeof(float))};
    // With every input sample at 1, the output is the envelope's gain itself.
    const float ones[2] = {1.0f, 1.0f};
    std::memcpy(two.bytes.data(), ones, sizeof ones);
    d.drain.receive(std::move(two));
    d.drain.receive(ramp(2, 3));
    d.drain.drain();
    ASSERT_EQ(d.tap->rendered.size(), 2u);
    EXPECT_EQ(d.tap->rendered[0].second, (std::vector<float>{0.0f, 0.33333334f}));
    // The envelope does not carry over: the next chunk comes out unchanged although the gain had
    // reached only a third.
    EXPECT_EQ(d.tap->rendered[1].second, (std::vector<float>{2, 3, 4}));
    EXPECT_FALSE(d.drain.envelope_pending);
}

TEST(DesktopDisplayAudio, GiveBacksNeverWrapTheCounter) {
    Drain d;
    // Fewer than the 10 frames about to be given back; a plain unsigned 5 - 10 would wrap to a
    // huge count.
    d.drain.buffered->store(5);
    d.drain.receive(ramp(0, 10));
    d.drain.receive(ramp(0, 10));  // replaces the first: its 10 frames given back, counter stops at 0
    EXPECT_EQ(d.drain.buffered->load(), 0u);
    // Past the pending chunk's end at 10, so draining drops it and gives back frames while the
    // counter is already 0.
    d.drain.cursor = 50;
    d.drain.drain();  // late: 10 more given back
    EXPECT_EQ(d.drain.buffered->load(), 0u);
    EXPECT_TRUE(d.tap->rendered.empty());
}

}  // namespace
}  // namespace kestrel::desktop_player

namespace kestrel::desktop_player {
namespace {

TEST(DesktopDisplayCopy, PackedPlanesBecomeZeroTopWords) {
    // Two ZRGB pixels per row, a line of 12 bytes (4 of padding), two rows.
    const std::vector<std::uint8_t> bytes{0xFF, 0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 9, 9, 9, 9,
                                          0x00, 0x77, 0x88, 0x99, 0x00, 0xAA, 0xBB, 0xCC, 9, 9, 9, 9};
    auto copy = make_display_copy(DisplayPlane{bytes, 2, 2, 12, 4});
    ASSERT_TRUE(copy.has_value());
    // Two by two pixels and nothing else: the padding bytes of 9 must not reach the copy.
    ASSERT_EQ(copy->size(), 4u);
    std::uint8_t first[4];
    std::memcpy(first, copy->data(), 4);
    // Compared as bytes, so it holds on either byte order: FF 11 22 33 is stored reversed, with
    // the leading FF replaced by 0.
    EXPECT_EQ((std::vector<std::uint8_t>{first, first + 4}),
              (std::vector<std::uint8_t>{0x33, 0x22, 0x11, 0x00}));
    // The same bytes read as 0x00112233 only on a little-endian machine.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(*copy, (std::vector<std::uint32_t>{0x00112233, 0x00445566, 0x00778899, 0x00AABBCC}));
    }
}

TEST(DesktopDisplayCopy, OtherPlanesGoWithoutACopy) {
    // Exactly four lines of 16 bytes, the size the accepted plane at the end needs.
    const std::vector<std::uint8_t> bytes(64, 1);
    struct Case {
        DisplayPlane plane;
        const char* why;
    };
    // The fields are width, height, line size and bytes per pixel. In the first case 4 pixels of 4
    // bytes need 16 bytes but the line has 8; in the last, 8 lines of 16 need 128 bytes and there
    // are 64.
    const std::vector<Case> cases{
        {DisplayPlane{bytes, 4, 2, 8, 4}, "line size below the width"},
        {DisplayPlane{bytes, 4, 2, 12, 3}, "3-byte pixels"},
        {DisplayPlane{bytes, 4, 4, 16, 2}, "2-byte pixels"},
        {DisplayPlane{bytes, 4, 8, 16, 4}, "fewer bytes than the rows"},
    };
    for (const Case& c : cases) EXPECT_FALSE(make_display_copy(c.plane).has_value()) << c.why;
    // The control: the same buffer with a layout that fits is copied, so the refusals above come
    // from the layouts.
    EXPECT_TRUE(make_display_copy(DisplayPlane{bytes, 4, 4, 16, 4}).has_value());
}

}  // namespace
}  // namespace kestrel::desktop_player
