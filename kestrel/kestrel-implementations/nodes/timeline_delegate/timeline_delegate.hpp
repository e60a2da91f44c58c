// The timeline delegate: the boundary node of a realized time line, one per media half. Its input
// pin carries the time line's canonical form (ten planar channels for audio, the delivered picture
// for video), its output pin the delivered format the consumer negotiates against. It holds no
// media: a request is completed with the resources its input delivered, shared, not copied.
//
// set_delivery publishes (first call: creates both pins and walks the node to Initialized) or
// re-publishes on the same pins; the media half is fixed by the first delivery. Two set_delivery
// calls must not overlap; the pipeline may read the pins meanwhile.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node.hpp"

namespace kestrel {

struct TimelineDelegateDetail : RoutingNodeDetail {
    std::optional<TimelineMediaFormat> delivery;  // resolved: a video format always has its pixel format
};

// A video format without a pixel format is taken as ZRGB; every other format is unchanged.
TimelineMediaFormat resolve_delivery(TimelineMediaFormat delivery);

class TimelineDelegate final : public RoutingNode<TimelineDelegateDetail>,
                               public ITimelineDelegate,
                               public INodeStateDriver {
public:
    TimelineDelegate();

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_ITimelineDelegate; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // INode: refused with "a timeline delegate is configured through set_delivery, …".
    KestrelResult<void> set_property_value(const Property& value);

    // ITimelineDelegate
    KestrelResult<void> set_delivery(TimelineMediaFormat delivery) override;
    std::optional<MediaType> query_media_type() const override;
    std::optional<TimelineMediaFormat> query_delivered_format() const override;
    KestrelResult<void> set_timeline_extent(const Timestamp& extent) override;
    std::shared_ptr<IInputPin> query_input_pin() const override;
    std::shared_ptr<IOutputPin> query_output_pin() const override;

    // INodeStateDriver
    KestrelResult<void> set_state(NodeState state) override;

    // IRequestProcessor: bookkeeping only; execute hands on what the input delivered.
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    void set_self(const std::weak_ptr<TimelineDelegate>& self) { weak_self_ = self; }
    static void install_executor(const std::shared_ptr<TimelineDelegate>& node);

private:
    KestrelResult<void> build_or_recommit_pins(const TimelineMediaFormat& delivery,
                                               const PropertiesMap& output);

    std::weak_ptr<TimelineDelegate> weak_self_;
};

// Removes each property from the pin when it is a base input pin; never fails.
void clear_input_singletons(const std::shared_ptr<IInputPin>& pin, std::span<const PropertyId> ids);

std::shared_ptr<IUnknown> construct_timelinedelegate();
void register_implementation_timelinedelegate();

}  // namespace kestrel
