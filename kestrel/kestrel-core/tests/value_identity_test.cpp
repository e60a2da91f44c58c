// Generated values: whatever compares equal hashes equal, for timestamps, timebases and
// properties; plus the encodings the value identity rules fix.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"

namespace kestrel {
namespace {

// Runs the value's own hash() into a fresh hasher, so the digest depends only on what that value
// feeds. The encoding tests below rely on this when they feed a second hasher by hand and compare
// digests.
template <class T>
Hash128 content_hash(const T& v) {
    KEHasher h;
    v.hash(h);
    return h.finish_u128();
}

// Every equal pair of the pool hashes alike; returns how many equal pairs there were.
template <class T>
int check_pool(const std::vector<T>& pool) {
    int equal_pairs = 0;
    // Visits each unordered pair once; 302 values give 45451 pairs. Unequal values that happen to
    // share a hash are not reported, since only the direction from equal to same hash is a rule.
    for (std::size_t i = 0; i < pool.size(); ++i) {
        for (std::size_t j = i + 1; j < pool.size(); ++j) {
            if (!(pool[i] == pool[j])) continue;
            ++equal_pairs;
            EXPECT_EQ(content_hash(pool[i]), content_hash(pool[j])) << i << " " << j;
        }
    }
    // Callers check this count against a minimum, because a pool without equal pairs would pass
    // without testing anything.
    return equal_pairs;
}

TEST(ValueIdentity, GeneratedTimebasesHashAsTheyCompare) {
    std::mt19937_64 rng(28);
    // Small ranges make equal values common: there are only 169 possible pairs for 300 draws, and
    // different spellings such as 1/2, 2/4 and 3/6 reduce to the same value. Zero is in both
    // ranges, so 0/x, x/0 and 0/0 can turn up as well.
    std::uniform_int_distribution<std::int32_t> num(-6, 6);
    std::uniform_int_distribution<std::uint32_t> den(0, 12);
    std::vector<Timebase> pool;
    for (int i = 0; i < 300; ++i) pool.push_back(Timebase{num(rng), den(rng)});
    pool.push_back(Timebase{std::numeric_limits<std::int32_t>::min(), 2});  // widened before abs
    // Equal to the entry before it: both reduce to a step of 2^30 over 1 with a negative sign.
    pool.push_back(Timebase{std::numeric_limits<std::int32_t>::min() / 2, 1});
    EXPECT_GT(check_pool(pool), 100);
    EXPECT_EQ(content_hash(Timebase{1, 48000}), content_hash(Timebase{2, 96000}));
    // A timebase of 0/0 cannot be reduced and has an encoding of its own, two 32-bit zeros.
    KEHasher zeros;
    zeros.write_u32(0);
    zeros.write_u32(0);
    EXPECT_EQ(content_hash(Timebase{0, 0}), zeros.finish_u128());
}

TEST(ValueIdentity, GeneratedTimestampsHashAsTheyCompare) {
    std::mt19937_64 rng(2028);
    const std::vector<Timebase> timebases = {{1, 1000},     {1, 48000},         {1, 44100}, {2, 96000},
                                             {1001, 30000}, {1, 1'000'000'000}, {3, 1000},  {-1, 1000}};
    std::uniform_int_distribution<std::size_t> pick(0, timebases.size() - 1);
    std::uniform_real_distribution<double> seconds(-2.0, 2.0);
    std::vector<Timestamp> pool;
    for (int i = 0; i < 400; ++i) {
        const Timebase tb = timebases[pick(rng)];
        // Samples per second, negative for the {-1, 1000} timebase. Multiplying seconds by it
        // gives the sample count that stands for that time in the chosen timebase.
        const double rate = static_cast<double>(tb.ticks_per_second) / tb.ticks_per_sample;
        pool.push_back(Timestamp{std::round(seconds(rng) * 4) / 4 * rate, tb});  // quarter seconds collide
        pool.push_back(Timestamp{seconds(rng) * rate, tb});
    }
    // In the nanosecond timebase the hash key is the whole sample count alone, so this pair checks
    // that equality ignores the fraction wherever the hash does.
    pool.push_back(Timestamp{2.9, kNanosecondTimebase});
    pool.push_back(Timestamp{2.0, kNanosecondTimebase});
    pool.push_back(Timestamp{std::nan(""), {1, 1000}});
    pool.push_back(Timestamp{0.0, {1, 1000}});
    pool.push_back(Timestamp{1e300, {1, 1000}});
    pool.push_back(Timestamp{std::numeric_limits<double>::infinity(), {1, 48000}});
    EXPECT_GT(check_pool(pool), 100);
    // 1 s in milliseconds equals 1 s in samples at 48 kHz, and the two hash alike.
    EXPECT_EQ((Timestamp{1000, {1, 1000}}), (Timestamp{48000, {1, 48000}}));
    EXPECT_EQ(content_hash(Timestamp{1000, {1, 1000}}), content_hash(Timestamp{48000, {1, 48000}}));
}

TEST(ValueIdentity, GeneratedPropertiesHashAsTheyCompare) {
    std::mt19937_64 rng(128);
    std::uniform_int_distribution<int> small(0, 3);
    // Two NaNs with different payloads, next to 0.0 and -0.0 in the list below, give values whose
    // bits differ. Wherever equality treats such values as the same, the hash has to follow.
    const float nan_a = std::nanf("1");
    const float nan_b = std::nanf("7");
    const std::vector<float> floats = {0.0f, -0.0f, 1.0f, nan_a, nan_b};
    std::uniform_int_distribution<std::size_t> pick_float(0, floats.size() - 1);
    std::vector<Property> pool;
    for (int i = 0; i < 200; ++i) {
        const int n = small(rng) + 1;
        // One of 12, 24, 36 or 48, so that with n from 1 to 4 the frame rates 1/12, 2/24, 3/36 and
        // 4/48 are all equal.
        const auto d = static_cast<std::uint32_t>(small(rng) * 12 + 12);
        pool.push_back(Property::of<PropertyId::VideoFrameRate>(Timebase{n, d}));
        pool.push_back(Property::of<PropertyId::AudioDuration>(Timestamp{
            static_cast<double>(small(rng) * 1000), Timebase{1, 1000u * static_cast<std::uint32_t>(n)}}));
        pool.push_back(Property::of<PropertyId::VideoPosition2D>(
            Vec2f32{floats[pick_float(rng)], floats[pick_float(rng)]}));
        Mat3f32 m;
        m.m[4] = floats[pick_float(rng)];
        pool.push_back(Property::of<PropertyId::VideoTransform2D>(m));
        pool.push_back(Property::any(static_cast<PropertyId>(small(rng))));
    }
    PixelFormatDefinition custom = PixelFormat(NamedPixelFormat::RGBA).to_pixel_format_definition();
    pool.push_back(Property::of<PropertyId::VideoPixelFormat>(PixelFormat::custom(custom)));
    // Only the name changes, so the last two pool entries differ in nothing else. The checks at
    // the end index them from the back, so they must stay last.
    custom.name = "other";
    pool.push_back(Property::of<PropertyId::VideoPixelFormat>(PixelFormat::custom(custom)));
    EXPECT_GT(check_pool(pool), 1000);
    // Different custom formats are not equal, and hash apart.
    EXPECT_NE(pool[pool.size() - 1], pool[pool.size() - 2]);
    EXPECT_NE(content_hash(pool[pool.size() - 1]), content_hash(pool[pool.size() - 2]));
}

TEST(ValueIdentity, PropertyEncodings) {
    // Variant index word, presence word, then the payload.
    KEHasher codec;
    codec.write_usize(5);
    codec.write_u64(1);
    // The length goes in ahead of the bytes of the code.
    codec.write_usize(4);
    codec.write("mp4a", 4);
    EXPECT_EQ(content_hash(Property::of<PropertyId::AudioCodec>(FourCC::from("mp4a"))), codec.finish_u128());
    KEHasher absent;
    absent.write_usize(9);
    // With a presence word of 0 no payload follows.
    absent.write_u64(0);
    EXPECT_EQ(content_hash(Property::any(PropertyId::AudioSampleRate)), absent.finish_u128());
    KEHasher packing;
    packing.write_usize(2);
    packing.write_u64(1);
    packing.write_u8(1);
    EXPECT_EQ(content_hash(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)),
              packing.finish_u128());
    // An empty lane matrix feeds nothing; an empty row feeds its zero length (trailing empty rows
    // are dropped when the matrix is made), and the number of rows is not fed.
    KEHasher nothing;
    EXPECT_EQ(content_hash(*LaneMixMatrix::create({})), nothing.finish_u128());
    KEHasher rows;
    // The zero is the length of the empty first row; the second row then feeds its length 1 and
    // its single gain.
    rows.write_usize(0);
    rows.write_usize(1);
    rows.write_f32(0.5f);
    EXPECT_EQ(content_hash(*LaneMixMatrix::create({{}, {0.5f}})), rows.finish_u128());
}

}  // namespace
}  // namespace kestrel
