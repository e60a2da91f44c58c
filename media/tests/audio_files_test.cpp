// The WAV and AIFF writer: names, headers, sample conversion and dither, the
// buffered stream, publishing under the collision rule and every failure path.
#include "media/audio_files.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/temp_folder.hpp"
#include "media/testing/unprivileged.hpp"
#include "model/delivery/export_artifact.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using delivery::BitDepth;
using delivery::Dither;
using delivery::Encoding;
using delivery::ExportFormat;
using delivery::OnCollision;
using routing::ChannelLayout;

using Bytes = std::vector<std::uint8_t>;

// Defaults to stereo converted to 48 kHz, so a test names only what it is about.
ExportFormat format(Container container, Encoding encoding, ChannelLayout layout = ChannelLayout::stereo(),
                    std::uint32_t rate = 48000) {
    return ExportFormat{container, encoding, delivery::RateChoice{delivery::RateChoice::Convert, rate},
                        std::move(layout)};
}

Encoding pcm(BitDepth depth, Dither dither = Dither::None) {
    return Encoding{Encoding::PcmInt, depth, dither};
}
// The depth field plays no part for float: the spec still comes out with 32 bits, as
// SampleSpecFollowsTheEncoding checks.
Encoding float32() { return Encoding{Encoding::PcmFloat32, BitDepth::TwentyFour, Dither::None}; }

// A file that cannot be opened gives an empty vector, the same as an empty file, so the tests
// assert that the delivery succeeded or check the size before they index into it.
Bytes contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Hidden names are listed too, so a temporary file such as ".mix.wav.part" left behind makes a
// comparison with the expected set fail.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Reads n bytes with the lowest first, starting from the last one: 80 BB 00 00 gives 0xBB80 =
// 48000. WAV fields and samples are read with this, AIFF ones with be.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::uint32_t be(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Does not check the range; the tests assert the size of the header before they call it.
std::string text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

// Writes `samples` in blocks of `block` frames and finishes under `name`.
std::expected<FileName, WriteError> deliver(const FileWriter& writer, std::string_view name,
                                            const ExportFormat& f, const std::vector<float>& samples,
                                            std::size_t block = 4096,
                                            OnCollision rule = OnCollision::Overwrite) {
    // When the open or a write fails, the early return drops the file object unfinished, which is
    // expected to remove the temporary file.
    auto file = writer.open(name, f, rule);
    if (!file) return std::unexpected(file.error());
    const std::size_t channels = f.channels();
    // Steps in samples, not frames. 64 stereo samples in blocks of 7 frames go out as four writes
    // of 14 samples and a last one of 8, passed as 4 frames. Without samples the loop does not run
    // and finish leaves a bare header.
    for (std::size_t at = 0; at < samples.size(); at += block * channels) {
        const std::size_t n = std::min(block * channels, samples.size() - at);
        if (auto w = (*file)->write(std::span<const float>(samples).subspan(at, n), n / channels); !w)
            return std::unexpected(w.error());
    }
    return (*file)->finish();
}

// Success gives an empty string, so a comparison with an expected label fails on success as well
// as on the wrong error.
std::string label_of(const std::expected<void, WriteError>& result) {
    return result ? "" : result.error().label();
}

class AudioFiles : public ::testing::Test {
protected:
    // Other users need to pass through this folder: when the tests run as root, the child of
    // as_unprivileged must reach the locked folder and fail there, not here.
    void SetUp() override { ::chmod(temp_.path().c_str(), 0755); }
    const fs::path& dir() const { return temp_.path(); }

    velmora::testing::TempFolder temp_{"velmora-audio"};
};

// AIFF keeps its rate as an 80-bit extended float: 16 bits of sign and exponent with a bias of
// 16383, then a 64-bit mantissa with its leading 1 stored. 48000 lies between 2^15 and 2^16, so
// the exponent is 16383 + 15 = 0x400E and the mantissa is 48000 shifted up until its top bit is
// set, BB 80. 96000 differs only in the exponent. Zero has no leading 1 and is ten zero bytes.
TEST(AudioHeaders, ExtendedRates) {
    const std::pair<std::uint32_t, std::array<std::uint8_t, 10>> cases[] = {
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {0, {}},
        {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [rate, bytes] : cases) EXPECT_EQ(extended_rate(rate), bytes) << rate;
}

// The two Flac cases ask for Tpdf and must come out with no dither, while integer PCM keeps the
// dither it asked for. The 5.1 layout at 44100 shows that channels and rate come from the format
// and not from the helper's defaults.
TEST(AudioHeaders, SampleSpecFollowsTheEncoding) {
    struct Case {
        Encoding encoding;
        std::uint16_t bits;
        bool is_float;
        Dither dither;
    };
    const Case cases[] = {
        {pcm(BitDepth::Sixteen, Dither::TpdfShaped), 16, false, Dither::TpdfShaped},
        {pcm(BitDepth::TwentyFour, Dither::Tpdf), 24, false, Dither::Tpdf},
        {float32(), 32, true, Dither::None},
        {Encoding{Encoding::Flac, BitDepth::Sixteen, Dither::Tpdf}, 16, false, Dither::None},
        {Encoding{Encoding::Flac, BitDepth::TwentyFour, Dither::Tpdf}, 24, false, Dither::None},
    };
    for (const auto& c : cases) {
        const auto spec =
            SampleSpec::of(format(Container::Wav, c.encoding, ChannelLayout::surround51(), 44100));
        EXPECT_EQ(spec.bits, c.bits);
        EXPECT_EQ(spec.is_float, c.is_float);
        EXPECT_EQ(spec.dither, c.dither);
        EXPECT_EQ(spec.channels, 6);
        EXPECT_EQ(spec.rate, 44100u);
    }
    // A default RateChoice and a conversion rate of 0 both come out as a rate of 1, so the spec
    // does not carry a zero.
    auto session_rate = format(Container::Wav, float32());
    session_rate.rate = delivery::RateChoice{};
    EXPECT_EQ(SampleSpec::of(session_rate).rate, 1u);
    EXPECT_EQ(SampleSpec::of(format(Container::Wav, float32(), ChannelLayout::stereo(), 0)).rate, 1u);
}

// Ten stereo frames make the sums easy to follow. At 24 bits a frame is 2 * 3 = 6 bytes, a second
// is 6 * 48000 = 288000 bytes and the data is 60 bytes. Tag 1 stands for integer PCM and 3 for
// IEEE float.
TEST(AudioHeaders, WavFields) {
    struct Case {
        Encoding encoding;
        std::uint32_t align, byte_rate, bits, tag;
    };
    const Case cases[] = {{pcm(BitDepth::TwentyFour), 6, 288000, 24, 1},
                          {float32(), 8, 384000, 32, 3},
                          {pcm(BitDepth::Sixteen), 4, 192000, 16, 1}};
    for (const auto& c : cases) {
        const auto h = wav_header(SampleSpec::of(format(Container::Wav, c.encoding)), 10);
        ASSERT_EQ(h.size(), 44u);
        // Bytes 4 to 7 hold the size and are left out of the joined text; offset 8 covers both the
        // form type and the name of the format chunk.
        EXPECT_EQ(text(h, 0, 4) + text(h, 8, 8) + text(h, 36, 4), "RIFFWAVEfmt data");
        EXPECT_EQ(le(h, 16, 4), 16u);
        EXPECT_EQ(le(h, 20, 2), c.tag);
        EXPECT_EQ(le(h, 22, 2), 2u);
        EXPECT_EQ(le(h, 24, 4), 48000u);
        EXPECT_EQ(le(h, 28, 4), c.byte_rate);
        EXPECT_EQ(le(h, 32, 2), c.align);
        EXPECT_EQ(le(h, 34, 2), c.bits);
        EXPECT_EQ(le(h, 40, 4), 10 * c.align);
        // The RIFF size leaves out its own first 8 bytes, so it is the data plus 44 - 8 = 36; for
        // 24-bit that is 96.
        EXPECT_EQ(le(h, 4, 4), 10 * c.align + 36);
    }
}

TEST(AudioHeaders, AiffAndAiffcFields) {
    const auto h = aiff_header(SampleSpec::of(format(Container::Aiff, pcm(BitDepth::TwentyFour))), 10);
    ASSERT_EQ(h.size(), 54u);
    EXPECT_EQ(text(h, 0, 4) + text(h, 8, 8), "FORMAIFFCOMM");
    // Ten frames of 6 bytes, plus the 54-byte header less the 8 bytes of name and size that FORM
    // does not count.
    EXPECT_EQ(be(h, 4, 4), 60u + 46u);
    // Channels 2, frame count 4, sample size 2 and the extended rate 10: 18 bytes.
    EXPECT_EQ(be(h, 16, 4), 18u);
    EXPECT_EQ(be(h, 20, 2), 2u);
    EXPECT_EQ(be(h, 22, 4), 10u);
    EXPECT_EQ(be(h, 26, 2), 24u);
    EXPECT_EQ(Bytes(h.begin() + 28, h.begin() + 38), Bytes({0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(text(h, 38, 4), "SSND");
    // The 60 data bytes plus 8 for the offset and block-size fields, which belong to the chunk and
    // are both 0 here.
    EXPECT_EQ(be(h, 42, 4), 68u);
    EXPECT_EQ(be(h, 46, 4), 0u);
    EXPECT_EQ(be(h, 50, 4), 0u);

    // 32-bit float is AIFF-C with its version chunk and the fl32 compression named.
    const auto f = aiff_header(SampleSpec::of(format(Container::Aiff, float32())), 10);
    ASSERT_EQ(f.size(), 84u);
    EXPECT_EQ(text(f, 0, 4) + text(f, 8, 8), "FORMAIFCFVER");
    EXPECT_EQ(be(f, 4, 4), 80u + 76u);
    EXPECT_EQ(be(f, 16, 4), 4u);
    EXPECT_EQ(be(f, 20, 4), 0xA2805140u);
    EXPECT_EQ(text(f, 24, 4), "COMM");
    // The 18 bytes of plain AIFF, 4 for the compression type, and a counted string: one length
    // byte, 12 characters and a pad byte that makes it even. 18 + 4 + 14 = 36.
    EXPECT_EQ(be(f, 28, 4), 36u);
    EXPECT_EQ(be(f, 32, 2), 2u);
    EXPECT_EQ(be(f, 34, 4), 10u);
    EXPECT_EQ(be(f, 38, 2), 32u);
    EXPECT_EQ(text(f, 50, 4), "fl32");
    EXPECT_EQ(f[54], 12u);
    EXPECT_EQ(text(f, 55, 12), "32-bit float");
    EXPECT_EQ(f[67], 0u);
    EXPECT_EQ(text(f, 68, 4), "SSND");
    EXPECT_EQ(be(f, 72, 4), 88u);
    EXPECT_EQ(be(f, 76, 8), 0u);
}

TEST_F(AudioFiles, FilesFinishedWithoutWritesAreBareHeaders) {
    FileWriter writer(dir());
    ASSERT_TRUE(deliver(writer, "a.wav", format(Container::Wav, pcm(BitDepth::TwentyFour)), {}));
    ASSERT_TRUE(deliver(writer, "a.aiff", format(Container::Aiff, pcm(BitDepth::Sixteen)), {}));
    const auto wav = contents(dir() / "a.wav");
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(le(wav, 4, 4), 36u);
    EXPECT_EQ(le(wav, 40, 4), 0u);
    const auto aiff = contents(dir() / "a.aiff");
    ASSERT_EQ(aiff.size(), 54u);
    EXPECT_EQ(be(aiff, 4, 4), 46u);
    EXPECT_EQ(be(aiff, 22, 4), 0u);
    // Even without audio the sound chunk holds its two 4-byte fields, so its size is 8 and not 0.
    EXPECT_EQ(be(aiff, 42, 4), 8u);
    // Also shows that finish leaves no temporary file beside the two results.
    EXPECT_EQ(names(dir()), (std::set<std::string>{"a.wav", "a.aiff"}));
}

TEST_F(AudioFiles, IntegerConversionRoundsAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Beyond 2^24 steps too: the far overloads and the infinities clamp to their own side.
    const std::vector<float> in = {1.0f,  -1.0f, 0.5f, 2.0f, -2.0f, nan,
                                   -0.5f, 0.0f,  inf,  -inf, 1e30f, -1e30f};
    // Full scale is 32767 on both sides, so -1.0 gives -32767 and -32768 is reached only by
    // clamping. 0.5 gives 16383.5, which rounds away from zero to 16384, and NaN becomes 0.
    const std::int32_t sixteen[] = {32767,  -32767, 16384, 32767,  -32768, 0,
                                    -16384, 0,      32767, -32768, 32767,  -32768};
    // The same inputs scaled by 8388607: 0.5 gives 4194303.5 and so 4194304.
    const std::int32_t twenty_four[] = {8388607,  -8388607, 4194304, 8388607,  -8388608, 0,
                                        -4194304, 0,        8388607, -8388608, 8388607,  -8388608};
    FileWriter writer(dir());
    for (const auto container : {Container::Wav, Container::Aiff}) {
        for (const auto depth : {BitDepth::Sixteen, BitDepth::TwentyFour}) {
            const auto f = format(container, pcm(depth), ChannelLayout::mono());
            ASSERT_TRUE(deliver(writer, "c", f, in));
            const auto b = contents(dir() / "c");
            const int size = depth == BitDepth::Sixteen ? 2 : 3;
            // Audio starts after the header: 44 bytes in WAV, 54 in plain AIFF.
            const std::size_t start = container == Container::Wav ? 44 : 54;
            ASSERT_EQ(b.size(), start + in.size() * static_cast<std::size_t>(size));
            for (std::size_t i = 0; i < in.size(); ++i) {
                const std::size_t at = start + i * static_cast<std::size_t>(size);
                const std::uint32_t raw = container == Container::Wav ? le(b, at, size) : be(b, at, size);
                // Moves the sample's sign bit up to bit 31 and back down, which extends the sign.
                // For 24 bits the shift is 8: 0x800000 becomes 0x80000000 and then -8388608.
                const int shift = 32 - 8 * size;
                const auto value = static_cast<std::int32_t>(raw << shift) >> shift;
                EXPECT_EQ(value, depth == BitDepth::Sixteen ? sixteen[i] : twenty_four[i]) << i;
            }
        }
    }
}

TEST_F(AudioFiles, FloatSamplesAreCopiedAsTheyAre) {
    // Values that integer conversion would change: 1.5 is above full scale, one is infinite, and
    // -3.0e-39 is below the smallest normal float, so flushing it to zero would show.
    const std::vector<float> in = {1.5f, -0.25f, std::numeric_limits<float>::infinity(), -3.0e-39f};
    FileWriter writer(dir());
    ASSERT_TRUE(deliver(writer, "f.wav", format(Container::Wav, float32(), ChannelLayout::stereo()), in));
    ASSERT_TRUE(deliver(writer, "f.aiff", format(Container::Aiff, float32(), ChannelLayout::stereo()), in));
    const auto wav = contents(dir() / "f.wav");
    const auto aiff = contents(dir() / "f.aiff");
    ASSERT_EQ(wav.size(), 44u + 16u);
    ASSERT_EQ(aiff.size(), 84u + 16u);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Compares bit patterns, not values, so that a change in a single bit fails. AIFF-C holds
        // the same bits with the highest byte first.
        EXPECT_EQ(le(wav, 44 + 4 * i, 4), std::bit_cast<std::uint32_t>(in[i]));
        EXPECT_EQ(be(aiff, 84 + 4 * i, 4), std::bit_cast<std::uint32_t>(in[i]));
    }
}

// The triangular dither of two keys from its definition: SplitMix64's mix of each.
float reference_dither(std::uint64_t a, std::uint64_t b) {
    // The top 24 bits of the mix, divided by 2^24, give a number from 0 up to but not including 1,
    // which a float holds exactly.
    const auto u = [](std::uint64_t k) {
        const std::uint64_t m = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9u;
        return static_cast<float>(m >> 40) / 16777216.0f;
    };
    // Two uniform values centred on zero add up to a triangular one between -1 and 1 steps.
    return (u(a) - 0.5f) + (u(b) - 0.5f);
}

TEST_F(AudioFiles, DitherDependsOnTheSampleIndexOnly) {
    // The first sample of a shaped file uses d at the keys -2G and -G.
    const std::uint64_t g = 0x9E3779B97F4A7C15u;
    // Index i uses the keys 2i * G and (2i + 1) * G modulo 2^64. The largest index acts as -1 and
    // gives -2G and -G; index 5 gives 10G and 11G.
    EXPECT_EQ(dither_at(std::numeric_limits<std::uint64_t>::max()), reference_dither(0 - 2 * g, 0 - g));
    EXPECT_EQ(dither_at(0), reference_dither(0, g));
    EXPECT_EQ(dither_at(5), reference_dither(10 * g, 11 * g));
    FileWriter writer(dir());
    const float d0 = dither_at(0);
    const float dm = dither_at(std::numeric_limits<std::uint64_t>::max());
    int differing = 0;
    // Sweeps the input from one step below zero to one above in fortieths of a 16-bit step, so
    // that some inputs land close to a rounding edge.
    for (int k = -40; k <= 40; ++k) {
        const float s = static_cast<float>(k) / 40.0f / 32767.0f;
        ASSERT_TRUE(deliver(
            writer, "d.wav",
            format(Container::Wav, pcm(BitDepth::Sixteen, Dither::TpdfShaped), ChannelLayout::mono()), {s}));
        const auto b = contents(dir() / "d.wav");
        const auto got = static_cast<std::int16_t>(le(b, 44, 2));
        // The order of the additions matters: float sums are rounded at each step, and the written
        // value is compared exactly.
        const float x = (s * 32767.0f + d0) + dm * -0.5f;
        EXPECT_EQ(got, static_cast<std::int16_t>(std::round(x))) << k;
        // Counts the inputs for which the earlier dither value changes the result. Were there
        // none, the loop would pass even if the writer left that term out.
        if (std::round(x) != std::round(s * 32767.0f + d0)) ++differing;
    }
    EXPECT_GT(differing, 0);
}

// Every sample of a dithered file carries the dither of its own interleaved index: d(i) for
// triangular dither, d(i) - d(i - channels) / 2 for shaped, over files of one and two channels.
TEST_F(AudioFiles, EachSampleCarriesTheDitherOfItsIndex) {
    const std::uint64_t g = 0x9E3779B97F4A7C15u;
    const auto d = [&](std::uint64_t i) { return reference_dither(2 * i * g, (2 * i + 1) * g); };
    FileWriter writer(dir());
    for (const auto& [layout, channels] : {std::pair{ChannelLayout::mono(), std::uint64_t{1}},
                                           std::pair{ChannelLayout::stereo(), std::uint64_t{2}}}) {
        for (const Dither dither : {Dither::Tpdf, Dither::TpdfShaped}) {
            SCOPED_TRACE(channels);
            // The inputs run through 0.3 to 0.7 of a 16-bit step, so the dither decides which
            // whole number each sample becomes.
            std::vector<float> in(64);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = (0.3f + 0.1f * static_cast<float>(i % 5)) / 32767.0f;
            // Blocks of 7 frames do not divide the 64 samples evenly in either layout, so the
            // index has to carry on from one write to the next for the values to match.
            ASSERT_TRUE(deliver(writer, "d.wav",
                                format(Container::Wav, pcm(BitDepth::Sixteen, dither), layout), in, 7));
            const auto b = contents(dir() / "d.wav");
            ASSERT_EQ(b.size(), 44 + 2 * in.size());
            for (std::uint64_t i = 0; i < in.size(); ++i) {
                const float x = in[i] * 32767.0f;
                // In the first frame i - channels wraps below zero, which fits the key arithmetic:
                // stereo sample 0 takes its earlier dither from index -2, with the keys -4G and
                // -3G.
                const float want = dither == Dither::Tpdf ? x + d(i) : (x + d(i)) + d(i - channels) * -0.5f;
                EXPECT_EQ(static_cast<std::int16_t>(le(b, 44 + 2 * i, 2)),
                          static_cast<std::int16_t>(std::round(want)))
                    << "sample " << i;
            }
        }
    }
}

// Shaped dither is high-passed in each channel on its own: over silence, a channel's written
// noise is negatively correlated with its own previous sample, and independent of the other
// channels. Plain triangular dither is white: the same measure finds no correlation.
TEST_F(AudioFiles, ShapedDitherShapesEachChannelOnItsOwn) {
    constexpr std::size_t kFrames = 48000;
    struct Case {
        const char* what;
        ChannelLayout layout;
        std::size_t channels;
        Dither dither;
        bool shaped;
    };
    const Case cases[] = {
        {"mono, shaped", ChannelLayout::mono(), 1, Dither::TpdfShaped, true},
        {"stereo, shaped", ChannelLayout::stereo(), 2, Dither::TpdfShaped, true},
        {"5.1, shaped", ChannelLayout::surround51(), 6, Dither::TpdfShaped, true},
        {"stereo, plain", ChannelLayout::stereo(), 2, Dither::Tpdf, false},
    };
    FileWriter writer(dir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Over silence the file holds nothing but rounded dither, so the correlations below
        // measure the noise alone.
        const std::vector<float> silence(kFrames * c.channels, 0.0f);
        ASSERT_TRUE(deliver(writer, "n.wav",
                            format(Container::Wav, pcm(BitDepth::Sixteen, c.dither), c.layout), silence));
        const auto b = contents(dir() / "n.wav");
        ASSERT_EQ(b.size(), 44 + 2 * silence.size());
        // Samples are interleaved: in 5.1, channel 2 of frame 1 is sample 1 * 6 + 2 = 8, at byte
        // 44 + 16 = 60.
        const auto at = [&](std::size_t frame, std::size_t channel) {
            return static_cast<double>(
                static_cast<std::int16_t>(le(b, 44 + 2 * (frame * c.channels + channel), 2)));
        };
        // Correlation of channel a at frame n with channel b at frame n - lag.
        const auto correlation = [&](std::size_t a, std::size_t bch, std::size_t lag) {
            double ab = 0, aa = 0, bb = 0;
            for (std::size_t n = lag; n < kFrames; ++n) {
                const double x = at(n, a);
                const double y = at(n - lag, bch);
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
            return ab / std::sqrt(aa * bb);
        };
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            // For d(n) - d(n - 1) / 2 with independent d, the correlation at lag one is -0.5 /
            // 1.25 = -0.4. Rounding to whole steps adds noise that weakens it, so the bound is
            // -0.2. For white noise the spread over 48000 frames is about 1 / sqrt(48000) = 0.005,
            // well inside 0.03.
            const double own = correlation(ch, ch, 1);
            if (c.shaped)
                EXPECT_LT(own, -0.2) << "channel " << ch;
            else
                EXPECT_LT(std::fabs(own), 0.03) << "channel " << ch;
        }
        // Both pairs catch a filter that takes the previous interleaved sample in place of the
        // same channel's. Neighbours in one frame are one sample apart, and in stereo so are the
        // right channel of a frame and the left channel of the next.
        for (std::size_t ch = 1; ch < c.channels; ++ch) {
            EXPECT_LT(std::fabs(correlation(ch, ch - 1, 0)), 0.03) << "channels " << ch - 1 << " and " << ch;
            EXPECT_LT(std::fabs(correlation(ch - 1, ch, 1)), 0.03) << "channels " << ch - 1 << " and " << ch;
        }
    }
}

TEST_F(AudioFiles, BlockSizeChangesNoByte) {
    // 96038 samples are 48019 stereo frames, a multiple of neither 64 nor 4096, so both runs end
    // on a partial block. The sine peaks at about 23 steps of 16 bits, where a dither value out of
    // place would soon change a byte.
    std::vector<float> in(48000 * 2 + 38);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.7f * std::sin(static_cast<float>(i) * 0.01f) * 1e-3f;
    FileWriter writer(dir());
    for (const auto container : {Container::Wav, Container::Aiff}) {
        for (const auto& encoding :
             {pcm(BitDepth::Sixteen, Dither::TpdfShaped), pcm(BitDepth::TwentyFour, Dither::Tpdf),
              pcm(BitDepth::Sixteen, Dither::Tpdf), float32()}) {
            const auto f = format(container, encoding);
            ASSERT_TRUE(deliver(writer, "small", f, in, 64));
            ASSERT_TRUE(deliver(writer, "large", f, in, 4096));
            EXPECT_EQ(contents(dir() / "small"), contents(dir() / "large")) << encoding.label();
        }
    }
}

TEST_F(AudioFiles, WriteTakesWholeFramesAndCountsThem) {
    FileWriter writer(dir());
    auto file = writer.open("w.wav", format(Container::Wav, pcm(BitDepth::Sixteen)), OnCollision::Overwrite);
    ASSERT_TRUE(file);
    // The cast reaches frames(); open itself succeeded under the ASSERT above, so the pointer may
    // be followed.
    auto& pcm_file = static_cast<PcmFile&>(**file);
    const std::vector<float> five = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    ASSERT_TRUE(pcm_file.write(five, 1));  // extra samples are ignored
    EXPECT_EQ(pcm_file.frames(), 1u);
    ASSERT_TRUE(pcm_file.write(five, 10));  // the slice holds two frames and a half
    EXPECT_EQ(pcm_file.frames(), 3u);
    // The largest count times two channels does not fit std::size_t, so the limit has to come from
    // the slice. It holds two whole frames again, and the count goes from 3 to 5.
    ASSERT_TRUE(pcm_file.write(five, std::numeric_limits<std::size_t>::max()));
    EXPECT_EQ(pcm_file.frames(), 5u);
    ASSERT_TRUE(pcm_file.finish());
    EXPECT_EQ(contents(dir() / "w.wav").size(), 44u + 2 * (2 + 5 + 5));
}

TEST_F(AudioFiles, ADiscardAfterFinishRemovesOnlyTheFinishedFile) {
    FileWriter writer(dir());
    ASSERT_TRUE(deliver(writer, "s.wav", format(Container::Wav, float32()), {0.25f, 0.5f}));
    // The file is asked for as s.wav but published as s-2.wav. A discard that went by the
    // requested name would remove the earlier delivery, so the object has to remember the name
    // that finish settled on.
    auto file = writer.open("s.wav", format(Container::Wav, float32()), OnCollision::Suffix);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(std::vector<float>{0.1f, 0.2f}, 1));
    const auto finished = (*file)->finish();
    ASSERT_TRUE(finished);
    ASSERT_EQ(finished->text(), "s-2.wav");
    ASSERT_TRUE(std::filesystem::exists(dir() / "s-2.wav"));
    (*file)->discard();
    EXPECT_FALSE(std::filesystem::exists(dir() / "s-2.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "s.wav"));  // the file it stepped around stays
    (*file)->discard();                                     // a second discard finds nothing to do
    EXPECT_TRUE(std::filesystem::exists(dir() / "s.wav"));
}

TEST_F(AudioFiles, NamesAndContainersAreCheckedBeforeTheFolderIsTouched) {
    const auto folder = dir() / "new";
    FileWriter writer(folder);
    // Empty and blank names, both kinds of slash, an absolute path and the two dot names are
    // refused with one error.
    for (const char* bad : {"", "  ", "a/b.wav", "a\\b.wav", "/etc/x", ".", ".."}) {
        const auto opened = writer.open(bad, format(Container::Wav, float32()), OnCollision::Overwrite);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), WriteError::other(std::string(kBadName))) << bad;
    }
    for (const auto container : {Container::Caf, Container::Flac}) {
        // The container is judged before the name: "a/b" is a bad name too, yet the error is the
        // unsupported container.
        for (const char* name : {"mix", "a/b"}) {
            const auto opened = writer.open(name, format(container, float32()), OnCollision::Overwrite);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), WriteError::unsupported(container));
        }
    }
    EXPECT_EQ(WriteError::unsupported(Container::Caf).label(), "this build can't write caf");
    // None of the refusals above may have created the delivery folder.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(writer.containers(), (std::vector<Container>{Container::Wav, Container::Aiff}));

    // Spaces at either end are kept in the file's name; the folder is made with its parents.
    FileWriter deep(dir() / "x" / "y");
    const auto written = deliver(deep, " mix .wav ", format(Container::Wav, float32()), {0.0f, 0.0f});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->text(), " mix .wav ");
    EXPECT_EQ(names(dir() / "x" / "y"), std::set<std::string>{" mix .wav "});
}

TEST_F(AudioFiles, ExistsAndWritable) {
    FileWriter writer(dir());
    fs::create_directories(dir() / "folder");
    put(dir() / "file", "x");
    fs::create_symlink(dir() / "file", dir() / "link");
    fs::create_symlink(dir() / "nowhere", dir() / "dangling");
    for (const char* name : {"folder", "file", "link"}) EXPECT_TRUE(writer.exists(name)) << name;
    // Links are followed, so one that leads nowhere counts as absent. "/etc" has a slash and is no
    // name inside the folder, so it is absent whatever the system holds there.
    for (const char* name : {"dangling", "absent", "/etc"}) EXPECT_FALSE(writer.exists(name)) << name;

    FileWriter fresh(dir() / "made" / "here");
    ASSERT_TRUE(fresh.writable());
    EXPECT_TRUE(fs::is_directory(dir() / "made" / "here"));
    // writable has to make both missing levels and take its probe away again.
    EXPECT_TRUE(names(dir() / "made" / "here").empty());
}

TEST_F(AudioFiles, OverwriteReplacesAndDiscardLeavesNothing) {
    FileWriter writer(dir());
    put(dir() / "mix.wav", "old");
    const auto f = format(Container::Wav, pcm(BitDepth::Sixteen), ChannelLayout::mono());
    ASSERT_TRUE(deliver(writer, "mix.wav", f, {0.5f}));
    // The 44-byte header and one 16-bit mono sample; the three old bytes are gone.
    EXPECT_EQ(contents(dir() / "mix.wav").size(), 46u);

    const auto before = names(dir());
    {
        auto file = writer.open("other.wav", f, OnCollision::Overwrite);
        ASSERT_TRUE(file);
        // While writing goes on, the audio sits under the hidden temporary name, so the final name
        // never shows a half-written file.
        EXPECT_TRUE(fs::exists(dir() / ".other.wav.part"));
        // Many small writes, 70,000 bytes of 16-bit audio in all, go in before the discard.
        for (int i = 0; i < 5000; ++i) ASSERT_TRUE((*file)->write(std::vector<float>(7, 0.25f), 7));
        (*file)->discard();
    }
    EXPECT_EQ(names(dir()), before);
    {
        // Dropped unfinished.
        auto file = writer.open("dropped.wav", f, OnCollision::Overwrite);
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->write(std::vector<float>(3, 0.25f), 3));
    }
    EXPECT_EQ(names(dir()), before);
}

// Suffix and refuse never replace an earlier delivery.
TEST_F(AudioFiles, CollisionRules) {
    FileWriter writer(dir());
    put(dir() / "mix.wav", "first");
    put(dir() / "mix-2.wav", "second");
    const auto f = format(Container::Wav, pcm(BitDepth::Sixteen), ChannelLayout::mono());

    // Numbering starts at 2 and takes the first free name: mix.wav and mix-2.wav are there, so the
    // result is mix-3.wav.
    const auto suffixed = deliver(writer, "mix.wav", f, {0.1f}, 64, OnCollision::Suffix);
    ASSERT_TRUE(suffixed);
    EXPECT_EQ(suffixed->text(), "mix-3.wav");
    const auto refused = deliver(writer, "mix.wav", f, {0.1f}, 64, OnCollision::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().label(), "a file of that name is already there");
    EXPECT_EQ(contents(dir() / "mix.wav"), Bytes({'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(contents(dir() / "mix-2.wav"), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(names(dir()), (std::set<std::string>{"mix.wav", "mix-2.wav", "mix-3.wav"}));

    // A free name is taken as it is; a name without a dot is all stem.
    ASSERT_EQ(deliver(writer, "new.wav", f, {}, 64, OnCollision::Refuse)->text(), "new.wav");
    put(dir() / "take", "x");
    ASSERT_EQ(deliver(writer, "take", f, {}, 64, OnCollision::Suffix)->text(), "take-2");
    // A folder occupies a name just as a file does. The number goes before the last dot only,
    // which keeps "a.b" whole as the stem.
    fs::create_directories(dir() / "a.b.wav");
    ASSERT_EQ(deliver(writer, "a.b.wav", f, {}, 64, OnCollision::Suffix)->text(), "a.b-2.wav");
}

// A rename that always finds the name taken, as after 10,000 earlier deliveries.
int always_taken(const char*, const char*, bool) {
    errno = EEXIST;
    return -1;
}

TEST_F(AudioFiles, SuffixGivesUpAfterTenThousandNames) {
    FileCalls calls = FileCalls::system();
    // Only the rename is replaced; the temporary file is really written, and the last check shows
    // that it is removed when the search for a name ends.
    calls.rename = always_taken;
    FileWriter writer(dir(), calls);
    const auto f = format(Container::Wav, pcm(BitDepth::Sixteen), ChannelLayout::mono());
    EXPECT_EQ(deliver(writer, "mix.wav", f, {}, 64, OnCollision::Suffix).error(),
              WriteError::of(WriteError::Exists));
    EXPECT_TRUE(names(dir()).empty());
}

// EXDEV is an error other than a taken name, so it must be reported and not lead to another try.
int failing_rename(const char*, const char*, bool) {
    errno = EXDEV;
    return -1;
}
int failing_sync(int) {
    errno = EIO;
    return -1;
}
// Shared between failing_write and the test, which must set it before each scenario. Set to 2, it
// lets two calls through to the system and fails the third and those after it with ENOSPC.
int writes_left = 0;
ssize_t failing_write(int fd, const void* data, std::size_t size) {
    if (writes_left-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

TEST_F(AudioFiles, FailuresRemoveTheTemporaryFileAndKeepTheFinalName) {
    put(dir() / "mix.wav", "old");
    const auto f = format(Container::Wav, pcm(BitDepth::TwentyFour), ChannelLayout::stereo());
    const std::vector<float> block(2 * 4096, 0.25f);
    struct Case {
        const char* what;
        FileCalls calls;
        const char* label;
    };
    // Each set of calls has one failing entry, so the label shows which step broke.
    FileCalls rename = FileCalls::system(), sync = FileCalls::system(), write = FileCalls::system();
    rename.rename = failing_rename;
    sync.sync = failing_sync;
    write.write = failing_write;
    const Case cases[] = {{"rename", rename, "Invalid cross-device link (os error 18)"},
                          {"sync", sync, "Input/output error (os error 5)"}};
    for (const auto& c : cases) {
        FileWriter writer(dir(), c.calls);
        const auto result = deliver(writer, "mix.wav", f, block);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().label(), c.label);
        // The earlier delivery must outlive the failure with its old content, and the temporary
        // file must be gone without a call to discard.
        EXPECT_EQ(names(dir()), std::set<std::string>{"mix.wav"}) << c.what;
        EXPECT_EQ(contents(dir() / "mix.wav"), Bytes({'o', 'l', 'd'}));
    }

    // A failed write keeps the frame count; the file can still be discarded.
    FileWriter writer(dir(), write);
    writes_left = 2;  // the provisional header, then the first block
    auto file = writer.open("mix.wav", f, OnCollision::Overwrite);
    ASSERT_TRUE(file);
    auto& pcm_file = static_cast<PcmFile&>(**file);
    ASSERT_TRUE(pcm_file.write(block, 4096));  // written through
    EXPECT_EQ(pcm_file.write(block, 4096).error().label(), "the disk is full");
    // The frames of the failed write are not counted, though the same block went through just
    // before.
    EXPECT_EQ(pcm_file.frames(), 4096u);
    pcm_file.discard();
    EXPECT_EQ(names(dir()), std::set<std::string>{"mix.wav"});

    // A header that cannot be patched: the finish fails the same way.
    writes_left = 0;
    auto unfinished = writer.open("late.wav", f, OnCollision::Overwrite);
    // The open has to succeed with no writes left, so the full disk only shows in finish. No
    // discard follows; finish or the object's end must remove the temporary file.
    ASSERT_TRUE(unfinished);
    EXPECT_EQ((*unfinished)->finish().error(), WriteError::of(WriteError::DiskFull));
    EXPECT_EQ(names(dir()), std::set<std::string>{"mix.wav"});
}

// The header's 32-bit fields cannot describe more than 4 GiB of audio.
TEST_F(AudioFiles, WritesPastFourGibibytesFail) {
    struct Case {
        Container container;
        Encoding encoding;
        ChannelLayout layout;
        std::uint64_t start;  // three frames more are allowed, four are not
    };
    // The WAV RIFF field holds data + 36, AIFF's FORM field data + 46, AIFF-C's data + 76. 24-bit
    // stereo (6 bytes a frame) leaves a few bytes below the limit; 24-bit mono reaches it exactly
    // at three frames more; in the others the fourth frame passes it by a single byte.
    const std::uint64_t wav_frames = (0xFFFFFFFFull - 36) / 6;
    const std::uint64_t aiff_frames = (0xFFFFFFFFull - 46) / 6;
    const std::uint64_t aifc_frames = (0xFFFFFFFFull - 76) / 8;
    // The entries built on 0xFFFFFFFF allow exactly three frames from the start. Those built on
    // 0x100000000 divide evenly, so their fourth frame would put the size field at 2^32, one more
    // than 32 bits hold. A check that is off by one in either direction fails a case.
    const Case cases[] = {
        {Container::Wav, pcm(BitDepth::TwentyFour), ChannelLayout::stereo(), wav_frames - 3},
        {Container::Aiff, pcm(BitDepth::TwentyFour), ChannelLayout::stereo(), aiff_frames - 3},
        {Container::Aiff, float32(), ChannelLayout::stereo(), aifc_frames - 3},
        {Container::Wav, pcm(BitDepth::TwentyFour), ChannelLayout::mono(), (0xFFFFFFFFull - 36) / 3 - 3},
        {Container::Wav, pcm(BitDepth::Sixteen), ChannelLayout::stereo(), (0x100000000ull - 36) / 4 - 4},
        {Container::Aiff, pcm(BitDepth::Sixteen), ChannelLayout::mono(), (0x100000000ull - 46) / 2 - 4},
        {Container::Aiff, float32(), ChannelLayout::mono(), (0x100000000ull - 76) / 4 - 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // The third argument sets the frame count a file starts from, so the limit is reached
        // without writing 4 GiB.
        FileWriter writer(dir(), FileCalls::system(), c.start);
        auto file = writer.open("big", format(c.container, c.encoding, c.layout), OnCollision::Overwrite);
        ASSERT_TRUE(file);
        auto& pcm_file = static_cast<PcmFile&>(**file);
        // Eight samples are four stereo frames or eight mono ones; in mono the frame argument
        // picks out the first four.
        const std::vector<float> four(8, 0.1f);
        EXPECT_EQ(pcm_file.write(four, 4).error(), WriteError::other(std::string(kTooLarge)));
        // A refused write is refused whole: it does not store the frames that would have fitted,
        // so the smaller write after it still succeeds.
        EXPECT_EQ(pcm_file.frames(), c.start);
        ASSERT_TRUE(pcm_file.write(four, 3));
        EXPECT_EQ(pcm_file.frames(), c.start + 3);
        EXPECT_FALSE(pcm_file.write(four, 1));
        pcm_file.discard();
    }
    EXPECT_TRUE(names(dir()).empty());
}

TEST_F(AudioFiles, APlantedLinkIsNeverFollowed) {
    const auto victim = dir() / "victim";
    put(victim, "keep me");
    const auto folder = dir() / "out";
    fs::create_directories(folder);
    // Both temporary names are already taken by links to victim. Opening them as they are would
    // write through into that file, so they have to be replaced by fresh files.
    fs::create_symlink(victim, folder / ".mix.wav.part");
    fs::create_symlink(victim, folder / ".velmora-write-probe");
    FileWriter writer(folder);
    ASSERT_TRUE(writer.writable());
    ASSERT_TRUE(deliver(writer, "mix.wav", format(Container::Wav, float32()), {0.5f, 0.5f}));
    EXPECT_EQ(contents(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    // Had the link itself been renamed into place, the delivery would be a link to victim; it must
    // be a file of its own.
    EXPECT_FALSE(fs::is_symlink(folder / "mix.wav"));
    EXPECT_EQ(names(folder), std::set<std::string>{"mix.wav"});
}

TEST_F(AudioFiles, AReadOnlyFolderIsReported) {
    const auto folder = dir() / "locked";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0555);
    // Permission bits do not bind root, hence the helper. The check may run in a forked child,
    // where a failed EXPECT would not reach this process, so it returns a number instead: 1 for
    // writable, 2 for open, 3 for a folder to be made inside the locked one.
    const int failed = velmora::testing::as_unprivileged([&] {
        FileWriter writer(folder);
        if (label_of(writer.writable()) != "the delivery folder is read-only") return 1;
        const auto opened = writer.open("mix.wav", format(Container::Wav, float32()), OnCollision::Overwrite);
        if (opened || opened.error().label() != "the delivery folder is read-only") return 2;
        if (label_of(FileWriter(folder / "inner").writable()) != "the delivery folder is read-only") return 3;
        return 0;
    });
    // 100 or 101 here would come from the helper itself, not from the three checks.
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(names(folder).empty());
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace velmora
