/*
 * Folds incoming samples and elapsed time into one ring of columns. Both routes end in
 * commit_column, which draws down backlog: samples that arrive on schedule pay for the time tick
 * adds, so tick commits columns itself only when samples fall behind. The held envelopes carry
 * over from column to column, while the open column's sums start again.
 */
#include "model/scope/scope.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::scope {

namespace {

constexpr double kEnvelopeSeconds = 0.12;
constexpr float kSnap = 0.0001f;
constexpr float kTransientFloor = 0.05f;
constexpr float kTransientRatio = 1.9f;
constexpr float kLevelSmoothing = 0.08f;
constexpr double kFlashSeconds = 0.18;

}  // namespace

void Scope::push_samples(std::span<const float> samples) {
    for (float s : samples) {
        if (!std::isfinite(s)) s = 0;
        minimum = std::min(minimum, s);
        maximum = std::max(maximum, s);
        sum_of_squares += static_cast<double>(s) * static_cast<double>(s);
        if (std::abs(s) >= 1.0f) clipped = true;
        if (++count == kSamplesPerColumn) commit_column();
    }
}

void Scope::commit_column() {
    const double d = column_duration();
    // The floor lets samples run at most one ring, 512 columns, ahead of the clock.
    backlog = std::max(backlog - d, -static_cast<double>(kColumnCount) * d);
    const auto rms = static_cast<float>(
        std::sqrt(sum_of_squares / static_cast<double>(std::max<std::uint64_t>(count, 1))));
    const auto k = static_cast<float>(std::exp(-d / kEnvelopeSeconds));
    held_top = std::max({k * held_top, maximum, 0.0f});
    held_bottom = std::min({k * held_bottom, minimum, 0.0f});
    held_rms = std::max({k * held_rms, rms, 0.0f});
    // Decay alone nears zero without settling there, and is_flat tests top and bottom for exact
    // zero.
    if (held_top < kSnap) held_top = 0;
    if (held_bottom > -kSnap) held_bottom = 0;
    if (held_rms < kSnap) held_rms = 0;

    const float peak = std::max(std::abs(minimum), std::abs(maximum));
    // Compared before level takes in this peak: with level at 0.1, a peak of 0.2 exceeds 0.19 and
    // flashes.
    if (peak >= kTransientFloor && peak > kTransientRatio * level) flash = 1;
    level += kLevelSmoothing * (peak - level);
    if (clipped) since_clip = 0;

    columns[head] = ScopeColumn{held_bottom, held_top, held_rms, clipped};
    head = (head + 1) % kColumnCount;

    minimum = 0;
    maximum = 0;
    clipped = false;
    sum_of_squares = 0;
    count = 0;
}

void Scope::tick(double dt) {
    flash = std::max(static_cast<float>(flash - dt / kFlashSeconds), 0.0f);
    if (since_clip < kClipDisplaySeconds) since_clip += static_cast<float>(dt);
    const double d = column_duration();
    if (!(d > 0)) return;
    backlog += std::max(dt, 0.0);
    std::size_t committed = 0;
    // At 48000 Hz a column lasts about 2.67 ms, so from an empty backlog a 10 ms tick commits
    // three and carries about 2 ms over.
    while (backlog >= d && committed < kColumnCount) {
        commit_column();
        ++committed;
    }
    if (committed == kColumnCount) backlog = 0;
}

bool Scope::is_flat() const {
    if (flash != 0 || since_clip < kClipDisplaySeconds || held_top != 0 || held_bottom != 0) return false;
    return std::all_of(columns.begin(), columns.end(),
                       [](const ScopeColumn& c) { return c.top == 0 && c.bottom == 0; });
}

}  // namespace velmora::scope
