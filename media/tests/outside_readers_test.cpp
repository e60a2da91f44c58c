// Written files read back by libsndfile and by `sox --i`, for every container,
// depth, layout and rate the writer produces.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "base/testing/temp_folder.hpp"
#include "media/audio_files.hpp"
#include "model/delivery/export_artifact.hpp"

namespace velmora {
namespace {

using delivery::BitDepth;
using delivery::Dither;
using delivery::Encoding;
using delivery::ExportFormat;
using delivery::OnCollision;
using routing::ChannelLayout;

// A frame holds one sample for each channel, so a stereo buffer is 2000 floats long. The readers
// are expected to report 1000 whatever the layout.
constexpr std::size_t kOutsideReadersFrames = 1000;

struct Combination {
    Container container;
    Encoding encoding;
    ChannelLayout layout;
    std::uint32_t rate;

    // The result is used as the file name as well as the failure message. All four varying parts
    // go into it, so a failing assertion shows which file to look at.
    std::string name() const {
        return std::string(container_token(container)) + "-" + encoding.label() + "-" + layout.identifier() +
               "-" + std::to_string(rate) + (container == Container::Wav ? ".wav" : ".aiff");
    }
};

std::vector<Combination> combinations() {
    std::vector<Combination> out;
    // The float entry also carries a depth, TwentyFour, although its samples are 32 bits wide.
    // Code that derives a bit width must therefore look at the kind before the depth.
    const Encoding encodings[] = {Encoding{Encoding::PcmInt, BitDepth::Sixteen, Dither::None},
                                  Encoding{Encoding::PcmInt, BitDepth::TwentyFour, Dither::None},
                                  Encoding{Encoding::PcmFloat32, BitDepth::TwentyFour, Dither::None}};
    // The loops give 2 containers x 3 encodings x 3 layouts x 2 rates = 36 files for each test.
    for (const auto container : {Container::Wav, Container::Aiff})
        for (const auto& encoding : encodings)
            for (const auto& layout :
                 {ChannelLayout::mono(), ChannelLayout::stereo(), ChannelLayout::surround51()})
                for (const std::uint32_t rate : {44100u, 48000u})
                    out.push_back({container, encoding, layout, rate});
    return out;
}

// Samples are interleaved, so i % channels is the channel. Adding it as a phase in radians makes
// the channels differ, and swapped channels then fail the comparison.
std::vector<float> samples(std::size_t channels) {
    std::vector<float> out(kOutsideReadersFrames * channels);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(
            0.9 * std::sin(0.013 * static_cast<double>(i) + static_cast<double>(i % channels)));
    // The sine peaks at 0.9, so the two full-scale values are set by hand to cover the ends of the
    // range.
    out[0] = 1.0f;
    // The remainder keeps the index inside a buffer of one element. In mono this is the second
    // frame, in stereo the second channel of the first frame.
    out[1 % out.size()] = -1.0f;
    return out;
}

// What the writer stores for an undithered integer sample.
std::int32_t expected_integer(float sample, int bits) {
    // Both signs use the positive maximum as scale: at 16 bits 1.0 gives 32767 and -1.0 gives
    // -32767, so -32768 is a clamp limit that -1.0 does not reach. Halves round away from zero:
    // 0.5 gives 16383.5 and then 16384.
    const float scale = bits == 16 ? 32767.0f : 8388607.0f;
    const float x = std::round(sample * scale);
    return static_cast<std::int32_t>(std::clamp(x, -scale - 1.0f, scale));
}

// Returns what the command printed on standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers can judge by the text alone.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
        ::pclose(pipe);
    }
    return out;
}

class OutsideReaders : public ::testing::Test {
protected:
    velmora::testing::TempFolder temp_{"velmora-readers"};
};

TEST_F(OutsideReaders, LibsndfileReadsEveryCombination) {
    FileWriter writer(temp_.path());
    for (const auto& c : combinations()) {
        const auto f =
            ExportFormat{c.container, c.encoding, {delivery::RateChoice::Convert, c.rate}, c.layout};
        const std::size_t channels = f.channels();
        const auto in = samples(channels);
        auto file = writer.open(c.name(), f, OnCollision::Overwrite);
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->write(in, kOutsideReadersFrames));
        ASSERT_TRUE((*file)->finish());

        SF_INFO info{};
        // libsndfile wants the info structure zeroed before a file is opened for reading. With no
        // handle to ask, sf_strerror(nullptr) gives the reason the open failed.
        SNDFILE* sf = sf_open((temp_.path() / c.name()).c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << c.name() << ": " << sf_strerror(nullptr);
        const int major = c.container == Container::Wav ? SF_FORMAT_WAV : SF_FORMAT_AIFF;
        const int bits = c.encoding.kind == Encoding::PcmFloat32 ? 32
                         : c.encoding.depth == BitDepth::Sixteen ? 16
                                                                 : 24;
        const int subtype = bits == 32 ? SF_FORMAT_FLOAT : bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
        // The format word packs container, sample type and byte order together. The two masks pick
        // out the first two, so byte order is not compared.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, major) << c.name();
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, subtype) << c.name();
        EXPECT_EQ(info.channels, static_cast<int>(channels)) << c.name();
        EXPECT_EQ(info.samplerate, static_cast<int>(c.rate)) << c.name();
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(kOutsideReadersFrames)) << c.name();
        if (bits == 32) {
            std::vector<float> back(in.size());
            EXPECT_EQ(sf_readf_float(sf, back.data(), kOutsideReadersFrames),
                      static_cast<sf_count_t>(kOutsideReadersFrames));
            // Float samples must survive bit for bit, so the patterns are compared and no
            // tolerance applies.
            for (std::size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(in[i]))
                    << c.name() << i;
        } else {
            // libsndfile reads integers left-aligned in 32 bits.
            std::vector<int> back(in.size());
            EXPECT_EQ(sf_readf_int(sf, back.data(), kOutsideReadersFrames),
                      static_cast<sf_count_t>(kOutsideReadersFrames));
            // At 16 bits, 32767 comes back as 0x7FFF0000 and the shift by 16 restores it; at 24
            // bits the shift is 8. Shifting a signed int keeps the sign of negative samples.
            for (std::size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(back[i] >> (32 - bits), expected_integer(in[i], bits)) << c.name() << " " << i;
        }
        sf_close(sf);
    }
}

TEST_F(OutsideReaders, SoxDescribesEveryCombination) {
    // The shell prints a path when it finds the program and nothing when it does not, so empty
    // output means skip.
    if (run("command -v sox").empty())
        GTEST_SKIP() << "sox is not installed (scripts/install-deps installs it)";
    FileWriter writer(temp_.path());
    for (const auto& c : combinations()) {
        const auto f =
            ExportFormat{c.container, c.encoding, {delivery::RateChoice::Convert, c.rate}, c.layout};
        const std::size_t channels = f.channels();
        auto file = writer.open(c.name(), f, OnCollision::Overwrite);
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->write(samples(channels), kOutsideReadersFrames));
        ASSERT_TRUE((*file)->finish());

        const auto path = (temp_.path() / c.name()).string();
        const auto ask = [&](const char* option) {
            // Error text is discarded, so a file sox cannot read yields an empty answer and fails
            // the comparisons. The trailing newline is removed first: "48000\n" becomes "48000".
            auto out = run("sox --i " + std::string(option) + " '" + path + "' 2>/dev/null");
            while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
            return out;
        };
        const bool is_float = c.encoding.kind == Encoding::PcmFloat32;
        const int bits = is_float ? 32 : c.encoding.depth == BitDepth::Sixteen ? 16 : 24;
        EXPECT_EQ(ask("-e"), is_float ? "Floating Point PCM" : "Signed Integer PCM") << c.name();
        // sox gives precision in significant bits, not storage width, so 32-bit float is expected
        // as 25.
        EXPECT_EQ(ask("-p"), std::to_string(is_float ? 25 : bits)) << c.name();
        EXPECT_EQ(ask("-c"), std::to_string(channels)) << c.name();
        EXPECT_EQ(ask("-r"), std::to_string(c.rate)) << c.name();
        EXPECT_EQ(ask("-s"), std::to_string(kOutsideReadersFrames)) << c.name();
    }
}

}  // namespace
}  // namespace velmora
