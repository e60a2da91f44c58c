// The test plug-in format.

#include "kestrel/kestrel-implementations/support/plugin_host/testing/fake_plugin.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>

#include "base/thread_name.hpp"

namespace kestrel::testing {
namespace {

// Keeps one process-wide, mutex-guarded table of scripts and call records keyed by identity; fake
// instances read their script from it and append a line of text per call. Creation copies the
// script, counts itself as running, waits at the gate if there is one, then throws, returns an
// error or builds a numbered instance. Tests set a script first, let instances be created and
// used, then read the record back whole or since the last take. Entries are not removed, so an
// identity used again continues its old numbering, calls and script.
struct Registry {
    std::mutex mutex;
    std::unordered_map<FakeIdentity, FakeBehaviour> behaviours;
    std::unordered_map<FakeIdentity, std::vector<std::string>> calls;
    std::unordered_map<FakeIdentity, std::size_t> taken;
    std::unordered_map<FakeIdentity, std::uint64_t> created;
    std::unordered_map<FakeIdentity, std::vector<std::string>> threads;
    std::size_t creating = 0;
    std::size_t most_creating = 0;
};

Registry& registry() {
    // Allocated once and not deleted, so an instance destroyed during static destruction can still
    // record its "destroy" line.
    static Registry* const r = new Registry();
    return *r;
}

FakeBehaviour behaviour_of(const FakeIdentity& identity) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.behaviours.find(identity);
    // Returns a copy, so the caller can wait or throw without the lock, and a later set_behaviour
    // does not alter a call under way. An identity without a script gets the defaults.
    return found == r.behaviours.end() ? FakeBehaviour{} : found->second;
}

// Locks the registry mutex itself, which is not recursive, so a caller must not hold it; create()
// closes its locked blocks before recording.
void record(const FakeIdentity& identity, std::string call) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.calls[identity].push_back(std::move(call));
}

}  // namespace

void FakeGate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

void FakeGate::wait() {
    std::unique_lock lock(mutex_);
    // Counted before blocking, and also when the gate is already open, so creations that were not
    // held up count too.
    ++entered_;
    // Held creations and await_entered share changed_; waking just one waiter could pick a
    // creation and leave the test asleep.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
}

std::size_t FakeGate::entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
}

void FakeGate::await_entered(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
}

FakeBehaviour FakeBehaviour::create_fails(std::string error) {
    FakeBehaviour b;
    b.create_error = std::move(error);
    return b;
}

FakeBehaviour FakeBehaviour::create_throws_exception() {
    FakeBehaviour b;
    b.create_throws = true;
    return b;
}

FakeBehaviour FakeBehaviour::activation_fails(std::string error) {
    FakeBehaviour b;
    b.activate_error = std::move(error);
    return b;
}

FakeBehaviour FakeBehaviour::refuses_state(std::string state) {
    FakeBehaviour b;
    b.refused_state = std::move(state);
    return b;
}

FakeBehaviour FakeBehaviour::held_at(std::shared_ptr<FakeGate> gate) {
    FakeBehaviour b;
    b.gate = std::move(gate);
    return b;
}

FakeBehaviour FakeBehaviour::one_output() {
    FakeBehaviour b;
    b.output_channels = 1;
    return b;
}

PluginPool<FakePlugin>& FakePlugin::pool() { return PluginPool<FakePlugin>::process_wide(); }

std::expected<std::unique_ptr<FakePlugin>, std::string> FakePlugin::create(const Identity& identity,
                                                                           std::uint32_t max_block_frames,
                                                                           double sample_rate) {
    const FakeBehaviour behaviour = behaviour_of(identity);
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        // The increment happens inside the argument, so the peak includes this creation: one
        // running and a peak of 1 become max(1, 2) = 2.
        r.most_creating = std::max(r.most_creating, ++r.creating);
        r.threads[identity].push_back(velmora::current_thread_name());
    }
    // Takes the creation off the running count on every way out, the throw and the error return
    // included. Its destructor locks the registry, so no lock may be held when the function
    // leaves.
    struct Leave {
        Registry& r;
        ~Leave() {
            std::lock_guard lock(r.mutex);
            --r.creating;
        }
    } leave{r};
    // Waits without the registry lock, so other creations can start and be counted as concurrent
    // meanwhile.
    if (behaviour.gate) behaviour.gate->wait();
    if (behaviour.create_throws) {
        record(identity, "create threw");
        throw std::runtime_error("the fake plug-in threw while loading");
    }
    if (behaviour.create_error) {
        record(identity, fmt::format("create failed: {}", *behaviour.create_error));
        return std::unexpected(*behaviour.create_error);
    }
    std::uint64_t number = 0;
    {
        std::lock_guard lock(r.mutex);
        // Numbered only after the scripted failures, so a failed creation uses up no number and
        // the first instance is #1.
        number = ++r.created[identity];
    }
    std::unique_ptr<FakePlugin> plugin(new FakePlugin(identity, number, behaviour.output_channels));
    // Creation leaves the instance active without going through activate(), so a scripted
    // activate_error does not touch it.
    plugin->active_ = true;
    plugin->rate_ = sample_rate;
    record(identity, fmt::format("create #{} {} {}", number, max_block_frames, sample_rate));
    return plugin;
}

FakePlugin::FakePlugin(Identity identity, std::uint64_t number, std::uint32_t output_channels)
    : identity_(std::move(identity)), number_(number), output_channels_(output_channels) {}

FakePlugin::~FakePlugin() { record(identity_, fmt::format("destroy #{}", number_)); }

std::expected<void, std::string> FakePlugin::activate(std::uint32_t max_block_frames, double sample_rate) {
    // Looked up on each call, so a test can change the script of an instance that already exists.
    const FakeBehaviour behaviour = behaviour_of(identity_);
    if (behaviour.activate_error) {
        // A failed activation leaves the instance inactive, while rate_ keeps the last rate that
        // worked.
        active_ = false;
        record(identity_, fmt::format("activate #{} {} {} failed", number_, max_block_frames, sample_rate));
        return std::unexpected(*behaviour.activate_error);
    }
    active_ = true;
    rate_ = sample_rate;
    record(identity_, fmt::format("activate #{} {} {}", number_, max_block_frames, sample_rate));
    return {};
}

void FakePlugin::deactivate() {
    active_ = false;
    record(identity_, fmt::format("deactivate #{}", number_));
}

std::expected<void, std::string> FakePlugin::apply_state(std::string_view state) {
    // Returns before recording, so an empty state leaves no line in the calls and keeps the text
    // restored earlier.
    if (state.empty()) return {};
    const FakeBehaviour behaviour = behaviour_of(identity_);
    if (!behaviour.refused_state.empty() && state == behaviour.refused_state) {
        record(identity_, fmt::format("state #{} '{}' failed", number_, state));
        return std::unexpected(fmt::format("plugin refused its saved state: {}", state));
    }
    restored_state_ = std::string(state);
    record(identity_, fmt::format("state #{} '{}'", number_, state));
    return {};
}

void FakePlugin::apply_param_overrides(std::string_view overrides) {
    overrides_ = std::string(overrides);
    record(identity_, fmt::format("overrides #{} '{}'", number_, overrides));
}

void FakePlugin::render(canonical_planes::ScratchPlanes& outputs) const {
    // Planes past the instance's outputs keep their old contents: with one output and two planes,
    // only plane 0 is written.
    const std::size_t planes = std::min<std::size_t>(outputs.size(), output_channels_);
    for (std::size_t p = 0; p < planes; ++p) {
        for (std::size_t i = 0; i < outputs[p].size(); ++i)
            outputs[p][i] = static_cast<float>(i + 1) / 1000.0f;
    }
}

void set_behaviour(const FakeIdentity& identity, FakeBehaviour behaviour) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Replaces the whole script. Existing instances keep the output count they were built with.
    r.behaviours[identity] = std::move(behaviour);
}

std::vector<std::string> calls_of(const FakeIdentity& identity) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.calls[identity];
}

std::vector<std::string> take_calls(const FakeIdentity& identity) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const std::vector<std::string>& all = r.calls[identity];
    std::size_t& taken = r.taken[identity];
    // Calls are only appended, so taken stays within the list: with three calls and two taken,
    // this returns the third and taken becomes 3.
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken), all.end());
    taken = all.size();
    return fresh;
}

std::vector<std::string> creating_threads(const FakeIdentity& identity) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.threads[identity];
}

std::size_t most_concurrent_creations() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A peak over the whole process that is not reset, so creations from earlier tests count in
    // it.
    return r.most_creating;
}

PluginConfig<FakeIdentity> FakeOwner::read_plugin_config() {
    ++reads;
    return config;
}

bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // Tested after the condition, so the condition is tried at least once even if the thread
        // was delayed.
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kestrel::testing
