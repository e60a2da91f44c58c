/*
 * Implements the audio mixer node: its construction and registration, its request entry points,
 * the resolving of its channel layout and the seeding of its controls. Construction has a fixed
 * order: the node learns its own shared pointer, then gets its executor, then its output pin, then
 * the Initialized state. Request calls go to shared scaffold functions or to children_. When the
 * node becomes Connected, the pin properties are read into a MixerLayoutSource, resolved into a
 * MixerLayout, and used to seed the controls. The pins live in detail_, the controls in controls_
 * and the cache behind its own mutex, so the three are guarded separately.
 */
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// The argument has to be a string literal, because the preprocessor places it next to the prefix
// and the compiler joins the two. KESTREL_MIXER_FN("build_pins") ends in
// "audio_mixer::build_pins".
#define KESTREL_MIXER_FN(name) "kestrel_implementations::nodes::filters::audio_mixer::" name

namespace controls = audio_mixer_controls;

namespace {

// query_interface and get_supported_interface_ids both use this table, so an interface added to
// the class has to be added here too. Keep the array size equal to the number of entries: a larger
// size would compile and leave null pointers at the end.
constexpr std::array<const InterfaceId*, 9> kAudioMixerSupported{
    &IID_IAudioMixer,      &IID_INode,         &IID_IRequestProcessor,     &IID_IRequestMapper,
    &IID_IStatePropagator, &IID_IControllable, &IID_INodeHashInvalidation, &IID_INodeStateObserver,
    &IID_INodeStateDriver};

// Copies the value out of a property. The result is empty both when there is no property and when
// the property holds something other than Id, so callers can't tell the two apart.
template <PropertyId Id>
std::optional<PropertyValue<Id>> value_of(const std::optional<Property>& property) {
    if (!property) return std::nullopt;
    const PropertyValue<Id>* held = property->get<Id>();
    if (held == nullptr) return std::nullopt;
    return *held;
}

// The declared positions checked against the channel count, or the default layout for the count.
KestrelResult<ChannelPositions> resolve_pin_layout(const std::optional<ChannelPositions>& declared,
                                                   std::uint64_t channels, bool planar,
                                                   std::string_view pin) {
    // A pin without declared positions is not an error; it gets the default layout for its channel
    // count. This path fails only when that count has no default, and the message then names the
    // pin, for example "input 2" or "output".
    if (!declared) {
        auto defaults = ChannelPositions::default_for_count(channels);
        if (!defaults) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument, fmt::format("AudioMixer {}: {}", pin, defaults.error().message()),
                KESTREL_MIXER_FN("resolve_pin_layout")));
        }
        return defaults;
    }
    // The packing selects the rule, so the same declared positions may be judged differently for
    // planar and interleaved audio.
    auto checked = planar ? declared->validate_planar(channels) : declared->validate_interleaved(channels);
    if (!checked) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("AudioMixer {}: {}", pin, checked.error().message()),
                                          KESTREL_MIXER_FN("resolve_pin_layout")));
    }
    // Once accepted, the declared layout is returned as it was given, with no reordering.
    return *declared;
}

// The borrowing counterpart of value_of: it returns a pointer into the property rather than a
// copy, which spares copying matrices and position lists. The pointer is valid only while that
// optional lives unchanged, so never pass a temporary whose result is kept.
template <PropertyId Id>
const PropertyValue<Id>* held_value(const std::optional<Property>& property) {
    return property ? property->get<Id>() : nullptr;
}

// Both without a value, or both with equal ones.
template <class T>
bool same_held(const T* a, const T* b) {
    // Reads as: if a is null, b must be null too; otherwise b must be non-null and equal. Neither
    // pointer is dereferenced before it has been checked.
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

// Two absent matrices match, and an absent one never matches a present one, not even one with the
// same effect as the identity used in its place.
bool same_lane_rows(const LaneMixMatrix* a, const LaneMixMatrix* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::ranges::equal(
        a->rows(), b->rows(), [](const std::vector<float>& x, const std::vector<float>& y) {
            // Coefficients are compared by their bytes, not as numbers: 0.0 and -0.0 count as
            // different, while two NaNs with the same bits count as equal. A plain == on the
            // floats would reverse both cases. The size test comes first so that memcmp never
            // reads past the shorter row.
            return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
        });
}

// A control set holding the value as a single point at time 0, on the timebase shared by control
// sets.
ControlSet constant_set(ControlValue value) {
    ControlSet set(kControlSetTimebase);
    (void)set.set(ControlPoint{std::move(value), 0});
    return set;
}

}  // namespace

// ------------------------------------------------------------------ construction

AudioMixer::AudioMixer(std::shared_ptr<IHostHeapAllocatorDomain> heap)
    : NodeBase([&] {
          // The detail is filled in before NodeBase receives it, so the node id, the node type and
          // the heap are present from the start. The executor and the pins can't be made here,
          // since install_executor needs a shared pointer to the finished node.
          AudioMixerDetail detail;
          detail.heap_domain = std::move(heap);
          detail.core.node_id = new_v4_uuid();
          detail.node_type = NodeType::Combiner;
          return detail;
      }()),
      controls_(ControlRootId{controls::kRoot}) {}

// Static and given the shared pointer, because the executor is handed the node as an IAudioMixer
// shared pointer, which a constructor could not supply. It must run before build_pins, which
// insists on an executor.
void AudioMixer::install_executor(const std::shared_ptr<AudioMixer>& node) {
    node->NodeBase::install_executor(std::static_pointer_cast<IAudioMixer>(node), "AudioMixer", true);
    node->executor()->set_complete_range_per_request(false);
    // Its execute answers a request it has not reserved as pending with nothing done.
    node->executor()->set_execute_unreserved_requests(false);
    // Its execute reads no sender.
    node->executor()->set_execute_reads_sender(false);
}

KestrelResult<void> AudioMixer::build_pins() {
    // Calling this before install_executor is a programming error, so it is reported as a broken
    // invariant and not as an error result.
    if (!detail_.read()->core.executor)
        velmora::invariant_broken("Executor must be initialized before build_pins");
    std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    if (!pin) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          "AudioMixer: construct!(IBaseOutputPin) returned None",
                                          KESTREL_MIXER_FN("build_pins")));
    }
    // The pin is initialized before the write lock on detail_ is taken, so the lock covers only
    // the append. If initialization fails, the node's pin list is left untouched.
    auto output = initialize_output_pin(pin);
    if (!output) return std::unexpected(std::move(output.error()));
    detail_.write()->core.push_output_pin(std::move(*output));
    return {};
}

// The last construction step, taken once the executor and the output pin exist. A refused
// transition is treated as a broken invariant.
void AudioMixer::after_build() {
    if (!executor()->set_state(NodeState::Initialized))
        velmora::invariant_broken("AudioMixer::after_build failed");
}

// The order of steps matters: set_self comes first so that self_ can be locked later by
// attach_input, the executor precedes the pins, and the Initialized state comes last. Failures on
// the way are broken invariants, not a null result.
std::shared_ptr<IUnknown> construct_audiomixer() {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto node = std::make_shared<AudioMixer>(std::move(heap));
    node->set_self(node);
    AudioMixer::install_executor(node);
    if (!node->build_pins()) velmora::invariant_broken("AudioMixer::after_build failed");
    node->after_build();
    return std::static_pointer_cast<IAudioMixer>(node);
}

// May be called repeatedly and from several threads; the registrations run once. The constructor
// record is static, so it outlives the lambda that registers it.
void register_implementation_audiomixer() {
    static std::once_flag once;
    std::call_once(once, [] {
        controls::register_audio_mixer_controls();
        register_casts<AudioMixer, IAudioMixer, INode, IRequestProcessor, IRequestMapper, IStatePropagator,
                       IControllable, INodeHashInvalidation, INodeStateObserver, INodeStateDriver,
                       IHashable>();
        static const ConstructorRegistration kMixer{&IID_IAudioMixer, &construct_audiomixer};
        register_constructor(kMixer);
    });
}

// ------------------------------------------------------------------ IUnknown, IAudioMixer, INode

IUnknown* AudioMixer::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IAudioMixer*>(this), kAudioMixerSupported, iid);
}

// The span views a constant with static storage, so it stays valid after the node is gone.
std::span<const InterfaceId* const> AudioMixer::get_supported_interface_ids() const {
    return kAudioMixerSupported;
}

// self_ is locked for the call because the pin helper takes the owning node as a shared pointer.
// If the lock yields nothing, as before set_self has run, the helper receives null.
std::shared_ptr<IInputPin> AudioMixer::attach_input() {
    std::shared_ptr<AudioMixer> self = self_.lock();
    return add_base_input_pin(self ? std::static_pointer_cast<IAudioMixer>(self) : nullptr, "AudioMixer",
                              "attach_input");
}

// Null until build_pins has added the pin. The shared pointer is copied under the read lock, so
// the caller may use the pin after the lock is released.
std::shared_ptr<IOutputPin> AudioMixer::output_pin() const {
    auto detail = detail_.read();
    return detail->core.output_pins.empty() ? nullptr : detail->core.output_pins.front();
}

// The node has no properties of its own: reads are answered by the output pin, and a node without
// one reports an empty map.
PropertiesMap AudioMixer::get_properties() const {
    std::shared_ptr<IOutputPin> pin = output_pin();
    return pin ? pin->get_properties() : PropertiesMap{};
}

std::optional<Property> AudioMixer::query_property_value(PropertyId id) const {
    std::shared_ptr<IOutputPin> pin = output_pin();
    return pin ? pin->query_property_value(id) : std::nullopt;
}

// Refuses every write, whatever the property, although node-level reads are passed on to the
// output pin. Callers must set properties on the pin itself.
KestrelResult<void> AudioMixer::set_property_value(const Property&) {
    return std::unexpected(
        make_error(ErrorType::InvalidArgument,
                   "configure this node through its output pin, not node-level set_property_value",
                   KESTREL_MIXER_FN("set_property_value")));
}

// ------------------------------------------------------------------ request processing

NodeCoreHandles AudioMixer::get_node_core_handles() const { return core_handles(); }

KestrelResult<Hash128> AudioMixer::hash_request(const Sender& sender, const LocalRequest& request,
                                                KEHasher& hasher) {
    return scaffold_hash_request(*this, sender, request, hasher);
}

KestrelResult<void> AudioMixer::prepare_range(const Sender&, LocalRequest& request, const TimeRange& range) {
    return scaffold_prepare(*this, *this, request, range);
}

// The scaffold's success value is dropped, since this interface reports only success or the error.
KestrelResult<void> AudioMixer::reserve(const Sender&, LocalRequest& request) {
    auto pending = scaffold_reserve(*this, request);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return {};
}

KestrelResult<bool> AudioMixer::execute(const Sender&, LocalRequest& request) {
    return scaffold_execute(*this, request);
}

KestrelResult<void> AudioMixer::cancel(const Sender&, LocalRequest& request) {
    return scaffold_cancel(*this, request);
}

// The node id and the pin ids are copied under the read lock, which is released before children_
// does its work, so the mapping never runs while detail_ is held. The ids keep the order of the
// input pins. The first argument is not used.
MappedRequestsList AudioMixer::map_requests(const Uuid&, const SharedRequestList& list) {
    Uuid node_id;
    std::vector<Uuid> pins;
    {
        auto detail = detail_.read();
        node_id = detail->core.node_id;
        for (const auto& pin : detail->core.input_pins) pins.push_back(pin->get_pin_id());
    }
    return children_.map_requests(node_id, std::move(pins), list);
}

// Gives the same answer for every state: all current input pins, in order.
std::vector<Uuid> AudioMixer::input_pin_ids_for_state_propagation(NodeState) {
    std::vector<Uuid> pins;
    for (const auto& pin : get_input_pins()) pins.push_back(pin->get_pin_id());
    return pins;
}

// Connected is the one state that matters here, as the layout is read from pin properties at that
// point. If the layout doesn't resolve, the controls stay as they were and the state change is not
// affected, because this callback returns nothing.
void AudioMixer::on_state_change(NodeState, NodeState new_state) {
    if (new_state != NodeState::Connected) return;
    auto layout = read_and_validate_layout();
    if (layout) seed_controls(*layout);
}

KestrelResult<void> AudioMixer::set_state(NodeState state) {
    return node_base::set_state(*executor(), state);
}

// ------------------------------------------------------------------ layout and seeding

void MixerLayoutSource::read_output(const IOutputPin& output) {
    // A missing packing property compares unequal to Planar, so the output is then taken as
    // interleaved. This flag also decides how the input positions are validated in resolve_layout.
    planar = value_of<PropertyId::AudioChannelPacking>(
                 output.query_property_value(PropertyId::AudioChannelPacking)) == AudioChannelPacking::Planar;
    output_channels =
        value_of<PropertyId::AudioChannels>(output.query_property_value(PropertyId::AudioChannels));
    // Kept as the whole property and not as an unpacked value, so that comparisons can borrow from
    // it through held_value.
    output_positions = output.query_property_value(PropertyId::AudioChannelPositions);
}

// Compares just what read_output fills in, so a change of the output can be detected without
// reading any input.
bool MixerLayoutSource::output_resolves_like(const MixerLayoutSource& other) const {
    constexpr PropertyId kPositions = PropertyId::AudioChannelPositions;
    return planar == other.planar && output_channels == other.output_channels &&
           same_held(held_value<kPositions>(output_positions),
                     held_value<kPositions>(other.output_positions));
}

// Tells whether two sources can share one resolved layout. It errs towards "different": an input
// with no channel count and one with a count of 0 compare unequal, although resolve_layout skips
// both.
bool MixerLayoutSource::resolves_like(const MixerLayoutSource& other) const {
    constexpr PropertyId kPositions = PropertyId::AudioChannelPositions;
    auto same_input = [](const Input& a, const Input& b) {
        // The pin id counts as well, since it is carried into the resolved layout; replacing a pin
        // by another with the same format is therefore a difference. Input order and number matter
        // too.
        return a.channels == b.channels && a.pin_id == b.pin_id &&
               same_held(held_value<kPositions>(a.positions), held_value<kPositions>(b.positions)) &&
               same_lane_rows(held_value<PropertyId::AudioMixMatrix>(a.matrix),
                              held_value<PropertyId::AudioMixMatrix>(b.matrix));
    };
    return output_resolves_like(other) && std::ranges::equal(inputs, other.inputs, same_input);
}

// Reading and resolving are separate steps, so a caller can keep the source, compare it with a
// later one by resolves_like, and resolve again only when they differ.
KestrelResult<MixerLayout> AudioMixer::read_and_validate_layout() const {
    auto source = read_layout_source();
    if (!source) return std::unexpected(std::move(source.error()));
    return resolve_layout(*source);
}

KestrelResult<MixerLayoutSource> AudioMixer::read_layout_source() const {
    std::vector<std::shared_ptr<IInputPin>> inputs;
    std::shared_ptr<IOutputPin> output;
    {
        // Only the pin pointers are copied under the lock. The properties are queried after it is
        // released, and the copied pointers keep the pins alive meanwhile.
        auto detail = detail_.read();
        inputs = detail->core.input_pins;
        if (!detail->core.output_pins.empty()) output = detail->core.output_pins.front();
    }
    return read_layout_source(inputs, output);
}

KestrelResult<MixerLayoutSource> AudioMixer::read_layout_source(
    std::span<const std::shared_ptr<IInputPin>> inputs, const std::shared_ptr<IOutputPin>& output) {
    if (!output) {
        return std::unexpected(make_error(ErrorType::InvalidState, "AudioMixer has no output pin",
                                          KESTREL_MIXER_FN("read_and_validate_layout")));
    }
    MixerLayoutSource source;
    source.read_output(*output);
    // The pins are the node's own, so each is asked directly (not looked up again in the node's pin
    // list for every property).
    source.inputs.reserve(inputs.size());
    for (const std::shared_ptr<IInputPin>& pin : inputs) {
        // An entry is added for every pin before its channels are checked, so that an index in
        // source.inputs is also the index of the pin. Skipping pins here would shift the input
        // numbers in error messages and in the layout.
        MixerLayoutSource::Input& input = source.inputs.emplace_back();
        input.channels =
            value_of<PropertyId::AudioChannels>(pin->query_input_property_value(PropertyId::AudioChannels));
        input.pin_id = pin->get_pin_id();
        // Without channels the positions and the matrix would go unused, so they are not queried
        // and stay empty.
        if (!input.channels || *input.channels == 0) continue;
        input.positions = pin->query_input_property_value(PropertyId::AudioChannelPositions);
        input.matrix = pin->query_input_property_value(PropertyId::AudioMixMatrix);
    }
    return source;
}

// Depends on nothing but the source: no pin is asked and no lock is taken. The first problem found
// ends it, with inputs checked before the output.
KestrelResult<MixerLayout> AudioMixer::resolve_layout(const MixerLayoutSource& source) {
    MixerLayout layout;
    layout.planar = source.planar;
    for (std::size_t k = 0; k < source.inputs.size(); ++k) {
        const MixerLayoutSource::Input& input = source.inputs[k];
        // An input without channels is left out of the layout, but k still advances. With three
        // pins of which the second has no channels, layout.inputs has two entries, numbered 0 and
        // 2, so an entry's place in the vector is not its pin index.
        if (!input.channels || *input.channels == 0) continue;
        auto positions = resolve_pin_layout(value_of<PropertyId::AudioChannelPositions>(input.positions),
                                            *input.channels, layout.planar, fmt::format("input {}", k));
        if (!positions) return std::unexpected(std::move(positions.error()));
        // Borrowed from source, which outlives this loop; the copy is made only once the matrix
        // has been accepted.
        const LaneMixMatrix* matrix = held_value<PropertyId::AudioMixMatrix>(input.matrix);
        LaneMixMatrix lanes;
        if (matrix == nullptr) {
            // With no declared matrix, the lanes are derived from the positions just resolved,
            // which is why the layout has to come first.
            auto identity = LaneMixMatrix::identity_from_positions(*positions);
            if (!identity) return std::unexpected(std::move(identity.error()));
            lanes = std::move(*identity);
        } else {
            // Only too many rows are refused. For a layout of 2 slots, a matrix of 1 or 2 rows
            // passes and one of 3 fails.
            if (matrix->rows().size() > positions->slot_count()) {
                return std::unexpected(make_error(
                    ErrorType::InvalidArgument,
                    fmt::format("AudioMixer input {}: mix matrix routes {} lanes, beyond the layout's {}", k,
                                matrix->rows().size(), positions->slot_count()),
                    KESTREL_MIXER_FN("read_and_validate_layout")));
            }
            lanes = *matrix;
        }
        layout.inputs.push_back(MixerInputLayout{static_cast<std::uint32_t>(k), std::move(*positions),
                                                 std::move(lanes).take_rows(), input.pin_id});
    }
    const std::optional<std::uint64_t>& out_channels = source.output_channels;
    // Unlike an input, an output without a channel count can't be skipped, so the whole layout
    // fails. A mixer with no usable inputs still resolves if its output does.
    if (!out_channels || *out_channels == 0) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          "AudioMixer output pin declares no AudioChannels",
                                          KESTREL_MIXER_FN("read_and_validate_layout")));
    }
    layout.output_channels = *out_channels;
    auto out_positions =
        resolve_pin_layout(value_of<PropertyId::AudioChannelPositions>(source.output_positions),
                           *out_channels, layout.planar, "output");
    if (!out_positions) return std::unexpected(std::move(out_positions.error()));
    // Positions must be unique among the output's live slots. insert reports false on the second
    // appearance of a position, which ends the check. Inputs are not tested for this here.
    std::set<ChannelPosition> seen;
    for (ChannelPosition position : out_positions->get_live_positions()) {
        if (!seen.insert(position).second) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                fmt::format(
                    "AudioMixer output: layout {} carries a position on more than one slot; the output "
                    "stage keys positions",
                    out_positions->debug()),
                KESTREL_MIXER_FN("read_and_validate_layout")));
        }
    }
    layout.output_positions = std::move(*out_positions);
    return layout;
}

// The recipe is worked out from the layout before the controls are opened for writing, and the
// seeding is then done in a single write, so other users of controls_ don't see it half applied.
void AudioMixer::seed_controls(const MixerLayout& layout) {
    const SeedRecipe recipe = audio_mixer_seed_recipe(layout.inputs, layout.output_positions);
    controls_.with_write([&](ControlNest& nest) { nest.seed_with(ControlRootId{controls::kRoot}, recipe); });
}

// Writes the matrix as a series of separate control sets, each a single point at time 0, and stops
// at the first refusal. The series is not atomic: values written before a failure stay in place.
KestrelResult<void> set_output_downmix(IControllable& mixer, const ChannelMixMatrix& matrix) {
    for (auto& [address, value] : controls::output_downmix_values(matrix))
        if (auto written = mixer.set_control_set(address, constant_set(std::move(value))); !written)
            return written;
    return {};
}

// ------------------------------------------------------------------ IControllable

ControlNest AudioMixer::get_root_control_nest() const { return controls_.snapshot(); }
// The control calls from here down to hash_controls go straight to controls_ and never touch
// detail_, so they can be made without regard to the lock on the pins.
ControlRootId AudioMixer::get_root_control_id() const { return controls_.get_root_control_id(); }
std::optional<ControlSet> AudioMixer::query_control_set(const ControlAddress& address) const {
    return controls_.query_control_set(address);
}
std::optional<EvaluatedValue> AudioMixer::query_control_value_at(const ControlAddress& address,
                                                                 const Timestamp& t) const {
    return controls_.query_control_value_at(address, t);
}
std::optional<std::vector<EvaluatedValue>> AudioMixer::query_control_over_range(const ControlAddress& address,
                                                                                const Timestamp& start,
                                                                                const Timestamp& step,
                                                                                std::uint64_t count) const {
    return controls_.query_control_over_range(address, start, step, count);
}
// The set is taken by value and moved on, so a caller that no longer needs its own can move it in
// and avoid a copy.
KestrelResult<void> AudioMixer::set_control_set(const ControlAddress& address, ControlSet set) {
    return controls_.set_control_set(address, std::move(set));
}
KestrelResult<void> AudioMixer::set_control_value(const ControlAddress& address, ControlPoint point) {
    return controls_.set_control_value(address, std::move(point));
}
KestrelResult<void> AudioMixer::edit_control_set(const ControlAddress& address,
                                                 const std::function<void(ControlSet&)>& editor) {
    return controls_.edit_control_set(address, editor);
}
KestrelResult<void> AudioMixer::remove_control(const ControlAddress& address) {
    return controls_.remove_control(address);
}
KestrelResult<void> AudioMixer::clear_to_default(const ControlAddress& address) {
    return controls_.clear_to_default(address);
}
KestrelResult<std::uint64_t> AudioMixer::remove_control_points_in_range(const ControlAddress& address,
                                                                        const TimeRange& range) {
    return controls_.remove_control_points_in_range(address, range);
}
KestrelResult<void> AudioMixer::build_control_tree(const std::function<void(ControlTreeWriter&)>& builder) {
    return controls_.build_control_tree(builder);
}
KestrelResult<void> AudioMixer::defer_control_sets(std::uint64_t key,
                                                   const std::shared_ptr<const CheckedControlSets>& sets) {
    return controls_.defer_control_sets(key, sets);
}
KestrelResult<void> AudioMixer::hash_controls(KEHasher& hasher) { return controls_.hash(hasher); }

// Returns a copy made while the mutex is held, so the caller can read it at leisure. Later changes
// to the cache don't show in it.
MixerCache AudioMixer::cache_snapshot() const {
    std::lock_guard lock(cache_mutex_);
    return cache_;
}

}  // namespace kestrel
