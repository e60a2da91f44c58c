/*
 * Builds session documents as plain values; the media paths in them are only strings here. Small
 * builders make a media clip, an event clip and a bare track, and the two document builders extend
 * these, put them into a SessionDocument and add the records that refer to them by id. Those
 * references, such as clip to asset or send to bus, are numbers written by hand, so a changed id
 * has to be changed wherever it is named. The multichannel entries are derived from finished
 * tracks, which fixes the order of the steps.
 */
#include "model/testing/session_document_fixture.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velmora::testing {

// The source range starts at 0 and has the clip's own length, so `start` moves the clip on the
// timeline but not in the media: (11, 48000, 24000, 2) sits at 48000 to 72000 and plays 0 to 24000
// of asset 2. The dereference relies on stream 0 being an accepted selection.
Clip document_media_clip(ClipId id, std::uint64_t start, std::uint64_t duration, AssetId asset) {
    Clip c;
    c.id = id;
    c.name = fmt::format("take {}", id);
    c.timeline = {Samples{start}, Samples{duration}};
    c.content =
        MediaClip{asset, *StreamSelection::audio(0, ChannelSelection::all()), {0, duration, std::nullopt}};
    return c;
}

// Holds one note, 480 ticks long from tick 0, inside a segment of 3840 ticks. The result of
// create() is dereferenced at once, so the note must stay valid for the segment if either changes.
// The clip lasts 96000 samples wherever it starts.
Clip document_event_clip(ClipId id, std::uint64_t start) {
    Note n;
    n.id = NoteId{1};
    n.start = Ticks{0};
    n.length = Ticks{480};
    n.pitch = Pitch{60, 0};
    n.velocity = Level{100};
    auto sequence = *EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {n}, {});
    return Clip::event(id, fmt::format("riff {}", id), {Samples{start}, Samples{96000}}, std::move(sequence));
}

// Leaves clips, slots, sends, output and bindings to the caller. The colour index is the id, so
// different ids give different indexes.
Track document_track(TrackId id, std::string name, devices::Domain domain, TrackRole role) {
    Track t;
    t.id = id;
    t.name = std::move(name);
    t.color_ix = id;
    t.role = role;
    t.input_domain = domain;
    t.automation = AutomationMode::Read;
    return t;
}

SessionDocument rich_document() {
    SessionDocument d;
    // Needs more than 64 bits: cut to its low 64 bits, this id would come back as 12345, because
    // 2^100 leaves nothing there.
    d.id = (num::u128{1} << 100) + 12345;
    d.name = "Song \"One\"";
    d.sample_rate = 48000;
    d.bit_depth = 24;
    d.frame_rate = 29.97;
    d.tempo = Tempo::from(133.5);
    d.meter = Meter{7, 8};
    d.key = Key{Mode::Minor, Tonic{Letter::B, Accidental::Flat}};
    d.tc_start = Samples{3600 * 48000};
    d.length = Samples{8'640'000};
    d.master_db = -1.5f;
    d.scenes = {Scene{"Intro", Samples{0}, std::nullopt},
                Scene{"Verse", Samples{96000}, Key{Mode::Major, Tonic{Letter::G, Accidental::Natural}}}};

    Track audio = document_track(1, "Vox", devices::Domain::Audio);
    audio.clips = {document_media_clip(10, 0, 48000), document_media_clip(11, 48000, 24000, 2)};
    // Slot 0 stays empty, so the next statement must index slot 1; going through slot 0 would
    // dereference an empty optional.
    audio.slots = {std::nullopt, document_media_clip(12, 0, 1000)};
    audio.slots[1]->bindings = {automation::Binding{
        automation::ControlSource{
            automation::Curve({automation::Breakpoint{1, Samples{0}, Level{100}, Shape::Hold}})},
        automation::ParamRef::track_volume(1), 65535}};
    audio.output = routing::TrackOutput::track(4);
    audio.bindings = {automation::Binding{automation::ControlSource{automation::Curve()},
                                          automation::ParamRef::track_pan(1), 30000}};
    audio.volume_db = -3.5f;
    audio.pan = 0.25f;

    Track events = document_track(2, "Keys", devices::Domain::Events);
    events.clips = {document_event_clip(20, 0)};
    events.sends = {routing::TrackSend{4, -6.0f, routing::SendTap::Pre, true}};

    Track video = document_track(3, "Picture", devices::Domain::Picture);
    Clip picture;
    picture.id = 30;
    picture.name = "reel";
    picture.timeline = {Samples{0}, Samples{480000}};
    picture.content = MediaClip{2, StreamSelection::picture(0), {0, 480000, std::nullopt}};
    video.clips = {picture};

    Track bus = document_track(4, "Bus", devices::Domain::Audio, TrackRole::Bus);
    d.tracks = {audio, events, video, bus};

    // Two entries share the value 10, so only their place in the list orders them. The last holds
    // 2^64 - 1, which neither a signed 64-bit integer nor a double can represent exactly.
    d.ledger = {
        LedgerEntry{0, LedgerKind::Marker, "you", "Marker 1"},
        LedgerEntry{10, LedgerKind::Comment, "editor", "check the ending"},
        LedgerEntry{10, LedgerKind::Revision, "you", "Undo: Move clip"},
        LedgerEntry{20, LedgerKind::Conform, "you", "Imported events"},
        LedgerEntry{std::numeric_limits<std::uint64_t>::max(), LedgerKind::Delivery, "you", "Print master"}};
    d.next_id = 99;
    d.name_seq = {{TrackTemplate::Audio, 2}, {TrackTemplate::Midi, 1}};
    d.color_seq = 5;
    d.assets = {{1, AssetRecord{"/media/vox.wav", AssetState::Online}},
                {2, AssetRecord{"/media/reel.mov", AssetState::NeedsRelink}},
                {17, AssetRecord{"/gone.wav", AssetState::Offline}}};

    import::MediaProfile vox;
    vox.name = "vox";
    vox.locator = "/media/vox.wav";
    vox.container = "Wave";
    // The rate differs from the session's 48000, so source frames and session samples are
    // different numbers: 88200 frames last two seconds, which is 96000 session samples.
    vox.audio = {import::AudioStream{0, "PCM", routing::ChannelLayout::stereo(), 44100, 24, 88200}};
    import::MediaProfile reel;
    reel.name = "reel";
    reel.locator = "/media/reel.mov";
    reel.container = "QuickTime";
    reel.audio = {
        import::AudioStream{0, "AAC", routing::ChannelLayout::custom("quad"), 48000, std::nullopt, 480000}};
    reel.video = {import::VideoStream{0, "ProRes", 1920, 1080, 25, 1, 250}};
    reel.start_timecode = "01:00:00:00";
    d.media = {ImportedMedia{1, vox}, ImportedMedia{2, reel}};

    using namespace control;
    d.control_bindings = {
        ProjectControlBinding{"btn.play", SurfaceTarget::of_command(SurfaceCommand{SurfaceCommand::Play, 0}),
                              Glue{GlueMode::toggle(), false}, encoding::Encoding::Absolute},
        ProjectControlBinding{"btn.solo",
                              SurfaceTarget::of_command(SurfaceCommand{SurfaceCommand::ToggleSolo, 2}),
                              Glue{GlueMode::increment(), true}, encoding::Encoding::Absolute},
        ProjectControlBinding{"fader.1", SurfaceTarget::of_param(automation::ParamRef::track_volume(1)),
                              Glue{GlueMode::absolute(Takeover::Pickup), false},
                              encoding::Encoding::Absolute},
        ProjectControlBinding{"vpot.1", SurfaceTarget::of_param(automation::ParamRef::track_pan(2)),
                              Glue{GlueMode::relative(0.02f), false},
                              encoding::Encoding::RelativeTwosComplement},
    };

    // Reads d.tracks, so it must follow the assignment above. Tracks 1, 2 and 4 get an entry,
    // picture track 3 gets none.
    for (const auto& t : d.tracks)
        if (t.input_domain != devices::Domain::Picture)
            d.multichannel.tracks.emplace(t.id, Session::default_audio_track(t));

    using namespace delivery;
    auto master = ExportArtifact::create(1, "Print master", ArtifactSource{});
    master.loudness = LoudnessSpec{"Streaming", -14.0f, -1.0f, std::nullopt};
    master.range = ExportRange{RangeSpan{RangeSpan::Marked, Samples{0}, Samples{96000}}, Samples{4800},
                               Tail{Tail::UntilQuiet, Samples{}, -60.0f, Samples{24000}, Samples{1440000}}};
    master.normalize = Normalization{Normalization::ToPeak, -1.0f};
    ArtifactSource stems;
    stems.kind = ArtifactSource::Each;
    stems.filter = TrackFilter{TrackFilter::Role, TrackRole::Lane, {}};
    auto stem = ExportArtifact::create(2, "Stems", stems);
    stem.format = ExportFormat{Container::Flac, Encoding{Encoding::Flac, BitDepth::Sixteen, Dither::None},
                               RateChoice{RateChoice::Convert, 44100}, routing::ChannelLayout::surround51()};
    stem.range.tail = Tail{Tail::Fixed, Samples{48000}, 0.0f, Samples{}, Samples{}};
    ArtifactSource group;
    group.kind = ArtifactSource::Group;
    group.members = {1, 2};
    auto grouped = ExportArtifact::create(3, "Group", group);
    grouped.format.encoding = Encoding{Encoding::PcmFloat32, BitDepth::TwentyFour, Dither::Tpdf};
    grouped.naming = NameTemplate{"{artifact}", OnCollision::Overwrite};
    grouped.enabled = false;
    ArtifactSource bus_source;
    bus_source.kind = ArtifactSource::Bus;
    bus_source.bus = 4;
    auto on_bus = ExportArtifact::create(4, "Bus", bus_source);
    on_bus.range.span = RangeSpan{RangeSpan::Content, {}, {}};
    on_bus.normalize = Normalization{Normalization::ToTarget, 0.0f};
    ArtifactSource only;
    only.kind = ArtifactSource::Each;
    only.filter = TrackFilter{TrackFilter::Only, TrackRole::Lane, {1, 3}};
    auto each_only = ExportArtifact::create(5, "Only", only);
    // The braces copy the artifacts, which matters because the delivery records below still read
    // formats from master, stem and on_bus, and the span from master.
    d.delivery.artifacts = {master, stem, grouped, on_bus, each_only};
    d.delivery.loudness = LoudnessSpec{"Broadcast", -23.0f, -1.0f, 15.0f};

    // Covers a full reading, one with a peak of minus infinity, and no reading. Minus infinity
    // equals itself, so an equality check still holds after a round trip, but JSON has no number
    // for it.
    d.deliveries = {
        DeliveryRecord{DeliveryStamp{"2026-12-17", "2026-12-17T00:10:00Z", "studio"}, "Print master",
                       "Song_Print master_48k_24.wav", master.format, master.range.span, 7,
                       LoudnessReading{-14.2f, -10.5f, 6.5f, -1.25f, 0}},
        DeliveryRecord{DeliveryStamp{"2026-12-17", "2026-12-17T00:11:00Z", "studio"}, "Stems", "silence.flac",
                       stem.format, RangeSpan{}, 8,
                       LoudnessReading{-70.0f, -70.0f, 0.0f, -std::numeric_limits<float>::infinity(), 0}},
        DeliveryRecord{DeliveryStamp{"2026-12-18", "2026-12-18T09:00:00Z", "laptop"}, "Bus", "bus.wav",
                       on_bus.format, RangeSpan{}, 9, std::nullopt},
    };
    return d;
}

// Clip ids run on across tracks: 2 tracks of 3 clips use 1 to 6 and leave next_id at 7.
SessionDocument generated_document(std::size_t tracks, std::size_t clips_per_track) {
    SessionDocument d;
    d.id = 42;
    d.name = "Generated";
    d.sample_rate = 48000;
    d.bit_depth = 24;
    d.frame_rate = 30.0;
    d.length = Samples{8'640'000};
    ClipId next = 1;
    for (std::size_t t = 0; t < tracks; ++t) {
        Track track = document_track(t + 1, fmt::format("Track {}", t + 1), devices::Domain::Audio);
        // Clips start 48000 apart and last 24000, so a gap follows each one. Asset ids cycle:
        // index 7 takes asset 8 and index 8 takes asset 1 again, so the modulus must match the
        // eight assets added below.
        for (std::size_t c = 0; c < clips_per_track; ++c)
            track.clips.push_back(document_media_clip(next++, c * 48000, 24000, (c % 8) + 1));
        // Has to come before the push_back, which moves the track away.
        d.multichannel.tracks.emplace(track.id, Session::default_audio_track(track));
        d.tracks.push_back(std::move(track));
    }
    for (AssetId a = 1; a <= 8; ++a)
        d.assets.emplace(a, AssetRecord{fmt::format("/media/{}.wav", a), AssetState::Online});
    d.next_id = next;
    return d;
}

}  // namespace velmora::testing
