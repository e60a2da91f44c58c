/*
 * Opens VST3 bundles, shares the opened modules across the process and drives one plug-in instance
 * from activation to rendering. create gets its module from cached_module, instantiates the class
 * and activates it, so a caller receives a plug-in that is already active. Parameter overrides
 * reach the instance at once and also wait in pending_, which the next render empties into its
 * process call. Bridge errors become text on the way out, except that a refused parameter is only
 * logged. The locks here guard the module cache, not the instances.
 */
#include "kestrel/kestrel-implementations/nodes/plugin_formats/vst3.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-vst3/scan.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kVst3LogTarget = "kestrel_implementations::nodes::plugin_formats::vst3";
constexpr std::int32_t kInstantiateArgument = 2;

// The module cache. `opening` keeps one open per path at a time; the table's lock is never held
// while a bundle opens.
struct ModuleCache {
    // Guards both maps. Their std::less<> comparator lets find take a string_view without building
    // a string.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<vst3::Module>, std::less<>> modules;
    // Entries are not erased, so later callers for a path meet the same mutex as those already
    // waiting.
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> opening;
};

ModuleCache& module_cache() {
    // Allocated and never deleted, so the cached modules are not torn down during static
    // destruction at process exit.
    static ModuleCache* const cache = new ModuleCache();
    return *cache;
}

}  // namespace

// The key is the path exactly as given: two spellings of one bundle count as two modules.
std::expected<std::shared_ptr<vst3::Module>, std::string> cached_module(std::string_view path) {
    ModuleCache& cache = module_cache();
    std::shared_ptr<std::mutex> gate;
    {
        std::lock_guard lock(cache.mutex);
        if (auto found = cache.modules.find(path); found != cache.modules.end()) return found->second;
    }
    // Opening runs the bundle's code in this process: only installed bundles that their last
    // scan did not block are opened.
    if (auto loadable = vst3::scan::check_loadable(path, vst3::scan::default_cache_path()); !loadable)
        return std::unexpected(fmt::format("could not load '{}': {}", path, loadable.error().display()));
    {
        std::lock_guard lock(cache.mutex);
        // A new path gets an empty pointer here, filled in before the table lock is released, so
        // racing threads share one mutex. The copy in gate is then locked outside the table lock.
        auto& slot = cache.opening[std::string(path)];
        if (!slot) slot = std::make_shared<std::mutex>();
        gate = slot;
    }
    std::lock_guard one_open(*gate);
    {
        std::lock_guard lock(cache.mutex);
        // Looks again because another thread may have finished while this one waited. If A and B
        // both miss above, A opens and stores the module, and B finds it here instead of opening
        // the bundle twice.
        if (auto found = cache.modules.find(path); found != cache.modules.end()) return found->second;
    }
    // A failure stores nothing, so a thread waiting at the gate misses in turn and tries the open
    // itself.
    auto opened = vst3::Module::open(path);
    if (!opened)
        return std::unexpected(fmt::format("could not load '{}': {}", path, opened.error().display()));
    // The table lock is taken while the gate is held. The reverse must not happen, or two threads
    // could deadlock; that is why the gate is only fetched, not locked, under the table lock
    // above.
    std::lock_guard lock(cache.mutex);
    cache.modules.emplace(std::string(path), *opened);
    return std::move(*opened);
}

std::vector<vst3::ParamPoint> apply_param_overrides(vst3::Instance& instance, std::string_view overrides) {
    std::vector<vst3::ParamPoint> applied;
    for (const OverrideItem& item : split_override_items(overrides)) {
        const std::optional<std::uint32_t> id = velmora::num::parse_int<std::uint32_t>(item.id);
        const std::optional<double> value = velmora::num::parse_f64(item.value);
        // Non-finite values must go before the clamp: std::clamp passes NaN through and would turn
        // infinity into 1. A finite "3=1.7" is kept and sets parameter 3 to 1.0.
        if (!id || !value || !std::isfinite(*value)) continue;
        const double clamped = std::clamp(*value, 0.0, 1.0);
        if (auto set = instance.set_param(*id, clamped); !set) {
            VELMORA_WARN(kVst3LogTarget, "vst3: parameter {} not set: {}", *id, set.error().display());
            continue;
        }
        // Records the clamped value, so the point sent with the render equals what set_param
        // received. A repeated id gives one point per item, in text order.
        applied.push_back(vst3::ParamPoint{*id, clamped, 0});
    }
    return applied;
}

PluginPool<Vst3Plugin>& Vst3Plugin::pool() { return PluginPool<Vst3Plugin>::process_wide(); }

// Members are destroyed in reverse order of declaration, so instance_ goes first, while module_
// still holds its reference to the module.
Vst3Plugin::Vst3Plugin(std::shared_ptr<vst3::Module> module, std::unique_ptr<vst3::Instance> instance)
    : module_(std::move(module)), instance_(std::move(instance)) {}

std::expected<std::unique_ptr<Vst3Plugin>, std::string> Vst3Plugin::create(const Identity& identity,
                                                                           std::uint32_t max_block_frames,
                                                                           double sample_rate) {
    auto module = cached_module(identity.bundle_path);
    if (!module) return std::unexpected(std::move(module.error()));
    auto instance = (*module)->instantiate(identity.class_uid, kInstantiateArgument);
    if (!instance) {
        return std::unexpected(fmt::format("could not instantiate class {}: {}", identity.class_uid,
                                           instance.error().display()));
    }
    auto plugin = std::make_unique<Vst3Plugin>(std::move(*module), std::move(*instance));
    // On failure the new plug-in is destroyed on return, but its module stays in the cache for the
    // next attempt.
    if (auto activated = plugin->activate(max_block_frames, sample_rate); !activated)
        return std::unexpected(std::move(activated.error()));
    return plugin;
}

std::expected<void, std::string> Vst3Plugin::activate(std::uint32_t max_block_frames, double sample_rate) {
    if (auto activated = instance_->activate(max_block_frames, sample_rate); !activated)
        return std::unexpected(activated.error().display());
    // Set only after success, so a failed activation leaves the earlier rate in activated_rate.
    sample_rate_ = sample_rate;
    return {};
}

// The stored rate is left alone, so activated_rate alone does not tell whether the plug-in is
// active; is_active does.
void Vst3Plugin::deactivate() { instance_->deactivate(); }

bool Vst3Plugin::is_active() const { return instance_->is_active(); }

std::expected<void, std::string> Vst3Plugin::apply_state(std::string_view state) {
    if (state.empty()) return {};
    // Decoding comes first, so text that is not valid base64 leaves the instance untouched.
    auto bytes = decode_state_blob(state);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto restored = instance_->set_state(*bytes, {}); !restored)
        return std::unexpected(fmt::format("plugin refused its saved state: {}", restored.error().display()));
    return {};
}

void Vst3Plugin::apply_param_overrides(std::string_view overrides) {
    // The qualified name is needed because the member hides the free function. The result replaces
    // pending_: after two calls without a render, only the second call's points go with the next
    // block, though both calls have set their values on the instance.
    pending_ = kestrel::apply_param_overrides(*instance_, overrides);
}

std::expected<void, std::string> Vst3Plugin::render(std::span<const float* const> inputs,
                                                    std::span<float* const> outputs, std::uint32_t frames,
                                                    const PluginTransport& transport,
                                                    std::span<const PluginNoteEvent> notes) {
    // The points are taken before the process call, so they are gone even when the bridge refuses
    // the block.
    const std::vector<vst3::ParamPoint> points = std::exchange(pending_, {});
    events_.clear();
    for (const PluginNoteEvent& note : notes) {
        events_.push_back(vst3::NoteEventRecord{
            note.note_off, note.offset, static_cast<std::int16_t>(note.key), note.channel, note.velocity});
    }
    // The hosts' planes hold `frames` samples from each pointer on; one plane past the bus limit
    // is passed along so the bridge refuses the block.
    const std::size_t input_count = std::min(inputs.size(), input_slices_.size());
    const std::size_t output_count = std::min(outputs.size(), output_slices_.size());
    for (std::size_t c = 0; c < input_count; ++c) input_slices_[c] = std::span(inputs[c], frames);
    for (std::size_t c = 0; c < output_count; ++c) output_slices_[c] = std::span(outputs[c], frames);
    // Only the first slices are passed, because slots beyond the count may still hold pointers
    // from an earlier, wider block.
    if (auto processed = instance_->process(std::span(input_slices_).first(input_count),
                                            std::span(output_slices_).first(output_count), frames, transport,
                                            points, events_);
        !processed)
        return std::unexpected(processed.error().display());
    return {};
}

}  // namespace kestrel
