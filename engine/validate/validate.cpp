/*
 * Checks a snapshot before it is built and puts into words what will not sound as the session
 * shows it. validate writes one refusal when nothing is playable, then check_track goes through
 * each track in order and adds findings about its role, automation, sends, devices and clips
 * through one shared Findings. Those findings do not stop a build; build_timeline_reporting stops
 * only on the refusal kind. The role and state predicates at the end are also used by the
 * translator, so a change to one alters both what is reported and what is authored.
 */
#include "engine/validate/validate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "engine/lowering/lowering.hpp"
#include "engine/translate/translate.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {

namespace {

namespace kind = diagnostic_kind;
using automation::ParamRef;
using playback::PlaybackClip;
using playback::PlaybackDevice;
using playback::PlaybackSnapshot;
using playback::PlaybackTrack;

// Supported means here that supported_clip accepts a clip on a track that audible_track accepts.
constexpr std::string_view kNothingPlayable =
    "the playback snapshot has no supported audio arrangement clips";

// Covers a device's parameters and its bypass. check_track applies it to the track's lanes and to
// the clips' lanes, with a different finding for each.
bool device_lane(const playback::PlaybackAutomation& lane) {
    return lane.param.kind == ParamRef::Kind::DeviceParam || lane.param.kind == ParamRef::Kind::DeviceBypass;
}

// first_lane gives a pointer, so the result is true when the clip has a pan lane.
bool owns_pan_lane(const PlaybackClip& clip) { return first_lane(clip.automation, ParamRef::Kind::TrackPan); }

// False for a track without clips, so the findings built on it stay quiet there.
bool any_clip(const PlaybackTrack& track, auto&& test) {
    return std::any_of(track.clips.begin(), track.clips.end(), test);
}

bool any_device(const PlaybackTrack& track, auto&& test) {
    return std::any_of(track.devices.begin(), track.devices.end(), test);
}

template <class Kind>
bool is(const PlaybackDevice& device) {
    return std::holds_alternative<Kind>(device.kind.value);
}

// Event processors run ahead of playback, bypassed or not; so do hosted ones with events out.
bool event_processor(const PlaybackDevice& device) {
    // The bypass state is left out on purpose of the rule above. A hosted device with sound out is
    // not matched, which keeps it apart from the effects counted in processing_devices.
    return is<playback::PlaybackDeviceKind::EventProcessor>(device) ||
           (hosted_device(device) && device.output_domain == devices::Domain::Events);
}

bool active_instrument(const PlaybackDevice& device) {
    return active_device(device) && instrument_role(device);
}

// How many devices of the chain the engine plays.
std::size_t processing_devices(const PlaybackTrack& track) {
    // No device is counted twice, since an effect has sound out and a hosted event processor has
    // events out. Instruments add at most one for each kind: two active synths and one active
    // hosted effect are three devices but count as 2.
    std::size_t count = 0;
    for (const PlaybackDevice& d : track.devices) {
        if (hosted_device(d) && active_device(d) && effect_role(d)) ++count;
        if (event_processor(d)) ++count;
    }
    const auto instrument_of = [&](auto&& type) {
        return any_device(track, [&](const PlaybackDevice& d) { return active_instrument(d) && type(d); });
    };
    if (instrument_of(hosted_device)) ++count;
    if (instrument_of(is<playback::SamplerSettings>)) ++count;
    if (instrument_of(is<playback::SynthSettings>)) ++count;
    return count;
}

// Appends to a list it does not own, which must outlive it. The order of calls is the order of the
// diagnostics.
class Findings {
public:
    explicit Findings(std::vector<AdapterDiagnostic>& out) : out_(out) {}

    // The track's id is put in front of the sentence, as in "track 3: ...", while clip() takes its
    // message as it is.
    void track(const PlaybackTrack& t, std::uint8_t code, std::string_view sentence) {
        out_.push_back({t.id, std::nullopt, fmt::format("track {}: {}", t.id, sentence), code});
    }
    void clip(const PlaybackTrack& t, const PlaybackClip& c, std::uint8_t code, std::string message) {
        out_.push_back({t.id, c.clip, std::move(message), code});
    }

private:
    std::vector<AdapterDiagnostic>& out_;
};

// Gives at most one finding, since the missing instrument returns before the chain is counted.
void check_devices(const PlaybackTrack& track, Findings& findings) {
    if (track.devices.empty()) return;
    // A bypassed instrument counts as none, as it does when clip_filters chooses one.
    const bool plays_instrument = any_device(track, [](const PlaybackDevice& d) {
        return active_instrument(d) &&
               (hosted_device(d) || is<playback::SamplerSettings>(d) || is<playback::SynthSettings>(d));
    });
    if (track.input_domain == devices::Domain::Events && track.output_domain == devices::Domain::Audio &&
        !plays_instrument) {
        findings.track(track, kind::kDevices, "instrument devices render as the built-in synth voice");
        return;
    }
    // A longer chain than the count means that at least one device has no part in the sound, for
    // example a bypassed effect.
    if (track.devices.size() > processing_devices(track))
        findings.track(track, kind::kDevices,
                       "some devices in this chain are symbolic and do not process audio or events");
}

// Compares each clip with the next one by start. If a clip reaches past any later start it also
// reaches past its neighbour's, so an overlap always gives at least one finding, though not one
// for each pair.
void check_overlaps(const PlaybackTrack& track, Findings& findings) {
    if (track.clips.size() < 2) return;
    std::vector<const PlaybackClip*> order;
    for (const PlaybackClip& c : track.clips) order.push_back(&c);
    // Sorts pointers, so the snapshot keeps its order; clips with equal starts stay in the order
    // they had.
    std::stable_sort(order.begin(), order.end(),
                     [](const PlaybackClip* a, const PlaybackClip* b) { return a->start < b->start; });
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const PlaybackClip& a = *order[i];
        const PlaybackClip& b = *order[i + 1];
        // Clips that only touch are fine: 0 + 100 against a start of 100 is no overlap, against 99
        // it is. The saturating sum keeps a huge length from wrapping to a small end that would
        // hide one.
        if (num::saturating_add(a.start, a.length) > b.start)
            findings.clip(track, b, kind::kOverlap, fmt::format("track {} has overlapping clips", track.id));
    }
}

// Event and live clips have nothing to check here. A media clip can get two findings, one for its
// asset and one for its stream or channels.
void check_clip(const PlaybackSnapshot& snapshot, const PlaybackTrack& track, const PlaybackClip& clip,
                Findings& findings) {
    if (const auto* generated = std::get_if<playback::PlaybackSource::Generated>(&clip.source.value)) {
        if (generated->domain == devices::Domain::Picture)
            findings.clip(track, clip, kind::kPicture, fmt::format("clip {} generates picture", clip.clip));
        return;
    }
    const auto* media = std::get_if<playback::PlaybackSource::Media>(&clip.source.value);
    if (!media) return;
    const auto asset = snapshot.assets.find(media->asset);
    // The missing case must come first, because the next test reads through the iterator.
    if (asset == snapshot.assets.end()) {
        findings.clip(track, clip, kind::kMissingAsset,
                      fmt::format("clip {} references missing asset {}", clip.clip, media->asset));
    } else if (asset->second.state != AssetState::Online) {
        findings.clip(track, clip, kind::kOfflineAsset,
                      fmt::format("asset {} is offline or needs relinking", media->asset));
    }
    // Null for a picture stream. An empty channel_statement is also the normal answer for all
    // channels, so the test below first requires a selection by indices.
    const ChannelSelection* channels = media_channels(*media);
    if (media_picture(*media)) {
        findings.clip(track, clip, kind::kPicture,
                      fmt::format("clip {} selects a picture stream", clip.clip));
    } else if (channels && channels->kind == ChannelSelection::Indices && !channel_statement(channels)) {
        findings.clip(track, clip, kind::kChannels,
                      fmt::format("clip {} selects more channels than can be positioned", clip.clip));
    }
}

// The checks are independent, so one track can get several findings, listed in the order written
// here.
void check_track(const PlaybackSnapshot& snapshot, const PlaybackTrack& track, Findings& findings) {
    if (track.role == TrackRole::Master)
        findings.track(track, kind::kMasterTrack,
                       "a master track is not supported — the session master is one fader");
    if (track.role == TrackRole::Bus) {
        const bool effects = any_device(track, [](const PlaybackDevice& d) {
            return hosted_device(d) && active_device(d) && effect_role(d);
        });
        // Both conditions are needed: a bus without active hosted effects, or one that no track's
        // output targets, gets no finding. A track with no target compares unequal to any bus.
        const bool fed = std::any_of(
            snapshot.tracks.begin(), snapshot.tracks.end(),
            [&](const PlaybackTrack& t) { return t.output.target() == std::optional<TrackId>(track.id); });
        if (effects && fed)
            findings.track(
                track, kind::kBusEffects,
                "this bus's effects run on each track feeding it, not on their sum — exact for eq, "
                "delay, and reverb; not what a bus compressor does");
    }

    const bool device_lanes = std::any_of(track.automation.begin(), track.automation.end(), device_lane);
    const bool clip_pan = any_clip(track, owns_pan_lane);
    const bool track_pan = first_lane(track.automation, ParamRef::Kind::TrackPan) != nullptr;
    // True for any device lane, or when the track and at least one of its clips both have a pan
    // envelope.
    if (device_lanes || (clip_pan && track_pan))
        findings.track(
            track, kind::kTrackAutomation,
            "part of this track's automation is stored and drawn but not rendered — volume and pan "
            "rides reach the graph, a device parameter has no track node to ride, and a clip's own "
            "pan envelope owns the track's pan");
    if (any_clip(track, [](const PlaybackClip& c) {
            return std::any_of(c.automation.begin(), c.automation.end(), device_lane);
        }))
        findings.track(track, kind::kPluginAutomation,
                       "plugin parameter automation on this track is stored but not rendered — the value the "
                       "document sets is the one that plays");
    // Here one and the same clip must be mono and have the envelope.
    const bool mono_panned =
        any_clip(track, [](const PlaybackClip& c) { return mono_clip(c) && owns_pan_lane(c); });
    // The second case may join two clips: with a track pan of 0.3, an envelope on one clip and a
    // mono clip beside it are enough. It matches author_track, where one clip's envelope changes
    // the pan flag for the whole track.
    if (mono_panned || (track.pan != 0.0f && clip_pan && any_clip(track, mono_clip)))
        findings.track(
            track, kind::kMonoPan,
            "a pan envelope does not reach a clip that plays one channel of its file — the channel "
            "plays at centre, equally in both speakers");
    if (!track.sends.empty())
        findings.track(
            track, kind::kSends,
            "sends are stored and shown but are not in the sound — route the track's output instead");
    // Picture is tested first, so a track with picture in and events out gets the picture finding
    // alone.
    if (track.input_domain == devices::Domain::Picture || track.output_domain == devices::Domain::Picture)
        findings.track(track, kind::kPicture, "picture playback is not supported");
    else if (track.output_domain == devices::Domain::Events)
        findings.track(track, kind::kEvents,
                       "events out with no instrument — MIDI on this track will not sound");
    check_devices(track, findings);
    // The list of controls may be absent or empty; neither gives a finding.
    if (any_clip(track, [](const PlaybackClip& c) {
            const auto* events = std::get_if<playback::PlaybackSource::Events>(&c.source.value);
            return events && events->controls && !events->controls->empty();
        }))
        findings.track(
            track, kind::kEvents,
            "bend, pressure, and controller data on this track are stored but not rendered — notes only");
    check_overlaps(track, findings);
    for (const PlaybackClip& clip : track.clips) check_clip(snapshot, track, clip, findings);
}

}  // namespace

// Only the first diagnostic is shown, so the order of the list matters: validate puts its refusal
// ahead of the other findings for this reason to hold.
std::string AdapterError::display() const {
    if (diagnostics.empty()) return "Kestrel adapter rejected the playback snapshot";
    return diagnostics.front().message;
}

// Marks an engine error as a refusal that belongs to no track or clip, with the engine's own text
// at the end.
AdapterError internal_adapter_error(std::string_view engine_text) {
    return AdapterError{{AdapterDiagnostic{
        std::nullopt, std::nullopt, fmt::format("Kestrel authoring rejected the snapshot: {}", engine_text),
        kind::kRefusal}}};
}

// A bus passes if its domains do; only the master role is ruled out by role. Tracks with picture
// in, or with anything but sound out, are not authored.
bool audible_track(const PlaybackTrack& track) {
    return track.role != TrackRole::Master &&
           (track.input_domain == devices::Domain::Events || track.input_domain == devices::Domain::Audio) &&
           track.output_domain == devices::Domain::Audio;
}

bool instrument_role(const PlaybackDevice& device) {
    return device.input_domain == devices::Domain::Events && device.output_domain == devices::Domain::Audio;
}

// Of the devices with sound out, those that take events are instruments and all others are
// effects, so no device has both roles.
bool effect_role(const PlaybackDevice& device) {
    return device.input_domain != devices::Domain::Events && device.output_domain == devices::Domain::Audio;
}

bool active_device(const PlaybackDevice& device) { return !device.bypassed; }

bool hosted_device(const PlaybackDevice& device) { return is<playback::HostedSettings>(device); }

std::vector<AdapterDiagnostic> validate(const PlaybackSnapshot& snapshot) {
    std::vector<AdapterDiagnostic> out;
    // One supported clip on one audible track is enough. An empty snapshot has none and is
    // refused.
    const bool playable =
        std::any_of(snapshot.tracks.begin(), snapshot.tracks.end(), [&](const PlaybackTrack& t) {
            return audible_track(t) &&
                   any_clip(t, [&](const PlaybackClip& c) { return supported_clip(snapshot, c); });
        });
    if (!playable) out.push_back({std::nullopt, std::nullopt, std::string(kNothingPlayable), kind::kRefusal});
    Findings findings(out);
    for (const PlaybackTrack& track : snapshot.tracks) check_track(snapshot, track, findings);
    return out;
}

}  // namespace velmora::engine
