/*
 * Builds the small values the clipboard tests share: an imported file, clips, notes, a session to
 * hold them, and wrapped copy sources and paste targets. Tests take the builder from lanes(), add
 * their own clips and call build() last. Media clips refer to kAsset, which lanes() puts in the
 * session, so the two have to keep using the same id.
 */
#include "model/tests/clipboard/clipboard_fixture.hpp"

#include <memory>
#include <utility>
#include <variant>

namespace velmora::clipboard::testing {

velmora::import::MediaProfile profile(std::string locator) {
    import::MediaProfile p;
    p.name = "vox";
    p.locator = std::move(locator);
    p.container = "wav";
    import::AudioStream a;
    a.codec = "pcm_s24le";
    a.sample_rate = 48000;
    // 480000 frames at 48000 Hz make ten seconds of sound.
    a.frames = 480000;
    p.audio.push_back(a);
    return p;
}

Clip media_clip(ClipId id, std::uint64_t start, std::uint64_t duration, std::uint64_t offset) {
    Clip c = audio_clip(id, start, duration, kAsset);
    std::get<MediaClip>(c.content).source.offset = offset;
    return c;
}

Note note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t semitone) {
    // Fields not set below keep their defaults, so tests that care about cents, release or voice
    // set them afterwards.
    Note n;
    n.id = NoteId{id};
    n.start = Ticks{start};
    n.length = Ticks{length};
    n.pitch.semitone = semitone;
    n.velocity = Level{40000};
    return n;
}

SessionBuilder lanes() {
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

CopySource clips_source(std::vector<ClipRef> pairs) {
    // An empty vector still gives a non-null pointer, so this is a different input from a source
    // whose list pointer is null.
    return CopySource{CopySource::Clips{std::make_shared<const std::vector<ClipRef>>(std::move(pairs))}};
}

CopySource notes_source(std::vector<NoteId> ids, TrackId track, ClipId clip) {
    return CopySource{
        CopySource::Notes{std::make_shared<const std::vector<NoteId>>(std::move(ids)), track, clip}};
}

PasteTarget arrangement(TrackId track, std::uint64_t at) {
    return PasteTarget{PasteTarget::Arrangement{track, Samples{at}}};
}

PasteTarget into_notes(TrackId track, ClipId clip, std::uint64_t at, std::uint64_t reanchor) {
    return PasteTarget{PasteTarget::Notes{track, clip, Ticks{at}, Ticks{reanchor}}};
}

}  // namespace velmora::clipboard::testing
