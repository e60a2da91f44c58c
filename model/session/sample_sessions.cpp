// The two sample projects the home view offers, and the relocation of stored
// file locations before a fresh sample is written as a project.
#include <algorithm>

#include "base/error.hpp"
#include "base/text.hpp"
#include "model/devices/catalog.hpp"
#include "model/session/sample_bench.hpp"

namespace velmora {

namespace {

devices::Domain template_domain(TrackTemplate kind) {
    switch (kind) {
        case TrackTemplate::Instrument:
        case TrackTemplate::Midi: return devices::Domain::Events;
        case TrackTemplate::Video: return devices::Domain::Picture;
        case TrackTemplate::Audio:
        case TrackTemplate::Aux:
        case TrackTemplate::Master: return devices::Domain::Audio;
    }
    // A value the switch does not list falls back to audio.
    return devices::Domain::Audio;
}

TrackRole template_role(TrackTemplate kind) {
    if (kind == TrackTemplate::Aux) return TrackRole::Bus;
    if (kind == TrackTemplate::Master) return TrackRole::Master;
    return TrackRole::Lane;
}

ControlPoint point(std::uint64_t at, std::uint16_t value) {
    return ControlPoint{0, Ticks{at}, Level{value}, {}};
}

}  // namespace

namespace samples {

// The track's id comes after the ids its chain used, because the caller builds the chain first.
// The per-template count and the colour counter advance here and are handed to the session by
// finish().
TrackId Bench::track(TrackTemplate kind, std::string name, std::vector<Clip> clips, devices::Chain chain) {
    ++name_counts_[kind];
    Track t;
    t.id = take_id();
    t.color_ix = colors_++;
    t.name = std::move(name);
    t.clips = std::move(clips);
    t.chain = std::move(chain);
    t.role = template_role(kind);
    t.input_domain = template_domain(kind);
    t.output = routing::TrackOutput{};
    t.source = track::PlaybackSource::Arrangement;
    t.monitor_mode = MonitorMode::Auto;
    t.automation = AutomationMode::Read;
    tracks_.push_back(std::move(t));
    // t was moved from, so the id is read from the stored track.
    return tracks_.back().id;
}

// take_id() runs only for a name the catalogue knows, so an unknown name uses up no id and the
// spine may come out shorter than names.
devices::Chain Bench::chain(const std::vector<std::string_view>& names) {
    devices::Chain out;
    for (std::string_view name : names)
        if (const auto* spec = devices::spec_named(name)) out.spine.push_back(spec->build(take_id()));
    return out;
}

// Callable only on an rvalue, since it moves the tracks and name counts out and leaves the bench
// spent.
Session Bench::finish(num::u128 id, std::string name, Samples length) && {
    Session s = Session::blank(id, std::move(name));
    s.multichannel = routing::SessionAudio{};
    for (auto& t : tracks_) {
        s.track_order.push_back(t.id);
        // default_audio_track reads the track, so this must come before the move into s.tracks
        // below.
        if (t.input_domain != devices::Domain::Picture)
            s.multichannel.tracks.emplace(t.id, Session::default_audio_track(t));
        const TrackId track_id = t.id;
        s.tracks.emplace(track_id, std::move(t));
    }
    s.multichannel.project_output = routing::ProjectOutput{};
    // take_id() increments before returning, so next_id_ is the last id handed out, not the first
    // free one.
    s.next_id = next_id_;
    s.name_seq = std::move(name_counts_);
    s.color_seq = colors_;
    s.length = length;
    return s;
}

}  // namespace samples

Session Session::events_sample(num::u128 seed, std::string project_name) {
    std::vector<Note> notes;
    const std::uint8_t keys[] = {60, 64, 67, 72};
    for (std::uint64_t i = 0; i < 4; ++i) {
        Note n;
        n.id = NoteId{i};
        // The notes start at ticks 0, 480, 960 and 1440, each 384 long, which leaves a gap of 96
        // before the next.
        n.start = Ticks{i * 480};
        n.length = Ticks{384};
        n.pitch = Pitch{keys[i], static_cast<std::int16_t>(i == 2 ? -50 : 0)};
        n.velocity = Level{49538};
        notes.push_back(n);
    }
    // The first lane follows note id 2, which the loop starts at tick 960; its points run from
    // there to 1440, where the next note starts.
    std::vector<ControlLane> lanes{
        ControlLane(ControlTarget::for_note(NoteId{2}), VoiceId{}, {point(960, 32768), point(1440, 36768)}),
        ControlLane(ControlTarget::for_cc(74), VoiceId{}, {point(0, 20640), point(1920, 51602)}),
    };
    auto sequence =
        EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, std::move(notes), std::move(lanes));
    if (!sequence) invariant_broken("the sample's notes and lanes are well-formed");
    sequence->set_looping(true);

    samples::Bench bench;
    // The clip below takes id 1 as a literal, so the counter starts past it: the synth gets 2 and
    // the track 3.
    bench.set_next_id(1);
    Clip figure =
        Clip::event(1, "figure", TimelineSegment{Samples{0}, Samples{384000}}, std::move(*sequence));
    auto chain = bench.chain({"synth"});
    bench.track(TrackTemplate::Instrument, "KEYS", {std::move(figure)}, std::move(chain));
    return std::move(bench).finish(seed, std::move(project_name), Samples{768000});
}

Session Session::chain_sample(num::u128 seed, std::string project_name) {
    samples::Bench bench;
    // This track takes id 1, the instrument rack 2, the outer audio rack 3, the inner one 4 and
    // the RACK track 5.
    bench.track(TrackTemplate::Audio, "VOX", {}, devices::Chain{});
    devices::Chain chain = bench.chain({"instrument rack"});
    // Bench::chain drops unknown names without reporting them, so the rack's presence is checked
    // before front() is relied on below.
    if (chain.spine.empty() || chain.spine.front().name != "instrument rack")
        invariant_broken("the sample chain carries an instrument rack");
    chain.push_edge(devices::Edge{chain.spine.front().id, 1, false, "VOX"});

    const auto* audio_rack = devices::spec_named("audio rack");
    devices::Device outer = audio_rack->build(bench.take_id());
    devices::Device inner = audio_rack->build(bench.take_id());
    devices::ChainSlot bright;
    bright.name = "bright";
    bright.chain.spine.push_back(std::move(inner));
    devices::ChainSlot dark;
    dark.name = "dark";
    if (auto* container = outer.container_mut()) container->slots = {std::move(bright), std::move(dark)};
    // The id is kept before outer is moved into the chain, because bypassing the device afterwards
    // needs it.
    const DeviceId outer_id = outer.id;
    chain.insert(1, std::move(outer));
    chain.set_bypassed(outer_id, true);

    bench.track(TrackTemplate::Instrument, "RACK", {}, std::move(chain));
    return std::move(bench).finish(seed, std::move(project_name), Samples{1536000});
}

void Session::relocate_assets(const std::function<std::optional<std::string>(const std::string&)>& mapping) {
    for (auto& [asset, record] : assets) {
        // No answer, or one that is blank after trimming, leaves the asset's stored locator as it
        // was.
        auto answer = mapping(record.locator);
        if (answer && !text::trim(*answer).empty()) record.locator = std::move(*answer);
    }
    for (auto& entry : media) {
        if (auto answer = mapping(entry.profile.locator)) entry.profile.locator = std::move(*answer);
    }
}

}  // namespace velmora
