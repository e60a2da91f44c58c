// The body of a controllable node's control interface: the node's whole control tree under its
// control root, with the locking, root checks, validation, roll-back and content hashing every
// controllable node needs. Lock order: the cached-hash mutex, then the nest's lock.
//
// Deferred lists (checked sets on this root) are held, not written: the revision moves and the
// cached hash is cleared at once, and every read or write lands what is held first, in order, so
// no caller sees the tree without them.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {

// What build_control_tree hands the caller's builder: the nest, an empty nest path and the root.
struct ControlTreeWriter {
    ControlNest& nest;
    std::vector<ControlNestId> path;
    ControlRootId root;
};

class RootControlNest {
public:
    // The seed of the nest's content hash: "Control" and a zero byte, read big-endian.
    static constexpr std::uint64_t kHashSeed = 0x436F6E74726F6C00ull;

    explicit RootControlNest(ControlRootId root_id, ControlNest nest = {});

    const ControlRootId& get_root_control_id() const noexcept { return root_id_; }
    std::uint64_t revision() const noexcept { return revision_.load(); }

    // Reads: an address of another root finds nothing.
    std::optional<ControlSet> query_control_set(const ControlAddress& address) const;
    std::optional<EvaluatedValue> query_control_value_at(const ControlAddress& address,
                                                         const Timestamp& t) const;
    std::optional<std::vector<EvaluatedValue>> query_control_over_range(const ControlAddress& address,
                                                                        const Timestamp& start,
                                                                        const Timestamp& step,
                                                                        std::uint64_t count) const;
    ControlNest snapshot() const;
    template <class Reader>
    auto with_read(Reader&& reader) const {
        land_deferred();
        std::shared_lock guard(nest_lock_);
        return std::forward<Reader>(reader)(static_cast<const ControlNest&>(nest_));
    }

    // Writes: each checks the root first, then clears the cached hash and raises the revision.
    KestrelResult<void> set_control_set(const ControlAddress& address, ControlSet set);
    KestrelResult<void> set_control_value(const ControlAddress& address, ControlPoint point);
    KestrelResult<void> remove_control(const ControlAddress& address);
    KestrelResult<void> clear_to_default(const ControlAddress& address);
    KestrelResult<void> edit_control_set(const ControlAddress& address,
                                         const std::function<void(ControlSet&)>& editor);
    KestrelResult<std::uint64_t> remove_control_points_in_range(const ControlAddress& address,
                                                                const TimeRange& range);
    void with_write(const std::function<void(ControlNest&)>& writer);
    KestrelResult<void> build_control_tree(const std::function<void(ControlTreeWriter&)>& builder);
    // Holds a valid list on this root (see above); any other is written at once, as
    // set_control_set would. `sets` is never null.
    KestrelResult<void> defer_control_sets(std::uint64_t key,
                                           const std::shared_ptr<const CheckedControlSets>& sets);

    // Feeds the nest's 128-bit content hash (computed once per change) into the hasher.
    KestrelResult<void> hash(KEHasher& hasher) const;

private:
    struct Deferred {
        std::uint64_t key = 0;
        std::shared_ptr<const CheckedControlSets> sets;  // none once a later list replaced it
    };

    KestrelResult<void> check_root(const ControlAddress& address, const char* function) const;
    template <class Change>
    auto write(Change&& change);
    // Land what is held: the first takes the nest's write lock, the second runs under it.
    void land_deferred() const;
    void land_deferred_locked() const;

    ControlRootId root_id_;
    mutable std::shared_mutex nest_lock_;
    // Landing deferred lists is part of reading, so readers may write the tree.
    mutable ControlNest nest_;
    mutable std::vector<Deferred> deferred_;
    mutable std::size_t live_deferred_ = 0;
    mutable std::atomic<bool> holds_deferred_{false};
    mutable std::mutex hash_lock_;
    mutable std::optional<Hash128> cached_hash_;
    std::atomic<std::uint64_t> revision_{0};
};

// The content stream of a nest: entry count, then per entry its identifier, index, kind and content.
void hash_control_nest(const ControlNest& nest, KEHasher& hasher);

}  // namespace kestrel
