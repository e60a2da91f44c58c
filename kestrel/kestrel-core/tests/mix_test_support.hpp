// Helpers shared by the mixing kernel's tests: positions by code, checked matrices, and the ramp
// recurrence written out sample by sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/mix_kernel.hpp"

namespace kestrel::mix_test {

inline ChannelPosition code(int c) { return position_from_code(static_cast<std::uint8_t>(c)); }

inline ChannelMixMatrix matrix(std::vector<ChannelMixMatrix::Row> rows) {
    auto m = ChannelMixMatrix::create(std::move(rows));
    EXPECT_TRUE(m.has_value());
    return m ? *m : ChannelMixMatrix{};
}

inline LaneMixMatrix lanes(std::vector<std::vector<float>> rows) {
    auto m = LaneMixMatrix::create(std::move(rows));
    EXPECT_TRUE(m.has_value());
    return m ? *m : LaneMixMatrix{};
}

// The documented accumulation: emit, then add the step; the next segment starts at its own start;
// after the last segment, or at a segment of length 0, the value holds for good.
inline std::vector<float> reference_ramp(const std::vector<RampSegment>& segments, std::size_t samples) {
    std::vector<float> out;
    float value = segments.empty() ? 0.0f : segments[0].start;
    std::size_t segment = 0;
    std::uint64_t done = 0;
    bool holding = segments.empty() || segments[0].length == 0;
    for (std::size_t t = 0; t < samples; ++t) {
        out.push_back(value);
        if (holding) continue;
        value = value + segments[segment].step;
        if (++done == segments[segment].length) {
            ++segment;
            done = 0;
            if (segment == segments.size()) {
                holding = true;
            } else {
                value = segments[segment].start;
                holding = segments[segment].length == 0;
            }
        }
    }
    return out;
}

}  // namespace kestrel::mix_test
