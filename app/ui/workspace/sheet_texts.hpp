// The counted lines of the sheets: the share sheet's two deliveries and the startup notice's
// summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::ui {

// "one file off the master · 48 khz · 24-bit": the rate in whole kilohertz, rounded down.
std::string mixdown_detail(std::uint32_t sample_rate, std::uint8_t bit_depth);
// "one file per track · 3 tracks"; "· 1 track" for exactly one.
std::string stems_detail(std::size_t tracks);
// "3 things to fix in this installation"; with none, "nothing to fix — every check passed".
std::string startup_summary(std::size_t findings);

}  // namespace velmora::ui
