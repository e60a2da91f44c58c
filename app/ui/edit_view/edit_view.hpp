// The arrangement view of a project window: its state, what it observes, and how window
// positions map to timeline times (settled onto the grid or magnetically), rows and tracks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/edit_view/lanes.hpp"
#include "app/ui/widgets/row_stack.hpp"
#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/editor/viewport.hpp"
#include "model/time/samples.hpp"
#include "model/time/snap.hpp"
#include "model/tracks/selection.hpp"

namespace velmora {
class Theme;
struct Clip;
struct SnapContext;
}  // namespace velmora

namespace velmora::context_menu {
struct MenuItem;
}

namespace velmora::editor {
struct RowLayout;
}

namespace velmora::ui {

struct RetainedWaveform;
struct KeptRowParts;
struct LiveHeaderReading;
struct PlayheadOverlay;
struct RowContext;

// Two floats a probe element records after layout: (x, width) of the timeline area,
// (x, y) of the row content's origin, or the last press.
struct ProbePair {
    float a = 0.0f;
    float b = 0.0f;
    friend bool operator==(const ProbePair&, const ProbePair&) = default;
};

// Shared between the view and closures of its own elements; UI thread only.
using ProbeCell = std::shared_ptr<ProbePair>;

// Where a blade cut would land, already settled, with the landmark it settled on.
struct BladeMark {
    Samples at{};
    std::optional<LandmarkKind> landmark;
    friend bool operator==(const BladeMark&, const BladeMark&) = default;
};

// The two live readings of a visible track header.
struct HeaderReadings {
    gui::Entity<LiveHeaderReading> pan;     // kind 0
    gui::Entity<LiveHeaderReading> volume;  // kind 1
};

// The clip blocks and track headers one build of the rows made, for the next to take again
// where nothing but their place changed (kept_element.hpp).
std::shared_ptr<KeptRowParts> make_kept_row_parts();
// Drops every kept part: the session, the drag or help mode changed.
void forget_kept_row_parts(KeptRowParts& kept);
// Starts a build of the rows in `theme`: parts built in another theme are dropped.
void begin_row_parts_build(KeptRowParts& kept, const Theme& theme);
// Ends a build of the rows: the parts it did not take are dropped.
void end_row_parts_build(KeptRowParts& kept);

// The waveform views of the clip blocks the rows show, by clip: a view is made as its block is
// built and goes with the first build of the rows that neither shows the block nor holds its
// row. A view made again for a block that comes back starts as any new one.
class WaveformViews {
public:
    struct Entry {
        gui::Entity<RetainedWaveform> view;
        TrackId track = 0;  // of the block that showed it last
        bool used = false;  // by the build in progress
    };
    // The view of the media clip whose block is being built in `track`, made by `make` when
    // there is none.
    template <class Make>
    const gui::Entity<RetainedWaveform>& take(ClipId clip, TrackId track, Make&& make) {
        auto [it, made] = entries_.try_emplace(clip);
        if (made) it->second.view = make();
        it->second.track = track;
        it->second.used = true;
        return it->second.view;
    }
    // A kept block of the clip is shown again: its view stays.
    void keep(ClipId clip);
    // Ends a build of the rows: the views it did not use go, but for those of the tracks whose
    // rows it held as they were.
    void sweep(const std::vector<TrackId>& held_tracks);
    // Drops the views for which gone(clip, track of its last block) holds.
    template <class Gone>
    void drop_if(Gone&& gone) {
        std::erase_if(entries_, [&](const auto& entry) { return gone(entry.first, entry.second.track); });
    }
    const gui::Entity<RetainedWaveform>* find(ClipId clip) const {
        const auto it = entries_.find(clip);
        return it == entries_.end() ? nullptr : &it->second.view;
    }
    const std::map<ClipId, Entry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::map<ClipId, Entry> entries_;
};

// Whether the clip's block shows a waveform view: a media clip of `session` ending after 0 and
// starting before the session's length.
bool shows_waveform(const Clip& clip, const Session& session);

// The header column's width bounds and default, in points.
inline constexpr float kHeaderWidth = 180.0f;
inline constexpr float kHeaderMinWidth = 140.0f;
inline constexpr float kHeaderMaxWidth = 420.0f;

// The fraction of the timeline area at window x; none left of the area or when it has no
// width. Right of the area gives 1.
std::optional<float> timeline_fraction(float x, ProbePair timeline);
// max(f × span + start, 0) truncated to whole samples (saturating).
Samples raw_time_at(float fraction, const editor::Viewport& viewport);
// 12 points as samples at a timeline width (at least 1 point) and span.
Samples settle_radius(float width, std::uint64_t span);
// t moved by a settle's correction, held to 0 and the largest sample count.
Samples settled_by(Samples t, const Settled& settled);
// The header column width a resize drag may set.
float clamp_header_width(float width);

struct EditView {
    using Cx = gui::Context<EditView>;

    // Defined in edit_view.cpp, where the shared cells below are made: made inline, they had
    // every file that reads this header instantiate their allocations.
    EditView();
    EditView(EditView&&) noexcept;
    EditView& operator=(EditView&&) noexcept;
    ~EditView();

    gui::FocusHandle focus_handle;
    std::optional<Samples> ruler_anchor;
    std::optional<BladeMark> blade_mark;
    std::optional<Gesture> gesture;
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    gui::Entity<waveform::WaveformController> waveforms;
    std::shared_ptr<WaveformViews> waveform_views;
    std::map<TrackId, HeaderReadings> header_readings;
    gui::Entity<PlayheadOverlay> playhead;
    gui::WeakEntity<Workspace> workspace;
    ProbeCell timeline_probe;
    ProbeCell rows_probe;
    // The rows scroller ("tracks"); its full id path is learned from the first frame.
    gui::ScrollHandle scroll_handle;
    ProbeCell press_point;
    std::map<editor::BindingRef, BreakpointSelection> point_selections;
    std::shared_ptr<LaneProbe> lane_probe;
    std::shared_ptr<KeptRowParts> kept_parts;
    std::optional<automation::ParamRef> held_param;
    // The scene under the playhead when the scene strip last had reason to redraw: the transport
    // redraws the view when the playhead crosses into another scene.
    std::optional<std::size_t> playhead_scene;
    float header_width = kHeaderWidth;
    // The same width, as the playhead overlay reads it.
    std::shared_ptr<float> header_cell;

    // Observes the five models (see the .cpp).
    static EditView create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                           gui::Entity<transport::Transport> transport,
                           gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                           gui::Entity<waveform::WaveformController> waveforms,
                           gui::WeakEntity<Workspace> workspace, Cx& cx);

    // Drops the waveform views of clips no longer in the track of their block, or that can no
    // longer show one there (`shows_waveform`): a block built for them again makes a new one.
    void sync_waveform_views(Cx& cx);
    // Drops the selections of lanes that are gone and the ids of points that are gone.
    void prune_point_selections(const Session& session);
    // Drops the readings of tracks not in `visible` and makes both readings of each new one.
    void sync_header_readings(const std::vector<TrackId>& visible, Cx& cx);

    std::optional<Samples> press_time(float x, const gui::App& app) const;
    std::optional<Samples> new_clip_time(float x, const gui::App& app) const;
    std::optional<std::pair<Samples, Settled>> blade_at(float x, const gui::App& app) const;
    std::vector<TrackId> tracks_between(float y1, float y2, const gui::App& app) const;
    std::optional<std::pair<TrackId, Samples>> pointer_paste_target(const gui::Window& window,
                                                                    const gui::App& app) const;
    // The settled start and end of a band between window x1 and x2, in that order; none
    // unless both lie at or right of the timeline's left edge and it has a width.
    std::optional<std::pair<Samples, Samples>> band_edges(float x1, float x2, const gui::App& app) const;
    // The time range the rows draw: the editor's, or where the gesture in progress puts it.
    std::optional<RangeSelection> shown_range(const gui::App& app) const;
    // Where the other selected clips would land with the planned drop of the drag in progress.
    std::vector<ClipLanding> drop_ghosts(const gui::App& app) const;
    // What every row of one build reads.
    RowContext row_context(const gui::Window& window, const gui::App& app) const;
    // The breakpoint of the lane within 10 points of the pointer on both axes, the nearest
    // (by the larger of the two distances) and on a tie the earlier; none without one.
    std::optional<automation::PointId> point_at_pointer(const editor::BindingRef& lane, gui::Point pointer,
                                                        const gui::App& app) const;
    // Opens the items as the workspace's context menu at the window position; dropped once
    // the workspace is gone.
    void open_menu(std::vector<context_menu::MenuItem> items, gui::Point position, gui::App& app) const;
    // The visible rows of the band (offsets from the top of the row content), in row order;
    // keeps `header_readings` to the visible track rows. `layout` is the editor's rows of the
    // session as they are now (the render's, which any change of either renders again); none:
    // worked out here.
    std::vector<StackRow> build_rows(gui::Window& window, Cx& cx, float top, float bottom,
                                     const std::vector<float>& held = {},
                                     const editor::RowLayout* layout = nullptr);
    // The bounds the lane was last painted with; none before its first paint.
    std::optional<LaneBounds> lane_bounds(const editor::BindingRef& lane) const;
    // ---- automation lane editing (lane_editing.cpp)
    // A primary press on the lane's surface: selects, adds, deletes, resets or inserts a
    // breakpoint.
    void press_lane(const editor::BindingRef& lane, const gui::MouseDownEvent& event, gui::Window& window,
                    Cx& cx);
    // Each move of a breakpoint's drag, of a drag over a lane's surface, of its scale strip.
    void on_point_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    void on_lane_band_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    void on_scale_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    // Deletes the selected breakpoints of every lane; false, changing nothing, when none is
    // selected anywhere.
    bool delete_selected_points(gui::Window& window, Cx& cx);
    // Ends a curve edit or a lane band taken out of the view: dispatches the curve, or selects
    // the breakpoints inside the band. False for the other kinds, which it leaves alone.
    bool commit_lane_gesture(const Gesture& ended, gui::Window& window, Cx& cx);
    // Sets the gesture; a curve edit it replaces with anything but a curve on the same lane
    // ends its waveform preview.
    void replace_gesture(std::optional<Gesture> next, Cx& cx);
    // The lane's selected breakpoints (empty without an entry).
    const BreakpointSelection& lane_selection(const editor::BindingRef& lane) const;
    // The points of the curve edit in progress on the lane; null without one.
    std::shared_ptr<const std::vector<automation::Breakpoint>> pending_points(
        const editor::BindingRef& lane) const;

    // What settling reads: range, zoom, time base, playhead and snap settings.
    SnapContext settle_context(const gui::App& app) const;
    // A settle context as the drop rules take it with a timed drop.
    static drag::SnapFrame snap_frame(const SnapContext& settle);

    // The pointer gestures over clips, lanes and the time range (gestures.cpp): each move of
    // its own drag replaces the gesture and redraws; the release commits it as one action.
    void on_trim_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    void on_marquee_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    void on_range_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    void on_range_edge_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    // Takes the gesture out (the view is idle after) and dispatches what it made.
    void commit_gesture(gui::Window& window, Cx& cx);

    // The ruler, the wheel and the blade hover (pointer_wiring.cpp).
    void on_ruler_mouse_down(const gui::MouseDownEvent& event, gui::Window& window, Cx& cx);
    void on_ruler_drag_move(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx);
    void locate_from_ruler(float x, gui::Window& window) const;
    void on_scroll(const gui::ScrollWheelEvent& event, gui::Window& window) const;
    void on_blade_move(gui::Point pointer, Cx& cx);
    // The left release: releases a held parameter, then commits the gesture.
    void release_pointer(gui::Window& window, Cx& cx);
    // The root's listeners: drag moves of the gestures, the release over and outside the
    // view, the press origin, the wheel and the blade hover.
    void wire_root(gui::Div& root, Cx& cx) const;
    // The lane drags (points, lane bands, the scale strip) followed wherever the pointer goes;
    // part of wire_root.
    void wire_lane_drags(gui::Div& root, Cx& cx) const;
    // The ruler strip's listeners: its press, and the moves of its own drag.
    void wire_ruler(gui::Div& strip, Cx& cx) const;

    // The view's own actions on its root (edit_actions.cpp): clipboard, point selection and
    // the selected tracks' toggles.
    void wire_actions(gui::Div& root, gui::Window& window, Cx& cx) const;
    // Empties the point selection; true (and redraws) when it held a point.
    bool clear_point_selection(Cx& cx);

    // The probe elements of the render: each records its bounds and redraws the view when
    // they changed.
    gui::AnyElement rows_probe_element(gui::Window& window, Cx& cx) const;
    gui::AnyElement timeline_probe_element(gui::Window& window, Cx& cx) const;

    // Sets the header column's width, held to its bounds; redraws the page and the playhead on
    // a change.
    void set_header_width(float width, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);

private:
    std::optional<Samples> grid_time(float x, const gui::App& app) const;
    void insert_on_line(const editor::BindingRef& lane, gui::Point pointer, Cx& cx);
    void end_curve_preview(const editor::BindingRef& lane, Cx& cx);
};

}  // namespace velmora::ui
