/*
 * Checks the value types that describe a recording input, and the fake input that stands in for a
 * device. Channel lists are built through a checked factory, wrapped with a device reference into
 * an endpoint, and compared by label and by equality. The catalog tests turn a device reference
 * into a catalog entry. The fake input tests then drive a whole take: subscribe, set a directory,
 * start, emit, stop, and read the events back from the queue in the order they were sent.
 */
#include "model/routing/audio_input.hpp"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "model/routing/track_routing.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/fake_audio_input.hpp"

namespace velmora::routing {
namespace {

// The list must be one that from_list accepts, not empty and without repeats, because the result
// is dereferenced with no check. Refused lists are tested through from_list directly.
InputChannels channels(std::vector<std::uint16_t> v) { return *InputChannels::from_list(std::move(v)); }

TEST(InputChannels, Labels) {
    // Labels count from one and keep the order given, so {1, 0} reads "2, 1". A hyphen joins a
    // list of exactly two rising neighbours. {0, 2, 3} stays "1, 3, 4" although 2 and 3 are
    // adjacent. The last case needs the plus one done in more than 16 bits, since 65535 + 1 would
    // wrap to 0.
    const std::vector<std::pair<std::vector<std::uint16_t>, std::string>> cases{
        {{1, 0}, "2, 1"},       {{0, 1}, "1-2"},  {{4}, "5"},
        {{0, 2, 3}, "1, 3, 4"}, {{0, 2}, "1, 3"}, {{65534, 65535}, "65535-65536"},
    };
    for (const auto& [indices, label] : cases) EXPECT_EQ(channels(indices).label(), label);
}

TEST(InputChannels, BuildingChecksInvariantsInOrder) {
    EXPECT_EQ(InputChannels::from_list({}).error(), "an input takes at least one channel");
    EXPECT_EQ(InputChannels::from_list({2, 5, 2}).error(), "input channel 3 is named twice");
    // The list is scanned from the front and the first index seen before is reported. Here the
    // second 4 comes ahead of the second 1, so the message names channel 5 and not channel 2.
    EXPECT_EQ(InputChannels::from_list({1, 4, 4, 1}).error(), "input channel 5 is named twice");
    EXPECT_EQ(InputChannels::from_list({65535, 65535}).error(), "input channel 65536 is named twice");
    // A default list already holds index 0, so even an unset value keeps the rule that a list is
    // not empty.
    EXPECT_EQ(InputChannels().indices().size(), 1u);
    EXPECT_EQ(InputChannels().indices()[0], 0);
    EXPECT_EQ(InputChannels::pair(4), channels({4, 5}));
    // The last possible pair; a first index of 65535 would wrap around.
    EXPECT_EQ(InputChannels::pair(65535), channels({65534, 65535}));
}

TEST(InputChannels, Width) {
    // Width is the highest index plus one, not the number of entries: {2, 5} has two entries but
    // needs six channels. For 65535 the answer is 65536, which no longer fits the index type.
    EXPECT_EQ(channels({2, 5}).width(), 6u);
    EXPECT_EQ(channels({0}).width(), 1u);
    EXPECT_EQ(channels({65535}).width(), 65536u);
}

TEST(InputEndpoint, LabelsAndEquality) {
    const InputEndpoint fallback{};
    EXPECT_EQ(fallback.label(), "Default input \u00B7 1");
    // The short form replaces the default device's name with "in"; a named device keeps its full
    // label, as the Studio Box case shows.
    EXPECT_EQ(fallback.short_label(), "in 1");
    const InputEndpoint pair{InputDeviceRef::default_device(), InputChannels::pair(0)};
    EXPECT_EQ(pair.label(), "Default input \u00B7 1-2");
    EXPECT_EQ(pair.short_label(), "in 1-2");
    const InputEndpoint named{InputDeviceRef::named("Studio Box"), InputChannels()};
    EXPECT_EQ(named.label(), "Studio Box \u00B7 1");
    EXPECT_EQ(named.short_label(), "Studio Box \u00B7 1");
    // Device names compare by exact case, in equality here and in the catalog lookup below.
    const InputEndpoint other_case{InputDeviceRef::named("studio box"), InputChannels()};
    EXPECT_NE(named, other_case);
    EXPECT_NE(InputEndpoint{}, pair);
    EXPECT_EQ(named, (InputEndpoint{InputDeviceRef::named("Studio Box"), channels({0})}));
}

TEST(AudioInputCatalog, Resolve) {
    // With no entry flagged as default, the first entry stands in for it. With several flagged,
    // the first flagged one wins, so B is chosen over C.
    const AudioInputCatalog none_default{{{"A", 2, false}, {"B", 8, false}}};
    EXPECT_EQ(none_default.resolve(InputDeviceRef::default_device())->name, "A");
    const AudioInputCatalog b_default{{{"A", 2, false}, {"B", 8, true}, {"C", 8, true}}};
    EXPECT_EQ(b_default.resolve(InputDeviceRef::default_device())->name, "B");
    EXPECT_FALSE(AudioInputCatalog{}.resolve(InputDeviceRef::default_device()).has_value());
    // Two devices may share a name; the lookup returns the earlier entry, the one with 2 channels.
    // Names are matched without folding case or trimming spaces.
    const AudioInputCatalog named{{{"Studio Box", 2, false}, {"Studio Box", 4, false}}};
    EXPECT_EQ(named.resolve(InputDeviceRef::named("Studio Box"))->channel_count, 2);
    EXPECT_FALSE(named.resolve(InputDeviceRef::named("studio box")).has_value());
    EXPECT_FALSE(named.resolve(InputDeviceRef::named("Studio Box ")).has_value());
}

TEST(FakeAudioInput, CapturesAndReportsTakes) {
    testing::FakeAudioInput input;
    auto events = input.subscribe();
    const AudioCaptureRequest request{InputEndpoint{InputDeviceRef::default_device(), InputChannels::pair(0)},
                                      7, 48000, 24};
    // A start is refused until a recording directory has been set, so the same request is sent
    // again once one is in place.
    EXPECT_EQ(input.start({request}).error(), "the project has no folder to record into yet");
    input.set_recording_directory("/tmp/takes");
    ASSERT_TRUE(input.start({request}).has_value());
    input.emit(AudioInputPreview{7, 256, {{-0.5f, 0.5f, 0.3f, false}}});
    // The frame count set here turns up in the CapturedAudio event that stop puts in the queue, so
    // it has to be set before stop is called.
    input.set_frames_on_stop(1024);
    ASSERT_TRUE(input.stop().has_value());

    auto first = events.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<AudioInputPreview>(*first).frames, 256u);
    auto second = events.try_recv();
    ASSERT_TRUE(second.has_value());
    const auto& captured = std::get<CapturedAudio>(*second);
    EXPECT_EQ(captured.take, 7u);
    // The request asked for a pair of channels, and the captured audio reports that as the stereo
    // layout.
    EXPECT_EQ(captured.layout, ChannelLayout::stereo());
    EXPECT_EQ(captured.frames, 1024u);
    const auto take = AudioTake::from_captured(captured, 3, 48000);
    EXPECT_EQ(take.track, 3u);
    EXPECT_EQ(take.start, 48000u);
    EXPECT_EQ(take.name, captured.name);
    // The queue is empty now: starting and stopping added no event besides the preview and the
    // capture.
    EXPECT_FALSE(events.try_recv().has_value());
}

// Each event goes to exactly one receiving end; a later subscriber does not
// take events from an earlier one that is still open.
TEST(FakeAudioInput, SubscribersShareOneQueue) {
    testing::FakeAudioInput input;
    input.emit(AudioCaptureFailed{"early", 1});  // nobody listens yet: kept
    auto first = input.subscribe();
    auto second = input.subscribe();
    input.emit(AudioCaptureFailed{"device lost", 2});
    // The first end receives both events, the one queued before it existed and the one sent while
    // the second end was also open.
    auto a = first.try_recv();
    auto b = first.try_recv();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::get<AudioCaptureFailed>(*a).message, "early");
    EXPECT_EQ(std::get<AudioCaptureFailed>(*b).take, 2u);
    EXPECT_FALSE(second.try_recv().has_value());
    { auto gone = std::move(first); }
    // The block above moved the first end into a local that is destroyed at its brace. With that
    // end closed, the second one becomes the receiver of the next event.
    input.emit(AudioCaptureFailed{"later", 3});
    auto c = second.try_recv();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(std::get<AudioCaptureFailed>(*c).take, 3u);
}

TEST(FakeAudioInput, CatalogChangesNotify) {
    testing::FakeAudioInput input;
    auto changes = input.subscribe_devices();
    const AudioInputCatalog catalog{{{"A", 2, true}}};
    input.set_catalog(catalog);
    input.set_catalog(catalog);  // unchanged: no notification
    EXPECT_TRUE(changes.try_recv().has_value());
    EXPECT_FALSE(changes.try_recv().has_value());
    EXPECT_EQ(input.catalog(), catalog);
    // The prepared failure is used up by one stop: the next call returns the message and the call
    // after it succeeds.
    input.fail_next_stop("the capture stream stopped");
    EXPECT_EQ(input.stop().error(), "the capture stream stopped");
    EXPECT_TRUE(input.stop().has_value());
}

TEST(FeedKind, Labels) {
    // A send's label is its tap point and its level with a sign and one decimal. The sign of a
    // negative zero is kept, so -0.04 rounds to "-0.0". 2.25 is exact in binary, and the tie goes
    // to the even digit, giving "+2.2". A disabled send, as in the 3.5 case, is labelled no
    // differently.
    const std::vector<std::pair<FeedKind, std::string>> cases{
        {FeedKind::output(), "out"},
        {FeedKind::from_send(0, {3, 0.0f, SendTap::Post, true}), "post +0.0"},
        {FeedKind::from_send(1, {3, -6.0f, SendTap::Pre, true}), "pre -6.0"},
        {FeedKind::from_send(1, {3, 3.5f, SendTap::Pre, false}), "pre +3.5"},
        {FeedKind::from_send(1, {3, -0.0f, SendTap::Pre, true}), "pre -0.0"},
        {FeedKind::from_send(1, {3, -0.04f, SendTap::Post, true}), "post -0.0"},
        {FeedKind::from_send(1, {3, 2.25f, SendTap::Post, true}), "post +2.2"},
    };
    for (const auto& [feed, label] : cases) EXPECT_EQ(feed.label(), label);
}

}  // namespace
}  // namespace velmora::routing
