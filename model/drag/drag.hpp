// The session window's drag-and-drop rules: what can be dragged (`SessionDrag`), where it
// can land (`DropZone`), where the pointer is (`DropPoint`), why a drop is refused
// (`Refusal`), and how a (drag, zone, pointer) triple resolves to a plan with its caption
// or to the first refusal. Every function here only reads the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "model/ids.hpp"
#include "model/playback/library_item.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/drop_plan.hpp"
#include "model/session/session.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/snap.hpp"
#include "ui-kit/drag.hpp"

namespace velmora::drag {

// Why a drop cannot happen. `Routing` carries the route check's refusal, whose text is the
// label.
struct Refusal {
    enum class Kind : std::uint8_t {
        NotATarget,
        AlreadyThere,
        WontHoldClips,
        WrongDomain,
        NoRoom,
        Gone,
        NotBuiltYet,
        StillReading,
        CouldNotRead,
        TooManyChannels,
        NoChannelOrder,
        Routing,
    };
    using enum Kind;

    Kind kind = Kind::NotATarget;
    RouteRefusal route = RouteRefusal::MissingTrack;  // Routing only

    constexpr Refusal() = default;
    constexpr Refusal(Kind k) : kind(k) {}  // NOLINT: a refusal is mostly its kind
    static constexpr Refusal routing(RouteRefusal r) {
        Refusal out(Kind::Routing);
        out.route = r;
        return out;
    }

    // "not a target for this", "already there", ...
    std::string label() const;

    friend constexpr bool operator==(const Refusal& a, const Refusal& b) {
        return a.kind == b.kind && (a.kind != Kind::Routing || a.route == b.route);
    }
};

using Verdict = ui_kit::Verdict<DropPlan, Refusal>;

// The view's snapping settings and clock, copied into every timed pointer report so that
// resolving needs no editor. `bar_origin` is kept for the views; settling does not use it.
struct SnapFrame {
    std::optional<std::pair<Samples, Samples>> range;  // the time selection
    std::optional<Samples> bar_origin;
    double frame_rate = 30.0;
    double tempo = 120.0;
    std::uint32_t sample_rate = 48000;
    Meter meter{};
    Samples playhead{};
    Snap snap{};
};

// Where in a zone the pointer is: a fraction across (or down) it, or a time on a timeline
// with what the zone shows (`span` samples over `width` points) and the pointer's x.
struct Spot {
    struct Along {
        float fraction = 0.0f;
    };
    struct Timed {
        SnapFrame frame;
        std::uint64_t span = 0;
        float width = 0.0f;
        std::int64_t time = 0;
        float x = 0.0f;
    };
    std::variant<Along, Timed> value;
};

// The zone under the pointer.
struct DropZone {
    struct Track {
        TrackId track = 0;
        friend bool operator==(const Track&, const Track&) = default;
    };
    struct Lane {
        TrackId track = 0;
        friend bool operator==(const Lane&, const Lane&) = default;
    };
    struct Chain {
        TrackId track = 0;
        std::size_t index = 0;  // a position in the track's chain
        friend bool operator==(const Chain&, const Chain&) = default;
    };
    struct Device {
        DeviceId device = 0;
        friend bool operator==(const Device&, const Device&) = default;
    };
    struct Slot {
        TrackId track = 0;
        std::size_t scene = 0;
        friend bool operator==(const Slot&, const Slot&) = default;
    };
    struct Ruler {
        friend bool operator==(const Ruler&, const Ruler&) = default;
    };
    struct Artifact {
        ArtifactId artifact = 0;
        friend bool operator==(const Artifact&, const Artifact&) = default;
    };
    struct NewTracks {
        friend bool operator==(const NewTracks&, const NewTracks&) = default;
    };
    std::variant<Track, Lane, Chain, Device, Slot, Ruler, Artifact, NewTracks> value;

    friend bool operator==(const DropZone&, const DropZone&);  // defaulted where defined
};

// What the view reports for the pointer.
struct DropPoint {
    DropZone zone;
    Spot spot;
};

// What is being dragged; the rules of the UI kit's drag gesture.
struct SessionDrag {
    struct Track {
        TrackId track = 0;
    };
    struct Clip {
        TrackId track = 0;
        ClipId clip = 0;
    };
    struct Device {
        TrackId track = 0;
        DeviceId device = 0;
    };
    struct Scene {
        std::size_t index = 0;
    };
    struct Artifact {
        ArtifactId artifact = 0;
    };
    struct Library {
        LibraryItem item;
    };
    struct Arrivals {};  // the session's pending arrivals
    std::variant<Track, Clip, Device, Scene, Artifact, Library, Arrivals> value;

    using Model = Session;
    using Plan = DropPlan;
    using Why = Refusal;
    using Zone = DropZone;
    using Point = DropPoint;

    static DropZone zone_of(const DropPoint& point) { return point.zone; }
    static Refusal not_a_target() { return Refusal::NotATarget; }

    // The drag's title; nothing when the dragged thing no longer exists.
    std::optional<std::string> title(const Session& session) const;
    // Whether the zone is a candidate at all for this drag.
    bool targets(const DropZone& zone) const;
    // The plan of a drop at the point, or the first refusal. `copy`: the copy modifier was
    // held as the drag began; `origin_x`: the pointer's x when it began.
    Verdict resolve(bool copy, const DropPoint& point, const Session& session, float origin_x) const;
};

// The settle of one dragged stretch: the grid, the playhead and selection of the frame
// and the session's clip edges, scenes and markers, the excluded one left out, within a
// 12-point reach.
Settled settle(std::span<const Samples> edges, bool travel_allowed, std::int64_t travel,
               const SnapFrame& frame, std::uint64_t span, const ExcludedLandmark& exclude, float width,
               const Session& session);

// The text, then " · on " and the landmark's words when one won.
std::string caption(std::string_view text, std::optional<LandmarkKind> landmark);

// "a clip's head", "a clip's tail", "a scene", ...
std::string_view landmark_text(LandmarkKind kind);

// The session's timecode text of a time in samples.
std::string timecode(const Session& session, Samples at);

// The pointer's travel in samples since the drag began: (x − origin) ÷ width × span,
// rounded; 0 for a zone without width.
std::int64_t travel_of(const Spot::Timed& spot, float origin_x);

// `value` moved by a signed amount, held at 0 and at the largest sample value.
std::uint64_t shifted(std::uint64_t value, std::int64_t by);

// The scene's settled name: its own, or the one its place gives it.
std::string scene_name(const Session& session, std::size_t index);

}  // namespace velmora::drag
