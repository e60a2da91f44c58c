// The VST3 bridge: an opened module (bundle), the plug-in instances made from it, the class
// descriptions a bundle declares and the error every fallible call reports. Module::open loads
// the bundle through the native shim (shim/vst3_shim.h).
//
//   Module::open(path)                 "path contains NUL", or the loader's text (dlerror's,
//                                      "ModuleEntry failed", "the module exports no
//                                      GetPluginFactory"), cut to 511 bytes.
//   module.instantiate(class_id, ch)   a new inactive instance of the audio class (32 hexadecimal
//                                      digits); channels 1 asks for mono buses, others stereo.
//   module.classes()                   the classes the factory declared, in factory order.
//   Instance                           activate / deactivate around process; set_param,
//                                      set_state, params and param_string at any time.
//   instance.process(...)              checks in order: "process on an inactive instance",
//                                      "more than 16 channels on a main bus", "block size exceeds
//                                      the activated maximum", "a process plane is shorter than
//                                      the {}-frame block". Fewer planes than the bus has
//                                      channels: the missing inputs read silence, the missing
//                                      outputs are discarded. Allocates nothing once a block
//                                      has named its parameters.
//   fixed_str(bytes)                   the bytes up to the first NUL, invalid UTF-8 replaced.
//
// Threads: a module may be used from any thread; one instance from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/plugin_transport.hpp"

namespace kestrel::vst3 {

inline constexpr std::size_t kMaxMainChannels = 16;

struct Vst3Error {
    std::string text;
    const std::string& display() const noexcept { return text; }
};

// One class of a bundle as the scan program reports it and the scan cache keeps it.
struct ClassInfo {
    std::string uid;  // 32 hexadecimal digits
    std::string name;
    std::string vendor;
    std::string version;
    std::string category;
    std::string subcategories;  // pieces joined by "|"
    std::string sdk_version;

    // A piece of `subcategories` is "Instrument", or the text begins with it.
    bool is_instrument() const;

    friend bool operator==(const ClassInfo&, const ClassInfo&) = default;
};

struct ParamInfo {
    std::uint32_t id = 0;
    std::string title;
    std::string units;
    double default_value = 0.0;
    std::int32_t step_count = 0;
    bool can_automate = false;
    bool is_bypass = false;
    bool read_only = false;

    friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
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

std::string fixed_str(std::span<const char> bytes);

class Instance {
public:
    virtual ~Instance() = default;

    virtual std::expected<void, Vst3Error> activate(std::uint32_t max_block_frames, double sample_rate) = 0;
    virtual void deactivate() = 0;
    virtual bool is_active() const = 0;
    // The main buses' channel counts.
    virtual std::uint32_t input_channels() const = 0;
    virtual std::uint32_t output_channels() const = 0;
    virtual std::expected<void, Vst3Error> process(std::span<const std::span<const float>> inputs,
                                                   std::span<const std::span<float>> outputs,
                                                   std::uint32_t frames, const PluginTransport& transport,
                                                   std::span<const ParamPoint> params,
                                                   std::span<const NoteEventRecord> events) = 0;
    virtual std::expected<void, Vst3Error> set_param(std::uint32_t id, double value) = 0;
    virtual std::expected<void, Vst3Error> set_state(std::span<const std::uint8_t> component,
                                                     std::span<const std::uint8_t> controller) = 0;
    // The controller's parameters in index order; one whose description fails is left out.
    virtual std::vector<ParamInfo> params() { return {}; }
    // The plug-in's text for a value; nothing when it has none.
    virtual std::optional<std::string> param_string(std::uint32_t, double) { return std::nullopt; }
    // The instance's current error text.
    virtual Vst3Error err() const { return {}; }
};

class Module {
public:
    virtual ~Module() = default;

    static std::expected<std::shared_ptr<Module>, Vst3Error> open(std::string_view bundle_path);

    virtual std::expected<std::unique_ptr<Instance>, Vst3Error> instantiate(std::string_view class_id,
                                                                            std::int32_t channels) = 0;
    virtual std::vector<ClassInfo> classes() const { return {}; }
};

}  // namespace kestrel::vst3
