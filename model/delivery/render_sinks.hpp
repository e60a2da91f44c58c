// The sinks a delivery render feeds: one file being written (with a gain), a
// frame counter in front of another sink, and a pair fed the same blocks.
//
// WritingSink::accept    at a gain of exactly 1 the block goes to the file as it
//                        is; otherwise each sample x gain, through a scratch list
//                        kept from block to block. A write error is kept (the
//                        latest) and the answer is false.
// CountingSink::accept   adds the block's frames to the counter (relaxed), then
//                        answers what the inner sink answers.
// SinkPair::accept       the first sink, then always the second; true only when
//                        both are.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/delivery/audio_writer.hpp"
#include "model/delivery/render.hpp"

namespace velmora::delivery {

class WritingSink final : public RenderSink {
public:
    WritingSink(OpenFile& into, float linear_gain) : file(into), gain(linear_gain) {}
    bool accept(std::span<const float> samples, std::size_t frames) override;

    OpenFile& file;
    float gain = 1.0f;
    std::vector<float> scratch;
    std::optional<WriteError> error;
};

class CountingSink final : public RenderSink {
public:
    CountingSink(RenderSink& forward_to, std::atomic<std::uint64_t>& frames)
        : inner(forward_to), counter(frames) {}
    bool accept(std::span<const float> samples, std::size_t frames) override {
        counter.fetch_add(frames, std::memory_order_relaxed);
        return inner.accept(samples, frames);
    }

    RenderSink& inner;
    std::atomic<std::uint64_t>& counter;
};

class SinkPair final : public RenderSink {
public:
    SinkPair(RenderSink& a, RenderSink& b) : first(a), second(b) {}
    bool accept(std::span<const float> samples, std::size_t frames) override {
        const bool a = first.accept(samples, frames);
        const bool b = second.accept(samples, frames);
        return a && b;
    }

    RenderSink& first;
    RenderSink& second;
};

}  // namespace velmora::delivery
