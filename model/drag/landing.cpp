/*
 * Works out what dropping a clip, media file, device, plugin or the pending arrivals would do, and
 * answers with a plan and its caption or with the first refusal met. Since the first failing check
 * ends the work, the order of the checks decides which reason the user reads. Drops at a pointer
 * time then settle their stretch against the session's landmarks, and that one settled start feeds
 * the span and the plan; drops into slots and chains skip this and answer with a whole zone or a
 * gap. The session is only read: the plans carry ids, positions and times for a later step to
 * apply.
 */
#include "model/drag/landing.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/devices/catalog.hpp"
#include "model/devices/scanning.hpp"
#include "model/import/arrival.hpp"
#include "model/import/channel_decision.hpp"
#include "model/import/media_profile_text.hpp"
#include "model/import/reconcile.hpp"
#include "model/scores/imported.hpp"

namespace velmora::drag {

namespace {

using devices::Domain;

// Where a clip lives on its track: in the arrangement, or in a launcher slot.
struct Home {
    // Borrowed from the track that was searched, so it holds only while that track's clips and
    // slots stay unchanged.
    const Clip* clip = nullptr;
    std::optional<std::size_t> slot;  // none: the arrangement
};

// Searches the arrangement first and the launcher slots after it, so the result also tells the
// caller which kind of move to plan.
std::optional<Home> home_of(const Track& track, ClipId id) {
    for (const Clip& c : track.clips)
        if (c.id == id) return Home{&c, std::nullopt};
    for (std::size_t i = 0; i < track.slots.size(); ++i)
        if (track.slots[i] && track.slots[i]->id == id) return Home{&*track.slots[i], i};
    return std::nullopt;
}

// Looks in the arrangement only. A clip that lives in a slot yields null here, which `place_clip`
// reports as `Gone`.
const Clip* arranged(const Track& track, ClipId id) {
    for (const Clip& c : track.clips)
        if (c.id == id) return &c;
    return nullptr;
}

// A track's slot list may be shorter than the session's scene list; a scene past its end counts as
// empty, not as an error.
bool slot_filled(const Track& track, std::size_t scene) {
    return scene < track.slots.size() && track.slots[scene].has_value();
}

std::optional<LandmarkKind> kind_of(const Settled& s) {
    return s.landmark ? std::optional<LandmarkKind>(s.landmark->kind) : std::nullopt;
}

// Settles a dragged stretch [time, time + length] that has no travel of its own.
Settled settle_stretch(const Session& session, Samples time, std::uint64_t length, const Spot::Timed& spot,
                       const ExcludedLandmark& exclude = {}) {
    // Both ends are offered, so either the head or the tail can catch a landmark. The tail
    // saturates rather than wrapping round to a small time when the sum exceeds the largest value.
    const Samples edges[] = {time, Samples{num::saturating_add(time.value, length)}};
    return settle(edges, false, 0, spot.frame, spot.span, exclude, spot.width, session);
}

// "{} · {}" with the qualifier, or the text alone.
std::string qualified(std::string text, const std::optional<std::string>& qualifier) {
    // No qualifier means the file lands as it is. With one, "kick to Drums" and "downmixed" give
    // "kick to Drums · downmixed".
    if (!qualifier) return text;
    return fmt::format("{} · {}", text, *qualifier);
}

// The domain checks of a media file landing on a track of that domain.
std::optional<Refusal> media_domain_refusal(const import::MediaProfile& profile, Domain domain) {
    // Only an audio track with at least one audio stream in the file gets past this. A picture
    // track refuses either way, but with different reasons: `NotBuiltYet` when the file has video,
    // `WrongDomain` when it has none.
    switch (domain) {
        case Domain::Events:
        case Domain::Control: return Refusal::WrongDomain;
        case Domain::Picture: return profile.video.empty() ? Refusal::WrongDomain : Refusal::NotBuiltYet;
        case Domain::Audio:
            return profile.audio.empty() ? std::optional<Refusal>(Refusal::WrongDomain) : std::nullopt;
    }
    // Reached only by a value outside the listed domains, which is refused rather than let
    // through.
    return Refusal::WrongDomain;
}

// Checks 2 to 5 of a library media item landing on a track: what it would be qualified
// with, or the refusal.
std::variant<std::optional<std::string>, Refusal> media_fits(const Session& session, const Track& track,
                                                             const import::MediaProfile& profile) {
    // The role comes before the domain, so a track that is no lane says it won't hold clips
    // whatever the file contains.
    if (track.role != TrackRole::Lane) return Refusal::WontHoldClips;
    if (const auto r = media_domain_refusal(profile, track.input_domain)) return *r;
    const routing::AudioTrack* audio = session.audio_track(track.id);
    if (audio == nullptr) return Refusal::WontHoldClips;
    // By now the domain is audio and the file has an audio stream, so what is left to decide is
    // how its channels meet the track's.
    return channel_landing(profile, track.input_domain, *audio);
}

// The length of a part of an event file in session samples.
std::uint64_t part_length(const Session& session, Ticks ticks, std::uint32_t ppq) {
    // Guards both divisions below. Writing the test as a negated `>` also turns away a NaN tempo,
    // which `<= 0.0` would let through.
    if (ppq == 0 || !(session.tempo.value > 0.0)) return 0;
    // Seconds per beat times beats. At tempo 120, 1920 ticks with a ppq of 480 are 4 beats of 0.5
    // s, so 2 s, or 96000 samples at a rate of 48000.
    const double seconds =
        60.0 / session.tempo.value * static_cast<double>(ticks.value) / static_cast<double>(ppq);
    return num::round_to_u64(seconds * static_cast<double>(session.sample_rate));
}

// Event files among the arrivals: nothing when there are none.
std::optional<Verdict> plan_event_import(const Session& session, bool onto_track, TrackId track,
                                         Domain domain, Samples time, const Spot::Timed& spot) {
    const auto& arrivals = session.arrivals;
    const auto is_events = [](const import::Arrival& a) {
        return a.reading.kind == import::ArrivalReading::Events;
    };
    // Three outcomes: no event files returns nothing and the caller goes on with its media checks;
    // a mixture is refused as a whole; only a batch made up entirely of event files is planned
    // here. This runs before the callers look at waiting or unreadable files, so one of those
    // beside an event file gives `NotBuiltYet`.
    const auto events = static_cast<std::size_t>(std::ranges::count_if(arrivals, is_events));
    if (events == 0) return std::nullopt;
    if (events != arrivals.size()) return Verdict::refused(Refusal::NotBuiltYet);
    // The parts are measured as starting together, so the stretch is the longest part over all
    // files, not their sum. Each part is converted with its own file's ppq, and a reading without
    // events adds nothing.
    std::uint64_t longest = 0;
    for (const import::Arrival& a : arrivals) {
        if (!a.reading.events) continue;
        const ImportedEvents& file = *a.reading.events;
        for (const ImportedTrack& part : file.tracks)
            longest = std::max(longest, part_length(session, part.events.source().length, file.ppq));
    }
    const Settled s = settle_stretch(session, time, longest, spot);
    const Samples at{shifted(time.value, s.delta)};
    // Dropping on a track of another domain is not refused: the plan falls back to new tracks, and
    // the caption says so.
    const bool onto = onto_track && domain == Domain::Events;
    const Track* target = onto ? session.track(track) : nullptr;
    const std::string place =
        onto && target != nullptr ? fmt::format("onto {}", target->name) : std::string("on new tracks");
    const std::string text = arrivals.size() == 1 ? fmt::format("{} {}", arrivals.front().name, place)
                                                  : fmt::format("{} files {}", arrivals.size(), place);
    return Verdict::span(
        at.value, longest,
        DropPlan{DropPlan::PlanEventImport{onto ? 1u : 0u, track, at.value}, caption(text, kind_of(s))});
}

// A drop that must ask how to take the files' channels.
Verdict ask_about(const Session& session, Samples at, std::uint64_t length,
                  std::optional<LandmarkKind> landmark) {
    // The caption names the largest channel count among the files, looking at each file's first
    // audio stream only. Files with 2 and 6 channels read "6 channels · asks how to take them".
    std::size_t channels = 0;
    for (const import::Arrival& a : session.arrivals) {
        if (a.reading.kind != import::ArrivalReading::Media || a.reading.profile.audio.empty()) continue;
        channels = std::max(channels, a.reading.profile.audio.front().layout.roles().size());
    }
    return Verdict::span(
        at.value, length,
        DropPlan{DropPlan::AskAboutChannels{at.value},
                 caption(fmt::format("{} channels · asks how to take them", channels), landmark)});
}

}  // namespace

// Answers how a file's first audio stream meets the track's channels: an empty optional when it
// fits as it is, a word for the caption when it is adapted, or a refusal. `media_fits` and
// `arrivals_onto_track` share it, so a library file and a fresh arrival are judged alike.
std::variant<std::optional<std::string>, Refusal> channel_landing(const import::MediaProfile& profile,
                                                                  Domain domain,
                                                                  const routing::AudioTrack& track) {
    if (domain != Domain::Audio || profile.audio.empty()) return Refusal::NotBuiltYet;
    const auto adaptation = import::reconcile(profile.audio.front().layout, track);
    if (!adaptation) {
        // `NoChannelOrder` is kept apart from the other failure because `arrivals_onto_track`
        // turns it into a question to the user, while `place_media` and `stow_media` pass it on as
        // a plain refusal.
        return adaptation.error() == import::ReconcileRefusal::NoChannelOrder ? Refusal::NoChannelOrder
                                                                              : Refusal::TooManyChannels;
    }
    switch (adaptation->kind) {
        case routing::ChannelAdaptation::Identity: return std::optional<std::string>();
        case routing::ChannelAdaptation::Downmix: return std::optional<std::string>("downmixed");
        case routing::ChannelAdaptation::Manual: return std::optional<std::string>("routed by hand");
        case routing::ChannelAdaptation::ManualNoAutomaticUpmix:
            return std::optional<std::string>("no upmix");
    }
    return std::optional<std::string>();
}

// Moves or copies a clip to another track without a pointer time: the clip keeps its start, so
// nothing is settled and the whole zone is the answer.
Verdict adopt_clip(const Session& session, TrackId track, ClipId clip, TrackId target, bool copy) {
    const Track* from = session.track(track);
    if (from != nullptr) {
        // Has to come before the arrangement lookup, which does not see slots and would report a
        // clip that does exist as `Gone`.
        if (const auto home = home_of(*from, clip); home && home->slot)
            return Verdict::refused(Refusal::NotBuiltYet);
    }
    const Clip* c = from == nullptr ? nullptr : arranged(*from, clip);
    if (c == nullptr) return Verdict::refused(Refusal::Gone);
    const Track* to = session.track(target);
    if (to == nullptr) return Verdict::refused(Refusal::Gone);
    if (to->role != TrackRole::Lane) return Verdict::refused(Refusal::WontHoldClips);
    if (c->domain() != to->input_domain) return Verdict::refused(Refusal::WrongDomain);
    // With the start unchanged, the same track means the same place. The test stands before the
    // copy branch, so a copy onto its own track is refused too.
    if (target == track) return Verdict::refused(Refusal::AlreadyThere);
    if (copy) {
        return Verdict::whole(DropPlan{DropPlan::DuplicateClips{clip, track, target, c->timeline.start},
                                       fmt::format("copy of {} to {}", c->name, to->name)});
    }
    return Verdict::whole(DropPlan{DropPlan::Op{op::MoveClip{clip, track, target, c->timeline.start}},
                                   fmt::format("{} to {}", c->name, to->name)});
}

// Moves or copies an arranged clip by the pointer's travel. Travel is applied to the clip's own
// start, so where on the clip it was grabbed makes no difference.
Verdict place_clip(const Session& session, TrackId track, ClipId clip, TrackId target, std::int64_t travel,
                   bool copy, const Spot::Timed& spot) {
    const Track* from = session.track(track);
    const Clip* c = from == nullptr ? nullptr : arranged(*from, clip);
    if (c == nullptr) return Verdict::refused(Refusal::Gone);
    const Track* to = session.track(target);
    if (to == nullptr) return Verdict::refused(Refusal::Gone);
    if (to->role != TrackRole::Lane) return Verdict::refused(Refusal::WontHoldClips);
    if (c->domain() != to->input_domain) return Verdict::refused(Refusal::WrongDomain);
    // A start pushed below zero is held at 0: a clip at 100 with a travel of -500 is tried at 0.
    // The edges offered for settling are built from this held position, not from the raw travel.
    const Samples moved{shifted(c->timeline.start.value, travel)};
    const std::uint64_t duration = c->timeline.duration.value;
    const Samples edges[] = {moved, Samples{num::saturating_add(moved.value, duration)}};
    ExcludedLandmark exclude;
    // A moved clip must not catch on the edges it is leaving, so it is left out of the landmarks.
    // A copy leaves the original in place, so its edges stay available to snap to.
    if (!copy) {
        exclude.kind = ExcludedLandmark::Clip;
        exclude.clip = clip;
    }
    const Settled s = settle(edges, true, travel, spot.frame, spot.span, exclude, spot.width, session);
    // The settling delta comes on top of the travel already applied. Start 48000 with travel 1000
    // is tried at 49000; a delta of -1000 brings it back to 48000.
    const Samples at{shifted(moved.value, s.delta)};
    // Compared after settling, so a small drag that snaps back to the old start on the same track
    // counts as no move. The same holds for a copy, which would lie exactly on its original.
    if (target == track && at == c->timeline.start) return Verdict::refused(Refusal::AlreadyThere);
    const std::string when = timecode(session, at);
    if (copy) {
        return Verdict::span(
            at.value, duration,
            DropPlan{DropPlan::DuplicateClips{clip, track, target, at},
                     caption(fmt::format("copy of {} to {} at {}", c->name, to->name, when), kind_of(s))});
    }
    return Verdict::span(
        at.value, duration,
        DropPlan{DropPlan::Op{op::MoveClip{clip, track, target, at}},
                 caption(fmt::format("{} to {} at {}", c->name, to->name, when), kind_of(s))});
}

// Puts a clip into a launcher slot, whether it comes from the arrangement or from another slot;
// the home found here picks the operation at the end.
Verdict stow_clip(const Session& session, TrackId track, ClipId clip, TrackId target, std::size_t scene,
                  bool copy) {
    const Track* from = session.track(track);
    const auto home = from == nullptr ? std::nullopt : home_of(*from, clip);
    if (!home) return Verdict::refused(Refusal::Gone);
    const Track* to = session.track(target);
    // The scene is checked against the session's list, not the track's slots, since a track may
    // have fewer slots than there are scenes.
    if (to == nullptr || scene >= session.scenes.size()) return Verdict::refused(Refusal::Gone);
    if (to->role != TrackRole::Lane) return Verdict::refused(Refusal::WontHoldClips);
    if (home->clip->domain() != to->input_domain) return Verdict::refused(Refusal::WrongDomain);
    // Also catches a clip dropped on the slot it already fills, which therefore reads as `NoRoom`
    // rather than `AlreadyThere`.
    if (slot_filled(*to, scene)) return Verdict::refused(Refusal::NoRoom);
    const std::string where = scene_name(session, scene);
    if (copy) {
        return Verdict::whole(
            DropPlan{DropPlan::DuplicateClipToSlot{clip, track, target, scene},
                     fmt::format("copy of {} to {} · {}", home->clip->name, to->name, where)});
    }
    std::string label = fmt::format("{} to {} · {}", home->clip->name, to->name, where);
    // A clip from a slot needs its source scene in the operation as well; one from the arrangement
    // is identified by clip and track alone.
    if (home->slot) {
        return Verdict::whole(DropPlan{
            DropPlan::Op{op::MoveSlotToSlot{clip, track, *home->slot, target, scene}}, std::move(label)});
    }
    op::MoveClipToSlot move;
    move.clip = clip;
    move.from_track = track;
    move.to_track = target;
    move.scene = scene;
    return Verdict::whole(DropPlan{DropPlan::Op{move}, std::move(label)});
}

Verdict place_media(const Session& session, AssetId asset, TrackId track, Samples time,
                    const Spot::Timed& spot) {
    const Track* t = session.track(track);
    if (t == nullptr) return Verdict::refused(Refusal::Gone);
    const ImportedMedia* media = session.media_entry(asset);
    if (media == nullptr) return Verdict::refused(Refusal::Gone);
    const auto fits = media_fits(session, *t, media->profile);
    if (const auto* r = std::get_if<Refusal>(&fits)) return Verdict::refused(*r);
    // Measured at the session's sample rate, because the span and the settling both count in
    // session samples.
    const auto length = import::audio_length(media->profile, session.sample_rate);
    if (!length) return Verdict::refused(Refusal::Gone);
    const Settled s = settle_stretch(session, time, *length, spot);
    const Samples at{shifted(time.value, s.delta)};
    // The time in the text is the settled one, so the caption agrees with the plan. The qualifier
    // goes in before `caption` adds the landmark, which keeps the landmark's words last.
    std::string text =
        qualified(fmt::format("{} to {} at {}", media->profile.name, t->name, timecode(session, at)),
                  std::get<std::optional<std::string>>(fits));
    return Verdict::span(at.value, *length,
                         DropPlan{DropPlan::AddMedia{track, asset, at}, caption(text, kind_of(s))});
}

Verdict stow_media(const Session& session, AssetId asset, TrackId track, std::size_t scene) {
    const Track* t = session.track(track);
    if (t == nullptr) return Verdict::refused(Refusal::Gone);
    const ImportedMedia* media = session.media_entry(asset);
    if (media == nullptr || scene >= session.scenes.size()) return Verdict::refused(Refusal::Gone);
    const auto fits = media_fits(session, *t, media->profile);
    if (const auto* r = std::get_if<Refusal>(&fits)) return Verdict::refused(*r);
    // Asked after the fit, so a file the track could not take in any slot gives that reason even
    // when this slot is full.
    if (slot_filled(*t, scene)) return Verdict::refused(Refusal::NoRoom);
    std::string label =
        qualified(fmt::format("{} to {} · {}", media->profile.name, t->name, scene_name(session, scene)),
                  std::get<std::optional<std::string>>(fits));
    return Verdict::whole(DropPlan{DropPlan::AddMediaToSlot{track, asset, scene}, std::move(label)});
}

// Needs the device's track twice: once to reach the device in that track's chain, and again in the
// operation, which names both. A device that is not a native sampler is refused before the file is
// looked up.
Verdict assign_sampler_source(const Session& session, AssetId asset, DeviceId device) {
    const auto track = session.device_track(device);
    if (!track) return Verdict::refused(Refusal::Gone);
    const Track* t = session.track(*track);
    const devices::Device* d = t == nullptr ? nullptr : t->chain.device(device);
    const auto* sampler = d == nullptr ? nullptr : std::get_if<devices::NativeSampler>(&d->kind);
    if (sampler == nullptr) return Verdict::refused(Refusal::WontHoldClips);
    const ImportedMedia* media = session.media_entry(asset);
    if (media == nullptr) return Verdict::refused(Refusal::Gone);
    // One stream with both frames and a sample rate is enough; a file whose streams are all empty
    // has nothing to play.
    const bool playable = std::ranges::any_of(
        media->profile.audio, [](const import::AudioStream& a) { return a.frames > 0 && a.sample_rate > 0; });
    if (!playable) return Verdict::refused(Refusal::NotBuiltYet);
    if (sampler->source == asset) return Verdict::refused(Refusal::AlreadyThere);
    op::SetSamplerSource set;
    set.asset = asset;
    set.track = *track;
    set.device = device;
    return Verdict::whole(DropPlan{DropPlan::Op{set}, fmt::format("Use {} in sampler", media->profile.name)});
}

// Handles a move within one chain and a move to another. `wanted` counts gaps in the chain as it
// stands, with the dragged device still in it, while the operation's position counts without it,
// so the same-track case converts in both directions.
Verdict move_device(const Session& session, TrackId track, DeviceId device, TrackId target,
                    std::size_t wanted) {
    const Track* from = session.track(track);
    const Track* to = session.track(target);
    if (from == nullptr || to == nullptr) return Verdict::refused(Refusal::Gone);
    const auto& spine = from->chain.spine;
    const auto found = std::ranges::find(spine, device, &devices::Device::id);
    if (found == spine.end()) return Verdict::refused(Refusal::Gone);
    const auto old = static_cast<std::size_t>(found - spine.begin());
    const bool same = track == target;
    // Within one track the device is first taken out of a copy of the chain; another
    // track's chain is read as it is.
    std::optional<devices::Chain> without;
    if (same) {
        // Works on a copy, so the session's chain stays whole and `found`, which points into that
        // chain, remains valid below.
        without = to->chain;
        (void)without->remove(device);
    }
    const devices::Chain& working = without ? *without : to->chain;
    // Taking the device out shifts everything behind it down by one. In A, B, C, dragging A (old
    // 0) to gap 2 becomes a wish for position 1 in B, C.
    const std::size_t want = same && wanted > old ? wanted - 1 : wanted;
    const auto position = working.insertion_for(*found, want, to->input_domain);
    if (!position) return Verdict::refused(Refusal::NoRoom);
    // Both gaps beside the device end here if the chain grants the wish: for A at 0, gap 0 stays 0
    // and gap 1 becomes 0.
    if (same && *position == old) return Verdict::refused(Refusal::AlreadyThere);
    std::string place;
    if (*position < working.spine.size()) {
        place = fmt::format("before {}", working.spine[*position].name);
    } else {
        place = same ? std::string("to the end") : fmt::format("to the end of {}", to->name);
    }
    // Back to the gap the user sees. In the example, position 1 is not below old 0, so the mark is
    // drawn at gap 2, between B and C, while the operation still carries 1.
    const std::size_t g = same && *position >= old ? *position + 1 : *position;
    return Verdict::gap(g, DropPlan{DropPlan::Op{op::MoveDevice{device, track, target, *position}},
                                    fmt::format("{} {}", found->name, place)});
}

namespace {

// Where a new device lands in a track's chain and how a caption says it; nothing without room.
struct Insertion {
    std::size_t position = 0;
    std::string place;
};

// Shared by built-in devices and plugins. The chain's answer, not the wish, is used from here on,
// so the caption names the neighbour at the granted position.
std::optional<Insertion> insertion_into(const Track& t, const devices::Device& fresh, std::size_t wanted) {
    const auto position = t.chain.insertion_for(fresh, wanted, t.input_domain);
    if (!position) return std::nullopt;
    return Insertion{*position, *position < t.chain.spine.size()
                                    ? fmt::format("before {}", t.chain.spine[*position].name)
                                    : std::string("at the end")};
}

}  // namespace

Verdict insert_device(const Session& session, std::size_t builtin, TrackId track, std::size_t wanted) {
    const devices::DeviceSpec* spec = devices::catalog_entry(builtin);
    const Track* t = session.track(track);
    if (spec == nullptr || t == nullptr) return Verdict::refused(Refusal::Gone);
    // This device is built only to ask the chain for a position and is dropped at once. The plan
    // carries the catalog index instead.
    const auto at = insertion_into(*t, spec->build(0), wanted);
    if (!at) return Verdict::refused(Refusal::NoRoom);
    return Verdict::gap(at->position, DropPlan{DropPlan::InsertDevice{track, builtin, at->position},
                                               fmt::format("{} on {} {}", spec->name, t->name, at->place)});
}

// The same steps as `insert_device`, but the device comes from the session's scanned plugins and
// the plan names it by its plugin id.
Verdict insert_plugin(const Session& session, const plugins::PluginId& plugin, TrackId track,
                      std::size_t wanted) {
    const plugins::ScannedPlugin* scanned = session.plugins.plugin(plugin);
    const Track* t = session.track(track);
    if (scanned == nullptr || t == nullptr) return Verdict::refused(Refusal::Gone);
    const auto at = insertion_into(*t, scanned->build_device(0), wanted);
    if (!at) return Verdict::refused(Refusal::NoRoom);
    return Verdict::gap(at->position,
                        DropPlan{DropPlan::InsertPlugin{track, plugin, at->position},
                                 fmt::format("{} on {} {}", scanned->name, t->name, at->place)});
}

Verdict arrivals_onto_track(const Session& session, TrackId track, Samples time, const Spot::Timed& spot) {
    const Track* t = session.track(track);
    if (t == nullptr || session.arrivals.empty()) return Verdict::refused(Refusal::Gone);
    // Event files come first because the loop below takes anything that is neither waiting nor
    // media for unreadable.
    if (auto events = plan_event_import(session, true, track, t->input_domain, time, spot))
        return std::move(*events);
    const routing::AudioTrack* audio = session.audio_track(track);
    if (audio == nullptr) return Verdict::refused(Refusal::WontHoldClips);
    std::uint64_t total = 0;
    bool must_ask = false;
    std::optional<std::string> qualifier;
    for (const import::Arrival& a : session.arrivals) {
        if (a.reading.kind == import::ArrivalReading::Waiting) return Verdict::refused(Refusal::StillReading);
        if (a.reading.kind != import::ArrivalReading::Media) return Verdict::refused(Refusal::CouldNotRead);
        // Tested inside the loop, after the reading, so while the first file is still being read
        // the user sees `StillReading` even over a track that is no lane.
        if (t->role != TrackRole::Lane) return Verdict::refused(Refusal::WontHoldClips);
        const import::MediaProfile& profile = a.reading.profile;
        if (const auto r = media_domain_refusal(profile, t->input_domain)) return Verdict::refused(*r);
        const auto length = import::audio_length(profile, session.sample_rate);
        if (!length) return Verdict::refused(Refusal::Gone);
        // On one track the lengths add up: files of 48000 and 96000 samples claim 144000. As new
        // tracks they would claim only the longest, 96000.
        total = num::saturating_add(total, *length);
        const auto landing = channel_landing(profile, t->input_domain, *audio);
        if (const auto* r = std::get_if<Refusal>(&landing)) {
            // A missing channel order does not end the loop. The remaining files are still
            // checked, so a later file that cannot land at all refuses the drop instead of the
            // user being asked first.
            if (r->kind != Refusal::NoChannelOrder) return Verdict::refused(*r);
            must_ask = true;
        } else if (const auto& q = std::get<std::optional<std::string>>(landing);
                   q && !q->empty() && !qualifier) {
            // The first file that needs adapting supplies the word for the whole batch; later ones
            // do not replace it.
            qualifier = q;
        }
    }
    const Settled s = settle_stretch(session, time, total, spot);
    const Samples at{shifted(time.value, s.delta)};
    // Settled before asking, so the question's plan already holds the start that the span shows.
    if (must_ask) return ask_about(session, at, total, kind_of(s));
    const std::string when = timecode(session, at);
    const std::string text =
        session.arrivals.size() == 1
            ? fmt::format("{} to {} at {}", session.arrivals.front().name, t->name, when)
            : fmt::format("{} files to {} at {}", session.arrivals.size(), t->name, when);
    return Verdict::span(
        at.value, total,
        DropPlan{DropPlan::LandArrivals{track, at}, caption(qualified(text, qualifier), kind_of(s))});
}

Verdict arrivals_as_new_tracks(const Session& session, Samples time, const Spot::Timed& spot) {
    if (session.arrivals.empty()) return Verdict::refused(Refusal::Gone);
    // With `onto_track` false, the track and domain passed here do not affect the choice: event
    // files are planned on new tracks.
    if (auto events = plan_event_import(session, false, 0, Domain::Audio, time, spot))
        return std::move(*events);
    std::uint64_t longest = 0;
    bool must_ask = false;
    for (const import::Arrival& a : session.arrivals) {
        if (a.reading.kind == import::ArrivalReading::Waiting) return Verdict::refused(Refusal::StillReading);
        if (a.reading.kind != import::ArrivalReading::Media) return Verdict::refused(Refusal::CouldNotRead);
        if (a.reading.profile.audio.empty()) return Verdict::refused(Refusal::NotBuiltYet);
        const import::AudioStream& stream = a.reading.profile.audio.front();
        if (stream.sample_rate == 0) return Verdict::refused(Refusal::Gone);
        const auto length = import::audio_length(a.reading.profile, session.sample_rate);
        if (!length) return Verdict::refused(Refusal::Gone);
        // There is no track yet to reconcile channels with, so the arrival itself is asked whether
        // a decision is pending. As in `arrivals_onto_track`, the loop runs on so that a later
        // refusal wins over the question.
        if (import::waits_for_channel_decision(a)) must_ask = true;
        // Each file gets its own track and they start together, so the longest one sets the
        // stretch.
        longest = std::max(longest, *length);
    }
    const Settled s = settle_stretch(session, time, longest, spot);
    const Samples at{shifted(time.value, s.delta)};
    if (must_ask) return ask_about(session, at, longest, kind_of(s));
    const std::string when = timecode(session, at);
    const std::string text = session.arrivals.size() == 1
                                 ? fmt::format("{} as a new track at {}", session.arrivals.front().name, when)
                                 : fmt::format("{} files as new tracks at {}", session.arrivals.size(), when);
    return Verdict::span(at.value, longest,
                         DropPlan{DropPlan::CommitArrivals{at}, caption(text, kind_of(s))});
}

}  // namespace velmora::drag
