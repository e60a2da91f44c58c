/*
 * Holds the help wording for every subject and for library rows, and looks it up. The subject
 * table is built at compile time and indexed directly by kind, so a static_assert ties its order
 * to the enum. Besides the wording, each entry states the payload its kind carries, which the
 * HelpSubject factories check at run time. Library rows have a second, smaller set of texts,
 * chosen by the type of the item. Both lookups return references to constants that last as long as
 * the program, so callers need not copy them.
 */
#include "model/help/help_texts.hpp"

#include <initializer_list>
#include <variant>

#include "base/error.hpp"

namespace velmora::help {

namespace {

using K = HelpSubject::Kind;
using P = Payload;

// Builds one table entry. The payload given here is more than a note: HelpSubject::payload_of
// returns it, and a factory stops the program when it differs from the one the factory expects.
// Changing Send from TrackPosition to Track, for example, would still compile, but every call of
// HelpSubject::send would then stop. Subjects without moves leave out the last argument.
constexpr SubjectTexts entry(K kind, P payload, std::string_view legend, std::string_view summary,
                             std::initializer_list<MoveText> moves = {}) {
    // Starts with no moves and a count of 0, so an entry such as WhosHere, which passes none, is
    // complete as it stands.
    SubjectTexts t{kind, payload, legend, summary, {}, 0};
    // Copies the moves in the order given and counts them. ViewSwitch passes three, so slots 0, 1
    // and 2 are filled and move_count ends at 3; a reader has to stop at that count, since later
    // slots hold no move. The table is a constant expression, so an entry with more moves than the
    // array holds fails to compile instead of writing past its end.
    for (const MoveText& m : moves) t.moves[t.move_count++] = m;
    return t;
}

// Every subject's texts, in kind order. The summaries and moves speak in lower
// case, in short sentences, and name keys as the keymap writes them.
constexpr std::array<SubjectTexts, HelpSubject::kKinds> kTexts{{
    entry(K::ReturnToStart, P::None, "return to start",
          "moves the playhead back to the start of the session.", {{"home", "same"}}),
    entry(K::Play, P::None, "play", "starts and stops playback.", {{"space", "same"}}),
    entry(K::LoopRange, P::None, "loop range",
          "the stretch that plays over and over while looping is on. drag its ends to set it.",
          {{"cmd-alt-l", "turn looping on and off"}}),
    entry(K::Record, P::None, "record", "records onto the armed tracks while the session plays.",
          {{"shift-space", "same"}}),
    entry(K::Counter, P::None, "counter", "where the playhead is. click it to type a new position.",
          {{"cmd-shift-c", "switch the time format"}}),
    entry(K::OutputScope, P::None, "output scope", "shows the signal leaving the session as it plays."),
    entry(K::LaunchQuantum, P::None, "launch quantum",
          "the grid a fired clip waits for before it starts. click to step through the choices.",
          {{"cmd-shift-q", "same"}}),
    entry(K::AddTrack, P::None, "add track", "adds a track below the others. pick its kind from the list.",
          {{"cmd-t", "same"}}),
    entry(K::ViewSwitch, P::None, "edit / mix / session",
          "switches the middle of the window between the timeline, the mixer and the clip launcher.",
          {{"cmd-1", "edit"}, {"cmd-2", "mix"}, {"cmd-3", "session"}}),
    entry(K::WhosHere, P::None, "who's here", "the people working in this session with you."),
    entry(K::Share, P::None, "share", "invites someone else into this session."),
    entry(K::Appearance, P::None, "light / dark", "switches between the light and the dark look.",
          {{"cmd-shift-t", "same"}}),
    entry(K::HelpMode, P::None, "help mode",
          "while help mode is on, clicking a control explains it instead of pressing it.",
          {{"cmd-/", "turn it on and off"}, {"f1", "same"}, {"escape", "close this, then leave"}}),
    entry(K::StatusBar, P::None, "status bar", "how the engine is doing, and what the session said last."),
    entry(K::ControlMappings, P::None, "control mappings",
          "the hardware controls and what each one moves in this session.",
          {{"cmd-shift-b", "open and close it"}}),
    entry(K::MidiLearn, P::None, "midi learn",
          "while learn is on, click a control, then move a hardware control to bind the two.",
          {{"cmd-alt-b", "turn it on and off"}}),
    entry(K::Ruler, P::None, "ruler", "the session's time, left to right. click to move the playhead there.",
          {{"cmd-=", "zoom in"}, {"cmd--", "zoom out"}, {"cmd-0", "fit the session"}}),
    entry(K::Grid, P::None, "grid", "the lines that clips and edits settle on.",
          {{"cmd-shift-g", "snap on and off"}, {"cmd-shift-]", "the next grid"}}),
    entry(K::CounterFormat, P::None, "counter format",
          "how the counter writes time: timecode, bars and beats, or samples.",
          {{"cmd-shift-c", "the next format"}}),
    entry(K::Scenes, P::None, "scenes", "rows of clips that launch together. click a scene to fire its row.",
          {{"cmd-shift-n", "add a scene"}}),
    entry(K::TrackHeader, P::Track, "track header", "this track's name and switches. click to select it.",
          {{"right-click", "rename, arm, remove"},
           {"drag", "move it, or into a folder"},
           {"cmd-shift-d", "duplicate the selected track"}}),
    entry(K::Folder, P::Track, "folder", "a track that holds others. their sound goes through it."),
    entry(K::Instrument, P::Track, "instrument",
          "the instrument that plays this track's notes. click to choose another.", {{"cmd-d", "the chain"}}),
    entry(K::Arm, P::Track, "arm", "readies this track to record.", {{"r", "arm the selected tracks"}}),
    entry(K::Solo, P::Track, "solo", "plays this track and silences the rest.",
          {{"s", "solo the selected tracks"}}),
    entry(K::Mute, P::Track, "mute", "silences this track.", {{"m", "mute the selected tracks"}}),
    entry(K::Clip, P::TrackClip, "clip", "a stretch of material on the timeline. drag it to move it.",
          {{"drag", "move it"}, {"alt-drag", "copy it"}, {"right-click", "more for this clip"}}),
    entry(K::ClipEdge, P::ClipEdge, "",
          "drag this to trim the clip. nothing is deleted — the material outside the clip stays there, and "
          "dragging back out reveals it again.",
          {{"drag", "trim this end"}, {"cmd while dragging", "escape the grid"}}),
    entry(K::Lane, P::Track, "lane", "where this track's clips lie in time. drop files or clips here.",
          {{"cmd-alt-v", "paste at the pointer"}}),
    entry(K::AutomationLane, P::Binding, "automation lane",
          "how this control moves over time. click to add a point, drag a point to move it.",
          {{"alt-a", "show and hide the lanes"}}),
    entry(K::AutomationToggle, P::Binding, "automation", "shows this control's automation lane.",
          {{"alt-a", "every lane on and off"}}),
    entry(K::CurveScale, P::Binding, "scale",
          "drag up or down to scale the selected points toward or away from the middle.",
          {{"drag", "scale the selected points"}}),
    entry(K::TrackHeight, P::Track, "track height", "drag to make this track taller or shorter.",
          {{"drag", "set the height"}}),
    entry(K::AutomationView, P::None, "automation", "shows or hides the automation lanes under every track.",
          {{"alt-a", "same"}}),
    entry(K::Blade, P::None, "blade", "a tool that splits clips where you click.",
          {{"b", "pick it up and put it down"}, {"cmd-shift-e", "split at the playhead"}}),
    entry(K::RangeTool, P::None, "range", "a tool that selects a stretch of time across tracks.",
          {{"t", "pick it up and put it down"}, {"cmd-alt-e", "split at the range's edges"}}),
    entry(K::ChannelStrip, P::Track, "channel strip",
          "this track in the mixer: its level, pan, inserts and output.",
          {{"right-click", "rename, arm, remove"}}),
    entry(K::Inserts, P::Track, "inserts", "the devices on this track, in the order they process.",
          {{"cmd-d", "the chain"}}),
    entry(K::Pan, P::Track, "pan", "where this track sits between left and right. drag to move it.",
          {{"drag", "set it"}}),
    entry(K::Level, P::Track, "level", "how loud this track is. drag to set it.", {{"drag", "set it"}}),
    entry(
        K::AutomationMode, P::Track, "automation",
        "how this track's automation plays and writes: off, read, touch, latch or write. click for the next "
        "mode.",
        {{"a", "same"}}),
    entry(K::Master, P::None, "master", "the level of everything the session sends out.",
          {{"drag", "set it"}}),
    entry(K::Output, P::Track, "output", "where this track goes. click to pick the master or an aux."),
    entry(K::Input, P::Track, "input", "where this track records from. click to pick an input."),
    entry(K::Send, P::TrackPosition, "send",
          "a parallel copy into an aux. scroll to set its level, click to switch it off.",
          {{"right-click", "swap the pre-fader and post-fader tap"}}),
    entry(K::ChannelFormat, P::Track, "channel format",
          "how many channels this track carries. click for the next layout."),
    entry(K::SpatialPanner, P::Track, "spatial panner",
          "where each channel of this track sits around the listener. drag a channel to place it."),
    entry(K::RoutingMatrix, P::Track, "routing matrix",
          "which channels of this track reach which channels of the project output. click a cell to join or "
          "part them."),
    entry(K::ProjectOutput, P::None, "project output",
          "the channels the session sends out. click for the next layout."),
    entry(K::AutomationManager, P::None, "automation manager",
          "every automated control of the session in one list.", {{"ctrl-4", "open and close it"}}),
    entry(K::Binding, P::Binding, "binding", "one automated control. click to show its lane."),
    entry(K::ClipSlot, P::TrackPosition, "clip slot",
          "one cell of the launcher. click to fire its clip, or to make one when it is empty.",
          {{"drag", "move the clip to another slot"}, {"right-click", "more for this slot"}}),
    entry(K::Scene, P::Position, "scene", "one row of the launcher. click to fire every clip in it.",
          {{"f2", "rename it"}, {"right-click", "more for this scene"}}),
    entry(K::StopTrack, P::Track, "stop this track",
          "stops this track's slot and hands it back to the timeline.",
          {{"a", "switch between the slots and the timeline"}}),
    entry(K::AddScene, P::None, "add scene", "adds a row of empty slots below the others.",
          {{"cmd-shift-n", "same"}}),
    entry(K::StopAll, P::None, "stop all", "stops every slot and hands every track back to the timeline.",
          {{"cmd-shift-a", "same"}}),
    entry(K::Agent, P::None, "agent",
          "an assistant that reads and edits this session through the same commands you use.",
          {{"cmd-4", "open it"}}),
    entry(K::PianoRoll, P::TrackClip, "piano roll",
          "the notes of this clip. drag to draw, move or stretch them.",
          {{"cmd-a", "select every note"},
           {"cmd-shift-d", "duplicate the selected notes"},
           {"backspace", "delete the selected notes"}}),
    entry(K::Velocity, P::TrackClip, "velocity", "how hard each note is played. drag a stem up or down.",
          {{"drag", "set the velocity"}}),
    entry(K::RollRuler, P::None, "roll ruler", "the clip's time in bars and beats."),
    entry(K::PlayedWindow, P::TrackClip, "played window",
          "the part of the clip's notes that plays. drag its ends to set it.",
          {{"cmd-shift-l", "loop on and off"}}),
    entry(K::DeviceChain, P::None, "device chain", "the devices of the selected track, in signal order.",
          {{"cmd-d", "open and close it"}}),
    entry(K::Device, P::TrackDevice, "device", "one device of the chain. click its switch to bypass it.",
          {{"drag", "move it in the chain"}, {"right-click", "more for this device"}}),
    entry(K::AddDevice, P::Track, "add device", "adds a device to the end of this track's chain.",
          {{"cmd-b", "open the library"}}),
    entry(K::ThisPanel, P::None, "this panel",
          "the panel you are reading. it explains whatever the pointer is over.", {{"escape", "close it"}}),
    entry(K::ImportMidi, P::None, "import midi", "brings the parts of a midi file into the session.",
          {{"cmd-shift-i", "same"}}),
    entry(K::AdoptTempo, P::None, "adopt tempo", "takes the file's tempo for the whole session."),
    entry(K::AdoptKey, P::None, "adopt key", "takes the file's key for the whole session."),
    entry(K::ConformReport, P::None, "conform report", "what the import changed to fit the session."),
    entry(K::NewTrackDrop, P::None, "new track", "drop a file here to put it on a track of its own.",
          {{"drop", "a new track for each file"}}),
    entry(K::ChannelOrder, P::None, "channel order", "which channel of an arriving file goes where."),
    entry(K::Library, P::None, "library",
          "everything a session can be given: the product's own devices, and the files you bring in. drag a "
          "row "
          "onto a track.",
          {{"+", "bring files in"}, {"cmd-b", "open and close it"}, {"cmd-i", "same as +"}}),
    entry(K::Shelves, P::None, "shelves",
          "events, instruments, effects and media. click a shelf to see what is on it."),
    entry(K::SearchLibrary, P::None, "search library",
          "type to keep only the rows whose name or note holds the text."),
    entry(K::LibraryRow, P::Item, "", ""),
    entry(K::LedgerStrip, P::None, "ledger", "the history of the session, collapsed. click to open it.",
          {{"cmd-l", "open and close"}}),
    entry(K::LedgerFilter, P::None, "filter",
          "shows one kind of entry at a time. click all to see everything again."),
    entry(K::Ledger, P::None, "ledger", "every change to the session, in timecode order.",
          {{"cmd-z", "undo the last one"}, {"cmd-l", "collapse to the strip"}}),
    entry(K::DeliverySet, P::None, "delivery set",
          "the files a delivery writes, each with its own format and name.",
          {{"cmd-6", "open the deliver view"}, {"cmd-alt-e", "export the set"}}),
    entry(K::PreFlight, P::None, "pre-flight",
          "checks the delivery before anything is written, and says what to fix."),
}};

// Checks that the entry at index i is the one for the kind whose value is i. That is what lets
// texts_of index the table instead of searching it. With the present enum, ReturnToStart has to be
// at 0, Play at 1 and PreFlight at 79.
constexpr bool in_kind_order() {
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        if (static_cast<std::size_t>(kTexts[i].kind) != i) return false;
    // Reached only when no position disagreed, so a single misplaced entry is enough to fail the
    // check.
    return true;
}
// Stops the build when the table and the enum drift apart. If the entry for Play were dropped,
// LoopRange would move to index 1 while its value is 2, and the check would fail. A new kind
// therefore needs its entry at the same place in the table, and kKinds raised by one. A kind added
// after PreFlight without raising kKinds passes here, and is caught only by the range check in
// texts_of.
static_assert(in_kind_order(), "help texts are listed in kind order");

// The counterpart of entry() for library rows. It takes no kind or payload, because these texts
// are chosen by the item and all belong to the one subject LibraryRow. The moves have no default,
// so each row has to state its own.
constexpr RowTexts row_entry(std::string_view legend, std::string_view summary,
                             std::initializer_list<MoveText> moves) {
    RowTexts t{legend, summary, {}, 0};
    // Filled as in entry(): kDeviceRow passes two moves and ends with a count of 2, kMediaRow
    // passes one and ends with 1.
    for (const MoveText& m : moves) t.moves[t.move_count++] = m;
    return t;
}

// A library row's texts, by the item's kind: device, media file, plug-in.
constexpr RowTexts kDeviceRow = row_entry("device",
                                          "a device you can add to a track. drag it onto a chain slot, or "
                                          "onto a track header to put it at the end of "
                                          "that track's chain.",
                                          {{"drag", "add it"}, {"cmd-d", "the chain"}});
// Used for every media item alike. The legend says "file" and does not depend on the item's name
// or format, so the title stays the same from one media row to the next.
constexpr RowTexts kMediaRow = row_entry("file",
                                         "a file this session has been given. drag it onto a lane to lay it "
                                         "down where you drop it, or into a clip "
                                         "slot to hold it as a loop.",
                                         {{"drag", "lay it down"}});
// Also the fallback of row_texts_of, so its wording is shown for any item that is neither a device
// nor a media file.
constexpr RowTexts kPluginRow = row_entry("plugin",
                                          "a vst3 plugin installed on this machine. drag it onto a chain "
                                          "slot, or onto a track header to put it at the "
                                          "end of that track's chain.",
                                          {{"drag", "add it"}});

}  // namespace

// Finds a kind's texts in one step, with the kind's value as the index. The entries for ClipEdge
// and LibraryRow have an empty legend, and LibraryRow an empty summary too, so a caller that wants
// a title goes through HelpSubject::legend, and one that wants a row's texts through row_texts_of.
// Those two entries still have to exist: they keep later kinds at their index, and their payload
// is read when such a subject is built.
const SubjectTexts& texts_of(HelpSubject::Kind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A Kind can hold any value of its uint8_t, so a cast could produce 80 or more, which would
    // read past the table. The index is unsigned, so the upper bound is the only one to check.
    invariant(i < kTexts.size(), "a help subject kind is one of the listed kinds");
    return kTexts[i];
}

// Chooses by which alternative the item's variant holds and looks at nothing inside it. The texts
// are therefore the same for an item that has since been removed. HelpSubject::legend takes a
// library row's title from here.
const RowTexts& row_texts_of(const LibraryItem& item) {
    if (std::holds_alternative<LibraryItem::Device>(item.value)) return kDeviceRow;
    if (std::holds_alternative<LibraryItem::Media>(item.value)) return kMediaRow;
    // Everything else counts as a plugin. An alternative added to LibraryItem's variant would get
    // the plugin texts without any compile error, so it needs its own test above this line.
    return kPluginRow;
}

}  // namespace velmora::help
