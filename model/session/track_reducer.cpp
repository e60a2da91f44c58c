// The tracks-domain reducer.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "model/session/record_copies.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// Range in decibels shared by track volume, master volume and send levels. It binds fresh edits;
// restored values pass unclamped.
constexpr float kLowestVolumeDb = -60.0f;
constexpr float kHighestVolumeDb = 12.0f;

std::optional<std::size_t> order_position(const Session& s, TrackId id) {
    const auto it = std::find(s.track_order.begin(), s.track_order.end(), id);
    if (it == s.track_order.end()) return std::nullopt;
    return static_cast<std::size_t>(it - s.track_order.begin());
}

// An index past the end appends, so a position worked out on a longer order still gives a valid
// place.
void insert_in_order(Session& s, TrackId id, std::size_t index) {
    const std::size_t at = std::min(index, s.track_order.size());
    s.track_order.insert(s.track_order.begin() + static_cast<std::ptrdiff_t>(at), id);
}

std::string_view monitor_word(MonitorMode mode) {
    switch (mode) {
        case MonitorMode::Auto: return "auto";
        case MonitorMode::In: return "in";
        case MonitorMode::Off: return "off";
    }
    // Reached only by a value outside the enumeration, which then shows as an empty word.
    return {};
}

std::string_view automation_word(AutomationMode mode) {
    switch (mode) {
        case AutomationMode::Off: return "off";
        case AutomationMode::Read: return "read";
        case AutomationMode::Touch: return "touch";
        case AutomationMode::Latch: return "latch";
        case AutomationMode::Write: return "write";
    }
    return {};
}

std::optional<Applied> add_track(Session& s, const op::AddTrack& o, const SessionOp& forward) {
    // An id already in use is refused; otherwise the emplace below would keep the old track while
    // the order gained a second entry for it.
    if (s.tracks.contains(o.track)) return std::nullopt;
    Track t;
    t.id = o.track;
    t.name = o.name;
    t.color_ix = o.color_ix;
    t.role = o.role;
    t.input_domain = o.input_domain;
    t.output = routing::TrackOutput::master();
    // A track needs one slot for each scene, so that a scene's index finds its slot.
    t.slots.resize(s.scenes.size());  // each slot empty
    t.source = track::PlaybackSource::Arrangement;
    t.chain = devices::Chain(o.devices, {});
    t.monitor_mode = MonitorMode::Auto;
    t.volume_db = 0.0f;
    t.pan = 0.0f;
    t.automation = AutomationMode::Read;
    // The declaration is made from t while t is still whole, ahead of the move into the map.
    // Picture tracks get none, so strip_of finds nothing for them.
    if (t.input_domain != devices::Domain::Picture)
        s.multichannel.tracks.insert_or_assign(t.id, Session::default_audio_track(t));
    s.tracks.emplace(t.id, std::move(t));
    // From here the operation is read instead of t, which has been moved from.
    insert_in_order(s, o.track, o.index);
    return applied(op::RemoveTrack{o.track}, fmt::format("Added track {}", o.name), true, forward);
}

// Serves both InsertTrack, the inverse of a removal, and DuplicateTrack, which carry the same
// fields; the word tells them apart in the history. The track is stored as delivered, with its
// ids, slots and routes.
template <class Insert>
std::optional<Applied> insert_track(Session& s, const Insert& o, std::string_view word,
                                    const SessionOp& forward) {
    const TrackId id = o.track.id;
    if (s.tracks.contains(id)) return std::nullopt;
    // Checked before the first change, so a refused insertion leaves neither track nor declaration
    // behind. An operation without a declaration is accepted.
    if (o.audio && (o.audio->id != id || !o.audio->validate())) return std::nullopt;
    // The operation is const and is passed on to applied afterwards, so its contents are copied
    // and not moved.
    s.tracks.emplace(id, copy_of(o.track));
    if (o.audio) s.multichannel.tracks.insert_or_assign(id, copy_of(*o.audio));
    insert_in_order(s, id, o.index);
    return applied(op::RemoveTrack{id}, fmt::format("{} track {}", word, o.track.name), true, forward);
}

// Removes a track that nothing else refers to; it does not detach anything itself.
// track_removal_ops supplies the steps that must come first. The checks come before the first
// change, so a refusal leaves the session as it was.
std::optional<Applied> remove_track(Session& s, const op::RemoveTrack& o, const SessionOp& forward) {
    const auto position = order_position(s, o.track);
    if (!position) return std::nullopt;
    for (const auto& [id, t] : s.tracks) {
        // The track's own output and sends go with it and are no obstacle.
        if (id == o.track) continue;
        if (t.output.target() == o.track) return std::nullopt;
        for (const auto& send : t.sends)
            if (send.to == o.track) return std::nullopt;
    }
    const auto names_track = [&](const routing::Endpoint& e) {
        // The kind is tested along with the id, so an endpoint of another kind with the same
        // number does not block the removal.
        return e.kind == routing::Endpoint::Track && e.id == o.track;
    };
    for (const auto& c : s.multichannel.routing.connections)
        if (names_track(c.source) || names_track(c.destination)) return std::nullopt;
    const auto found = s.tracks.find(o.track);
    if (found == s.tracks.end()) return std::nullopt;

    op::InsertTrack inverse;
    // The whole track moves into the inverse, so undo brings back its clips, devices, bindings and
    // settings without rebuilding them. The erase must follow the move, since it destroys the map
    // entry.
    inverse.track = std::move(found->second);
    s.tracks.erase(found);
    if (const auto audio = s.multichannel.tracks.find(o.track); audio != s.multichannel.tracks.end()) {
        // The declaration travels with the track, or undo would bring the track back without its
        // channel format and strip.
        inverse.audio = std::move(audio->second);
        s.multichannel.tracks.erase(audio);
    }
    s.track_order.erase(s.track_order.begin() + static_cast<std::ptrdiff_t>(*position));
    inverse.index = *position;
    // The name is read before the inverse is handed over in the next statement.
    std::string description = fmt::format("Removed track {}", inverse.track.name);
    return applied(std::move(inverse), std::move(description), true, forward);
}

// The index is the place the track has after the move, not a gap in the old order; refile_track
// converts between the two.
std::optional<Applied> move_track(Session& s, const op::MoveTrack& o, const SessionOp& forward) {
    const Track* t = s.track(o.track);
    if (!t) return std::nullopt;
    const auto old_position = order_position(s, o.track);
    if (!old_position) return std::nullopt;
    // The order still holds the track, so the last valid index is the size minus one. The
    // subtraction cannot wrap, as the track was just found in the order.
    const std::size_t target = std::min(o.index, s.track_order.size() - 1);
    if (target == *old_position) return std::nullopt;
    // Erasing first makes the target index final. Moving A in A B C D to 2 gives B C D, then B C A
    // D; the inverse moves A back to 0.
    s.track_order.erase(s.track_order.begin() + static_cast<std::ptrdiff_t>(*old_position));
    s.track_order.insert(s.track_order.begin() + static_cast<std::ptrdiff_t>(target), o.track);
    return applied(op::MoveTrack{o.track, *old_position}, fmt::format("Moved track {}", t->name), false,
                   forward);
}

// The mirror of a track's volume, mute or solo in its multichannel strip, when
// the track has a declaration.
routing::MixStrip* strip_of(Session& s, TrackId id) {
    const auto it = s.multichannel.tracks.find(id);
    return it == s.multichannel.tracks.end() ? nullptr : &it->second.strip;
}

std::optional<Applied> set_armed(Session& s, const op::SetArmed& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    // Only lanes that take audio or events can be armed; buses, the master and picture tracks are
    // refused. The same test applies to disarming.
    if (t->role != TrackRole::Lane || t->input_domain == devices::Domain::Picture) return std::nullopt;
    if (t->armed == o.armed) return std::nullopt;
    const bool previous = t->armed;
    t->armed = o.armed;
    return applied(op::SetArmed{o.track, previous},
                   fmt::format("{} {}", o.armed ? "Armed" : "Disarmed", t->name), false, forward);
}

std::optional<Applied> set_monitor_mode(Session& s, const op::SetMonitorMode& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    // Monitoring can be set only on tracks with event input; others keep the mode they have.
    if (t->input_domain != devices::Domain::Events) return std::nullopt;
    if (t->monitor_mode == o.mode) return std::nullopt;
    const MonitorMode previous = t->monitor_mode;
    t->monitor_mode = o.mode;
    return applied(op::SetMonitorMode{o.track, previous},
                   fmt::format("Set {} monitoring to {}", t->name, monitor_word(o.mode)), false, forward);
}

std::optional<Applied> set_solo(Session& s, const op::SetSolo& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t || t->solo == o.solo) return std::nullopt;
    const bool previous = t->solo;
    t->solo = o.solo;
    // The solo state is held twice, on the track and in its strip, and both must change together.
    // The inverse runs through this same function, so undo updates both as well.
    if (auto* strip = strip_of(s, o.track)) strip->solo = o.solo;
    return applied(op::SetSolo{o.track, previous},
                   fmt::format("{} {}", o.solo ? "Soloed" : "Unsoloed", t->name), false, forward);
}

std::optional<Applied> set_muted(Session& s, const op::SetMuted& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t || t->muted == o.muted) return std::nullopt;
    const bool previous = t->muted;
    t->muted = o.muted;
    // Written to the strip as well, for the same reason as solo.
    if (auto* strip = strip_of(s, o.track)) strip->muted = o.muted;
    return applied(op::SetMuted{o.track, previous},
                   fmt::format("{} {}", o.muted ? "Muted" : "Unmuted", t->name), false, forward);
}

// A fresh name is trimmed and must not be blank; an inverse puts the previous
// name back exactly as it was stored.
std::optional<Applied> set_track_name(Session& s, const op::SetTrackName& o, const SessionOp& forward) {
    // "  Bass " is stored as "Bass". Without the exception for restoring, undo could not bring
    // back a loaded name that has spaces at its ends or is blank.
    const std::string_view name = s.restoring ? std::string_view(o.name) : text::trim(o.name);
    if (!s.restoring && name.empty()) return std::nullopt;
    Track* t = s.track_mut(o.track);
    // Compared after trimming, so adding only outer spaces to a trimmed name makes no history
    // record.
    if (!t || t->name == name) return std::nullopt;
    std::string previous = std::exchange(t->name, std::string(name));
    // Both names are needed here, so the text is made before the previous name moves into the
    // inverse.
    std::string description = fmt::format("Renamed {} to {}", previous, t->name);
    return applied(op::SetTrackName{std::move(previous), o.track}, std::move(description), true, forward);
}

// Unlike arming and monitoring, this works for a track of whatever role or input.
std::optional<Applied> set_automation(Session& s, const op::SetAutomation& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t || t->automation == o.mode) return std::nullopt;
    const AutomationMode previous = t->automation;
    t->automation = o.mode;
    return applied(op::SetAutomation{o.track, previous},
                   fmt::format("Set {} automation to {}", t->name, automation_word(o.mode)), false, forward);
}

// A value that is not a number is refused: clamping would keep it, it never
// compares equal (so "no change" could not be seen), and it cannot be stored.
// An inverse puts the previous value back unclamped, so a loaded value outside
// the range comes back exactly.
std::optional<Applied> set_volume(Session& s, const op::SetVolume& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t || std::isnan(o.volume_db)) return std::nullopt;
    const float value =
        s.restoring ? o.volume_db : std::clamp(o.volume_db, kLowestVolumeDb, kHighestVolumeDb);
    // The comparison uses the clamped value: a request for 20 dB gives 12, and a second such
    // request is no change and leaves no history record.
    if (t->volume_db == value) return std::nullopt;
    const float previous = t->volume_db;
    t->volume_db = value;
    // The strip takes the clamped value, so it cannot drift from the track.
    if (auto* strip = strip_of(s, o.track)) strip->volume_db = value;
    return applied(op::SetVolume{o.track, previous},
                   fmt::format("Set {} volume to {} dB", t->name, text::fixed_signed(value, 1)), false,
                   forward);
}

// Follows the volume rules with a range from -1 to 1: 1.7 is stored as 1. Pan is held on the track
// alone here, with no strip to update.
std::optional<Applied> set_pan(Session& s, const op::SetPan& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t || std::isnan(o.pan)) return std::nullopt;
    const float value = s.restoring ? o.pan : std::clamp(o.pan, -1.0f, 1.0f);
    if (t->pan == value) return std::nullopt;
    const float previous = t->pan;
    t->pan = value;
    return applied(op::SetPan{o.track, previous},
                   fmt::format("Set {} pan to {}", t->name, text::fixed_signed(value, 2)), false, forward);
}

// Follows the rules of set_volume, including the refusal of NaN, but the value belongs to the
// session, so there is neither a track to look up nor a strip to match.
std::optional<Applied> set_master_volume(Session& s, const op::SetMasterVolume& o, const SessionOp& forward) {
    if (std::isnan(o.volume_db)) return std::nullopt;
    const float value =
        s.restoring ? o.volume_db : std::clamp(o.volume_db, kLowestVolumeDb, kHighestVolumeDb);
    if (s.master_db == value) return std::nullopt;
    const float previous = s.master_db;
    s.master_db = value;
    return applied(op::SetMasterVolume{previous},
                   fmt::format("Set master volume to {} dB", text::fixed_signed(value, 1)), false, forward);
}

// ---- routing

// Routes are checked as they are made. A device edit can change what a track
// puts out beneath routes that stand; those stay (the track then shows why it is
// silent), and an inverse puts such a route back as it was.
bool route_refused(const Session& s, TrackId from, TrackId to) {
    return !s.restoring && s.routing_refusal(from, to).has_value();
}

std::optional<Applied> set_track_output(Session& s, const op::SetTrackOutput& o, const SessionOp& forward) {
    const Track* t = s.track(o.track);
    if (!t || t->output == o.output) return std::nullopt;
    // An output that names no track, such as the master, needs no route check.
    if (const auto target = o.output.target())
        if (route_refused(s, o.track, *target)) return std::nullopt;
    // The label is looked up for the new output, and the text is complete before the output
    // changes.
    std::string description = fmt::format("Routed {} to {}", t->name, s.output_label(o.output));
    Track* m = s.track_mut(o.track);
    const routing::TrackOutput previous = std::exchange(m->output, o.output);
    return applied(op::SetTrackOutput{previous, o.track}, std::move(description), false, forward);
}

// An empty input is a valid value and clears the choice. The previous optional goes into the
// inverse as it was, so undo can return to having no choice.
std::optional<Applied> set_track_input(Session& s, const op::SetTrackInput& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t || t->input == o.input) return std::nullopt;
    // A cleared input is shown as the default input it falls back to.
    const std::string label = o.input ? o.input->label() : routing::InputEndpoint{}.label();
    std::string description = fmt::format("Set {} input to {}", t->name, label);
    std::optional<routing::InputEndpoint> previous = std::exchange(t->input, o.input);
    return applied(op::SetTrackInput{std::move(previous), o.track}, std::move(description), false, forward);
}

// A level that is not a number is refused: a send's level must be stored, and
// NaN cannot be. An inverse puts the previous levels back unclamped, as the
// document held them.
std::optional<Applied> set_sends(Session& s, const op::SetSends& o, const SessionOp& forward) {
    const Track* t = s.track(o.track);
    if (!t || t->sends == o.sends) return std::nullopt;
    std::vector<routing::TrackSend> sends;
    sends.reserve(o.sends.size());
    for (const auto& send : o.sends) {
        if (route_refused(s, o.track, send.to)) return std::nullopt;
        // Two sends to one target are refused even while restoring, so a target identifies one
        // send of a track.
        for (const auto& earlier : sends)
            if (earlier.to == send.to) return std::nullopt;
        routing::TrackSend stored = send;
        // Clamping comes ahead of the storage test, so a fresh level that is merely out of range
        // is brought in and accepted.
        if (!s.restoring) stored.level_db = std::clamp(send.level_db, kLowestVolumeDb, kHighestVolumeDb);
        if (!routing::level_db_is_storable(stored.level_db)) return std::nullopt;
        sends.push_back(stored);
    }
    // The first comparison saw the levels as requested, this one as they would be stored. With a
    // send at 12 dB, a request for 15 passes the first test, is clamped to 12 and stops here.
    if (sends == t->sends) return std::nullopt;
    // The description compares the old and new lists, so it must come before the exchange that
    // replaces the old one.
    std::string description = s.send_change_description(o.track, t->sends, sends);
    std::vector<routing::TrackSend> previous = std::exchange(s.track_mut(o.track)->sends, std::move(sends));
    return applied(op::SetSends{std::move(previous), o.track}, std::move(description), false, forward);
}

// ---- multichannel records

std::optional<Applied> set_multichannel_track(Session& s, const op::SetMultichannelTrack& o,
                                              const SessionOp& forward) {
    const Track* t = s.track(o.track);
    if (!t || t->input_domain == devices::Domain::Picture) return std::nullopt;
    if (o.audio.id != o.track || !o.audio.validate()) return std::nullopt;
    routing::AudioTrack record = copy_of(o.audio);
    // The track is the authority for volume, mute and solo. Its values overwrite those in the
    // operation, so this edit can change the channel format but cannot set the strip apart from
    // the track.
    record.strip.volume_db = t->volume_db;
    record.strip.muted = t->muted;
    record.strip.solo = t->solo;
    const auto current = s.multichannel.tracks.find(o.track);
    // Only an existing declaration can be replaced; a track without one is refused. The comparison
    // follows the strip overwrite, so a record that differs just in those three values counts as
    // no change.
    if (current == s.multichannel.tracks.end() || current->second == record) return std::nullopt;
    // A record that is valid alone may still clash with the rest of the session's audio setup. The
    // change is tried on a full copy, and the live data is touched only if the whole validates.
    routing::SessionAudio trial = s.multichannel;
    trial.tracks.insert_or_assign(o.track, copy_of(record));
    if (!trial.validate()) return std::nullopt;
    // The iterator is still good, because the trial worked on its own copy of the map.
    routing::AudioTrack previous = std::exchange(current->second, std::move(record));
    return applied(op::SetMultichannelTrack{std::move(previous), o.track},
                   fmt::format("Set {} channel format", t->name), false, forward);
}

std::optional<Applied> set_multichannel_routing(Session& s, const op::SetMultichannelRouting& o,
                                                const SessionOp& forward) {
    if (s.multichannel.routing == o.routing) return std::nullopt;
    routing::SessionAudio trial = s.multichannel;
    // Tried on a copy first, as in set_multichannel_track. The check also runs while restoring, so
    // an undo that would leave an invalid setup is refused.
    trial.routing = copy_of(o.routing);
    if (!trial.validate()) return std::nullopt;
    routing::RoutingGraph previous = std::exchange(s.multichannel.routing, std::move(trial.routing));
    return applied(op::SetMultichannelRouting{std::move(previous)}, "Updated channel routing", false,
                   forward);
}

std::optional<Applied> set_project_output(Session& s, const op::SetProjectOutput& o,
                                          const SessionOp& forward) {
    if (s.multichannel.project_output == o.output) return std::nullopt;
    routing::SessionAudio trial = s.multichannel;
    trial.project_output = o.output;
    // The new output format has to fit the present tracks and connections, so the whole setup is
    // validated and not the format alone.
    if (!trial.validate()) return std::nullopt;
    routing::ProjectOutput previous = std::exchange(s.multichannel.project_output, o.output);
    return applied(op::SetProjectOutput{std::move(previous)}, "Set project output format", false, forward);
}

// ---- project settings

std::optional<Applied> set_project_settings(Session& s, const op::SetProjectSettings& o) {
    const ProjectSettings current = s.settings();
    ProjectSettings next = s.restoring ? o.settings : o.settings.clamped();
    if (!s.restoring) {
        // A blank name falls back to the current one, so the other changes in the same edit still
        // go through.
        if (text::trim(next.name).empty()) next.name = current.name;
        // Tracks and media are timed at the project rate; the rate stays once they exist.
        if (next.sample_rate != current.sample_rate && (!s.tracks.empty() || !s.media.empty()))
            next.sample_rate = current.sample_rate;
        // The project cannot end before its content: asking for 1000 samples when content ends at
        // 4000 gives 4000. A longer request stands.
        if (const auto end = s.content_end(); end && next.length.value < end->value) next.length = *end;
    }
    // Compared after the adjustments, so an edit whose changes were all taken back yields no
    // description and makes no history record.
    auto description = ProjectSettings::change_description(current, next);
    if (!description) return std::nullopt;
    // A change of tempo or sample rate makes playback rebuild in full. The other settings, such as
    // name, key or length, report no impact.
    const bool rebuild = !(next.tempo == current.tempo) || next.sample_rate != current.sample_rate;
    s.name = next.name;
    s.meter = next.meter;
    s.key = next.key;
    s.sample_rate = next.sample_rate;
    s.bit_depth = next.bit_depth;
    s.tempo = next.tempo;
    s.frame_rate = next.frame_rate;
    s.tc_start = next.tc_start;
    s.length = next.length;
    return Applied{op::SetProjectSettings{current}, std::move(*description), true,
                   rebuild ? PlaybackImpact::FullRebuild : PlaybackImpact::None};
}

}  // namespace

// Applies one operation of the tracks domain and returns its inverse, description and playback
// impact. An empty result means it was refused or would change nothing, and the session is then
// unchanged. The type tests exclude each other, so their order does not matter.
std::optional<Applied> reduce_tracks(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Tracks,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::AddTrack>()) return add_track(session, *o, operation);
    if (const auto* o = operation.as<op::InsertTrack>())
        return insert_track(session, *o, "Restored", operation);
    if (const auto* o = operation.as<op::DuplicateTrack>())
        return insert_track(session, *o, "Duplicated", operation);
    if (const auto* o = operation.as<op::RemoveTrack>()) return remove_track(session, *o, operation);
    if (const auto* o = operation.as<op::MoveTrack>()) return move_track(session, *o, operation);
    if (const auto* o = operation.as<op::SetArmed>()) return set_armed(session, *o, operation);
    if (const auto* o = operation.as<op::SetMonitorMode>()) return set_monitor_mode(session, *o, operation);
    if (const auto* o = operation.as<op::SetSolo>()) return set_solo(session, *o, operation);
    if (const auto* o = operation.as<op::SetMuted>()) return set_muted(session, *o, operation);
    if (const auto* o = operation.as<op::SetTrackName>()) return set_track_name(session, *o, operation);
    if (const auto* o = operation.as<op::SetAutomation>()) return set_automation(session, *o, operation);
    if (const auto* o = operation.as<op::SetVolume>()) return set_volume(session, *o, operation);
    if (const auto* o = operation.as<op::SetPan>()) return set_pan(session, *o, operation);
    if (const auto* o = operation.as<op::SetMasterVolume>()) return set_master_volume(session, *o, operation);
    if (const auto* o = operation.as<op::SetTrackOutput>()) return set_track_output(session, *o, operation);
    if (const auto* o = operation.as<op::SetTrackInput>()) return set_track_input(session, *o, operation);
    if (const auto* o = operation.as<op::SetSends>()) return set_sends(session, *o, operation);
    if (const auto* o = operation.as<op::SetMultichannelTrack>())
        return set_multichannel_track(session, *o, operation);
    if (const auto* o = operation.as<op::SetMultichannelRouting>())
        return set_multichannel_routing(session, *o, operation);
    if (const auto* o = operation.as<op::SetProjectOutput>())
        return set_project_output(session, *o, operation);
    if (const auto* o = operation.as<op::SetProjectSettings>()) return set_project_settings(session, *o);
    // Reached when an operation belongs to this domain but has no branch above, so a new kind of
    // track operation must be added to the list.
    invariant_broken("operation dispatched to the wrong reducer domain");
}

}  // namespace velmora
