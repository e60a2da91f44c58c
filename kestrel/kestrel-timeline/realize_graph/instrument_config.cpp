#include "kestrel/kestrel-timeline/realize_graph/instrument_config.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"

namespace kestrel::realize_graph {

namespace {

constexpr std::int32_t kMaxVoices = 32;

KestrelError invalid(std::string message) {
    return make_error(ErrorType::InvalidArgument, std::move(message),
                      "kestrel_timeline::realize_graph::instrument_config");
}

const ControlValue* constant_of(const std::optional<AuthoredValue>& value) {
    return value ? value->as_constant() : nullptr;
}

// Absent: the fallback; present: a finite float constant.
KestrelResult<float> read_float(const authoring::Filter& filter, std::string_view name, float fallback,
                                std::string_view instrument, std::string_view label) {
    const std::optional<AuthoredValue> value = filter_control_by_name(filter.controls, name);
    if (!value) return fallback;
    const ControlValue* constant = constant_of(value);
    const auto* f = constant ? std::get_if<ControlValue::Float>(&constant->payload()) : nullptr;
    if (!f || !std::isfinite(f->value))
        return std::unexpected(invalid(
            fmt::format("Clip {}: {} '{}' must be a finite float constant", label, instrument, name)));
    return f->value;
}

// Absent: nothing; present: an integer constant.
KestrelResult<std::optional<std::int32_t>> read_integer(const authoring::Filter& filter,
                                                        std::string_view name, std::string_view instrument,
                                                        std::string_view label) {
    const std::optional<AuthoredValue> value = filter_control_by_name(filter.controls, name);
    if (!value) return std::optional<std::int32_t>{};
    const ControlValue* constant = constant_of(value);
    const auto* i = constant ? std::get_if<ControlValue::Integer>(&constant->payload()) : nullptr;
    if (!i)
        return std::unexpected(
            invalid(fmt::format("Clip {}: {} '{}' must be an integer constant", label, instrument, name)));
    return std::optional<std::int32_t>{i->value};
}

// Absent: the fallback; present: clamped to 1..32, a changed value logged.
KestrelResult<std::uint8_t> read_voices(const authoring::Filter& filter, std::uint8_t fallback,
                                        std::string_view instrument, std::string_view label) {
    auto given = read_integer(filter, "voices", instrument, label);
    if (!given) return std::unexpected(std::move(given.error()));
    if (!*given) return fallback;
    const std::int32_t clamped = std::clamp(**given, 1, kMaxVoices);
    if (clamped != **given)
        VELMORA_WARN("kestrel_timeline::realize_graph",
                     "Clip {}: {} 'voices' {} is outside 1..={} — clamped to {}", label, instrument, **given,
                     kMaxVoices, clamped);
    return static_cast<std::uint8_t>(clamped);
}

KestrelResult<std::uint8_t> read_midi_key(const authoring::Filter& filter, std::string_view name,
                                          std::uint8_t fallback, std::string_view label) {
    auto given = read_integer(filter, name, "native_sampler", label);
    if (!given) return std::unexpected(std::move(given.error()));
    if (!*given) return fallback;
    if (**given < 0 || **given > 127)
        return std::unexpected(
            invalid(fmt::format("Clip {}: native_sampler '{}' must be a MIDI value between 0 and 127, got {}",
                                label, name, **given)));
    return static_cast<std::uint8_t>(**given);
}

}  // namespace

MidiSynthConfig default_synth_config() noexcept {
    return MidiSynthConfig{.cutoff = 1.0f, .resonance = 0.0f, .amp_env = 0.0f, .voices = 16, .osc = 0};
}

std::optional<InstrumentFormat> query_instrument_format(const authoring::Filter& filter) {
    std::optional<InstrumentFormat> candidate;
    if (filter.root_token == "vst3")
        candidate = InstrumentFormat::Vst3;
    else if (filter.root_token == "audio_unit")
        candidate = InstrumentFormat::AudioUnit;
    else if (filter.root_token == "native_sampler")
        candidate = InstrumentFormat::NativeSampler;
    else if (filter.root_token == "native_synth")
        candidate = InstrumentFormat::NativeSynth;
    if (!candidate) return std::nullopt;
    for (const ControlWrite& write : filter.controls) {
        if (!write.address.nests.empty() || write.address.control.display() != "instrument") continue;
        const ControlValue* constant = write.value.as_constant();
        const auto* flag = constant ? std::get_if<ControlValue::Bool>(&constant->payload()) : nullptr;
        return flag && flag->value ? candidate : std::nullopt;
    }
    return std::nullopt;
}

KestrelResult<MidiSynthConfig> synth_source_config(const authoring::Filter& filter, std::string_view label) {
    MidiSynthConfig config = default_synth_config();
    auto osc = read_integer(filter, "osc", "native_synth", label);
    if (!osc) return std::unexpected(std::move(osc.error()));
    if (*osc) {
        if (**osc < 0 || **osc > 3)
            return std::unexpected(invalid(fmt::format(
                "Clip {}: native_synth 'osc' names waveform {}, which this build has no oscillator for",
                label, **osc)));
        config.osc = static_cast<std::uint8_t>(**osc);
    }
    auto voices = read_voices(filter, config.voices, "native_synth", label);
    if (!voices) return std::unexpected(std::move(voices.error()));
    config.voices = *voices;
    for (auto [name, field] :
         {std::pair{"cutoff", &MidiSynthConfig::cutoff}, std::pair{"resonance", &MidiSynthConfig::resonance},
          std::pair{"amp_env", &MidiSynthConfig::amp_env}}) {
        auto value = read_float(filter, name, config.*field, "native_synth", label);
        if (!value) return std::unexpected(std::move(value.error()));
        config.*field = *value;
    }
    return config.clamped();
}

KestrelResult<std::optional<SamplerLoadRequest>> sampler_source_config(const authoring::Filter& filter,
                                                                       std::string_view label) {
    SamplerLoadRequest request;
    float start = 0.0f, loop = 0.5f;
    request.filter = 1.0f;
    request.amp_env = 0.35f;
    for (auto [name, field] :
         {std::pair{"start", &start}, std::pair{"loop", &loop}, std::pair{"filter", &request.filter},
          std::pair{"amp_env", &request.amp_env}}) {
        auto value = read_float(filter, name, *field, "native_sampler", label);
        if (!value) return std::unexpected(std::move(value.error()));
        *field = *value;
    }
    request.start = start;
    request.loop_point = loop;
    for (auto [name, field] : {std::pair{"key_low", &request.key_low},
                               std::pair{"key_high", &request.key_high}, std::pair{"root", &request.root}}) {
        auto value = read_midi_key(filter, name, *field, label);
        if (!value) return std::unexpected(std::move(value.error()));
        *field = *value;
    }
    auto voices = read_voices(filter, 8, "native_sampler", label);
    if (!voices) return std::unexpected(std::move(voices.error()));
    request.voices = *voices;
    if (request.key_low > request.key_high)
        return std::unexpected(
            invalid(fmt::format("Clip {}: native_sampler 'key_low' {} is above 'key_high' {}", label,
                                request.key_low, request.key_high)));
    const std::optional<AuthoredValue> path = filter_control_by_name(filter.controls, "path");
    if (!path) return std::optional<SamplerLoadRequest>{};
    const ControlValue* constant = constant_of(path);
    const auto* text = constant ? std::get_if<ControlValue::Text>(&constant->payload()) : nullptr;
    if (!text || text->value.empty())
        return std::unexpected(invalid(
            fmt::format("Clip {}: native_sampler '{}' must be a non-empty text constant", label, "path")));
    request.path = text->value;
    return std::optional<SamplerLoadRequest>{std::move(request)};
}

}  // namespace kestrel::realize_graph
