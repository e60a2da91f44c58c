// The delivered audio writer: WAV and AIFF files written into one delivery
// folder, streamed through an 8192-byte buffer and finished by patching the
// header, syncing and renaming (media/part_file.hpp).
//
// SampleSpec::of(format)     16 or 24 bits with the encoding's dither for integer
//                            PCM, 16 or 24 bits without dither for FLAC depths,
//                            32-bit float without dither; the explicit rate, at least 1.
// wav_header(spec, frames)   44 bytes, little-endian; format tag 1, or 3 for float.
// aiff_header(spec, frames)  54 bytes, big-endian, form "AIFF"; for float the
//                            84-byte AIFF-C form ("AIFC", "FVER", a "COMM" chunk
//                            naming "fl32" "32-bit float", "SSND").
// extended_rate(rate)        the 80-bit extended form of a rate; 0 gives ten zeros.
// dither_at(i)               the triangular dither of interleaved sample i, in
//                            least significant steps, from -1 to 1: two SplitMix64
//                            mixes of the keys 2i x G and (2i + 1) x G.
//
// PcmFile::write converts in single precision: scale by 32767 or 8388607, dither
// ("tpdf": + d(i); "tpdf_shaped": + d(i) - d(i - c) / 2, c the channel count, so
// each channel's dither is shaped by its own previous one), round halves away from
// zero, clamp, NaN to 0. Float samples are copied as they are. A write that would
// take a header size field or the frame count past 2^32 - 1 fails with "a WAV or
// AIFF file can't hold more than 4 GiB" and writes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "media/part_file.hpp"
#include "model/delivery/audio_writer.hpp"

namespace velmora {

namespace delivery {
enum class Dither : std::uint8_t;
}

struct SampleSpec {
    std::uint32_t rate = 1;
    std::uint16_t channels = 2;
    std::uint16_t bits = 24;  // 16, 24 or 32
    Container container{};
    delivery::Dither dither{};
    bool is_float = false;

    static SampleSpec of(const delivery::ExportFormat& format);
    // (bits / 8) x channels.
    std::uint16_t block_align() const;
};

std::vector<std::uint8_t> wav_header(const SampleSpec& spec, std::uint64_t frames);
std::vector<std::uint8_t> aiff_header(const SampleSpec& spec, std::uint64_t frames);
std::array<std::uint8_t, 10> extended_rate(std::uint32_t rate);
float dither_at(std::uint64_t i);

inline constexpr std::string_view kTooLarge = "a WAV or AIFF file can't hold more than 4 GiB";
inline constexpr std::string_view kBadName = "a delivery needs a name and it can't be a path";

class PcmFile final : public delivery::OpenFile {
public:
    PcmFile(PartFile part, SampleSpec spec, delivery::OnCollision rule, std::uint64_t frames);
    ~PcmFile() override;

    std::expected<void, WriteError> write(std::span<const float> samples, std::size_t frames) override;
    std::expected<FileName, WriteError> finish() override;
    void discard() override;

    const SampleSpec& spec() const { return spec_; }
    std::uint64_t frames() const { return frames_; }

    // Appends through the write buffer: copied while it fits, else written through.
    std::error_code append(std::span<const std::uint8_t> bytes);

private:
    std::error_code flush();

    PartFile part_;
    SampleSpec spec_;
    delivery::OnCollision rule_;
    std::uint64_t frames_ = 0;
    std::vector<std::uint8_t> buffer_;  // 8192 bytes of room
    std::vector<std::uint8_t> bytes_;   // one write's converted samples
    bool finished_ = false;
    std::filesystem::path published_;  // the finished file, until a discard removes it
};

class FileWriter final : public delivery::AudioWriter {
public:
    // `first_frames` is the frame count a new file starts from (0; tests start near the size limit).
    explicit FileWriter(std::filesystem::path folder, FileCalls calls = FileCalls::system(),
                        std::uint64_t first_frames = 0)
        : folder_(std::move(folder)), calls_(calls), first_frames_(first_frames) {}

    const std::filesystem::path& folder() const { return folder_; }

    std::expected<std::unique_ptr<delivery::OpenFile>, WriteError> open(
        std::string_view name, const delivery::ExportFormat& format,
        delivery::OnCollision on_collision) const override;
    // "wav", then "aiff".
    std::vector<Container> containers() const override;
    bool exists(std::string_view name) const override;
    // Makes the folder and the probe ".velmora-write-probe" afresh, then removes it.
    std::expected<void, WriteError> writable() const override;

private:
    std::filesystem::path folder_;
    FileCalls calls_;
    std::uint64_t first_frames_ = 0;
};

}  // namespace velmora
