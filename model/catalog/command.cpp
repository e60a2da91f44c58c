/*
 * Holds a catalog of commands: a table giving each one's name, target, arguments and summary, plus
 * the wording that explains each kind of argument. Callers go from text to a Command through
 * from_name, or from a number through command_at, and then read its row with name, target, args
 * and summary. The kinds found in args lead on to json_type and note, which describe what to send.
 * The tables are constant, so calls share no changing state and may come in any order.
 */
#include "model/catalog/command.hpp"

#include <array>

#include <fmt/format.h>

#include "base/error.hpp"

namespace velmora::catalog {
namespace {

// Argument lists for the table below. Several commands share one: kOn serves mute, solo, arm and
// loop_clip, so an edit to it changes all four. The arrays sit at namespace scope because the
// table keeps spans to them, and a span does not own what it points to.
constexpr ArgSpec kOn[] = {{"on", ArgKind::Flag}};
constexpr ArgSpec kDb[] = {{"db", ArgKind::Decibels}};
constexpr ArgSpec kPan[] = {{"pan", ArgKind::Pan}};
constexpr ArgSpec kName[] = {{"name", ArgKind::Name}};
constexpr ArgSpec kTemplate[] = {{"template", ArgKind::Template}};
constexpr ArgSpec kBus[] = {{"bus", ArgKind::Track}};
constexpr ArgSpec kSend[] = {{"send", ArgKind::SendRow}};
constexpr ArgSpec kStart[] = {{"start", ArgKind::Position}};
constexpr ArgSpec kMoveClip[] = {{"to_track", ArgKind::Track}, {"to", ArgKind::Position}};
constexpr ArgSpec kTrim[] = {{"edge", ArgKind::Edge}, {"to", ArgKind::Position}};
// kStart, kCut and kTo each hold one argument of the same kind; only the name a caller must write
// differs.
constexpr ArgSpec kCut[] = {{"cut", ArgKind::Position}};
constexpr ArgSpec kWindow[] = {{"offset", ArgKind::TickOffset}, {"length", ArgKind::TickLength}};
constexpr ArgSpec kXml[] = {{"xml", ArgKind::EventsXml}};
constexpr ArgSpec kScore[] = {{"from", ArgKind::FromMeasure},
                              {"count", ArgKind::MeasureCount},
                              {"token", ArgKind::Token},
                              {"score", ArgKind::ScoreXml}};
constexpr ArgSpec kInstrument[] = {{"instrument", ArgKind::LibraryItem}};
constexpr ArgSpec kDevice[] = {{"device", ArgKind::LibraryItem}};
constexpr ArgSpec kParam[] = {{"param", ArgKind::Param}, {"value", ArgKind::ParamValue}};
constexpr ArgSpec kTo[] = {{"to", ArgKind::Position}};
// Named "key" like the argument in kKey but of another kind, whose note also offers "project".
constexpr ArgSpec kSectionKey[] = {{"key", ArgKind::SectionKey}};
constexpr ArgSpec kBpm[] = {{"bpm", ArgKind::Bpm}};
constexpr ArgSpec kMeter[] = {{"meter", ArgKind::Meter}};
constexpr ArgSpec kKey[] = {{"key", ArgKind::Key}};

// Target wording is shared by the rows, so commands acting on the same thing describe it alike.
constexpr std::string_view kTrack = "a track — `on: { track }`";
constexpr std::string_view kClip = "a clip — `on: { track, clip }`";
constexpr std::string_view kDeviceTarget = "a device — `on: { device }`, from a chain reading";
// A scene is addressed by its position, not by an id, and the summary of move_scene warns that a
// move can renumber the rows.
constexpr std::string_view kScene =
    "a scene — `on: { scene }`, its position in a scenes reading, counted from 0";
constexpr std::string_view kSession = "the session";

// One row of the table. It owns nothing: its views and span refer to constants that live as long
// as the program.
struct Entry {
    std::string_view name;
    std::string_view target;
    std::span<const ArgSpec> args;
    std::string_view summary;
};

// Rows are found by the number of their Command, so they must stand in the order of that enum; a
// swapped pair would give each command the other's name and arguments. Too many rows fail to
// compile, but too few leave blank ones at the end. A long summary is split into literals that
// join with nothing between them, so each piece before the last carries its own trailing space.
constexpr std::array<Entry, kCommandCount> kCommands = {{
    {"mute", kTrack, kOn, "Silence a track, or let it sound again."},
    {"solo", kTrack, kOn, "Solo a track, or drop it back into the mix."},
    {"arm", kTrack, kOn, "Arm a track for recording, or disarm it."},
    {"set_volume", kTrack, kDb, "Set a track's fader, in decibels."},
    {"set_pan", kTrack, kPan, "Set a track's stereo balance."},
    {"rename_track", kTrack, kName, "Rename a track."},
    {"add_track", kSession, kTemplate,
     "Add a track to the session, from one of its starting configurations. A template, not a set of fields: "
     "§07 "
     "says the default is a *configuration* rather than a restricted object, and every one of these tracks "
     "can "
     "become any other by editing its chain. The name and colour are the session's to allocate, exactly as "
     "they "
     "are when somebody picks the same row in the app."},
    {"remove_track", kTrack, {}, "Take a track and everything on it out of the session."},
    {"duplicate_track", kTrack, {}, "Copy a track directly below itself."},
    {"set_master_volume", kSession, kDb, "Set the master fader, in decibels."},
    {"send_track_to", kTrack, kBus, "Add a post-fader unity send from a track to a bus."},
    {"remove_send", kTrack, kSend, "Take a send off a track."},
    {"toggle_send", kTrack, kSend, "Switch a send on or off without losing its destination or level."},
    {"add_clip", kTrack, kStart, "Lay an empty clip on a track's lane, starting at a position."},
    {"move_clip", kClip, kMoveClip,
     "Move a clip to a position, on its own lane or another one — a lane takes only clips of the domain it "
     "carries, and says so if it will not."},
    {"trim_clip", kClip, kTrim,
     "Drag one edge of a clip to a position — non-destructive, so the material outside the new edge is "
     "hidden "
     "rather than deleted."},
    {"split_clip", kClip, kCut, "Cut a clip in two at a position."},
    {"rename_clip", kClip, kName,
     "Rename a clip — on a lane or in a launcher slot, since §09 says those are the same object in different "
     "containers."},
    {"remove_clip", kClip, {}, "Take a clip off its lane."},
    {"loop_clip", kClip, kOn, "Repeat an event clip's window to fill its span, or play it once."},
    {"set_loop_window", kClip, kWindow,
     "Set which stretch of an event clip's material plays — the window that repeats when it loops. "
     "Non-destructive: notes outside it are kept."},
    {"set_events", kClip, kXml,
     "Replace everything an event clip plays, from XML — read a clip first, change what you mean to change, "
     "and "
     "hand the whole sequence back."},
    {"set_score", kClip, kScore,
     "Replace some measures of what an event clip plays, from a score — read the same window first, change "
     "what "
     "you mean to change, and hand those measures back. Measures outside the window are not touched."},
    {"set_instrument", kTrack, kInstrument,
     "Put an instrument on a track: in place of the one it has, or where a track that has none leaves room "
     "for "
     "one."},
    {"add_device", kTrack, kDevice,
     "Add a device to the end of a track's chain — §03 decides the last slot it can legally stand in, which "
     "for "
     "an effect is after the instrument."},
    {"remove_device", kDeviceTarget, {}, "Take a device off the chain that holds it."},
    {"toggle_device_bypass", kDeviceTarget, {}, "Switch a device between live and bypassed."},
    {"set_param", kDeviceTarget, kParam,
     "Set one of a device's parameters, where it lands on its own travel."},
    {"add_scene",
     kSession,
     {},
     "Add a scene, one default span after the last one — the section boundary and the launcher row are the "
     "same "
     "object, so this makes both."},
    {"remove_scene",
     kScene,
     {},
     "Take a scene out. Every track loses that launcher row with it; the clips on the lanes stay where they "
     "are."},
    {"rename_scene", kScene, kName, "Rename a scene, in the launcher and on the ruler's band at once."},
    {"move_scene", kScene, kTo,
     "Move where a scene begins. Scenes run to the next one's start, so this resizes the section before it "
     "as "
     "well — and can renumber the rows."},
    {"set_scene_key", kScene, kSectionKey, "Set what key a section is in, or hand it back to the project's."},
    {"set_tempo", kSession, kBpm, "Set the tempo the whole session is counted at."},
    {"set_meter", kSession, kMeter, "Set how the session's bars are divided."},
    {"set_key", kSession, kKey, "Set the key the session is written in."},
    {"undo", kSession, {}, "Take back the last edit."},
    {"redo", kSession, {}, "Put back the edit that was just taken back."},
    {"toggle_playback", kSession, {}, "Start or stop playback."},
    {"locate", kSession, kTo, "Move the playhead."},
}};

// There is no range check, so the argument must be one of the catalog's commands; for a plain
// number, command_at checks that first.
const Entry& entry(Command c) { return kCommands[index(c)]; }

// The one place that splits transport from document commands; tier and history_line both ask it,
// so their answers agree. Undo and Redo fall on the document side.
bool is_transport(Command c) { return c == Command::TogglePlayback || c == Command::Locate; }

// A sentence with its own full stop, since the notes for both key kinds carry on after it.
constexpr std::string_view kKeyExamples = "a key, as a tonic and a mode — \"Eb major\", \"F# minor\".";
constexpr std::string_view kModes = "major, minor";

// The names stand in the order of TrackTemplate, and the index is not checked. A template added at
// the end of the enum needs an entry here and in template_blurb, or the lookup reads beyond the
// array.
std::string_view template_name(TrackTemplate t) {
    static constexpr std::array<std::string_view, 6> kNames = {"audio", "instrument", "midi",
                                                               "aux",   "video",      "master"};
    return kNames[static_cast<std::size_t>(t)];
}

std::string_view template_blurb(TrackTemplate t) {
    static constexpr std::array<std::string_view, 6> kBlurbs = {
        "takes audio in, and holds recorded or imported clips.",
        "holds events, and sounds them — swap in a sampler to play a file instead.",
        "events with no instrument — it plays something else.",
        "a bus: it takes sends rather than an input.",
        "picture, for scoring against.",
        "the terminal track: its output is the device.",
    };
    return kBlurbs[static_cast<std::size_t>(t)];
}

// Pulses per quarter note of the example sequence, and the largest page of a score.
constexpr int kExamplePpq = 960;
constexpr int kPageCap = 32;
// Used only in the wording of the meter note; it has the same value as kPageCap but is a separate
// limit, so each can change alone.
constexpr int kMostBeats = 32;

// Builds the help for a whole event sequence around an example computed from kExamplePpq, so its
// times still fit one another if that number changes.
std::string events_note() {
    const int quarter = kExamplePpq;
    // At 960 ticks to the quarter, a half is 1920 and a bar of four quarters is 3840.
    const int half = 2 * quarter;
    const int bar = 4 * quarter;
    std::string out = fmt::format(
        "an event sequence as XML, in the shape a clip reading prints under `events` — <sequence ppq=\"…\"> "
        "holding <window/>, <note/> and <lane/>. It replaces the clip's whole content, so send back "
        "everything "
        "you want kept. Times are the sequence's own ticks; a level is a fraction of full scale, not a MIDI "
        "byte. "
        "One bar of C major at {} ticks to the quarter:\n",
        quarter);
    out += fmt::format("<sequence ppq=\"{}\" looping=\"false\">\n", quarter);
    out += fmt::format("  <window offset=\"0\" length=\"{}\"/>\n", bar);
    // The three notes fill the bar without a gap: 0 to 960, 960 to 1920 and 1920 to 3840.
    out += fmt::format("  <note start=\"0\" length=\"{}\" key=\"60\" velocity=\"0.8\"/>\n", quarter);
    out +=
        fmt::format("  <note start=\"{}\" length=\"{}\" key=\"64\" velocity=\"0.8\"/>\n", quarter, quarter);
    // This note states an id because the lane below targets note:7; the two numbers must stay the
    // same.
    out += fmt::format("  <note id=\"7\" start=\"{}\" length=\"{}\" key=\"67\" velocity=\"0.65\"/>\n", half,
                       half);
    out += "  <lane target=\"note:7\" voice=\"0\">\n";
    // Lane points are counted from the start of the sequence, not of the note: 1920 and 3840 are
    // where the third note begins and ends.
    out += fmt::format("    <point at=\"{}\" value=\"0.5\" shape=\"linear\"/>\n", half);
    out += fmt::format("    <point at=\"{}\" value=\"0.75\" shape=\"linear\"/>\n", bar);
    out += "  </lane>\n";
    out += "</sequence>\n";
    out +=
        "Only `length`, `key` and `velocity` are required of a note: `start` defaults to 0, and an `id` is "
        "assigned for you unless you state one — state it when a lane names the note (target=\"note:7\"). "
        "Omitting <window/> plays all the notes. A lane's `target` is one of: pressure, bend, timbre, "
        "note:<id>, "
        "cc:<number>; a point's `shape` is hold, linear or bend:<tension>";
    return out;
}

}  // namespace

std::size_t index(Command c) { return static_cast<std::size_t>(c); }

Command command_at(std::size_t i) {
    // Checked before the cast, because a number from kCommandCount up has no row and entry would
    // read past the table.
    invariant(i < kCommandCount, "command index within the catalog");
    return static_cast<Command>(i);
}

std::optional<Command> from_name(std::string_view text) {
    // A plain scan for an exact, case-sensitive match: "mute" is row 0 and gives the command with
    // value 0, while "Mute" gives nothing. The names in the table differ from one another, so
    // passing the result of name to from_name returns the same command.
    for (std::size_t i = 0; i < kCommandCount; ++i)
        if (kCommands[i].name == text) return command_at(i);
    return std::nullopt;
}

// The views returned here lead into constant data, so callers may keep them without copying.
std::string_view name(Command c) { return entry(c).name; }
std::string_view summary(Command c) { return entry(c).summary; }
std::span<const ArgSpec> args(Command c) { return entry(c).args; }
std::string_view target(Command c) { return entry(c).target; }
std::string_view tier(Command c) { return is_transport(c) ? "transport" : "document"; }

std::string_view history_line(Command c) {
    return is_transport(c) ? "not undoable — transport state, not an edit" : "undoable — one step in history";
}

// Gives the JSON type a caller must send. Positions, meters, keys and XML travel as text, while
// tick values, rows and track ids are whole numbers.
std::string_view json_type(ArgKind k) {
    switch (k) {
        case ArgKind::Flag: return "boolean";
        case ArgKind::Decibels:
        case ArgKind::Pan:
        case ArgKind::Bpm:
        case ArgKind::ParamValue: return "number";
        case ArgKind::TickOffset:
        case ArgKind::TickLength:
        case ArgKind::SendRow:
        case ArgKind::Track:
        case ArgKind::FromMeasure:
        case ArgKind::MeasureCount:
        case ArgKind::Token:
        case ArgKind::Param: return "integer";
        case ArgKind::Position:
        case ArgKind::Edge:
        case ArgKind::Name:
        case ArgKind::SectionKey:
        case ArgKind::Key:
        case ArgKind::Meter:
        case ArgKind::Template:
        case ArgKind::EventsXml:
        case ArgKind::ScoreXml:
        case ArgKind::LibraryItem: return "string";
    }
    // The switch has no default, so a compiler can warn about a kind left out; a value without a
    // case is described as a string.
    return "string";
}

// Returns an owning string, as some notes are put together with fmt::format on each call.
std::string note(ArgKind k) {
    switch (k) {
        case ArgKind::Flag: return "true or false";
        case ArgKind::Decibels: return "decibels, absolute — the value the fader lands on, e.g. -6.0";
        case ArgKind::Pan: return "-1 hard left, 0 centre, 1 hard right";
        case ArgKind::Position:
            return "a position in any clock the session shows, e.g. \"9.1.00\" or \"12.5s\"";
        case ArgKind::Edge: return "\"start\" or \"end\" — which edge of the clip moves";
        case ArgKind::TickOffset:
            return "a position in the clip's own musical time, in ticks at the `ppq` a clip reading prints — "
                   "0 is "
                   "the first authored tick, not the start of the timeline";
        case ArgKind::TickLength: return "a length in those same ticks, above zero";
        case ArgKind::Name: return "what to call it — trimmed, and it may not be empty";
        case ArgKind::SectionKey:
            // The placeholders take the examples, the modes and the word "project" in that order.
            // The first two constants also feed the Key note, so both kinds list the same keys.
            return fmt::format(
                "{} The letter keeps its accidental, since C# major and Db major sound alike and are written "
                "differently. One of: {}. Or \"{}\", which hands the section back to the project's key "
                "rather "
                "than pinning today's onto it",
                kKeyExamples, kModes, "project");
        case ArgKind::Key: return fmt::format("{} One of: {}", kKeyExamples, kModes);
        case ArgKind::Bpm:
            // The limits come from Tempo, so the text follows them. The casts drop any fraction: a
            // limit of 20.5 would read as 20.
            return fmt::format("beats per minute, greater than zero; values outside {}–{} are clamped",
                               static_cast<int>(Tempo::lowest), static_cast<int>(Tempo::highest));
        case ArgKind::Meter:
            // The denominators are one ready-made text and do not follow kMostBeats.
            return fmt::format("a meter such as \"7/8\" — 1–{} beats, with a denominator of {}", kMostBeats,
                               "1, 2, 4, 8, 16, 32");
        case ArgKind::SendRow: return "a send row on this track, counted from 0 — read the track first";
        case ArgKind::Template: {
            std::string items;
            // Three of the six named templates are offered here; midi, video and master are left
            // out of the list.
            for (TrackTemplate t : {TrackTemplate::Audio, TrackTemplate::Instrument, TrackTemplate::Aux}) {
                // The separator goes before each item but the first, so the list has none at
                // either end.
                if (!items.empty()) items += "; ";
                items += fmt::format("{} ({})", template_name(t), template_blurb(t));
            }
            return fmt::format("the starting configuration, one of: {}", items);
        }
        case ArgKind::Track: return "a track id, from a session reading";
        case ArgKind::EventsXml: return events_note();
        case ArgKind::FromMeasure:
            return "which measure the page starts at, counted from 1 — the numbers a score reading printed";
        case ArgKind::MeasureCount:
            return fmt::format(
                "how many measures to replace, at most {}. Name the same window the reading gave you: "
                "measures "
                "outside it are not touched",
                kPageCap);
        case ArgKind::ScoreXml:
            return "a page of a score as MusicXML, in the shape `look` at `score` prints. Lossy by "
                   "construction — "
                   "unlike `set_events`, which is the lossless wire. Notes are replaced in the measures you "
                   "name "
                   "and nowhere else";
        case ArgKind::Token:
            return "the `token` the score reading printed for these measures. It is checked before anything "
                   "is "
                   "written: if the bars changed underneath you, the write is refused and you read them "
                   "again";
        case ArgKind::LibraryItem:
            return fmt::format(
                "a library row's `ref`, exactly as a shelf reading printed it — `device:3` for one of the "
                "product's own boxes, `plugin:…` for something this machine scanned. {}",
                kFindRowSentence);
        case ArgKind::Param:
            return "a parameter's `ref`, from a device reading. Read the device first: what controls a "
                   "plugin has "
                   "is the plugin's own answer, and no two report the same numbers";
        case ArgKind::ParamValue:
            return "where the control lands, as a fraction of its full travel from 0 to 1 — never the "
                   "plugin's own "
                   "units, which are its to render. It is quantized by the parameter's own description, so a "
                   "switch dragged half-way is stored on a position it can hold";
    }
    // Reached only by a kind without a case above, which gets an empty note.
    return {};
}

std::string_view Outcome::status() const {
    switch (kind_) {
        case Kind::Applied: return "applied";
        case Kind::Done: return "done";
        case Kind::Refused: return "refused";
    }
    // A kind without a case reads as refused, so it is never reported as a success.
    return "refused";
}

}  // namespace velmora::catalog
