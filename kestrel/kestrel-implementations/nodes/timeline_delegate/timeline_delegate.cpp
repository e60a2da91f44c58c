/*
 * Implements a filter node that passes resources through: execute moves the resources waiting on
 * its input into the request's produced resources without touching their contents. set_delivery
 * gives the node its audio or video format, builds one input and one output pin on first use, then
 * moves the executor to Initialized; later calls rewrite the same pins. set_timeline_extent is
 * refused until a delivery is set. The delivery, the pins and the executor sit behind the detail_
 * lock, which the methods release before calling anything that takes it again. Construction goes
 * through construct_timelinedelegate, since the executor needs a shared pointer to the finished
 * node.
 */
#include "kestrel/kestrel-implementations/nodes/timeline_delegate/timeline_delegate.hpp"

#include <array>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node_impl.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Instantiates the RoutingNode members for this detail type here, from the definitions in
// routing_node_impl.hpp.
template class RoutingNode<TimelineDelegateDetail>;

#define KESTREL_DELEGATE_FN(name) "kestrel_implementations::nodes::timeline_delegate::TimelineDelegate::" name

namespace {

constexpr std::string_view kTimelineDelegateLogTarget = "kestrel_implementations::nodes::timeline_delegate";
// Stated on the output pin and in the input seed alike, so both sides of the pass-through agree on
// the count. The delivery's own layout goes into AudioChannelPositions instead.
constexpr std::uint64_t kCanonicalChannels = 10;

// query_interface and get_supported_interface_ids both answer from this table, so an interface
// added here shows up in both.
constexpr std::array<const InterfaceId*, 4> kTimelineDelegateSupported{
    &IID_ITimelineDelegate, &IID_INode, &IID_IRequestProcessor, &IID_INodeStateDriver};

// These four match the four values seed_canonical_audio is given below; a value added to that call
// belongs here too, or a re-publication leaves the old one on the pin. The video list pairs with
// seed_canonical_video in the same way.
constexpr std::array<PropertyId, 4> kAudioInputIds{PropertyId::AudioSampleRate, PropertyId::AudioChannels,
                                                   PropertyId::AudioSampleFormat,
                                                   PropertyId::AudioChannelPacking};
constexpr std::array<PropertyId, 3> kVideoInputIds{PropertyId::VideoDimensions, PropertyId::VideoPixelFormat,
                                                   PropertyId::VideoNominalFrameRate};

// Null means the video half. The pointer reaches into the variant passed in, so it must not
// outlive that variant or a new assignment to it.
const TimelineAudioFormat* audio_of(const TimelineMediaFormat& format) {
    return std::get_if<TimelineAudioFormat>(&format);
}

std::string_view half_name(const TimelineMediaFormat& format) { return audio_of(format) ? "Audio" : "Video"; }

// The delivered frame rate in the form every video pin states it: the time base of one frame (1/25
// for 25 frames a second), as the media-file source, the placeholder, the switches and the desktop
// player state it, so a delivery at the timeline's own rate negotiates to identity.
Timebase frame_rate_of(const TimelineVideoFormat& video) { return video.timebase; }

// Audio yields five keys and video three, whatever the values are, which is what lets a
// re-publication within one half keep the output pin's key set. A failing channel layout or sample
// format returns before any pin has been touched.
KestrelResult<PropertiesMap> output_properties(const TimelineMediaFormat& delivery) {
    PropertiesMap properties;
    if (const TimelineAudioFormat* audio = audio_of(delivery)) {
        KestrelResult<ChannelPositions> positions = audio->get_delivery_positions();
        if (!positions) return std::unexpected(positions.error());
        KestrelResult<AudioSampleFormat> format = audio->get_sample_format();
        if (!format) return std::unexpected(format.error());
        properties.insert(Property::of<PropertyId::AudioSampleRate>(audio->sample_rate));
        properties.insert(Property::of<PropertyId::AudioChannels>(kCanonicalChannels));
        properties.insert(Property::of<PropertyId::AudioChannelPositions>(std::move(*positions)));
        properties.insert(Property::of<PropertyId::AudioSampleFormat>(*format));
        properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar));
        return properties;
    }
    const auto& video = std::get<TimelineVideoFormat>(delivery);
    properties.insert(Property::of<PropertyId::VideoDimensions>(Dimensions{video.width, video.height}));
    // set_delivery has already filled in a missing pixel format through resolve_delivery, so this
    // fallback repeats the same choice and must stay equal to it.
    properties.insert(
        Property::of<PropertyId::VideoPixelFormat>(video.pixel_format.value_or(NamedPixelFormat::ZRGB)));
    properties.insert(Property::of<PropertyId::VideoNominalFrameRate>(frame_rate_of(video)));
    return properties;
}

// Removes the previous delivery's values before seeding, so a re-published input does not keep
// stating the old format. set_delivery runs output_properties first, so an audio delivery without
// a usable sample format is turned away before the pin is cleared.
KestrelResult<void> seed_canonical(const std::shared_ptr<IInputPin>& input,
                                   const TimelineMediaFormat& delivery) {
    if (const TimelineAudioFormat* audio = audio_of(delivery)) {
        clear_input_singletons(input, kAudioInputIds);
        KestrelResult<AudioSampleFormat> format = audio->get_sample_format();
        if (!format) return std::unexpected(format.error());
        return negotiation::seed_canonical_audio(input, audio->sample_rate, kCanonicalChannels, *format,
                                                 AudioChannelPacking::Planar);
    }
    clear_input_singletons(input, kVideoInputIds);
    const auto& video = std::get<TimelineVideoFormat>(delivery);
    const Timebase rate = frame_rate_of(video);
    // One frame lasts ticks_per_sample / ticks_per_second seconds, so the time base goes in as it
    // stands, 1/25 for 25 frames a second, and is not inverted into a rate.
    return negotiation::seed_canonical_video(input, video.width, video.height,
                                             video.pixel_format.value_or(NamedPixelFormat::ZRGB),
                                             rate.ticks_per_sample, rate.ticks_per_second);
}

// Keeps the keys and drops the values, so two snapshots compare equal when only values have
// changed.
std::set<PropertyId> ids_of(const PropertiesMap& properties) {
    std::set<PropertyId> ids;
    for (const auto& [id, value] : properties.get_object()) ids.insert(id);
    return ids;
}

}  // namespace

// Makes the default pixel format explicit before the delivery is stored, so query_delivered_format
// reports the same format the pins state. Audio comes back unchanged.
TimelineMediaFormat resolve_delivery(TimelineMediaFormat delivery) {
    if (auto* video = std::get_if<TimelineVideoFormat>(&delivery); video && !video->pixel_format)
        video->pixel_format = PixelFormat(NamedPixelFormat::ZRGB);
    return delivery;
}

// A pin that does not answer IBaseInputPin is left as it is. The result of each removal is
// ignored, so an id the pin does not hold does not stop the rest from being cleared.
void clear_input_singletons(const std::shared_ptr<IInputPin>& pin, std::span<const PropertyId> ids) {
    std::shared_ptr<IBaseInputPin> base = query_interface_from_shared<IBaseInputPin>(pin);
    if (!base) return;
    for (PropertyId id : ids) (void)base->remove_property_value(id);
}

// ------------------------------------------------------------------ construction

TimelineDelegate::TimelineDelegate() : RoutingNode(kTimelineDelegateLogTarget) {
    // The id is set here because request states are recorded per node under it. The executor
    // cannot be made yet: it needs a weak pointer to the node, and no shared owner exists during
    // construction.
    auto detail = detail_->write();
    detail->core.node_id = new_v4_uuid();
    detail->node_type = NodeType::Filter;
}

void TimelineDelegate::install_executor(const std::shared_ptr<TimelineDelegate>& node) {
    std::shared_ptr<IRequestProcessor> processor =
        query_interface_from_shared<IRequestProcessor>(std::static_pointer_cast<ITimelineDelegate>(node));
    if (!processor) velmora::invariant_broken("TimelineDelegate must implement IRequestProcessor");
    // The node owns the executor through its detail, so the executor gets only a weak reference
    // back; a shared one would form a cycle and neither would be freed.
    std::shared_ptr<RequestListExecutor> executor =
        RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(processor));
    executor->set_node_kind(NodeType::Filter);
    executor->set_complete_range_per_request(false);
    // Its execute answers a request it has not reserved as pending with nothing done.
    executor->set_execute_unreserved_requests(false);
    // For each media type the input and output arms list the same domains, because execute passes
    // an input resource on as the output. Changing one side alone would break that match.
    executor->set_pin_domain_defaults({
        PinDomainArm{{IID_IHostHeapAllocatorDomain, IID_IFfmpegHostDomain}, MediaType::Video, PinSide::Input},
        PinDomainArm{{IID_IHostHeapAllocatorDomain}, MediaType::Audio, PinSide::Input},
        PinDomainArm{
            {IID_IHostHeapAllocatorDomain, IID_IFfmpegHostDomain}, MediaType::Video, PinSide::Output},
        PinDomainArm{{IID_IHostHeapAllocatorDomain}, MediaType::Audio, PinSide::Output},
    });
    // Stored last, so a reader of the detail finds either no executor or a fully configured one.
    node->detail_->write()->core.executor = std::move(executor);
}

// Both steps must precede the first set_delivery: building the pins locks weak_self_ and treats a
// missing node or executor as a broken invariant.
std::shared_ptr<IUnknown> construct_timelinedelegate() {
    auto node = std::make_shared<TimelineDelegate>();
    node->set_self(node);
    TimelineDelegate::install_executor(node);
    return std::static_pointer_cast<ITimelineDelegate>(node);
}

// May be called repeatedly and from several threads; the registration runs once, and concurrent
// callers wait until it is done.
void register_implementation_timelinedelegate() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The casts come before the constructor, so a node made through the registry can already
        // be queried for its interfaces.
        register_casts<TimelineDelegate, ITimelineDelegate, INode, IRequestProcessor, INodeStateDriver,
                       IHashable>();
        static const ConstructorRegistration kDelegate{&IID_ITimelineDelegate, &construct_timelinedelegate};
        register_constructor(kDelegate);
    });
}

IUnknown* TimelineDelegate::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<ITimelineDelegate*>(this), kTimelineDelegateSupported, iid);
}

std::span<const InterfaceId* const> TimelineDelegate::get_supported_interface_ids() const {
    return kTimelineDelegateSupported;
}

// Refuses every property, since the formats on both pins must follow from one delivery and change
// together.
KestrelResult<void> TimelineDelegate::set_property_value(const Property&) {
    return std::unexpected(
        make_error(ErrorType::InvalidArgument,
                   "a timeline delegate is configured through set_delivery, not a node-level "
                   "set_property_value",
                   KESTREL_DELEGATE_FN("set_property_value")));
}

KestrelResult<void> TimelineDelegate::set_state(NodeState state) { return executor()->set_state(state); }

// ------------------------------------------------------------------ queries

std::optional<MediaType> TimelineDelegate::query_media_type() const {
    // Empty until a delivery is set, and empty again after a first publication that failed.
    auto detail = detail_->read();
    if (!detail->delivery) return std::nullopt;
    return audio_of(*detail->delivery) ? MediaType::Audio : MediaType::Video;
}

std::optional<TimelineMediaFormat> TimelineDelegate::query_delivered_format() const {
    return detail_->read()->delivery;
}

// Null until the first publication has built the pins. There is at most one pin on each side, so
// the front one is the pin.
std::shared_ptr<IInputPin> TimelineDelegate::query_input_pin() const {
    auto detail = detail_->read();
    return detail->core.input_pins.empty() ? nullptr : detail->core.input_pins.front();
}

std::shared_ptr<IOutputPin> TimelineDelegate::query_output_pin() const {
    auto detail = detail_->read();
    return detail->core.output_pins.empty() ? nullptr : detail->core.output_pins.front();
}

// ------------------------------------------------------------------ publication

KestrelResult<void> TimelineDelegate::set_delivery(TimelineMediaFormat incoming) {
    const TimelineMediaFormat delivery = resolve_delivery(std::move(incoming));
    bool had_delivery = false;
    {
        auto detail = detail_->write();
        // The variant index tells the media half. A 1920x1080 video delivery may be replaced by a
        // 1280x720 one, but not by audio, whose property keys differ. The check comes before any
        // change, so a refused call leaves the old delivery in place.
        if (detail->delivery && detail->delivery->index() != delivery.index()) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                fmt::format(
                    "a timeline delegate carries one media half for life; cannot re-publish a {} delivery "
                    "as {}",
                    half_name(*detail->delivery), half_name(delivery)),
                KESTREL_DELEGATE_FN("set_delivery")));
        }
        // Read under the same lock that stores the new delivery; it later decides both whether a
        // failure is undone and whether the node moves to Initialized.
        had_delivery = detail->delivery.has_value();
        detail->delivery = delivery;
    }
    // Runs after the lock above is released, because build_or_recommit_pins takes the detail lock
    // itself, for reading and for writing.
    KestrelResult<void> published = [&]() -> KestrelResult<void> {
        KestrelResult<PropertiesMap> output = output_properties(delivery);
        if (!output) return std::unexpected(output.error());
        return build_or_recommit_pins(delivery, *output);
    }();
    if (!published) {
        // A first publication that fails is undone, so a retry publishes afresh; a failed
        // re-publication keeps the new delivery.
        if (!had_delivery) detail_->write()->delivery.reset();
        return published;
    }
    // Only the first publication moves the state; a re-publication leaves the node in whatever
    // state it has reached.
    if (!had_delivery) return executor()->set_state(NodeState::Initialized);
    return {};
}

KestrelResult<void> TimelineDelegate::build_or_recommit_pins(const TimelineMediaFormat& delivery,
                                                             const PropertiesMap& output) {
    std::shared_ptr<IInputPin> input = query_input_pin();
    std::shared_ptr<IOutputPin> existing = query_output_pin();
    // With both pins present their values are rewritten in place, so the pin objects and their ids
    // stay the same for whoever holds them.
    if (input && existing) {
        // Taken before any write, so a TimelineExtent set earlier counts on both sides of the
        // comparison and does not trip the check.
        const std::set<PropertyId> before = ids_of(existing->get_properties());
        if (auto seeded = seed_canonical(input, delivery); !seeded) return seeded;
        for (const auto& [id, value] : output.get_object())
            if (auto set = existing->set_property_value(value); !set) return set;
        if (is_checked_build() && ids_of(existing->get_properties()) != before) {
            velmora::invariant_broken(
                "a delegate re-publish must keep an identical output-pin key set — the new delivery added a "
                "key the "
                "old did not publish");
        }
        return {};
    }

    std::shared_ptr<TimelineDelegate> self = weak_self_.lock();
    if (!self) velmora::invariant_broken("TimelineDelegate has been dropped");
    std::shared_ptr<INode> node =
        query_interface_from_shared<INode>(std::static_pointer_cast<ITimelineDelegate>(self));
    if (!node) velmora::invariant_broken("TimelineDelegate must implement INode");
    std::shared_ptr<RequestListExecutor> exec = detail_->read()->core.executor;
    if (!exec) velmora::invariant_broken("Executor must be initialized");
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(exec);
    if (!as_executor) velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");

    std::shared_ptr<BaseInputPin> base = BaseInputPin::create_with_id(new_v4_uuid());
    base->set_parent_node(node);
    std::shared_ptr<IInputPin> fresh = query_interface_from_shared<IInputPin>(base);
    if (!fresh) velmora::invariant_broken("BaseInputPin must implement IInputPin");
    exec->add_input_pin(fresh);
    // The input is registered with the executor before it is seeded, so each error return below
    // must call this; otherwise a retry would add a second input beside the abandoned one.
    auto unregister = [&] { (void)exec->remove_input_pin(fresh->get_pin_id()); };
    if (auto seeded = seed_canonical(fresh, delivery); !seeded) {
        unregister();
        return seeded;
    }
    std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    if (!pin) {
        unregister();
        return std::unexpected(make_error(ErrorType::InternalError,
                                          "construct!(IBaseOutputPin) returned None",
                                          KESTREL_DELEGATE_FN("build_or_recommit_pins")));
    }
    std::shared_ptr<IOutputPin> out = query_interface_from_shared<IOutputPin>(pin);
    if (!out) velmora::invariant_broken("IBaseOutputPin must implement IOutputPin");
    if (auto initialized = pin->initialize(as_executor, output); !initialized) {
        unregister();
        return initialized;
    }
    // Both pins are added under one write lock and only after everything that can fail, so a
    // reader sees both or neither, and a failed build leaves the lists empty for the next attempt.
    auto detail = detail_->write();
    detail->core.input_pins.push_back(std::move(fresh));
    detail->core.output_pins.push_back(std::move(out));
    return {};
}

KestrelResult<void> TimelineDelegate::set_timeline_extent(const Timestamp& extent) {
    auto detail = detail_->read();
    if (!detail->delivery) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       "TimelineDelegate::set_timeline_extent requires set_delivery first — no "
                       "output pin exists to publish the extent on",
                       KESTREL_DELEGATE_FN("set_timeline_extent")));
    }
    // A read lock is enough: the extent is stored on the pins, and the list of pins does not
    // change. The input pin is not given the extent.
    for (const auto& pin : detail->core.output_pins)
        if (auto set = pin->set_property_value(Property::of<PropertyId::TimelineExtent>(extent)); !set)
            return set;
    return {};
}

// ------------------------------------------------------------------ requests

KestrelResult<Hash128> TimelineDelegate::hash_request(const Sender& sender, const LocalRequest& request,
                                                      KEHasher& hasher) {
    return hash_request_walk(*this, sender, request, hasher);
}

// The range is not used; the node only checks its output pins and records that it now waits for
// resources.
KestrelResult<void> TimelineDelegate::prepare_range(const Sender&, LocalRequest& request, const TimeRange&) {
    validate_output_pin_distinctness(*this);
    return record_request_state(request, get_node_id(), RequestState::AwaitingResources);
}

KestrelResult<void> TimelineDelegate::reserve(const Sender&, LocalRequest& request) {
    return reserve_routing_request(request, get_node_id());
}

// True means the request is still pending, false that this node has nothing left to do for it. A
// request in AwaitingResources gives true, a Completed one false, and only a Resourced one goes on
// to the hand-over.
KestrelResult<bool> TimelineDelegate::execute(const Sender&, LocalRequest& request) {
    std::shared_ptr<RequestListExecutor> exec;
    Uuid node{};
    {
        // Copies the executor and the id out, so the detail lock is not held while the executor
        // and the request are called.
        auto detail = detail_->read();
        exec = detail->core.executor;
        if (!exec) velmora::invariant_broken("Executor must be initialized");
        node = detail->core.node_id;
    }
    const std::optional<RequestState> state = request_state_for(request, node);
    if (state != RequestState::Resourced) return state != RequestState::Completed;
    // The request's lock is let go first: the executor takes it under its own.
    const RequestId request_id = request.request_id();
    auto resources = exec->get_input_resources(request_id);
    for (auto& [pin, list] : resources) {
        // The first input with something waiting is handed over and ends the loop; empty lists are
        // passed over without a state change.
        if (list.empty()) continue;
        // Both intermediate states are recorded in turn although the hand-over is immediate.
        // Completed is not recorded here.
        if (auto moved = record_request_state(request, node, RequestState::AwaitingInputs); !moved)
            return std::unexpected(moved.error());
        if (auto moved = record_request_state(request, node, RequestState::Executing); !moved)
            return std::unexpected(moved.error());
        // Moves the handles, so the output is the very resource the input received, with no copy
        // of its samples or pixels.
        for (auto& resource : list) request.push_produced_resource(std::move(resource));
        return false;
    }
    // Nothing has arrived yet. The state is still Resourced, so a later call tries the same path
    // again.
    return true;
}

// Cancels in up to two stages. From Executing, the first call records Canceling and returns; a
// later call finds Canceling, and once the upstream nodes have let go it releases the resources
// and records Canceled. Until then each call returns success with nothing changed, so it has to be
// called again.
KestrelResult<void> TimelineDelegate::cancel(const Sender&, LocalRequest& request) {
    const Uuid node = get_node_id();
    const std::optional<RequestState> state = request_state_for(request, node);
    if (request_state_is_one_of(
            state, {RequestState::Resourced, RequestState::AwaitingInputs, RequestState::Executing}))
        return record_request_state(request, node, RequestState::Canceling);
    // The request has already ended for this node, so a repeated cancel changes nothing and sends
    // no second notification.
    if (request_state_is_one_of(state,
                                {RequestState::Completed, RequestState::Canceled, RequestState::Failed}))
        return {};
    // What is left here, such as no record at all or AwaitingResources, comes before Resourced, so
    // there is no upstream to wait for and one call is enough.
    if (state != RequestState::Canceling) {
        if (auto moved = record_request_state(request, node, RequestState::Canceled); !moved) return moved;
        return notify_request(request);
    }
    {
        auto detail = detail_->read();
        for (const auto& input : detail->core.input_pins) {
            std::shared_ptr<IOutputPin> upstream = input->query_connected_output_pin();
            std::shared_ptr<INode> upstream_node = upstream ? upstream->query_parent_node() : nullptr;
            // An unconnected input has no upstream to wait for.
            if (!upstream_node) continue;
            // An upstream node with no record of the request holds nothing of it.
            if (!has_let_go(request_state_for(request, upstream_node->get_node_id()))) return {};
        }
    }
    {
        // The two locals take over what the request held and drop it at the closing brace, before
        // Canceled is recorded and announced, so whoever is notified finds the resources already
        // given up.
        auto reserved = request.release_reserved_resources();
        auto produced = request.release_produced_resources();
    }
    if (auto moved = record_request_state(request, node, RequestState::Canceled); !moved) return moved;
    return notify_request(request);
}

}  // namespace kestrel
