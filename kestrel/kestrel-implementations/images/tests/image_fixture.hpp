// What the image tests share: a fixture that checks every test gives back the host memory and
// FFmpeg domain figures it took, frames made by FFmpeg's own allocator, and the visible bytes of
// an image's lines written and read in plane and line order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::test {

class ImageTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::uint64_t ledger_used_ = 0;
    std::uint64_t ffmpeg_used_ = 0;
    std::uint64_t ffmpeg_reservations_ = 0;
    std::uint64_t heap_buffers_ = 0;
};

// A frame of FFmpeg's own allocation (av_frame_get_buffer with `align`), its pixels zeroed.
FfmpegFrameHandle allocate_frame(int width, int height, int ffmpeg_format, int align = 32);

// Every visible byte of every line, in plane and line order.
std::vector<std::uint8_t> visible_bytes(const IHostImage& image);
// Writes seed, seed + 1, ... into the visible bytes, in the order visible_bytes reads them.
void fill_visible(IHostImage& image, std::uint8_t seed);

}  // namespace kestrel::test
