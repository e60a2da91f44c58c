#include "kestrel/kestrel-object-system/cast_registry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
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
    // Moves on with every registration: what a thread remembers of an older one is looked up again.
    std::atomic<std::uint64_t> generation{0};
};

// The few casts a thread asked for last. The request path asks for the same handful on every pass,
// and a registry lookup hashes both type names under the shared lock. A cast is remembered under
// the addresses of its two type names, matched by address alone: two names at one address are one
// type, while comparing type_index values compares the names' text wherever the types differ. A
// type whose name is met at another address (another copy of its type_info) is looked up again.
struct RememberedCast {
    const char* concrete = nullptr;
    const char* target = nullptr;
    SharedCaster caster = nullptr;
};
constexpr std::size_t kRememberedCasts = 16;

CastRegistry& cast_registry() {
    static CastRegistry* instance = new CastRegistry();  // never torn down
    return *instance;
}

}  // namespace

void register_cast_entry(std::type_index concrete, std::type_index target, SharedCaster caster) {
    CastRegistry& r = cast_registry();
    std::unique_lock lock(r.mutex);
    r.entries.insert_or_assign(std::make_pair(concrete, target), caster);
    r.generation.fetch_add(1, std::memory_order_release);
}

SharedCaster find_cast(std::type_index concrete, std::type_index target) {
    CastRegistry& r = cast_registry();
    // Plain storage with nothing to tear down, so a lookup late in a thread's exit is still sound.
    thread_local std::array<RememberedCast, kRememberedCasts> remembered{};
    thread_local std::size_t remembered_count = 0;
    thread_local std::uint64_t remembered_generation = 0;
    thread_local std::size_t next_replaced = 0;
    const std::uint64_t generation = r.generation.load(std::memory_order_acquire);
    if (generation != remembered_generation) {
        remembered_count = 0;
        remembered_generation = generation;
        next_replaced = 0;
    }
    const char* const concrete_name = concrete.name();
    const char* const target_name = target.name();
    for (std::size_t i = 0; i < remembered_count; ++i) {
        const RememberedCast& cast = remembered[i];
        if (cast.concrete == concrete_name && cast.target == target_name) return cast.caster;
    }
    SharedCaster caster = nullptr;
    {
        std::shared_lock lock(r.mutex);
        auto it = r.entries.find(std::make_pair(concrete, target));
        if (it != r.entries.end()) caster = it->second;
    }
    remembered[next_replaced] = RememberedCast{concrete_name, target_name, caster};
    remembered_count = std::max(remembered_count, next_replaced + 1);
    next_replaced = (next_replaced + 1) % kRememberedCasts;
    return caster;
}

}  // namespace kestrel
