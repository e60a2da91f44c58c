// The editing state of one workspace window that is not saved with the project:
// what is selected (objects and a time range), the keyboard focus, the shown
// automation lanes and row heights, collapsed folders, the visible stretch of the
// timeline, snapping, the clock mode, the tool in hand and the last drawn note
// length. An entity of the gui runtime, touched on the UI thread only. It
// follows the session's events to keep its selections valid and changes the
// session only through the tracked range move.
//
// Every operation notifies the editor's observers exactly when it changed a
// field; the toggles always notify.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "gui/core/app.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/editor/row_layout.hpp"
#include "model/editor/viewport.hpp"
#include "model/ids.hpp"
#include "model/session/session.hpp"
#include "model/time/clock.hpp"
#include "model/time/snap.hpp"
#include "model/tracks/selection.hpp"

namespace velmora::editing {

// Whether any of the changes changed anything. The changes are made in the order written (a
// braced list is evaluated left to right), every one of them, unlike with `||`.
inline bool any_changed(std::initializer_list<bool> changes) {
    for (const bool changed : changes) {
        if (changed) return true;
    }
    return false;
}

using editor::BindingRef;

// The tool in hand.
enum class Tool : std::uint8_t { Pointer = 0, Blade = 1, Range = 2 };

// What a press on a clip means under the current tool.
enum class ClipCommand : std::uint8_t { Select = 0, Split = 1, Range = 2, Unsplittable = 3 };

// A direction key of the keyboard focus.
enum class Direction : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3 };

// The range before and after one tracked range move.
struct RangeHistory {
    RangeSelection before;
    RangeSelection after;
};

// The note length last drawn, with the pulses per quarter note it was measured in.
struct DrawnNoteLength {
    std::uint64_t length = 0;
    std::uint32_t ppq = 0;
    friend bool operator==(const DrawnNoteLength&, const DrawnNoteLength&) = default;
};

// Which automation lanes are shown and how tall, the tracks' height steps, and
// the lane each track's automation row shows when the user picked one.
struct LaneDisclosure {
    std::map<BindingRef, float> shown;
    std::map<TrackId, std::uint8_t> heights;  // steps 0..4; absent is 1
    std::map<TrackId, BindingRef> targets;
    friend bool operator==(const LaneDisclosure&, const LaneDisclosure&) = default;

    std::uint8_t track_height(TrackId track) const;
    bool is_shown(const BindingRef& lane) const { return shown.contains(lane); }
    // Drops shown lanes the session no longer lists for their track, and the
    // height steps of tracks it no longer has (targets are kept); true when
    // anything was dropped.
    bool retain_present(const Session& session);
};

// The focus targets of a session: each track of the track order the session
// has, followed by its arrangement clips in order.
std::vector<KeyboardFocus> keyboard_targets(const Session& session);

struct Editor {
    using Cx = gui::Context<Editor>;

    gui::Entity<Session> session;
    Selection selection;
    std::optional<TrackId> anchor;
    KeyboardFocus focus;
    std::optional<RangeSelection> range;
    std::map<std::uint64_t, RangeHistory> range_history;  // by history record id
    std::set<TrackId> collapsed;
    editor::Viewport viewport;
    LaneDisclosure lanes;
    Snap snap;
    bool automation_mode = false;
    Tool tool = Tool::Pointer;
    Clock clock{};
    std::optional<DrawnNoteLength> drawn;

    // Subscribes to the session's events and observes it for as long as both
    // live; the viewport spans the session's length (at least 1 sample).
    static Editor create(gui::Entity<Session> session, Cx& cx);

    // ---- tools, clock, snap, drawn note length
    void toggle_blade(Cx& cx);
    void toggle_range_tool(Cx& cx);
    // Puts a tool down; false (and nothing changes) when the pointer is in hand.
    bool leave_tool(Cx& cx);
    // What a press on the clip at `at` means under the tool in hand.
    ClipCommand clip_command(const Session& session, TrackId track, ClipId clip, Samples at) const;
    void cycle_clock(Cx& cx);
    void set_clock(Clock value, Cx& cx);
    void toggle_snap(Cx& cx);
    void set_snap_grid(Grid grid, Cx& cx);
    void cycle_snap_grid(Cx& cx);
    void set_snap_mode(SnapMode mode, Cx& cx);
    void cycle_snap_mode(Cx& cx);
    // 0 clip edges, 1 scenes and markers, anything else playhead and selection.
    void toggle_snap_magnet(std::uint8_t which, Cx& cx);
    void remember_drawn_note_length(std::uint64_t length, std::uint32_t ppq, Cx& cx);
    // The remembered length converted to `ppq`, else `fallback`; at least 1.
    std::uint64_t drawn_note_length(std::uint64_t fallback, std::uint32_t ppq) const;

    // ---- selection
    void click_track(TrackId track, bool additive, bool extend, Cx& cx);
    void select_track(TrackId track, Cx& cx);
    void context_select_track(TrackId track, Cx& cx);
    void click_clip(TrackId track, ClipId clip, bool additive, Cx& cx);
    void select_clip(TrackId track, ClipId clip, Cx& cx);
    void marquee_clips(std::span<const ClipRef> pairs, bool additive, Cx& cx);
    void select_all_clips(Cx& cx);
    // Installs the clips (removing the range) or, for an empty set, no
    // selection; true when that changed anything. Does not notify.
    bool set_clip_selection(const std::set<ClipRef>& pairs);
    void clear_selection(Cx& cx);
    void set_range(std::optional<RangeSelection> next, Cx& cx);
    void select_time_range(Samples a, Samples b, Cx& cx);
    void clear_time_range(Cx& cx);
    void edit_range(Samples a, Samples b, std::span<const TrackId> tracks, RangeEdit mode, Cx& cx);
    // Moves the range's material by `along` samples and `down` rows as one
    // undoable record (ledger position `at`), remembering the range before and
    // after for undo and redo; nothing without a range or when refused.
    void move_range(std::int64_t along, std::int64_t down, std::uint64_t at, Cx& cx);

    // The one selected clip when it holds event material.
    std::optional<ClipRef> selected_event_clip(const Session& session) const;
    // Every selected pair, shared; none unless clips are selected.
    std::shared_ptr<const std::vector<ClipRef>> clip_copy_source() const;
    // Where an arrangement paste at `at` lands.
    std::optional<std::pair<TrackId, Samples>> arrangement_paste_target(const Session& session,
                                                                        Samples at) const;

    // ---- lanes and folders
    BindingRef lane_target(TrackId track, const Session& session) const;
    void set_lane_target(TrackId track, const BindingRef& target, Cx& cx);
    void reveal_lane(const BindingRef& lane, Cx& cx);
    void toggle_lane(const BindingRef& lane, Cx& cx);
    void resize_lane(const BindingRef& lane, float delta, Cx& cx);
    void cycle_track_height(TrackId track, Cx& cx);
    void show_automation_lanes(Cx& cx);
    void toggle_automation_lanes(Cx& cx);
    void toggle_automation_mode(Cx& cx);
    bool folder_collapsed(TrackId track) const { return collapsed.contains(track); }
    void toggle_folder_collapse(TrackId track, Cx& cx);
    editor::RowLayout rows(const Session& session) const;

    // ---- viewport
    // `zoom_around` keeps the sample `at` under the pointer, `zoom` the point at
    // `fraction` of the width; both leave the view for a factor that is not a
    // finite number above 0.
    void zoom_around(Samples at, std::uint64_t length, double factor, Cx& cx);
    void zoom(std::uint64_t length, double factor, float fraction, Cx& cx);
    void zoom_to_fit(std::uint64_t length, Cx& cx);
    void scroll(std::int64_t delta, std::uint64_t length, Cx& cx);
    // The time under a pointer at fraction `x` of the width, snapped when on.
    Samples time_at(float x, float width, const ClockBasis& basis) const;

    // ---- keyboard focus
    void focus_next_in(std::span<const KeyboardFocus> targets, Cx& cx);
    void focus_previous_in(std::span<const KeyboardFocus> targets, Cx& cx);
    void focus_first_in(std::span<const KeyboardFocus> targets, Cx& cx);
    void move_selection(Direction direction, Cx& cx);
    void activate_focused(Cx& cx);

    // ---- reactions to the session (also called by the subscription)
    void on_session_event(const Session& session, const SessionEvent& event, Cx& cx);
    void on_session_changed(const Session& session, Cx& cx);

private:
    const Session& doc(const Cx& cx) const { return session.read(cx.app()); }
    bool replace_range(std::optional<RangeSelection> next);
    bool set_focus(KeyboardFocus next);
    bool set_viewport(editor::Viewport next);
    bool activate();
    bool step_focus(std::span<const KeyboardFocus> targets, bool forward);
};

}  // namespace velmora::editing
