// Data actions on tracks: selection, shape, arm, mute and solo, mixing, inputs, outputs,
// sends and the project output. Handled by the window root.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/shell/actions/payload.hpp"
#include "model/ids.hpp"
#include "model/routing/audio_input.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/routing/session_audio.hpp"

// The family's table: every type, in the order they are declared.
#define VELMORA_TRACK_ACTIONS(X)    \
    X(SelectTrack)                  \
    X(ClickTrack)                   \
    X(ContextSelectTrack)           \
    X(BeginRenameTrack)             \
    X(RenameTrack)                  \
    X(DuplicateTrack)               \
    X(RemoveTrack)                  \
    X(RemoveTracks)                 \
    X(GroupTracks)                  \
    X(UngroupTracks)                \
    X(ToggleFolderCollapse)         \
    X(AddTrackFrom)                 \
    X(CycleTrackHeight)             \
    X(CycleTrackMonitorMode)        \
    X(CycleTrackChannelLayout)      \
    X(CycleTrackAutomation)         \
    X(ToggleTrackArm)               \
    X(ToggleTrackMute)              \
    X(ToggleTrackSolo)              \
    X(ToggleTracksArm)              \
    X(ToggleTracksMute)             \
    X(ToggleTracksSolo)             \
    X(SetTrackVolume)               \
    X(SetTrackPan)                  \
    X(NudgeTrackVolume)             \
    X(SetMasterVolume)              \
    X(ReleaseMasterVolume)          \
    X(NudgeMasterVolume)            \
    X(SetTrackSpatialPosition)      \
    X(ToggleChannelStrip)           \
    X(SetTrackInput)                \
    X(SetTrackOutput)               \
    X(AddTrackSend)                 \
    X(RemoveTrackSend)              \
    X(ToggleTrackSend)              \
    X(ToggleTrackSendTap)           \
    X(NudgeTrackSendLevel)          \
    X(RouteTrackToProjectOutput)    \
    X(ClearTrackProjectOutputRoute) \
    X(ToggleProjectOutputMatrixCell)

namespace velmora::actions {

// clang-format off

// ---- tracks, their selection and their shape
VELMORA_DATA_ACTION(SelectTrack,
    VELMORA_DOC("Select this track alone.")
    TrackId track = 0;);
VELMORA_DATA_ACTION(ClickTrack,
    VELMORA_DOC("A press on a track header, carrying what the held keys mean there.")
    TrackId track = 0;
    bool additive = false;  // the platform modifier: toggle the lane in or out
    bool extend = false;    // shift: select from the anchor to this lane
);
VELMORA_DATA_ACTION(ContextSelectTrack,
    VELMORA_DOC("A right press's select-first: inside the selection it stays, outside it the lane is selected.")
    TrackId track = 0;);
VELMORA_DATA_ACTION(BeginRenameTrack,
    VELMORA_DOC("Open the rename question for a named track — the gesture, not the commit.")
    TrackId track = 0;);
VELMORA_DATA_ACTION(RenameTrack,
    VELMORA_DOC("Set a track's name as typed.")
    TrackId track = 0;
    SharedText name;  // as typed
);
VELMORA_DATA_ACTION(DuplicateTrack, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(RemoveTrack, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(RemoveTracks,
    VELMORA_DOC("The group menu's destructive row: every named lane removed in one undo group.")
    std::vector<TrackId> tracks;);
VELMORA_DATA_ACTION(GroupTracks,
    VELMORA_DOC("Gather the selected lanes into a folder.")
    std::vector<TrackId> tracks;);
VELMORA_DATA_ACTION(UngroupTracks, VELMORA_NO_DOC TrackId track = 0; /* the folder */);
VELMORA_DATA_ACTION(ToggleFolderCollapse,
    VELMORA_DOC("Open or shut a folder: editor state only, never an undo entry.")
    TrackId track = 0;  // the folder
);
// `index` is the row of the add-track menu (Audio, Instrument, Aux; any later row adds Audio),
// not the template itself.
VELMORA_DATA_ACTION(AddTrackFrom, VELMORA_NO_DOC std::uint64_t index = 0;);
VELMORA_DATA_ACTION(CycleTrackHeight, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(CycleTrackMonitorMode, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(CycleTrackChannelLayout, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(CycleTrackAutomation, VELMORA_NO_DOC TrackId track = 0;);

// ---- arm, mute and solo
VELMORA_DATA_ACTION(ToggleTrackArm, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(ToggleTrackMute, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(ToggleTrackSolo, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(ToggleTracksArm,
    VELMORA_DOC("Toggle record-arm on the whole set as one undo entry.")
    std::vector<TrackId> tracks;);
VELMORA_DATA_ACTION(ToggleTracksMute,
    VELMORA_DOC("Toggle mute on the whole set as one undo entry.")
    std::vector<TrackId> tracks;);
VELMORA_DATA_ACTION(ToggleTracksSolo,
    VELMORA_DOC("Toggle solo on the whole set as one undo entry.")
    std::vector<TrackId> tracks;);

// ---- mixing: volumes and steps in decibels
VELMORA_DATA_ACTION(SetTrackVolume, VELMORA_NO_DOC TrackId track = 0; float volume = 0;);
VELMORA_DATA_ACTION(SetTrackPan, VELMORA_NO_DOC TrackId track = 0; float pan = 0;);
VELMORA_DATA_ACTION(NudgeTrackVolume, VELMORA_NO_DOC TrackId track = 0; float step = 0;);
// held: a move of the master fader under the hand; the moves of one hold are one edit.
VELMORA_DATA_ACTION(SetMasterVolume, VELMORA_NO_DOC float volume = 0; bool held = false;);
// The hand came off the master fader.
VELMORA_DATA_ACTION(ReleaseMasterVolume, VELMORA_NO_DOC);
VELMORA_DATA_ACTION(NudgeMasterVolume, VELMORA_NO_DOC float step = 0;);
VELMORA_DATA_ACTION(SetTrackSpatialPosition,
    VELMORA_DOC("Place one channel of a track in the panner.")
    TrackId track = 0;
    routing::ChannelRole channel;
    routing::SpatialPosition position;);
VELMORA_DATA_ACTION(ToggleChannelStrip,
    VELMORA_DOC("Open or shut a mixer strip's detail: layout only.")
    TrackId track = 0;);

// ---- inputs, outputs, sends and the project output
VELMORA_DATA_ACTION(SetTrackInput,
    VELMORA_DOC("Point one lane at a capture endpoint, or with none hand it back to the default input.")
    TrackId track = 0;
    std::optional<routing::InputEndpoint> endpoint;);
VELMORA_DATA_ACTION(SetTrackOutput,
    VELMORA_NO_DOC
    TrackId track = 0;
    std::optional<TrackId> output;  // an aux track; none routes out to the master
);
VELMORA_DATA_ACTION(AddTrackSend, VELMORA_NO_DOC TrackId track = 0; TrackId to = 0; /* the receiving aux */);
// A send is named by its row in the track's send list.
VELMORA_DATA_ACTION(RemoveTrackSend, VELMORA_NO_DOC TrackId track = 0; std::uint64_t send = 0;);
VELMORA_DATA_ACTION(ToggleTrackSend, VELMORA_NO_DOC TrackId track = 0; std::uint64_t send = 0;);
VELMORA_DATA_ACTION(ToggleTrackSendTap, VELMORA_NO_DOC TrackId track = 0; std::uint64_t send = 0;);
VELMORA_DATA_ACTION(NudgeTrackSendLevel,
    VELMORA_NO_DOC
    TrackId track = 0;
    std::uint64_t send = 0;
    float step = 0;);
VELMORA_DATA_ACTION(RouteTrackToProjectOutput, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(ClearTrackProjectOutputRoute, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(ToggleProjectOutputMatrixCell,
    VELMORA_DOC("Flip one cell of a track's gain matrix into the project output.")
    TrackId track = 0;
    std::uint16_t source = 0;  // channel of the track
    std::uint16_t output = 0;  // channel of the project output
);

// clang-format on

}  // namespace velmora::actions

// The members of every type's base are compiled once, with the family's registration
// (track_actions.cpp).
namespace velmora {
#define VELMORA_EXTERN_DATA_ACTION(Type) extern template class gui::DataAction<actions::Type>;
VELMORA_TRACK_ACTIONS(VELMORA_EXTERN_DATA_ACTION)
#undef VELMORA_EXTERN_DATA_ACTION
}  // namespace velmora
