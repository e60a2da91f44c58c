// The piano roll's listeners: the actions it answers while it has focus, the grid's click and
// each note's click. Included only by the panel's own files.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "gui/core/element_id.hpp"

namespace velmora::ui::piano_roll {

// The time under window x over a time layer's frame, snapped with the Editor's setting when
// `snapped`.
Samples at_x(const PianoRollPanel& v, const Clip& clip, const Frame3& frame, float x, bool snapped,
             const gui::App& app);
// The clip tick of a timeline position: negative before the sequence's origin.
std::int64_t clip_tick(const Clip& clip, double at, const ClockBasis& basis);
// One beat in samples: a quarter note scaled by the meter's unit (an eighth in 6/8).
double beat_samples(const ClockBasis& basis);
// Dispatches DrawNote for `note` placed at clip tick `start`; a start before the origin
// becomes 0 and the distance the room.
void dispatch_draw(gui::Window& win, TrackId track, const Clip& clip, Note note, std::int64_t start);
// The grid's drag source and the moves of the grid's and the notes' drags.
void wire_grid_drag(gui::Div& grid, ClipId clip, gui::WeakEntity<PianoRollPanel> view);
// The pane's framing listeners: a primary press, pointer moves, the played window's drag, and a
// release of either button over the pane or outside it.
void wire_body(gui::Div& pane, PianoRollPanel::Cx& cx);
// A primary press on the ruler and every move of its drag locate the playhead.
void wire_ruler(gui::Div& ruler, gui::WeakEntity<PianoRollPanel> view);
// A stem inside the played window starts a velocity drag; the strip follows its moves.
void wire_velocity_stem(gui::Listeners& stem, ClipId clip, NoteId note);
void wire_velocity_strip(gui::Div& strip, gui::WeakEntity<PianoRollPanel> view);
// The clip's head (0) and tail (1) handles.
void wire_edge_handle(gui::Div& handle, ClipId clip, std::uint8_t edge);
// The played window's in (0) and out (1) handles.
void wire_window_handle(gui::Div& handle, ClipId clip, std::uint8_t which);
// A primary press on a note sounds its pitch (the body's release ends it); a secondary press
// starts erasing from it.
void wire_note_press(gui::Listeners& bar, ClipId clip, const Note& note,
                     gui::WeakEntity<PianoRollPanel> view);
// A note's body moves it, its end handle stretches it.
void wire_note_drag(gui::Listeners& bar, gui::Listeners& stretch, ClipId clip, NoteId note);

// The "PianoRoll" actions, on the element that tracks the panel's focus.
void wire_actions(gui::Div& root, gui::Window& window, PianoRollPanel::Cx& cx);
// A click on the grid that no note stopped draws a note there.
void wire_grid(gui::Div& grid, gui::WeakEntity<PianoRollPanel> view);
// A click on a note selects it (shift or command toggles it) and stops before the grid.
void wire_note(gui::Listeners& bar, ClipId clip, NoteId note, gui::WeakEntity<PianoRollPanel> view);

// The listeners of each note's bar, end handle and velocity stem, made once and kept across
// renders: a scroll or zoom draws thousands of notes whose handlers stay the same.
class NoteHandlers {
public:
    // Where a field of bars (the notes, the stems) recorded its regions in its last frame: the
    // field of the next render takes those records over for the bars it still draws, as a
    // scroll or zoom moves thousands of regions whose ids stay.
    struct FieldRegions {
        struct Bar {
            std::uint64_t order = 0;  // the bar's key in its field, rising
            std::uint64_t id = 0;
            // Where the bar's and its end handle's listeners were read from.
            const std::shared_ptr<gui::Listeners>* listeners = nullptr;
            const std::shared_ptr<gui::Listeners>* handle_listeners = nullptr;
            std::uint32_t at = 0;  // the bar's region, from the field's first one on
            bool handle = false;   // its end handle's region follows it
        };
        std::uint64_t serial = 0;           // the frame, 0 for none yet
        const gui::Frame* frame = nullptr;  // the frame object it was drawn by
        gui::GlobalElementId path;
        std::uint32_t first = 0;
        // The listeners' round (NoteHandlers::round) the records were made in.
        std::uint64_t round = 0;
        std::vector<Bar> bars;
        std::vector<Bar> spare;                   // the frame's list while it is built
        std::vector<gui::Frame::Region> regions;  // the frame's regions while they are recorded
    };
    std::shared_ptr<FieldRegions> note_regions = std::make_shared<FieldRegions>();
    std::shared_ptr<FieldRegions> stem_regions = std::make_shared<FieldRegions>();

    // Each shown note's start, length and room in samples as the last render worked them out,
    // by its place among the notes: a scroll or zoom converts the same ticks at the same tempo,
    // so a place whose ticks are those it converted answers from here. Made again whenever
    // the ticks per beat, tempo or sample rate differ from the ones converted at.
    struct KeptSamples {
        struct Place {
            std::uint64_t start_ticks = 0;
            std::uint64_t length_ticks = 0;
            std::uint64_t room_ticks = 0;
            std::uint64_t start = 0;
            std::uint64_t length = 0;
            std::uint64_t room = 0;
        };
        std::uint32_t ppq = 0;
        std::uint64_t tempo_bits = 0;
        std::uint32_t sample_rate = 0;
        std::vector<Place> places;
    };
    KeptSamples samples;

    struct Set {
        std::shared_ptr<gui::Listeners> bar;
        std::shared_ptr<gui::Listeners> stretch;
        std::shared_ptr<gui::Listeners> stem;
    };
    // The note's listeners in `clip`; made again when its clip or pitch changed. `position` is
    // the note's place among the notes of the render: a note found at the place it had in the
    // last render, with the clip and pitch it had there, is answered from that place.
    const Set& of(ClipId clip, const Note& note, const gui::WeakEntity<PianoRollPanel>& view,
                  std::size_t position);
    // Forgets every note's listeners once more than `most` are kept (notes removed long ago).
    void trim(std::size_t most);
    // Rises whenever a note's listeners are made again or forgotten: while it stays, the
    // listeners `of` gave a note are where they were and the same ones.
    std::uint64_t round() const { return round_; }

private:
    struct Entry {
        ClipId clip{};
        Pitch pitch{};
        Set set;
    };
    std::unordered_map<std::uint64_t, Entry> by_note_;
    // What each place answered last, in one run of memory (the map's entries lie apart), valid
    // while no entry was made again or forgotten since: `round` then equals `round_`.
    struct Placed {
        std::uint64_t note = 0;
        ClipId clip{};
        Pitch pitch{};
        std::uint64_t round = 0;
        const Set* set = nullptr;
    };
    std::vector<Placed> by_place_;
    std::uint64_t round_ = 1;
};

}  // namespace velmora::ui::piano_roll
