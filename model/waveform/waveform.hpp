// How a clip's drawn waveform is cut: the level of detail chosen from the view's
// zoom and the immutable fixed-size tiles of bin summaries shared by caches and views.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace velmora::waveform {

// At level L one bin summarises 2^L samples; one tile covers 1024 × 2^L samples.
struct WaveformLod {
    std::uint8_t value = 0;

    // The coarsest level whose bins are no wider than one pixel of a view that
    // spans `span` samples across `width` pixels; 0 for an empty span or a width
    // that is at most one pixel or not finite.
    static WaveformLod for_view(std::uint64_t span, float width) noexcept;

    friend auto operator<=>(const WaveformLod&, const WaveformLod&) = default;
};

// The summary of one bin's samples.
struct WaveformBin {
    float min = 0.0f;
    float max = 0.0f;
    float rms = 0.0f;
    bool clipped = false;  // max at least 1.0 or min at most -1.0

    // A bin of the given extremes and level, its clipped flag set from them.
    static WaveformBin of(float min, float max, float rms) noexcept {
        return {min, max, rms, max >= 1.0f || min <= -1.0f};
    }

    friend bool operator==(const WaveformBin&, const WaveformBin&) = default;
};

// One tile of a clip's waveform: exactly kBins bins in time order, starting at
// sample `start`. Made once, never changed, shared by reference count.
class WaveformTile {
public:
    static constexpr std::size_t kBins = 1024;

    // A tile when `bins` holds exactly kBins bins, else null (the bins are dropped).
    static std::shared_ptr<const WaveformTile> create(WaveformLod level, std::uint64_t start,
                                                      std::vector<WaveformBin> bins);

    std::span<const WaveformBin> bins() const noexcept;
    std::uint64_t start() const noexcept { return start_; }
    WaveformLod level() const noexcept { return level_; }

private:
    WaveformTile(WaveformLod level, std::uint64_t start, std::vector<WaveformBin> bins)
        : bins_(std::move(bins)), start_(start), level_(level) {}

    std::vector<WaveformBin> bins_;
    std::uint64_t start_ = 0;
    WaveformLod level_;
};

}  // namespace velmora::waveform
