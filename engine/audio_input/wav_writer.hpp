// The WAV files of recorded takes: a RIFF WAVE writer for 16-bit and 24-bit integer and 32-bit
// float samples that writes its sizes when it is finished.
//
// Header: the plain 16-byte "fmt " chunk for 16-bit samples in one or two channels, the
// 40-byte extensible form otherwise. Both sizes read 0 until `finish`; a writer dropped
// unfinished finishes its header (errors ignored) and closes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::engine::audio_input {

struct WavFormat {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 0;
    std::uint8_t bits = 16;  // 16 or 24: integer samples; 32: float samples
};

// The bytes of sample data one file can hold with this header, its 32-bit sizes being the limit.
std::uint64_t wav_data_limit(const WavFormat& format);

class WavWriter {
public:
    // Creates the file exclusively (an existing file is an error), permission bits 0666
    // before the mask, and writes the header. `data_limit`: the data bytes the file may take;
    // 0 means wav_data_limit.
    static std::expected<std::unique_ptr<WavWriter>, std::string> create(const std::filesystem::path& path,
                                                                         const WavFormat& format,
                                                                         std::uint64_t data_limit = 0);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Writes samples clamped to [-1, 1]. A write that would pass the data limit writes nothing
    // and fails with "a WAV file can't hold more than 4 GiB".
    std::expected<void, std::string> write(std::span<const float> samples);
    // Writes the sizes into the header, flushes and closes. Fails also when the data does not
    // end on a whole frame.
    std::expected<void, std::string> finish();

    std::uint64_t data_bytes() const noexcept { return data_bytes_; }

private:
    WavWriter(int fd, const WavFormat& format, std::uint64_t limit, std::size_t header_size);
    std::expected<void, std::string> write_sizes();
    void close_file();

    int fd_ = -1;
    WavFormat format_;
    std::uint64_t limit_ = 0;
    std::size_t header_size_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::vector<unsigned char> bytes_;  // reused conversion buffer
};

}  // namespace velmora::engine::audio_input
