// The VST3 plug-in format: Vst3Plugin, the HostedPlugin the VST3 effect host and instrument source
// keep in their plug-in slots, over the VST3 bridge; the process-wide cache of opened modules; and
// the parameter overrides.
//
//   create(identity, frames, rate)   the bundle's module (cached_module), the class instantiated
//                                    (argument 2): "could not instantiate class {uid}: {error}",
//                                    then activated (the activation's error as it is).
//   render(...)                      one process call; the parameter points set since the last
//                                    render go with it, once.
//   apply_state(text)                "" does nothing; otherwise the decoded blob as the component
//                                    state: "plugin refused its saved state: {}".
//   apply_param_overrides(text)      "id=value;...": ids unsigned 32-bit ("+" allowed), values
//                                    64-bit floats clamped into 0 ... 1; unreadable or non-finite
//                                    items skipped, refused ones logged "vst3: parameter {} not
//                                    set: {}". The applied points are kept for the next render.
//   cached_module(path)              one open module per bundle path for the life of the process:
//                                    "could not load '{path}': {error}" (not cached, so the next
//                                    call opens again). Opening runs outside the cache's lock, one
//                                    open per path at a time. A bundle is opened only when
//                                    scan::check_loadable passes (installed, not blocked by its
//                                    last scan in the default scan cache); its refusal is the
//                                    error. An installed bundle never scanned opens.
//
// Threads: an instance is used by one thread at a time (its slot's owner, or a loader thread).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/plugin_transport.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_format.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/hosted_plugin.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/plugin_pool.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace kestrel {

class Vst3Plugin {
public:
    using Identity = Vst3Identity;

    static PluginPool<Vst3Plugin>& pool();
    static std::expected<std::unique_ptr<Vst3Plugin>, std::string> create(const Identity& identity,
                                                                          std::uint32_t max_block_frames,
                                                                          double sample_rate);

    Vst3Plugin(std::shared_ptr<vst3::Module> module, std::unique_ptr<vst3::Instance> instance);

    std::expected<void, std::string> activate(std::uint32_t max_block_frames, double sample_rate);
    void deactivate();
    bool is_active() const;
    double activated_rate() const { return sample_rate_; }
    std::expected<void, std::string> apply_state(std::string_view state);
    void apply_param_overrides(std::string_view overrides);
    std::expected<void, std::string> render(std::span<const float* const> inputs,
                                            std::span<float* const> outputs, std::uint32_t frames,
                                            const PluginTransport& transport,
                                            std::span<const PluginNoteEvent> notes);

    std::uint32_t input_channels() const { return instance_->input_channels(); }
    std::uint32_t output_channels() const { return instance_->output_channels(); }
    const std::vector<vst3::ParamPoint>& pending_points() const { return pending_; }

private:
    std::shared_ptr<vst3::Module> module_;  // outlives the instance
    std::unique_ptr<vst3::Instance> instance_;
    std::vector<vst3::ParamPoint> pending_;
    std::vector<vst3::NoteEventRecord> events_;  // reused from render to render
    std::array<std::span<const float>, vst3::kMaxMainChannels + 1> input_slices_{};
    std::array<std::span<float>, vst3::kMaxMainChannels + 1> output_slices_{};
    double sample_rate_ = 0.0;
};

std::vector<vst3::ParamPoint> apply_param_overrides(vst3::Instance& instance, std::string_view overrides);

std::expected<std::shared_ptr<vst3::Module>, std::string> cached_module(std::string_view path);

}  // namespace kestrel
