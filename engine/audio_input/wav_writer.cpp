/*
 * Stores float samples in a new WAV file as 16-bit or 24-bit integers or 32-bit floats. create
 * writes a header whose two size fields are zero, and write converts each block, appends it and
 * counts its bytes in data_bytes_. The sizes are patched in at the end, by finish or, for a writer
 * dropped early, by the destructor. An fd_ of -1 marks a closed writer, which refuses further
 * writes.
 */
#include "engine/audio_input/wav_writer.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/os_error.hpp"

namespace velmora::engine::audio_input {
namespace {

constexpr std::uint64_t k_riff_max = 0xFFFFFFFFull;

// Mono or stereo 16-bit audio fits the basic format chunk; other formats get the extensible one.
bool plain_header(const WavFormat& f) { return f.bits == 16 && f.channels <= 2; }

// Must match what header_bytes emits, since wav_data_limit relies on it: 12 bytes of RIFF and
// WAVE, 8 + 16 of format and 8 of data header make 44. The extensible chunk adds 24.
std::size_t header_size(const WavFormat& f) { return plain_header(f) ? 44 : 68; }

std::uint32_t bytes_per_sample(const WavFormat& f) { return (f.bits + 7u) / 8u; }

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

// Lowest byte first, as WAV requires, whatever the machine's byte order.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

void put_tag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::vector<unsigned char> header_bytes(const WavFormat& f) {
    const std::uint32_t block = f.channels * bytes_per_sample(f);
    const bool plain = plain_header(f);
    std::vector<unsigned char> h;
    put_tag(h, "RIFF");
    // Placeholder at offset 4, filled in by write_sizes.
    put32(h, 0);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put32(h, plain ? 16 : 40);
    put16(h, plain ? 1 : 0xFFFE);
    put16(h, f.channels);
    put32(h, f.sample_rate);
    put32(h, f.sample_rate * block);
    put16(h, static_cast<std::uint16_t>(block));
    put16(h, static_cast<std::uint16_t>(bytes_per_sample(f) * 8));
    if (!plain) {
        // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
        // subtype.
        put16(h, 22);
        put16(h, f.bits);
        // One speaker bit per channel, so 6 channels give 0x3F. WAV names 18 positions; channels
        // beyond them get no bit.
        const unsigned mask_bits = std::min<unsigned>(f.channels, 18);
        put32(h, (1u << mask_bits) - 1u);
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00aa00389b71}
        put16(h, f.bits == 32 ? 3 : 1);
        const unsigned char rest[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        h.insert(h.end(), std::begin(rest), std::end(rest));
    }
    put_tag(h, "data");
    // The data size has to remain the header's last four bytes, because write_sizes patches it at
    // header_size_ - 4.
    put32(h, 0);
    return h;
}

// Carries on after short writes and interrupted calls. On false, errno holds the cause and part of
// the data may already be in the file.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// pwrite leaves the file position alone, so patching the header does not disturb where samples are
// appended.
bool pwrite32(int fd, std::uint32_t value, off_t at) {
    std::vector<unsigned char> b;
    put32(b, value);
    return ::pwrite(fd, b.data(), b.size(), at) == 4;
}

}  // namespace

// The RIFF size counts everything after the first 8 bytes, so the rest of the header uses up part
// of it: 4294967295 - 36 = 4294967259 data bytes for a 44-byte header.
std::uint64_t wav_data_limit(const WavFormat& format) { return k_riff_max - (header_size(format) - 8); }

WavWriter::WavWriter(int fd, const WavFormat& format, std::uint64_t limit, std::size_t header_size)
    : fd_(fd), format_(format), limit_(limit), header_size_(header_size) {}

std::expected<std::unique_ptr<WavWriter>, std::string> WavWriter::create(const std::filesystem::path& path,
                                                                         const WavFormat& format,
                                                                         std::uint64_t data_limit) {
    if (format.bits != 16 && format.bits != 24 && format.bits != 32)
        return std::unexpected(fmt::format("{}-bit samples are not supported", format.bits));
    WavFormat f = format;
    f.channels = std::max<std::uint16_t>(f.channels, 1);
    // O_EXCL makes an existing file an error instead of overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_os_error_text());
    const auto header = header_bytes(f);
    if (!write_all(fd, header.data(), header.size())) {
        // Read before close, which could change errno.
        const auto error = last_os_error_text();
        ::close(fd);
        return std::unexpected(error);
    }
    // Zero means the format's own limit, and a larger request is cut down to it.
    const std::uint64_t limit = data_limit == 0 ? wav_data_limit(f) : std::min(data_limit, wav_data_limit(f));
    return std::unique_ptr<WavWriter>(new WavWriter(fd, f, limit, header.size()));
}

// The sizes are written as they stand, without finish's whole-frame check, and a failure is
// dropped since a destructor can't report it.
WavWriter::~WavWriter() {
    if (fd_ < 0) return;
    (void)write_sizes();
    close_file();
}

void WavWriter::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<void, std::string> WavWriter::write(std::span<const float> samples) {
    if (fd_ < 0) return std::unexpected(std::string("the WAV file is closed"));
    const std::uint32_t width = bytes_per_sample(format_);
    const std::uint64_t size = static_cast<std::uint64_t>(samples.size()) * width;
    // data_bytes_ never exceeds limit_, so the subtraction can't wrap. A block that doesn't fit is
    // refused whole, before anything is written.
    if (size > limit_ - data_bytes_)
        return std::unexpected(std::string("a WAV file can't hold more than 4 GiB"));
    bytes_.clear();
    bytes_.reserve(size);
    for (const float raw : samples) {
        // A NaN has no integer form (converting one is undefined): integer takes store silence.
        const float s = std::clamp(raw, -1.0f, 1.0f);
        // clamp lets a NaN through, so s still carries it into the 32-bit float branch.
        const float whole = std::isnan(s) ? 0.0f : s;
        if (format_.bits == 16) {
            // Scaling by 32767 keeps both ends symmetric: -1.0 becomes -32767, and 0.5 is cut from
            // 16383.5 to 16383.
            put16(bytes_, static_cast<std::uint16_t>(static_cast<std::int16_t>(whole * 32767.0f)));
        } else if (format_.bits == 24) {
            // The low three bytes of the two's complement value are stored: -1.0 gives -8388607,
            // written as 01 00 80.
            const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(whole * 8388607.0f));
            bytes_.push_back(static_cast<unsigned char>(v & 0xFF));
            bytes_.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
            bytes_.push_back(static_cast<unsigned char>((v >> 16) & 0xFF));
        } else {
            put32(bytes_, std::bit_cast<std::uint32_t>(s));
        }
    }
    if (!write_all(fd_, bytes_.data(), bytes_.size())) return std::unexpected(last_os_error_text());
    // Counted only once the whole block is written, so the header sizes leave out the bytes of a
    // failed write.
    data_bytes_ += size;
    return {};
}

std::expected<void, std::string> WavWriter::write_sizes() {
    // The limit set in create keeps both sums within 32 bits. With a 44-byte header, 192000 data
    // bytes give a RIFF size of 192036.
    const auto data = static_cast<std::uint32_t>(data_bytes_);
    const auto riff = static_cast<std::uint32_t>(header_size_ - 8 + data_bytes_);
    if (!pwrite32(fd_, riff, 4) || !pwrite32(fd_, data, static_cast<off_t>(header_size_ - 4)))
        return std::unexpected(last_os_error_text());
    return {};
}

// Closes the file whatever the outcome. Data ending inside a frame, such as 10 bytes of 6-byte
// 24-bit stereo frames, is an error and leaves the header sizes at zero.
std::expected<void, std::string> WavWriter::finish() {
    if (fd_ < 0) return std::unexpected(std::string("the WAV file is closed"));
    const std::uint64_t block = static_cast<std::uint64_t>(format_.channels) * bytes_per_sample(format_);
    auto result = data_bytes_ % block != 0
                      ? std::unexpected(std::string("the data does not end on a whole frame"))
                      : write_sizes();
    // A close failure is reported only if nothing failed earlier, so the first error is the one
    // returned.
    if (::close(fd_) != 0 && result) result = std::unexpected(last_os_error_text());
    // Reset even when close fails, so the destructor neither patches nor closes the descriptor
    // again.
    fd_ = -1;
    return result;
}

}  // namespace velmora::engine::audio_input
