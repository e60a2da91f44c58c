// A track's routing: its sends, taps, output and feed kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "model/ids.hpp"

namespace velmora::routing {

// Whether a level in decibels whose key may be left out (a panner position's
// LFE send) has a stored form that reads back: any finite value, or negative
// infinity (no send, stored by leaving the key out). NaN and positive infinity
// would be written as null, which no reader takes back. A send's level has a
// required key, so it must be finite.
inline bool level_db_is_storable(float db) {
    return db == db && db != std::numeric_limits<float>::infinity();
}

// Where a send takes the track's signal: before or after the fader.
enum class SendTap : std::uint8_t { Pre, Post };

// "pre" or "post".
const char* send_tap_name(SendTap tap);

// One send of a track; a send is identified by its position in the track's list.
struct TrackSend {
    TrackId to = 0;
    float level_db = 0.0f;
    SendTap tap = SendTap::Post;
    bool enabled = true;
    friend bool operator==(const TrackSend&, const TrackSend&) = default;
};

// A track's output: the master, or another (bus) track.
struct TrackOutput {
    enum Kind : std::uint8_t { Master, Track };

    Kind kind = Master;
    TrackId id = 0;  // Track only

    static TrackOutput master() { return {}; }
    static TrackOutput track(TrackId id) { return {Track, id}; }
    std::optional<TrackId> target() const {
        return kind == Track ? std::optional<TrackId>(id) : std::nullopt;
    }

    friend bool operator==(const TrackOutput& a, const TrackOutput& b) {
        return a.kind == b.kind && (a.kind == Master || a.id == b.id);
    }
};

// How one track feeds another, as listed for a bus.
struct FeedKind {
    enum Kind : std::uint8_t { Send, Output };

    Kind kind = Output;
    std::size_t index = 0;  // Send only: position in the feeding track's list
    TrackSend send;         // Send only

    static FeedKind output() { return {}; }
    static FeedKind from_send(std::size_t index, TrackSend send) { return {Send, index, send}; }

    // "out"; "pre -6.0", "post +0.0".
    std::string label() const;

    friend bool operator==(const FeedKind& a, const FeedKind& b) {
        return a.kind == b.kind && (a.kind == Output || (a.index == b.index && a.send == b.send));
    }
};

}  // namespace velmora::routing
