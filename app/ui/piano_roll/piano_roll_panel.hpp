// The piano roll in the bottom slot: the note editor of the one selected event clip. Its state
// (per-clip time window, vertical scroll memory, scale mode, note selection), the mapping
// between window points and ticks, samples and keys, and its render.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/editor/viewport.hpp"
#include "model/events/ladder.hpp"
#include "model/ids.hpp"
#include "model/time/clock.hpp"
#include "model/tracks/clip.hpp"
#include "model/tracks/selection.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

namespace piano_roll {

// Points per key row; a note bar is one less, at the top of its row.
inline constexpr float kRowHeight = 9.0f;
// How far each time layer sits in from its area's left and right edges.
inline constexpr float kTimeInset = 8.0f;
// The narrowest a note is drawn, as a fraction of its time layer.
inline constexpr double kMinNoteWidth = 0.002;
// The panel height bounds and default, the collapsed height.
inline constexpr float kDefaultHeight = 280.0f;
inline constexpr float kMinHeight = 120.0f;
inline constexpr float kMaxHeight = 480.0f;
inline constexpr float kCollapsedHeight = 26.0f;
// From this panel height the velocity strip is tall and shows its stems.
inline constexpr float kTallVelocityFrom = 166.0f;
// The most grid lines and ruler ticks drawn, and the most repeated notes.
inline constexpr std::uint64_t kMaxLines = 512;
inline constexpr std::size_t kMaxRepeats = 4000;

// Samples of `ticks` at the tempo and rate: rounded half away from zero, 0 for a ppq of 0.
std::uint64_t samples_of(std::uint64_t ticks, std::uint32_t ppq, const ClockBasis& basis);
// Ticks of a signed sample count, keeping its sign: 0 for 0 samples or a rate of 0.
std::int64_t ticks_of(std::int64_t samples, std::uint32_t ppq, const ClockBasis& basis);

// The key a newly shown clip is centred on: the upper median of its note keys, 60 without notes.
std::uint8_t centre_key(std::span<const Note> notes);
// The row to centre for `key`: its own, else the nearest (the upper one on a tie); none for an
// empty ladder.
std::optional<std::size_t> centre_row(const PitchLadder& ladder, std::uint8_t key);
// The vertical offset (0 or below: content moved up) that centres `row` in a height of `h`.
float centre_offset(float h, std::size_t row);
// The key under a point `dy` below the grid's top.
std::uint8_t key_at(const PitchLadder& ladder, float dy);
// The fraction of a time layer `frame_width` wide at `dx` from its left edge, within 0..1.
float layer_fraction(float dx, float frame_width);

// The velocity strip's height for a panel `height` tall.
float velocity_strip_height(float height);
// Whether a note overlaps the played window of its sequence.
bool in_played_window(const Note& n, const EventSegment& w);
// The summary after the header's title: "{} notes", trimmed and loop counts when not 0 / looping.
std::string summary(const Clip& clip, const ClockBasis& basis);

// The note colour of a track colour in the theme.
gui::Rgba note_colour(gui::Rgba track, const Theme& theme);

// How a note bar is filled and bordered.
struct NoteLook {
    gui::Rgba fill;
    gui::Rgba border;
    friend bool operator==(const NoteLook&, const NoteLook&) = default;
};
NoteLook note_look(bool erasing, bool selected, bool in_window, gui::Rgba colour, const Theme& theme);

// A stem's horizontal shift in points: stems of notes at one tick with one velocity (0..127)
// fan out 4 apart around the first selected one, or the middle one; selected ones move 3 left.
struct StemSpot {
    NoteId id{};
    std::int64_t tick = 0;
    std::uint8_t velocity = 0;  // rounded to 0..127
    bool selected = false;
};
std::vector<float> stem_shifts(std::span<const StemSpot> stems);

class NoteHandlers;
// An empty cache of the notes' listeners.
std::shared_ptr<NoteHandlers> make_note_handlers();

// The left, top and width a probe recorded; all 0 before the first layout.
struct Frame3 {
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    friend bool operator==(const Frame3&, const Frame3&) = default;
};
using FrameCell = std::shared_ptr<Frame3>;

// The values the roll's drags carry; each move handler acts only on its own.
struct GridDrag {
    ClipId clip{};
};
struct RollRulerDrag {};
struct EdgeDrag {
    ClipId clip{};
    std::uint8_t edge = 0;  // 0 head, 1 tail
};
struct VelocityDrag {
    ClipId clip{};
    NoteId note{};
};
struct WindowDrag {
    ClipId clip{};
    std::uint8_t handle = 0;  // 0 in, 1 out
};
struct NoteDrag {
    ClipId clip{};
    NoteId note{};
    bool stretch = false;  // the note's end handle, not its body
};

// The notes a velocity drag changes, and those notes with their new velocities.
struct PendingVelocity {
    std::vector<NoteId> ids;
    std::shared_ptr<const std::vector<Note>> notes;
};

// A pointer gesture in progress: what the release commits. Each names the clip it was made
// for; one whose clip is no longer the subject is dropped at commit.
struct Gesture {
    // Moved, stretched or copied notes as the commit stores them.
    struct Notes {
        std::shared_ptr<const std::vector<Note>> notes;
        ClipId clip{};
        NoteId note{};           // the grabbed note
        std::int64_t grab = 0;   // samples: pointer minus the grabbed note's start, fixed at the first move
        std::uint64_t room = 0;  // ticks the sequence grows at its beginning
        bool copy = false;
    };
    struct Draw {
        ClipId clip{};
        Note note{};
        std::uint64_t room = 0;
    };
    struct Marquee {
        ClipId clip{};
        gui::Point start{};
        gui::Point current{};
        bool additive = false;
    };
    // The played window as the commit sets it.
    struct Window {
        ClipId clip{};
        std::uint64_t offset = 0;  // ticks
        std::uint64_t length = 0;  // ticks
        std::uint32_t ppq = 0;
    };
    // Notes the secondary button passed over, and the pointer at the previous event.
    struct Erase {
        ClipId clip{};
        std::set<NoteId> ids;
        gui::Point last{};
    };
    // The changed notes with their new velocities; `anchor` is the pointer y at the first move.
    struct Velocity {
        PendingVelocity pending;
        ClipId clip{};
        NoteId note{};
        float anchor = 0.0f;
    };
    // A clip edge moved to `at`; `extent` is the clip's span as the trim would leave it.
    struct Edge {
        ClipId clip{};
        Samples at{};
        TimelineSegment extent{};
        std::uint8_t edge = 0;  // 0 head, 1 tail
    };
    std::variant<Notes, Draw, Marquee, Window, Erase, Velocity, Edge> value;

    ClipId clip() const;
};

}  // namespace piano_roll

// A playhead bar over a time layer (the ruler's or the grid's): a view of its own observing the
// transport, so that a playing transport redraws the bar and not the notes. It draws in the
// time window the panel last rendered, kept in a cell the panel writes.
struct RollPlayhead {
    gui::Entity<transport::Transport> transport;
    std::shared_ptr<std::optional<editor::Viewport>> window =
        std::make_shared<std::optional<editor::Viewport>>();

    gui::AnyElement render(gui::Window& win, gui::Context<RollPlayhead>& cx);
};

struct PianoRollPanel {
    using Cx = gui::Context<PianoRollPanel>;

    // Defined in piano_roll_panel.cpp, where the shared cells below are made: made inline, they
    // had every file that reads this header instantiate their allocations.
    PianoRollPanel();
    PianoRollPanel(PianoRollPanel&&) noexcept;
    PianoRollPanel& operator=(PianoRollPanel&&) noexcept;
    ~PianoRollPanel();

    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<help::HelpMode> help;
    gui::FocusHandle focus_handle;
    // The selected notes and the clip they belong to; one of another clip counts as empty.
    std::optional<std::pair<ClipId, NoteSelection>> selection{};
    // The clip-relative tick under the last primary press inside the grid, unsnapped.
    std::optional<std::pair<ClipId, std::int64_t>> press_tick{};
    // The time window the user zoomed or scrolled to, for that clip only.
    std::optional<std::pair<ClipId, editor::Viewport>> window{};
    // The subject clip of the last render.
    std::optional<ClipId> shown_clip{};
    // A request to centre the key rows on this key's row.
    std::optional<std::pair<ClipId, std::uint8_t>> pending_centre{};
    // Where the last primary press on the panel happened (x, y as left, top).
    piano_roll::FrameCell press_point;
    piano_roll::FrameCell grid_frame;
    piano_roll::FrameCell window_frame;
    piano_roll::FrameCell ruler_frame;
    // The key rows' scroll area, found by its id path once it has been laid out.
    std::shared_ptr<std::optional<gui::GlobalElementId>> scroll;
    // The vertical offset last used for each clip (0 or below: the rows moved up).
    std::map<ClipId, float> scroll_memory{};
    float height = piano_roll::kDefaultHeight;
    bool expanded = true;
    ScaleFilter scale{};
    // The playhead bars of the ruler and of the grid.
    gui::Entity<RollPlayhead> ruler_playhead{};
    gui::Entity<RollPlayhead> grid_playhead{};
    // The pitch a primary press on a note sounds until the primary button's release.
    std::optional<Pitch> sounding{};
    // The gesture the next release commits.
    std::optional<piano_roll::Gesture> gesture{};
    // Whether the last transport notification found an event take recording on the subject's track.
    bool following_take = false;
    // Each drawn note's listeners, kept from one render to the next.
    std::shared_ptr<piano_roll::NoteHandlers> note_handlers;
    // Observes the four models; the subject, selection and windows start empty.
    static PianoRollPanel create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                 gui::Entity<transport::Transport> transport,
                                 gui::Entity<help::HelpMode> help, Cx& cx);

    // The panel's height: `height` when expanded, else the header's.
    float shown_height() const { return expanded ? height : piano_roll::kCollapsedHeight; }
    // The editor's one selected event clip with its track; none otherwise.
    std::optional<std::pair<TrackId, Clip>> subject_clip(const gui::App& app) const;
    // max(project length, the end of the clip's editable span).
    std::uint64_t window_end(const Clip& clip, const gui::App& app) const;
    // The window shown for the clip: the user's, for this clip, else the editable span.
    editor::Viewport view_window(const Clip& clip, const gui::App& app) const;
    // The window the body draws: the view window, following an event take recording past it.
    editor::Viewport shown_window(TrackId track, const Clip& clip, const gui::App& app) const;
    void set_window(const Clip& clip, const editor::Viewport& viewport, Cx& cx);
    void zoom(float factor, float anchor, Cx& cx);
    // Back to the default window.
    void zoom_to_fit(Cx& cx);
    void on_scroll(const gui::ScrollWheelEvent& event, Cx& cx);
    // The key rows of the scale mode for the clip's notes.
    PitchLadder ladder(const Clip& clip) const;
    // The clip tick under window x, snapped when `snapped`; none without a subject.
    std::optional<std::int64_t> tick_at(float x, bool snapped, const gui::App& app) const;
    // The key under window y; none without a subject.
    std::optional<std::uint8_t> key_at(float y, const gui::App& app) const;
    void prune(Cx& cx);
    std::vector<NoteId> group_for(ClipId clip, NoteId note, Cx& cx);

    // The clip's selection becomes exactly `notes` (a selection of another clip is dropped);
    // notifies when that changed it.
    void update_selection(ClipId clip, std::span<const NoteId> notes, Cx& cx);
    // Applies `change` to the clip's selection (another clip's is dropped first); `change`
    // says whether it changed the set.
    template <class F>
    requires std::invocable<F&, NoteSelection&>
    void update_selection(ClipId clip, F change, Cx& cx) {
        NoteSelection set;
        if (selection && selection->first == clip) set = std::move(selection->second);
        const bool changed = change(set);
        selection.emplace(clip, std::move(set));
        if (changed) cx.notify();
    }

    // ---- note commands; each does nothing without an event clip as subject.
    // The selection's ids, ascending, when it belongs to `clip`; else none.
    std::vector<NoteId> selected_in(ClipId clip) const;
    // Clears the clip's selection and dispatches RemoveNotes; an empty list does nothing.
    void remove_notes(std::span<const NoteId> ids, gui::Window& win, Cx& cx);
    // Copies the selection one window length later, selects the copies and dispatches AddNotes.
    void duplicate_selection(gui::Window& win, Cx& cx);
    // Dispatches SetClipLoop with the sequence's looping flipped.
    void toggle_loop(gui::Window& win, Cx& cx);
    // Dispatches LocatePlayhead at the snapped time under window x on the ruler.
    void locate_from_ruler(gui::Window& win, Cx& cx, float x);
    // The clip's selection becomes exactly {note}.
    void select_drawn_note(ClipId clip, NoteId note, Cx& cx);
    // The selection becomes every note of the subject clip.
    void select_all_notes(Cx& cx);
    // A click on a note: it alone becomes selected, or with `additive` it toggles.
    void click_note(ClipId clip, NoteId note, bool additive, Cx& cx);
    // A click on the empty grid at window (x, y): dispatches DrawNote.
    void add_note_at(float x, float y, gui::Window& win, Cx& cx);
    // Puts the subject clip's selected notes on the clipboard; with `cut`, then dispatches
    // CommitCut. A refused copy or cut writes nothing.
    void copy_notes(bool cut, gui::Window& win, Cx& cx);
    // The tick of the clip's sequence a paste lands at: the pressed tick when it belongs to the
    // clip, else the playhead's; negative before the sequence's origin.
    std::int64_t paste_tick(const Clip& clip, const gui::App& app) const;
    // Plans a paste of the clipboard's notes into the subject clip at `paste_tick` and
    // dispatches CommitPaste; anything else on the clipboard does nothing.
    void paste_notes(gui::Window& win, Cx& cx);

    // ---- gestures; each replaces `gesture` and notifies, or leaves it as it was.
    void on_grid_drag(const gui::DragMoveEvent& event, Cx& cx);
    void on_note_drag(const gui::DragMoveEvent& event, Cx& cx);
    void on_window_drag(const gui::DragMoveEvent& event, Cx& cx);
    void on_edge_drag(const gui::DragMoveEvent& event, Cx& cx);
    void on_velocity_drag(const gui::DragMoveEvent& event, Cx& cx);
    // A secondary press on a note starts erasing; each move with it held erases along the path.
    void begin_erasing(ClipId clip, NoteId note, gui::Point at, Cx& cx);
    void on_erase_move(const gui::MouseMoveEvent& event, Cx& cx);
    // A primary press on the body: where the drag measures from, the pressed tick and focus.
    void on_body_press(gui::Point at, gui::Window& win, Cx& cx);
    // A primary press on a note sounds it through the live keyboard.
    void sound_note(Pitch pitch, gui::Window& win);
    // Releases the pitch the last press sounded, once.
    void release_sounding(gui::Window& win);
    // Takes the gesture out and dispatches its one action.
    void commit_gesture(gui::Window& win, Cx& cx);
    void commit_marquee(const piano_roll::Gesture::Marquee& band, Cx& cx);

    // Stores the old clip's scroll offset and sets up the new one's: restored, or centred.
    void follow_subject(std::optional<ClipId> subject, const std::vector<Note>* notes, gui::Window& window);
    gui::AnyElement render(gui::Window& win, Cx& cx);

private:
    // view_window and set_window for the window end `end` (window_end) worked out already.
    editor::Viewport view_window_within(const Clip& clip, const gui::App& app, std::uint64_t end) const;
    void set_window_within(const Clip& clip, const editor::Viewport& viewport, std::uint64_t end, Cx& cx);
    gui::AnyElement render_body(TrackId track, const Clip& clip, const ClockBasis& basis, const Theme& theme,
                                gui::Window& win, Cx& cx);
};

}  // namespace velmora::ui
