/*
 * Pairs one FFmpeg frame with the reservation that accounts for it, and moves, frees or zeroes the
 * frame. Destruction and move assignment both go through release(), which accepts an allocation
 * whose frame was moved out or handed over. Clearing relies on the frame's own plane pointers,
 * line sizes and format, so the caller passes no geometry.
 */
#include "kestrel/kestrel-interfaces/ffmpeg_host_frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace kestrel {

FfmpegHostFrameAllocation::FfmpegHostFrameAllocation(std::shared_ptr<IUnknown> reservation,
                                                     AVFrame* frame) noexcept
    : reservation_(std::move(reservation)), frame_(frame) {}

FfmpegHostFrameAllocation::~FfmpegHostFrameAllocation() { release(); }

FfmpegHostFrameAllocation::FfmpegHostFrameAllocation(FfmpegHostFrameAllocation&& other) noexcept
    : reservation_(std::move(other.reservation_)), frame_(std::exchange(other.frame_, nullptr)) {}

FfmpegHostFrameAllocation& FfmpegHostFrameAllocation::operator=(FfmpegHostFrameAllocation&& other) noexcept {
    if (this != &other) {
        // The old frame has to be freed before its pointer is overwritten, or it would leak.
        release();
        reservation_ = std::move(other.reservation_);
        frame_ = std::exchange(other.frame_, nullptr);
    }
    return *this;
}

void FfmpegHostFrameAllocation::release() noexcept {
    // av_frame_free also nulls the pointer it is given, so a second release() finds nothing to
    // free.
    if (frame_ != nullptr) av_frame_free(&frame_);
    reservation_.reset();
}

void FfmpegHostFrameAllocation::clear() {
    if (frame_ == nullptr || frame_->linesize[0] == 0) return;
    const int height = frame_->height > 0 ? frame_->height : 0;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame_->linesize[plane] != 0; ++plane) {
        int rows = height;
        if ((plane == 1 || plane == 2) && desc != nullptr) {
            const int shift = desc->log2_chroma_h;
            // Rounding up keeps the last chroma row of an odd height: height 5 with shift 1 gives
            // (5 + 2 - 1) >> 1 = 3 rows.
            rows = (height + (1 << shift) - 1) >> shift;
        }
        std::uint8_t* data = frame_->data[plane];
        if (data == nullptr) continue;
        const std::ptrdiff_t stride = frame_->linesize[plane];
        const std::size_t row_bytes = static_cast<std::size_t>(std::abs(frame_->linesize[plane]));
        if (stride > 0) {
            std::memset(data, 0, row_bytes * static_cast<std::size_t>(rows));
        } else {
            // With a negative stride the rows run down in memory: at stride -64, row 2 starts 128
            // bytes before data, so one forward memset would cover the wrong bytes.
            for (int row = 0; row < rows; ++row) std::memset(data + stride * row, 0, row_bytes);
        }
    }
}

}  // namespace kestrel
