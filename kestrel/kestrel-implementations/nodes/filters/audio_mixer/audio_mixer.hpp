// The audio mixer node: any number of audio inputs, attached one at a time, summed into one output
// through the ten-lane canonical bus. Each input's lanes feed the bus with per-input gain, mute and
// solo; the bus passes a canonical matrix, and an output stage maps it onto the output layout with
// an output gain and mute. Every gain is a control under the root "audio_mixer", constant or
// keyframed.
//
// The node answers IRequestProcessor through the node scaffold. Its hooks resolve the layout and
// derive the constant gain stages at prepare (re-derived when a control write moves the nest's
// revision), reserve the output memory, and at execute mix one block of the inputs' buffers (the
// stages of keyframed controls assembled per block) into one F32 buffer, interleaved or planar as
// the output pin says.
//
// Locks, in the order a pass takes them: the cache mutex (deriving takes the control nest's read
// lock inside it), the detail lock (for the pin copy, after the cache mutex is released), the
// gather mutex for the rest of the call, the control nest's read lock alone for block stages, then
// the scratch mutex around the kernel and the interleaved publish.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/mix_kernel.hpp"
#include "kestrel/kestrel-core/mix_passes.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-implementations/nodes/node_scaffold.hpp"
#include "kestrel/kestrel-implementations/support/node_base.hpp"
#include "kestrel/kestrel-implementations/support/per_input_child_requests.hpp"
#include "kestrel/kestrel-implementations/support/root_control_nest.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class BaseInputPin;
class ChannelMixMatrix;
class RequestListExecutor;

// The layout a prepare resolves: the inputs that declare a channel count (attach order), and the
// output's positions, channel count and packing.
struct MixerLayout {
    std::vector<MixerInputLayout> inputs;
    ChannelPositions output_positions;
    std::uint64_t output_channels = 0;
    bool planar = false;

    friend bool operator==(const MixerLayout&, const MixerLayout&) = default;
};

// What a layout is resolved from, as the pins declare it: the output's packing, channel count and
// positions, and each input's channel count with (for a count above zero) its positions and lane
// matrix, the last two as the pins answer them.
struct MixerLayoutSource {
    struct Input {
        std::optional<std::uint64_t> channels;
        std::optional<Property> positions;
        std::optional<Property> matrix;
        Uuid pin_id{};
    };
    bool planar = false;
    std::vector<Input> inputs;
    std::optional<std::uint64_t> output_channels;
    std::optional<Property> output_positions;

    // The output's packing, channel count and positions as `output` declares them.
    void read_output(const IOutputPin& output);
    // Whether this source resolves to the same layout as `other`: the same values, lane matrices
    // bit for bit (a coefficient of -0 is not taken for one of 0).
    bool resolves_like(const MixerLayoutSource& other) const;
    // The same for the output's values alone.
    bool output_resolves_like(const MixerLayoutSource& other) const;
};

// The constant stages, derived at time 0.
struct EffectiveStages {
    EffectiveStage output;
    EffectiveStage canonical;
    std::vector<EffectiveInputStage> inputs;  // layout order
};

enum class MixClassification : std::uint8_t { Silent = 0, Passthrough = 1, Mix = 2 };

// The layout and the stages are shared and never changed once stored, so a pass copies the cache
// by reference counts.
struct MixerCache {
    std::shared_ptr<const MixerLayout> layout;
    std::shared_ptr<const EffectiveStages> stages;
    MixClassification classification = MixClassification::Silent;
    std::size_t passthrough_index = 0;
    bool inputs_varying = false;
    bool canonical_varying = false;
    bool output_varying = false;
    bool derived = false;
    std::uint64_t derived_generation = 0;
    std::uint64_t derivation_count = 0;
    // The generation whose failed derivation was last reported, so each is logged once.
    std::optional<std::uint64_t> warned_generation;
};

// The node kind is Combiner.
struct AudioMixerDetail : NodeDetail {
    std::shared_ptr<IHostHeapAllocatorDomain> heap_domain;
};

class AudioMixer final : public IAudioMixer,
                         public NodeBase<AudioMixerDetail>,
                         public IRequestMapper,
                         public IStatePropagator,
                         public IControllable,
                         public INodeHashInvalidation,
                         public INodeStateObserver,
                         public INodeStateDriver,
                         public RequestProcessorScaffold {
public:
    explicit AudioMixer(std::shared_ptr<IHostHeapAllocatorDomain> heap);

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IAudioMixer; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IAudioMixer. Stops the program with "Executor must be initialized before attach_input" while
    // the node has no executor.
    std::shared_ptr<IInputPin> attach_input() override;

    // INode (the rest is NodeBase's): the output pin's properties, or none without one.
    PropertiesMap get_properties() const override;
    // The output pin's value; nothing without an output pin.
    std::optional<Property> query_property_value(PropertyId id) const;
    // Always InvalidArgument "configure this node through its output pin, not node-level
    // set_property_value".
    KestrelResult<void> set_property_value(const Property& value);

    // IRequestProcessor, through the node scaffold.
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // IRequestMapper: one child request per input pin for every request of the output.
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;
    // IStatePropagator: every input pin, in attach order.
    std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState target) override;
    // INodeStateObserver: on Connected, resolves the layout and seeds what is missing.
    void on_state_change(NodeState old_state, NodeState new_state) override;
    void on_pin_state_change(const Uuid&, NodeState, NodeState) override {}
    // INodeStateDriver
    KestrelResult<void> set_state(NodeState state) override;

    // IControllable: the root control nest's operations.
    ControlNest get_root_control_nest() const override;
    ControlRootId get_root_control_id() const override;
    std::optional<ControlSet> query_control_set(const ControlAddress& address) const override;
    std::optional<EvaluatedValue> query_control_value_at(const ControlAddress& address,
                                                         const Timestamp& t) const override;
    std::optional<std::vector<EvaluatedValue>> query_control_over_range(const ControlAddress& address,
                                                                        const Timestamp& start,
                                                                        const Timestamp& step,
                                                                        std::uint64_t count) const override;
    KestrelResult<void> set_control_set(const ControlAddress& address, ControlSet set) override;
    KestrelResult<void> set_control_value(const ControlAddress& address, ControlPoint point) override;
    KestrelResult<void> edit_control_set(const ControlAddress& address,
                                         const std::function<void(ControlSet&)>& editor) override;
    KestrelResult<void> remove_control(const ControlAddress& address) override;
    KestrelResult<void> clear_to_default(const ControlAddress& address) override;
    KestrelResult<std::uint64_t> remove_control_points_in_range(const ControlAddress& address,
                                                                const TimeRange& range) override;
    KestrelResult<void> build_control_tree(const std::function<void(ControlTreeWriter&)>& builder) override;
    // Held by the control nest until its next read or write: a mix written into every slice mixer of
    // a track lands only where a mixer's controls are used again.
    KestrelResult<void> defer_control_sets(std::uint64_t key,
                                           const std::shared_ptr<const CheckedControlSets>& sets) override;
    KestrelResult<void> hash_controls(KEHasher& hasher) override;

    // INodeHashInvalidation
    void invalidate_node_hash() override { memoized_hash_.invalidate(); }

    // Scaffold hooks.
    NodeCoreHandles get_node_core_handles() const override;
    std::shared_ptr<const NodeCoreHandles> get_shared_node_core_handles() const override {
        return this->shared_core_handles();
    }
    KestrelResult<void> do_prepare(ScaffoldContext& context) override;
    KestrelResult<void> do_reserve(ScaffoldContext& context) override;
    KestrelResult<bool> do_execute(ScaffoldContext& context) override;

    // The layout as the pins declare it now (see the node's resolution rules).
    KestrelResult<MixerLayout> read_and_validate_layout() const;
    // What the pins declare now; fails only without an output pin.
    KestrelResult<MixerLayoutSource> read_layout_source() const;
    // The same for the given pins.
    static KestrelResult<MixerLayoutSource> read_layout_source(
        std::span<const std::shared_ptr<IInputPin>> inputs, const std::shared_ptr<IOutputPin>& output);
    // The layout `source` resolves to, or the first of its inputs' or its output's faults.
    static KestrelResult<MixerLayout> resolve_layout(const MixerLayoutSource& source);
    // The control write generation.
    std::uint64_t control_generation() const noexcept { return controls_.revision(); }
    // A copy of the cache, for inspection.
    MixerCache cache_snapshot() const;

    // Construction: the executor over the node, then the output pin, then Initialized.
    static void install_executor(const std::shared_ptr<AudioMixer>& node);
    KestrelResult<void> build_pins();
    void after_build();
    void set_self(const std::weak_ptr<AudioMixer>& self) { self_ = self; }

private:
    std::shared_ptr<IOutputPin> output_pin() const;
    // Derivation of the constant stages under the cache mutex.
    KestrelResult<void> derive_into(MixerCache& cache, std::uint64_t generation) const;
    void seed_controls(const MixerLayout& layout);

    std::weak_ptr<AudioMixer> self_;
    RootControlNest controls_;
    PerInputChildRequests children_;
    mutable std::mutex cache_mutex_;
    MixerCache cache_;
    // What cache_.layout was resolved from (under the cache mutex): a prepare whose pins declare the
    // same keeps that layout.
    std::optional<MixerLayoutSource> layout_source_;
    // The input pins layout_source_ was read from, each with its memo's generation from before the
    // read (under the cache mutex). Kept only for a read made while the pins answered from their
    // memos: while every pin and generation stands, the pins would declare the same again, and a
    // prepare reads only the output pin.
    struct StampedInput {
        const IInputPin* pin = nullptr;
        const BaseInputPin* base = nullptr;
        std::uint64_t generation = 0;
    };
    std::vector<StampedInput> layout_inputs_;
    bool layout_inputs_stamped_ = false;
    std::mutex scratch_mutex_;
    MixScratch scratch_;
    // What execute gathers of its inputs, kept for the next call: a request waiting on its inputs
    // is asked on every pass. Emptied before each call returns, so that no input buffer outlives
    // the call. Under the gather mutex, taken after the detail lock and before the children's.
    struct InputGather {
        std::vector<PerInputChildRequests::WaitedPin> wanted;
        std::vector<std::shared_ptr<IHostAudioBuffer>> buffers;
        // A planar mix's views of the buffers' planes, its inputs and its written output planes,
        // kept for their room.
        std::vector<InputPlane> planes;
        std::vector<std::size_t> plane_starts;
        std::vector<PlanarMixInput> planar_inputs;
        std::vector<std::pair<std::size_t, std::span<const float>>> written;
        // The layout and the pins `wanted` was made for: it is kept while both stand, so that a
        // call does not ask every pin for its identifier again.
        std::shared_ptr<const MixerLayout> wanted_layout;
        std::vector<std::shared_ptr<IInputPin>> wanted_pins;
        // The node's handles snapshot whose pins are `wanted_pins`, when a call read that snapshot:
        // a call that reads it again needs no comparison of the pins.
        std::shared_ptr<const NodeCoreHandles> wanted_handles;
        // Moves each time `wanted` is made again (never 0): a request's note of how many of the
        // pins have produced stands only for the `wanted` it was taken of.
        std::uint64_t wanted_generation = 1;
    };
    std::mutex gather_mutex_;
    InputGather gather_;
};

std::shared_ptr<IUnknown> construct_audiomixer();
void register_implementation_audiomixer();

// Writes, for every output position o the matrix reaches and every canonical index i, the constant
// output position[i] coefficient[o − 1] = the matrix's gain from position i + 1 to o (0.0 where
// it has none). The first refused write ends it; earlier writes stay.
KestrelResult<void> set_output_downmix(IControllable& mixer, const ChannelMixMatrix& matrix);

}  // namespace kestrel
