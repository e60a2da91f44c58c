/*
 * Converts interleaved float samples to 16-bit, 24-bit or float PCM and streams them into a WAV or
 * AIFF file. FileWriter::open makes a part file and appends a header for zero frames;
 * PcmFile::write then converts blocks and appends them through a buffer, counting frames.
 * PcmFile::finish flushes, rewinds, writes the header again with the real count and publishes the
 * file under its final name. The header for a given SampleSpec has the same length whatever the
 * frame count, which is what lets the second one overlay the first. A PcmFile dropped before a
 * successful finish discards its part file.
 */
#include "media/audio_files.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/numbers.hpp"
#include "model/delivery/export_artifact.hpp"

namespace velmora {

namespace {

using delivery::Dither;

static_assert(std::endian::native == std::endian::little, "samples are stored from little-endian words");

constexpr std::size_t kBufferSize = 8192;
// The size fields in both headers are 32 bits wide, so this is the largest value one can hold.
constexpr std::uint64_t kLargest = 0xFFFFFFFFu;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;
constexpr std::uint64_t kMix = 0xBF58476D1CE4E5B9u;

// Pushes the low `bytes` bytes of value, least significant first; higher bits are dropped. `bytes`
// must be at most 4, as a shift by 32 or more is undefined for a 32-bit value.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Data bytes in the header's 32-bit arithmetic: the frame count's low 32 bits
// times the block alignment.
std::uint32_t data_bytes(const SampleSpec& spec, std::uint64_t frames) {
    return static_cast<std::uint32_t>(frames) * spec.block_align();
}

// The largest size field of the headers, or the frame count itself in AIFF.
std::uint64_t largest_field(const SampleSpec& spec, std::uint64_t frames) {
    // Both steps saturate, so a huge frame count stays above kLargest instead of wrapping to a
    // small number that would pass the check in PcmFile::write. The constants are the header
    // length less the 8 bytes of the outer chunk's tag and size: 44 - 8 = 36, 54 - 8 = 46 and 84 -
    // 8 = 76.
    const std::uint64_t data = num::saturating_mul<std::uint64_t>(frames, spec.block_align());
    if (spec.container == Container::Wav) return num::saturating_add<std::uint64_t>(data, 36);
    const std::uint64_t form = num::saturating_add<std::uint64_t>(data, spec.is_float ? 76 : 46);
    // The frame count exceeds the byte count only when the block alignment is 0, that is with no
    // channels.
    return std::max(form, frames);
}

// Keeps the top 24 bits of the mixed key, which a float holds exactly, and divides by 2^24, so the
// result lies in [0, 1).
float unit(std::uint64_t k) {
    const std::uint64_t mixed = (k ^ (k >> 30)) * kMix;
    return static_cast<float>(mixed >> 40) / 16777216.0f;
}

// The compile-time twin of Dither: as a template argument it lets the sample loop run without
// testing the dither for every sample.
enum class Shape { None, Tpdf, Shaped };

// Shaped dither feeds back the dither of the same channel's previous sample, `channels` interleaved
// samples back: the previous interleaved sample belongs to another channel, whose dither is
// independent of this channel's own, and would leave each channel's noise white.
template <Shape S>
float dithered(float x, std::uint64_t i, std::uint64_t channels) {
    if constexpr (S == Shape::None) {
        return x;
    } else if constexpr (S == Shape::Tpdf) {
        return x + dither_at(i);
    } else {
        // In the first frame i is less than channels and the subtraction wraps modulo 2^64.
        // dither_at is defined for such an index too, so the first frame gets a fixed, repeatable
        // predecessor.
        return (x + dither_at(i)) + (dither_at(i - channels) * -0.5f);
    }
}

using FloatLanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));

FloatLanes splat(float v) { return FloatLanes{v, v, v, v}; }
IntLanes splat(std::int32_t v) { return IntLanes{v, v, v, v}; }

// Rounds halves away from zero and clamps to [-top - 1, top]; NaN gives 0; four
// samples at once, each lane exactly as one sample alone. Values beyond 2^24 are
// whole already and clamp anyway, so they are held there first; below it the
// truncation and its remainder are exact.
IntLanes to_integers(FloatLanes x, std::int32_t top) {
    // NaN is the one value that differs from itself. It has to go before the conversion below, as
    // do values outside the int32 range, because converting those to an integer has no defined
    // result.
    x = x == x ? x : splat(0.0f);
    x = x < splat(-16777216.0f) ? splat(-16777216.0f) : x;
    x = x > splat(16777216.0f) ? splat(16777216.0f) : x;
    IntLanes t = __builtin_convertvector(x, IntLanes);
    // The conversion truncates toward zero, so the remainder carries the sign of x. For 2.5, t is
    // 2 and the rest 0.5, giving 3; for -2.5, t is -2 and the rest -0.5, giving -3.
    const FloatLanes rest = x - __builtin_convertvector(t, FloatLanes);
    // A true comparison is -1 in its lane.
    t = t - (rest >= splat(0.5f)) + (rest <= splat(-0.5f));
    // Full scale with dither can pass the top: 32767 + 0.9 rounds to 32768 and is held at 32767.
    // The lower bound is one step further out, -32768 for 16 bits.
    t = t > splat(top) ? splat(top) : t;
    return t < splat(-top - 1) ? splat(-top - 1) : t;
}

// Converts `in` into `out`, which has 4 bytes of room past the samples' own.
template <int Bytes, bool BigEndian, Shape S>
void convert(std::span<const float> in, std::uint8_t* out, std::uint64_t first, std::uint64_t channels) {
    constexpr float scale = Bytes == 2 ? 32767.0f : 8388607.0f;
    constexpr auto top = static_cast<std::int32_t>(scale);
    std::uint64_t i = first;
    for (std::size_t k = 0; k < in.size(); k += 4) {
        FloatLanes x{};
        const std::size_t lanes = std::min<std::size_t>(4, in.size() - k);
        // A full group without dither is loaded in one copy. Other groups are filled lane by lane;
        // in a short last group the unused lanes stay zero and are not written out.
        if (S == Shape::None && lanes == 4) {
            std::memcpy(&x, in.data() + k, sizeof x);
            x = x * splat(scale);
        } else {
            // The sample is scaled before the dither is added because dither_at counts in least
            // significant steps of the target depth.
            for (std::size_t l = 0; l < lanes; ++l) x[l] = dithered<S>(in[k + l] * scale, i + l, channels);
        }
        i += lanes;
        const IntLanes v = to_integers(x, top);
        for (std::size_t l = 0; l < lanes; ++l) {
            auto word = static_cast<std::uint32_t>(v[l]);
            // Moves the sample's bytes to the top of the word and then reverses it, so that they
            // come first in memory. For 16 bits, 0x1234 becomes 0x12340000, then 0x00003412,
            // stored as 12 34 00 00.
            if constexpr (BigEndian) word = std::byteswap(word << (32 - 8 * Bytes));
            // Stores a whole word but advances by the sample's own size, so the next store
            // overwrites the surplus bytes. After the last sample they land in the spare room the
            // caller provides.
            std::memcpy(out, &word, 4);
            out += Bytes;
        }
    }
}

template <int Bytes, bool BigEndian>
void convert_shaped(Dither dither, std::span<const float> in, std::uint8_t* out, std::uint64_t first,
                    std::uint64_t channels) {
    switch (dither) {
        case Dither::None: return convert<Bytes, BigEndian, Shape::None>(in, out, first, channels);
        case Dither::Tpdf: return convert<Bytes, BigEndian, Shape::Tpdf>(in, out, first, channels);
        case Dither::TpdfShaped: return convert<Bytes, BigEndian, Shape::Shaped>(in, out, first, channels);
    }
}

// Copies the bit patterns, reversed for big-endian output. There is no scaling, clamping or NaN
// handling, so values beyond full scale survive.
void convert_float(std::span<const float> in, std::uint8_t* out, bool big_endian) {
    if (!big_endian) {
        std::memcpy(out, in.data(), in.size_bytes());
        return;
    }
    for (const float sample : in) {
        const std::uint32_t v = std::byteswap(std::bit_cast<std::uint32_t>(sample));
        std::memcpy(out, &v, 4);
        out += 4;
    }
}

}  // namespace

SampleSpec SampleSpec::of(const delivery::ExportFormat& format) {
    SampleSpec spec;
    const auto& e = format.encoding;
    spec.container = format.container;
    // The header field for channels has 16 bits, so larger counts are held at 65535.
    spec.channels = static_cast<std::uint16_t>(std::min<std::size_t>(format.channels(), 0xFFFF));
    const std::uint32_t hz = format.rate.kind == delivery::RateChoice::Convert ? format.rate.hz : 0;
    spec.rate = std::max<std::uint32_t>(hz, 1);
    spec.is_float = e.kind == delivery::Encoding::PcmFloat32;
    spec.bits = spec.is_float ? 32 : e.depth == delivery::BitDepth::Sixteen ? 16 : 24;
    spec.dither = e.kind == delivery::Encoding::PcmInt ? e.dither : Dither::None;
    return spec;
}

std::uint16_t SampleSpec::block_align() const { return static_cast<std::uint16_t>(bits / 8 * channels); }

std::vector<std::uint8_t> wav_header(const SampleSpec& spec, std::uint64_t frames) {
    std::vector<std::uint8_t> h;
    h.reserve(44);
    const std::uint32_t data = data_bytes(spec, frames);
    put_text(h, "RIFF");
    put_le(h, data + 36, 4);
    put_text(h, "WAVEfmt ");
    put_le(h, 16, 4);
    put_le(h, spec.is_float ? 3 : 1, 2);
    put_le(h, spec.channels, 2);
    put_le(h, spec.rate, 4);
    put_le(h, spec.rate * spec.block_align(), 4);
    put_le(h, spec.block_align(), 2);
    put_le(h, spec.bits, 2);
    put_text(h, "data");
    put_le(h, data, 4);
    return h;
}

std::vector<std::uint8_t> aiff_header(const SampleSpec& spec, std::uint64_t frames) {
    std::vector<std::uint8_t> h;
    h.reserve(84);
    const std::uint32_t data = data_bytes(spec, frames);
    const auto rate = extended_rate(spec.rate);
    put_text(h, "FORM");
    put_be(h, data + (spec.is_float ? 76 : 46), 4);
    if (spec.is_float) {
        put_text(h, "AIFCFVER");
        put_be(h, 4, 4);
        put_be(h, 0xA2805140u, 4);
    } else {
        put_text(h, "AIFF");
    }
    put_text(h, "COMM");
    // The common fields take 2 + 4 + 2 + 10 = 18 bytes. Float adds the 4-byte type and a 14-byte
    // name (a length byte, 12 characters and a pad byte), giving 36.
    put_be(h, spec.is_float ? 36 : 18, 4);
    put_be(h, spec.channels, 2);
    put_be(h, static_cast<std::uint32_t>(frames), 4);
    put_be(h, spec.bits, 2);
    h.insert(h.end(), rate.begin(), rate.end());
    if (spec.is_float) {
        put_text(h, "fl32");
        // The compression name as a Pascal string, padded to an even length.
        constexpr std::string_view name = "32-bit float";
        h.push_back(static_cast<std::uint8_t>(name.size()));
        put_text(h, name);
        if ((name.size() + 1) % 2 != 0) h.push_back(0);
    }
    put_text(h, "SSND");
    // The chunk size covers the two 4-byte zero fields that follow as well as the samples.
    put_be(h, data + 8, 4);
    put_be(h, 0, 4);
    put_be(h, 0, 4);
    return h;
}

std::array<std::uint8_t, 10> extended_rate(std::uint32_t rate) {
    std::array<std::uint8_t, 10> out{};
    // Zero has no highest set bit, so the width less one below would wrap.
    if (rate == 0) return out;
    // e is the position of the highest set bit. For 48000 (0xBB80) e is 15, the exponent 16398
    // (0x400E), and the mantissa is shifted left by 48 so that its top bit is set: 40 0E BB 80,
    // then six zero bytes.
    const unsigned e = static_cast<unsigned>(std::bit_width(rate)) - 1;
    const unsigned exponent = e + 16383;
    const std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << (63 - e);
    out[0] = static_cast<std::uint8_t>(exponent >> 8);
    out[1] = static_cast<std::uint8_t>(exponent);
    for (std::size_t i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(mantissa >> (8 * (7 - i)));
    return out;
}

float dither_at(std::uint64_t i) {
    // The sum of two uniform values in [-0.5, 0.5) has a triangular distribution. It depends on
    // the index alone, so the same samples get the same dither however they are split into writes.
    return (unit(2 * i * kGolden) - 0.5f) + (unit((2 * i + 1) * kGolden) - 0.5f);
}

PcmFile::PcmFile(PartFile part, SampleSpec spec, delivery::OnCollision rule, std::uint64_t frames)
    : part_(std::move(part)), spec_(spec), rule_(rule), frames_(frames) {
    buffer_.reserve(kBufferSize);
}

PcmFile::~PcmFile() {
    if (!finished_) part_.discard();
}

std::error_code PcmFile::flush() {
    const auto error = part_.write_all(buffer_);
    // Cleared even when the write failed, so the same bytes are not sent again by a later flush.
    buffer_.clear();
    return error;
}

std::error_code PcmFile::append(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kBufferSize - buffer_.size()) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    // Held bytes must go out before the new ones to keep the file in order. With 8000 bytes held
    // and 500 arriving, the 8000 are written and the 500 kept; a block of 8192 or more skips the
    // buffer.
    if (auto error = flush()) return error;
    if (bytes.size() >= kBufferSize) return part_.write_all(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, WriteError> PcmFile::write(std::span<const float> samples, std::size_t frames) {
    const std::uint64_t channels = std::max<std::uint16_t>(spec_.channels, 1);
    // Takes the smaller of what the span holds and what `frames` asks for, so a short span is not
    // read past its end.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(samples.size(), num::saturating_mul<std::uint64_t>(frames, spec_.channels)));
    const std::uint64_t after = num::saturating_add<std::uint64_t>(frames_, n / channels);
    // Checked before anything is converted or written. For stereo 24-bit WAV (6 bytes a frame) the
    // last accepted total is 715827876 frames: 4294967256 data bytes plus 36 still fit, one frame
    // more does not.
    if (largest_field(spec_, after) > kLargest)
        return std::unexpected(WriteError::other(std::string(kTooLarge)));

    const auto in = samples.first(n);
    // The index continues from the frames already written, so dither runs on across writes: after
    // 1000 stereo frames the next sample is number 2000.
    const std::uint64_t first = num::saturating_mul<std::uint64_t>(frames_, channels);
    const bool big = spec_.container == Container::Aiff;
    bytes_.resize(n * (spec_.bits / 8) + 4);
    if (spec_.is_float) {
        convert_float(in, bytes_.data(), big);
    } else if (spec_.bits == 16) {
        big ? convert_shaped<2, true>(spec_.dither, in, bytes_.data(), first, channels)
            : convert_shaped<2, false>(spec_.dither, in, bytes_.data(), first, channels);
    } else {
        big ? convert_shaped<3, true>(spec_.dither, in, bytes_.data(), first, channels)
            : convert_shaped<3, false>(spec_.dither, in, bytes_.data(), first, channels);
    }
    if (const auto error = append(std::span(bytes_).first(n * (spec_.bits / 8))))
        return std::unexpected(from_io(error));
    // Advanced only after the append succeeded, so a failed write leaves the count as it was.
    frames_ = after;
    return {};
}

std::expected<FileName, WriteError> PcmFile::finish() {
    const auto header =
        spec_.container == Container::Wav ? wav_header(spec_, frames_) : aiff_header(spec_, frames_);
    // The flush must precede the rewind, or the samples still held would be written at the start
    // of the file. The header then goes straight to the part file, not through the buffer.
    std::error_code error = flush();
    if (!error) error = part_.rewind();
    if (!error) error = part_.write_all(header);
    if (error) {
        part_.discard();
        return std::unexpected(from_io(error));
    }
    // When publishing fails, finished_ stays false and the destructor discards the part file.
    auto published = part_.publish(rule_);
    if (published) {
        finished_ = true;
        // Built from the name that publish returned, so a later discard removes the file that this
        // delivery made.
        published_ = part_.folder() / published->text();
    }
    return published;
}

void PcmFile::discard() {
    part_.discard();
    std::error_code ignored;
    if (!published_.empty()) std::filesystem::remove(published_, ignored);
    // Forgotten after removal, so a second discard does not delete a file that has since taken the
    // same name.
    published_.clear();
}

std::expected<std::unique_ptr<delivery::OpenFile>, WriteError> FileWriter::open(
    std::string_view name, const delivery::ExportFormat& format, delivery::OnCollision on_collision) const {
    // The container and the name are checked before the disk is touched, so a refused request
    // makes neither folder nor part file.
    if (format.container != Container::Wav && format.container != Container::Aiff)
        return std::unexpected(WriteError::unsupported(format.container));
    auto file_name = FileName::create(name);
    if (!file_name) return std::unexpected(WriteError::other(std::string(kBadName)));
    if (auto made = make_folder(folder_); !made) return std::unexpected(made.error());
    auto part = PartFile::create(folder_, *file_name, calls_);
    if (!part) return std::unexpected(from_io(part.error()));

    const auto spec = SampleSpec::of(format);
    auto file = std::make_unique<PcmFile>(std::move(*part), spec, on_collision, first_frames_);
    const auto header = spec.container == Container::Wav ? wav_header(spec, 0) : aiff_header(spec, 0);
    // Appended directly rather than through write, so the header does not count as frames. On
    // failure the PcmFile is dropped here and its destructor discards the part file.
    if (const auto error = file->append(header)) return std::unexpected(from_io(error));
    return file;
}

std::vector<Container> FileWriter::containers() const { return {Container::Wav, Container::Aiff}; }

bool FileWriter::exists(std::string_view name) const { return exists_in(folder_, name); }

std::expected<void, WriteError> FileWriter::writable() const {
    return probe_writable(folder_, ".velmora-write-probe");
}

}  // namespace velmora
