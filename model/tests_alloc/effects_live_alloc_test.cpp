// The live forms of the note effects run on the engine's live MIDI thread and
// must not allocate. This binary replaces the global allocator with one that
// counts, on the calling thread, while a probe is open.
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "model/effects/native_event_processor.hpp"
#include "model/events/sequence.hpp"

namespace velmora::effects {
namespace {

TEST(LiveEffectsAllocation, TheProbeSeesAnAllocation) {
    std::vector<int>* leak = nullptr;
    EXPECT_EQ(velmora::testing::allocations_of([&] { leak = new std::vector<int>(3); }), 2u);
    delete leak;
}

TEST(LiveEffectsAllocation, LivePitchAllocatesNothing) {
    const NativeEventProcessor effects[] = {NativeEventProcessor{Transposer{0, Scale::Major}},
                                            NativeEventProcessor{Transposer{24, Scale::Pentatonic}},
                                            NativeEventProcessor::arpeggiator(),
                                            NativeEventProcessor::quantizer()};
    const NativeEventProcessor minor{Transposer{0, Scale::Minor}};
    Pitch out[4][4]{};
    Pitch top{};
    const std::size_t n = velmora::testing::allocations_of([&] {
        for (int e = 0; e < 4; ++e) {
            out[e][0] = effects[e].live_pitch(Pitch{61, 0});
            out[e][1] = effects[e].live_pitch(Pitch{127, 0});
            out[e][2] = effects[e].live_pitch(Pitch{70, -20000});
            out[e][3] = effects[e].live_pitch(Pitch{66, 0});
        }
        top = minor.live_pitch(Pitch{127, 0});
    });
    EXPECT_EQ(n, 0u);
    // In C major 61 becomes 62, 66 becomes 67 and 70 becomes 71; in C minor 127 stays.
    EXPECT_EQ(out[0][0], (Pitch{62, 0}));
    EXPECT_EQ(out[0][3], (Pitch{67, 0}));
    EXPECT_EQ(out[0][2], (Pitch{71, -9600}));
    EXPECT_EQ(top, (Pitch{127, 0}));
    EXPECT_EQ(out[2][0], (Pitch{61, 0}));
    EXPECT_EQ(out[3][3], (Pitch{66, 0}));
}

TEST(LiveEffectsAllocation, LiveArpeggioAllocatesNothing) {
    // Built before the probe opens: the caller keeps these.
    std::vector<ArpNote> few{{3, Pitch{67, 0}, 10}, {1, Pitch{60, 0}, 20}, {2, Pitch{64, 0}, 30}};
    std::vector<ArpNote> many;
    for (std::uint64_t i = 0; i < 1000; ++i)
        many.push_back({i, Pitch{static_cast<std::uint8_t>(i % 128), 0}, 1});
    const NativeEventProcessor updown{Arpeggiator{NoteRate::Sixteenth, 1, 47185, ArpPattern::UpDown}};
    const NativeEventProcessor played{Arpeggiator{NoteRate::Eighth, 2, 65535, ArpPattern::Played}};

    const std::vector<ArpNote> two{{2, Pitch{64, 0}, 1}, {1, Pitch{60, 0}, 2}};
    const NativeEventProcessor up_two{Arpeggiator{NoteRate::Sixteenth, 2, 47185, ArpPattern::Up}};

    std::optional<ArpStep> steps[8];
    std::optional<ArpStep> ups[6];
    std::optional<ArpStep> large[2];
    const std::size_t n = velmora::testing::allocations_of([&] {
        for (std::uint64_t m = 0; m < 8; ++m) steps[m] = updown.live_arpeggio(few, m, 120.0, 48000);
        for (std::uint64_t m = 0; m < 6; ++m) ups[m] = up_two.live_arpeggio(two, m, 120.0, 48000);
        large[0] = played.live_arpeggio(many, 999, 120.0, 48000);
        large[1] = updown.live_arpeggio(many, 5, 120.0, 48000);
        (void)NativeEventProcessor::quantizer().live_arpeggio(few, 0, 120.0, 48000);
        (void)updown.live_arpeggio({}, 0, 120.0, 48000);
    });
    EXPECT_EQ(n, 0u);
    const int expected[] = {60, 64, 67, 64, 60, 64, 67, 64};
    for (int m = 0; m < 8; ++m) {
        ASSERT_TRUE(steps[m]);
        EXPECT_EQ(steps[m]->pitch.semitone, expected[m]);
        EXPECT_EQ(steps[m]->step_length, 6000u);
        EXPECT_EQ(steps[m]->note_length, 4320u);
    }
    // Two notes over two octaves: both notes, both an octave higher, then again.
    const int up_expected[] = {60, 64, 72, 76, 60, 64};
    for (int m = 0; m < 6; ++m) {
        ASSERT_TRUE(ups[m]);
        EXPECT_EQ(ups[m]->pitch.semitone, up_expected[m]);
    }
    ASSERT_TRUE(large[0]);
    // Played, two octaves over 1000 keys: step 999 is the last key, not raised.
    EXPECT_EQ(large[0]->pitch.semitone, 999 % 128);
    EXPECT_EQ(large[0]->step_length, 12000u);
}

// Per-block event resolution into a kept block allocates nothing once the
// block has grown to the sequence's size (or was reserved up front).
TEST(EventResolutionAllocation, ResolvingIntoAKeptBlockAllocatesNothing) {
    std::vector<Note> notes;
    for (std::uint64_t i = 0; i < 64; ++i) {
        Note n;
        n.id = NoteId{i + 1};
        n.start = Ticks{(i / 4) * 240};
        n.length = Ticks{120 + i};
        n.pitch = Pitch{static_cast<std::uint8_t>(48 + i % 12), 0};
        n.velocity = Level{40000};
        notes.push_back(n);
    }
    std::vector<ControlLane> lanes;
    lanes.emplace_back(ControlTarget::for_cc(1), VoiceId{0},
                       std::vector<ControlPoint>{ControlPoint{1, Ticks{0}, Level{5}, Shape{Shape::Linear}},
                                                 ControlPoint{2, Ticks{2000}, Level{900}, Shape{}}});
    lanes.emplace_back(ControlTarget::Bend, VoiceId{0},
                       std::vector<ControlPoint>{ControlPoint{1, Ticks{3000}, Level{7}, Shape{}}});
    auto seq =
        EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, std::move(notes), std::move(lanes));
    ASSERT_TRUE(seq);
    seq->set_looping(true);
    ResolvedBlock block;
    seq->resolve_into(block, Samples{48000 * 8}, 48000, 120.0, 100000, true);  // grows the block once
    ASSERT_FALSE(block.notes.empty());
    const std::size_t notes_made = block.notes.size();
    EXPECT_EQ(velmora::testing::allocations_of([&] {
                  for (int i = 0; i < 10; ++i)
                      seq->resolve_into(block, Samples{48000 * 8}, 48000, 120.0, 100000, true);
              }),
              0u);
    EXPECT_EQ(block.notes.size(), notes_made);
    EXPECT_EQ(block.controls.size(), 16u);  // two lanes, each a pass-start value and one point, four passes
    // The form that returns a new result allocates on every call.
    EXPECT_GT(velmora::testing::allocations_of(
                  [&] { (void)seq->resolve_within(Samples{48000 * 8}, 48000, 120.0, 100000, true); }),
              0u);
}

}  // namespace
}  // namespace velmora::effects
