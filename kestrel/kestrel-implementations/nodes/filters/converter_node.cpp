/*
 * Gives the format converters their common behaviour: pin lookups, cached reads of input values,
 * request phases forwarded to the scaffold functions, and the construction sequence. Lookups read
 * the node detail under its lock while the node is being built and switch to the immutable
 * snapshot in built_handles_ once construction ends. ConverterBuild therefore has to take that
 * snapshot last, after the executor, both pins and the Initialized state are in place. Input
 * values are cached in input_values_ under input_values_mutex_, which is released while the pin
 * itself is asked.
 */
#include "kestrel/kestrel-implementations/nodes/filters/converter_node.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Joins by literal concatenation, so the argument must be a string literal: "build_pins" gives
// "kestrel_implementations::nodes::filters::converter_node::build_pins".
#define KESTREL_CONVERTER_FN(name) "kestrel_implementations::nodes::filters::converter_node::" name

// Only the identifier is filled in here. The executor needs a shared_ptr to the finished node, so
// ConverterBuild::build installs it after construction.
ConverterNode::ConverterNode(std::string name)
    : NodeBase(
          [] {
              NodeDetail detail;
              detail.core.node_id = new_v4_uuid();
              return detail;
          }(),
          "executor must be initialized"),
      name_(std::move(name)) {}

std::shared_ptr<IInputPin> ConverterNode::input_pin() const {
    // Once built, the pins are the built snapshot's (they never change after it), read unlocked.
    if (built_handles_)
        return built_handles_->input_pins.empty() ? nullptr : built_handles_->input_pins.front();
    // Reached only before the snapshot exists, while the build may still be adding pins; hence the
    // read lock.
    auto detail = detail_.read();
    return detail->core.input_pins.empty() ? nullptr : detail->core.input_pins.front();
}

std::optional<Property> ConverterNode::input_value(PropertyId id) const {
    std::optional<Property> value;
    input_values(std::span(&id, 1), std::span(&value, 1));
    return value;
}

void ConverterNode::input_values(std::span<const PropertyId> ids,
                                 std::span<std::optional<Property>> out) const {
    // The upper bound is a memory rule as well as a contract: `missing` below is a fixed array of
    // kMaxInputValues places.
    velmora::invariant(ids.size() <= kMaxInputValues && out.size() == ids.size(),
                       "input_values: one value for each of at most kMaxInputValues identifiers");
    // Once built, the pin and the executor are the built snapshot's, read without a lock or a copy.
    std::shared_ptr<IInputPin> looked_up;
    // Points either into the snapshot or at looked_up, which owns the pin for the rest of the call
    // in the second case.
    const std::shared_ptr<IInputPin>* pin = &looked_up;
    if (built_handles_ && !built_handles_->input_pins.empty()) {
        pin = &built_handles_->input_pins.front();
    } else {
        looked_up = input_pin();
    }
    const std::shared_ptr<IInputPin>& input = *pin;
    if (!input) {
        std::ranges::fill(out, std::nullopt);
        return;
    }
    const NodeState state = built_handles_ && built_handles_->executor
                                ? node_base::node_state(*built_handles_->executor)
                                : get_node_state();
    auto read_all = [&] {
        for (std::size_t i = 0; i < ids.size(); ++i) out[i] = query_input_property_value(input, ids[i]);
    };
    // In the other states the pin does not answer from its memo, so the generation cannot vouch
    // for a kept value: the pin is asked each time and the cache is left untouched.
    if (!base_pin_memo_answers(state)) return read_all();
    std::unique_lock lock(input_values_mutex_);
    InputValues& kept = input_values_;
    // Neither owner ordered before the other means the same control block. This compares identity
    // without locking the weak_ptr, and an expired pin cannot be mistaken for a new one.
    const bool same_pin = !kept.pin.owner_before(input) && !input.owner_before(kept.pin);
    // A different pin discards what was kept. The cast gives null for a pin that is not a
    // BaseInputPin; such a pin offers no generation to check against, so its values are read
    // afresh on each call.
    if (!same_pin) kept = InputValues{input, dynamic_cast<const BaseInputPin*>(input.get()), 0, {}};
    if (kept.base == nullptr) {
        lock.unlock();
        return read_all();
    }
    // The generation is taken before the pin is read: a memo that moves during the read leaves the
    // value behind, and the next call reads again.
    const std::uint64_t generation = kept.base->upstream_resolution_generation();
    if (!same_pin || generation != kept.generation) {
        kept.values.clear();
        kept.generation = generation;
    }
    // The values not kept yet, by their place in `ids`.
    std::array<std::size_t, kMaxInputValues> missing{};
    // With ids {A, B, C} and only B kept, out[1] is filled from the cache, missing becomes {0, 2,
    // ...} and missing_count is 2.
    std::size_t missing_count = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto found = std::ranges::find(kept.values, ids[i], &InputValues::Entry::first);
        if (found != kept.values.end()) {
            out[i] = found->second;
        } else {
            missing[missing_count++] = i;
        }
    }
    if (missing_count == 0) return;
    // The pin is queried without the mutex, so a slow upstream lookup does not block other
    // callers. They may replace the cache meanwhile, which is why it is checked again after
    // relocking.
    lock.unlock();
    for (std::size_t k = 0; k < missing_count; ++k)
        out[missing[k]] = query_input_property_value(input, ids[missing[k]]);
    lock.lock();
    const bool still =
        !kept.pin.owner_before(input) && !input.owner_before(kept.pin) && kept.generation == generation;
    // The caller still gets the values just read; they are merely not stored, because the cache
    // now belongs to another pin or generation.
    if (!still) return;
    for (std::size_t k = 0; k < missing_count; ++k) {
        const PropertyId id = ids[missing[k]];
        // Another caller may have stored the same identifier while the lock was free, or `ids` may
        // name it twice; this keeps one entry for each.
        if (std::ranges::none_of(kept.values, [&](const auto& entry) { return entry.first == id; }))
            kept.values.emplace_back(id, out[missing[k]]);
    }
}

std::vector<Uuid> ConverterNode::input_pin_ids() const {
    std::vector<Uuid> pins;
    for (const auto& pin : get_input_pins()) pins.push_back(pin->get_pin_id());
    return pins;
}

std::shared_ptr<IOutputPin> ConverterNode::output_pin() const {
    if (built_handles_)
        return built_handles_->output_pins.empty() ? nullptr : built_handles_->output_pins.front();
    auto detail = detail_.read();
    return detail->core.output_pins.empty() ? nullptr : detail->core.output_pins.front();
}

PropertiesMap ConverterNode::get_properties() const {
    std::shared_ptr<IOutputPin> pin = output_pin();
    return pin ? pin->get_properties() : PropertiesMap{};
}

std::optional<Property> ConverterNode::query_property_value(PropertyId id) const {
    std::shared_ptr<IOutputPin> pin = output_pin();
    return pin ? pin->query_property_value(id) : std::nullopt;
}

KestrelError node_level_property_error(std::string_view function) {
    return make_error(ErrorType::InvalidArgument,
                      "configure this node through its output pin, not node-level set_property_value",
                      function);
}

KestrelResult<void> ConverterNode::set_property_value(const Property&) {
    return std::unexpected(node_level_property_error(KESTREL_CONVERTER_FN("set_property_value")));
}

NodeCoreHandles ConverterNode::get_node_core_handles() const { return core_handles(); }

KestrelResult<Hash128> ConverterNode::hash_request(const Sender& sender, const LocalRequest& request,
                                                   KEHasher& hasher) {
    return scaffold_hash_request(*this, sender, request, hasher);
}

KestrelResult<void> ConverterNode::prepare_range(const Sender&, LocalRequest& request,
                                                 const TimeRange& range) {
    return scaffold_prepare(*this, *this, request, range);
}

KestrelResult<void> ConverterNode::reserve(const Sender&, LocalRequest& request) {
    // The scaffold's success value is dropped, as the interface reports only success or failure
    // here.
    auto pending = scaffold_reserve(*this, request);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return {};
}

KestrelResult<bool> ConverterNode::execute(const Sender&, LocalRequest& request) {
    return scaffold_execute(*this, request);
}

KestrelResult<void> ConverterNode::cancel(const Sender&, LocalRequest& request) {
    return scaffold_cancel(*this, request);
}

std::shared_ptr<IResourceReservation> first_input_answering(
    const std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>>& resources,
    const InterfaceId& iid) {
    // The map is ordered by pin identifier, so "first" means the lowest Uuid, not the first pin on
    // the node. Null entries are skipped.
    for (const auto& [pin, list] : resources) {
        for (const auto& resource : list) {
            if (resource && resource->query_interface(iid) != nullptr) return resource;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------ construction

struct ConverterBuild {
    // Needs the executor installed already, since the pin is initialized with it. Failures the
    // caller can report are returned, while a missing interface on a registered class stops the
    // program.
    static KestrelResult<void> build_output_pin(ConverterNode& node, const ConverterSetup& setup) {
        std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
        if (!pin) {
            return std::unexpected(make_error(ErrorType::InternalError,
                                              "construct!(IBaseOutputPin) returned None",
                                              KESTREL_CONVERTER_FN("build_pins")));
        }
        auto as_executor = query_interface_from_shared<IRequestListExecutor>(node.executor());
        if (!as_executor)
            velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");
        if (auto initialized = pin->initialize(as_executor, setup.output_properties); !initialized)
            return initialized;
        for (PropertyId id : setup.any_output_properties) {
            if (auto declared = pin->set_available_property_values(id, AvailablePropertyValues::any());
                !declared)
                return declared;
        }
        std::shared_ptr<IOutputPin> output = query_interface_from_shared<IOutputPin>(pin);
        if (!output) velmora::invariant_broken("IBaseOutputPin must implement IOutputPin");
        // Added to the node only after initialization and the Any declarations have succeeded, so
        // a failed build leaves no half-configured pin in the detail.
        node.detail_.write()->core.push_output_pin(std::move(output));
        return {};
    }

    // Runs the steps in dependency order: both pins need the executor, and the state moves to
    // Initialized only when the pins exist.
    static void build(const std::shared_ptr<ConverterNode>& node, const ConverterSetup& setup) {
        const std::string& name = node->name_;
        std::shared_ptr<INode> as_node = std::static_pointer_cast<INode>(node);
        node->install_executor(as_node, name, false);
        std::shared_ptr<RequestListExecutor> executor = node->executor();
        executor->set_complete_range_per_request(false);
        if (setup.domain_defaults) executor->set_pin_domain_defaults(*setup.domain_defaults);
        const std::string failed = setup.pin_failure_message.empty()
                                       ? fmt::format("{}::after_build failed", name)
                                       : setup.pin_failure_message;
        node->add_base_input_pin(as_node, name, "build_pins");
        if (auto built = build_output_pin(*node, setup); !built)
            velmora::invariant_broken(fmt::format("{}: {}", failed, built.error().message()));
        if (!executor->set_state(NodeState::Initialized))
            velmora::invariant_broken(fmt::format("{}::after_build failed", name));
        // Must stay last. Once this is set the lookups stop reading the node detail, so a pin
        // added later would never be seen through them.
        node->built_handles_ = node->shared_core_handles();
    }
};

void build_converter_node(const std::shared_ptr<ConverterNode>& node, const ConverterSetup& setup) {
    ConverterBuild::build(node, setup);
}

}  // namespace kestrel
