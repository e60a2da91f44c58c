// The offline render's sink: what a render hands its interleaved blocks to.
//
// RenderSink::accept(samples, frames)   one block of interleaved 32-bit float
//                                       samples holding `frames` frames; true to go
//                                       on, false to ask the renderer to stop.
#pragma once

#include <cstddef>
#include <span>

namespace velmora::delivery {

class RenderSink {
public:
    virtual ~RenderSink() = default;
    virtual bool accept(std::span<const float> samples, std::size_t frames) = 0;
};

}  // namespace velmora::delivery
