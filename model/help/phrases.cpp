/*
 * Builds the small phrases that help articles share: counted nouns, decibel values and loop
 * lengths, each returned as a new string.
 */
#include "model/help/phrases.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "model/tracks/track.hpp"

namespace velmora::help {

std::string count_phrase(std::uint64_t count, std::string_view noun) {
    // One is settled before the plural is built; zero shares the plural, so "entry" gives "no
    // entries".
    if (count == 1) return "1 " + std::string(noun);
    std::string plural(noun);
    if (plural.ends_with('y')) {
        plural.pop_back();
        plural += "ies";
    } else {
        plural += 's';
    }
    if (count == 0) return "no " + plural;
    return fmt::format("{} {}", count, plural);
}

std::string decibel_text(float db) {
    const std::string signed_text = text::fixed_signed(static_cast<double>(db), 1) + " dB";
    std::string out;
    // U+2212 takes three bytes in UTF-8 where '-' takes one, hence two spare bytes for one sign.
    out.reserve(signed_text.size() + 2);
    for (const char c : signed_text) {
        if (c == '-')
            out += "\u2212";
        else
            out += c;
    }
    return out;
}

std::string loop_length_text(Samples length, const ClockBasis& timing) {
    const std::uint64_t bars = loop_bars(nearest_loop_length(length, timing));
    return bars == 1 ? std::string("1 bar") : fmt::format("{} bars", bars);
}

}  // namespace velmora::help
