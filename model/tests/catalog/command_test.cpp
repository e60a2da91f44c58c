/*
 * Pins the catalog's command table, argument notes and outcome type to literal texts, so a changed
 * word, name or position fails here. The table is walked by index through command_at up to
 * kCommandCount, and names are turned back into commands with from_name. Hand-written rows then
 * check what a command reports about its tier, history, target and arguments. The tests share no
 * state, so each can run alone and in any order.
 */
#include "model/catalog/command.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::catalog {
namespace {

// A lookup matches the whole name byte for byte; a miss is std::nullopt rather than a nearest or
// default command.
TEST(CatalogCommand, FromNameMatchesWireNamesExactly) {
    EXPECT_EQ(from_name("set_volume"), Command::SetVolume);
    // The misses cover one change each: full upper case, one capital, a space before, a space
    // after, nothing at all, and a hyphen in place of the underscore. None of them may be folded
    // or trimmed into set_volume.
    for (const char* text : {"SET_VOLUME", "Set_volume", " set_volume", "set_volume ", "", "set-volume"})
        EXPECT_EQ(from_name(text), std::nullopt) << text;
    // Every command is found again by its own name, and names are distinct.
    std::set<std::string> names;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const Command c = command_at(i);
        // If two commands shared a name, from_name could return only one of them, so the round
        // trip would fail for the other.
        EXPECT_EQ(from_name(name(c)), c) << name(c);
        names.emplace(name(c));
    }
    // The set drops duplicates, so 40 entries mean 40 distinct names. A command added to the table
    // needs this number raised.
    EXPECT_EQ(names.size(), 40U);
    // Index 0 and index 39 are the two ends of a table of 40, which pins the order of the table as
    // well as its size. Inserting a command ahead of either end moves it and fails here.
    EXPECT_EQ(name(command_at(0)), "mute");
    EXPECT_EQ(name(command_at(39)), "locate");
}

TEST(CatalogCommand, TiersTargetsAndArguments) {
    // One row holds what a command reports about itself, as the exact text shown to the reader.
    // The args text is empty for a command that takes no arguments.
    struct Case {
        const char* command;
        const char* tier;
        const char* history;
        const char* target;
        std::string args;  // "name:type" joined by spaces
    };
    // The rows pair the two tiers with their two history lines. Undo and redo sit in the document
    // tier like any edit, while toggle_playback and locate are transport. The targets run from the
    // whole session down to a track, clip, device or scene.
    const Case cases[] = {
        {"mute", "document", "undoable — one step in history", "a track — `on: { track }`", "on:boolean"},
        {"undo", "document", "undoable — one step in history", "the session", ""},
        {"redo", "document", "undoable — one step in history", "the session", ""},
        {"toggle_playback", "transport", "not undoable — transport state, not an edit", "the session", ""},
        {"locate", "transport", "not undoable — transport state, not an edit", "the session", "to:string"},
        {"move_clip", "document", "undoable — one step in history", "a clip — `on: { track, clip }`",
         "to_track:integer to:string"},
        {"set_score", "document", "undoable — one step in history", "a clip — `on: { track, clip }`",
         "from:integer count:integer token:integer score:string"},
        {"set_param", "document", "undoable — one step in history",
         "a device — `on: { device }`, from a chain reading", "param:integer value:number"},
        {"set_scene_key", "document", "undoable — one step in history",
         "a scene — `on: { scene }`, its position in a scenes reading, counted from 0", "key:string"},
        {"set_volume", "document", "undoable — one step in history", "a track — `on: { track }`",
         "db:number"},
        {"add_device", "document", "undoable — one step in history", "a track — `on: { track }`",
         "device:string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Each row has to name an existing command, because the lookup result is dereferenced
        // directly.
        const Command command = *from_name(c.command);
        EXPECT_EQ(tier(command), c.tier);
        EXPECT_EQ(history_line(command), c.history);
        EXPECT_EQ(target(command), c.target);
        std::string args_text;
        // Rebuilds the argument list as one string, so a single comparison covers the names, the
        // JSON types, the count and the order. For move_clip it gives "to_track:integer
        // to:string".
        for (const ArgSpec& a : args(command)) {
            // The space goes in before each argument but the first, so the text has no outer space
            // and stays empty without arguments.
            if (!args_text.empty()) args_text += ' ';
            args_text += std::string(a.name) + ":" + std::string(json_type(a.kind));
        }
        EXPECT_EQ(args_text, c.args);
    }
    // Counts over the whole table, not just the rows above, so a command that slips into the
    // transport tier by mistake is caught. The two expected are toggle_playback and locate.
    int transport = 0;
    for (std::size_t i = 0; i < kCommandCount; ++i) transport += tier(command_at(i)) == "transport" ? 1 : 0;
    EXPECT_EQ(transport, 2);
    // These commands need nothing beyond their target, so their argument lists have to be empty,
    // not filled with optional entries.
    for (const char* bare :
         {"remove_track", "duplicate_track", "remove_clip", "remove_device", "toggle_device_bypass",
          "add_scene", "remove_scene", "undo", "redo", "toggle_playback"})
        EXPECT_TRUE(args(*from_name(bare)).empty()) << bare;
}

// Summaries are prose that carries section signs and asterisks. The searches below look for
// fragments with such marks inside, so text that was stripped or re-encoded on the way into the
// table would no longer match.
TEST(CatalogCommand, SummariesKeepTheirMarksAndNoOuterSpace) {
    EXPECT_TRUE(summary(Command::AddTrack).starts_with("Add a track"));
    EXPECT_NE(summary(Command::AddTrack).find("§07 says the default is a *configuration* rather"),
              std::string_view::npos);
    EXPECT_NE(summary(Command::RenameClip).find("since §09 says"), std::string_view::npos);
    EXPECT_NE(summary(Command::AddDevice).find("§03 decides"), std::string_view::npos);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const std::string_view s = summary(command_at(i));
        // Stops the test on an empty summary, since front() and back() have no defined result on
        // an empty view.
        ASSERT_FALSE(s.empty());
        EXPECT_NE(s.front(), ' ');
        EXPECT_NE(s.back(), ' ');
    }
}

// Compares whole notes, including the lists and limits inside them: the modes, the 20–999 tempo
// range, the meter denominators and the limit of 32 measures. A change to one of those values
// changes the text expected here.
TEST(CatalogArgKind, ComposedNotes) {
    struct Case {
        ArgKind kind;
        const char* note;
    };
    const Case cases[] = {
        {ArgKind::Key, "a key, as a tonic and a mode — \"Eb major\", \"F# minor\". One of: major, minor"},
        {ArgKind::SectionKey,
         "a key, as a tonic and a mode — \"Eb major\", \"F# minor\". The letter keeps its accidental, since "
         "C# "
         "major and Db major sound alike and are written differently. One of: major, minor. Or \"project\", "
         "which hands the section back to the project's key rather than pinning today's onto it"},
        {ArgKind::Bpm, "beats per minute, greater than zero; values outside 20–999 are clamped"},
        {ArgKind::Meter, "a meter such as \"7/8\" — 1–32 beats, with a denominator of 1, 2, 4, 8, 16, 32"},
        {ArgKind::Template,
         "the starting configuration, one of: audio (takes audio in, and holds recorded or imported clips.); "
         "instrument (holds events, and sounds them — swap in a sampler to play a file instead.); aux (a "
         "bus: it "
         "takes sends rather than an input.)"},
        {ArgKind::MeasureCount,
         "how many measures to replace, at most 32. Name the same window the reading gave you: measures "
         "outside "
         "it are not touched"},
        {ArgKind::LibraryItem,
         "a library row's `ref`, exactly as a shelf reading printed it — `device:3` for one of the product's "
         "own "
         "boxes, `plugin:…` for something this machine scanned. Find one with a reading of the `instruments` "
         "shelf (or `effects`), and pass its `ref`."},
        {ArgKind::Edge, "\"start\" or \"end\" — which edge of the clip moves"},
        {ArgKind::Position, "a position in any clock the session shows, e.g. \"9.1.00\" or \"12.5s\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(note(c.kind), c.note);
        // Asking twice has to give the same words, so a note may not grow or change with repeated
        // calls.
        EXPECT_EQ(note(c.kind), note(c.kind));
    }
}

// The example in the note has to add up: four quarters of 960 ticks make 3840, the window's
// length. The notes start at 0, 960 and 1920, and the last one lasts 1920, so it ends at 3840 too.
// Only that note states an id, because the lane refers to it as note:7.
TEST(CatalogArgKind, EventsXmlNoteShowsOneBarExample) {
    // Adjacent literals are joined into one string, so a line break in this source is not part of
    // the text. Only the \n escapes are, and the spaces at the ends of the pieces matter.
    const std::string expected =
        "an event sequence as XML, in the shape a clip reading prints under `events` — <sequence ppq=\"…\"> "
        "holding <window/>, <note/> and <lane/>. It replaces the clip's whole content, so send back "
        "everything "
        "you want kept. Times are the sequence's own ticks; a level is a fraction of full scale, not a MIDI "
        "byte. "
        "One bar of C major at 960 ticks to the quarter:\n"
        "<sequence ppq=\"960\" looping=\"false\">\n"
        "  <window offset=\"0\" length=\"3840\"/>\n"
        "  <note start=\"0\" length=\"960\" key=\"60\" velocity=\"0.8\"/>\n"
        "  <note start=\"960\" length=\"960\" key=\"64\" velocity=\"0.8\"/>\n"
        "  <note id=\"7\" start=\"1920\" length=\"1920\" key=\"67\" velocity=\"0.65\"/>\n"
        "  <lane target=\"note:7\" voice=\"0\">\n"
        "    <point at=\"1920\" value=\"0.5\" shape=\"linear\"/>\n"
        "    <point at=\"3840\" value=\"0.75\" shape=\"linear\"/>\n"
        "  </lane>\n"
        "</sequence>\n"
        "Only `length`, `key` and `velocity` are required of a note: `start` defaults to 0, and an `id` is "
        "assigned for you unless you state one — state it when a lane names the note (target=\"note:7\"). "
        "Omitting <window/> plays all the notes. A lane's `target` is one of: pressure, bend, timbre, "
        "note:<id>, "
        "cc:<number>; a point's `shape` is hold, linear or bend:<tension>";
    EXPECT_EQ(note(ArgKind::EventsXml), expected);
}

// The three factories differ in the status they report. The text is reached through a pointer-like
// handle, so comparing two handles checks the storage and dereferencing one checks the words.
TEST(CatalogOutcome, StatusAndSharedText) {
    const Outcome o = Outcome::applied("Muted KICK");
    EXPECT_EQ(o.status(), "applied");
    EXPECT_EQ(o.text(), o.text());  // the same storage
    EXPECT_EQ(*o.text(), "Muted KICK");
    EXPECT_EQ(Outcome::done("x").status(), "done");
    EXPECT_EQ(Outcome::refused("x").status(), "refused");
}

}  // namespace
}  // namespace velmora::catalog
