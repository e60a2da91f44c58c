// The process-wide pool of one plug-in format: idle instances kept per identity (last in, first
// out) so that a rebuilt graph picks up warm instances instead of loading plug-ins anew.
//
//   checkout(identity, frames, state, rate)
//     pops the identity's most recent idle instance, or creates one (one creation at a time per
//     format, process-wide). A popped instance is always re-activated at the requested frames and
//     rate. The state text is then restored. A checkout with an empty state text only receives an
//     instance on which no saved state was ever restored, else a fresh one.
//     Errors: the format's creation error; "activate failed: {}"; the state restore's error. An
//     instance whose activation or restore failed is destroyed, never pooled again.
//   checkin(identity, instance)   keeps the instance for later checkouts; cannot fail.
//
// Threads: any thread. The idle stacks are locked only to pop or push; re-activation and state
// restore run without a pool lock. Idle instances stay until the process ends (no eviction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "kestrel/kestrel-implementations/support/plugin_host/hosted_plugin.hpp"

namespace kestrel {

template <class P>
class PluginPool {
public:
    using Identity = typename P::Identity;
    using Instance = hosted_plugin::Instance<P>;
    using Checkout = std::expected<Instance, std::string>;

    // The format's pool: made on first use and never destroyed, so that a loader thread still
    // running at exit finds it.
    static PluginPool& process_wide() {
        static PluginPool* const pool = new PluginPool();
        return *pool;
    }

    Checkout checkout(const Identity& identity, std::uint32_t max_block_frames, std::string_view state,
                      double sample_rate) {
        std::optional<Instance> popped = pop(identity, state.empty());
        Instance instance;
        if (!popped) {
            std::lock_guard create(create_lock_);
            auto created = P::create(identity, max_block_frames, sample_rate);
            if (!created) return std::unexpected(std::move(created.error()));
            instance.plugin = std::move(*created);
        } else {
            instance = std::move(*popped);
            P& plugin = *instance.plugin;
            if (plugin.is_active()) plugin.deactivate();
            if (auto activated = plugin.activate(max_block_frames, sample_rate); !activated)
                return std::unexpected(fmt::format("activate failed: {}", activated.error()));
        }
        if (!state.empty()) instance.restored_saved_state = true;
        if (auto restored = instance.plugin->apply_state(state); !restored)
            return std::unexpected(std::move(restored.error()));
        return instance;
    }

    void checkin(const Identity& identity, Instance instance) {
        if (!instance.plugin) return;
        std::lock_guard lock(instances_mutex_);
        instances_[identity].push_back(std::move(instance));
    }

    // How many idle instances the pool keeps for the identity.
    std::size_t idle_count(const Identity& identity) const {
        std::lock_guard lock(instances_mutex_);
        auto found = instances_.find(identity);
        return found == instances_.end() ? 0 : found->second.size();
    }

private:
    std::optional<Instance> pop(const Identity& identity, bool without_saved_state) {
        std::lock_guard lock(instances_mutex_);
        auto found = instances_.find(identity);
        if (found == instances_.end()) return std::nullopt;
        std::vector<Instance>& stack = found->second;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (without_saved_state && it->restored_saved_state) continue;
            Instance taken = std::move(*it);
            stack.erase(std::next(it).base());
            return taken;
        }
        return std::nullopt;
    }

    mutable std::mutex instances_mutex_;
    std::unordered_map<Identity, std::vector<Instance>> instances_;
    std::mutex create_lock_;  // held across P::create
};

}  // namespace kestrel
