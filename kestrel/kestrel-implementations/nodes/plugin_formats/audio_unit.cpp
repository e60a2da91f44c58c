/*
 * Adapts a hosted Audio Unit instance to the plug-in interface shared by the effect hosts.
 * Authored text becomes an identity, create turns that into an active instance, and saved state,
 * parameter overrides and note events are then translated into calls on it before render produces
 * a block. Failures while creating, activating, restoring or rendering are returned as text for
 * the caller, whereas bad authored settings are tolerated: they are skipped or replaced by a
 * default, and most are logged.
 */
#include "kestrel/kestrel-implementations/nodes/plugin_formats/audio_unit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "base/log.hpp"
#include "base/numbers.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kAudioUnitLogTarget = "kestrel_implementations::nodes::plugin_formats::audio_unit";
constexpr std::chrono::milliseconds kInstantiateTimeout{20'000};

audio_unit::ComponentTriple triple_of(const AudioUnitIdentity& identity) {
    return {identity.component_type, identity.component_subtype, identity.component_manufacturer};
}

}  // namespace

// Builds a three-byte MIDI message whose fields are forced into range. Channel 17 wraps to 1
// through the mask and key 200 is capped at 127, so a note-on with velocity 1.0 gives {0x91, 127,
// 127}. A note-off always carries velocity 0, whatever the event says.
std::array<std::uint8_t, 3> midi_message_of(const PluginNoteEvent& event) {
    const auto channel = static_cast<std::uint8_t>(event.channel & 0x0F);
    const auto pitch = static_cast<std::uint8_t>(std::min<std::uint16_t>(event.key, 127));
    if (event.note_off) return {static_cast<std::uint8_t>(0x80 | channel), pitch, 0};
    const float velocity = std::clamp(event.velocity, 0.0f, 1.0f) * 127.0f;
    return {static_cast<std::uint8_t>(0x90 | channel), pitch, velmora::num::round_to<std::uint8_t>(velocity)};
}

void apply_param_overrides(audio_unit::host::Instance& instance, std::string_view overrides) {
    for (const OverrideItem& item : split_override_items(overrides)) {
        const std::optional<std::uint64_t> address = velmora::num::parse_int<std::uint64_t>(item.id);
        const std::optional<float> value = velmora::num::parse_f32(item.value);
        // An item with an unreadable id or value is passed over silently, and the finite check
        // keeps NaN and infinity away from the plug-in. Neither this nor a refused parameter stops
        // the items after it.
        if (!address || !value || !std::isfinite(*value)) continue;
        if (auto scheduled = instance.schedule_param(*address, 0, *value); !scheduled)
            VELMORA_WARN(kAudioUnitLogTarget, "audio_unit: parameter {} not set: {}", *address,
                         scheduled.error().display());
    }
}

std::optional<AudioUnitIdentity> query_authored(std::string_view type, std::string_view subtype,
                                                std::string_view manufacturer, std::string_view load) {
    // Three empty fields mean that no component was chosen, which is not worth a warning. If even
    // one is filled in, the parser decides, and its refusal is logged.
    if (type.empty() && subtype.empty() && manufacturer.empty()) return std::nullopt;
    auto triple = audio_unit::ComponentTriple::parse(type, subtype, manufacturer);
    if (!triple) {
        VELMORA_WARN(kAudioUnitLogTarget, "audio_unit: {}", triple.error().display());
        return std::nullopt;
    }
    auto mode = LoadMode::parse(load);
    if (!mode) {
        VELMORA_WARN(kAudioUnitLogTarget, "audio_unit: {} — loading {} automatically", mode.error().display(),
                     triple->display());
    }
    // An unreadable load mode does not discard a valid component: the warning above is logged and
    // the default mode is used.
    return AudioUnitIdentity{mode.value_or(LoadMode::Default), triple->type, triple->subtype,
                             triple->manufacturer};
}

PluginPool<AudioUnitPlugin>& AudioUnitPlugin::pool() { return PluginPool<AudioUnitPlugin>::process_wide(); }

AudioUnitPlugin::AudioUnitPlugin(std::unique_ptr<audio_unit::host::Instance> instance)
    : instance_(std::move(instance)) {}

std::expected<std::unique_ptr<AudioUnitPlugin>, std::string> AudioUnitPlugin::create(
    const Identity& identity, std::uint32_t max_block_frames, double sample_rate) {
    const audio_unit::ComponentTriple triple = triple_of(identity);
    auto instance = audio_unit::host::Instance::create(audio_unit::host::InstanceConfig{
        .timeout = kInstantiateTimeout,
        .sample_rate = sample_rate,
        .triple = triple,
        .channels = kAudioUnitChannels,
        .max_frames = max_block_frames,
        .load_mode = identity.load_mode,
    });
    if (!instance) return std::unexpected(instance.error().display());
    // Checked only now because the channel count comes from the live instance. Returning here also
    // destroys that instance.
    if ((*instance)->output_channels() == 0) {
        return std::unexpected(
            fmt::format("{} has no audio output bus, so it is an event processor rather than something this "
                        "chain can host",
                        triple.display()));
    }
    // The bridge hands the instance over active at this rate and block size.
    auto plugin = std::make_unique<AudioUnitPlugin>(std::move(*instance));
    // Creation does not go through activate(), the other place that records the rate, so it has to
    // be stored here.
    plugin->sample_rate_ = sample_rate;
    return plugin;
}

std::expected<void, std::string> AudioUnitPlugin::activate(std::uint32_t max_block_frames,
                                                           double sample_rate) {
    if (auto activated = instance_->activate(kAudioUnitChannels, max_block_frames, sample_rate); !activated)
        return std::unexpected(activated.error().display());
    // Recorded only after activation succeeds, so a failed attempt leaves the previous rate in
    // place.
    sample_rate_ = sample_rate;
    return {};
}

void AudioUnitPlugin::deactivate() { instance_->deactivate(); }

bool AudioUnitPlugin::is_active() const { return instance_->is_active(); }

// Empty text means there is nothing to restore and counts as success. The blob is decoded in full
// before the instance is touched, so malformed text leaves the plug-in's state unchanged.
std::expected<void, std::string> AudioUnitPlugin::apply_state(std::string_view state) {
    if (state.empty()) return {};
    auto bytes = decode_state_blob(state);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto restored = instance_->set_state(*bytes); !restored)
        return std::unexpected(fmt::format("plugin refused its saved state: {}", restored.error().display()));
    return {};
}

void AudioUnitPlugin::apply_param_overrides(std::string_view overrides) {
    // The namespace qualifier is needed: inside the class the plain name finds this member, which
    // hides the free function.
    kestrel::apply_param_overrides(*instance_, overrides);
}

std::expected<void, std::string> AudioUnitPlugin::render(std::span<const float* const> inputs,
                                                         std::span<float* const> outputs,
                                                         std::uint32_t frames,
                                                         const PluginTransport& transport,
                                                         std::span<const PluginNoteEvent> notes) {
    // Notes are scheduled ahead of the render call so that they can sound in this block, each at
    // its own offset. A refused note ends the call before any audio is rendered.
    for (const PluginNoteEvent& note : notes) {
        const std::array<std::uint8_t, 3> message = midi_message_of(note);
        if (auto scheduled = instance_->schedule_midi(static_cast<std::int32_t>(note.offset), message);
            !scheduled)
            return std::unexpected(scheduled.error().display());
    }
    if (auto rendered = instance_->render(inputs, outputs, frames, transport); !rendered)
        return std::unexpected(rendered.error().display());
    return {};
}

}  // namespace kestrel
