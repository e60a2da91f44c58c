// The video frame-rate converter: one video input, one video output; every output frame shows the
// source frame its start falls in, so source frames repeat when the output rate is higher and are
// skipped when it is lower. Frames pass through untouched (no blending). Negotiation splices one in
// where VideoNominalFrameRate disagrees.
//
// Request mapping asks upstream once per distinct source frame of a list; the held-frame store
// keeps each source frame pulled so repeats are served without pulling again. The store is pruned
// below a new list's lowest source frame, holds nothing while the rates are equal, and is emptied
// with the node hash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/filters/converter_node.hpp"

namespace kestrel {

// The four numbers of the two rates (frame periods).
struct FrameRates {
    std::int32_t in_tps = 0;
    std::uint32_t in_tpsec = 0;
    std::int32_t out_tps = 0;
    std::uint32_t out_tpsec = 0;

    bool equal() const noexcept;
};

// The source frame containing the start of output frame n: (n × in_tpsec × out_tps) ÷ (in_tps ×
// out_tpsec) at 128 bits, truncated toward zero, saturated to 64 bits.
std::int64_t source_frame_index(std::int64_t n, const FrameRates& rates) noexcept;

class VideoFrameRateConverter final : public IVideoFrameRateConverter,
                                      public ConverterNode,
                                      public IRequestMapper,
                                      public IStatePropagator,
                                      public INodePropertyPolicy {
public:
    VideoFrameRateConverter();

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IVideoFrameRateConverter; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IRequestMapper: nothing without two valid rates or with equal ones; otherwise one upstream
    // request per distinct source frame, ascending.
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;
    std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState) override { return input_pin_ids(); }
    // INodePropertyPolicy: a stated VideoNominalFrameRate needs ticks_per_sample >= 1 and
    // ticks_per_second != 0.
    KestrelResult<void> set_input_property_value(const Uuid& pin_id, const Property& value) override;
    KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) override;
    // INodeHashInvalidation: also empties the held-frame store, so no frame from before an edit is
    // served again.
    void invalidate_node_hash() override;

    KestrelResult<bool> do_execute(ScaffoldContext& context) override;

    std::optional<FrameRates> resolve_rates() const;
    // The source frame indices held now, ascending.
    std::vector<std::int64_t> held_frame_indices() const;

private:
    mutable std::mutex store_mutex_;
    std::map<std::int64_t, std::shared_ptr<IHostImage>> held_frames_;  // guarded by store_mutex_
};

std::shared_ptr<IUnknown> construct_videoframerateconverter();
void register_implementation_videoframerateconverter();

}  // namespace kestrel
