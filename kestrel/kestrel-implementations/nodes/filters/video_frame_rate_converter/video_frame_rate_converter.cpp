/*
 * Converts frame rates by choosing a source frame for each output frame; pixels are never blended
 * or copied. Ahead of execution, map_requests turns output requests into upstream requests, one
 * per distinct source frame. Then do_execute computes the same index again and delivers that
 * frame, either from the held frames or from the executor's input. Both rely on resolve_rates and
 * source_frame_index, so they have to agree on the rates. The held frames are shared state guarded
 * by store_mutex_, and they let several output frames use one pulled source frame.
 */
#include "kestrel/kestrel-implementations/nodes/filters/video_frame_rate_converter/video_frame_rate_converter.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

#define KESTREL_FRC_FN(name) "kestrel_implementations::nodes::filters::video_frame_rate_converter::" name

namespace {

constexpr std::array<const InterfaceId*, 9> kVideoFrameRateConverterSupported{&IID_IVideoFrameRateConverter,
                                                                              &IID_INode,
                                                                              &IID_IRequestProcessor,
                                                                              &IID_IRequestMapper,
                                                                              &IID_IStatePropagator,
                                                                              &IID_INodePropertyPolicy,
                                                                              &IID_INodeHashInvalidation,
                                                                              &IID_INegotiableFilter,
                                                                              &IID_IConverter};

// Both parts end up in the divisor or the product of source_frame_index, so a zero in either would
// make the frame mapping meaningless.
bool valid_rate(const Timebase& rate) noexcept {
    return rate.ticks_per_sample >= 1 && rate.ticks_per_second != 0;
}

KestrelResult<void> accept_positive_frame_rate(const Property& value) {
    const Timebase* rate = value.get<PropertyId::VideoNominalFrameRate>();
    // A property that holds no frame rate passes, as this check has nothing to say about other
    // kinds of value.
    if (rate == nullptr || valid_rate(*rate)) return {};
    return std::unexpected(
        make_error(ErrorType::InvalidArgument,
                   fmt::format("VideoFrameRateConverter: frame rate must be positive and non-zero, got {}",
                               rate->debug()),
                   KESTREL_FRC_FN("accept_positive_frame_rate")));
}

std::string optional_index(const std::optional<std::int64_t>& index) {
    return index ? fmt::format("Some({})", *index) : std::string("None");
}

KestrelResult<std::shared_ptr<IResourceReservation>> reservation_of(
    const std::shared_ptr<IHostImage>& frame) {
    // Checked before the push, so callers never hand the request a null reservation.
    auto reservation = query_interface_from_shared<IResourceReservation>(frame);
    if (!reservation) {
        return std::unexpected(
            make_error(ErrorType::InterfaceError,
                       "VideoFrameRateConverter: forwarded frame does not implement IResourceReservation",
                       KESTREL_FRC_FN("reservation_of")));
    }
    return reservation;
}

}  // namespace

// Cross-multiplying compares the rates without division, so 1/30 and 2/60 count as equal: 1 * 60
// == 2 * 30.
bool FrameRates::equal() const noexcept {
    return static_cast<std::int64_t>(in_tps) * out_tpsec == static_cast<std::int64_t>(out_tps) * in_tpsec;
}

// Finds the source frame showing at the start of output frame n. From 24 to 30 frames per second
// the index is n * 24 / 30, so outputs 0 to 5 use sources 0, 0, 1, 2, 3, 4 and source 0 is shown
// twice. From 60 to 30 it is 2n, and every second source frame is skipped.
std::int64_t source_frame_index(std::int64_t n, const FrameRates& rates) noexcept {
    using Wide = __int128;
    // The product of a 64-bit index and two rate parts can exceed 64 bits, so it is formed in 128
    // bits and clamped when narrowed.
    const Wide divisor = static_cast<Wide>(rates.in_tps) * rates.out_tpsec;
    if (divisor == 0) return 0;
    const Wide s = static_cast<Wide>(n) * rates.in_tpsec * rates.out_tps / divisor;
    return static_cast<std::int64_t>(std::clamp<Wide>(s, std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max()));
}

VideoFrameRateConverter::VideoFrameRateConverter() : ConverterNode("VideoFrameRateConverter") {}

IUnknown* VideoFrameRateConverter::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IVideoFrameRateConverter*>(this), kVideoFrameRateConverterSupported, iid);
}

std::span<const InterfaceId* const> VideoFrameRateConverter::get_supported_interface_ids() const {
    return kVideoFrameRateConverterSupported;
}

KestrelResult<void> VideoFrameRateConverter::set_input_property_value(const Uuid&, const Property& value) {
    // Only judges the value and stores nothing; an error tells the caller to refuse it. The output
    // side applies the same rule.
    return accept_positive_frame_rate(value);
}

KestrelResult<void> VideoFrameRateConverter::set_output_property_value(const Uuid&, const Property& value) {
    return accept_positive_frame_rate(value);
}

void VideoFrameRateConverter::invalidate_node_hash() {
    memoized_hash_.invalidate();
    // Declared before the lock, so it is destroyed after the lock is released. The frames are
    // swapped out under the mutex but let go outside it, and freeing images doesn't hold up other
    // users of the store.
    std::map<std::int64_t, std::shared_ptr<IHostImage>> dropped;
    std::lock_guard lock(store_mutex_);
    dropped.swap(held_frames_);
}

std::vector<std::int64_t> VideoFrameRateConverter::held_frame_indices() const {
    std::lock_guard lock(store_mutex_);
    std::vector<std::int64_t> indices;
    // The map is ordered by index, so the result is in ascending order.
    for (const auto& [index, frame] : held_frames_) indices.push_back(index);
    return indices;
}

// Gives a value only when both pins exist and both state a valid rate. Without one, map_requests
// returns no mapping, while do_execute fails the request.
std::optional<FrameRates> VideoFrameRateConverter::resolve_rates() const {
    std::shared_ptr<IInputPin> input = input_pin();
    std::shared_ptr<IOutputPin> output = output_pin();
    if (!input || !output) return std::nullopt;
    const std::optional<Timebase> out = stated_value<PropertyId::VideoNominalFrameRate>(
        output->query_property_value(PropertyId::VideoNominalFrameRate));
    const std::optional<Timebase> in = stated_value<PropertyId::VideoNominalFrameRate>(
        query_input_property_value(input, PropertyId::VideoNominalFrameRate));
    if (!in || !out || !valid_rate(*in) || !valid_rate(*out)) return std::nullopt;
    return FrameRates{in->ticks_per_sample, in->ticks_per_second, out->ticks_per_sample,
                      out->ticks_per_second};
}

MappedRequestsList VideoFrameRateConverter::map_requests(const Uuid&, const SharedRequestList& list) {
    std::shared_ptr<IInputPin> input = input_pin();
    if (!input) return {};
    const std::optional<FrameRates> rates = resolve_rates();
    // With equal rates source and output indices are the same, so there is nothing to remap.
    if (!rates || rates->equal()) return {};
    const Timebase input_rate{rates->in_tps, rates->in_tpsec};
    std::map<std::int64_t, LocalRequest> upstream;
    std::size_t downstream = 0;
    {
        auto guard = list->read();
        for (const auto& [key, local] : guard->requests()) {
            ++downstream;
            // The index is computed exactly as in do_execute; if the two differed, a frame would
            // be pulled under one index and looked up under another.
            const std::int64_t s = source_frame_index(local.local_timestamp.whole_samples(), *rates);
            // Several output frames can share a source frame, which is then requested once, on
            // behalf of the first of them. From 24 to 30, outputs 0 and 1 both need source 0:
            // output 0 pulls it, and output 1 can find it among the held frames.
            if (upstream.contains(s)) continue;
            LocalRequest request = LocalRequest::new_with_global(local.request());
            // The timestamp is the source frame number in the input's time base, so upstream sees
            // its own frame count and not the output's.
            request.local_timestamp = Timestamp{static_cast<double>(s), input_rate};
            upstream.emplace(s, std::move(request));
        }
    }
    std::optional<std::int64_t> lowest;
    std::optional<std::int64_t> highest;
    if (!upstream.empty()) {
        lowest = upstream.begin()->first;
        highest = upstream.rbegin()->first;
        std::lock_guard lock(store_mutex_);
        // Frames below the lowest index in this list are released, which keeps forward playback
        // from piling them up. If the lowest is 40, frames 38 and 39 go while 40 and above stay.
        // An empty list releases nothing.
        held_frames_.erase(held_frames_.begin(), held_frames_.lower_bound(*lowest));
    }
    if (video_pull_trace_enabled()) {
        fmt::print(stderr, "[vpull] conv map downstream={} unique_source_frames={} range=[{}..{}]\n",
                   downstream, upstream.size(), optional_index(lowest), optional_index(highest));
    }
    SharedRequestList mapped_list = RequestList::new_shared();
    {
        auto guard = mapped_list->write();
        // Iterating the map inserts the requests in ascending source order.
        for (auto& [s, request] : upstream) guard->insert(std::move(request));
    }
    MappedRequests mapped;
    mapped.request_list = std::move(mapped_list);
    mapped.input_pin_id = input->get_pin_id();
    return {std::move(mapped)};
}

KestrelResult<bool> VideoFrameRateConverter::do_execute(ScaffoldContext& context) {
    const std::optional<FrameRates> rates = resolve_rates();
    if (!rates) {
        return std::unexpected(make_error(ErrorType::InvalidState,
                                          "VideoFrameRateConverter: frame rates not negotiated",
                                          KESTREL_FRC_FN("do_execute")));
    }
    const std::int64_t n = context.request.local_timestamp.whole_samples();
    const std::int64_t s = source_frame_index(n, *rates);
    const bool trace = video_pull_trace_enabled();
    {
        std::lock_guard lock(store_mutex_);
        // The store is searched before the input, because an output frame that shares its source
        // with an earlier one has no upstream request of its own.
        if (auto held = held_frames_.find(s); held != held_frames_.end()) {
            if (trace) fmt::print(stderr, "[vpull] conv n={} source_frame={} CACHE_HIT\n", n, s);
            auto reservation = reservation_of(held->second);
            if (!reservation) return std::unexpected(std::move(reservation.error()));
            context.request.push_produced_resource(std::move(*reservation));
            return false;
        }
    }
    const RequestId id = context.request.request_id();
    std::shared_ptr<IResourceReservation> resource =
        first_input_answering(context.handles.executor->get_input_resources(id), IID_IHostImage);
    // Neither held nor delivered yet: true keeps the request pending, and a later call looks in
    // both places again.
    if (!resource) {
        if (trace) fmt::print(stderr, "[vpull] conv n={} source_frame={} INCOMPLETE\n", n, s);
        return true;
    }
    std::shared_ptr<IHostImage> frame = query_interface_from_shared<IHostImage>(resource);
    auto reservation = reservation_of(frame);
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    // With equal rates no frame repeats, so nothing is kept.
    if (!rates->equal()) {
        // Receives the frame previously held under this index, if there was one. As it is declared
        // before the lock, that frame is released only after the mutex is.
        std::shared_ptr<IHostImage> replaced;
        std::lock_guard lock(store_mutex_);
        // Kept for later output frames with the same source index, until map_requests moves past
        // it or invalidate_node_hash clears the store.
        auto& slot = held_frames_[s];
        replaced = std::exchange(slot, frame);
    }
    if (trace) fmt::print(stderr, "[vpull] conv n={} source_frame={} PULL\n", n, s);
    context.request.push_produced_resource(std::move(*reservation));
    return false;
}

std::shared_ptr<IUnknown> construct_videoframerateconverter() {
    auto node = std::make_shared<VideoFrameRateConverter>();
    PropertiesMap properties;
    // The output starts at one tick per frame and 30 ticks per second, so 30 frames per second.
    properties.insert(Property::of<PropertyId::VideoNominalFrameRate>(Timebase{1, 30}));
    ConverterSetup setup;
    setup.output_properties = std::move(properties);
    setup.any_output_properties = {PropertyId::VideoNominalFrameRate};
    build_converter_node(node, setup);
    return std::static_pointer_cast<IVideoFrameRateConverter>(node);
}

void register_implementation_videoframerateconverter() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The casts go in before the constructor, so a node built through the registry finds them
        // in place. The once flag makes repeated calls harmless.
        register_casts<VideoFrameRateConverter, IVideoFrameRateConverter, INode, IRequestProcessor,
                       IRequestMapper, IStatePropagator, INodePropertyPolicy, INodeHashInvalidation,
                       INegotiableFilter, IConverter, IHashable>();
        static const ConstructorRegistration kConverter{&IID_IVideoFrameRateConverter,
                                                        &construct_videoframerateconverter};
        register_constructor(kConverter);
    });
}

}  // namespace kestrel
