/*
 * Pins the exact JSON text written for timeline formats, channel position lists and split lists,
 * and the checks ChannelSplitList::create makes on its pairs. Formats are built field by field,
 * pushed through json_of and compared as whole strings, so key order, omitted keys and number
 * spelling are all part of what is tested. The split list cases pair an input with the error
 * message it must give, so rewording a message breaks them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"

namespace kestrel {
namespace {

using P = ChannelPosition;

// Accepts whatever has a write_json(Writer&) member. The writer is created anew on each call, so
// no text from an earlier value can leak into the result.
template <class T>
std::string json_of(const T& value) {
    velmora::json::Writer out;
    value.write_json(out);
    return out.take();
}

// Leaving out the last argument leaves sample_format empty, and the expected text then has no
// sample_format key at all rather than a null.
TimelineAudioFormat audio_format(AudioDelivery delivery, std::uint64_t rate, std::uint64_t bits,
                                 std::optional<AudioSampleFormat> format = std::nullopt) {
    TimelineAudioFormat f;
    f.delivery = std::move(delivery);
    f.sample_rate = rate;
    f.bits_per_sample = bits;
    f.sample_format = format;
    return f;
}

TEST(TimelineFormatJson, WrittenForms) {
    // The entries are out of text order here, while the expected JSON lists them as 11, C, L, LFE,
    // so the writer's ordering is tested too. The position with code 11 has no name in the output
    // and appears as its number.
    auto custom = ChannelMixMatrix::create({{P::L, {1.0f, 0.0f, 0.5f}},
                                            {P::C, {0.70710677f}},
                                            {position_from_code(11), {0.25f}},
                                            {P::LFE, {2.0f}}});
    ASSERT_TRUE(custom) << custom.error().message();
    struct Case {
        TimelineFormat format;
        std::string json;
    };
    TimelineFormat audio_only;
    audio_only.audio = audio_format(AudioDelivery::downmix(SoundstageDownmix::Kind::Stereo), 48000, 24);
    TimelineFormat channels;
    channels.audio = audio_format(AudioDelivery::channels(6), 44100, 16, AudioSampleFormat::S16);
    TimelineFormat custom_mix;
    custom_mix.audio = audio_format(AudioDelivery::downmix(SoundstageDownmix::custom(*custom)), 48000, 32,
                                    AudioSampleFormat::F32);
    TimelineFormat video;
    video.video = TimelineVideoFormat{NamedPixelFormat::BGRA, 1920, 1080, {1001, 30000}};
    TimelineFormat planar;
    planar.video = TimelineVideoFormat{NamedPixelFormat::YUV420P, 640, 360, {1, 25}};
    planar.audio = audio_format(AudioDelivery::downmix(SoundstageDownmix::Kind::Surround7_1_2), 96000, 32);
    // Covers two things at once: a missing pixel format drops its key, and a negative step keeps
    // its sign.
    TimelineFormat negative;
    negative.video = TimelineVideoFormat{std::nullopt, 2, 2, {-1, 25}};

    const std::vector<Case> cases = {
        {TimelineFormat{}, "{}"},
        {audio_only, R"({"audio":{"sample_rate":48000,"bits_per_sample":24,"downmix":"stereo"}})"},
        {channels,
         R"({"audio":{"channels":6,"sample_rate":44100,"bits_per_sample":16,"sample_format":"s16"}})"},
        {custom_mix, R"({"audio":{"sample_rate":48000,"bits_per_sample":32,"sample_format":"f32","downmix":)"
                     R"({"custom":{"11":[0.25],"C":[0.70710677],"L":[1.0,0.0,0.5],"LFE":[2.0]}}}})"},
        {video, R"({"video":{"width":1920,"height":1080,"timebase":{"tks_per_smp":1001,"tks_per_sec":30000},)"
                R"("pixel_format":"bgra"}})"},
        {planar, R"({"video":{"width":640,"height":360,"timebase":{"tks_per_smp":1,"tks_per_sec":25}},)"
                 R"("audio":{"sample_rate":96000,"bits_per_sample":32,"downmix":"surround7_1_2"}})"},
        {negative, R"({"video":{"width":2,"height":2,"timebase":{"tks_per_smp":-1,"tks_per_sec":25}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_of(c.format), c.json);

    // Non-finite gains are written as null.
    DownmixRaw raw{
        std::map<std::string, std::vector<float>>{{"R", {std::numeric_limits<float>::infinity()}}}};
    EXPECT_EQ(json_of(raw), R"({"custom":{"R":[null]}})");
}

TEST(TimelineFormatJson, ChannelPositionsAndSplitLists) {
    // An unassigned slot must still be written, as null, because dropping it would move R from
    // index 2 to index 1.
    EXPECT_EQ(json_of(ChannelPositions({P::L, std::nullopt, P::R})), R"(["L",null,"R"])");
    // Inside an array an unnamed position is a bare number, unlike the quoted "11" that the custom
    // downmix uses as an object key.
    EXPECT_EQ(json_of(ChannelPositions({position_from_code(12), P::RTM})), R"([12,"RTM"])");
    EXPECT_EQ(json_of(ChannelPositions()), "[]");
    EXPECT_EQ(json_of(*ChannelSplitList::create({{0, P::L}, {1, P::R}})), R"([[0,"L"],[1,"R"]])");
    EXPECT_EQ(json_of(*ChannelSplitList::create({{3, position_from_code(20)}})), R"([[3,20]])");
    // The true argument selects the indented layout: two spaces a level and one element per line.
    velmora::json::Writer pretty(true);
    ChannelSplitList::create({{0, P::L}})->write_json(pretty);
    EXPECT_EQ(pretty.take(), "[\n  [\n    0,\n    \"L\"\n  ]\n]");
}

TEST(ChannelSplitList, CheckedConstruction) {
    struct Case {
        std::vector<ChannelSplitEntry> entries;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{{0, P::L}, {1, P::R}}, ""},
        {{}, ""},
        {{{0, P::L}, {0, P::R}},
         "input channel index 0 is paired twice; a within-list duplicate is an upmix — the mixer's job, "
         "never the "
         "split list's"},
        {{{0, P::L}, {1, P::L}},
         "output position L is paired twice; two channels onto one position is a sum — the mixer's job, "
         "never the "
         "split list's"},
        {{{32, P::L}}, "input channel index 32 is outside the 32 indexable channels (0–31)"},
        {{{1, position_from_code(40)}, {2, position_from_code(40)}},
         "output position CHANNEL_POSITION_40 is paired twice; two channels onto one position is a sum — the "
         "mixer's "
         "job, never the split list's"},
        // The first failing pair decides: the bound of the second pair comes before the later repeat.
        {{{0, P::L}, {33, P::R}, {0, P::C}},
         "input channel index 33 is outside the 32 indexable channels (0–31)"},
    };
    for (const auto& c : cases) {
        auto list = ChannelSplitList::create(c.entries);
        if (c.message.empty()) {
            ASSERT_TRUE(list);
            // Accepted entries come back unchanged and in the order given.
            EXPECT_EQ(list->entries(), c.entries);
        } else {
            // This assertion has to come before error() is read, since an accepted list has no
            // error to look at.
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error().error_type(), ErrorType::InvalidArgument);
            EXPECT_EQ(list.error().message(), c.message);
        }
    }
    // Checks both sides of the bound through the single-entry overload: 31 is the last index
    // accepted and 32 the first refused.
    EXPECT_TRUE(ChannelSplitList::create(ChannelSplitEntry{31, P::L}));
    EXPECT_EQ(ChannelSplitList::create(ChannelSplitEntry{32, P::L}).error().message(),
              "input channel index 32 is outside the 32 indexable channels (0–31)");
    // The unchecked form keeps allowing repeats.
    EXPECT_TRUE(ChannelSplitList::from_entries({{0, P::L}, {0, P::R}}));
}

}  // namespace
}  // namespace kestrel
