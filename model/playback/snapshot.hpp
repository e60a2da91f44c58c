// The session as the engine plays it (a playback snapshot) and the light form a
// parameter change sends while playing (a mix snapshot). Both are built whole on
// the UI thread, shared immutably with the engine adapter, and never changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/numbers.hpp"
#include "model/automation/param_ref.hpp"
#include "model/devices/domain.hpp"
#include "model/events/resolved.hpp"
#include "model/events/shape.hpp"
#include "model/ids.hpp"
#include "model/playback/asset_record.hpp"
#include "model/playback/mix_fold.hpp"
#include "model/plugins/identity.hpp"
#include "model/plugins/state.hpp"
#include "model/routing/track_routing.hpp"
#include "model/tracks/clip.hpp"
#include "model/tracks/track.hpp"

namespace velmora::playback {

struct EventProgram;

// One point of an automation curve in playback form.
struct PlaybackPoint {
    std::uint64_t at = 0;  // samples
    float value = 0.0f;
    Shape::Kind shape = Shape::Hold;
    std::int8_t tension = 0;  // used by Bend

    friend bool operator==(const PlaybackPoint&, const PlaybackPoint&) = default;
};

// One automated parameter; a binding without points gives no entry.
struct PlaybackAutomation {
    automation::ParamRef param;
    std::shared_ptr<const std::vector<PlaybackPoint>> points;

    // Equal parameters and equal points (the same list, or lists of equal points).
    friend bool operator==(const PlaybackAutomation& a, const PlaybackAutomation& b);
};

// What a clip placement plays.
struct PlaybackSource {
    struct Media {
        AssetId asset = 0;
        SourceSegment segment;
        std::uint32_t stream = 0;
        ChannelSelection channels;  // of a sound stream
        bool picture = false;       // the stream is a picture stream
        friend bool operator==(const Media&, const Media&) = default;
    };
    // The lists are shared, never changed: copies of a snapshot hold the same ones.
    struct Events {
        // Each a new empty list.
        static std::shared_ptr<const std::vector<ResolvedNote>> no_notes();
        static std::shared_ptr<const std::vector<ResolvedControl>> no_controls();

        std::shared_ptr<const std::vector<ResolvedNote>> notes = no_notes();
        std::shared_ptr<const std::vector<ResolvedControl>> controls = no_controls();
        // Present only when the chain holds a hosted event processor.
        std::shared_ptr<const EventProgram> program;
        // Equal notes and controls, and the same program.
        friend bool operator==(const Events& a, const Events& b);
    };
    struct Generated {
        devices::Domain domain = devices::Domain::Audio;
        std::uint32_t kind = 0;
        friend bool operator==(const Generated&, const Generated&) = default;
    };
    struct Live {
        friend bool operator==(const Live&, const Live&) = default;
    };

    std::variant<Media, Events, Generated, Live> value;

    // The variant name followed by its fields by name: "Media { asset: 3, ... }", "Live".
    std::string debug() const;
    friend bool operator==(const PlaybackSource&, const PlaybackSource&) = default;
};

// One placement of a clip on the timeline.
struct PlaybackClip {
    ClipId clip = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint32_t pass = 0;  // among the repeats of one launched clip
    PlaybackSource source;
    std::vector<PlaybackAutomation> automation;

    friend bool operator==(const PlaybackClip&, const PlaybackClip&) = default;
};

// The built-in sampler as the engine authors it.
struct SamplerSettings {
    std::array<float, 4> values{};       // 0..1
    std::array<std::uint8_t, 3> midi{};  // value * 127 rounded, at most 255
    std::uint8_t voices = 1;             // value * 31 rounded, plus 1, at most 255
    std::optional<AssetId> sample;

    // From the sampler's eight parameter values in their list order.
    static SamplerSettings from_values(const std::array<double, 8>& values, std::optional<AssetId> sample);
    friend bool operator==(const SamplerSettings&, const SamplerSettings&) = default;
};

// The built-in synthesizer as the engine authors it.
struct SynthSettings {
    std::uint8_t waveform = 0;        // at most 3
    std::uint8_t voices = 1;          // 1..32
    std::array<float, 3> envelope{};  // each 0..1; not finite gives 0

    static SynthSettings make(std::uint8_t waveform, std::uint8_t voices,
                              const std::array<double, 3>& envelope);
    friend bool operator==(const SynthSettings&, const SynthSettings&) = default;
};

struct HostedSettings {
    plugins::PluginId plugin;
    std::optional<std::string> path;
    std::vector<std::pair<plugins::ParamId, double>> params;  // in the device's order
    std::shared_ptr<const plugins::PluginState> state;

    // Equal fields; the states are the same one or equal.
    friend bool operator==(const HostedSettings& a, const HostedSettings& b);
};

struct PlaybackDeviceKind {
    struct Native {
        friend bool operator==(const Native&, const Native&) = default;
    };
    struct EventProcessor {
        friend bool operator==(const EventProcessor&, const EventProcessor&) = default;
    };
    struct Container {
        friend bool operator==(const Container&, const Container&) = default;
    };
    // Native, Sampler, Synth, EventProcessor, Hosted, Container.
    std::variant<Native, SamplerSettings, SynthSettings, EventProcessor, HostedSettings, Container> value;
    friend bool operator==(const PlaybackDeviceKind&, const PlaybackDeviceKind&) = default;
};

struct PlaybackDevice {
    DeviceId device = 0;
    std::string name;
    bool bypassed = false;
    devices::Domain input_domain = devices::Domain::Audio;
    devices::Domain output_domain = devices::Domain::Audio;
    PlaybackDeviceKind kind;

    friend bool operator==(const PlaybackDevice&, const PlaybackDevice&) = default;
};

// One track; every value is a copy (the point lists are shared, immutable).
struct PlaybackTrack {
    TrackId id = 0;
    routing::TrackOutput output;
    std::vector<PlaybackDevice> devices;
    std::vector<routing::TrackSend> sends;
    std::vector<PlaybackClip> clips;
    std::vector<PlaybackAutomation> automation;  // empty when the automation mode is Off
    MixFold fold;
    float volume_db = 0.0f;
    float pan = 0.0f;
    track::PlaybackSource source = track::PlaybackSource::Arrangement;
    bool has_devices = false;
    bool muted = false;
    bool solo = false;
    TrackRole role = TrackRole::Lane;
    devices::Domain input_domain = devices::Domain::Audio;
    devices::Domain output_domain = devices::Domain::Audio;

    friend bool operator==(const PlaybackTrack&, const PlaybackTrack&) = default;
};

struct PlaybackSnapshot {
    num::u128 session = 0;
    std::uint64_t revision = 0;  // the session's playback counter
    std::uint32_t sample_rate = 48000;
    std::uint64_t length = 8640000;
    float master_volume = 0.0f;  // dB
    std::vector<PlaybackTrack> tracks;
    std::map<AssetId, AssetRecord> assets;

    friend bool operator==(const PlaybackSnapshot&, const PlaybackSnapshot&) = default;
};

// Exactly the values a parameters-only change can alter.
struct MixTrack {
    TrackId id = 0;
    std::vector<PlaybackAutomation> automation;
    MixFold fold;
    float volume_db = 0.0f;
    float pan = 0.0f;
    bool muted = false;
    bool solo = false;

    friend bool operator==(const MixTrack&, const MixTrack&) = default;
};

struct MixSnapshot {
    num::u128 session = 0;
    std::uint64_t revision = 0;
    std::vector<MixTrack> tracks;
    float master_volume = 0.0f;

    friend bool operator==(const MixSnapshot&, const MixSnapshot&) = default;
};

// The automation list a track or clip carries: none under `Off`, else one entry
// per given binding that has points.
bool carries_automation(AutomationMode mode);

}  // namespace velmora::playback
