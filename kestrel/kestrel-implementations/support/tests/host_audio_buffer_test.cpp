/*
 * Exercises the engine's host audio buffer through its public interfaces: layout of planes, reads
 * of live and dead channels, cache round trips, concatenation, refusals and fatal misuse. Small
 * helpers build a descriptor, put a buffer on one heap block and fill planes with predictable
 * bytes, so that a test can work out by hand what it should read back. Buffers are built in two
 * steps, constructed by interface id and then initialized once with a descriptor and storage, or
 * come ready from the sparse planar builders. The fixture compares the host memory ledger before
 * and after each of its tests, so whatever a test allocates must be released by the time its body
 * ends. The death tests stand outside that fixture and run their fatal statements in a child
 * process.
 */
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/domains/host_cache.hpp"
#include "kestrel/kestrel-implementations/domains/host_memory.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the layout fields and the rate are set; the rest, such as the presentation time, keep the
// descriptor's defaults. The rate plays no part in sizes: a plane takes samples times bytes per
// sample, times the channel count when interleaved.
HostAudioBufferDescriptor describe(std::uint64_t samples, std::uint64_t channels, AudioSampleFormat format,
                                   AudioChannelPacking packing, std::uint64_t rate = 48000) {
    HostAudioBufferDescriptor d;
    d.sample_count = samples;
    d.channels = channels;
    d.sample_rate = rate;
    d.sample_format = format;
    d.channel_packing = packing;
    return d;
}

std::shared_ptr<IHostHeapAllocatorDomain> heap() {
    return query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
}

// Reads the ledger that the domain manager hands out, not the private ones some tests build for a
// cache.
std::uint64_t ledger_used() {
    return query_resource_domain_from_manager<IHostMemoryLedgerDomain>()->get_resource_status().used;
}

// A buffer on one heap block of `bytes` bytes.
std::shared_ptr<IHostAudioBuffer> heap_buffer(const HostAudioBufferDescriptor& d, std::uint64_t bytes) {
    // Construction and initialization are separate steps, and initialization accepts a block
    // larger than the descriptor needs but stops the program on a shorter one. Callers therefore
    // work out `bytes` themselves, for instance 5 samples * 3 channels * 2 bytes = 30 for
    // interleaved S16.
    auto buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
    auto allocation = heap()->allocate_memory(bytes);
    buffer->initialize_host_audio_buffer(d, HostAudioStorage::heap_allocated(allocation));
    return buffer;
}

// Fills every plane with storage with `seed`, seed + 1, ... (planes continue the count).
void fill(IHostAudioBuffer& buffer, std::uint8_t seed) {
    // Planes without storage are not in this list, so they neither receive bytes nor advance the
    // seed. The second plane visited is the second live one, whatever its index.
    for (auto& plane : buffer.get_planes_with_data_mut()) {
        std::iota(plane.data.begin(), plane.data.end(), seed);
        // The seed moves on by 101 for each plane, whatever the plane's length, and wraps at 256.
        // Expected bytes elsewhere rest on this: fill(b, 10) starts the first live plane at 10 and
        // the second at 111.
        seed = static_cast<std::uint8_t>(seed + 101);
    }
}

// Copies the bytes out of the plane's span, so the result can be compared or extended without
// keeping the buffer's view around.
Bytes bytes_of(const HostAudioPlane& plane) { return Bytes(plane.data.begin(), plane.data.end()); }

std::vector<std::uint64_t> indices(const std::vector<HostAudioPlane>& planes) {
    std::vector<std::uint64_t> out;
    for (const auto& plane : planes) out.push_back(plane.index);
    return out;
}

// Builds the value query_live_positions is expected to return. Position codes start one above
// plane indices, so planes {0, 2} become codes 1 and 3.
ChannelPositions live_planes(std::vector<std::uint8_t> planes) {
    std::vector<ChannelPosition> codes;
    for (std::uint8_t p : planes) codes.push_back(position_from_code(static_cast<std::uint8_t>(p + 1)));
    return ChannelPositions::position_indexed(codes);
}

// Every test gives back what it took from the host memory budget.
class HostAudioBufferTest : public ::testing::Test {
protected:
    void SetUp() override { used_before_ = ledger_used(); }
    // Runs after the locals of the test body are destroyed, so a buffer held only by the test has
    // already given its bytes back. A difference here means some allocation outlived the test.
    void TearDown() override { EXPECT_EQ(ledger_used(), used_before_); }

private:
    std::uint64_t used_before_ = 0;
};

// Four channels with only 0 and 2 live, in three formats. The formats matter because silence is
// not always zero bytes: U8 rests at its midpoint 0x80, while F32 and S16 rest at 0.
TEST_F(HostAudioBufferTest, SparsePlanarServesLivePlanesAndSilenceForDeadOnes) {
    struct Case {
        AudioSampleFormat format;
        std::uint64_t bps;
        std::uint8_t silence;
    };
    for (const Case& c : {Case{AudioSampleFormat::F32, 4, 0x00}, Case{AudioSampleFormat::S16, 2, 0x00},
                          Case{AudioSampleFormat::U8, 1, 0x80}}) {
        SCOPED_TRACE(std::string(debug(c.format)));
        const auto d = describe(100, 4, c.format, AudioChannelPacking::Planar);
        auto buffer = allocate_sparse_planar_buffer(d, {0, 2});
        ASSERT_TRUE(buffer) << buffer.error().display();
        IHostAudioBuffer& b = **buffer;
        // The plane count follows the descriptor's channels, not the storage, so dead planes are
        // counted too.
        EXPECT_EQ(b.get_planes_count(), 4u);
        EXPECT_EQ(indices(b.get_planes_with_data()), (std::vector<std::uint64_t>{0, 2}));
        EXPECT_FALSE(b.query_plane_with_data(1));
        EXPECT_FALSE(b.query_plane_with_data_mut(1));
        // Each live plane has an allocation of its own, so there is no single contiguous block to
        // expose as sample data.
        EXPECT_TRUE(b.get_sample_data().empty());

        // Reading a dead plane gives a full-length plane of silence instead of a failure, so a
        // reader needs no special case for it. Its shape matches a live one: 100 samples of one
        // channel, 400 bytes for F32.
        const HostAudioPlane dead = b.realize_for_read(1);
        EXPECT_EQ(dead.index, 1u);
        EXPECT_EQ(dead.sample_count, 100u);
        EXPECT_EQ(dead.bytes_per_sample, c.bps);
        EXPECT_EQ(dead.channels, 1u);
        EXPECT_EQ(bytes_of(dead), Bytes(100 * c.bps, c.silence));
        // A fresh live plane is zeroed memory, not the format's silence.
        EXPECT_EQ(bytes_of(b.realize_for_read(2)), Bytes(100 * c.bps, 0));

        EXPECT_EQ(b.query_live_positions(), live_planes({0, 2}));
        // Only live planes are charged: for F32 that is 2 * 100 * 4 = 800 bytes, not the 1600 that
        // four planes would take.
        EXPECT_EQ(b.get_resource_size(), 2 * 100 * c.bps);
        EXPECT_EQ(b.get_resource_domain_id(), IID_IHostHeapAllocatorDomain);
    }
}

// Covers the edges of the position list and the length: no live plane, planes of zero samples, and
// a repeated position.
TEST_F(HostAudioBufferTest, SparsePlanarWithoutLivePositions) {
    // No live plane: size 0 and the allocator's domain; a zero-length descriptor still gets bytes.
    auto none = allocate_sparse_planar_buffer(
        describe(64, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar), {});
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)->get_resource_size(), 0u);
    EXPECT_EQ((*none)->get_resource_domain_id(), IID_IHostHeapAllocatorDomain);
    EXPECT_EQ((*none)->query_live_positions(), ChannelPositions());

    auto empty = allocate_sparse_planar_buffer(
        describe(0, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar), {1});
    ASSERT_TRUE(empty);
    // The zero-sample plane is backed by one byte, so it still counts as having storage. Its data
    // span is nevertheless empty, because the span follows the descriptor and not the allocation.
    EXPECT_EQ((*empty)->get_resource_size(), 1u);
    ASSERT_TRUE((*empty)->query_plane_with_data(1));
    EXPECT_TRUE((*empty)->query_plane_with_data(1)->data.empty());

    // A position listed twice keeps one allocation.
    auto twice = allocate_sparse_planar_buffer(
        describe(8, 2, AudioSampleFormat::S32, AudioChannelPacking::Planar), {1, 1});
    ASSERT_TRUE(twice);
    // 8 samples * 4 bytes = 32. Two allocations for the repeated position would have made it 64.
    EXPECT_EQ((*twice)->get_resource_size(), 32u);
}

// A buffer whose producer writes every byte has the shape of the zeroed one, and its planes keep
// exactly what is written; planes of no frames and the refusals are the same.
TEST_F(HostAudioBufferTest, SparsePlanarForOverwriteHasTheShapeOfTheZeroedOne) {
    // With 0 frames the byte loops below do nothing, and what remains checked is that planes
    // without samples keep the same indices, size and live positions under both builders.
    for (std::uint64_t frames : {std::uint64_t{100}, std::uint64_t{0}}) {
        SCOPED_TRACE(frames);
        const auto d = describe(frames, 4, AudioSampleFormat::S16, AudioChannelPacking::Planar);
        auto zeroed = allocate_sparse_planar_buffer(d, {0, 3});
        auto overwritten = allocate_sparse_planar_buffer_for_overwrite(d, {0, 3});
        ASSERT_TRUE(zeroed && overwritten);
        IHostAudioBuffer& b = **overwritten;
        EXPECT_EQ(b.get_planes_count(), (*zeroed)->get_planes_count());
        EXPECT_EQ(indices(b.get_planes_with_data()), indices((*zeroed)->get_planes_with_data()));
        EXPECT_EQ(b.get_resource_size(), (*zeroed)->get_resource_size());
        EXPECT_EQ(b.query_live_positions(), (*zeroed)->query_live_positions());
        // Both live planes are written before either is read back, so planes that shared bytes
        // would show up. The slot offsets the pattern: plane 0 starts 0, 7, 14 and plane 3 starts
        // 3, 10, 17, wrapping at 256.
        for (std::uint64_t slot : {0u, 3u}) {
            auto plane = b.query_plane_with_data_mut(slot);
            ASSERT_TRUE(plane);
            ASSERT_EQ(plane->data.size(), frames * 2);
            for (std::size_t i = 0; i < plane->data.size(); ++i)
                plane->data[i] = static_cast<std::uint8_t>(i * 7 + slot);
        }
        for (std::uint64_t slot : {0u, 3u}) {
            Bytes expected(frames * 2);
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<std::uint8_t>(i * 7 + slot);
            EXPECT_EQ(bytes_of(b.realize_for_read(slot)), expected) << slot;
        }
        // Skipping the zeroing applies to live planes only. A dead plane still reads as silence,
        // which for S16 is zero bytes.
        EXPECT_EQ(bytes_of(b.realize_for_read(1)), Bytes(frames * 2, 0));
    }
    auto interleaved = allocate_sparse_planar_buffer_for_overwrite(
        describe(8, 2, AudioSampleFormat::F32, AudioChannelPacking::Interleaved), {0});
    ASSERT_FALSE(interleaved);
    // The two builders give the same refusal text, so the message names
    // allocate_sparse_planar_buffer even when the overwrite variant was called.
    EXPECT_EQ(interleaved.error().message(),
              allocate_sparse_planar_buffer(
                  describe(8, 2, AudioSampleFormat::F32, AudioChannelPacking::Interleaved), {0})
                  .error()
                  .message());
}

// Sparse planar buffers of every width, made by either builder or from storage, address each
// live plane's own bytes: each plane reads back what was written to it, and the dead ones read
// silence.
TEST_F(HostAudioBufferTest, SparsePlanarPlanesOfAnyWidthHoldTheirOwnBytes) {
    // The three ways a sparse buffer comes about. The first two go through a builder; the last
    // hands a ready list of allocations to the initializer.
    enum class Made { Zeroed, Overwritten, FromStorage };
    for (std::uint64_t width : {1u, 2u, 10u, 16u, 17u, 24u}) {
        for (Made made : {Made::Zeroed, Made::Overwritten, Made::FromStorage}) {
            SCOPED_TRACE(::testing::Message() << width << " channels, made " << static_cast<int>(made));
            const auto d = describe(5, width, AudioSampleFormat::S16, AudioChannelPacking::Planar);
            // Every third plane and the last one are live.
            std::vector<std::uint64_t> live;
            // For width 10 this gives 0, 3, 6, 9, where the last plane is already a multiple of
            // three. For width 17 it gives 0, 3, 6, 9, 12, 15 and then 16, so the highest index is
            // live at every width.
            for (std::uint64_t p = 0; p < width; ++p)
                if (p % 3 == 0 || p + 1 == width) live.push_back(p);
            std::shared_ptr<IHostAudioBuffer> buffer;
            if (made == Made::FromStorage) {
                // The list has one entry per channel, and entries left unset mark dead planes. A
                // live entry needs 5 samples * 2 bytes = 10 bytes.
                HostAudioStorage::Sparse planes(width);
                for (std::uint64_t p : live) planes[p] = heap()->allocate_memory(10);
                buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
                buffer->initialize_host_audio_buffer(d, HostAudioStorage::sparse_planar(planes));
            } else {
                auto result = made == Made::Zeroed ? allocate_sparse_planar_buffer(d, live)
                                                   : allocate_sparse_planar_buffer_for_overwrite(d, live);
                ASSERT_TRUE(result);
                buffer = *result;
            }
            std::vector<std::uint8_t> positions;
            for (std::uint64_t p : live) {
                positions.push_back(static_cast<std::uint8_t>(p));
                auto plane = buffer->query_plane_with_data_mut(p);
                ASSERT_TRUE(plane) << p;
                ASSERT_EQ(plane->data.size(), 10u);
                // Every live plane gets its index plus one. The one keeps plane 0 apart from
                // silence, which is also zero bytes, and the distinct values reveal a plane that
                // is addressed through another's storage.
                std::fill(plane->data.begin(), plane->data.end(), static_cast<std::uint8_t>(p + 1));
            }
            EXPECT_EQ(buffer->query_live_positions(), live_planes(positions));
            // The reads start only after all planes are written, and go over dead planes as well:
            // those must report no storage and yet read as 10 zero bytes.
            for (std::uint64_t p = 0; p < width; ++p) {
                const bool is_live = std::find(live.begin(), live.end(), p) != live.end();
                EXPECT_EQ(buffer->query_plane_with_data(p).has_value(), is_live) << p;
                EXPECT_EQ(bytes_of(buffer->realize_for_read(p)),
                          Bytes(10, is_live ? static_cast<std::uint8_t>(p + 1) : 0))
                    << p;
            }
        }
    }
}

// Bad input to the builder comes back as an error value and does not stop the program, unlike a
// wrong call to the initializer. Both the error type and the exact text are pinned.
TEST_F(HostAudioBufferTest, SparsePlanarRefusals) {
    struct Case {
        HostAudioBufferDescriptor descriptor;
        std::vector<std::uint64_t> positions;
        ErrorType kind;
        std::string message;
    };
    // The cases are a wrong packing, a position one past the last channel (2 channels allow 0 and
    // 1), and a request that cannot be met: 2^60 samples of one byte are 1152921504606846976
    // bytes. The last is a ResourceError because the arguments themselves are well formed.
    const Case cases[] = {
        {describe(10, 2, AudioSampleFormat::F32, AudioChannelPacking::Interleaved),
         {0},
         ErrorType::InvalidArgument,
         "allocate_sparse_planar_buffer requires Planar packing, got Interleaved"},
        {describe(10, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar),
         {0, 2},
         ErrorType::InvalidArgument,
         "allocate_sparse_planar_buffer: live position 2 is beyond channels 2"},
        {describe(std::uint64_t{1} << 60, 1, AudioSampleFormat::U8, AudioChannelPacking::Planar),
         {0},
         ErrorType::ResourceError,
         "allocate_sparse_planar_buffer: failed to allocate 1152921504606846976 bytes for position 0"},
    };
    for (const Case& c : cases) {
        auto result = allocate_sparse_planar_buffer(c.descriptor, c.positions);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().error_type(), c.kind);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

// Interleaved packing has one plane however many channels there are, so plane indices and channel
// numbers are different things here. 5 samples * 3 channels * 2 bytes give the 30 bytes.
TEST_F(HostAudioBufferTest, InterleavedHasOnePlaneOfEveryChannel) {
    auto buffer = heap_buffer(describe(5, 3, AudioSampleFormat::S16, AudioChannelPacking::Interleaved), 30);
    fill(*buffer, 1);
    EXPECT_EQ(buffer->get_planes_count(), 1u);
    auto plane = buffer->query_plane_with_data(0);
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane->channels, 3u);
    EXPECT_EQ(plane->data.size(), 30u);
    // The plane is a view of the buffer's own block, not a copy.
    EXPECT_EQ(plane->data.data(), buffer->get_sample_data().data());
    EXPECT_FALSE(buffer->query_plane_with_data(1));
    // Index 1 lies beyond the single plane, and the answer is an empty plane, not a full-length
    // one of silence. This holds while the KESTREL_PLAYER_CHECKED switch is off; with it on, the
    // same kind of read stops the program, as the last test shows.
    const HostAudioPlane beyond = buffer->realize_for_read(1);
    EXPECT_EQ(beyond.sample_count, 0u);
    EXPECT_TRUE(beyond.data.empty());
    // Live positions of an interleaved buffer count planes, so three channels still report just
    // plane 0.
    EXPECT_EQ(buffer->query_live_positions(), live_planes({0}));
    EXPECT_EQ(buffer->get_resource_size(), 30u);
}

TEST_F(HostAudioBufferTest, HeapPlanarPlanesLieBackToBack) {
    // One 24-byte block holds both planes, 6 samples * 2 bytes = 12 bytes each.
    auto buffer = heap_buffer(describe(6, 2, AudioSampleFormat::S16, AudioChannelPacking::Planar), 24);
    auto first = buffer->query_plane_with_data_mut(0);
    auto second = buffer->query_plane_with_data_mut(1);
    ASSERT_TRUE(first && second);
    // Both planes are filled before either is checked, so an overlap or a wrong offset of the
    // second plane would leave bytes of the wrong value in one of them.
    std::fill(first->data.begin(), first->data.end(), std::uint8_t{0x11});
    std::fill(second->data.begin(), second->data.end(), std::uint8_t{0x22});
    EXPECT_EQ(bytes_of(*buffer->query_plane_with_data(0)), Bytes(12, 0x11));
    EXPECT_EQ(bytes_of(*buffer->query_plane_with_data(1)), Bytes(12, 0x22));
    EXPECT_EQ(buffer->query_live_positions(), live_planes({0, 1}));

    // The cache is given a ledger made here, separate from the one the domain manager returns.
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(1 << 20);
    HostCacheDomain cache(ledger, 1 << 20);
    ASSERT_TRUE(dynamic_cast<ICacheable&>(*buffer).write_to_cache(cache, 7));
    // A cache read fills storage that already exists, so the receiving buffer is first initialized
    // with the same descriptor and an equal block.
    auto copy = heap_buffer(buffer->get_host_audio_buffer_descriptor(), 24);
    ASSERT_TRUE(dynamic_cast<ICacheable&>(*copy).query_from_cache(cache, 7));
    EXPECT_EQ(bytes_of(*copy->query_plane_with_data(0)), Bytes(12, 0x11));
    EXPECT_EQ(bytes_of(*copy->query_plane_with_data(1)), Bytes(12, 0x22));
}

TEST_F(HostAudioBufferTest, BuffersRoundTripThroughTheCacheIntoFreshBuffers) {
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(1 << 20);
    HostCacheDomain cache(ledger, 1 << 20);
    const auto planar = describe(50, 3, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    const auto interleaved = describe(50, 3, AudioSampleFormat::S32, AudioChannelPacking::Interleaved);

    // Each factory is called twice per case, once for the source and once for the receiver, so the
    // two have the same shape but separate storage.
    struct Case {
        std::string name;
        std::function<std::shared_ptr<IHostAudioBuffer>()> make;
    };
    // Both descriptors need 50 * 3 * 4 = 600 bytes on a heap block. The sparse buffer holds two
    // planes of 200 bytes instead, and its dead channel 1 has nothing to store.
    const Case cases[] = {
        {"sparse",
         [&] {
             return *allocate_sparse_planar_buffer(planar, {0, 2});
         }},
        {"interleaved", [&] { return heap_buffer(interleaved, 600); }},
        {"planar", [&] { return heap_buffer(planar, 600); }},
    };
    Hash128 key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = c.make();
        fill(*source, 3);
        // The cast to a reference throws std::bad_cast if the buffer does not implement
        // ICacheable, so no null check is needed.
        auto outcome = dynamic_cast<ICacheable&>(*source).write_to_cache(cache, key);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, CacheWriteOutcome::Stored);
        auto fresh = c.make();
        ASSERT_TRUE(dynamic_cast<ICacheable&>(*fresh).query_from_cache(cache, key));
        ASSERT_EQ(fresh->get_planes_with_data().size(), source->get_planes_with_data().size());
        // Going through the source's planes by index also checks that a sparse buffer's bytes come
        // back to the plane they left, 0 and 2, and not to neighbouring ones.
        for (const auto& plane : source->get_planes_with_data())
            EXPECT_EQ(bytes_of(*fresh->query_plane_with_data(plane.index)), bytes_of(plane));
        // The next key has not been stored yet at this point, so the lookup must miss. The
        // increment comes after it because the following case writes under that very key.
        EXPECT_FALSE(dynamic_cast<ICacheable&>(*fresh).query_from_cache(cache, key + 1));
        ++key;
    }
    cache.purge_all();
}

// Parts must agree in rate, channels, sample format and packing. Each case departs from the base
// in just one of these, so the message shows which check fired; the length is not among them, as
// later tests join parts of different lengths.
TEST_F(HostAudioBufferTest, ConcatRefusals) {
    auto base = allocate_sparse_planar_buffer(
        describe(4, 1, AudioSampleFormat::F32, AudioChannelPacking::Planar), {0});
    ASSERT_TRUE(base);
    struct Case {
        HostAudioBufferDescriptor other;
        std::string message;
    };
    const Case cases[] = {
        {describe(4, 1, AudioSampleFormat::F32, AudioChannelPacking::Planar, 44100),
         "concat_audio_buffers: parts[1].sample_rate 44100 != parts[0].sample_rate 48000"},
        {describe(4, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar),
         "concat_audio_buffers: parts[1].channels 2 != parts[0].channels 1"},
        {describe(4, 1, AudioSampleFormat::S16, AudioChannelPacking::Planar),
         "concat_audio_buffers: parts[1].sample_format S16 != parts[0].sample_format F32"},
        {describe(4, 1, AudioSampleFormat::F32, AudioChannelPacking::Interleaved),
         "concat_audio_buffers: parts[1].channel_packing Interleaved != parts[0].channel_packing Planar"},
    };
    for (const Case& c : cases) {
        // 64 bytes cover the largest case here, 4 samples * 2 channels * 4 bytes = 32, so one size
        // serves all of them.
        auto other = heap_buffer(c.other, 64);
        auto result = concat_audio_buffers({*base, other}, Timestamp{});
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(result.error().message(), c.message);
    }
    auto empty = concat_audio_buffers({}, Timestamp{});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "concat_audio_buffers called with empty parts slice");
}

// The parts take 2 * 2 * 2 = 8 and 3 * 2 * 2 = 12 bytes. They are filled from 1 and from 50, so
// the order of the parts can be seen in the result.
TEST_F(HostAudioBufferTest, ConcatJoinsInterleavedParts) {
    auto a = heap_buffer(describe(2, 2, AudioSampleFormat::S16, AudioChannelPacking::Interleaved), 8);
    auto b = heap_buffer(describe(3, 2, AudioSampleFormat::S16, AudioChannelPacking::Interleaved), 12);
    fill(*a, 1);
    fill(*b, 50);
    Timestamp at;
    at.samples = 480;
    auto joined = concat_audio_buffers({a, b}, at);
    ASSERT_TRUE(joined) << joined.error().display();
    const auto d = (*joined)->get_host_audio_buffer_descriptor();
    EXPECT_EQ(d.sample_count, 5u);
    // The joined buffer takes its presentation time from the argument, not from the first part.
    EXPECT_EQ(d.presentation_time.samples, 480.0);
    Bytes expected = bytes_of(*a->query_plane_with_data(0));
    const Bytes tail = bytes_of(*b->query_plane_with_data(0));
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Bytes((*joined)->get_sample_data().begin(), (*joined)->get_sample_data().end()), expected);

    // One part: a fresh copy, not the same storage.
    auto copy = concat_audio_buffers({a}, Timestamp{});
    ASSERT_TRUE(copy);
    EXPECT_NE((*copy)->get_sample_data().data(), a->get_sample_data().data());
    EXPECT_EQ(bytes_of(*(*copy)->query_plane_with_data(0)), bytes_of(*a->query_plane_with_data(0)));
}

// A channel is live in the result if at least one part has it live; parts that lack it are padded
// with silence so that later parts keep their place in time.
TEST_F(HostAudioBufferTest, PlanarConcatFillsMissingChannelsWithSilence) {
    // Part 1 has only channel 0, part 2 channels 0 and 1; channel 2 is dead everywhere.
    auto a = allocate_sparse_planar_buffer(describe(3, 3, AudioSampleFormat::U8, AudioChannelPacking::Planar),
                                           {0});
    auto b = allocate_sparse_planar_buffer(describe(2, 3, AudioSampleFormat::U8, AudioChannelPacking::Planar),
                                           {0, 1});
    ASSERT_TRUE(a && b);
    fill(**a, 1);
    fill(**b, 10);
    auto joined = concat_audio_buffers({*a, *b}, Timestamp{});
    ASSERT_TRUE(joined) << joined.error().display();
    IHostAudioBuffer& j = **joined;
    EXPECT_EQ(j.query_live_positions(), live_planes({0, 1}));
    EXPECT_EQ(bytes_of(*j.query_plane_with_data(0)), (Bytes{1, 2, 3, 10, 11}));
    // Part 1 lasts 3 samples and lacks channel 1, so three bytes of U8 silence come first. Part 2
    // was filled from 10, which puts its second live plane at 10 + 101 = 111.
    EXPECT_EQ(bytes_of(*j.query_plane_with_data(1)), (Bytes{0x80, 0x80, 0x80, 111, 112}));
    EXPECT_FALSE(j.query_plane_with_data(2));
}

TEST_F(HostAudioBufferTest, PlanarConcatPlacesPartsAfterALongDeadPart) {
    // The first part is dead on channel 1 for longer than the silence block.
    const std::uint64_t long_count = kSilenceBlockBytes + 10;
    auto a = allocate_sparse_planar_buffer(
        describe(long_count, 2, AudioSampleFormat::U8, AudioChannelPacking::Planar), {0});
    auto b = allocate_sparse_planar_buffer(describe(4, 2, AudioSampleFormat::U8, AudioChannelPacking::Planar),
                                           {0, 1});
    ASSERT_TRUE(a && b);
    fill(**b, 20);
    auto joined = concat_audio_buffers({*a, *b}, Timestamp{});
    ASSERT_TRUE(joined) << joined.error().display();
    auto plane = (*joined)->query_plane_with_data(1);
    ASSERT_TRUE(plane);
    ASSERT_EQ(plane->data.size(), long_count + 4);
    // The padding must cover the whole gap. If it stopped at the size of the silence block, the
    // last ten bytes would not be 0x80, or the second part would land too early.
    EXPECT_TRUE(std::all_of(plane->data.begin(),
                            plane->data.begin() + static_cast<std::ptrdiff_t>(long_count),
                            [](std::uint8_t v) { return v == 0x80; }));
    // fill(**b, 20) starts channel 1 of the second part at 20 + 101 = 121.
    EXPECT_EQ(Bytes(plane->data.begin() + static_cast<std::ptrdiff_t>(long_count), plane->data.end()),
              (Bytes{121, 122, 123, 124}));
    // Reading the long dead plane directly is clamped to the silence block.
    EXPECT_EQ((*a)->realize_for_read(1).data.size(), kSilenceBlockBytes);
}

// Shows the state between construction and initialization: the descriptor and plane count can be
// read, while size and residency cannot, as the death tests show.
TEST_F(HostAudioBufferTest, RegisteredConstructorMakesFreshBuffers) {
    auto fresh = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
    ASSERT_TRUE(fresh);
    const HostAudioBufferDescriptor d = fresh->get_host_audio_buffer_descriptor();
    EXPECT_EQ(d.sample_count, 0u);
    EXPECT_EQ(d.sample_format, AudioSampleFormat::F32);
    EXPECT_EQ(d.channel_packing, AudioChannelPacking::Interleaved);
    EXPECT_TRUE(fresh->get_audio_storage().is_none());
    // The default packing is interleaved, which has one plane even before there is storage behind
    // it.
    EXPECT_EQ(fresh->get_planes_count(), 1u);
    EXPECT_FALSE(fresh->query_plane_with_data(0));
    EXPECT_NE(fresh->query_interface(IID_ICacheable), nullptr);
    EXPECT_NE(fresh->query_interface(IID_IResourceReservation), nullptr);
}

// The buffer behind a reservation is the object the registry's query finds, held by the same owners,
// for a buffer of the engine's class and for anything else.
TEST_F(HostAudioBufferTest, BufferOfAReservationIsTheQueriedObject) {
    const auto d = describe(4, 2, AudioSampleFormat::S16, AudioChannelPacking::Interleaved);
    std::shared_ptr<IHostAudioBuffer> buffer = heap_buffer(d, 16);
    std::shared_ptr<IResourceReservation> allocation = heap()->allocate_memory(16);
    // The list holds its own shared pointers: a real audio buffer, a plain allocation that is only
    // a reservation, and null.
    const std::vector<std::shared_ptr<IResourceReservation>> cases{buffer, allocation, nullptr};
    for (const std::shared_ptr<IResourceReservation>& resource : cases) {
        SCOPED_TRACE(std::string(resource ? resource->get_primary_interface_id().name : "nothing"));
        const std::shared_ptr<IHostAudioBuffer> queried =
            query_interface_from_shared<IHostAudioBuffer>(resource);
        // Counted while `queried` is still held, so the check below measures just the one owner
        // that `found` adds.
        const long owners = resource.use_count();
        const std::shared_ptr<IHostAudioBuffer> found = host_audio_buffer_of(resource);
        EXPECT_EQ(found, queried);
        // An empty result has no owners or data to compare; that it agrees with the query has been
        // checked already.
        if (!found) continue;
        EXPECT_EQ(resource.use_count(), owners + 1);
        // With neither pointer ordered before the other, both share one control block. Equal
        // addresses alone would not prove that, and two separate control blocks would each delete
        // the object.
        EXPECT_FALSE(found.owner_before(resource) || resource.owner_before(found));
        EXPECT_EQ(found->get_sample_data().data(), buffer->get_sample_data().data());
    }
}

// The planes' bytes read by index show each plane with storage where get_planes_with_data lists
// it, empty for a plane without storage, for every storage and for room shorter or longer than the
// planes; the engine's own buffer is known as such.
TEST_F(HostAudioBufferTest, PlaneBytesByIndexAreThoseOfThePlanesWithData) {
    auto sparse = allocate_sparse_planar_buffer(
        describe(7, 5, AudioSampleFormat::F32, AudioChannelPacking::Planar), {1, 3, 4});
    ASSERT_TRUE(sparse) << sparse.error().display();
    const std::vector<std::shared_ptr<IHostAudioBuffer>> buffers{
        *sparse, heap_buffer(describe(6, 3, AudioSampleFormat::S16, AudioChannelPacking::Planar), 36),
        heap_buffer(describe(5, 3, AudioSampleFormat::S16, AudioChannelPacking::Interleaved), 30)};
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        IHostAudioBuffer& buffer = *buffers[b];
        fill(buffer, static_cast<std::uint8_t>(b + 1));
        const HostAudioBuffer* own = as_engine_buffer(buffer);
        ASSERT_NE(own, nullptr);
        const std::uint64_t count = buffer.get_planes_count();
        // The rooms are none, two entries, and two more than there are planes. The plane counts
        // are 5, 3 and 1, so a room of two is too short for the first two buffers and too long for
        // the interleaved one.
        for (std::size_t room : {std::size_t{0}, std::size_t{2}, static_cast<std::size_t>(count) + 2}) {
            SCOPED_TRACE(::testing::Message() << "buffer " << b << ", room " << room);
            // A one-byte marker put in every entry beforehand. Since it is not empty, an entry for
            // a dead plane passes only if the call really cleared it, and entries past the last
            // plane must still hold it.
            const std::span<const std::uint8_t> untouched(buffer.get_planes_with_data().front().data.data(),
                                                          1);
            std::vector<std::span<const std::uint8_t>> out(room, untouched);
            // The result is the full plane count whatever the room. For the sparse buffer with
            // room 2 it is 5, with entry 0 empty and entry 1 holding the 28 bytes of plane 1.
            EXPECT_EQ(own->read_plane_bytes(out), count);
            std::vector<Bytes> expected(std::min<std::size_t>(room, count));
            for (const HostAudioPlane& plane : buffer.get_planes_with_data())
                if (plane.index < expected.size()) expected[plane.index] = bytes_of(plane);
            for (std::size_t i = 0; i < room; ++i) {
                if (i >= expected.size()) {
                    EXPECT_EQ(out[i].data(), untouched.data()) << i;
                    continue;
                }
                EXPECT_EQ(Bytes(out[i].begin(), out[i].end()), expected[i]) << i;
                if (!expected[i].empty()) {
                    // The spans must point into the buffer's own storage, so equal bytes in a copy
                    // would not do.
                    EXPECT_EQ(out[i].data(), buffer.query_plane_with_data(i)->data.data()) << i;
                }
            }
        }
    }
}

// Broken invariants stop the program with their message.
TEST(HostAudioBufferDeathTest, MisuseStopsTheProgram) {
    // In this style the child process runs the test binary again from the start up to the fatal
    // statement, instead of carrying on from a fork of a process that may have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto allocation = [](std::uint64_t bytes) { return heap()->allocate_memory(bytes); };
    const auto planar = describe(10, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    const auto interleaved = describe(10, 2, AudioSampleFormat::F32, AudioChannelPacking::Interleaved);
    struct Case {
        std::function<void()> run;
        std::string message;
    };
    // Each case breaks one rule by the smallest step. Interleaved needs 10 * 2 * 4 = 80 bytes and
    // gets 79; a plane needs 40 and gets 39. The misplaced sparse storage has two entries for two
    // channels, so only its packing is wrong.
    const Case cases[] = {
        {[&] { heap_buffer(interleaved, 79); },
         "HostAudioBuffer storage length 79 is less than descriptor requires 80"},
        {[&] {
             // The second call repeats valid arguments, which shows that the repetition itself is
             // fatal: storage cannot be swapped once it is set.
             auto b = heap_buffer(interleaved, 80);
             b->initialize_host_audio_buffer(interleaved, HostAudioStorage::heap_allocated(allocation(80)));
         },
         "HostAudioBuffer already initialized"},
        {[&] {
             construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer)
                 ->initialize_host_audio_buffer(interleaved, {});
         },
         "HostAudioBuffer initialized with HostAudioStorage::None"},
        {[&] {
             construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer)
                 ->initialize_host_audio_buffer(interleaved,
                                                HostAudioStorage::sparse_planar({allocation(40), nullptr}));
         },
         "SparsePlanar storage requires Planar packing"},
        {[&] {
             construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer)
                 ->initialize_host_audio_buffer(planar, HostAudioStorage::sparse_planar({allocation(40)}));
         },
         "SparsePlanar plane count 1 does not equal channels 2"},
        {[&] {
             construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer)
                 ->initialize_host_audio_buffer(planar,
                                                HostAudioStorage::sparse_planar({nullptr, allocation(39)}));
         },
         "SparsePlanar plane allocation 39 is less than the 40 bytes a plane requires"},
        {[&] { (void)construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer)->get_resource_size(); },
         "HostAudioBuffer must be initialized before querying its size"},
        {[&] { (void)construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer)->get_resource_domain_id(); },
         "HostAudioBuffer must be initialized before querying its residency"},
    };
    // The message is matched as a regular expression against what the child writes to standard
    // error, so a case passes only if it stops for the expected reason.
    for (const Case& c : cases) EXPECT_DEATH(c.run(), c.message);
}

// With the switch on, reads that otherwise return an empty or clamped plane stop the program
// instead.
TEST(HostAudioBufferDeathTest, CheckedBuildsStopOnOutOfRangeReads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process reads the switch afresh; the parent never consults it in between.
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    EXPECT_DEATH(
        {
            auto b =
                heap_buffer(describe(5, 2, AudioSampleFormat::F32, AudioChannelPacking::Interleaved), 40);
            (void)b->realize_for_read(1);
        },
        "realize_for_read: index 1 is beyond the layout width 1");
    // Plane 1 is dead and just over the block: 7680000 / 4 + 1 = 1920001 samples, times 4 bytes,
    // is 7680004. Plane 0 is live only to give the buffer ordinary storage.
    EXPECT_DEATH(
        {
            auto b = allocate_sparse_planar_buffer(
                describe(kSilenceBlockBytes / 4 + 1, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar),
                {0});
            (void)(*b)->realize_for_read(1);
        },
        "realize_for_read: plane needs 7680004 bytes of silence, over the 7680000-byte ceiling");
    // Cleared again so that tests relying on empty or clamped reads do not run with the switch set
    // in their environment.
    unsetenv("KESTREL_PLAYER_CHECKED");
}

}  // namespace
}  // namespace kestrel
