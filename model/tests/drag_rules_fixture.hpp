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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/drag/drag.hpp"
#include "model/import/arrival.hpp"
#include "model/scores/imported.hpp"
#include "model/tests/session_reducer_fixture.hpp"

namespace velmora::drag::testing {

using velmora::testing::hosted_device;
using velmora::testing::rich_session;

inline Session drag_session() {
    Session s = rich_session();
    for (const auto& o : {velmora::testing::add_track(5, "Bass"),
                          velmora::testing::add_track(6, "Sub", devices::Domain::Audio, TrackRole::Bus),
                          velmora::testing::add_track(7, "Tom")}) {
        EXPECT_TRUE(s.reduce_op(o).has_value());
    }
    s.track_mut(5)->output = routing::TrackOutput::track(3);
    s.track_mut(6)->output = routing::TrackOutput::track(3);
    s.track_mut(7)->output = routing::TrackOutput::track(6);
    s.track_mut(1)->chain.insert(1, hosted_device(101, "EQ"));
    for (TrackId id : {TrackId{1}, TrackId{5}, TrackId{7}}) {
        if (s.audio_track(id) == nullptr)
            s.multichannel.tracks[id] = Session::default_audio_track(*s.track(id));
    }
    return s;
}

// 1000 points show 480000 samples: a point is 480 samples, the 12-point reach 5760.
inline constexpr float kWidth = 1000.0f;
inline constexpr std::uint64_t kSpan = 480000;

// A frame with snapping off.
inline SnapFrame frame() {
    SnapFrame f;
    f.snap.on = false;
    f.snap.grid = Grid::NoGrid;
    return f;
}

inline Spot timed(std::int64_t time, float x = 0.0f, SnapFrame f = frame()) {
    return Spot{Spot::Timed{std::move(f), kSpan, kWidth, time, x}};
}
inline Spot along(float fraction) { return Spot{Spot::Along{fraction}}; }

inline const Spot::Timed& timed_of(const Spot& spot) { return std::get<Spot::Timed>(spot.value); }

// An arrival already read as media with one audio stream.
inline import::Arrival media_arrival(std::string name, routing::ChannelLayout layout,
                                     std::uint64_t frames = 48000) {
    import::MediaProfile p;
    p.name = name;
    p.locator = "/media/" + name;
    import::AudioStream a;
    a.layout = std::move(layout);
    a.sample_rate = 48000;
    a.frames = frames;
    p.audio.push_back(std::move(a));
    return import::Arrival{import::ArrivalReading::media(std::move(p)), std::move(name), "/media/x"};
}

// An arrival read as an event file of one part `ticks` long at 960 ppq.
inline import::Arrival event_arrival(std::string name, std::uint64_t ticks) {
    auto events = std::make_shared<ImportedEvents>();
    events->tracks.push_back(
        ImportedTrack{*EventSequence::create({Ticks{0}, Ticks{ticks}, 960}, {}, {}), name});
    events->ppq = 960;
    return import::Arrival{import::ArrivalReading::read_events(std::move(events)), std::move(name), "/x.mid"};
}

// The verdict's caption or refusal label.
inline std::string said(const Verdict& v) { return v.label(); }

}  // namespace velmora::drag::testing
