/*
 * Accounts for the host memory behind FFmpeg frames and buffers at two levels: the shared host
 * memory ledger and this domain's own figures. Reserving takes bytes from the ledger first and
 * then builds a reservation that adds them to the figures; destroying the reservation undoes both.
 * A credited view goes through the same reservation class without the ledger part. The figures sit
 * behind a shared pointer, so a reservation may outlive the domain object.
 */
#include "kestrel/kestrel-implementations/domains/ffmpeg_host.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kFfmpegHostTarget = "kestrel_implementations::domains::ffmpeg_host";
constexpr std::string_view kAllocateFunction =
    "kestrel_implementations::domains::ffmpeg_host::FfmpegHostDomain::allocate_frame";

// Both arrays serve query_interface and get_supported_interface_ids, so the two answers agree. An
// interface added here also needs its cast in register_domains.
constexpr std::array<const InterfaceId*, 2> kFfmpegHostReservationIds{&IID_IFfmpegHostMemoryReservation,
                                                                      &IID_IResourceReservation};
constexpr std::array<const InterfaceId*, 2> kFfmpegHostDomainIds{&IID_IFfmpegHostDomain,
                                                                 &IID_IResourceDomain};

// Lowers the figure by n, never below 0.
void lower(std::atomic<std::uint64_t>& figure, std::uint64_t n) {
    // A failed exchange reloads current, so the new value is worked out again from what another
    // thread stored. Lowering 100 by 30 gives 70, and lowering 20 by 30 gives 0 instead of
    // wrapping.
    std::uint64_t current = figure.load(std::memory_order_relaxed);
    while (!figure.compare_exchange_weak(current, current > n ? current - n : 0, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {}
}

}  // namespace

FfmpegHostMemoryReservation::FfmpegHostMemoryReservation(std::shared_ptr<FfmpegHostFigures> figures,
                                                         std::shared_ptr<IUnknown> ledger_reservation,
                                                         std::uint64_t size)
    : figures_(std::move(figures)), ledger_reservation_(std::move(ledger_reservation)), size_(size) {
    // The figures go up here and come down by the same amounts in the destructor, so size_ must
    // stay unchanged in between.
    figures_->accounted_bytes.fetch_add(size_);
    figures_->reservation_count.fetch_add(1);
}

// The body runs before the members are destroyed, so the domain's figures drop first and the
// ledger reservation, if there is one, is let go afterwards.
FfmpegHostMemoryReservation::~FfmpegHostMemoryReservation() {
    lower(figures_->accounted_bytes, size_);
    lower(figures_->reservation_count, 1);
}

IUnknown* FfmpegHostMemoryReservation::query_interface(const InterfaceId& iid) {
    return answer_query(this, kFfmpegHostReservationIds, iid);
}
std::span<const InterfaceId* const> FfmpegHostMemoryReservation::get_supported_interface_ids() const {
    return kFfmpegHostReservationIds;
}

FfmpegHostDomain::FfmpegHostDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : ledger_(std::move(ledger)), figures_(std::make_shared<FfmpegHostFigures>()) {
    velmora::invariant(ledger_ != nullptr, "Failed to get host memory domain");
}

IUnknown* FfmpegHostDomain::query_interface(const InterfaceId& iid) {
    return answer_query(this, kFfmpegHostDomainIds, iid);
}
std::span<const InterfaceId* const> FfmpegHostDomain::get_supported_interface_ids() const {
    return kFfmpegHostDomainIds;
}

ResourceStatus FfmpegHostDomain::get_resource_status() const {
    ResourceStatus ledger = ledger_->get_resource_status();
    // Used counts this domain alone, credited views included, while the other numbers describe the
    // whole ledger. Used and available therefore need not add up to the capacity.
    return ResourceStatus{"ffmpeg_host_memory", ledger.capacity, figures_->accounted_bytes.load(),
                          ledger.available, ledger.peak};
}

std::shared_ptr<IUnknown> FfmpegHostDomain::reserve_memory(std::uint64_t byte_count) {
    if (byte_count == 0) {
        VELMORA_ERROR(kFfmpegHostTarget, "size must be greater than 0");
        return nullptr;
    }
    // The ledger is asked before the figures change, so a refusal leaves nothing to undo. A caller
    // sees the same null for a refusal and for a size of 0; only the latter is logged here.
    std::shared_ptr<IUnknown> ledger_reservation = ledger_->reserve_memory(byte_count);
    if (!ledger_reservation) return nullptr;
    return std::make_shared<FfmpegHostMemoryReservation>(figures_, std::move(ledger_reservation), byte_count);
}

KestrelResult<std::shared_ptr<IFfmpegHostMemoryReservation>> FfmpegHostDomain::credit_view(
    std::uint64_t byte_count) {
    if (byte_count == 0) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_implementations::domains::ffmpeg_host::FfmpegHostDomain::credit_view",
            std::string("credit_view: a view's size must be greater than 0")));
    }
    // The null ledger reservation marks the view as credited: accounted_bytes and
    // reservation_count rise, but the ledger's available bytes stay as they are.
    return std::make_shared<FfmpegHostMemoryReservation>(figures_, nullptr, byte_count);
}

KestrelResult<std::optional<FfmpegHostFrameAllocation>> FfmpegHostDomain::allocate_frame(
    std::uint64_t width, std::uint64_t height, const PixelFormat& format) {
    std::optional<int> ffmpeg_format = convert_pixel_format_to_ffmpeg_pixel_format(format);
    if (!ffmpeg_format) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kAllocateFunction,
            fmt::format("allocate_frame: pixel format {} has no ffmpeg equivalent", format.debug())));
    }
    if (width == 0 || height == 0) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kAllocateFunction,
            fmt::format("allocate_frame: geometry must be non-zero (got {}x{})", width, height)));
    }
    // Two limits apply to each side. A width of 5000000000 fails here as InvalidArgument, while
    // 3000000000 passes, does not fit an int, is set to 0 below and ends as a ResourceError.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    if (width >= kLimit || height >= kLimit) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, kAllocateFunction,
                          fmt::format("allocate_frame: geometry {}x{} out of u32 range", width, height)));
    }
    AVFrame* frame = av_frame_alloc();
    std::uint64_t total = 0;
    if (frame != nullptr) {
        frame->format = *ffmpeg_format;
        // FFmpeg keeps sizes in int: a geometry beyond it is one FFmpeg cannot allocate.
        frame->width = width <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                           ? static_cast<int>(width)
                           : 0;
        frame->height = height <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                            ? static_cast<int>(height)
                            : 0;
        // The sides are tested first, so a geometry that was set to 0 does not reach FFmpeg. The
        // buffer is allocated before anything is reserved because the plane bytes are measured on
        // the finished frame.
        if (frame->width > 0 && frame->height > 0 && av_frame_get_buffer(frame, 32) >= 0) {
            total = total_plane_bytes(*frame);
        }
    }
    // A total of 0 covers each failure above: no frame, a side beyond int, no buffer, or planes
    // that measure 0 bytes. av_frame_free accepts a null frame, so one cleanup serves them all.
    if (total == 0) {
        av_frame_free(&frame);
        return std::unexpected(
            KESTREL_ERROR(ResourceError, kAllocateFunction,
                          fmt::format("allocate_frame: ffmpeg failed to allocate a {}x{} {} frame", width,
                                      height, format.debug())));
    }
    std::shared_ptr<IUnknown> reservation = reserve_memory(total);
    // The total is above 0 here, so null means that the ledger refused. That gives an empty
    // optional, not an error, which lets the caller tell a full budget from a failed allocation;
    // the frame is freed because nothing accounts for it.
    if (!reservation) {
        av_frame_free(&frame);
        return std::optional<FfmpegHostFrameAllocation>();
    }
    // On this path the frame is not freed here: it passes to the allocation together with the
    // reservation that covers its bytes.
    return std::optional<FfmpegHostFrameAllocation>(std::in_place, std::move(reservation), frame);
}

std::shared_ptr<IUnknown> construct_ffmpeghostdomain() {
    // Initialisation of a local static runs once even when threads race to it. The ledger domain
    // must be obtainable from the manager by the first call.
    static const std::shared_ptr<FfmpegHostDomain> instance = [] {
        auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
        if (!ledger) velmora::invariant_broken("Failed to get host memory domain");
        return std::make_shared<FfmpegHostDomain>(std::move(ledger));
    }();
    return instance;
}

}  // namespace kestrel
