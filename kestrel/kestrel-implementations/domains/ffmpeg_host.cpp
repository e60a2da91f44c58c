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
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kTarget = "kestrel_implementations::domains::ffmpeg_host";
constexpr std::string_view kAllocateFunction =
    "kestrel_implementations::domains::ffmpeg_host::FfmpegHostDomain::allocate_frame";

constexpr std::array<const InterfaceId*, 2> kReservationIds{&IID_IFfmpegHostMemoryReservation,
                                                            &IID_IResourceReservation};
constexpr std::array<const InterfaceId*, 2> kDomainIds{&IID_IFfmpegHostDomain, &IID_IResourceDomain};

// Lowers the figure by n, never below 0.
void lower(std::atomic<std::uint64_t>& figure, std::uint64_t n) {
    std::uint64_t current = figure.load(std::memory_order_relaxed);
    while (!figure.compare_exchange_weak(current, current > n ? current - n : 0, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {}
}

std::optional<AVPixelFormat> to_ffmpeg(const PixelFormat& format) {
    std::optional<NamedPixelFormat> named = format.named();
    if (!named) return std::nullopt;
    switch (*named) {
        case NamedPixelFormat::RGB24: return AV_PIX_FMT_RGB24;
        case NamedPixelFormat::BGR24: return AV_PIX_FMT_BGR24;
        case NamedPixelFormat::RGBA: return AV_PIX_FMT_RGBA;
        case NamedPixelFormat::BGRA: return AV_PIX_FMT_BGRA;
        case NamedPixelFormat::ARGB: return AV_PIX_FMT_ARGB;
        case NamedPixelFormat::ABGR: return AV_PIX_FMT_ABGR;
        case NamedPixelFormat::ZRGB: return AV_PIX_FMT_0RGB;
        case NamedPixelFormat::RGBZ: return AV_PIX_FMT_RGB0;
        case NamedPixelFormat::ZBGR: return AV_PIX_FMT_0BGR;
        case NamedPixelFormat::BGRZ: return AV_PIX_FMT_BGR0;
        case NamedPixelFormat::YUV420P: return AV_PIX_FMT_YUV420P;
        case NamedPixelFormat::YUV422P: return AV_PIX_FMT_YUV422P;
        case NamedPixelFormat::YUV444P: return AV_PIX_FMT_YUV444P;
        case NamedPixelFormat::YUV420P10LE: return AV_PIX_FMT_YUV420P10LE;
        case NamedPixelFormat::YUV422P10LE: return AV_PIX_FMT_YUV422P10LE;
        case NamedPixelFormat::YUV444P10LE: return AV_PIX_FMT_YUV444P10LE;
        case NamedPixelFormat::NV12: return AV_PIX_FMT_NV12;
        case NamedPixelFormat::P010LE: return AV_PIX_FMT_P010LE;
        case NamedPixelFormat::P010BE: return AV_PIX_FMT_P010BE;
    }
    return std::nullopt;
}

// Rows of plane `index` of a frame: the chroma planes of a subsampled format have fewer.
std::uint64_t plane_rows(const AVFrame& frame, int index) {
    const auto height = static_cast<std::uint64_t>(frame.height);
    if (index == 0) return height;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (descriptor == nullptr || index > 2) return height;
    const std::uint64_t shift = descriptor->log2_chroma_h;
    return (height + (std::uint64_t{1} << shift) - 1) >> shift;
}

}  // namespace

FfmpegHostMemoryReservation::FfmpegHostMemoryReservation(std::shared_ptr<FfmpegHostFigures> figures,
                                                         std::shared_ptr<IUnknown> ledger_reservation,
                                                         std::uint64_t size)
    : figures_(std::move(figures)), ledger_reservation_(std::move(ledger_reservation)), size_(size) {
    figures_->accounted_bytes.fetch_add(size_);
    figures_->reservation_count.fetch_add(1);
}

FfmpegHostMemoryReservation::~FfmpegHostMemoryReservation() {
    lower(figures_->accounted_bytes, size_);
    lower(figures_->reservation_count, 1);
}

IUnknown* FfmpegHostMemoryReservation::query_interface(const InterfaceId& iid) {
    return answer_query(this, kReservationIds, iid);
}
std::span<const InterfaceId* const> FfmpegHostMemoryReservation::get_supported_interface_ids() const {
    return kReservationIds;
}

FfmpegHostDomain::FfmpegHostDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : ledger_(std::move(ledger)), figures_(std::make_shared<FfmpegHostFigures>()) {
    velmora::invariant(ledger_ != nullptr, "Failed to get host memory domain");
}

IUnknown* FfmpegHostDomain::query_interface(const InterfaceId& iid) {
    return answer_query(this, kDomainIds, iid);
}
std::span<const InterfaceId* const> FfmpegHostDomain::get_supported_interface_ids() const {
    return kDomainIds;
}

ResourceStatus FfmpegHostDomain::get_resource_status() const {
    ResourceStatus ledger = ledger_->get_resource_status();
    return ResourceStatus{"ffmpeg_host_memory", ledger.capacity, figures_->accounted_bytes.load(),
                          ledger.available, ledger.peak};
}

std::shared_ptr<IUnknown> FfmpegHostDomain::reserve_memory(std::uint64_t byte_count) {
    if (byte_count == 0) {
        VELMORA_ERROR(kTarget, "size must be greater than 0");
        return nullptr;
    }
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
    return std::make_shared<FfmpegHostMemoryReservation>(figures_, nullptr, byte_count);
}

KestrelResult<std::optional<FfmpegHostFrameAllocation>> FfmpegHostDomain::allocate_frame(
    std::uint64_t width, std::uint64_t height, const PixelFormat& format) {
    std::optional<AVPixelFormat> ffmpeg_format = to_ffmpeg(format);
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
        if (frame->width > 0 && frame->height > 0 && av_frame_get_buffer(frame, 32) >= 0) {
            for (int i = 0; i < AV_NUM_DATA_POINTERS && i < 8 && frame->data[i] != nullptr; ++i) {
                const auto line = static_cast<std::uint64_t>(
                    frame->linesize[i] < 0 ? -static_cast<std::int64_t>(frame->linesize[i])
                                           : frame->linesize[i]);
                total += line * plane_rows(*frame, i);
            }
        }
    }
    if (total == 0) {
        av_frame_free(&frame);
        return std::unexpected(
            KESTREL_ERROR(ResourceError, kAllocateFunction,
                          fmt::format("allocate_frame: ffmpeg failed to allocate a {}x{} {} frame", width,
                                      height, format.debug())));
    }
    std::shared_ptr<IUnknown> reservation = reserve_memory(total);
    if (!reservation) {
        av_frame_free(&frame);
        return std::optional<FfmpegHostFrameAllocation>();
    }
    return std::optional<FfmpegHostFrameAllocation>(std::in_place, std::move(reservation), frame);
}

std::shared_ptr<IUnknown> construct_ffmpeghostdomain() {
    static const std::shared_ptr<FfmpegHostDomain> instance = [] {
        auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
        if (!ledger) velmora::invariant_broken("Failed to get host memory domain");
        return std::make_shared<FfmpegHostDomain>(std::move(ledger));
    }();
    return instance;
}

}  // namespace kestrel
