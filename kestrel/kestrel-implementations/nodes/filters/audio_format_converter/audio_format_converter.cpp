#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/audio_format_converter.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "base/dynamic_type.hpp"
#include "base/error.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/request_routing.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

#define KESTREL_AFC_FN(name) "kestrel_implementations::nodes::filters::audio_format_converter::" name

namespace {

constexpr std::string_view kMemoryTag = "memory";
constexpr std::string_view kTaskSlotTag = "task_slot";

constexpr std::array<const InterfaceId*, 9> kAudioFormatConverterSupported{&IID_IAudioFormatConverter,
                                                                           &IID_INode,
                                                                           &IID_IRequestProcessor,
                                                                           &IID_IRequestMapper,
                                                                           &IID_IStatePropagator,
                                                                           &IID_INodePropertyPolicy,
                                                                           &IID_INodeHashInvalidation,
                                                                           &IID_INegotiableFilter,
                                                                           &IID_IConverter};

KestrelError afc_error(ErrorType kind, std::string message, std::string_view function) {
    return make_error(kind, std::move(message), function);
}

bool is_finished(RequestState state) noexcept {
    return state == RequestState::Completed || state == RequestState::Canceled ||
           state == RequestState::Failed;
}

// No node records at all, or every node's latest state final. The first records' states are read
// from the request's mirror of them, which its write lock keeps equal to their histories: one line
// of the request instead of every record's history.
bool finished_everywhere(const SharedRequest& request) {
    auto guard = request->read();
    const auto& records = guard->node_updates();
    const RequestStateMirror& mirror = guard->state_mirror();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RequestState state =
            i < RequestStateMirror::kNodes ? mirror.state_at(i) : records[i].second.current_state();
        if (!is_finished(state)) return false;
    }
    return true;
}

std::optional<std::uint64_t> positive_rate(const std::optional<Property>& property) {
    std::optional<std::uint64_t> rate = stated_value<PropertyId::AudioSampleRate>(property);
    if (!rate || *rate == 0) return std::nullopt;
    return rate;
}

KestrelResult<void> accept_positive_sample_rate(const Property& value) {
    const std::uint64_t* rate = value.get<PropertyId::AudioSampleRate>();
    if (rate != nullptr && *rate == 0) {
        return std::unexpected(
            afc_error(ErrorType::InvalidArgument,
                      "AudioFormatConverter: sample rate must be positive and non-zero, got 0",
                      KESTREL_AFC_FN("accept_positive_sample_rate")));
    }
    return {};
}

std::uint32_t rate32(std::uint64_t rate) noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, 0xFFFF'FFFFu));
}

}  // namespace

AudioFormatConverter::AudioFormatConverter(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                                           std::shared_ptr<ITaskExecutorDomain> tasks)
    : ConverterNode("AudioFormatConverter"),
      heap_(std::move(heap)),
      tasks_(std::move(tasks)),
      child_list_(RequestList::new_shared()) {}

IUnknown* AudioFormatConverter::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IAudioFormatConverter*>(this), kAudioFormatConverterSupported, iid);
}

std::span<const InterfaceId* const> AudioFormatConverter::get_supported_interface_ids() const {
    return kAudioFormatConverterSupported;
}

std::vector<Uuid> AudioFormatConverter::input_pin_ids_for_state_propagation(NodeState) {
    return input_pin_ids();
}

KestrelResult<void> AudioFormatConverter::set_input_property_value(const Uuid&, const Property& value) {
    return accept_positive_sample_rate(value);
}

KestrelResult<void> AudioFormatConverter::set_output_property_value(const Uuid&, const Property& value) {
    return accept_positive_sample_rate(value);
}

// ------------------------------------------------------------------ rates and mapping

void AudioFormatConverter::invalidate_node_hash() {
    ConverterNode::invalidate_node_hash();
    pin_changes_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<AudioFormatConverter::OutputValues> AudioFormatConverter::output_values() const {
    std::shared_ptr<IOutputPin> output = output_pin();
    if (!output) return std::nullopt;
    auto read = [&] {
        OutputValues values;
        values.rate = stated_value<PropertyId::AudioSampleRate>(
            output->query_property_value(PropertyId::AudioSampleRate));
        values.format = stated_value<PropertyId::AudioSampleFormat>(
            output->query_property_value(PropertyId::AudioSampleFormat));
        values.packing = stated_value<PropertyId::AudioChannelPacking>(
            output->query_property_value(PropertyId::AudioChannelPacking));
        values.channels =
            stated_value<PropertyId::AudioChannels>(output->query_property_value(PropertyId::AudioChannels));
        return values;
    };
    if (velmora::dynamic_type(*output) != typeid(BaseOutputPin)) return read();
    // The count is read before the pin: a change made during the read leaves the values behind,
    // and the next call reads again.
    const std::uint64_t changes = pin_changes_.load(std::memory_order_acquire);
    {
        std::lock_guard lock(output_values_mutex_);
        if (kept_output_values_ && kept_output_values_->changes == changes &&
            !kept_output_values_->pin.owner_before(output) && !output.owner_before(kept_output_values_->pin))
            return kept_output_values_->values;
    }
    const OutputValues values = read();
    std::lock_guard lock(output_values_mutex_);
    kept_output_values_ = KeptOutputValues{output, changes, values};
    return values;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> AudioFormatConverter::resolve_rates() const {
    return rates_of(output_values(), input_value(PropertyId::AudioSampleRate));
}

std::pair<AudioSampleFormat, bool> AudioFormatConverter::resolve_canonical_format() const {
    return canonical_format_of(output_values());
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> AudioFormatConverter::rates_of(
    const std::optional<OutputValues>& output, const std::optional<Property>& input_rate) {
    if (!output) return std::nullopt;
    const std::uint64_t out = output->rate.value_or(0);  // 0: unstated or stated as 0
    const std::optional<std::uint64_t> in = positive_rate(input_rate);
    if (!in || out == 0) return std::nullopt;
    return std::pair{*in, out};
}

std::pair<AudioSampleFormat, bool> AudioFormatConverter::canonical_format_of(
    const std::optional<OutputValues>& output) {
    if (!output) return {AudioSampleFormat::F32, false};
    return {output->format.value_or(AudioSampleFormat::F32), output->packing == AudioChannelPacking::Planar};
}

std::size_t AudioFormatConverter::pending_index(const RequestId& id) const noexcept {
    // The requests are asked for in the order they came, which is the table's: the look starts at
    // the entry found last (an execute looks its request up more than once), then goes on past it.
    // The oldest entry is looked at first: a pass's executes start from it.
    const std::size_t size = table_ids_.size();
    if (size != 0 && table_ids_.front() == id) {
        last_found_ = 0;
        return 0;
    }
    const std::size_t start = last_found_ < size ? last_found_ : 0;
    for (std::size_t look = 0; look < size; ++look) {
        const std::size_t index = start + look < size ? start + look : start + look - size;
        if (table_ids_[index] == id) {
            last_found_ = index;
            return index;
        }
    }
    return size;
}

std::size_t AudioFormatConverter::leaving_index(const RequestId& id) const noexcept {
    // A request that leaves is among the oldest: the look goes from the table's front.
    const auto found = std::ranges::find(table_ids_, id);
    return static_cast<std::size_t>(found - table_ids_.begin());
}

PendingResample* AudioFormatConverter::find_pending(const RequestId& id) noexcept {
    const std::size_t index = pending_index(id);
    return index == table_.size() ? nullptr : &slots_[table_[index]];
}

const PendingResample* AudioFormatConverter::find_pending(const RequestId& id) const noexcept {
    const std::size_t index = pending_index(id);
    return index == table_.size() ? nullptr : &slots_[table_[index]];
}

void AudioFormatConverter::plan_entry(const LocalRequest& local, std::uint64_t input_rate,
                                      std::uint64_t output_rate) {
    // The id and duration are the local request's own copies: a request already in the table
    // costs no request lock. A request new to the list is mostly new to the table too: the look
    // for it reads every id, straight through.
    const RequestId& id = local.request_id();
    if (std::ranges::find(table_ids_, id) != table_ids_.end()) return;
    auto request = local.read_request();
    const ResampleWindowPlan plan = plan_resample_window(local.local_timestamp.whole_samples(),
                                                         local.duration(), input_rate, output_rate);
    PendingResample entry;
    entry.child_timestamp =
        Timestamp{static_cast<double>(plan.window_start), Timebase{1, rate32(input_rate)}};
    entry.skip_frames = plan.skip_frames;
    entry.output_frames = plan.output_frames;
    entry.input_frames = plan.input_frames;
    entry.child_request = Request::new_shared(request->semaphore(), request->counter(),
                                              request->global_timestamp(), plan.input_frames);
    {
        auto child = entry.child_request->read();
        entry.child_id = child->request_id();
        entry.child_mirror = &child->state_mirror();
    }
    entry.parent_request = local.request();
    std::uint32_t slot = 0;
    if (free_slots_.empty()) {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(std::move(entry));
    } else {
        slot = free_slots_.back();
        free_slots_.pop_back();
        slots_[slot] = std::move(entry);
    }
    table_ids_.push_back(id);
    table_.push_back(slot);
}

void AudioFormatConverter::take_in_whole_list(const SharedRequestList& list, std::uint64_t input_rate,
                                              std::uint64_t output_rate) {
    std::vector<RequestId> seen;
    {
        auto guard = list->read();
        seen.reserve(guard->size());
        for (const auto& [key, local] : guard->requests()) {
            seen.push_back(local.request_id());
            plan_entry(local, input_rate, output_rate);
        }
        mapped_list_ = list;
        mapped_insertions_ = guard->insertion_count();
        mapped_removals_ = guard->removal_count();
    }
    std::sort(seen.begin(), seen.end());
    unasked_.clear();
    for (const RequestId& id : table_ids_) {
        if (!std::binary_search(seen.begin(), seen.end(), id)) unasked_.push_back(id);
    }
}

bool AudioFormatConverter::take_in_changes(const SharedRequestList& list, std::uint64_t input_rate,
                                           std::uint64_t output_rate) {
    auto guard = list->read();
    came_.clear();
    if (guard->insertion_count() != mapped_insertions_) {
        for_each_inserted_after(*guard, mapped_insertions_,
                                [&](const RequestOrderKey&, const LocalRequest& local) {
                                    // Asked for again after it left: it stays.
                                    std::erase(unasked_, local.request_id());
                                    plan_entry(local, input_rate, output_rate);
                                    came_.push_back(local.request_id());
                                });
    }
    // A removal is logged as the request leaves the list, and a request that comes back is a new
    // entry with a later insertion: one logged since the last mapping is listed again only when it
    // came since.
    for (const RequestId& id : guard->removals_since(mapped_removals_)) {
        if (std::ranges::find(came_, id) != came_.end() || leaving_index(id) == table_.size()) continue;
        if (std::ranges::find(unasked_, id) == unasked_.end()) unasked_.push_back(id);
    }
    mapped_insertions_ = guard->insertion_count();
    mapped_removals_ = guard->removal_count();
    // The table holds every listed request and the unasked ones; anything else the list lost or
    // gained (taken out unrecorded) is not in the logs, and the whole list is taken in again.
    return table_.size() == guard->size() + unasked_.size();
}

MappedRequestsList AudioFormatConverter::map_requests(const Uuid&, const SharedRequestList& list) {
    std::shared_ptr<IInputPin> input = input_pin();
    if (!input) return {};
    const std::optional<OutputValues> output = output_values();
    constexpr std::array kMappedInputs{PropertyId::AudioSampleRate, PropertyId::AudioSampleFormat,
                                       PropertyId::AudioChannelPacking};
    std::array<std::optional<Property>, kMappedInputs.size()> inputs;
    input_values(kMappedInputs, inputs);
    const auto rates = rates_of(output, inputs[0]);
    if (!rates) return {};
    const auto [input_rate, output_rate] = *rates;
    const AudioSampleFormat input_format =
        stated_value<PropertyId::AudioSampleFormat>(inputs[1]).value_or(AudioSampleFormat::F32);
    const bool input_planar =
        stated_value<PropertyId::AudioChannelPacking>(inputs[2]) == AudioChannelPacking::Planar;
    const auto [output_format, output_planar] = canonical_format_of(output);
    if (input_rate == output_rate && input_format == output_format && input_planar == output_planar)
        return {};

    std::lock_guard lock(table_mutex_);
    const bool same_list = !mapped_list_.owner_before(list) && !list.owner_before(mapped_list_);
    if (!same_list || !take_in_changes(list, input_rate, output_rate))
        take_in_whole_list(list, input_rate, output_rate);
    // The child list is kept from call to call and changed only where the table changed, so the
    // upstream merges just the new entries. A child that stops being asked for leaves the list
    // unrecorded, and its removal is recorded once it has finished everywhere upstream: until
    // then the upstream keeps serving it.
    {
        auto children = child_list_->write();
        auto release = [&](PendingResample& entry) {
            children->release_request(entry.child_id);
            leaving_children_.emplace_back(entry.child_id, entry.child_request);
            entry.listed = false;
        };
        // The requests no longer asked for go once they have finished everywhere.
        std::erase_if(unasked_, [&](const RequestId& id) {
            const std::size_t index = leaving_index(id);
            if (index == table_.size()) return true;
            const std::uint32_t slot = table_[index];
            PendingResample& entry = slots_[slot];
            if (!finished_everywhere(entry.parent_request)) return false;
            if (entry.listed) release(entry);
            // The table keeps the order its requests came in; what the entry holds goes now.
            entry = PendingResample{};
            free_slots_.push_back(slot);
            table_ids_.erase(table_ids_.begin() + static_cast<std::ptrdiff_t>(index));
            table_.erase(table_.begin() + static_cast<std::ptrdiff_t>(index));
            return true;
        });
        for (const std::uint32_t slot : table_) {
            PendingResample& entry = slots_[slot];
            const bool wanted = !entry.deliverable && !entry.settled;
            if (entry.listed && !wanted) {
                release(entry);
            } else if (!entry.listed && wanted) {
                LocalRequest local = LocalRequest::new_with_global(entry.child_request);
                local.local_timestamp = entry.child_timestamp;
                children->insert(std::move(local));
                entry.listed = true;
            }
        }
        if (children->size() != 0 && !leaving_children_.empty()) {
            std::erase_if(leaving_children_, [&](const auto& item) {
                if (children->find_request(item.first) != nullptr) return true;
                if (!finished_everywhere(item.second)) return false;
                finished_children_.push_back(item);
                return true;
            });
            children->adopt_removals(finished_children_);
            finished_children_.clear();
        }
    }
    MappedRequests mapped;
    mapped.request_list = child_list_;
    mapped.input_pin_id = input->get_pin_id();
    return {std::move(mapped)};
}

std::optional<PendingResample> AudioFormatConverter::query_pending(const RequestId& id) const {
    std::lock_guard lock(table_mutex_);
    const PendingResample* found = find_pending(id);
    if (found == nullptr) return std::nullopt;
    return *found;
}

std::size_t AudioFormatConverter::pending_count() const {
    std::lock_guard lock(table_mutex_);
    return table_.size();
}

// ------------------------------------------------------------------ hooks

KestrelResult<void> AudioFormatConverter::do_reserve(ScaffoldContext& context) {
    const auto [format, planar] = resolve_canonical_format();
    if (planar) {
        // Planar output is published in planes allocated from the heap at execute, one per live
        // channel; a reservation here would be held unused and released with the publish.
        context.request.require_domain(heap_->get_primary_interface_id());
        return {};
    }
    const std::uint64_t frames = context.request.duration();
    std::uint64_t channels = 2;
    // No input pin: no value.
    if (auto declared = stated_value<PropertyId::AudioChannels>(input_value(PropertyId::AudioChannels)))
        channels = std::max<std::uint64_t>(*declared, 1);
    const std::uint64_t bytes = frames * channels * sample_size_of(format);
    context.request.try_reserve(kMemoryTag, *heap_, bytes);
    // No task slot here: launch takes one only for the resampling itself. Held from reserve, a
    // slot would sit idle while the input is produced upstream, and a request refused one would
    // hold back the later requests of every node that uses task slots.
    return {};
}

KestrelResult<bool> AudioFormatConverter::do_execute(ScaffoldContext& context) {
    const RequestId& id = context.request.request_id();
    // A request its last call found waiting for its input has no task and nothing delivered, and
    // its entry stays in the table until it has finished here: while no resource has landed on its
    // child since, it is still waiting, with no look at the table. The entry's note is kept for the
    // executor's look alone.
    if (context.handles.executor->input_wait_stands(context.request.node_note)) return true;
    // One look at the table per call: a request still waiting for its input or its task leaves
    // with no further lock on the table.
    RequestId child_id;
    const RequestStateMirror* child_mirror = nullptr;
    std::optional<KestrelResult<ResampledPlanes>> delivered;
    std::optional<PendingResample> delivery;  // the launched format, once delivered
    {
        std::lock_guard lock(table_mutex_);
        PendingResample* found = find_pending(id);
        if (found == nullptr) return forward_unchanged(context, id);
        PendingResample& entry = *found;
        if (entry.deliverable) {
            delivered = entry.deliverable->take();
            if (!delivered) return true;
            entry.settled = true;
            delivery.emplace();
            delivery->channels = entry.channels;
            delivery->output_rate = entry.output_rate;
            delivery->output_format = entry.output_format;
            delivery->output_planar = entry.output_planar;
        } else {
            child_id = entry.child_id;
            child_mirror = entry.child_mirror;
        }
    }
    if (delivered) return collect(context, std::move(*delivered), *delivery);
    return launch(context, id, child_id, *child_mirror);
}

KestrelResult<bool> AudioFormatConverter::forward_unchanged(ScaffoldContext& context, const RequestId& id) {
    std::shared_ptr<IResourceReservation> resource =
        context.handles.executor->first_input_resource_answering(id, IID_IHostAudioBuffer);
    if (!resource) return true;
    auto buffer = host_audio_buffer_of(resource);
    // What the output pin states must hold for the buffer, or it would play at the wrong speed or
    // in the wrong format downstream.
    const HostAudioBufferDescriptor have = buffer->get_host_audio_buffer_descriptor();
    const bool have_planar = have.channel_packing == AudioChannelPacking::Planar;
    std::uint64_t want_rate = have.sample_rate;
    AudioSampleFormat want_format = have.sample_format;
    bool want_planar = have_planar;
    if (const std::optional<OutputValues> output = output_values()) {
        want_rate = output->rate.value_or(want_rate);
        want_format = output->format.value_or(want_format);
        if (output->packing) want_planar = *output->packing == AudioChannelPacking::Planar;
    }
    if (want_rate != have.sample_rate || want_format != have.sample_format || want_planar != have_planar) {
        return std::unexpected(afc_error(
            ErrorType::InvalidState,
            fmt::format(
                "AudioFormatConverter: cannot forward {} {} Hz unchanged to an output stating {} {} Hz",
                sample_format_text(have.sample_format, have_planar), have.sample_rate,
                sample_format_text(want_format, want_planar), want_rate),
            KESTREL_AFC_FN("forward_unchanged")));
    }
    if (resource->query_interface(IID_IResourceReservation) == nullptr) {
        return std::unexpected(
            afc_error(ErrorType::InterfaceError,
                      "AudioFormatConverter: forwarded buffer does not implement IResourceReservation",
                      KESTREL_AFC_FN("forward_unchanged")));
    }
    context.request.drop_reserved_resources();
    context.request.push_produced_resource(std::move(resource));
    return false;
}

KestrelResult<bool> AudioFormatConverter::collect(ScaffoldContext& context,
                                                  KestrelResult<ResampledPlanes> delivered,
                                                  const PendingResample& entry) {
    if (!delivered) {
        context.request.drop_reserved_resources();
        return std::unexpected(std::move(delivered.error()));
    }
    if (entry.output_rate == 0) {
        context.request.drop_reserved_resources();
        return std::unexpected(afc_error(ErrorType::InvalidState,
                                         "AudioFormatConverter: canonical rate unset at collect",
                                         KESTREL_AFC_FN("collect")));
    }
    return publish_resampled(context.request, *delivered, entry.channels, entry.output_format,
                             entry.output_planar, entry.output_rate);
}

KestrelResult<bool> AudioFormatConverter::launch(ScaffoldContext& context, const RequestId& id,
                                                 const RequestId& child_id,
                                                 const RequestStateMirror& child_mirror) {
    // Past an answer the request may get a task and a delivery, which only the table holds: the
    // note is cleared then.
    std::shared_ptr<IResourceReservation> resource = context.handles.executor->first_input_resource_answering(
        child_id, IID_IHostAudioBuffer, child_mirror, context.request.node_note);
    if (!resource) return true;
    auto buffer = host_audio_buffer_of(std::move(resource));
    // One read of the output's values and of the input's serves the whole launch and a publish
    // from it.
    const std::optional<OutputValues> output = output_values();
    constexpr std::array kLaunchInputs{PropertyId::AudioSampleRate, PropertyId::AudioChannelPositions};
    std::array<std::optional<Property>, kLaunchInputs.size()> inputs;
    input_values(kLaunchInputs, inputs);
    const auto rates = rates_of(output, inputs[0]);
    if (!rates) {
        return std::unexpected(afc_error(ErrorType::InvalidState,
                                         "AudioFormatConverter: sample rates not negotiated",
                                         KESTREL_AFC_FN("launch")));
    }
    const HostAudioBufferDescriptor descriptor = buffer->get_host_audio_buffer_descriptor();
    const auto [output_format, output_planar] = canonical_format_of(output);
    // The input planes where they lie; a task on a worker gets its own copy of them. The list keeps
    // its room on the thread from launch to launch.
    thread_local std::vector<std::span<const std::uint8_t>> views;
    views.clear();
    for (std::uint64_t p = 0; p < buffer->get_planes_count(); ++p) {
        const HostAudioPlane plane = buffer->realize_for_read(p);
        views.emplace_back(plane.data.data(), plane.data.size());
    }
    ResampleSpec spec;
    spec.input_rate = rate32(rates->first);
    spec.output_rate = rate32(rates->second);
    spec.channels = descriptor.channels;
    spec.input_format = descriptor.sample_format;
    spec.input_planar = descriptor.channel_packing == AudioChannelPacking::Planar;
    spec.output_format = output_format;
    spec.output_planar = output_planar;
    {
        std::lock_guard lock(table_mutex_);
        const PendingResample* found = find_pending(id);
        if (found == nullptr) return true;
        spec.input_frames = found->input_frames;
        spec.skip_frames = found->skip_frames;
        spec.output_frames = found->output_frames;
    }

    // A free slot runs the resampling on a worker; with none free it runs here at once.
    if (!context.request.query_reserved_resource_by_tag(kTaskSlotTag)) {
        if (auto reserved = query_interface_from_shared<IResourceReservation>(tasks_->reserve_task_slot()))
            context.request.push_reserved_resource_tagged(kTaskSlotTag, std::move(reserved));
    }
    auto slot = query_interface_from_shared<ITaskExecutorReservation>(
        context.request.query_reserved_resource_by_tag(kTaskSlotTag));
    if (slot) {
        ResampledPlanes planes;
        planes.reserve(views.size());
        for (std::span<const std::uint8_t> view : views) planes.emplace_back(view.begin(), view.end());
        auto [deliverable, writer] =
            AsyncTaskDeliverable<ResampledPlanes>::create(context.request.read_request()->semaphore());
        {
            std::lock_guard lock(table_mutex_);
            PendingResample* found = find_pending(id);
            if (found == nullptr) return true;
            found->deliverable = std::make_shared<AsyncTaskDeliverable<ResampledPlanes>>(deliverable);
            found->output_rate = rates->second;
            found->output_format = output_format;
            found->output_planar = output_planar;
            found->channels = descriptor.channels;
        }
        auto submitted =
            slot->execute([writer = std::move(writer), planes = std::move(planes), spec](
                              std::shared_ptr<ITaskCancellationToken> token) mutable -> KestrelResult<bool> {
                if (token && token->is_cancelled()) {
                    writer.deliver(std::unexpected(make_error(ErrorType::InvalidState,
                                                              "AudioFormatConverter: resample task cancelled",
                                                              KESTREL_AFC_FN("resample_task"))));
                } else {
                    writer.deliver(resample_window(planes, spec));
                }
                return true;
            });
        if (!submitted) return std::unexpected(std::move(submitted.error()));
        return true;
    }
    const std::span<const std::span<const std::uint8_t>> window(views);
    if (output_planar && converts_without_resampler(spec)) {
        // Converted straight into the published planes, with no planes of its own in between.
        if (auto checked = check_resample_input(window, spec); !checked)
            return std::unexpected(std::move(checked.error()));
        {
            std::lock_guard lock(table_mutex_);
            if (PendingResample* found = find_pending(id)) found->settled = true;
        }
        return publish_resampled_planar(context.request, PlanarSamples{nullptr, window, &spec},
                                        descriptor.channels, output_format, rates->second, output, inputs[1]);
    }
    auto resampled = resample_window(window, spec);
    if (!resampled) return std::unexpected(std::move(resampled.error()));
    {
        std::lock_guard lock(table_mutex_);
        if (PendingResample* found = find_pending(id)) found->settled = true;
    }
    return publish_resampled(context.request, *resampled, descriptor.channels, output_format, output_planar,
                             rates->second);
}

KestrelResult<void> AudioFormatConverter::do_cancel_inflight(ScaffoldContext& context) {
    if (auto slot = query_interface_from_shared<ITaskExecutorReservation>(
            context.request.query_reserved_resource_by_tag(kTaskSlotTag)))
        (void)slot->cancel();
    const RequestId id = context.request.request_id();
    std::lock_guard lock(table_mutex_);
    if (PendingResample* found = find_pending(id)) found->settled = true;
    return {};
}

// ------------------------------------------------------------------ publishing

namespace {

HostAudioBufferDescriptor output_descriptor(const LocalRequest& request, std::uint64_t frames,
                                            std::uint64_t channels, std::uint64_t rate,
                                            AudioSampleFormat format, AudioChannelPacking packing) {
    HostAudioBufferDescriptor descriptor;
    descriptor.presentation_time = request.local_timestamp;
    descriptor.sample_count = frames;
    descriptor.channels = channels;
    descriptor.sample_rate = rate;
    descriptor.sample_format = format;
    descriptor.channel_packing = packing;
    return descriptor;
}

KestrelResult<bool> attach_buffer(LocalRequest& request, std::shared_ptr<IHostAudioBuffer> buffer) {
    auto produced = query_interface_from_shared<IResourceReservation>(std::move(buffer));
    if (!produced) {
        return std::unexpected(
            afc_error(ErrorType::InterfaceError,
                      "AudioFormatConverter: IHostAudioBuffer does not implement IResourceReservation",
                      KESTREL_AFC_FN("publish_resampled")));
    }
    request.drop_reserved_resources();
    request.push_produced_resource(std::move(produced));
    return false;
}

}  // namespace

KestrelResult<bool> AudioFormatConverter::publish_resampled(LocalRequest& request,
                                                            const ResampledPlanes& planes,
                                                            std::uint64_t channels, AudioSampleFormat format,
                                                            bool planar, std::uint64_t rate) {
    if (planar) {
        return publish_resampled_planar(request, PlanarSamples{&planes, {}, nullptr}, channels, format, rate,
                                        output_values(), input_value(PropertyId::AudioChannelPositions));
    }
    if (planes.empty()) {
        return std::unexpected(afc_error(ErrorType::InternalError,
                                         "AudioFormatConverter: resample produced no output plane",
                                         KESTREL_AFC_FN("publish_resampled")));
    }
    const std::vector<std::uint8_t>& plane = planes.front();
    const std::uint64_t divisor = sample_size_of(format) * channels;
    const std::uint64_t frames = divisor == 0 ? 0 : plane.size() / divisor;
    std::shared_ptr<IResourceReservation> memory = request.query_reserved_resource_by_tag(kMemoryTag);
    if (!memory) {
        return std::unexpected(afc_error(ErrorType::InternalError,
                                         "AudioFormatConverter: no memory reservation for the output buffer",
                                         KESTREL_AFC_FN("publish_resampled")));
    }
    std::shared_ptr<IHostAudioBuffer> buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
    if (!buffer) {
        return std::unexpected(afc_error(ErrorType::InterfaceError,
                                         "AudioFormatConverter: failed to construct IHostAudioBuffer",
                                         KESTREL_AFC_FN("publish_resampled")));
    }
    auto allocation = query_interface_from_shared<IHostHeapAllocation>(memory);
    if (!allocation) {
        return std::unexpected(
            afc_error(ErrorType::InternalError,
                      "AudioFormatConverter: output memory reservation is not an IHostHeapAllocation",
                      KESTREL_AFC_FN("publish_resampled")));
    }
    // The reservation was sized from the declared channel count; the buffer may carry more.
    const std::uint64_t bytes = frames * divisor;
    if (bytes > allocation->get_size()) {
        return std::unexpected(afc_error(
            ErrorType::InternalError,
            fmt::format("AudioFormatConverter: {} output bytes do not fit the {}-byte memory reservation",
                        bytes, allocation->get_size()),
            KESTREL_AFC_FN("publish_resampled")));
    }
    const HostAudioBufferDescriptor descriptor =
        output_descriptor(request, frames, channels, rate, format, AudioChannelPacking::Interleaved);
    buffer->initialize_host_audio_buffer(descriptor, HostAudioStorage::heap_allocated(std::move(allocation)));
    std::optional<HostAudioPlaneMut> out = buffer->query_plane_with_data_mut(0);
    if (!out || out->data.size() < bytes) {
        return std::unexpected(afc_error(ErrorType::InternalError,
                                         "AudioFormatConverter: output buffer missing plane 0 for PCM copy",
                                         KESTREL_AFC_FN("publish_resampled")));
    }
    if (bytes != 0) std::memcpy(out->data.data(), plane.data(), bytes);
    return attach_buffer(request, std::move(buffer));
}

KestrelResult<bool> AudioFormatConverter::publish_resampled_planar(
    LocalRequest& request, const PlanarSamples& samples, std::uint64_t channels, AudioSampleFormat format,
    std::uint64_t rate, const std::optional<OutputValues>& output,
    const std::optional<Property>& stated_property) {
    const auto fail = [&](ErrorType kind, std::string message) -> KestrelResult<bool> {
        request.drop_reserved_resources();
        return std::unexpected(
            afc_error(kind, std::move(message), KESTREL_AFC_FN("publish_resampled_planar")));
    };
    // The stated layout is read where the looked-up value holds it.
    const ChannelPositions* stated =
        stated_property ? stated_property->get<PropertyId::AudioChannelPositions>() : nullptr;
    // The stated layout, or the kept default one for the channel count.
    const ChannelPositions* source = nullptr;
    if (stated) {
        if (auto valid = stated->validate_mask(); !valid) {
            request.drop_reserved_resources();
            return std::unexpected(std::move(valid.error()));
        }
        source = stated;
    } else {
        source = ChannelPositions::default_layout(channels);
        if (source == nullptr) {
            auto defaults = ChannelPositions::default_for_count(channels);
            return fail(
                ErrorType::InvalidArgument,
                fmt::format("AudioFormatConverter: no stated channel layout and no default exists for {} "
                            "channels: {}",
                            channels, defaults.error().message()));
        }
    }
    // A window converted in place has a plane per channel, as planar output of resample_window does.
    const std::size_t plane_count = samples.resampled ? samples.resampled->size() : channels;
    if (plane_count != channels) {
        return fail(ErrorType::InternalError,
                    fmt::format("AudioFormatConverter: planar resample produced {} planes for {} channels",
                                plane_count, channels));
    }
    // The channel lists keep their room on the thread from call to call.
    thread_local std::vector<std::pair<std::size_t, std::uint64_t>> live;
    thread_local std::vector<std::uint64_t> slots;
    thread_local std::vector<std::span<std::uint8_t>> targets;
    thread_local std::vector<std::span<std::uint8_t>> written;
    live.clear();
    std::uint64_t width = 0;
    for (std::size_t i = 0; i < plane_count && i < source->slot_count(); ++i) {
        if (!source->slots()[i]) continue;
        const std::uint64_t slot = code_of(*source->slots()[i]) - 1u;
        live.emplace_back(i, slot);
        width = std::max(width, slot + 1);
    }
    std::uint64_t output_width = width;
    if (output) output_width = output->channels.value_or(width);
    if (width > output_width) {
        return fail(
            ErrorType::InvalidArgument,
            fmt::format("AudioFormatConverter: source layout {} does not fit the output layout width {}",
                        source->debug(), output_width));
    }
    const std::uint64_t sample = sample_size_of(format);
    const std::uint64_t frames = plane_count == 0    ? 0
                                 : samples.resampled ? samples.resampled->front().size() / sample
                                                     : samples.spec->output_frames;
    const HostAudioBufferDescriptor descriptor =
        output_descriptor(request, frames, output_width, rate, format, AudioChannelPacking::Planar);
    slots.clear();
    for (const auto& [i, slot] : live) slots.push_back(slot);
    // A window converted in place writes every byte of every plane, so those start unwritten; the
    // allocation hands their bytes back with the buffer.
    written.assign(samples.resampled ? 0 : slots.size(), std::span<std::uint8_t>{});
    auto made = samples.resampled ? allocate_sparse_planar_buffer(descriptor, slots)
                                  : allocate_sparse_planar_buffer_for_overwrite(descriptor, slots, written);
    if (!made) return std::unexpected(std::move(made.error()));
    std::shared_ptr<IHostAudioBuffer> buffer = std::move(*made);
    // The converted window's destination planes, one per source channel (empty where not live).
    targets.assign(samples.resampled ? 0 : plane_count, std::span<std::uint8_t>{});
    for (std::size_t k = 0; k < live.size(); ++k) {
        const auto& [i, slot] = live[k];
        std::optional<std::span<std::uint8_t>> plane;
        if (!samples.resampled) {
            plane = written[k];
        } else if (std::optional<HostAudioPlaneMut> view = buffer->query_plane_with_data_mut(slot)) {
            plane = view->data;
        }
        const std::size_t bytes = samples.resampled
                                      ? std::min<std::size_t>((*samples.resampled)[i].size(), frames * sample)
                                      : frames * sample;
        if (!plane || plane->size() < bytes) {
            return std::unexpected(afc_error(
                ErrorType::InternalError,
                fmt::format("AudioFormatConverter: sparse-planar output missing plane {} for PCM copy", slot),
                KESTREL_AFC_FN("publish_resampled_planar")));
        }
        if (!samples.resampled) {
            targets[i] = *plane;
        } else if (bytes != 0) {
            std::memcpy(plane->data(), (*samples.resampled)[i].data(), bytes);
        }
    }
    if (!samples.resampled) convert_window_into(samples.window, *samples.spec, targets);
    return attach_buffer(request, std::move(buffer));
}

// ------------------------------------------------------------------ construction and registration

std::shared_ptr<AudioFormatConverter> make_audio_format_converter(
    std::shared_ptr<IHostHeapAllocatorDomain> heap, std::shared_ptr<ITaskExecutorDomain> tasks) {
    auto node = std::make_shared<AudioFormatConverter>(std::move(heap), std::move(tasks));
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    ConverterSetup setup;
    setup.domain_defaults =
        std::vector<PinDomainArm>{PinDomainArm{{IID_IHostHeapAllocatorDomain}, std::nullopt, PinSide::Both}};
    setup.output_properties = std::move(properties);
    setup.any_output_properties = {PropertyId::AudioSampleRate, PropertyId::AudioSampleFormat,
                                   PropertyId::AudioChannelPacking};
    build_converter_node(node, setup);
    // Its execute answers a request it has not reserved as pending with nothing done.
    node->executor()->set_execute_unreserved_requests(false);
    // Its execute reads no sender.
    node->executor()->set_execute_reads_sender(false);
    // Its execute answers a request whose noted input wait still stands as pending with nothing done.
    node->executor()->set_execute_passes_standing_waits(true);
    return node;
}

std::shared_ptr<IUnknown> construct_audioformatconverter() {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto tasks = query_resource_domain_from_manager<ITaskExecutorDomain>();
    if (!tasks) velmora::invariant_broken("ITaskExecutorDomain not available");
    return std::static_pointer_cast<IAudioFormatConverter>(
        make_audio_format_converter(std::move(heap), std::move(tasks)));
}

void register_implementation_audioformatconverter() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<AudioFormatConverter, IAudioFormatConverter, INode, IRequestProcessor, IRequestMapper,
                       IStatePropagator, INodePropertyPolicy, INodeHashInvalidation, INegotiableFilter,
                       IConverter, IHashable>();
        static const ConstructorRegistration kConverter{&IID_IAudioFormatConverter,
                                                        &construct_audioformatconverter};
        register_constructor(kConverter);
    });
}

}  // namespace kestrel
