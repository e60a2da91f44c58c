// The frame benches' reference: the dense test window (1440 × 900) repainted whole on one
// surface at scale 1 with its waveform paths left out, i.e. what every box and text of a dense
// window costs to paint.
#pragma once

#include <benchmark/benchmark.h>

namespace velmora::gui::render {
class PangoTextSystem;
}

namespace velmora::bench {

// Runs the repaint once per iteration, measuring text with `text`.
void dense_repaint_without_paths(benchmark::State& state, const gui::render::PangoTextSystem& text);

}  // namespace velmora::bench
