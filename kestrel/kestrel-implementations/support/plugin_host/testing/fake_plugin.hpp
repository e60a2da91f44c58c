// A plug-in format for tests: instances that record every call made on them, and a script per
// identity that makes creation slow (held at a gate), failing or ending by an exception, makes
// activations or one state text fail, or gives the instances a single output.
//
// The script and the call record are process-wide; each test uses identities of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/plugin_pool.hpp"

namespace kestrel::testing {

struct FakeIdentity {
    std::string name;
    std::uint32_t variant = 0;

    friend bool operator==(const FakeIdentity&, const FakeIdentity&) = default;
};

}  // namespace kestrel::testing

template <>
struct std::hash<kestrel::testing::FakeIdentity> {
    std::size_t operator()(const kestrel::testing::FakeIdentity& identity) const noexcept {
        return std::hash<std::string>{}(identity.name) * 31u + identity.variant;
    }
};

namespace kestrel::testing {

// Holds creations until opened. `entered` counts the creations that reached it.
class FakeGate {
public:
    void open();
    void wait();
    std::size_t entered() const;
    // Blocks until `count` creations reached the gate.
    void await_entered(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
    std::size_t entered_ = 0;
};

struct FakeBehaviour {
    std::optional<std::string> create_error;
    bool create_throws = false;                 // creation ends by an exception
    std::optional<std::string> activate_error;  // every activate() fails (creation does not)
    std::string refused_state;                  // apply_state refuses this text (when not empty)
    std::uint32_t output_channels = 2;
    std::shared_ptr<FakeGate> gate;  // creation waits here

    static FakeBehaviour create_fails(std::string error);
    static FakeBehaviour create_throws_exception();
    static FakeBehaviour activation_fails(std::string error);
    static FakeBehaviour refuses_state(std::string state);
    static FakeBehaviour held_at(std::shared_ptr<FakeGate> gate);
    static FakeBehaviour one_output();
};

class FakePlugin {
public:
    using Identity = FakeIdentity;

    static PluginPool<FakePlugin>& pool();
    static std::expected<std::unique_ptr<FakePlugin>, std::string> create(const Identity& identity,
                                                                          std::uint32_t max_block_frames,
                                                                          double sample_rate);
    ~FakePlugin();
    FakePlugin(const FakePlugin&) = delete;
    FakePlugin& operator=(const FakePlugin&) = delete;

    std::expected<void, std::string> activate(std::uint32_t max_block_frames, double sample_rate);
    void deactivate();
    bool is_active() const { return active_; }
    double activated_rate() const { return rate_; }
    std::expected<void, std::string> apply_state(std::string_view state);
    void apply_param_overrides(std::string_view overrides);

    std::uint64_t number() const { return number_; }
    std::uint32_t output_channels() const { return output_channels_; }
    // The last saved state restored (never undone by an empty text) and the last override text.
    const std::string& restored_state() const { return restored_state_; }
    const std::string& overrides() const { return overrides_; }
    // Fills its first min(planes, outputs) planes with sample i = (i + 1) / 1000.
    void render(canonical_planes::ScratchPlanes& outputs) const;

private:
    FakePlugin(Identity identity, std::uint64_t number, std::uint32_t output_channels);

    Identity identity_;
    std::uint64_t number_ = 0;
    std::uint32_t output_channels_ = 2;
    bool active_ = false;
    double rate_ = 0.0;
    std::string restored_state_;
    std::string overrides_;
};

void set_behaviour(const FakeIdentity& identity, FakeBehaviour behaviour);
// The calls made for the identity's instances, numbered per identity from 1, in order:
// "create #N 8192 48000",
// "activate #N 8192 44100", "deactivate #N", "state #N 'text'", "overrides #N 'text'",
// "destroy #N". A failed call ends in " failed".
std::vector<std::string> calls_of(const FakeIdentity& identity);
// The calls made since the last take_calls for that identity.
std::vector<std::string> take_calls(const FakeIdentity& identity);

// The names of the threads that created the identity's instances, in order.
std::vector<std::string> creating_threads(const FakeIdentity& identity);
// The most creations of any identity that ran at the same time.
std::size_t most_concurrent_creations();

// A node standing in for a plug-in host: its controls as a PluginConfig. Tests mark the slot dirty
// after changing them, as a node's mark_plugin_dirty does.
class FakeOwner final : public PluginOwner<FakeIdentity> {
public:
    PluginConfig<FakeIdentity> read_plugin_config() override;

    PluginConfig<FakeIdentity> config;
    std::size_t reads = 0;
};

// Waits (up to a generous limit) until `condition` holds; false when it never did.
bool eventually(const std::function<bool()>& condition);

}  // namespace kestrel::testing
