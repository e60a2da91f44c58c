/*
 * Keeps control declarations in process-wide maps and answers lookups from token to UUID and back.
 * Registration of an identity checks both directions before it writes either, so the two lookups
 * agree. Structure, defaults and keyframe flags sit in separate stores keyed by UUID, and
 * registering them does not require the identity to exist first. The display and default methods
 * go through the query functions, which lock a store themselves; std::mutex is not recursive, so
 * code holding a store's lock must not call them for that same store.
 */
#include "kestrel/kestrel-core/control_ids.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/core_support.hpp"

namespace kestrel {

namespace {

struct IdentityEntry {
    // A view, not a copy: the text passed at registration must stay alive as long as the store, so
    // until the process ends. String literals satisfy this.
    std::string_view token;
    Uuid root;
    IdKind kind;
};

struct IdentityStore {
    std::mutex mutex;
    std::unordered_map<Uuid, IdentityEntry, UuidHash> by_uuid;
    // Tokens are unique per root, not overall: "params" can exist under both audio_unit and vst3
    // with a different UUID in each. A root's own token is kept in root_tokens instead.
    std::unordered_map<Uuid, std::unordered_map<std::string_view, std::pair<Uuid, IdKind>>, UuidHash> by_root;
    std::unordered_map<std::string_view, Uuid> root_tokens;
};

struct StructureStore {
    std::mutex mutex;
    std::unordered_map<Uuid, ControlStructureMap, UuidHash> roots;
};

template <class V>
struct UuidStore {
    std::mutex mutex;
    std::unordered_map<Uuid, V, UuidHash> values;
};

// Created at first use, never torn down.
IdentityStore& identities() {
    // Initialisation of a function-local static is thread-safe, so concurrent first calls get the
    // same store. As the object is not destroyed at exit, destructors of other statics can still
    // query it.
    static auto* store = new IdentityStore;
    return *store;
}
StructureStore& structures() {
    static auto* store = new StructureStore;
    return *store;
}
UuidStore<ControlValue>& defaults() {
    static auto* store = new UuidStore<ControlValue>;
    return *store;
}
UuidStore<bool>& keyframeable() {
    static auto* store = new UuidStore<bool>;
    return *store;
}

std::string uuid_text(const Uuid& u) { return uuid_to_string(u); }

}  // namespace

std::string_view debug(IdKind kind) noexcept { return kind == IdKind::Indexed ? "Indexed" : "Single"; }

std::string ControlRootId::display() const {
    if (auto token = query_control_token(uuid)) return std::string(token->first);
    return uuid_text(uuid);
}

std::string ControlSlotId::display() const {
    auto token = query_control_token(uuid);
    // The kind is unknown without a registration, so the index is printed even when it is 0.
    if (!token) return fmt::format("{}[{}]", uuid_text(uuid), index);
    if (token->second == IdKind::Single) return std::string(token->first);
    return fmt::format("{}[{}]", token->first, index);
}

std::string ControlNestId::debug() const {
    return fmt::format("ControlNestId {{ uuid: {}, index: {} }}", uuid_text(uuid), index);
}

bool ControlId::is_keyframeable() const {
    auto& store = keyframeable();
    std::lock_guard lock(store.mutex);
    auto found = store.values.find(uuid);
    return found == store.values.end() || found->second;
}

std::optional<ControlValue> ControlId::query_default_value() const { return query_control_default(uuid); }

ControlValue ControlId::get_default_value() const {
    auto value = query_control_default(uuid);
    if (!value) {
        // display() locks the identity store, which is a different mutex from the defaults one.
        // The call must not return, because the optional is dereferenced right after this check.
        velmora::invariant_broken(fmt::format("control id {} has no registered default value", display()));
    }
    return *value;
}

bool ControlId::is_value_compatible(const ControlValue& value) const {
    auto d = query_control_default(uuid);
    return !d || d->variant() == value.variant();
}

// ------------------------------------------------------------------ registration

void register_control_root(const Uuid& root, std::string_view token) {
    auto& store = identities();
    std::lock_guard lock(store.mutex);
    if (auto found = store.by_uuid.find(root); found != store.by_uuid.end()) {
        // Repeating the same declaration is accepted, so start-up code may register a root more
        // than once.
        if (found->second.token == token) return;
        velmora::invariant_broken(
            fmt::format("Duplicate control UUID {}: declared by both token '{}' and '{}'", uuid_text(root),
                        found->second.token, token));
    }
    // A fresh UUID is not enough: two roots sharing a token would make the first segment of a text
    // address ambiguous.
    if (auto found = store.root_tokens.find(token); found != store.root_tokens.end()) {
        velmora::invariant_broken(
            fmt::format("Duplicate control root token '{}': declared by both UUID {} and {}", token,
                        uuid_text(found->second), uuid_text(root)));
    }
    // Both maps are written only after both checks have passed and under one lock, so a reader
    // cannot see one without the other.
    store.by_uuid.emplace(root, IdentityEntry{token, root, IdKind::Single});
    store.root_tokens.emplace(token, root);
}

// Adds one nest or control under a root. A known UUID must come back with the same token, root and
// kind, and then nothing changes; a new UUID must bring a token not yet used under that root. The
// root itself need not be registered beforehand.
void register_control_id(const Uuid& root, const Uuid& id, std::string_view token, IdKind kind) {
    auto& store = identities();
    std::lock_guard lock(store.mutex);
    if (auto found = store.by_uuid.find(id); found != store.by_uuid.end()) {
        const IdentityEntry& e = found->second;
        if (e.token != token) {
            velmora::invariant_broken(
                fmt::format("Duplicate control UUID {}: declared by both token '{}' and '{}'", uuid_text(id),
                            e.token, token));
        }
        if (e.root != root) {
            velmora::invariant_broken(
                fmt::format("Duplicate control UUID {}: declared under both root {} and {}", uuid_text(id),
                            uuid_text(e.root), uuid_text(root)));
        }
        if (e.kind != kind) {
            velmora::invariant_broken(fmt::format("control id '{}' ({}) re-declared as {}, was {}", token,
                                                  uuid_text(id), debug(kind), debug(e.kind)));
        }
        return;
    }
    // Reached only for a new UUID, so an accepted repeat is not mistaken for a token clash with
    // itself. The subscript makes the root's token map on its first child.
    auto& tokens = store.by_root[root];
    if (auto taken = tokens.find(token); taken != tokens.end()) {
        velmora::invariant_broken(
            fmt::format("Duplicate control token '{}' under root {}: declared by both UUID {} and {}", token,
                        uuid_text(root), uuid_text(taken->second.first), uuid_text(id)));
    }
    store.by_uuid.emplace(id, IdentityEntry{token, root, kind});
    tokens.emplace(token, std::pair{id, kind});
}

// Merges into what the node already declares, so one node's children may arrive over several
// calls.
void register_control_structure(const Uuid& root, const Uuid& node,
                                const std::vector<ControlChildDeclaration>& children) {
    auto& store = structures();
    std::lock_guard lock(store.mutex);
    // The subscripts create the root and node entries even when the child list is empty. From then
    // on the structure checks apply to this root instead of accepting everything.
    ControlNodeDeclaration& declaration = store.roots[root][node];
    for (const ControlChildDeclaration& child : children) {
        auto& list = child.is_nest ? declaration.nests : declaration.controls;
        // The linear search keeps each UUID once per list and preserves first-declaration order;
        // the indexed flag, in contrast, follows the latest declaration.
        if (std::find(list.begin(), list.end(), child.uuid) == list.end()) list.push_back(child.uuid);
        declaration.indexed.insert_or_assign(child.uuid, child.indexed);
    }
}

void register_control_default(const Uuid& control, ControlValue value) {
    auto& store = defaults();
    std::lock_guard lock(store.mutex);
    // A later default replaces an earlier one; unlike identities, a second registration is not a
    // conflict.
    store.values.insert_or_assign(control, std::move(value));
}

void register_control_keyframeable(const Uuid& control, bool flag) {
    auto& store = keyframeable();
    std::lock_guard lock(store.mutex);
    store.values.insert_or_assign(control, flag);
}

// ------------------------------------------------------------------ queries

std::optional<Uuid> query_root_uuid(std::string_view token) {
    auto& store = identities();
    std::lock_guard lock(store.mutex);
    auto found = store.root_tokens.find(token);
    if (found == store.root_tokens.end()) return std::nullopt;
    return found->second;
}

// Finds nests and controls only. Passing the root's own token gives nothing unless a child was
// registered with the same text.
std::optional<std::pair<Uuid, IdKind>> query_control_uuid(const Uuid& root, std::string_view token) {
    auto& store = identities();
    std::lock_guard lock(store.mutex);
    auto tokens = store.by_root.find(root);
    if (tokens == store.by_root.end()) return std::nullopt;
    auto found = tokens->second.find(token);
    if (found == tokens->second.end()) return std::nullopt;
    return found->second;
}

std::optional<std::pair<std::string_view, IdKind>> query_control_token(const Uuid& id) {
    auto& store = identities();
    std::lock_guard lock(store.mutex);
    auto found = store.by_uuid.find(id);
    if (found == store.by_uuid.end()) return std::nullopt;
    // The pair is copied out under the lock, while its view still points at the text given at
    // registration.
    return std::pair{found->second.token, found->second.kind};
}

std::optional<ControlValue> query_control_default(const Uuid& control) {
    auto& store = defaults();
    std::lock_guard lock(store.mutex);
    auto found = store.values.find(control);
    if (found == store.values.end()) return std::nullopt;
    // Returns a copy, so the caller holds no reference into the store once the lock is released.
    return found->second;
}

// Takes no lock, so a caller passing a map from the structure store must hold that store's mutex
// for the whole walk. For the path output, position it looks for output among the start node's
// nests, then for position among output's nests. An empty path returns the start without any
// lookup, and the last hop needs no declaration of its own.
std::optional<Uuid> walk_declared_nests(const ControlStructureMap& structure, const Uuid& start,
                                        const std::vector<Uuid>& path) {
    Uuid current = start;
    for (const Uuid& hop : path) {
        auto declaration = structure.find(current);
        if (declaration == structure.end()) return std::nullopt;
        const auto& nests = declaration->second.nests;
        if (std::find(nests.begin(), nests.end(), hop) == nests.end()) return std::nullopt;
        current = hop;
    }
    return current;
}

bool is_nest_path_structure_valid(const Uuid& root, const std::vector<Uuid>& path) {
    auto& store = structures();
    std::lock_guard lock(store.mutex);
    auto found = store.roots.find(root);
    if (found == store.roots.end()) return true;
    return walk_declared_nests(found->second, root, path).has_value();
}

bool is_address_structure_valid(const Uuid& root, const std::vector<Uuid>& path, const Uuid& control) {
    auto& store = structures();
    std::lock_guard lock(store.mutex);
    auto found = store.roots.find(root);
    if (found == store.roots.end()) return true;
    auto reached = walk_declared_nests(found->second, root, path);
    if (!reached) return false;
    auto declaration = found->second.find(*reached);
    // A node can be reached as a declared child without declaring anything itself; it then has no
    // controls, so the address is refused.
    if (declaration == found->second.end()) return false;
    const auto& controls = declaration->second.controls;
    return std::find(controls.begin(), controls.end(), control) != controls.end();
}

}  // namespace kestrel
