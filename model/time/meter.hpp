// The project meter: beats per bar and the note value of one beat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct Meter {
    std::uint8_t beats = 4;
    std::uint8_t unit = 4;

    // "7/8", "3 / 4", "+6/8". Absent unless beats is 1..32 and unit a power of
    // two from 1 to 32.
    static std::optional<Meter> parse(std::string_view text);

    // "4/4".
    std::string text() const;

    // Log form: Meter { beats: 4, unit: 4 }.
    std::string debug() const;

    friend constexpr bool operator==(Meter, Meter) = default;
};

}  // namespace velmora
