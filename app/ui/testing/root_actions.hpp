// The window root's route table against the action vocabulary: the types the root takes and
// those it never takes.
#pragma once

#include <array>
#include <string_view>

namespace velmora::ui::testing {

// The 216 types the window root handles, by type name.
inline constexpr std::array<std::string_view, 216> kRootActions = {
    "TogglePlayback", "ToggleLoopPlayback", "StartPlayback", "StopPlayback", "ToggleRecord", "ReturnToStart",
    "LocatePlayhead", "LocateTimecode", "CancelTimecodeEdit", "LocatePreviousClipEdge", "LocateNextClipEdge",
    "LocateToScene", "MoveSceneToPlayhead", "CycleLaunchQuantum", "Undo", "Redo", "AddTrack", "AddTrackFrom",
    "SelectTrack", "ClickTrack", "ContextSelectTrack", "DuplicateTrack", "RemoveTrack", "RemoveTracks",
    "GroupTracks", "UngroupTracks", "ToggleFolderCollapse", "CycleTrackHeight", "ToggleTrackArm",
    "ToggleTrackSolo", "ToggleTrackMute", "ToggleTracksArm", "ToggleTracksSolo", "ToggleTracksMute",
    "CycleTrackMonitorMode", "SetTrackInput", "SetTrackOutput", "ToggleTrackSource", "SwapInstrument",
    "BeginRenameTrack", "RenameTrack", "SetTrackVolume", "SetTrackPan", "NudgeTrackVolume",
    "NudgeMasterVolume", "SetMasterVolume", "AddTrackSend", "RemoveTrackSend", "ToggleTrackSend",
    "ToggleTrackSendTap", "NudgeTrackSendLevel", "CycleTrackChannelLayout", "RouteTrackToProjectOutput",
    "ClearTrackProjectOutputRoute", "SetTrackSpatialPosition", "CycleProjectOutputLayout",
    "ToggleProjectOutputMatrixCell", "ToggleChannelStrip", "ToggleRoutingMatrix", "SelectClip", "ClickClip",
    "SelectAllClips", "MarqueeClips", "ClearSelection", "SelectTimeRange", "SelectRange", "MoveRange",
    "SplitRange", "ClearTimeRange", "NewClipOnLane", "SplitClip", "SplitAtPlayhead", "TrimClip", "RemoveClip",
    "RemoveClips", "DeleteSelectedClips", "CommitPaste", "CommitCut", "CommitDrop", "SetClipWindow",
    "SetClipLoop", "CycleClipLength", "ToggleBladeTool", "ToggleRangeTool", "AddMarkerAtPlayhead", "AddNotes",
    "DrawNote", "RemoveNotes", "SetNotes", "ToggleSnap", "CycleSnapGrid", "SetSnapGrid", "CycleSnapMode",
    "SetSnapMode", "ToggleSnapMagnet", "CycleTimeFormat", "SetTimeFormat", "ZoomTimeline", "ScrollTimeline",
    "ZoomIn", "ZoomOut", "ZoomToFit", "ToggleAutomationLane", "ToggleAutomationLanes", "ResizeAutomationLane",
    "ToggleAutomationMode", "CycleTrackAutomation", "PointLaneAt", "SetSegmentShape", "ClearCurve",
    "ThinCurve", "SetCurve", "PreviewWaveformCurve", "JumpToCurve", "BindParam", "BindClipParam", "MoveParam",
    "ReleaseParam", "MoveControlParam", "CommitControlParam", "InsertDevice", "RemoveDevice",
    "ToggleDeviceBypass", "SetDeviceParam", "ImportSamplerSource", "AddScene", "RemoveScene",
    "BeginRenameScene", "RenameScene", "SetSceneKey", "LaunchScene", "LaunchSlot", "CancelQueuedLaunch",
    "SlotToArrangement", "NewClipInSlot", "ClearSlot", "ReturnToArrangement", "ToggleControlSurface",
    "ToggleControlLearn", "ConfirmLearn", "CycleLearnEncoding", "RelearnControl", "ApplyControlBinding",
    "ToggleMappings", "ShowKeyboardWindow", "SetKeyboardNote", "ShowEditView", "ShowMixView",
    "ShowSessionView", "ToggleChain", "ShowChain", "TogglePianoRoll", "ToggleAutomationManager",
    "ToggleLedger", "ToggleLibrary", "ShowDeliverView", "ShowAgentView", "OpenMcpPanel", "ToggleMcpServer",
    "ShowStartupReport", "ShareSession", "Dismiss", "ToggleTheme", "IncreaseTypeScale", "DecreaseTypeScale",
    "ResetTypeScale", "ToggleHelpMode", "ShowHelp", "FocusFirst", "FocusNext", "FocusPrevious", "FocusUp",
    "FocusDown", "FocusLeft", "FocusRight", "ActivateFocused", "OpenContextMenu", "SaveProject", "OpenProject",
    "NewProject", "ChooseProjectLocation", "CreateProject", "CloseProject", "OpenProjectSettings",
    "ApplyProjectSettings", "CycleProjectSampleRate", "CycleProjectBitDepth", "CycleProjectFrameRate",
    "ImportMedia", "ImportEvents", "AdvanceImport", "ToggleImportTempo", "ToggleImportKey",
    "CycleImportDestination", "TakeArrival", "AddArtifact", "SelectArtifact", "StepArtifact", "RemoveArtifact",
    "DuplicateArtifact", "MoveArtifact", "RenameArtifact", "ApplyDeliveryFix", "ExportSet",
    "ExportSelectedArtifact", "MeasureArtifact", "CancelExport", "ExportTimeSelection", "StemFromSelection",
    "DeliverMixdown", "DeliverStems", "ChooseDeliveryFolder", "ExportClipScore", "ExportSceneScore",
    "DumpEngineGraph", "DumpTimelineDocument",
};

// The 25 types the window root never handles.
inline constexpr std::array<std::string_view, 25> kNotRootActions = {
    "Copy", "Cut", "Paste", "PasteAtPointer", "DeleteSelectedNotes", "DuplicateSelectedNotes",
    "SelectAllNotes", "ToggleClipLoop", "ToggleScaleMode", "DuplicateSelectedTrack", "ToggleSelectedArm",
    "ToggleSelectedMute", "ToggleSelectedSolo", "ToggleSelectedSource", "RenameSelectedScene",
    "KeyboardOctaveDown", "KeyboardOctaveUp", "OpenHome", "Quit", "ReloadKeymap", "OpenRecent", "OpenSample",
    "NewConversation", "OpenConversation", "AskAgent",
};

}  // namespace velmora::ui::testing
