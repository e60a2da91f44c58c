// The arrangement view's pointer gesture in progress: what each kind holds while the pointer
// moves, so that the rows can draw it as a preview; and the values the view's drags carry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "gui/core/geometry.hpp"
#include "model/automation/curve.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/ids.hpp"
#include "model/session/clip_landing.hpp"
#include "model/time/samples.hpp"

namespace velmora::ui {

// A curve edit that has not been committed: the whole lane as it would be after the edit.
struct PendingCurve {
    editor::BindingRef binding;
    std::shared_ptr<const std::vector<automation::Breakpoint>> points;
    gui::Point grab;  // from the grabbed breakpoint to the pointer, kept for the whole drag
    // The curve holding a breakpoint the press inserted, and that breakpoint.
    std::optional<std::pair<automation::Curve, automation::PointId>> inserted;
};

struct Gesture {
    struct Curve {
        PendingCurve pending;
    };
    // A band drawn over the track lanes: a clip marquee, or a time range with the range tool.
    struct Band {
        gui::Point start;
        gui::Point current;
        bool range = false;     // the range tool was in force when the band began
        std::uint8_t mode = 0;  // 0 plain, 1 shift, 2 option
        bool additive = false;
    };
    struct Trim {
        TrackId track = 0;
        ClipId clip = 0;
        Samples time;  // the snapped pointer time
        TrimValues extent;
        std::uint8_t edge = 0;
    };
    struct RangeMove {
        std::vector<ClipLanding> slices;
        std::int64_t travel = 0;  // settled
        std::int64_t rows = 0;    // offset in track order
    };
    struct RangeEdge {
        Samples time;           // settled
        std::uint8_t edge = 0;  // 0 the start edge, any other value the end edge
    };
    // A selection band drawn on one automation lane.
    struct LaneMarquee {
        editor::BindingRef binding;
        gui::Point start;
        gui::Point current;
        bool additive = false;
    };

    std::variant<Curve, Band, Trim, RangeMove, RangeEdge, LaneMarquee> kind;
};

// The values the arrangement's drags carry. Each names what was grabbed; the move handlers of
// a kind act only while the active drag carries their own value type.

// The drag an automation lane's surface starts.
struct LaneDrag {
    editor::BindingRef binding;
};

// A breakpoint's handle on an automation lane.
struct PointDrag {
    editor::BindingRef binding;
    automation::PointId point = 0;
};

// The strip along a lane's top that scales its selected breakpoints.
struct ScaleDrag {
    editor::BindingRef binding;
};

// A clip's trim handle: edge 0 the clip's start edge, 1 its end edge.
struct TrimDrag {
    TrackId track = 0;
    ClipId clip = 0;
    std::uint8_t edge = 0;
};

// Drawn from an empty part of a track lane: a band over clips, or a time range.
struct MarqueeDrag {};

// The grip over the editor's time range on a track lane: moves the range.
struct RangeDrag {};

// A grab handle on one edge of the time range: 0 the start edge, 1 the end edge.
struct RangeEdgeDrag {
    std::uint8_t edge = 0;
};

// The pan box of a track header.
struct HeaderPanDrag {
    TrackId track = 0;
};

// The fader of a track header.
struct HeaderVolumeDrag {
    TrackId track = 0;
};

// The ruler's scrub strip: scrubs the playhead, or draws a time range from a shift-press.
struct RulerDrag {};

}  // namespace velmora::ui
