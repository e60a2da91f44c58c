/*
 * Implements images whose pixels lie in host memory, held either by an FFmpeg frame or by a heap
 * allocation. Both kinds share HostImageCore, which keeps a descriptor (base address, storage,
 * planes, format) together with the reservation that accounts for the bytes. The initialize
 * methods build that pair and store it through initialize_host_image, after which the getters,
 * plane views, sharing and cache calls read from it. Plane positions are signed offsets and
 * strides from the base address, so the helpers at the top turn them into byte spans. An image
 * needs initializing before it can be shared or asked about its reservation.
 */
#include "kestrel/kestrel-implementations/images/host_images.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-interfaces/cache_access.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

// Used both to answer interface queries and to list the supported interfaces, so the two cannot
// disagree. An interface added to the class has to be added here too.
constexpr std::array<const InterfaceId*, 5> kFfmpegImageIds{&IID_IFfmpegImage, &IID_IHostImage, &IID_IImage,
                                                            &IID_IResourceReservation, &IID_ICacheable};
constexpr std::array<const InterfaceId*, 5> kHeapImageIds{&IID_IHostHeapImage, &IID_IHostImage, &IID_IImage,
                                                          &IID_IResourceReservation, &IID_ICacheable};

constexpr std::string_view kShareFunction =
    "kestrel_implementations::images::host_image::share_image_with_presentation_time";
constexpr std::string_view kFfmpegInitializeFunction =
    "kestrel_implementations::images::ffmpeg_image::FfmpegImage::initialize";
constexpr std::string_view kFfmpegAdoptFunction =
    "kestrel_implementations::images::ffmpeg_image::FfmpegImage::initialize_with_reservation";
constexpr std::string_view kHeapInitializeFunction =
    "kestrel_implementations::images::host_heap_image::HostHeapImage::initialize";

// Shared by the two getters that forward to the reservation.
constexpr std::string_view kNoReservation = "HostImage must be initialized with a reservation";

// A byte count or offset as a signed plane field; counts beyond the signed range (which no
// allocation can hold) are held at its largest value.
std::int64_t to_signed(std::uint64_t value) noexcept {
    // For example, 2^63 becomes 2^63 - 1, where a plain cast would turn it into a negative offset
    // or stride.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

// Negates in unsigned arithmetic, so the lowest signed value gives 2^63, where negating it as a
// signed number would overflow. A stride of -64 gives 64.
std::uint64_t magnitude(std::int64_t value) noexcept {
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                     : static_cast<std::uint64_t>(value);
}

// The address `offset` bytes from `base` (addresses wrap like unsigned numbers).
std::uintptr_t displaced(std::uintptr_t base, std::int64_t offset) noexcept {
    // A negative offset becomes a huge unsigned number, and the sum wraps back below the base:
    // base 1000 with offset -16 gives 984.
    return base + static_cast<std::uintptr_t>(offset);
}

// The byte range of a whole plane: height * |line_stride| bytes holding every line. Nothing for
// an image without bytes or a size beyond the address space.
std::optional<std::span<std::uint8_t>> plane_bytes(const ImagePlane& plane, std::uint64_t base) {
    // A base address of zero marks an image without bytes, such as one not yet initialized.
    if (base == 0) return std::nullopt;
    const std::uint64_t stride = magnitude(plane.line_stride);
    std::uint64_t length = 0;
    if (__builtin_mul_overflow(plane.height, stride, &length)) return std::nullopt;
    // Points at the plane's first line. With height 4, stride -100 and offset 300 that is base +
    // 300. The step below moves it back by 3 * 100 to base, so the 400 bytes cover all four lines.
    // Height 0 is left out there because height - 1 would wrap.
    std::uintptr_t start = displaced(base, plane.offset);
    // A bottom-up plane's last line lies lowest; its first line ends the range.
    if (plane.line_stride < 0 && plane.height > 0) start -= (plane.height - 1) * stride;
    return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(start), static_cast<std::size_t>(length));
}

// The visible bytes of line `line` of a plane: |element_bytes * width| bytes from the line's start.
std::optional<std::span<std::uint8_t>> line_bytes(const ImagePlane& plane, std::uint64_t base,
                                                  std::uint64_t line) {
    // Lines count from 0, so line == height is already outside the plane.
    if (base == 0 || line >= plane.height) return std::nullopt;
    // Uses the width and not the stride, so padding at the end of a line is left out: 100 elements
    // of 4 bytes give 400 bytes even with a stride of 448.
    std::uint64_t visible = 0;
    if (__builtin_mul_overflow(magnitude(plane.element_bytes), plane.width, &visible)) return std::nullopt;
    const std::uintptr_t start =
        displaced(base, plane.offset) +
        static_cast<std::uintptr_t>(line) * static_cast<std::uintptr_t>(plane.line_stride);
    return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(start), static_cast<std::size_t>(visible));
}

template <class Byte>
std::vector<BasicImagePlaneData<Byte>> all_plane_data(const HostImageDescriptor& d) {
    // Planes without a byte range are skipped, so a position in the result need not be the plane's
    // index. Each entry carries its own plane for that reason. The spans own nothing and are good
    // only while the image's storage lives.
    std::vector<BasicImagePlaneData<Byte>> out;
    for (const ImagePlane& plane : d.image.planes) {
        if (auto bytes = plane_bytes(plane, d.base_address)) out.push_back({plane, *bytes});
    }
    return out;
}

template <class Byte>
std::optional<BasicImagePlaneData<Byte>> one_plane_data(const HostImageDescriptor& d, std::uint64_t index) {
    // An index past the end and a plane without bytes give the same empty answer.
    if (index >= d.image.planes.size()) return std::nullopt;
    const ImagePlane& plane = d.image.planes[static_cast<std::size_t>(index)];
    auto bytes = plane_bytes(plane, d.base_address);
    if (!bytes) return std::nullopt;
    return BasicImagePlaneData<Byte>{plane, *bytes};
}

std::optional<std::span<std::uint8_t>> one_line(const HostImageDescriptor& d, std::uint64_t plane,
                                                std::uint64_t line) {
    if (plane >= d.image.planes.size()) return std::nullopt;
    return line_bytes(d.image.planes[static_cast<std::size_t>(plane)], d.base_address, line);
}

// The process-wide heap allocator that heap images draw on, looked up once.
IHostHeapAllocatorDomain& host_heap_allocator() {
    // call_once lets concurrent first callers agree on one lookup. The static pointer then keeps
    // the allocator alive, so the returned reference stays good.
    static std::once_flag once;
    static std::shared_ptr<IHostHeapAllocatorDomain> allocator;
    std::call_once(once, [] {
        allocator = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
        // Heap images cannot work without the allocator, so its absence is treated as a broken
        // invariant and not as an error for the caller. It also guards the dereference below.
        if (!allocator) velmora::invariant_broken("Failed to get host memory domain");
    });
    return *allocator;
}

}  // namespace

// The state of an image before initialization. Format and color getters already answer from it,
// although there are no planes, bytes or reservation yet.
HostImageDescriptor fresh_host_image_descriptor() {
    HostImageDescriptor d;
    d.image.pixel_format = PixelFormat(NamedPixelFormat::RGBA);
    d.image.color_range = ColorRange::Full;
    d.image.color_space = ColorSpace::Bt709;
    d.image.field_order = FieldOrder::Unspecified;
    return d;
}

// ------------------------------------------------------------------ the shared image behaviour

template <class Primary>
HostImageCore<Primary>::HostImageCore()
    : detail_(HostHeapImageDetail{fresh_host_image_descriptor(), nullptr}) {}

template <class Primary>
ImageDescriptor HostImageCore<Primary>::get_image_descriptor() const {
    // The object returned by read() lives until the end of the full expression, so the copy is
    // finished before the access ends. The other one-line getters rely on the same rule.
    return detail_.read()->descriptor.image;
}

template <class Primary>
std::uint64_t HostImageCore<Primary>::get_width() const {
    return detail_.read()->descriptor.image.width;
}

template <class Primary>
std::uint64_t HostImageCore<Primary>::get_height() const {
    return detail_.read()->descriptor.image.height;
}

template <class Primary>
std::optional<PixelFormat> HostImageCore<Primary>::get_pixel_format() const {
    return detail_.read()->descriptor.image.pixel_format;
}

template <class Primary>
std::optional<PixelFormatDefinition> HostImageCore<Primary>::get_pixel_format_definition() const {
    // Kept in a named variable because `format` below refers into the descriptor and must not
    // outlive the access.
    auto d = detail_.read();
    const auto& format = d->descriptor.image.pixel_format;
    if (!format) return std::nullopt;
    return format->to_pixel_format_definition();
}

template <class Primary>
ColorSpace HostImageCore<Primary>::get_color_space() const {
    return detail_.read()->descriptor.image.color_space;
}

template <class Primary>
ColorRange HostImageCore<Primary>::get_color_range() const {
    return detail_.read()->descriptor.image.color_range;
}

template <class Primary>
FieldOrder HostImageCore<Primary>::get_field_order() const {
    return detail_.read()->descriptor.image.field_order;
}

template <class Primary>
Timestamp HostImageCore<Primary>::get_presentation_time() const {
    return detail_.read()->descriptor.image.presentation_time;
}

template <class Primary>
std::uint64_t HostImageCore<Primary>::get_planes_count() const {
    return detail_.read()->descriptor.image.planes.size();
}

template <class Primary>
std::vector<ImagePlane> HostImageCore<Primary>::get_planes() const {
    // Returns a copy, so changing the result does not affect the image.
    return detail_.read()->descriptor.image.planes;
}

template <class Primary>
std::optional<ImagePlane> HostImageCore<Primary>::query_plane(std::uint64_t index) const {
    auto d = detail_.read();
    const auto& planes = d->descriptor.image.planes;
    if (index >= planes.size()) return std::nullopt;
    return planes[static_cast<std::size_t>(index)];
}

template <class Primary>
std::optional<ImagePlane> HostImageCore<Primary>::query_plane_by_component(Component component) const {
    return detail_.read()->descriptor.image.find_plane_with_component(component);
}

template <class Primary>
KestrelResult<std::shared_ptr<IImage>> HostImageCore<Primary>::share_image_with_presentation_time(
    const Timestamp& time) const {
    // Filled in under the read access and used after it, so the new image is built without holding
    // this one's state.
    HostImageDescriptor copy;
    std::shared_ptr<IResourceReservation> reservation;
    {
        // Descriptor and reservation are taken under one access, so they belong together even if
        // the image is initialized again meanwhile.
        auto d = detail_.read();
        // The constructor leaves the reservation null, so null here means that the image was never
        // initialized.
        if (!d->reservation) {
            return std::unexpected(KESTREL_ERROR(InvalidState, kShareFunction,
                                                 std::string("cannot share an uninitialized host image")));
        }
        reservation = d->reservation;
        copy = d->descriptor;
    }
    if (copy.storage.is_none()) {
        return std::unexpected(KESTREL_ERROR(InvalidState, kShareFunction,
                                             std::string("cannot share a host image with no storage")));
    }
    // The only field that changes. The copy keeps the base address and planes, so both images show
    // the same bytes and a write through one is seen through the other.
    copy.image.presentation_time = time;
    // The virtual call picks the concrete class, so an FFmpeg image yields another FFmpeg image
    // and a heap image another heap image.
    std::shared_ptr<IHostImage> shared = make_fresh_image();
    // Passes on the same reservation object, so sharing claims no further memory, and the claim
    // lasts until the last image holding it has gone.
    shared->initialize_host_image(std::move(copy), std::move(reservation));
    return std::shared_ptr<IImage>(std::move(shared));
}

template <class Primary>
void HostImageCore<Primary>::initialize_host_image(HostImageDescriptor descriptor,
                                                   std::shared_ptr<IResourceReservation> reservation) {
    // Both fields are replaced under one write access, so a reader never sees a new descriptor
    // beside an old reservation. Calling it again replaces the earlier contents.
    auto d = detail_.write();
    d->descriptor = std::move(descriptor);
    d->reservation = std::move(reservation);
}

template <class Primary>
HostImageDescriptor HostImageCore<Primary>::get_host_image_descriptor() const {
    return detail_.read()->descriptor;
}

template <class Primary>
HostImageStorage HostImageCore<Primary>::get_image_storage() const {
    return detail_.read()->descriptor.storage;
}

template <class Primary>
std::vector<ImagePlaneData> HostImageCore<Primary>::get_planes_with_data() const {
    // The access covers the descriptor only. The spans outlive it and point into the storage, so
    // the caller must keep that storage alive while using them.
    return all_plane_data<const std::uint8_t>(detail_.read()->descriptor);
}

template <class Primary>
std::optional<ImagePlaneData> HostImageCore<Primary>::query_plane_with_data(std::uint64_t index) const {
    return one_plane_data<const std::uint8_t>(detail_.read()->descriptor, index);
}

template <class Primary>
std::vector<ImagePlaneDataMut> HostImageCore<Primary>::get_planes_with_data_mut() {
    // Read access is enough because the descriptor itself does not change. Only the element type
    // differs from the const form, which lets callers write pixels.
    return all_plane_data<std::uint8_t>(detail_.read()->descriptor);
}

template <class Primary>
std::optional<ImagePlaneDataMut> HostImageCore<Primary>::query_plane_with_data_mut(std::uint64_t index) {
    return one_plane_data<std::uint8_t>(detail_.read()->descriptor, index);
}

template <class Primary>
std::optional<std::span<const std::uint8_t>> HostImageCore<Primary>::query_plane_line_data(
    std::uint64_t plane, std::uint64_t line) const {
    // Empty when the plane or the line is out of range, or when the image has no bytes.
    auto bytes = one_line(detail_.read()->descriptor, plane, line);
    if (!bytes) return std::nullopt;
    return std::span<const std::uint8_t>(*bytes);
}

template <class Primary>
std::optional<std::span<std::uint8_t>> HostImageCore<Primary>::query_plane_line_data_mut(std::uint64_t plane,
                                                                                         std::uint64_t line) {
    return one_line(detail_.read()->descriptor, plane, line);
}

template <class Primary>
const InterfaceId& HostImageCore<Primary>::get_resource_domain_id() const {
    auto d = detail_.read();
    // The return type has no room for an error, so asking an uninitialized image is treated as a
    // broken invariant.
    if (!d->reservation) velmora::invariant_broken(kNoReservation);
    return d->reservation->get_resource_domain_id();
}

template <class Primary>
std::uint64_t HostImageCore<Primary>::get_resource_size() const {
    auto d = detail_.read();
    if (!d->reservation) velmora::invariant_broken(kNoReservation);
    return d->reservation->get_resource_size();
}

template <class Primary>
KestrelResult<CacheWriteOutcome> HostImageCore<Primary>::write_to_cache(ICache& cache, Hash128 key) const {
    // Hands over the image itself, so one pair of cache functions serves both kinds of image.
    return write_image_to_cache(*this, cache, key);
}

template <class Primary>
bool HostImageCore<Primary>::query_from_cache(ICache& cache, Hash128 key) {
    return query_image_from_cache(*this, cache, key);
}

// The member templates are defined in this source file, so code elsewhere links against these two
// instantiations. Another primary interface would need its own line here.
template class HostImageCore<IFfmpegImage>;
template class HostImageCore<IHostHeapImage>;

// ------------------------------------------------------------------ FfmpegImage

IUnknown* FfmpegImage::query_interface(const InterfaceId& iid) {
    // The cast goes through the primary interface, as the class can reach its base interfaces by
    // more than one path.
    return answer_query(static_cast<IFfmpegImage*>(this), kFfmpegImageIds, iid);
}

std::span<const InterfaceId* const> FfmpegImage::get_supported_interface_ids() const {
    return kFfmpegImageIds;
}

std::shared_ptr<IHostImage> FfmpegImage::make_fresh_image() const { return std::make_shared<FfmpegImage>(); }

// Claims memory for a frame that already exists: the size is the total of its plane bytes, so that
// FFmpeg's buffers count against the host budget. If the claim or the conversion fails, the image
// keeps its former state.
KestrelResult<void> FfmpegImage::initialize(FfmpegFrameHandle frame, const Timebase& timebase) {
    velmora::invariant(frame != nullptr, "an FFmpeg image is initialized with a frame");
    std::shared_ptr<IFfmpegHostDomain> domain = get_ffmpeg_host_domain();
    std::shared_ptr<IUnknown> reserved = domain->reserve_memory(total_plane_bytes(*frame));
    if (!reserved) {
        return std::unexpected(
            KESTREL_ERROR(ResourceError, kFfmpegInitializeFunction, std::string("Failed to reserve memory")));
    }
    // The domain returns an untyped object, while the image needs the resource interface to answer
    // size and domain queries later.
    auto reservation = query_interface_from_shared<IResourceReservation>(std::move(reserved));
    if (!reservation) {
        return std::unexpected(
            KESTREL_ERROR(InterfaceError, kFfmpegInitializeFunction,
                          std::string("Reservation does not implement IResourceReservation")));
    }
    return adopt_frame_with_reservation(std::move(frame), timebase, std::move(reservation));
}

// For callers that claimed the memory beforehand. The reservation is checked against the frame and
// no second claim is made.
KestrelResult<void> FfmpegImage::initialize_with_reservation(FfmpegFrameHandle frame,
                                                             const Timebase& timebase,
                                                             std::shared_ptr<IUnknown> reservation) {
    velmora::invariant(frame != nullptr, "an FFmpeg image is initialized with a frame");
    auto budget = query_interface_from_shared<IResourceReservation>(std::move(reservation));
    if (!budget) {
        return std::unexpected(
            KESTREL_ERROR(InterfaceError, kFfmpegAdoptFunction,
                          std::string("Reservation does not implement IResourceReservation")));
    }
    const std::uint64_t reserved = budget->get_resource_size();
    const std::uint64_t planes = total_plane_bytes(*frame);
    // The sizes must match exactly. For planes totalling 4000 bytes, reservations of 3000 and of
    // 4096 are both refused, since either would make the accounting wrong.
    if (reserved != planes) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kFfmpegAdoptFunction,
            fmt::format("Adopted reservation budgets {} byte(s) but the frame's planes total {} — frame and "
                        "reservation are mispaired",
                        reserved, planes)));
    }
    return adopt_frame_with_reservation(std::move(frame), timebase, std::move(budget));
}

KestrelResult<void> FfmpegImage::adopt_frame_with_reservation(
    FfmpegFrameHandle frame, const Timebase& timebase, std::shared_ptr<IResourceReservation> reservation) {
    // Converted first, while nothing has been stored, so an unsupported frame leaves the image as
    // it was.
    KestrelResult<ImageDescriptor> image = convert_ffmpeg_video_frame_to_image_descriptor(*frame, timebase);
    if (!image) return std::unexpected(std::move(image.error()));
    HostImageDescriptor descriptor;
    // Must be read before the next line moves the frame away. Plane offsets count from this
    // address, the start of the frame's first plane.
    descriptor.base_address = reinterpret_cast<std::uintptr_t>(frame->data[0]);
    // The descriptor now owns the frame, which keeps the pixel buffers alive for this image.
    descriptor.storage = HostImageStorage::ffmpeg_video_frame(std::move(frame));
    descriptor.image = std::move(*image);
    initialize_host_image(std::move(descriptor), std::move(reservation));
    return {};
}

// ------------------------------------------------------------------ HostHeapImage

IUnknown* HostHeapImage::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IHostHeapImage*>(this), kHeapImageIds, iid);
}

std::span<const InterfaceId* const> HostHeapImage::get_supported_interface_ids() const {
    return kHeapImageIds;
}

std::shared_ptr<IHostImage> HostHeapImage::make_fresh_image() const {
    return std::make_shared<HostHeapImage>();
}

// Places the planes in one block without touching memory. For 1920x1080 8-bit 4:2:0 in three
// planes, unaligned, Y takes 2073600 bytes at offset 0, Cb 518400 at 2073600 and Cr 518400 at
// 2592000, for a total of 3110400. The arithmetic saturates, so an oversized image gives a huge
// total and never a small wrapped one.
HeapImageLayout lay_out_heap_image(std::uint64_t width, std::uint64_t height, const PixelFormat& format,
                                   bool align_lines) {
    using velmora::num::saturating_add;
    using velmora::num::saturating_mul;
    const PixelFormatDefinition& definition = format.to_pixel_format_definition();
    const std::uint64_t component_bytes = format.get_bytes_per_component();
    const ChromaSubsampling subsampling = definition.chroma_subsampling;
    const bool line_interleaved =
        definition.component_arrangement == ComponentArrangement::PlanarCbCrLineInterleaved;

    // Keeps the unsigned figures of the planes already placed. `row` is the length without
    // doubling or alignment, which the line-interleaved case needs.
    struct Extent {
        std::uint64_t offset = 0;
        std::uint64_t row = 0;
        std::uint64_t stride = 0;
        std::uint64_t height = 0;
    };
    HeapImageLayout layout;
    std::vector<Extent> extents;
    for (const std::vector<Component>& components : definition.planar_component_order) {
        const std::size_t i = extents.size();
        // Decided by the plane's first component. A plane of paired Cb and Cr therefore shrinks,
        // while a packed plane that starts with another component keeps the full size.
        const bool chroma = !components.empty() &&
                            (components.front() == Component::Cb || components.front() == Component::Cr);
        // Shifts divide and round down: a width of 1921 gives chroma lines of 960. 4:1:1 quarters
        // the width, 4:2:2 halves the width only, and 4:2:0 halves both.
        unsigned width_shift = 0;
        unsigned height_shift = 0;
        if (chroma) {
            if (subsampling == ChromaSubsampling::Subsampled411) width_shift = 2;
            if (subsampling == ChromaSubsampling::Subsampled420 ||
                subsampling == ChromaSubsampling::Subsampled422)
                width_shift = 1;
            if (subsampling == ChromaSubsampling::Subsampled420) height_shift = 1;
        }
        Extent e;
        const std::uint64_t plane_width = width >> width_shift;
        e.height = height >> height_shift;
        const std::uint64_t element_bytes = saturating_mul<std::uint64_t>(component_bytes, components.size());
        e.row = saturating_mul(element_bytes, plane_width);
        // In the line-interleaved layout a chroma line holds a Cb row followed by a Cr row, so the
        // stride spans two rows. Alignment comes after the doubling: a row of 50 gives 100, or 128
        // with 64-byte cache lines.
        e.stride = i > 0 && line_interleaved ? saturating_mul<std::uint64_t>(e.row, 2) : e.row;
        if (align_lines) e.stride = align_to_cache_line(e.stride);
        // Take an 8x4 8-bit 4:2:0 line-interleaved image, unaligned. Y fills 32 bytes, Cb starts
        // at 32 with row 4 and stride 8, and Cr starts one row later at 36. Over two lines Cb ends
        // at 48 and Cr at 52, so the total is 52.
        if (i == 0) {
            e.offset = 0;
        } else if (line_interleaved && i >= 2) {
            // The later chroma plane's lines follow the earlier one's inside each doubled line.
            e.offset = saturating_add(extents[i - 1].offset, extents[i - 1].row);
        } else {
            const Extent& previous = extents[i - 1];
            e.offset = saturating_add(previous.offset, saturating_mul(previous.stride, previous.height));
        }
        // Every plane's data (its lines times its stride) lies inside the total. A later
        // line-interleaved chroma plane starts one row into the doubled lines, so its last line's
        // stride reaches past the earlier plane's end.
        layout.total_bytes =
            std::max(layout.total_bytes, saturating_add(e.offset, saturating_mul(e.stride, e.height)));
        // Added only after the plane is placed, because the size of this list serves as the index
        // of the current plane.
        extents.push_back(e);

        ImagePlane plane;
        plane.components = components;
        plane.width = plane_width;
        plane.height = e.height;
        // The layout is computed unsigned, but plane fields are signed because frames from
        // elsewhere may run bottom-up.
        plane.offset = to_signed(e.offset);
        plane.element_bytes = to_signed(element_bytes);
        plane.line_stride = to_signed(e.stride);
        layout.planes.push_back(std::move(plane));
    }
    return layout;
}

KestrelResult<void> HostHeapImage::initialize(std::uint64_t width, std::uint64_t height,
                                              const PixelFormat& format, ColorSpace color_space,
                                              ColorRange color_range, FieldOrder field_order,
                                              const Timestamp& presentation_time, bool align_lines) {
    HeapImageLayout layout = lay_out_heap_image(width, height, format, align_lines);
    const std::uint64_t line = get_cache_line_byte_size();
    // One spare cache line leaves room to move the planes up to an aligned address, which takes at
    // most line - 1 bytes.
    const std::uint64_t size =
        align_lines ? velmora::num::saturating_add(layout.total_bytes, line) : layout.total_bytes;
    std::shared_ptr<IHostHeapAllocation> allocation = host_heap_allocator().allocate_memory(size);
    if (!allocation) {
        return std::unexpected(KESTREL_ERROR(ResourceError, kHeapInitializeFunction,
                                             std::string("Failed to allocate heap memory for image")));
    }
    // Write access is held for this statement only, just long enough to learn the address. The
    // allocation itself is kept alive by the descriptor below.
    const auto base = reinterpret_cast<std::uintptr_t>(allocation->lock_for_write()->data());
    if (align_lines && base % line != 0) {
        // With 64-byte lines and a base 16 bytes past a boundary, the shift is 64 - 16 = 48.
        // Strides are already multiples of the line size, so aligning a plane's first line aligns
        // its later ones.
        const auto shift = static_cast<std::int64_t>(line - base % line);
        // The offsets move and the base stays at the start of the allocation. All planes move by
        // the same amount, so their spacing is unchanged.
        for (ImagePlane& plane : layout.planes) plane.offset += shift;
    }
    HostImageDescriptor descriptor;
    // Copied here and moved only at the end, since the allocation serves both as the storage and
    // as the reservation.
    descriptor.storage = HostImageStorage::heap_allocated(allocation);
    descriptor.image.planes = std::move(layout.planes);
    descriptor.image.pixel_format = format;
    descriptor.image.width = width;
    descriptor.image.height = height;
    descriptor.image.presentation_time = presentation_time;
    descriptor.image.color_range = color_range;
    descriptor.image.color_space = color_space;
    descriptor.image.field_order = field_order;
    descriptor.base_address = base;
    initialize_host_image(std::move(descriptor), std::move(allocation));
    return {};
}

// ------------------------------------------------------------------ construction

FfmpegFrameHandle make_ffmpeg_frame_handle(AVFrame* frame) {
    // av_frame_free takes the address of a pointer and sets that pointer to null, so it is given
    // the deleter's own parameter. It releases the frame's buffer references along with the frame,
    // so the caller must not free it separately.
    return FfmpegFrameHandle(frame, [](AVFrame* owned) { av_frame_free(&owned); });
}

// Returns an image that is not yet initialized. The caller queries it for the image interface and
// initializes it before use.
std::shared_ptr<IUnknown> construct_ffmpegimage() { return std::make_shared<FfmpegImage>(); }

// The heap counterpart: no memory is claimed until initialize is called.
std::shared_ptr<IUnknown> construct_hostheapimage() { return std::make_shared<HostHeapImage>(); }

}  // namespace kestrel
