/*
 * Covers the checks and normalisation applied to MIDI data. Notes are created through a call that
 * returns either a note or an error, and the tests fix the bounds, the message text and the order
 * of the checks. Sequences order notes by real time across timebases, while the synth settings are
 * forced into range rather than rejected. A last test fixes the empty state of an input event.
 */
#include "kestrel/kestrel-core/midi.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// One tick per sample at 48000 per second, so a count of 48 lasts 1 ms.
const Timebase k48{1, 48000};

TEST(MidiNote, Validation) {
    struct Case {
        const char* label;
        Timestamp duration;
        // Held as int for readable output and narrowed to 8 bits at the call; the values stay
        // within 255, so the cast changes none of them.
        int key;
        int velocity;
        std::string error;  // "" = accepted
    };
    // Half a sample is above zero yet refused, and its message shows 0 samples and 0.0 seconds.
    // The negative case is -48 / 48000 = -0.001 s, or -1000 microseconds.
    const std::vector<Case> cases = {
        {"half a sample",
         {0.5, k48},
         60,
         100,
         "MidiNote::new: duration must be positive, got Timestamp { samples: 0, timebase: Timebase { "
         "ticks_per_sample: 1, ticks_per_second: 48000, (sample_rate): 48000.0 }, (seconds): 0.0, "
         "(microseconds): 0 }"},
        {"negative duration",
         {-48, k48},
         60,
         100,
         "MidiNote::new: duration must be positive, got Timestamp { samples: -48, timebase: Timebase { "
         "ticks_per_sample: 1, ticks_per_second: 48000, (sample_rate): 48000.0 }, (seconds): -0.001, "
         "(microseconds): -1000 }"},
        {"one sample", {1, k48}, 60, 100, ""},
        {"key 128", {1, k48}, 128, 100, "MidiNote::new: key must be at most 127, got 128"},
        {"velocity 0", {1, k48}, 60, 0, "MidiNote::new: velocity must be in 1..=127, got 0"},
        {"velocity 200", {1, k48}, 60, 200, "MidiNote::new: velocity must be in 1..=127, got 200"},
        {"key checked before velocity", {1, k48}, 255, 0, "MidiNote::new: key must be at most 127, got 255"},
        {"limits", {1, k48}, 127, 127, ""},
    };
    for (const auto& c : cases) {
        auto note = MidiNote::create({0, k48}, c.duration, static_cast<std::uint8_t>(c.key),
                                     static_cast<std::uint8_t>(c.velocity));
        if (c.error.empty()) {
            ASSERT_TRUE(note.has_value()) << c.label;
            EXPECT_EQ(note->channel(), 0u);
            EXPECT_EQ(note->key(), c.key);
        } else {
            ASSERT_FALSE(note.has_value()) << c.label;
            EXPECT_EQ(note.error().error_type(), ErrorType::InvalidArgument);
            EXPECT_EQ(note.error().message(), c.error) << c.label;
        }
    }
}

TEST(MidiNote, WithChannel) {
    auto note = *MidiNote::create({0, k48}, {10, k48}, 60, 100);
    auto on15 = note.with_channel(15);
    ASSERT_TRUE(on15.has_value());
    EXPECT_EQ(on15->channel(), 15u);
    // 16 is the first value refused, since channels run from 0 to 15.
    auto on16 = note.with_channel(16);
    ASSERT_FALSE(on16.has_value());
    EXPECT_EQ(on16.error().message(), "MidiNote::with_channel: channel must be at most 15, got 16");
}

TEST(MidiSequence, SortsStablyByStart) {
    auto note = [](double start, Timebase tb, std::uint8_t key) {
        return *MidiNote::create({start, tb}, {1, k48}, key, 100);
    };
    // Keys double as input positions, so the result reads as a permutation. Key 5 starts at 0.5 s
    // and key 3 at 1 s; sorting by raw sample counts would put 1000 before 24000 and swap them.
    MidiSequence seq({note(48000, k48, 1), note(0, k48, 2), note(1000, {1, 1000}, 3), note(0, {1, 44100}, 4),
                      note(24000, k48, 5)});
    std::vector<int> keys;
    for (const auto& n : seq.notes()) keys.push_back(n.key());
    // Equal starts (0 twice; 1 s in two timebases) keep their given order.
    EXPECT_EQ(keys, (std::vector<int>{2, 4, 5, 1, 3}));
}

TEST(MidiSynthConfig, Clamped) {
    struct Case {
        float in;
        float out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Finite values are limited to 0..1, but a non-finite one becomes 0. Positive infinity
    // therefore gives 0, not 1 as 1.5 does.
    for (auto [in, out] :
         std::vector<Case>{{1.5f, 1}, {-0.2f, 0}, {nan, 0}, {inf, 0}, {-inf, 0}, {0.25f, 0.25f}}) {
        MidiSynthConfig c{in, in, in, 4, 3};
        MidiSynthConfig got = c.clamped();
        EXPECT_EQ(got.cutoff, out) << in;
        EXPECT_EQ(got.resonance, out) << in;
        EXPECT_EQ(got.amp_env, out) << in;
        EXPECT_EQ(got.osc, 3u);
    }
    struct Voices {
        int in, out;
    };
    for (auto [in, out] : std::vector<Voices>{{0, 1}, {64, 32}, {32, 32}, {1, 1}, {255, 32}}) {
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the commas inside the braces.
        EXPECT_EQ((MidiSynthConfig{0, 0, 0, static_cast<std::uint8_t>(in), 0}.clamped().voices), out) << in;
    }
}

TEST(InputEvent, DefaultIsEmpty) {
    InputEvent e;
    EXPECT_TRUE(e.held_keys.empty() && e.pressed_keys.empty() && e.released_keys.empty());
    EXPECT_EQ(e.time.samples, 0.0);
    // The default time is zero on a clock of one million ticks per second, so one sample is a
    // microsecond.
    EXPECT_EQ(e.time.timebase.ticks_per_second, 1000000u);
    EXPECT_EQ(e.time.timebase.ticks_per_sample, 1);
    EXPECT_FALSE(e.pointer_position.has_value());
    EXPECT_EQ(e.pointer_buttons, (std::array<bool, 3>{false, false, false}));
    EXPECT_FALSE(e.close_requested);
}

}  // namespace
}  // namespace kestrel
