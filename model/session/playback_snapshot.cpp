// The playback snapshot: the session turned into the value the engine plays.
// Launched slots are unrolled into copies, event clips resolved into samples and
// run through the track's event processors, automation converted into parameter
// units and device settings into what the engine's built-in devices take.
#include <algorithm>
#include <limits>
#include <set>

#include "base/numbers.hpp"
#include "model/playback/event_program.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

using automation::Breakpoint;
using automation::ParamRef;
using playback::PlaybackAutomation;
using playback::PlaybackPoint;

// Bounds the copies of a launched slot, which could otherwise be as many as the samples left when
// the slot is one sample long.
constexpr std::uint64_t kMaxCopies = 200'000;
// The note limit handed to the resolving of one event clip.
constexpr std::size_t kMaxNotes = 200'000;

// Spreads the 16-bit level over the target's range. For a track volume 0 becomes -60 dB and 65535
// becomes 12 dB; for a pan they become -1 and 1; device parameters and bypass stay within 0 to 1.
float in_units(const ParamRef& target, Level v) {
    const float x = static_cast<float>(v.value) / 65535.0f;
    switch (target.kind) {
        case ParamRef::Kind::TrackVolume: return x * 72.0f - 60.0f;
        case ParamRef::Kind::TrackPan: return x * 2.0f - 1.0f;
        case ParamRef::Kind::DeviceParam:
        case ParamRef::Kind::DeviceBypass: return x;
    }
    return x;
}

PlaybackPoint playback_point(std::uint64_t at, float value, Shape shape) {
    return PlaybackPoint{at, value, shape.kind, shape.tension.value};
}

// The points of a curve in playback form, each at `time(breakpoint)`. With
// `skip_missing`, a point where the curve gives no value is left out; otherwise
// it keeps its own value without depth.
template <class Time>
std::vector<PlaybackPoint> playback_points(const ParamRef& target, std::uint16_t depth,
                                           const automation::Curve& curve, const Time& time,
                                           bool skip_missing) {
    std::vector<PlaybackPoint> out;
    out.reserve(curve.points().size());
    for (const Breakpoint& bp : curve.points()) {
        // The curve is read at the breakpoint's own time; only the position written out goes
        // through `time`. Callers can so shift the points without changing which value is looked
        // up.
        const auto v = curve.value_at(bp.at);
        if (!v && skip_missing) continue;
        // Depth is applied while the value is still a Level, before in_units turns it into
        // decibels or pan.
        const Level level = v ? session::with_depth(target, depth, *v) : bp.value;
        out.push_back(playback_point(time(bp), in_units(target, level), bp.shape));
    }
    return out;
}

// Makes one entry for each binding that has points. The point lists are held through shared
// pointers to const, so copies of a clip can use the same list.
std::vector<PlaybackAutomation> automation_of(const std::vector<automation::Binding>& bindings,
                                              const auto& time) {
    std::vector<PlaybackAutomation> out;
    for (const auto& b : bindings) {
        if (b.source.curve.empty()) continue;
        out.push_back(
            PlaybackAutomation{b.target, std::make_shared<const std::vector<PlaybackPoint>>(playback_points(
                                             b.target, b.depth, b.source.curve, time, false))});
    }
    return out;
}

playback::PlaybackDevice playback_device(const devices::Device& d) {
    playback::PlaybackDevice out;
    out.device = d.id;
    out.name = d.name;
    out.bypassed = d.bypassed;
    // A device with no input or no output of its own counts as audio on that side.
    out.input_domain = d.first_input().value_or(devices::Domain::Audio);
    out.output_domain = d.first_output().value_or(devices::Domain::Audio);
    using Kind = playback::PlaybackDeviceKind;
    struct Visitor {
        Kind operator()(const devices::NativeKind&) const { return Kind{Kind::Native{}}; }
        Kind operator()(const devices::NativeSampler& s) const {
            // Starts as zeros, so a sampler with fewer than eight parameters leaves the rest at 0;
            // parameters past the eighth aren't read.
            std::array<double, 8> values{};
            const auto params = s.params();
            for (std::size_t i = 0; i < values.size() && i < params.size(); ++i) values[i] = params[i].value;
            return Kind{playback::SamplerSettings::from_values(values, s.source)};
        }
        Kind operator()(const devices::NativeSynth& s) const {
            return Kind{playback::SynthSettings::make(s.osc, s.voices, {s.cutoff, s.resonance, s.amp_env})};
        }
        Kind operator()(const devices::NativeEventProcessor&) const { return Kind{Kind::EventProcessor{}}; }
        Kind operator()(const devices::HostedPlugin& h) const {
            const auto* id = h.id.known_id();
            // Hosting needs a known plugin id, so a device without one is passed on as a Native
            // kind, without path, parameters or state.
            if (!id) return Kind{Kind::Native{}};
            playback::HostedSettings hosted;
            hosted.plugin = *id;
            hosted.path = h.path;
            hosted.params.reserve(h.params.size());
            for (const auto& p : h.params) hosted.params.emplace_back(p.id, p.normalized);
            // The state is copied into a shared const object, so the snapshot doesn't depend on
            // the session's device afterwards.
            if (h.state) hosted.state = std::make_shared<const plugins::PluginState>(*h.state);
            return Kind{std::move(hosted)};
        }
        Kind operator()(const devices::ContainerKind&) const { return Kind{Kind::Container{}}; }
    };
    out.kind = std::visit(Visitor{}, d.kind);
    return out;
}

// Every device id inside the stages, containers' branches included.
void stage_devices(std::span<const playback::EventStage> stages, std::set<DeviceId>& out) {
    for (const auto& stage : stages) {
        if (const auto* n = std::get_if<playback::EventStage::Native>(&stage.value)) {
            out.insert(n->device);
        } else if (const auto* h = std::get_if<playback::EventStage::Hosted>(&stage.value)) {
            out.insert(h->device);
        } else {
            // Anything that is neither Native nor Hosted is taken for a Split; `std::get` throws
            // if a stage holds another alternative, so a new one needs its own branch above.
            for (const auto& branch : std::get<playback::EventStage::Split>(stage.value).branches)
                stage_devices(branch.stages, out);
        }
    }
}

// Carries the curve and the depth separately, with no depth applied yet, unlike playback points. A
// null binding gives an empty optional.
std::optional<playback::EventBinding> event_binding(const automation::Binding* b) {
    if (!b) return std::nullopt;
    return playback::EventBinding{b->target, b->source.curve, b->depth};
}

// The test for a hosted event processor. playback_clip uses it to decide whether to build a
// program and playback_clips to decide whether copies may be shared, so both must use the same
// one.
bool projectable(const devices::Device& d) { return playback::HostedEventPlugin::project(d).has_value(); }

// Whether the track's own curves can reach its event processors.
bool track_drives_processors(const Track& t) {
    // With automation off the curves aren't consulted at all. Otherwise a binding to any device's
    // parameter counts, event processor or not: a needless true only costs building more copies,
    // while a wrong false would share notes that differ.
    if (t.automation == AutomationMode::Off) return false;
    return std::any_of(t.bindings.begin(), t.bindings.end(), [](const automation::Binding& b) {
        return b.target.kind == ParamRef::Kind::DeviceParam;
    });
}

}  // namespace

// Swaps in a new list for the first entry of this parameter instead of editing the old one, which
// other clips may share. Without such an entry, as when the track's automation is off, nothing is
// added.
void replace_playback_automation(std::vector<PlaybackAutomation>& automation, const ParamRef& target,
                                 std::vector<PlaybackPoint> points) {
    for (auto& entry : automation)
        if (entry.param == target) {
            entry.points = std::make_shared<const std::vector<PlaybackPoint>>(std::move(points));
            return;
        }
}

// Builds one copy of a clip, placed at `copy_start` on the timeline and cut to `copy_length`;
// `repeat` is its pass number. Times inside the result count from the start of the copy.
playback::PlaybackClip Session::playback_clip(TrackId track_id, ClipId clip_id, Samples copy_start,
                                              Samples copy_length, std::uint32_t repeat) const {
    // Filled in below by the clip's content.
    playback::PlaybackClip out{clip_id,
                               copy_start.value,
                               copy_length.value,
                               repeat,
                               playback::PlaybackSource{playback::PlaybackSource::Live{}},
                               {}};
    const Track* t = track(track_id);
    const Clip* c = t ? t->clip(clip_id) : nullptr;
    // An unknown track or clip yields the placeholder above, with a Live source and no automation.
    if (!c) return out;
    const ClockBasis basis = session::basis_of(*this);
    // The distance between clip time and the time of the clip's own curves: added to look a value
    // up, subtracted to place a point in the copy.
    const std::uint64_t offset = session::source_offset(*c, basis);
    const bool automated = t->automation != AutomationMode::Off;

    if (const auto* m = c->media()) {
        // An index too large for 32 bits is held at the maximum instead of wrapping round to some
        // other stream.
        const auto stream = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(m->stream.kind.stream_index, std::numeric_limits<std::uint32_t>::max()));
        const bool picture = m->stream.kind.kind == StreamKind::Picture;
        out.source.value = playback::PlaybackSource::Media{
            m->asset, m->source, stream, picture ? ChannelSelection::all() : m->stream.kind.channels,
            picture};
    } else if (const auto* g = c->generated()) {
        out.source.value =
            playback::PlaybackSource::Generated{g->domain, static_cast<std::uint32_t>(g->kind)};
    } else if (const auto* e = c->events()) {
        // Kept apart from `processed`, because a program built further down takes these events as
        // they were before the chain.
        ResolvedEvents resolved =
            e->sequence().resolve_within(copy_length, sample_rate, tempo.value, kMaxNotes, true);
        const auto clip_binding_for = [&](DeviceId device, plugins::ParamId param) {
            return clip_binding(track_id, clip_id, ParamRef::device_param(track_id, device, param));
        };
        const auto track_binding_for = [&](DeviceId device, plugins::ParamId param) {
            return binding(ParamRef::device_param(track_id, device, param));
        };
        // The chain asks this for a parameter's value at a time within the copy. The clip's curve
        // comes first, and the track's is used when the clip has none or gives no value there. The
        // two run on different clocks: with an offset of 1000, a copy starting at 48000 and a time
        // of 200, the clip's curve is read at 1200 and the track's at 48200.
        const devices::ChainLookup lookup = [&](DeviceId device, plugins::ParamId param,
                                                Samples time) -> std::optional<Level> {
            if (!automated) return std::nullopt;
            if (const auto* b = clip_binding_for(device, param)) {
                if (auto v = b->source.curve.value_at(Samples{num::saturating_add(time.value, offset)}))
                    return session::with_depth(b->target, b->depth, *v);
            }
            if (const auto* b = track_binding_for(device, param)) {
                if (auto v =
                        b->source.curve.value_at(Samples{num::saturating_add(copy_start.value, time.value)}))
                    return session::with_depth(b->target, b->depth, *v);
            }
            return std::nullopt;
        };
        ResolvedEvents processed =
            t->chain.process_events_automated(resolved, copy_length.value, tempo.value, sample_rate, lookup);

        playback::PlaybackSource::Events events;
        events.notes = std::make_shared<const std::vector<ResolvedNote>>(std::move(processed.notes));
        events.controls = std::make_shared<const std::vector<ResolvedControl>>(std::move(processed.controls));
        // Notes and controls are filled in either way; a chain with a hosted event processor
        // additionally gets a program, holding the unprocessed events, the stages and the
        // automation that concerns them.
        if (t->chain.has_hosted_event_processor(projectable)) {
            auto program = std::make_shared<playback::EventProgram>();
            program->stages = playback::EventStage::from_chain(t->chain);
            std::set<DeviceId> devices_in;
            stage_devices(program->stages, devices_in);
            // A set, so a parameter bound on both the clip and the track, or also named by the
            // stages, gets a single entry.
            std::set<std::pair<DeviceId, plugins::ParamId>> pairs;
            const auto collect = [&](const std::vector<automation::Binding>& bindings) {
                for (const auto& b : bindings)
                    if (b.target.kind == ParamRef::Kind::DeviceParam && devices_in.contains(b.target.device))
                        pairs.emplace(b.target.device, b.target.param);
            };
            collect(c->bindings);
            collect(t->bindings);
            // The stages' own parameters are added even when no curve is bound to them, so an
            // entry may have neither a clip nor a track binding.
            for (const auto& pair : playback::EventProgram::parameters(program->stages)) pairs.insert(pair);
            for (const auto& [device, param] : pairs) {
                playback::EventAutomation a{device, param, std::nullopt, std::nullopt};
                // With automation off the entries are still listed, but with both bindings empty.
                if (automated) {
                    a.clip = event_binding(clip_binding_for(device, param));
                    a.track = event_binding(track_binding_for(device, param));
                }
                program->automation.push_back(std::move(a));
            }
            // Moved only now, since the chain above has already read these events; nothing below
            // may use `resolved` again.
            program->events = std::move(resolved);
            // The start is a timeline position, while the end of the window is counted from the
            // copy's start, hence the length alone.
            program->track_origin = copy_start.value;
            program->window_end = copy_length.value;
            program->clip_origin = offset;
            program->timing = playback::ProgramTiming{tempo.value, meter, sample_rate};
            events.program = std::move(program);
        }
        out.source.value = std::move(events);
    }

    // Points are moved from source time into the copy. With an offset of 1000, a point at 1500
    // lands at 500, and one at 400 is held at 0 instead of wrapping below zero.
    if (automated)
        out.automation = automation_of(
            c->bindings, [&](const Breakpoint& bp) { return num::saturating_sub(bp.at.value, offset); });
    return out;
}

// Gives either the arrangement's clips, each at its own place, or the launched slot repeated from
// its start until the session's end.
std::vector<playback::PlaybackClip> Session::playback_clips(TrackId track_id) const {
    const Track* t = track(track_id);
    if (!t) return {};
    std::vector<playback::PlaybackClip> out;
    if (t->source == track::PlaybackSource::Arrangement) {
        out.reserve(t->clips.size());
        for (const auto& c : t->clips)
            out.push_back(playback_clip(track_id, c.id, c.timeline.start, c.timeline.duration, 0));
        return out;
    }
    // A slot plays only with both an index and a start time, and the index must still lie within
    // the slots. The slot itself may be empty too, which also gives no clips.
    if (!t->playing_slot || !t->playing_since || *t->playing_slot >= t->slots.size()) return out;
    const auto& slot = t->slots[*t->playing_slot];
    if (!slot) return out;
    // At least one sample, because a zero length would never move the loop forward.
    const std::uint64_t d = std::max<std::uint64_t>(slot->timeline.duration.value, 1);
    // Whole copies play the same material wherever they start, unless the
    // track's own curves drive its event processors or a program carries the
    // copy's start: one is built, the others are copies sharing its lists.
    const bool alike =
        !slot->events() || !(track_drives_processors(*t) || t->chain.has_hosted_event_processor(projectable));
    // Keeps the first full-length copy once it is built, to serve as the pattern for later ones.
    std::optional<playback::PlaybackClip> whole;
    std::uint64_t p = t->playing_since->value;
    // With a session length of 1000, a start at 100 and a slot of 400, this gives copies at 100
    // and 500 in full and one at 900 cut to 100.
    for (std::uint32_t i = 0; i < kMaxCopies && p < length.value; ++i) {
        const std::uint64_t n = std::min(length.value - p, d);
        // A shortened last copy is built separately, since its events are resolved within the
        // shorter length.
        if (alike && n == d && whole) {
            out.push_back(*whole);
            // Start and pass number are the only fields that differ between alike copies, because
            // events and clip automation are timed from the copy's start.
            out.back().start = p;
            out.back().pass = i;
        } else {
            out.push_back(playback_clip(track_id, slot->id, Samples{p}, Samples{n}, i));
            if (alike && n == d) whole = out.back();
        }
        // Saturating, so that a position near the top of the range stops there and ends the loop
        // instead of wrapping to an early time.
        p = num::saturating_add(p, d);
    }
    return out;
}

// Assembles the whole snapshot, with tracks in the session's track order. An id in that order
// without a track is skipped, so positions in the result needn't match those in `track_order`.
playback::PlaybackSnapshot Session::playback_snapshot() const {
    playback::PlaybackSnapshot out;
    out.session = id;
    out.sample_rate = sample_rate;
    out.master_volume = master_db;
    out.length = length.value;
    out.revision = playback_generation;
    out.assets = assets;
    out.tracks.reserve(track_order.size());
    for (TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t) continue;
        playback::PlaybackTrack pt;
        pt.id = t->id;
        pt.output = t->output;
        pt.sends = t->sends;
        pt.devices.reserve(t->chain.spine.size());
        for (const auto& d : t->chain.spine) pt.devices.push_back(playback_device(d));
        pt.clips = playback_clips(tid);
        // Track curves are already in timeline time, so their points keep their positions, unlike
        // those of clips.
        if (t->automation != AutomationMode::Off)
            pt.automation = automation_of(t->bindings, [](const Breakpoint& bp) { return bp.at.value; });
        // The fold covers the path through the track's outputs, whereas the volume, mute and solo
        // fields below are the track's own.
        pt.fold = mix_fold(tid);
        pt.volume_db = t->volume_db;
        pt.pan = t->pan;
        pt.source = t->source;
        pt.has_devices = !t->chain.spine.empty();
        pt.muted = t->muted;
        pt.solo = t->solo;
        pt.role = t->role;
        pt.input_domain = t->input_domain;
        pt.output_domain = t->output_domain();
        out.tracks.push_back(std::move(pt));
    }
    return out;
}

// Takes the ordinary snapshot and swaps the points of one curve for those given, leaving the
// session as it is. If the track, clip or binding isn't found, or the reference is a ClipLane, the
// snapshot is returned unchanged.
playback::PlaybackSnapshot Session::playback_snapshot_with_curve_preview(
    const editor::BindingRef& curve, const std::vector<Breakpoint>& points) const {
    playback::PlaybackSnapshot out = playback_snapshot();
    if (curve.kind == editor::BindingRef::ClipLane) return out;
    const ParamRef& param = curve.param;
    const auto pt = std::find_if(out.tracks.begin(), out.tracks.end(),
                                 [&](const playback::PlaybackTrack& p) { return p.id == param.track; });
    if (pt == out.tracks.end()) return out;

    if (curve.kind == editor::BindingRef::Param) {
        const auto* b = binding(param);
        if (!b) return out;
        const automation::Curve preview(points);
        // The depth comes from the stored binding, the points from the caller. Points where the
        // preview has no value are left out here, while the ordinary snapshot keeps them.
        replace_playback_automation(
            pt->automation, param,
            playback_points(
                param, b->depth, preview, [](const Breakpoint& bp) { return bp.at.value; }, true));
        return out;
    }

    const Track* t = track(param.track);
    const Clip* c = t ? t->clip(curve.clip) : nullptr;
    const auto* b = clip_binding(param.track, curve.clip, param);
    if (!c || !b) return out;
    const std::uint64_t offset = session::source_offset(*c, session::basis_of(*this));
    std::vector<Breakpoint> in_source = points;
    // The given points are in timeline time, but a clip's curve lives in source time, so they are
    // converted before the curve is built. The lambda below then subtracts the offset to place
    // them within the clip.
    for (auto& p : in_source) p.at = Samples{session::timeline_to_source(*c, offset, p.at.value)};
    const automation::Curve preview(std::move(in_source));
    auto converted = playback_points(
        param, b->depth, preview,
        [&](const Breakpoint& bp) { return num::saturating_sub(bp.at.value, offset); }, true);
    // `converted` is moved into the first matching clip, so the loop has to stop there.
    for (auto& pc : pt->clips)
        if (pc.clip == curve.clip) {
            replace_playback_automation(pc.automation, param, std::move(converted));
            break;
        }
    return out;
}

}  // namespace velmora
