// Control nests: one node's current control sets, as a tree whose inner nodes are nest slots and
// whose leaves are control sets, keyed by (UUID, index) in byte order of the UUID, then index.
// Writers go through addresses (validated against the registry); readers outside checked mode
// only descend the maps. Seeding fills a nest from a node kind's recipe, writing only where no
// value is set yet.
//
// A nest has no lock of its own; its owner keeps it behind a reader-writer lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-core/control_values.hpp"

namespace kestrel {

class ControlNest;

// A nest or a set; copies are deep.
class ControlChild {
public:
    explicit ControlChild(ControlNest nest);
    explicit ControlChild(ControlSet set);
    ControlChild(const ControlChild& other);
    ControlChild& operator=(const ControlChild& other);
    ControlChild(ControlChild&&) noexcept = default;
    ControlChild& operator=(ControlChild&&) noexcept = default;
    ~ControlChild();

    ControlNest* nest() noexcept { return nest_.get(); }
    const ControlNest* nest() const noexcept { return nest_.get(); }
    ControlSet* set() noexcept { return set_ ? &*set_ : nullptr; }
    const ControlSet* set() const noexcept { return set_ ? &*set_ : nullptr; }

private:
    std::unique_ptr<ControlNest> nest_;
    std::optional<ControlSet> set_;
};

// A seed recipe: nests to create and constants to write where nothing is set.
struct SeedStep {
    enum class Kind : std::uint8_t { Nest, Constant };
    Kind kind = Kind::Nest;
    std::vector<ControlNestId> nests;  // the nest path (both kinds)
    ControlId control;                 // Constant only
    ControlValue value;                // Constant only
    bool row = false;                  // a coefficient of a gain row (changes the failure text)
};
using SeedRecipe = std::vector<SeedStep>;

class ControlNest {
public:
    using Children = std::map<ControlSlotId, ControlChild>;

    const Children& children() const noexcept { return children_; }
    bool empty() const noexcept { return children_.empty(); }

    // ---- address-based operations
    const ControlSet* query_set_at(const ControlAddress& address) const;
    ControlSet* query_set_at_mut(const ControlAddress& address);
    std::optional<EvaluatedValue> query_value_at(const ControlAddress& address, const Timestamp& t) const;
    std::optional<ControlOverRange> query_range_at(const ControlAddress& address, const Timestamp& start,
                                                   const Timestamp& step, std::uint64_t count) const;
    KestrelResult<void> set_point_at(const ControlAddress& address, ControlPoint point);
    // Replaces the control's set with the value at position 0.
    KestrelResult<void> set_constant_at(const ControlAddress& address, ControlValue value);
    // Replaces the control's set; an empty set clears the control.
    KestrelResult<void> set_at(const ControlAddress& address, ControlSet set);
    KestrelResult<ControlSet*> get_or_create_set_at(const ControlAddress& address);
    std::optional<ControlSet> remove_set_at(const ControlAddress& address);

    // ---- slot operations on this level
    const ControlNest* query_nest(const ControlNestId& id) const;
    const ControlSet* query_set(const ControlId& id) const;
    // The child nest, created empty when absent; a set in the slot stops the program.
    ControlNest& insert_nest(const ControlNestId& id);
    // The child nest, created empty when absent; a set in the slot is InvalidControlAddress.
    KestrelResult<ControlNest*> get_or_insert_nest_checked(const ControlNestId& id);
    // The value at position 0 of the slot's set when there is one, else `value` (inserted as a
    // constant only when the slot is absent).
    ControlValue insert_constant_if_absent(const ControlId& id, ControlValue value);
    // Some set in the tree has more than one point.
    bool has_time_varying() const;

    // Runs the recipe under `root`: nests created, constants written only where absent. A step that
    // does not fit the registered schema stops the program.
    void seed_with(const ControlRootId& root, const SeedRecipe& recipe);

private:
    // Descends the nests of the address; nothing at a missing hop or a hop holding a set.
    const ControlNest* read_walk(const ControlAddress& address) const;
    KestrelResult<ControlNest*> write_walk(const ControlAddress& address);

    Children children_;
};

// The address's structure and single-id indices, then the value's variant against the control's
// default.
KestrelResult<void> validate_set_address(const ControlAddress& address, const ControlValue& value);

// A control set and the address it is written at.
struct ResolvedControl {
    ControlAddress address;
    ControlSet set;

    friend bool operator==(const ResolvedControl&, const ResolvedControl&) = default;
};

// Control sets checked once against the schema (each non-empty and passing validate_set_address),
// so that many nodes can take the same list without checking it again.
class CheckedControlSets {
public:
    explicit CheckedControlSets(std::vector<ResolvedControl> sets);

    const std::vector<ResolvedControl>& sets() const noexcept { return sets_; }
    bool valid() const noexcept { return valid_; }
    // The same addresses in the same order.
    bool same_addresses(const CheckedControlSets& other) const;

private:
    std::vector<ResolvedControl> sets_;
    bool valid_ = true;
};

// The seeding builder of one control root.
struct NestBuilder {
    ControlRootId root;
    // In checked mode, an undeclared path stops the program.
    void assert_nest_structure(const std::vector<ControlNestId>& path) const;
};

// ------------------------------------------------------------------ recipes

// One mixer input as the mixer resolves and seeds it: its ordinal in attach order, its layout, its
// lane rows (one row of gains per slot, column j feeding canonical position j + 1) and the id of its
// input pin.
struct MixerInputLayout {
    std::uint32_t input_index = 0;
    ChannelPositions positions;
    std::vector<std::vector<float>> lane_rows;
    Uuid pin_id{};

    friend bool operator==(const MixerInputLayout&, const MixerInputLayout&) = default;
};

// The audio mixer's recipe under "audio_mixer".
SeedRecipe audio_mixer_seed_recipe(const std::vector<MixerInputLayout>& inputs,
                                   const ChannelPositions& output);
// Every named control of `root_token` at index 0 with its registered default, in order.
SeedRecipe plugin_seed_recipe(std::string_view root_token, const std::vector<std::string_view>& controls);
SeedRecipe audio_unit_effect_seed_recipe();
SeedRecipe audio_unit_instrument_seed_recipe();
SeedRecipe vst3_effect_seed_recipe();
SeedRecipe vst3_instrument_seed_recipe();

}  // namespace kestrel
