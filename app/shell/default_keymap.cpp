// The default keymap, compiled in as the JSON text of a keymap document.
#include "app/shell/keymap.hpp"

namespace velmora::keymap {

namespace {

// An array of sections, each a map from keystroke to action name; a section may carry a "context"
// expression, and the first has none. Unmodified letters and space are bound only under contexts
// with !TextInput, so a new one belongs in such a section, not in the first. A key may recur in a
// narrower section with another action: "escape" is Dismiss in the first and CancelExport under
// DeliverView. The text must keep the line feed right after the opening delimiter, because
// default_keymap() drops one character without checking; otherwise the opening bracket would be
// lost.
constexpr std::string_view kDefaultKeymap = R"json(
[
  {
    "bindings": {
      "cmd-alt-l": "velmora::ToggleLoopPlayback",
      "cmd-alt-left": "velmora::LocatePreviousClipEdge",
      "cmd-alt-right": "velmora::LocateNextClipEdge",
      "cmd-t": "velmora::AddTrack",
      "cmd-z": "velmora::Undo",
      "cmd-shift-z": "velmora::Redo",
      "cmd-l": "velmora::ToggleLedger",
      "cmd-b": "velmora::ToggleLibrary",
      "cmd-shift-b": "velmora::ToggleMappings",
      "cmd-alt-b": "velmora::ToggleControlLearn",
      "cmd-i": "velmora::ImportMedia",
      "cmd-shift-i": "velmora::ImportEvents",
      "cmd-s": "velmora::SaveProject",
      "cmd-o": "velmora::OpenProject",
      "cmd-n": "velmora::NewProject",
      "cmd-shift-h": "velmora::OpenHome",
      "cmd-alt-p": "velmora::OpenProjectSettings",
      "cmd-1": "velmora::ShowEditView",
      "cmd-2": "velmora::ShowMixView",
      "cmd-3": "velmora::ShowSessionView",
      "cmd-4": "velmora::ShowAgentView",
      "cmd-5": "velmora::ShowKeyboardWindow",
      "cmd-6": "velmora::ShowDeliverView",
      "cmd-alt-e": "velmora::ExportSet",
      "cmd-shift-m": "velmora::OpenMcpPanel",
      "cmd-alt-m": "velmora::ToggleMcpServer",
      "cmd-d": "velmora::ToggleChain",
      "cmd-e": "velmora::TogglePianoRoll",
      "ctrl-1": "velmora::ShowChain",
      "ctrl-4": "velmora::ToggleAutomationManager",
      "cmd-shift-n": "velmora::AddScene",
      "cmd-shift-a": "velmora::ReturnToArrangement",
      "cmd-shift-q": "velmora::CycleLaunchQuantum",
      "cmd-shift-t": "velmora::ToggleTheme",
      "cmd-=": "velmora::ZoomIn",
      "cmd--": "velmora::ZoomOut",
      "cmd-0": "velmora::ZoomToFit",
      "cmd-alt-=": "velmora::IncreaseTypeScale",
      "cmd-alt--": "velmora::DecreaseTypeScale",
      "cmd-alt-0": "velmora::ResetTypeScale",
      "cmd-shift-g": "velmora::ToggleSnap",
      "cmd-shift-]": "velmora::CycleSnapGrid",
      "cmd-shift-r": "velmora::CycleSnapMode",
      "cmd-shift-c": "velmora::CycleTimeFormat",
      "cmd-shift-e": "velmora::SplitAtPlayhead",
      "cmd-home": "velmora::FocusFirst",
      "tab": "velmora::FocusNext",
      "shift-tab": "velmora::FocusPrevious",
      "up": "velmora::FocusUp",
      "down": "velmora::FocusDown",
      "f10": "velmora::OpenContextMenu",
      "f1": "velmora::ToggleHelpMode",
      "cmd-/": "velmora::ToggleHelpMode",
      "cmd-shift-k": "velmora::ReloadKeymap",
      "cmd-shift-a": "velmora::ClearSelection",
      "escape": "velmora::Dismiss",
      "cmd-q": "velmora::Quit"
    }
  },
  {
    "context": "!TextInput",
    "bindings": {
      "space": "velmora::TogglePlayback",
      "shift-space": "velmora::ToggleRecord",
      "home": "velmora::ReturnToStart",
      "left": "velmora::FocusLeft",
      "right": "velmora::FocusRight",
      "enter": "velmora::ActivateFocused",
      "alt-a": "velmora::ToggleAutomationLanes",
      "cmd-c": "velmora::Copy",
      "cmd-x": "velmora::Cut",
      "cmd-v": "velmora::Paste"
    }
  },
  {
    "context": "EditView && !TextInput",
    "bindings": {
      "r": "velmora::ToggleSelectedArm",
      "s": "velmora::ToggleSelectedSolo",
      "m": "velmora::ToggleSelectedMute",
      "b": "velmora::ToggleBladeTool",
      "t": "velmora::ToggleRangeTool",
      "cmd-alt-e": "velmora::SplitRange",
      "a": "velmora::ToggleAutomationMode",
      "cmd-a": "velmora::SelectAllClips",
      "backspace": "velmora::DeleteSelectedClips",
      "delete": "velmora::DeleteSelectedClips",
      "cmd-alt-v": "velmora::PasteAtPointer",
      "cmd-shift-d": "velmora::DuplicateSelectedTrack"
    }
  },
  {
    "context": "MixView && !TextInput",
    "bindings": {
      "r": "velmora::ToggleSelectedArm",
      "s": "velmora::ToggleSelectedSolo",
      "m": "velmora::ToggleSelectedMute",
      "cmd-shift-d": "velmora::DuplicateSelectedTrack"
    }
  },
  {
    "context": "PianoRoll && !TextInput",
    "bindings": {
      "backspace": "velmora::DeleteSelectedNotes",
      "delete": "velmora::DeleteSelectedNotes",
      "cmd-a": "velmora::SelectAllNotes",
      "cmd-shift-d": "velmora::DuplicateSelectedNotes",
      "cmd-shift-l": "velmora::ToggleClipLoop",
      "k": "velmora::ToggleScaleMode"
    }
  },
  {
    "context": "KeyboardWindow && !TextInput",
    "bindings": {
      "z": "velmora::KeyboardOctaveDown",
      "x": "velmora::KeyboardOctaveUp",
      "shift-z": "velmora::KeyboardOctaveDown",
      "shift-x": "velmora::KeyboardOctaveUp",
      "shift-space": "velmora::ToggleRecord"
    }
  },
  {
    "context": "DeliverView",
    "bindings": {
      "escape": "velmora::CancelExport"
    }
  },
  {
    "context": "SessionView && !TextInput",
    "bindings": {
      "s": "velmora::ToggleSelectedSolo",
      "m": "velmora::ToggleSelectedMute",
      "a": "velmora::ToggleSelectedSource",
      "cmd-shift-d": "velmora::DuplicateSelectedTrack",
      "f2": "velmora::RenameSelectedScene"
    }
  }
]
)json";

}  // namespace

// The raw string opens with a line feed after its delimiter, which is not part of the text.
std::string_view default_keymap() { return kDefaultKeymap.substr(1); }

}  // namespace velmora::keymap
