#include "kestrel/kestrel-object-system/cast_registry.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace kestrel {

namespace {

struct KeyHash {
    std::size_t operator()(const std::pair<std::type_index, std::type_index>& key) const noexcept {
        return key.first.hash_code() ^ (key.second.hash_code() * 0x9E3779B97F4A7C15ull);
    }
};

struct CastRegistry {
    // Registration normally ends before the first lookup; the lock keeps late registrations (tests,
    // plug-in style extensions) safe without costing readers more than a shared lock.
    std::shared_mutex mutex;
    std::unordered_map<std::pair<std::type_index, std::type_index>, SharedCaster, KeyHash>
        entries;  // guarded by mutex
};

CastRegistry& cast_registry() {
    static CastRegistry* instance = new CastRegistry();  // never torn down
    return *instance;
}

}  // namespace

void register_cast_entry(std::type_index concrete, std::type_index target, SharedCaster caster) {
    CastRegistry& r = cast_registry();
    std::unique_lock lock(r.mutex);
    r.entries.insert_or_assign(std::make_pair(concrete, target), caster);
}

SharedCaster find_cast(std::type_index concrete, std::type_index target) {
    CastRegistry& r = cast_registry();
    std::shared_lock lock(r.mutex);
    auto it = r.entries.find(std::make_pair(concrete, target));
    return it == r.entries.end() ? nullptr : it->second;
}

}  // namespace kestrel
