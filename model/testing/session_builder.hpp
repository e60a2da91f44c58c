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

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/session/session.hpp"

namespace velmora::testing {

// A clip playing the first audio stream of `asset` from its start.
Clip audio_clip(ClipId id, std::uint64_t start, std::uint64_t duration, AssetId asset = 1);

// An event clip with `notes` over a window of `ticks` ticks at 960 per quarter.
Clip event_clip(ClipId id, std::uint64_t start, std::uint64_t duration, std::vector<Note> notes = {},
                std::uint64_t ticks = 3840);

// A generated clip of `domain`.
Clip generated_clip(ClipId id, std::uint64_t start, std::uint64_t duration,
                    devices::Domain domain = devices::Domain::Audio);

// The built-in device at catalogue position `index` (0 arpeggiator ... 6
// instrument rack) under `id`.
devices::Device catalog_device(std::size_t index, DeviceId id);

class SessionBuilder {
public:
    explicit SessionBuilder(Session start = Session::blank(1, "Song"));

    // A track of any role, last in the order.
    SessionBuilder& track(TrackId id, std::string name, devices::Domain domain, TrackRole role);
    SessionBuilder& lane(TrackId id, std::string name, devices::Domain domain = devices::Domain::Audio);
    // An aux track: a bus taking audio.
    SessionBuilder& bus(TrackId id, std::string name);
    SessionBuilder& master(TrackId id, std::string name = "MASTER");

    // Points the track's output at `to` (any id, even a missing one or itself).
    SessionBuilder& output(TrackId track, TrackId to);
    SessionBuilder& send(TrackId from, TrackId to, float level_db = 0.0f);

    // Appends an arrangement clip (no ordering, no checks).
    SessionBuilder& clip(TrackId track, Clip c);
    // Puts a clip in the slot of scene `scene`, growing the slot list when needed.
    SessionBuilder& slot(TrackId track, std::size_t scene, Clip c);
    // A scene appended at `start`, with an empty slot on every track that has none there yet
    // (a slot filled before its scene was added keeps its clip).
    SessionBuilder& scene(std::string name, std::uint64_t start);

    // Appends a device to the track's chain.
    SessionBuilder& device(TrackId track, devices::Device d);
    SessionBuilder& catalog_device(TrackId track, std::size_t index, DeviceId id);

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

    Session build() const;

private:
    Track& rec(TrackId id);
    void see(std::uint64_t id);

    Session s_;
};

}  // namespace velmora::testing
