/*
 * Builds a session step by step, each call changing the one held session and returning the builder
 * for chaining. Tracks go through the session's reducer, while later edits look up the finished
 * record through rec and write to it directly, so a track must be added before anything refers to
 * it as the one being changed. Mistakes in a test are reported as non-fatal gtest failures, and
 * building goes on with a harmless substitute.
 */
#include "model/testing/session_builder.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/events/sequence.hpp"

namespace velmora::testing {

Clip audio_clip(ClipId id, std::uint64_t start, std::uint64_t duration, AssetId asset) {
    Clip c;
    c.id = id;
    c.name = fmt::format("clip {}", id);
    c.timeline = {Samples{start}, Samples{duration}};
    // The media range starts at 0 and has the timeline's duration, wherever the clip sits: start
    // 48000 with duration 24000 still plays the range from 0 of length 24000.
    c.content =
        MediaClip{asset, *StreamSelection::audio(0, ChannelSelection::all()), {0, duration, std::nullopt}};
    return c;
}

Clip event_clip(ClipId id, std::uint64_t start, std::uint64_t duration, std::vector<Note> notes,
                std::uint64_t ticks) {
    // The default 3840 ticks at 960 per quarter make a window of four quarters. Notes that the
    // sequence rejects fail the test, and the clip then gets an empty sequence of the same window,
    // so the caller still receives a usable clip.
    auto sequence = EventSequence::create(EventSegment{Ticks{0}, Ticks{ticks}, 960}, std::move(notes), {});
    EXPECT_TRUE(sequence.has_value()) << "event clip " << id << " has ill-formed notes";
    return Clip::event(
        id, fmt::format("clip {}", id), {Samples{start}, Samples{duration}},
        sequence ? std::move(*sequence) : *EventSequence::create({Ticks{0}, Ticks{ticks}, 960}, {}, {}));
}

Clip generated_clip(ClipId id, std::uint64_t start, std::uint64_t duration, devices::Domain domain) {
    Clip c;
    c.id = id;
    c.name = fmt::format("clip {}", id);
    c.timeline = {Samples{start}, Samples{duration}};
    c.content = GeneratedClip{domain, GeneratedKind::Placeholder};
    return c;
}

devices::Device catalog_device(std::size_t index, DeviceId id) {
    return devices::CATALOG.at(index).build(id);
}

SessionBuilder::SessionBuilder(Session start) : s_(std::move(start)) {}

SessionBuilder& SessionBuilder::track(TrackId id, std::string name, devices::Domain domain, TrackRole role) {
    op::AddTrack o;
    o.track = id;
    o.name = std::move(name);
    o.input_domain = domain;
    o.role = role;
    // The current track count as index places the new track last.
    o.index = s_.track_order.size();
    o.color_ix = id;
    EXPECT_TRUE(s_.reduce_op(o).has_value()) << "track " << id << " could not be added";
    see(id);
    return *this;
}

SessionBuilder& SessionBuilder::lane(TrackId id, std::string name, devices::Domain domain) {
    return track(id, std::move(name), domain, TrackRole::Lane);
}

SessionBuilder& SessionBuilder::bus(TrackId id, std::string name) {
    return track(id, std::move(name), devices::Domain::Audio, TrackRole::Bus);
}

SessionBuilder& SessionBuilder::master(TrackId id, std::string name) {
    return track(id, std::move(name), devices::Domain::Audio, TrackRole::Master);
}

SessionBuilder& SessionBuilder::output(TrackId track, TrackId to) {
    rec(track).output = routing::TrackOutput::track(to);
    return *this;
}

SessionBuilder& SessionBuilder::send(TrackId from, TrackId to, float level_db) {
    routing::TrackSend s;
    s.to = to;
    s.level_db = level_db;
    rec(from).sends.push_back(s);
    return *this;
}

SessionBuilder& SessionBuilder::clip(TrackId track, Clip c) {
    // The id is read before the clip is moved into the track.
    see(c.id);
    rec(track).clips.push_back(std::move(c));
    return *this;
}

SessionBuilder& SessionBuilder::slot(TrackId track, std::size_t scene, Clip c) {
    see(c.id);
    Track& t = rec(track);
    // Filling scene 2 on a track without slots grows the list to three, leaving slots 0 and 1
    // empty.
    if (t.slots.size() <= scene) t.slots.resize(scene + 1);
    t.slots[scene] = std::move(c);
    return *this;
}

// Slot lists only grow here: with one scene in the session, a track that already has three slots
// keeps all three, and a track with none gets one.
SessionBuilder& SessionBuilder::scene(std::string name, std::uint64_t start) {
    s_.scenes.push_back(Scene{std::move(name), Samples{start}, std::nullopt});
    // Slots filled before their scene was added stay filled.
    for (auto& [id, t] : s_.tracks) t.slots.resize(std::max(t.slots.size(), s_.scenes.size()));
    return *this;
}

SessionBuilder& SessionBuilder::device(TrackId track, devices::Device d) {
    see(d.id);
    // The device is copied into a temporary chain so that devices nested inside it are found and
    // their ids counted too; the original is moved into the track only afterwards.
    const devices::Chain chain({d}, {});  // named: the device pointers point into it
    for (const devices::Device* inner : chain.all_devices()) see(inner->id);
    rec(track).chain.spine.push_back(std::move(d));
    return *this;
}

SessionBuilder& SessionBuilder::catalog_device(TrackId track, std::size_t index, DeviceId id) {
    // The qualifier is needed because the member of the same name hides the free function.
    return device(track, testing::catalog_device(index, id));
}

// Returns a copy, so the builder can go on and build a variant without changing sessions already
// handed out.
Session SessionBuilder::build() const { return s_; }

// For an unknown id the test fails but the caller still gets a valid reference. The scratch track
// is static so that the reference outlives the call, and it is reset each time so that edits from
// an earlier miss do not carry over.
Track& SessionBuilder::rec(TrackId id) {
    Track* t = s_.track_mut(id);
    if (!t) {
        ADD_FAILURE() << "no track " << id << " in the session being built";
        static Track scratch;
        scratch = Track{};
        return scratch;
    }
    return *t;
}

// Raises the counter and never lowers it: after ids 30 and then 12 it is at least 30.
void SessionBuilder::see(std::uint64_t id) { s_.next_id = std::max(s_.next_id, id); }

}  // namespace velmora::testing
