// Small playback snapshots for the translation tests: tracks, clips, devices and lanes built
// field by field, with defaults that make an audible audio track of online media.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/playback/snapshot.hpp"

namespace velmora::engine::test {

// Sixteen different bytes, so swapped halves or a wrong byte order would change the ids made from
// it. The id texts in translate_test.cpp are tied to this value.
inline constexpr num::u128 kSession = (num::u128{0x0123456789abcdefull} << 64) | 0xfedcba9876543210ull;

// The length of 480000 samples is ten seconds at this rate. Assets are left empty, so a media clip
// needs its record added before it counts as supported.
inline playback::PlaybackSnapshot snapshot_of(std::vector<playback::PlaybackTrack> tracks) {
    playback::PlaybackSnapshot s;
    s.session = kSession;
    s.sample_rate = 48000;
    s.length = 480000;
    s.tracks = std::move(tracks);
    return s;
}

inline playback::PlaybackTrack track(TrackId id, std::vector<playback::PlaybackClip> clips = {}) {
    playback::PlaybackTrack t;
    t.id = id;
    t.clips = std::move(clips);
    return t;
}

// Uses one length for the clip and for its stretch of the file. The offset starts at 0; a test
// that wants to read from later in the file changes the segment afterwards.
inline playback::PlaybackClip media_clip(ClipId id, AssetId asset, std::uint64_t start,
                                         std::uint64_t length) {
    playback::PlaybackSource::Media media;
    media.asset = asset;
    media.segment.offset = 0;
    media.segment.duration = length;
    return playback::PlaybackClip{id, start, length, 0, playback::PlaybackSource{media}, {}};
}

// The media clip taking the listed channels of its stream, in list order.
inline playback::PlaybackClip taking(playback::PlaybackClip clip, std::vector<std::uint16_t> channels) {
    // std::get throws for a clip that holds no media. The clip came in by value, so the caller's
    // own stays as it was.
    std::get<playback::PlaybackSource::Media>(clip.source.value).channels =
        ChannelSelection::of(std::move(channels));
    return clip;
}

// The media clip playing a picture stream of its file.
inline playback::PlaybackClip picture_stream(playback::PlaybackClip clip) {
    auto& media = std::get<playback::PlaybackSource::Media>(clip.source.value);
    media.channels = ChannelSelection::all();
    media.picture = true;
    return clip;
}

inline playback::PlaybackClip generated_clip(ClipId id, std::uint64_t start, std::uint64_t length,
                                             devices::Domain domain = devices::Domain::Audio) {
    return playback::PlaybackClip{
        id, start, length, 0, playback::PlaybackSource{playback::PlaybackSource::Generated{domain, 0}}, {}};
}

// The notes sit behind a shared pointer to a constant list, so copies of the clip share them.
// Without notes the list is empty, not null.
inline playback::PlaybackClip events_clip(ClipId id, std::uint64_t start, std::uint64_t length,
                                          std::vector<ResolvedNote> notes = {}) {
    playback::PlaybackSource::Events events;
    events.notes = std::make_shared<const std::vector<ResolvedNote>>(std::move(notes));
    return playback::PlaybackClip{id, start, length, 0, playback::PlaybackSource{events}, {}};
}

// The start counts within the clip: translation keeps a note's 10 as 10 in a clip that begins at
// 100. Velocity uses the full 16 bits, up to 65535.
inline ResolvedNote note(std::uint64_t start, std::uint64_t length, std::uint8_t key, std::uint16_t velocity,
                         std::uint8_t voice = 0) {
    ResolvedNote n;
    n.start = Samples{start};
    n.length = Samples{length};
    n.pitch.semitone = key;
    n.velocity = Level(velocity);
    n.voice = VoiceId(voice);
    return n;
}

inline playback::PlaybackAutomation lane(automation::ParamRef::Kind kind,
                                         std::vector<playback::PlaybackPoint> points) {
    automation::ParamRef param;
    param.kind = kind;
    return playback::PlaybackAutomation{
        param, std::make_shared<const std::vector<playback::PlaybackPoint>>(std::move(points))};
}

inline playback::PlaybackPoint point(std::uint64_t at, float value, Shape::Kind shape = Shape::Linear,
                                     std::int8_t tension = 0) {
    return playback::PlaybackPoint{at, value, shape, tension};
}

// The two domains tell an effect, audio in and out, from an instrument, which takes events and
// gives audio. The hosted helpers below differ in nothing else.
inline playback::PlaybackDevice device(DeviceId id, playback::PlaybackDeviceKind kind,
                                       devices::Domain in = devices::Domain::Audio,
                                       devices::Domain out = devices::Domain::Audio, bool bypassed = false) {
    playback::PlaybackDevice d;
    d.device = id;
    d.name = "device " + std::to_string(id);
    d.bypassed = bypassed;
    d.input_domain = in;
    d.output_domain = out;
    d.kind = std::move(kind);
    return d;
}

// Fills the id with 16 consecutive bytes: 0x40 gives 0x40 to 0x4f. The cast wraps past 255, so a
// start of 0xf8 goes on from 0xff to 0x00. Different starts give different ids.
inline playback::HostedSettings vst3_settings(std::uint8_t first_byte) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first_byte + i);
    playback::HostedSettings h;
    h.plugin = plugins::PluginId::vst3(bytes);
    return h;
}

inline playback::PlaybackDevice hosted_effect(DeviceId id, playback::HostedSettings settings,
                                              bool bypassed = false) {
    return device(id, playback::PlaybackDeviceKind{std::move(settings)}, devices::Domain::Audio,
                  devices::Domain::Audio, bypassed);
}

inline playback::PlaybackDevice hosted_instrument(DeviceId id, playback::HostedSettings settings,
                                                  bool bypassed = false) {
    return device(id, playback::PlaybackDeviceKind{std::move(settings)}, devices::Domain::Events,
                  devices::Domain::Audio, bypassed);
}

inline playback::PlaybackDevice synth(DeviceId id) {
    return device(id, playback::PlaybackDeviceKind{playback::SynthSettings::make(2, 4, {0.5, 0.25, 0.75})},
                  devices::Domain::Events, devices::Domain::Audio);
}

// Without a sample id the sampler is built with no sample. The quotients are written in floating
// point, as 60 / 127 in integers would be 0.
inline playback::PlaybackDevice sampler(DeviceId id, std::optional<AssetId> sample) {
    return device(id,
                  playback::PlaybackDeviceKind{playback::SamplerSettings::from_values(
                      {0.1, 0.5, 1.0, 0.25, 0.0, 1.0, 60.0 / 127.0, 7.0 / 31.0}, sample)},
                  devices::Domain::Events, devices::Domain::Audio);
}

// A device without settings, for which the filter test in translate_test.cpp expects no filter.
inline playback::PlaybackDevice native(DeviceId id) {
    return device(id, playback::PlaybackDeviceKind{playback::PlaybackDeviceKind::Native{}});
}

}  // namespace velmora::engine::test
