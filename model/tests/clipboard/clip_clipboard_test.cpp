/*
 * Checks the clip clipboard along its whole path: `copy` turns chosen clips of a session into a
 * bundle of detached clips with relative lanes and starts, and `plan` turns such a bundle plus a
 * target into clips with absolute tracks and times. `convert`, tested first, supplies the rounding
 * and the upper limit that the expected values of the rate-changing plans follow. Accepted results
 * are checked in bundle order, so sorting is part of what is tested. The refusal tests run tables
 * of cases against one shared session, and several rows break two rules at once to pin which check
 * comes first.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/clipboard/clipboard.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/clipboard/clipboard_fixture.hpp"

namespace velmora::clipboard {
namespace {

using namespace testing;

// Just the part of a planned clip that says where it lands. The defaulted comparison goes member
// by member, which lets a whole plan be compared as one vector.
struct Landing {
    TrackId track;
    std::uint64_t start;
    std::uint64_t duration;
    friend bool operator==(const Landing&, const Landing&) = default;
};

// Keeps the order of the plan, so comparing the result with a literal list also fails when the
// right clips come out in the wrong order.
std::vector<Landing> landings(const std::vector<PlannedClip>& planned) {
    std::vector<Landing> out;
    for (const PlannedClip& p : planned)
        out.push_back({p.track, p.clip.timeline.start.value, p.clip.timeline.duration.value});
    return out;
}

TEST(ConvertTest, RoundsHalfUpAndHoldsAtTheTop) {
    struct Case {
        std::uint64_t x;
        std::uint32_t from;
        std::uint32_t to;
        std::uint64_t want;
    };
    // With equal rates this value must come back exactly. From 44100 to 48000 the true result is
    // about 1.088 times larger than 64 bits can hold, so a wrapped product would show up as a
    // smaller number.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // The list type is spelled out because nested braces alone give the compiler nothing to deduce
    // `Case` from. The row with a `from` rate of 0 expects 0, so `convert` must not divide by it.
    for (const Case& c : std::initializer_list<Case>{
             {48000, 48000, 44100, 44100},
             {1, 48000, 44100, 1},  // 0.91875 rounds up
             {1, 2, 1, 1},          // exactly one half rounds up
             {1, 3, 1, 0},          // a third rounds down
             {3, 960, 480, 2},      // 1.5 rounds up
             {5, 960, 480, 3},
             {7, 48000, 48000, 7},
             {top, 48000, 48000, top},
             {top, 44100, 48000, top},  // beyond 64 bits holds at the top
             {123, 0, 48000, 0},
         }) {
        EXPECT_EQ(convert(c.x, c.from, c.to), c.want) << c.x << " from " << c.from << " to " << c.to;
    }
}

TEST(ClipCopyTest, OrdersByLaneThenStartAndCountsFromTheTopAndTheEarliest) {
    // Track order position 1 (20) at 96000, position 3 (40) at 48000.
    const Session s =
        lanes().clip(20, media_clip(1, 96000, 1000)).clip(40, media_clip(2, 48000, 500)).build();
    // The pairs are given bottom track first, so the order expected below can only come from
    // sorting.
    const auto bundle = ClipClipboard::copy(std::vector<ClipRef>{{40, 2}, {20, 1}}, s);
    ASSERT_TRUE(bundle.has_value());
    // Must stop the test on failure, since the lines below index both items.
    ASSERT_EQ(bundle->items.size(), 2u);
    EXPECT_EQ(bundle->source_rate, 48000u);
    EXPECT_EQ(bundle->items[0].lane_offset, 0u);
    // The earliest chosen start, 48000, becomes the origin: 96000 - 48000 = 48000 here, and 0 for
    // the clip on track 40.
    EXPECT_EQ(bundle->items[0].start_offset, Samples{48000});
    // Lanes count positions in the track order, not chosen tracks: position 3 - position 1 = 2,
    // although nothing was taken from the track between them.
    EXPECT_EQ(bundle->items[1].lane_offset, 2u);
    EXPECT_EQ(bundle->items[1].start_offset, Samples{0});
}

TEST(ClipCopyTest, DetachesEachClipFromItsSession) {
    Clip c = media_clip(1, 96000, 1000, 250);
    c.name = "take 3";
    const Session s = lanes().clip(20, c).build();
    const auto bundle = ClipClipboard::copy(std::vector<ClipRef>{{20, 1}}, s);
    ASSERT_TRUE(bundle.has_value());
    const DetachedClip& item = bundle->items.at(0);
    // Clip and asset ids mean something only inside one session, so both are zeroed in the bundle.
    // The name, the duration and the offset into the source survive.
    EXPECT_EQ(item.clip.id, 0u);
    EXPECT_EQ(item.clip.name, "take 3");
    // The start goes to 0 because the position now lives in `start_offset`. Leaving 96000 here
    // would state it twice.
    EXPECT_EQ(item.clip.timeline, (TimelineSegment{Samples{0}, Samples{1000}}));
    ASSERT_NE(item.clip.media(), nullptr);
    EXPECT_EQ(item.clip.media()->asset, 0u);
    EXPECT_EQ(item.clip.media()->source.offset, 250u);
    // Stands in for the zeroed asset id: the description of the media travels beside the clip.
    EXPECT_EQ(item.media, profile());
}

TEST(ClipCopyTest, SortsEqualLanesByStartThenIdAndTakesSlotClipsWithTheirOwnStart) {
    // The slot clip (id 3) starts at 100, before both arranged clips of its track.
    const Session s = lanes()
                          .scene("intro", 0)
                          .clip(30, event_clip(5, 2000, 100))
                          .clip(30, event_clip(4, 3000, 100))
                          .slot(30, 0, event_clip(3, 100, 50))
                          .clip(10, generated_clip(9, 5000, 10))
                          .build();
    // The slot clip is the earliest at 100, so it sets the origin for all four: 5000 gives 4900,
    // 2000 gives 1900 and 3000 gives 2900. Track 10 still comes first despite having the latest
    // start, since the lane outranks the start.
    const auto bundle = ClipClipboard::copy(std::vector<ClipRef>{{30, 4}, {30, 5}, {30, 3}, {10, 9}}, s);
    ASSERT_TRUE(bundle.has_value());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    for (const DetachedClip& item : bundle->items)
        got.emplace_back(item.lane_offset, item.start_offset.value);
    EXPECT_EQ(
        got, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 4900}, {2, 0}, {2, 1900}, {2, 2900}}));
    // A duration of 50 identifies this item as the slot clip, because the ids are gone by now.
    EXPECT_EQ(bundle->items[1].clip.timeline.duration, Samples{50});
    // An event clip has no media, so the field stays empty rather than holding a default profile.
    EXPECT_EQ(bundle->items[1].media, std::nullopt);
}

TEST(ClipCopyTest, RefusesWithTheFirstFailingCheck) {
    Clip bound = media_clip(2, 0, 100);
    // One default binding is enough to make the clip impossible to carry.
    bound.bindings.push_back(automation::Binding{});
    Clip lost = media_clip(3, 200, 100);
    // Points the clip at an asset the session does not hold, while the clip itself can still be
    // found on its track.
    std::get<MediaClip>(lost.content).asset = 99;
    const Session s = lanes()
                          .clip(10, media_clip(1, 0, 100))
                          .clip(20, bound)
                          .clip(40, lost)
                          .clip(50, media_clip(4, 0, 0))  // an older document's clip of no duration
                          .with([](Session& x) {
                              // A track record the order does not name.
                              Track loose;
                              loose.id = 70;
                              loose.clips.push_back(media_clip(5, 0, 100));
                              x.tracks.emplace(70, loose);
                          })
                          .build();
    struct Case {
        std::string name;
        std::vector<ClipRef> pairs;
        ClipboardRefusal want;
    };
    // One pair over the limit, and each names a track that does not exist. Looking any pair up
    // would give Missing, so TooLarge proves that the count is checked first.
    const std::vector<ClipRef> too_many(MAX_CLIPBOARD_ITEMS + 1, ClipRef{99, 99});
    // The last two rows hold the same two bad clips in opposite order. The refusal follows the
    // first pair given, not the first track, so the checks must run before any sorting.
    for (const Case& c : std::initializer_list<Case>{
             {"nothing", {}, ClipboardRefusal::NothingSelected},
             {"more than the most, before looking", too_many, ClipboardRefusal::TooLarge},
             {"a missing track", {{10, 1}, {99, 1}}, ClipboardRefusal::Missing},
             {"a clip its track lacks", {{20, 1}}, ClipboardRefusal::Missing},
             {"a clip with bindings", {{10, 1}, {20, 2}}, ClipboardRefusal::CannotCarry},
             {"a clip of no duration", {{50, 4}}, ClipboardRefusal::CannotCarry},
             {"a media clip whose asset is gone", {{40, 3}}, ClipboardRefusal::Missing},
             {"a track outside the order", {{70, 5}}, ClipboardRefusal::Missing},
             {"source order decides: bindings first", {{20, 2}, {40, 3}}, ClipboardRefusal::CannotCarry},
             {"source order decides: asset first", {{40, 3}, {20, 2}}, ClipboardRefusal::Missing},
         }) {
        const auto got = ClipClipboard::copy(c.pairs, s);
        // Ends the test at the first accepted case, because `error()` may be read only from a
        // refusal.
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
}

TEST(ClipPlanTest, PastedAtItsOwnOriginLandsWhereItWasCopied) {
    const Session s = lanes()
                          .scene("intro", 0)
                          .clip(20, media_clip(1, 96000, 1000))
                          .clip(30, event_clip(2, 50000, 700))
                          .clip(40, media_clip(3, 48000, 500, 12))
                          .build();
    const auto bundle = ClipClipboard::copy(std::vector<ClipRef>{{40, 3}, {20, 1}, {30, 2}}, s);
    ASSERT_TRUE(bundle.has_value());
    // Track 20 is the topmost lane copied and 48000 the earliest start, so the offsets must add
    // back to the original places: 48000 + 48000 = 96000 on track 20 and 48000 + 2000 = 50000 on
    // track 30.
    const auto planned = ClipClipboard::plan(*bundle, arrangement(20, 48000), s);
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(landings(*planned),
              (std::vector<Landing>{{20, 96000, 1000}, {30, 50000, 700}, {40, 48000, 500}}));
    for (const PlannedClip& p : *planned) {
        EXPECT_EQ(p.clip.id, 0u);
        // Planned clips carry id 0, so the original is found through its track, which holds one
        // clip each here.
        const Clip* original = s.track(p.track)->clip(p.track == 20 ? 1 : p.track == 30 ? 2 : 3);
        // Reads as "equal exactly when not media": the event clip must come back unchanged, while
        // a media clip must differ from its original.
        EXPECT_EQ(p.clip.content == original->content, p.clip.media() == nullptr)
            << "media clips differ by their asset only";
        EXPECT_EQ(p.clip.window(), original->window());
        EXPECT_EQ(p.media.has_value(), p.clip.media() != nullptr);
    }
}

TEST(ClipPlanTest, ConvertsOffsetsDurationsAndMediaWindowsToTheSessionRate) {
    ClipBundle bundle;
    // Differs from the session rate of 44100 set below, so every sample count in the bundle needs
    // converting.
    bundle.source_rate = 48000;
    DetachedClip late;
    late.lane_offset = 0;
    late.start_offset = Samples{48000};
    late.clip = media_clip(0, 0, 96000, 4800);
    std::get<MediaClip>(late.clip.content).asset = 0;
    std::get<MediaClip>(late.clip.content).source.unconverted_rate = 48000;
    late.media = profile();
    DetachedClip tiny;
    tiny.lane_offset = 1;
    // One sample at 48000 is 0.91875 at 44100 and rounds to 1.
    tiny.clip = generated_clip(0, 0, 1);
    bundle.items = {late, tiny};

    // Not const, since the rate is changed between the two plans. The bundle stays the same for
    // both.
    Session s = lanes().build();
    s.sample_rate = 44100;
    const auto planned = ClipClipboard::plan(bundle, arrangement(10, 1000), s);
    ASSERT_TRUE(planned.has_value());
    // The offset is converted, the target start is not: 48000 becomes 44100 and is then added to
    // 1000, which already counts in session samples.
    EXPECT_EQ(landings(*planned), (std::vector<Landing>{{10, 1000 + 44100, 88200}, {20, 1000, 1}}));
    const MediaClip* m = planned->at(0).clip.media();
    ASSERT_NE(m, nullptr);
    // The window scales with the clip, 4800 to 4410 and 96000 to 88200, and the unconverted rate
    // is cleared.
    EXPECT_EQ(m->source, (SourceSegment{4410, 88200, std::nullopt}));

    // At equal rates the window is left as it came.
    s.sample_rate = 48000;
    const auto same = ClipClipboard::plan(bundle, arrangement(10, 0), s);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->at(0).clip.media()->source, (SourceSegment{4800, 96000, 48000}));
}

TEST(ClipPlanTest, KeepsAtLeastOneSampleAndHoldsAtTheEndOfTime) {
    ClipBundle bundle;
    bundle.source_rate = 192000;
    DetachedClip item;
    // At a quarter of the rate this is 2^62 - 0.25, which rounds to 2^62. The target start of 5 is
    // added after that.
    item.start_offset = Samples{std::numeric_limits<std::uint64_t>::max()};
    item.clip = media_clip(0, 0, 1, 0);
    std::get<MediaClip>(item.clip.content).source.duration = 1;
    item.media = profile();
    bundle.items = {item};
    const Session s = lanes().build();  // 48000 Hz: a duration of 1 becomes 0.25, then 1
    const auto planned = ClipClipboard::plan(bundle, arrangement(10, 5), s);
    ASSERT_TRUE(planned.has_value());
    const Clip& c = planned->at(0).clip;
    EXPECT_EQ(c.timeline.start.value, (std::uint64_t{1} << 62) + 5);
    EXPECT_EQ(c.timeline.duration, Samples{1});
    // The source window has the same lower limit of one sample as the timeline.
    EXPECT_EQ(c.media()->source.duration, 1u);

    // With equal rates the offset stays at the 64-bit maximum, so adding 5 would wrap round to 4.
    // The start must hold at the maximum instead.
    bundle.source_rate = 48000;
    const auto held = ClipClipboard::plan(bundle, arrangement(10, 5), s);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->at(0).clip.timeline.start.value, std::numeric_limits<std::uint64_t>::max());
}

TEST(ClipPlanTest, RefusesTheWholePasteAtTheFirstFailingCheck) {
    const Session s = lanes()
                          .with([](Session& x) {
                              // 80 is in the order, but has no record.
                              x.track_order.push_back(80);
                          })
                          .build();
    // Builds an item as `copy` would leave it, with asset 0. Media is a separate choice from the
    // kind of clip, so that rows can pair them wrongly.
    auto item = [](std::uint64_t lane, Clip c, bool with_media) {
        DetachedClip d;
        d.lane_offset = lane;
        d.clip = std::move(c);
        if (auto* m = std::get_if<MediaClip>(&d.clip.content)) m->asset = 0;
        if (with_media) d.media = profile();
        return d;
    };
    auto at_locator = [&](std::string locator) {
        DetachedClip d = item(0, media_clip(0, 0, 10), true);
        // Valid because the item was built with media. Only the locator differs from an item that
        // is accepted.
        d.media->locator = std::move(locator);
        return d;
    };
    auto bundle = [](std::vector<DetachedClip> items, std::uint32_t rate = 48000) {
        return ClipBundle{rate, std::move(items)};
    };
    const DetachedClip audio = item(0, media_clip(0, 0, 10), true);
    struct Case {
        std::string name;
        ClipBundle bundle;
        PasteTarget target;
        ClipboardRefusal want;
    };
    // The overflowing row targets track 20 on purpose: position 1 plus the 64-bit maximum wraps to
    // 0, which is track 10, a lane that takes audio, so a wrapped sum would be accepted. The NUL
    // row passes its length of 8, as the string would otherwise end at "/a.wav" and lose the NUL
    // under test.
    for (const Case& c : std::initializer_list<Case>{
             {"a note target", bundle({audio}), into_notes(30, 1, 0), ClipboardRefusal::WrongTarget},
             {"rate 0", bundle({audio}, 0), arrangement(10, 0), ClipboardRefusal::Malformed},
             {"no items", bundle({}), arrangement(10, 0), ClipboardRefusal::Malformed},
             {"more than the most", bundle(std::vector<DetachedClip>(MAX_CLIPBOARD_ITEMS + 1, audio)),
              arrangement(10, 0), ClipboardRefusal::Malformed},
             {"a target outside the order", bundle({audio}), arrangement(99, 0), ClipboardRefusal::NoLane},
             {"a lane beyond the last track", bundle({audio, item(3, media_clip(0, 0, 10), true)}),
              arrangement(50, 0), ClipboardRefusal::NoLane},
             {"a lane offset that overflows",
              bundle({item(std::numeric_limits<std::uint64_t>::max(), media_clip(0, 0, 10), true)}),
              arrangement(20, 0), ClipboardRefusal::NoLane},
             {"a lane whose track has no record", bundle({item(1, media_clip(0, 0, 10), true)}),
              arrangement(60, 0), ClipboardRefusal::NoLane},
             {"onto a bus", bundle({audio}), arrangement(60, 0), ClipboardRefusal::Incompatible},
             {"audio onto an event lane", bundle({audio}), arrangement(30, 0),
              ClipboardRefusal::Incompatible},
             {"events onto an audio lane", bundle({item(0, event_clip(0, 0, 10), false)}), arrangement(10, 0),
              ClipboardRefusal::Incompatible},
             {"a media clip without media", bundle({item(0, media_clip(0, 0, 10), false)}),
              arrangement(10, 0), ClipboardRefusal::Malformed},
             {"media beside a generated clip", bundle({item(0, generated_clip(0, 0, 10), true)}),
              arrangement(10, 0), ClipboardRefusal::Malformed},
             {"a web locator", bundle({at_locator("http://example.com/a.wav")}), arrangement(10, 0),
              ClipboardRefusal::Malformed},
             {"a protocol locator", bundle({at_locator("concat:/a.wav|/b.wav")}), arrangement(10, 0),
              ClipboardRefusal::Malformed},
             {"a relative locator", bundle({at_locator("media/a.wav")}), arrangement(10, 0),
              ClipboardRefusal::Malformed},
             {"an empty locator", bundle({at_locator("")}), arrangement(10, 0), ClipboardRefusal::Malformed},
             {"a locator with NUL", bundle({at_locator(std::string("/a.wav\0x", 8))}), arrangement(10, 0),
              ClipboardRefusal::Malformed},
             {"fine first items do not save a later one",
              bundle({audio, item(1, event_clip(0, 0, 10), false)}), arrangement(10, 0),
              ClipboardRefusal::Incompatible},
             {"the lane is checked before the domain", bundle({item(2, event_clip(0, 0, 10), false)}),
              arrangement(60, 0), ClipboardRefusal::NoLane},
             {"the domain is checked before the media", bundle({item(0, media_clip(0, 0, 10), false)}),
              arrangement(30, 0), ClipboardRefusal::Incompatible},
         }) {
        const auto got = ClipClipboard::plan(c.bundle, c.target, s);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
    // The counterpart to the table: the same helpers, rate and session give an accepted plan, with
    // offset 3 from track 10 reaching track 40. Without it, a `plan` that refused too much could
    // go unnoticed here.
    const auto fine =
        ClipClipboard::plan(bundle({audio, item(3, media_clip(0, 0, 10), true)}), arrangement(10, 0), s);
    EXPECT_TRUE(fine.has_value());
}

}  // namespace
}  // namespace velmora::clipboard
