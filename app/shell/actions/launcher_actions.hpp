// Data actions of the clip launcher, delivery artifacts, import and arrivals, the home view,
// the editing view's snap, clock and zoom, locating, the on-screen keyboard and the agent
// window. A scene is named by its index in the session's scene list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/actions/payload.hpp"
#include "model/delivery/delivery_fix.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/ids.hpp"
#include "model/keys/key.hpp"
#include "model/live/live_input.hpp"
#include "model/time/clock.hpp"
#include "model/time/samples.hpp"
#include "model/time/snap.hpp"

// The family's table: every type, in the order they are declared.
#define VELMORA_LAUNCHER_ACTIONS(X) \
    X(LaunchSlot)                   \
    X(LaunchScene)                  \
    X(CancelQueuedLaunch)           \
    X(NewClipInSlot)                \
    X(ClearSlot)                    \
    X(SlotToArrangement)            \
    X(ToggleTrackSource)            \
    X(LocateToScene)                \
    X(MoveSceneToPlayhead)          \
    X(BeginRenameScene)             \
    X(RenameScene)                  \
    X(SetSceneKey)                  \
    X(RemoveScene)                  \
    X(ExportSceneScore)             \
    X(SelectArtifact)               \
    X(StepArtifact)                 \
    X(RenameArtifact)               \
    X(DuplicateArtifact)            \
    X(RemoveArtifact)               \
    X(MoveArtifact)                 \
    X(MeasureArtifact)              \
    X(ExportSelectedArtifact)       \
    X(ApplyDeliveryFix)             \
    X(LocatePlayhead)               \
    X(TakeArrival)                  \
    X(CycleImportDestination)       \
    X(ImportSamplerSource)          \
    X(OpenRecent)                   \
    X(OpenSample)                   \
    X(SetSnapGrid)                  \
    X(SetSnapMode)                  \
    X(ToggleSnapMagnet)             \
    X(SetTimeFormat)                \
    X(ZoomTimeline)                 \
    X(ScrollTimeline)               \
    X(LocateTimecode)               \
    X(SetKeyboardNote)              \
    X(AskAgent)                     \
    X(OpenConversation)

namespace velmora::actions {

// clang-format off

// ---- clip launcher: a slot is a `track` (its column) and a `scene` (its row)
VELMORA_DATA_ACTION(LaunchSlot,
    VELMORA_DOC("Launch a slot's clip at the next launch line.")
    TrackId track = 0; std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(LaunchScene,
    VELMORA_DOC("Launch every slot of a scene at the next launch line.")
    std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(CancelQueuedLaunch,
    VELMORA_DOC("Take back a launch that is still waiting for the grid.")
    TrackId track = 0;);
VELMORA_DATA_ACTION(NewClipInSlot,
    VELMORA_DOC("Make a clip in an empty launcher slot.")
    TrackId track = 0; std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(ClearSlot, VELMORA_NO_DOC TrackId track = 0; std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(SlotToArrangement,
    VELMORA_DOC("Send a slot's clip back to the arrangement, landing at the playhead.")
    TrackId track = 0; std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(ToggleTrackSource, VELMORA_NO_DOC TrackId track = 0;);
VELMORA_DATA_ACTION(LocateToScene, VELMORA_NO_DOC std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(MoveSceneToPlayhead, VELMORA_NO_DOC std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(BeginRenameScene,
    VELMORA_DOC("Begin renaming a named scene — what the scene menu dispatches.")
    std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(RenameScene,
    VELMORA_DOC("Rename a scene, and the arrangement section of the same name, as typed.")
    std::uint64_t scene = 0;
    SharedText name;  // as typed
);
VELMORA_DATA_ACTION(SetSceneKey,
    VELMORA_DOC("Put one scene in a key, or with none hand it back to the project's key.")
    std::uint64_t scene = 0;
    std::optional<Key> key;);
VELMORA_DATA_ACTION(RemoveScene, VELMORA_NO_DOC std::uint64_t scene = 0;);
VELMORA_DATA_ACTION(ExportSceneScore, VELMORA_NO_DOC std::uint64_t scene = 0;);

// ---- delivery artifacts
VELMORA_DATA_ACTION(SelectArtifact, VELMORA_NO_DOC ArtifactId artifact = 0;);
VELMORA_DATA_ACTION(StepArtifact,
    VELMORA_DOC("One key on the artifact sheet, advanced.")
    ArtifactId artifact = 0;
    delivery::SheetKey well = delivery::SheetKey::Enabled;);
VELMORA_DATA_ACTION(RenameArtifact,
    VELMORA_DOC("What a delivery is called.")
    ArtifactId artifact = 0;
    SharedText name;);
VELMORA_DATA_ACTION(DuplicateArtifact, VELMORA_NO_DOC ArtifactId artifact = 0;);
VELMORA_DATA_ACTION(RemoveArtifact, VELMORA_NO_DOC ArtifactId artifact = 0;);
VELMORA_DATA_ACTION(MoveArtifact,
    VELMORA_DOC("Reorder the set — what the left column's drag commits.")
    ArtifactId artifact = 0;
    std::uint64_t to = 0;  // position in the set
);
VELMORA_DATA_ACTION(MeasureArtifact,
    VELMORA_DOC("Render one artifact with no write, to fill in its loudness line.")
    ArtifactId artifact = 0;);
VELMORA_DATA_ACTION(ExportSelectedArtifact,
    VELMORA_DOC("Export one row of the set.")
    ArtifactId artifact = 0;);
// Two fixes are equal when their kinds are and, for every kind but the first (which carries
// nothing), their values too.
VELMORA_DATA_ACTION_OWN_EQUALITY(ApplyDeliveryFix,
    VELMORA_DOC("Do what a pre-flight finding offers.")
    delivery::DeliveryFix fix;);
VELMORA_DATA_ACTION(LocatePlayhead,
    VELMORA_DOC("Locate the transport at an absolute timeline position.")
    Samples at;);

// ---- import, arrivals and the home view
VELMORA_DATA_ACTION(TakeArrival,
    VELMORA_DOC("Answer the ambiguous-file sheet.")
    std::uint64_t choice = 0;  // index into the split choices the session offers
    Samples at;                // the drop's settled position
);
VELMORA_DATA_ACTION(CycleImportDestination,
    VELMORA_DOC("Step one import row's destination.")
    std::uint64_t source = 0;  // the import row
);
VELMORA_DATA_ACTION(ImportSamplerSource,
    VELMORA_DOC("Open the normal media-import flow and assign its first accepted audio asset to a sampler.")
    DeviceId device = 0;);
// The row of the list the program handed the launch board, not its path.
VELMORA_DATA_ACTION(OpenRecent, VELMORA_NO_DOC std::uint64_t row = 0;);
// The name of a sample project the program itself provides; the text lives for the whole run.
VELMORA_DATA_ACTION(OpenSample, VELMORA_NO_DOC std::string_view sample;);

// ---- the editing view's settings and locating
VELMORA_DATA_ACTION(SetSnapGrid,
    VELMORA_DOC("Work to a named rung.")
    Grid grid;);
VELMORA_DATA_ACTION(SetSnapMode,
    VELMORA_DOC("Whether the rung names where a move lands or how far it travelled.")
    SnapMode mode = SnapMode::Landing;);
VELMORA_DATA_ACTION(ToggleSnapMagnet,
    VELMORA_DOC("Arm or disarm one family of landmark.")
    MagnetFamily magnet = MagnetFamily::ClipEdges;);
VELMORA_DATA_ACTION(SetTimeFormat,
    VELMORA_DOC("Show a named counter reading.")
    Clock clock;);
VELMORA_DATA_ACTION(ZoomTimeline,
    VELMORA_DOC("Scale the timeline about a fixed point of the visible width.")
    float factor = 1;  // above 1 zooms in
    float anchor = 0;  // the fixed point across the visible width, 0 left to 1 right
);
VELMORA_DATA_ACTION(ScrollTimeline,
    VELMORA_DOC("Shift the timeline window by a signed distance in whole samples.")
    std::int64_t delta = 0;);
VELMORA_DATA_ACTION(LocateTimecode,
    VELMORA_DOC("Commit the text in the transport's timecode counter.")
    std::string text;  // as typed
);
// Compared by the key (its slot or its piano key) and the direction.
VELMORA_DATA_ACTION_OWN_EQUALITY(SetKeyboardNote,
    VELMORA_DOC("Change one keyboard-window note.")
    live::KeyboardNote key;
    bool pressed = false;  // a press, or a release
);

// ---- the agent window, which this system does not show: nothing builds or handles these
VELMORA_DATA_ACTION(AskAgent,
    VELMORA_DOC("Put the composer's buffer to the agent.")
    std::string text;);
VELMORA_DATA_ACTION(OpenConversation,
    VELMORA_DOC("Read conversation thread in the agent window.")
    std::uint64_t thread = 0;);

// clang-format on

}  // namespace velmora::actions

// The members of every type's base are compiled once, with the family's registration
// (launcher_actions.cpp).
namespace velmora {
#define VELMORA_EXTERN_DATA_ACTION(Type) extern template class gui::DataAction<actions::Type>;
VELMORA_LAUNCHER_ACTIONS(VELMORA_EXTERN_DATA_ACTION)
#undef VELMORA_EXTERN_DATA_ACTION
}  // namespace velmora
