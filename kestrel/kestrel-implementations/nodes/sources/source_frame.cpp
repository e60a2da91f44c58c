/*
 * Carries audio and video requests through a source node, leaving the content to hooks that the
 * concrete node supplies. The node forwards request calls to its kernel, which reads the request's
 * state for this node to decide what to do, reserves memory, has the buffer filled and hands it to
 * the request as a produced resource. Node data lives in a detail object behind a read and write
 * lock. A node is set up by install_executor, then build_pins, then after_build. The free
 * functions at the end place a request on the sample time line and spread mono audio over the
 * output channels.
 */
#include "kestrel/kestrel-implementations/nodes/sources/source_frame.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/input_property.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

#define KESTREL_FRAME_FN(name) "kestrel_implementations::nodes::sources::source_frame::" name

namespace {

// Links three steps: reserve stores the allocation under this tag, execute_audio looks it up, and
// walk_and_push_produced releases it. They have to use the same tag.
constexpr std::string_view kMemoryTag = "memory";

// Empty when the request has no state for this node. prepare_range, reserve and cancel carry on in
// that case, execute answers true, and walk_and_push_produced reports an error.
std::optional<RequestState> state_at(const LocalRequest& request, const Uuid& node) {
    return request.query_request_state_for_node(node);
}

// The optional state as its debug form: "Some(Executing)" or "None".
std::string optional_state_debug(const std::optional<RequestState>& state) {
    return state ? fmt::format("Some({})", debug(*state)) : std::string("None");
}

// The property's single committed value of the expected kind, when the pin holds one.
template <PropertyId Id>
std::optional<PropertyValue<Id>> committed(const std::shared_ptr<IOutputPin>& pin) {
    // A value of another kind counts as missing. The result is a copy, since `held` points into
    // the local property and would dangle after the return.
    std::optional<Property> value = pin->query_property_value(Id);
    if (!value) return std::nullopt;
    const PropertyValue<Id>* held = value->get<Id>();
    if (held == nullptr) return std::nullopt;
    return *held;
}

}  // namespace

// ------------------------------------------------------------------ the frame's kernel

// The request kernel of every source that renders on the pipeline thread; the node's hooks supply
// what differs between members.
class SourceKernel final : public NodeRequestKernel {
public:
    // Keeps a reference, so the kernel must not outlive the node. SourceNode passes itself while
    // it is still being constructed, so nothing may be called on the node here.
    explicit SourceKernel(SourceNode& node) : node_(node) {}

    KestrelResult<Hash128> hash_request(const Pin& pin, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Pin& pin, LocalRequest& request,
                                      const std::optional<TimeRange>& playable_range) override;
    KestrelResult<bool> reserve(const Pin& pin, LocalRequest& request) override;
    KestrelResult<bool> execute(const Pin& pin, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Pin&, const LocalRequest& request) override {
        return node_.complete_request_range(request);
    }
    KestrelResult<void> cancel(const Pin& pin, LocalRequest& request) override;

private:
    KestrelResult<bool> execute_audio(LocalRequest& request);

    SourceNode& node_;
};

// The common node data is folded before the node's own inputs. The order is part of the result:
// swapping the two steps would change the request hashes. If the common part fails, the hook is
// not called and no hash is returned.
KestrelResult<Hash128> SourceKernel::hash_request(const Pin& pin, const LocalRequest& request,
                                                  KEHasher& hasher) {
    if (auto folded = fold_node_request_core(node_, pin, request, hasher); !folded)
        return std::unexpected(folded.error());
    node_.hash_request_inputs(hasher);
    return hasher.finish_u128();
}

KestrelResult<void> SourceKernel::prepare_range(const Pin&, LocalRequest& request,
                                                const std::optional<TimeRange>& playable_range) {
    const Uuid node = node_.node_id();
    // A request past Initial is left as it is and reported as a success, so preparing it twice
    // neither moves its state back nor repeats the range check.
    if (auto state = state_at(request, node); state && *state != RequestState::Initial) return {};
    // Tests the request's first timestamp, not its end. Without a playable range there is no
    // limit.
    if (playable_range && !playable_range->contains(request.local_timestamp)) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("{}::prepare_range: request local_timestamp {} outside node's playable range",
                        node_.type_name(), request.local_timestamp.display()),
            KESTREL_FRAME_FN("prepare_range")));
    }
    return request.write_request()->update_state_for_node(node, RequestState::AwaitingResources);
}

// Answers true while the request still waits for its resources and false when there is nothing
// left to reserve. Errors are for failures, not for memory that has yet to be granted.
KestrelResult<bool> SourceKernel::reserve(const Pin& pin, LocalRequest& request) {
    // execute and cancel ignore their pin argument and go by requesting_pin_id, so a request that
    // does not name its pin takes the id from the sender here. If the sender is not an output pin
    // the id stays empty and the request is not classified below.
    if (pin && !request.requesting_pin_id) {
        if (auto output = query_interface_from_shared<IOutputPin>(pin))
            request.requesting_pin_id = output->get_pin_id();
    }
    const Uuid node = node_.node_id();
    if (auto state = state_at(request, node); state && *state != RequestState::AwaitingResources)
        return false;
    const std::optional<MediaType> kind = node_.classify_request_pin(request.requesting_pin_id);
    // A pin the node does not recognise is reported as still pending, not as an error.
    if (!kind) return true;
    if (*kind == MediaType::Video) return node_.reserve_video(request, node);

    auto format = node_.committed_audio_format();
    if (!format) return std::unexpected(std::move(format.error()));
    namespace num = velmora::num;
    // Space for all channels: 2 channels of 1024 samples in 4-byte format need 8192 bytes.
    // Saturation matters because a wrapped product could reserve a small block for a huge request.
    const std::uint64_t bytes =
        num::saturating_mul(num::saturating_mul(format->channel_count, request.duration()),
                            bytes_per_sample(format->sample_format));
    // Copying the pointer lets the detail's read lock go at the end of this statement, before the
    // allocator is called.
    std::shared_ptr<IHostHeapAllocatorDomain> heap = node_.detail_.read()->get()->heap_domain;
    request.try_reserve(kMemoryTag, *heap, bytes);
    if (auto finalized = request.finalize_reservations(node); !finalized)
        return std::unexpected(std::move(finalized.error()));
    // The state after finalizing decides the answer: anything but Resourced means that the request
    // has to wait.
    return state_at(request, node) != RequestState::Resourced;
}

// False means that the work is done, true that it is not. Executing is accepted beside Resourced,
// so a request whose state has already been moved on can still be finished.
KestrelResult<bool> SourceKernel::execute(const Pin&, LocalRequest& request) {
    const std::optional<RequestState> state = state_at(request, node_.node_id());
    if (state == RequestState::Resourced || state == RequestState::Executing) {
        const std::optional<MediaType> kind = node_.classify_request_pin(request.requesting_pin_id);
        if (!kind) return true;
        if (*kind == MediaType::Audio) return execute_audio(request);
        return node_.execute_video(request);
    }
    // Completed answers false. Any other state that reaches this line, and a request without a
    // state for this node, answers true and nothing is rendered.
    return state != RequestState::Completed;
}

// Builds the buffer, has the node fill it, then publishes it. The request's state is not touched
// before the last step, so an earlier failure leaves state and reservation as they were. The
// format is read again here and has to be the one reserve saw, because the interleaved buffer uses
// the allocation sized there.
KestrelResult<bool> SourceKernel::execute_audio(LocalRequest& request) {
    auto format = node_.committed_audio_format();
    if (!format) return std::unexpected(std::move(format.error()));
    HostAudioBufferDescriptor descriptor;
    descriptor.presentation_time = request.local_timestamp;
    descriptor.sample_count = request.duration();
    descriptor.channels = format->channel_count;
    descriptor.sample_rate = format->sample_rate;
    descriptor.sample_format = format->sample_format;
    descriptor.channel_packing = format->packing;
    // The property check should have kept other formats out already. A node that writes raw floats
    // would fill a buffer of another format with bytes that mean something else, so the request
    // stops here.
    if (node_.f32_only() && format->sample_format != AudioSampleFormat::F32) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       fmt::format("{}: committed sample format {} escaped the F32-only policy",
                                   node_.type_name(), debug(format->sample_format)),
                       KESTREL_FRAME_FN("execute_audio")));
    }

    std::shared_ptr<IHostAudioBuffer> buffer;
    if (format->packing == AudioChannelPacking::Interleaved) {
        buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
        if (!buffer) {
            return std::unexpected(make_error(ErrorType::InterfaceError,
                                              "Failed to construct IHostAudioBuffer",
                                              KESTREL_FRAME_FN("execute_audio")));
        }
        // The interleaved buffer is set up on the allocation that reserve obtained. Finding none
        // means that the steps ran out of order, which is why it is an internal error.
        std::shared_ptr<IResourceReservation> memory = request.query_reserved_resource_by_tag(kMemoryTag);
        if (!memory) {
            return std::unexpected(
                make_error(ErrorType::InternalError,
                           fmt::format("{}: no memory reservation for audio request", node_.type_name()),
                           KESTREL_FRAME_FN("execute_audio")));
        }
        auto allocation = query_interface_from_shared<IHostHeapAllocation>(memory);
        if (!allocation) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format("{}: audio memory reservation is not an IHostHeapAllocation", node_.type_name()),
                KESTREL_FRAME_FN("execute_audio")));
        }
        buffer->initialize_host_audio_buffer(descriptor,
                                             HostAudioStorage::heap_allocated(std::move(allocation)));
    } else {
        // The planes the node will write. It has to agree with what fill_audio touches:
        // write_mono_to_buffer fails on a plane that it expects and the buffer does not hold. A
        // node that fills no planes leaves the list empty.
        std::vector<std::uint64_t> live;
        if (node_.fills_planes()) {
            live.reserve(static_cast<std::size_t>(format->channel_count));
            for (std::uint64_t c = 0; c < node_.filled_planes(format->channel_count); ++c) live.push_back(c);
        }
        auto made = allocate_sparse_planar_buffer(descriptor, live);
        if (!made) return std::unexpected(std::move(made.error()));
        buffer = std::move(*made);
    }
    // Filling comes before publishing, so a buffer whose rendering failed is not pushed to the
    // request.
    if (auto filled = node_.fill_audio(*buffer, *format, request); !filled)
        return std::unexpected(std::move(filled.error()));
    auto produced = query_interface_from_shared<IResourceReservation>(buffer);
    if (!produced) {
        return std::unexpected(make_error(ErrorType::InterfaceError,
                                          "audio buffer does not expose IResourceReservation",
                                          KESTREL_FRAME_FN("execute_audio")));
    }
    // Moves the state to Executing, releases the tagged reservation and adds the buffer to the
    // request.
    if (auto pushed = node_.walk_and_push_produced(request, std::move(produced), kMemoryTag); !pushed)
        return std::unexpected(std::move(pushed.error()));
    return false;
}

KestrelResult<void> SourceKernel::cancel(const Pin&, LocalRequest& request) {
    const Uuid node = node_.node_id();
    const std::optional<RequestState> state = state_at(request, node);
    // A finished request keeps its state, so a late or repeated cancel succeeds without changing
    // anything.
    if (state == RequestState::Completed || state == RequestState::Canceled || state == RequestState::Failed)
        return {};
    // Resources go first and the state changes last, so a request marked Canceled has already
    // given up what it held. on_cancel runs in between and gets an empty kind when the pin is not
    // recognised.
    request.drop_reserved_resources();
    (void)request.release_produced_resources();
    node_.on_cancel(node_.classify_request_pin(request.requesting_pin_id));
    return request.write_request()->update_state_for_node(node, RequestState::Canceled);
}

// ------------------------------------------------------------------ node: construction

SourceNode::SourceNode(std::string_view type_name, std::unique_ptr<SourceDetail> detail)
    : type_name_(type_name), detail_(std::move(detail)), kernel_(std::make_unique<SourceKernel>(*this)) {}

SourceNode::~SourceNode() = default;

// A further kernel on the same node, separate from the one the node owns. The caller holds it and
// must drop it before the node goes away.
std::unique_ptr<NodeRequestKernel> SourceNode::make_frame_kernel(SourceNode& node) {
    return std::make_unique<SourceKernel>(node);
}

// Builds one arm per media type, with the host heap as its domain and both pin sides covered, and
// passes them to the overload below. A node that needs other domains calls that overload directly.
void SourceNode::install_executor(const std::shared_ptr<SourceNode>& node,
                                  const std::vector<MediaType>& media) {
    std::vector<PinDomainArm> arms;
    arms.reserve(media.size());
    for (MediaType kind : media)
        arms.push_back(PinDomainArm{{IID_IHostHeapAllocatorDomain}, kind, PinSide::Both});
    install_executor(node, std::move(arms));
}

void SourceNode::install_executor(const std::shared_ptr<SourceNode>& node, std::vector<PinDomainArm> arms) {
    std::shared_ptr<IRequestProcessor> processor = query_interface_from_shared<IRequestProcessor>(node);
    if (!processor)
        velmora::invariant_broken(fmt::format("{} must implement IRequestProcessor", node->type_name_));
    // The executor gets a weak pointer because the node itself owns the executor; a strong one
    // would form a cycle and neither would ever be freed.
    std::shared_ptr<RequestListExecutor> executor =
        RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(processor));
    const NodeType kind = node->detail_.read()->get()->node_type;
    executor->set_node_kind(kind);
    executor->set_pin_domain_defaults(std::move(arms));
    // Stored last, so whoever fetches the executor from the detail finds its node kind and pin
    // defaults already set.
    node->detail_.write()->get()->core.executor = std::move(executor);
}

// The stream index starts out as 0. Rate, channels, sample format and packing are offered without
// limits and have no value yet, so committed_audio_format fails until they have been negotiated.
// Limits such as F32 only are applied in set_output_property_value.
OutputPinSpec OutputPinSpec::audio() {
    OutputPinSpec spec;
    spec.initial.insert(Property::of<PropertyId::AudioStreamIndex>(0));
    for (PropertyId id : {PropertyId::AudioSampleRate, PropertyId::AudioChannels,
                          PropertyId::AudioSampleFormat, PropertyId::AudioChannelPacking})
        spec.offers.emplace_back(id, AvailablePropertyValues::any());
    return spec;
}

// Returns the ids in the order of the specs; callers pick their pins by position. When a spec
// fails, the pins made before it stay in the node, so the caller should give the node up, as
// construct_samplersource does.
KestrelResult<std::vector<Uuid>> SourceNode::build_pins(std::vector<OutputPinSpec> pins) {
    std::shared_ptr<RequestListExecutor> executor = detail_.read()->get()->core.executor;
    if (!executor) velmora::invariant_broken("Executor must be initialized before build_pins");
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(executor);
    if (!as_executor) velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");
    std::vector<Uuid> ids;
    for (OutputPinSpec& spec : pins) {
        std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
        if (!pin) {
            return std::unexpected(make_error(ErrorType::InternalError,
                                              "construct!(IBaseOutputPin) returned None",
                                              KESTREL_FRAME_FN("build_pins")));
        }
        if (auto initialized = pin->initialize(as_executor, std::move(spec.initial)); !initialized)
            return std::unexpected(std::move(initialized.error()));
        for (auto& [id, values] : spec.offers) {
            if (auto offered = pin->set_available_property_values(id, std::move(values)); !offered)
                return std::unexpected(std::move(offered.error()));
        }
        // The pin joins the node after its initial values and offers have been accepted, so a pin
        // that is only half set up never shows in get_output_pins. The write lock is taken for the
        // push alone.
        std::shared_ptr<IOutputPin> output = query_interface_from_shared<IOutputPin>(pin);
        if (!output) velmora::invariant_broken("IBaseOutputPin must implement IOutputPin");
        ids.push_back(output->get_pin_id());
        detail_.write()->get()->core.push_output_pin(std::move(output));
    }
    return ids;
}

// Ends construction. It needs the executor, and a refused change to Initialized is treated as a
// broken invariant because the caller gets no result to test.
void SourceNode::after_build() {
    if (!executor()->set_state(NodeState::Initialized))
        velmora::invariant_broken(fmt::format("{}::after_build failed", type_name_));
}

// ------------------------------------------------------------------ node: slots

IUnknown* SourceNode::query_interface(const InterfaceId& iid) {
    // The list comes from the concrete node, so a derived class adds an interface by extending
    // get_supported_interface_ids.
    return answer_query(this, get_supported_interface_ids(), iid);
}

// Hands out a shared copy, so callers talk to the executor without holding the detail's lock.
// Calling this before install_executor breaks an invariant; the state and execution mode methods
// below depend on it.
std::shared_ptr<RequestListExecutor> SourceNode::executor() const {
    std::shared_ptr<RequestListExecutor> executor = detail_.read()->get()->core.executor;
    if (!executor) velmora::invariant_broken("executor must be initialized");
    return executor;
}

Uuid SourceNode::node_id() const { return detail_.read()->get()->core.node_id; }

NodeType SourceNode::get_node_type() const { return detail_.read()->get()->node_type; }
NodeState SourceNode::get_node_state() const { return executor()->get_state(); }
NodeState SourceNode::get_output_pin_state(const Uuid& pin_id) const {
    return executor()->get_pin_state(pin_id);
}
Uuid SourceNode::get_node_id() const { return node_id(); }
PropertiesMap SourceNode::get_properties() const { return detail_.read()->get()->core.properties; }
// The vector is a copy and can be walked without the lock; the pins in it are shared with the
// node.
std::vector<std::shared_ptr<IOutputPin>> SourceNode::get_output_pins() const {
    return detail_.read()->get()->core.output_pins;
}
std::vector<std::shared_ptr<IInputPin>> SourceNode::get_input_pins() const {
    return detail_.read()->get()->core.input_pins;
}
void SourceNode::set_local_temporal_offset(const Timestamp& offset) {
    detail_.write()->get()->local_temporal_offset = offset;
}
Timestamp SourceNode::get_local_temporal_offset() const {
    return detail_.read()->get()->local_temporal_offset;
}
void SourceNode::set_slice_offset(const Timestamp& offset) { detail_.write()->get()->slice_offset = offset; }
Timestamp SourceNode::get_slice_offset() const { return detail_.read()->get()->slice_offset; }
KestrelResult<void> SourceNode::set_execution_mode(const ExecutionMode& mode) {
    return executor()->set_execution_mode(mode);
}
ExecutionMode SourceNode::get_execution_mode() const { return executor()->get_execution_mode(); }

std::optional<Property> SourceNode::query_property_value(PropertyId id) const {
    // A named guard, since the map reference and the iterator point into the detail. The returned
    // property is copied before the guard goes.
    auto detail = detail_.read();
    const auto& map = detail->get()->core.properties.get_object();
    auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

KestrelResult<void> SourceNode::set_property_value(Property value) {
    return detail_.write()->get()->core.set_property_value(std::move(value));
}

std::optional<Property> SourceNode::query_input_property_value(const std::shared_ptr<IInputPin>& pin,
                                                               PropertyId id) const {
    return resolve_input_property_value(*this, pin, id);
}

KestrelResult<void> SourceNode::set_start_offset(const Timestamp& start) {
    // A start that is not finite has no place on a time line either.
    if (!std::isfinite(start.samples) || start.samples < 0.0) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("{}::set_start_offset: start must be non-negative, got {}", type_name_,
                                   start.debug()),
                       KESTREL_FRAME_FN("set_start_offset")));
    }
    // Reached for a finite start of 0 or more; a refused one leaves the previous offset in place.
    // Offset and request time are added when samples are located, so a larger offset makes the
    // same request read later samples.
    detail_.write()->get()->start_offset = start;
    return {};
}

KestrelResult<void> SourceNode::hash(KEHasher& hasher) {
    // The configuration part comes from the memo and is computed when the memo holds none. Data
    // that changes without clearing the memo has to enter through hash_request_inputs instead, or
    // results rendered before the change would keep the same hash.
    const Hash128 core = memoized_hash_.get_or_compute([&] { return hash_node_config_core(*this); });
    return fold_node_hash_with_core(*this, hasher, core);
}

KestrelResult<Hash128> SourceNode::hash_request(const Sender& sender, const LocalRequest& request,
                                                KEHasher& hasher) {
    return kernel_->hash_request(sender, request, hasher);
}

// The range passed in is ignored; the node's own playable range is what counts. It is copied, so
// no lock is held while the request is updated.
KestrelResult<void> SourceNode::prepare_range(const Sender& sender, LocalRequest& request, const TimeRange&) {
    validate_output_pin_distinctness(*this);
    const std::optional<TimeRange> playable = detail_.read()->get()->playable_range;
    return kernel_->prepare_range(sender, request, playable);
}

// Drops the pending flag and passes on errors alone. A request that still waits shows in its
// state, which execute checks before it renders.
KestrelResult<void> SourceNode::reserve(const Sender& sender, LocalRequest& request) {
    auto pending = kernel_->reserve(sender, request);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return {};
}

KestrelResult<bool> SourceNode::execute(const Sender& sender, LocalRequest& request) {
    return kernel_->execute(sender, request);
}

KestrelResult<void> SourceNode::complete_range(const Sender& sender, const LocalRequest& request) {
    return kernel_->complete_range(sender, request);
}

KestrelResult<void> SourceNode::cancel(const Sender& sender, LocalRequest& request) {
    return kernel_->cancel(sender, request);
}

// Judges a value and stores nothing; the pin id plays no part, so the same rules hold for every
// pin of the node. Each test sees a null pointer when the property is of another kind. A rate of 0
// must not get through, because renderers divide by it. The node's own check comes last.
KestrelResult<void> SourceNode::set_output_property_value(const Uuid&, const Property& value) {
    if (const std::uint64_t* channels = value.get<PropertyId::AudioChannels>(); channels && *channels == 0) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("{}: audio channel count must be non-zero", type_name_),
                                          KESTREL_FRAME_FN("set_output_property_value")));
    }
    if (const std::uint64_t* rate = value.get<PropertyId::AudioSampleRate>(); rate && *rate == 0) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("{}: audio sample rate must be non-zero", type_name_),
                                          KESTREL_FRAME_FN("set_output_property_value")));
    }
    return check_output_property(value);
}

// ------------------------------------------------------------------ node: common helpers

std::optional<MediaType> SourceNode::classify_request_pin(const std::optional<Uuid>& pin_id) const {
    // Recognises the audio pin alone. An empty id, an unset audio pin and a foreign id all give an
    // empty result, which reserve and execute report as still pending.
    const std::optional<Uuid> audio = detail_.read()->get()->audio_pin_id;
    if (pin_id && audio && *pin_id == *audio) return MediaType::Audio;
    return std::nullopt;
}

std::string SourceNode::pin_not_found_text() const {
    return fmt::format("{}: audio output pin not found", type_name_);
}

bool SourceNode::is_audio_request(const LocalRequest& request) const {
    const std::optional<Uuid> audio = detail_.read()->get()->audio_pin_id;
    return request.requesting_pin_id && audio && *request.requesting_pin_id == *audio;
}

// Pins and audio id are copied under one lock and the pins are queried after it is released, so no
// pin code runs under the node's lock. A missing pin is an internal error, since construction
// should have made it; a missing value is an invalid state, since negotiation has yet to supply
// it. Values are read in the order rate, channels, format, packing, and the first one missing is
// the one reported.
KestrelResult<CommittedAudioFormat> SourceNode::committed_audio_format() const {
    std::vector<std::shared_ptr<IOutputPin>> pins;
    std::optional<Uuid> audio;
    {
        auto detail = detail_.read();
        pins = detail->get()->core.output_pins;
        audio = detail->get()->audio_pin_id;
    }
    std::shared_ptr<IOutputPin> pin;
    if (audio) {
        for (const auto& candidate : pins) {
            if (candidate->get_pin_id() == *audio) {
                pin = candidate;
                break;
            }
        }
    }
    if (!pin) {
        return std::unexpected(make_error(ErrorType::InternalError, pin_not_found_text(),
                                          KESTREL_FRAME_FN("committed_audio_format")));
    }
    auto missing = [&](PropertyId id) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       fmt::format("{}: audio pin has no committed {} — negotiate before requests",
                                   type_name_, display(id)),
                       KESTREL_FRAME_FN("committed_audio_format")));
    };
    CommittedAudioFormat format;
    auto rate = committed<PropertyId::AudioSampleRate>(pin);
    if (!rate) return missing(PropertyId::AudioSampleRate);
    format.sample_rate = *rate;
    auto channels = committed<PropertyId::AudioChannels>(pin);
    if (!channels) return missing(PropertyId::AudioChannels);
    format.channel_count = *channels;
    auto sample_format = committed<PropertyId::AudioSampleFormat>(pin);
    if (!sample_format) return missing(PropertyId::AudioSampleFormat);
    format.sample_format = *sample_format;
    auto packing = committed<PropertyId::AudioChannelPacking>(pin);
    if (!packing) return missing(PropertyId::AudioChannelPacking);
    format.packing = *packing;
    return format;
}

// Takes a request from Resourced to Executing and adds the finished resource. A source has no
// inputs to wait for, so AwaitingInputs is passed through at once. A request already in Executing
// skips that part, and one that is Completed succeeds while the new resource is dropped. Other
// states, and none at all, are errors.
KestrelResult<void> SourceNode::walk_and_push_produced(LocalRequest& request,
                                                       std::shared_ptr<IResourceReservation> produced,
                                                       std::optional<std::string_view> tag) const {
    const Uuid node = node_id();
    std::optional<RequestState> state = state_at(request, node);
    if (state == RequestState::Resourced) {
        if (auto moved = request.write_request()->update_state_for_node(node, RequestState::AwaitingInputs);
            !moved)
            return moved;
        if (auto moved = request.write_request()->update_state_for_node(node, RequestState::Executing);
            !moved)
            return moved;
        state = RequestState::Executing;
    }
    if (state == RequestState::Executing) {
        // The reservation leaves the request before the finished resource goes in. No tag means
        // that there is nothing to release, and a failed release is ignored.
        if (tag) (void)request.release_reserved_resource_by_tag(*tag);
        request.push_produced_resource(std::move(produced));
        return {};
    }
    if (state == RequestState::Completed) return {};
    return std::unexpected(make_error(ErrorType::InvalidState,
                                      fmt::format("{}: unexpected state {} on synchronous complete",
                                                  type_name_, optional_state_debug(state)),
                                      KESTREL_FRAME_FN("walk_and_push_produced")));
}

// ------------------------------------------------------------------ free helpers

std::int64_t first_sample_index(const Timestamp& local_start, const Timestamp& start_offset,
                                std::uint64_t rate) noexcept {
    // A timebase holds a 32-bit rate, so larger ones are capped. Both times are converted
    // separately and then added: 0.5 s and an offset of 0.25 s at 48000 Hz give 24000 + 12000 =
    // 36000. The sum saturates instead of overflowing.
    const Timebase samples{1, static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, UINT32_MAX))};
    return velmora::num::saturating_add(local_start.convert_to_timebase(samples).whole_samples(),
                                        start_offset.convert_to_timebase(samples).whole_samples());
}

// Planar output gets one copy of the signal per instrument plane and leaves the rest alone;
// interleaved output writes every channel, with zeros in those that carry no signal. The samples
// are copied as raw floats, so the format has to be F32.
KestrelResult<void> write_mono_to_buffer(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                         std::span<const float> mono, std::string_view type_name) {
    constexpr std::size_t kSample = sizeof(float);
    if (format.packing == AudioChannelPacking::Planar) {
        for (std::uint64_t c = 0; c < instrument_planes(format.channel_count); ++c) {
            std::optional<HostAudioPlaneMut> plane = buffer.query_plane_with_data_mut(c);
            // A plane that is too short is treated like a missing one. Planes before it have been
            // written by then, so the buffer is not usable after an error.
            if (!plane || plane->data.size() < mono.size() * kSample) {
                return std::unexpected(make_error(ErrorType::InternalError,
                                                  fmt::format("{}: live plane {} missing", type_name, c),
                                                  KESTREL_FRAME_FN("write_mono_to_buffer")));
            }
            // An empty vector may hand out a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (!mono.empty()) std::memcpy(plane->data.data(), mono.data(), mono.size() * kSample);
        }
        return {};
    }
    std::optional<HostAudioPlaneMut> plane = buffer.query_plane_with_data_mut(0);
    const std::size_t channels = static_cast<std::size_t>(format.channel_count);
    // 1024 samples in 2 channels need 1024 * 2 * 4 = 8192 bytes, the amount reserve asks for.
    if (!plane || plane->data.size() < mono.size() * channels * kSample) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          fmt::format("{}: interleaved buffer missing plane 0", type_name),
                                          KESTREL_FRAME_FN("write_mono_to_buffer")));
    }
    std::uint8_t* out = plane->data.data();
    const std::size_t sounding = static_cast<std::size_t>(instrument_planes(format.channel_count));
    constexpr float kSilence = 0.0f;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            // Sample 3 of channel 1 in stereo lands at byte (3 * 2 + 1) * 4 = 28. memcpy puts no
            // demand on the alignment of the byte buffer. Silence is written out because the
            // memory's earlier content is not known.
            std::memcpy(out + (i * channels + c) * kSample, c < sounding ? &mono[i] : &kSilence, kSample);
        }
    }
    return {};
}

}  // namespace kestrel
