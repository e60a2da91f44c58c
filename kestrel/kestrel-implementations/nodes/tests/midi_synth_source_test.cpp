// The built-in synthesizer against a plain reference written from the description of its sound,
// bit for bit, for note sequences and live feeds, pulled through the five phases; its lengths,
// harmonic tables, live tickets, settings and request hash.
#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/midi_synth_source.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/synth_reference.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::at48;
using test::SourceRig;
using testing::TestConsumer;

namespace ref = testing::ref;

// ------------------------------------------------------------------ helpers

MidiNote note(double start, double length, std::uint8_t key, std::uint8_t velocity = 100,
              const Timebase& timebase = test::k48k) {
    // The result of create is dereferenced without a check, so the arguments must form a valid
    // note. Start and length are ticks of `timebase`; with the default one they are samples at 48
    // kHz, so note(100, 150, 72, 40) covers samples 100 to 250.
    return *MidiNote::create(Timestamp{start, timebase}, Timestamp{length, timebase}, key, velocity);
}

// The arguments put velocity before cents, while the event stores cents first. Velocity here is a
// 16-bit value, unlike the 7-bit one of a sequence note: on(2, 64, 65535, 25) is key 64 at full
// velocity, raised by 25 cents.
LiveNoteEvent on(std::uint64_t id, std::uint8_t key, std::uint16_t velocity = 50000, std::int16_t cents = 0) {
    return LiveNoteEvent{LiveNoteEvent::NoteOn{id, key, 0, cents, velocity}};
}
// Needs no key, because a live note is released by the id it was pushed with. An id that is not
// sounding is a legal argument and is used below.
LiveNoteEvent off(std::uint64_t id) { return LiveNoteEvent{LiveNoteEvent::NoteOff{id}}; }
LiveNoteEvent all_off() { return LiveNoteEvent{LiveNoteEvent::AllNotesOff{}}; }

// The returned pointer is a second interface on the rig's own node, so settings made through it
// take effect on the node that a connected consumer pulls from.
std::shared_ptr<IMidiSynthSource> synth_of(const SourceRig& rig) {
    return query_interface_from_shared<IMidiSynthSource>(rig.node);
}

// The complete format a consumer asks for. F32 is fixed because the comparisons work on the bits
// of float samples.
std::vector<Property> f32_wanted(std::uint64_t rate, std::uint64_t channels, AudioChannelPacking packing) {
    return {Property::of<PropertyId::AudioSampleRate>(rate),
            Property::of<PropertyId::AudioChannels>(channels),
            Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
            Property::of<PropertyId::AudioChannelPacking>(packing)};
}

// The channels of one pulled block; the front pair must carry the same samples and any further
// channel silence, so that a wide layout folded to two sides hears the synthesizer once a side.
std::vector<float> pull_mono(TestConsumer& consumer, double start, std::uint64_t length,
                             std::uint64_t channels) {
    // Failures are recorded with EXPECT because googletest's fatal assertions cannot be used in a
    // function that returns a value. A failed pull, or one that yields other than one buffer,
    // gives back an empty vector.
    auto produced = consumer.pull(Timestamp{start, test::k48k}, length);
    EXPECT_TRUE(produced) << (produced ? "" : produced.error().display());
    if (!produced || produced->size() != 1) return {};
    auto buffer = test::as_audio((*produced)[0]);
    // Channel 0 is the measure for the rest: channel 1 has to repeat it bit for bit, and channels
    // from 2 up have to be zero, or empty when planar.
    const std::vector<float> first = test::channel_floats(*buffer, 0);
    for (std::uint64_t c = 1; c < channels; ++c) {
        const std::vector<float> got = test::channel_floats(*buffer, c);
        if (c < 2)
            EXPECT_TRUE(test::same_bits(got, first)) << "channel " << c;
        else
            // A planar channel without storage is silent as well.
            EXPECT_TRUE(std::ranges::all_of(got, [](float x) { return x == 0.0f; }) &&
                        (got.empty() || got.size() == first.size()))
                << "channel " << c << " of " << channels;
    }
    return first;
}

// ------------------------------------------------------------------ lengths and voices

TEST(MidiSynthSource, LengthsFollowTheRateAndTheEnvelope) {
    // The lengths are in samples, in the order attack, release, choke.
    struct Case {
        double rate;
        float amp_env;
        SynthLengths lengths;
    };
    // At 48 kHz the expected values are 5 ms of attack, 3 ms of choke and a release from 10 ms at
    // amp_env 0 to one second at 1. Halfway, at 44100 Hz, 0.505 s is 22270.5 samples and the
    // fraction is dropped, as it is for the attack of 220.5. An amp_env of 7 gives the same
    // release as 1, and at 100 Hz the attack of half a sample still counts as 1.
    for (const Case& c : std::vector<Case>{{48000, 0.0f, {240, 480, 144}},
                                           {48000, 1.0f, {240, 48000, 144}},
                                           {44100, 0.5f, {220, 22270, 132}},
                                           {48000, 7.0f, {240, 48000, 144}},
                                           {100, 0.0f, {1, 1, 1}}}) {
        const SynthLengths got = SynthLengths::at(c.rate, c.amp_env);
        EXPECT_EQ(got.attack, c.lengths.attack) << c.rate << " " << c.amp_env;
        EXPECT_EQ(got.release, c.lengths.release) << c.rate << " " << c.amp_env;
        EXPECT_EQ(got.choke, c.lengths.choke) << c.rate << " " << c.amp_env;
    }
}

TEST(MidiSynthSource, ASawGetsAsManyHarmonicsAsFitBelowHalfTheRate) {
    // The fields are cutoff, resonance, amp_env, voices and osc, so this is oscillator 2 with the
    // filter fully open and no resonance.
    const MidiSynthConfig saw{1.0f, 0.0f, 0.0f, 16, 2};
    struct Case {
        double rate;
        std::uint8_t key;
        std::uint8_t harmonics;
    };
    // The count is half the rate divided by the pitch, rounded down and capped at 32. Key 69 is
    // 440 Hz, where 24000 / 440 = 54 hits the cap; key 108 is about 4186 Hz, where 22050 / 4186
    // gives 5; key 127 is about 12544 Hz and leaves room for its fundamental alone.
    for (const Case& c : std::vector<Case>{{48000, 69, 32}, {44100, 108, 5}, {48000, 127, 1}}) {
        // The last argument is the note's peak amplitude: velocity 127 of 127, scaled by 0.25.
        const Voice voice = Voice::resolve(saw, c.rate, pitch_frequency(c.key), 127.0 / 127.0 * 0.25);
        EXPECT_EQ(voice.harmonic_count, c.harmonics) << "key " << int(c.key) << " at " << c.rate;
        EXPECT_DOUBLE_EQ(voice.phase_increment, pitch_frequency(c.key) / c.rate);
    }
    // The expected table is the Fourier series of a saw: 2/pi divided by k, with alternating sign,
    // times the amplitude. Harmonic 1 is about 0.159 and harmonic 2 about -0.080. No filter factor
    // appears, so this also pins down that cutoff 1 without resonance leaves all 32 harmonics as
    // they are.
    const Voice a440 = Voice::resolve(saw, 48000, 440.0, 0.25);
    for (std::uint8_t k = 1; k <= 32; ++k) {
        const double expected = (k % 2 == 1 ? 0.25 : -0.25) * 0.6366197723675814 / k;
        EXPECT_DOUBLE_EQ(a440.harmonics[k - 1], expected) << "harmonic " << int(k);
    }
    // At or above half the rate, or without amplitude, a note is silent.
    EXPECT_EQ(Voice::resolve(saw, 22050, pitch_frequency(127), 0.25).harmonic_count, 0);
    // The limit itself is excluded: a pitch of exactly 24000 Hz at 48 kHz gets no harmonics.
    EXPECT_EQ(Voice::resolve(saw, 48000, 24000, 0.25).harmonic_count, 0);
    EXPECT_EQ(Voice::resolve(saw, 48000, 440, 0.0).harmonic_count, 0);
    // Every ordered comparison with NaN is false, so a range test written the wrong way round
    // would let this pitch through. It has to end as a silent voice.
    EXPECT_EQ(Voice::resolve(saw, 48000, std::numeric_limits<double>::quiet_NaN(), 0.25).harmonic_count, 0);
}

TEST(MidiSynthSource, AHarmonicAtTheCutoffIsScaledByTheFiltersQ) {
    // cutoff 0 puts the corner at 40 Hz: harmonic 2 of a 20 Hz saw sits on it.
    for (const auto& [resonance, q] :
         std::vector<std::pair<float, double>>{{0.0f, 0.7071067811865476}, {1.0f, 4.0}}) {
        // A 20 Hz pitch puts harmonic 2 at 40 Hz, exactly on the corner. The gain of a
        // second-order low-pass at its corner equals its Q, which makes the expected factor
        // readable directly.
        const Voice voice = Voice::resolve(MidiSynthConfig{0.0f, resonance, 0.0f, 16, 2}, 48000, 20.0, 0.25);
        ASSERT_GE(voice.harmonic_count, 2);
        // Dividing by the unfiltered saw amplitude of harmonic 2, about -0.080, leaves the
        // filter's gain: 1/sqrt(2) without resonance and 4 with full resonance.
        EXPECT_NEAR(voice.harmonics[1] / (0.25 * -0.6366197723675814 / 2), q, 1e-12) << resonance;
    }
}

// ------------------------------------------------------------------ note sequences

TEST(MidiSynthSource, ASequenceRendersAsTheReferenceBitForBit) {
    // A timebase much finer than a sample: one sample at 48 kHz is 1470 of its ticks. The last
    // note below starts at 0.16 s, which is sample 7680, and lasts one tick.
    const Timebase fine{1, 70'560'000};
    // The notes overlap on purpose so that low voice limits have to steal. Two of them start
    // together at sample 2000, which makes the order among equal starts matter, and the velocities
    // include both ends, 1 and 127.
    const std::vector<MidiNote> notes = {
        note(0, 9600, 69, 127),
        note(100, 150, 72, 40),
        note(2000, 6000, 57),
        note(2000, 300, 81, 1),
        note(4000, 2000, 64),
        note(4500, 10, 127, 90),
        note(7000, 3000, 40),
        note(9000, 100, 45),
        note(70'560'000.0 * 0.16, 1, 60, 100, fine),  // shorter than a sample: heard in its release only
    };
    struct Case {
        MidiSynthConfig config;
        AudioChannelPacking packing;
        std::uint64_t channels;
        Timestamp offset;
        std::uint64_t rate;
    };
    // The voice limits run from 1 to 32 against the same notes, so the cases differ in which notes
    // are cut short. The offset of 0.25 in a timebase of {1, 1} is a quarter of a second, or 12000
    // samples at 48 kHz, and checks that an offset need not be given in samples.
    const std::vector<Case> cases = {
        {{1.0f, 0.0f, 0.0f, 16, 0}, AudioChannelPacking::Planar, 2, at48(0), 48000},
        {{1.0f, 0.0f, 0.2f, 2, 2}, AudioChannelPacking::Interleaved, 2, at48(0), 48000},
        {{0.3f, 0.7f, 0.0f, 1, 1}, AudioChannelPacking::Planar, 1, at48(333), 48000},
        {{0.8f, 1.0f, 1.0f, 3, 3}, AudioChannelPacking::Interleaved, 3, Timestamp{0.25, {1, 1}}, 48000},
        {{0.0f, 0.0f, 0.05f, 32, 7}, AudioChannelPacking::Planar, 2, at48(0), 48000},
        // At 22.05 kHz key 127 lies above half the rate: silent, yet it steals the one voice.
        {{1.0f, 0.0f, 0.0f, 1, 2}, AudioChannelPacking::Planar, 1, at48(0), 22050},
        // The ten-wide soundstage: the front pair sounds, the other positions stay silent.
        {{1.0f, 0.0f, 0.0f, 16, 0}, AudioChannelPacking::Planar, 10, at48(0), 48000},
        {{0.5f, 0.5f, 0.1f, 4, 1}, AudioChannelPacking::Interleaved, 10, at48(0), 48000},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps notes, settings and connection of one case out of the
        // next.
        SourceRig rig = SourceRig::synth();
        synth_of(rig)->set_note_sequence(notes);
        synth_of(rig)->set_config(c.config);
        ASSERT_TRUE(query_interface_from_shared<ISource>(rig.node)->set_start_offset(c.offset));
        auto consumer = TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, c.channels, c.packing));
        ASSERT_TRUE(consumer) << consumer.error().display();
        // The blocks run on, then jump back to 2000 and finally repeat the first one. A sequence
        // has to render from the position alone, so nothing left from an earlier pull may change a
        // sample.
        for (const auto& [start, length] : std::vector<std::pair<double, std::uint64_t>>{
                 {0, 4800}, {4800, 4800}, {9600, 2400}, {2000, 1000}, {0, 4800}}) {
            const std::vector<float> got = pull_mono(**consumer, start, length, c.channels);
            // The reference gets just the start and length of this block and no earlier state,
            // which is why it can judge blocks pulled out of order.
            const std::vector<float> expected = ref::sequence(notes, c.config, 48000, at48(start), c.offset,
                                                              static_cast<std::size_t>(length));
            EXPECT_TRUE(test::same_bits(got, expected))
                << "osc " << int(c.config.osc) << " voices " << int(c.config.voices) << " from " << start;
            // Guards against a match of silence with silence. Blocks from 9600 on are exempt,
            // because in some cases nothing may sound there any more.
            EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](float x) { return x != 0.0f; }) ||
                        start >= 9600);
        }
    }
}

TEST(MidiSynthSource, TheFirstNoteAtA440ToneIsAQuarterSine) {
    SourceRig rig = SourceRig::synth();
    // No settings are made, so this also fixes the sound of the default configuration: key 69 at
    // velocity 127 is a 440 Hz sine with a peak of 0.25.
    synth_of(rig)->set_note_sequence({note(0, 48000, 69, 127)});
    auto consumer =
        TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 1, AudioChannelPacking::Planar));
    ASSERT_TRUE(consumer);
    // Sample 1000 lies after the attack of 240 samples and long before the note's end at 48000, so
    // the envelope stands at its full level and the samples can be compared with a bare sine.
    const std::vector<float> got = pull_mono(**consumer, 1000, 64, 1);
    for (std::size_t j = 0; j < got.size(); ++j) {
        // The phase counts from the start of the note. At sample 1000 it is 440 * 1000 / 48000 =
        // 9.1667 cycles, a sixth into a cycle, which gives 0.25 * 0.866 = 0.2165.
        const double d = 1000.0 + static_cast<double>(j);
        EXPECT_NEAR(got[j], 0.25 * std::sin(2 * 3.141592653589793 * 440 * d / 48000), 1e-6) << j;
    }
}

// ------------------------------------------------------------------ live feeds

TEST(MidiSynthSource, ALiveFeedRendersAsTheReferenceBlockAfterBlock) {
    struct Block {
        std::vector<LiveNoteEvent> events;
        std::uint64_t length;
    };
    // Voices live on from block to block, so the order matters. Ids 1, 2 and 3 fill the limit and
    // id 4 chokes id 1; id 99 was not pushed and has no effect. From the release of all notes to
    // the last block there are 2048 + 24000 = 26048 samples, more than the release needs. The 1200
    // cents of the last note raise it by an octave.
    const std::vector<Block> blocks = {
        {{on(1, 60), on(2, 64, 65535, 25)}, 512},
        {{}, 480},
        {{on(3, 67, 20000, -50), on(4, 72)}, 256},  // the voice limit (3) chokes the oldest
        {{off(2), off(99), on(5, 48, 0)}, 1024},    // a silent note still takes a place
        {{on(3, 69)}, 300},                         // the same id replaces its voice at once
        {{all_off()}, 2048},
        {{off(3)}, 24000},  // the releases run out and the voices go
        {{on(6, 76, 65535, 1200)}, 100},
    };
    const MidiSynthConfig config{0.6f, 0.3f, 0.4f, 3, 2};
    for (AudioChannelPacking packing : {AudioChannelPacking::Planar, AudioChannelPacking::Interleaved}) {
        SourceRig rig = SourceRig::synth();
        auto synth = synth_of(rig);
        synth->set_config(config);
        synth->set_live_note_feed();
        auto consumer = TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 2, packing));
        ASSERT_TRUE(consumer);
        // Created once per packing and kept over all blocks, since a live reference carries its
        // voices forward just as the node does.
        ref::Live reference;
        double position = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            // The events have to be in the queue before the pull, because the render that follows
            // drains them and applies them to its block.
            for (const LiveNoteEvent& event : blocks[b].events) ASSERT_TRUE(synth->push_live_note(event));
            const std::vector<float> got = pull_mono(**consumer, position, blocks[b].length, 2);
            const std::vector<float> expected =
                reference.block(blocks[b].events, config, 48000, static_cast<std::size_t>(blocks[b].length));
            EXPECT_TRUE(test::same_bits(got, expected)) << "block " << b << " " << debug(packing);
            // After the 512 samples of the first block the next pull starts at 1536, not 512, so a
            // node that derived its phase or envelopes from the timeline would fail.
            position += static_cast<double>(blocks[b].length) * 3;  // the timeline position plays no part
        }
        // Checks the reference itself: the released voices are gone and the note of the last block
        // is left.
        EXPECT_EQ(reference.voices(), 1u);
    }
}

TEST(MidiSynthSource, LiveTicketsCountFromOneAndAreConsumedByTheRenderThatDrainsThem) {
    SourceRig rig = SourceRig::synth();
    auto synth = synth_of(rig);
    const std::string no_feed = "MidiSynthSource: live notes require a live note feed";
    // Without a live feed both calls are refused with the same message, even for ticket 0.
    auto pushed = synth->push_live_note(on(1, 60));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(pushed.error().message(), no_feed);
    auto consumed = synth->live_note_consumed(0);
    ASSERT_FALSE(consumed);
    EXPECT_EQ(consumed.error().message(), no_feed);

    synth->set_live_note_feed();
    EXPECT_EQ(*synth->live_note_consumed(0), true) << "ticket 0 at once";
    EXPECT_EQ(*synth->push_live_note(on(1, 60)), 1u);
    EXPECT_EQ(*synth->push_live_note(on(2, 62)), 2u);
    EXPECT_EQ(*synth->push_live_note(off(1)), 3u);
    // A push alone does not consume a ticket; the events wait until a block is rendered.
    EXPECT_EQ(*synth->live_note_consumed(3), false);
    auto consumer =
        TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 1, AudioChannelPacking::Planar));
    ASSERT_TRUE(consumer);
    (void)pull_mono(**consumer, 0, 64, 1);
    // One render drains the whole queue, so the newest ticket is answered at once. Ticket 4 has
    // not been given out and reads as not consumed, not as an error.
    EXPECT_EQ(*synth->live_note_consumed(3), true);
    EXPECT_EQ(*synth->live_note_consumed(4), false);

    // A new feed numbers from 1 again; going back to a sequence ends live pushes.
    synth->set_live_note_feed();
    EXPECT_EQ(*synth->push_live_note(all_off()), 1u);
    // Setting a sequence ends the feed even when the sequence is empty.
    synth->set_note_sequence({});
    EXPECT_EQ(synth->push_live_note(on(3, 64)).error().message(), no_feed);
}

TEST(MidiSynthSource, AFullQueueDropsTheEventWithAWarningAndStillAnswersItsTicket) {
    SourceRig rig = SourceRig::synth();
    auto synth = synth_of(rig);
    synth->set_live_note_feed();
    // Nothing is pulled in this test, so the queue fills up; 512 events fit.
    for (std::uint64_t i = 1; i <= 512; ++i) ASSERT_EQ(*synth->push_live_note(on(i, 60)), i);
    // Created after the queue is full, so the exact comparison below sees the one warning of the
    // push that overflows.
    velmora::log::Capture capture("warn");
    // The dropped event still succeeds and gets the next number, so tickets stay consecutive for
    // the caller.
    EXPECT_EQ(*synth->push_live_note(on(513, 60)), 513u);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"MidiSynthSource: live note queue full; dropping event"});
}

TEST(MidiSynthSource, ANewLiveFeedSilencesEveryVoiceAtOnce) {
    SourceRig rig = SourceRig::synth();
    auto synth = synth_of(rig);
    synth->set_live_note_feed();
    ASSERT_TRUE(synth->push_live_note(on(1, 60, 65535)));
    auto consumer =
        TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 1, AudioChannelPacking::Planar));
    ASSERT_TRUE(consumer);
    // Without this block the silence checked below would prove nothing.
    const std::vector<float> sounding = pull_mono(**consumer, 0, 480, 1);
    EXPECT_TRUE(std::any_of(sounding.begin(), sounding.end(), [](float x) { return x != 0.0f; }));
    synth->set_live_note_feed();
    // The voice gets neither a release nor a choke fade: even the 144 samples of a choke would
    // show up at the start of this block.
    EXPECT_EQ(pull_mono(**consumer, 480, 480, 1), std::vector<float>(480, 0.0f));
}

// ------------------------------------------------------------------ settings and the request hash

TEST(MidiSynthSource, TheRequestHashChangesWithEveryPushAndEverySetting) {
    SourceRig rig = SourceRig::synth();
    auto synth = synth_of(rig);
    // The format is committed by hand because no consumer takes part; the test asks for hashes and
    // renders nothing.
    rig.commit_audio(48000, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    // The same request serves all hashes, so a difference can come from the node's settings alone.
    test::RigRequest r(at48(0), 480);
    auto hash = [&] {
        // A new hasher for each call, so that no earlier input is mixed into the result.
        KEHasher hasher;
        auto hashed = rig.node->hash_request(test::as_sender(rig.audio), r.local, hasher);
        EXPECT_TRUE(hashed);
        return hashed ? *hashed : Hash128{0};
    };
    std::vector<Hash128> seen{hash()};
    // Compares with all hashes so far and not just the last one, so a setting that brought back an
    // earlier hash would be caught too.
    auto expect_new = [&](const std::string& what) {
        const Hash128 now = hash();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), now), 0) << what;
        seen.push_back(now);
    };
    synth->set_note_sequence({note(0, 480, 60)});
    expect_new("a note");
    synth->set_note_sequence({note(0, 480, 61)});
    expect_new("another key");
    synth->set_config(MidiSynthConfig{0.5f, 0.0f, 0.0f, 16, 0});
    expect_new("cutoff");
    // From here to the oscillator, each configuration differs from the one before in a single
    // field. A field left out of the hash would repeat the previous value and fail.
    synth->set_config(MidiSynthConfig{0.5f, 0.1f, 0.0f, 16, 0});
    expect_new("resonance");
    synth->set_config(MidiSynthConfig{0.5f, 0.1f, 0.3f, 16, 0});
    expect_new("amp_env");
    synth->set_config(MidiSynthConfig{0.5f, 0.1f, 0.3f, 8, 0});
    expect_new("voices");
    synth->set_config(MidiSynthConfig{0.5f, 0.1f, 0.3f, 8, 3});
    expect_new("osc");
    ASSERT_TRUE(query_interface_from_shared<ISource>(rig.node)->set_start_offset(at48(48000)));
    expect_new("start offset");
    synth->set_live_note_feed();
    expect_new("a live feed");
    // Nothing is rendered between the pushes: a push has to change the hash by itself, or a result
    // kept under the old hash could be reused without the new note.
    for (std::uint64_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(synth->push_live_note(on(id, 60)));
        expect_new("push " + std::to_string(id));
    }
    // The settings are stored clamped, so equal clamped settings hash alike.
    synth->set_config(MidiSynthConfig{std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f, 0, 9});
    const Hash128 clamped = hash();
    synth->set_config(MidiSynthConfig{0.0f, 1.0f, 0.0f, 1, 9});
    EXPECT_EQ(hash(), clamped);
    synth->set_config(MidiSynthConfig{0.0f, 1.0f, 0.0f, 200, 9});
    synth->set_config(MidiSynthConfig{0.0f, 1.0f, 0.0f, 32, 9});
    const Hash128 most = hash();
    // A limit of 200 voices is stored as 32, the highest one.
    synth->set_config(MidiSynthConfig{0.0f, 1.0f, 0.0f, 200, 9});
    EXPECT_EQ(hash(), most);
}

}  // namespace
}  // namespace kestrel
