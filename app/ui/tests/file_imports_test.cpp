// Files coming into a project window: media chosen in the import prompt, files dragged in from
// other programs, and the drop, paste and cut commits, over a fake probe and event reader
// whose reads can be held at a gate.
#include <algorithm>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/arrivals.hpp"
#include "base/log.hpp"
#include "gui/core/window.hpp"
#include "model/import/media_probe.hpp"
#include "model/library/library.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using import::ArrivalReading;
using import::MediaError;
using import::MediaProfile;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// Where the Rig puts the engine's position. It falls inside clip 11 (400000 to 600000) and clip 20
// (400000 to 496000), and is the position the cut's record must carry.
constexpr std::uint64_t kPlayhead = 480000;
constexpr DeviceId kSampler = 40;

actions::CommitPaste paste(PastePlan plan) {
    actions::CommitPaste a;
    a.plan = actions::Shared<PastePlan>(std::move(plan));
    return a;
}

// Reads that wait, while their path is gated, until the test opens the gate; every read is
// recorded as it starts.
class Gates {
public:
    // Affects reads that reach pass() afterwards, so a test closes a gate before it starts the
    // reads it wants held.
    void close(std::string path) {
        std::scoped_lock lock(mutex_);
        closed_.insert(std::move(path));
    }
    // Opens every gate at once. The lock is released before the waiters are woken, so that they do
    // not run straight into a mutex still held here.
    void open_all() {
        {
            std::scoped_lock lock(mutex_);
            closed_.clear();
        }
        changed_.notify_all();
    }
    // Called by the fakes at the start of a read. The read is recorded and announced before it
    // waits, which lets await_reads() return while the read is still held. The wait gives up the
    // mutex, so open_all() can get in. Tests and reads wait on one condition for different things,
    // hence notify_all.
    void pass(std::string_view path) {
        std::unique_lock lock(mutex_);
        reads_.emplace_back(path);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !closed_.contains(std::string(path)); });
    }
    // Waits until `count` reads have started.
    void await_reads(std::size_t count) {
        // There is no time limit, so a test that awaits more reads than will start hangs. It also
        // blocks the calling thread, so the reads have to run on another one.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reads_.size() >= count; });
    }
    // Returns a copy made under the lock, since a reading thread may be adding to the list at the
    // same time.
    std::vector<std::string> reads() const {
        std::scoped_lock lock(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> closed_;
    std::vector<std::string> reads_;
};

MediaProfile audio_profile(std::string path, std::string name) {
    MediaProfile p;
    p.name = std::move(name);
    p.locator = std::move(path);
    p.container = "Wave";
    import::AudioStream a;
    a.codec = "PCM";
    a.layout = routing::ChannelLayout::stereo();
    a.sample_rate = 48000;
    a.bit_depth = 24;
    a.frames = 48000;
    p.audio.push_back(a);
    return p;
}

// Has no audio stream, which is what makes a waiting sampler pass it over.
MediaProfile video_profile(std::string path, std::string name) {
    MediaProfile p;
    p.name = std::move(name);
    p.locator = std::move(path);
    p.container = "MPEG-4";
    import::VideoStream v;
    v.codec = "AVC";
    v.width = 1920;
    v.height = 1080;
    v.frame_rate_num = 25;
    v.frames = 250;
    p.video.push_back(v);
    return p;
}

class FakeProbe final : public import::MediaProbe {
public:
    explicit FakeProbe(std::shared_ptr<Gates> gates) : gates_(std::move(gates)) {}
    // Filled before the window exists and left alone after that: probe() looks answers up without
    // a lock, on whichever thread is reading.
    std::map<std::string, std::expected<MediaProfile, MediaError>> answers;

    std::expected<MediaProfile, MediaError> probe(std::string_view path) const override {
        // The gate comes first, so a path with no answer is still recorded as read before it fails
        // as NotAFile.
        gates_->pass(path);
        const auto found = answers.find(std::string(path));
        if (found == answers.end()) return std::unexpected(MediaError{MediaError::NotAFile, {}});
        return found->second;
    }

private:
    std::shared_ptr<Gates> gates_;
};

class FakeReader final : public EventImport {
public:
    explicit FakeReader(std::shared_ptr<Gates> gates) : gates_(std::move(gates)) {}
    std::map<std::string, EventImportResult> answers;

    EventImportResult read(const std::filesystem::path& path) const override {
        gates_->pass(path.string());
        const auto found = answers.find(path.string());
        if (found == answers.end()) return std::unexpected(EventImportError::unreadable("no such file"));
        return found->second;
    }

private:
    std::shared_ptr<Gates> gates_;
};

ImportedEvents at_tempo(double bpm) {
    ImportedEvents e;
    e.tempo = bpm;
    return e;
}

// BASS (2) holds an audio clip at the start (10) and one across the playhead (11); KEYS (3)
// holds an event clip with two notes (20) and a sampler.
Session two_lanes() {
    return SessionBuilder()
        .lane(2, "BASS")
        .lane(3, "KEYS", devices::Domain::Events)
        .clip(2, velmora::testing::audio_clip(10, 0, 48000))
        .clip(2, velmora::testing::audio_clip(11, 400000, 200000))
        .clip(3, velmora::testing::event_clip(20, 400000, 96000,
                                              {test::note(1, 0, 480, 60), test::note(2, 480, 480, 64)}))
        .catalog_device(3, 3, kSampler)
        .build();
}

// One project window over the fakes. The members are built in order, and the probe and the reader
// take their gate from `gates`, so it has to stay above them. `window` is optional because its
// options are put together in the constructor's body.
struct Rig {
    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>(gates);
    std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>(gates);
    std::optional<WorkspaceHarness> window;

    Rig() {
        probe->answers.emplace("/in/a.wav", audio_profile("/in/a.wav", "a"));
        probe->answers.emplace("/in/c.wav", audio_profile("/in/c.wav", "c"));
        probe->answers.emplace("/in/film.mov", video_profile("/in/film.mov", "film"));
        // The detail after the error kind goes to the log; the library's trouble line shows just
        // the general words.
        probe->answers.emplace("/in/bad.wav",
                               std::unexpected(MediaError{MediaError::Unreadable, "no media.track array"}));
        probe->answers.emplace("/in/x.mid.wav", audio_profile("/in/x.mid.wav", "x.mid"));
        reader->answers.emplace("/in/X.MIDI", at_tempo(93.75));
        WorkspaceOptions o;
        o.session = two_lanes();
        o.media_probe = probe;
        o.event_import = reader;
        window.emplace(std::move(o));
        h().engine_at(kPlayhead);
    }
    // No read is left waiting when the window goes.
    ~Rig() { gates->open_all(); }

    WorkspaceHarness& h() { return *window; }
    gui::HeadlessPlatform& platform() { return h().tw().platform(); }
    const LibraryPanel& library() { return h().w().library_panel.read(h().app()); }
    const PianoRollPanel& roll() { return h().w().piano_roll.read(h().app()); }
    const SessionDragState& drag() { return h().w().drag_state.read(h().app()); }
    std::optional<AssetId> held(std::string_view path) { return h().session().held_asset(path); }
    // Empty when the device is not there, is not a native sampler or has no source yet. A test
    // comparing this with held() first checks that held() has a value, as two empty results would
    // also be equal.
    std::optional<AssetId> sampler_source() {
        const auto* d = h().session().device(kSampler);
        const auto* sampler = d == nullptr ? nullptr : std::get_if<devices::NativeSampler>(&d->kind);
        return sampler == nullptr ? std::nullopt : sampler->source;
    }
    // No value stands for a cancelled prompt. The window settles at once, so a test that holds a
    // gate answers the platform directly and opens the gate before it settles.
    void answer(std::optional<std::vector<std::string>> paths) {
        ASSERT_TRUE(platform().answer_paths(std::move(paths)));
        h().settle();
    }
    // A move of a file drag over the window, nothing run after it.
    void drag_move(gui::Point at, const std::vector<std::string>& paths) {
        h().tw().window().file_drag_move(at, paths);
    }
    bool arriving() { return h().w().arrival_task.has_value(); }
    // Whether the last frame draws a line reading `text`.
    bool shows(std::string_view text) {
        // Compares whole lines, so a longer line that merely contains `text` does not count.
        for (const auto& item : h().tw().window().frame().display_list().items())
            if (const auto* line = std::get_if<gui::TextLine>(&item.op); line && line->line->text == text)
                return true;
        return false;
    }
};

// A point of bare window space: the status bar's middle.
constexpr gui::Point kBareSpace{720, 890};

// ---- names and texts of paths

TEST(ArrivingPaths, NameTheirFilesAndSayHowTheyAreRead) {
    struct Case {
        std::string path;
        std::string label;
        bool events;
    };
    // The name is the last part of the path, or the whole path where there is none, as with `/`
    // and `/in/..`. The last extension decides on events, in capitals or not, so `x.mid.wav` is
    // media, and `.mid` is a bare name without an extension.
    const std::vector<Case> cases = {
        {"/in/take.wav", "take.wav", false},
        {"/in/folder/", "folder", false},
        {"/", "/", false},
        {"/in/..", "/in/..", false},
        {"/in/\xff.wav", "/in/\xef\xbf\xbd.wav", false},
        {"/in/X.MIDI", "X.MIDI", true},
        {"/in/song.Mid", "song.Mid", true},
        {"/in/x.mid.wav", "x.mid.wav", false},
        {"/in/.mid", ".mid", false},
    };
    gui::ExternalPaths paths;
    for (const Case& c : cases) paths.paths.push_back(c.path);
    const auto arrivals = arrivals_from_paths(paths);
    ASSERT_EQ(arrivals.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        // A byte that is not UTF-8 becomes U+FFFD in both name and path. For that case alone,
        // `label` holds the expected path and not the name.
        if (cases[i].path.find('\xff') == std::string::npos) {
            EXPECT_EQ(arrivals[i].name, cases[i].label);
            EXPECT_EQ(arrivals[i].path, cases[i].path);
        } else {
            EXPECT_EQ(arrivals[i].name, "\xef\xbf\xbd.wav");
            EXPECT_EQ(arrivals[i].path, cases[i].label);
        }
        EXPECT_EQ(arrivals[i].reading.kind, ArrivalReading::Waiting);
        EXPECT_EQ(reads_as_events(cases[i].path), cases[i].events);
    }
    // Unlike the arrival's path, this form still shows which byte was there, as \xFF. It escapes
    // the quote too, while valid UTF-8 passes unchanged.
    EXPECT_EQ(debug_path("/in/\xff a\"b.wav"), "\"/in/\\xFF a\\\"b.wav\"");
    EXPECT_EQ(debug_path("/in/é.wav"), "\"/in/é.wav\"");
}

TEST(ArrivingPaths, ABlankEventPathIsNoEventFileAndTheReaderIsNotAsked) {
    auto gates = std::make_shared<Gates>();
    FakeReader reader(gates);
    // A path of spaces counts as blank. The empty list of reads shows that the refusal comes
    // before the reader is called; a null reader is likewise answered with an error, of its own
    // kind.
    const auto blank = read_event_file(&reader, "   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().label(), "this isn't an event file we can read");
    EXPECT_TRUE(gates->reads().empty());
    EXPECT_EQ(read_event_file(nullptr, "/in/X.MIDI").error().kind, EventImportError::NoReader);
}

// ---- media from the import prompt

TEST(ImportMedia, ImportsEachChosenFileInTurnAndReportsTheOneThatFails) {
    Rig r;
    r.h().route(actions::ImportMedia{});
    ASSERT_EQ(r.platform().path_prompts().size(), 1u);
    const auto& options = r.platform().path_prompts().front().options;
    EXPECT_TRUE(options.files);
    EXPECT_FALSE(options.directories);
    EXPECT_TRUE(options.multiple);
    EXPECT_EQ(options.label, "");

    // One entry for each notification of the panel, so the list below checks the order of changes
    // and not just the final line: a.wav lands with none, bad.wav sets the line, c.wav clears it.
    std::vector<std::optional<std::string>> trouble;
    auto seen = r.h().app().observe(
        r.h().w().library_panel,
        [&](const gui::Entity<LibraryPanel>& p, gui::App& app) { trouble.push_back(p.read(app).trouble); });
    log::Capture capture("velmora::ui::workspace::lifecycle=warn");
    // Closed before the answer is given, since the first read can start as soon as the paths
    // arrive.
    r.gates->close("/in/a.wav");
    ASSERT_TRUE(r.platform().answer_paths(std::vector<std::string>{"/in/a.wav", "/in/bad.wav", "/in/c.wav"}));
    r.gates->await_reads(1);
    EXPECT_EQ(r.gates->reads(), std::vector<std::string>{"/in/a.wav"}) << "one file at a time";
    r.gates->open_all();
    r.h().settle();

    EXPECT_EQ(r.gates->reads(), (std::vector<std::string>{"/in/a.wav", "/in/bad.wav", "/in/c.wav"}));
    EXPECT_TRUE(r.held("/in/a.wav"));
    EXPECT_FALSE(r.held("/in/bad.wav"));
    EXPECT_TRUE(r.held("/in/c.wav"));
    const std::vector<std::optional<std::string>> expected = {
        std::nullopt, "bad.wav · couldn't read what it says", std::nullopt};
    EXPECT_EQ(trouble, expected) << "the trouble line lasts until the next import lands";
    EXPECT_EQ(r.library().shelf, library::Shelf::Media);
    EXPECT_TRUE(r.library().open);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"import failed: \"/in/bad.wav\": couldn't read what it says: "
                                       "no media.track array"});
}

TEST(ImportMedia, AWaitingSamplerTakesTheFirstFileWithAudio) {
    struct Prompt {
        bool for_sampler;
        std::optional<std::vector<std::string>> chosen;  // none: cancelled
    };
    struct Case {
        std::string name;
        std::vector<Prompt> prompts;
        std::size_t media;
    };
    // In the first case both files are imported but film.mov has no audio, so the sampler takes
    // a.wav. In the second the cancelled prompt leaves the sampler waiting, and the plain import
    // that follows supplies it. In the third the file is not added to the media twice, yet the
    // sampler still gets the asset already held.
    const std::vector<Case> cases = {
        {"video, then audio in one answer",
         {{true, std::vector<std::string>{"/in/film.mov", "/in/a.wav"}}},
         2},
        {"cancelled, then a plain import",
         {{true, std::nullopt}, {false, std::vector<std::string>{"/in/a.wav"}}},
         1},
        {"a file already held",
         {{false, std::vector<std::string>{"/in/a.wav"}}, {true, std::vector<std::string>{"/in/a.wav"}}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        for (const Prompt& p : c.prompts) {
            if (p.for_sampler) {
                actions::ImportSamplerSource a;
                a.device = kSampler;
                r.h().route(a);
            } else {
                r.h().route(actions::ImportMedia{});
            }
            r.answer(p.chosen);
        }
        EXPECT_EQ(r.h().session().media.size(), c.media);
        ASSERT_TRUE(r.held("/in/a.wav"));
        EXPECT_EQ(r.sampler_source(), r.held("/in/a.wav"));
        // The wait ends with the file it gets, so a later plain import has no sampler left to
        // feed.
        EXPECT_FALSE(r.h().w().sampler_target);
    }
}

TEST(ImportMedia, AWindowClosedDuringAReadTakesNothingAndReadsNoMore) {
    Rig r;
    r.h().route(actions::ImportMedia{});
    r.gates->close("/in/a.wav");
    ASSERT_TRUE(r.platform().answer_paths(std::vector<std::string>{"/in/a.wav", "/in/c.wav"}));
    r.gates->await_reads(1);
    // The order matters: the read is under way and held, the window closes, and then the read
    // finishes. Its result is dropped, and c.wav, the next in turn, is not begun.
    r.h().tw().windows().close(r.h().tw().handle().id());
    r.gates->open_all();
    r.h().settle();
    EXPECT_EQ(r.gates->reads(), std::vector<std::string>{"/in/a.wav"});
    EXPECT_TRUE(r.h().session().media.empty());
}

// ---- files dragged in from other programs

TEST(Arrivals, ManyMovesMakeOneArrivalReadOneFileAfterAnother) {
    Rig r;
    const std::vector<std::string> paths = {"/in/a.wav", "/in/c.wav"};
    r.gates->close("/in/a.wav");
    // The moves carry the same paths, so the later ones belong to the arrival the first one began.
    // Nothing settles between them, as the first read is held.
    for (float x : {100.0f, 140.0f, 180.0f}) r.drag_move({x, 500}, paths);
    r.gates->await_reads(1);
    EXPECT_EQ(r.gates->reads(), std::vector<std::string>{"/in/a.wav"});
    ASSERT_EQ(r.h().session().arrivals.size(), 2u);
    EXPECT_EQ(r.h().session().arrivals[0].reading.kind, ArrivalReading::Waiting);
    ASSERT_TRUE(r.drag().current());
    EXPECT_EQ(r.drag().current()->title, "2 files");
    EXPECT_EQ(r.drag().current()->grab, 100.0f) << "where the first move was";
    r.gates->open_all();
    r.h().settle();
    // Over the collapsed library's gutter, which takes no drop.
    r.drag_move({7, 500}, paths);
    r.h().settle();

    EXPECT_EQ(r.gates->reads(), paths);
    ASSERT_EQ(r.h().session().arrivals.size(), 2u);
    for (const auto& a : r.h().session().arrivals) EXPECT_EQ(a.reading.kind, ArrivalReading::Media) << a.name;
    EXPECT_TRUE(r.arriving());
    EXPECT_TRUE(r.shows("2 files")) << "the chip under the pointer";
}

TEST(Arrivals, ADropNoZoneTakesLeavesTheArrivalUntilAMoveWithNoButton) {
    Rig r;
    // The last point, bare window space, is where the files are dropped. The drag ends with the
    // drop, but the arrival stays, with the file still in the session's arrivals.
    r.h().tw().drop_files({{100, 500}, {300, 890}, kBareSpace}, {"/in/a.wav"});
    EXPECT_TRUE(r.arriving());
    EXPECT_EQ(r.h().session().arrivals.size(), 1u);
    EXPECT_FALSE(r.drag().current()) << "the drop ended the drag";

    // The same files dragged again are the arrival already in progress.
    r.h().tw().drop_files({{100, 500}}, {"/in/a.wav"});
    EXPECT_EQ(r.gates->reads().size(), 1u);

    r.h().tw().mouse_move({110, 500}, gui::MouseButton::Left);
    EXPECT_TRUE(r.arriving()) << "a move with a button held";
    // The move without a button is what ends the arrival, and the chip goes with it.
    r.h().tw().mouse_move({120, 500});
    EXPECT_FALSE(r.arriving());
    EXPECT_FALSE(r.drag().current());
    EXPECT_FALSE(r.shows("a.wav")) << "the chip has gone";

    // Now a new drag of outside files starts a new arrival.
    r.drag_move({100, 500}, {"/in/c.wav"});
    r.h().settle();
    EXPECT_TRUE(r.arriving());
    ASSERT_EQ(r.h().session().arrivals.size(), 1u);
    EXPECT_EQ(r.h().session().arrivals[0].name, "c.wav");
}

// Files dragged out of the window again end the arrival at once, its reading and its drag
// with it; the leave the platform reports after a drop ends nothing, as a drop no zone took
// leaves the arrival to the next move with no button.
TEST(Arrivals, FilesLeavingTheWindowEndTheArrivalButTheLeaveAfterADropDoesNot) {
    Rig r;
    r.gates->close("/in/a.wav");
    r.drag_move({100, 500}, {"/in/a.wav", "/in/c.wav"});
    r.gates->await_reads(1);
    ASSERT_TRUE(r.arriving());
    ASSERT_TRUE(r.drag().current());
    // Checked before anything settles: the leave ends arrival and drag within the call itself,
    // even though a read is still held at the gate.
    r.h().tw().window().file_drag_leave();
    EXPECT_FALSE(r.arriving());
    EXPECT_FALSE(r.drag().current());
    r.gates->open_all();
    r.h().settle();
    EXPECT_FALSE(r.shows("2 files")) << "the chip has gone";
    EXPECT_EQ(r.gates->reads(), std::vector<std::string>{"/in/a.wav"}) << "the second file is never read";

    // The probe has no answer for b.wav, so its reading fails; a failed file does not end the
    // arrival either.
    r.h().tw().drop_files({{100, 500}, kBareSpace}, {"/in/b.wav"});
    ASSERT_TRUE(r.arriving());
    r.h().tw().window().file_drag_leave();
    r.h().settle();
    EXPECT_TRUE(r.arriving());
    r.h().tw().mouse_move({120, 500});
    EXPECT_FALSE(r.arriving());
}

TEST(Arrivals, EventFilesAreReadByTheirExtensionAndFailuresAreReported) {
    Rig r;
    log::Capture capture("velmora::ui::workspace::lifecycle=warn");
    // Two good readings and two failures in one drag. gone.mid goes to the event reader by its
    // extension and x.mid.wav to the probe by its last one. The failure of gone.mid does not stop
    // bad.wav from being read.
    r.drag_move({100, 500}, {"/in/X.MIDI", "/in/x.mid.wav", "/in/gone.mid", "/in/bad.wav"});
    r.h().settle();
    const auto& arrivals = r.h().session().arrivals;
    ASSERT_EQ(arrivals.size(), 4u);
    EXPECT_EQ(arrivals[0].reading.kind, ArrivalReading::Events);
    ASSERT_TRUE(arrivals[0].reading.events);
    EXPECT_EQ(arrivals[0].reading.events->tempo, 93.75);
    EXPECT_EQ(arrivals[1].reading.kind, ArrivalReading::Media);
    EXPECT_EQ(arrivals[2].reading.kind, ArrivalReading::Failed);
    EXPECT_EQ(arrivals[2].reading.error.label(), "couldn't read it");
    EXPECT_EQ(arrivals[3].reading.kind, ArrivalReading::Failed);
    EXPECT_EQ(arrivals[3].reading.error.kind, MediaError::Unreadable);
    EXPECT_EQ(r.library().trouble, "bad.wav · couldn't read what it says") << "the last failure";
    // The event file's failure is the one logged here. bad.wav shows in the trouble line as the
    // later failure, but leaves no warning as it did from the import prompt.
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"dropped midi failed to read: \"/in/gone.mid\": couldn't read that "
                                       "file: no such file"});
}

TEST(Arrivals, AWindowClosedDuringAReadStopsTheRest) {
    Rig r;
    r.gates->close("/in/a.wav");
    r.drag_move({100, 500}, {"/in/a.wav", "/in/c.wav"});
    r.gates->await_reads(1);
    r.h().tw().windows().close(r.h().tw().handle().id());
    r.gates->open_all();
    r.h().settle();
    EXPECT_EQ(r.gates->reads(), std::vector<std::string>{"/in/a.wav"});
    // The held read does finish, but its result is not written to the arrival, so whatever the
    // session still lists stays Waiting.
    for (const auto& a : r.h().session().arrivals) EXPECT_EQ(a.reading.kind, ArrivalReading::Waiting);
}

// ---- commits

struct Commits : ::testing::Test {
    Rig r;
    std::vector<NoteId> notes_of_keys() {
        std::vector<NoteId> ids;
        for (const Note& n : r.h().session().clip(3, 20)->events()->sequence().notes()) ids.push_back(n.id);
        return ids;
    }
    // Leaves a clip selection and a time range side by side, so a test can tell whether a paste
    // clears the range or keeps it.
    void select_bass_with_range() {
        r.h().edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
            e.set_clip_selection({{2, 10}});
            e.select_time_range(Samples{0}, Samples{1000}, cx);
            cx.notify();
        });
    }
};

TEST_F(Commits, PastedNotesBecomeTheRollsSelectionAndTheArrangementsStays) {
    // Notes are pasted into the clip the roll shows: the roll drops the selection of a clip
    // it does not show.
    r.h().edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.set_clip_selection({{3, 20}});
        cx.notify();
    });
    const Selection arranged = r.h().editor().selection;
    // The new notes start at 960 and 1200, where the clip's own two notes have ended, so they come
    // last in the sequence and are the ids from the third on. The ids 7 and 8 are the plan's; the
    // test takes the final ones from the session.
    PastePlan plan{
        PastePlan::Notes{{test::note(7, 960, 240, 67), test::note(8, 1200, 240, 69)}, {}, 3, 20, Ticks{0}}};
    r.h().route(paste(plan));
    const auto ids = notes_of_keys();
    ASSERT_EQ(ids.size(), 4u);
    ASSERT_TRUE(r.roll().selection);
    EXPECT_EQ(r.roll().selection->first, 20u);
    EXPECT_EQ(r.roll().selection->second.ids(), std::vector<NoteId>(ids.begin() + 2, ids.end()));
    EXPECT_EQ(r.h().editor().selection, arranged);
}

TEST_F(Commits, PastedClipsBecomeTheSelectionAndTheRangeGoes) {
    select_bass_with_range();
    // The clip is planned with id 0, so the test reads the id it received from the session. At
    // 900000 it lies after both existing clips, and it is found last in the list.
    PlannedClip planned{2, velmora::testing::audio_clip(0, 900000, 48000), std::nullopt};
    r.h().route(paste(PastePlan{PastePlan::Clips{{planned}}}));
    const auto& clips = r.h().session().track(2)->clips;
    ASSERT_EQ(clips.size(), 3u);
    const ClipId pasted = clips.back().id;
    EXPECT_EQ(r.h().editor().selection.clips(), (std::vector<ClipRef>{{2, pasted}}));
    EXPECT_FALSE(r.h().editor().range);
    EXPECT_EQ(r.h().editor().focus, KeyboardFocus::on_clip(2, pasted));
}

TEST_F(Commits, ARefusedPasteLeavesBothSelections) {
    select_bass_with_range();
    // Gives the roll a selection of its own, so that both selections have something to lose.
    r.h().w().piano_roll.update(r.h().app(), [](PianoRollPanel& p, gui::Context<PianoRollPanel>& cx) {
        p.update_selection(20, std::vector<NoteId>{NoteId{1}}, cx);
    });
    const auto roll = r.roll().selection;
    const Selection arranged = r.h().editor().selection;
    const auto before = r.h().trace();
    // KEYS has no clip 999, so the paste is refused. The trace is taken just before, after the
    // selections are set up, and so covers the paste alone.
    PastePlan plan{PastePlan::Notes{{test::note(7, 960, 240, 67)}, {}, 3, 999, Ticks{0}}};
    r.h().route(paste(plan));
    EXPECT_TRUE(r.h().left_no_trace(before));
    EXPECT_EQ(r.roll().selection, roll);
    EXPECT_EQ(r.h().editor().selection, arranged);
    EXPECT_TRUE(r.h().editor().range);
}

TEST_F(Commits, ACutIsOneRecordAtThePlayhead) {
    const auto before = r.h().trace();
    CutPlan plan{
        CopySource::Clips{std::make_shared<const std::vector<ClipRef>>(std::vector<ClipRef>{{2, 10}})}};
    actions::CommitCut cut;
    cut.plan = actions::Shared<CutPlan>(plan);
    r.h().route(cut);
    // The record carries the position the Rig gave the engine and not the time of the clip, which
    // starts at 0.
    EXPECT_TRUE(r.h().left_one_record_at(before, kPlayhead));
    EXPECT_EQ(r.h().session().clip(2, 10), nullptr);
}

TEST_F(Commits, ADropWithoutAPlanAppliesNothingAndEndsTheDrag) {
    struct Case {
        std::string name;
        bool drag;
    };
    for (const Case& c : {Case{"no drag", false}, Case{"a refused verdict", true}}) {
        SCOPED_TRACE(c.name);
        if (c.drag) {
            r.h().w().drag_state.update(r.h().app(), [](SessionDragState& d, SessionDragState::Cx& cx) {
                d.begin(drag::SessionDrag{drag::SessionDrag::Clip{2, 10}}, false, 0, cx);
                // The sampler refuses a clip dragged over it, which gives a drag with a verdict
                // but nothing to apply.
                d.hover(drag::DropPoint{drag::DropZone{drag::DropZone::Device{kSampler}},
                                        drag::Spot{drag::Spot::Along{0.5f}}},
                        cx);
            });
            // Confirms the refusal first; without it this case could pass as a mere repeat of the
            // one with no drag.
            ASSERT_TRUE(r.drag().current() && r.drag().current()->verdict &&
                        r.drag().current()->verdict->refusal());
        }
        const auto before = r.h().trace();
        const auto clips = r.h().session().track(2)->clips;
        r.h().route(actions::CommitDrop{});
        EXPECT_TRUE(r.h().left_no_trace(before));
        EXPECT_EQ(r.h().session().track(2)->clips, clips);
        EXPECT_FALSE(r.drag().current());
    }
}

}  // namespace
}  // namespace velmora::ui
