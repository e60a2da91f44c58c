// The workstation's unit actions: the commands that carry no data, the only ones a key
// binding can name. One table lists each type with its documentation, its keystrokes in the
// default keymap and whether the menu bar has an item for it.
//
// A row is X(Type, documentation, default keys, menu bar). The default keys are
// "keystroke@context" entries joined by "; ", the context being the default keymap block's
// own text; a keystroke without "@" comes from the block without a context.
#pragma once

#include <span>
#include <string_view>

#include "app/shell/actions/payload.hpp"

// clang-format off
#define VELMORA_UNIT_ACTIONS(X) \
    X(NewProject, VELMORA_DOC("Asks for a new project, \"a name and somewhere to put it\": opens the new-project sheet."), "cmd-n", true) \
    X(CreateProject, VELMORA_DOC("Makes the project the new-project sheet describes."), "", false) \
    X(ChooseProjectLocation, VELMORA_DOC("Puts up the platform's folder picker for the new project's location (the picker answers where; an action cannot carry it)."), "", false) \
    X(OpenProject, VELMORA_DOC("Asks for a project folder and opens it (the home window browses for one)."), "cmd-o", true) \
    X(SaveProject, VELMORA_DOC("Writes the open project."), "cmd-s", true) \
    X(CloseProject, VELMORA_DOC("Closes the project's window."), "", true) \
    X(OpenHome, VELMORA_DOC("Shows the launch board (the home window), also when every project window is closed."), "cmd-shift-h", true) \
    X(Quit, VELMORA_DOC("Quits the application."), "cmd-q", true) \
    X(ReloadKeymap, VELMORA_DOC("Clears all key bindings, binds the keymap again, reloads the control-surface map, and installs the menus again, in this order."), "cmd-shift-k", true) \
    X(OpenProjectSettings, VELMORA_DOC("Asks what the project is set to: opens the project-settings sheet (name, tempo, meter, rate, depth, frame rate, timecode start and length)."), "cmd-alt-p", true) \
    X(ApplyProjectSettings, VELMORA_DOC("Commits the project-settings sheet as one operation; the sheet's apply key and any field's enter dispatch it."), "", false) \
    X(CycleProjectSampleRate, VELMORA_DOC("Steps the sheet's sample-rate menu to its next value."), "", false) \
    X(CycleProjectBitDepth, VELMORA_DOC("The same for the sheet's bit-depth menu."), "", false) \
    X(CycleProjectFrameRate, VELMORA_DOC("The same for the sheet's frame-rate menu."), "", false) \
    X(CycleProjectOutputLayout, VELMORA_DOC("Steps the project's output channel layout to the next one, through the session."), "", false) \
    X(ShowStartupReport, VELMORA_DOC("Opens the start-up notice again (what the start-up checks found about this installation), closing any other sheet; the notice can be dismissed, and the fault it names outlives the dismissal."), "", true) \
    X(TogglePlayback, VELMORA_DOC("Starts or stops playback."), "space@!TextInput", true) \
    X(StartPlayback, VELMORA_DOC("Start playback without making a running transport toggle off."), "", false) \
    X(StopPlayback, VELMORA_DOC("Stop playback without making an already stopped transport start."), "", false) \
    X(ToggleRecord, VELMORA_DOC("Starts or stops capturing live MIDI on the armed instrument track."), "shift-space@!TextInput; shift-space@KeyboardWindow && !TextInput", true) \
    X(ToggleLoopPlayback, VELMORA_DOC("Switches loop playback on or off."), "cmd-alt-l", false) \
    X(ReturnToStart, VELMORA_DOC("Moves the playhead back to the start."), "home@!TextInput", true) \
    X(LocateNextClipEdge, VELMORA_DOC("Locates to the next arrangement clip boundary: the session finds the boundary, the transport relocates."), "cmd-alt-right", true) \
    X(LocatePreviousClipEdge, VELMORA_DOC("Locates to the previous arrangement clip boundary, in the same way."), "cmd-alt-left", true) \
    X(CycleLaunchQuantum, VELMORA_DOC("Steps the transport's launch quantum to its next value."), "cmd-shift-q", true) \
    X(ReturnToArrangement, VELMORA_DOC("Hands playback from the clip launcher back to the arrangement, at the next line of the launch quantum."), "cmd-shift-a", true) \
    X(CancelTimecodeEdit, VELMORA_DOC("Abandons the timecode being typed into the counter; the counter's timecode field dispatches it on escape."), "", false) \
    X(ShowEditView, VELMORA_DOC("Switches the main window to the Edit view."), "cmd-1", true) \
    X(ShowMixView, VELMORA_DOC("Switches to the Mix view."), "cmd-2", true) \
    X(ShowSessionView, VELMORA_DOC("Switches to the Session view (the clip launcher)."), "cmd-3", true) \
    X(ShowAgentView, VELMORA_DOC("Opens the agent's window, or brings it forward: a window beside the workspace, not a view switch."), "cmd-4", false) \
    X(ShowKeyboardWindow, VELMORA_DOC("Open the companion keyboard window."), "cmd-5", true) \
    X(ShowDeliverView, VELMORA_DOC("Opens or raises the delivery window: a companion window, neither a modal nor a view switch, so that its pre-flight stays on screen while the user fixes what it reported."), "cmd-6", false) \
    X(ShowChain, VELMORA_DOC("Shows the device chain, end to end, in the bottom slot."), "ctrl-1", true) \
    X(ToggleChain, VELMORA_DOC("Shows or hides the device chain in the bottom slot."), "cmd-d", true) \
    X(TogglePianoRoll, VELMORA_DOC("Collapse/expand the piano roll pane."), "cmd-e", true) \
    X(ToggleAutomationManager, VELMORA_DOC("Brings the automation manager up in the bottom slot, or takes it down."), "ctrl-4", true) \
    X(ToggleLedger, VELMORA_DOC("Switches to the Edit view and shows or hides the ledger panel."), "cmd-l", true) \
    X(ToggleLibrary, VELMORA_DOC("Switches to the Edit view and shows or hides the library panel."), "cmd-b", true) \
    X(ToggleRoutingMatrix, VELMORA_DOC("Switches to the Mix view and shows or hides the routing matrix."), "", true) \
    X(ToggleMappings, VELMORA_DOC("Shows or hides the mappings panel: this project's hardware bindings, listed and editable."), "cmd-shift-b", true) \
    X(OpenMcpPanel, VELMORA_DOC("Opens the agent tool server's panel, closing any other sheet: what a local agent may reach, and the switch that decides whether it may."), "cmd-shift-m", true) \
    X(ToggleMcpServer, VELMORA_DOC("Start or stop listening."), "cmd-alt-m", true) \
    X(ShareSession, VELMORA_DOC("Opens the share sheet, closing any other sheet."), "", true) \
    X(ToggleTheme, VELMORA_DOC("Switches between the light and the dark theme, stores the choice in the settings and redraws every window."), "cmd-shift-t", true) \
    X(IncreaseTypeScale, VELMORA_DOC("Steps the application-wide type scale one notch up, stores it in the settings and redraws every window."), "cmd-alt-=", true) \
    X(DecreaseTypeScale, VELMORA_DOC("The same, one notch down."), "cmd-alt--", true) \
    X(ResetTypeScale, VELMORA_DOC("Sets the type scale back to \"default\", stores it and redraws every window."), "cmd-alt-0", true) \
    X(ToggleHelpMode, VELMORA_DOC("Enters or leaves help mode."), "f1; cmd-/", true) \
    X(ShowHelp, VELMORA_NO_DOC, "", true) \
    X(NewConversation, VELMORA_DOC("Start a fresh conversation in the agent window."), "", true) \
    X(Undo, VELMORA_NO_DOC, "cmd-z", true) \
    X(Redo, VELMORA_NO_DOC, "cmd-shift-z", true) \
    X(AddTrack, VELMORA_NO_DOC, "cmd-t", true) \
    X(AddScene, VELMORA_NO_DOC, "cmd-shift-n", true) \
    X(SplitAtPlayhead, VELMORA_DOC("Cut every selected clip where the playhead stands."), "cmd-shift-e", true) \
    X(SplitRange, VELMORA_NO_DOC, "cmd-alt-e@EditView && !TextInput", false) \
    X(DeleteSelectedClips, VELMORA_NO_DOC, "backspace@EditView && !TextInput; delete@EditView && !TextInput", true) \
    X(SelectAllClips, VELMORA_NO_DOC, "cmd-a@EditView && !TextInput", true) \
    X(ClearSelection, VELMORA_DOC("Put everything down — clips, region, keyboard target."), "cmd-shift-a", false) \
    X(ToggleBladeTool, VELMORA_DOC("Pick the blade up, or put it down."), "b@EditView && !TextInput", true) \
    X(ToggleRangeTool, VELMORA_NO_DOC, "t@EditView && !TextInput", false) \
    X(ToggleAutomationMode, VELMORA_NO_DOC, "a@EditView && !TextInput", true) \
    X(ToggleAutomationLanes, VELMORA_NO_DOC, "alt-a@!TextInput", true) \
    X(ToggleSnap, VELMORA_NO_DOC, "cmd-shift-g", true) \
    X(CycleSnapGrid, VELMORA_DOC("Steps the editor's snap grid to the next of its eleven rungs, in the order of the snap menu: \"no grid — magnets only\", \"auto — follow the drawn grid\", \"bars\", \"half notes\", \"beats (1/4)\", \"quarter triplets\", \"eighth notes\", \"eighth triplets\", \"sixteenth notes\", \"video frames\", \"seconds\"; after the last it wraps to the first."), "cmd-shift-]", true) \
    X(CycleSnapMode, VELMORA_DOC("Swaps between putting a move's landing on the grid and putting its travel on it (the snap menu's \"snap to the line\" and \"keep the offset\")."), "cmd-shift-r", false) \
    X(CycleTimeFormat, VELMORA_NO_DOC, "cmd-shift-c", true) \
    X(ZoomIn, VELMORA_NO_DOC, "cmd-=", true) \
    X(ZoomOut, VELMORA_NO_DOC, "cmd--", true) \
    X(ZoomToFit, VELMORA_NO_DOC, "cmd-0", true) \
    X(PasteAtPointer, VELMORA_NO_DOC, "cmd-alt-v@EditView && !TextInput", true) \
    X(ToggleSelectedArm, VELMORA_NO_DOC, "r@EditView && !TextInput; r@MixView && !TextInput", true) \
    X(ToggleSelectedMute, VELMORA_NO_DOC, "m@EditView && !TextInput; m@MixView && !TextInput; m@SessionView && !TextInput", true) \
    X(ToggleSelectedSolo, VELMORA_NO_DOC, "s@EditView && !TextInput; s@MixView && !TextInput; s@SessionView && !TextInput", true) \
    X(ToggleSelectedSource, VELMORA_NO_DOC, "a@SessionView && !TextInput", true) \
    X(DuplicateSelectedTrack, VELMORA_NO_DOC, "cmd-shift-d@EditView && !TextInput; cmd-shift-d@MixView && !TextInput; cmd-shift-d@SessionView && !TextInput", true) \
    X(RenameSelectedScene, VELMORA_NO_DOC, "f2@SessionView && !TextInput", false) \
    X(Copy, VELMORA_NO_DOC, "cmd-c@!TextInput", true) \
    X(Cut, VELMORA_NO_DOC, "cmd-x@!TextInput", true) \
    X(Paste, VELMORA_NO_DOC, "cmd-v@!TextInput", true) \
    X(SelectAllNotes, VELMORA_DOC("Take every note of the clip under the roll."), "cmd-a@PianoRoll && !TextInput", true) \
    X(DeleteSelectedNotes, VELMORA_DOC("Remove the piano roll's selected notes."), "backspace@PianoRoll && !TextInput; delete@PianoRoll && !TextInput", true) \
    X(DuplicateSelectedNotes, VELMORA_DOC("Copy the roll's selected notes one window-length later."), "cmd-shift-d@PianoRoll && !TextInput", true) \
    X(ToggleClipLoop, VELMORA_NO_DOC, "cmd-shift-l@PianoRoll && !TextInput", true) \
    X(ToggleScaleMode, VELMORA_NO_DOC, "k@PianoRoll && !TextInput", false) \
    X(FocusNext, VELMORA_NO_DOC, "tab", false) \
    X(FocusPrevious, VELMORA_NO_DOC, "shift-tab", false) \
    X(FocusFirst, VELMORA_NO_DOC, "cmd-home", false) \
    X(FocusUp, VELMORA_NO_DOC, "up", false) \
    X(FocusDown, VELMORA_NO_DOC, "down", false) \
    X(FocusLeft, VELMORA_NO_DOC, "left@!TextInput", false) \
    X(FocusRight, VELMORA_NO_DOC, "right@!TextInput", false) \
    X(ActivateFocused, VELMORA_NO_DOC, "enter@!TextInput", false) \
    X(OpenContextMenu, VELMORA_NO_DOC, "f10", false) \
    X(Dismiss, VELMORA_NO_DOC, "escape", false) \
    X(KeyboardOctaveDown, VELMORA_NO_DOC, "z@KeyboardWindow && !TextInput; shift-z@KeyboardWindow && !TextInput", false) \
    X(KeyboardOctaveUp, VELMORA_NO_DOC, "x@KeyboardWindow && !TextInput; shift-x@KeyboardWindow && !TextInput", false) \
    X(ImportMedia, VELMORA_NO_DOC, "cmd-i", true) \
    X(ImportEvents, VELMORA_NO_DOC, "cmd-shift-i", true) \
    X(AdvanceImport, VELMORA_NO_DOC, "", false) \
    X(ToggleImportTempo, VELMORA_DOC("Whether the import adopts the file's tempo."), "", false) \
    X(ToggleImportKey, VELMORA_NO_DOC, "", false) \
    X(ExportSet, VELMORA_NO_DOC, "cmd-alt-e", false) \
    X(AddArtifact, VELMORA_DOC("Put a fresh print master in the set."), "", false) \
    X(DeliverMixdown, VELMORA_NO_DOC, "", false) \
    X(DeliverStems, VELMORA_NO_DOC, "", false) \
    X(ExportTimeSelection, VELMORA_NO_DOC, "", false) \
    X(StemFromSelection, VELMORA_NO_DOC, "", false) \
    X(CancelExport, VELMORA_NO_DOC, "escape@DeliverView", false) \
    X(ChooseDeliveryFolder, VELMORA_NO_DOC, "", false) \
    X(ToggleControlLearn, VELMORA_NO_DOC, "cmd-alt-b", true) \
    X(ConfirmLearn, VELMORA_DOC("Commit the learn chip's proposal as one binding op."), "", false) \
    X(CycleLearnEncoding, VELMORA_DOC("Correct the chip's encoding read: cycle to the next declared one."), "", false) \
    X(DumpEngineGraph, VELMORA_DOC("Draws the engine's realized node graph and opens it."), "", false) \
    X(DumpTimelineDocument, VELMORA_DOC("Writes the timeline that the engine built from the arrangement, in the engine's own JSON, and opens it; a separate command because it shows a different stage than the graph."), "", false)
// clang-format on

namespace velmora::actions {

// Turns one table row into a final struct that derives from UnitAction over itself. The doc
// argument is pasted in as a member declaration, not as a string: VELMORA_DOC(...) becomes a
// static kDocumentation with its semicolon, and VELMORA_NO_DOC becomes nothing, which leaves kName
// alone in the body. keys and menu are accepted and dropped, since whatever macro the table is
// given must take the same four arguments. The # operator spells the name as the row writes it, so
// X(Undo, ...) gives struct Undo with kName "velmora::Undo", and renaming a row also renames the
// registered action.
#define VELMORA_DECLARE_UNIT_ACTION(Type, doc, keys, menu)           \
    struct Type final : ::velmora::gui::UnitAction<Type> {           \
        static constexpr std::string_view kName = "velmora::" #Type; \
        doc                                                          \
    };
// Declares the types in table order; the rows need no separator because the macro ends each struct
// with a semicolon. A new row needs no edit here, but kUnitActionCount must rise with it, or the
// static_assert in unit_actions.cpp fails. A type listed twice would define the same struct twice
// and fail to compile, which keeps the names within this family unique. The structs have to stand
// before the extern templates below, which refer to them by name.
VELMORA_UNIT_ACTIONS(VELMORA_DECLARE_UNIT_ACTION)
#undef VELMORA_DECLARE_UNIT_ACTION

}  // namespace velmora::actions

// The members of every unit type's base are compiled once, beside the table
// (unit_actions.cpp): a file that boxes, registers or dispatches a unit type takes them from
// there instead of compiling its own copies of every type's.
namespace velmora {
// Uses only the type out of the four arguments, so the Undo row declares the instantiation of
// UnitAction over actions::Undo. An extern template is a promise that the definition exists in
// some translation unit. unit_actions.cpp keeps it by expanding the same table, so the two sets
// cannot drift apart; a declaration left without its definition would show up as unresolved
// symbols at link time. The language also wants the declaration before the definition where one
// translation unit has both, which holds there because that file includes this header first.
#define VELMORA_EXTERN_UNIT_ACTION(Type, doc, keys, menu) \
    extern template class gui::UnitAction<actions::Type>;
// Expanded in velmora and not in velmora::actions, because an explicit instantiation must stand in
// a namespace that encloses its template, and gui lies inside velmora but not inside actions. From
// here gui::UnitAction and actions::Type both resolve. The helper macro is undefined straight
// after use, while VELMORA_UNIT_ACTIONS stays defined for includers: unit_actions.cpp expands it
// three more times, for the info table, the registration calls and the instantiations.
VELMORA_UNIT_ACTIONS(VELMORA_EXTERN_UNIT_ACTION)
#undef VELMORA_EXTERN_UNIT_ACTION
}  // namespace velmora

namespace velmora::actions {

// One row of the unit action table.
struct UnitActionInfo {
    // Taken from the type's kName, so it includes the prefix: the Undo row holds "velmora::Undo",
    // and a comparison with plain "Undo" fails. It views a string literal and stays valid for the
    // life of the program. The table fills this struct by position, in the order name, documented,
    // default_keys, menu_bar. Keep that order when changing fields: the two string views could
    // trade places, and so could the two flags, without any compile error, and the table would
    // then hold keystrokes as names or menu flags as documentation flags.
    std::string_view name;  // registered name
    // Worked out at compile time from whether documentation_of yields a value for the type, not
    // written in the table by hand. TogglePianoRoll is declared with a kDocumentation member,
    // while Undo uses VELMORA_NO_DOC and declares none. The row keeps just the yes or no; the text
    // itself stays with the type, so code holding only a UnitActionInfo cannot show it. The
    // initializer matters for a value built without all four fields, since the table sets each of
    // them.
    bool documented = false;
    // Empty when the action has no default keystroke, as for CreateProject. Split it on "; " first
    // and then at "@": "f1; cmd-/" gives two keystrokes without a context, while "r@EditView &&
    // !TextInput; r@MixView && !TextInput" gives r twice, each with its own context. A context
    // does not carry over to the next entry and contains spaces, so a split on spaces would break
    // it. A hyphen can also be the key itself, as in "cmd--". A keystroke alone does not identify
    // a row: "cmd-a" belongs to SelectAllClips in EditView and to SelectAllNotes in PianoRoll.
    std::string_view default_keys;
    // A plain copy of the row's last argument, independent of default_keys, so neither can be
    // derived from the other. SaveProject has both a keystroke and a menu item, ShareSession has a
    // menu item without a keystroke, ToggleLoopPlayback has a keystroke without a menu item, and
    // CreateProject has neither.
    bool menu_bar = false;
};

// Every unit action type, in table order.
std::span<const UnitActionInfo> unit_action_table();

}  // namespace velmora::actions
