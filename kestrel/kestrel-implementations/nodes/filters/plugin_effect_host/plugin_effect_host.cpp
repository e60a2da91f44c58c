/*
 * Runs audio requests through a hosted plug-in, with one template body serving both formats. The
 * construct function builds the node, its executor, controls and pins; on_state_change then tries
 * to load the plug-in early, once an output rate is known. Request calls pass to the scaffold
 * functions, whose hooks here are do_reserve and do_execute. The latter picks the input buffer,
 * decides between forwarding and rendering, and publishes the result. The slot, scratch planes and
 * expected position are shared between blocks, so they are touched only under hosted_mutex_.
 */
#include "kestrel/kestrel-implementations/nodes/filters/plugin_effect_host/plugin_effect_host.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

#define KESTREL_HOST_FN(name) "kestrel_implementations::nodes::filters::plugin_effect_host::" name

namespace {

constexpr std::string_view kMemoryTag = "memory";
constexpr std::uint64_t kReservedBytesPerFrame = 40;
constexpr std::size_t kMaxPluginChannels = 2;
constexpr std::string_view kFallback = "soft-bypassing";

template <class Kind>
constexpr std::array<const InterfaceId*, 6> kPluginEffectHostSupported{
    &Kind::Interface::IID,      &IID_INode,
    &IID_IRequestProcessor,     &IID_IControllable,
    &IID_INodeHashInvalidation, &IID_INodeStateObserver};

// Selects the controls root, seed recipe, bypass control and configuration reader. The test has
// two outcomes, so a kind with any other format would take the Audio Unit side in each of those
// places.
template <class Kind>
constexpr bool kIsVst3 = std::is_same_v<typename Kind::Format, Vst3Plugin>;

// The block's first sample at `rate`: the start truncated to whole samples of its own time base,
// then converted exactly (a floor of the exact quotient), so contiguous blocks stay contiguous.
std::int64_t block_position(const Timestamp& start, std::uint64_t rate) {
    // For example, sample 1024 of a 1/44100 time base at a rate of 48000 gives 1024 * 48000 /
    // 44100 = 1114.56, so position 1114. Dropping the fraction of the start first keeps it from
    // shifting that result.
    const Timestamp whole{static_cast<double>(start.whole_samples()), start.timebase};
    // The time base already counts samples at this rate, so no conversion is needed.
    if (start.timebase.ticks_per_sample == 1 && start.timebase.ticks_per_second == rate)
        return start.whole_samples();
    return whole.convert_to_timebase(Timebase{1, static_cast<std::uint32_t>(rate)}).whole_samples();
}

}  // namespace

// ------------------------------------------------------------------ construction

template <class Kind>
PluginEffectHost<Kind>::PluginEffectHost(std::shared_ptr<IHostHeapAllocatorDomain> heap)
    : NodeBase([&] {
          // The detail is filled in before NodeBase is constructed from it, so the base starts out
          // with the heap domain and a fresh node id.
          EffectHostDetail detail;
          detail.heap_domain = std::move(heap);
          detail.core.node_id = new_v4_uuid();
          return detail;
      }()),
      PluginControllable(
          ControlRootId{kIsVst3<Kind> ? plugin_controls::kVst3Root : plugin_controls::kAudioUnitRoot}),
      hosted_{RenderContinuity{},
              PluginSlot<Format>(Kind::kName, kFallback, Kind::kLoadElsewhere),
              {},
              {},
              {},
              {}} {}

template <class Kind>
std::shared_ptr<IUnknown> PluginEffectHost<Kind>::construct() {
    // The heap domain has to be registered with the domain manager before a host is constructed;
    // without it the program stops here.
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto node = std::make_shared<PluginEffectHost>(std::move(heap));
    std::shared_ptr<typename Kind::Interface> self = std::static_pointer_cast<typename Kind::Interface>(node);
    // The executor is installed with a shared pointer to the node, so this can't move into the
    // constructor, where no shared pointer exists yet.
    node->install_executor(self, Kind::kName, true);
    std::shared_ptr<RequestListExecutor> executor = node->executor();
    executor->set_complete_range_per_request(false);

    const SeedRecipe recipe = kIsVst3<Kind> ? vst3_effect_seed_recipe() : audio_unit_effect_seed_recipe();
    // The control tree is seeded under its write access before the pins are added and the node
    // becomes Initialized, so the "bypass" and plug-in controls come from the recipe of the
    // matching format.
    node->controls_.with_write(
        [&](ControlNest& nest) { nest.seed_with(node->controls_.get_root_control_id(), recipe); });

    node->add_base_input_pin(self, Kind::kName, "construct");

    // One text serves the four checks below, so the message alone doesn't tell which step failed.
    const std::string failed = fmt::format("{}::after_build failed", Kind::kName);
    std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    if (!pin) velmora::invariant_broken(failed);
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(executor);
    if (!as_executor || !pin->initialize(as_executor, std::nullopt)) velmora::invariant_broken(failed);
    std::shared_ptr<IOutputPin> output = query_interface_from_shared<IOutputPin>(pin);
    if (!output) velmora::invariant_broken(failed);
    node->detail_.write()->core.push_output_pin(std::move(output));
    // This comes last, when both pins are in place. Initialized is not one of the states
    // on_state_change reacts to, so this step loads no plug-in.
    if (!executor->set_state(NodeState::Initialized)) velmora::invariant_broken(failed);
    return self;
}

// ------------------------------------------------------------------ IUnknown, INode

template <class Kind>
IUnknown* PluginEffectHost<Kind>::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<typename Kind::Interface*>(this), kPluginEffectHostSupported<Kind>, iid);
}

template <class Kind>
std::span<const InterfaceId* const> PluginEffectHost<Kind>::get_supported_interface_ids() const {
    return kPluginEffectHostSupported<Kind>;
}

template <class Kind>
std::optional<std::string> PluginEffectHost<Kind>::query_plugin_error() const {
    // Rendering holds the same mutex, so this call can wait until the current block has finished.
    std::lock_guard lock(hosted_mutex_);
    return hosted_.slot.last_error();
}

template <class Kind>
bool PluginEffectHost<Kind>::has_instance() const {
    std::lock_guard lock(hosted_mutex_);
    return hosted_.slot.plugin() != nullptr;
}

template <class Kind>
KestrelResult<std::shared_ptr<IOutputPin>> PluginEffectHost<Kind>::output_pin() const {
    auto detail = detail_.read();
    if (detail->core.output_pins.empty()) {
        return std::unexpected(make_error(ErrorType::InvalidState,
                                          fmt::format("{} has no output pin", Kind::kName),
                                          KESTREL_HOST_FN("output_pin")));
    }
    // Returns a shared pointer, so the pin stays alive after the read access to the detail ends.
    return detail->core.output_pins.front();
}

// The rate comes from the output pin. A missing pin, an unset property and a rate of zero all give
// nullopt, so callers can use the value without testing for zero.
template <class Kind>
std::optional<std::uint64_t> PluginEffectHost<Kind>::committed_rate() const {
    auto pin = output_pin();
    if (!pin) return std::nullopt;
    std::optional<Property> rate = (*pin)->query_property_value(PropertyId::AudioSampleRate);
    if (!rate) return std::nullopt;
    const std::uint64_t* value = rate->template get<PropertyId::AudioSampleRate>();
    if (value == nullptr || *value == 0) return std::nullopt;
    return *value;
}

template <class Kind>
PropertiesMap PluginEffectHost<Kind>::get_properties() const {
    auto pin = output_pin();
    return pin ? (*pin)->get_properties() : PropertiesMap{};
}

// ------------------------------------------------------------------ request processing

template <class Kind>
NodeCoreHandles PluginEffectHost<Kind>::get_node_core_handles() const {
    return this->core_handles();
}

template <class Kind>
KestrelResult<Hash128> PluginEffectHost<Kind>::hash_request(const Sender& sender, const LocalRequest& request,
                                                            KEHasher& hasher) {
    return scaffold_hash_request(*this, sender, request, hasher);
}

template <class Kind>
KestrelResult<void> PluginEffectHost<Kind>::prepare_range(const Sender&, LocalRequest& request,
                                                          const TimeRange& range) {
    return scaffold_prepare(*this, *this, request, range);
}

template <class Kind>
KestrelResult<void> PluginEffectHost<Kind>::reserve(const Sender&, LocalRequest& request) {
    // Only a failure is passed on; the value scaffold_reserve returns on success is not used.
    auto pending = scaffold_reserve(*this, request);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return {};
}

template <class Kind>
KestrelResult<bool> PluginEffectHost<Kind>::execute(const Sender&, LocalRequest& request) {
    return scaffold_execute(*this, request);
}

template <class Kind>
KestrelResult<void> PluginEffectHost<Kind>::cancel(const Sender&, LocalRequest& request) {
    return scaffold_cancel(*this, request);
}

template <class Kind>
KestrelResult<void> PluginEffectHost<Kind>::do_reserve(ScaffoldContext& context) {
    const std::uint64_t frames = context.request.duration();
    // Copying the pointer ends the read access to the detail on this line, before the reservation
    // is attempted.
    std::shared_ptr<IHostHeapAllocatorDomain> heap = detail_.read()->heap_domain;
    // The estimate depends on the duration alone, not on the channel count: 480 frames ask for 480
    // * 40 = 19200 bytes. Saturation keeps a huge duration at the maximum instead of letting it
    // wrap to a small request.
    context.request.try_reserve(kMemoryTag, *heap,
                                velmora::num::saturating_mul(frames, kReservedBytesPerFrame));
    return {};
}

template <class Kind>
KestrelResult<bool> PluginEffectHost<Kind>::forward_unchanged(
    LocalRequest& request, const std::shared_ptr<IHostAudioBuffer>& input) {
    // Checked before anything is dropped, so on this error the request still has its reservations.
    auto produced = query_interface_from_shared<IResourceReservation>(input);
    if (!produced) {
        return std::unexpected(make_error(
            ErrorType::InterfaceError,
            fmt::format("{}: forwarded buffer does not implement IResourceReservation", Kind::kName),
            KESTREL_HOST_FN("forward_unchanged")));
    }
    // The input buffer itself becomes the product, so memory reserved for a new buffer is no
    // longer needed. The false returned below marks the request as finished.
    request.drop_reserved_resources();
    request.push_produced_resource(std::move(produced));
    return false;
}

template <class Kind>
KestrelResult<bool> PluginEffectHost<Kind>::do_execute(ScaffoldContext& context) {
    LocalRequest& request = context.request;
    RequestId request_id;
    std::uint64_t frames = 0;
    {
        // The inner scope ends the read access before the request is changed further down.
        auto read = request.read_request();
        request_id = read->request_id();
        frames = read->duration();
    }

    std::shared_ptr<IHostAudioBuffer> input;
    // The first host audio buffer found on any pin is used; later ones are ignored.
    for (const auto& [pin, resources] : executor()->get_input_resources(request_id)) {
        for (const auto& resource : resources) {
            if (auto buffer = query_interface_from_shared<IHostAudioBuffer>(resource)) {
                input = std::move(buffer);
                break;
            }
        }
        if (input) break;
    }
    // Still waiting for input: the request stays pending and nothing has been changed.
    if (!input) return true;

    auto pin = output_pin();
    if (!pin) return std::unexpected(std::move(pin.error()));
    // Checked ahead of the bypass control, so a missing rate is an error even when the block would
    // only be forwarded.
    const std::optional<std::uint64_t> rate = committed_rate();
    if (!rate) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       fmt::format("{} executed before a sample rate was committed", Kind::kName),
                       KESTREL_HOST_FN("do_execute")));
    }

    const Uuid bypass_control =
        kIsVst3<Kind> ? plugin_controls::kVst3Bypass : plugin_controls::kAudioUnitBypass;
    if (plugin_controls::read_bool_control(controls_, bypass_control))
        return forward_unchanged(request, input);
    const HostAudioBufferDescriptor descriptor = input->get_host_audio_buffer_descriptor();
    // Rendering works on separate planes of float samples, so interleaved or non-F32 buffers are
    // forwarded before the plug-in slot is touched.
    if (descriptor.sample_format != AudioSampleFormat::F32 ||
        descriptor.channel_packing != AudioChannelPacking::Planar)
        return forward_unchanged(request, input);

    const std::int64_t position = block_position(descriptor.presentation_time, *rate);
    PluginTransport transport;
    transport.sample_rate = static_cast<double>(*rate);
    transport.position = position;

    std::shared_ptr<IHostAudioBuffer> published;
    {
        // Held to the end of this scope because the slot, the scratch planes and the expected
        // position have to belong to the same block. The early returns inside forward the input
        // while still holding it, so forward_unchanged must not lock this mutex.
        std::lock_guard lock(hosted_mutex_);
        HostedState<Format>& hosted = hosted_;
        // When ensure returns true, the position expected from earlier blocks is forgotten, so it
        // isn't compared with the block about to be rendered.
        if (hosted.slot.ensure(*this, kPluginMaxBlockFrames, transport.sample_rate))
            hosted.continuity.expected_next.reset();
        Format* plugin = hosted.slot.plugin();
        if (plugin == nullptr) return forward_unchanged(request, input);

        // Six plug-in inputs are cut to 2, while a mono plug-in keeps 1. Inputs and outputs are
        // limited separately and may differ.
        const std::size_t in_count = std::min<std::size_t>(plugin->input_channels(), kMaxPluginChannels);
        const std::size_t out_count = std::min<std::size_t>(plugin->output_channels(), kMaxPluginChannels);
        // The same window is used to gather the input and later to publish, so the processed
        // planes line up with the ones they were read from.
        const canonical_planes::Window window = canonical_planes::plugin_window(*input, in_count);
        canonical_planes::gather_window_planes(*input, window, hosted.inputs, in_count, frames);
        // Outputs start silent, so samples left over from an earlier block can't show up where the
        // plug-in writes nothing.
        canonical_planes::fill_silent_planes(hosted.outputs, out_count, frames);

        // Consecutive sub-blocks of at most the maximum block, each at its own position.
        for (std::uint64_t done = 0; done < frames;) {
            // With a maximum of 8192, a request of 20000 frames runs as 8192, 8192 and 3616 frames
            // at offsets 0, 8192 and 16384. A request of zero frames skips the loop.
            const auto chunk =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, kPluginMaxBlockFrames));
            const std::int64_t at = velmora::num::saturating_add(position, static_cast<std::int64_t>(done));
            // Has to run before each render, as it compares the chunk's position with
            // expected_next. Within one request the chunks follow on from each other, so a jump
            // can only appear at the first.
            if (auto restarted = hosted.continuity.prepare_block(*plugin, at, kPluginMaxBlockFrames);
                !restarted) {
                // The whole input is forwarded, including the part already rendered. Nothing is
                // published until the loop ends, so no half-processed buffer gets out.
                hosted.slot.fail(fmt::format("processing restart failed: {}", restarted.error()));
                return forward_unchanged(request, input);
            }
            // Views are rebuilt for each chunk because their pointers move forward by the frames
            // already done.
            hosted.input_views.clear();
            for (const auto& plane : hosted.inputs) hosted.input_views.push_back(plane.data() + done);
            hosted.output_views.clear();
            for (auto& plane : hosted.outputs) hosted.output_views.push_back(plane.data() + done);
            transport.position = at;
            if (auto rendered = plugin->render(hosted.input_views, hosted.output_views, chunk, transport, {});
                !rendered) {
                hosted.slot.fail(fmt::format("process failed: {}", rendered.error()));
                return forward_unchanged(request, input);
            }
            // Updated only after a successful render, so it marks the end of the last audio the
            // plug-in really processed.
            hosted.continuity.expected_next =
                velmora::num::saturating_add(at, static_cast<std::int64_t>(chunk));
            done += chunk;
        }

        HostAudioBufferDescriptor out = descriptor;
        out.sample_count = frames;
        // Never fewer channels than the input has: a stereo plug-in on a six-plane buffer still
        // gives 6, and a mono buffer through a stereo plug-in gives 2.
        out.channels = std::max<std::uint64_t>(out_count, input->get_planes_count());
        out.sample_format = AudioSampleFormat::F32;
        out.channel_packing = AudioChannelPacking::Planar;
        auto made =
            canonical_planes::publish_plugin_output(out, hosted.outputs, out_count, input.get(), window);
        // Unlike a render failure, failing to build the output buffer is returned as an error and
        // not turned into forwarding.
        if (!made) return std::unexpected(std::move(made.error()));
        published = std::move(*made);
    }
    auto produced = query_interface_from_shared<IResourceReservation>(published);
    if (!produced) {
        return std::unexpected(make_error(
            ErrorType::InterfaceError,
            fmt::format("{}: IHostAudioBuffer does not implement IResourceReservation", Kind::kName),
            KESTREL_HOST_FN("do_execute")));
    }
    // The reservation is kept until the new buffer exists and has been checked, then replaced by
    // it.
    request.drop_reserved_resources();
    request.push_produced_resource(std::move(produced));
    return false;
}

template <class Kind>
void PluginEffectHost<Kind>::on_state_change(NodeState, NodeState new_state) {
    // In these four states the plug-in is prepared ahead of the first block. Without a committed
    // rate nothing happens here, and do_execute calls ensure itself later.
    if (new_state != NodeState::Connected && new_state != NodeState::Prepared &&
        new_state != NodeState::Running && new_state != NodeState::Completed)
        return;
    const std::optional<std::uint64_t> rate = committed_rate();
    if (!rate) return;
    std::lock_guard lock(hosted_mutex_);
    if (hosted_.slot.ensure(*this, kPluginMaxBlockFrames, static_cast<double>(*rate)))
        hosted_.continuity.expected_next.reset();
}

// ------------------------------------------------------------------ plug-in configuration

template <class Kind>
PluginConfig<typename PluginEffectHost<Kind>::Identity> PluginEffectHost<Kind>::read_plugin_config() {
    // The slot calls this from inside ensure, with hosted_mutex_ already held. It may read the
    // controls but must not take that mutex, which is not recursive.
    if constexpr (kIsVst3<Kind>)
        return read_vst3_config(controls_);
    else
        return read_audio_unit_config(controls_);
}

template <class Kind>
void PluginEffectHost<Kind>::mark_plugin_dirty() {
    // Only marks the slot; the configuration is read at the next ensure. The caller must not hold
    // hosted_mutex_.
    std::lock_guard lock(hosted_mutex_);
    hosted_.slot.mark_dirty();
}

// The member definitions live in this source file, so a new kind needs a line here and a matching
// extern declaration in the header.
template class PluginEffectHost<Vst3HostKind>;
template class PluginEffectHost<AudioUnitHostKind>;

}  // namespace kestrel
