// A delivery's loudness target and one loudness measurement of rendered audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::delivery {

struct LoudnessSpec {
    std::string name;
    float target_lufs = 0.0f;             // integrated loudness aimed at
    float true_peak_ceiling_dbtp = 0.0f;  // highest allowed true peak
    std::optional<float> max_lra;         // highest allowed loudness range in LU; none: no limit

    friend bool operator==(const LoudnessSpec&, const LoudnessSpec&) = default;
};

// Silent audio reads with negative infinity as its true peak.
struct LoudnessReading {
    float integrated_lufs = 0.0f;
    float short_term_max_lufs = 0.0f;
    float lra = 0.0f;  // LU
    float true_peak_dbtp = 0.0f;
    std::uint32_t overs = 0;

    friend bool operator==(const LoudnessReading&, const LoudnessReading&) = default;
};

}  // namespace velmora::delivery
