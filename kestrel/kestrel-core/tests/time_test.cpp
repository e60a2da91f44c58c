/*
 * Checks the arithmetic, comparison, hashing and text of timestamps, timebases, time ranges,
 * ratios and play rates, mostly by running tables of labelled cases through one loop per test. Two
 * notions of order run side by side: the comparison operators and contains go through a coarse
 * nanosecond key, while compare_exact and contains_exact tell apart instants that share a key.
 * Hash tests follow equality, since equal values must give equal digests. Helpers at the top
 * compare stored fields and compute digests, because the operators under test would hide small
 * differences. The tests share no state, except that the checked mode is switched on through the
 * environment, inside death test children.
 */
#include "kestrel/kestrel-core/time.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {
namespace {

// Digests through the type's own hash method with a fresh hasher, so two results are comparable
// and depend on nothing fed earlier. The full 128 bits are kept, which makes the inequality checks
// below meaningful as well as the equality ones.
Hash128 content_hash(const Timestamp& t) {
    KEHasher h;
    t.hash(h);
    return h.finish_u128();
}

Hash128 content_hash(const Timebase& t) {
    KEHasher h;
    t.hash(h);
    return h.finish_u128();
}

// Compares the stored fields instead of using operator==. That operator sees a nanosecond key for
// timestamps and a rate for timebases, so it would accept a result one sample off, or 1/48000
// where 2/96000 was expected.
void expect_same(const Timestamp& got, const Timestamp& want, const std::string& label) {
    // NaN is unequal even to itself, so an expected NaN has to be tested by kind and not by value.
    if (std::isnan(want.samples)) {
        EXPECT_TRUE(std::isnan(got.samples)) << label;
    } else {
        EXPECT_EQ(got.samples, want.samples) << label;
    }
    EXPECT_EQ(got.timebase.ticks_per_sample, want.timebase.ticks_per_sample) << label;
    EXPECT_EQ(got.timebase.ticks_per_second, want.timebase.ticks_per_second) << label;
}

// A conversion keeps the instant and changes the count, rounding down when the new count is not
// whole. Three NTSC frames last 3 * 1001 / 30000 s, which is 4804.8 samples at 48 kHz, so 4804 is
// expected; -1 at 44.1 kHz is about -1.09 and becomes -2, not -1. When both rates match, the count
// passes through untouched, fraction included.
TEST(EngineTime, ConvertToTimebase) {
    struct Case {
        const char* label;
        Timestamp from;
        Timebase to;
        Timestamp want;
    };
    // This is 2^63, one more than the largest signed 64-bit integer. Doubling the rate must then
    // give 2^64, which a double still holds exactly.
    const double big = 0x1p62 * 2;  // beyond the exact path
    const std::vector<Case> cases = {
        {"same rate keeps samples", {1000, {1, 48000}}, {2, 96000}, {1000, {2, 96000}}},
        {"same rate keeps a fraction", {10.25, {1, 48000}}, {2, 96000}, {10.25, {2, 96000}}},
        {"negative floors", {-1, {1, 44100}}, {1, 48000}, {-2, {1, 48000}}},
        {"fraction takes float path", {10.5, {1, 48000}}, {1, 96000}, {21, {1, 96000}}},
        {"never rounds to nearest", {1, {1, 44100}}, {1, 48000}, {1, {1, 48000}}},
        {"ntsc frames to audio", {3, {1001, 30000}}, {1, 48000}, {4804, {1, 48000}}},
        {"audio to microseconds", {48000, {1, 48000}}, {1, 1000000}, {1000000, {1, 1000000}}},
        {"huge value float path", {big, {1, 48000}}, {1, 96000}, {big * 2, {1, 96000}}},
        // Timebases with a zero field: no division by zero, IEEE-like results.
        {"zero target ticks per sample", {5, {1, 48000}}, {0, 48000}, {INFINITY, {0, 48000}}},
        {"zero source ticks per second", {5, {1, 0}}, {1, 48000}, {INFINITY, {1, 48000}}},
        {"all-zero source matches any rate by cross-multiplication",
         {5, {0, 0}},
         {1, 48000},
         {5, {1, 48000}}},
        {"fraction into a zero ticks per sample target", {0.5, {1, 48000}}, {0, 10}, {INFINITY, {0, 10}}},
    };
    for (const auto& c : cases) expect_same(c.from.convert_to_timebase(c.to), c.want, c.label);
}

// The result takes the left operand's timebase, and the right operand is converted to it first: 1
// ms becomes 48 samples, giving 48048. Fractions are treated unevenly, as the left one survives
// (10.5 - 2 = 8.5) while the right one is cut (0.9 counts as 0).
TEST(EngineTime, AddSubtract) {
    expect_same(Timestamp{48000, {1, 48000}} + Timestamp{1, {1, 1000}}, {48048, {1, 48000}}, "add");
    expect_same(Timestamp{48000, {1, 48000}} - Timestamp{0.9, {1, 48000}}, {48000, {1, 48000}},
                "right fraction dropped");
    expect_same(Timestamp{10.5, {1, 48000}} - Timestamp{2, {1, 48000}}, {8.5, {1, 48000}},
                "left fraction kept");
    // The right side is far below the 64-bit range and is held at -2^63. Subtracting it from zero
    // must give +2^63, which no signed 64-bit integer can hold, so the negation has to happen
    // outside that type.
    expect_same(Timestamp{0, {1, 48000}} - Timestamp{-1e300, {1, 48000}}, {9223372036854775808.0, {1, 48000}},
                "negating the smallest whole count");
}

TEST(EngineTime, OrderingThroughNanosecondKey) {
    struct Case {
        const char* label;
        Timestamp a;
        Timestamp b;
        bool equal;
    };
    // At one hour the key's step is wider than a sample, which lasts about 0.02 ms, so
    // neighbouring samples compare equal. A timebase of one nanosecond per sample is the
    // exception: its whole count separates 1e9 from 1e9 + 1, with the fraction dropped.
    const std::vector<Case> cases = {
        {"one hour, one sample apart", {3600.0 * 48000, {1, 48000}}, {3600.0 * 48000 + 1, {1, 48000}}, true},
        {"same instant, different timebases", {1000, {1, 1000}}, {48000, {1, 48000}}, true},
        {"nanosecond timebase is exact", {1e9, {1, 1000000000}}, {1e9 + 1, {1, 1000000000}}, false},
        {"nanosecond truncates fraction", {2.9, {1, 1000000000}}, {2, {1, 1000000000}}, true},
        {"NaN counts as zero", {NAN, {1, 48000}}, {0, {1, 44100}}, true},
        {"different instants", {1, {1, 48000}}, {2, {1, 48000}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.label;
        // The three-way result must agree with operator== on equal pairs; the two checks after the
        // loop cover the direction for unequal ones.
        if (c.equal) {
            EXPECT_EQ(c.a <=> c.b, std::strong_ordering::equal) << c.label;
        }
    }
    EXPECT_LT((Timestamp{1, {1, 48000}}), (Timestamp{2, {1, 48000}}));
    EXPECT_GT((Timestamp{1, {1, 1}}), (Timestamp{47999, {1, 48000}}));
}

// Equality crosses timebases, so the hash may not depend on the raw fields. For example, 30 NTSC
// frames and 1001000 microseconds are both 1.001 s and must land in the same bucket.
TEST(EngineTime, EqualTimestampsHashAlike) {
    const std::vector<std::pair<Timestamp, Timestamp>> equal_pairs = {
        {{1000, {1, 1000}}, {48000, {1, 48000}}},
        {{1, {1, 1}}, {1000000, {1, 1000000}}},
        {{3600.0 * 48000, {1, 48000}}, {3600.0 * 48000 + 1, {1, 48000}}},
        {{2.9, {1, 1000000000}}, {2, {1, 1000000000}}},
        {{30, {1001, 30000}}, {1001000, {1, 1000000}}},
    };
    for (const auto& [a, b] : equal_pairs) {
        // Stops the test if the pair is not equal, since the digests would then have no reason to
        // match.
        ASSERT_EQ(a, b) << a.debug() << " vs " << b.debug();
        EXPECT_EQ(content_hash(a), content_hash(b)) << a.debug() << " vs " << b.debug();
        EXPECT_EQ(std::hash<Timestamp>{}(a), std::hash<Timestamp>{}(b));
    }
    EXPECT_NE(content_hash(Timestamp{1, {1, 48000}}), content_hash(Timestamp{2, {1, 48000}}));
    std::unordered_set<Timestamp> set = {Timestamp{1000, {1, 1000}}};
    // The lookup uses different fields from the stored key, so it succeeds only if the hash and
    // equality both work on the instant.
    EXPECT_TRUE(set.contains(Timestamp{48000, {1, 48000}}));
}

TEST(EngineTime, TimebaseEqualityAndHash) {
    struct Case {
        const char* label;
        Timebase a;
        Timebase b;
        bool equal;
    };
    // Equality works on the reduced fraction, so 0/5 and 0/7 are one value, as are 1/0 and 2/0.
    // Plain cross-multiplication would also make 0/0 equal to 1/0, which the last case rules out,
    // although conversion does let an all-zero source match any rate. INT32_MIN is there because
    // its magnitude does not fit a signed 32-bit integer.
    const std::vector<Case> cases = {
        {"same rate", {1, 48000}, {2, 96000}, true},
        {"different rate", {1, 48000}, {1, 44100}, false},
        {"sign matters", {-1, 48000}, {1, 48000}, false},
        {"smallest ticks per sample", {INT32_MIN, 2}, {INT32_MIN, 2}, true},
        {"zero ticks per sample", {0, 5}, {0, 7}, true},
        {"zero ticks per second", {1, 0}, {2, 0}, true},
        {"all zero differs from a zero denominator", {0, 0}, {1, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.label;
        if (c.equal) {
            EXPECT_EQ(content_hash(c.a), content_hash(c.b)) << c.label;
            EXPECT_EQ(std::hash<Timebase>{}(c.a), std::hash<Timebase>{}(c.b)) << c.label;
        } else {
            EXPECT_NE(content_hash(c.a), content_hash(c.b)) << c.label;
        }
    }
    // Both fields zero feed two 32-bit zeros.
    KEHasher zeros;
    zeros.write_u32(0);
    zeros.write_u32(0);
    EXPECT_EQ(content_hash(Timebase{0, 0}), zeros.finish_u128());
    // Otherwise the reduced numbers as 8-byte words and a sign byte.
    KEHasher reduced;
    // Pins the order and width of what is fed: 2/96000 reduces to 1/48000, then comes 1 for a
    // positive sign. Changing either the layout or the reduction changes the digest and fails
    // here.
    reduced.write_u64(1);
    reduced.write_u64(48000);
    reduced.write_u8(1);
    EXPECT_EQ(content_hash(Timebase{2, 96000}), reduced.finish_u128());
}

// The second member is a duration, not an end. A range of 48000 samples from zero covers one
// second, so 999 ms is inside and 1000 ms, the end itself, is outside, whatever timebase the point
// uses.
TEST(EngineTime, RangeContainsIsHalfOpen) {
    TimeRange range{{0, {1, 48000}}, {48000, {1, 48000}}};
    struct Case {
        Timestamp t;
        bool inside;
    };
    const std::vector<Case> cases = {
        {{0, {1, 1000}}, true},    {{999, {1, 1000}}, true},    {{1000, {1, 1000}}, false},
        {{-1, {1, 48000}}, false}, {{47999, {1, 48000}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(range.contains(c.t), c.inside) << c.t.debug();
    TimeRange mixed{{0, {1, 48000}}, {1, {1, 1}}};
    EXPECT_TRUE(mixed.contains({999999, {1, 1000000}}));
    EXPECT_FALSE(mixed.contains({1000000, {1, 1000000}}));
}

// The timebase with the higher rate wins and is returned with its fields unreduced. On a tie the
// one the method is called on is kept, so 2/96000 against 1/48000 gives back 2/96000; this is why
// the fields are checked one by one.
TEST(EngineTime, HighestResolution) {
    struct Case {
        Timebase a;
        Timebase b;
        Timebase want;
    };
    const std::vector<Case> cases = {
        {{1, 48000}, {1, 44100}, {1, 48000}},
        {{2, 96000}, {1, 48000}, {2, 96000}},
        {{1001, 30000}, {1, 25}, {1001, 30000}},
        {{2, 48000}, {1, 48000}, {1, 48000}},
        {{1, 25}, {1, 25}, {1, 25}},
        {{0, 10}, {1, 48000}, {0, 10}},  // an infinite rate, without a division by zero
    };
    for (const auto& c : cases) {
        Timebase got = c.a.highest_resolution(c.b);
        EXPECT_EQ(got.ticks_per_sample, c.want.ticks_per_sample) << c.a.debug() << " / " << c.b.debug();
        EXPECT_EQ(got.ticks_per_second, c.want.ticks_per_second) << c.a.debug() << " / " << c.b.debug();
    }
}

// Debug text for timestamps is built from the whole sample count: half a sample prints as 0
// samples and also as 0.0 seconds. Play rates drop the decimals when whole and otherwise show two,
// so 1/3 reads 0.33x.
TEST(EngineTime, TextForms) {
    struct Case {
        std::string got;
        std::string want;
    };
    const std::vector<Case> cases = {
        {Timebase{1, 48000}.display(), "48000.000 samples/s"},
        {Timebase{1001, 30000}.display(), "29.970 samples/s"},
        {Timebase{1, 48000}.debug(),
         "Timebase { ticks_per_sample: 1, ticks_per_second: 48000, (sample_rate): 48000.0 }"},
        {Timebase{0, 48000}.display(), "inf samples/s"},
        {Timestamp{72000, {1, 48000}}.display(), "1.500s (48000.000 samples/s)"},
        {Timestamp{48000, {1, 48000}}.debug(),
         "Timestamp { samples: 48000, timebase: Timebase { ticks_per_sample: 1, ticks_per_second: "
         "48000, (sample_rate): 48000.0 }, (seconds): 1.0, (microseconds): 1000000 }"},
        {Timestamp{0.5, {1, 48000}}.debug(),
         "Timestamp { samples: 0, timebase: Timebase { ticks_per_sample: 1, ticks_per_second: "
         "48000, (sample_rate): 48000.0 }, (seconds): 0.0, (microseconds): 0 }"},
        {Timestamp::from_microseconds(-7).debug(),
         "Timestamp { samples: -7, timebase: Timebase { ticks_per_sample: 1, ticks_per_second: "
         "1000000, (sample_rate): 1000000.0 }, (seconds): -7e-6, (microseconds): -7 }"},
        {Ratio(1, 2).debug(), "Ratio(1, 2)"},
        {PlayRate{Ratio(1, 2)}.display(), "0.50x"},
        {PlayRate{Ratio(2, 1)}.display(), "2x"},
        {PlayRate::unity().display(), "1x"},
        {PlayRate::paused().display(), "0x"},
        {PlayRate{Ratio(-2, 1)}.display(), "-2x"},
        {PlayRate{Ratio(1, 3)}.display(), "0.33x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A ratio is stored in lowest terms with the sign on the numerator and a positive denominator, so
// 6/-4 becomes -3/2. INT64_MIN over -1 would be 2^63, one too many for the type, and is held at
// INT64_MAX.
TEST(EngineTime, RatioReduction) {
    struct Case {
        std::int64_t n, d, want_n, want_d;
    };
    const std::vector<Case> cases = {
        {6, -4, -3, 2},
        {0, -5, 0, 1},
        {5, 5, 1, 1},
        {-6, -4, 3, 2},
        {INT64_MIN, 2, INT64_MIN / 2, 1},
        // Outside the checked mode a zero denominator holds at 0/1 (no later division by zero).
        {7, 0, 0, 1},
        {0, 0, 0, 1},
        // An unrepresentable reduction saturates.
        {INT64_MIN, -1, INT64_MAX, 1},
    };
    for (const auto& c : cases) {
        Ratio r(c.n, c.d);
        EXPECT_EQ(r.numerator(), c.want_n) << c.n << "/" << c.d;
        EXPECT_EQ(r.denominator(), c.want_d) << c.n << "/" << c.d;
    }
}

TEST(EngineTime, RatioZeroDenominatorStopsInCheckedMode) {
    // The threadsafe style runs the test binary anew for the child process, so the statement does
    // not start from a copy of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set inside the statement, so it changes the child alone. Set in the parent,
    // it would reach later tests that build ratios with a zero denominator and expect 0/1.
    EXPECT_DEATH(
        {
            setenv("KESTREL_PLAYER_CHECKED", "", 1);
            Ratio(1, 0);
        },
        "Ratio denominator must be non-zero");
    EXPECT_DEATH(
        {
            setenv("KESTREL_PLAYER_CHECKED", "", 1);
            Ratio(INT64_MIN, -1);
        },
        "does not fit a signed 64-bit integer");
}

TEST(EngineTime, PlayRateStrideAndUnity) {
    struct Case {
        std::int64_t n, d;
        std::uint64_t stride;
    };
    // The stride is the magnitude of the rate rounded down, but at least 1: 7/2 gives 3, while 1/2
    // and a paused rate give 1. It is unsigned so that the magnitude of INT64_MIN, 2^63, fits. The
    // ratio 5/0 is held at 0/1 and therefore also strides by 1.
    const std::vector<Case> cases = {
        {1, 2, 1}, {3, 1, 3}, {-3, 1, 3}, {0, 1, 1}, {7, 2, 3}, {INT64_MIN, 1, 1ull << 63}, {5, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ((PlayRate{Ratio(c.n, c.d)}.stride()), c.stride) << c.n << "/" << c.d;
    EXPECT_TRUE(PlayRate{Ratio(2, 2)}.is_unity());
    EXPECT_FALSE(PlayRate::paused().is_unity());
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(TimestampCompareExact, OrdersInstantsTheNanosecondKeyCannotTellApart) {
    const Timebase ns{1, 1'000'000'000u};
    const Timebase k48{1, 48000};
    const Timebase engine{1, 70'560'000u};
    // An hour in, the single-precision key steps by about 0.24 ms.
    const Timestamp hour{3600.0 * 48000.0, k48};
    const Timestamp just_after{254'016'007'056.0, engine};  // 3,600.0001 s
    // The instants are 0.1 ms apart, less than half the key's step at this size, so both round to
    // the same key. This confirms that the exact comparisons below decide something the key
    // cannot.
    EXPECT_EQ(hour.nanosecond_key(), just_after.nanosecond_key());
    EXPECT_EQ(Timestamp::compare_exact(hour, just_after), std::strong_ordering::less);
    EXPECT_EQ(Timestamp::compare_exact(just_after, hour), std::strong_ordering::greater);
    EXPECT_EQ(Timestamp::compare_exact(Timestamp{48000.0, k48}, Timestamp{70'560'000.0, engine}),
              std::strong_ordering::equal);
    // Fractions are compared in long double.
    EXPECT_EQ(Timestamp::compare_exact(Timestamp{0.5, k48}, Timestamp{0.0, k48}),
              std::strong_ordering::greater);

    // The range ends at 3,600.0001 s. A point at 3,600.00005 s is inside although it lies within
    // one key step of the end, and a point exactly at the end is outside.
    const TimeRange range{Timestamp{0.0, engine}, just_after};
    EXPECT_TRUE(range.contains_exact(Timestamp{3'600'000'050'000.0, ns}));
    EXPECT_FALSE(range.contains_exact(Timestamp{3'600'000'100'000.0, ns}));
    EXPECT_TRUE(range.contains_exact(Timestamp{0.0, k48}));
    EXPECT_FALSE(range.contains_exact(Timestamp{-1.0, ns}));
}

TEST(TimeRangeContainsExact, OneTimebaseAnswersAsTheSameInstantsInMixedTimebases) {
    // All three values in one timebase take the short way; the same instants with the point in an
    // equal timebase of other fields take the general one. Both must give the expected answer.
    struct Case {
        Timebase base;
        double start;
        double duration;
        double point;
        bool inside;
    };
    const Timebase k48{1, 48000};
    const Timebase backwards{-1, 48000};
    const Timebase ns{1, 1'000'000'000u};
    // With a negative tick, larger counts are earlier instants: start 480 is -10 ms, duration -480
    // is +10 ms, and 240 at -5 ms falls between. A positive duration there ends before it starts
    // and contains nothing. In the wide case, doubles just below 2^61 are 256 apart, so
    // subtracting 1024 gives a distinct point.
    const Case cases[] = {
        {k48, 480, 480, 480, true},            // at the start
        {k48, 480, 480, 959, true},            // the last sample inside
        {k48, 480, 480, 960, false},           // at the end
        {k48, 480, 480, 479, false},           // before the start
        {k48, -960, 480, -600, true},          // before zero
        {k48, 480, 0, 480, false},             // an empty range
        {k48, 480, -480, 0, false},            // a negative duration
        {backwards, 480, -480, 240, true},     // steps backwards: from 480 down to 0
        {backwards, 480, 480, 720, false},     // steps backwards: nothing before the start
        {k48, 0, 4.0e18, 3.9e18, true},        // counts beyond the width the short way takes
        {ns, 0, 0x1p61, 0x1p61 - 1024, true},  // wide counts in a wide timebase
        {ns, 0, 0x1p61, 0x1p61, false},
        {k48, 480, 480, 600.5, true},  // a fraction of a sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " + " << c.duration << " at " << c.point << " in "
                                          << c.base.ticks_per_sample << "/" << c.base.ticks_per_second);
        const TimeRange range{Timestamp{c.start, c.base}, Timestamp{c.duration, c.base}};
        EXPECT_EQ(range.contains_exact(Timestamp{c.point, c.base}), c.inside);
        // Doubling both fields keeps the rate, so the same count names the same instant while the
        // fields no longer match the range's. The largest value, 2,000,000,000, still fits 32
        // bits.
        const Timebase doubled{2 * c.base.ticks_per_sample, 2 * c.base.ticks_per_second};
        EXPECT_EQ(range.contains_exact(Timestamp{c.point, doubled}), c.inside);
    }
}

}  // namespace
}  // namespace kestrel
