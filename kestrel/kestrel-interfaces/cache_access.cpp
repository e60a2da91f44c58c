/*
 * Moves audio and image planes to and from a cache by listing their memory as byte ranges, one
 * list per plane in plane order, and handing the lists to the cache under a key. Writing and
 * querying build the lists by the same steps, the query with writable ranges that the cache can
 * fill in place. The file also holds the storage factories and the image accessors, which read
 * from the image's descriptor.
 */
#include "kestrel/kestrel-interfaces/cache_access.hpp"

#include "base/error.hpp"
#include "kestrel/kestrel-core/core_support.hpp"

namespace kestrel {

namespace {

// Lines follow each other without gaps: positive sample stride, line stride at least 1 and equal
// to width * sample stride.
bool is_packed(const ImagePlane& plane) {
    // Zero or negative element sizes and strides count as not packed, which sends the plane down
    // the line-by-line path.
    if (plane.element_bytes <= 0 || plane.line_stride < 1) return false;
    std::int64_t row;
    // Checked before the cast, since a width above INT64_MAX would turn negative.
    if (plane.width > static_cast<std::uint64_t>(INT64_MAX)) return false;
    // An overflowing product cannot equal a real stride, so it means not packed. With width 1920
    // and 4 bytes per element the row is 7680: a stride of 7680 is packed, 7808 is not. A width of
    // 0 gives row 0 and is never packed, as the stride is at least 1.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(plane.width), plane.element_bytes, &row))
        return false;
    return row == plane.line_stride;
}

constexpr std::string_view kDescribedPlane = "a described plane serves its data";
constexpr std::string_view kLineWithinHeight = "a line within the plane's height serves its data";

}  // namespace

HostAudioStorage HostAudioStorage::none() { return {}; }

HostAudioStorage HostAudioStorage::heap_allocated(std::shared_ptr<IHostHeapAllocation> allocation) {
    return HostAudioStorage{std::move(allocation)};
}

HostAudioStorage HostAudioStorage::sparse_planar(Sparse planes) {
    return HostAudioStorage{std::move(planes)};
}

HostImageStorage HostImageStorage::none() { return {}; }

HostImageStorage HostImageStorage::heap_allocated(std::shared_ptr<IHostHeapAllocation> allocation) {
    return HostImageStorage{std::move(allocation)};
}

HostImageStorage HostImageStorage::ffmpeg_video_frame(FfmpegFrameHandle frame) {
    return HostImageStorage{std::move(frame)};
}

// The numbers are positions of the alternatives in `holder`, so reordering them there changes the
// names reported here.
std::string_view HostImageStorage::debug() const noexcept {
    switch (holder.index()) {
        case 1: return "HeapAllocated";
        case 2: return "FfmpegVideoFrame";
        default: return "None";
    }
}

// These accessors fetch the descriptor anew on each call and keep nothing, so they follow whatever
// the image currently describes.
std::uint64_t IImage::get_width() const { return get_image_descriptor().width; }
std::uint64_t IImage::get_height() const { return get_image_descriptor().height; }
std::optional<PixelFormat> IImage::get_pixel_format() const { return get_image_descriptor().pixel_format; }

std::optional<PixelFormatDefinition> IImage::get_pixel_format_definition() const {
    auto format = get_pixel_format();
    if (!format) return std::nullopt;
    return format->to_pixel_format_definition();
}

ColorSpace IImage::get_color_space() const { return get_image_descriptor().color_space; }
ColorRange IImage::get_color_range() const { return get_image_descriptor().color_range; }
FieldOrder IImage::get_field_order() const { return get_image_descriptor().field_order; }
Timestamp IImage::get_presentation_time() const { return get_image_descriptor().presentation_time; }
std::uint64_t IImage::get_planes_count() const { return get_image_descriptor().planes.size(); }
std::vector<ImagePlane> IImage::get_planes() const { return get_image_descriptor().planes; }

// Returns a copy of the plane, so the result outlives the temporary list; an index at or past the
// end gives nullopt.
std::optional<ImagePlane> IImage::query_plane(std::uint64_t index) const {
    auto planes = get_planes();
    if (index >= planes.size()) return std::nullopt;
    return planes[static_cast<std::size_t>(index)];
}

std::optional<ImagePlane> IImage::query_plane_by_component(Component component) const {
    return get_image_descriptor().find_plane_with_component(component);
}

HostImageStorage IHostImage::get_image_storage() const { return get_host_image_descriptor().storage; }

// Calling this default is a broken rule rather than a nullopt, which a caller could mistake for an
// image without that component. An image type that is asked for planes by component has to supply
// its own.
std::optional<ImagePlaneData> IHostImage::query_plane_with_data_by_component(Component) const {
    velmora::invariant_broken("IHostImage::query_plane_with_data_by_component not implemented");
}

std::optional<ImagePlaneDataMut> IHostImage::query_plane_with_data_by_component_mut(Component) {
    velmora::invariant_broken("IHostImage::query_plane_with_data_by_component_mut not implemented");
}

// Each audio plane contributes at most one range. The cache's outcome or error is returned
// unchanged.
KestrelResult<CacheWriteOutcome> write_audio_to_cache(const IHostAudioBuffer& buffer, ICache& cache,
                                                      Hash128 key) {
    CachePlanes planes;
    const std::uint64_t count = buffer.get_planes_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        // The list is added even if the plane turns out missing or empty, so list i always belongs
        // to plane i: three planes with an empty middle one give 1, 0 and 1 ranges. The reference
        // is valid only until the next emplace_back, hence a fresh one per pass.
        auto& ranges = planes.emplace_back();
        if (auto plane = buffer.query_plane_with_data(i); plane && !plane->data.empty())
            ranges.push_back(plane->data);
    }
    return cache.write(key, planes);
}

// Mirrors write_audio_to_cache, empty lists included, so that plane positions agree between the
// two. The buffer must already have its planes laid out, because their memory is the destination;
// the result is the cache's own answer.
bool query_audio_from_cache(IHostAudioBuffer& buffer, ICache& cache, Hash128 key) {
    CachePlanesMut planes;
    const std::uint64_t count = buffer.get_planes_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto& ranges = planes.emplace_back();
        if (auto plane = buffer.query_plane_with_data_mut(i); plane && !plane->data.empty()) {
            ranges.push_back(plane->data);
        }
    }
    return cache.query(key, planes);
}

// A packed plane goes in as one range, any other as one range per line. Width 100 at 4 bytes with
// stride 512 and height 3 is not packed (400 against 512) and gives three ranges; with stride 400
// it gives one.
KestrelResult<CacheWriteOutcome> write_image_to_cache(const IHostImage& image, ICache& cache, Hash128 key) {
    CachePlanes planes;
    const std::vector<ImagePlane> layout = image.get_planes();
    for (std::uint64_t i = 0; i < layout.size(); ++i) {
        auto& ranges = planes.emplace_back();
        const ImagePlane& plane = layout[i];
        if (is_packed(plane)) {
            auto data = image.query_plane_with_data(i);
            // Unlike audio, where a plane without data is left as an empty list, a plane named in
            // the image's layout must serve its data.
            if (!data) velmora::invariant_broken(kDescribedPlane);
            ranges.push_back(data->data);
            continue;
        }
        // Lines go in from top to bottom, and the query side walks them in the same order. A
        // height of 0 leaves the list empty.
        for (std::uint64_t line = 0; line < plane.height; ++line) {
            auto bytes = image.query_plane_line_data(i, line);
            if (!bytes) velmora::invariant_broken(kLineWithinHeight);
            ranges.push_back(*bytes);
        }
    }
    return cache.write(key, planes);
}

// The ranges follow the receiving image's own layout, so its strides decide how each plane is
// split, whatever the split was when the entry was written. Planes must be described and backed by
// memory before the call.
bool query_image_from_cache(IHostImage& image, ICache& cache, Hash128 key) {
    CachePlanesMut planes;
    const std::vector<ImagePlane> layout = image.get_planes();
    for (std::uint64_t i = 0; i < layout.size(); ++i) {
        auto& ranges = planes.emplace_back();
        const ImagePlane& plane = layout[i];
        if (is_packed(plane)) {
            auto data = image.query_plane_with_data_mut(i);
            if (!data) velmora::invariant_broken(kDescribedPlane);
            ranges.push_back(data->data);
            continue;
        }
        // Each line is requested separately because the lines of this plane do not follow each
        // other without gaps, so one range of width times element size per line cannot be merged
        // into one.
        for (std::uint64_t line = 0; line < plane.height; ++line) {
            auto bytes = image.query_plane_line_data_mut(i, line);
            if (!bytes) velmora::invariant_broken(kLineWithinHeight);
            ranges.push_back(*bytes);
        }
    }
    return cache.query(key, planes);
}

}  // namespace kestrel
