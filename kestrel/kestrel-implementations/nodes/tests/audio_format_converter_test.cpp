// The audio format converter: the window arithmetic, the resampling routine against libswresample
// run here with the same settings, the property policy and mapping, and whole pulls through the
// real executor from a mock upstream (with a scripted task slot for the cancel cases).
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "kestrel/kestrel-implementations/domains/task_executor.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/audio_format_converter.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::MockUpstream;
using test::positions_of;

// ------------------------------------------------------------------ window arithmetic

TEST(AudioFormatConverterWindow, TableRows) {
    // Rates are in hertz. start, count and skip are measured in output frames; window_start and
    // input_frames are measured in input frames. step is the input side of the reduced ratio:
    // 44100/48000 reduces to 147/160, so 147 input frames span exactly 160 output frames, and a
    // window that starts on a multiple of step also falls on a whole output frame.
    struct Case {
        std::uint64_t in, out;
        std::int64_t start;
        std::uint64_t count;
        std::int64_t step, window_start;
        std::uint64_t input_frames, skip;
    };
    // The first row traced: output frame 48000 lies at input frame 44100, a lead of 256 frames
    // brings it to 43844, and rounding down to a multiple of 147 gives 298 * 147 = 43806. Those
    // 298 steps cover 47680 output frames, so 320 are skipped. The end, 48480, lies at 44541, and
    // 256 more frames make 44797, which is 991 past the window start.
    const std::vector<Case> cases{
        {44100, 48000, 48000, 480, 147, 43806, 991, 320},
        {44100, 48000, 0, 480, 147, 0, 697, 0},
        {44100, 48000, 100, 480, 147, 0, 788, 100},
        {48000, 44100, 96000, 1024, 160, 104160, 1700, 303},
        {48000, 48000, 1000, 512, 1, 744, 1024, 256},
        // Either side of the first start whose frame product leaves 64 bits, far past it, before the
        // time line's start, and the largest ends.
        {44100, 48000, 209146758205323, 480, 147, 192153584100807, 1030, 363},
        {44100, 48000, 209146758205324, 480, 147, 192153584100807, 1031, 364},
        {44100, 48000, std::int64_t{1} << 62, 480, 147, 4236986529430162284, 1049, 384},
        {48000, 44100, (std::int64_t{1} << 62) + 12345, 1024, 160, 5019522196927782240, 1714, 316},
        {44100, 48000, -1000, 480, 147, 0, 0, 0},
        {48000, 48000, std::numeric_limits<std::int64_t>::max() - 100,
         std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::int64_t>::max() - 356,
         std::numeric_limits<std::uint64_t>::max(), 256},
    };
    // Rows near zero check the clamp: start 100 has no room for the lead, so its window begins at
    // 0 and all 100 frames before it are skipped. Its end, 580, lies at 532.875, which is rounded
    // down before the 256 is added, giving 788. A start before zero asks for no input at all, and
    // the last row holds input_frames at the largest 64-bit value instead of wrapping.
    for (const Case& c : cases) {
        const ResampleWindowPlan plan = plan_resample_window(c.start, c.count, c.in, c.out);
        SCOPED_TRACE(::testing::Message() << c.in << " -> " << c.out << " start " << c.start);
        EXPECT_EQ(plan.step, c.step);
        EXPECT_EQ(plan.window_start, c.window_start);
        EXPECT_EQ(plan.input_frames, c.input_frames);
        EXPECT_EQ(plan.skip_frames, c.skip);
        // The output length is passed through unchanged in every row, including the one that needs
        // no input, so a caller still has to fill that many frames.
        EXPECT_EQ(plan.output_frames, c.count);
    }
}

// ------------------------------------------------------------------ resample_window

float signal(std::uint64_t channel, std::int64_t frame) {
    // For frames from zero up the remainder is 0 to 96, so values run from -0.75 to 0.75 in steps
    // of 1/64, which a float holds exactly. Channel 0 at frame 10 gives (50 - 48) / 64 = 0.03125
    // and channel 1 gives (70 - 48) / 64 = 0.34375. The channels advance at different speeds and
    // the pattern repeats only after 97 frames, so swapped channels or a window off by a few
    // frames show up in a comparison.
    return static_cast<float>((frame * static_cast<std::int64_t>(5 + 2 * channel)) % 97 - 48) / 64.0f;
}

// Interleaved F32 frames [first, first + frames) of `channels` channels.
std::vector<std::uint8_t> interleaved_f32(std::uint64_t channels, std::int64_t first, std::uint64_t frames) {
    // Samples are built as floats and then copied out as raw bytes in the host's byte order, the
    // form that both resample_window and libswresample take.
    std::vector<float> samples(frames * channels);
    for (std::uint64_t t = 0; t < frames; ++t)
        for (std::uint64_t c = 0; c < channels; ++c)
            samples[t * channels + c] = signal(c, first + static_cast<std::int64_t>(t));
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The 16-bit twin of interleaved_f32. Scaling by 16384 turns each step of 1/64 into 256, so the
// cast to an integer loses nothing and values stay within 12288 either way. Channel 0 at frame 10
// becomes 0.03125 * 16384 = 512.
std::vector<std::uint8_t> interleaved_s16(std::uint64_t channels, std::int64_t first, std::uint64_t frames) {
    std::vector<std::int16_t> samples(frames * channels);
    for (std::uint64_t t = 0; t < frames; ++t)
        for (std::uint64_t c = 0; c < channels; ++c)
            samples[t * channels + c] =
                static_cast<std::int16_t>(signal(c, first + static_cast<std::int64_t>(t)) * 16384.0f);
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(std::int16_t));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// libswresample's whole output (converted and drained) for packed input, as planar F32 planes.
std::vector<std::vector<float>> reference_resample(const std::vector<std::uint8_t>& input,
                                                   AVSampleFormat in_format, std::uint64_t channels,
                                                   std::uint64_t frames, int in_rate, int out_rate) {
    // The same default layout is given to both sides, so libswresample changes rate and sample
    // format but mixes no channels, and output plane c comes from input channel c alone.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, static_cast<int>(channels));
    SwrContext* context = nullptr;
    // The output is fixed to planar float whatever the input packing is, so callers must ask
    // resample_window for planar F32, or split its result, before comparing.
    EXPECT_EQ(swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLTP, out_rate, &layout, in_format,
                                  in_rate, 0, nullptr),
              0);
    EXPECT_EQ(swr_init(context), 0);
    // Four output frames per input frame plus 1024 leaves ample space for the rates used in these
    // tests: 991 frames from 44100 to 48000 Hz come to roughly 1079. A conversion with a much
    // larger rate ratio would need more room here.
    const int room = static_cast<int>(frames * 4 + 1024);
    std::vector<std::vector<float>> out(channels, std::vector<float>(static_cast<std::size_t>(room)));
    std::vector<std::uint8_t*> pointers(channels);
    const std::uint8_t* in = input.data();
    int produced = 0;
    // The first turn feeds the whole input in a single call. The second passes no input, which
    // makes libswresample give up the frames its filter still holds back; without it the tail of
    // the reference would be missing.
    for (bool drain : {false, true}) {
        for (;;) {
            // The write pointers are worked out again before each call, because every call must
            // append after the frames already produced, and the room passed with them shrinks by
            // the same amount.
            for (std::size_t c = 0; c < channels; ++c)
                pointers[c] = reinterpret_cast<std::uint8_t*>(out[c].data() + produced);
            const int got =
                drain ? swr_convert(context, pointers.data(), room - produced, nullptr, 0)
                      : swr_convert(context, pointers.data(), room - produced, &in, static_cast<int>(frames));
            if (!drain) {
                produced += got;
                break;
            }
            // While draining, a result of zero means that nothing is left. A negative result is an
            // error code, and it also ends the loop without being added to the count.
            if (got < 1) break;
            produced += got;
        }
    }
    swr_free(&context);
    // Cutting the planes to the produced length lets callers read the resampler's true output size
    // from the vector, as the short output test does.
    for (auto& plane : out) plane.resize(static_cast<std::size_t>(produced));
    return out;
}

// Copying avoids reading floats through a byte pointer. The division rounds down, so bytes that do
// not fill a whole float at the end are dropped; tests check the resulting size separately.
std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

TEST(AudioFormatConverterResample, WindowCutMatchesLibswresample) {
    // 44.1 -> 48 kHz, a window of 991 input frames from 43806, 320 output frames skipped, 480 kept.
    const std::vector<std::uint8_t> input = interleaved_f32(2, 43806, 991);
    // The initializer is positional: input frames, input rate, output rate, channels, input format
    // and planar flag, output format and planar flag, skipped frames, output frames. These numbers
    // are those of the first window arithmetic row.
    ResampleSpec spec{991,  44100, 48000, 2, AudioSampleFormat::F32, false, AudioSampleFormat::F32,
                      true, 320,   480};
    auto got = resample_window({input}, spec);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 2u);
    // The reference converts exactly the same 991 frames, so the filter starts in the same state
    // on both sides and the samples can be compared for equality without a tolerance.
    const auto reference = reference_resample(input, AV_SAMPLE_FMT_FLT, 2, 991, 44100, 48000);
    for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<float> plane = floats_of((*got)[c]);
        ASSERT_EQ(plane.size(), 480u);
        // Frame t of the cut must be frame 320 + t of the full output, so this checks the position
        // of the cut as well as the sample values.
        for (std::size_t t = 0; t < 480; ++t) ASSERT_EQ(plane[t], reference[c][320 + t]) << c << " " << t;
    }
}

TEST(AudioFormatConverterResample, ShortResamplerOutputIsSilent) {
    const std::vector<std::uint8_t> input = interleaved_f32(1, 0, 100);
    const auto reference = reference_resample(input, AV_SAMPLE_FMT_FLT, 1, 100, 44100, 48000);
    const std::size_t produced = reference[0].size();
    // These two bounds make sure the case tests what it is meant to. 100 frames at this ratio make
    // about 108, which is more than the 50 skipped but far fewer than the 530 needed, so both the
    // resampled part and the silent part are present.
    ASSERT_GT(produced, 50u);
    ASSERT_LT(produced, 50u + 480u);
    // Short of skip + output: the resampled frames, then silence.
    ResampleSpec spec{100,   44100, 48000, 1, AudioSampleFormat::F32, false, AudioSampleFormat::F32,
                      false, 50,    480};
    auto got = resample_window({input}, spec);
    ASSERT_TRUE(got);
    std::vector<float> plane = floats_of(got->front());
    ASSERT_EQ(plane.size(), 480u);
    for (std::size_t t = 0; t < 480; ++t) {
        // The reference is indexed only while 50 + t is inside it; past that point the expected
        // sample is exactly zero and not a repeat of the last frame.
        const float want = 50 + t < produced ? reference[0][50 + t] : 0.0f;
        ASSERT_EQ(plane[t], want) << t;
    }
    // Short of skip: all silence, still exactly the requested length.
    spec.skip_frames = 5000;
    got = resample_window({input}, spec);
    ASSERT_TRUE(got);
    // Comparing bytes rather than floats requires positive zero throughout, since a negative zero
    // has a bit set and would fail here.
    EXPECT_EQ(got->front(), std::vector<std::uint8_t>(480 * sizeof(float), 0));
}

TEST(AudioFormatConverterResample, Refusals) {
    struct Case {
        std::string name;
        ResampledPlanes planes;
        ResampleSpec spec;
        ErrorType kind;
        std::string message;
    };
    // Each row breaks one rule about the planes. Packed input must come as one plane whatever its
    // channel count, planar input needs one plane per channel, and each plane must hold all its
    // frames: 99 stereo 16-bit frames are 396 bytes where 100 frames need 400.
    const std::vector<Case> cases{
        {"plane count",
         {interleaved_f32(2, 0, 10), interleaved_f32(2, 0, 10)},
         ResampleSpec{10, 44100, 48000, 2, AudioSampleFormat::F32, false, AudioSampleFormat::F32, false, 0,
                      10},
         ErrorType::InvalidArgument,
         "resample_window: 2 src planes for F32(Packed) / 2 channels (expected 1)"},
        {"planar count",
         {interleaved_s16(1, 0, 10)},
         ResampleSpec{10, 44100, 48000, 2, AudioSampleFormat::S16, true, AudioSampleFormat::F32, false, 0,
                      10},
         ErrorType::InvalidArgument,
         "resample_window: 1 src planes for I16(Planar) / 2 channels (expected 2)"},
        {"short plane",
         {interleaved_s16(2, 0, 99)},
         ResampleSpec{100, 44100, 48000, 2, AudioSampleFormat::S16, false, AudioSampleFormat::F32, false, 0,
                      10},
         ErrorType::InvalidArgument,
         "resample_window: src plane 0 has 396 bytes < 100 frames × 4 bytes/frame"},
    };
    // The messages are compared whole, so a change of wording in the routine has to be repeated in
    // this table.
    for (const Case& c : cases) {
        auto got = resample_window(c.planes, c.spec);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().error_type(), c.kind) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
    // A rate swresample cannot take names both formats and rates.
    ResampleSpec bad{10, 0, 48000, 1, AudioSampleFormat::U8, false, AudioSampleFormat::S32, true, 0, 10};
    // Ten bytes are exactly ten mono U8 frames, so the plane checks pass and the zero rate is the
    // only thing left to refuse. Only the start of the message is compared, because the text after
    // the colon gives the cause of the failure.
    auto got = resample_window({std::vector<std::uint8_t>(10)}, bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().error_type(), ErrorType::InternalError);
    EXPECT_TRUE(got.error().message().starts_with(
        "swresample context alloc failed (U8(Packed) 0 Hz → I32(Planar) 48000 Hz): "))
        << got.error().message();
}

// libswresample's output at equal rates for any packing on either side, cut from `skip` to `kept`
// frames the way resample_window cuts (frames past the window silent).
ResampledPlanes equal_rate_swr_reference(const ResampledPlanes& planes, const ResampleSpec& spec) {
    // Every kind other than S16 is treated as float, so this reference may be used only for specs
    // whose formats are S16 or F32.
    auto format = [](AudioSampleFormat kind, bool planar) {
        if (kind == AudioSampleFormat::S16) return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    };
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, static_cast<int>(spec.channels));
    SwrContext* context = nullptr;
    EXPECT_EQ(swr_alloc_set_opts2(&context, &layout, format(spec.output_format, spec.output_planar),
                                  static_cast<int>(spec.output_rate), &layout,
                                  format(spec.input_format, spec.input_planar),
                                  static_cast<int>(spec.input_rate), 0, nullptr),
              0);
    EXPECT_EQ(swr_init(context), 0);
    // Planar output has one plane per channel with 4 bytes per frame; packed output has a single
    // plane whose frame holds all the channels, for example 6 * 4 = 24 bytes. The float size is
    // built in, so the spec's output format must be F32.
    const std::size_t out_planes = spec.output_planar ? spec.channels : 1;
    const std::size_t frame_bytes = sizeof(float) * (spec.output_planar ? 1 : spec.channels);
    ResampledPlanes whole(out_planes, std::vector<std::uint8_t>(spec.input_frames * frame_bytes));
    std::vector<std::uint8_t*> to;
    for (auto& plane : whole) to.push_back(plane.data());
    std::vector<const std::uint8_t*> from;
    for (const auto& plane : planes) from.push_back(plane.data());
    // With equal rates one input frame gives one output frame and no filter holds any back, so a
    // single call with room for input_frames is enough and no drain follows. The check on the
    // count below confirms this.
    const int produced = swr_convert(context, to.data(), static_cast<int>(spec.input_frames), from.data(),
                                     static_cast<int>(spec.input_frames));
    swr_free(&context);
    EXPECT_EQ(produced, static_cast<int>(spec.input_frames));
    // The cut starts out zeroed and the copy stops at the end of the input, so the frames past it
    // stay silent. With 100 input frames, skip 40 and 70 wanted, 60 frames are copied and 10
    // remain zero.
    ResampledPlanes cut(out_planes, std::vector<std::uint8_t>(spec.output_frames * frame_bytes));
    for (std::size_t p = 0; p < out_planes; ++p) {
        for (std::uint64_t t = 0; t < spec.output_frames && spec.skip_frames + t < spec.input_frames; ++t)
            std::memcpy(cut[p].data() + t * frame_bytes,
                        whole[p].data() + (spec.skip_frames + t) * frame_bytes, frame_bytes);
    }
    return cut;
}

// At equal rates every packing and channel count of 16-bit and float input gives libswresample's
// bytes exactly, extremes included, and a window shorter than the cut ends in silence.
TEST(AudioFormatConverterResample, EqualRatesGiveLibswresampleBytes) {
    // Besides the extremes, the float list holds values that careless conversion would alter: one
    // above full scale, a negative zero, a denormal and a very large number. Both lists have seven
    // entries, more than the largest channel count here, so the channels of one frame all take
    // different entries and a swapped channel is noticed.
    const std::vector<std::int16_t> shorts{-32768, 32767, 0, -1, 1, 12345, -20000};
    const std::vector<float> floats{1.5f, -0.0f, 1e-40f, -1e30f, 0.25f, -1.0f, 3.0e-8f};
    for (AudioSampleFormat kind : {AudioSampleFormat::S16, AudioSampleFormat::F32}) {
        for (bool in_planar : {false, true}) {
            for (bool out_planar : {false, true}) {
                for (std::uint64_t channels : {1u, 2u, 6u}) {
                    // Runs past one vector step of every conversion, with a tail left over, and
                    // windows shorter than the frames asked for.
                    for (const auto& [skip, count] :
                         {std::pair<std::uint64_t, std::uint64_t>{3, 20}, {40, 20}, {3, 70}, {40, 70}}) {
                        SCOPED_TRACE(::testing::Message()
                                     << sample_format_text(kind, in_planar) << " -> "
                                     << sample_format_text(AudioSampleFormat::F32, out_planar) << " "
                                     << channels << " ch, skip " << skip << ", " << count << " frames");
                        const std::uint64_t frames = 100;
                        // Bytes per input sample. Together with in_planar it fixes the plane size:
                        // 100 packed stereo 16-bit frames take 400 bytes in one plane, or 200
                        // bytes in each of two planes.
                        const std::size_t width = kind == AudioSampleFormat::S16 ? 2 : 4;
                        ResampledPlanes planes(in_planar ? channels : 1);
                        for (auto& plane : planes) plane.resize(frames * width * (in_planar ? 1 : channels));
                        for (std::uint64_t t = 0; t < frames; ++t) {
                            for (std::uint64_t c = 0; c < channels; ++c) {
                                // The byte offset of one sample. Frame 2 of channel 1 in packed
                                // stereo S16 lies at (2 * 2 + 1) * 2 = 10 in the only plane; in
                                // planar form the same sample lies at 2 * 2 = 4 in plane 1.
                                const std::size_t at =
                                    (t * (in_planar ? 1 : channels) + (in_planar ? 0 : c)) * width;
                                std::uint8_t* plane = planes[in_planar ? c : 0].data();
                                if (kind == AudioSampleFormat::S16)
                                    std::memcpy(plane + at, &shorts[(t + c) % shorts.size()], width);
                                else
                                    std::memcpy(plane + at, &floats[(t + 2 * c) % floats.size()], width);
                            }
                        }
                        const ResampleSpec spec{
                            frames,     48000, 48000, channels, kind, in_planar, AudioSampleFormat::F32,
                            out_planar, skip,  count};
                        auto got = resample_window(planes, spec);
                        ASSERT_TRUE(got) << got.error().message();
                        const ResampledPlanes reference = equal_rate_swr_reference(planes, spec);
                        // This compares bytes, so the sign of a zero and the bits of a denormal
                        // must survive too, which a comparison of float values would not fully
                        // show.
                        EXPECT_EQ(*got, reference);

                        // Written into the caller's planes, over stale bytes, with the last plane
                        // not wanted when there are several: the wanted planes get the same bytes
                        // (their frames past the window silenced), the other is left alone.
                        ResampledPlanes into(reference.size(),
                                             std::vector<std::uint8_t>(reference.front().size(), 0xAB));
                        // The spans point into the vectors of into, which must not be resized
                        // while targets is in use. An empty span marks a plane the caller does not
                        // want; with a single output plane there is none to leave out, so that one
                        // stays wanted.
                        std::vector<std::span<std::uint8_t>> targets(into.begin(), into.end());
                        if (targets.size() > 1) targets.back() = {};
                        const std::vector<std::span<const std::uint8_t>> views(planes.begin(), planes.end());
                        // convert_window_into returns nothing that could report a refusal, so the
                        // planes are checked against the spec first, and the spec is confirmed to
                        // be one that needs no resampler.
                        ASSERT_TRUE(check_resample_input(views, spec));
                        ASSERT_TRUE(converts_without_resampler(spec));
                        convert_window_into(views, spec, targets);
                        for (std::size_t p = 0; p < into.size(); ++p) {
                            // The stale filler must still stand in the unwanted plane. In the
                            // wanted planes the same filler would show up as a mismatch wherever
                            // the conversion failed to write silence past the window.
                            if (targets[p].empty())
                                EXPECT_EQ(into[p], std::vector<std::uint8_t>(into[p].size(), 0xAB)) << p;
                            else
                                EXPECT_EQ(into[p], reference[p]) << p;
                        }
                    }
                }
            }
        }
    }
}

// 16-bit stereo, interleaved or in planes, converted into float planes gives libswresample's bytes
// for every sample value on either channel, through every vector width and the scalar tail.
TEST(AudioFormatConverterResample, EverySixteenBitValueConvertsIntoPlanes) {
    // 65536 frames are 2048 whole steps of thirty-two, and the 19 extra frames split into 16 and
    // 3, so each code path gets some frames to convert.
    constexpr std::uint64_t kValues = 1 << 16;
    // Past the last whole step of thirty-two frames: one of sixteen, then three scalar frames.
    constexpr std::uint64_t frames = kValues + 19;
    for (bool in_planar : {false, true}) {
        ResampledPlanes planes(in_planar ? 2 : 1, std::vector<std::uint8_t>(frames * (in_planar ? 2 : 4)));
        for (std::uint64_t t = 0; t < frames; ++t) {
            // Channel 0 counts up through the 16-bit patterns while channel 1 counts down: frame 0
            // holds 0 and 65535, frame 1 holds 1 and 65534. The two agree on no frame, so a
            // conversion that mixed up the channels would fail. Past frame 65535 both start again.
            const std::array<std::uint16_t, 2> samples{static_cast<std::uint16_t>(t),
                                                       static_cast<std::uint16_t>(kValues - 1 - t % kValues)};
            // The unsigned patterns are copied bit for bit and read back as signed samples, so
            // 65535 stands for -1 and 32768 for -32768.
            for (std::size_t c = 0; c < 2; ++c)
                std::memcpy(planes[in_planar ? c : 0].data() + (in_planar ? t : 2 * t + c) * 2, &samples[c],
                            2);
        }
        // Skipping one frame moves the first source sample by 4 bytes when interleaved and by 2
        // bytes when planar, so the conversion has to cope with a source that does not begin at
        // the start of its buffer. It also leaves a tail of 18 frames in place of 19.
        for (std::uint64_t skip : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << (in_planar ? "planar" : "interleaved") << ", skip " << skip);
            const ResampleSpec spec{
                frames, 48000, 48000,        2, AudioSampleFormat::S16, in_planar, AudioSampleFormat::F32,
                true,   skip,  frames - skip};
            auto got = resample_window(planes, spec);
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_TRUE(*got == equal_rate_swr_reference(planes, spec));
        }
    }
}

// ------------------------------------------------------------------ pulls through the executor

struct UpstreamSignal {
    // The defaults describe 44.1 kHz 16-bit stereo. The rate is both what the upstream pin states
    // and what its buffers are labelled with; the two part only when a test changes the pin's
    // properties afterwards.
    std::uint64_t rate = 44100;
    std::uint64_t channels = 2;  // delivered
    // What the pin states, kept apart from the delivered count so that a test can have them
    // differ. With no value the property is left out of the map altogether. The same goes for
    // positions.
    std::optional<std::uint64_t> declared_channels = 2;
    AudioSampleFormat format = AudioSampleFormat::S16;
    std::optional<ChannelPositions> positions;
};

// A mock upstream delivering the test signal, packed, for each request's frames from its local start.
MockUpstream make_upstream(const UpstreamSignal& s) {
    // Only properties with a value are inserted, so a missing one reads as undeclared to the
    // converter and not as zero.
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(s.rate));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(s.format));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    if (s.declared_channels) properties.insert(Property::of<PropertyId::AudioChannels>(*s.declared_channels));
    if (s.positions) properties.insert(Property::of<PropertyId::AudioChannelPositions>(*s.positions));
    MockUpstream upstream(std::move(properties));
    // The handler captures the signal by value because it runs long after this function has
    // returned, and the callers often pass a temporary.
    EXPECT_TRUE(upstream.mock->set_execute_handler([s](const std::shared_ptr<IRequestListExecutor>&,
                                                       const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                                       LocalRequest& request) -> KestrelResult<void> {
        // The request's duration is taken as a frame count and its local timestamp as the index of
        // the first frame, both at the upstream's rate. The samples therefore depend only on the
        // frame asked for, and a test can rebuild the expected input from the window plan alone.
        const std::uint64_t frames = request.read_request()->duration();
        const std::int64_t first = request.local_timestamp.whole_samples();
        std::vector<std::uint8_t> bytes = s.format == AudioSampleFormat::S16
                                              ? interleaved_s16(s.channels, first, frames)
                                              : interleaved_f32(s.channels, first, frames);
        HostAudioBufferDescriptor descriptor;
        descriptor.presentation_time = request.local_timestamp;
        descriptor.sample_count = frames;
        descriptor.channels = s.channels;
        descriptor.sample_rate = s.rate;
        descriptor.sample_format = s.format;
        // The descriptor is filled in before the buffer is initialized with it, and the storage is
        // allocated to the exact size of the packed bytes, so the copy into plane 0 below fits.
        // Pushing the resource is what makes the input visible to the node downstream.
        auto buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
        buffer->initialize_host_audio_buffer(
            descriptor, HostAudioStorage::heap_allocated(heap->allocate_memory(bytes.size())));
        std::memcpy(buffer->query_plane_with_data_mut(0)->data.data(), bytes.data(), bytes.size());
        request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
        return {};
    }));
    return upstream;
}

// The converter under test with a mock upstream on one side and a test consumer on the other.
// scripted is null unless a scripted task domain was asked for, and pull uses that to choose
// between running tasks by hand and waiting for a worker. upstream and consumer are empty until
// connect has run. Members are destroyed in reverse order, so the consumer goes first.
struct Chain {
    std::shared_ptr<AudioFormatConverter> converter;
    std::shared_ptr<test::ScriptedDomain> scripted;
    std::optional<MockUpstream> upstream;
    std::unique_ptr<testing::TestConsumer> consumer;

    // The converter over the process's domains, over a scripted task domain, or over `own` tasks.
    explicit Chain(bool scripted_tasks = false, std::shared_ptr<ITaskExecutorDomain> own = nullptr) {
        // When scripted_tasks is set it wins over own. Otherwise a domain passed in own gives the
        // test control of the slots, for example one whose only slot is already held.
        auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
        std::shared_ptr<ITaskExecutorDomain> tasks =
            own ? own : query_resource_domain_from_manager<ITaskExecutorDomain>();
        if (scripted_tasks) {
            scripted = test::make_scripted_domain();
            tasks = scripted;
        }
        converter = make_audio_format_converter(heap, tasks);
    }
    // Joins upstream, converter and consumer. It must run before pull, cancel_last or
    // upstream_never_produces, which use the members it fills in.
    void connect(const UpstreamSignal& signal, std::vector<Property> wanted) {
        upstream.emplace(make_upstream(signal));
        auto input = converter->get_input_pins().front();
        // The link is made from both ends, first on the output pin and then on the input pin, so
        // that each pin knows its peer.
        ASSERT_TRUE(upstream->output->connect_to_input_pin(input));
        ASSERT_TRUE(input->connect_to_output_pin(upstream->output));
        // The output pin states what the consumer wants, as negotiation would commit it.
        auto base = query_interface_from_shared<IBaseOutputPin>(converter->get_output_pins().front());
        // The wanted values are laid over the pin's present ones, so a property the test does not
        // mention keeps the value the converter was built with.
        PropertiesMap properties = base->get_properties();
        for (const Property& value : wanted) properties.insert(value);
        base->set_properties(std::move(properties));
        auto made = testing::TestConsumer::connect(converter, converter->get_output_pins().front(), wanted);
        ASSERT_TRUE(made) << made.error().message();
        consumer = std::move(*made);
        // The output pin already states what the consumer wants, so connecting must not insert
        // another converter; if it did, the test would be pulling through two of them.
        ASSERT_TRUE(consumer->converters().empty());
    }
    // The upstream answers every execute without producing, so a request stays waiting for its input.
    KestrelResult<void> upstream_never_produces() {
        // This replaces the handler that delivers the signal. It reports success but pushes no
        // resource, so the converter sees neither an error nor an input.
        return upstream->mock->set_execute_handler([](const std::shared_ptr<IRequestListExecutor>&,
                                                      const std::shared_ptr<IHostHeapAllocatorDomain>&,
                                                      LocalRequest&) -> KestrelResult<void> { return {}; });
    }
    // Prepare and reserve one request; then execute until the sink completes it or `passes` run out,
    // letting the scripted slot (when any) run its task after the first pass.
    KestrelResult<std::vector<std::shared_ptr<IResourceReservation>>> pull(std::int64_t start,
                                                                           std::uint64_t frames,
                                                                           bool run_tasks = true) {
        // The timestamp counts in units of 1/48000 second, so start is an output frame index for a
        // 48 kHz output. The converter itself turns it into the input window at the upstream's
        // rate.
        auto requests = consumer->add_requests({Timestamp{static_cast<double>(start), {1, 48000}}}, frames);
        last = requests.front();
        if (auto done = consumer->prepare(); !done) return std::unexpected(done.error());
        if (auto done = consumer->reserve(); !done) return std::unexpected(done.error());
        // An upper bound that keeps a stuck request from hanging the test. With a real task domain
        // each pass sleeps for at least a millisecond, so a worker gets 0.4 seconds or more to
        // finish.
        for (int pass = 0; pass < 400; ++pass) {
            if (auto done = consumer->execute(); !done) return std::unexpected(done.error());
            if (consumer->node_state(last) == RequestState::Completed) break;
            if (scripted && run_tasks) scripted->run_all();
            if (!scripted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Without tasks the loop ends after the fourth execute (passes 0 to 3). That is enough
            // for the input to arrive and the work to be queued, and the request is left in that
            // state for the test to examine.
            if (!run_tasks && pass > 2) break;
        }
        // Running out of passes is not reported as an error: the result is then an empty list, so
        // callers must check that something was produced.
        return consumer->produced(last);
    }
    // The request of the latest pull. It is kept so that tests can look up its state, its pending
    // entry and its place in the pin's list after pull has returned.
    SharedRequest last;

    // The converter's cancel phase for the last request, as the executor calls it: with the request
    // taken out of the node's list and no list lock held.
    KestrelResult<void> cancel_last() {
        const RequestId id = last->read()->request_id();
        SharedRequestList list = converter->get_output_pins().front()->query_request_list(id);
        if (!list) return std::unexpected(make_error(ErrorType::InvalidState, "no list", "test"));
        // The write guard is a temporary that is gone at the end of this statement, so the list is
        // unlocked while cancel runs below.
        RequestList::Requests taken = list->write()->take_requests();
        KestrelResult<void> result =
            std::unexpected(make_error(ErrorType::InvalidState, "no request", "test"));
        // The result starts out as an error, so a request missing from the list is reported as a
        // failure and does not pass for a cancel that worked. Other requests taken out with it are
        // left untouched.
        for (auto& [key, local] : taken) {
            if (key.request_id == id) result = converter->cancel(nullptr, local);
        }
        // The requests go back even when cancel failed; otherwise later lookups through the pin's
        // list would find nothing.
        list->write()->put_back_requests(std::move(taken));
        return result;
    }
};

// The channel count is added only when given. Planar tests pass 6 to get an output wider than the
// source, which makes the placement of channels on slots visible.
std::vector<Property> wanted_48k(AudioSampleFormat format, AudioChannelPacking packing,
                                 std::optional<std::uint64_t> channels = std::nullopt) {
    std::vector<Property> wanted{Property::of<PropertyId::AudioSampleRate>(48000),
                                 Property::of<PropertyId::AudioSampleFormat>(format),
                                 Property::of<PropertyId::AudioChannelPacking>(packing)};
    if (channels) wanted.push_back(Property::of<PropertyId::AudioChannels>(*channels));
    return wanted;
}

// A wrong count is recorded as a test failure, yet the function still returns: null for an empty
// list, otherwise the first resource. Callers check for null before using the buffer.
std::shared_ptr<IHostAudioBuffer> only_buffer(
    const std::vector<std::shared_ptr<IResourceReservation>>& produced) {
    EXPECT_EQ(produced.size(), 1u);
    return produced.empty() ? nullptr : query_interface_from_shared<IHostAudioBuffer>(produced.front());
}

// Both planes of `buffer` hold 480 float frames equal to `reference` past its first `skip` frames.
::testing::AssertionResult planes_match(IHostAudioBuffer& buffer,
                                        const std::vector<std::vector<float>>& reference, std::size_t skip) {
    // The reference must hold two planes of at least skip + 480 frames, since it is indexed
    // without a check. Samples are compared for exact equality, and the first difference is
    // reported with its channel and frame.
    for (std::uint64_t c = 0; c < 2; ++c) {
        auto plane = buffer.query_plane_with_data(c);
        if (!plane) return ::testing::AssertionFailure() << "ch " << c << " has no data";
        if (plane->data.size() != 480 * sizeof(float))
            return ::testing::AssertionFailure() << "ch " << c << " holds " << plane->data.size() << " bytes";
        const auto* samples = reinterpret_cast<const float*>(plane->data.data());
        for (std::size_t t = 0; t < 480; ++t) {
            if (samples[t] != reference[c][skip + t])
                return ::testing::AssertionFailure() << "ch " << c << " frame " << t << ": " << samples[t]
                                                     << " != " << reference[c][skip + t];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(AudioFormatConverterNode, InterfacesAndPolicy) {
    // The node is built through its interface id, as a graph would build it, and not with
    // make_audio_format_converter, so its registration is exercised too.
    auto node = construct_from<INode>(IID_IAudioFormatConverter);
    ASSERT_TRUE(node);
    auto ids = node->get_supported_interface_ids();
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(*ids[0], IID_IAudioFormatConverter);
    EXPECT_EQ(*ids[8], IID_IConverter);
    EXPECT_EQ(node->get_node_type(), NodeType::Filter);
    EXPECT_EQ(node->get_node_state(), NodeState::Initialized);
    EXPECT_EQ(query_interface_from_shared<INegotiableFilter>(node)->get_negotiation_order(), 0);
    auto* converter = dynamic_cast<AudioFormatConverter*>(node.get());
    ASSERT_TRUE(converter);
    EXPECT_EQ(
        converter->set_property_value(Property::of<PropertyId::AudioSampleRate>(44100)).error().message(),
        "configure this node through its output pin, not node-level set_property_value");
    // A stated rate of 0 is refused on either pin; an unstated rate or another value passes.
    const std::string refused = "AudioFormatConverter: sample rate must be positive and non-zero, got 0";
    auto output = node->get_output_pins().front();
    auto zero = output->set_property_value(Property::of<PropertyId::AudioSampleRate>(0));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), refused);
    // A refused value must leave the old one standing: the pin still states the 48000 it was built
    // with.
    EXPECT_EQ(output->query_property_value(PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(48000));
    auto input = node->get_input_pins().front();
    auto in_zero = input->set_property_value(Property::of<PropertyId::AudioSampleRate>(0));
    ASSERT_FALSE(in_zero);
    EXPECT_EQ(in_zero.error().message(), refused);
    // These calls go to the node's own hooks and skip the pins. An unstated rate has to pass the
    // check, since it makes no claim that could be zero.
    EXPECT_TRUE(converter->set_input_property_value({}, Property::any(PropertyId::AudioSampleRate)));
    EXPECT_TRUE(converter->set_output_property_value({}, Property::of<PropertyId::AudioSampleRate>(96000)));
}

TEST(AudioFormatConverterNode, MappingNeedsTwoRatesAndADifference) {
    struct Case {
        std::string name;
        UpstreamSignal upstream;
        std::optional<Property> output;
        std::size_t mapped;
    };
    // The output as built states 48 kHz packed F32, so the first signal needs no conversion and
    // the second differs in its rate alone.
    UpstreamSignal same{48000, 2, 2, AudioSampleFormat::F32, std::nullopt};
    UpstreamSignal resampled{44100, 2, 2, AudioSampleFormat::F32, std::nullopt};
    const std::vector<Case> cases{
        {"same rate, format and packing", same, std::nullopt, 0},
        {"output rate unstated", resampled, Property::any(PropertyId::AudioSampleRate), 0},
        {"rate differs", resampled, std::nullopt, 1},
        {"format differs", same, Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::S16), 1},
    };
    for (const Case& c : cases) {
        Chain chain;
        MockUpstream upstream = make_upstream(c.upstream);
        auto input = chain.converter->get_input_pins().front();
        ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
        ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
        auto base = query_interface_from_shared<IBaseOutputPin>(chain.converter->get_output_pins().front());
        if (c.output) {
            PropertiesMap properties = base->get_properties();
            properties.insert(*c.output);
            base->set_properties(std::move(properties));
        }
        SharedRequestList list = RequestList::new_shared();
        list->write()->insert(LocalRequest::new_with_global(
            Request::new_shared(Semaphore::new_shared(0, 16), 1, Timestamp{48000, {1, 48000}}, 480)));
        auto mapped = chain.converter->map_requests({}, list);
        EXPECT_EQ(mapped.size(), c.mapped) << c.name;
        // Each mapped request has one entry in the pending table, and a request that is not mapped
        // must not leave one behind.
        EXPECT_EQ(chain.converter->pending_count(), c.mapped) << c.name;
        if (mapped.empty()) continue;
        // The child asks for the window; mapping the same list again gives the same child.
        const auto first_child = [](const MappedRequestsList& m) {
            // The read guard is held by a local variable, because child refers to an entry inside
            // the list and must stay valid until the tuple has been built.
            auto children = m.front().request_list->read();
            EXPECT_EQ(children->size(), 1u);
            const LocalRequest& child = children->requests().begin()->second;
            auto request = child.read_request();
            return std::tuple{child.local_timestamp.whole_samples(), request->duration(),
                              request->request_id()};
        };
        const auto [start, frames, id] = first_child(mapped);
        // With resampling, the request at frame 48000 gives the window of the first arithmetic
        // row. At equal rates the window is the request widened by 256 frames on each side: 48000
        // - 256 = 47744 and 480 + 512 = 992.
        const bool resampling = c.upstream.rate == 44100;
        EXPECT_EQ(start, resampling ? 43806 : 47744) << c.name;
        EXPECT_EQ(frames, resampling ? 991u : 992u) << c.name;
        // An equal request id shows that the second mapping found the existing entry. A new child
        // would make the upstream produce the same window twice.
        EXPECT_EQ(std::get<2>(first_child(chain.converter->map_requests({}, list))), id);
    }
}

// The input's rate as the converter reads it follows its input pin: read afresh while the node is
// Initialized, and from the pin's memo of upstream values once Connected, so that an upstream
// change shows only when that memo is emptied.
TEST(AudioFormatConverterNode, MappingReadsTheInputAsItsPinAnswers) {
    struct Case {
        std::string name;
        std::vector<NodeState> states;
        bool empty_the_memo;
        std::size_t mapped_after;
    };
    // In the first row the change is seen at once, so nothing remains to map. In the second the
    // pin still answers 44100 from its memo and the request stays mapped. In the third, emptying
    // the memo lets the new 48000 through.
    const std::vector<Case> cases{
        {"initialized", {}, false, 0},
        {"connected, the memo stands", {NodeState::Negotiating, NodeState::Connected}, false, 1},
        {"connected, the memo emptied", {NodeState::Negotiating, NodeState::Connected}, true, 0},
    };
    for (const Case& c : cases) {
        Chain chain;
        MockUpstream upstream =
            make_upstream(UpstreamSignal{44100, 2, 2, AudioSampleFormat::F32, std::nullopt});
        auto input = chain.converter->get_input_pins().front();
        ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
        ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
        // The states are entered one after the other, passing through Negotiating on the way to
        // Connected; an empty list leaves the node Initialized.
        for (NodeState state : c.states)
            ASSERT_TRUE(node_base::set_state(*chain.converter->executor(), state)) << c.name;
        SharedRequestList list = RequestList::new_shared();
        list->write()->insert(LocalRequest::new_with_global(
            Request::new_shared(Semaphore::new_shared(0, 16), 1, Timestamp{48000, {1, 48000}}, 480)));
        // Asked twice, so that a value kept from the first read answers the second.
        EXPECT_EQ(chain.converter->map_requests({}, list).size(), 1u) << c.name;
        EXPECT_EQ(chain.converter->map_requests({}, list).size(), 1u) << c.name;

        // The upstream now runs at the output's rate: nothing is left to convert.
        auto upstream_pin = query_interface_from_shared<IBaseOutputPin>(upstream.output);
        PropertiesMap properties = upstream_pin->get_properties();
        properties.insert(Property::of<PropertyId::AudioSampleRate>(std::uint64_t{48000}));
        upstream_pin->set_properties(std::move(properties));
        if (c.empty_the_memo)
            query_interface_from_shared<IBaseInputPin>(input)->invalidate_upstream_resolution();
        // Read together, the values are those the pin answers, each in its place.
        constexpr std::array kIds{PropertyId::AudioSampleRate, PropertyId::AudioChannels,
                                  PropertyId::AudioSampleFormat, PropertyId::AudioChannelPositions};
        // The slots run parallel to kIds, so the value for an id is found at the same index. This
        // is compared with single queries on the pin, which are the answers that count.
        std::array<std::optional<Property>, kIds.size()> together;
        chain.converter->input_values(kIds, together);
        for (std::size_t i = 0; i < kIds.size(); ++i)
            EXPECT_EQ(together[i], input->query_input_property_value(kIds[i])) << c.name << " " << i;
        EXPECT_EQ(chain.converter->map_requests({}, list).size(), c.mapped_after) << c.name;
    }
}

// What the output pin states is kept from one read to the next; each way the pin's properties
// change shows in the reads after it.
TEST(AudioFormatConverterNode, TheOutputIsReadAgainAfterEveryChangeOfItsProperties) {
    Chain chain;
    MockUpstream upstream = make_upstream(UpstreamSignal{44100, 2, 2, AudioSampleFormat::F32, std::nullopt});
    auto input = chain.converter->get_input_pins().front();
    ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
    const std::shared_ptr<IOutputPin> output = chain.converter->get_output_pins().front();
    auto base = query_interface_from_shared<IBaseOutputPin>(output);
    using Rates = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    // Replacing the whole map and setting a single value are two separate routes by which the pin
    // can change. The steps use both, because a kept value has to be dropped on either one.
    auto replace = [&](std::vector<Property> values) {
        PropertiesMap properties = base->get_properties();
        for (Property& value : values) properties.insert(std::move(value));
        base->set_properties(std::move(properties));
    };
    auto set = [&](Property value) { ASSERT_TRUE(output->set_property_value(value)); };
    struct Step {
        const char* what;
        std::function<void()> change;
        Rates rates;
        AudioSampleFormat format;
        bool planar;
    };
    // The steps build on each other, so their order matters: the packing step still expects the
    // S16 set before it, and the rate step expects both. Rates are input first, output second, and
    // a missing output rate leaves no pair at all.
    const std::vector<Step> steps{
        {"as built", [] {}, Rates{{44100, 48000}}, AudioSampleFormat::F32, false},
        {"a format set", [&] { set(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::S16)); },
         Rates{{44100, 48000}}, AudioSampleFormat::S16, false},
        {"a packing set",
         [&] { set(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)); },
         Rates{{44100, 48000}}, AudioSampleFormat::S16, true},
        {"a rate set", [&] { set(Property::of<PropertyId::AudioSampleRate>(std::uint64_t{96000})); },
         Rates{{44100, 96000}}, AudioSampleFormat::S16, true},
        {"the properties replaced",
         [&] {
             replace({Property::of<PropertyId::AudioSampleRate>(std::uint64_t{32000}),
                      Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
                      Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved)});
         },
         Rates{{44100, 32000}}, AudioSampleFormat::F32, false},
        {"the rate no longer stated", [&] { replace({Property::any(PropertyId::AudioSampleRate)}); },
         std::nullopt, AudioSampleFormat::F32, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Read twice, so that the values kept from the first read answer the second.
        for (int read = 0; read < 2; ++read) {
            EXPECT_EQ(chain.converter->resolve_rates(), step.rates);
            EXPECT_EQ(chain.converter->resolve_canonical_format(), std::pair(step.format, step.planar));
        }
    }
}

TEST(AudioFormatConverterNode, EntriesLeaveOnceTheirRequestFinishedEverywhere) {
    // The request has passed `nodes` other nodes, all finished but the one at `busy` (first-touch
    // order): the first records' states are read from the request's mirror, the later ones from
    // their histories.
    struct Case {
        std::size_t nodes;
        std::size_t busy;
    };
    // The rows put the busy node on each side of the mirror's capacity: the last one that fits,
    // the first one past it, and, with more nodes than fit, the very first and the very last. A
    // check that read only the mirror or only the histories would drop an entry too early in one
    // of them.
    const Case cases[] = {{1, 0},
                          {RequestStateMirror::kNodes, RequestStateMirror::kNodes - 1},
                          {RequestStateMirror::kNodes + 1, RequestStateMirror::kNodes},
                          {RequestStateMirror::kNodes + 4, 0},
                          {RequestStateMirror::kNodes + 4, RequestStateMirror::kNodes + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nodes << " nodes, busy at " << c.busy);
        Chain chain;
        MockUpstream upstream = make_upstream(UpstreamSignal{});
        auto input = chain.converter->get_input_pins().front();
        ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
        ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
        SharedRequest parent =
            Request::new_shared(Semaphore::new_shared(0, 16), 1, Timestamp{0, {1, 48000}}, 480);
        SharedRequestList list = RequestList::new_shared();
        list->write()->insert(LocalRequest::new_with_global(parent));
        ASSERT_EQ(chain.converter->map_requests({}, list).size(), 1u);
        // Each id stands for another node that has touched the request. Every node first records
        // AwaitingResources, which fixes the order of first touch, and then all but the busy one
        // move on to Canceled.
        std::vector<Uuid> elsewhere(c.nodes);
        for (std::size_t i = 0; i < c.nodes; ++i) {
            elsewhere[i] = new_v4_uuid();
            ASSERT_TRUE(
                parent->write()->update_state_for_node(elsewhere[i], RequestState::AwaitingResources));
            if (i != c.busy) {
                ASSERT_TRUE(parent->write()->update_state_for_node(elsewhere[i], RequestState::Canceled));
            }
        }
        // Out of the list but still in flight at another node: kept.
        SharedRequestList empty = RequestList::new_shared();
        (void)chain.converter->map_requests({}, empty);
        // Mapping an empty list takes the request away from the converter's view but gives no
        // leave to forget it, because one node has yet to finish.
        EXPECT_EQ(chain.converter->pending_count(), 1u);
        // Once the last node is Canceled as well, the next mapping drops the entry. Removal
        // happens as a part of mapping, so the state change alone would not lower the count.
        ASSERT_TRUE(parent->write()->update_state_for_node(elsewhere[c.busy], RequestState::Canceled));
        (void)chain.converter->map_requests({}, empty);
        EXPECT_EQ(chain.converter->pending_count(), 0u);
    }
}

// The children go upstream in one list kept across mappings. A child whose parent has left stays
// served upstream (taken out of the list, its removal not recorded) until it has finished there.
TEST(AudioFormatConverterNode, ChildListIsKeptAndRecordsARemovalOnceTheChildFinished) {
    Chain chain;
    MockUpstream upstream = make_upstream(UpstreamSignal{});
    auto input = chain.converter->get_input_pins().front();
    ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
    auto semaphore = Semaphore::new_shared(0, 16);
    // Two requests that follow each other, frames 0 to 479 and 480 to 959. One leaves halfway
    // through while the other keeps the child list in use.
    SharedRequest leaving = Request::new_shared(semaphore, 1, Timestamp{0, {1, 48000}}, 480);
    SharedRequest staying = Request::new_shared(semaphore, 2, Timestamp{480, {1, 48000}}, 480);
    SharedRequestList list = RequestList::new_shared();
    list->write()->insert(LocalRequest::new_with_global(leaving));
    auto first = chain.converter->map_requests({}, list);
    ASSERT_EQ(first.size(), 1u);
    const SharedRequestList children = first.front().request_list;
    const RequestId leaving_id = leaving->read()->request_id();
    const RequestId child_id =
        chain.converter->query_pending(leaving_id)->child_request->read()->request_id();

    list->write()->insert(LocalRequest::new_with_global(staying));
    auto second = chain.converter->map_requests({}, list);
    ASSERT_EQ(second.size(), 1u);
    // The shared pointer itself is compared, not the contents: the upstream must go on seeing the
    // same list object with the new child added to it.
    EXPECT_EQ(second.front().request_list, children);
    EXPECT_EQ(children->read()->size(), 2u);

    // The parent finished downstream and left; its child is still in flight upstream.
    const Uuid downstream = new_v4_uuid();
    const Uuid upstream_node = new_v4_uuid();
    ASSERT_TRUE(leaving->write()->update_state_for_node(downstream, RequestState::AwaitingResources));
    ASSERT_TRUE(leaving->write()->update_state_for_node(downstream, RequestState::Canceled));
    // The child is fetched while its parent's entry still exists. After the next mapping the entry
    // is gone, and the child could not be reached through the converter to finish it.
    SharedRequest child = chain.converter->query_pending(leaving_id)->child_request;
    ASSERT_TRUE(child->write()->update_state_for_node(upstream_node, RequestState::AwaitingResources));
    ASSERT_TRUE(list->write()->remove_request(leaving_id));
    (void)chain.converter->map_requests({}, list);
    // Only the staying request is counted. The leaving one was finished downstream and out of the
    // list, so its entry went although its child is still at work upstream.
    EXPECT_EQ(chain.converter->pending_count(), 1u);
    // The two checks belong together: the child is no longer offered to the upstream, yet it is
    // not marked as removed, since it has not finished there.
    EXPECT_FALSE(children->read()->find_request(child_id));
    EXPECT_FALSE(children->read()->was_request_removed(child_id));

    ASSERT_TRUE(child->write()->update_state_for_node(upstream_node, RequestState::Canceled));
    auto third = chain.converter->map_requests({}, list);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third.front().request_list, children);
    // Now that the child is Canceled at the upstream node, the same kind of mapping records its
    // removal, and the child of the staying request is the only one left in the list.
    EXPECT_TRUE(children->read()->was_request_removed(child_id));
    EXPECT_EQ(children->read()->size(), 1u);
}

TEST(AudioFormatConverterNode, WaitsForItsInput) {
    // Without a difference in rate, format or packing the request is forwarded and gets no pending
    // entry, but it must wait for its input all the same.
    for (bool resample : {false, true}) {
        Chain chain;
        UpstreamSignal signal{resample ? 44100u : 48000u, 2, 2, AudioSampleFormat::F32, std::nullopt};
        chain.connect(signal, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Interleaved));
        ASSERT_TRUE(chain.upstream_never_produces());
        auto produced = chain.pull(0, 480, false);
        ASSERT_TRUE(produced) << produced.error().message();
        EXPECT_TRUE(produced->empty());
        EXPECT_EQ(chain.consumer->node_state(chain.last), RequestState::Executing) << resample;
        EXPECT_EQ(chain.converter->pending_count(), resample ? 1u : 0u);
        if (resample) {
            const RequestId id = chain.last->read()->request_id();
            // No deliverable yet means that no conversion was started, which is right as long as
            // there is no input to convert.
            EXPECT_FALSE(chain.converter->query_pending(id)->deliverable);
        }
    }
}

// A request that waited for its input over several passes converts it once it arrives, with and
// without a resampler, on a worker and on the pulling thread.
TEST(AudioFormatConverterNode, AnInputArrivingAfterSomePassesIsConverted) {
    for (const auto& [rate, slot_free] :
         {std::pair{44100, true}, std::pair{44100, false}, std::pair{48000, true}, std::pair{48000, false}}) {
        SCOPED_TRACE(::testing::Message() << rate << (slot_free ? " on a worker" : " on the pulling thread"));
        auto tasks = std::make_shared<TaskExecutorDomain>(1, 1);
        std::shared_ptr<ITaskExecutorReservation> held;
        // The domain has a single slot. Reserving it here and holding on to it for the whole loop
        // turn leaves none for the converter, which then has to convert on the pulling thread.
        if (!slot_free) held = tasks->reserve_task_slot_for_cores(1);
        Chain chain(false, tasks);
        const UpstreamSignal signal{static_cast<std::uint64_t>(rate), 2, 2, AudioSampleFormat::S16,
                                    std::nullopt};
        chain.connect(signal, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Planar));
        // The upstream answers its first three calls pending, having produced nothing.
        ASSERT_TRUE(chain.upstream->mock->set_execute_retry_count(3));
        auto produced = chain.pull(480, 480);
        ASSERT_TRUE(produced) << produced.error().message();
        auto buffer = only_buffer(*produced);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->get_host_audio_buffer_descriptor().sample_count, 480u);
        // For 44100 Hz, output frame 480 lies at input frame 441; less 256 and rounded down to a
        // multiple of 147 the window starts at 147, with 320 frames to skip. At 48000 Hz it starts
        // at 224 with 256 to skip. The reference is built from the same plan in both cases.
        const ResampleWindowPlan plan = plan_resample_window(480, 480, signal.rate, 48000);
        const auto reference = reference_resample(interleaved_s16(2, plan.window_start, plan.input_frames),
                                                  AV_SAMPLE_FMT_S16, 2, plan.input_frames, rate, 48000);
        EXPECT_TRUE(planes_match(*buffer, reference, plan.skip_frames));
    }
}

// Interleaved output is written into the memory reserved for it; planar output gets its planes
// from the heap when it is published, so its request holds no memory while it waits. Either way
// the heap is a domain the request needs at the converter.
TEST(AudioFormatConverterNode, ReservesOutputMemoryOnlyForInterleavedOutput) {
    for (const AudioChannelPacking packing :
         {AudioChannelPacking::Interleaved, AudioChannelPacking::Planar}) {
        SCOPED_TRACE(packing == AudioChannelPacking::Planar ? "planar" : "interleaved");
        Chain chain;
        chain.connect(UpstreamSignal{}, wanted_48k(AudioSampleFormat::F32, packing));
        ASSERT_TRUE(chain.upstream_never_produces());
        auto produced = chain.pull(0, 480, false);
        ASSERT_TRUE(produced) << produced.error().message();
        EXPECT_TRUE(produced->empty());
        const RequestId id = chain.last->read()->request_id();
        SharedRequestList list = chain.converter->get_output_pins().front()->query_request_list(id);
        ASSERT_TRUE(list);
        // The guard has to outlive local, which points into the locked list.
        auto guard = list->read();
        const LocalRequest* local = guard->find_request(id);
        ASSERT_NE(local, nullptr);
        // The reservation is looked up by its tag while the request is still waiting, so this
        // shows what is held before any input has arrived.
        EXPECT_EQ(local->query_reserved_resource_by_tag("memory") != nullptr,
                  packing == AudioChannelPacking::Interleaved);
        const auto required =
            chain.last->read()->query_required_resource_domains_for_node(chain.converter->get_node_id());
        ASSERT_TRUE(required);
        // The list must match exactly. The task executor is not in it, because the converter can
        // do without a slot.
        EXPECT_EQ(*required, std::vector<InterfaceId>{IID_IHostHeapAllocatorDomain});
    }
}

// With a free task slot the resampling runs on a worker; with none free (a request waits for no
// slot) it runs in execute.
TEST(AudioFormatConverterNode, ConvertsS16At44k1ToPlanarF32At48k) {
    for (const bool slot_free : {true, false}) {
        auto tasks = std::make_shared<TaskExecutorDomain>(1, 1);
        std::shared_ptr<ITaskExecutorReservation> held;
        if (!slot_free) held = tasks->reserve_task_slot_for_cores(1);
        Chain chain(false, tasks);
        chain.connect(UpstreamSignal{}, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Planar));
        // The first start has its window clamped to frame 0 with nothing to skip, and the second
        // has the full lead of 294 input frames and 320 to skip. Both go through the same chain
        // one after the other, so a slot not given back after the first would show.
        for (std::int64_t start : {0, 48000}) {
            auto produced = chain.pull(start, 480);
            ASSERT_TRUE(produced) << produced.error().message();
            auto buffer = only_buffer(*produced);
            ASSERT_TRUE(buffer) << "slot free: " << slot_free;
            const HostAudioBufferDescriptor d = buffer->get_host_audio_buffer_descriptor();
            EXPECT_EQ(d.sample_count, 480u);
            EXPECT_EQ(d.sample_rate, 48000u);
            EXPECT_EQ(d.sample_format, AudioSampleFormat::F32);
            EXPECT_EQ(d.channel_packing, AudioChannelPacking::Planar);
            // The same window through libswresample here.
            const ResampleWindowPlan plan = plan_resample_window(start, 480, 44100, 48000);
            const auto reference =
                reference_resample(interleaved_s16(2, plan.window_start, plan.input_frames),
                                   AV_SAMPLE_FMT_S16, 2, plan.input_frames, 44100, 48000);
            EXPECT_TRUE(planes_match(*buffer, reference, plan.skip_frames)) << "start " << start;
        }
        // When the test holds the slot, the one active count is its own reservation; otherwise a
        // count above zero would mean that the converter had kept its slot.
        EXPECT_EQ(tasks->get_active_task_count(), slot_free ? 0u : 1u) << "a served request keeps no slot";
        // Finished requests leave the table at the next mapping.
        ASSERT_TRUE(chain.consumer->complete());
        std::vector<SharedRequest> all;
        for (const auto& [key, local] : chain.consumer->list()->read()->requests())
            all.push_back(local.request());
        chain.consumer->retire(all);
        (void)chain.converter->map_requests({}, chain.consumer->list());
        EXPECT_EQ(chain.converter->pending_count(), 0u);
    }
}

// At equal rates 16-bit input is converted without a resampler, straight into the slot planes of
// the output buffer when the pulling thread does it, and through the worker's planes otherwise:
// both give every source channel, as float, on the slot of its position.
TEST(AudioFormatConverterNode, EqualRatesConvertOntoTheSlotsOfTheirPositions) {
    for (const bool slot_free : {true, false}) {
        SCOPED_TRACE(slot_free ? "on a worker" : "on the pulling thread");
        auto tasks = std::make_shared<TaskExecutorDomain>(1, 1);
        std::shared_ptr<ITaskExecutorReservation> held;
        if (!slot_free) held = tasks->reserve_task_slot_for_cores(1);
        Chain chain(false, tasks);
        // Positions 1 and 3 fall on slots 0 and 2 of the six-channel output, so the second source
        // channel has to skip a slot. Copying channels in order would put it on slot 1 and fail.
        chain.connect(UpstreamSignal{48000, 2, 2, AudioSampleFormat::S16, positions_of({1, 3})},
                      wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Planar, 6));
        for (std::int64_t start : {0, 4800}) {
            auto produced = chain.pull(start, 480);
            ASSERT_TRUE(produced) << produced.error().message();
            auto buffer = only_buffer(*produced);
            ASSERT_TRUE(buffer);
            const HostAudioBufferDescriptor d = buffer->get_host_audio_buffer_descriptor();
            EXPECT_EQ(d.sample_count, 480u);
            EXPECT_EQ(d.channels, 6u);
            const std::vector<std::uint8_t> bytes = interleaved_s16(2, start, 480);
            for (std::uint64_t slot = 0; slot < 6; ++slot) {
                auto plane = buffer->query_plane_with_data(slot);
                // Slots that no source channel feeds have no data at all, and are not planes
                // filled with zeros.
                ASSERT_EQ(plane.has_value(), slot == 0 || slot == 2) << slot;
                if (!plane) continue;
                ASSERT_EQ(plane->data.size(), 480 * sizeof(float));
                const std::uint64_t channel = slot == 0 ? 0 : 1;
                for (std::size_t t = 0; t < 480; ++t) {
                    std::int16_t sample = 0;
                    std::memcpy(&sample, bytes.data() + (t * 2 + channel) * sizeof sample, sizeof sample);
                    float value = 0.0f;
                    std::memcpy(&value, plane->data.data() + t * sizeof value, sizeof value);
                    // Dividing by 32768 is exact in float for any 16-bit value, so equality is the
                    // right test. A sample of 512 must arrive as 0.015625.
                    ASSERT_EQ(value, static_cast<float>(sample) / 32768.0f)
                        << "start " << start << " slot " << slot << " frame " << t;
                }
            }
        }
    }
}

TEST(AudioFormatConverterNode, MatchingFormatsForwardTheUpstreamBuffer) {
    Chain chain;
    UpstreamSignal signal{48000, 2, 2, AudioSampleFormat::F32, std::nullopt};
    chain.connect(signal, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Interleaved));
    auto produced = chain.pull(0, 256);
    ASSERT_TRUE(produced) << produced.error().message();
    auto buffer = only_buffer(*produced);
    ASSERT_TRUE(buffer);
    // A forwarded request leaves no entry in the table. The buffer then holds 256 * 2 * 4 = 2048
    // bytes, the very ones the upstream wrote.
    EXPECT_EQ(chain.converter->pending_count(), 0u);
    EXPECT_EQ(buffer->get_sample_data().size(), 256 * 2 * sizeof(float));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer->get_sample_data().begin(), buffer->get_sample_data().end()),
              interleaved_f32(2, 0, 256));
}

TEST(AudioFormatConverterNode, ForwardRefusesAudioTheOutputDoesNotState) {
    // The input rate is unresolved, so nothing is mapped; the buffer at 44.1 kHz must not pass as 48 kHz.
    Chain chain;
    UpstreamSignal signal{44100, 2, 2, AudioSampleFormat::F32, std::nullopt};
    chain.connect(signal, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Interleaved));
    auto base = query_interface_from_shared<IBaseOutputPin>(chain.upstream->output);
    PropertiesMap properties = base->get_properties();
    // Only the pin's statement changes. The handler keeps its own copy of the signal and still
    // labels its buffers 44100 Hz, so the difference comes to light when the buffer arrives and
    // not while requests are mapped.
    properties.insert(Property::any(PropertyId::AudioSampleRate));
    base->set_properties(std::move(properties));
    auto produced = chain.pull(0, 256);
    ASSERT_FALSE(produced);
    EXPECT_EQ(produced.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(produced.error().message(),
              "AudioFormatConverter: cannot forward F32(Packed) 44100 Hz unchanged to an output stating "
              "F32(Packed) "
              "48000 Hz");
}

TEST(AudioFormatConverterNode, UndeclaredChannelsBeyondTheReservationFail) {
    // The memory reservation counts two channels when the upstream declares none; six arrive.
    Chain chain;
    // The reserved size is 480 * 2 * 4 = 3840 bytes, while the converted audio needs 480 * 6 * 4 =
    // 11520. The request must fail instead of writing past its memory or dropping channels.
    UpstreamSignal signal{44100, 6, std::nullopt, AudioSampleFormat::F32, std::nullopt};
    chain.connect(signal, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Interleaved));
    auto produced = chain.pull(0, 480);
    ASSERT_FALSE(produced);
    EXPECT_EQ(produced.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(produced.error().message(),
              "AudioFormatConverter: 11520 output bytes do not fit the 3840-byte memory reservation");
}

TEST(AudioFormatConverterNode, PlanarOutputPlacesChannelsOnTheirSlots) {
    {
        Chain chain;
        // Positions 1 and 2 fill slots 0 and 1, and the other four slots of the output stay
        // without data.
        UpstreamSignal signal{44100, 2, 2, AudioSampleFormat::F32, positions_of({1, 2})};
        chain.connect(signal, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Planar, 6));
        auto produced = chain.pull(0, 480);
        ASSERT_TRUE(produced) << produced.error().message();
        auto buffer = only_buffer(*produced);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->get_host_audio_buffer_descriptor().channels, 6u);
        for (std::uint64_t slot = 0; slot < 6; ++slot)
            EXPECT_EQ(buffer->query_plane_with_data(slot).has_value(), slot < 2) << slot;
    }
    {
        Chain chain;
        // Position 8 lies outside an output of width 6, so the request is refused; leaving the
        // channel out would lose audio without notice.
        UpstreamSignal signal{44100, 2, 2, AudioSampleFormat::F32, positions_of({1, 8})};
        chain.connect(signal, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Planar, 6));
        auto produced = chain.pull(0, 480);
        ASSERT_FALSE(produced);
        EXPECT_EQ(produced.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(produced.error().message(),
                  "AudioFormatConverter: source layout [L, RRS] does not fit the output layout width 6");
    }
}

TEST(AudioFormatConverterNode, CancelWhileQueuedNeverRunsTheTask) {
    Chain chain(true);
    chain.connect(UpstreamSignal{}, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Interleaved));
    // Tasks are not run here, so pull returns with the work sitting in the scripted slot and the
    // request unfinished.
    auto produced = chain.pull(0, 480, false);
    ASSERT_TRUE(produced) << produced.error().message();
    ASSERT_EQ(chain.scripted->slots.size(), 1u);
    const RequestId id = chain.last->read()->request_id();
    // The deliverable exists as soon as the task is queued, before any result is in it.
    ASSERT_TRUE(chain.converter->query_pending(id)->deliverable);
    ASSERT_TRUE(chain.cancel_last());
    EXPECT_EQ(chain.consumer->node_state(chain.last), RequestState::Canceling);
    const auto& slot = chain.scripted->slots.front();
    EXPECT_EQ(slot->runs, 0);
    // The task itself must be gone from the slot, not just unrun, so that running the slot later
    // could not start the conversion.
    EXPECT_FALSE(slot->task);
    auto entry = chain.converter->query_pending(id);
    ASSERT_TRUE(entry);
    // settled marks the entry as dealt with while it stays in the table. Nothing was delivered, so
    // taking from the deliverable gives no value.
    EXPECT_TRUE(entry->settled);
    EXPECT_FALSE(entry->deliverable->take().has_value());
    // A settled entry is never requested upstream again.
    auto mapped = chain.converter->map_requests({}, chain.consumer->list());
    ASSERT_EQ(mapped.size(), 1u);
    // The request is still in the consumer's list and the mapping still answers with its child
    // list, but that list is empty.
    EXPECT_EQ(mapped.front().request_list->read()->size(), 0u);
}

TEST(AudioFormatConverterNode, CancelAfterAWorkerTookTheTaskWaitsForIt) {
    Chain chain(true);
    chain.connect(UpstreamSignal{}, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Interleaved));
    auto produced = chain.pull(0, 480, false);
    ASSERT_TRUE(produced) << produced.error().message();
    ASSERT_EQ(chain.scripted->slots.size(), 1u);
    // Marks the task as already picked up by a worker, so cancel can no longer withdraw it and has
    // to let it finish.
    chain.scripted->slots.front()->taken = true;
    const RequestId id = chain.last->read()->request_id();
    ASSERT_TRUE(chain.cancel_last());
    // The cancel returned only after the task ran and delivered its refusal.
    EXPECT_EQ(chain.scripted->slots.front()->runs, 1);
    auto entry = chain.converter->query_pending(id);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->settled);
    // Two layers are unwrapped: the optional says whether the task delivered anything, and the
    // result inside says whether it succeeded. Here a delivery must be present and must hold an
    // error.
    auto delivered = entry->deliverable->take();
    ASSERT_TRUE(delivered);
    ASSERT_FALSE(*delivered);
    EXPECT_EQ(delivered->error().message(), "AudioFormatConverter: resample task cancelled");
}

TEST(AudioFormatConverterNode, NegotiationSplicesTheConverter) {
    // The consumer is connected straight to the upstream pin, whose 44.1 kHz packed S16 differs
    // from what is wanted in rate, format and packing. One converter has to cover all three.
    MockUpstream upstream = make_upstream(UpstreamSignal{});
    auto made = testing::TestConsumer::connect(
        upstream.node, upstream.output, wanted_48k(AudioSampleFormat::F32, AudioChannelPacking::Planar));
    ASSERT_TRUE(made) << made.error().message();
    auto& consumer = **made;
    ASSERT_EQ(consumer.converters().size(), 1u);
    auto converter = query_interface_from_shared<IAudioFormatConverter>(consumer.converters().front());
    ASSERT_TRUE(converter);
    // The inserted node's output pin is needed because the finished buffer is read from the
    // request list on that pin, under the id of the consumer's own request.
    auto out = negotiation::converter_output_pin(consumer.converters().front());
    ASSERT_TRUE(out);
    auto requests = consumer.add_requests({Timestamp{4800, {1, 48000}}}, 480);
    ASSERT_TRUE(consumer.prepare());
    ASSERT_TRUE(consumer.reserve());
    // The completion helper is given the inserted converter as well as the consumer, since the
    // buffer examined next is the one that this node produced.
    ASSERT_TRUE(test::execute_until_completed(
        consumer, requests[0], *query_interface_from_shared<INode>(consumer.converters().front())));
    const RequestId id = requests[0]->read()->request_id();
    SharedRequestList list = (*out)->query_request_list(id);
    ASSERT_TRUE(list);
    auto produced = list->read()->find_request(id)->get_produced_resources();
    auto buffer = only_buffer(produced);
    ASSERT_TRUE(buffer);
    const HostAudioBufferDescriptor d = buffer->get_host_audio_buffer_descriptor();
    EXPECT_EQ(d.sample_rate, 48000u);
    EXPECT_EQ(d.sample_format, AudioSampleFormat::F32);
    EXPECT_EQ(d.channel_packing, AudioChannelPacking::Planar);
    EXPECT_EQ(d.sample_count, 480u);
}

}  // namespace
}  // namespace kestrel
