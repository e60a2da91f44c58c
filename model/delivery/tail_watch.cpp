/*
 * Decides block by block whether an until-quiet tail goes on, with `of` setting the limits and
 * `observe` updating the two counters.
 */
#include "model/delivery/tail_watch.hpp"

#include <cmath>

#include "base/numbers.hpp"
#include "model/delivery/export_artifact.hpp"

namespace velmora::delivery {

std::optional<TailWatch> TailWatch::of(const Tail& tail) {
    if (tail.kind != Tail::UntilQuiet) return std::nullopt;
    // A floor of -60 dBFS gives a linear threshold of 0.001.
    return TailWatch{tail.hold.value, tail.cap.value, 0, 0, std::pow(10.0f, tail.floor_dbfs / 20.0f)};
}

bool TailWatch::observe(std::span<const float> samples, std::uint64_t frames) {
    elapsed = num::saturating_add(elapsed, frames);
    float peak = 0.0f;
    for (const float sample : samples)
        if (std::isfinite(sample)) peak = std::fmax(peak, std::fabs(sample));
    // Counting goes by whole blocks: one loud sample anywhere clears the count.
    quiet = peak > threshold ? 0 : num::saturating_add(quiet, frames);
    return quiet < hold && elapsed < cap;
}

}  // namespace velmora::delivery
