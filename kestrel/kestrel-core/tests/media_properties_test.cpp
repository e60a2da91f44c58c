/*
 * Pins down how media properties compare, print and hash, and how containers and timeline formats
 * build on them. A property pairs an id with either a value or "any", and its equality, range
 * check and digest must agree on which values count as the same. The map tests rely on that
 * digest, adding a seed and a memo that mutation must clear. The timeline tests follow a format
 * from its typed form to the inferred layout and sample format, and on to the raw form with its
 * optional fields.
 */
#include "kestrel/kestrel-core/media_properties.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using Id = PropertyId;
using P = ChannelPosition;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Uses the default hasher, which has seed 0, so the result can be compared with a KEHasher fed by
// hand.
Hash128 content_hash(const Property& p) {
    KEHasher h;
    p.hash(h);
    return h.finish_u128();
}

// The answer has three states: inside, outside, or none. None results when an operand is "any",
// when the ids differ, or when the payload type has no order, so callers must not read it as
// false.
TEST(Property, InRange) {
    struct Case {
        const char* label;
        Property value, min, max;
        std::optional<bool> want;
    };
    auto rate = [](std::uint64_t v) { return Property::of<Id::AudioSampleRate>(v); };
    // The arguments are ticks per sample and ticks per second, so the rate is b / a: (1001, 30000)
    // is about 29.97. Ranges follow the rate, not the tick length, which is why (1, 24) serves as
    // the minimum and (1, 30) as the maximum.
    auto fps = [](std::int32_t a, std::uint32_t b) {
        return Property::of<Id::VideoFrameRate>(Timebase{a, b});
    };
    // Compared as a pair, first number first, not as a ratio. (4, 3) lies below (4, 5) because the
    // first numbers tie and 3 < 5, although 4/3 is more than 4/5. Likewise (1, 8) is below (1, 9).
    auto par = [](std::uint32_t a, std::uint32_t b) {
        return Property::of<Id::VideoPixelAspectRatio>(PixelAspectRatio{a, b});
    };
    // Even 2x2 between 1x1 and 3x3 gives no answer, so sizes cannot be limited through this check.
    auto dims = [](std::uint32_t w, std::uint32_t h) {
        return Property::of<Id::VideoDimensions>(Dimensions{w, h});
    };
    // Durations are compared as instants across timebases: 24000 samples at 48000 per second is
    // 0.5 s, exactly the 500 ms maximum, and one sample more falls outside.
    auto dur = [](double s, Timebase tb) { return Property::of<Id::AudioDuration>(Timestamp{s, tb}); };
    const std::vector<Case> cases = {
        {"rate inside", rate(44100), rate(8000), rate(48000), true},
        {"rate above", rate(96000), rate(8000), rate(48000), false},
        {"rate at bounds", rate(8000), rate(8000), rate(8000), true},
        {"min any", rate(44100), Property::any(Id::AudioSampleRate), rate(48000), std::nullopt},
        {"value any", Property::any(Id::AudioSampleRate), rate(1), rate(2), std::nullopt},
        {"ids differ", rate(44100), Property::of<Id::AudioChannels>(1), rate(48000), std::nullopt},
        {"max id differs", rate(44100), rate(1), Property::of<Id::AudioChannels>(9), std::nullopt},
        {"ntsc between 24 and 30", fps(1001, 30000), fps(1, 24), fps(1, 30), true},
        {"30 above 29.97", fps(1, 30), fps(1, 24), fps(1001, 30000), false},
        {"equal rates by cross-multiplication", fps(1, 25), fps(2, 50), fps(2, 50), true},
        {"aspect pair order", par(4, 3), par(1, 9), par(4, 5), true},
        {"aspect below", par(1, 8), par(1, 9), par(4, 5), false},
        {"dimensions have no order", dims(2, 2), dims(1, 1), dims(3, 3), std::nullopt},
        {"durations by instant", dur(24000, {1, 48000}), dur(0, {1, 1000}), dur(500, {1, 1000}), true},
        {"duration past max", dur(24001, {1, 48000}), dur(0, {1, 1000}), dur(500, {1, 1000}), false},
        {"void", Property::of<Id::Void>({}), Property::of<Id::Void>({}), Property::of<Id::Void>({}), true},
        {"uri has no order", Property::of<Id::Uri>("b"), Property::of<Id::Uri>("a"),
         Property::of<Id::Uri>("c"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Property::in_range(c.value, c.min, c.max), c.want) << c.label;
}

TEST(Property, DisplayForms) {
    struct Case {
        Property p;
        std::string want;
    };
    // The payload is wrapped in one pair of parentheses, so a tuple or the void value shows two.
    // Empty channel slots print as an underscore, whole floats keep their ".0", quotes in text are
    // escaped, and matrix rows of unequal length are printed without padding.
    const std::vector<Case> cases = {
        {Property::of<Id::AudioSampleRate>(48000), "AudioSampleRate:(48000)"},
        {Property::any(Id::AudioSampleRate), "AudioSampleRate:(ANY)"},
        {Property::any(Id::AudioChannels), "AudioChannels:(ANY)"},
        {Property::of<Id::Void>({}), "Void:(())"},
        {Property::of<Id::AudioChannelPacking>(AudioChannelPacking::Planar), "AudioChannelPacking:(Planar)"},
        {Property::of<Id::AudioSampleFormat>(AudioSampleFormat::F32), "AudioSampleFormat:(F32)"},
        {Property::of<Id::VideoScaling>(ScalingMode::Stretch), "VideoScaling:(Stretch)"},
        {Property::of<Id::AudioChannelPositions>(ChannelPositions({P::L, std::nullopt, P::C})),
         "AudioChannelPositions:([L, _, C])"},
        {Property::of<Id::VideoDimensions>(Dimensions{1920, 1080}),
         "VideoDimensions:(Dimensions { w: 1920, h: 1080 })"},
        {Property::of<Id::VideoPixelAspectRatio>(PixelAspectRatio{4, 3}), "VideoPixelAspectRatio:((4, 3))"},
        {Property::of<Id::Uri>("file:///a \"b\".mov"), "Uri:(\"file:///a \\\"b\\\".mov\")"},
        {Property::of<Id::VideoPixelFormat>(NamedPixelFormat::NV12), "VideoPixelFormat:(NV12)"},
        {Property::of<Id::AudioMixMatrix>(*LaneMixMatrix::create({{1}, {0, 1}})),
         "AudioMixMatrix:([[1.0], [0.0, 1.0]])"},
        {Property::of<Id::VideoPosition2D>(Vec2f32{1.0f, -0.5f}), "VideoPosition2D:(Vec2f32(1.0, -0.5))"},
        {Property::of<Id::AudioCodec>(FourCC::from("aac ")), "AudioCodec:(\"aac \")"},
        {Property::of<Id::VideoTimebase>(Timebase{1, 25}),
         "VideoTimebase:(Timebase { ticks_per_sample: 1, ticks_per_second: 25, (sample_rate): 25.0 })"},
        {Property::of<Id::Domain>(
             InterfaceId{"IHostHeapAllocatorDomain", uuid_literal("4748a224-8f7e-4af4-96f6-c721829664a4")}),
         "Domain:(InterfaceId { name: \"IHostHeapAllocatorDomain\", uuid: "
         "4748a224-8f7e-4af4-96f6-c721829664a4 })"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.p.display(), c.want);
    EXPECT_EQ(display(Id::VideoTransform2D), "VideoTransform2D");
}

// Holds equality and hashing to the same rule. One second is 1000 ticks of 1/1000 or 48000 of
// 1/48000, and 1/25 equals 2/50, so hashing the fields as they stand would break it. For
// positions, NaN equals NaN whatever its sign, and -0.0 equals 0.0.
TEST(Property, EqualPropertiesHashAlike) {
    struct Case {
        const char* label;
        Property a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same instant, other timebase", Property::of<Id::AudioDuration>(Timestamp{1000, {1, 1000}}),
         Property::of<Id::AudioDuration>(Timestamp{48000, {1, 48000}}), true},
        {"same rate", Property::of<Id::VideoFrameRate>(Timebase{1, 25}),
         Property::of<Id::VideoFrameRate>(Timebase{2, 50}), true},
        {"NaN and -0.0 positions", Property::of<Id::VideoPosition2D>(Vec2f32{kNaN, -0.0f}),
         Property::of<Id::VideoPosition2D>(Vec2f32{-kNaN, 0.0f}), true},
        {"transforms", Property::of<Id::VideoTransform2D>(Mat3f32{}),
         Property::of<Id::VideoTransform2D>(Mat3f32{}), true},
        {"both any", Property::any(Id::Uri), Property::any(Id::Uri), true},
        {"any vs value", Property::any(Id::AudioChannels), Property::of<Id::AudioChannels>(0), false},
        {"same payload, other id", Property::of<Id::AudioChannels>(2), Property::of<Id::AudioStreamCount>(2),
         false},
        {"different rates", Property::of<Id::AudioSampleRate>(44100),
         Property::of<Id::AudioSampleRate>(48000), false},
        {"different formats", Property::of<Id::VideoPixelFormat>(NamedPixelFormat::RGBA),
         Property::of<Id::VideoPixelFormat>(NamedPixelFormat::BGRA), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.label;
        if (c.equal) {
            EXPECT_EQ(content_hash(c.a), content_hash(c.b)) << c.label;
        } else {
            // Unequal values could collide in principle; these fixed inputs must not. The presence
            // word separates "any" from a channel count of 0, and the variant index separates
            // equal payloads under different ids.
            EXPECT_NE(content_hash(c.a), content_hash(c.b)) << c.label;
        }
    }
    // The encoding: variant index, presence word, value.
    KEHasher rate;
    // The 9 is the index of AudioSampleRate, so moving that id among the variants changes its
    // digests and fails here.
    rate.write_u64(9);
    rate.write_u64(1);
    rate.write_u64(48000);
    EXPECT_EQ(content_hash(Property::of<Id::AudioSampleRate>(48000)), rate.finish_u128());
    KEHasher any;
    any.write_u64(9);
    // For "any" the encoding ends at a zero presence word; no value follows.
    any.write_u64(0);
    EXPECT_EQ(content_hash(Property::any(Id::AudioSampleRate)), any.finish_u128());
}

TEST(PropertiesMap, IteratesInIdOrder) {
    PropertiesMap map;
    map.insert(Property::of<Id::VideoPixelFormat>(NamedPixelFormat::RGBA));
    map.insert(Property::of<Id::AudioSampleRate>(48000));
    map.insert(Property::of<Id::Void>({}));
    std::vector<Id> ids;
    // The map is consumed here and not used again. The inserts ran in the reverse of the expected
    // order, so a container keeping insertion order would fail.
    for (auto& [id, property] : std::move(map).into_pairs()) {
        EXPECT_EQ(property.get_id(), id);
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<Id>{Id::Void, Id::AudioSampleRate, Id::VideoPixelFormat}));
}

TEST(PropertiesMap, ContentHashIsMemoizedAndInvalidatedByMutation) {
    PropertiesMap map;
    map.insert(Property::of<Id::AudioSampleRate>(48000));
    Hash128 first = map.content_hash();
    EXPECT_EQ(map.content_hash(), first);

    KEHasher expected = KEHasher::with_seed(PropertiesMap::kHashSeed);
    // The map writes the key and then lets the property hash itself, which writes its id again.
    // The words fed after the seed are therefore 9, 9, 1, 48000.
    expected.write_u64(9);
    Property::of<Id::AudioSampleRate>(48000).hash(expected);
    EXPECT_EQ(first, expected.finish_u128());

    // The assignment goes through a reference, after get_object_mut has returned, yet the memoized
    // digest must not survive it.
    map.get_object_mut().at(Id::AudioSampleRate) = Property::of<Id::AudioSampleRate>(44100);
    Hash128 second = map.content_hash();
    EXPECT_NE(second, first);

    // Built directly with the final value, this map must match the mutated one: the digest depends
    // on content, not on history.
    PropertiesMap same;
    same.insert(Property::of<Id::AudioSampleRate>(44100));
    EXPECT_EQ(same.content_hash(), second);
    EXPECT_EQ(same, map);

    PropertiesMap copy = map;
    EXPECT_EQ(copy.content_hash(), second);
    // Changing the copy must clear the copy's memo alone; the source keeps both its content and
    // its digest.
    copy.insert(Property::of<Id::AudioChannels>(2));
    EXPECT_NE(copy.content_hash(), second);
    EXPECT_EQ(map.content_hash(), second);
}

TEST(AvailablePropertyValues, ValuesKeepInsertionOrderOnce) {
    auto values = AvailablePropertyValues::values({Property::of<Id::AudioSampleRate>(48000),
                                                   Property::of<Id::AudioSampleRate>(44100),
                                                   Property::of<Id::AudioSampleRate>(48000)});
    // Fatal checks, because the indexing below would run out of bounds on a shorter list.
    ASSERT_EQ(values.kind(), AvailablePropertyValues::Kind::Values);
    ASSERT_EQ(values.listed_values().size(), 2u);
    EXPECT_EQ(values.listed_values()[1], Property::of<Id::AudioSampleRate>(44100));
    // add_value reports whether the list grew: false for a value already present, true for a new
    // one.
    EXPECT_FALSE(values.add_value(Property::of<Id::AudioSampleRate>(44100)));
    EXPECT_TRUE(values.add_value(Property::of<Id::AudioSampleRate>(96000)));
    auto range = AvailablePropertyValues::range(Property::of<Id::AudioSampleRate>(1),
                                                Property::of<Id::AudioSampleRate>(9));
    EXPECT_EQ(*range.range_max(), Property::of<Id::AudioSampleRate>(9));
    // The bounds are returned as pointers, null when there is no range, so the dereference above
    // is valid only for the range kind.
    EXPECT_EQ(AvailablePropertyValues::any().range_min(), nullptr);
}

TEST(TimelineFormat, AudioAndVideoFormats) {
    // With no explicit sample format, 16 bits implies S16. The raw form below leaves that field
    // empty, so the inferred format is not written out as if it had been chosen.
    TimelineAudioFormat two{AudioDelivery::channels(2), 48000, 16, std::nullopt};
    EXPECT_EQ(two.get_sample_format(), AudioSampleFormat::S16);
    EXPECT_EQ(two.get_channel_count(), 2u);
    EXPECT_EQ(two.get_delivery_positions()->debug(), "[L, R]");
    TimelineAudioFormatRaw raw = two.to_raw();
    EXPECT_EQ(raw.channels, std::optional<std::uint64_t>(2));
    EXPECT_FALSE(raw.sample_format.has_value());
    EXPECT_FALSE(raw.downmix.has_value());
    EXPECT_EQ(raw.sample_rate, 48000u);
    EXPECT_EQ(raw.bits_per_sample, 16u);

    // An explicit format takes precedence over the bit depth. It matters here because 24 bits
    // alone implies no format and gives an error, as the last table case shows.
    TimelineAudioFormat stereo{AudioDelivery::downmix(SoundstageDownmix::Kind::Stereo), 48000, 24,
                               AudioSampleFormat::S32};
    TimelineAudioFormatRaw sraw = stereo.to_raw();
    // The raw form fills either channels or downmix according to the delivery, not both.
    EXPECT_FALSE(sraw.channels.has_value());
    ASSERT_TRUE(sraw.downmix.has_value());
    EXPECT_EQ(std::get<std::string>(sraw.downmix->value), "stereo");
    EXPECT_EQ(sraw.sample_format, std::optional<std::string>("s32"));
    EXPECT_EQ(stereo.get_sample_format(), AudioSampleFormat::S32);
    EXPECT_EQ(stereo.delivery.debug(), "Downmix(Stereo)");
    EXPECT_EQ(two.delivery.debug(), "Channels(2)");

    struct Case {
        TimelineAudioFormat format;
        std::uint64_t channels;
        std::string positions;  // or the error message
        std::string sample_format;
    };
    // Each row's length reaches up to its channel's slot: C has its 1 at index 2, and code 12 at
    // index 11. The result is 3 channels spread over 12 position slots, the unused ones left
    // empty.
    auto custom = SoundstageDownmix::custom(*ChannelMixMatrix::create(
        {{P::L, {1}}, {P::C, {0, 0, 1}}, {position_from_code(12), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}));
    const std::vector<Case> cases = {
        {{AudioDelivery::channels(6), 48000, 8, std::nullopt}, 6, "[L, R, C, LFE, LS, RS]", "U8"},
        {{AudioDelivery::channels(1), 48000, 32, std::nullopt}, 1, "[L]", "F32"},
        {{AudioDelivery::channels(0), 48000, 32, std::nullopt},
         0,
         "cannot infer a default channel layout for 0 channels (must be 1–32)",
         "F32"},
        {{AudioDelivery::downmix(SoundstageDownmix::Kind::Mono), 44100, 16, std::nullopt},
         1,
         "[_, _, C]",
         "S16"},
        {{AudioDelivery::downmix(SoundstageDownmix::Kind::Surround7_1_2), 48000, 32, std::nullopt},
         10,
         "[L, R, C, LFE, LS, RS, LRS, RRS, LTM, RTM]",
         "F32"},
        {{AudioDelivery::downmix(custom), 48000, 24, std::nullopt},
         3,
         "[L, _, C, _, _, _, _, _, _, _, _, CHANNEL_POSITION_12]",
         "a timeline audio format of 24 bits per sample names no sample format; only 8, 16 and 32 bits "
         "imply one"},
    };
    // The count and the position list are separate answers. Mono has 1 channel but three slots,
    // with C in the third, and 0 channels is a valid count although its layout is an error.
    for (const auto& c : cases) {
        EXPECT_EQ(c.format.get_channel_count(), c.channels);
        auto positions = c.format.get_delivery_positions();
        // Printing the value or the error message lets one column of the table cover success and
        // failure.
        EXPECT_EQ(positions ? positions->debug() : positions.error().message(), c.positions);
        auto format = c.format.get_sample_format();
        EXPECT_EQ(format ? std::string(debug(*format)) : format.error().message(), c.sample_format);
    }

    // A custom downmix's raw rows are keyed by position name (or code), in text order.
    auto craw = TimelineAudioFormat{AudioDelivery::downmix(custom), 48000, 32, std::nullopt}.to_raw();
    ASSERT_TRUE(craw.downmix.has_value());
    // Asks for the map alternative; a named downmix such as "stereo" holds a string instead, and
    // std::get would throw. Text order puts "12" before the letters, though the rows were given as
    // L, C, 12.
    const auto& rows = std::get<std::map<std::string, std::vector<float>>>(craw.downmix->value);
    std::vector<std::string> keys;
    for (const auto& [k, v] : rows) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"12", "C", "L"}));
    EXPECT_EQ(rows.at("C"), (std::vector<float>{0, 0, 1}));

    struct VideoCase {
        std::optional<PixelFormat> format;
        std::optional<std::string> raw;
    };
    // Only some pixel formats have a raw name. YUV420P, a custom format (even one made from the
    // RGBA definition) and no format at all give an empty field, so the raw form cannot tell these
    // apart.
    const std::vector<VideoCase> video_cases = {
        {NamedPixelFormat::RGB24, "rgb24"},
        {NamedPixelFormat::BGRZ, "bgrz"},
        {NamedPixelFormat::YUV420P, std::nullopt},
        {PixelFormat::custom(PixelFormat(NamedPixelFormat::RGBA).to_pixel_format_definition()), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : video_cases) {
        TimelineVideoFormatRaw vraw = TimelineVideoFormat{c.format, 1920, 1080, {1, 25}}.to_raw();
        EXPECT_EQ(vraw.pixel_format, c.raw);
        EXPECT_EQ(vraw.width, 1920u);
        EXPECT_EQ(vraw.height, 1080u);
    }
}

// A query answers only when the format carries that medium, and this audio-only format gives
// nothing for metadata. The result is a variant, so a caller checks for presence before taking the
// alternative it asked for.
TEST(TimelineFormat, QueryMediaFormat) {
    TimelineFormat audio_only;
    audio_only.audio = TimelineAudioFormat{};
    EXPECT_FALSE(audio_only.query_media_format(MediaType::Video).has_value());
    EXPECT_FALSE(audio_only.query_media_format(MediaType::Metadata).has_value());
    auto audio = audio_only.query_media_format(MediaType::Audio);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(std::get<TimelineAudioFormat>(*audio), *audio_only.audio);

    // Starts as a copy with audio set, so the video query has to choose between two filled halves.
    TimelineFormat both = audio_only;
    both.video = TimelineVideoFormat{NamedPixelFormat::NV12, 640, 480, {1, 25}};
    auto video = both.query_media_format(MediaType::Video);
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(std::get<TimelineVideoFormat>(*video).width, 640u);
    EXPECT_FALSE(TimelineFormat{}.query_media_format(MediaType::Audio).has_value());
}

}  // namespace
}  // namespace kestrel
