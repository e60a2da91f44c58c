// Deferred deliveries: handing a result from one moment of a pull to a later one.
//
// AsyncTaskDeliverable / AsyncTaskWriter: a one-slot mailbox for the result of work running on a
// task executor's worker; a delivery wakes the pulling thread through the request's semaphore.
//
// PendingOutputFrame / PendingOutputFrameMap: an output frame allocated in the FFmpeg media domain
// while a node reserves for a request, held as the request's reservation and found again by
// request identifier when the request executes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-interfaces/ffmpeg_host_frame.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

struct AVFrame;

namespace kestrel {

// ------------------------------------------------------------------ task results

template <class T>
struct DeliverableSlot {
    std::mutex mutex;
    std::optional<KestrelResult<T>> result;
};

template <class T>
class AsyncTaskWriter {
public:
    AsyncTaskWriter(std::shared_ptr<DeliverableSlot<T>> slot, std::shared_ptr<Semaphore> semaphore)
        : slot_(std::move(slot)), semaphore_(std::move(semaphore)) {}

    // Replaces any unclaimed result, then signals the semaphore once (a full semaphore is ignored:
    // the waiter is awake already).
    void deliver(KestrelResult<T> result) {
        std::optional<KestrelResult<T>> replaced;
        {
            std::lock_guard lock(slot_->mutex);
            replaced = std::exchange(slot_->result, std::move(result));
        }
        if (semaphore_) (void)semaphore_->signal();
    }

private:
    std::shared_ptr<DeliverableSlot<T>> slot_;
    std::shared_ptr<Semaphore> semaphore_;
};

template <class T>
class AsyncTaskDeliverable {
public:
    // A new empty slot shared by a deliverable and its writer. Requests make one each, on every
    // pass: it comes from recycled blocks.
    static std::pair<AsyncTaskDeliverable, AsyncTaskWriter<T>> create(std::shared_ptr<Semaphore> semaphore) {
        auto slot = std::allocate_shared<DeliverableSlot<T>>(RecyclingAllocator<DeliverableSlot<T>>());
        return {AsyncTaskDeliverable(slot), AsyncTaskWriter<T>(slot, std::move(semaphore))};
    }

    // The result, moved out; nothing before a delivery or after a take.
    std::optional<KestrelResult<T>> take() {
        std::lock_guard lock(slot_->mutex);
        return std::exchange(slot_->result, std::nullopt);
    }

private:
    explicit AsyncTaskDeliverable(std::shared_ptr<DeliverableSlot<T>> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<DeliverableSlot<T>> slot_;
};

// ------------------------------------------------------------------ pending output frames

// Owns an FFmpeg frame; frees it with av_frame_free.
struct AvFrameFree {
    void operator()(AVFrame* frame) const noexcept;
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

class PendingOutputFrame final : public IResourceReservation {
public:
    struct Taken {
        AvFramePtr frame;
        std::uint8_t flag = 0;
        std::shared_ptr<IUnknown> reservation;
    };

    // Nothing when the allocation's reservation is not an IResourceReservation: the frame is freed
    // and the reservation released.
    static std::shared_ptr<PendingOutputFrame> new_shared(FfmpegHostFrameAllocation allocation,
                                                          std::uint8_t flag);

    // The first call hands the frame over (with its flag and a new reference to the reservation);
    // every later call answers nothing.
    std::optional<Taken> take_frame();

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override;
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;
    const InterfaceId& get_resource_domain_id() const override;
    std::uint64_t get_resource_size() const override { return size_; }

    PendingOutputFrame(AvFramePtr frame, std::uint8_t flag, std::shared_ptr<IUnknown> reservation,
                       std::uint64_t size)
        : frame_(std::move(frame)), flag_(flag), reservation_(std::move(reservation)), size_(size) {}

private:
    std::mutex mutex_;
    AvFramePtr frame_;
    std::uint8_t flag_ = 0;
    std::shared_ptr<IUnknown> reservation_;
    std::uint64_t size_ = 0;
};

// Request id -> weak reference to its pending frame; never keeps a frame alive.
class PendingOutputFrameMap {
public:
    // Sweeps entries whose frame is gone, then stores the frame under the id.
    void register_frame(const RequestId& id, const std::shared_ptr<PendingOutputFrame>& frame);
    // Removes the entry; the frame when it still exists.
    std::shared_ptr<PendingOutputFrame> take(const RequestId& id);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<RequestId, std::weak_ptr<PendingOutputFrame>, RequestIdXorFoldHasher> frames_;
};

}  // namespace kestrel
