// The output scope's model: a stream of output samples folded into a ring of display
// columns, each the decaying peak and RMS envelopes of 128 samples at the moment it closed,
// with a transient flash and a clip indicator. Wall-clock ticks keep the ring scrolling and
// the envelopes decaying when no samples arrive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace velmora::scope {

inline constexpr std::size_t kColumnCount = 512;
inline constexpr std::uint64_t kSamplesPerColumn = 128;
// How long the clip line stays lit after the column that clipped, in seconds.
inline constexpr float kClipDisplaySeconds = 2.0f;

// One committed column: the held envelopes when it closed (bottom ≤ 0 ≤ top).
struct ScopeColumn {
    float bottom = 0;
    float top = 0;
    float rms = 0;
    bool clipped = false;

    friend bool operator==(const ScopeColumn&, const ScopeColumn&) = default;
};

// What the transport is doing, as the scope draws it.
enum class ScopeMode : std::uint8_t { Stopped = 0, Playing = 1, Recording = 2 };

struct Scope {
    std::array<ScopeColumn, kColumnCount> columns{};
    std::size_t head = 0;  // the next column to write: the oldest

    // The open column.
    double sum_of_squares = 0;
    std::uint64_t count = 0;
    float minimum = 0;
    float maximum = 0;
    bool clipped = false;

    float level = 0;  // smoothed peak of the recent columns
    float flash = 0;  // 1 on a transient, falling to 0 in 0.18 s
    float since_clip = std::numeric_limits<float>::max();
    float sample_rate = 48000;
    double backlog = 0;  // seconds of columns owed to elapsed time
    float held_top = 0;
    float held_bottom = 0;
    float held_rms = 0;
    ScopeMode mode = ScopeMode::Stopped;

    // Feeds output samples in order; NaN and infinities count as silence.
    void push_samples(std::span<const float> samples);
    // Closes the open column into the ring.
    void commit_column();
    // Advances by `dt` seconds of wall time, committing the columns that time owes.
    void tick(double dt);
    // Nothing left to draw: no flash, no clip showing, envelopes and every column at zero.
    bool is_flat() const;
    // Seconds one column stands for at the current rate.
    double column_duration() const { return static_cast<double>(kSamplesPerColumn) / sample_rate; }
};

}  // namespace velmora::scope
