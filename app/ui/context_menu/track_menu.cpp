/*
 * Turns the state of a track in the session into menu rows whose actions carry the ids they will
 * act on. Each public builder looks the track up first and returns an empty list when it is
 * missing, which open_context_menu then declines to open. The routing rows are built once and
 * shared: the track menu nests them as a submenu and the output menu lists them under a heading.
 * The strip menu extends the track menu in the same way. The session is only read, so labels,
 * marks and send positions describe it at the time of building.
 */
#include "app/ui/context_menu/track_menu.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/context_menu/choice.hpp"
#include "base/text.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/session/track_types.hpp"
#include "model/tracks/track.hpp"

namespace velmora::context_menu {

namespace {

// Works for an action type that can be default-constructed and has a `track` member; for_tracks
// asks the same for `tracks`.
template <class A>
A for_track(TrackId track) {
    A a;
    a.track = track;
    return a;
}

template <class A>
A for_tracks(const std::vector<TrackId>& tracks) {
    A a;
    a.tracks = tracks;
    return a;
}

// The group row of a toggle ("arm 3 tracks") or the single row ("disarm").
template <class Group, class Single>
MenuItem toggle_row(const std::vector<TrackId>& group, TrackId track, bool group_would_set, bool is_set,
                    std::string_view set, std::string_view unset) {
    // A non-empty group decides the row alone, and `track` and `is_set` are then ignored. Three
    // tracks that would be armed give "arm 3 tracks"; with no group, an armed track gives
    // "disarm".
    if (!group.empty()) {
        return MenuItem::item(
            SharedText(fmt::format("{} {} tracks", group_would_set ? set : unset, group.size())),
            for_tracks<Group>(group));
    }
    return MenuItem::item(SharedText(std::string(is_set ? unset : set)), for_track<Single>(track));
}

// The row names the mode a click leads to, not the current one: auto to in, in to off, off to
// auto. This order has to agree with the steps of CycleTrackMonitorMode.
std::string_view monitor_next(MonitorMode mode) {
    switch (mode) {
        case MonitorMode::Auto: return "in";
        case MonitorMode::In: return "off";
        case MonitorMode::Off: return "auto";
    }
    return "in";
}

// Indexed by the numeric value of AutomationMode, so the words have to stay in the order of its
// enumerators.
constexpr std::array<std::string_view, 5> kAutomationModes = {"off", "read", "touch", "latch", "write"};

std::string automation_label(AutomationMode mode) {
    // The remainder keeps the index inside the table, and the one below wraps the next mode:
    // position 4 gives "automation: write → off".
    const auto at = static_cast<std::size_t>(mode) % kAutomationModes.size();
    return fmt::format("automation: {} → {}", kAutomationModes[at],
                       kAutomationModes[(at + 1) % kAutomationModes.size()]);
}

void append_group_rows(const Session& session, const std::vector<TrackId>& group,
                       std::vector<MenuItem>& rows) {
    if (group.empty()) return;
    // The members, not the group as passed in, supply both the count in the label and the ids in
    // the action, so the two agree.
    const auto members = session.group_members(group);
    // A refusal is tested before the empty case and is shown as a note, so the reason can be read
    // but the row cannot be picked.
    if (const auto refusal = session.group_refusal(members)) {
        rows.push_back(MenuItem::note(SharedText(std::string(route_refusal_text(*refusal)))));
    } else if (members.empty()) {
        rows.push_back(MenuItem::note("these tracks cannot be filed"));
    } else {
        rows.push_back(MenuItem::item(SharedText(fmt::format("group {} tracks", members.size())),
                                      for_tracks<actions::GroupTracks>(members)));
    }
}

// No output stands for the master, as the first row of routing_items uses it.
MenuItem output_row(TrackId track, std::optional<TrackId> output, bool current, std::string_view words) {
    actions::SetTrackOutput set;
    set.track = track;
    set.output = output;
    return MenuItem::item(choice_label(current, words), set);
}

// The send is named by its position in the track's list, so the action fits that list only while
// its order is unchanged.
template <class A>
A on_send(TrackId track, std::size_t send) {
    A a;
    a.track = track;
    a.send = send;
    return a;
}

}  // namespace

std::vector<MenuItem> track_menu_items(const Session& session, TrackId track,
                                       const std::vector<TrackId>& group) {
    const Track* t = session.track(track);
    if (t == nullptr) return {};
    std::vector<MenuItem> rows;
    const auto reason = t->silent_reason();
    // The heading is the kind alone, or the kind and the reason when the track reports why it is
    // silent.
    rows.push_back(MenuItem::note(SharedText(reason ? fmt::format("{} · {}", t->kind_label(), *reason)
                                                    : std::string(t->kind_label()))));
    rows.push_back(MenuItem::separator());
    rows.push_back(toggle_row<actions::ToggleTracksArm, actions::ToggleTrackArm>(
        group, track, session.tracks_would_arm(group), t->armed, "arm", "disarm"));
    // Tracks whose input is not events get no monitor row.
    if (t->input_domain == devices::Domain::Events) {
        rows.push_back(MenuItem::item(SharedText(fmt::format("monitor · {}", monitor_next(t->monitor_mode))),
                                      for_track<actions::CycleTrackMonitorMode>(track)));
    }
    rows.push_back(toggle_row<actions::ToggleTracksSolo, actions::ToggleTrackSolo>(
        group, track, session.tracks_would_solo(group), t->solo, "solo", "unsolo"));
    rows.push_back(toggle_row<actions::ToggleTracksMute, actions::ToggleTrackMute>(
        group, track, session.tracks_would_mute(group), t->muted, "mute", "unmute"));
    rows.push_back(MenuItem::item(SharedText(automation_label(t->automation)),
                                  for_track<actions::CycleTrackAutomation>(track)));
    rows.push_back(MenuItem::item("next track height", for_track<actions::CycleTrackHeight>(track)));
    rows.push_back(MenuItem::separator());
    // This action carries no track, unlike the automation row above that cycles this track's own
    // mode.
    rows.push_back(MenuItem::item("automation (a)", actions::ToggleAutomationMode{}));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::submenu("routing", routing_items(session, track)));
    rows.push_back(MenuItem::separator());
    append_group_rows(session, group, rows);
    // The row appears only when the session has a folder summary for this track, and it acts on
    // this track even when a group is given.
    if (const auto summary = session.folder_summary(track)) {
        rows.push_back(MenuItem::item(SharedText(fmt::format("ungroup ({})", *summary)),
                                      for_track<actions::UngroupTracks>(track)));
    }
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item(SharedText(fmt::format("rename track {}", t->name)),
                                  for_track<actions::BeginRenameTrack>(track)));
    rows.push_back(MenuItem::item(SharedText(fmt::format("duplicate track {}", t->name)),
                                  for_track<actions::DuplicateTrack>(track)));
    // Removal switches to the whole group when there is one, while rename and duplicate above act
    // on the single track in either case.
    if (group.empty()) {
        rows.push_back(MenuItem::destructive(SharedText(fmt::format("remove track {}", t->name)),
                                             for_track<actions::RemoveTrack>(track)));
    } else {
        rows.push_back(MenuItem::destructive(SharedText(fmt::format("remove {} tracks", group.size())),
                                             for_tracks<actions::RemoveTracks>(group)));
    }
    return rows;
}

std::vector<MenuItem> strip_menu_items(const Session& session, TrackId track,
                                       const std::vector<TrackId>& group) {
    auto rows = track_menu_items(session, track, group);
    // Without this test a missing track would still get the separator and the stem row, and so a
    // menu of its own.
    if (rows.empty()) return rows;
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("deliver as stem", actions::StemFromSelection{}));
    return rows;
}

std::vector<MenuItem> routing_items(const Session& session, TrackId track) {
    const Track* t = session.track(track);
    if (t == nullptr) return {};
    std::vector<MenuItem> rows;
    // The master row is added unconditionally, so the list is non-empty for a track that exists.
    rows.push_back(
        output_row(track, std::nullopt, t->output == routing::TrackOutput::master(), "out to master"));
    const auto buses = session.bus_targets(track);
    for (const TrackId id : buses) {
        const Track* bus = session.track(id);
        // An id the session cannot resolve is skipped, since its name is needed for the label.
        if (bus == nullptr) continue;
        rows.push_back(output_row(track, id, t->output == routing::TrackOutput::track(id),
                                  fmt::format("out to {}", bus->name)));
    }
    // Explains the missing choices instead of leaving the master row alone, with wording that
    // depends on whether this track is itself an aux.
    if (buses.empty()) {
        rows.push_back(MenuItem::note(t->kind_label() == "aux"
                                          ? SharedText("no other aux takes this one")
                                          : SharedText("add an aux track to route this somewhere")));
    }
    const auto targets = session.send_targets(track);
    // The separator is added only when the track has sends or the session offers targets for new
    // ones.
    if (!t->sends.empty() || !targets.empty()) rows.push_back(MenuItem::separator());
    // Each existing send gives two rows with the same position, one to toggle it and one to remove
    // it. A disabled send has " · off" at the end of its label.
    for (std::size_t i = 0; i < t->sends.size(); ++i) {
        const auto& send = t->sends[i];
        const auto to = session.output_label(routing::TrackOutput::track(send.to));
        rows.push_back(MenuItem::item(
            SharedText(fmt::format("send to {} · {} dB {}{}", to, text::fixed_signed(send.level_db, 1),
                                   routing::send_tap_name(send.tap), send.enabled ? "" : " · off")),
            on_send<actions::ToggleTrackSend>(track, i)));
        rows.push_back(MenuItem::destructive(SharedText(fmt::format("remove send to {}", to)),
                                             on_send<actions::RemoveTrackSend>(track, i)));
    }
    for (const TrackId id : targets) {
        const Track* target = session.track(id);
        if (target == nullptr) continue;
        actions::AddTrackSend add;
        add.track = track;
        add.to = id;
        rows.push_back(MenuItem::item(SharedText(fmt::format("send to {}", target->name)), add));
    }
    return rows;
}

std::vector<MenuItem> track_output_items(const Session& session, TrackId track) {
    const Track* t = session.track(track);
    if (t == nullptr) return {};
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::note(SharedText(fmt::format("out to {}", session.output_label(t->output)))));
    rows.push_back(MenuItem::separator());
    // The temporary list lives until the loop ends, and its rows are moved out because a row
    // cannot be copied.
    for (auto& row : routing_items(session, track)) rows.push_back(std::move(row));
    return rows;
}

std::vector<MenuItem> track_input_items(const Session& session, TrackId track) {
    const Track* t = session.track(track);
    if (t == nullptr) return {};
    const auto options = session.input_options(track);
    // Returning before the heading is added means a track without input options opens no menu.
    if (options.empty()) return {};
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::note(SharedText(fmt::format("in from {}", session.input_label(track)))));
    rows.push_back(MenuItem::separator());
    // This note does not end the list: the options can hold entries even when no audio input is
    // known.
    if (session.audio_inputs.empty()) rows.push_back(MenuItem::note("no devices scanned on this machine"));
    for (const auto& [label, endpoint] : options) {
        actions::SetTrackInput set;
        set.track = track;
        set.endpoint = endpoint;
        const bool current = t->input == endpoint;
        // Other rows get a space in place of the dot, so every label starts at the same character.
        rows.push_back(MenuItem::item(SharedText(fmt::format("{} {}", current ? "•" : " ", label)), set));
    }
    return rows;
}

// Lists what feeds the aux for reading only. All its rows are notes or separators, so the menu
// opens with no focused row and nothing to pick.
std::vector<MenuItem> bus_feed_items(const Session& session, TrackId aux) {
    if (session.track(aux) == nullptr) return {};
    const auto feeds = session.feeds(aux);
    std::vector<MenuItem> rows;
    if (feeds.empty()) {
        rows.push_back(MenuItem::note("nothing feeds this aux yet"));
        return rows;
    }
    rows.push_back(MenuItem::note(SharedText(fmt::format("{} in", feeds.size()))));
    rows.push_back(MenuItem::separator());
    for (const auto& feed : feeds) {
        rows.push_back(MenuItem::note(SharedText(fmt::format(
            "{} · {}", session.output_label(routing::TrackOutput::track(feed.source)), feed.kind.label()))));
    }
    return rows;
}

// Offers each automatable parameter as a row that points a lane at it. `lane` is passed into the
// action unchanged, also when it is empty.
std::vector<MenuItem> lane_chooser_items(const Session& session, TrackId track,
                                         const std::optional<editor::BindingRef>& lane) {
    if (session.track(track) == nullptr) return {};
    std::vector<MenuItem> rows;
    for (const auto& group : session.automatable(track)) {
        // The separator precedes each group, the first included, so a non-empty list starts with
        // one. The initial focus skips it and the notes and lands on the first choice.
        rows.push_back(MenuItem::separator());
        // An unset instrument flag counts as false, and the title then stands without the suffix.
        rows.push_back(MenuItem::note(SharedText(
            group.instrument.value_or(false) ? fmt::format("{} · instrument", group.title) : group.title)));
        if (group.note) rows.push_back(MenuItem::note(SharedText(fmt::format("  {}", *group.note))));
        for (const auto& choice : group.choices) {
            actions::PointLaneAt point;
            point.track = track;
            point.binding = editor::BindingRef::for_param(choice.param);
            point.lane = lane;
            rows.push_back(
                MenuItem::item(SharedText(fmt::format("{}   {}", choice.label, choice.value)), point));
        }
    }
    return rows;
}

}  // namespace velmora::context_menu
