// The track lifecycle commands: adding, duplicating, removing, grouping,
// ungrouping and moving tracks, each one history record.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "gui/core/app.hpp"
#include "model/devices/catalog.hpp"
#include "model/session/record_copies.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

struct TemplateTraits {
    std::string_view word;
    TrackRole role;
    devices::Domain input;
};

// Maps a template to the values a new track starts with. Instrument and Midi give the same role
// and input domain; they differ in the word, and add_track_op adds a synth for Instrument. A
// template without a case falls out of the switch into invariant_broken, so a new one needs its
// own row here.
TemplateTraits traits(TrackTemplate t) {
    using D = devices::Domain;
    switch (t) {
        case TrackTemplate::Audio: return {"audio", TrackRole::Lane, D::Audio};
        case TrackTemplate::Instrument: return {"instrument", TrackRole::Lane, D::Events};
        case TrackTemplate::Midi: return {"midi", TrackRole::Lane, D::Events};
        case TrackTemplate::Aux: return {"aux", TrackRole::Bus, D::Audio};
        case TrackTemplate::Video: return {"video", TrackRole::Lane, D::Picture};
        case TrackTemplate::Master: return {"master", TrackRole::Master, D::Audio};
    }
    invariant_broken("unknown track template");
}

// The name a copy takes: "{name} COPY", or the first of "{name} COPY 2", "3", ...
// that no track bears.
std::string copy_name(const Session& s, const std::string& name) {
    // Compares whole names exactly, so a difference in letter case makes a candidate free.
    const auto taken = [&](const std::string& candidate) {
        return std::any_of(s.tracks.begin(), s.tracks.end(),
                           [&](const auto& entry) { return entry.second.name == candidate; });
    };
    // With "Bass" and "Bass COPY" present, a copy of "Bass" becomes "Bass COPY 2". Copying "Bass
    // COPY" itself gives "Bass COPY COPY", because the suffix goes on the name as it stands.
    const std::string base = fmt::format("{} COPY", name);
    if (!taken(base)) return base;
    // Ends because the session holds a finite number of names; the lowest free number wins, so a
    // gap left by a removed or renamed track is filled first.
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = fmt::format("{} {}", base, n);
        if (!taken(candidate)) return candidate;
    }
}

// Points bindings that automate the source track at the copy and its devices.
void retarget(std::vector<automation::Binding>& bindings, TrackId from, TrackId to,
              const std::vector<std::pair<DeviceId, DeviceId>>& devices) {
    for (auto& binding : bindings) {
        // A binding that automates some other track keeps its target, so the copy goes on
        // automating that track too.
        if (binding.target.track != from) continue;
        binding.target.track = to;
        // A device id that is not in the list stays as it is. The search stops at the first match,
        // so an id just written is not looked up again.
        for (const auto& [old_id, new_id] : devices)
            if (binding.target.device == old_id) {
                binding.target.device = new_id;
                break;
            }
    }
}

// A parameter binding names its track in the parameter address, a command binding in the command.
// Commands that name no track are left out first, so their track field is not read.
bool targets_any(const control::ProjectControlBinding& binding, const std::set<TrackId>& gone) {
    const auto& target = binding.target;
    if (target.kind == control::SurfaceTarget::Param) return gone.contains(target.param.track);
    return target.command.names_track() && gone.contains(target.command.track);
}

}  // namespace

// Builds the operation without applying it, but already advances next_id, name_seq and color_seq.
// The id and name are fixed inside the operation, so applying it again gives the same track, and
// numbers drawn for an operation that is then refused are not handed back.
SessionOp Session::add_track_op(TrackTemplate track_template, std::size_t position) {
    const TemplateTraits kind = traits(track_template);
    op::AddTrack o;
    o.track = ++next_id;
    // Each template counts by itself: the third audio track made is "AUDIO 3" however many buses
    // exist. The count goes by tracks made, not by tracks present, so removing one does not free
    // its number.
    const std::uint64_t count = ++name_seq[track_template];
    o.name = fmt::format("{} {}", text::to_upper(kind.word), count);
    o.color_ix = color_seq++;
    o.role = kind.role;
    o.input_domain = kind.input;
    o.index = position;
    if (track_template == TrackTemplate::Instrument) {
        const devices::DeviceSpec* synth = devices::spec_named("synth");
        invariant(synth != nullptr, "the built-in catalogue holds a synth");
        // The synth draws from the same counter as the track: with next_id at 10, the track gets
        // 11 and its synth 12.
        o.devices.push_back(synth->build(++next_id));
    }
    return o;
}

std::expected<std::string, EditRefusal> Session::add_track(TrackTemplate track_template, std::uint64_t at,
                                                           gui::Context<Session>& cx) {
    return try_apply(add_track_op(track_template, track_order.size()), at, cx);
}

std::expected<std::string, EditRefusal> Session::duplicate_track_report(TrackId tid, std::uint64_t at,
                                                                        gui::Context<Session>& cx) {
    const Track* source = track(tid);
    if (!source)
        return std::unexpected(EditRefusal::rejected_named("DuplicateTrack", "no track here by that id"));
    op::DuplicateTrack o;
    // The rest of the work is done on this copy, so the session's tracks stay untouched until
    // try_apply. Output, sends, volume, mute and solo carry over from the source unless changed
    // below.
    o.track = copy_of(*source);
    const routing::AudioTrack* declaration = audio_track(tid);
    const auto index = track_index(tid);
    // One past the source puts the copy directly below it; a source missing from the order sends
    // the copy to the end.
    o.index = index ? *index + 1 : track_order.size();

    Track& copy = o.track;
    copy.name = copy_name(*this, source->name);
    copy.id = ++next_id;
    copy.color_ix = color_seq++;
    // Recording, monitoring and slot playback belong to the source's current use, so the copy
    // starts disarmed, on the arrangement, with automatic monitoring and no playing slot.
    copy.armed = false;
    copy.source = track::PlaybackSource::Arrangement;
    copy.monitor_mode = MonitorMode::Auto;
    copy.playing_slot.reset();
    // Clips, both on the timeline and in slots, need ids of their own, or a lookup by clip id
    // could not tell copy from source.
    for (Clip& clip : copy.clips) clip.id = ++next_id;
    for (auto& slot : copy.slots)
        if (slot) slot->id = ++next_id;
    // The old device ids must be read before reassign_ids overwrites them. Old and new are then
    // paired by place in the all_devices listing, so the pairs are right as long as renumbering
    // keeps that order.
    std::vector<DeviceId> old_devices;
    for (const devices::Device* d : copy.chain.all_devices()) old_devices.push_back(d->id);
    copy.chain.reassign_ids([this] { return ++next_id; });
    std::vector<std::pair<DeviceId, DeviceId>> renumbered;
    const auto new_devices = copy.chain.all_devices();
    for (std::size_t i = 0; i < old_devices.size() && i < new_devices.size(); ++i)
        renumbered.emplace_back(old_devices[i], new_devices[i]->id);
    // Bindings live in three places: on the track, in timeline clips and in slot clips. A place
    // left out would leave the copy's automation steering the source track.
    retarget(copy.bindings, tid, copy.id, renumbered);
    for (Clip& clip : copy.clips) retarget(clip.bindings, tid, copy.id, renumbered);
    for (auto& slot : copy.slots)
        if (slot) retarget(slot->bindings, tid, copy.id, renumbered);

    if (declaration) {
        o.audio = copy_of(*declaration);
        // The declaration must bear the copy's id, as insert_track refuses one whose id differs
        // from the track's. A picture track without a declaration gets none.
        o.audio->id = copy.id;
    } else if (copy.input_domain != devices::Domain::Picture) {
        o.audio = default_audio_track(copy);
    }
    return try_apply(std::move(o), at, cx);
}

void Session::duplicate_track(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    (void)duplicate_track_report(tid, at, cx);
}

// Lists the steps that free the given tracks from the rest of the session, followed by the
// removals themselves. It changes nothing, so the caller decides how the steps are applied.
std::vector<SessionOp> Session::track_removal_ops(const std::vector<TrackId>& list) const {
    const std::set<TrackId> gone(list.begin(), list.end());
    std::vector<SessionOp> ops;
    // An empty binding for the element releases a control surface element that steers a removed
    // track.
    for (const auto& binding : control_bindings)
        if (targets_any(binding, gone)) ops.push_back(op::BindControl{std::nullopt, binding.element});
    for (const TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t || gone.contains(tid)) continue;
        if (const auto out = t->output.target(); out && gone.contains(*out))
            ops.push_back(op::SetTrackOutput{routing::TrackOutput::master(), tid});
        // The whole send list is replaced at once: sends to 4, 7 and 9 with 7 removed become one
        // SetSends holding 4 and 9 in their old order.
        if (std::any_of(t->sends.begin(), t->sends.end(),
                        [&](const auto& s) { return gone.contains(s.to); })) {
            std::vector<routing::TrackSend> kept;
            for (const auto& send : t->sends)
                if (!gone.contains(send.to)) kept.push_back(send);
            ops.push_back(op::SetSends{std::move(kept), tid});
        }
    }
    // Connections of the channel routing that name a removed track go with it: a
    // track still routed there could not be removed.
    const auto names_gone = [&](const routing::Endpoint& e) {
        return e.kind == routing::Endpoint::Track && gone.contains(e.id);
    };
    routing::RoutingGraph graph = copy_of(multichannel.routing);
    const auto removed = std::erase_if(graph.connections, [&](const routing::Connection& c) {
        return names_gone(c.source) || names_gone(c.destination);
    });
    // The step is added only when a connection was dropped, because the reducer refuses a routing
    // equal to the present one.
    if (removed > 0) ops.push_back(op::SetMultichannelRouting{std::move(graph)});
    // Removals come last, since the reducer refuses to remove a track that another track's output
    // or send, or a connection, still names.
    for (const TrackId tid : list) ops.push_back(op::RemoveTrack{tid});
    return ops;
}

std::expected<std::string, EditRefusal> Session::remove_track_report(TrackId tid, std::uint64_t at,
                                                                     gui::Context<Session>& cx) {
    const Track* t = track(tid);
    if (!t) return std::unexpected(EditRefusal::rejected_named("RemoveTrack", "no track here by that id"));
    auto ops = track_removal_ops({tid});
    // A single step is the bare removal with nothing to detach. It goes through try_apply, which
    // can hand back its own refusal; a group failure below is reported without a detailed reason.
    if (ops.size() == 1) return try_apply(std::move(ops.front()), at, cx);
    // The text is made before applying, because the removal takes the track out of the map and t
    // must not be read after it.
    std::string description = fmt::format("Removed track {}", t->name);
    if (!apply_group_tracked(std::move(ops), description, at, cx))
        return std::unexpected(EditRefusal::rejected("RemoveTrack"));
    return description;
}

void Session::remove_track(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    (void)remove_track_report(tid, at, cx);
}

void Session::remove_tracks(const std::vector<TrackId>& list, std::uint64_t at, gui::Context<Session>& cx) {
    std::vector<TrackId> present;
    for (const TrackId tid : list)
        if (track(tid)) present.push_back(tid);
    if (present.empty()) return;
    // One remaining track takes the single path, so its history record names the track instead of
    // giving a count.
    if (present.size() == 1) {
        remove_track(present.front(), at, cx);
        return;
    }
    const std::size_t count = present.size();
    apply_group_tracked(track_removal_ops(present),
                        fmt::format("Removed {}", session::noun_count(count, "track")), at, cx);
}

// An empty result means the tracks may be grouped. The first track that fails decides the reason,
// and a track qualifies by what it puts out, not by its input.
std::optional<RouteRefusal> Session::group_refusal(const std::vector<TrackId>& list) const {
    for (const TrackId tid : list) {
        const Track* t = track(tid);
        if (!t) return RouteRefusal::MissingTrack;
        if (t->output_domain() != devices::Domain::Audio) return RouteRefusal::DomainMismatch;
    }
    return std::nullopt;
}

std::pair<bool, TrackId> Session::group_tracks(const std::vector<TrackId>& list, std::uint64_t at,
                                               gui::Context<Session>& cx) {
    const auto members = group_members(list);
    // Checked before add_track_op, so a refused grouping uses up no id, name number or colour.
    if (members.empty() || group_refusal(members)) return {false, 0};
    std::size_t position = track_order.size();
    // The folder takes the place of the topmost member. With members at 3 and 5 it goes to 3, and
    // they end up at 4 and 6.
    for (const TrackId m : members)
        if (const auto index = track_index(m)) position = std::min(position, *index);

    SessionOp add = add_track_op(TrackTemplate::Aux, position);
    const auto* made = add.as<op::AddTrack>();
    if (!made) invariant_broken("internal error: entered unreachable code: add_track_op builds an AddTrack");
    // The id and name are copied out here because made points into add, which is moved into the
    // list below.
    const TrackId folder = made->track;
    std::string description =
        fmt::format("Grouped {} into {}", session::noun_count(members.size(), "track"), made->name);

    std::vector<SessionOp> ops{std::move(add)};
    const routing::TrackOutput shared = track(members.front())->output;
    // If the members all feed the same track, the new folder feeds it in their place and the
    // nesting is kept. With mixed outputs, or with none naming a track, the folder keeps the
    // master output that the add reducer gives it.
    const bool one_folder = shared.target() && std::all_of(members.begin(), members.end(), [&](TrackId m) {
                                return track(m)->output == shared;
                            });
    if (one_folder) ops.push_back(op::SetTrackOutput{shared, folder});
    for (const TrackId m : members) ops.push_back(op::SetTrackOutput{routing::TrackOutput::track(folder), m});
    const bool applied = apply_group_tracked(std::move(ops), std::move(description), at, cx).has_value();
    // The folder id comes back even when the group was not applied, so callers must look at the
    // flag first.
    return {applied, folder};
}

// Direct children take over the folder's own output and so move up one level; deeper tracks keep
// their parents. The folder track itself stays in the session.
bool Session::ungroup(TrackId folder, std::uint64_t at, gui::Context<Session>& cx) {
    const Track* f = track(folder);
    if (!f) return false;
    std::vector<SessionOp> ops;
    for (const TrackId child : children(folder)) ops.push_back(op::SetTrackOutput{f->output, child});
    return apply_group_tracked(std::move(ops), fmt::format("Ungrouped {}", f->name), at, cx).has_value();
}

std::optional<RouteRefusal> Session::refile_refusal(TrackId tid, const routing::TrackOutput& output) const {
    const Track* t = track(tid);
    if (!t) return RouteRefusal::MissingTrack;
    if (t->role == TrackRole::Master) return RouteRefusal::NotAnAux;
    const auto target = output.target();
    if (!target) return std::nullopt;
    // Keeping the present output is no new route, so a track whose standing route would now be
    // refused can still be reordered.
    if (t->output == output) return std::nullopt;
    return routing_refusal(tid, *target);
}

std::optional<RefileTarget> Session::track_landing(TrackId row, bool below) const {
    const auto rows = tree_order();
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const TreeRow& r) { return r.track == row; });
    if (found == rows.end()) return std::nullopt;
    // Gaps are counted between shown rows: for row 1, above gives gap 1 and below gives gap 2.
    const std::size_t gap = static_cast<std::size_t>(found - rows.begin()) + (below ? 1 : 0);

    RefileTarget target;
    if (gap > 0) {
        const TrackId above = rows[gap - 1].track;
        // Below a folder that has contents the track lands inside it; below another row it becomes
        // a sibling with the same output. An empty bus counts as an ordinary row, because
        // folder_summary gives nothing for it.
        if (folder_summary(above)) {
            target.output = routing::TrackOutput::track(above);
        } else if (const Track* t = track(above)) {
            target.output = t->output;
        }
    }
    // The position is an index into the track order before the move, taken from the track shown
    // under the gap. Shown rows and track order can differ, so the gap number itself would not do.
    target.position = track_order.size();
    if (gap < rows.size())
        if (const auto index = track_index(rows[gap].track)) target.position = *index;
    return target;
}

bool Session::refile_track(TrackId tid, const RefileTarget& target, std::uint64_t at,
                           gui::Context<Session>& cx) {
    if (refile_refusal(tid, target.output)) return false;
    const auto current = track_index(tid);
    if (!current) return false;
    const Track* t = track(tid);
    // Taking the track out shifts later ones down by one. In A B C D, moving A before D means
    // position 3 but final index 2, giving B C A D; moving D to position 1 needs no shift.
    const std::size_t index = *current < target.position ? target.position - 1 : target.position;
    const bool output_changes = !(t->output == target.output);
    if (index == *current && !output_changes) return false;

    std::vector<SessionOp> ops;
    // Only real changes become steps, since the reducers refuse a step that changes nothing.
    if (index != *current) ops.push_back(op::MoveTrack{tid, index});
    if (output_changes) ops.push_back(op::SetTrackOutput{target.output, tid});
    std::string description = output_changes
                                  ? fmt::format("Filed {} under {}", t->name, output_label(target.output))
                                  : fmt::format("Moved {}", t->name);
    return apply_group_tracked(std::move(ops), std::move(description), at, cx).has_value();
}

}  // namespace velmora
