// The snap grid, the per-window snap setting, rounding to the grid and the
// magnetic settle between the grid and nearby landmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/time/clock.hpp"
#include "model/time/samples.hpp"

namespace velmora {

// What `Grid::Auto` needs of the drawing.
struct GridView {
    Samples span{};      // the visible span
    float width = 0.0f;  // the drawn width in pixels
};

// The grid values, in snap-menu order.
struct Grid {
    enum class Kind : std::uint8_t {
        NoGrid,
        Auto,
        Bars,
        Halves,
        Beats,
        QuarterTriplets,
        Eighths,
        EighthTriplets,
        Sixteenths,
        Frames,
        Seconds,
    };
    using enum Kind;

    Kind kind = Kind::Beats;

    constexpr Grid() = default;
    constexpr Grid(Kind k) : kind(k) {}  // NOLINT: a grid is its kind
    friend constexpr bool operator==(Grid, Grid) = default;

    // The step in samples, at least 1; absent for `NoGrid`.
    std::optional<Samples> step_at(const ClockBasis& basis, std::optional<GridView> view) const;

    // The snap menu's label.
    std::string_view label() const;
};

enum class SnapMode : std::uint8_t {
    Landing,  // a landing point goes on the grid
    Travel,   // the distance moved is a whole number of steps
};

// The snap menu's label of a mode.
std::string_view label(SnapMode mode);

enum class LandmarkKind : std::uint8_t {
    ClipStart,
    ClipEnd,
    Scene,
    Marker,
    Playhead,
    RangeStart,
    RangeEnd,
};

// The magnet families that arm landmark kinds.
enum class MagnetFamily : std::uint8_t { ClipEdges, Structure, Cursor };

MagnetFamily family_of(LandmarkKind kind);
// "clip edges", "scenes and markers", "playhead and selection".
std::string_view label(MagnetFamily family);

struct Landmark {
    Samples at{};
    LandmarkKind kind = LandmarkKind::ClipStart;
    friend bool operator==(const Landmark&, const Landmark&) = default;
};

// The result of a settle: the correction and the landmark that won, if one did.
struct Settled {
    std::int64_t delta = 0;
    std::optional<Landmark> landmark;
    friend bool operator==(const Settled&, const Settled&) = default;
};

// The per-window snap setting.
struct Snap {
    bool on = true;
    bool clip_edges = false;
    bool structure = false;
    bool cursor = false;
    SnapMode mode = SnapMode::Landing;
    Grid grid{};

    friend bool operator==(const Snap&, const Snap&) = default;

    bool armed(MagnetFamily family) const;

    // The position rounded to the grid; unchanged when off or without a step.
    Samples place(Samples position, const ClockBasis& basis, std::optional<GridView> view) const;

    // Chooses between the grid and the armed landmarks within `radius`.
    Settled settle(std::span<const Samples> anchors, bool relative, std::int64_t travel,
                   std::span<const Landmark> landmarks, Samples radius, const ClockBasis& basis,
                   std::optional<GridView> view) const;
};

}  // namespace velmora
