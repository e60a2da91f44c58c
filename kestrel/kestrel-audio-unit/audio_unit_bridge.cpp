#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/core.h>

namespace kestrel::audio_unit {

namespace {

std::expected<std::uint32_t, AudioUnitError> parse_code(std::string_view field, std::string_view text) {
    const bool printable =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (text.size() != 4 || !printable) {
        return std::unexpected(AudioUnitError{
            fmt::format("component {} code must be four printable ASCII characters, got '{}'", field, text)});
    }
    std::uint32_t code = 0;
    for (char c : text) code = (code << 8) | static_cast<unsigned char>(c);
    return code;
}

std::string code_text(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char>((code >> shift) & 0xFF));
    return text;
}

struct Registry {
    std::mutex mutex;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, host::ComponentFactory> factories;
};

Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

}  // namespace

std::expected<ComponentTriple, AudioUnitError> ComponentTriple::parse(std::string_view type,
                                                                      std::string_view subtype,
                                                                      std::string_view manufacturer) {
    auto t = parse_code("type", type);
    if (!t) return std::unexpected(std::move(t.error()));
    auto s = parse_code("subtype", subtype);
    if (!s) return std::unexpected(std::move(s.error()));
    auto m = parse_code("manufacturer", manufacturer);
    if (!m) return std::unexpected(std::move(m.error()));
    return ComponentTriple{*t, *s, *m};
}

std::string ComponentTriple::display() const {
    return fmt::format("{}:{}:{}", code_text(type), code_text(subtype), code_text(manufacturer));
}

std::expected<LoadMode, AudioUnitError> parse_load_mode(std::string_view text) {
    if (text.empty()) return LoadMode::Automatic;
    if (text == "in_process") return LoadMode::InProcess;
    if (text == "out_of_process") return LoadMode::OutOfProcess;
    return std::unexpected(
        AudioUnitError{fmt::format("unknown load mode '{}' (expected in_process or out_of_process)", text)});
}

namespace host {

void register_component(const ComponentTriple& component, ComponentFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.insert_or_assign(std::tuple{component.type, component.subtype, component.manufacturer},
                                 std::move(factory));
}

std::expected<std::unique_ptr<Instance>, AudioUnitError> Instance::create(
    std::chrono::milliseconds, double sample_rate, const ComponentTriple& component, std::uint32_t channels,
    std::uint32_t max_frames, LoadMode mode) {
    ComponentFactory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto found = r.factories.find(std::tuple{component.type, component.subtype, component.manufacturer});
        if (found == r.factories.end()) {
            return std::unexpected(AudioUnitError{
                fmt::format("Audio Units are not available on Linux: no component {} is registered",
                            component.display())});
        }
        factory = found->second;
    }
    return factory(sample_rate, std::min<std::uint32_t>(channels, 16), max_frames, mode);
}

}  // namespace host

}  // namespace kestrel::audio_unit
