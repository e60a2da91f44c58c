/*
 * Checks which notes KeyboardMap gives for typed keys and which piano keys it shows at each tested
 * octave. Unmatched text gives no binding, while a pitch past the range ends the process.
 */
#include "model/live/keyboard_map.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::live {
namespace {

TEST(KeyboardMap, Bindings) {
    struct Case {
        int octave;
        std::string text;
        std::optional<int> pitch;
    };
    // The pitch is 12 * (octave + 1) plus the slot of the key, so octave 4 with "k" gives 60 + 12
    // = 72.
    const Case cases[] = {
        {4, "a", 60},
        {4, "k", 72},
        {-1, "a", 0},
        {8, "k", 120},
        {4, "w", 61},
        {4, "A", std::nullopt},
        {4, "aw", std::nullopt},
        {4, "", std::nullopt},
        {4, "z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto b = KeyboardMap::binding(static_cast<std::int8_t>(c.octave), c.text);
        ASSERT_EQ(b.has_value(), c.pitch.has_value()) << c.text;
        if (b) {
            EXPECT_EQ(b->pitch, *c.pitch) << c.text;
            EXPECT_EQ(b->key, c.text);
        }
    }
    EXPECT_EQ((KeyboardMap::binding(4, "j")->slot), 11);
    EXPECT_EQ(KeyboardMap::binding(4, "w")->label(), "C\u266F4");
}

TEST(KeyboardMap, PianoRangesAndLabels) {
    // The lowest key is 12 * octave held within 0 to 84: octave 8 would start at 96, so it starts
    // at 84 and still ends at 120.
    const std::pair<int, int> ranges[] = {{4, 48}, {-1, 0}, {8, 84}, {0, 0}, {7, 84}};
    for (auto [octave, low] : ranges) {
        auto keys = KeyboardMap::piano_keys(static_cast<std::int8_t>(octave));
        ASSERT_EQ(keys.size(), 37u);
        EXPECT_EQ(keys.front().pitch.semitone, low);
        EXPECT_EQ(keys.back().pitch.semitone, low + 36);
        EXPECT_EQ(keys.front().pitch.cents, 0);
    }
    EXPECT_EQ(key_label(60), "C4");
    EXPECT_EQ(key_label(61), "C\u266F4");
    EXPECT_EQ(key_label(0), "C-1");
    EXPECT_EQ((PianoKey{Pitch{127, 0}}.label()), "G9");
}

TEST(KeyboardMapDeath, PitchAboveTheRangeStops) {
    // This would be 120 + 12 = 132, above 127.
    EXPECT_DEATH(KeyboardMap::binding(9, "k"), "keyboard map pitch is in range");
}

}  // namespace
}  // namespace velmora::live
