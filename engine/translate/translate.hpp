// The one road from the session model into the engine: a playback snapshot becomes an authored
// engine timeline (one track per audible track, one clip per playable clip, their controls and
// filters), realized as a node graph behind a player, or rendered offline into an output tap.
//
//   realize_with_display(s, display)      player, shared timeline and warning texts; or the error.
//   build_timeline_reporting(s, warnings) the authored timeline; event-processor faults appended.
//   offline_pass(s, tap)                  renders the whole snapshot into the tap; warnings or text.
//
// Identities are version-5 UUIDs in the namespace of the session's 128 bits (big-endian), named
// "timeline" + 8 zeros, "graph" + 8 zeros, "track" + the track id, "clip" + the clip id + its
// 32-bit pass (every integer big-endian), so a later mix write finds the same elements again.
// Times are whole samples, one tick per sample, held at 2^63 - 1.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/numbers.hpp"
#include "engine/validate/validate.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-timeline/element_ids.hpp"
#include "model/playback/snapshot.hpp"

namespace kestrel {
struct AudioChannelStatement;
class OutputTap;
class Player;
class SharedTimeline;
class Timeline;
}  // namespace kestrel

namespace velmora::engine {

// The largest time the engine takes, in samples.
inline constexpr std::uint64_t kMaxEngineTime = 9223372036854775807ull;

struct RealizedPlayback {
    std::shared_ptr<kestrel::Player> player;
    std::shared_ptr<kestrel::SharedTimeline> timeline;
    std::shared_ptr<const std::vector<std::string>> warnings;
};

// Registers the mixer and plug-in control roots the adapter writes to; once per process.
void register_engine_controls();

// A version-5 UUID of `name` in the session's namespace.
kestrel::Uuid session_uuid(num::u128 session, std::span<const std::uint8_t> name);
kestrel::TimelineId timeline_uuid(num::u128 session);
kestrel::element_ids::GraphId graph_uuid(num::u128 session);
kestrel::element_ids::TrackId track_uuid(num::u128 session, TrackId track);
kestrel::element_ids::ClipId playback_clip_uuid(num::u128 session, const playback::PlaybackClip& clip);

// One tick per sample at the snapshot's rate.
kestrel::Timebase sample_timebase(std::uint32_t sample_rate);
// A sample count held at kMaxEngineTime.
std::int64_t engine_time(std::uint64_t samples);

// The channels a media clip takes from its stream (nothing for a picture stream), and whether the
// stream is a picture stream.
const ChannelSelection* media_channels(const playback::PlaybackSource::Media& media);
bool media_picture(const playback::PlaybackSource::Media& media);

// Whether the engine plays the clip: event and live clips always, generated sound, and media of
// an online asset that sounds; never a clip of no length.
bool supported_clip(const playback::PlaybackSnapshot& snapshot, const playback::PlaybackClip& clip);

// Nothing for all channels (or no choice); one file channel plays at the centre; several go to
// positions 1, 2, 3... in list order. More than 32, or a list the split list refuses: nothing.
std::optional<kestrel::AudioChannelStatement> channel_statement(const ChannelSelection* channels);

AdapterResult<kestrel::Timeline> build_timeline_reporting(const playback::PlaybackSnapshot& snapshot,
                                                          std::vector<AdapterDiagnostic>& warnings);

AdapterResult<RealizedPlayback> realize_with_display(const playback::PlaybackSnapshot& snapshot,
                                                     bool display);

// The warning texts, or the display text of what failed.
std::expected<std::shared_ptr<const std::vector<std::string>>, std::string> offline_pass(
    const playback::PlaybackSnapshot& snapshot, std::shared_ptr<kestrel::OutputTap> tap);

}  // namespace velmora::engine
