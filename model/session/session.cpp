#include "model/session/session.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/error.hpp"

namespace velmora {

namespace {

bool has_waveform(const Clip& clip) {
    if (const auto* media = clip.media()) return media->stream.kind.kind == StreamKind::Audio;
    if (const auto* generated = clip.generated()) return generated->domain == devices::Domain::Audio;
    return false;
}

bool any_waveform(const Track& track) {
    for (const auto& clip : track.clips)
        if (has_waveform(clip)) return true;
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
    s.length = Samples{8'640'000};
    s.master_db = 0.0f;
    return s;
}

routing::AudioTrack Session::default_audio_track(const Track& track) {
    const auto stereo = routing::ChannelLayout::stereo();
    routing::MixStrip strip;
    strip.volume_db = track.volume_db;
    strip.muted = track.muted;
    strip.solo = track.solo;
    auto made = routing::AudioTrack::create(track.id, routing::TrackFormat::fixed(stereo), stereo, strip,
                                            routing::Panner::centred(stereo));
    if (!made) invariant_broken("the built-in stereo track declaration is valid");
    return std::move(*made);
}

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

void Session::insert_ledger(std::uint64_t at, LedgerKind kind, std::string text) {
    const auto position =
        std::upper_bound(ledger.begin(), ledger.end(), at,
                         [](std::uint64_t value, const LedgerEntry& e) { return value < e.at; });
    ledger.insert(position, LedgerEntry{at, kind, "you", std::move(text)});
}

const Track* Session::track(TrackId track_id) const {
    const auto it = tracks.find(track_id);
    return it == tracks.end() ? nullptr : &it->second;
}

const Clip* Session::clip(TrackId track_id, ClipId clip_id) const {
    const Track* t = track(track_id);
    return t == nullptr ? nullptr : t->clip(clip_id);
}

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

WaveformImpact Session::waveform_impact_for(const SessionOp& operation) const {
    using W = WaveformImpact;
    const auto track_test = [&](TrackId t) { return track_has_waveform(t) ? W::one_track(t) : W::nothing(); };
    const auto clip_test = [&](TrackId t, ClipId c) {
        return clip_has_waveform(t, c) ? W::one_clip(t, c) : W::nothing();
    };
    // A carried clip that lands on an existing track.
    const auto carried = [&](const Clip& clip, TrackId t) {
        return track(t) && has_waveform(clip) ? W::one_clip(t, clip.id) : W::nothing();
    };
    // The parameter's track when the parameter is a track's volume.
    const auto volume_test = [&](const automation::ParamRef& p) {
        return p.kind == automation::ParamRef::Kind::TrackVolume ? track_test(p.track) : W::nothing();
    };

    return std::visit(
        [&]<class T>(const T& o) -> WaveformImpact {
            if constexpr (std::is_same_v<T, op::SetAutomation> || std::is_same_v<T, op::SetVolume> ||
                          std::is_same_v<T, op::SetMultichannelTrack> ||
                          std::is_same_v<T, op::InsertDevice> || std::is_same_v<T, op::RemoveDevice> ||
                          std::is_same_v<T, op::ReplaceDevice> || std::is_same_v<T, op::SetBypass> ||
                          std::is_same_v<T, op::SetPluginParam> || std::is_same_v<T, op::SetSamplerSource>) {
                return track_test(o.track);
            } else if constexpr (std::is_same_v<T, op::RemoveClip> || std::is_same_v<T, op::SetClipTrim> ||
                                 std::is_same_v<T, op::SplitClip> || std::is_same_v<T, op::SetClipLength> ||
                                 std::is_same_v<T, op::BindClipParam> ||
                                 std::is_same_v<T, op::SetClipCurve>) {
                return clip_test(o.track, o.clip);
            } else if constexpr (std::is_same_v<T, op::InsertClip> || std::is_same_v<T, op::AddClip> ||
                                 std::is_same_v<T, op::AddClipToSlot>) {
                return carried(o.clip, o.track);
            } else if constexpr (std::is_same_v<T, op::MergeClips>) {
                return clip_test(o.track, o.left);
            } else if constexpr (std::is_same_v<T, op::MoveDevice>) {
                return track_has_waveform(o.from) || track_has_waveform(o.to) ? W::everything()
                                                                              : W::nothing();
            } else if constexpr (std::is_same_v<T, op::BindParam> || std::is_same_v<T, op::SetCurve> ||
                                 std::is_same_v<T, op::SetBindingDepth>) {
                return volume_test(o.target);
            } else if constexpr (std::is_same_v<T, op::ClearSlot>) {
                const Track* t = track(o.track);
                if (!t || o.scene >= t->slots.size() || !t->slots[o.scene]) return W::nothing();
                return has_waveform(*t->slots[o.scene]) ? W::everything() : W::nothing();
            } else if constexpr (std::is_same_v<T, op::SetClipContent>) {
                const Track* t = track(o.track);
                const Clip* clip = t ? t->clip(o.clip) : nullptr;
                if (!clip) return W::nothing();
                Clip next;
                next.content = o.content;
                return has_waveform(*clip) || has_waveform(next) ? W::one_clip(o.track, o.clip)
                                                                 : W::nothing();
            } else if constexpr (std::is_same_v<T, op::SetAssetRecord> ||
                                 std::is_same_v<T, op::ForgetMedia>) {
                return W::everything();
            } else {
                return W::nothing();
            }
        },
        operation.value);
}

const devices::Device* Session::device(DeviceId device_id) const {
    for (const TrackId t : track_order) {
        const Track* tr = track(t);
        if (!tr) continue;
        if (const auto* d = tr->chain.device(device_id)) return d;
    }
    return nullptr;
}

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
    return std::nullopt;
}

}  // namespace velmora
