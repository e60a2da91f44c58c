// What this device can play of a session (gathered once per workspace window),
// and the kinds of compatibility problem with their sentences for the user.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "model/ids.hpp"
#include "model/plugins/identity.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora::plugins {
class PluginScanner;
}  // namespace velmora::plugins

namespace velmora::playback {
class PlaybackBackend;
}  // namespace velmora::playback

namespace velmora {

struct PlatformCapabilities {
    std::vector<plugins::PluginFormat> scanned_formats;    // ascending, no repeats
    std::vector<plugins::PluginFormat> hosted_formats;     // ascending, no repeats
    std::vector<routing::ChannelLayout> playable_layouts;  // in the backend's order
    bool media_readable = false;
    bool second_flag = false;  // stored as the caller passes it

    // Without a scanner or a backend, the lists they would fill are empty.
    static PlatformCapabilities assemble(const plugins::PluginScanner* scanner,
                                         const playback::PlaybackBackend* backend, bool media_readable,
                                         bool second_flag);

    friend bool operator==(const PlatformCapabilities&, const PlatformCapabilities&) = default;
};

struct CompatibilityKind {
    struct UnrecognizedPluginFormat {
        TrackId track = 0;
        DeviceId device = 0;
        std::string identity;  // the stored identity's text, "unnamed" when empty
        friend bool operator==(const UnrecognizedPluginFormat&, const UnrecognizedPluginFormat&) = default;
    };
    struct FormatUnplayable {
        plugins::PluginFormat format = plugins::PluginFormat::Vst3;
        TrackId track = 0;
        DeviceId device = 0;
        friend bool operator==(const FormatUnplayable&, const FormatUnplayable&) = default;
    };
    struct PluginMissing {
        plugins::PluginId id;
        TrackId track = 0;
        DeviceId device = 0;
        friend bool operator==(const PluginMissing&, const PluginMissing&) = default;
    };
    struct MediaMoved {
        AssetId asset = 0;
        friend bool operator==(const MediaMoved&, const MediaMoved&) = default;
    };
    struct MediaUnreadable {
        friend bool operator==(const MediaUnreadable&, const MediaUnreadable&) = default;
    };
    struct FoldedToStereo {
        routing::ChannelLayout layout;
        TrackId track = 0;
        friend bool operator==(const FoldedToStereo&, const FoldedToStereo&) = default;
    };

    std::variant<UnrecognizedPluginFormat, FormatUnplayable, PluginMissing, MediaMoved, MediaUnreadable,
                 FoldedToStereo>
        value;

    // The kind's sentence for the user.
    std::string label() const;

    friend bool operator==(const CompatibilityKind&, const CompatibilityKind&) = default;
};

// One thing that keeps this machine from playing the session as saved.
struct CompatibilityIssue {
    CompatibilityKind kind;
    std::string text;
    bool audible = false;  // heard in the mix as it stands (not bypassed, not muted)

    friend bool operator==(const CompatibilityIssue&, const CompatibilityIssue&) = default;
};

}  // namespace velmora
