// The launcher commands: launching slots and scenes now or at a firing position,
// returning to the arrangement, slot clips and their lengths, scenes, and the
// settling and dropping of queued launches outside the undo history.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "gui/core/app.hpp"
#include "model/session/automation.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/session.hpp"
#include "model/time/convert.hpp"

namespace velmora {
namespace {

using track::PlaybackSource;

// Every new scene starts this far after the last one, whatever the tempo and rate.
constexpr std::uint64_t kSceneSpacing = 768000;

// Repeats the track's present launcher state and changes just the pending launch. `QueueLaunchers`
// writes every field of an entry, so anything left out here would alter what the track is playing
// now.
LauncherEntry queued(const Track& t, std::optional<PendingLaunch> pending) {
    return LauncherEntry{t.id, t.source, t.playing_slot, t.playing_since, std::move(pending)};
}

// A slot list may be shorter than the list of scenes, so an index past its end means an empty
// slot.
bool slot_holds_clip(const Track& t, std::size_t slot) { return slot < t.slots.size() && t.slots[slot]; }

}  // namespace

// "Lead Synth" becomes "lead_synth".
std::string clip_name_stem(std::string_view track_name) {
    std::string stem = text::to_lower(track_name);
    std::ranges::replace(stem, ' ', '_');
    return stem;
}

// Goes through seconds: 4 bars of 4/4 at 120 BPM last 8 seconds, which is 384000 samples at a rate
// of 48000.
std::uint64_t bars_in_samples(std::uint64_t bars, const ClockBasis& timing) {
    return samples_from_f64(static_cast<double>(bars) * bar_seconds(timing.tempo, timing.meter) *
                            static_cast<double>(timing.sample_rate))
        .value;
}

void Session::launch_slot(TrackId track_id, std::size_t slot, std::optional<Samples> firing, std::uint64_t at,
                          gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    if (t == nullptr || !slot_holds_clip(*t, slot)) return;
    // With a firing position the launch is merely recorded on the track, and `settle_launches`
    // carries it out once that position is reached. Without one the clip plays from `at`.
    if (firing) {
        apply_ignoring_refusal(op::QueueLaunchers{{queued(*t, PendingLaunch{slot, *firing})}}, at, cx);
        return;
    }
    apply_ignoring_refusal(op::SetLauncher{slot, Samples{at}, track_id, PlaybackSource::Session}, at, cx);
}

// Launches a whole row as one operation, so the tracks change together or not at all.
void Session::launch_scene(std::size_t row, std::optional<Samples> firing, std::uint64_t at,
                           gui::Context<Session>& cx) {
    std::vector<LauncherEntry> entries;
    for (TrackId track_id : track_order) {
        const Track* t = track(track_id);
        // A track with nothing in this row is left out and carries on with what it was playing.
        if (t == nullptr || !slot_holds_clip(*t, row)) continue;
        if (firing) {
            entries.push_back(queued(*t, PendingLaunch{row, *firing}));
        } else {
            entries.push_back(
                LauncherEntry{track_id, PlaybackSource::Session, row, Samples{at}, std::nullopt});
        }
    }
    // The reducer refuses an empty list, so a row without clips ends here.
    if (entries.empty()) return;
    if (firing) {
        apply_ignoring_refusal(op::QueueLaunchers{std::move(entries)}, at, cx);
    } else {
        apply_ignoring_refusal(op::SetLaunchers{std::move(entries)}, at, cx);
    }
}

void Session::cancel_queued_launch(TrackId track_id, std::uint64_t at, gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    if (t == nullptr) return;
    // Cancelling is queueing with no pending launch. If nothing was queued, the reducer finds no
    // change and its refusal is ignored.
    apply_ignoring_refusal(op::QueueLaunchers{{queued(*t, std::nullopt)}}, at, cx);
}

void Session::return_to_arrangement(std::optional<Samples> firing, std::uint64_t at,
                                    gui::Context<Session>& cx) {
    std::vector<LauncherEntry> entries;
    for (TrackId track_id : track_order) {
        const Track* t = track(track_id);
        // Tracks already following the arrangement need no entry, and a launch queued on one of
        // them stays queued.
        if (t == nullptr || t->source != PlaybackSource::Session) continue;
        if (firing) {
            // A pending launch without a slot stands for a stop: when it falls due,
            // `settle_launches` puts the track back on the arrangement.
            entries.push_back(queued(*t, PendingLaunch{std::nullopt, *firing}));
        } else {
            entries.push_back(LauncherEntry{track_id, PlaybackSource::Arrangement, std::nullopt, std::nullopt,
                                            std::nullopt});
        }
    }
    if (entries.empty()) return;
    if (firing) {
        apply_ignoring_refusal(op::QueueLaunchers{std::move(entries)}, at, cx);
    } else {
        apply_ignoring_refusal(op::SetLaunchers{std::move(entries)}, at, cx);
    }
}

// Switches one track between its two sources at once, without a firing position.
void Session::toggle_playback_source(TrackId track_id, std::uint64_t at, gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    if (t == nullptr) return;
    op::SetLauncher change;
    change.track = track_id;
    if (t->source == PlaybackSource::Arrangement) {
        change.source = PlaybackSource::Session;
        change.playing = t->playing_slot;
        // A slot the track still names is taken up with its old starting position, not restarted
        // from `at`. The reducer refuses the change if that slot no longer holds a clip.
        if (t->playing_slot) change.playing_since = t->playing_since;
    } else {
        // The playing slot and its start stay unset, as a track on the arrangement may not name a
        // playing slot.
        change.source = PlaybackSource::Arrangement;
    }
    apply_ignoring_refusal(std::move(change), at, cx);
}

void Session::clear_slot(TrackId track_id, std::size_t slot, std::uint64_t at, gui::Context<Session>& cx) {
    apply_ignoring_refusal(op::ClearSlot{track_id, slot}, at, cx);
}

std::expected<std::string, EditRefusal> Session::add_scene(std::uint64_t at, gui::Context<Session>& cx) {
    // The first scene starts at 0; after one at 768000 the next starts at 1536000. The sum
    // saturates, and the reducer accepts equal starts, so even then the list stays in order.
    const Samples start =
        scenes.empty() ? Samples{0} : Samples{num::saturating_add(scenes.back().start.value, kSceneSpacing)};
    return try_apply(
        op::AddScene{fmt::format("Scene {}", scenes.size() + 1), scenes.size(), start, std::nullopt}, at, cx);
}

// The reducer refuses while any track still has a clip in the row, and the caller receives that
// refusal.
std::expected<std::string, EditRefusal> Session::remove_scene(std::size_t index, std::uint64_t at,
                                                              gui::Context<Session>& cx) {
    return try_apply(op::RemoveScene{index}, at, cx);
}

// The scene may end up at another index, because the reducer keeps the list in order of start and
// moves the slots along with it.
void Session::move_scene_to_playhead(std::size_t index, std::uint64_t at, gui::Context<Session>& cx) {
    apply_ignoring_refusal(op::SetSceneStart{index, Samples{at}}, at, cx);
}

// Carries out the launches that are due by `now`, writing to the tracks directly instead of
// applying operations. Returns whether anything changed.
bool Session::settle_launches(Samples now, gui::Context<Session>& cx) {
    bool settled = false;
    for (TrackId track_id : track_order) {
        Track* t = track_mut(track_id);
        if (t == nullptr || !t->pending_launch || t->pending_launch->at > now) continue;
        const PendingLaunch launch = *t->pending_launch;
        // The slot is checked again because its clip may have left since the launch was queued. In
        // that case, and for a queued stop, the track returns to the arrangement.
        if (launch.slot && slot_holds_clip(*t, *launch.slot)) {
            t->source = PlaybackSource::Session;
            t->playing_slot = launch.slot;
            // Counted from the firing position, not from `now`: a launch due at 96000 and settled
            // at 96512 still plays as if started at 96000.
            t->playing_since = launch.at;
        } else {
            t->source = PlaybackSource::Arrangement;
            t->playing_slot.reset();
            t->playing_since.reset();
        }
        t->pending_launch.reset();
        settled = true;
    }
    if (!settled) return false;
    // One step covers all the tracks settled in this call, and a call that settles nothing leaves
    // the number alone.
    playback_generation = num::saturating_add(playback_generation, std::uint64_t{1});
    cx.emit(SessionEvent{SessionEvent::PlaybackChanged{playback_generation, false}});
    cx.notify();
    return true;
}

bool Session::abandon_launches(gui::Context<Session>& cx) {
    bool dropped = false;
    for (auto& [track_id, t] : tracks) {
        if (!t.pending_launch) continue;
        t.pending_launch.reset();
        dropped = true;
    }
    // What is playing has not changed, so views are notified without a playback event or a new
    // generation.
    if (dropped) cx.notify();
    return dropped;
}

std::optional<std::pair<Samples, Samples>> Session::scene_span(std::size_t index) const {
    if (index >= scenes.size()) return std::nullopt;
    const Samples start = scenes[index].start;
    // A scene lasts until the next one starts, and the last until the session's end. A last scene
    // at 900000 in a session of length 500000 gets the empty span from 900000 to 900000.
    const Samples end = index + 1 < scenes.size() ? scenes[index + 1].start : length;
    return std::pair{start, std::max(start, end)};
}

std::optional<std::size_t> Session::scene_at(Samples position) const {
    // The result is used as a count: 0 means the position lies before the first scene, and
    // otherwise the scene in force is the last one counted.
    const std::size_t count = launcher::section_index(scenes, position);
    if (count == 0) return std::nullopt;
    return count - 1;
}

Key Session::key_at(Samples position) const {
    const auto index = scene_at(position);
    // A scene without a key falls back to the project key, not to the key of the scene before it.
    if (index && scenes[*index].key) return *scenes[*index].key;
    return key;
}

void Session::new_clip_in_slot(TrackId track_id, std::size_t slot, std::uint64_t at,
                               gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    if (t == nullptr) return;
    const std::uint64_t four_bars = bars_in_samples(4, session::basis_of(*this));
    // A tempo, meter and rate that round to no samples at all would give a clip without length.
    if (four_bars == 0) return;
    // The name counts slots from 1: slot index 2 on "Lead Synth" gives "lead_synth_3".
    auto minted = mint_clip(fmt::format("{}_{}", clip_name_stem(t->name), slot + 1), Samples{0},
                            Samples{four_bars}, t->input_domain);
    if (!minted) return;
    apply_ignoring_refusal(op::AddClipToSlot{std::move(*minted), track_id, slot}, at, cx);
}

void Session::cycle_clip_length(TrackId track_id, ClipId clip_id, std::uint64_t at,
                                gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    const Clip* c = t == nullptr ? nullptr : t->clip(clip_id);
    if (c == nullptr) return;
    const ClockBasis timing = session::basis_of(*this);
    // The present length is first matched to the nearest loop length, then doubled, with 8 bars
    // going back to 1. A clip a little off 4 bars therefore becomes exactly 8.
    const std::uint64_t bars = loop_bars(nearest_loop_length(c->timeline.duration, timing));
    const std::uint64_t next = bars >= 8 ? 1 : bars * 2;
    const Samples duration{bars_in_samples(next, timing)};
    // A clip in a slot has no neighbours to run into, so its length can change with a single
    // operation. An arranged clip may grow over the clips after it.
    const bool arranged = std::ranges::any_of(t->clips, [&](const Clip& a) { return a.id == clip_id; });
    if (!arranged) {
        apply_ignoring_refusal(op::SetClipLength{track_id, clip_id, duration}, at, cx);
        return;
    }
    if (duration.value == 0) return;
    // The clip is excluded by its own id; otherwise it would be removed or trimmed by its own
    // landing.
    auto ops =
        overwrite_ops({ClipLanding{c->timeline.start, duration, clip_id, track_id, track_id}}, {clip_id}, {});
    if (!ops) return;
    // `c` points into the track, so its name is read before the group is applied.
    std::string description = fmt::format("Set {} length", c->name);
    // Comes last, after the neighbours have made room.
    ops->emplace_back(op::SetClipLength{track_id, clip_id, duration});
    (void)apply_group_tracked(std::move(*ops), std::move(description), at, cx);
}

void Session::slot_to_arrangement(TrackId track_id, std::size_t slot, std::uint64_t at,
                                  gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    if (t == nullptr || !slot_holds_clip(*t, slot)) return;
    const Clip& c = *t->slots[slot];
    if (c.timeline.duration.value == 0) return;
    // The slot's clip is not among the arranged clips, so nothing needs to be excluded here.
    auto ops =
        overwrite_ops({ClipLanding{Samples{at}, c.timeline.duration, c.id, track_id, track_id}}, {}, {});
    if (!ops) return;
    std::string description = fmt::format("Moved {} to arrangement", c.name);
    // The move follows the clearing operations in one group, so a single undo brings back both the
    // slot and the clips it displaced.
    ops->emplace_back(op::MoveSlotToArrangement{track_id, slot, track_id, Samples{at}});
    (void)apply_group_tracked(std::move(*ops), std::move(description), at, cx);
}

}  // namespace velmora
