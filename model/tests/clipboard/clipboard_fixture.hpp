// A session for clipboard tests: five lanes and a bus in this track order,
//   0: 10 audio lane, 1: 20 audio lane, 2: 30 event lane, 3: 40 audio lane,
//   4: 50 audio lane, 5: 60 bus,
// at 48000 Hz, with one imported file (asset 7) and helpers for notes, media
// clips and copy sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/clipboard/clipboard.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::clipboard::testing {

using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::generated_clip;
using velmora::testing::SessionBuilder;

inline constexpr AssetId kAsset = 7;

import::MediaProfile profile(std::string locator = "/media/vox.wav");

// A media clip of asset 7 whose window starts at `offset`.
Clip media_clip(ClipId id, std::uint64_t start, std::uint64_t duration, std::uint64_t offset = 0);

Note note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t semitone = 60);

SessionBuilder lanes();

CopySource clips_source(std::vector<ClipRef> pairs);

CopySource notes_source(std::vector<NoteId> ids, TrackId track, ClipId clip);

PasteTarget arrangement(TrackId track, std::uint64_t at);

PasteTarget into_notes(TrackId track, ClipId clip, std::uint64_t at, std::uint64_t reanchor = 0);

}  // namespace velmora::clipboard::testing
