// The Audio Unit plug-in format: AudioUnitPlugin, the HostedPlugin the Audio Unit effect host and
// instrument source keep in their plug-in slots, over the Audio Unit bridge; reading an identity
// from authored text; and the parameter overrides.
//
//   create(identity, frames, rate)   the bridge instance (20 s time-out, 2 channels), activated;
//                                    a unit without output channels is refused: "{triple} has no
//                                    audio output bus, so it is an event processor rather than
//                                    something this chain can host".
//   render(...)                      each note event scheduled as a MIDI 1.0 message at its offset
//                                    (note-on 0x90 | channel, pitch, velocity × 127 rounded;
//                                    note-off 0x80 | channel, pitch, 0; pitches clamped to
//                                    0 ... 127), then one render call.
//   apply_state(text)                "" does nothing; otherwise the decoded blob as the full state:
//                                    "plugin refused its saved state: {}".
//   apply_param_overrides(text)      "address=value;...": addresses unsigned 64-bit, values 32-bit
//                                    floats, unclamped; unreadable or non-finite items skipped,
//                                    refused ones logged "audio_unit: parameter {} not set: {}".
//   query_authored(type, subtype, manufacturer, load)
//                                    no identity for three empty codes (silently) or codes that do
//                                    not parse ("audio_unit: {}" logged); a load text that does not
//                                    parse loads automatically ("audio_unit: {} — loading {}
//                                    automatically" logged).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-core/plugin_transport.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_format.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/hosted_plugin.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/plugin_pool.hpp"

namespace kestrel {

inline constexpr std::uint32_t kAudioUnitChannels = 2;

class AudioUnitPlugin {
public:
    using Identity = AudioUnitIdentity;

    static PluginPool<AudioUnitPlugin>& pool();
    static std::expected<std::unique_ptr<AudioUnitPlugin>, std::string> create(const Identity& identity,
                                                                               std::uint32_t max_block_frames,
                                                                               double sample_rate);

    explicit AudioUnitPlugin(std::unique_ptr<audio_unit::host::Instance> instance);

    // The bridge instance's activation with 2 channels.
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
    bool accepts_midi() const { return instance_->accepts_midi(); }

private:
    std::unique_ptr<audio_unit::host::Instance> instance_;
    double sample_rate_ = 0.0;
};

void apply_param_overrides(audio_unit::host::Instance& instance, std::string_view overrides);

// The three MIDI bytes of a note event.
std::array<std::uint8_t, 3> midi_message_of(const PluginNoteEvent& event);

std::optional<AudioUnitIdentity> query_authored(std::string_view type, std::string_view subtype,
                                                std::string_view manufacturer, std::string_view load);

}  // namespace kestrel
