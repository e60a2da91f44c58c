// The audio format converter: one audio input, one audio output; converts the sample rate, the
// sample format and the channel packing, and on planar output puts every source channel on the
// plane of its channel position. Negotiation splices one in where AudioSampleRate,
// AudioSampleFormat or AudioChannelPacking disagree.
//
// Request mapping turns each downstream request into one child request for a window of input
// frames (resample_window.hpp), kept in the pending-resample table until the downstream request
// has finished everywhere. Execute copies the window's input planes and resamples them on a task
// executor worker (or inline without a task slot), then publishes exactly the requested frames.
// With the input already in the output's rate, format and packing the node maps nothing and hands
// the upstream buffer on unchanged.
//
// Lock order: the table mutex, then a request's lock or a deliverable's own lock. The table mutex
// is never held while a pin, the executor or a task is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/resample_window.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/converter_node.hpp"
#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"

namespace kestrel {

// One downstream request that needs conversion.
struct PendingResample {
    Timestamp child_timestamp;  // first input frame of the window, at 1/input rate
    std::uint64_t skip_frames = 0;
    std::uint64_t output_frames = 0;
    std::uint64_t input_frames = 0;
    std::uint64_t channels = 0;     // set at launch
    std::uint64_t output_rate = 0;  // set at launch
    std::shared_ptr<AsyncTaskDeliverable<ResampledPlanes>> deliverable;
    SharedRequest child_request;
    RequestId child_id;                                // child_request's id, fixed at its creation
    const RequestStateMirror* child_mirror = nullptr;  // child_request's, which lives as long as it
    SharedRequest parent_request;
    AudioSampleFormat output_format = AudioSampleFormat::F32;
    bool output_planar = false;
    bool settled = false;
    bool listed = false;  // its child is in the list handed upstream
};

class AudioFormatConverter final : public IAudioFormatConverter,
                                   public ConverterNode,
                                   public IRequestMapper,
                                   public IStatePropagator,
                                   public INodePropertyPolicy {
public:
    AudioFormatConverter(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                         std::shared_ptr<ITaskExecutorDomain> tasks);

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IAudioFormatConverter; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IRequestMapper: nothing when no conversion is needed or the rates are unresolved; otherwise
    // the child requests of every pending entry not yet launched or settled, for the input pin.
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;
    // IStatePropagator: every input pin.
    std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState target) override;
    // INodePropertyPolicy: a stated AudioSampleRate of 0 is refused on either pin.
    KestrelResult<void> set_input_property_value(const Uuid& pin_id, const Property& value) override;
    KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) override;

    // INodeHashInvalidation: also told of every change of a pin's properties, once it is made.
    void invalidate_node_hash() override;

    // Scaffold hooks.
    KestrelResult<void> do_reserve(ScaffoldContext& context) override;
    KestrelResult<bool> do_execute(ScaffoldContext& context) override;
    KestrelResult<void> do_cancel_inflight(ScaffoldContext& context) override;

    // (input rate, output rate), both stated and above 0.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> resolve_rates() const;
    // The output's format (F32 unless stated) and whether it is planar.
    std::pair<AudioSampleFormat, bool> resolve_canonical_format() const;

    // Test views of the pending-resample table.
    std::optional<PendingResample> query_pending(const RequestId& id) const;
    std::size_t pending_count() const;

private:
    // A table entry for a request not in it yet.
    void plan_entry(const LocalRequest& local, std::uint64_t input_rate, std::uint64_t output_rate);
    // The table and the unasked requests brought up to date with the whole list, or with what
    // came into or left it since the last mapping (false when that does not account for it).
    void take_in_whole_list(const SharedRequestList& list, std::uint64_t input_rate,
                            std::uint64_t output_rate);
    bool take_in_changes(const SharedRequestList& list, std::uint64_t input_rate, std::uint64_t output_rate);

    KestrelResult<bool> forward_unchanged(ScaffoldContext& context, const RequestId& id);
    // Publishes a delivered resampling; `entry` holds the format it was launched with.
    KestrelResult<bool> collect(ScaffoldContext& context, KestrelResult<ResampledPlanes> delivered,
                                const PendingResample& entry);
    KestrelResult<bool> launch(ScaffoldContext& context, const RequestId& id, const RequestId& child_id,
                               const RequestStateMirror& child_mirror);
    KestrelResult<bool> publish_resampled(LocalRequest& request, const ResampledPlanes& planes,
                                          std::uint64_t channels, AudioSampleFormat format, bool planar,
                                          std::uint64_t rate);
    // Where planar output's samples come from: planes already resampled, or an input window that
    // converts without a resampler, written straight into the published planes.
    struct PlanarSamples {
        const ResampledPlanes* resampled = nullptr;
        std::span<const std::span<const std::uint8_t>> window;
        const ResampleSpec* spec = nullptr;
    };
    // What the output pin states of the values the hooks read for every request.
    struct OutputValues {
        std::optional<std::uint64_t> rate;
        std::optional<AudioSampleFormat> format;
        std::optional<AudioChannelPacking> packing;
        std::optional<std::uint64_t> channels;
    };
    // `output` is the output pin's values as read for the request (output_values), and
    // `stated_positions` the input's AudioChannelPositions (input_value).
    KestrelResult<bool> publish_resampled_planar(LocalRequest& request, const PlanarSamples& samples,
                                                 std::uint64_t channels, AudioSampleFormat format,
                                                 std::uint64_t rate,
                                                 const std::optional<OutputValues>& output,
                                                 const std::optional<Property>& stated_positions);

    // The output pin's values; nothing without an output pin. A base output pin tells the node
    // of every change of its properties once it is made (invalidate_node_hash, which moves
    // pin_changes_): its values read under a count are given again while the count stands.
    std::optional<OutputValues> output_values() const;
    // resolve_rates and resolve_canonical_format over output values and the input's
    // AudioSampleRate already read.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>> rates_of(
        const std::optional<OutputValues>& output, const std::optional<Property>& input_rate);
    static std::pair<AudioSampleFormat, bool> canonical_format_of(const std::optional<OutputValues>& output);

    std::shared_ptr<IHostHeapAllocatorDomain> heap_;
    std::shared_ptr<ITaskExecutorDomain> tasks_;
    std::atomic<std::uint64_t> pin_changes_{1};
    struct KeptOutputValues {
        std::weak_ptr<IOutputPin> pin;  // held, so that no other pin can take its place unseen
        std::uint64_t changes = 0;
        OutputValues values;
    };
    mutable std::mutex output_values_mutex_;
    mutable std::optional<KeptOutputValues> kept_output_values_;  // guarded by output_values_mutex_
    // The place of `id` in the table (its size when absent), and its entry or null (all under
    // table_mutex_).
    std::size_t pending_index(const RequestId& id) const noexcept;
    // The same for a request that leaves the table, looked for from the oldest entry on.
    std::size_t leaving_index(const RequestId& id) const noexcept;
    PendingResample* find_pending(const RequestId& id) noexcept;
    const PendingResample* find_pending(const RequestId& id) const noexcept;

    mutable std::mutex table_mutex_;
    // The pending entries in the order their requests came, and their requests' ids side by side
    // (all guarded by table_mutex_). They are the few dozen requests a downstream keeps ahead: a
    // look-up reads the packed ids from the one found last, and each mapping's walk the entries in
    // order, where a hash table's nodes lay scattered. The order holds each entry's slot: the
    // entries leave among the oldest, seldom the very first, and one that leaves moves only the
    // slot numbers after it. Its slot is emptied then and taken by a later entry, so that entries
    // come and go without moving one another or allocating.
    std::vector<RequestId> table_ids_;
    std::vector<std::uint32_t> table_;
    std::vector<PendingResample> slots_;
    std::vector<std::uint32_t> free_slots_;
    mutable std::size_t last_found_ = 0;
    // The children handed upstream, those taken out of it whose removal is not recorded yet, and
    // the room in which a mapping gathers those of them that have finished (all guarded by
    // table_mutex_).
    SharedRequestList child_list_;
    std::vector<std::pair<RequestId, SharedRequest>> leaving_children_;
    std::vector<std::pair<RequestId, SharedRequest>> finished_children_;
    // The requests in the table the list no longer holds, and how far into which list the last
    // mapping read (all guarded by table_mutex_): a mapping of the same list takes in only what
    // came or left since.
    std::vector<RequestId> unasked_;
    // The requests a mapping of the same list found new to it, kept for its capacity.
    std::vector<RequestId> came_;
    std::weak_ptr<RwLocked<RequestList>> mapped_list_;
    std::uint64_t mapped_insertions_ = 0;
    std::size_t mapped_removals_ = 0;
};

// A converter over the given domains (the class constructor passes the domain manager's).
std::shared_ptr<AudioFormatConverter> make_audio_format_converter(
    std::shared_ptr<IHostHeapAllocatorDomain> heap, std::shared_ptr<ITaskExecutorDomain> tasks);
std::shared_ptr<IUnknown> construct_audioformatconverter();
// The class constructor over the class table's stand-in and the interface casts.
void register_implementation_audioformatconverter();

}  // namespace kestrel
