/*
 * Turns a playback snapshot into an authored engine timeline. build_timeline_reporting refuses a
 * snapshot with nothing playable, then hands each audible track that has a supported clip to
 * author_track, which writes the track's controls first and then gives each clip its spec, mix
 * controls and filters. The first error ends the build and drops what was authored so far. Ids are
 * computed from the session's bits through session_uuid, so building the same session again gives
 * the same ids. The caller's warnings list is passed by reference down to clip_spec, where event
 * programs can add to it.
 */
#include "engine/translate/translate.hpp"

#include <algorithm>
#include <array>

#include <uuid/uuid.h>

#include "engine/devices/devices.hpp"
#include "engine/lowering/lowering.hpp"
#include "engine/mix/mix.hpp"
#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "model/playback/event_program.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {

namespace {

using playback::PlaybackClip;
using playback::PlaybackDevice;
using playback::PlaybackSnapshot;
using playback::PlaybackSource;
using playback::PlaybackTrack;

// Past this count channel_statement gives no statement, so the position codes it hands out stay
// within 1 to 32.
constexpr std::size_t kMaxPositionedChannels = 32;

// Builds the name that session_uuid hashes; a change to these bytes changes the ids made from it.
// N - 1 leaves out the literal's closing zero. For "clip", 258 and pass 3 the result is the four
// letters, then 0 0 0 0 0 0 1 2, then 0 0 0 3: 16 bytes.
template <std::size_t N>
std::vector<std::uint8_t> word_and(const char (&word)[N], std::uint64_t value,
                                   std::optional<std::uint32_t> pass = {}) {
    std::vector<std::uint8_t> out(word, word + N - 1);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    if (pass)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(*pass >> shift));
    return out;
}

// Tracks are mixed down to stereo 32-bit float at the snapshot's own rate, so one timeline tick is
// one output sample.
kestrel::TimelineFormat timeline_format(std::uint32_t sample_rate) {
    kestrel::TimelineAudioFormat audio;
    audio.delivery = kestrel::AudioDelivery::downmix(kestrel::SoundstageDownmix::Kind::Stereo);
    audio.sample_rate = sample_rate;
    audio.bits_per_sample = 32;
    audio.sample_format = kestrel::AudioSampleFormat::F32;
    kestrel::TimelineFormat format;
    format.audio = audio;
    return format;
}

// An asset the snapshot does not list counts as not online, so a true result also means that
// assets.at() will find it.
bool online(const PlaybackSnapshot& snapshot, AssetId asset) {
    const auto found = snapshot.assets.find(asset);
    return found != snapshot.assets.end() && found->second.state == AssetState::Online;
}

bool usable(const PlaybackDevice& device) { return active_device(device); }

// The clip's instrument and effects, as the track's chain gives them.
struct ClipFilters {
    // This and the pointers below point into the snapshot's devices, so the struct must not
    // outlive the snapshot. Null when the track has no active instrument of the three kinds
    // clip_filters looks for.
    const PlaybackDevice* instrument = nullptr;
    // Set only when the chosen instrument is a sampler whose sample is online; otherwise the
    // sampler filter is authored without a path.
    std::optional<std::string> sample_path;
    std::vector<const PlaybackDevice*> effects;
    // Kept apart from the track's own effects because author_filters adds these after them.
    std::vector<const PlaybackDevice*> bus;
};

// Takes the first match in chain order and passes over bypassed devices and those that do not turn
// events into sound.
template <class Kind>
const PlaybackDevice* first_instrument(const PlaybackTrack& track) {
    for (const PlaybackDevice& d : track.devices)
        if (usable(d) && instrument_role(d) && std::holds_alternative<Kind>(d.kind.value)) return &d;
    return nullptr;
}

// The kind of instrument decides before its place in the chain: hosted, then sampler, then synth.
// A chain of a synth followed by a hosted instrument gives the hosted one. The result is the same
// for each clip of the track.
ClipFilters clip_filters(const PlaybackSnapshot& snapshot, const PlaybackTrack& track) {
    ClipFilters out;
    out.instrument = first_instrument<playback::HostedSettings>(track);
    if (!out.instrument) {
        out.instrument = first_instrument<playback::SamplerSettings>(track);
        if (out.instrument) {
            const auto& sampler = std::get<playback::SamplerSettings>(out.instrument->kind.value);
            if (sampler.sample && online(snapshot, *sampler.sample))
                out.sample_path = snapshot.assets.at(*sampler.sample).locator;
        }
    }
    if (!out.instrument) out.instrument = first_instrument<playback::SynthSettings>(track);
    for (const PlaybackDevice& d : track.devices)
        if (hosted_device(d) && usable(d) && effect_role(d)) out.effects.push_back(&d);
    out.bus = bus_effects(snapshot, track);
    return out;
}

// Filters are added in signal order: instrument, the track's effects, then the bus effects. The
// first failure is returned and the filters after it are not authored.
AdapterResult<void> author_filters(const kestrel::ClipMut& clip, num::u128 session,
                                   const PlaybackClip& source, const ClipFilters& filters) {
    if (const PlaybackDevice* instrument = filters.instrument) {
        AdapterResult<void> done;
        // clip_filters picks only hosted, sampler or synth instruments, so the last branch can
        // take the synth for granted. The closing flag of author_hosted_filter is true for an
        // instrument and false for an effect.
        if (hosted_device(*instrument))
            done = author_hosted_filter(clip, session, *instrument, source.clip, source.pass, true);
        else if (std::holds_alternative<playback::SamplerSettings>(instrument->kind.value))
            done = author_native_sampler_filter(clip, session, *instrument, source.clip, source.pass,
                                                filters.sample_path);
        else
            done = author_native_synth_filter(clip, session, *instrument, source.clip, source.pass);
        if (!done) return done;
    }
    for (const auto* list : {&filters.effects, &filters.bus})
        for (const PlaybackDevice* effect : *list)
            if (auto done = author_hosted_filter(clip, session, *effect, source.clip, source.pass, false);
                !done)
                return done;
    return {};
}

// The engine clip a snapshot clip becomes (its `ClipSpec`); event clips run their program first.
AdapterResult<kestrel::ClipSpec> clip_spec(const PlaybackSnapshot& snapshot, const PlaybackTrack& track,
                                           const PlaybackClip& clip,
                                           std::vector<AdapterDiagnostic>& warnings) {
    const kestrel::Timebase timebase = sample_timebase(snapshot.sample_rate);
    kestrel::ClipSpec spec;
    // The offset is the clip's place on the timeline, counted in samples: 96000 at 48 kHz is two
    // seconds. It travels as a double, which holds whole samples exactly up to 2^53.
    spec.offset = kestrel::Timestamp{static_cast<double>(engine_time(clip.start)), timebase};
    spec.timebase = timebase;
    // Stands for generated, event and live clips; a media clip replaces it with the length of its
    // segment.
    spec.duration = engine_time(clip.length);
    spec.play_video = false;
    spec.play_audio = true;
    if (const auto* media = std::get_if<PlaybackSource::Media>(&clip.source.value)) {
        // at() throws for an unlisted asset, so this relies on author_track having passed the clip
        // through supported_clip first.
        spec.source = kestrel::ClipSource::uri(snapshot.assets.at(media->asset).locator);
        // No statement here means that no choice of channels is made, as for a selection of all
        // channels.
        spec.channels = channel_statement(media_channels(*media));
        spec.start = engine_time(media->segment.offset);
        spec.duration = engine_time(media->segment.duration);
        spec.audio_stream = media->stream;
    } else if (std::holds_alternative<PlaybackSource::Generated>(clip.source.value)) {
        spec.source = kestrel::ClipSource::placeholder();
    } else if (const auto* events = std::get_if<PlaybackSource::Events>(&clip.source.value)) {
        // Holds the program's notes for the rest of this branch, because the reference below may
        // point into it. With no program, or when the program gives no result, the clip's stored
        // notes are used.
        std::optional<std::vector<ResolvedNote>> produced;
        if (events->program)
            produced = hosted_event_notes(snapshot, track.id, clip, *events->program, warnings);
        const std::vector<ResolvedNote>& notes = produced ? *produced : *events->notes;
        auto sequence = midi_sequence(notes, timebase);
        if (!sequence) return std::unexpected(std::move(sequence.error()));
        spec.source = kestrel::ClipSource::midi(sequence->notes());
    } else {
        spec.source = kestrel::ClipSource::live_notes();
    }
    return spec;
}

// Authors one track, with its controls in place before the first clip is created. An engine error
// becomes a refusal through internal_adapter_error, which keeps the engine's text.
AdapterResult<void> author_track(kestrel::Timeline& timeline, const PlaybackSnapshot& snapshot,
                                 const PlaybackTrack& track, std::int32_t index, bool any_solo,
                                 std::vector<AdapterDiagnostic>& warnings) {
    const kestrel::Timebase timebase = sample_timebase(snapshot.sample_rate);
    const auto engine_error = [](const kestrel::KestrelError& e) {
        return std::unexpected(internal_adapter_error(e.message()));
    };
    auto authored = timeline.create_track(track_uuid(snapshot.session, track.id), index, true);
    if (!authored) return engine_error(authored.error());
    for (auto& write : track_tier_writes(TrackTierInput{track.clips, track.automation, track.fold, track.solo,
                                                        any_solo, snapshot.length, timebase,
                                                        snapshot.master_volume, track.volume_db, track.pan}))
        if (auto applied = authored->with_control(std::move(write)); !applied)
            return engine_error(applied.error());

    // One pan envelope on one clip clears this flag for the whole track, and clip_mix_controls
    // gets the same flag for each clip. Clips that are skipped below count here too.
    const bool no_clip_pan = std::none_of(track.clips.begin(), track.clips.end(), [](const PlaybackClip& c) {
        return first_lane(c.automation, automation::ParamRef::Kind::TrackPan) != nullptr;
    });
    // Worked out once, since the chain belongs to the track and not to the clip.
    const ClipFilters filters = clip_filters(snapshot, track);
    for (const PlaybackClip& clip : track.clips) {
        // Skipping is silent here; validate words the reason when media is missing, offline or a
        // picture.
        if (!supported_clip(snapshot, clip)) continue;
        auto spec = clip_spec(snapshot, track, clip, warnings);
        if (!spec) return std::unexpected(std::move(spec.error()));
        auto made = authored->create_clip(playback_clip_uuid(snapshot.session, clip), std::move(*spec));
        if (!made) return engine_error(made.error());
        for (auto& write : clip_mix_controls(clip, timebase, no_clip_pan, track.pan))
            if (auto applied = made->with_control(std::move(write)); !applied)
                return engine_error(applied.error());
        if (auto done = author_filters(*made, snapshot.session, clip, filters); !done) return done;
    }
    return {};
}

}  // namespace

void register_engine_controls() {
    kestrel::audio_mixer_controls::register_audio_mixer_controls();
    kestrel::plugin_controls::register_plugin_controls();
}

// The session's 16 bytes, highest first, are the namespace: i = 0 shifts by 120 and i = 15 by 0,
// so session 1 becomes fifteen zero bytes and a 1. The hash has no random part, so equal session
// and name give an equal id.
kestrel::Uuid session_uuid(num::u128 session, std::span<const std::uint8_t> name) {
    uuid_t space;
    for (int i = 0; i < 16; ++i) space[i] = static_cast<unsigned char>(session >> (8 * (15 - i)));
    uuid_t out;
    uuid_generate_sha1(out, space, reinterpret_cast<const char*>(name.data()), name.size());
    kestrel::Uuid id{};
    std::copy(std::begin(out), std::end(out), id.begin());
    return id;
}

kestrel::TimelineId timeline_uuid(num::u128 session) {
    return {session_uuid(session, word_and("timeline", 0))};
}

kestrel::element_ids::GraphId graph_uuid(num::u128 session) {
    return {session_uuid(session, word_and("graph", 0))};
}

kestrel::element_ids::TrackId track_uuid(num::u128 session, TrackId track) {
    return {session_uuid(session, word_and("track", track))};
}

// The pass is always part of the name, even when it is 0, so two passes of one clip get different
// ids in the same timeline.
kestrel::element_ids::ClipId playback_clip_uuid(num::u128 session, const PlaybackClip& clip) {
    return {session_uuid(session, word_and("clip", clip.clip, clip.pass))};
}

kestrel::Timebase sample_timebase(std::uint32_t sample_rate) { return kestrel::Timebase{1, sample_rate}; }

// The minimum is taken before the cast, because a count of 2^63 or more would otherwise turn
// negative. 2^63 itself becomes 2^63 - 1.
std::int64_t engine_time(std::uint64_t samples) {
    return static_cast<std::int64_t>(std::min(samples, kMaxEngineTime));
}

// The pointer leads into the given media, so it is valid only as long as that is.
const ChannelSelection* media_channels(const PlaybackSource::Media& media) {
    return media.picture ? nullptr : &media.channels;
}

bool media_picture(const PlaybackSource::Media& media) { return media.picture; }

// Both validate and the build ask this function, so the check for something playable and the
// choice of clips to author agree.
bool supported_clip(const PlaybackSnapshot& snapshot, const PlaybackClip& clip) {
    // A clip of no length plays nothing; the engine would refuse the whole timeline for it.
    if (clip.length == 0) return false;
    // There is one overload for each kind of source, so a new kind does not compile until it is
    // decided here.
    struct Visitor {
        const PlaybackSnapshot& snapshot;
        bool operator()(const PlaybackSource::Events&) const { return true; }
        bool operator()(const PlaybackSource::Live&) const { return true; }
        bool operator()(const PlaybackSource::Generated& g) const {
            return g.domain == devices::Domain::Audio;
        }
        bool operator()(const PlaybackSource::Media& m) const {
            if (!snapshot.assets.contains(m.asset)) return false;
            return !media_picture(m) && online(snapshot, m.asset);
        }
    };
    return std::visit(Visitor{snapshot}, clip.source.value);
}

// An empty result has two meanings: no choice was made, or the choice cannot be positioned.
// check_clip tells them apart by looking at the selection's kind.
std::optional<kestrel::AudioChannelStatement> channel_statement(const ChannelSelection* channels) {
    if (!channels || channels->kind == ChannelSelection::All || channels->indices.empty())
        return std::nullopt;
    const auto& indices = channels->indices;
    if (indices.size() > kMaxPositionedChannels) return std::nullopt;
    kestrel::KestrelResult<kestrel::ChannelSplitList> list;
    // One channel goes to the centre whatever its index in the file: a selection of channel 5
    // plays 5 at C, not at a side.
    if (indices.size() == 1) {
        list = kestrel::ChannelSplitList::create(
            kestrel::ChannelSplitEntry{indices.front(), kestrel::ChannelPosition::C});
    } else {
        std::vector<kestrel::ChannelSplitEntry> entries;
        // The position follows the place in the list and not the file's index: {4, 7} puts channel
        // 4 at code 1 and channel 7 at code 2.
        for (std::size_t i = 0; i < indices.size(); ++i)
            entries.push_back({indices[i], kestrel::position_from_code(static_cast<std::uint8_t>(i + 1))});
        list = kestrel::ChannelSplitList::create(std::move(entries));
    }
    if (!list) return std::nullopt;
    return kestrel::AudioChannelStatement::split_list(std::move(*list));
}

AdapterResult<kestrel::Timeline> build_timeline_reporting(const PlaybackSnapshot& snapshot,
                                                          std::vector<AdapterDiagnostic>& warnings) {
    register_engine_controls();
    // The whole list is returned only with a refusal; otherwise it is discarded, and a caller that
    // wants these findings runs validate itself.
    std::vector<AdapterDiagnostic> local = validate(snapshot);
    if (std::any_of(local.begin(), local.end(),
                    [](const AdapterDiagnostic& d) { return d.kind == diagnostic_kind::kRefusal; }))
        return std::unexpected(AdapterError{std::move(local)});

    kestrel::Timeline timeline(timeline_uuid(snapshot.session), timeline_format(snapshot.sample_rate),
                               kestrel::OverlapPolicy::Error);
    // Looks at every track, also those the loop below skips, and each authored track is told the
    // result.
    const bool any_solo = std::any_of(snapshot.tracks.begin(), snapshot.tracks.end(),
                                      [](const PlaybackTrack& t) { return t.solo; });
    std::int32_t authored = 0;
    for (const PlaybackTrack& track : snapshot.tracks) {
        if (!audible_track(track)) continue;
        if (std::none_of(track.clips.begin(), track.clips.end(),
                         [&](const PlaybackClip& c) { return supported_clip(snapshot, c); }))
            continue;
        // Indices run 0, -1, -2 in snapshot order and count only authored tracks: if the second of
        // three is skipped, the third gets -1. The counter therefore goes up only after a track
        // succeeds.
        if (auto done = author_track(timeline, snapshot, track, -authored, any_solo, warnings); !done)
            return std::unexpected(std::move(done.error()));
        ++authored;
    }
    return timeline;
}

}  // namespace velmora::engine
