/*
 * Keeps an FFmpeg frame together with its resource reservation until a consumer claims it by
 * request id. The map holds weak references only, so a pending frame lives as long as some shared
 * handle to it does. Claiming takes two steps, each working once: take removes the map entry, then
 * take_frame moves the frame out.
 */
#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"

#include <array>

extern "C" {
#include <libavutil/frame.h>
}

namespace kestrel {

namespace {
constexpr std::array<const InterfaceId*, 1> kDeferredDeliverySupported{&IID_IResourceReservation};
}  // namespace

// av_frame_free clears the pointer it is given, here just the local parameter.
void AvFrameFree::operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }

std::shared_ptr<PendingOutputFrame> PendingOutputFrame::new_shared(FfmpegHostFrameAllocation allocation,
                                                                   std::uint8_t flag) {
    std::shared_ptr<IUnknown> reservation = allocation.reservation();
    AvFramePtr frame(allocation.release_frame());
    std::shared_ptr<IResourceReservation> answer;
    // The query only tests for support; the cast then yields a shared handle that shares ownership
    // with the reservation.
    if (reservation && reservation->query_interface(IResourceReservation::IID) != nullptr)
        answer = std::dynamic_pointer_cast<IResourceReservation>(reservation);
    if (!answer) return nullptr;  // the frame is freed and both reservation handles released here
    const std::uint64_t size = answer->get_resource_size();
    return std::make_shared<PendingOutputFrame>(std::move(frame), flag, std::move(reservation), size);
}

std::optional<PendingOutputFrame::Taken> PendingOutputFrame::take_frame() {
    std::lock_guard lock(mutex_);
    // Moving the frame out leaves frame_ null, so a second caller gets nothing. The reservation is
    // copied, so this object still holds it.
    if (!frame_) return std::nullopt;
    return Taken{std::move(frame_), flag_, reservation_};
}

IUnknown* PendingOutputFrame::query_interface(const InterfaceId& iid) {
    return answer_query(this, kDeferredDeliverySupported, iid);
}
const InterfaceId& PendingOutputFrame::get_primary_interface_id() const { return IID_IResourceReservation; }
std::span<const InterfaceId* const> PendingOutputFrame::get_supported_interface_ids() const {
    return kDeferredDeliverySupported;
}
const InterfaceId& PendingOutputFrame::get_resource_domain_id() const { return IID_IFfmpegHostDomain; }

void PendingOutputFrameMap::register_frame(const RequestId& id,
                                           const std::shared_ptr<PendingOutputFrame>& frame) {
    std::lock_guard lock(mutex_);
    // Sweeping here keeps ids that were never taken from piling up; registering an id again
    // replaces its earlier frame.
    std::erase_if(frames_, [](const auto& entry) { return entry.second.expired(); });
    frames_[id] = frame;
}

std::shared_ptr<PendingOutputFrame> PendingOutputFrameMap::take(const RequestId& id) {
    std::lock_guard lock(mutex_);
    auto found = frames_.find(id);
    if (found == frames_.end()) return nullptr;
    // Null means either an unknown id or a frame whose owners are gone; the entry is erased in the
    // latter case too.
    std::shared_ptr<PendingOutputFrame> frame = found->second.lock();
    frames_.erase(found);
    return frame;
}

std::size_t PendingOutputFrameMap::size() const {
    std::lock_guard lock(mutex_);
    // May count expired entries that no later registration has swept yet.
    return frames_.size();
}

}  // namespace kestrel
