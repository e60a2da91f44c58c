// What the engine adapter says about a playback snapshot before it translates it: findings in
// plain sentences, the error value of the adapter, and the small device and track tests the
// translation shares with them.
//
//   validate(snapshot)           every finding, in track order; kind 0 (nothing playable) first.
//   internal_adapter_error(t)    one kind-0 finding "Kestrel authoring rejected the snapshot: {t}".
//   AdapterError::display()      the first finding's message, or a fixed text for none.
//
// Kind 0 refuses the snapshot; every other kind is a warning that travels with the playback.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ids.hpp"

namespace velmora::playback {
struct PlaybackSnapshot;
struct PlaybackTrack;
struct PlaybackDevice;
}  // namespace velmora::playback

namespace velmora::engine {

// The kinds of finding, by the code callers branch on.
namespace diagnostic_kind {
inline constexpr std::uint8_t kRefusal = 0;
inline constexpr std::uint8_t kOfflineAsset = 1;
inline constexpr std::uint8_t kMissingAsset = 2;
inline constexpr std::uint8_t kMasterTrack = 3;
inline constexpr std::uint8_t kBusEffects = 4;
inline constexpr std::uint8_t kSends = 5;
inline constexpr std::uint8_t kDevices = 6;
inline constexpr std::uint8_t kEvents = 7;
inline constexpr std::uint8_t kPicture = 8;
inline constexpr std::uint8_t kChannels = 9;
inline constexpr std::uint8_t kMonoPan = 10;
inline constexpr std::uint8_t kTrackAutomation = 11;
inline constexpr std::uint8_t kPluginAutomation = 12;
inline constexpr std::uint8_t kEventProcessor = 13;
inline constexpr std::uint8_t kOverlap = 14;
}  // namespace diagnostic_kind

struct AdapterDiagnostic {
    std::optional<TrackId> track;
    std::optional<ClipId> clip;
    std::string message;
    std::uint8_t kind = 0;

    friend bool operator==(const AdapterDiagnostic&, const AdapterDiagnostic&) = default;
};

struct AdapterError {
    std::vector<AdapterDiagnostic> diagnostics;

    // The first message, or "Kestrel adapter rejected the playback snapshot" for none.
    std::string display() const;

    friend bool operator==(const AdapterError&, const AdapterError&) = default;
};

template <class T>
using AdapterResult = std::expected<T, AdapterError>;

std::vector<AdapterDiagnostic> validate(const playback::PlaybackSnapshot& snapshot);
AdapterError internal_adapter_error(std::string_view engine_text);

// Not master, events or audio in, audio out.
bool audible_track(const playback::PlaybackTrack& track);

// The snapshot keeps only devices whose plug-in it knows as hosted (an unknown one is a plain
// built-in device), so every device is available. Events in and audio out is the instrument
// role; audio out from anything else is the effect role; a device with events out has neither.
bool instrument_role(const playback::PlaybackDevice& device);
bool effect_role(const playback::PlaybackDevice& device);
// Not bypassed (and available).
bool active_device(const playback::PlaybackDevice& device);
bool hosted_device(const playback::PlaybackDevice& device);

}  // namespace velmora::engine
