// The until-quiet detector of one offline render: fed every frame after the
// range end, it says when the output has stayed below its threshold long enough
// or the tail has reached its cap.
//
// TailWatch::of(tail)          a watch for an until-quiet tail (hold and cap from
//                              the tail, threshold 10^(floor / 20), counters 0);
//                              absent for every other tail.
// observe(samples, frames)     adds `frames` to `elapsed` (saturating); takes the
//                              largest magnitude among the finite samples (NaN and
//                              infinities skipped, none gives 0); above the
//                              threshold (strictly) resets `quiet` to 0, otherwise
//                              adds `frames` to it (saturating). True while `quiet`
//                              < `hold` and `elapsed` < `cap`. One pass over the
//                              samples; allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmora::delivery {

struct Tail;

struct TailWatch {
    std::uint64_t hold = 0;     // quiet frames that end the tail
    std::uint64_t cap = 0;      // the most tail frames
    std::uint64_t quiet = 0;    // frames since the output was last above the threshold
    std::uint64_t elapsed = 0;  // tail frames seen
    float threshold = 0.0f;     // linear amplitude

    static std::optional<TailWatch> of(const Tail& tail);

    bool observe(std::span<const float> samples, std::uint64_t frames);

    friend bool operator==(const TailWatch&, const TailWatch&) = default;
};

}  // namespace velmora::delivery
