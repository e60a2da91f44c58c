/*
 * Scales FFmpeg-backed host frames to the size set on the output pin and publishes them as ZRGB
 * images. For each request, reserve allocates the output canvas into pending_frames_ and asks for
 * a task slot; execute then hands the scaling to that slot, or does it inline when there is none.
 * With a slot the result comes back through in_flight_, keyed by request and guarded by
 * in_flight_mutex_, and a later execute call collects and publishes it. Cancelling a request that
 * already has its resources takes more than one call, because it first marks the request Canceling
 * and releases things afterwards.
 */
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/ffmpeg_video_scaler.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

#define KESTREL_SCALER_FN(name) "kestrel_implementations::nodes::filters::ffmpeg_video_scaler::" name

namespace {

constexpr std::string_view kOutputFrameTag = "output_frame";
// The key that ties the phases together: reserve_phase stores the task slot under it, and
// execute_phase and cancel look the slot up by it.
constexpr std::string_view kTaskSlotTag = "task_slot";
constexpr std::uint32_t kFloorWidth = 64;
constexpr std::uint32_t kFloorHeight = 48;

// Serves both query_interface and get_supported_interface_ids, so the interfaces answered and the
// interfaces listed stay the same.
constexpr std::array<const InterfaceId*, 7> kFfmpegVideoScalerSupported{&IID_IFfmpegVideoScaler,
                                                                        &IID_INode,
                                                                        &IID_IRequestProcessor,
                                                                        &IID_INodePropertyPolicy,
                                                                        &IID_INodeHashInvalidation,
                                                                        &IID_INegotiableFilter,
                                                                        &IID_IConverter};

KestrelError scaler_error(ErrorType kind, std::string message, std::string_view function) {
    return make_error(kind, std::move(message), function);
}

// A value that is not a stated VideoDimensions passes untouched. Both sides must reach the floor:
// 64x48 is accepted, while 1920x47 is refused for its height alone.
KestrelResult<void> check_floor(const Property& value, std::string_view side) {
    const Dimensions* size = value.get<PropertyId::VideoDimensions>();
    if (size == nullptr || (size->w >= kFloorWidth && size->h >= kFloorHeight)) return {};
    return std::unexpected(scaler_error(
        ErrorType::InvalidArgument,
        fmt::format(
            "scaler rejects {}x{} {}: below the defensive {}x{} floor (small-geometry swscale paths have a "
            "known memory-overrun class)",
            size->w, size->h, side, kFloorWidth, kFloorHeight),
        KESTREL_SCALER_FN("check_floor")));
}

std::optional<RequestState> scaler_state_of(const LocalRequest& request, const Uuid& node) {
    return request.read_request()->query_request_state_for_node(node);
}

KestrelResult<void> set_request_state(const LocalRequest& request, const Uuid& node, RequestState state) {
    return request.write_request()->update_state_for_node(node, state);
}

// Whether the upstream node of the first input is still working on the request.
bool upstream_busy(const std::shared_ptr<IInputPin>& input, const LocalRequest& request) {
    if (!input) return false;
    std::shared_ptr<IOutputPin> upstream = input->query_connected_output_pin();
    std::shared_ptr<INode> node = upstream ? upstream->query_parent_node() : nullptr;
    if (!node) return false;
    const std::optional<RequestState> state = scaler_state_of(request, node->get_node_id());
    if (!state) return false;
    // Canceling falls under the default and counts as not busy, so an upstream node that is itself
    // being cancelled does not hold this one back.
    switch (*state) {
        case RequestState::Initial:
        case RequestState::AwaitingResources:
        case RequestState::Resourced:
        case RequestState::AwaitingInputs:
        case RequestState::Executing: return true;
        default: return false;
    }
}

}  // namespace

FfmpegVideoScaler::FfmpegVideoScaler(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                                     std::shared_ptr<ITaskExecutorDomain> tasks)
    : ConverterNode("FfmpegVideoScaler"), heap_(std::move(heap)), tasks_(std::move(tasks)) {}

IUnknown* FfmpegVideoScaler::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IFfmpegVideoScaler*>(this), kFfmpegVideoScalerSupported, iid);
}

std::span<const InterfaceId* const> FfmpegVideoScaler::get_supported_interface_ids() const {
    return kFfmpegVideoScalerSupported;
}

// Mixes the linked swscale version into the node hash, so output made by one library version is
// not taken for that of another. The bytes are written lowest first whatever the host's byte
// order: 0x01020304 goes in as 04 03 02 01.
KestrelResult<void> FfmpegVideoScaler::hash_private_data(KEHasher& hasher) {
    const std::uint32_t version = linked_swscale_version();
    const std::array<std::uint8_t, 4> bytes{
        static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
        static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24)};
    hasher.write(bytes.data(), bytes.size());
    return {};
}

// True from just before the task is submitted until execute collects its result or cancel drops
// the entry, so a delivered result nobody has picked up still counts.
bool FfmpegVideoScaler::has_in_flight(const RequestId& id) const {
    std::lock_guard lock(in_flight_mutex_);
    return in_flight_.contains(id);
}

// ------------------------------------------------------------------ policy and target

KestrelResult<void> FfmpegVideoScaler::set_input_property_value(const Uuid&, const Property& value) {
    // Properties other than dimensions and pixel format are accepted without a check.
    if (auto floor = check_floor(value, "source"); !floor) return floor;
    const PixelFormat* format = value.get<PropertyId::VideoPixelFormat>();
    if (format == nullptr) return {};
    // A format with no FFmpeg counterpart gives nothing here and ends in the same error as one
    // swscale cannot read.
    const std::optional<int> ffmpeg = convert_pixel_format_to_ffmpeg_pixel_format(*format);
    if (ffmpeg && sws_isSupportedInput(static_cast<AVPixelFormat>(*ffmpeg)) != 0) return {};
    return std::unexpected(
        scaler_error(ErrorType::InvalidArgument,
                     fmt::format("swscale cannot read source pixel format {}", format->debug()),
                     KESTREL_SCALER_FN("set_input_property_value")));
}

// Applies the same size floor as the input side, but allows a single pixel format, the one
// reserve_phase allocates its canvas in.
KestrelResult<void> FfmpegVideoScaler::set_output_property_value(const Uuid&, const Property& value) {
    if (auto floor = check_floor(value, "target"); !floor) return floor;
    const PixelFormat* format = value.get<PropertyId::VideoPixelFormat>();
    if (format == nullptr || *format == PixelFormat(NamedPixelFormat::ZRGB)) return {};
    return std::unexpected(
        scaler_error(ErrorType::InvalidArgument,
                     fmt::format("scaler produces only {}, not {}",
                                 PixelFormat(NamedPixelFormat::ZRGB).debug(), format->debug()),
                     KESTREL_SCALER_FN("set_output_property_value")));
}

// Called in both phases: reserve_phase uses the size to allocate the canvas, while execute_phase
// uses only the mode, the canvas having its size already. A change of dimensions between the two
// therefore does not resize a reserved canvas.
KestrelResult<ScalerTarget> FfmpegVideoScaler::resolve_target() const {
    std::shared_ptr<IOutputPin> output = output_pin();
    if (!output) {
        return std::unexpected(scaler_error(ErrorType::InvalidState,
                                            "FfmpegVideoScaler: output pin not initialized",
                                            KESTREL_SCALER_FN("resolve_target")));
    }
    const std::optional<Property> dimensions = output->query_property_value(PropertyId::VideoDimensions);
    const Dimensions* size = dimensions ? dimensions->get<PropertyId::VideoDimensions>() : nullptr;
    if (size == nullptr) {
        return std::unexpected(scaler_error(ErrorType::InvalidState,
                                            "FfmpegVideoScaler: VideoDimensions not set on the output pin",
                                            KESTREL_SCALER_FN("resolve_target")));
    }
    // Zero is the starting value given by make_ffmpeg_video_scaler, so this catches an output pin
    // that was never configured.
    if (size->w == 0 || size->h == 0) {
        return std::unexpected(scaler_error(ErrorType::InvalidState,
                                            fmt::format("FfmpegVideoScaler: output dimensions are unset "
                                                        "({}x{}) — set VideoDimensions on the output pin",
                                                        size->w, size->h),
                                            KESTREL_SCALER_FN("resolve_target")));
    }
    // Fit stays in force when the pin has no VideoScaling value or leaves it unstated.
    ScalerTarget target{size->w, size->h, ScalingMode::Fit};
    const std::optional<Property> scaling = output->query_property_value(PropertyId::VideoScaling);
    if (const ScalingMode* mode = scaling ? scaling->get<PropertyId::VideoScaling>() : nullptr)
        target.mode = *mode;
    return target;
}

// ------------------------------------------------------------------ phases

KestrelResult<void> FfmpegVideoScaler::prepare_range(const Sender&, LocalRequest& request,
                                                     const TimeRange& range) {
    if (is_checked_build()) validate_output_pin_distinctness(*this);
    // Checked before the state is touched, so a request outside the range keeps the state it came
    // with.
    if (!range.contains(request.local_timestamp)) {
        return std::unexpected(scaler_error(
            ErrorType::InvalidArgument,
            fmt::format("FfmpegVideoScaler::prepare_range: request local_timestamp {} outside node's "
                        "playable range",
                        request.local_timestamp.display()),
            KESTREL_SCALER_FN("prepare_range")));
    }
    return set_request_state(request, get_node_id(), RequestState::AwaitingResources);
}

KestrelResult<void> FfmpegVideoScaler::reserve(const Sender&, LocalRequest& request) {
    // The flag saying whether resources are still awaited is dropped; a caller learns that from
    // the request's state.
    auto pending = reserve_phase(request);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return {};
}

// Gives true while the request is still short of resources and false when there is nothing more to
// reserve.
KestrelResult<bool> FfmpegVideoScaler::reserve_phase(LocalRequest& request) {
    const Uuid node_id = get_node_id();
    const std::optional<RequestState> state = scaler_state_of(request, node_id);
    // Makes a repeated call harmless: a request already Resourced or further on returns here
    // without a second canvas. A request with no state for this node is let through.
    if (state && *state != RequestState::AwaitingResources) return false;
    // Resolved before anything is reserved, so an unconfigured output pin fails without allocating
    // a frame.
    auto target = resolve_target();
    if (!target) return std::unexpected(std::move(target.error()));
    std::shared_ptr<IFfmpegHostDomain> domain = get_ffmpeg_host_domain();
    const RequestId id = request.request_id();
    // The callback can only return a resource or null, so an allocation error is carried out
    // through this variable and returned after the call.
    std::optional<KestrelError> failure;
    request.try_reserve_with(
        kOutputFrameTag, domain->get_primary_interface_id(), [&]() -> std::shared_ptr<IUnknown> {
            auto allocated = domain->allocate_frame(target->width, target->height, NamedPixelFormat::ZRGB);
            if (!allocated) {
                failure = std::move(allocated.error());
                return nullptr;
            }
            // No frame and no error means none is available now. `failure` stays empty, and the
            // phase goes on to report whether the request became Resourced.
            if (!*allocated) return nullptr;
            (*allocated)->clear();
            std::shared_ptr<PendingOutputFrame> frame =
                PendingOutputFrame::new_shared(std::move(**allocated), 0);
            if (!frame) return nullptr;
            // The canvas is held twice: the request owns it as a reservation, and pending_frames_
            // lets execute_phase find the same object by request identifier with its concrete
            // type.
            pending_frames_.register_frame(id, frame);
            return std::static_pointer_cast<IResourceReservation>(frame);
        });
    if (failure) return std::unexpected(std::move(*failure));
    // No outcome is checked here, since execute_phase scales on the calling thread when it finds
    // no slot under this tag.
    request.try_reserve(kTaskSlotTag, *tasks_);
    if (auto finalized = request.finalize_reservations(node_id); !finalized)
        return std::unexpected(std::move(finalized.error()));
    // Finalizing without an error does not by itself mean that everything was obtained; reaching
    // Resourced does.
    return scaler_state_of(request, node_id) != RequestState::Resourced;
}

// Ends the request's work by replacing its reservations with the finished image. The interface is
// queried first, so a failure there leaves the reservations in place. The returned false means
// that no further execute call is needed.
KestrelResult<bool> FfmpegVideoScaler::publish(LocalRequest& request,
                                               const std::shared_ptr<IHostImage>& image) {
    auto produced = query_interface_from_shared<IResourceReservation>(image);
    if (!produced) {
        return std::unexpected(scaler_error(ErrorType::InterfaceError,
                                            "Scaled image does not implement IResourceReservation",
                                            KESTREL_SCALER_FN("execute")));
    }
    request.drop_reserved_resources();
    request.push_produced_resource(std::move(produced));
    return false;
}

KestrelResult<bool> FfmpegVideoScaler::execute(const Sender&, LocalRequest& request) {
    return execute_phase(request);
}

// Returns true when it must be called again and false when the image is published. The first call
// with an input available starts the scaling; if that went to a task, later calls only poll
// in_flight_ until the result arrives.
KestrelResult<bool> FfmpegVideoScaler::execute_phase(LocalRequest& request) {
    const Uuid node_id = get_node_id();
    std::shared_ptr<RequestListExecutor> exec = executor();
    auto target = resolve_target();
    if (!target) return std::unexpected(std::move(target.error()));
    const RequestId id = request.request_id();

    // Has three outcomes: empty while the task is still running, an error, or the scaled image.
    std::optional<KestrelResult<std::shared_ptr<IHostImage>>> delivered;
    bool in_flight = false;
    {
        // Taking the result and erasing the entry share one lock, so only one caller can collect
        // it. An entry without a result stays for the next poll.
        std::lock_guard lock(in_flight_mutex_);
        if (auto found = in_flight_.find(id); found != in_flight_.end()) {
            in_flight = true;
            delivered = found->second->take();
            if (delivered) in_flight_.erase(found);
        }
    }
    // Has to come before the state check below: a request with a running task is in Executing, not
    // Resourced, and would otherwise return true on every call without its result being collected.
    if (in_flight) {
        if (!delivered) return true;
        if (!*delivered) {
            request.drop_reserved_resources();
            return std::unexpected(std::move(delivered->error()));
        }
        return publish(request, **delivered);
    }
    const std::optional<RequestState> state = scaler_state_of(request, node_id);
    // Only a Resourced request may start. Completed gives false, as nothing is left to do; any
    // other state, or none, gives true.
    if (state != RequestState::Resourced) return state != RequestState::Completed;

    std::shared_ptr<IResourceReservation> resource =
        first_input_answering(exec->get_input_resources(id), IID_IHostImage);
    // No input image has arrived yet. The state is still Resourced, so the next call looks again.
    if (!resource) return true;
    // Both moves are made only with the input in hand, so AwaitingInputs is passed through here
    // and never waited in.
    if (auto moved = set_request_state(request, node_id, RequestState::AwaitingInputs); !moved)
        return std::unexpected(std::move(moved.error()));
    if (auto moved = set_request_state(request, node_id, RequestState::Executing); !moved)
        return std::unexpected(std::move(moved.error()));
    // Not tested for null, because first_input_answering returned this resource for answering
    // IID_IHostImage.
    auto image = query_interface_from_shared<IHostImage>(resource);
    const HostImageDescriptor descriptor = image->get_host_image_descriptor();
    if (!std::holds_alternative<FfmpegFrameHandle>(descriptor.storage.holder)) {
        return std::unexpected(scaler_error(
            ErrorType::InvalidState,
            fmt::format(
                "FfmpegVideoScaler: upstream image storage is {}, not FfmpegVideoFrame — the scaler cannot "
                "scale a non-ffmpeg-backed frame and must not pass it through",
                descriptor.storage.debug()),
            KESTREL_SCALER_FN("execute")));
    }
    if (resource->query_interface(IID_IFfmpegImage) == nullptr) {
        return std::unexpected(scaler_error(
            ErrorType::InvalidState,
            "FfmpegVideoScaler: upstream image has FfmpegVideoFrame storage but does not expose IFfmpegImage",
            KESTREL_SCALER_FN("execute")));
    }
    const auto source_width = static_cast<std::uint32_t>(image->get_width());
    const auto source_height = static_cast<std::uint32_t>(image->get_height());
    // Finds the canvas that reserve_phase registered for this request. A missing one is an error,
    // since this phase allocates no frame of its own.
    std::shared_ptr<PendingOutputFrame> canvas = pending_frames_.take(id);
    if (!canvas) {
        return std::unexpected(scaler_error(ErrorType::InvalidState,
                                            "FfmpegVideoScaler: no minted output canvas for the request",
                                            KESTREL_SCALER_FN("execute")));
    }
    const ScalingMode mode = target->mode;
    auto slot = query_interface_from_shared<ITaskExecutorReservation>(
        request.query_reserved_resource_by_tag(kTaskSlotTag));
    if (slot) {
        // Splits the result channel in two: the reading end goes into in_flight_ for later execute
        // calls, and the writer moves into the task.
        auto [deliverable, writer] = Deliverable::create(request.read_request()->semaphore());
        {
            std::lock_guard lock(in_flight_mutex_);
            // Registered before submission, so an execute call arriving as soon as the task is
            // queued finds the entry and polls it.
            in_flight_[id] = std::make_shared<Deliverable>(deliverable);
        }
        // The task captures the image, canvas, mode and cache instead of `this`, so it does not
        // reach back into the node while it runs. Its failures travel through the writer; the
        // lambda's own return value is true on each path.
        auto submitted = slot->execute(
            [writer = std::move(writer), image, source_width, source_height, canvas, mode,
             cache = cache_](std::shared_ptr<ITaskCancellationToken> token) mutable -> KestrelResult<bool> {
                // Delivers an error even when cancelled, because an entry without a result would
                // read as a task still running. The token is looked at only here, so a scale that
                // has begun runs to its end.
                if (token && token->is_cancelled()) {
                    writer.deliver(std::unexpected(scaler_error(ErrorType::InvalidState,
                                                                "FfmpegVideoScaler: scale task cancelled",
                                                                KESTREL_SCALER_FN("scale_task"))));
                    return true;
                }
                std::optional<PendingOutputFrame::Taken> taken = canvas->take_frame();
                if (!taken) {
                    writer.deliver(std::unexpected(
                        scaler_error(ErrorType::InvalidState,
                                     "FfmpegVideoScaler: the minted output canvas was already taken",
                                     KESTREL_SCALER_FN("scale_task"))));
                    return true;
                }
                writer.deliver(scale_to_image(
                    image, source_width, source_height,
                    ScalerCanvas{std::move(taken->frame), std::move(taken->reservation)}, mode, *cache));
                return true;
            });
        if (!submitted) {
            // A refused submission leaves nothing behind: no in-flight entry, no canvas, no slot.
            {
                std::lock_guard lock(in_flight_mutex_);
                in_flight_.erase(id);
            }
            request.drop_reserved_resources();
            return std::unexpected(std::move(submitted.error()));
        }
        return true;
    }
    // Without a task slot the scaling runs on the calling thread and is published in this same
    // call, with no entry in in_flight_.
    std::optional<PendingOutputFrame::Taken> taken = canvas->take_frame();
    if (!taken) {
        return std::unexpected(scaler_error(ErrorType::InvalidState,
                                            "FfmpegVideoScaler: the minted output canvas was already taken",
                                            KESTREL_SCALER_FN("execute")));
    }
    auto scaled =
        scale_to_image(image, source_width, source_height,
                       ScalerCanvas{std::move(taken->frame), std::move(taken->reservation)}, mode, *cache_);
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    return publish(request, *scaled);
}

// Works in steps and is meant to be called repeatedly. A request that holds its resources is first
// marked Canceling; a later call, finding that state, releases everything and finishes. One that
// is still Initial or AwaitingResources is finished at once, and one already ended is left as it
// is.
KestrelResult<void> FfmpegVideoScaler::cancel(const Sender&, LocalRequest& request) {
    const Uuid node_id = get_node_id();
    const std::optional<RequestState> state = scaler_state_of(request, node_id);
    // The state is set before the notification, so whoever it wakes already sees Canceled.
    const auto finish = [&]() -> KestrelResult<void> {
        if (auto moved = set_request_state(request, node_id, RequestState::Canceled); !moved) return moved;
        return request.read_request()->notify();
    };
    if (!state) return finish();
    switch (*state) {
        case RequestState::Completed:
        case RequestState::Canceled:
        case RequestState::Failed: return {};
        case RequestState::AwaitingInputs:
        case RequestState::Executing:
            // The slot's answer is ignored because the request goes to Canceling either way. A
            // task that has not begun scaling sees the cancelled token and delivers an error.
            if (auto slot = query_interface_from_shared<ITaskExecutorReservation>(
                    request.query_reserved_resource_by_tag(kTaskSlotTag)))
                (void)slot->cancel();
            return set_request_state(request, node_id, RequestState::Canceling);
        case RequestState::Resourced: return set_request_state(request, node_id, RequestState::Canceling);
        case RequestState::Initial:
        case RequestState::AwaitingResources: return finish();
        case RequestState::Canceling: break;
    }
    // Reports success but leaves the request in Canceling, so its resources stay held until a
    // later call finds the upstream node no longer working on it.
    if (upstream_busy(input_pin(), request)) return {};
    const RequestId id = request.request_id();
    {
        std::lock_guard lock(in_flight_mutex_);
        // Drops the reading end even if the task has not delivered yet; a result that comes later
        // is no longer reachable from execute.
        in_flight_.erase(id);
    }
    {
        // Both locals are destroyed at the closing brace, so the resources are let go before
        // finish announces Canceled.
        auto reserved = request.release_reserved_resources();
        auto produced = request.release_produced_resources();
    }
    return finish();
}

KestrelResult<void> FfmpegVideoScaler::set_state(NodeState state) {
    // Read before the change, as the previous state cannot be recovered afterwards.
    const NodeState before = executor()->get_state();
    if (auto set = executor()->set_state(state); !set) return set;
    // Only a run that ends normally empties the scaler cache. A refused transition has returned
    // above and leaves it alone.
    if (before == NodeState::Running && state == NodeState::Completed) cache_->clear();
    return {};
}

// ------------------------------------------------------------------ construction and registration

std::shared_ptr<FfmpegVideoScaler> make_ffmpeg_video_scaler(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                                                            std::shared_ptr<ITaskExecutorDomain> tasks) {
    auto node = std::make_shared<FfmpegVideoScaler>(std::move(heap), std::move(tasks));
    PropertiesMap properties;
    // Zero by zero stands for a size not chosen yet: resolve_target refuses it, so requests fail
    // at reservation until the output pin is given real dimensions.
    properties.insert(Property::of<PropertyId::VideoDimensions>(Dimensions{0, 0}));
    properties.insert(Property::of<PropertyId::VideoScaling>(ScalingMode::Fit));
    properties.insert(Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB));
    ConverterSetup setup;
    // Sets the FFmpeg host domain as the default for input and output alike, in keeping with
    // execute_phase, which refuses an image whose storage is not an FFmpeg frame.
    setup.domain_defaults =
        std::vector<PinDomainArm>{PinDomainArm{{IID_IFfmpegHostDomain}, std::nullopt, PinSide::Both}};
    setup.output_properties = std::move(properties);
    // Only the size is declared open to any value; the pixel format stays limited to ZRGB by
    // set_output_property_value.
    setup.any_output_properties = {PropertyId::VideoDimensions};
    setup.pin_failure_message = "FfmpegVideoScaler pin construction must succeed";
    build_converter_node(node, setup);
    return node;
}

// Both domains must be available from the domain manager before the first scaler is constructed; a
// missing one stops the program instead of returning null.
std::shared_ptr<IUnknown> construct_ffmpegvideoscaler() {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto tasks = query_resource_domain_from_manager<ITaskExecutorDomain>();
    if (!tasks) velmora::invariant_broken("ITaskExecutorDomain not available");
    return std::static_pointer_cast<IFfmpegVideoScaler>(
        make_ffmpeg_video_scaler(std::move(heap), std::move(tasks)));
}

void register_implementation_ffmpegvideoscaler() {
    static std::once_flag once;
    // Later and concurrent calls do nothing beyond waiting for the first to finish. Casts are
    // registered ahead of the constructor, so they are in place before a scaler can be built
    // through the registry.
    std::call_once(once, [] {
        register_casts<FfmpegVideoScaler, IRequestProcessor, INegotiableFilter, IConverter,
                       INodePropertyPolicy, INode, IFfmpegVideoScaler, INodeHashInvalidation, IHashable>();
        static const ConstructorRegistration kScaler{&IID_IFfmpegVideoScaler, &construct_ffmpegvideoscaler};
        register_constructor(kScaler);
    });
}

}  // namespace kestrel
