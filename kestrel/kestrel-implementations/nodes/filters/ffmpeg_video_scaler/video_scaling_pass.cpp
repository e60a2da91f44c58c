/*
 * Computes where a source picture lands on a canvas, scales the picture into a temporary 0RGB
 * frame, and copies the visible part onto the caller's canvas frame. scale_to_image drives the
 * work: placement first, because the scaled size is part of the cache key, then a context from
 * ScalerCache, the scale, and the row-by-row composite. The cache's single slot is the only state
 * that outlives a pass. A context taken with acquire belongs to that pass until put returns it, so
 * acquire and put must stay paired on success and failure alike.
 */
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/video_scaling_pass.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "base/numbers.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"

namespace kestrel {

// Relies on joining adjacent string literals, so the argument must itself be a literal, not a
// variable.
#define KESTREL_SCALE_FN(name) "kestrel_implementations::nodes::filters::ffmpeg_video_scaler::" name

namespace {

KestrelError scale_failure(std::string cause) {
    return make_error(ErrorType::IOError, fmt::format("Failed to scale frame: {}", cause),
                      KESTREL_SCALE_FN("scale_to_image"));
}

// The buffer is zero-filled and av_strerror bounds its write to the given size, so the conversion
// to std::string finds a terminator.
std::string ffmpeg_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// Example: 1920x1080 on a 1280x1280 canvas has ratios 0.667 and 1.185. Fit takes the smaller,
// giving 1280x720 at (0, 280); Fill takes the larger, giving 2276x1280 at (-498, 0), with the
// sides cropped later by the composite.
KestrelResult<ScaledPlacement> place_scaled_picture(std::uint32_t source_width, std::uint32_t source_height,
                                                    std::uint32_t canvas_width, std::uint32_t canvas_height,
                                                    ScalingMode mode) {
    std::uint64_t width = source_width;
    std::uint64_t height = source_height;
    switch (mode) {
        case ScalingMode::Fit:
        case ScalingMode::Fill: {
            const double rx = static_cast<double>(canvas_width) / static_cast<double>(source_width);
            const double ry = static_cast<double>(canvas_height) / static_cast<double>(source_height);
            const double s = mode == ScalingMode::Fit ? std::min(rx, ry) : std::max(rx, ry);
            width = velmora::num::round_to_u64(s * static_cast<double>(source_width));
            height = velmora::num::round_to_u64(s * static_cast<double>(source_height));
            break;
        }
        case ScalingMode::Stretch:
            width = canvas_width;
            height = canvas_height;
            break;
        case ScalingMode::None: break;
    }
    // Signed arithmetic is needed because a picture larger than the canvas gives a negative
    // offset. Division truncates toward zero, so a difference of 1 or -1 gives 0 and a difference
    // of -3 gives -1.
    const std::int64_t x = (static_cast<std::int64_t>(canvas_width) - static_cast<std::int64_t>(width)) / 2;
    const std::int64_t y = (static_cast<std::int64_t>(canvas_height) - static_cast<std::int64_t>(height)) / 2;
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // Stretch takes the canvas size at the origin and returns before the size limit is applied.
    if (mode == ScalingMode::Stretch) return ScaledPlacement{canvas_width, canvas_height, 0, 0};
    // Passing this check is what makes the narrowing casts below lossless.
    if (width > kMaxScaledSide || height > kMaxScaledSide || x < kMin || x > kMax || y < kMin || y > kMax) {
        return std::unexpected(scale_failure(fmt::format(
            "a {}x{} source scaled to {}x{} at ({}, {}) on a {}x{} canvas is beyond the {}-pixel limit",
            source_width, source_height, width, height, x, y, canvas_width, canvas_height, kMaxScaledSide)));
    }
    return ScaledPlacement{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                           static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

// ------------------------------------------------------------------ the cache

ScalerCache::~ScalerCache() { clear(); }

// Ownership of the returned context moves to the caller. The key's own context field plays no part
// in the match. Emptying the slot first means a second pass running at the same time finds nothing
// and creates its own context instead of sharing one.
std::optional<ScalerCache::Entry> ScalerCache::acquire(const Entry& key) {
    std::lock_guard lock(mutex_);
    std::optional<Entry> held = std::exchange(entry_, std::nullopt);
    if (held && held->source_width == key.source_width && held->source_height == key.source_height &&
        held->scaled_width == key.scaled_width && held->scaled_height == key.scaled_height &&
        held->source_format == key.source_format)
        return held;
    if (held) sws_freeContext(held->context);
    // libswscale asserts (aborting the process) on a format it has no descriptor for, such as a
    // frame without a format; such a source fails like any other context creation.
    if (key.source_format < 0 || sws_isSupportedInput(static_cast<AVPixelFormat>(key.source_format)) == 0)
        return std::nullopt;
    // Copying the key records the sizes and format the context is built for, which later calls
    // compare against.
    Entry made = key;
    made.context = sws_getContext(static_cast<int>(key.source_width), static_cast<int>(key.source_height),
                                  static_cast<AVPixelFormat>(key.source_format),
                                  static_cast<int>(key.scaled_width), static_cast<int>(key.scaled_height),
                                  AV_PIX_FMT_0RGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (made.context == nullptr) return std::nullopt;
    ++created_;
    return made;
}

// If passes A and B overlap, each holds its own context; when A stores first, B's put replaces and
// frees A's. The old context is freed after the lock is released, keeping the critical section to
// a swap.
void ScalerCache::put(Entry entry) {
    std::optional<Entry> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(entry_, entry);
    }
    if (replaced) sws_freeContext(replaced->context);
}

// Reaches only a context sitting in the slot. One that a pass has taken out is unaffected and can
// be stored again afterwards by put.
void ScalerCache::clear() {
    std::optional<Entry> held;
    {
        std::lock_guard lock(mutex_);
        held = std::exchange(entry_, std::nullopt);
    }
    if (held) sws_freeContext(held->context);
}

// Also false while a pass has the context out, not only before the first one is made.
bool ScalerCache::holds_context() const {
    std::lock_guard lock(mutex_);
    return entry_.has_value();
}

// Counts successful creations, including contexts freed since; a cache hit or a failed creation
// leaves it unchanged.
std::uint64_t ScalerCache::contexts_created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

// ------------------------------------------------------------------ the pass

KestrelResult<std::shared_ptr<IHostImage>> scale_to_image(const std::shared_ptr<IHostImage>& image,
                                                          std::uint32_t source_width,
                                                          std::uint32_t source_height, ScalerCanvas canvas,
                                                          ScalingMode mode, ScalerCache& cache) {
    // The source pointer and the frame reference below point into this local descriptor, so it has
    // to live until the pass is done with them.
    const HostImageDescriptor descriptor = image->get_host_image_descriptor();
    const FfmpegFrameHandle* source = std::get_if<FfmpegFrameHandle>(&descriptor.storage.holder);
    if (source == nullptr || !*source) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          "FfmpegVideoScaler: upstream image has no ffmpeg video frame",
                                          KESTREL_SCALE_FN("scale_to_image")));
    }
    const AVFrame& frame = **source;
    // A plain view of the canvas; canvas.frame keeps ownership until its release near the end.
    AVFrame* target = canvas.frame.get();
    // Negative dimensions become 0 before the cast, which would otherwise turn them into huge
    // unsigned values.
    const auto canvas_width = static_cast<std::uint32_t>(std::max(target->width, 0));
    const auto canvas_height = static_cast<std::uint32_t>(std::max(target->height, 0));
    auto placed = place_scaled_picture(source_width, source_height, canvas_width, canvas_height, mode);
    if (!placed) return std::unexpected(std::move(placed.error()));
    const ScaledPlacement at = *placed;

    std::optional<ScalerCache::Entry> acquired = cache.acquire(
        ScalerCache::Entry{source_width, source_height, at.width, at.height, frame.format, nullptr});
    if (!acquired) {
        return std::unexpected(make_error(
            ErrorType::IOError,
            fmt::format("Failed to create scaling context: {}", ffmpeg_error_text(AVERROR(EINVAL))),
            KESTREL_SCALE_FN("scale_to_image")));
    }
    const ScalerCache::Entry key = *acquired;

    AvFramePtr scaled(av_frame_alloc());
    // From here until put, errors are collected in this string instead of returned, so that no
    // path leaves without giving the context back.
    std::string failure;
    if (!scaled) {
        failure = ffmpeg_error_text(AVERROR(ENOMEM));
    } else if (frame.format != key.source_format || frame.width != static_cast<int>(source_width) ||
               frame.height != static_cast<int>(source_height)) {
        // The context was built for the caller's source size, and sws_scale is told to read that
        // many rows, so a frame of another size is rejected before its planes are read.
        failure = ffmpeg_error_text(AVERROR(EINVAL));
    } else {
        // av_frame_get_buffer derives the plane size from format, width and height, so these three
        // must be set first.
        scaled->format = AV_PIX_FMT_0RGB;
        scaled->width = static_cast<int>(at.width);
        scaled->height = static_cast<int>(at.height);
        if (int rc = av_frame_get_buffer(scaled.get(), 32); rc < 0) {
            failure = ffmpeg_error_text(rc);
        } else {
            const int rows = sws_scale(key.context, frame.data, frame.linesize, 0,
                                       static_cast<int>(source_height), scaled->data, scaled->linesize);
            if (rows < 0) failure = ffmpeg_error_text(rows);
        }
    }
    // Runs on failure too: the context still fits its key and can serve a later frame.
    cache.put(key);
    if (!failure.empty()) return std::unexpected(scale_failure(failure));

    // Composite four bytes a pixel, clipped to the canvas; the rest stays the black it was cleared to.
    const std::int64_t scaled_width = at.width;
    const std::int64_t scaled_height = at.height;
    // A negative x skips columns of the scaled picture; a positive x skips columns of the canvas.
    // With the 2276-wide Fill example at x = -498, copying starts at source column 498 and canvas
    // column 0, and covers min(2276 - 498, 1280 - 0) = 1280 columns. The size limit keeps x at
    // -8192 or above, so the negation cannot overflow.
    const std::int64_t first_source_column = std::max<std::int64_t>(-at.x, 0);
    const std::int64_t first_canvas_column = std::max<std::int64_t>(at.x, 0);
    const std::int64_t columns = std::min<std::int64_t>(
        scaled_width - first_source_column, static_cast<std::int64_t>(canvas_width) - first_canvas_column);
    // Sizes use linesize, the stride in bytes, because alignment padding can make a row longer
    // than four times its width.
    const std::int64_t canvas_bytes = static_cast<std::int64_t>(target->linesize[0]) * canvas_height;
    const std::int64_t scaled_bytes = static_cast<std::int64_t>(scaled->linesize[0]) * scaled_height;
    if (columns >= 1 && scaled_height >= 1) {
        for (std::int64_t i = 0; i < scaled_height; ++i) {
            const std::int64_t row = at.y + i;
            // Rows above or below the canvas are skipped, which is how Fill and None crop
            // vertically when y is negative.
            if (row < 0 || row >= static_cast<std::int64_t>(canvas_height)) continue;
            const std::int64_t from = i * scaled->linesize[0] + first_source_column * 4;
            const std::int64_t to = row * target->linesize[0] + first_canvas_column * 4;
            const std::int64_t bytes = columns * 4;
            // Checked for every copied row before memcpy touches memory. A negative stride also
            // ends here, since it makes the plane size negative.
            if (from < 0 || to < 0 || from + bytes > scaled_bytes || to + bytes > canvas_bytes) {
                return std::unexpected(scale_failure("composite copy outside the frame planes"));
            }
            std::memcpy(target->data[0] + to, scaled->data[0] + from, static_cast<std::size_t>(bytes));
        }
    }
    target->pts = frame.pts;
    scaled.reset();
    // Ownership passes from the canvas to the handle, whose deleter frees the frame. The target
    // pointer must not be used to reach the frame through the canvas after this, so the timestamp
    // is set beforehand.
    FfmpegFrameHandle handle(canvas.frame.release(), [](AVFrame* f) { av_frame_free(&f); });
    // The timestamp was copied unchanged from the source, so the source's timebase has to go with
    // it to keep the same presentation time.
    return create_ffmpeg_image_with_reservation(
        std::move(handle), descriptor.image.presentation_time.timebase, std::move(canvas.reservation));
}

}  // namespace kestrel
