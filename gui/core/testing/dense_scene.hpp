// A dense window for benchmarks and tests (test-only): an arrangement-like 1440 × 900 frame
// with a tool bar, track headers with meters and icons, lanes full of clips with labels and
// waveform paths, and a ruler, giving thousands of quads, text runs and paths.
#pragma once

#include "gui/core/element.hpp"
#include "gui/core/geometry.hpp"

namespace velmora::gui::testing {

struct DenseSceneOptions {
    int tracks = 40;
    int clips_per_track = 24;
    int waveform_points = 48;
};

inline constexpr Size kDenseSceneViewport{1440, 900};

// A new tree (elements live for one frame: build one per draw).
AnyElement dense_scene(const DenseSceneOptions& options = {});

}  // namespace velmora::gui::testing
