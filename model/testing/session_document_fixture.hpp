// A generated session document holding every kind of record the document stores,
// and its tracks by number of clips, for the document, store and benchmark code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/session/session.hpp"
#include "model/session/session_document.hpp"

namespace velmora::testing {

Clip document_media_clip(ClipId id, std::uint64_t start, std::uint64_t duration, AssetId asset = 1);

Clip document_event_clip(ClipId id, std::uint64_t start);

Track document_track(TrackId id, std::string name, devices::Domain domain, TrackRole role = TrackRole::Lane);

// A valid document with every record kind: audio, event and video lanes, a bus
// fed by an output and a send, launcher slots, bindings on a track and a clip,
// every ledger kind, assets, imported media, control bindings, the
// multichannel model, a delivery set and a delivered file whose true peak is
// minus infinity (silence).
SessionDocument rich_document();

// A valid document of `tracks` audio lanes with `clips_per_track` media clips each.
SessionDocument generated_document(std::size_t tracks, std::size_t clips_per_track);

}  // namespace velmora::testing
