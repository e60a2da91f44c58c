// The video scaler's pass: one upstream FFmpeg frame scaled with libswscale (bilinear, to 0RGB)
// to the size its scaling mode gives, composited onto the request's black ZRGB canvas, stamped with
// the source's presentation time and wrapped as an engine image that keeps the canvas reservation.
//
// ScalerCache keeps one swscale context between frames, keyed by source size, source format and
// scaled size. A pass takes it out under the cache mutex, scales without the mutex, and puts it
// back (freeing any context another pass stored meanwhile), so a context is used by one pass at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

struct SwsContext;

namespace kestrel {

// Where the scaled picture sits on the canvas: its size and its top-left corner (may be negative).
struct ScaledPlacement {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ScaledPlacement&, const ScaledPlacement&) = default;
};

// The largest scaled side the pass accepts.
inline constexpr std::uint64_t kMaxScaledSide = 16384;

// Fit and Fill scale by the smaller or larger of the two side ratios (double precision, rounded
// half away from zero); Stretch fills the canvas; None keeps the source size, centred. Computed in
// 64 bits: a scaled side above kMaxScaledSide or an offset outside 32 bits is IOError "Failed to
// scale frame: {}".
KestrelResult<ScaledPlacement> place_scaled_picture(std::uint32_t source_width, std::uint32_t source_height,
                                                    std::uint32_t canvas_width, std::uint32_t canvas_height,
                                                    ScalingMode mode);

class ScalerCache {
public:
    struct Entry {
        std::uint32_t source_width = 0;
        std::uint32_t source_height = 0;
        std::uint32_t scaled_width = 0;
        std::uint32_t scaled_height = 0;
        int source_format = -1;  // AVPixelFormat
        SwsContext* context = nullptr;
    };

    ScalerCache() = default;
    ScalerCache(const ScalerCache&) = delete;
    ScalerCache& operator=(const ScalerCache&) = delete;
    ~ScalerCache();

    // Takes the entry out (the cache is empty afterwards) and answers it when its key matches `key`;
    // otherwise frees it and creates a context for `key` (sws_getContext, bilinear, to 0RGB), all
    // under the mutex. Nothing when creation fails (the cache stays empty).
    std::optional<Entry> acquire(const Entry& key);
    // Stores the entry, freeing the context of any entry stored meanwhile.
    void put(Entry entry);
    // Frees the cached context.
    void clear();
    bool holds_context() const;
    // Contexts created over the cache's life (each miss makes one).
    std::uint64_t contexts_created() const;

private:
    mutable std::mutex mutex_;
    std::optional<Entry> entry_;  // guarded by mutex_
    std::uint64_t created_ = 0;   // guarded by mutex_
};

// The canvas a pass draws on: the request's black ZRGB frame of the target size and its reservation.
struct ScalerCanvas {
    AvFramePtr frame;
    std::shared_ptr<IUnknown> reservation;
};

// The pass. `image` is the upstream image; its storage must be an FFmpeg video frame, else
// InvalidArgument "FfmpegVideoScaler: upstream image has no ffmpeg video frame". Context creation
// failure is IOError "Failed to create scaling context: {}", a scale failure IOError "Failed to
// scale frame: {}". On failure the canvas is freed with the pass's copy of it.
KestrelResult<std::shared_ptr<IHostImage>> scale_to_image(const std::shared_ptr<IHostImage>& image,
                                                          std::uint32_t source_width,
                                                          std::uint32_t source_height, ScalerCanvas canvas,
                                                          ScalingMode mode, ScalerCache& cache);

}  // namespace kestrel
