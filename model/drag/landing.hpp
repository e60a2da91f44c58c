// The landing rules a drop is resolved with when something lands on a track, a lane, a
// launcher slot, a device or a device chain: clips moved or copied, library media placed,
// a file handed to a sampler, the pending arrivals landed, devices and plug-ins moved or
// inserted. Each rule checks in a fixed order and answers a plan with its caption or the
// first refusal met; none changes the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "model/devices/domain.hpp"
#include "model/drag/drag.hpp"
#include "model/ids.hpp"
#include "model/import/media_profile.hpp"
#include "model/plugins/identity.hpp"
#include "model/routing/session_audio.hpp"

namespace velmora::drag {

// A clip over a track row: moved or copied there, keeping its start.
Verdict adopt_clip(const Session& session, TrackId track, ClipId clip, TrackId target, bool copy);
// A clip over a lane: moved by the travel, settled, to the target.
Verdict place_clip(const Session& session, TrackId track, ClipId clip, TrackId target, std::int64_t travel,
                   bool copy, const Spot::Timed& spot);
// A clip (from the arrangement or a slot) over a launcher slot.
Verdict stow_clip(const Session& session, TrackId track, ClipId clip, TrackId target, std::size_t scene,
                  bool copy);
// A library media item over a lane, at the pointer time.
Verdict place_media(const Session& session, AssetId asset, TrackId track, Samples time,
                    const Spot::Timed& spot);
// A library media item over a launcher slot.
Verdict stow_media(const Session& session, AssetId asset, TrackId track, std::size_t scene);
// A library media item over a device face: the sampler's new source.
Verdict assign_sampler_source(const Session& session, AssetId asset, DeviceId device);
// A device over a chain position or a track row (wanted: that chain's length).
Verdict move_device(const Session& session, TrackId track, DeviceId device, TrackId target,
                    std::size_t wanted);
// A built-in device of the library over a chain position or a track row.
Verdict insert_device(const Session& session, std::size_t builtin, TrackId track, std::size_t wanted);
// A scanned plug-in of the library over a chain position or a track row.
Verdict insert_plugin(const Session& session, const plugins::PluginId& plugin, TrackId track,
                      std::size_t wanted);
// The pending arrivals over a lane.
Verdict arrivals_onto_track(const Session& session, TrackId track, Samples time, const Spot::Timed& spot);
// The pending arrivals over the new-tracks area.
Verdict arrivals_as_new_tracks(const Session& session, Samples time, const Spot::Timed& spot);

// How a file's channels land on an audio track: no qualifier, a qualifier ("no upmix",
// ...) or the refusal.
std::variant<std::optional<std::string>, Refusal> channel_landing(const import::MediaProfile& profile,
                                                                  devices::Domain domain,
                                                                  const routing::AudioTrack& track);

}  // namespace velmora::drag
