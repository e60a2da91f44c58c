/*
 * Turns audio levels into filled shapes: a peak envelope, an RMS band over it and a centre line.
 * For a placed clip, a view finds the clip and its visible range at render, and its canvas asks at
 * paint time for a projection that fits the bounds it is given. The projection comes from a cell
 * shared between the view and its canvases, which holds the current shapes and one earlier set, so
 * columns are worked out anew only when neither set fits and the change is more than a move. A
 * recording takes a shorter path: its shapes are built from its bins at each paint and not kept.
 */
#include "app/ui/edit_view/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/edit_view/overlays.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/waveform/paint_data.hpp"
#include "app/ui/waveform/tile_key.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "base/numbers.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

using U128 = unsigned __int128;

// The most new columns one run takes. A run after the first also repeats one column, so a run has
// at most 257 points and its closed shape 514.
constexpr std::size_t kBlockColumns = 256;
constexpr float kPeakAlpha = 0.62f;
constexpr float kRmsAlpha = 0.58f;
constexpr float kCentreAlpha = 0.28f;

// Saturates instead of wrapping, so a quotient too large for 64 bits still compares as larger than
// any bin index and is cut by the later min with the bin count.
std::uint64_t narrow(U128 v) { return v > U128{UINT64_MAX} ? UINT64_MAX : static_cast<std::uint64_t>(v); }

// Adds the one after the division, since the usual a + b - 1 form could overflow for a large a.
U128 ceil_div(U128 a, U128 b) { return a / b + (a % b != 0 ? 1 : 0); }

// y grows downwards, so a level above zero is subtracted from the centre. Peaks pass a low of -1
// and may fall below the centre; RMS passes 0, and its lower edge is mirrored by the caller.
float level_y(float centre, float gain, float v, float low) {
    return centre - gain * std::clamp(v, low, 1.0f);
}

// The peak envelope and RMS band of one run of points, whose x are from `left`; none when either
// cannot be built.
std::optional<std::pair<gui::Path, gui::Path>> segment_shapes(const std::vector<WaveformPoint>& points,
                                                              float left, float centre, float gain) {
    // Each shape is one closed sub-path along the columns and back, its points written in
    // place (a path builder would grow them point by point).
    std::vector<gui::Point> peak;
    std::vector<gui::Point> rms;
    // Each column gives two points, one on the way out and one on the way back.
    peak.reserve(2 * points.size());
    rms.reserve(2 * points.size());
    for (const WaveformPoint& p : points) {
        peak.push_back({left + p.x, level_y(centre, gain, p.max, -1)});
        rms.push_back({left + p.x, level_y(centre, gain, p.rms, 0)});
    }
    // Going back from right to left keeps the outline from crossing itself. It also puts column j
    // at indices j and 2n - 1 - j, an order that move_shapes relies on.
    for (auto p = points.rbegin(); p != points.rend(); ++p) {
        peak.push_back({left + p->x, level_y(centre, gain, p->min, -1)});
        rms.push_back({left + p->x, centre + gain * std::clamp(p->rms, 0.0f, 1.0f)});
    }
    const auto finite = [](const std::vector<gui::Point>& shape) {
        return std::all_of(shape.begin(), shape.end(),
                           [](const gui::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    };
    // One point that is not finite rejects both shapes, so the peak and RMS lists of a projection
    // stay the same length.
    if (!finite(peak) || !finite(rms)) return std::nullopt;
    gui::Path peak_path;
    peak_path.subpaths.push_back({std::move(peak), true});
    gui::Path rms_path;
    rms_path.subpaths.push_back({std::move(rms), true});
    return std::pair{std::move(peak_path), std::move(rms_path)};
}

// Whether a projection for `was` draws the shapes for `now` moved: all but the bounds' origin
// are the same.
bool only_moved(const ProjectionKey& was, const ProjectionKey& now) {
    // Copies the whole key and replaces just the origin, so a field added to the key later is
    // compared too. A changed size is not a move, since it alters the columns and the gain.
    ProjectionKey moved = was;
    moved.bounds.origin = now.bounds.origin;
    return moved == now;
}

// Writes the shapes of segment_shapes for `points` into the paths they were built as, with the
// left edge `left` and the centre line at `centre`: the same points, placed anew.
void move_shapes(gui::Path& peak_path, gui::Path& rms_path, const std::vector<WaveformPoint>& points,
                 float left, float centre, float gain) {
    // The paths must have been built from these same points, 2n in each. With n = 3, column 0 is
    // written to indices 0 and 5, and column 2 to indices 2 and 3. Nothing is allocated.
    std::vector<gui::Point>& peak = peak_path.subpaths.front().points;
    std::vector<gui::Point>& rms = rms_path.subpaths.front().points;
    const std::size_t n = points.size();
    for (std::size_t j = 0; j < n; ++j) {
        const WaveformPoint& p = points[j];
        const float x = left + p.x;
        peak[j] = {x, level_y(centre, gain, p.max, -1)};
        rms[j] = {x, level_y(centre, gain, p.rms, 0)};
        peak[2 * n - 1 - j] = {x, level_y(centre, gain, p.min, -1)};
        rms[2 * n - 1 - j] = {x, centre + gain * std::clamp(p.rms, 0.0f, 1.0f)};
    }
}

// Swaps what two projections draw and their keys, leaving each one's `previous` where it is.
void swap_built(CachedWaveformProjection& a, CachedWaveformProjection& b) {
    // The caller may pass a projection and its own `previous`. Swapping that pointer as well would
    // leave the earlier projection owning itself, so a new drawn field belongs in this list but
    // `previous` does not.
    std::swap(a.peak_paths, b.peak_paths);
    std::swap(a.rms_paths, b.rms_paths);
    std::swap(a.centre_line, b.centre_line);
    std::swap(a.key, b.key);
    std::swap(a.columns, b.columns);
}

std::optional<gui::Path> horizontal_line(float x1, float x2, float y) {
    auto path = gui::PathBuilder().move_to({x1, y}).line_to({x2, y}).build();
    if (!path) return std::nullopt;
    return std::move(*path);
}

}  // namespace

float waveform_gain(float height) { return std::max(height / 2.0f - 3.0f, 1.0f) * 3.5f; }

// Gives one point per pixel column, grouped into runs of neighbouring columns that have data.
// Columns whose bins are absent end a run, so a gap in the data is left blank and not bridged.
std::vector<std::vector<WaveformPoint>> waveform_segments(const waveform::WaveformPaintData& data,
                                                          waveform::WaveformLod level,
                                                          const WaveformPaintInput& input,
                                                          gui::Bounds bounds) {
    const std::uint64_t bin = waveform::bin_width(level);
    // Rounds up so that a partial last bin counts: 1000 samples in bins of 256 give 999 / 256 + 1
    // = 4. The zero case is apart because length - 1 would wrap.
    const std::uint64_t count = data.length == 0 ? 0 : (data.length - 1) / bin + 1;
    // At least 1, because it is the divisor of every position below.
    const U128 c = std::max<std::uint64_t>(input.clip_length, 1);
    const std::uint64_t s = input.start;
    const std::uint64_t e = input.end;
    // The visible bins, rounded outwards. With 4 bins, a clip length of 1000 and a range of 250 to
    // 750, first is 1 and last is 3, so bins 1 and 2 are fetched.
    const std::uint64_t first = narrow(U128{s} * count / c);
    const std::uint64_t last = std::min(narrow(ceil_div(U128{e} * count, c)), count);
    const auto fetched = data.bins(level, first, last);

    const float w = bounds.size.width;
    const auto columns = static_cast<std::uint64_t>(std::max(std::ceil(w), 1.0f));
    // Column i covers the bins from floor((s×B + floor(i×K×B ÷ columns)) ÷ C) up to the ceiling
    // of the same for i + 1. Walking the columns in order, both quotients are carried from one
    // column to the next as quotient and remainder instead of divided anew: s×B + K×B = e×B
    // when e > s, so no sum here can overflow.
    const U128 visible = U128{e > s ? e - s : 0} * count;  // K × B
    // With K×B = 10 and 4 columns, step is 2 and the rest is 2. The edges then fall at 2, 5, 7 and
    // 10, the same as dividing i × 10 by 4 each time.
    const U128 step = visible / columns;                   // floor(K×B ÷ columns)
    const U128 step_rest = visible % columns;
    const U128 step_quotient = step / c;
    const U128 step_remainder = step % c;
    // The edge between column i - 1 and column i: s×B + floor(i×K×B ÷ columns), held as
    // quotient × C + remainder, with the fraction left over from i×K×B ÷ columns.
    U128 quotient = U128{s} * count / c;
    U128 remainder = U128{s} * count % c;
    U128 fraction = 0;
    const auto advance = [&] {
        quotient += step_quotient;
        remainder += step_remainder;
        fraction += step_rest;
        // Both terms were below the column count, so their sum is below twice that and one
        // subtraction is enough.
        if (fraction >= columns) {
            fraction -= columns;
            remainder += 1;
        }
        // The remainder is at most 2c - 1 here, even with the one just added, so a single carry
        // restores it to below c.
        if (remainder >= c) {
            remainder -= c;
            quotient += 1;
        }
    };

    // Column i, the edge before it current; leaves the edge after it current.
    auto column = [&](std::uint64_t i) -> std::optional<WaveformPoint> {
        // The start must be read before advance() moves the edge. Columns therefore have to be
        // asked for once each and in order, with none skipped.
        const std::uint64_t from = narrow(quotient);
        advance();
        std::uint64_t to = narrow(quotient + (remainder != 0 ? 1 : 0));
        // When there are more columns than bins, a column still reads at least one bin, and
        // neighbours share it. The cap at count keeps the last column within the data.
        to = std::min(std::max(to, from + 1), count);
        float lo = 0;
        float hi = 0;
        double squares = 0;
        std::uint64_t taken = 0;
        // The limits first and last keep the index b - first inside what was fetched.
        for (std::uint64_t b = std::max(from, first); b < std::min(to, last); ++b) {
            const auto& entry = fetched[b - first];
            if (!entry) continue;
            // The first bin found sets both extremes. Starting from 0 instead would stretch a
            // column whose levels all lie on one side of zero back to the centre line.
            lo = taken == 0 ? entry->min : std::min(lo, entry->min);
            hi = taken == 0 ? entry->max : std::max(hi, entry->max);
            // RMS values combine through their squares: 0.3 and 0.4 give √((0.09 + 0.16) / 2),
            // about 0.354, not 0.35. Absent bins do not count in the mean.
            squares += static_cast<double>(entry->rms) * entry->rms;
            ++taken;
        }
        if (taken == 0) return std::nullopt;
        // The middle of the column. A width of 3.5 has 4 columns, each 0.875 wide, so the first
        // point lies at 0.4375.
        const float x = bounds.origin.x + w * (static_cast<float>(i) + 0.5f) / static_cast<float>(columns);
        return WaveformPoint{x, lo, hi, static_cast<float>(std::sqrt(squares / static_cast<double>(taken)))};
    };

    std::vector<std::vector<WaveformPoint>> segments;
    std::vector<WaveformPoint> run;
    auto flush = [&] {
        // The exchange leaves `run` empty for the next run, and an empty run adds no segment, so
        // repeated flushes do no harm.
        if (!run.empty()) segments.push_back(std::exchange(run, {}));
    };
    // Each block after the first starts again at the last column of the block before.
    std::optional<WaveformPoint> last_column;
    for (std::uint64_t block = 0; block < columns; block += kBlockColumns) {
        const std::uint64_t end = std::min(block + kBlockColumns, columns);
        // The repeated column closes the gap between two shapes: with 600 columns, the second run
        // starts with column 255 before 256. The shapes meet at that column without overlapping,
        // so their translucent fills do not darken there. If column 255 had no data, nothing is
        // repeated.
        if (block != 0 && last_column) run.push_back(*last_column);
        for (std::uint64_t i = block; i < end; ++i) {
            last_column = column(i);
            if (last_column) {
                run.push_back(*last_column);
            } else {
                flush();
            }
        }
        flush();
    }
    return segments;
}

// The pointer returned points into the cell, and a later call with another key changes what it
// shows. It is null without data, without a level for the view or when the centre line cannot be
// built.
const CachedWaveformProjection* waveform_projection(const ProjectionCell& cell,
                                                    const WaveformPaintInput& input, gui::Bounds bounds) {
    if (!input.data) return nullptr;
    // Width times ratio is the width the whole clip would have at this zoom: 300 pixels showing a
    // quarter of a clip ask for the level of a 1200 pixel wide one.
    const auto level = input.data->level_for_view(bounds.size.width * input.ratio);
    if (!level) return nullptr;
    // The colour is left out of the key, as waveform_ops applies it afterwards; muting a track
    // recolours the same shapes.
    ProjectionKey key{input.clip, input.start, input.end, bounds, input.data, *level};
    if (*cell && (*cell)->key == key) return &**cell;
    // Going back to the view before this one swaps the two sets, so switching between two views
    // rebuilds neither.
    if (*cell && (*cell)->previous && (*cell)->previous->key == key) {
        swap_built(**cell, *(*cell)->previous);
        return &**cell;
    }

    const float centre = bounds.origin.y + bounds.size.height / 2.0f;
    // Built first: it fails for any bounds that are not finite, before columns are counted.
    auto centre_line = horizontal_line(bounds.left(), bounds.right(), centre);
    if (!centre_line) {
        // Empties the optional inside the shared cell, dropping both sets. The cell itself stays,
        // for the view and its canvases to fill again.
        cell->reset();
        return nullptr;
    }
    const float left = bounds.origin.x;
    const float gain = waveform_gain(bounds.size.height);
    // Scrolling a clip whose visible range and size stay the same ends here: stored columns get
    // new coordinates and no bin is read. The set in `previous` is not touched.
    if (*cell && only_moved((*cell)->key, key)) {
        CachedWaveformProjection& kept = **cell;
        for (std::size_t k = 0; k < kept.columns.size(); ++k)
            move_shapes(kept.peak_paths[k], kept.rms_paths[k], kept.columns[k], left, centre, gain);
        kept.centre_line = std::move(*centre_line);
        kept.key = std::move(key);
        return &kept;
    }
    CachedWaveformProjection projection;
    // Columns placed from a left edge at 0, so that each point's x is its offset from the edge.
    const gui::Bounds from_edge{{0, bounds.origin.y}, bounds.size};
    for (auto& segment : waveform_segments(*input.data, *level, input, from_edge)) {
        auto shapes = segment_shapes(segment, left, centre, gain);
        // A skipped segment adds nothing to any of the three lists, so index k means the same run
        // in each, as the move above needs.
        if (!shapes) continue;
        projection.peak_paths.push_back(std::move(shapes->first));
        projection.rms_paths.push_back(std::move(shapes->second));
        projection.columns.push_back(std::move(segment));
    }
    projection.centre_line = std::move(*centre_line);
    projection.key = std::move(key);
    if (!*cell) {
        *cell = std::move(projection);
        return &**cell;
    }
    // The one held goes back a place, in the storage of the one it replaces there.
    CachedWaveformProjection& held = **cell;
    if (!held.previous) held.previous = std::make_unique<CachedWaveformProjection>();
    // With A held, B before it and N new, this swap leaves B held and A previous. The next puts N
    // in place and B into the local, which is destroyed on return. A first `previous` is empty and
    // goes the same way.
    swap_built(held, *held.previous);
    swap_built(held, projection);
    return &held;
}

// The order is the paint order: envelopes at the back, RMS bands over them, the centre line on
// top. Paths are copied, since the projection stays in the cell for later paints.
std::vector<gui::PathOp> waveform_ops(const CachedWaveformProjection& projection, gui::Rgba colour) {
    std::vector<gui::PathOp> ops;
    for (const auto& path : projection.peak_paths)
        ops.push_back({path, gui::Fill{}, with_alpha(colour, kPeakAlpha)});
    for (const auto& path : projection.rms_paths)
        ops.push_back({path, gui::Fill{}, with_alpha(colour, kRmsAlpha)});
    ops.push_back({projection.centre_line, gui::Stroke{1, {}}, with_alpha(colour, kCentreAlpha)});
    return ops;
}

// The bounds are known only when painting, so the projection is looked up inside the callback. The
// callback holds the cell itself, and what it builds there outlives this canvas and serves the
// next one.
gui::Canvas waveform_path(WaveformPaintInput input, ProjectionCell cell) {
    gui::Canvas canvas;
    canvas.style.position = gui::Position::Absolute;
    canvas.style.inset.top = gui::Length::px(3);
    canvas.style.inset.bottom = gui::Length::px(3);
    canvas.style.inset.left = gui::Length::px(2);
    canvas.style.inset.right = gui::Length::px(2);
    canvas.paint = [input = std::move(input), cell = std::move(cell)](gui::Bounds bounds, gui::Frame& frame) {
        const CachedWaveformProjection* projection = waveform_projection(cell, input, bounds);
        if (projection == nullptr) return;
        for (auto& op : waveform_ops(*projection, input.colour))
            frame.paint_path(std::move(op.path), op.paint, op.color);
    };
    return canvas;
}

std::vector<gui::PathOp> recording_waveform_ops(const std::vector<waveform::WaveformBin>& bins,
                                                std::uint64_t start, std::uint64_t end, std::uint64_t span,
                                                gui::Rgba colour, gui::Bounds bounds) {
    if (bins.empty() || span == 0) return {};
    const double whole = static_cast<double>(span);
    // The share of the lane's width that the recording covers; an end before the start counts as
    // no width instead of wrapping.
    const double f = end < start ? 0.0 : static_cast<double>(end - start) / whole;
    const double o = static_cast<double>(start) / whole;
    const double n = static_cast<double>(bins.size());
    const float x = bounds.origin.x;
    const float w = bounds.size.width;
    // Spreads the bins evenly over the recorded range, each at its middle. For start 100, end 300,
    // span 400, 4 bins and a width of 800, the range runs from 200 to 600 and the bins lie at 250,
    // 350, 450 and 550.
    auto at = [&](std::size_t i) {
        return static_cast<float>(x + w * (o + f * (static_cast<double>(i) + 0.5) / n));
    };
    const float centre = bounds.origin.y + bounds.size.height / 2.0f;
    const float gain = waveform_gain(bounds.size.height);

    gui::PathBuilder peak;
    gui::PathBuilder rms;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        peak.line_to({at(i), level_y(centre, gain, bins[i].max, -1)});
        rms.line_to({at(i), level_y(centre, gain, bins[i].rms, 0)});
    }
    // The test comes before the decrement, so the unsigned index reaches 0 and stops without
    // wrapping.
    for (std::size_t i = bins.size(); i-- > 0;) {
        peak.line_to({at(i), level_y(centre, gain, bins[i].min, -1)});
        rms.line_to({at(i), centre + gain * std::clamp(bins[i].rms, 0.0f, 1.0f)});
    }
    std::vector<gui::PathOp> ops;
    // Each shape is added on its own, so one that cannot be built does not take the others with
    // it.
    if (auto path = peak.close().build())
        ops.push_back({std::move(*path), gui::Fill{}, with_alpha(colour, kPeakAlpha)});
    if (auto path = rms.close().build())
        ops.push_back({std::move(*path), gui::Fill{}, with_alpha(colour, kRmsAlpha)});
    const auto left = static_cast<float>(x + w * o);
    const auto right = static_cast<float>(x + w * (o + f));
    if (auto line = horizontal_line(left, right, centre))
        ops.push_back({std::move(*line), gui::Stroke{1, {}}, with_alpha(colour, colour.a)});
    return ops;
}

// Sets no position or insets, unlike the clip's canvas, so start and span are measured against
// whatever box the caller lays out.
gui::Canvas recording_waveform_path(std::vector<waveform::WaveformBin> bins, std::uint64_t start,
                                    std::uint64_t end, std::uint64_t span, gui::Rgba colour) {
    gui::Canvas canvas;
    canvas.paint = [bins = std::move(bins), start, end, span, colour](gui::Bounds bounds, gui::Frame& frame) {
        for (auto& op : recording_waveform_ops(bins, start, end, span, colour, bounds))
            frame.paint_path(std::move(op.path), op.paint, op.color);
    };
    return canvas;
}

// ---- the view

std::optional<WaveformPaintInput> clip_waveform_input(const Session& session,
                                                      const editor::Viewport& viewport,
                                                      const waveform::WaveformController& waveforms,
                                                      ClipId clip, const Theme& theme, TrackId* track_hint) {
    const Track* track = nullptr;
    const Clip* found = nullptr;
    const auto& order = session.track_order;
    // The hint only saves the search through every track. It is used when it is not 0, is still in
    // the track order and its track still has the clip; otherwise, as after a clip moves to
    // another track, the loop below finds it.
    if (track_hint != nullptr && *track_hint != 0 &&
        std::find(order.begin(), order.end(), *track_hint) != order.end()) {
        if (const Track* t = session.track(*track_hint)) {
            found = t->clip(clip);
            if (found != nullptr) track = t;
        }
    }
    for (std::size_t i = 0; found == nullptr && i < order.size(); ++i) {
        const Track* t = session.track(order[i]);
        if (t == nullptr) continue;
        if (const Clip* c = t->clip(clip)) {
            track = t;
            found = c;
        }
    }
    if (found == nullptr) return std::nullopt;
    // Remembers the track for the next call, even if one of the returns below then gives no input.
    if (track_hint != nullptr) *track_hint = track->id;
    const auto painted = waveforms.paint.find(clip);
    if (painted == waveforms.paint.end() || !painted->second) return std::nullopt;
    const std::uint64_t length = found->timeline.duration.value;
    const auto visible = viewport.visible_span(found->timeline.start, length);
    if (!visible) return std::nullopt;
    // Start and end are offsets into the clip, not times on the timeline: a clip with its first
    // 250 units out of view starts at 250.
    const std::uint64_t s = visible->skipped;
    const std::uint64_t e = num::saturating_add(s, visible->length);
    // A clip is highlighted as active only if its track is not muted, is not silenced by another
    // track's solo and plays from the arrangement.
    const bool active = !track->muted && (!session.any_solo() || track->solo) &&
                        track->source == track::PlaybackSource::Arrangement;
    WaveformPaintInput input;
    input.data = painted->second;
    input.clip = clip;
    input.start = s;
    input.end = e;
    input.clip_length = length;
    input.colour = theme.clip_highlight(static_cast<std::uint32_t>(track->color_ix % 8), active);
    // How many times the visible part fits in the clip; the floor of 1 avoids a division by zero
    // for an empty range.
    input.ratio = static_cast<float>(length) / static_cast<float>(std::max<std::uint64_t>(e - s, 1));
    return input;
}

// The cell exists from the start, with nothing in it, because waveform_projection dereferences it
// without a check.
RetainedWaveform::RetainedWaveform()
    : projection(std::make_shared<std::optional<CachedWaveformProjection>>()) {}
RetainedWaveform::RetainedWaveform(RetainedWaveform&&) noexcept = default;
RetainedWaveform& RetainedWaveform::operator=(RetainedWaveform&&) noexcept = default;
RetainedWaveform::~RetainedWaveform() = default;

RetainedWaveform RetainedWaveform::create(ClipId clip, gui::Entity<Session> session,
                                          gui::Entity<editing::Editor> editor,
                                          gui::Entity<waveform::WaveformController> waveforms, Cx& cx) {
    // Thousands of these views follow the same three models: relays, not callbacks.
    cx.notify_on(session).detach();
    cx.notify_on(editor).detach();
    cx.notify_on(waveforms).detach();
    RetainedWaveform view;
    // The handles are moved only after the three subscriptions above have used them.
    view.session = std::move(session);
    view.editor = std::move(editor);
    view.waveforms = std::move(waveforms);
    view.clip = clip;
    return view;
}

// Reads the models afresh each time and passes `track` as the hint, so later renders usually skip
// the search. A clip that is gone, out of view or without paint data gives an empty element, and
// the cell keeps its shapes for when it shows again.
gui::AnyElement RetainedWaveform::render(gui::Window&, Cx& cx) {
    const gui::App& app = cx.app();
    auto input = clip_waveform_input(session.read(app), editor.read(app).viewport, waveforms.read(app), clip,
                                     theme::current(app), &track);
    if (!input) return gui::Div{};
    // The view is laid out on its own in the box that embeds it; this fills that box so that the
    // canvas's insets are taken from it.
    gui::Div frame;
    frame.style.size_full();
    frame.style.position = gui::Position::Relative;
    frame.child(waveform_path(std::move(*input), projection));
    return frame;
}

}  // namespace velmora::ui
