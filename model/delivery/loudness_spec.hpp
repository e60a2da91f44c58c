// A delivery's loudness target and one loudness measurement of rendered audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::delivery {

struct LoudnessReading;

struct LoudnessSpec {
    std::string name;
    float target_lufs = 0.0f;             // integrated loudness aimed at
    float true_peak_ceiling_dbtp = 0.0f;  // highest allowed true peak
    std::optional<float> max_lra;         // highest allowed loudness range in LU; none: no limit

    // "EBU R128" (-23 LUFS, -1 dBTP, at most 20 LU), "ATSC A/85" (-24, -2) and
    // "-14 streaming" (-14, -1), in that order.
    static std::vector<LoudnessSpec> presets();

    // How a reading misses this target, in this order (none when it meets it):
    // "true peak is {:+.1} dBTP, over {name} by {:.1}" when above the ceiling;
    // "{:.1} LUFS is {:+.1} LU off {name}" when more than 0.5 LU from the target;
    // "the range is {:.1} LU, over {name}'s {:.0}" when above the maximum range.
    std::vector<std::string> misses(const LoudnessReading& reading) const;

    friend bool operator==(const LoudnessSpec&, const LoudnessSpec&) = default;
};

// Silent audio reads with negative infinity as its true peak.
struct LoudnessReading {
    float integrated_lufs = 0.0f;
    float short_term_max_lufs = 0.0f;
    float lra = 0.0f;  // LU
    float true_peak_dbtp = 0.0f;
    std::uint32_t overs = 0;

    // "-23.0 LUFS · -1.2 dBTP"; silence gives "-70.0 LUFS · -inf dBTP".
    std::string label() const;

    friend bool operator==(const LoudnessReading&, const LoudnessReading&) = default;
};

}  // namespace velmora::delivery
