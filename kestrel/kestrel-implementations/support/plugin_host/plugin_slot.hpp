// A node's plug-in slot: turns the node's plug-in controls (which plug-in, its saved state,
// parameter overrides) into one live, activated instance from the format's pool and keeps it in
// step with them; and RenderContinuity, with which an effect host restarts its plug-in when
// playback jumps.
//
// States (derived from the fields):
//   Unconfigured  no identity; ensure only reads the controls.
//   Loading       identity, no instance, no error, a load running on a loader thread.
//   Held          an instance is held; ensure keeps it active at the requested rate. A failed
//                 state restore keeps it held with last_error set.
//   Failed        no instance, last_error set; no new attempt until the controls name another
//                 plug-in (a changed state or override text alone does not retry).
//
// ensure(owner, frames, rate) answers true when, in this call, the configured identity changed,
// an instance was checked out, or the held instance was (re)activated: the node then resets its
// timing state. fail(message) logs "{label}: {message} — {fallback}" and destroys the held
// instance (a broken instance is never pooled again). A slot let go of returns its instance to
// the pool; a load still running delivers its instance to the pool.
//
// Threads: the slot has no lock of its own; the owning node calls it under its hosted-state
// mutex. Loader threads ("{label} loader", detached) touch only the pool and their channel, and
// the slot only polls the channel, so the pulling thread never waits for a plug-in to load.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "kestrel/kestrel-implementations/support/plugin_host/hosted_plugin.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/plugin_pool.hpp"

namespace kestrel {

// The maximum block frames every owning node passes to ensure.
inline constexpr std::uint32_t kPluginMaxBlockFrames = 8192;

namespace detail {
// Logs "{label}: {message} — {tail}" at warning level for the plug-in slots.
void warn_plugin_slot(std::string_view label, std::string_view message, std::string_view tail);
// Names the calling loader thread "{label} loader" (cut to what the system keeps).
void name_loader_thread(std::string_view label);
}  // namespace detail

template <hosted_plugin::HostedPlugin P>
class PluginSlot {
public:
    using Identity = typename P::Identity;
    using Instance = hosted_plugin::Instance<P>;

    struct Held {
        Identity identity;
        Instance instance;
    };

    // `label` and `fallback` name the owning node kind and what it does while the plug-in is
    // unusable; both must outlive the slot (static texts).
    PluginSlot(std::string_view label, std::string_view fallback, bool load_elsewhere)
        : label_(label), fallback_(fallback), load_elsewhere_(load_elsewhere) {}
    ~PluginSlot() {
        if (held_) P::pool().checkin(held_->identity, std::move(held_->instance));
    }
    PluginSlot(const PluginSlot&) = delete;
    PluginSlot& operator=(const PluginSlot&) = delete;

    bool ensure(PluginOwner<Identity>& owner, std::uint32_t max_block_frames, double sample_rate) {
        bool changed = false;
        if (dirty_) {
            dirty_ = false;
            PluginConfig<Identity> config = owner.read_plugin_config();
            const bool params_differ = config.params != params_;
            params_ = std::move(config.params);
            if (config.identity != identity_) {
                if (held_) {
                    P::pool().checkin(held_->identity, std::move(held_->instance));
                    held_.reset();
                }
                last_error_.reset();
                identity_ = std::move(config.identity);
                state_ = std::move(config.state);
                changed = true;
            } else if (config.state != state_) {
                state_ = std::move(config.state);
                if (held_) {
                    restore_state(held_->instance);
                    held_->instance.plugin->apply_param_overrides(params_);
                }
            } else if (params_differ && held_) {
                held_->instance.plugin->apply_param_overrides(params_);
            }
        }

        if (!held_) {
            if (last_error_ || !identity_) return changed;
            const Identity requested = *identity_;
            changed |= load_elsewhere_ ? check_out_elsewhere(requested, max_block_frames, sample_rate)
                                       : check_out_here(requested, max_block_frames, sample_rate);
            if (!held_) return changed;
        }

        P& plugin = *held_->instance.plugin;
        if (!plugin.is_active() || plugin.activated_rate() != sample_rate) {
            if (plugin.is_active()) plugin.deactivate();
            if (auto activated = plugin.activate(max_block_frames, sample_rate); !activated) {
                fail(fmt::format("activate failed: {}", activated.error()));
                return changed;
            }
            return true;
        }
        return changed;
    }

    void fail(std::string message) {
        detail::warn_plugin_slot(label_, message, fallback_);
        held_.reset();
        last_error_ = std::move(message);
    }

    void mark_dirty() noexcept { dirty_ = true; }

    // The held instance, or null.
    P* plugin() const noexcept { return held_ ? held_->instance.plugin.get() : nullptr; }
    const std::optional<Held>& held() const noexcept { return held_; }
    const std::optional<Identity>& identity() const noexcept { return identity_; }
    const std::optional<std::string>& last_error() const noexcept { return last_error_; }
    const std::string& state() const noexcept { return state_; }
    const std::string& params() const noexcept { return params_; }
    bool loading() const noexcept { return pending_.has_value(); }
    bool dirty() const noexcept { return dirty_; }
    std::string_view label() const noexcept { return label_; }
    std::string_view fallback() const noexcept { return fallback_; }
    bool load_elsewhere() const noexcept { return load_elsewhere_; }

private:
    using Loaded = std::expected<Instance, std::string>;

    // What a loader thread sends. An instance nobody took out (the slot let go of the load)
    // returns to the pool when the outcome goes, on whichever thread lets go last.
    struct LoadOutcome {
        Identity identity;
        Loaded result;

        LoadOutcome(Identity id, Loaded loaded) : identity(std::move(id)), result(std::move(loaded)) {}
        LoadOutcome(LoadOutcome&&) noexcept = default;
        LoadOutcome& operator=(LoadOutcome&&) = delete;
        ~LoadOutcome() {
            if (result && result->plugin) P::pool().checkin(identity, std::move(*result));
        }
    };

    struct PendingLoad {
        std::future<LoadOutcome> receiver;
        Identity identity;
        std::string state;  // the state text the load restores
    };

    void restore_state(Instance& instance) {
        if (!state_.empty()) instance.restored_saved_state = true;
        if (auto restored = instance.plugin->apply_state(state_); !restored)
            last_error_ = std::move(restored.error());
        else
            last_error_.reset();
    }

    bool check_out_here(const Identity& identity, std::uint32_t max_block_frames, double sample_rate) {
        auto checked_out = P::pool().checkout(identity, max_block_frames, state_, sample_rate);
        if (!checked_out) {
            fail(std::move(checked_out.error()));
            return false;
        }
        checked_out->plugin->apply_param_overrides(params_);
        held_ = Held{identity, std::move(*checked_out)};
        return true;
    }

    bool check_out_elsewhere(const Identity& identity, std::uint32_t max_block_frames, double sample_rate) {
        if (pending_) {
            if (pending_->receiver.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
            PendingLoad load = std::move(*pending_);
            pending_.reset();
            Loaded loaded = std::unexpected(std::string("the loader thread ended without a result"));
            try {
                LoadOutcome outcome = load.receiver.get();
                loaded = std::move(outcome.result);
            } catch (const std::future_error&) {
                // The loader thread ended without sending: the error above stands.
            }
            if (!loaded) {
                if (load.identity == identity) {
                    fail(std::move(loaded.error()));
                    return false;
                }
                detail::warn_plugin_slot(label_, loaded.error(), "for a plugin the controls no longer name");
            } else if (load.identity == identity) {
                if (state_ != load.state) restore_state(*loaded);
                loaded->plugin->apply_param_overrides(params_);
                held_ = Held{identity, std::move(*loaded)};
                return true;
            } else {
                P::pool().checkin(load.identity, std::move(*loaded));
            }
        }
        return start_load(identity, max_block_frames, sample_rate);
    }

    bool start_load(const Identity& identity, std::uint32_t max_block_frames, double sample_rate) {
        std::promise<LoadOutcome> sender;
        std::future<LoadOutcome> receiver = sender.get_future();
        try {
            std::thread([sender = std::move(sender), identity, max_block_frames, state = state_, sample_rate,
                         label = label_]() mutable {
                detail::name_loader_thread(label);
                try {
                    sender.set_value(LoadOutcome(
                        identity, P::pool().checkout(identity, max_block_frames, state, sample_rate)));
                } catch (...) {
                    // The sender goes without a value: the slot reads the load as ended without
                    // a result.
                }
            }).detach();
        } catch (const std::system_error& error) {
            fail(fmt::format("could not start a loader thread: {}", error.code().message()));
            return false;
        }
        pending_ = PendingLoad{std::move(receiver), identity, state_};
        return false;
    }

    std::optional<PendingLoad> pending_;
    std::string state_;
    std::string params_;
    std::optional<Held> held_;
    std::optional<Identity> identity_;
    std::optional<std::string> last_error_;
    std::string_view label_;
    std::string_view fallback_;
    bool load_elsewhere_ = false;
    bool dirty_ = true;
};

// When playback jumps (a block starts elsewhere than where the last one ended), the effect host's
// plug-in restarts: deactivated, then activated again at its last rate. The caller sets
// `expected_next` to the block's end after each successful render and clears it when its slot's
// ensure answers true.
struct RenderContinuity {
    std::optional<std::int64_t> expected_next;

    // The instance's activation error when the restart fails.
    template <hosted_plugin::HostedPlugin P>
    std::expected<void, std::string> prepare_block(P& plugin, std::int64_t block_start,
                                                   std::uint32_t max_block_frames) const {
        if (!expected_next || *expected_next == block_start) return {};
        if (plugin.is_active()) plugin.deactivate();
        return plugin.activate(max_block_frames, plugin.activated_rate());
    }
};

}  // namespace kestrel
