// A session for clipboard tests: five lanes and a bus in this track order,
//   0: 10 audio lane, 1: 20 audio lane, 2: 30 event lane, 3: 40 audio lane,
//   4: 50 audio lane, 5: 60 bus,
// at 48000 Hz, with one imported file (asset 7) and helpers for notes, media
// clips and copy sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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

inline import::MediaProfile profile(std::string locator = "/media/vox.wav") {
    import::MediaProfile p;
    p.name = "vox";
    p.locator = std::move(locator);
    p.container = "wav";
    import::AudioStream a;
    a.codec = "pcm_s24le";
    a.sample_rate = 48000;
    a.frames = 480000;
    p.audio.push_back(a);
    return p;
}

// A media clip of asset 7 whose window starts at `offset`.
inline Clip media_clip(ClipId id, std::uint64_t start, std::uint64_t duration, std::uint64_t offset = 0) {
    Clip c = audio_clip(id, start, duration, kAsset);
    std::get<MediaClip>(c.content).source.offset = offset;
    return c;
}

inline Note note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t semitone = 60) {
    Note n;
    n.id = NoteId{id};
    n.start = Ticks{start};
    n.length = Ticks{length};
    n.pitch.semitone = semitone;
    n.velocity = Level{40000};
    return n;
}

inline SessionBuilder lanes() {
    return SessionBuilder()
        .lane(10, "A")
        .lane(20, "B")
        .lane(30, "KEYS", devices::Domain::Events)
        .lane(40, "C")
        .lane(50, "D")
        .bus(60, "BUS")
        .with([](Session& s) {
            s.media.push_back(ImportedMedia{kAsset, profile()});
        });
}

inline CopySource clips_source(std::vector<ClipRef> pairs) {
    return CopySource{CopySource::Clips{std::make_shared<const std::vector<ClipRef>>(std::move(pairs))}};
}

inline CopySource notes_source(std::vector<NoteId> ids, TrackId track, ClipId clip) {
    return CopySource{
        CopySource::Notes{std::make_shared<const std::vector<NoteId>>(std::move(ids)), track, clip}};
}

inline PasteTarget arrangement(TrackId track, std::uint64_t at) {
    return PasteTarget{PasteTarget::Arrangement{track, Samples{at}}};
}

inline PasteTarget into_notes(TrackId track, ClipId clip, std::uint64_t at, std::uint64_t reanchor = 0) {
    return PasteTarget{PasteTarget::Notes{track, clip, Ticks{at}, Ticks{reanchor}}};
}

}  // namespace velmora::clipboard::testing
