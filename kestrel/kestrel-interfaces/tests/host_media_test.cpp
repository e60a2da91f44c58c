/*
 * Checks the output tap, key edges, audio fill and cache helpers against small in-memory buffers,
 * images and a map-backed cache. The doubles expose their raw bytes, so a test sets up storage
 * directly, calls a helper through the interfaces and then compares the bytes left behind. In the
 * cache tests a source buffer or image is written under a key, the cache records how many byte
 * ranges each plane arrived in, and a second object of the same layout is filled from that key.
 * Marker bytes in the targets show which positions a helper left alone.
 */
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-interfaces/cache_access.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_host_image.hpp"

namespace kestrel {
namespace {

// ------------------------------------------------------------------ in-test implementations

template <const InterfaceId& Id>
class TestObject : public virtual IUnknown {
public:
    // Works from kIds, the same list that get_supported_interface_ids reports, so the two answers
    // cannot drift apart.
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return Id; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    // Static storage keeps the returned span valid beyond the life of the object that gave it out.
    static constexpr std::array<const InterfaceId*, 1> kIds{&Id};
};

// Planes in vectors; an empty vector is a plane without storage.
class TestAudioBuffer final : public IHostAudioBuffer, public TestObject<IID_IHostAudioBuffer> {
public:
    // The descriptor and the planes aren't checked against each other, which lets a test build odd
    // shapes, such as a one-channel descriptor with three planes.
    TestAudioBuffer(HostAudioBufferDescriptor d, std::vector<std::vector<std::uint8_t>> planes)
        : descriptor_(d), planes_(std::move(planes)) {}
    HostAudioBufferDescriptor get_host_audio_buffer_descriptor() const override { return descriptor_; }
    // Planes without storage count too: {{9, 8}, {}} reports 2, though index 1 yields nullopt when
    // queried.
    std::uint64_t get_planes_count() const override { return planes_.size(); }
    std::optional<HostAudioPlane> query_plane_with_data(std::uint64_t index) const override {
        if (index >= planes_.size() || planes_[index].empty()) return std::nullopt;
        return plane<const std::uint8_t>(index, std::span<const std::uint8_t>(planes_[index]));
    }
    std::optional<HostAudioPlaneMut> query_plane_with_data_mut(std::uint64_t index) override {
        if (index >= planes_.size() || planes_[index].empty()) return std::nullopt;
        return plane<std::uint8_t>(index, std::span<std::uint8_t>(planes_[index]));
    }
    // Keeps planes without storage as entries with an empty span, so position equals plane index.
    // The const version below skips them: {{9, 8}, {}} gives two entries here and one there.
    std::vector<HostAudioPlaneMut> get_planes_with_data_mut() override {
        std::vector<HostAudioPlaneMut> out;
        for (std::uint64_t i = 0; i < planes_.size(); ++i) out.push_back(plane<std::uint8_t>(i, planes_[i]));
        return out;
    }
    void initialize_host_audio_buffer(const HostAudioBufferDescriptor&, HostAudioStorage) override {}
    HostAudioStorage get_audio_storage() const override { return {}; }
    std::span<const std::uint8_t> get_sample_data() const override { return {}; }
    std::vector<HostAudioPlane> get_planes_with_data() const override {
        std::vector<HostAudioPlane> out;
        for (std::uint64_t i = 0; i < planes_.size(); ++i)
            if (auto p = query_plane_with_data(i)) out.push_back(*p);
        return out;
    }
    // A plane that is out of range or has no storage comes back as a default HostAudioPlane, not
    // as a failure.
    HostAudioPlane realize_for_read(std::uint64_t index) const override {
        return query_plane_with_data(index).value_or(HostAudioPlane{});
    }
    ChannelPositions query_live_positions() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostHeapAllocatorDomain; }
    std::uint64_t get_resource_size() const override { return 0; }
    std::vector<std::vector<std::uint8_t>>& bytes() { return planes_; }

private:
    // One builder for both views: the caller passes the span, so its Byte type decides whether the
    // plane is writable, and this method can stay const.
    template <class Byte>
    BasicHostAudioPlane<Byte> plane(std::uint64_t index, std::span<Byte> data) const {
        const bool planar = descriptor_.channel_packing == AudioChannelPacking::Planar;
        // Formats other than U8 and S16 count as four bytes, which fits the S32 and F32 used here.
        // A format of another width needs its own case.
        const std::uint64_t bps = descriptor_.sample_format == AudioSampleFormat::U8    ? 1
                                  : descriptor_.sample_format == AudioSampleFormat::S16 ? 2
                                                                                        : 4;
        // The values are positional, so their order must follow the fields of BasicHostAudioPlane.
        // A planar plane carries one channel; an interleaved one carries all the descriptor's
        // channels.
        return BasicHostAudioPlane<Byte>{
            index, descriptor_.sample_count, bps, planar ? 1 : descriptor_.channels, 0, data};
    }
    HostAudioBufferDescriptor descriptor_;
    std::vector<std::vector<std::uint8_t>> planes_;
};

// One allocation; planes at their offsets with their strides (top-down planes only).
class TestImage final : public testing::InertHostImage, public TestObject<IID_IHostImage> {
public:
    // The byte count must cover the offset plus height times stride of the planes, because the
    // views below are cut from storage_ without a check. Storage starts zeroed.
    TestImage(std::vector<ImagePlane> planes, std::size_t bytes)
        : planes_(std::move(planes)), storage_(bytes) {}
    // The inherited get_image_descriptor takes its image from this call, so overriding this one
    // method keeps both descriptors in step.
    HostImageDescriptor get_host_image_descriptor() const override {
        HostImageDescriptor d;
        d.image.planes = planes_;
        return d;
    }
    std::vector<ImagePlane> get_planes() const override { return planes_; }
    // Covers whole rows, padding included: offset 8, height 2 and stride 4 give bytes 8 to 15.
    std::optional<ImagePlaneData> query_plane_with_data(std::uint64_t i) const override {
        if (i >= planes_.size()) return std::nullopt;
        return ImagePlaneData{planes_[i], std::span<const std::uint8_t>(storage_).subspan(off(i), size(i))};
    }
    std::optional<ImagePlaneDataMut> query_plane_with_data_mut(std::uint64_t i) override {
        if (i >= planes_.size()) return std::nullopt;
        return ImagePlaneDataMut{planes_[i], std::span<std::uint8_t>(storage_).subspan(off(i), size(i))};
    }
    // Yields just the visible bytes of a row, so a caller going line by line never sees padding.
    // With width 2 and stride 4, the span has 2 bytes.
    std::optional<std::span<const std::uint8_t>> query_plane_line_data(std::uint64_t i,
                                                                       std::uint64_t line) const override {
        if (i >= planes_.size() || line >= planes_[i].height) return std::nullopt;
        ++line_queries;
        return std::span<const std::uint8_t>(storage_).subspan(line_start(i, line), visible(i));
    }
    std::optional<std::span<std::uint8_t>> query_plane_line_data_mut(std::uint64_t i,
                                                                     std::uint64_t line) override {
        if (i >= planes_.size() || line >= planes_[i].height) return std::nullopt;
        ++line_queries;
        return std::span<std::uint8_t>(storage_).subspan(line_start(i, line), visible(i));
    }
    std::vector<ImagePlane> planes_;
    std::vector<std::uint8_t> storage_;
    // Mutable so that the const line query can count as well; refused queries aren't counted.
    mutable int line_queries = 0;

private:
    std::size_t off(std::uint64_t i) const { return static_cast<std::size_t>(planes_[i].offset); }
    std::size_t size(std::uint64_t i) const {
        return static_cast<std::size_t>(planes_[i].height *
                                        static_cast<std::uint64_t>(planes_[i].line_stride));
    }
    // The absolute value lets a plane with elements of -1 byte and width 4 still report 4 visible
    // bytes.
    std::size_t visible(std::uint64_t i) const {
        return static_cast<std::size_t>(std::llabs(planes_[i].element_bytes) *
                                        static_cast<std::int64_t>(planes_[i].width));
    }
    std::size_t line_start(std::uint64_t i, std::uint64_t line) const {
        const std::int64_t stride = std::llabs(planes_[i].line_stride);  // stored top-down
        return off(i) + static_cast<std::size_t>(static_cast<std::int64_t>(line) * stride);
    }
};

// Entries are the concatenated bytes of each plane.
class TestCache final : public ICache, public TestObject<IID_ICache> {
public:
    // Notes the number of ranges per plane before joining them, since the joined bytes no longer
    // show where one range ended.
    KestrelResult<CacheWriteOutcome> write(Hash128 key, const CachePlanes& planes) override {
        last_write_shape.clear();
        std::vector<std::vector<std::uint8_t>> entry;
        for (const auto& plane : planes) {
            last_write_shape.push_back(plane.size());
            auto& bytes = entry.emplace_back();
            for (auto range : plane) bytes.insert(bytes.end(), range.begin(), range.end());
        }
        // An existing key has its bytes replaced and still reports AlreadyPresent; Stored means
        // that the key was new.
        return entries.insert_or_assign(key, entry).second ? CacheWriteOutcome::Stored
                                                           : CacheWriteOutcome::AlreadyPresent;
    }
    // Deals the joined bytes out in order, so the target's ranges needn't be split as the source's
    // were. Entry {9, 10, 13, 14} read into two 2-byte ranges gives 9, 10 and then 13, 14. Callers
    // must ask for no more planes or bytes than were stored. A miss returns before any range is
    // written.
    bool query(Hash128 key, const CachePlanesMut& planes) override {
        auto found = entries.find(key);
        if (found == entries.end()) return false;
        for (std::size_t p = 0; p < planes.size(); ++p) {
            std::size_t at = 0;
            for (auto range : planes[p]) {
                std::copy_n(found->second[p].begin() + static_cast<std::ptrdiff_t>(at), range.size(),
                            range.begin());
                at += range.size();
            }
        }
        return true;
    }
    bool has_entry(Hash128 key) const override { return entries.contains(key); }
    bool purge(Hash128 key) override { return entries.erase(key) > 0; }
    std::uint64_t get_entry_count() const override { return entries.size(); }
    CacheStatistics get_statistics() const override { return {}; }

    // Public so that tests can inspect stored bytes. Indexing with a key that is absent would
    // insert an empty entry, so look up keys that were written.
    std::map<Hash128, std::vector<std::vector<std::uint8_t>>> entries;
    std::vector<std::size_t> last_write_shape;  // ranges per plane of the last write
};

HostAudioBufferDescriptor audio(std::uint64_t frames, std::uint64_t channels, AudioSampleFormat format,
                                AudioChannelPacking packing = AudioChannelPacking::Interleaved) {
    HostAudioBufferDescriptor d;
    d.sample_count = frames;
    d.channels = channels;
    d.sample_rate = 48000;
    d.sample_format = format;
    d.channel_packing = packing;
    return d;
}

// ------------------------------------------------------------------ taps and key edges

TEST(OutputTap, LatestTapKeepsTheLatestRecords) {
    RwLocked<LatestOutputTap> tap;
    EXPECT_FALSE(tap.read()->latest_frame());
    EXPECT_FALSE(tap.read()->latest_audio());

    auto first = std::make_shared<TestImage>(std::vector<ImagePlane>{}, 0);
    auto second = std::make_shared<TestImage>(std::vector<ImagePlane>{}, 0);
    tap.write()->on_session_open(TapSession{48000, 2});
    tap.write()->on_frame_presented(PresentedFrame{std::nullopt, {}, first, {}});
    // One reference is the local variable, the other the tap's. The next frame must bring the
    // count down to 1, which fails if the tap holds on to older frames.
    EXPECT_EQ(first.use_count(), 2);
    tap.write()->on_frame_presented(PresentedFrame{Timestamp{1.0, {1, 25}}, {}, second, {}});
    EXPECT_EQ(first.use_count(), 1);  // no longer referenced by the tap
    {
        // The scope ends this read view before the tap is written to again.
        auto view = tap.read();
        EXPECT_EQ(view->latest_frame()->image, second);
        EXPECT_EQ(view->session().channel_count, 2u);
    }
    // No planes are needed, as the check compares pointer identity alone.
    auto chunk = std::make_shared<TestAudioBuffer>(audio(4, 2, AudioSampleFormat::F32),
                                                   std::vector<std::vector<std::uint8_t>>{});
    tap.write()->on_audio_delivered(DeliveredAudio{chunk, std::nullopt, {}, {}, 48000});
    EXPECT_EQ(tap.read()->latest_audio()->audio, chunk);

    // The defaults: rendered blocks and regime events are ignored, and rendering goes on.
    OutputTap& base = *tap.write();
    const std::uint8_t block[8] = {};
    base.on_audio_rendered(block);
    base.on_regime_event(RegimeEvent{3, 7, {}});
    EXPECT_TRUE(base.wants_more());
}

// Pressed keys follow the order of the current snapshot and released keys that of the previous
// one, without sorting. From {1, 2, 3} to {3, 4, 1, 5}, keys 4 and 5 are new and 2 is gone; 1 and
// 3 merely moved, so they appear in neither list.
TEST(KeyEdges, PressedAndReleasedInSnapshotOrder) {
    struct Case {
        std::vector<std::uint8_t> previous, current, pressed, released;
    };
    const std::vector<Case> cases = {
        {{1, 2}, {1, 2}, {}, {}},   {{}, {5, 3}, {5, 3}, {}},
        {{5, 3}, {}, {}, {5, 3}},   {{1, 2, 3}, {3, 4, 1, 5}, {4, 5}, {2}},
        {{7}, {8, 8}, {8, 8}, {7}},  // duplicates are kept
    };
    for (const auto& c : cases) {
        // The parentheses around KeyEdges stop the comma inside its braces from splitting the
        // macro's arguments.
        EXPECT_EQ(compute_key_edges(c.previous, c.current), (KeyEdges{c.pressed, c.released}));
    }
}

// ------------------------------------------------------------------ generated audio

TEST(GenerateAudio, RangesAndFillBytes) {
    struct Case {
        AudioSampleFormat format;
        std::uint8_t fill;
    };
    // Silence is the midpoint 0x80 for unsigned 8-bit samples and zero for the signed and float
    // formats.
    for (const Case& c : {Case{AudioSampleFormat::U8, 0x80}, Case{AudioSampleFormat::S16, 0x00},
                          Case{AudioSampleFormat::S32, 0x00}, Case{AudioSampleFormat::F32, 0x00}}) {
        const auto d = audio(4, 2, c.format);
        const std::size_t frame = d.channels * (c.format == AudioSampleFormat::U8    ? 1u
                                                : c.format == AudioSampleFormat::S16 ? 2u
                                                                                     : 4u);
        // The marker 0x11 differs from both fill values, so a byte that was wrongly written or
        // wrongly skipped shows up.
        TestAudioBuffer buffer(d, {std::vector<std::uint8_t>(4 * frame, 0x11)});
        ASSERT_TRUE(generate_audio(buffer, 1, 3));  // to the last frame exactly
        std::vector<std::uint8_t> expected(4 * frame, c.fill);
        // Filling starts at frame 1, so frame 0 keeps its marker: 2 bytes for U8, 4 for S16 and 8
        // for the 32-bit formats with two channels.
        std::fill_n(expected.begin(), frame, 0x11);
        EXPECT_EQ(buffer.bytes()[0], expected);
    }

    TestAudioBuffer buffer(audio(4, 1, AudioSampleFormat::S16, AudioChannelPacking::Planar),
                           {std::vector<std::uint8_t>(8, 0x11), {}, std::vector<std::uint8_t>(8, 0x11)});
    // An offset equal to the sample count is valid when the count is 0, since the range [4, 4)
    // stays inside the buffer.
    ASSERT_TRUE(generate_audio(buffer, 4, 0));  // nothing to do, nothing touched
    EXPECT_EQ(buffer.bytes()[0], std::vector<std::uint8_t>(8, 0x11));
    // Two S16 samples take 4 bytes, so half of the 8-byte plane is cleared.
    ASSERT_TRUE(generate_audio(buffer, 0, 2));
    EXPECT_EQ(buffer.bytes()[0], (std::vector<std::uint8_t>{0, 0, 0, 0, 0x11, 0x11, 0x11, 0x11}));
    // Pins that plane 2 stays untouched although it has storage; a fill that skipped the empty
    // plane and carried on would fail here.
    EXPECT_EQ(buffer.bytes()[2], std::vector<std::uint8_t>(8, 0x11));  // after the plane without storage

    auto beyond = generate_audio(buffer, 2, 3);
    // Asserted, not just expected, because error() may be read only from a failed result.
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(beyond.error().message(), "generate_audio: range [2, 5) exceeds buffer sample_count 4");
    // The sum wraps round to 1, which would pass a plain comparison with the sample count of 4, so
    // overflow has to be caught separately.
    auto overflow = generate_audio(buffer, UINT64_MAX, 2);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message(),
              "generate_audio: sample_offset 18446744073709551615 + sample_count 2 overflows");
}

// ------------------------------------------------------------------ cache access

TEST(CacheAccess, AudioPlanesRoundTrip) {
    TestCache cache;
    TestAudioBuffer mono(audio(4, 1, AudioSampleFormat::U8), {{1, 2, 3, 4}});
    ASSERT_EQ(write_audio_to_cache(mono, cache, 7), CacheWriteOutcome::Stored);
    EXPECT_EQ(cache.last_write_shape, std::vector<std::size_t>{1});

    TestAudioBuffer sparse(audio(2, 2, AudioSampleFormat::U8, AudioChannelPacking::Planar), {{9, 8}, {}});
    ASSERT_TRUE(write_audio_to_cache(sparse, cache, 8));
    // The plane without storage keeps its place as an empty list of ranges, so later planes would
    // not shift.
    EXPECT_EQ(cache.last_write_shape, (std::vector<std::size_t>{1, 0}));

    TestAudioBuffer target(audio(4, 1, AudioSampleFormat::U8), {{0, 0, 0, 0}});
    // Key 99 was never written; the miss must leave the target's bytes as they were.
    EXPECT_FALSE(query_audio_from_cache(target, cache, 99));
    EXPECT_EQ(target.bytes()[0], (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(query_audio_from_cache(target, cache, 7));
    EXPECT_EQ(target.bytes()[0], (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(CacheAccess, ImagePlanesPackedOrLineByLine) {
    // Plane 0 packed (4 x 2, 1 byte, stride 4); plane 1 padded (2 x 2, 1 byte, stride 4).
    const std::vector<ImagePlane> layout = {ImagePlane{{Component::Y}, 4, 2, 0, 1, 4},
                                            ImagePlane{{Component::Cb}, 2, 2, 8, 1, 4}};
    TestImage source(layout, 16);
    // Each byte holds its offset plus 1, so a value in the cache tells which position it came
    // from.
    for (std::size_t i = 0; i < 16; ++i) source.storage_[i] = static_cast<std::uint8_t>(i + 1);
    TestCache cache;
    ASSERT_EQ(write_image_to_cache(source, cache, 1), CacheWriteOutcome::Stored);
    // Plane 0 has stride 4 equal to its row size, so it goes as one range. Plane 1 shows 2 bytes
    // out of every 4 and needs one range per line.
    EXPECT_EQ(cache.last_write_shape, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(cache.entries[1][1], (std::vector<std::uint8_t>{9, 10, 13, 14}));  // padding left out

    TestImage target(layout, 16);
    // The source holds 1 to 16, so 0xEE can only be a byte that was not written.
    std::fill(target.storage_.begin(), target.storage_.end(), 0xEE);
    EXPECT_FALSE(query_image_from_cache(target, cache, 2));
    EXPECT_EQ(target.storage_, std::vector<std::uint8_t>(16, 0xEE));
    ASSERT_TRUE(query_image_from_cache(target, cache, 1));
    const std::vector<std::uint8_t> expected = {1, 2,  3,    4,    5,  6,  7,    8,
                                                9, 10, 0xEE, 0xEE, 13, 14, 0xEE, 0xEE};
    EXPECT_EQ(target.storage_, expected);  // the padding bytes are never written

    // Negative strides go line by line; an image without planes writes an empty list.
    const std::vector<ImagePlane> flipped = {ImagePlane{{Component::Y}, 4, 2, 0, 1, -4}};
    // The stride has the same size as a row, so its sign alone prevents a single packed range.
    TestImage bottom_up(flipped, 8);
    ASSERT_TRUE(write_image_to_cache(bottom_up, cache, 3));
    EXPECT_EQ(cache.last_write_shape, std::vector<std::size_t>{2});
    // Here the stride is positive and packed, and the negative element size alone forces one range
    // per line.
    const std::vector<ImagePlane> reversed = {ImagePlane{{Component::Y}, 4, 2, 0, -1, 4}};
    TestImage right_to_left(reversed, 8);
    ASSERT_TRUE(write_image_to_cache(right_to_left, cache, 4));
    EXPECT_EQ(cache.last_write_shape, std::vector<std::size_t>{2});
    TestImage nothing({}, 0);
    ASSERT_TRUE(write_image_to_cache(nothing, cache, 5));
    // The shape was {2} after the previous write, so finding it empty shows that the cache did
    // receive a write with no planes.
    EXPECT_TRUE(cache.last_write_shape.empty());

    EXPECT_EQ(HostImageStorage::none().debug(), "None");
    // The label depends on the kind of storage, not on the pointer, so null is enough here.
    EXPECT_EQ(HostImageStorage::heap_allocated(nullptr).debug(), "HeapAllocated");
    EXPECT_EQ(HostImageStorage::ffmpeg_video_frame(nullptr).debug(), "FfmpegVideoFrame");
}

}  // namespace
}  // namespace kestrel
