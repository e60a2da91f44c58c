// A session to drag things around in, and the pointer reports the drag tests use.
//
// Tracks in order: 1 "Gtr" (audio: clips 10 at 0 and 11 at 96000, 48000 long; "Comp"
// 100 and "EQ" 101), 2 "Keys" (events: clip 20 at 0, clip 21 in slot 0; an arpeggiator
// 200 and a sampler 201 playing asset 1), 3 "Verb" (bus), 4 "Film" (picture), 5 "Bass"
// (audio, feeds Verb), 6 "Sub" (bus, feeds Verb), 7 "Tom" (audio, feeds Sub). Tree order:
// Gtr, Keys, Verb, Bass, Sub, Tom, Film. Scenes "Intro" at 0 and "Verse" at 96000; media
// "take" (1), "loop" (2, stereo, 96000 frames), "silence" (3, no frames); artifacts "Mix"
// (1) and "Stems" (2); a marker at 1000. 48 kHz, 30 fps, 120 BPM, 4/4: a bar is 96000.
#pragma once

#include <cstdint>
#include <string>

#include "model/drag/drag.hpp"
#include "model/import/arrival.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora::drag::testing {

using velmora::testing::hosted_device;
using velmora::testing::rich_session;

Session drag_session();

// 1000 points show 480000 samples: a point is 480 samples, the 12-point reach 5760.
inline constexpr float kWidth = 1000.0f;
inline constexpr std::uint64_t kSpan = 480000;

// A frame with snapping off.
SnapFrame frame();

Spot timed(std::int64_t time, float x = 0.0f, SnapFrame f = frame());
Spot along(float fraction);

const Spot::Timed& timed_of(const Spot& spot);

// An arrival already read as media with one audio stream.
import::Arrival media_arrival(std::string name, routing::ChannelLayout layout, std::uint64_t frames = 48000);

// An arrival read as an event file of one part `ticks` long at 960 ppq.
import::Arrival event_arrival(std::string name, std::uint64_t ticks);

// The verdict's caption or refusal label.
std::string said(const Verdict& v);

}  // namespace velmora::drag::testing
