// Take files: headers compared byte for byte, read back with libsndfile, and the writer's refusals.
#include "engine/audio_input/wav_writer.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "base/os_error.hpp"
#include "base/testing/temp_folder.hpp"

namespace velmora::engine::audio_input {
namespace {

// A path that can't be opened gives an empty vector, not an error, so callers check the size
// before they index into the bytes.
std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends the low `bytes` bytes of `v`, least significant first, whatever the host's byte order:
// 48000 is 0xBB80, so four bytes come out as 80 BB 00 00. Higher bytes are dropped.
void le(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// Copies exactly four characters and no terminator, which is why the format chunk's tag is spelled
// with its trailing space.
void tag(std::vector<unsigned char>& out, const char* t) { out.insert(out.end(), t, t + 4); }

// `extensible` is set by hand in each case and not worked out from the depth, so the table itself
// states which formats must get the longer header.
struct HeaderCase {
    const char* what;
    std::uint16_t channels;
    std::uint8_t bits;
    bool extensible;
    int sndfile_format;
};

// The header a reader expects for `frames` frames: RIFF, fmt (plain or extensible), data.
std::vector<unsigned char> expected_header(const HeaderCase& c, std::uint32_t rate, std::uint32_t frames) {
    const std::uint32_t width = c.bits / 8;
    const std::uint32_t data = frames * c.channels * width;
    std::vector<unsigned char> h;
    tag(h, "RIFF");
    // The RIFF size leaves out its own 8 bytes. Plain: 4 for WAVE, 8 + 16 for fmt and 8 for the
    // data chunk's head make 36; extensible has a 40-byte fmt body, hence 60. Five frames of
    // 16-bit stereo are 20 bytes, so the field reads 56 in a 64-byte file.
    le(h, (c.extensible ? 60 : 36) + data, 4);
    tag(h, "WAVE");
    tag(h, "fmt ");
    le(h, c.extensible ? 40 : 16, 4);
    le(h, c.extensible ? 0xFFFE : 1, 2);
    le(h, c.channels, 2);
    le(h, rate, 4);
    // Bytes per second, then bytes per frame: 16-bit stereo at 48000 gives 192000 and 4.
    le(h, rate * c.channels * width, 4);
    le(h, c.channels * width, 2);
    le(h, c.bits, 2);
    if (c.extensible) {
        // The extension is 22 bytes after this length field: 2 for the valid bits, 4 for the
        // channel mask and 16 for the sub-format. With the 16 plain bytes and the field's own 2
        // that makes the 40 declared above.
        le(h, 22, 2);
        le(h, c.bits, 2);
        // One low bit for each channel: 2 channels give 3, and 3 channels give 7.
        le(h, (1u << c.channels) - 1, 4);
        const unsigned char guid[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // Float and integer samples differ only in these first two bytes of the sub-format; the 14
        // bytes after them are the same for both.
        le(h, c.bits == 32 ? 3 : 1, 2);
        h.insert(h.end(), std::begin(guid), std::end(guid));
    }
    tag(h, "data");
    le(h, data, 4);
    return h;
}

TEST(WavWriter, HeadersMatchTheirFormatByteForByteAndReadBack) {
    const HeaderCase cases[] = {
        {"16-bit stereo", 2, 16, false, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"16-bit mono", 1, 16, false, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"24-bit stereo", 2, 24, true, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"32-bit float stereo", 2, 32, true, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {"16-bit, 3 channels", 3, 16, true, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
    };
    velmora::testing::TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.path() / (std::string(c.what) + ".wav");
        auto writer = WavWriter::create(path, {c.channels, 48000, c.bits});
        ASSERT_TRUE(writer) << writer.error();
        std::vector<float> samples;
        // Each channel holds its own constant (-0.25, 0, 0.25), so swapped or shifted channels
        // show up in the read-back.
        for (int frame = 0; frame < 5; ++frame)
            for (int ch = 0; ch < c.channels; ++ch)
                samples.push_back(0.25f * static_cast<float>(ch + 1) - 0.5f);
        ASSERT_TRUE((*writer)->write(samples));
        // Until finished, both sizes read 0.
        auto open = file_bytes(path);
        // The size the RIFF field counts without data, plus the 8 bytes before that count: 60 + 8
        // or 36 + 8. The data size is the header's last four bytes in both layouts.
        const std::size_t header = c.extensible ? 68 : 44;
        ASSERT_GE(open.size(), header);
        EXPECT_EQ(open[4] | open[5] | open[6] | open[7], 0);
        EXPECT_EQ(open[header - 4] | open[header - 3] | open[header - 2] | open[header - 1], 0);
        ASSERT_TRUE((*writer)->finish());

        const auto bytes = file_bytes(path);
        const auto want = expected_header(c, 48000, 5);
        // All the cases have an even number of data bytes (10, 20, 30 or 40), so no padding
        // question arises and the file is just header and samples.
        ASSERT_EQ(bytes.size(), want.size() + 5u * c.channels * c.bits / 8);
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(want.size())),
                  want);

        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, c.sndfile_format);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, 5);
        std::vector<float> back(samples.size());
        EXPECT_EQ(sf_readf_float(file, back.data(), 5), 5);
        sf_close(file);
        // Truncation costs up to one integer step: 0.25 is stored in 16 bits as 8191 and reads
        // back as 8191 / 32768, about 0.00003 low, well inside the tolerance.
        for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(back[i], samples[i], 1e-4) << i;
    }
}

TEST(WavWriter, ClampsAndTruncatesIntegerSamplesAndStoresNaNAsSilence) {
    struct Case {
        std::uint8_t bits;
        float sample;
        std::int32_t stored;
    };
    // The scale is the largest positive value, on both sides of zero, and fractions drop towards
    // zero: 0.5 * 32767 = 16383.5 is stored as 16383, and -2.0 clamps to -1.0 and gives -32767,
    // not -32768.
    const Case cases[] = {
        {16, 1.5f, 32767},
        {16, -2.0f, -32767},
        {16, 0.5f, 16383},
        {16, -0.00001f, 0},
        {24, 1.5f, 8388607},
        {24, -0.5f, -4194303},
        {24, 0.3f, 2516582},  // three different bytes
        {16, std::numeric_limits<float>::quiet_NaN(), 0},
        {24, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    velmora::testing::TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.bits) << " bits, " << c.sample);
        const auto path = dir.path() / "clamp.wav";
        // The cases share one name and `create` refuses a file that exists, so the last case's
        // file must go first.
        std::filesystem::remove(path);
        auto writer = WavWriter::create(path, {1, 48000, c.bits});
        ASSERT_TRUE(writer);
        const float one[] = {c.sample};
        ASSERT_TRUE((*writer)->write(one));
        ASSERT_TRUE((*writer)->finish());
        const auto bytes = file_bytes(path);
        const std::size_t width = c.bits / 8;
        std::int32_t v = 0;
        // The single mono sample is taken from the very end of the file, so any byte written after
        // the samples would shift what is read here.
        for (std::size_t i = 0; i < width; ++i)
            v |= static_cast<std::int32_t>(bytes[bytes.size() - width + i]) << (8 * i);
        // Moves the sample's top bit to bit 31 and back, to extend its sign: the 24-bit 0xC00001
        // becomes -4194303.
        v = (v << (32 - 8 * width)) >> (32 - 8 * width);
        EXPECT_EQ(v, c.stored);
    }
}

TEST(WavWriter, RefusesUnsupportedDepthsAndExistingFilesWithoutTouchingThem) {
    velmora::testing::TempFolder dir;
    for (const int bits : {8, 12, 0, 64}) {
        const auto path = dir.path() / "depth.wav";
        auto writer = WavWriter::create(path, {2, 48000, static_cast<std::uint8_t>(bits)});
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), fmt::format("{}-bit samples are not supported", bits));
        // The depth is checked before the file is made, so the next case can use the same path.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    const auto taken = dir.path() / "taken.wav";
    // The temporary stream closes at the end of the statement, so the 7 bytes are on disk before
    // `create` looks.
    std::ofstream(taken) << "keep me";
    auto again = WavWriter::create(taken, {2, 48000, 16});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), os_error_text(EEXIST));
    EXPECT_EQ(file_bytes(taken).size(), 7u);
}

TEST(WavWriter, AWriteThatWouldPassTheDataLimitFailsAndLeavesAValidFile) {
    velmora::testing::TempFolder dir;
    const auto path = dir.path() / "limit.wav";
    // 16-bit stereo: 4 bytes a frame; room for 10 frames.
    auto writer = WavWriter::create(path, {2, 48000, 16}, 40);
    ASSERT_TRUE(writer);
    const std::vector<float> six(12, 0.25f);
    ASSERT_TRUE((*writer)->write(six));
    // 24 bytes are in and 24 more would make 48, past 40. The block is refused whole: had any
    // frame of it been kept, the four frames below would no longer fit.
    auto refused = (*writer)->write(six);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a WAV file can't hold more than 4 GiB");
    const std::vector<float> four_frames(8, 0.25f);  // exactly the room left
    ASSERT_TRUE((*writer)->write(four_frames));
    EXPECT_FALSE((*writer)->write(std::vector<float>(2, 0.25f)));
    // Destroying the writer must fill in the sizes by itself, as no `finish` was called; otherwise
    // the reader would not find 10 frames.
    writer->reset();  // dropped unfinished: the header is finished
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 10);
    sf_close(file);
    // The RIFF size is a 32-bit field that also counts 36 or 60 header bytes, so the samples get
    // what is left of it.
    EXPECT_EQ(wav_data_limit({2, 48000, 16}), 0xFFFFFFFFull - 36);
    EXPECT_EQ(wav_data_limit({2, 48000, 24}), 0xFFFFFFFFull - 60);
}

// A file is made with the permission bits 0666 less the process's mask; after `finish` the
// writer refuses every call, saying so.
TEST(WavWriter, MakesItsFileWithTheMaskedModeAndRefusesCallsOnceFinished) {
    velmora::testing::TempFolder dir;
    const auto path = dir.path() / "closed.wav";
    // The mask belongs to the whole process, so it is put back right after `create`, ahead of any
    // assertion that could leave the test.
    const ::mode_t mask = ::umask(0022);
    auto writer = WavWriter::create(path, {1, 48000, 16});
    ::umask(mask);
    ASSERT_TRUE(writer);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::vector<float> two(2, 0.5f);
    ASSERT_TRUE((*writer)->write(two));
    ASSERT_TRUE((*writer)->finish());
    // Both calls run while the list is built, before the first check, and neither may change the
    // file.
    for (const auto& refused : {(*writer)->write(two), (*writer)->finish()}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the WAV file is closed");
    }
    writer->reset();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 2);
    sf_close(file);
}

// A write the file system refuses (here the process's file size limit, as a full disk would)
// fails with the system's text and counts nothing; the file still reads as the frames taken
// before it.
TEST(WavWriter, AWriteTheDiskRefusesFailsWithTheSystemsText) {
    velmora::testing::TempFolder dir;
    const auto path = dir.path() / "full.wav";
    auto writer = WavWriter::create(path, {1, 48000, 16});
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(std::vector<float>(100, 0.25f)));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the write returns EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // 44 header bytes, 200 for the 100 frames already written, and 50 spare. Only the soft limit
    // is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 44 + 200 + 50;  // room for 25 more frames
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto refused = (*writer)->write(std::vector<float>(1000, 0.25f));
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and handler are restored before the assertions, since a failing ASSERT returns at once
    // and would leave them set for later tests.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), os_error_text(EFBIG));
    // Part of the refused 2000 bytes may have reached the file, so the sizes must come from the
    // frames counted and not from the file's length.
    ASSERT_TRUE((*writer)->finish());
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 100);
    sf_close(file);
}

}  // namespace
}  // namespace velmora::engine::audio_input
