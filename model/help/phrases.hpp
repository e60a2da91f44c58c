// The small texts help articles are built from.
//
//   count_phrase(n, noun)   "no entries", "1 entry", "12 entries": the plural
//                           turns a final "y" into "ies", else adds "s", always at
//                           the very end of the noun ("2 tracks in no stems").
//   decibel_text(db)        always signed with one decimal and " dB", the minus
//                           written as U+2212: "+0.0 dB", "−6.0 dB".
//   loop_length_text(len)   the loop rung nearest a length ("1 bar", "2 bars",
//                           "4 bars", "8 bars"); a tie goes to the shorter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/time/clock.hpp"
#include "model/time/samples.hpp"

namespace velmora::help {

std::string count_phrase(std::uint64_t count, std::string_view noun);
std::string decibel_text(float db);
std::string loop_length_text(Samples length, const ClockBasis& timing);

}  // namespace velmora::help
