/*
 * Stores control values in a tree whose slots hold either a nested tree or a set of timed points,
 * and lets callers read, write and seed it. Writes by address validate first, then walk down
 * creating absent nests, and last touch the addressed slot; reads and removals walk without
 * creating anything. A control write that lands on a nest stops the program, while a nest hop that
 * lands on a control is returned as an error. Seed recipes are flat step lists that seed_with
 * replays, leaving values already present alone. Identities and defaults must be registered before
 * a recipe is built, since both are looked up at that moment.
 */
#include "kestrel/kestrel-core/control_nest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/core_support.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"

namespace kestrel {

namespace {

// Reads check the address only in checked builds, where a bad one stops the program. In other
// builds the walk simply runs and yields nothing if no slot matches.
void validate_read(const ControlAddress& address) {
    if (!is_checked_build()) return;
    if (auto valid = validate_address(address); !valid) velmora::invariant_broken(valid.error().message());
}

// Marked noreturn because callers dereference the slot's set pointer straight after the check, and
// that pointer is null when the slot holds a nest.
[[noreturn]] void slot_holds_nest(const ControlSlotId& slot) {
    velmora::invariant_broken(
        fmt::format("control id {} keys a nest; a slot cannot be both a control and a nest", slot.display()));
}

// A constant is a set with a single point at time 0. insert_constant_if_absent looks for exactly
// that time, and has_time_varying does not count a one-point set.
ControlSet constant_set(ControlValue value) {
    ControlSet set;
    (void)set.set(ControlPoint{std::move(value), 0});
    return set;
}

}  // namespace

// ------------------------------------------------------------------ children

ControlChild::ControlChild(ControlNest nest) : nest_(std::make_unique<ControlNest>(std::move(nest))) {}
ControlChild::ControlChild(ControlSet set) : set_(std::move(set)) {}
// Copies deeply: a nest is cloned with its whole subtree, so the two children share no nodes.
ControlChild::ControlChild(const ControlChild& other)
    : nest_(other.nest_ ? std::make_unique<ControlNest>(*other.nest_) : nullptr), set_(other.set_) {}
ControlChild& ControlChild::operator=(const ControlChild& other) {
    // The full copy is made before this child gives up its old content, so assigning from a node
    // inside this child's own subtree still reads live data.
    if (this != &other) *this = ControlChild(other);
    return *this;
}
// Defaulted here, where ControlNest is complete, as unique_ptr needs the full type to delete it.
ControlChild::~ControlChild() = default;

// ------------------------------------------------------------------ validation

KestrelResult<void> validate_set_address(const ControlAddress& address, const ControlValue& value) {
    constexpr std::string_view function = "kestrel_core::types::control::validate_set_address";
    // Structure comes first, then indices, then the value's variant, so a misplaced address is
    // reported as such and not as a wrong value.
    if (!is_address_nesting_valid(address)) {
        return std::unexpected(make_error(
            ErrorType::InvalidControlAddress,
            fmt::format("control address '{}' is not structurally valid: a nest hop or its control is not a "
                        "declared child of its parent",
                        address.display()),
            function));
    }
    // Index 0 passes without a lookup. With index 2, a Single id is refused, while an Indexed or
    // unregistered one passes.
    auto single_with_index = [](const ControlSlotId& slot) {
        if (slot.index == 0) return false;
        auto token = query_control_token(slot.uuid);
        return token && token->second == IdKind::Single;
    };
    bool invalid = single_with_index(address.control);
    for (const auto& nest : address.nests) invalid = invalid || single_with_index(nest);
    if (invalid) {
        return std::unexpected(
            make_error(ErrorType::InvalidControlAddress,
                       fmt::format("control address '{}' is invalid: a single id carries a non-zero index",
                                   address.display()),
                       function));
    }
    // Without a registered default there is nothing to compare with, so a value of any variant is
    // accepted.
    if (auto d = query_control_default(address.control.uuid); d && d->variant() != value.variant()) {
        return std::unexpected(
            make_error(ErrorType::InvalidControlValue,
                       fmt::format("control value {} written to {} is variant-incompatible "
                                   "with its schema default",
                                   value.debug(), address.display()),
                       function));
    }
    return {};
}

// One bad entry makes the whole batch invalid, and later entries are then not validated. The
// emptiness test must stay ahead of the address check, which reads the first point of the set.
CheckedControlSets::CheckedControlSets(std::vector<ResolvedControl> sets) : sets_(std::move(sets)) {
    for (const ResolvedControl& control : sets_)
        valid_ = valid_ && !control.set.empty() &&
                 validate_set_address(control.address, control.set.points().begin()->second).has_value();
}

// Order and length count, the stored points do not: the same addresses listed in another order
// compare unequal.
bool CheckedControlSets::same_addresses(const CheckedControlSets& other) const {
    return std::ranges::equal(sets_, other.sets_, {}, &ResolvedControl::address, &ResolvedControl::address);
}

void NestBuilder::assert_nest_structure(const std::vector<ControlNestId>& path) const {
    // The path text below is built only on failure, so a valid path costs no formatting.
    if (!is_checked_build() || is_valid_nest_path(root, path)) return;
    std::string list = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) list += ", ";
        list += path[i].debug();
    }
    list += "]";
    velmora::invariant_broken(
        fmt::format("seed-builder nest path {} is not structurally valid for its schema", list));
}

// ------------------------------------------------------------------ walks

const ControlNest* ControlNest::read_walk(const ControlAddress& address) const {
    const ControlNest* current = this;
    for (const ControlNestId& hop : address.nests) {
        auto found = current->children_.find(hop);
        if (found == current->children_.end() || !found->second.nest()) return nullptr;
        current = found->second.nest();
    }
    return current;
}

// Like read_walk, but absent nests are created on the way. A failed walk adds nothing: once a hop
// has been created, everything below it is empty, so a collision can only occur on hops that
// already existed.
KestrelResult<ControlNest*> ControlNest::write_walk(const ControlAddress& address) {
    ControlNest* current = this;
    for (const ControlNestId& hop : address.nests) {
        auto next = current->get_or_insert_nest_checked(hop);
        if (!next) return next;
        current = *next;
    }
    return current;
}

// ------------------------------------------------------------------ address operations

const ControlSet* ControlNest::query_set_at(const ControlAddress& address) const {
    validate_read(address);
    const ControlNest* parent = read_walk(address);
    if (!parent) return nullptr;
    return parent->query_set(address.control);
}

ControlSet* ControlNest::query_set_at_mut(const ControlAddress& address) {
    // Reuses the const lookup. Casting const away is sound here because this method is itself
    // non-const and the set belongs to this tree.
    return const_cast<ControlSet*>(std::as_const(*this).query_set_at(address));
}

std::optional<EvaluatedValue> ControlNest::query_value_at(const ControlAddress& address,
                                                          const Timestamp& t) const {
    const ControlSet* set = query_set_at(address);
    if (!set) return std::nullopt;
    return set->query_value_at(t);
}

std::optional<ControlOverRange> ControlNest::query_range_at(const ControlAddress& address,
                                                            const Timestamp& start, const Timestamp& step,
                                                            std::uint64_t count) const {
    const ControlSet* set = query_set_at(address);
    if (!set) return std::nullopt;
    return set->query_over_range(start, step, count);
}

KestrelResult<void> ControlNest::set_point_at(const ControlAddress& address, ControlPoint point) {
    if (auto valid = validate_set_address(address, point.value); !valid) return valid;
    auto parent = write_walk(address);
    if (!parent) return std::unexpected(parent.error());
    // An existing set is kept, so the point joins those already stored; only an absent slot starts
    // from an empty set.
    auto [slot, inserted] = (*parent)->children_.try_emplace(address.control, ControlSet{});
    if (!slot->second.set()) slot_holds_nest(address.control);
    return slot->second.set()->set(std::move(point));
}

// Replaces whatever set is stored, with all its points, by a single point at time 0.
KestrelResult<void> ControlNest::set_constant_at(const ControlAddress& address, ControlValue value) {
    if (auto valid = validate_set_address(address, value); !valid) return valid;
    auto parent = write_walk(address);
    if (!parent) return std::unexpected(parent.error());
    auto& children = (*parent)->children_;
    // This test must precede the write: insert_or_assign would replace a nest and drop its whole
    // subtree without notice.
    if (auto found = children.find(address.control); found != children.end() && found->second.nest()) {
        slot_holds_nest(address.control);
    }
    children.insert_or_assign(address.control, ControlChild(constant_set(std::move(value))));
    return {};
}

KestrelResult<void> ControlNest::set_at(const ControlAddress& address, ControlSet set) {
    // Writing an empty set means removal. There is no value to check, so only the address is
    // validated, and the call succeeds even when nothing was stored there. No nests are created
    // for it.
    if (set.empty()) {
        if (auto valid = validate_address(address); !valid) return valid;
        (void)remove_set_at(address);
        return {};
    }
    if (auto valid = validate_set_address(address, set.points().begin()->second); !valid) return valid;
    auto parent = write_walk(address);
    if (!parent) return std::unexpected(parent.error());
    auto& children = (*parent)->children_;
    // One descent: the slot is found or made in the same step.
    auto slot = children.lower_bound(address.control);
    // lower_bound gives the first key not less than the wanted one, so any other key, or the end,
    // means the slot is absent. That position is then the right hint for the insertion.
    if (slot == children.end() || slot->first != address.control) {
        children.emplace_hint(slot, address.control, ControlChild(std::move(set)));
        return {};
    }
    // Must run before the assignment below, which dereferences the set pointer.
    if (slot->second.nest()) slot_holds_nest(address.control);
    *slot->second.set() = std::move(set);
    return {};
}

// Checks the address but no value, since none is given yet. A new slot starts empty, and what the
// caller later writes through the pointer does not pass validate_set_address.
KestrelResult<ControlSet*> ControlNest::get_or_create_set_at(const ControlAddress& address) {
    if (auto valid = validate_address(address); !valid) return std::unexpected(valid.error());
    auto parent = write_walk(address);
    if (!parent) return std::unexpected(parent.error());
    auto [slot, inserted] = (*parent)->children_.try_emplace(address.control, ControlSet{});
    if (!slot->second.set()) slot_holds_nest(address.control);
    return slot->second.set();
}

std::optional<ControlSet> ControlNest::remove_set_at(const ControlAddress& address) {
    validate_read(address);
    // Uses the read walk so that removing at an absent path creates no nests.
    auto* parent = const_cast<ControlNest*>(read_walk(address));
    if (!parent) return std::nullopt;
    auto found = parent->children_.find(address.control);
    if (found == parent->children_.end() || !found->second.set()) return std::nullopt;  // a nest stays
    // The set is moved out before the erase destroys the slot. Parent nests stay in place even
    // when this leaves them empty.
    ControlSet removed = std::move(*found->second.set());
    parent->children_.erase(found);
    return removed;
}

// ------------------------------------------------------------------ slot operations

const ControlNest* ControlNest::query_nest(const ControlNestId& id) const {
    auto found = children_.find(id);
    return found == children_.end() ? nullptr : found->second.nest();
}

// Null covers both an absent slot and one that holds a nest; query_nest mirrors this for controls.
const ControlSet* ControlNest::query_set(const ControlId& id) const {
    auto found = children_.find(id);
    return found == children_.end() ? nullptr : found->second.set();
}

// Finds or creates a nest for callers that treat a clash with a control as a broken program, such
// as seed_with.
ControlNest& ControlNest::insert_nest(const ControlNestId& id) {
    auto [slot, inserted] = children_.try_emplace(id, ControlNest{});
    if (!slot->second.nest()) {
        velmora::invariant_broken(fmt::format(
            "control nest id {} already keys a control; a slot cannot be both a control and a nest",
            id.display()));
    }
    return *slot->second.nest();
}

// The counterpart of insert_nest for write_walk, where the path comes with the caller's address
// and a clash is reported back instead of stopping the program.
KestrelResult<ControlNest*> ControlNest::get_or_insert_nest_checked(const ControlNestId& id) {
    auto [slot, inserted] = children_.try_emplace(id, ControlNest{});
    if (!slot->second.nest()) {
        return std::unexpected(make_error(
            ErrorType::InvalidControlAddress,
            fmt::format(
                "control nest id {} collides with an existing control; a slot cannot be both a control and "
                "a nest",
                id.display()),
            "kestrel_core::types::control::ControlNest::get_or_insert_nest_checked"));
    }
    return slot->second.nest();
}

// Returns the value to use at time 0. If the slot already has 0.5 there, a call with 1.0 returns
// 0.5 and changes nothing.
ControlValue ControlNest::insert_constant_if_absent(const ControlId& id, ControlValue value) {
    auto found = children_.find(id);
    if (found == children_.end()) {
        children_.emplace(id, ControlChild(constant_set(value)));
        return value;
    }
    if (const ControlSet* set = found->second.set()) {
        if (auto at_zero = set->points().find(0); at_zero != set->points().end()) return at_zero->second;
    }
    // The slot is taken, but by a nest or by a set with no point at time 0. The given value is
    // returned and not stored.
    return value;
}

// Counts points, not values: two points with equal values are time-varying, one point at any time
// is not. The search ends at the first hit.
bool ControlNest::has_time_varying() const {
    for (const auto& [slot, child] : children_) {
        if (const ControlSet* set = child.set(); set && set->points().size() > 1) return true;
        if (const ControlNest* nest = child.nest(); nest && nest->has_time_varying()) return true;
    }
    return false;
}

// ------------------------------------------------------------------ seeding

void ControlNest::seed_with(const ControlRootId& root, const SeedRecipe& recipe) {
    const NestBuilder builder{root};
    for (const SeedStep& step : recipe) {
        if (step.kind == SeedStep::Kind::Nest) {
            builder.assert_nest_structure(step.nests);
        } else {
            const ControlAddress address{root, step.nests, step.control};
            if (!validate_set_address(address, step.value)) {
                // The row flag only selects the message; it has no effect on how the step is
                // applied.
                velmora::invariant_broken(step.row
                                              ? "seed-builder if-absent control row is invalid for its schema"
                                              : "seed-builder if-absent control is invalid for its schema");
            }
        }
        ControlNest* nest = this;
        // Runs for both kinds of step, so a constant also creates its own parents. A separate nest
        // step matters for a nest that gets no constants.
        for (const ControlNestId& hop : step.nests) nest = &nest->insert_nest(hop);
        if (step.kind == SeedStep::Kind::Constant)
            (void)nest->insert_constant_if_absent(step.control, step.value);
    }
}

namespace {

Uuid resolve_root(std::string_view token) {
    auto root = query_root_uuid(token);
    if (!root) velmora::invariant_broken(fmt::format("seed recipe root '{}' is not registered", token));
    return *root;
}

Uuid resolve_token(const Uuid& root, std::string_view token) {
    auto found = query_control_uuid(root, token);
    if (!found)
        velmora::invariant_broken(
            fmt::format("seed recipe token '{}' is not registered under its root", token));
    // The kind is dropped here; callers choose the index themselves.
    return found->first;
}

SeedStep nest_step(std::vector<ControlNestId> path) {
    return SeedStep{SeedStep::Kind::Nest, std::move(path), {}, {}, false};
}

SeedStep constant_step(std::vector<ControlNestId> path, ControlId control, ControlValue value, bool row) {
    return SeedStep{SeedStep::Kind::Constant, std::move(path), control, std::move(value), row};
}

}  // namespace

// Builds one step per token, directly under the root at index 0. A token that is not registered,
// or a control without a default, stops the program here and not at seeding time.
SeedRecipe plugin_seed_recipe(std::string_view root_token, const std::vector<std::string_view>& controls) {
    const Uuid root = resolve_root(root_token);
    SeedRecipe recipe;
    for (std::string_view token : controls) {
        const ControlId id{{resolve_token(root, token), 0}};
        recipe.push_back(constant_step({}, id, id.get_default_value(), false));
    }
    return recipe;
}

SeedRecipe audio_unit_effect_seed_recipe() {
    return plugin_seed_recipe("audio_unit", {"component_type", "component_subtype", "manufacturer", "state",
                                             "params", "bypass", "load"});
}

SeedRecipe audio_unit_instrument_seed_recipe() {
    // The effect's controls without bypass.
    return plugin_seed_recipe(
        "audio_unit", {"component_type", "component_subtype", "manufacturer", "state", "params", "load"});
}

SeedRecipe vst3_effect_seed_recipe() {
    return plugin_seed_recipe("vst3", {"path", "uid", "state", "params", "bypass"});
}

SeedRecipe vst3_instrument_seed_recipe() {
    return plugin_seed_recipe("vst3", {"path", "uid", "state", "params"});
}

SeedRecipe audio_mixer_seed_recipe(const std::vector<MixerInputLayout>& inputs,
                                   const ChannelPositions& output) {
    // The bus width: it bounds the rows and columns of the matrices below. Position codes 1 to 10
    // correspond to columns 0 to 9.
    constexpr std::uint32_t kBus = 10;
    const Uuid root = resolve_root("audio_mixer");
    const Uuid input = resolve_token(root, "input");
    const Uuid lane = resolve_token(root, "lane");
    const Uuid canonical = resolve_token(root, "canonical");
    const Uuid out = resolve_token(root, "output");
    const Uuid position = resolve_token(root, "position");
    const ControlId master{{resolve_token(root, "master"), 0}};
    const ControlId mute{{resolve_token(root, "mute"), 0}};
    const ControlId solo{{resolve_token(root, "solo"), 0}};
    const Uuid coefficient = resolve_token(root, "coefficient");
    auto coefficient_at = [&](std::uint32_t j) { return ControlId{{coefficient, j}}; };
    auto gain = [](float v) { return ControlValue::of_float(v); };

    SeedRecipe recipe;
    for (const MixerInputLayout& layout : inputs) {
        const ControlNestId in{{input, layout.input_index}};
        recipe.push_back(nest_step({in}));
        for (const ControlId& c : {master, mute, solo}) {
            recipe.push_back(constant_step({in}, c, c.get_default_value(), false));
        }
        const auto& slots = layout.positions.slots();
        for (std::size_t k = 0; k < slots.size(); ++k) {
            // An empty slot must be ruled out before it is dereferenced. Codes outside 1 to 10
            // have no place on the bus and get no lane. The lane index is the slot number, not the
            // code, so with slot 1 skipped the recipe has lane[0] and lane[2].
            if (!slots[k] || code_of(*slots[k]) < 1 || code_of(*slots[k]) > kBus) continue;
            const std::vector<ControlNestId> path{in, ControlNestId{{lane, static_cast<std::uint32_t>(k)}}};
            recipe.push_back(nest_step(path));
            for (std::uint32_t j = 0; j < kBus; ++j) {
                float v = 0.0f;
                // Missing rows and short rows are filled with 0: a row of two values sets
                // coefficient[0] and coefficient[1], and coefficients 2 to 9 become 0.
                if (k < layout.lane_rows.size() && j < layout.lane_rows[k].size()) v = layout.lane_rows[k][j];
                recipe.push_back(constant_step(path, coefficient_at(j), gain(v), true));
            }
        }
    }
    const ControlNestId canon{{canonical, 0}};
    recipe.push_back(nest_step({canon}));
    for (std::uint32_t i = 0; i < kBus; ++i) {
        const std::vector<ControlNestId> path{canon, ControlNestId{{position, i}}};
        recipe.push_back(nest_step(path));
        for (std::uint32_t j = 0; j < kBus; ++j) {
            // Forms a 10 by 10 identity matrix: position[3] gets 1 at coefficient[3] and 0 in the
            // other nine.
            recipe.push_back(constant_step(path, coefficient_at(j), gain(i == j ? 1.0f : 0.0f), true));
        }
    }
    const ControlNestId output_nest{{out, 0}};
    recipe.push_back(nest_step({output_nest}));
    // Unlike the inputs, the output gets no solo.
    for (const ControlId& c : {master, mute}) {
        recipe.push_back(constant_step({output_nest}, c, c.get_default_value(), false));
    }
    std::vector<std::uint32_t> live;
    for (ChannelPosition p : output.get_live_positions()) {
        // Code 0 is skipped because subtracting 1 from an unsigned 0 would wrap to 4294967295.
        if (code_of(p) != 0) live.push_back(static_cast<std::uint32_t>(code_of(p)) - 1);
    }
    // All ten positions get a nest, but only the live columns get coefficients. With live codes 1
    // and 2, position[0] gets 1 and 0, position[1] gets 0 and 1, and positions 2 to 9 get two
    // zeros. With no live columns the nest step alone keeps the rows present.
    for (std::uint32_t i = 0; i < kBus; ++i) {
        const std::vector<ControlNestId> path{output_nest, ControlNestId{{position, i}}};
        recipe.push_back(nest_step(path));
        for (std::uint32_t q : live) {
            recipe.push_back(constant_step(path, coefficient_at(q), gain(i == q ? 1.0f : 0.0f), true));
        }
    }
    return recipe;
}

}  // namespace kestrel
