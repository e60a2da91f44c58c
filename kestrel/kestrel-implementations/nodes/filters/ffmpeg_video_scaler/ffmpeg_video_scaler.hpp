// The video scaler node: one video input, one video output; every frame is scaled with libswscale
// onto a black ZRGB canvas of the output pin's VideoDimensions, placed by its VideoScaling mode
// (video_scaling_pass.hpp). Negotiation splices one in where VideoDimensions or VideoPixelFormat
// disagree; its values are set through its pins only.
//
// A kernel node: its own phases, not the scaffold's. Reserve mints the canvas from the FFmpeg host
// domain (held as "output_frame" and registered by request id) and a task slot ("task_slot");
// execute submits the scale task and collects its result on a later call through the in-flight
// table; without a task slot it scales inline. Cancel cancels the task slot and, once the upstream
// has settled, drops the in-flight entry and every resource.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kestrel/kestrel-implementations/nodes/filters/converter_node.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/video_scaling_pass.hpp"
#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"

namespace kestrel {

// The size and mode the output pin asks for.
struct ScalerTarget {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ScalingMode mode = ScalingMode::Fit;
};

class FfmpegVideoScaler final : public IFfmpegVideoScaler, public ConverterNode, public INodePropertyPolicy {
public:
    FfmpegVideoScaler(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                      std::shared_ptr<ITaskExecutorDomain> tasks);

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IFfmpegVideoScaler; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IHashable: the linked libswscale version, 4 bytes little-endian.
    KestrelResult<void> hash_private_data(KEHasher& hasher) override;

    // IRequestProcessor: the node's own phases.
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // Phases that report the pending flag (true: call again for this request).
    KestrelResult<bool> reserve_phase(LocalRequest& request);
    KestrelResult<bool> execute_phase(LocalRequest& request);

    // The scaffold's execute hook is not used by this kernel node.
    KestrelResult<bool> do_execute(ScaffoldContext&) override { return false; }

    // IFfmpegVideoScaler
    KestrelResult<void> set_state(NodeState state) override;

    // INodePropertyPolicy: the 64 by 48 floor on both sides, a source format libswscale can read,
    // ZRGB only on the output.
    KestrelResult<void> set_input_property_value(const Uuid& pin_id, const Property& value) override;
    KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) override;

    KestrelResult<ScalerTarget> resolve_target() const;

    // Test views.
    const std::shared_ptr<ScalerCache>& scaler_cache() const noexcept { return cache_; }
    bool has_in_flight(const RequestId& id) const;
    std::size_t pending_frame_count() const { return pending_frames_.size(); }

private:
    using Deliverable = AsyncTaskDeliverable<std::shared_ptr<IHostImage>>;
    KestrelResult<bool> publish(LocalRequest& request, const std::shared_ptr<IHostImage>& image);

    std::shared_ptr<IHostHeapAllocatorDomain> heap_;
    std::shared_ptr<ITaskExecutorDomain> tasks_;
    PendingOutputFrameMap pending_frames_;
    std::shared_ptr<ScalerCache> cache_ = std::make_shared<ScalerCache>();
    mutable std::mutex in_flight_mutex_;
    std::unordered_map<RequestId, std::shared_ptr<Deliverable>, RequestIdXorFoldHasher> in_flight_;
};

std::shared_ptr<FfmpegVideoScaler> make_ffmpeg_video_scaler(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                                                            std::shared_ptr<ITaskExecutorDomain> tasks);
std::shared_ptr<IUnknown> construct_ffmpegvideoscaler();
void register_implementation_ffmpegvideoscaler();

}  // namespace kestrel
