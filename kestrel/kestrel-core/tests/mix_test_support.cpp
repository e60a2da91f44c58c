/*
 * Builds the inputs and the expected output for ramp and matrix tests. Matrix builders turn a
 * rejected input into a recorded test failure plus a default-constructed matrix, so the calling
 * test runs on instead of reading an empty result. The ramp code pairs a generator of awkward
 * start and step values with a plain sample-by-sample loop whose float additions happen one at a
 * time, in order.
 */
#include "kestrel/kestrel-core/tests/mix_test_support.hpp"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace kestrel::mix_test {

ChannelPosition code(int c) { return position_from_code(static_cast<std::uint8_t>(c)); }

ChannelMixMatrix matrix(std::vector<ChannelMixMatrix::Row> rows) {
    auto m = ChannelMixMatrix::create(std::move(rows));
    EXPECT_TRUE(m.has_value());
    return m ? *m : ChannelMixMatrix{};
}

LaneMixMatrix lanes(std::vector<std::vector<float>> rows) {
    auto m = LaneMixMatrix::create(std::move(rows));
    EXPECT_TRUE(m.has_value());
    return m ? *m : LaneMixMatrix{};
}

// Segments {start 1, step 0.5, length 2} then {start 5, length 0} give 1, 1.5, 5, 5 and so on. An
// empty list yields zeros.
std::vector<float> reference_ramp(const std::vector<RampSegment>& segments, std::size_t samples) {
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
            // Past the last segment the value keeps its final sum, so that first segment alone
            // would give 1, 1.5, 2, 2.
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

std::pair<float, float> random_ramp(std::mt19937& rng) {
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const float sign = below(2) == 0 ? 1.0f : -1.0f;
    // Exponents run from -30 to 9.
    const int exponent = below(40) - 30;
    float start = 0.0f;
    switch (below(3)) {
        case 0: start = sign * std::ldexp(uniform(1.0f, 2.0f), exponent); break;
        case 1:
            start = sign * std::ldexp(1.0f, exponent) +
                    static_cast<float>(below(5) - 2) * std::ldexp(1.0f, exponent - 23);
            break;
        default:
            start = sign * std::ldexp(2.0f, exponent) -
                    static_cast<float>(below(3)) * std::ldexp(1.0f, exponent - 23);
    }
    // Taken from the finished start, since the offsets above can push it into the neighbouring
    // binade, where the spacing differs. Start is never zero, which ilogb needs.
    const float spacing = std::ldexp(1.0f, std::ilogb(start) - 23);
    float step = 0.0f;
    switch (below(5)) {
        case 0: step = static_cast<float>(below(4000) - 2000) * spacing; break;
        case 1: step = (static_cast<float>(below(4000) - 2000) + 0.5f) * spacing; break;
        case 2: step = (static_cast<float>(below(16) - 8) + uniform(0.0f, 1.0f)) * spacing; break;
        case 3: step = (below(2) == 0 ? 1.0f : -1.0f) * std::ldexp(1.0f, exponent - below(20)); break;
        default: step = std::ldexp(uniform(-1.0f, 1.0f), exponent - below(16));
    }
    return {start, step};
}

}  // namespace kestrel::mix_test
