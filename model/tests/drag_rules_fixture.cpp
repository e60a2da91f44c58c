/*
 * Builds the session and the inputs that the drag tests share. drag_session extends rich_session
 * to the seven tracks described in the header, timed and along make the two forms of a pointer
 * spot, and the arrival builders make files that count as already read. Tests pass these to a drag
 * and read the answer's words through said.
 */
#include "model/tests/drag_rules_fixture.hpp"

#include <memory>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "model/scores/imported.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::drag::testing {

Session drag_session() {
    Session s = rich_session();
    for (const auto& o : {velmora::testing::add_track(5, "Bass"),
                          velmora::testing::add_track(6, "Sub", devices::Domain::Audio, TrackRole::Bus),
                          velmora::testing::add_track(7, "Tom")}) {
        EXPECT_TRUE(s.reduce_op(o).has_value());
    }
    // Outputs are set once the new tracks exist, because Tom feeds Sub, which in turn feeds Verb.
    s.track_mut(5)->output = routing::TrackOutput::track(3);
    s.track_mut(6)->output = routing::TrackOutput::track(3);
    s.track_mut(7)->output = routing::TrackOutput::track(6);
    s.track_mut(1)->chain.insert(1, hosted_device(101, "EQ"));
    for (TrackId id : {TrackId{1}, TrackId{5}, TrackId{7}}) {
        // Fills in a default for audio tracks that lack an entry and leaves an existing one alone.
        if (s.audio_track(id) == nullptr)
            s.multichannel.tracks[id] = Session::default_audio_track(*s.track(id));
    }
    return s;
}

SnapFrame frame() {
    SnapFrame f;
    f.snap.on = false;
    f.snap.grid = Grid::NoGrid;
    return f;
}

Spot timed(std::int64_t time, float x, SnapFrame f) {
    return Spot{Spot::Timed{std::move(f), kSpan, kWidth, time, x}};
}

Spot along(float fraction) { return Spot{Spot::Along{fraction}}; }

const Spot::Timed& timed_of(const Spot& spot) { return std::get<Spot::Timed>(spot.value); }

velmora::import::Arrival media_arrival(std::string name, routing::ChannelLayout layout,
                                       std::uint64_t frames) {
    import::MediaProfile p;
    p.name = name;
    p.locator = "/media/" + name;
    import::AudioStream a;
    a.layout = std::move(layout);
    a.sample_rate = 48000;
    a.frames = frames;
    p.audio.push_back(std::move(a));
    // The profile holds its own copy of name, so it can be moved here.
    return import::Arrival{import::ArrivalReading::media(std::move(p)), std::move(name), "/media/x"};
}

velmora::import::Arrival event_arrival(std::string name, std::uint64_t ticks) {
    auto events = std::make_shared<ImportedEvents>();
    // name is copied here because the arrival below still needs it.
    events->tracks.push_back(
        ImportedTrack{*EventSequence::create({Ticks{0}, Ticks{ticks}, 960}, {}, {}), name});
    events->ppq = 960;
    return import::Arrival{import::ArrivalReading::read_events(std::move(events)), std::move(name), "/x.mid"};
}

std::string said(const Verdict& v) { return v.label(); }

}  // namespace velmora::drag::testing
