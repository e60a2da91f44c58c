/*
 * Checks how one slot's state is worked out from four inputs: its content, the track's playback
 * source, the remembered playing slot and the pending launch. The table shows their precedence. A
 * slot without a clip is empty whatever else is set; a launch pending for this slot comes next,
 * before playing; a playing slot with some other launch or a stop pending is marked as such; the
 * rest are stopped.
 */
#include <cstddef>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/tracks/track.hpp"

namespace velmora {
namespace {

// The clip's content keeps its default, as the state depends on whether a slot holds a clip.
Clip slot_clip(ClipId id) {
    Clip c;
    c.id = id;
    c.name = "loop";
    c.timeline = {Samples{0}, Samples{96000}};
    return c;
}

TEST(TrackSlotState, ReadsTheSlotTheSourceThePlayingSlotAndThePendingLaunch) {
    // Slots 0 and 1 hold clips, slot 2 is empty; slot 3 is past the list.
    Track base;
    base.slots = {slot_clip(1), slot_clip(2), std::nullopt};

    struct Case {
        const char* name;
        track::PlaybackSource source;
        std::optional<std::uint64_t> playing;
        std::optional<PendingLaunch> pending;
        std::size_t slot;
        SlotState expected;
    };
    using track::PlaybackSource;
    const PendingLaunch launch_1{1, Samples{96000}};
    const PendingLaunch launch_0{0, Samples{96000}};
    // No slot means a stop: it queues no slot but still affects the one that is playing.
    const PendingLaunch stop{std::nullopt, Samples{96000}};
    // Playing needs both the session source and a matching slot: with slot 0 remembered, the
    // arrangement source gives Stopped. With slot 0 playing, a pending launch of slot 1 gives
    // PlayingPending, but one of slot 0 itself gives Queued.
    const Case cases[] = {
        {"empty slot", PlaybackSource::Arrangement, std::nullopt, std::nullopt, 2, SlotState::Empty},
        {"past the slots", PlaybackSource::Session, 0, std::nullopt, 3, SlotState::Empty},
        {"a clip at rest", PlaybackSource::Arrangement, std::nullopt, std::nullopt, 0, SlotState::Stopped},
        {"playing", PlaybackSource::Session, 0, std::nullopt, 0, SlotState::Playing},
        {"another slot plays", PlaybackSource::Session, 1, std::nullopt, 0, SlotState::Stopped},
        {"remembered slot while on the arrangement", PlaybackSource::Arrangement, 0, std::nullopt, 0,
         SlotState::Stopped},
        {"queued", PlaybackSource::Arrangement, std::nullopt, launch_1, 1, SlotState::Queued},
        {"queued while another plays", PlaybackSource::Session, 0, launch_1, 1, SlotState::Queued},
        {"playing, another launch pending", PlaybackSource::Session, 0, launch_1, 0,
         SlotState::PlayingPending},
        {"playing, a stop pending", PlaybackSource::Session, 0, stop, 0, SlotState::PlayingPending},
        {"relaunch of the playing slot", PlaybackSource::Session, 0, launch_0, 0, SlotState::Queued},
        {"pending elsewhere, not playing", PlaybackSource::Session, 1, launch_1, 0, SlotState::Stopped},
        {"empty slot that is queued", PlaybackSource::Arrangement, std::nullopt, PendingLaunch{2, Samples{0}},
         2, SlotState::Empty},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so no source, playing slot or launch carries over
        // from the case before.
        Track t = base;
        t.source = c.source;
        t.playing_slot = c.playing;
        t.pending_launch = c.pending;
        EXPECT_EQ(t.slot_state(c.slot), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora
