// A small builder of test sessions: tracks, clips, scenes and chains given by
// value, in the order the test names them.
//
//   Session s = SessionBuilder()
//                   .bus(1, "DRUMS")
//                   .lane(2, "KICK").output(2, 1)
//                   .lane(3, "KEYS", devices::Domain::Events).catalog_device(3, 4, 30)
//                   .clip(2, media_clip(10, 0, 48000))
//                   .build();
//
// Tracks are added through the AddTrack reducer, so they carry what a new track
// carries (an output to master, one empty slot per scene, the default channel
// declaration of a non-picture track). Outputs, sends, clips, slots and devices
// are then written straight into the records, unchecked, so that tests can build
// loops and broken layouts too. `next_id` is kept above every id the builder
// was given, so ids the session hands out next are fresh.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/events/sequence.hpp"
#include "model/session/session.hpp"

namespace velmora::testing {

// A clip playing the first audio stream of `asset` from its start.
inline Clip audio_clip(ClipId id, std::uint64_t start, std::uint64_t duration, AssetId asset = 1) {
    Clip c;
    c.id = id;
    c.name = fmt::format("clip {}", id);
    c.timeline = {Samples{start}, Samples{duration}};
    c.content =
        MediaClip{asset, *StreamSelection::audio(0, ChannelSelection::all()), {0, duration, std::nullopt}};
    return c;
}

// An event clip with `notes` over a window of `ticks` ticks at 960 per quarter.
inline Clip event_clip(ClipId id, std::uint64_t start, std::uint64_t duration, std::vector<Note> notes = {},
                       std::uint64_t ticks = 3840) {
    auto sequence = EventSequence::create(EventSegment{Ticks{0}, Ticks{ticks}, 960}, std::move(notes), {});
    EXPECT_TRUE(sequence.has_value()) << "event clip " << id << " has ill-formed notes";
    return Clip::event(
        id, fmt::format("clip {}", id), {Samples{start}, Samples{duration}},
        sequence ? std::move(*sequence) : *EventSequence::create({Ticks{0}, Ticks{ticks}, 960}, {}, {}));
}

// A generated clip of `domain`.
inline Clip generated_clip(ClipId id, std::uint64_t start, std::uint64_t duration,
                           devices::Domain domain = devices::Domain::Audio) {
    Clip c;
    c.id = id;
    c.name = fmt::format("clip {}", id);
    c.timeline = {Samples{start}, Samples{duration}};
    c.content = GeneratedClip{domain, GeneratedKind::Placeholder};
    return c;
}

// The built-in device at catalogue position `index` (0 arpeggiator ... 6
// instrument rack) under `id`.
inline devices::Device catalog_device(std::size_t index, DeviceId id) {
    return devices::CATALOG.at(index).build(id);
}

class SessionBuilder {
public:
    explicit SessionBuilder(Session start = Session::blank(1, "Song")) : s_(std::move(start)) {}

    // A track of any role, last in the order.
    SessionBuilder& track(TrackId id, std::string name, devices::Domain domain, TrackRole role) {
        op::AddTrack o;
        o.track = id;
        o.name = std::move(name);
        o.input_domain = domain;
        o.role = role;
        o.index = s_.track_order.size();
        o.color_ix = id;
        EXPECT_TRUE(s_.reduce_op(o).has_value()) << "track " << id << " could not be added";
        see(id);
        return *this;
    }
    SessionBuilder& lane(TrackId id, std::string name, devices::Domain domain = devices::Domain::Audio) {
        return track(id, std::move(name), domain, TrackRole::Lane);
    }
    // An aux track: a bus taking audio.
    SessionBuilder& bus(TrackId id, std::string name) {
        return track(id, std::move(name), devices::Domain::Audio, TrackRole::Bus);
    }
    SessionBuilder& master(TrackId id, std::string name = "MASTER") {
        return track(id, std::move(name), devices::Domain::Audio, TrackRole::Master);
    }

    // Points the track's output at `to` (any id, even a missing one or itself).
    SessionBuilder& output(TrackId track, TrackId to) {
        rec(track).output = routing::TrackOutput::track(to);
        return *this;
    }
    SessionBuilder& send(TrackId from, TrackId to, float level_db = 0.0f) {
        routing::TrackSend s;
        s.to = to;
        s.level_db = level_db;
        rec(from).sends.push_back(s);
        return *this;
    }

    // Appends an arrangement clip (no ordering, no checks).
    SessionBuilder& clip(TrackId track, Clip c) {
        see(c.id);
        rec(track).clips.push_back(std::move(c));
        return *this;
    }
    // Puts a clip in the slot of scene `scene`, growing the slot list when needed.
    SessionBuilder& slot(TrackId track, std::size_t scene, Clip c) {
        see(c.id);
        Track& t = rec(track);
        if (t.slots.size() <= scene) t.slots.resize(scene + 1);
        t.slots[scene] = std::move(c);
        return *this;
    }
    // A scene appended at `start`, with an empty slot on every track.
    SessionBuilder& scene(std::string name, std::uint64_t start) {
        s_.scenes.push_back(Scene{std::move(name), Samples{start}, std::nullopt});
        for (auto& [id, t] : s_.tracks) t.slots.resize(s_.scenes.size());
        return *this;
    }

    // Appends a device to the track's chain.
    SessionBuilder& device(TrackId track, devices::Device d) {
        see(d.id);
        const devices::Chain chain({d}, {});  // named: the device pointers point into it
        for (const devices::Device* inner : chain.all_devices()) see(inner->id);
        rec(track).chain.spine.push_back(std::move(d));
        return *this;
    }
    SessionBuilder& catalog_device(TrackId track, std::size_t index, DeviceId id) {
        return device(track, testing::catalog_device(index, id));
    }

    // Any other change to one track record.
    template <class F>
    SessionBuilder& edit(TrackId track, F&& f) {
        f(rec(track));
        return *this;
    }
    // Any other change to the session.
    template <class F>
    SessionBuilder& with(F&& f) {
        f(s_);
        return *this;
    }

    Session build() const { return s_; }

private:
    Track& rec(TrackId id) {
        Track* t = s_.track_mut(id);
        if (!t) {
            ADD_FAILURE() << "no track " << id << " in the session being built";
            static Track scratch;
            scratch = Track{};
            return scratch;
        }
        return *t;
    }
    void see(std::uint64_t id) { s_.next_id = std::max(s_.next_id, id); }

    Session s_;
};

}  // namespace velmora::testing
