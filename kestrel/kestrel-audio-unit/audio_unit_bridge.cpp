#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "base/text.hpp"

namespace kestrel::audio_unit {

namespace {

constexpr std::string_view kNotAvailable = "Audio Units are not available on Linux";
constexpr std::string_view kNotRegistered = "no Audio Unit is registered for that component triple";

// The code points of valid UTF-8, or nothing.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
    if (!velmora::text::is_valid_utf8(text)) return std::nullopt;
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += length;
    }
    return points;
}

struct Registration {
    ComponentInfo info;
    host::ComponentFactory factory;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> units;
};

Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

}  // namespace

std::string four_cc_text(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::expected<std::uint32_t, AudioUnitError> parse_four_cc(std::string_view text) {
    const auto points = code_points(text);
    const bool fits = points && points->size() == 4 &&
                      std::all_of(points->begin(), points->end(), [](char32_t c) { return c <= 0xFF; });
    if (!fits) {
        return std::unexpected(AudioUnitError{
            fmt::format("{} is not a four-character OSType code", velmora::text::debug(text))});
    }
    std::uint32_t code = 0;
    for (char32_t c : *points) code = (code << 8) | static_cast<std::uint32_t>(c);
    return code;
}

std::string fixed_str(std::span<const char> field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return velmora::text::from_utf8_lossy(
        std::string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
}

std::expected<ComponentTriple, AudioUnitError> ComponentTriple::parse(std::string_view type,
                                                                      std::string_view subtype,
                                                                      std::string_view manufacturer) {
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"component_type", type}, {"component_subtype", subtype}, {"manufacturer", manufacturer}};
    std::uint32_t codes[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        auto code = parse_four_cc(fields[i].second);
        if (!code)
            return std::unexpected(AudioUnitError{fmt::format("{}: {}", fields[i].first, code.error().text)});
        codes[i] = *code;
    }
    return ComponentTriple{codes[0], codes[1], codes[2]};
}

std::string ComponentTriple::display() const {
    return fmt::format("'{}' '{}' '{}'", four_cc_text(type), four_cc_text(subtype),
                       four_cc_text(manufacturer));
}

std::expected<LoadMode, AudioUnitError> LoadMode::parse(std::string_view text) {
    if (text.empty()) return LoadMode::Default;
    if (text == "in_process") return LoadMode::InProcess;
    if (text == "out_of_process") return LoadMode::OutOfProcess;
    return std::unexpected(
        AudioUnitError{fmt::format(R"({} is not a load mode: expected "", "in_process", or "out_of_process")",
                                   velmora::text::debug(text))});
}

std::string_view LoadMode::text() const noexcept {
    switch (value) {
        case InProcess: return "in_process";
        case OutOfProcess: return "out_of_process";
        case Default: break;
    }
    return "";
}

std::expected<std::vector<ComponentInfo>, AudioUnitError> list_components() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<ComponentInfo> infos;
    infos.reserve(r.units.size());
    for (const Registration& unit : r.units) infos.push_back(unit.info);
    return infos;
}

namespace host {

void register_component(const ComponentInfo& info, ComponentFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = std::find_if(r.units.begin(), r.units.end(),
                              [&](const Registration& unit) { return unit.info.triple == info.triple; });
    if (found != r.units.end()) {
        *found = Registration{info, std::move(factory)};
    } else {
        r.units.push_back(Registration{info, std::move(factory)});
    }
}

void register_component(const ComponentTriple& component, ComponentFactory factory) {
    register_component(ComponentInfo{.triple = component, .name = component.display()}, std::move(factory));
}

std::expected<std::unique_ptr<Instance>, AudioUnitError> Instance::create(
    std::chrono::milliseconds, double sample_rate, const ComponentTriple& component, std::uint32_t channels,
    std::uint32_t max_frames, LoadMode mode) {
    ComponentFactory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto found = std::find_if(r.units.begin(), r.units.end(),
                                  [&](const Registration& unit) { return unit.info.triple == component; });
        if (found == r.units.end()) {
            return std::unexpected(AudioUnitError{fmt::format(
                "{}: {}", component.display(), r.units.empty() ? kNotAvailable : kNotRegistered)});
        }
        factory = found->factory;
    }
    auto made = factory(sample_rate, std::min<std::uint32_t>(channels, 16), max_frames, mode);
    if (!made)
        return std::unexpected(AudioUnitError{fmt::format("{}: {}", component.display(), made.error().text)});
    return made;
}

}  // namespace host

}  // namespace kestrel::audio_unit
