// The FFmpeg host domain: host memory that holds FFmpeg frames. It allocates video frames whose
// plane bytes are reserved against the host memory ledger, reserves plain byte budgets for
// FFmpeg-side buffers, and credits views of memory FFmpeg already owns to its own figures without
// taking them from the ledger.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// The domain's figures, shared with every reservation.
struct FfmpegHostFigures {
    std::atomic<std::uint64_t> accounted_bytes{0};
    std::atomic<std::uint64_t> reservation_count{0};
};

class FfmpegHostMemoryReservation final : public IFfmpegHostMemoryReservation {
public:
    // `ledger_reservation` is empty for a credited view.
    FfmpegHostMemoryReservation(std::shared_ptr<FfmpegHostFigures> figures,
                                std::shared_ptr<IUnknown> ledger_reservation, std::uint64_t size);
    ~FfmpegHostMemoryReservation() override;

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IFfmpegHostMemoryReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    const InterfaceId& get_resource_domain_id() const override { return IID_IFfmpegHostDomain; }
    std::uint64_t get_resource_size() const override { return size_; }
    bool is_credited_view() const noexcept { return ledger_reservation_ == nullptr; }

private:
    std::shared_ptr<FfmpegHostFigures> figures_;
    std::shared_ptr<IUnknown> ledger_reservation_;
    std::uint64_t size_;
};

class FfmpegHostDomain final : public IFfmpegHostDomain {
public:
    // Draws on `ledger`, which must be present.
    explicit FfmpegHostDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger);

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IFfmpegHostDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // "ffmpeg_host_memory": the ledger's capacity, available and peak; this domain's accounted bytes
    // as used.
    ResourceStatus get_resource_status() const override;
    const InterfaceId& get_resource_domain_id() const override { return IID_IFfmpegHostDomain; }

    std::shared_ptr<IUnknown> reserve_memory(std::uint64_t byte_count) override;
    KestrelResult<std::optional<FfmpegHostFrameAllocation>> allocate_frame(
        std::uint64_t width, std::uint64_t height, const PixelFormat& format) override;
    KestrelResult<std::shared_ptr<IFfmpegHostMemoryReservation>> credit_view(
        std::uint64_t byte_count) override;

    std::uint64_t get_reservation_count() const { return figures_->reservation_count.load(); }

private:
    std::shared_ptr<IHostMemoryLedgerDomain> ledger_;
    std::shared_ptr<FfmpegHostFigures> figures_;
};

// The class constructor: the one process-wide domain, made on its first call.
std::shared_ptr<IUnknown> construct_ffmpeghostdomain();

}  // namespace kestrel
