/*
 * Runs reads and writes of one control tree under a mutex for the cached hash and a reader-writer
 * lock for the nest. Writes pass the root check and then go through one template that clears the
 * cached hash, lands the held lists, applies a change given as a callable and raises the revision.
 * Checked lists may be queued instead, and reads land that queue before they take the shared lock.
 * The hash is computed on demand and kept until the next write or deferral clears it.
 */
#include "kestrel/kestrel-implementations/support/root_control_nest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"

namespace kestrel {

// The argument has to be a string literal: it is joined to the prefix by adjacent-literal
// concatenation, which yields one constant string for the error's function name.
#define KESTREL_ROOT_NEST_FN(name) \
    "kestrel_implementations::support::root_control_nest::RootControlNest::" name

RootControlNest::RootControlNest(ControlRootId root_id, ControlNest nest)
    : root_id_(root_id), nest_(std::move(nest)) {}

// Both locks are held while the change runs, and neither is recursive, so a change must work on
// the nest it is given and never call back into this object. Its result is stored before being
// returned, so it cannot return void. The revision rises even when the result is an error.
template <class Change>
auto RootControlNest::write(Change&& change) {
    // Taken before the nest's lock and kept to the end: a concurrent hash() then waits for the
    // change instead of caching a value from the tree before it.
    std::lock_guard hash_guard(hash_lock_);
    cached_hash_.reset();
    std::unique_lock nest_guard(nest_lock_);
    // Held lists arrived earlier than this change, so they go in first; landing them afterwards
    // would overwrite it.
    land_deferred_locked();
    auto result = std::forward<Change>(change)(nest_);
    revision_.fetch_add(1);
    return result;
}

KestrelResult<void> RootControlNest::check_root(const ControlAddress& address, const char* function) const {
    if (address.root == root_id_) return {};
    return std::unexpected(
        make_error(ErrorType::InvalidControlAddress,
                   fmt::format("control address {} is rooted at another node", address.display()), function));
}

// ------------------------------------------------------------------ reads

std::optional<ControlSet> RootControlNest::query_control_set(const ControlAddress& address) const {
    if (address.root != root_id_) return std::nullopt;
    // Comes before the shared lock because landing takes the same lock exclusively; a thread
    // already holding it shared would block on itself.
    land_deferred();
    std::shared_lock guard(nest_lock_);
    const ControlSet* set = nest_.query_set_at(address);
    // The set is copied while the lock is held, since the pointer leads into the tree and a later
    // write may change or remove what it points at.
    return set ? std::optional<ControlSet>(*set) : std::nullopt;
}

std::optional<EvaluatedValue> RootControlNest::query_control_value_at(const ControlAddress& address,
                                                                      const Timestamp& t) const {
    if (address.root != root_id_) return std::nullopt;
    land_deferred();
    std::shared_lock guard(nest_lock_);
    return nest_.query_value_at(address, t);
}

std::optional<std::vector<EvaluatedValue>> RootControlNest::query_control_over_range(
    const ControlAddress& address, const Timestamp& start, const Timestamp& step, std::uint64_t count) const {
    if (address.root != root_id_) return std::nullopt;
    land_deferred();
    std::shared_lock guard(nest_lock_);
    const ControlSet* set = nest_.query_set_at(address);
    if (set == nullptr) return std::nullopt;
    return set->fill_over_range(start, step, count);
}

ControlNest RootControlNest::snapshot() const {
    land_deferred();
    std::shared_lock guard(nest_lock_);
    return nest_;
}

// ------------------------------------------------------------------ writes

KestrelResult<void> RootControlNest::set_control_set(const ControlAddress& address, ControlSet set) {
    if (auto root = check_root(address, KESTREL_ROOT_NEST_FN("set_control_set")); !root) return root;
    return write([&](ControlNest& nest) { return nest.set_at(address, std::move(set)); });
}

KestrelResult<void> RootControlNest::set_control_value(const ControlAddress& address, ControlPoint point) {
    if (auto root = check_root(address, KESTREL_ROOT_NEST_FN("set_control_value")); !root) return root;
    return write([&](ControlNest& nest) { return nest.set_point_at(address, std::move(point)); });
}

KestrelResult<void> RootControlNest::remove_control(const ControlAddress& address) {
    if (auto root = check_root(address, KESTREL_ROOT_NEST_FN("remove_control")); !root) return root;
    return write([&](ControlNest& nest) -> KestrelResult<void> {
        // Removing a control that is not there still succeeds and still raises the revision.
        nest.remove_set_at(address);
        return {};
    });
}

KestrelResult<void> RootControlNest::clear_to_default(const ControlAddress& address) {
    if (auto root = check_root(address, KESTREL_ROOT_NEST_FN("clear_to_default")); !root) return root;
    // The default is found by the control's uuid alone, its index playing no part. The lookup
    // precedes the write, so a control without a default leaves tree, hash and revision as they
    // were.
    std::optional<ControlValue> fallback = query_control_default(address.control.uuid);
    if (!fallback) {
        return std::unexpected(make_error(
            ErrorType::InvalidControlValue,
            fmt::format("control at {} has no registered schema default to reset to", address.display()),
            KESTREL_ROOT_NEST_FN("clear_to_default")));
    }
    return write([&](ControlNest& nest) { return nest.set_constant_at(address, std::move(*fallback)); });
}

KestrelResult<void> RootControlNest::edit_control_set(const ControlAddress& address,
                                                      const std::function<void(ControlSet&)>& editor) {
    if (auto root = check_root(address, KESTREL_ROOT_NEST_FN("edit_control_set")); !root) return root;
    return write([&](ControlNest& nest) -> KestrelResult<void> {
        // Copied before get_or_create_set_at, which may add a set: no backup afterwards means the
        // control did not exist before this call.
        std::optional<ControlSet> backup;
        if (const ControlSet* existing = nest.query_set_at(address)) backup = *existing;
        auto target = nest.get_or_create_set_at(address);
        if (!target) return std::unexpected(std::move(target.error()));
        ControlSet& set = **target;
        editor(set);
        // Tested before the first point is read, as an empty set has none. An edit that leaves no
        // points removes the control and counts as success.
        if (set.empty()) {
            nest.remove_set_at(address);
            return {};
        }
        const ControlValue& first = set.points().begin()->second;
        if (address.control.is_value_compatible(first)) return {};
        // The text is made before the roll-back, because `first` refers into the set that the
        // roll-back removes or overwrites.
        std::string offending = first.debug();
        // A control this call created is taken out again; one that existed gets its former set
        // back. The revision still moves, as write() raises it whatever the result.
        if (!backup) {
            nest.remove_set_at(address);
        } else {
            ControlSet* present = nest.query_set_at_mut(address);
            if (present == nullptr) velmora::invariant_broken("control present after edit");
            *present = std::move(*backup);
        }
        return std::unexpected(make_error(
            ErrorType::InvalidControlValue,
            fmt::format("control value {} written to {} is variant-incompatible with its schema default",
                        offending, address.display()),
            KESTREL_ROOT_NEST_FN("edit_control_set")));
    });
}

KestrelResult<std::uint64_t> RootControlNest::remove_control_points_in_range(const ControlAddress& address,
                                                                             const TimeRange& range) {
    if (auto root = check_root(address, KESTREL_ROOT_NEST_FN("remove_control_points_in_range")); !root) {
        return std::unexpected(std::move(root.error()));
    }
    return write([&](ControlNest& nest) -> KestrelResult<std::uint64_t> {
        ControlSet* set = nest.query_set_at_mut(address);
        // Unlike remove_control, a missing control is an error here, so a returned count always
        // refers to a set that was present.
        if (set == nullptr) {
            return std::unexpected(make_error(ErrorType::InvalidControlAddress,
                                              fmt::format("no control set at address {}", address.display()),
                                              KESTREL_ROOT_NEST_FN("remove_control_points_in_range")));
        }
        std::uint64_t removed = set->remove_range(range);
        // A set emptied by the removal goes too, so a later query finds no control rather than one
        // without points.
        if (set->empty()) nest.remove_set_at(address);
        return removed;
    });
}

void RootControlNest::with_write(const std::function<void(ControlNest&)>& writer) {
    write([&](ControlNest& nest) {
        writer(nest);
        // A placeholder: write() stores what the change returns, which a void callable would not
        // allow.
        return 0;
    });
}

KestrelResult<void> RootControlNest::build_control_tree(
    const std::function<void(ControlTreeWriter&)>& builder) {
    with_write([&](ControlNest& nest) {
        // The writer refers to the live nest, and it is valid only during this call. What the
        // builder changes is in place at once, with no roll-back.
        ControlTreeWriter tree{nest, {}, root_id_};
        builder(tree);
    });
    return {};
}

// ------------------------------------------------------------------ deferred lists

namespace {

// Held lists beyond this are landed at once rather than held further.
constexpr std::size_t kMaxDeferredLists = 4096;

}  // namespace

KestrelResult<void> RootControlNest::defer_control_sets(
    std::uint64_t key, const std::shared_ptr<const CheckedControlSets>& sets) {
    const bool holdable =
        sets->valid() && std::ranges::all_of(sets->sets(), [this](const ResolvedControl& control) {
            return control.address.root == root_id_;
        });
    // Sets are written one at a time, and the first failure ends the loop with the earlier ones
    // left in place. Each write lands the held lists first, so arrival order is kept.
    if (!holdable) {
        for (const ResolvedControl& control : sets->sets())
            if (auto written = set_control_set(control.address, control.set); !written) return written;
        return {};
    }
    // The steps of write() are repeated here without its landing, which would empty the queue this
    // call adds to.
    std::lock_guard hash_guard(hash_lock_);
    cached_hash_.reset();
    std::unique_lock nest_guard(nest_lock_);
    // A held list of the key with the same addresses is overwritten whole by this one, which lands
    // after it and after everything held between them, so it is dropped. There is at most one.
    for (auto held = deferred_.rbegin(); held != deferred_.rend(); ++held) {
        // A match needs both the key and the same addresses: under the same key, a list with other
        // addresses does not cover the older one, so both stay.
        if (held->key != key || !held->sets || !held->sets->same_addresses(*sets)) continue;
        held->sets = nullptr;
        --live_deferred_;
        break;
    }
    // Replaced entries stay as empty slots until they outnumber the live ones by more than 16. One
    // list sent repeatedly leaves 17 slots after 17 calls; the eighteenth empties the last live
    // one, finds 17 > 2 * 0 + 16 and sweeps them all before adding its own.
    if (deferred_.size() > 2 * live_deferred_ + 16)
        std::erase_if(deferred_, [](const Deferred& held) { return !held.sets; });
    deferred_.push_back(Deferred{key, sets});
    ++live_deferred_;
    holds_deferred_.store(true, std::memory_order_release);
    // The 4097th live list triggers this. The nest's lock is already held, hence the variant that
    // takes none.
    if (live_deferred_ > kMaxDeferredLists) land_deferred_locked();
    revision_.fetch_add(1);
    return {};
}

void RootControlNest::land_deferred() const {
    // Lets reads skip the exclusive lock when nothing is held. Two readers may both see the flag
    // set; the second then finds the queue empty and returns.
    if (!holds_deferred_.load(std::memory_order_acquire)) return;
    std::unique_lock guard(nest_lock_);
    land_deferred_locked();
}

// Leaves the cached hash and the revision alone, as both were dealt with when the lists were
// deferred. The queue, its live count and the flag are reset together and must stay in step.
void RootControlNest::land_deferred_locked() const {
    if (deferred_.empty()) return;
    for (const Deferred& held : deferred_) {
        if (!held.sets) continue;
        // Only lists found valid and on this root are queued, so a set refused here is a broken
        // invariant rather than an error to return.
        for (const ResolvedControl& control : held.sets->sets())
            if (auto written = nest_.set_at(control.address, control.set); !written)
                velmora::invariant_broken(fmt::format("a checked control set did not land at {}: {}",
                                                      control.address.display(), written.error().message()));
    }
    deferred_.clear();
    live_deferred_ = 0;
    holds_deferred_.store(false, std::memory_order_release);
}

// ------------------------------------------------------------------ hash

void hash_control_nest(const ControlNest& nest, KEHasher& hasher) {
    // Counts come before contents and a tag before each kind, 0 for a nest and 1 for a set, so
    // different shapes do not run together. A nest with one control of two points gives 1, uuid,
    // index, 1, timebase, 2, then tick and value twice. Changing the order or a width changes the
    // resulting hashes.
    hasher.write_u64(nest.children().size());
    for (const auto& [slot, child] : nest.children()) {
        hasher.write(slot.uuid.data(), slot.uuid.size());
        hasher.write_u32(slot.index);
        if (const ControlNest* inner = child.nest()) {
            hasher.write_u64(0);
            hash_control_nest(*inner, hasher);
        } else if (const ControlSet* set = child.set()) {
            hasher.write_u64(1);
            set->timebase().hash(hasher);
            hasher.write_u64(set->points().size());
            for (const auto& [tick, value] : set->points()) {
                hasher.write_i64(tick);
                value.hash(hasher);
            }
        }
    }
}

KestrelResult<void> RootControlNest::hash(KEHasher& hasher) const {
    Hash128 value;
    {
        // Held from landing to caching: writes and deferrals need this mutex first, so neither can
        // slip in between and leave a stale value behind.
        std::lock_guard hash_guard(hash_lock_);
        if (!cached_hash_) {
            land_deferred();
            std::shared_lock nest_guard(nest_lock_);
            // A separate hasher with a fixed seed keeps the cached value independent of what the
            // caller's hasher has already taken in.
            KEHasher own = KEHasher::with_seed(kHashSeed);
            hash_control_nest(nest_, own);
            cached_hash_ = own.finish_u128();
        }
        value = *cached_hash_;
    }
    // The low 64 bits go in first, then the high ones, after the mutex has been released.
    hasher.write_u64(static_cast<std::uint64_t>(value));
    hasher.write_u64(static_cast<std::uint64_t>(value >> 64));
    return {};
}

}  // namespace kestrel
