#pragma once
// A frame handed out by the FFmpeg host domain: the domain's reservation, held for the
// allocation's lifetime, and one FFmpeg video frame that the allocation owns.

#include <memory>

#include "kestrel/kestrel-interfaces/iunknown.hpp"

struct AVFrame;

namespace kestrel {

class FfmpegHostFrameAllocation {
public:
    // Takes ownership of `frame`.
    FfmpegHostFrameAllocation(std::shared_ptr<IUnknown> reservation, AVFrame* frame) noexcept;
    // Frees the frame first, then releases the reservation.
    ~FfmpegHostFrameAllocation();

    FfmpegHostFrameAllocation(FfmpegHostFrameAllocation&& other) noexcept;
    FfmpegHostFrameAllocation& operator=(FfmpegHostFrameAllocation&& other) noexcept;
    FfmpegHostFrameAllocation(const FfmpegHostFrameAllocation&) = delete;
    FfmpegHostFrameAllocation& operator=(const FfmpegHostFrameAllocation&) = delete;

    AVFrame* frame() const noexcept { return frame_; }
    // Hands the frame over to the caller, who frees it from now on; the reservation stays.
    AVFrame* release_frame() noexcept {
        AVFrame* out = frame_;
        frame_ = nullptr;
        return out;
    }
    const std::shared_ptr<IUnknown>& reservation() const noexcept { return reservation_; }

    // Zeroes the frame's pixel planes: plane 0 over the frame height, planes 1 and 2 over the
    // chroma height (the height shifted down by the format's vertical chroma shift, rounded up;
    // the full height for a format FFmpeg does not describe), further planes over the full height.
    // Rows are cleared one by one along the plane's line size, so a negative line size (a
    // bottom-up plane) clears the same rows.
    void clear();

private:
    void release() noexcept;

    std::shared_ptr<IUnknown> reservation_;
    AVFrame* frame_ = nullptr;
};

}  // namespace kestrel
