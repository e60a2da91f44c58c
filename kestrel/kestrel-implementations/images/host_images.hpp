// The engine's two image classes: FfmpegImage (bytes in an FFmpeg video frame, accounted in the
// FFmpeg host domain) and HostHeapImage (bytes in one host heap allocation, laid out by the image
// from a pixel format). Both answer the same image interfaces alike through HostImageCore; they
// differ only in how they are initialized.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// An image's state behind its lock: its description and the reservation accounting its bytes.
struct HostHeapImageDetail {
    HostImageDescriptor descriptor;
    std::shared_ptr<IResourceReservation> reservation;
};

// The descriptor of a fresh image: storage None, no planes, RGBA, 0x0, time zero, Full, Bt709,
// field order Unspecified, base address 0.
HostImageDescriptor fresh_host_image_descriptor();

// The image interfaces over one HostHeapImageDetail. `Primary` is the class's own interface
// (IFfmpegImage or IHostHeapImage). Every query takes the read lock and answers a copy; views are
// raw byte ranges over the storage, whose use is ordered by the engine's flow of work.
template <class Primary>
class HostImageCore : public Primary, public ICacheable {
public:
    // IImage
    ImageDescriptor get_image_descriptor() const override;
    std::uint64_t get_width() const override;
    std::uint64_t get_height() const override;
    std::optional<PixelFormat> get_pixel_format() const override;
    std::optional<PixelFormatDefinition> get_pixel_format_definition() const override;
    ColorSpace get_color_space() const override;
    ColorRange get_color_range() const override;
    FieldOrder get_field_order() const override;
    Timestamp get_presentation_time() const override;
    std::uint64_t get_planes_count() const override;
    std::vector<ImagePlane> get_planes() const override;
    std::optional<ImagePlane> query_plane(std::uint64_t index) const override;
    std::optional<ImagePlane> query_plane_by_component(Component component) const override;
    // InvalidState "cannot share an uninitialized host image" without a reservation, "cannot share
    // a host image with no storage" without storage.
    KestrelResult<std::shared_ptr<IImage>> share_image_with_presentation_time(
        const Timestamp& time) const override;

    // IHostImage
    void initialize_host_image(HostImageDescriptor descriptor,
                               std::shared_ptr<IResourceReservation> reservation) override;
    HostImageDescriptor get_host_image_descriptor() const override;
    HostImageStorage get_image_storage() const override;
    std::vector<ImagePlaneData> get_planes_with_data() const override;
    // A plane's bytes are its height * |line_stride| bytes: from base + offset on for a top-down
    // plane, ending one line past base + offset for a bottom-up one (negative line stride).
    std::optional<ImagePlaneData> query_plane_with_data(std::uint64_t index) const override;
    std::vector<ImagePlaneDataMut> get_planes_with_data_mut() override;
    std::optional<ImagePlaneDataMut> query_plane_with_data_mut(std::uint64_t index) override;
    std::optional<std::span<const std::uint8_t>> query_plane_line_data(std::uint64_t plane,
                                                                       std::uint64_t line) const override;
    std::optional<std::span<std::uint8_t>> query_plane_line_data_mut(std::uint64_t plane,
                                                                     std::uint64_t line) override;

    // IResourceReservation: those of the reservation. Without one the program stops with
    // "HostImage must be initialized with a reservation".
    const InterfaceId& get_resource_domain_id() const override;
    std::uint64_t get_resource_size() const override;

    // ICacheable
    KestrelResult<CacheWriteOutcome> write_to_cache(ICache& cache, Hash128 key) const override;
    bool query_from_cache(ICache& cache, Hash128 key) override;

protected:
    HostImageCore();
    // A fresh image of the same class.
    virtual std::shared_ptr<IHostImage> make_fresh_image() const = 0;

    RwLocked<HostHeapImageDetail> detail_;
};

class FfmpegImage final : public HostImageCore<IFfmpegImage> {
public:
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IFfmpegImage; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // Stops with "IFfmpegHostDomain is not registered" when the domain is missing; ResourceError
    // "Failed to reserve memory" when the budget refuses the frame's plane bytes.
    KestrelResult<void> initialize(FfmpegFrameHandle frame, const Timebase& timebase) override;
    // InvalidArgument "Adopted reservation budgets {} byte(s) but the frame's planes total {} —
    // frame and reservation are mispaired" when the sizes differ.
    KestrelResult<void> initialize_with_reservation(FfmpegFrameHandle frame, const Timebase& timebase,
                                                    std::shared_ptr<IUnknown> reservation) override;

    // Describes the frame and takes it as storage (base address: its first data pointer) with the
    // reservation. A frame the engine cannot describe is refused; the image is unchanged then.
    KestrelResult<void> adopt_frame_with_reservation(FfmpegFrameHandle frame, const Timebase& timebase,
                                                     std::shared_ptr<IResourceReservation> reservation);

private:
    std::shared_ptr<IHostImage> make_fresh_image() const override;
};

class HostHeapImage final : public HostImageCore<IHostHeapImage> {
public:
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostHeapImage; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // Lays the planes out (chroma planes take the floor of odd sizes; line-interleaved chroma
    // shares doubled lines), allocates them zero-filled from the process-wide heap allocator, plus
    // one cache line when lines are aligned, and moves every plane so plane 0 starts on a cache
    // line. ResourceError "Failed to allocate heap memory for image" when the budget refuses.
    KestrelResult<void> initialize(std::uint64_t width, std::uint64_t height, const PixelFormat& format,
                                   ColorSpace color_space, ColorRange color_range, FieldOrder field_order,
                                   const Timestamp& presentation_time, bool align_lines) override;

private:
    std::shared_ptr<IHostImage> make_fresh_image() const override;
};

// The planes of a heap image of that format and size, and the bytes they span (before any move
// to a cache-line boundary): the furthest end of a plane's data, so every plane's height times
// stride bytes lie inside. Sizes that overflow saturate, which no allocation can hold.
struct HeapImageLayout {
    std::vector<ImagePlane> planes;
    std::uint64_t total_bytes = 0;
};
HeapImageLayout lay_out_heap_image(std::uint64_t width, std::uint64_t height, const PixelFormat& format,
                                   bool align_lines);

// A frame handle owning `frame` (may be null): the last holder calls av_frame_free on it.
FfmpegFrameHandle make_ffmpeg_frame_handle(AVFrame* frame);

// Fresh images (the class registry's constructors).
std::shared_ptr<IUnknown> construct_ffmpegimage();
std::shared_ptr<IUnknown> construct_hostheapimage();

}  // namespace kestrel
