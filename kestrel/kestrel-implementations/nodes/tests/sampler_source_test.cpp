// The sampler against a plain reference written from the description of its sound, bit for bit;
// decoding generated WAV and FLAC files, the memory budget while decoding and installing, and the
// file-only opening of sample paths.
#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_source.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_voices.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace sampler_source_test {
namespace {

using test::at48;
using test::SourceRig;
using testing::TestAudioCodec;
using testing::TestAudioFormat;
using testing::TestConsumer;

// ------------------------------------------------------------------ the reference

std::vector<float> reference(const SamplerProgram& program, const std::vector<MidiNote>& notes,
                             std::uint64_t rate, std::int64_t s0, std::size_t n) {
    // Works out each of the n output samples from s0 on afresh from its time t, with no state
    // carried between samples, so the result cannot depend on how a stretch is cut into pulls. The
    // program must be playable: PCM present and at least one channel and one frame.
    const std::vector<float>& pcm = *program.pcm;
    const std::uint64_t ch = program.channels;
    const std::uint64_t frames = pcm.size() / ch;
    const double r = static_cast<double>(rate);
    const double env = std::clamp(static_cast<double>(program.amp_env), 0.0, 1.0);
    // 5 ms in output samples, 240 at 48 kHz. The floor of 1 matters at very low rates, because the
    // attack is a divisor below.
    const std::int64_t attack = std::max<std::int64_t>(static_cast<std::int64_t>(r * 5 / 1000), 1);
    // 5 ms plus up to 500 ms more with amp_env: at 48 kHz a value of 0 gives 240 samples and 1
    // gives 24240.
    const std::int64_t release =
        std::max<std::int64_t>(static_cast<std::int64_t>((5 + 500 * env) * r / 1000), 1);
    const std::int64_t fade = attack;
    // A loop must start after the start frame and span at least two frames. With 1000 frames, loop
    // frame 998 loops and 999 does not.
    const bool looping = program.loop_frame > program.start_frame && program.loop_frame + 1 < frames;
    // One note as it is played: start and end in output samples, ratio in sample frames per output
    // sample.
    struct V {
        std::int64_t start, end;
        double ratio, gain;
    };
    std::vector<V> voices;
    const Timebase tb{1, static_cast<std::uint32_t>(rate)};
    for (const MidiNote& note : notes) {
        // Dropped before the voice list is built, so a note outside the key range cannot use up
        // one of the program's voices.
        if (note.key() < program.key_low || note.key() > program.key_high) continue;
        // Start and length are converted to whole samples separately, so the end is the converted
        // start plus the converted length.
        const std::int64_t start = note.start().convert_to_timebase(tb).whole_samples();
        // Twelve keys double the speed: with root 60, key 48 on a 48 kHz sample gives 0.5 at 48
        // kHz output, and key 60 on a 96 kHz sample gives 2. Velocity 127 gives a gain of 0.25.
        voices.push_back(V{start, start + note.duration().convert_to_timebase(tb).whole_samples(),
                           std::pow(2.0, (note.key() - program.root) / 12.0) * program.sample_rate / r,
                           note.velocity() / 127.0 * 0.25});
    }
    // The mono mix of one frame. It is summed in double from channel 0 up and divided last; the
    // order matters because the tests compare the final floats bit for bit.
    auto m = [&](std::uint64_t i) {
        double sum = 0.0;
        for (std::uint64_t c = 0; c < ch; ++c) sum += pcm[i * ch + c];
        return sum / static_cast<double>(ch);
    };
    const double c = std::clamp(static_cast<double>(program.filter), 0.0, 1.0);
    const double total = static_cast<double>(frames);
    std::vector<float> out;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t t = s0 + static_cast<std::int64_t>(j);
        double sum = 0.0;
        unsigned counted = 0;
        for (const V& v : voices) {
            // A voice takes a place from its start until its end plus release, in the order of the
            // notes. Start is included, the end of the release is not.
            if (t < v.start || t >= v.end + release) continue;
            // The places are handed out anew for each sample, so a note beyond the limit is silent
            // now but comes in as soon as an earlier one has gone.
            if (counted == program.voices) break;
            ++counted;
            // The position follows from the time since the note's start and is not accumulated. A
            // note that was held back therefore enters partway through the sample, not at its
            // beginning.
            double p = v.ratio * static_cast<double>(t - v.start) + static_cast<double>(program.start_frame);
            double end_factor = 1.0;
            const double loop = static_cast<double>(program.loop_frame);
            if (looping) {
                // Wraps into the stretch from the loop frame to the end: with loop 500 and 1000
                // frames, position 1250 becomes 500 + (750 mod 500) = 750.
                if (p >= total) p = loop + std::fmod(p - loop, total - loop);
            } else if (p >= total) {
                // The voice was counted above, so it stays silent here and still occupies its
                // place.
                continue;
            } else if (v.ratio * static_cast<double>(fade) > 0 &&
                       total - p < v.ratio * static_cast<double>(fade)) {
                // The window is the fade times the ratio in sample frames, so the fade takes the
                // same output time at any pitch: at ratio 2 it covers the last 480 frames, which
                // pass in 240 samples.
                end_factor = (total - p) / (v.ratio * static_cast<double>(fade));
            }
            const auto i0 = static_cast<std::uint64_t>(std::floor(p));
            // The last frame is its own right neighbour. This holds for a looping voice too:
            // between the last frame and the wrap it does not blend towards the loop frame.
            const std::uint64_t i1 = std::min(i0 + 1, frames - 1);
            const double f = p - static_cast<double>(i0);
            const double value = m(i0) + f * (m(i1) - m(i0));
            // At filter 1 the interpolated value stands alone, at 0 the frame before i0. Frame 0
            // serves as its own predecessor, since i0 - 1 would wrap around in unsigned
            // arithmetic.
            const double y = c * value + (1 - c) * m(i0 == 0 ? 0 : i0 - 1);
            // The first sample of a note has factor 0; full level is reached after attack samples.
            const double a = std::min(static_cast<double>(t - v.start) / static_cast<double>(attack), 1.0);
            // The release begins at exactly 1 when t equals the end and has fallen to 1 / release
            // on the voice's last sample.
            const double rel =
                t < v.end
                    ? 1.0
                    : std::clamp(static_cast<double>(v.end + release - t) / static_cast<double>(release), 0.0,
                                 1.0);
            sum += end_factor * rel * a * v.gain * y;
        }
        // Rounded to float once, after all voices are summed; rounding each voice on its own could
        // change the last bits.
        out.push_back(static_cast<float>(sum));
    }
    return out;
}

// ------------------------------------------------------------------ helpers

MidiNote note(double start, double length, std::uint8_t key, std::uint8_t velocity = 127) {
    // Start and length count 48 kHz samples. The values must be ones MidiNote::create accepts, as
    // its result is dereferenced at once.
    return *MidiNote::create(at48(start), at48(length), key, velocity);
}

// `frames` frames of `channels` channels: a slow ramp per channel, every value a multiple of 1/32768.
std::vector<float> ramp(std::size_t frames, std::uint16_t channels) {
    // Values that already lie on 16-bit steps come back unchanged from 16-bit WAV and FLAC, which
    // lets the decoding test compare with ==. The channels are shifted in phase against each
    // other, so swapped channels would show.
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c)
            out.push_back(testing::quantize_s16(
                std::sin(static_cast<float>(i) * 0.01f + static_cast<float>(c)) * 0.8f));
    }
    return out;
}

// A program that plays the whole keyboard at its own pitch on key 60, with the filter fully open.
// The start frame, loop frame and amp_env stay at the defaults of SamplerProgram, and tests that
// need others set them afterwards.
SamplerProgram program_of(std::vector<float> pcm, std::uint16_t channels, std::uint32_t rate) {
    SamplerProgram program;
    program.pcm = std::make_shared<const std::vector<float>>(std::move(pcm));
    program.channels = channels;
    program.sample_rate = rate;
    program.root = 60;
    program.key_low = 0;
    program.key_high = 127;
    program.voices = 8;
    program.filter = 1.0f;
    return program;
}

std::shared_ptr<ISamplerSource> sampler_of(const SourceRig& rig) {
    return query_interface_from_shared<ISamplerSource>(rig.node);
}

std::vector<Property> f32_wanted(std::uint64_t rate, std::uint64_t channels, AudioChannelPacking packing) {
    return {Property::of<PropertyId::AudioSampleRate>(rate),
            Property::of<PropertyId::AudioChannels>(channels),
            Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
            Property::of<PropertyId::AudioChannelPacking>(packing)};
}

// Expects the pull to yield a single buffer and returns its channel 0. Otherwise the result is
// empty, so comparisons against a whole expected vector fail as well.
std::vector<float> pull_mono(TestConsumer& consumer, double start, std::uint64_t length) {
    auto produced = consumer.pull(at48(start), length);
    EXPECT_TRUE(produced) << (produced ? "" : produced.error().display());
    if (!produced || produced->size() != 1) return {};
    return test::channel_floats(*test::as_audio((*produced)[0]), 0);
}

// A node with the program and notes installed, pulled at 48 kHz.
struct Played {
    // Declared before the consumer, so it is destroyed after it: the consumer is connected to the
    // rig's node.
    SourceRig rig = SourceRig::sampler();
    std::unique_ptr<TestConsumer> consumer;

    Played(SamplerProgram program, std::vector<MidiNote> notes,
           AudioChannelPacking packing = AudioChannelPacking::Planar) {
        EXPECT_TRUE(sampler_of(rig)->set_program(std::move(program)));
        sampler_of(rig)->set_note_sequence(std::move(notes));
        auto made = TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 2, packing));
        EXPECT_TRUE(made);
        // A failed connection leaves the consumer null, and pull() may be called only when there
        // is one.
        if (made) consumer = std::move(*made);
    }
    std::vector<float> pull(double start, std::uint64_t length) {
        return pull_mono(*consumer, start, length);
    }
};

// The byte count N of "SamplerSource: the host memory budget cannot cover this sample (needs N
// bytes, 4194304 reserved so far)"; none when the message reads otherwise.
std::optional<std::uint64_t> needed_bytes(const std::string& message) {
    constexpr std::string_view head =
        "SamplerSource: the host memory budget cannot cover this sample (needs ";
    // The reserved amount is part of the text, so a refusal with nothing reserved yet does not
    // match and gives none.
    constexpr std::string_view tail = " bytes, 4194304 reserved so far)";
    // The length check demands at least one character between head and tail and keeps the two from
    // matching overlapping text. It also makes the subtraction below come out positive.
    if (message.size() <= head.size() + tail.size() || !message.starts_with(head) || !message.ends_with(tail))
        return std::nullopt;
    const std::string digits = message.substr(head.size(), message.size() - head.size() - tail.size());
    // std::stoull would accept leading blanks or a sign and stop at the first other character;
    // here the whole span must be digits.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(digits);
}

// Gives each test a directory of its own under the system's temporary directory. The process id
// and a random number keep test processes that run side by side apart, and TearDown removes the
// directory with all that was written in it.
class SamplerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("velmora-sampler-" + std::to_string(::getpid()) +
                                                         "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

// ------------------------------------------------------------------ voices

TEST(SamplerSource, ARootKeyNoteOfA44kSampleAdvances0_91875FramesPerSampleAt48k) {
    SamplerProgram program = program_of(ramp(1000, 1), 1, 44100);
    const SamplerVoices voices =
        SamplerVoices::build(program, std::vector<MidiNote>{note(0, 480, 60), note(0, 480, 72)}, 48000);
    ASSERT_EQ(voices.voice_list.size(), 2u);
    // 44100 / 48000 = 0.91875 for the root key; key 72 lies twelve above root 60 and doubles it.
    EXPECT_DOUBLE_EQ(voices.voice_list[0].ratio, 0.91875);
    EXPECT_DOUBLE_EQ(voices.voice_list[1].ratio, 2 * 0.91875);
    // All three are 5 ms at 48 kHz. The release is at its shortest because amp_env has not been
    // raised yet.
    EXPECT_EQ(voices.attack, 240);
    EXPECT_EQ(voices.release, 240);
    EXPECT_EQ(voices.end_fade, 240);
    program.amp_env = 1.0f;
    // The release depends on the program and the output rate, so no notes are needed: (5 + 500) ms
    // * 48 = 24240.
    EXPECT_EQ(SamplerVoices::build(program, std::vector<MidiNote>{}, 48000).release, 24240);
}

TEST(SamplerSource, RendersAsTheReferenceBitForBit) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        float filter, amp_env;
        std::uint64_t start_frame, loop_frame;
        std::uint8_t voices;
        AudioChannelPacking packing;
    };
    // The ramps below have 5000 frames, so the second case loops over frames 4000 to 4999, and in
    // the last one 4999 + 1 is no longer below 5000. At the root key the four rates give ratios of
    // about 0.92, 1, 0.46 and 2, so samples are both stretched and skipped through.
    const std::vector<Case> cases = {
        {1, 44100, 1.0f, 0.0f, 0, 0, 8, AudioChannelPacking::Planar},
        {2, 48000, 0.0f, 0.3f, 100, 4000, 2, AudioChannelPacking::Interleaved},  // looping
        {2, 22050, 0.4f, 1.0f, 50, 50, 3, AudioChannelPacking::Planar},          // loop at the start: none
        {3, 96000, 0.75f, 0.1f, 10, 4999, 1,
         AudioChannelPacking::Interleaved},  // loop at the last frame: none
    };
    // The notes overlap so that the voice limits bite. In the last case one voice is allowed and
    // the release is 55 ms, 2640 samples: the first note holds the place until 3000 + 2640 = 5640,
    // and then the third, begun at 800, comes in partway.
    const std::vector<MidiNote> notes = {note(0, 3000, 60), note(500, 200, 72, 64), note(800, 9000, 48, 30),
                                         note(1200, 400, 67, 100), note(20000, 3000, 61)};
    for (const Case& c : cases) {
        SamplerProgram program = program_of(ramp(5000, c.channels), c.channels, c.rate);
        program.filter = c.filter;
        program.amp_env = c.amp_env;
        program.start_frame = c.start_frame;
        program.loop_frame = c.loop_frame;
        program.voices = c.voices;
        Played played(program, notes, c.packing);
        // Two adjoining stretches, a jump ahead and a return to the start. The repeated first pull
        // must match again, which it would not if the node let earlier pulls influence later ones.
        for (const auto& [start, length] : std::vector<std::pair<double, std::uint64_t>>{
                 {0, 4800}, {4800, 9600}, {19000, 5000}, {0, 4800}}) {
            EXPECT_TRUE(test::same_bits(played.pull(start, length),
                                        reference(program, notes, 48000, static_cast<std::int64_t>(start),
                                                  static_cast<std::size_t>(length))))
                << c.channels << " channels at " << c.rate << " from " << start;
        }
    }
}

TEST(SamplerSource, OnTheTenWideSoundstageOnlyTheFrontPairSounds) {
    SamplerProgram program = program_of(ramp(5000, 1), 1, 48000);
    const std::vector<MidiNote> notes = {note(0, 3000, 60), note(800, 2000, 67, 100)};
    const std::vector<float> want = reference(program, notes, 48000, 0, 4800);
    // Without this check a silent reference would let a node that renders nothing pass.
    ASSERT_TRUE(std::ranges::any_of(want, [](float x) { return x != 0.0f; }));
    for (const AudioChannelPacking packing :
         {AudioChannelPacking::Planar, AudioChannelPacking::Interleaved}) {
        SourceRig rig = SourceRig::sampler();
        ASSERT_TRUE(sampler_of(rig)->set_program(program));
        sampler_of(rig)->set_note_sequence(notes);
        auto consumer = TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 10, packing));
        ASSERT_TRUE(consumer) << consumer.error().display();
        auto produced = (*consumer)->pull(at48(0), 4800);
        ASSERT_TRUE(produced && produced->size() == 1);
        const auto buffer = test::as_audio((*produced)[0]);
        // Channels 0 and 1 must both carry the same mono mix bit for bit, and the other eight must
        // be zero throughout.
        for (std::uint64_t c = 0; c < 10; ++c) {
            const std::vector<float> got = test::channel_floats(*buffer, c);
            if (c < 2)
                EXPECT_TRUE(test::same_bits(got, want)) << "channel " << c;
            else
                EXPECT_TRUE(std::ranges::all_of(got, [](float x) { return x == 0.0f; })) << "channel " << c;
        }
    }
}

TEST(SamplerSource, TheVoiceLimitHoldsALaterNoteBackUntilAnEarlierOneHasEnded) {
    // voices 2: the third note waits for the first's end plus release, then sounds from where it is.
    SamplerProgram program = program_of(std::vector<float>(48000, 0.5f), 1, 48000);
    program.voices = 2;
    // The sample is a constant 0.5 and each note has gain 0.25 at its own pitch, so a voice at
    // full level adds 0.125 and the output level shows how many are sounding.
    const std::vector<MidiNote> three = {note(0, 1000, 60), note(100, 4000, 60), note(200, 4000, 60)};
    Played all(program, three);
    // The same program without the third note: any difference between the two renderings is that
    // note alone.
    Played two(program, {three[0], three[1]});
    const std::vector<float> with = all.pull(0, 3000);
    const std::vector<float> without = two.pull(0, 3000);
    const std::size_t freed = 1000 + 240;  // end + release of the first
    EXPECT_TRUE(
        test::same_bits({with.begin(), with.begin() + freed}, {without.begin(), without.begin() + freed}));
    // From there the third sounds at full attack (it started 1040 samples ago): 0.5 * 0.25 more.
    EXPECT_FLOAT_EQ(with[freed + 10] - without[freed + 10], 0.125f);

    // A note outside the key range takes no place.
    program.key_low = 50;
    // The key 40 note comes first and overlaps the others. If it took one of the two places,
    // three[1] would be held back and the output would differ from the plain pair.
    Played ranged(program, {note(0, 3000, 40), three[0], three[1]});
    EXPECT_TRUE(test::same_bits(ranged.pull(0, 3000), without));

    // A voice past the sample's end is silent yet keeps its place until its end plus release.
    SamplerProgram short_sample = program_of(std::vector<float>(1000, 0.5f), 1, 48000);
    short_sample.voices = 1;
    // The sample runs out at output sample 1000, but the first note holds the single place until
    // 2000 + 240 = 2240. The second note starts at 1500 and has to wait 740 samples.
    Played held(short_sample, {note(0, 2000, 60), note(1500, 2000, 60)});
    const std::vector<float> out = held.pull(0, 3000);
    EXPECT_EQ(out[1200], 0.0f) << "the first is past the end";
    EXPECT_EQ(out[2000 + 240 - 1], 0.0f) << "the second still waits";
    // Position 745 is beyond the 240-sample attack and still short of frame 760, where the end
    // fade sets in, so the voice is at full level: 0.5 * 0.25.
    EXPECT_FLOAT_EQ(out[2000 + 240 + 5], 0.125f) << "then reads from its own position, 745 frames in";
}

TEST(SamplerSource, WithoutALoopAVoiceFadesOutOverTheLast5Ms) {
    SamplerProgram program = program_of(std::vector<float>(1000, 1.0f), 1, 48000);
    // Neither loop frame makes a loop, for different reasons: 0 is not after the start frame, and
    // 999 leaves a single frame to repeat. Both must give the same fade.
    for (std::uint64_t loop : {0u, 999u}) {  // at the start frame, at the last frame
        program.loop_frame = loop;
        Played played(program, {note(0, 48000, 60)});
        const std::vector<float> out = played.pull(0, 1100);
        const float gain = 0.25f;
        // Between the attack, over at 240, and the end fade, which starts after frame 760, the
        // constant sample plays at its plain gain.
        EXPECT_FLOAT_EQ(out[500], gain);
        // frames - p < fade: the end factor is (1000 - p) / 240.
        EXPECT_FLOAT_EQ(out[880], gain * 120.0f / 240.0f);
        EXPECT_FLOAT_EQ(out[999], gain * 1.0f / 240.0f);
        // Position 1000 is past the last frame, so the value is exactly 0 although the note itself
        // lasts until 48000.
        EXPECT_EQ(out[1000], 0.0f);
    }
    // A loop frame after the start and before the last frame keeps the voice sounding.
    program.loop_frame = 500;
    Played looped(program, {note(0, 48000, 60)});
    const std::vector<float> out = looped.pull(0, 2000);
    EXPECT_FLOAT_EQ(out[999], 0.25f);
    // Position 1999 wraps to 500 + (1499 mod 500) = 999. The last frame is thus reached a second
    // time at full level, as a looping voice has no end fade.
    EXPECT_FLOAT_EQ(out[1999], 0.25f);
}

TEST(SamplerSource, TheFilterBlendsLinearInterpolationWithThePreviousFrame) {
    // A mono ramp 0, 1/1024, 2/1024, ... played at half speed (a key an octave down).
    std::vector<float> pcm;
    // Steps of 1/1024 are exact in float, so the ramp itself brings no rounding into the expected
    // values.
    for (int i = 0; i < 1000; ++i) pcm.push_back(static_cast<float>(i) / 1024.0f);
    SamplerProgram program = program_of(pcm, 1, 48000);
    const double gain = 0.25;
    // At ratio 0.5, sample 601 stands at position 300.5: filter 1 gives the midpoint of frames 300
    // and 301, filter 0 gives frame 299, the one before the floor. Sample 240 stands at 120 and
    // yields frame 119; it is the first sample at which the attack has reached 1.
    for (const auto& [filter, at, expected] :
         std::vector<std::tuple<float, int, double>>{{1.0f, 601, 300.5 / 1024},
                                                     {1.0f, 600, 300.0 / 1024},
                                                     {0.0f, 601, 299.0 / 1024},
                                                     {0.0f, 240, 119.0 / 1024}}) {
        program.filter = filter;
        Played played(program, {note(0, 48000, 48)});
        EXPECT_FLOAT_EQ(played.pull(0, 1000)[static_cast<std::size_t>(at)],
                        static_cast<float>(gain * expected))
            << "filter " << filter << " at " << at;
    }
    program.filter = 0.0f;
    Played first(program, {note(0, 48000, 60)});
    EXPECT_EQ(first.pull(0, 2)[0], 0.0f) << "frame 0 has no previous frame but itself";
}

TEST(SamplerSource, WithoutAProgramEveryRequestIsSilent) {
    SourceRig rig = SourceRig::sampler();
    sampler_of(rig)->set_note_sequence({note(0, 48000, 60)});
    auto consumer =
        TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 2, AudioChannelPacking::Interleaved));
    ASSERT_TRUE(consumer);
    // Notes without a program must still give a full buffer of zeros, not an error or a short
    // result.
    EXPECT_EQ(pull_mono(**consumer, 0, 480), std::vector<float>(480, 0.0f));
}

TEST(SamplerSource, OnlyAPlayableProgramIsInstalled) {
    struct Case {
        std::string what;
        // A plain function pointer is enough, since none of the lambdas below captures anything.
        void (*spoil)(SamplerProgram&);
    };
    // The program to be spoiled has 100 floats in two channels, 50 frames, so start frame 50 is
    // the first one past the end, and a single float is half a frame.
    const std::vector<Case> cases = {
        {"no channels", [](SamplerProgram& p) { p.channels = 0; }},
        {"rate 0", [](SamplerProgram& p) { p.sample_rate = 0; }},
        {"no PCM", [](SamplerProgram& p) { p.pcm.reset(); }},
        {"less than a frame",
         [](SamplerProgram& p) { p.pcm = std::make_shared<const std::vector<float>>(1, 0.f); }},
        {"start past the end", [](SamplerProgram& p) { p.start_frame = 50; }},
        {"empty key range", [](SamplerProgram& p) { p.key_low = 70, p.key_high = 60; }},
        {"no voices", [](SamplerProgram& p) { p.voices = 0; }},
    };
    SourceRig rig = SourceRig::sampler();
    auto node = std::dynamic_pointer_cast<SamplerSource>(rig.node);
    for (const Case& c : cases) {
        // Built anew for each case, so exactly one thing is wrong with it and the refusal can be
        // put down to that.
        SamplerProgram program = program_of(std::vector<float>(100, 0.1f), 2, 48000);
        c.spoil(program);
        auto set = node->set_program(program);
        ASSERT_FALSE(set) << c.what;
        EXPECT_EQ(set.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(set.error().message(), "SamplerSource: program is not playable");
        // The hash still has its value for a node with no program: a refused program leaves
        // nothing behind.
        EXPECT_EQ(node->program_hash(), Hash128{0});
    }
    // Two floats in two channels make one frame, the smallest sample that can be installed.
    EXPECT_TRUE(node->set_program(program_of(std::vector<float>(2, 0.1f), 2, 48000)))
        << "one frame is enough";
}

TEST(SamplerSource, TheRequestHashFollowsNotesStartOffsetAndProgram) {
    SourceRig rig = SourceRig::sampler();
    rig.commit_audio(48000, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    auto node = std::dynamic_pointer_cast<SamplerSource>(rig.node);
    test::RigRequest r(at48(0), 480);
    // Uses a fresh hasher with the same request and sender each time, so a different result can
    // come only from the node's own state.
    auto hash = [&] {
        KEHasher hasher;
        auto hashed = rig.node->hash_request(test::as_sender(rig.audio), r.local, hasher);
        EXPECT_TRUE(hashed);
        return hashed ? *hashed : Hash128{0};
    };
    // Starts with the hash of the untouched node. Each later state is compared with all earlier
    // ones, not just the last, so two different settings may not share a hash.
    std::vector<Hash128> seen{hash()};
    auto expect_new = [&](const std::string& what) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), hash()), 0) << what;
        seen.push_back(hash());
    };
    node->set_note_sequence({note(0, 480, 60)});
    expect_new("notes");
    ASSERT_TRUE(node->set_start_offset(at48(4800)));
    expect_new("start offset");
    SamplerProgram program = program_of(ramp(100, 1), 1, 48000);
    ASSERT_TRUE(node->set_program(program));
    expect_new("program");
    const Hash128 installed = node->program_hash();
    // The node's program hash must equal that of the program alone, even though notes and a start
    // offset have been set on the node by now.
    EXPECT_EQ(installed, hash_sampler_program(program));
    program.amp_env = 0.5f;
    ASSERT_TRUE(node->set_program(program));
    expect_new("program settings");
    // Undoes the one changed setting, so the program has the content of the first install again.
    program.amp_env = 0.0f;
    ASSERT_TRUE(node->set_program(program));
    EXPECT_EQ(node->program_hash(), installed) << "the same program hashes alike";
}

// ------------------------------------------------------------------ loading files

TEST_F(SamplerFiles, DecodesGeneratedWavAndFlacFilesSampleExact) {
    struct Case {
        std::string name;
        TestAudioFormat format;
    };
    const std::vector<Case> cases = {
        {"s16.wav", {"wav", TestAudioCodec::PcmS16, 44100, 2}},
        {"f32.wav", {"wav", TestAudioCodec::PcmF32, 48000, 1}},
        {"flac.mkv", {"matroska", TestAudioCodec::Flac, 22050, 2}},
        {"flac-mono.mkv", {"matroska", TestAudioCodec::Flac, 48000, 1}},
    };
    for (const Case& c : cases) {
        std::vector<float> pcm = ramp(7000, c.format.channels);
        if (c.format.codec == TestAudioCodec::PcmF32) {
            // These values do not sit on 16-bit steps, so a decoder that passed float files
            // through 16-bit samples would fail the exact comparison.
            for (std::size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = std::cos(static_cast<float>(i) * 0.37f) * 0.3f;
        }
        const std::filesystem::path path = dir_ / c.name;
        ASSERT_TRUE(testing::write_test_audio(path, c.format, pcm)) << c.name;

        SamplerLoadRequest request;
        request.path = path.string();
        request.start = 0.25;
        request.loop_point = 0.5;
        request.filter = 0.8f;
        request.amp_env = 0.2f;
        request.key_low = 40;
        request.key_high = 90;
        request.root = 62;
        request.voices = 3;
        // The file is first decoded directly, to check the PCM and the settings one by one. The
        // node then loads the same request, and its sound is compared with the reference rendering
        // of this decoded program.
        auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
        auto decoded = decode_sampler_program(request, *ledger);
        ASSERT_TRUE(decoded) << decoded.error().display();
        EXPECT_EQ(*decoded->pcm, pcm) << c.name;
        EXPECT_EQ(decoded->channels, c.format.channels);
        EXPECT_EQ(decoded->sample_rate, c.format.sample_rate);
        // 0.25 and 0.5 of 7000 frames give 1750 and 3500. The loop frame lies after the start and
        // well before the end, so the notes below are rendered with a loop.
        EXPECT_EQ(decoded->start_frame, 1750u);
        EXPECT_EQ(decoded->loop_frame, 3500u);
        EXPECT_EQ(decoded->root, 62);
        EXPECT_EQ(decoded->voices, 3);

        SourceRig rig = SourceRig::sampler();
        ASSERT_TRUE(sampler_of(rig)->load_source(request)) << c.name;
        // Key 30 is below the request's lowest key, 40, and must stay silent; key 62 is the root
        // and plays at the file's own pitch.
        const std::vector<MidiNote> notes = {note(0, 2000, 62), note(300, 3000, 70), note(900, 500, 30),
                                             note(1000, 4000, 55, 90)};
        sampler_of(rig)->set_note_sequence(notes);
        auto consumer =
            TestConsumer::connect(rig.node, rig.audio, f32_wanted(48000, 2, AudioChannelPacking::Planar));
        ASSERT_TRUE(consumer);
        EXPECT_TRUE(
            test::same_bits(pull_mono(**consumer, 0, 9600), reference(*decoded, notes, 48000, 0, 9600)))
            << c.name;
    }
    // Fractions outside 0..1 are clamped, and a start at the end is the last frame.
    SamplerLoadRequest request;
    // Reuses the file of 7000 frames that the loop above wrote.
    request.path = (dir_ / "f32.wav").string();
    request.start = 7.0;
    request.loop_point = -1.0;
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    auto clamped = decode_sampler_program(request, *ledger);
    ASSERT_TRUE(clamped);
    // 7.0 is clamped to 1, which would mean frame 7000, one past the last; the start is held at
    // 6999 so that a frame is left to play.
    EXPECT_EQ(clamped->start_frame, 6999u);
    EXPECT_EQ(clamped->loop_frame, 0u);
}

TEST_F(SamplerFiles, AFileWithARateButNoFrameDecodesToNothing) {
    const std::filesystem::path path = dir_ / "empty.wav";
    ASSERT_TRUE(testing::write_test_audio(path, {"wav", TestAudioCodec::PcmS16, 48000, 2}, {}));
    SourceRig rig = SourceRig::sampler();
    auto loaded = sampler_of(rig)->load_source(SamplerLoadRequest{path.string()});
    ASSERT_FALSE(loaded);
    // The file opens and states its format, so the error differs in type from the IOError of a
    // file that cannot be opened.
    EXPECT_EQ(loaded.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(loaded.error().message(), "SamplerSource: " + path.string() + " decoded to zero frames");
}

TEST_F(SamplerFiles, OnlyTheNamedRegularFileIsOpened) {
    const std::filesystem::path wav = dir_ / "tone.wav";
    ASSERT_TRUE(testing::write_test_audio(wav, {"wav", TestAudioCodec::PcmS16, 48000, 1}, ramp(100, 1)));
    // A list that names the file beside it: the demuxer may not open what it names.
    const std::filesystem::path list = dir_ / "list.ffconcat";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // anything loads it.
    std::ofstream(list) << "ffconcat version 1.0\nfile 'tone.wav'\n";
    const std::filesystem::path playlist = dir_ / "list.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ntone.wav\n#EXT-X-ENDLIST\n";
    struct Case {
        std::string path;
        std::string cause;  // after "failed to open {path}: "; empty: any
    };
    // Names that look like protocols or URLs must be taken as plain file names. No such file
    // exists, so they fail just as missing.wav does, even the one that puts a prefix before the
    // path of a real file.
    const std::vector<Case> cases = {
        {dir_.string(), "not a regular file"},
        {(dir_ / "missing.wav").string(), "No such file or directory"},
        {"pipe:0", "No such file or directory"},
        {"concat:" + wav.string() + "|" + wav.string(), "No such file or directory"},
        {"http://127.0.0.1:9/tone.wav", "No such file or directory"},
        {"file:" + wav.string(), "No such file or directory"},
        {list.string(), ""},
        {playlist.string(), ""},
    };
    SourceRig rig = SourceRig::sampler();
    auto sampler = sampler_of(rig);
    // Shows that tone.wav can be loaded by itself, so the failures of the two lists that name it
    // are not caused by a bad file. It also installs the program that the failed loads must leave
    // in place.
    ASSERT_TRUE(sampler->load_source(SamplerLoadRequest{wav.string()})) << "the file itself opens";
    const Hash128 installed = std::dynamic_pointer_cast<SamplerSource>(rig.node)->program_hash();
    for (const Case& c : cases) {
        auto loaded = sampler->load_source(SamplerLoadRequest{c.path});
        ASSERT_FALSE(loaded) << c.path;
        const std::string prefix = "SamplerSource: failed to open " + c.path + ": ";
        // rfind with position 0 can match only at the beginning, so this tests for a prefix.
        EXPECT_EQ(loaded.error().message().rfind(prefix, 0), 0u) << loaded.error().message();
        EXPECT_EQ(loaded.error().error_type(), ErrorType::IOError) << c.path;
        // For the two list files the rest of the message is left open and just the prefix and the
        // error type are fixed.
        if (!c.cause.empty()) {
            EXPECT_EQ(loaded.error().message(), prefix + c.cause);
        }
        EXPECT_EQ(std::dynamic_pointer_cast<SamplerSource>(rig.node)->program_hash(), installed)
            << "a failed load keeps the program";
    }
}

TEST_F(SamplerFiles, AFileOverTheBudgetFailsWhileItDecodes) {
    // 60 s of mono silence: 11.5 MB of float PCM, a small FLAC file.
    const std::filesystem::path path = dir_ / "long.mkv";
    ASSERT_TRUE(testing::write_test_audio(path, {"matroska", TestAudioCodec::Flac, 48000, 1},
                                          std::vector<float>(48000 * 60, 0.0f)));
    SourceRig rig = SourceRig::sampler();
    auto node = std::dynamic_pointer_cast<SamplerSource>(rig.node);
    // A small program is installed first, so there is something the failed load could wrongly
    // replace.
    ASSERT_TRUE(node->set_program(program_of(ramp(100, 1), 1, 48000)));
    const Hash128 installed = node->program_hash();
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    // Read with the small program installed and before the squeeze, so it is the level to which
    // the ledger must return.
    const std::uint64_t used = ledger->get_resource_status().used;
    {
        // Room for one and a half steps: the first reservation fits and the next does not, so the
        // refusal comes after decoding has begun.
        auto squeeze = test::squeeze_ledger(kPcmBudgetStep + kPcmBudgetStep / 2);
        auto loaded = node->load_source(SamplerLoadRequest{path.string()});
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().error_type(), ErrorType::ResourceError);
        const std::string message = loaded.error().message();
        const std::optional<std::uint64_t> needed = needed_bytes(message);
        ASSERT_TRUE(needed) << message;
        // The need stated lies above one step and below the 11520000 bytes of the whole minute, so
        // the load did not wait for the complete PCM before giving up.
        EXPECT_GT(*needed, kPcmBudgetStep);
        EXPECT_LT(*needed, 48000u * 60u * 4u) << "refused while decoding, long before the end";
    }
    // Checked after the block has ended, when the squeeze has given back its own share of the
    // ledger.
    EXPECT_EQ(ledger->get_resource_status().used, used) << "the decoding's reservations are released";
    EXPECT_EQ(node->program_hash(), installed);
}

TEST_F(SamplerFiles, AStreamThatTurnsMonoAsItGoesIsRefusedNotReadPastItsPlanes) {
    // MPEG-1 Layer II frames of silence (no bits allocated), 48 kHz at 64 kbit/s, 192 bytes
    // each: ten stereo ones, then ten mono ones. The decoder takes the channel count of each
    // frame for its own, while the conversion was made for two planes.
    std::string bytes;
    for (int i = 0; i < 20; ++i) {
        // A Layer II frame holds 1152 samples, 24 ms at 48 kHz, and 64000 bit/s * 0.024 s / 8 =
        // 192 bytes. The length must be exact for the next header to stand where the decoder looks
        // for it.
        std::string frame(192, '\0');
        frame[0] = '\xFF';
        frame[1] = '\xFD';
        frame[2] = '\x44';
        // The two halves of the stream differ in this byte alone; it switches the channel mode
        // from the eleventh frame on.
        frame[3] = i < 10 ? '\x00' : '\xC0';
        bytes += frame;
    }
    const std::filesystem::path path = dir_ / "turns-mono.mp2";
    std::ofstream(path, std::ios::binary) << bytes;
    SourceRig rig = SourceRig::sampler();
    auto loaded = sampler_of(rig)->load_source(SamplerLoadRequest{path.string()});
    ASSERT_FALSE(loaded);
    // The load must end in an error as soon as the layout changes, so the ten stereo frames before
    // it are not installed as a shorter sample.
    EXPECT_EQ(loaded.error().error_type(), ErrorType::IOError);
    EXPECT_EQ(loaded.error().message(),
              "SamplerSource: PCM conversion failed for " + path.string() + ": Input changed");
}

TEST(SamplerSource, AProgramIsInstalledOnlyWhereTheLedgerHoldsItBesideTheOldOne) {
    SourceRig rig = SourceRig::sampler();
    auto node = std::dynamic_pointer_cast<SamplerSource>(rig.node);
    // The count is in floats: 786432 of them at 4 bytes each are 3145728 bytes, the number in the
    // message below.
    const std::size_t three_mib = 3 * 1024 * 1024 / 4;
    SamplerProgram first = program_of(std::vector<float>(three_mib, 0.25f), 1, 48000);
    SamplerProgram second = program_of(std::vector<float>(three_mib, 0.5f), 1, 48000);
    ASSERT_TRUE(node->set_program(first));
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    {
        // Room for one more program only once the installed one has gone: refused.
        auto squeeze = test::squeeze_ledger(kPcmBudgetStep - 1);
        auto set = node->set_program(second);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().error_type(), ErrorType::ResourceError);
        // Zero bytes reserved so far: set_program asks for the finished PCM in one go, unlike
        // decoding, which had a first reservation when it was refused.
        EXPECT_EQ(set.error().message(),
                  "SamplerSource: the host memory budget cannot cover this sample (needs 3145728 bytes, 0 "
                  "reserved so "
                  "far)");
        // The reservation comes before the exchange, so after a refusal the first program is still
        // the installed one.
        EXPECT_EQ(node->program_hash(), hash_sampler_program(first));
    }
    // Read after the squeeze has ended and with the first program installed. Both programs are
    // equally large, so replacing one by the other must leave this figure unchanged.
    const std::uint64_t used = ledger->get_resource_status().used;
    ASSERT_TRUE(node->set_program(second));
    EXPECT_EQ(node->program_hash(), hash_sampler_program(second));
    EXPECT_EQ(ledger->get_resource_status().used, used) << "the old program's 4 MiB went back";
    Played played(second, {note(0, 480, 60)});
    // Sample 479 is the last before the note's end at 480 and well past the attack, so it has the
    // full level of the second program; the first, at 0.25, would give half as much.
    EXPECT_FLOAT_EQ(played.pull(0, 480)[479], 0.5f * 0.25f);
}

}  // namespace
}  // namespace sampler_source_test
}  // namespace kestrel
