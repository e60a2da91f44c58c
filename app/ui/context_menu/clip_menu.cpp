/*
 * Reads the session as it stands when a menu opens and turns it into a list of rows, changing
 * nothing in the session. Each row that acts carries an action value already filled with the ids
 * or indices it needs, so the target is settled while the list is built. The `on_...` templates
 * fill those common fields, and fields special to one action are set afterwards. The clip, slot
 * and scene builders look their target up first and return an empty list when the track, clip or
 * scene index is not found.
 */
#include "app/ui/context_menu/clip_menu.hpp"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/session_view/session_view.hpp"
#include "model/keys/key.hpp"
#include "model/scores/score_write.hpp"
#include "model/session/automation.hpp"
#include "model/session/clip_landing.hpp"
#include "model/session/session.hpp"
#include "model/time/snap.hpp"
#include "model/tracks/selection.hpp"
#include "model/tracks/track.hpp"

namespace velmora::context_menu {

namespace {

// `length_row` indexes this with the result of `nearest_loop_length`, so the order has to agree
// with the lengths that function counts through.
constexpr std::array<std::string_view, 4> kRungs = {"1 bar", "2 bars", "4 bars", "8 bars"};
// The kinds the add-track rows offer: audio, instrument and aux.
constexpr std::array<std::string_view, 3> kAddKinds = {"audio", "instrument", "aux"};

// `A` has to be default constructible with `track` and `clip` fields. Its other fields keep their
// defaults until the caller sets them, as `clip_menu_items` does with `looping`.
template <class A>
A on_clip(TrackId track, ClipId clip) {
    A a;
    a.track = track;
    a.clip = clip;
    return a;
}

// The slot number goes into the action's `scene` field: a track's slot and the scene of the same
// row share one index.
template <class A>
A on_slot(TrackId track, std::size_t slot) {
    A a;
    a.track = track;
    a.scene = slot;
    return a;
}

template <class A>
A on_scene(std::size_t scene) {
    A a;
    a.scene = scene;
    return a;
}

// The label shows the present length and the one that follows, wrapping at the end: index 3 gives
// "length: 8 bars → 1 bar", since (3 + 1) % 4 is 0. The action carries no length, only the clip,
// so this text is right only while `CycleClipLength` steps in the same order.
MenuItem length_row(const Session& session, TrackId track, const Clip& clip) {
    const auto at = static_cast<std::size_t>(
        nearest_loop_length(clip.timeline.duration, velmora::session::basis_of(session)));
    return MenuItem::item(SharedText(fmt::format("length: {} → {}", kRungs[at % kRungs.size()],
                                                 kRungs[(at + 1) % kRungs.size()])),
                          on_clip<actions::CycleClipLength>(track, clip.id));
}

// `one` is returned as it is, while `many` is a format string with one placeholder. Because of
// `fmt::runtime` it is not checked at compile time, and a malformed one throws when the row is
// built. Zero takes the plural: "delete 0 slices".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return n == 1 ? std::string(one) : fmt::format(fmt::runtime(many), n);
}

}  // namespace

std::vector<MenuItem> clip_menu_items(const Session& session, TrackId track, ClipId clip_id) {
    const Track* t = session.track(track);
    if (t == nullptr) return {};
    const Clip* clip = nullptr;
    for (const Clip& c : t->clips) {
        if (c.id == clip_id) clip = &c;
    }
    if (clip == nullptr) return {};
    // Null for a clip that holds no events. Such a clip gets neither the loop row nor the score
    // export.
    const EventClip* events = clip->events();
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::item(SharedText(fmt::format("select {}", clip->name)),
                                  on_clip<actions::SelectClip>(track, clip_id)));
    rows.push_back(length_row(session, track, *clip));
    if (events != nullptr) {
        const bool looping = events->sequence().looping();
        // The action carries the state to set, not a request to flip it: a looping clip's row
        // sends false, and sending it twice changes nothing more.
        auto set = on_clip<actions::SetClipLoop>(track, clip_id);
        set.looping = !looping;
        rows.push_back(
            MenuItem::item(looping ? SharedText("stop looping") : SharedText("loop to fill the clip"), set));
    }
    rows.push_back(MenuItem::item("split at playhead", actions::SplitAtPlayhead{}));
    if (events != nullptr) {
        rows.push_back(MenuItem::item("export as score", on_clip<actions::ExportClipScore>(track, clip_id)));
    }
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::destructive(SharedText(fmt::format("remove {}", clip->name)),
                                         on_clip<actions::RemoveClip>(track, clip_id)));
    return rows;
}

std::vector<MenuItem> lane_menu_items(const std::optional<std::pair<TrackId, Samples>>& place) {
    std::vector<MenuItem> rows;
    if (place) {
        actions::NewClipOnLane add;
        add.track = place->first;
        add.at = place->second;
        rows.push_back(MenuItem::item("new clip here", add));
        rows.push_back(MenuItem::separator());
    }
    std::vector<MenuItem> kinds;
    // The position in `kAddKinds` is what the action carries, so reordering the array changes
    // which index each label sends. "add instrument track" sends 1.
    for (std::size_t i = 0; i < kAddKinds.size(); ++i) {
        actions::AddTrackFrom from;
        from.index = i;
        kinds.push_back(MenuItem::item(SharedText(fmt::format("add {} track", kAddKinds[i])), from));
    }
    rows.push_back(MenuItem::submenu("add track", std::move(kinds)));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("drop marker at playhead", actions::AddMarkerAtPlayhead{}));
    rows.push_back(MenuItem::item("add scene", actions::AddScene{}));
    return rows;
}

std::vector<MenuItem> slot_menu_items(const Session& session, TrackId track, std::size_t slot) {
    const Track* t = session.track(track);
    if (t == nullptr) return {};
    // Scenes and the track's slots are separate lists and are bounds-checked separately. A slot
    // without a scene gets an empty name here.
    const std::string scene = slot < session.scenes.size() ? session.scenes[slot].name : std::string();
    // Null both when the track has no such slot and when the slot is empty, so the two cases share
    // the branch below.
    const Clip* clip = slot < t->slots.size() && t->slots[slot] ? &*t->slots[slot] : nullptr;
    std::vector<MenuItem> rows;
    if (clip == nullptr) {
        // A track of any other role gets this single note and no "new clip" row.
        if (t->role != TrackRole::Lane) {
            rows.push_back(
                MenuItem::note(SharedText(fmt::format("{} tracks hold no clips", t->kind_label()))));
            return rows;
        }
        rows.push_back(MenuItem::note(SharedText(fmt::format("{} · empty", scene))));
        rows.push_back(MenuItem::separator());
        rows.push_back(MenuItem::item("new clip", on_slot<actions::NewClipInSlot>(track, slot)));
        return rows;
    }
    // The "stop" row and the "play from" row carry this same action, so on a playing slot both do
    // the same thing.
    actions::ToggleTrackSource source;
    source.track = track;
    rows.push_back(MenuItem::note(SharedText(fmt::format("{} · {}", clip->name, scene))));
    rows.push_back(MenuItem::separator());
    if (t->slot_state(slot) == SlotState::Playing) {
        rows.push_back(MenuItem::item("stop", source));
    } else {
        rows.push_back(MenuItem::item("launch", on_slot<actions::LaunchSlot>(track, slot)));
    }
    rows.push_back(
        MenuItem::item("move to arrangement at playhead", on_slot<actions::SlotToArrangement>(track, slot)));
    // Names the source the toggle leads to, not the present one: a track playing from the session
    // offers "arrangement".
    rows.push_back(MenuItem::item(
        SharedText(fmt::format("play from {}",
                               t->source == track::PlaybackSource::Session ? "arrangement" : "slots")),
        source));
    rows.push_back(MenuItem::separator());
    rows.push_back(length_row(session, track, *clip));
    rows.push_back(MenuItem::destructive("clear slot", on_slot<actions::ClearSlot>(track, slot)));
    return rows;
}

std::vector<MenuItem> range_menu_items(const Session& session, const RangeSelection& range) {
    const auto slices = session.range_slices(range);
    // A slice cut at both its start and its end still counts once in `edged`. With three slices,
    // one not cuttable and one of the others cut at its start, the rows read "split 1 clip at the
    // edges", "delete 2 slices" and "1 looping clip can't be cut".
    std::size_t cuttable = 0;
    std::size_t edged = 0;
    for (const auto& slice : slices) {
        if (!slice.cuttable) continue;
        ++cuttable;
        if (slice.cut_start || slice.cut_end) ++edged;
    }
    // Looping is taken as the one reason a slice can't be cut; another reason would need its own
    // count and note.
    const std::size_t looping = slices.size() - cuttable;
    std::vector<MenuItem> rows;
    rows.push_back(
        MenuItem::item(SharedText(counted(edged, "split 1 clip at the edges", "split {} clips at the edges")),
                       actions::SplitRange{}));
    rows.push_back(MenuItem::item(SharedText(counted(cuttable, "delete 1 slice", "delete {} slices")),
                                  actions::DeleteSelectedClips{}));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("export this range", actions::ExportTimeSelection{}));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("deselect the range", actions::ClearTimeRange{}));
    if (looping > 0) {
        rows.push_back(MenuItem::separator());
        rows.push_back(MenuItem::note(
            SharedText(counted(looping, "1 looping clip can't be cut", "{} looping clips can't be cut"))));
    }
    return rows;
}

std::vector<MenuItem> scene_menu_items(const Session& session, std::size_t index) {
    if (index >= session.scenes.size()) return {};
    const Scene& scene = session.scenes[index];
    // The bar number and the key below are both read at this one position: the start of the
    // scene's span, or the scene's own start when it has no span.
    const auto span = session.scene_span(index);
    const Samples start = span ? span->first : scene.start;
    const std::uint64_t bar =
        ui::scene_bar(start.value, session.sample_rate, session.tempo.value, session.meter);
    // Decides at the end whether the remove row or a note is shown. The index is checked against
    // each track's slots, since a track may have fewer slots than there are scenes.
    bool holds_clips = false;
    for (const TrackId id : session.track_order) {
        const Track* t = session.track(id);
        if (t != nullptr && index < t->slots.size() && t->slots[index]) holds_clips = true;
    }

    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::note(SharedText(fmt::format("bar {}", bar))));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item(SharedText(fmt::format("launch {}", scene.name)),
                                  on_scene<actions::LaunchScene>(index)));
    rows.push_back(MenuItem::item("rename", on_scene<actions::BeginRenameScene>(index)));
    rows.push_back(MenuItem::item("move scene to playhead", on_scene<actions::MoveSceneToPlayhead>(index)));
    rows.push_back(MenuItem::item("add scene", actions::AddScene{}));
    rows.push_back(MenuItem::separator());
    const std::string key = session.key_at(start).display_text();
    rows.push_back(MenuItem::note(
        SharedText(scene.key ? fmt::format("key · {}", key) : fmt::format("key · {} (the project's)", key))));

    std::vector<MenuItem> keys;
    // Offered only when the scene has its own key. The action goes out with `key` left at its
    // default, unlike the rows below, which fill it in.
    if (scene.key) {
        keys.push_back(MenuItem::item("follow the project", on_scene<actions::SetSceneKey>(index)));
        keys.push_back(MenuItem::separator());
    }
    for (const Mode mode : {Mode(Mode::Major), Mode(Mode::Minor)}) {
        keys.push_back(MenuItem::note(mode == Mode::Major ? SharedText("major") : SharedText("minor")));
        for (const Key& offered : Key::offered(mode)) {
            auto set = on_scene<actions::SetSceneKey>(index);
            set.key = offered;
            keys.push_back(MenuItem::item(SharedText(offered.tonic.display_text()), set));
        }
    }
    rows.push_back(MenuItem::submenu("set key", std::move(keys)));
    rows.push_back(MenuItem::separator());
    // The score is asked for only to learn whether there is one. The result is dropped, and the
    // action carries just the scene index.
    if (session.scene_score(index, Grid::Eighths)) {
        rows.push_back(MenuItem::item("export scene as score…", on_scene<actions::ExportSceneScore>(index)));
        rows.push_back(MenuItem::separator());
    }
    if (holds_clips) {
        rows.push_back(MenuItem::note("row holds clips — empty it first"));
    } else {
        rows.push_back(MenuItem::destructive(SharedText(fmt::format("remove {}", scene.name)),
                                             on_scene<actions::RemoveScene>(index)));
    }
    return rows;
}

}  // namespace velmora::context_menu
