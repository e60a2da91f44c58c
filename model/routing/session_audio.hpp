// The session's multichannel model: track formats, mix strips, panners and their validation.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <map>

#include "model/routing/audio_clip.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/routing/routing_error.hpp"
#include "model/routing/routing_graph.hpp"

namespace velmora::routing {

// Which layouts a track may carry.
struct TrackFormat {
    enum Mode : std::uint8_t { Fixed, Adaptive };

    Mode mode = Fixed;
    ChannelLayout layout;                // Fixed only
    std::uint16_t maximum_channels = 0;  // Adaptive only

    static TrackFormat fixed(ChannelLayout layout) { return {Fixed, std::move(layout), 0}; }
    static TrackFormat adaptive(std::uint16_t maximum) { return {Adaptive, {}, maximum}; }

    // Fixed: exactly its layout. Adaptive: any layout of at most maximum_channels roles.
    bool accepts(const ChannelLayout& candidate) const;

    friend bool operator==(const TrackFormat& a, const TrackFormat& b) {
        if (a.mode != b.mode) return false;
        return a.mode == Fixed ? a.layout == b.layout : a.maximum_channels == b.maximum_channels;
    }
};

struct MixStrip {
    float volume_db = 0.0f;
    bool muted = false;
    bool solo = false;
    friend bool operator==(const MixStrip&, const MixStrip&) = default;
};

struct SpatialPosition {
    float azimuth_degrees = 0.0f;
    float elevation_degrees = 0.0f;
    float divergence = 0.0f;
    // Negative infinity: no send.
    float lfe_send_db = -std::numeric_limits<float>::infinity();

    // Azimuth 0, elevation 0, divergence 0, no LFE send.
    static SpatialPosition centre() { return {}; }

    friend bool operator==(const SpatialPosition&, const SpatialPosition&) = default;
};

struct AudioTrack;

struct Panner {
    RoleMap<SpatialPosition> positions;

    // The centre position for every role of the layout.
    static Panner centred(const ChannelLayout& layout);

    // Checks the panner against the declaration's layout: the same roles, then
    // each position in role order.
    std::expected<void, RoutingError> validate_for(const AudioTrack& track) const;

    friend bool operator==(const Panner&, const Panner&) = default;
};

// One track's multichannel declaration.
struct AudioTrack {
    AudioTrackId id = 0;
    TrackFormat format;
    ChannelLayout layout;
    MixStrip strip;
    Panner panner;

    // Assembles the declaration from the caller's values and validates it.
    static std::expected<AudioTrack, RoutingError> create(AudioTrackId id, TrackFormat format,
                                                          ChannelLayout layout, MixStrip strip,
                                                          Panner panner);

    std::expected<void, RoutingError> validate() const;

    // A NaN anywhere makes a declaration unequal to every declaration. Compared in
    // session_audio.cpp, made once instead of in every file that compares them.
    friend bool operator==(const AudioTrack&, const AudioTrack&);
};

// The session's multichannel model.
struct SessionAudio {
    // Made once in session_audio.cpp: copied or dropped inline, the maps' and the
    // graph's code was made again in every file that copies or drops a session.
    SessionAudio();
    SessionAudio(const SessionAudio& other);
    SessionAudio(SessionAudio&& other) noexcept;
    SessionAudio& operator=(const SessionAudio& other);
    SessionAudio& operator=(SessionAudio&& other) noexcept;
    ~SessionAudio();

    std::map<AudioTrackId, AudioTrack> tracks;
    std::map<AudioClipId, AudioClip> clips;
    RoutingGraph routing;
    ProjectOutput project_output;

    // Tracks, clips, buses, then connections; the first failure wins.
    std::expected<void, RoutingError> validate() const;
    std::expected<void, RoutingError> validate_connection(const Connection& connection) const;
    std::expected<void, RoutingError> validate_endpoint_count(const Endpoint& endpoint,
                                                              std::uint16_t count) const;
    std::expected<ChannelLayout, RoutingError> endpoint_layout(const Endpoint& endpoint,
                                                               std::uint16_t count) const;

    friend bool operator==(const SessionAudio&, const SessionAudio&) = default;
};

}  // namespace velmora::routing
