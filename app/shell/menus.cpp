/*
 * Assembles the menu bar with a chained builder: each menu or submenu gets its own `Items`, whose
 * rows all pass through `boxed_item` to pick up their keystroke from the keymap. Lists of choices
 * come from title arrays, where a title's index becomes the value its action carries. `install`
 * builds the bar from the App's keymap and gives it to the platform. Keystrokes are looked up
 * while building, so a bar already handed over does not follow later keymap changes.
 */
#include "app/shell/menus.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/window.hpp"

namespace velmora::menus {

namespace {

using gui::EditRole;
using gui::Menu;
using gui::MenuItem;

// The value a row carries: its position within its group.
template <class Value>
Value at_position(std::size_t position) {
    // A type with a nested `Kind` is constructed from that enum, any other is cast straight from
    // the number. Neither cast checks the range, so a title array must not be longer than the list
    // of values.
    if constexpr (requires { typename Value::Kind; }) {
        return Value(static_cast<typename Value::Kind>(position));
    } else {
        return static_cast<Value>(position);
    }
}

// Builds the items of one menu against the keymap in force.
class Items {
public:
    // Keeps a reference, so the keymap must outlive the builder.
    explicit Items(const gui::Keymap& keymap) : keymap_(keymap) {}

    // Only the boxing is per type: the row itself is made by one function for every type.
    template <class A>
    Items& item(std::string title, A action = {}, EditRole role = EditRole::None) {
        // The default argument gives a value-initialized action, so a row whose action carries no
        // data needs only its type and title.
        return boxed_item(std::move(title), gui::boxed(std::move(action)), role);
    }
    Items& boxed_item(std::string title, gui::BoxedAction action, EditRole role);
    // One item per title, each carrying its position among them as its value.
    template <class A, class Value, std::size_t N>
    Items& group(const char* const (&titles)[N], Value A::*field) {
        // The member pointer settles both types: `&SetSnapGrid::grid` makes `A` the action
        // `SetSnapGrid` and `Value` the type of its `grid`. `N` comes from the array, so each
        // title yields exactly one row.
        for (std::size_t i = 0; i < N; ++i) {
            // A fresh action each time round, since the last one was moved into its row.
            A action;
            action.*field = at_position<Value>(i);
            item(titles[i], std::move(action));
        }
        return *this;
    }
    Items& separator() {
        items_.push_back(MenuItem::separator());
        return *this;
    }
    Items& submenu(std::string title, std::vector<MenuItem> entries) {
        // The entries arrive finished, from another builder's `take`, with their keystrokes
        // already looked up. The submenu row itself gets no action and no keystroke.
        MenuItem entry;
        entry.kind = MenuItem::Kind::Submenu;
        entry.name = std::move(title);
        entry.items = std::move(entries);
        items_.push_back(std::move(entry));
        return *this;
    }
    Items& services() {
        // This row bypasses `boxed_item`: it has no action to look up, and `system` says which
        // system menu it stands for.
        MenuItem entry;
        entry.kind = MenuItem::Kind::System;
        entry.name = "Services";
        entry.system = gui::SystemMenu::Services;
        items_.push_back(std::move(entry));
        return *this;
    }
    // Moves the rows out, so `take` or `menu` ends a chain. Both return by value, which lets the
    // result outlive a temporary builder.
    std::vector<MenuItem> take() { return std::move(items_); }
    Menu menu(std::string title) { return Menu{std::move(title), take()}; }

private:
    const gui::Keymap& keymap_;
    std::vector<MenuItem> items_;
};

Items& Items::boxed_item(std::string title, gui::BoxedAction action, EditRole role) {
    // `action` is moved from here, which is why the lookup below goes through `entry.action`.
    MenuItem entry = gui::menu_action(std::move(title), std::move(action), keymap_, role);
    // A rebinding comes after the default it overrides: show the last one.
    const auto bindings = keymap_.bindings_for(**entry.action);
    // With "cmd-z" from the defaults and a later "ctrl-z" from the user for the same action, the
    // row shows "ctrl-z". With no binding, the keystroke stays as `menu_action` left it.
    if (!bindings.empty()) entry.keystroke = bindings.back()->keystroke().text();
    items_.push_back(std::move(entry));
    return *this;
}

// The grid, magnet, snap-mode and counter rows, in the order of their values.
constexpr const char* kGrids[] = {
    "no grid — magnets only",
    "auto — follow the drawn grid",
    "bars",
    "half notes",
    "beats (1/4)",
    "quarter triplets",
    "eighth notes",
    "eighth triplets",
    "sixteenth notes",
    "video frames",
    "seconds",
};
// Passed to `group` with `ToggleSnapMagnet`, so "scenes and markers", at index 1, is sent as
// magnet value 1. Reordering the titles alone would make rows act on the wrong magnet.
constexpr const char* kMagnets[] = {"clip edges", "scenes and markers", "playhead and selection"};
// The first title carries value 0 and the second value 1.
constexpr const char* kSnapModes[] = {"snap to the line", "keep the offset"};
// Inserting a title in the middle shifts the value of every title after it, so the type behind
// `SetTimeFormat::clock` must change in step.
constexpr const char* kReadings[] = {"bars, beats and ticks", "timecode (picture)", "minutes and seconds",
                                     "samples"};

}  // namespace

std::vector<Menu> menu_bar(const gui::Keymap& keymap) {
    using namespace actions;
    // Gives a new builder on each call. The temporary lives to the end of the full expression, so
    // the references returned along a chain stay valid until `menu` or `take` has produced its
    // value.
    const auto items = [&] { return Items(keymap); };
    std::vector<Menu> bar;

    // Menus stand in the bar in the order they are pushed, so this one comes first.
    bar.push_back(items().services().separator().item<Quit>("Quit Velmora").menu("Velmora"));

    // Rows made with `item` carry no position, so they can be reordered here without changing what
    // they do, unlike the rows of a `group`.
    bar.push_back(items()
                      .item<NewProject>("New Project…")
                      .item<OpenProject>("Open Project…")
                      .item<OpenHome>("Home")
                      .item<SaveProject>("Save Project")
                      .item<OpenProjectSettings>("Project Settings…")
                      .separator()
                      .item<ImportMedia>("Import Media…")
                      .item<ImportEvents>("Import MIDI…")
                      .separator()
                      .item<ShareSession>("Share Session…")
                      .separator()
                      .item<CloseProject>("Close Project")
                      .menu("File"));

    // Ends in `take`, not `menu`, because `submenu` wants bare rows and supplies the title itself.
    // Each `group` counts from 0 again: "bars" is grid value 2, while "clip edges" further down is
    // magnet value 0.
    std::vector<MenuItem> snapping = items()
                                         .item<ToggleSnap>("Snapping")
                                         .item<CycleSnapGrid>("Next Grid")
                                         .separator()
                                         .group(kGrids, &SetSnapGrid::grid)
                                         .separator()
                                         .group(kMagnets, &ToggleSnapMagnet::magnet)
                                         .separator()
                                         .group(kSnapModes, &SetSnapMode::mode)
                                         .take();
    // The role is the third parameter, so the five rows that have one pass `{}` for their action
    // first. "Paste at Pointer" has its own action and keeps `EditRole::None`, so it is not marked
    // as the standard paste.
    bar.push_back(items()
                      .item<Undo>("Undo", {}, EditRole::Undo)
                      .item<Redo>("Redo", {}, EditRole::Redo)
                      .separator()
                      .item<Cut>("Cut", {}, EditRole::Cut)
                      .item<Copy>("Copy", {}, EditRole::Copy)
                      .item<Paste>("Paste", {}, EditRole::Paste)
                      .item<PasteAtPointer>("Paste at Pointer")
                      .separator()
                      .item<SplitAtPlayhead>("Split at Playhead")
                      .item<DeleteSelectedClips>("Delete Selected Clips")
                      .separator()
                      .item<SelectAllClips>("Select All Clips")
                      .item<SelectAllNotes>("Select All Notes")
                      .item<DuplicateSelectedNotes>("Duplicate Selected Notes")
                      .item<DeleteSelectedNotes>("Delete Selected Notes")
                      .item<ToggleClipLoop>("Loop Clip Window")
                      .separator()
                      .item<ToggleBladeTool>("Blade Tool")
                      .submenu("Snapping", std::move(snapping))
                      .menu("Edit"));

    // The "Text Size" rows come from a second builder inside the argument, complete before
    // `submenu` receives them. It reads the same keymap, so nested rows show their keystrokes just
    // as top-level ones do.
    bar.push_back(items()
                      .item<ShowEditView>("Edit")
                      .item<ShowMixView>("Mix")
                      .item<ShowSessionView>("Session")
                      .item<ShowKeyboardWindow>("Keyboard")
                      .separator()
                      .item<ToggleLedger>("Ledger")
                      .item<ToggleLibrary>("Library")
                      .item<TogglePianoRoll>("Piano Roll")
                      .item<ToggleAutomationManager>("Automation Manager")
                      .item<ToggleMappings>("Control Mappings")
                      .item<ToggleControlLearn>("MIDI Learn")
                      .separator()
                      .item<ZoomIn>("Zoom In")
                      .item<ZoomOut>("Zoom Out")
                      .item<ZoomToFit>("Zoom to Fit")
                      .submenu("Text Size", items()
                                                .item<IncreaseTypeScale>("Larger")
                                                .item<DecreaseTypeScale>("Smaller")
                                                .item<ResetTypeScale>("Reset")
                                                .take())
                      .separator()
                      .item<ToggleTheme>("Toggle Theme")
                      .menu("View"));

    // In "Counter", `group` numbers its titles and not the rows of the menu: "bars, beats and
    // ticks" is the third row, after an item and a separator, but still carries value 0.
    bar.push_back(items()
                      .item<TogglePlayback>("Play / Stop")
                      .item<ToggleRecord>("Record")
                      .item<ReturnToStart>("Return to Start")
                      .item<LocatePreviousClipEdge>("Previous Clip Edge")
                      .item<LocateNextClipEdge>("Next Clip Edge")
                      .separator()
                      .item<AddMarkerAtPlayhead>("Add Marker at Playhead")
                      .separator()
                      .item<ReturnToArrangement>("Return to Arrangement")
                      .item<CycleLaunchQuantum>("Next Launch Quantum")
                      .separator()
                      .submenu("Counter", items()
                                              .item<CycleTimeFormat>("Next Reading")
                                              .separator()
                                              .group(kReadings, &SetTimeFormat::clock)
                                              .take())
                      .menu("Transport"));

    // Titles are fixed text and nothing here reads the session, so a change of the selected track
    // or of its arm, solo or mute state calls for no rebuild.
    bar.push_back(items()
                      .item<AddTrack>("Add Track…")
                      .item<DuplicateSelectedTrack>("Duplicate Selected Track")
                      .separator()
                      .item<ToggleSelectedArm>("Arm")
                      .item<ToggleSelectedSolo>("Solo")
                      .item<ToggleSelectedMute>("Mute")
                      .separator()
                      .item<ToggleAutomationMode>("Automation Mode")
                      .item<ToggleAutomationLanes>("Automation Lanes")
                      .separator()
                      .item<ToggleChain>("Device Chain")
                      .item<ShowChain>("Show Device Chain")
                      .item<ToggleRoutingMatrix>("Routing Matrix")
                      .separator()
                      .item<ToggleSelectedSource>("Play from Launcher")
                      .item<AddScene>("Add Scene")
                      .menu("Track"));

    // One toggle action serves both directions, and the title cannot follow the server's state, so
    // "Start / Stop MCP Server" names both.
    bar.push_back(items()
                      .item<NewConversation>("New Conversation")
                      .separator()
                      .item<OpenMcpPanel>("MCP Server…")
                      .item<ToggleMcpServer>("Start / Stop MCP Server")
                      .separator()
                      .item<ReloadKeymap>("Reload Keymap")
                      .menu("Tools"));

    // Pushed last, so it stands at the end of the bar.
    bar.push_back(items()
                      .item<ToggleHelpMode>("Help Mode")
                      .item<ShowHelp>("Explain What I'm Pointing At")
                      .separator()
                      .item<ShowStartupReport>("Installation Report…")
                      .menu("Help"));
    return bar;
}

// Reads the keymap at the moment of the call, so new bindings must be in the App's keymap before
// this runs, or the rows show the earlier keystrokes.
void install(gui::Windows& windows) { windows.platform().set_menus(menu_bar(windows.app().keymap())); }

}  // namespace velmora::menus
