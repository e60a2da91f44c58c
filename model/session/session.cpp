/*
 * Builds new sessions, answers read-only questions about one and hands edit operations to the
 * reducer of their domain. The queries go through the `tracks` map, and those that span tracks
 * walk `track_order`, so a track missing from the order is not seen by them. The waveform
 * questions all rest on one test of a clip's content. `waveform_impact_for` has to run before the
 * operation is reduced, because it looks up the clips and slots that the operation may remove or
 * replace.
 */
#include "model/session/session.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/error.hpp"

namespace velmora {

Session::Session() = default;
Session::Session(const Session& other) = default;
Session::Session(Session&& other) noexcept = default;
// A copy moved in: the members' own copy assignments (each vector's and map's,
// with their elements') are never made, only the copies and moves already made above.
Session& Session::operator=(const Session& other) {
    // The temporary is complete before the move begins, so a copy that throws leaves this session
    // unchanged. The self test only saves a needless full copy.
    if (this != &other) *this = Session(other);
    return *this;
}
Session& Session::operator=(Session&& other) noexcept = default;
Session::~Session() = default;

namespace {

// A media clip counts when its stream is audio, a generated clip when its domain is audio; any
// other content has no waveform.
bool has_waveform(const Clip& clip) {
    if (const auto* media = clip.media()) return media->stream.kind.kind == StreamKind::Audio;
    if (const auto* generated = clip.generated()) return generated->domain == devices::Domain::Audio;
    return false;
}

bool any_waveform(const Track& track) {
    for (const auto& clip : track.clips)
        if (has_waveform(clip)) return true;
    // Slots are optional and may be empty, so each is tested before it is dereferenced.
    for (const auto& slot : track.slots)
        if (slot && has_waveform(*slot)) return true;
    return false;
}

}  // namespace

Session Session::blank(num::u128 id, std::string name) {
    Session s;
    s.id = id;
    s.name = std::move(name);
    s.sample_rate = 48000;
    s.bit_depth = 24;
    s.frame_rate = 30.0;
    s.tempo = Tempo{};
    s.meter = Meter{4, 4};
    s.key = Key{Mode::Major, Tonic{Letter::C, Accidental::Natural}};
    s.tc_start = Samples{0};
    // 8,640,000 samples / 48,000 per second = 180 seconds; the figure depends on the sample rate
    // set above, so change the two together.
    s.length = Samples{8'640'000};
    s.master_db = 0.0f;
    return s;
}

// The one `stereo` value is used wherever a layout is asked for, which keeps format and panner in
// agreement. The track's pan is not carried over.
routing::AudioTrack Session::default_audio_track(const Track& track) {
    const auto stereo = routing::ChannelLayout::stereo();
    routing::MixStrip strip;
    strip.volume_db = track.volume_db;
    strip.muted = track.muted;
    strip.solo = track.solo;
    auto made = routing::AudioTrack::create(track.id, routing::TrackFormat::fixed(stereo), stereo, strip,
                                            routing::Panner::centred(stereo));
    if (!made) invariant_broken("the built-in stereo track declaration is valid");
    // `*made` is an lvalue, so without the move the track would be copied out.
    return std::move(*made);
}

// Copied field by field: a setting added to `ProjectSettings` must be added here too, or callers
// get its default instead of the session's value.
ProjectSettings Session::settings() const {
    ProjectSettings s;
    s.name = name;
    s.sample_rate = sample_rate;
    s.bit_depth = bit_depth;
    s.frame_rate = frame_rate;
    s.tempo = tempo;
    s.meter = meter;
    s.key = key;
    s.tc_start = tc_start;
    s.length = length;
    return s;
}

// Relies on `ledger` being sorted by `at` and keeps it so. `upper_bound` finds the first entry
// later than `at`: with entries at 10, 20, 20 and 30, a new one at 20 goes to index 3, behind both
// equal ones.
void Session::insert_ledger(std::uint64_t at, LedgerKind kind, std::string text) {
    const auto position =
        std::upper_bound(ledger.begin(), ledger.end(), at,
                         [](std::uint64_t value, const LedgerEntry& e) { return value < e.at; });
    ledger.insert(position, LedgerEntry{at, kind, "you", std::move(text)});
    // No history record is made here, so this counter is what shows that the document changed.
    ++lasting_changes;
}

const Track* Session::track(TrackId track_id) const {
    // `find` rather than `operator[]`, which would add an empty track for an unknown id.
    const auto it = tracks.find(track_id);
    return it == tracks.end() ? nullptr : &it->second;
}

const Clip* Session::clip(TrackId track_id, ClipId clip_id) const {
    const Track* t = track(track_id);
    return t == nullptr ? nullptr : t->clip(clip_id);
}

// The pointer stays good while other tracks are added or removed, since map nodes do not move, but
// not once this track is erased.
Track* Session::track_mut(TrackId track_id) {
    const auto it = tracks.find(track_id);
    return it == tracks.end() ? nullptr : &it->second;
}

bool Session::contains_clip(ClipId clip_id) const {
    for (const TrackId t : track_order) {
        const Track* tr = track(t);
        if (tr && tr->clip(clip_id)) return true;
    }
    return false;
}

bool Session::clip_layout_is_valid() const {
    // Shared by all tracks, arranged and slot clips alike, so one id used on two tracks also
    // fails. A track listed twice in the order fails as soon as it holds a clip.
    std::unordered_set<ClipId> seen;
    for (const TrackId track_id : track_order) {
        const Track* t = track(track_id);
        if (!t) continue;
        const bool lane = t->role == TrackRole::Lane;
        for (const auto& clip : t->clips) {
            if (!lane || clip.domain() != t->input_domain) return false;
            if (!seen.insert(clip.id).second) return false;
        }
        for (const auto& slot : t->slots) {
            if (!slot) continue;
            if (!lane || slot->domain() != t->input_domain) return false;
            if (!seen.insert(slot->id).second) return false;
        }
        // Comparing neighbours checks both order and overlap. A clip ending at 48,000 may be
        // followed by one starting at 48,000, but not by one starting at 47,999. Slot clips have
        // no place on the timeline and are left out.
        for (std::size_t i = 1; i < t->clips.size(); ++i)
            if (t->clips[i - 1].timeline.end() > t->clips[i].timeline.start) return false;
    }
    return true;
}

bool Session::clip_has_waveform(TrackId track_id, ClipId clip_id) const {
    const Track* t = track(track_id);
    if (!t) return false;
    const Clip* clip = t->clip(clip_id);
    return clip && has_waveform(*clip);
}

bool Session::track_has_waveform(TrackId track_id) const {
    const Track* t = track(track_id);
    return t && any_waveform(*t);
}

// Each `visit_kinds` call reports whether the operation was one of its kinds and sets `impact`
// through the lambda. A match returns at once, even when the impact is nothing; kinds not named
// here fall through to nothing at the end.
WaveformImpact Session::waveform_impact_for(const SessionOp& operation) const {
    using W = WaveformImpact;
    const auto track_test = [&](TrackId t) { return track_has_waveform(t) ? W::one_track(t) : W::nothing(); };
    const auto clip_test = [&](TrackId t, ClipId c) {
        return clip_has_waveform(t, c) ? W::one_clip(t, c) : W::nothing();
    };
    // A carried clip that lands on an existing track.
    const auto carried = [&](const Clip& clip, TrackId t) {
        // The clip is tested as the operation carries it, because the session does not hold it
        // yet.
        return track(t) && has_waveform(clip) ? W::one_clip(t, clip.id) : W::nothing();
    };
    // The parameter's track when the parameter is a track's volume.
    const auto volume_test = [&](const automation::ParamRef& p) {
        return p.kind == automation::ParamRef::Kind::TrackVolume ? track_test(p.track) : W::nothing();
    };

    WaveformImpact impact = W::nothing();
    if (visit_kinds<op::SetAutomation, op::SetVolume, op::SetMultichannelTrack, op::InsertDevice,
                    op::RemoveDevice, op::ReplaceDevice, op::SetBypass, op::SetPluginParam,
                    op::SetSamplerSource>(operation, [&](const auto& o) { impact = track_test(o.track); }))
        return impact;
    if (visit_kinds<op::RemoveClip, op::SetClipTrim, op::SplitClip, op::SetClipLength, op::BindClipParam,
                    op::SetClipCurve>(operation, [&](const auto& o) { impact = clip_test(o.track, o.clip); }))
        return impact;
    if (visit_kinds<op::InsertClip, op::AddClip, op::AddClipToSlot>(
            operation, [&](const auto& o) { impact = carried(o.clip, o.track); }))
        return impact;
    if (const auto* o = operation.as<op::MergeClips>()) return clip_test(o->track, o->left);
    // Either end is enough: a device moved from an audio track to one without waveforms still
    // gives `everything`.
    if (const auto* o = operation.as<op::MoveDevice>())
        return track_has_waveform(o->from) || track_has_waveform(o->to) ? W::everything() : W::nothing();
    if (visit_kinds<op::BindParam, op::SetCurve, op::SetBindingDepth>(
            operation, [&](const auto& o) { impact = volume_test(o.target); }))
        return impact;
    if (const auto* o = operation.as<op::ClearSlot>()) {
        const Track* t = track(o->track);
        // The bounds test must come before the slot is read; a scene index past the end counts as
        // an empty slot.
        if (!t || o->scene >= t->slots.size() || !t->slots[o->scene]) return W::nothing();
        return has_waveform(*t->slots[o->scene]) ? W::everything() : W::nothing();
    }
    if (const auto* o = operation.as<op::SetClipContent>()) {
        const Track* t = track(o->track);
        const Clip* clip = t ? t->clip(o->clip) : nullptr;
        if (!clip) return W::nothing();
        // A scratch clip lets the new content go through the same test. Old and new both count, so
        // replacing audio with events still reports the clip, whose waveform has to go.
        Clip next;
        next.content = o->content;
        return has_waveform(*clip) || has_waveform(next) ? W::one_clip(o->track, o->clip) : W::nothing();
    }
    if (operation.as<op::SetAssetRecord>() || operation.as<op::ForgetMedia>()) return W::everything();
    return W::nothing();
}

const devices::Device* Session::device(DeviceId device_id) const {
    for (const TrackId t : track_order) {
        const Track* tr = track(t);
        if (!tr) continue;
        if (const auto* d = tr->chain.device(device_id)) return d;
    }
    return nullptr;
}

// The reducers stop the program on an operation of another domain, so this mapping must agree with
// `reducer_domain()`. Nothing is recorded or announced here; that is left to the transaction
// steps.
std::optional<Applied> Session::reduce_op(const SessionOp& op) {
    switch (op.reducer_domain()) {
        case ReducerDomain::Tracks: return reduce_tracks(*this, op);
        case ReducerDomain::Clips: return reduce_clips(*this, op);
        case ReducerDomain::Devices: return reduce_devices(*this, op);
        case ReducerDomain::Automation: return reduce_automation(*this, op);
        case ReducerDomain::Launcher: return reduce_launcher(*this, op);
        case ReducerDomain::Events: return reduce_events(*this, op);
        case ReducerDomain::Media: return reduce_media(*this, op);
        case ReducerDomain::Export: return reduce_export(*this, op);
    }
    // Reached only if the domain is none of the values above; it then counts as a refusal.
    return std::nullopt;
}

}  // namespace velmora
