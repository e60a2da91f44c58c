// The shapes of a clip's waveform inside its block: a filled peak envelope, a filled RMS band
// and a centre line, built from the clip's paint data for the part of the clip in view and kept
// between frames under the key they were built for; and the uncached shapes of a take's
// waveform while it records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gui/core/color.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/element.hpp"
#include "gui/core/geometry.hpp"
#include "model/ids.hpp"
#include "model/waveform/waveform.hpp"

namespace velmora::waveform {
struct WaveformPaintData;
}

namespace velmora::ui {

// One drawn column: its centre x and the extremes and level of the bins under it.
struct WaveformPoint {
    float x = 0;
    float min = 0;
    float max = 0;
    float rms = 0;
    friend bool operator==(const WaveformPoint&, const WaveformPoint&) = default;
};

// What a projection was built for; equal keys draw the same shapes.
struct ProjectionKey {
    ClipId clip = 0;
    std::uint64_t start = 0;  // visible offsets inside the clip
    std::uint64_t end = 0;
    gui::Bounds bounds;
    std::shared_ptr<const waveform::WaveformPaintData> data;  // compared by identity
    waveform::WaveformLod level;

    friend bool operator==(const ProjectionKey& a, const ProjectionKey& b) {
        return a.clip == b.clip && a.start == b.start && a.end == b.end && a.bounds == b.bounds &&
               a.data == b.data && a.level == b.level;
    }
};

struct CachedWaveformProjection {
    std::vector<gui::Path> peak_paths;
    std::vector<gui::Path> rms_paths;
    gui::Path centre_line;
    ProjectionKey key;
    // Per path pair, its columns (their x from the bounds' left edge): a projection whose
    // bounds only moved is placed anew from them instead of built again.
    std::vector<std::vector<WaveformPoint>> columns;
    // The projection this one replaced, under its own key: taken back when that key comes again
    // (a zoom back to where it was), and replaced by this one when another key is built.
    std::unique_ptr<CachedWaveformProjection> previous;
};

// Shared between a view and the paint step of each of its frames; UI thread only.
using ProjectionCell = std::shared_ptr<std::optional<CachedWaveformProjection>>;

// What the paint step of a clip's waveform is given.
struct WaveformPaintInput {
    std::shared_ptr<const waveform::WaveformPaintData> data;
    ClipId clip = 0;
    std::uint64_t start = 0;  // visible part inside the clip
    std::uint64_t end = 0;
    std::uint64_t clip_length = 0;
    gui::Rgba colour;
    float ratio = 1;  // the whole clip's width over the visible part's
};

// The amplitude scale of a waveform `height` points high, in points per unit of full scale.
float waveform_gain(float height);

// The drawn columns of the visible part at `level` across `bounds`, in blocks of at most 256
// columns (each block after the first repeats the last column of the one before), split into
// segments at gaps. Products use 128-bit arithmetic.
std::vector<std::vector<WaveformPoint>> waveform_segments(const waveform::WaveformPaintData& data,
                                                          waveform::WaveformLod level,
                                                          const WaveformPaintInput& input,
                                                          gui::Bounds bounds);

// The projection to draw in `bounds`: the one `cell` holds when it was built for the same key,
// or the one it held before when that one was, else a new one stored in `cell`. None (and the
// cell left alone) when the paint data gives no level; none, with the cell emptied, when the
// centre line cannot be built.
const CachedWaveformProjection* waveform_projection(const ProjectionCell& cell,
                                                    const WaveformPaintInput& input, gui::Bounds bounds);

// The paths of a projection in paint order, with the colour's alpha replaced by 0.62, 0.58 and
// 0.28.
std::vector<gui::PathOp> waveform_ops(const CachedWaveformProjection& projection, gui::Rgba colour);

// The canvas of a clip's waveform: absolute, 3 points in from the top and bottom and 2 from the
// sides, painting through `cell`.
gui::Canvas waveform_path(WaveformPaintInput input, ProjectionCell cell);

// The shapes of a recording take's bins spread over start..end of a clip whose full width is
// `span`; empty when there are no bins or the span is 0.
std::vector<gui::PathOp> recording_waveform_ops(const std::vector<waveform::WaveformBin>& bins,
                                                std::uint64_t start, std::uint64_t end, std::uint64_t span,
                                                gui::Rgba colour, gui::Bounds bounds);

// The canvas of a recording take's waveform (default style), painting the shapes above.
gui::Canvas recording_waveform_path(std::vector<waveform::WaveformBin> bins, std::uint64_t start,
                                    std::uint64_t end, std::uint64_t span, gui::Rgba colour);

}  // namespace velmora::ui
