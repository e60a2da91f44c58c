// Event files through the import sheet and the question how dropped multichannel files
// arrive, through the workspace harness: the prompt and background read, the sheet's steps,
// keys and switches, the destinations of its rows, and the channel question's rows.
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "base/log.hpp"
#include "base/testing/temp_folder.hpp"
#include "media/smf_reader.hpp"
#include "model/import/arrival.hpp"
#include "model/scores/imported.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using devices::Domain;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// The position, in samples, where the fixtures put the engine. It differs from the drop positions
// used below (48000, 72000, 240000), so a check on a position also tells whether it came from the
// playhead or from the drop.
constexpr std::uint64_t kPlayhead = 96000;

// A reader that answers every path with the same result and records what it was asked.
class FakeReader final : public EventImport {
public:
    explicit FakeReader(EventImportResult answer) : answer_(std::move(answer)) {}
    // The interface makes this const, so the record and its mutex are mutable. The lock lets a
    // read on another thread record its path while the test thread looks at the list.
    EventImportResult read(const std::filesystem::path& path) const override {
        std::scoped_lock lock(mutex_);
        asked_.push_back(path.string());
        return answer_;
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> asked() const {
        std::scoped_lock lock(mutex_);
        return asked_;
    }

private:
    EventImportResult answer_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

// A file of parts named `names`, one quarter note each, stating `tempo` and `key`.
ImportedEvents midi_file(std::vector<std::string> names, std::optional<double> tempo = std::nullopt,
                         std::optional<Key> key = std::nullopt) {
    ImportedEvents e;
    e.tempo = tempo;
    e.key = key;
    e.ppq = 960;
    for (std::string& name : names) {
        // The segment runs over 3840 ticks, four quarters at 960 a quarter, so the single note
        // fits inside it. The dereference below relies on create() accepting this fixed input.
        auto seq =
            EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {test::note(0, 0, 960)}, {});
        e.tracks.push_back(ImportedTrack{std::move(*seq), std::move(name)});
    }
    return e;
}

// Builds the failing form of a reader's answer. The text is the detail that follows the general
// label in the log line, while the sheet shows the label alone.
EventImportResult failure(std::string text) {
    return std::unexpected(EventImportError::unreadable(std::move(text)));
}

struct Fixture {
    // The order of these members matters, because they are initialised in this order: the harness
    // options take a copy of the reader pointer, and the platform reference is bound to the
    // harness's window. The fixture keeps its own pointer to the reader, so a test can ask
    // afterwards which paths were read.
    std::shared_ptr<FakeReader> reader;
    WorkspaceHarness h;
    gui::HeadlessPlatform& platform = h.tw().platform();

    explicit Fixture(EventImportResult answer, Session session = Session::blank(1, "Song"))
        : reader(std::make_shared<FakeReader>(std::move(answer))), h(options(std::move(session), reader)) {
        // The playhead is set before any action runs, so a sheet opened from the prompt takes this
        // position for its plan.
        h.engine_at(kPlayhead);
    }
    static WorkspaceOptions options(Session session, std::shared_ptr<FakeReader> reader) {
        WorkspaceOptions o;
        o.session = std::move(session);
        o.event_import = std::move(reader);
        return o;
    }

    // ImportEvents, answered with `path`.
    void import(const std::string& path) {
        // The three steps depend on their order: the prompt has to be open before it can be
        // answered, and settling lets the read finish and the sheet open before the caller looks.
        h.route(actions::ImportEvents{});
        platform.answer_paths(std::vector<std::string>{path});
        h.settle();
    }
    // Dereferences the optional, so a test must know that a sheet is open before calling this. The
    // reference must not be used once the sheet has closed.
    const ImportSheetState& sheet() { return *h.w().import_sheet; }
    // An element counts as shown when the window has bounds for it, so this can also prove that
    // something was not drawn.
    bool has(const gui::ElementId& id) { return h.tw().bounds(id).has_value(); }
    std::string text(const gui::ElementId& id) { return h.tw().text(id); }
    // Settles after the click, so the checks that follow see the result of whatever the click set
    // going.
    void click(const gui::ElementId& id) {
        h.tw().click(id);
        h.settle();
    }
};

// ---- asking and reading

TEST(ImportEvents, AsksForOneFileAndOpensTheSheetOnWhatWasRead) {
    Fixture f(midi_file({"Lead", "Bass"}));
    f.h.route(actions::ImportEvents{});
    // Must hold before front() is used on the next line, and shows that one action opens one
    // prompt.
    ASSERT_EQ(f.platform.path_prompts().size(), 1u);
    const auto& options = f.platform.path_prompts().front().options;
    EXPECT_TRUE(options.files);
    EXPECT_FALSE(options.directories);
    EXPECT_FALSE(options.multiple);
    EXPECT_EQ(options.label, "");
    f.platform.answer_paths(std::vector<std::string>{"/songs/tune.mid"});
    f.h.settle();

    EXPECT_EQ(f.reader->asked(), std::vector<std::string>{"/songs/tune.mid"});
    ASSERT_TRUE(f.h.w().import_sheet);
    EXPECT_EQ(f.sheet().step, ImportStep::Inspect);
    EXPECT_EQ(f.sheet().file_name, "tune.mid");
    EXPECT_EQ(f.sheet().plan.name, "tune.mid");
    EXPECT_EQ(f.sheet().plan.at, Samples{kPlayhead});
    // By default each part goes to a new track, in file order: the row at index 0 takes part 0 and
    // the row at index 1 takes part 1.
    const std::vector<import::ImportRow> rows = {{import::ImportDestination::new_track(), 0},
                                                 {import::ImportDestination::new_track(), 1}};
    EXPECT_EQ(f.sheet().plan.rows, rows);
    EXPECT_FALSE(f.sheet().plan.adopt_tempo);
    EXPECT_TRUE(f.text("import-file").find("tune.mid") != std::string::npos);
    // What the file holds: its two parts at its resolution.
    const std::string facts = f.text("import-inspection");
    EXPECT_NE(facts.find("2 parts"), std::string::npos) << facts;
    EXPECT_NE(facts.find("960 ppq"), std::string::npos) << facts;
}

TEST(ImportEvents, TheSheetIsNamedAfterThePathsLastComponent) {
    // Trailing slashes and "." components are passed over, so "/songs/./tune.mid/." is named
    // "tune.mid". Where the path ends in no usable name, as with "/" or "/songs/..", the whole
    // path serves as the name.
    const std::pair<const char*, const char*> cases[] = {
        {"/songs/tune.mid", "tune.mid"},     {"/songs/folder/", "folder"},
        {"/songs/./tune.mid/.", "tune.mid"}, {"/", "/"},
        {"/songs/..", "/songs/.."},          {"tune.mid", "tune.mid"},
    };
    for (const auto& [path, name] : cases) {
        Fixture f(midi_file({"Lead"}));
        f.import(path);
        ASSERT_TRUE(f.h.w().import_sheet) << path;
        EXPECT_EQ(f.sheet().file_name, name) << path;
        // Only the displayed name is shortened; the reader gets the path exactly as it was
        // answered.
        EXPECT_EQ(f.reader->asked(), std::vector<std::string>{path});
    }
}

TEST(ImportEvents, ACancelledOrEmptyAnswerReadsNothing) {
    // The platform can report that nothing was chosen in two ways, as no answer or as an answer
    // with an empty list. Both must end before the reader is called.
    for (const bool cancelled : {true, false}) {
        Fixture f(midi_file({"Lead"}));
        f.h.route(actions::ImportEvents{});
        if (cancelled) {
            f.platform.answer_paths(std::nullopt);
        } else {
            f.platform.answer_paths(std::vector<std::string>{});
        }
        f.h.settle();
        EXPECT_TRUE(f.reader->asked().empty()) << cancelled;
        EXPECT_FALSE(f.h.w().import_sheet) << cancelled;
    }
}

TEST(ImportEvents, AFailedReadIsLoggedAndTheSheetShowsIt) {
    struct Case {
        std::string path;
        EventImportResult answer;
        // Tells a path refused before reading from a read that failed; both end in the same kind
        // of sheet and log line.
        bool reader_called;
        std::string name;
        std::string label;
        std::string logged;
    };
    // The blank path is refused although the reader would have answered with a good file, so the
    // refusal cannot come from the reader. In the last case the byte 0xFF is not valid UTF-8: the
    // sheet shows the replacement character (EF BF BD) in its place, while the log keeps the
    // byte's value as the escape \xFF.
    const Case cases[] = {
        {"   ", midi_file({"Lead"}), false, "   ", "this isn't an event file we can read",
         "midi import failed: \"   \": this isn't an event file we can read"},
        {"/songs/bad.mid", failure("truncated header"), true, "bad.mid", "couldn't read that file",
         "midi import failed: \"/songs/bad.mid\": couldn't read that file: truncated header"},
        {"/songs/b\xFFsse.mid", failure("x"), true, "b\xEF\xBF\xBDsse.mid", "couldn't read that file",
         "midi import failed: \"/songs/b\\xFFsse.mid\": couldn't read that file: x"},
    };
    for (const Case& c : cases) {
        Fixture f(c.answer);
        // The capture has to exist before the import, since it is the import that writes the
        // warning.
        log::Capture capture("warn");
        f.import(c.path);
        EXPECT_EQ(!f.reader->asked().empty(), c.reader_called) << c.path;
        ASSERT_TRUE(f.h.w().import_sheet) << c.path;
        EXPECT_EQ(f.sheet().file_name, c.name);
        ASSERT_NE(f.sheet().error(), nullptr);
        // The sheet gives the label without the reader's detail: "truncated header" appears only
        // in the log line.
        EXPECT_EQ(f.text("import-error"), c.label);
        const std::vector<log::Line> lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.path;
        EXPECT_EQ(lines[0].level, log::Level::Warn);
        EXPECT_EQ(lines[0].target, "velmora::ui::workspace::lifecycle");
        EXPECT_EQ(lines[0].message, c.logged);
    }
}

TEST(ImportEvents, AReadThatEndsAfterTheWindowClosedOpensNothing) {
    Fixture f(midi_file({"Lead"}));
    f.h.route(actions::ImportEvents{});
    // The window closes between the question and its answer, so the answer arrives for a window
    // that is gone. The workspace can still be inspected through the harness afterwards.
    f.h.tw().windows().close(f.h.tw().handle().id());
    f.platform.answer_paths(std::vector<std::string>{"/songs/tune.mid"});
    f.h.settle();
    EXPECT_FALSE(f.h.w().import_sheet);
}

// ---- the sheet's steps and keys

TEST(ImportSheet, AnUnreadableFileShowsOnlyItsErrorAndCloses) {
    Fixture f(failure("truncated header"));
    f.import("/songs/bad.mid");
    // Taken after the failed import, so the comparison at the end covers the closing alone.
    const auto before = f.h.trace();
    EXPECT_TRUE(f.has("import-error"));
    EXPECT_FALSE(f.has("import-cancel"));
    EXPECT_FALSE(f.has("import-inspection"));
    EXPECT_FALSE(f.has({"import-row", 0}));
    // The forward key keeps its id at each step and changes its label. With an unreadable file
    // there is nothing to map, so the same key closes the sheet.
    EXPECT_EQ(f.text("import-advance"), "close");
    f.click("import-advance");
    EXPECT_FALSE(f.h.w().import_sheet);
    EXPECT_TRUE(f.h.left_no_trace(before));
}

TEST(ImportSheet, TheForwardKeyWalksInspectMapImportAndDone) {
    Fixture f(midi_file({"Lead", "Bass"}));
    f.import("/songs/tune.mid");
    // Both the track count and the trace are taken with the sheet already open, so the differences
    // found later belong to the steps of the sheet and not to its opening.
    const std::size_t tracks = f.h.session().tracks.size();
    const auto before = f.h.trace();

    EXPECT_TRUE(f.has("import-cancel"));
    EXPECT_EQ(f.text("import-advance"), "map");
    f.click("import-advance");
    EXPECT_EQ(f.sheet().step, ImportStep::Map);
    EXPECT_TRUE(f.has({"import-row", 1}));
    EXPECT_TRUE(f.text({"import-row", 1}).find("Bass") != std::string::npos);
    EXPECT_EQ(f.text({"import-destination", 0}), "new track");
    EXPECT_EQ(f.text("import-advance"), "import");
    EXPECT_TRUE(f.h.left_no_trace(before)) << "nothing lands before the import";

    // This second press is the one that changes the session; the first only moved the sheet from
    // inspecting to mapping.
    f.click("import-advance");
    EXPECT_EQ(f.sheet().step, ImportStep::Conform);
    ASSERT_TRUE(f.sheet().report);
    // One edit, noted in the ledger with its conform entry, both at the playhead.
    EXPECT_EQ(f.h.session().undo_stack.size(), before.undo + 1);
    // Checked with an assertion because the loop below reads the two newest entries by index.
    ASSERT_EQ(f.h.session().ledger.size(), before.ledger + 2);
    for (std::size_t i = before.ledger; i < before.ledger + 2; ++i)
        EXPECT_EQ(f.h.session().ledger[i].at, kPlayhead);
    EXPECT_EQ(f.h.session().tracks.size(), tracks + 2);
    EXPECT_FALSE(f.has("import-cancel"));
    EXPECT_EQ(f.text("import-advance"), "done");
    const import::ConformKind kinds[] = {import::ConformKind::Preserved, import::ConformKind::Approximated,
                                         import::ConformKind::Dropped};
    // The group number is both the section's element id and the index into kinds, so that array
    // must stay in the order of the kinds' numeric values.
    for (std::uint64_t group = 0; group < 3; ++group) {
        const std::string section = f.text({"import-report", group});
        const std::uint64_t count = f.sheet().report->count(kinds[group]);
        EXPECT_NE(section.find(std::to_string(count)), std::string::npos) << group;
        // An empty section says so.
        EXPECT_EQ(section.find("—") != std::string::npos, count == 0) << group;
    }

    f.click("import-advance");
    EXPECT_FALSE(f.h.w().import_sheet);
    EXPECT_EQ(f.h.session().tracks.size(), tracks + 2) << "closing keeps the import";
}

TEST(ImportSheet, CancelTheBackdropAndEscapeCloseWithoutImporting) {
    for (const char* how : {"cancel", "backdrop", "escape"}) {
        Fixture f(midi_file({"Lead"}));
        f.import("/songs/tune.mid");
        // Moves on to the map step first, so each way of closing is tried with a plan that was one
        // press away from being imported.
        f.h.route(actions::AdvanceImport{});
        const auto before = f.h.trace();
        // The loop variable is a plain character pointer, and comparing it with a string view
        // compares the text instead of the addresses.
        if (how == std::string_view("backdrop")) {
            // The point (5, 5) lies in the window's corner, outside the sheet, so the press lands
            // on the backdrop.
            f.h.tw().mouse_down({5, 5});
            f.h.tw().mouse_up({5, 5});
            f.h.settle();
        } else if (how == std::string_view("escape")) {
            f.h.route(actions::Dismiss::boxed());
        } else {
            f.click("import-cancel");
        }
        EXPECT_FALSE(f.h.w().import_sheet) << how;
        EXPECT_TRUE(f.h.left_no_trace(before)) << how;
    }
}

TEST(ImportSheet, TheMapStepOffersAdoptingOnlyWhatWouldChange) {
    struct Case {
        const char* what;
        std::optional<double> tempo;
        std::optional<Key> key;
        bool tempo_row;
        bool key_row;
    };
    // A switch is offered only for a value that the file states and the session does not already
    // have. A file at 90 gets the tempo switch, one at 120 does not because the session is at 120
    // too, and one without a tempo has nothing to adopt.
    const Case cases[] = {
        {"no tempo, a key", std::nullopt, Key::from_fifths(2, false), false, true},
        {"another tempo, no key", 90.0, std::nullopt, true, false},
        {"the session's own tempo", 120.0, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        Fixture f(midi_file({"Lead"}, c.tempo, c.key));
        f.import("/songs/tune.mid");
        f.h.route(actions::AdvanceImport{});
        EXPECT_EQ(f.has("import-tempo"), c.tempo_row) << c.what;
        EXPECT_EQ(f.has("import-key"), c.key_row) << c.what;
        if (c.tempo_row) {
            EXPECT_EQ(f.text("import-tempo"), "adopt tempo");
        }
        if (c.key_row) {
            EXPECT_EQ(f.text("import-key"), "adopt key");
        }
    }
}

TEST(ImportSheet, TheAdoptSwitchesFlipTheirFlagOnlyWhileASheetIsOpen) {
    // The file states both a tempo and a key that differ from the session's, so both switches are
    // there to be clicked at the map step.
    Fixture f(midi_file({"Lead"}, 90.0, Key::from_fifths(2, false)));
    {
        // No sheet: no trace, and the window is not drawn again.
        const auto before = f.h.trace();
        const gui::EntityId window = f.h.workspace().entity_id();
        const int renders = f.h.tw().render_count(window);
        f.h.route(actions::ToggleImportTempo{});
        f.h.route(actions::ToggleImportKey{});
        EXPECT_FALSE(f.h.w().import_sheet);
        EXPECT_TRUE(f.h.left_no_trace(before));
        EXPECT_EQ(f.h.tw().render_count(window), renders);
    }

    f.import("/songs/tune.mid");
    f.h.route(actions::AdvanceImport{});
    f.click("import-tempo");
    EXPECT_TRUE(f.sheet().plan.adopt_tempo);
    EXPECT_FALSE(f.sheet().plan.adopt_key);
    f.click("import-key");
    EXPECT_TRUE(f.sheet().plan.adopt_key);
    // The tempo flag is already on at this point, so two toggles take it off and on again. The
    // trace shows that flipping it touches only the plan, not the session.
    const auto before = f.h.trace();
    f.h.route(actions::ToggleImportTempo{});
    f.h.route(actions::ToggleImportTempo{});
    EXPECT_TRUE(f.sheet().plan.adopt_tempo) << "twice: as before";
    EXPECT_EQ(f.sheet().step, ImportStep::Map);
    EXPECT_TRUE(f.h.left_no_trace(before)) << "the flags are the sheet's until the import";
}

TEST(ImportSheet, ARowsDestinationCyclesThroughTheSessionsEventTracks) {
    struct Case {
        const char* what;
        Session session;
        std::vector<std::string> labels;
    };
    // Each label is what the row reads after one more click, starting from "new track". The cycle
    // runs through the event tracks in order, then "skip", then "new track", and begins again, so
    // the fifth click is back at "Keys". "Vox" is not an event lane and never comes up; with no
    // event track the cycle has just two stops.
    const Case cases[] = {
        {"two event tracks",
         SessionBuilder()
             .lane(2, "Keys", Domain::Events)
             .lane(3, "Vox")
             .lane(4, "Pad", Domain::Events)
             .build(),
         {"Keys", "Pad", "skip", "new track", "Keys"}},
        {"no event tracks", SessionBuilder().lane(3, "Vox").build(), {"skip", "new track", "skip"}},
    };
    for (const Case& c : cases) {
        Fixture f(midi_file({"Lead", "Bass"}), c.session);
        f.import("/songs/tune.mid");
        f.h.route(actions::AdvanceImport{});
        for (const std::string& label : c.labels) {
            f.click({"import-destination", 1});
            EXPECT_EQ(f.text({"import-destination", 1}), label) << c.what;
        }
        EXPECT_EQ(f.text({"import-destination", 0}), "new track") << "the other row stays";
    }
}

TEST(ImportSheet, ADestinationTrackRemovedMeanwhileIsGoneThenSkipped) {
    Fixture f(midi_file({"Lead"}), SessionBuilder().lane(2, "Keys", Domain::Events).build());
    f.import("/songs/tune.mid");
    f.h.route(actions::AdvanceImport{});
    actions::CycleImportDestination cycle;
    cycle.source = 0;
    // One step from "new track" puts the row on track 2, the only event track, which the next line
    // removes from the session. The plan still names that track, so the row has to notice that it
    // no longer exists.
    f.h.route(cycle);
    f.h.edit_session([](Session& s, gui::Context<Session>& scx) { s.remove_track(2, 0, scx); });
    EXPECT_EQ(f.text({"import-destination", 0}), "gone");
    // Cycling from a track that cannot be found goes to "skip", so the next press neither brings
    // back the lost track nor makes a new one.
    f.h.route(cycle);
    EXPECT_EQ(f.sheet().plan.rows[0].destination, import::ImportDestination::skip());
}

TEST(ImportSheet, OpenedAtADropLandsThereOnTheTrackDroppedOn) {
    struct Case {
        std::uint64_t onto;
        import::ImportDestination expected;
    };
    // The first value decides the destination and the track number only counts when it is 1: both
    // cases pass track 2, but with 0 the rows go to new tracks.
    const Case cases[] = {{1, import::ImportDestination::existing(2)},
                          {0, import::ImportDestination::new_track()}};
    for (const Case& c : cases) {
        // The reader's file has one part and the events handed over below have two, so finding two
        // rows shows that the sheet was built from what it was given and not from a read.
        Fixture f(midi_file({"Lead"}), SessionBuilder().lane(2, "Keys", Domain::Events).build());
        f.h.edit([&](Workspace& w, Workspace::Cx& cx) {
            // Opened by hand, so that opening the import sheet has another sheet to close.
            w.share_open = true;
            auto events = std::make_shared<const ImportedEvents>(midi_file({"Lead", "Bass"}));
            w.open_import_sheet_at("drop.mid", events, c.onto, 2, 48000, cx);
        });
        EXPECT_FALSE(f.h.w().share_open) << "the other sheets close";
        ASSERT_TRUE(f.h.w().import_sheet);
        EXPECT_EQ(f.sheet().file_name, "drop.mid");
        EXPECT_EQ(f.sheet().plan.at, Samples{48000});
        ASSERT_EQ(f.sheet().plan.rows.size(), 2u);
        for (const auto& row : f.sheet().plan.rows) EXPECT_EQ(row.destination, c.expected) << c.onto;
    }
}

// A dropped event file: read into `events`, or read as events with nothing in hand. (Names
// of the import namespace open no line here: the formatter takes such a line for a module
// import.)
velmora::import::Arrival dropped_events(std::string name, std::shared_ptr<const ImportedEvents> events) {
    // Starts as a waiting arrival and then has its reading replaced. A null pointer here means the
    // file was read as events but left nothing to import.
    auto a = import::Arrival::waiting(name, "/drops/" + name);
    a.reading = import::ArrivalReading::read_events(std::move(events));
    return a;
}

TEST(ImportSheet, ADroppedEventImportOpensOnTheFirstFileReadWhereTheDropSaid) {
    const auto two = std::make_shared<const ImportedEvents>(midi_file({"Lead", "Bass"}));
    const auto one = std::make_shared<const ImportedEvents>(midi_file({"Keys"}));
    struct Case {
        const char* what;
        std::vector<import::Arrival> arrivals;
        // Filled in by position in the cases: 1 for a drop on a track or 0 for new tracks, then
        // the track's id, then the position in samples. The third is what the sheet's plan must
        // start at.
        SessionEvent::PlanEventImport plan;
        std::optional<std::string> opened;  // none: no sheet
        std::size_t rows;
        import::ImportDestination destination;
    };
    // The files differ in their number of parts, so the row count confirms which one was opened:
    // two rows for "a.mid", one for "b.mid". A file still waiting is passed over like one with
    // nothing read, even when it comes first.
    const Case cases[] = {
        {"onto the track",
         {import::Arrival::waiting("late.mid", "/drops/late.mid"), dropped_events("a.mid", two),
          dropped_events("b.mid", one)},
         {1, 2, 48000},
         "a.mid",
         2,
         import::ImportDestination::existing(2)},
        {"as new tracks",
         {dropped_events("a.mid", two), dropped_events("b.mid", one)},
         {0, 0, 72000},
         "a.mid",
         2,
         import::ImportDestination::new_track()},
        {"one with nothing read is passed over",
         {dropped_events("empty.mid", nullptr), dropped_events("b.mid", one)},
         {1, 2, 48000},
         "b.mid",
         1,
         import::ImportDestination::existing(2)},
        {"nothing read at all", {dropped_events("empty.mid", nullptr)}, {1, 2, 48000}, std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        Fixture f(midi_file({"Lead"}), SessionBuilder().lane(2, "Keys", Domain::Events).build());
        f.h.edit_session([&](Session& s, gui::Context<Session>& scx) {
            // The arrivals must be in the session before the event goes out, because the event
            // says where to import but not which files.
            s.set_arrivals(c.arrivals, scx);
            scx.emit(SessionEvent{c.plan});
        });
        // Compares only whether a sheet is open, which also covers the case that expects none;
        // that case then leaves the loop before anything dereferences the sheet.
        ASSERT_EQ(f.h.w().import_sheet.has_value(), c.opened.has_value()) << c.what;
        if (!c.opened) continue;
        EXPECT_EQ(f.sheet().file_name, *c.opened) << c.what;
        EXPECT_EQ(f.sheet().plan.at, Samples{c.plan.third}) << c.what;
        ASSERT_NE(f.sheet().material(), nullptr) << c.what;
        ASSERT_EQ(f.sheet().plan.rows.size(), c.rows) << c.what;
        for (const auto& row : f.sheet().plan.rows) EXPECT_EQ(row.destination, c.destination) << c.what;
        // The sheet opened by a drop starts at the inspect step too, so its forward key leads to
        // the map.
        EXPECT_EQ(f.text("import-advance"), "map") << c.what;
    }
}

// ---- the channel question

// A probed file `name` with one audio stream of `layout`.
velmora::import::Arrival probed(std::string name, routing::ChannelLayout layout) {
    velmora::import::MediaProfile p;
    p.name = name;
    p.locator = "/media/" + name + ".wav";
    p.container = "wave";
    velmora::import::AudioStream stream;
    stream.codec = "pcm";
    stream.layout = std::move(layout);
    stream.sample_rate = 48000;
    stream.bit_depth = 24;
    // 48000 frames at 48000 a second make one second of audio.
    stream.frames = 48000;
    p.audio.push_back(stream);
    return import::Arrival::read(name, p.locator, p);
}

// A probed file whose `channels` channels have no stated order.
velmora::import::Arrival unordered(std::string name, std::uint16_t channels) {
    // A discrete layout says how many channels there are and nothing about their order, which is
    // what makes the file need an answer. The dereference relies on the count being accepted, as
    // it is for the 4, 6 and 8 used here.
    return probed(std::move(name), *routing::ChannelLayout::discrete(channels));
}

struct Question {
    WorkspaceHarness h;
    explicit Question(std::vector<import::Arrival> arrivals) {
        h.engine_at(kPlayhead);
        // The arrivals are set before the question is opened, so the question finds its files when
        // it is first drawn.
        h.edit_session(
            [&](Session& s, gui::Context<Session>& scx) { s.set_arrivals(std::move(arrivals), scx); });
        h.edit([](Workspace& w, Workspace::Cx& cx) {
            // 240000 is the drop's position, which the chosen answer has to carry on. It is not
            // the playhead's 96000, so a mix-up of the two would show.
            w.channel_question = ChannelQuestion{240000, 0};
            // The field is written directly, so the workspace has to be told that it changed
            // before the question can appear.
            cx.notify();
        });
    }
    std::string text(const gui::ElementId& id) { return h.tw().text(id); }
};

TEST(ChannelQuestion, SpeaksOfTheMostChannelsOfTheFilesWithoutAnOrder) {
    struct Case {
        const char* what;
        std::vector<import::Arrival> arrivals;
        std::vector<std::pair<std::string, std::string>> listed;  // name, note
        std::string split;
        std::string keep;
    };
    // The tracks offered follow the largest file, not the sum: 6 and 8 channels give 8, not 14. In
    // the second case the 5.1 file has 6 channels, more than the 4 of "Quad", and still leaves the
    // answer at 4. In the third, a custom layout is listed as having no order while a stereo one
    // is not.
    const Case cases[] = {
        {"6 and 8 channels",
         {unordered("Room", 6), unordered("Hall", 8)},
         {{"Room", "6 channels · no stated order"}, {"Hall", "8 channels · no stated order"}},
         "8 tracks, one per channel — separate sources",
         "one 8-channel track — one piece of material"},
        // A file whose channels have their order waits for no answer and counts for nothing.
        {"4 without an order beside 5.1",
         {unordered("Quad", 4), probed("Film", routing::ChannelLayout::surround51())},
         {{"Quad", "4 channels · no stated order"}},
         "4 tracks, one per channel — separate sources",
         "one 4-channel track — one piece of material"},
        {"a layout of its own name",
         {probed("Odd", routing::ChannelLayout::custom("tape")),
          probed("Mix", routing::ChannelLayout::stereo())},
         {{"Odd", "2 channels · no stated order"}},
         "2 tracks, one per channel — separate sources",
         "one 2-channel track — one piece of material"},
    };
    for (const Case& c : cases) {
        Question q(c.arrivals);
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            const std::string file = q.text({"channel-order-file", i});
            EXPECT_NE(file.find(c.listed[i].first), std::string::npos) << c.what << ": " << file;
            EXPECT_NE(file.find(c.listed[i].second), std::string::npos) << c.what << ": " << file;
        }
        // The id one past the last expected file must not exist, which catches a file listed
        // without need, such as "Film" at index 1.
        EXPECT_FALSE(q.h.tw().bounds({"channel-order-file", c.listed.size()}))
            << c.what << ": listed too many";
        // Row 0 splits and row 1 keeps the file whole. These row numbers are also the choices that
        // the answer carries.
        EXPECT_NE(q.text({"arrival-row", 0}).find("split to mono tracks"), std::string::npos);
        EXPECT_NE(q.text({"arrival-row", 0}).find(c.split), std::string::npos) << c.what;
        EXPECT_NE(q.text({"arrival-row", 1}).find("keep as one track"), std::string::npos);
        EXPECT_NE(q.text({"arrival-row", 1}).find(c.keep), std::string::npos) << c.what;
        EXPECT_EQ(q.h.tw().style({"arrival-row", 0})->background, Theme::dark().entry(12)) << "highlighted";
        EXPECT_EQ(q.h.tw().style({"arrival-row", 1})->background, Theme::dark().entry(13));
    }
}

TEST(ChannelQuestion, KeepAsOneTrackClosesTheQuestionThenTakesTheFilesAtTheDrop) {
    Question q({unordered("Room", 6)});
    auto seen = std::make_shared<std::vector<std::pair<std::uint64_t, std::uint64_t>>>();
    auto open_then = std::make_shared<std::vector<bool>>();
    // Watches the dispatched actions and notes, at the moment the answer goes out, both what it
    // says and whether the question was still open. Looking only after the click could not show
    // which came first. The lists are shared, so the handler and the test write and read the same
    // ones.
    q.h.tw().window().on_dispatch([&q, seen, open_then](const gui::Action& a) {
        if (const auto* take = a.as<actions::TakeArrival>()) {
            seen->emplace_back(take->choice, take->at.value);
            open_then->push_back(q.h.w().channel_question.has_value());
        }
    });
    const std::size_t tracks = q.h.session().tracks.size();
    const auto before = q.h.trace();
    q.h.tw().click({"arrival-row", 1});
    q.h.settle();
    EXPECT_FALSE(q.h.w().channel_question);
    // A single entry: the click sends one answer, with the row's number as the choice and the
    // position taken from the question.
    ASSERT_EQ(*seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 240000}}));
    EXPECT_EQ(*open_then, std::vector<bool>{false}) << "closed before the answer goes out";
    // The record is placed at the playhead, 96000, although the clip itself lands at the drop,
    // 240000.
    EXPECT_TRUE(q.h.left_one_record_at(before, kPlayhead));
    ASSERT_EQ(q.h.session().tracks.size(), tracks + 1) << "kept as one track";
    // Finds the added track by taking the last in the order, which relies on a new track being
    // placed at the end.
    const TrackId added = q.h.session().track_order.back();
    ASSERT_EQ(q.h.session().tracks.at(added).clips.size(), 1u);
    EXPECT_EQ(q.h.session().tracks.at(added).clips.front().timeline.start, Samples{240000});
}

TEST(ChannelQuestion, TheBackdropAndAnUnknownChoiceTakeNothing) {
    Question q({unordered("Room", 6)});
    const auto before = q.h.trace();
    actions::TakeArrival take;
    // The rows offer 0 and 1, so 2 is the first number past them. The position is the question's
    // own, which leaves the choice as the only reason to refuse.
    take.choice = 2;
    take.at = Samples{240000};
    q.h.route(take);
    EXPECT_TRUE(q.h.w().channel_question) << "choice 2 is no answer";
    q.h.tw().mouse_down({5, 5});
    q.h.tw().mouse_up({5, 5});
    q.h.settle();
    EXPECT_FALSE(q.h.w().channel_question);
    // The trace was taken before both attempts, so it covers the refused choice as well as the
    // closing by the backdrop.
    EXPECT_TRUE(q.h.left_no_trace(before));
}

TEST(ImportSheet, DismissAnswersWhetherASheetWasOpenAndImportsNothing) {
    Fixture f(midi_file({"Lead"}));
    // With no sheet open the call answers false. The same call further down answers true, so a
    // caller can tell whether there was anything to dismiss.
    EXPECT_FALSE(f.h.edit([](Workspace& w, Workspace::Cx& cx) { return w.dismiss_import_sheet(cx); }));
    f.import("/songs/tune.mid");
    f.h.route(actions::AdvanceImport{});
    const auto before = f.h.trace();
    EXPECT_TRUE(f.h.edit([](Workspace& w, Workspace::Cx& cx) { return w.dismiss_import_sheet(cx); }));
    EXPECT_FALSE(f.h.w().import_sheet);
    EXPECT_TRUE(f.h.left_no_trace(before));
}

// A format-1 Standard MIDI File of 480 ticks a quarter: one named track per entry of
// `names`, each holding one quarter note of key 60 on its own channel.
std::vector<std::uint8_t> smf_bytes(const std::vector<std::string>& names) {
    // Appends four bytes with the highest first, the order the file format uses: a length of 21
    // becomes 00 00 00 15.
    auto be32 = [](std::vector<std::uint8_t>& out, std::size_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    // The track count is written into one byte, and the last two bytes give the resolution: 0x01E0
    // is 256 + 224 = 480 ticks a quarter.
    std::vector<std::uint8_t> out = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<std::uint8_t>(names.size()), 0x01, 0xE0};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The channel is the track's index and shares a byte with the kind of event, which leaves
        // it four bits, so at most 16 names fit.
        const auto channel = static_cast<std::uint8_t>(i);
        // The name's length is written as a single byte. Such lengths carry seven bits to a byte,
        // so a name must stay under 128 bytes.
        std::vector<std::uint8_t> track = {0x00, 0xFF, 0x03, static_cast<std::uint8_t>(names[i].size())};
        track.insert(track.end(), names[i].begin(), names[i].end());
        // The wait before the note ends is 0x83 0x60, seven bits to a byte: 3 × 128 + 96 = 480
        // ticks, one quarter.
        const std::uint8_t events[] = {0x00,
                                       static_cast<std::uint8_t>(0x90 | channel),
                                       60,
                                       100,
                                       0x83,
                                       0x60,
                                       static_cast<std::uint8_t>(0x80 | channel),
                                       60,
                                       0,
                                       0x00,
                                       0xFF,
                                       0x2F,
                                       0};
        track.insert(track.end(), std::begin(events), std::end(events));
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The length comes before the data in the file, so the track is built in full first. For
        // "Lead" it is 4 bytes of name header, 4 of name and 13 of events, 21 in all.
        be32(out, track.size());
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

TEST(ImportSheet, AStandardMidiFileLandsThroughTheSheetAsOneEditAndItsReportIsShownWhole) {
    velmora::testing::TempFolder dir;
    const std::filesystem::path path = dir.path() / "duet.mid";
    {
        // The inner block closes the stream at its end, so all bytes are in the file before the
        // import reads it.
        const std::vector<std::uint8_t> bytes = smf_bytes({"Lead", "Bass"});
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    WorkspaceOptions o;
    // The real reader takes the place of the fake one, so the bytes on disk go through the actual
    // parsing.
    o.event_import = std::make_shared<SmfReader>();
    WorkspaceHarness h(std::move(o));
    h.engine_at(kPlayhead);
    h.route(actions::ImportEvents{});
    h.tw().platform().answer_paths(std::vector<std::string>{path.string()});
    h.settle();
    ASSERT_TRUE(h.w().import_sheet);
    ASSERT_NE(h.w().import_sheet->material(), nullptr);
    EXPECT_EQ(h.tw().text("import-file"), "duet.mid");
    EXPECT_EQ(h.w().import_sheet->plan.rows.size(), 2u);

    const std::size_t tracks = h.session().tracks.size();
    const auto before = h.trace();
    // Two presses: the first goes from inspecting to mapping, the second imports with the plan as
    // it opened, each part to a new track.
    for (int press = 0; press < 2; ++press) {
        h.tw().click("import-advance");
        h.settle();
    }
    ASSERT_TRUE(h.w().import_sheet);
    ASSERT_EQ(h.w().import_sheet->step, ImportStep::Conform);
    EXPECT_EQ(h.session().undo_stack.size(), before.undo + 1) << "one step of undo";
    EXPECT_EQ(h.session().tracks.size(), tracks + 2);

    const import::ImportReport report = *h.w().import_sheet->report;
    const import::ConformKind kinds[] = {import::ConformKind::Preserved, import::ConformKind::Approximated,
                                         import::ConformKind::Dropped};
    const char* labels[] = {"PRESERVED", "APPROXIMATED", "DROPPED"};
    // Counts the report's lines as they are found in their sections. The comparison after the loop
    // then shows that no line has a kind outside the three and slipped through unchecked.
    std::size_t shown_lines = 0;
    for (std::uint64_t group = 0; group < 3; ++group) {
        const std::string section = h.tw().text({"import-report", group});
        EXPECT_NE(section.find(labels[group]), std::string::npos) << section;
        EXPECT_NE(section.find(std::to_string(report.count(kinds[group]))), std::string::npos) << section;
        for (const import::ConformLine& line : report.lines) {
            if (line.kind != kinds[group]) continue;
            ++shown_lines;
            EXPECT_NE(section.find(std::to_string(line.count) + " " + line.label), std::string::npos)
                << section;
        }
    }
    EXPECT_EQ(shown_lines, report.lines.size());
    // With an empty report the loops above would check no lines and still pass, so at least
    // something must have been preserved.
    EXPECT_GT(report.count(import::ConformKind::Preserved), 0u);

    h.tw().click("import-advance");
    h.settle();
    EXPECT_FALSE(h.w().import_sheet);
    // Undone only after the sheet has closed, to show that the import remains a normal step of the
    // session's history.
    h.route(actions::Undo{});
    EXPECT_EQ(h.session().tracks.size(), tracks) << "one undo takes the whole import back";
}

}  // namespace
}  // namespace velmora::ui
