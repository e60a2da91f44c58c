// The session read for agents: one part of the open session as a `Brief` of named facts.
//
//   look(scope, session, transport)
//       the reading of what the scope names, built from the session as it is now; the
//       transport gives the playhead alone. Absent when the track, clip or device the scope
//       names does not exist. Reads only.
//
// Every id a command needs is printed by some reading: track ids by the session, clip ids by a
// track, device ids by a chain, parameter refs by a device, scene positions by the scenes, row
// refs by a shelf and the change token by a score page. Timecode texts are the session's
// timecode at that many samples after its start, lengths included; levels read "+0.0 dB".
#pragma once

#include <optional>
#include <variant>

#include "model/brief.hpp"
#include "model/ids.hpp"
#include "model/library/library.hpp"
#include "model/scores/score_write.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::catalog {

// What one "look" reads.
struct Scope {
    struct Session {
        friend bool operator==(const Session&, const Session&) = default;
    };
    struct Track {
        TrackId track = 0;
        friend bool operator==(const Track&, const Track&) = default;
    };
    struct Clip {
        TrackId track = 0;
        ClipId clip = 0;
        friend bool operator==(const Clip&, const Clip&) = default;
    };
    struct Chain {
        TrackId track = 0;
        friend bool operator==(const Chain&, const Chain&) = default;
    };
    struct Scenes {
        friend bool operator==(const Scenes&, const Scenes&) = default;
    };
    struct Library {
        friend bool operator==(const Library&, const Library&) = default;
    };
    struct Shelf {
        library::Shelf shelf = library::Shelf::Events;
        friend bool operator==(const Shelf&, const Shelf&) = default;
    };
    struct Device {
        DeviceId device = 0;
        friend bool operator==(const Device&, const Device&) = default;
    };
    // A page of an event clip's score; `measures` as `Measures::create` settles them.
    struct Score {
        TrackId track = 0;
        ClipId clip = 0;
        Measures measures;
        friend bool operator==(const Score&, const Score&) = default;
    };

    std::variant<Session, Track, Clip, Chain, Scenes, Library, Shelf, Device, Score> value;

    friend bool operator==(const Scope&, const Scope&) = default;
};

// The device's reading: its kind, bypass, plug-in facts, silence and up to 512 parameter
// rows with the total; absent when no track holds the device.
std::optional<Brief> device_brief(DeviceId device, const Session& session);

std::optional<Brief> look(const Scope& scope, const Session& session, const transport::Transport& transport);

}  // namespace velmora::catalog
