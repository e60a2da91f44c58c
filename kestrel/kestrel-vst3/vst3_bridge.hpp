// The VST3 bridge's contract: an opened module (bundle), the plug-in instances made from it and the
// error they report. Modules are found in an in-process registry keyed by bundle path; programs and
// tests register what a path opens, and the bundle loader registers real bundles behind the same
// contract.
//
//   Module::open(path)                  the registered opener's module, or "no VST3 module is
//                                       registered at '{path}'".
//   module.instantiate(class_id, arg)   a new instance of the class (32 hexadecimal digits).
//   Instance                            activate / deactivate around process; set_param and
//                                       set_state between blocks.
//
// Threads: a module may be used from any thread; one instance from one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kestrel/kestrel-core/plugin_transport.hpp"

namespace kestrel::vst3 {

struct Vst3Error {
    std::string text;
    const std::string& display() const noexcept { return text; }
};

// A parameter change delivered with the next process call.
struct ParamPoint {
    std::uint32_t id = 0;
    double value = 0.0;  // normalized, 0 ... 1
    std::int32_t sample_offset = 0;

    friend bool operator==(const ParamPoint&, const ParamPoint&) = default;
};

// One note event of a process call.
struct NoteEventRecord {
    bool note_off = false;
    std::uint32_t sample_offset = 0;
    std::int16_t pitch = 0;
    std::uint8_t channel = 0;
    float velocity = 0.0f;

    friend bool operator==(const NoteEventRecord&, const NoteEventRecord&) = default;
};

class Instance {
public:
    virtual ~Instance() = default;

    virtual std::expected<void, Vst3Error> activate(std::uint32_t max_block_frames, double sample_rate) = 0;
    virtual void deactivate() = 0;
    virtual bool is_active() const = 0;
    // The main buses' channel counts.
    virtual std::uint32_t input_channels() const = 0;
    virtual std::uint32_t output_channels() const = 0;
    // Planes of `frames` samples each.
    virtual std::expected<void, Vst3Error> process(std::span<const float* const> inputs,
                                                   std::span<float* const> outputs, std::uint32_t frames,
                                                   const PluginTransport& transport,
                                                   std::span<const ParamPoint> params,
                                                   std::span<const NoteEventRecord> events) = 0;
    virtual std::expected<void, Vst3Error> set_param(std::uint32_t id, double value) = 0;
    virtual std::expected<void, Vst3Error> set_state(std::span<const std::uint8_t> component,
                                                     std::span<const std::uint8_t> controller) = 0;
};

class Module {
public:
    virtual ~Module() = default;

    static std::expected<std::shared_ptr<Module>, Vst3Error> open(std::string_view bundle_path);

    virtual std::expected<std::unique_ptr<Instance>, Vst3Error> instantiate(std::string_view class_id,
                                                                            std::int32_t argument) = 0;
};

using ModuleOpener = std::function<std::expected<std::shared_ptr<Module>, Vst3Error>()>;

// Makes `bundle_path` open through `opener` (replacing an earlier registration); called once per
// open.
void register_module(std::string bundle_path, ModuleOpener opener);

}  // namespace kestrel::vst3
