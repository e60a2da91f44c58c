// Session automation curves lowered into the engine's keyframes (which only hold or ramp), the
// controls of one clip (its gain and, where the clip owns the pan, its routing cells), and the
// part of a curve under a window cut out clip-relative.
//
//   lower_curve_window(points, L, tb, map)  first (0, value at 0), the points strictly inside
//       (0, L), last (L, value at L, hold); every segment that ramps or bends between two
//       different values becomes at most 16 linear pieces (time(k) + floor(j*gap/s), the j*gap
//       product in 128 bits); points at or before the last kept time are dropped; values go
//       through `map`.
//   clip_curve_window(points, A, B)        the points of [A, A + B) shifted to start at 0, closed
//       by (B, value at A + B, hold); no densifying, no mapping.
//   keyframed / track_keyframed            no write for no points; a refused write stops the
//       program (a non-empty float envelope is always valid on a gain or routing cell).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-timeline/authored_controls.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {

// The left or the right value of the balance law.
enum class BalanceSide : std::uint8_t { Left, Right };

std::vector<kestrel::ClipControlPoint> lower_curve_window(std::span<const playback::PlaybackPoint> points,
                                                          std::uint64_t length,
                                                          const kestrel::Timebase& timebase,
                                                          const std::function<float(float)>& map);
// Pan values clamped to [-1, 1] through the balance law, one side kept.
std::vector<kestrel::ClipControlPoint> lower_curve_window(std::span<const playback::PlaybackPoint> points,
                                                          std::uint64_t length,
                                                          const kestrel::Timebase& timebase,
                                                          BalanceSide side);
// 0 at every point: the cross cells of a clip that owns its pan.
std::vector<kestrel::ClipControlPoint> lower_curve_window_zero(
    std::span<const playback::PlaybackPoint> points, std::uint64_t length, const kestrel::Timebase& timebase);

std::vector<playback::PlaybackPoint> clip_curve_window(std::span<const playback::PlaybackPoint> points,
                                                       std::uint64_t start, std::uint64_t length);

std::optional<kestrel::ClipControlWrite> keyframed(kestrel::ClipControl target,
                                                   std::vector<kestrel::ClipControlPoint> points);
std::optional<kestrel::TrackControlWrite> track_keyframed(kestrel::TrackControl target,
                                                          std::vector<kestrel::ClipControlPoint> points);

// Gain from the clip's first volume lane; the pan as four cells when the clip owns a pan lane,
// else, unless `no_clip_pan`, the clip is mono or the track pan is 0, four constant balance cells.
std::vector<kestrel::ClipControlWrite> clip_mix_controls(const playback::PlaybackClip& clip,
                                                         const kestrel::Timebase& timebase, bool no_clip_pan,
                                                         float track_pan);

// The first lane of the kind, if any.
const playback::PlaybackAutomation* first_lane(std::span<const playback::PlaybackAutomation> lanes,
                                               automation::ParamRef::Kind kind);
// A media clip that takes exactly one channel of its file.
bool mono_clip(const playback::PlaybackClip& clip);

}  // namespace velmora::engine
