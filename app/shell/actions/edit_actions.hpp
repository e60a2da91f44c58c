// Data actions of the arrangement, the piano roll's notes, automation lanes and curves,
// parameters, the device chain and control-surface mappings. Handled by the window root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions/payload.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/control/project_binding.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/events/note.hpp"
#include "model/events/shape.hpp"
#include "model/ids.hpp"
#include "model/playback/library_item.hpp"
#include "model/session/clipboard_plans.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/clip.hpp"
#include "model/tracks/selection.hpp"

// The family's table: every type, in the order they are declared. The types that carry
// nothing (VELMORA_EMPTY_DATA_ACTION) are given to `E`, the others to `X`.
#define VELMORA_EDIT_ACTIONS(X) VELMORA_EDIT_ACTIONS_SPLIT(X, X)
#define VELMORA_EDIT_ACTIONS_SPLIT(X, E) \
    X(SelectClip)                        \
    X(ClickClip)                         \
    X(RemoveClip)                        \
    X(RemoveClips)                       \
    X(SplitClip)                         \
    X(TrimClip)                          \
    X(NewClipOnLane)                     \
    X(MarqueeClips)                      \
    X(SelectRange)                       \
    X(MoveRange)                         \
    X(SelectTimeRange)                   \
    E(ClearTimeRange)                    \
    E(AddMarkerAtPlayhead)               \
    X(CommitCut)                         \
    X(CommitPaste)                       \
    E(CommitDrop)                        \
    X(AddNotes)                          \
    X(SetNotes)                          \
    X(RemoveNotes)                       \
    X(DrawNote)                          \
    X(SetClipWindow)                     \
    X(SetClipLoop)                       \
    X(CycleClipLength)                   \
    X(ExportClipScore)                   \
    X(ToggleAutomationLane)              \
    X(PointLaneAt)                       \
    X(ResizeAutomationLane)              \
    X(JumpToCurve)                       \
    X(ClearCurve)                        \
    X(ThinCurve)                         \
    X(SetSegmentShape)                   \
    X(SetCurve)                          \
    X(PreviewWaveformCurve)              \
    X(BindParam)                         \
    X(BindClipParam)                     \
    X(MoveParam)                         \
    X(ReleaseParam)                      \
    X(MoveControlParam)                  \
    X(CommitControlParam)                \
    X(SetDeviceParam)                    \
    X(InsertDevice)                      \
    X(RemoveDevice)                      \
    X(ToggleDeviceBypass)                \
    X(SwapInstrument)                    \
    X(ApplyControlBinding)               \
    X(RelearnControl)                    \
    X(ToggleControlSurface)

namespace velmora::actions {

// clang-format off

// ---- arrangement: clips, regions and the time range. A clip is named by `track` and `clip`.
VELMORA_DATA_ACTION(SelectClip,
    VELMORA_DOC("Select this clip alone.")
    TrackId track = 0; ClipId clip = 0;);
VELMORA_DATA_ACTION(ClickClip,
    VELMORA_DOC("A press on a clip in the arrangement, carrying what the model needs to decide what the press was.")
    TrackId track = 0; ClipId clip = 0;
    Samples time;
    bool modifier = false;);
VELMORA_DATA_ACTION(RemoveClip, VELMORA_NO_DOC TrackId track = 0; ClipId clip = 0;);
VELMORA_DATA_ACTION(RemoveClips,
    VELMORA_DOC("Remove a group of clips as one press of undo.")
    SharedList<ClipRef> clips;);
VELMORA_DATA_ACTION(SplitClip, VELMORA_NO_DOC TrackId track = 0; ClipId clip = 0; Samples at;);
VELMORA_DATA_ACTION(TrimClip,
    VELMORA_DOC("Move one edge of a clip to where the drag ended.")
    TrackId track = 0; ClipId clip = 0;
    TrimSide edge = TrimSide::Start;
    Samples to;  // where the edge lands
);
VELMORA_DATA_ACTION(NewClipOnLane, VELMORA_NO_DOC TrackId track = 0; Samples at;);
VELMORA_DATA_ACTION(MarqueeClips,
    VELMORA_DOC("A rubber band released over the lanes.")
    std::vector<TrackId> tracks;  // the lanes the band crossed
    Samples start;
    Samples end;
    bool additive = false;);
VELMORA_DATA_ACTION(SelectRange,
    VELMORA_DOC("Draw the edit range over the lanes crossed, combined with any range drawn by the mode.")
    SharedList<TrackId> tracks;
    Samples start;  // start and end in either order
    Samples end;
    RangeEdit mode = RangeEdit::Replace;);
VELMORA_DATA_ACTION(MoveRange,
    VELMORA_DOC("Move the drawn region's slices, in whole samples along and whole rows down.")
    std::int64_t along = 0;
    std::int64_t down = 0;);
VELMORA_DATA_ACTION(SelectTimeRange, VELMORA_NO_DOC Samples start; Samples end;);
VELMORA_EMPTY_DATA_ACTION(ClearTimeRange,
    VELMORA_DOC("Clear the timeline interval without changing object or track selection."));
VELMORA_EMPTY_DATA_ACTION(AddMarkerAtPlayhead, VELMORA_NO_DOC);
// A plan is validated against the live session just before it is dispatched.
VELMORA_DATA_ACTION_OWN_EQUALITY(CommitCut,
    VELMORA_DOC("Apply the deletion half of a cut whose copy has been written.")
    Shared<CutPlan> plan;);
VELMORA_DATA_ACTION_OWN_EQUALITY(CommitPaste,
    VELMORA_DOC("Apply a paste and select what it made.")
    Shared<PastePlan> plan;);
VELMORA_EMPTY_DATA_ACTION(CommitDrop,
    VELMORA_DOC("Commit the drop that the drag system has resolved."));

// ---- clips and notes of the piano roll. `room` is in the clip's ticks: a non-zero amount
// re-anchors the clip's sequence by that much first.
VELMORA_DATA_ACTION(AddNotes,
    VELMORA_NO_DOC
    TrackId track = 0; ClipId clip = 0;
    SharedList<Note> notes;
    Ticks room;);
VELMORA_DATA_ACTION(SetNotes,
    VELMORA_NO_DOC
    TrackId track = 0; ClipId clip = 0;
    SharedList<Note> notes;  // the new state of the notes the gesture touched
    Ticks room;);
VELMORA_DATA_ACTION(RemoveNotes,
    VELMORA_NO_DOC
    TrackId track = 0; ClipId clip = 0;
    SharedList<NoteId> notes;);
VELMORA_DATA_ACTION(DrawNote,
    VELMORA_DOC("Add one drawn note and remember its length as the draw length.")
    TrackId track = 0; ClipId clip = 0;
    Note note;
    Ticks room;
    std::uint32_t ppq = 0;  // pulses per quarter note of the clip's sequence
);
VELMORA_DATA_ACTION(SetClipWindow,
    VELMORA_DOC("Move an event clip's played window.")
    TrackId track = 0; ClipId clip = 0;
    EventSegment window;);
VELMORA_DATA_ACTION(SetClipLoop,
    VELMORA_DOC("Whether an event clip repeats its window to fill its span.")
    TrackId track = 0; ClipId clip = 0;
    bool looping = false;);
VELMORA_DATA_ACTION(CycleClipLength,
    VELMORA_DOC("Step a clip's length to the next rung of LoopLength.")
    TrackId track = 0; ClipId clip = 0;);
VELMORA_DATA_ACTION(ExportClipScore,
    VELMORA_DOC("Write one clip down as a MusicXML score.")
    TrackId track = 0; ClipId clip = 0;);

// ---- automation lanes and curves
VELMORA_DATA_ACTION(ToggleAutomationLane, VELMORA_NO_DOC editor::BindingRef binding;);
VELMORA_DATA_ACTION(PointLaneAt,
    VELMORA_DOC("Point one track's lane at a different parameter.")
    TrackId track = 0;
    editor::BindingRef binding;             // the parameter chosen
    std::optional<editor::BindingRef> lane;  // the lane the chooser belongs to, when it belongs to one
);
VELMORA_DATA_ACTION(ResizeAutomationLane, VELMORA_NO_DOC editor::BindingRef binding; float height = 0;);
VELMORA_DATA_ACTION(JumpToCurve,
    VELMORA_DOC("Locate to where a curve starts and reveal its lane.")
    editor::BindingRef binding;);
VELMORA_DATA_ACTION(ClearCurve,
    VELMORA_DOC("Drop a lane's curve entirely.")
    editor::BindingRef binding;);
VELMORA_DATA_ACTION(ThinCurve,
    VELMORA_DOC("Drop the points the curve's own shape already implies.")
    editor::BindingRef binding;);
VELMORA_DATA_ACTION(SetSegmentShape,
    VELMORA_DOC("Change the shape of the segment leaving one point.")
    editor::BindingRef binding;
    automation::PointId point = 0;
    Shape shape;);
VELMORA_DATA_ACTION(SetCurve,
    VELMORA_DOC("Replace a lane's breakpoints whole — what every curve gesture commits.")
    editor::BindingRef binding;
    SharedList<automation::Breakpoint> points;);
VELMORA_DATA_ACTION(PreviewWaveformCurve,
    VELMORA_NO_DOC
    editor::BindingRef binding;
    SharedList<automation::Breakpoint> points;);

// ---- parameters; a control value spans 0 to 65535 across the control's range
VELMORA_DATA_ACTION(BindParam,
    VELMORA_DOC("Start driving a parameter from a curve, seeded at its current value.")
    automation::ParamRef param;);
VELMORA_DATA_ACTION(BindClipParam,
    VELMORA_NO_DOC
    automation::ParamRef param;
    TrackId track = 0; ClipId clip = 0;);
VELMORA_DATA_ACTION(MoveParam,
    VELMORA_DOC("One continuous move of an automatable parameter.")
    automation::ParamRef param;
    std::uint16_t value = 0;
    bool touch = false;);
VELMORA_DATA_ACTION(ReleaseParam,
    VELMORA_DOC("The hand came off a control.")
    automation::ParamRef param;);
VELMORA_DATA_ACTION(MoveControlParam,
    VELMORA_DOC("A continuous move of a device control.")
    automation::ParamRef param;
    std::uint16_t value = 0;);
VELMORA_DATA_ACTION(CommitControlParam,
    VELMORA_DOC("Finish a device-control gesture as one scalar edit or an automation pass.")
    automation::ParamRef param;
    std::uint16_t value = 0;);
VELMORA_DATA_ACTION(SetDeviceParam,
    VELMORA_DOC("Commit one hosted or product-native device parameter.")
    DeviceId device = 0;
    std::uint64_t param = 0;
    std::optional<double> value;  // none: reset to the default
);

// ---- devices
VELMORA_DATA_ACTION(InsertDevice,
    VELMORA_DOC("Insert catalog device spec into track's chain, aiming at slot wanted.")
    TrackId track = 0;
    std::uint64_t spec = 0;    // position in the device catalogue
    std::uint64_t wanted = 0;  // slot
);
VELMORA_DATA_ACTION(RemoveDevice, VELMORA_NO_DOC TrackId track = 0; DeviceId device = 0;);
VELMORA_DATA_ACTION(ToggleDeviceBypass, VELMORA_NO_DOC TrackId track = 0; DeviceId device = 0;);
VELMORA_DATA_ACTION(SwapInstrument,
    VELMORA_DOC("Put a different instrument where this track converts.")
    TrackId track = 0;
    LibraryItem row = LibraryItem::device(0);  // names its object by identity, so it survives a rescan
);

// ---- control surfaces and mappings
VELMORA_DATA_ACTION(ApplyControlBinding,
    VELMORA_DOC("Replace or clear one element's project binding.")
    std::string element;
    std::optional<control::ProjectControlBinding> binding;  // none clears it
);
VELMORA_DATA_ACTION(RelearnControl,
    VELMORA_DOC("Re-learn one binding from the panel.")
    control::SurfaceTarget target;);
VELMORA_DATA_ACTION(ToggleControlSurface,
    VELMORA_DOC("Enable or disable the generic control-surface profile for one named MIDI input.")
    std::string port;);

// clang-format on

}  // namespace velmora::actions

// The members of every type's base are compiled once, with the family's registration
// (edit_actions.cpp).
namespace velmora {
#define VELMORA_EXTERN_DATA_ACTION(Type) extern template class gui::DataAction<actions::Type>;
#define VELMORA_EXTERN_EMPTY_DATA_ACTION(Type) extern template class actions::EmptyDataAction<actions::Type>;
VELMORA_EDIT_ACTIONS_SPLIT(VELMORA_EXTERN_DATA_ACTION, VELMORA_EXTERN_EMPTY_DATA_ACTION)
#undef VELMORA_EXTERN_EMPTY_DATA_ACTION
#undef VELMORA_EXTERN_DATA_ACTION
}  // namespace velmora
