// Scores written from a project window: refusals shown without a prompt, the save prompt in
// the remembered folder, the name the file gets, the background write and what the window
// shows and remembers of it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "base/testing/temp_folder.hpp"
#include "model/scores/score_write.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceHarness;

// These are ids and not positions: BASS is added to the session first, yet KEYS has the id 3.
constexpr TrackId kKeys = 3;
constexpr TrackId kBass = 2;
constexpr ClipId kLead = 20;
constexpr ClipId kAudio = 10;

// KEYS holds the event clip "Lead" with two notes under the first scene; BASS an audio clip
// under the second, which holds no event clip.
Session scored() {
    // The clip spans 0 to 96000 and so ends well before the second scene at 480000; if it reached
    // that far, the scene would no longer be refused for having no notes.
    Clip lead =
        velmora::testing::event_clip(kLead, 0, 96000, {test::note(1, 0, 960), test::note(2, 960, 960, 64)});
    // The clip's name is where the prompt's suggestion "Lead.musicxml" comes from.
    lead.name = "Lead";
    return velmora::testing::SessionBuilder()
        .lane(kBass, "BASS")
        .lane(kKeys, "KEYS", devices::Domain::Events)
        .clip(kKeys, lead)
        .clip(kBass, velmora::testing::audio_clip(kAudio, 480000, 48000))
        .scene("Verse", 0)
        .scene("Outro", 480000)
        .build();
}

// Sets the track and the clip and nothing more; the write test expects a score on the Sixteenths
// grid from an action built this way.
actions::ExportClipScore clip_score(TrackId track, ClipId clip) {
    actions::ExportClipScore a;
    a.track = track;
    a.clip = clip;
    return a;
}
actions::ExportSceneScore scene_score(std::uint64_t scene) {
    actions::ExportSceneScore a;
    a.scene = scene;
    return a;
}

std::string read_text(const fs::path& path) {
    // Binary mode keeps line endings as they are on disk, so the comparison is byte for byte. A
    // file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Carries a score from request to file: ask() routes the action and reads the prompt it opened,
// answer() supplies a path and lets the write finish. The files are real and land in a temporary
// folder, while the prompts belong to the headless platform.
struct Fixture {
    WorkspaceHarness h{testing::with_session(scored())};
    // Refers into the harness, so it has to be declared after it.
    gui::HeadlessPlatform& platform = h.tw().platform();
    velmora::testing::TempFolder dir{"velmora-scores"};

    std::optional<std::string> status() { return h.w().status_message; }
    std::optional<fs::path> remembered() { return settings::current(h.app()).scores.destination; }
    // The lead clip's score, asked for; the prompt it opened.
    const gui::NewPathOptions& ask() {
        h.route(clip_score(kKeys, kLead));
        // Exactly one prompt may be waiting, so an earlier one must be answered before asking
        // again. The returned options refer into the platform's list of waiting prompts; read them
        // before answering.
        EXPECT_EQ(platform.new_path_prompts().size(), 1u);
        return platform.new_path_prompts().back().options;
    }
    void answer(const fs::path& path) {
        // A failed assertion here leaves this helper but not the test that called it.
        ASSERT_TRUE(platform.answer_new_path(path.string()));
        // The write runs in the background; settling lets it end and the window take in its result
        // before the test looks.
        h.settle();
    }
};

TEST(ScoreWriting, RefusalsAreShownAndOpenNoPrompt) {
    struct Case {
        const char* name;
        std::function<gui::BoxedAction()> action;
        const char* text;
    };
    // Scene 1 exists but has just the audio clip under it, while scene 7 and clip 99 do not exist.
    // A missing scene and a missing clip share one message.
    const Case cases[] = {
        {"scene without notes", [] { return gui::boxed(scene_score(1)); },
         "nothing in this scene has notes in it"},
        {"no such scene", [] { return gui::boxed(scene_score(7)); }, "that isn't in the session any more"},
        {"audio clip", [] { return gui::boxed(clip_score(kBass, kAudio)); },
         "only an event clip can be written down as a score"},
        {"no such clip", [] { return gui::boxed(clip_score(kKeys, 99)); },
         "that isn't in the session any more"},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so the checks below show that the refusal itself added nothing
        // to the undo stack or the ledger.
        const auto before = f.h.trace();
        f.h.route(c.action());
        EXPECT_EQ(f.status(), c.text);
        EXPECT_TRUE(f.platform.new_path_prompts().empty());
        EXPECT_EQ(f.h.session().undo_stack.size(), before.undo);
        EXPECT_EQ(f.h.session().ledger.size(), before.ledger);
    }
}

TEST(ScoreWriting, AWrittenScoreIsNotedAndItsFolderIsWhereTheNextPromptStarts) {
    Fixture f;
    // This refusal leaves a message in the window, so that its clearing by the prompt can be seen
    // below.
    f.h.route(scene_score(1));
    ASSERT_TRUE(f.status());

    const auto& first = f.ask();
    // With no folder remembered yet, the prompt starts in the current directory.
    EXPECT_EQ(first.directory, ".");
    EXPECT_EQ(first.suggested_name, "Lead.musicxml");
    EXPECT_FALSE(f.status()) << "the prompt clears the last message";
    f.answer(f.dir.path() / "Take one.musicxml");

    const fs::path written = f.dir.path() / "Take one.musicxml";
    ASSERT_TRUE(fs::exists(written));
    // The expected text is made from the session itself, so the test holds no copy of the score
    // format.
    const auto expected = f.h.session().clip_score(kKeys, kLead, Grid::Sixteenths);
    ASSERT_TRUE(expected);
    EXPECT_EQ(read_text(written), expected->text);
    // The note carries the name that was answered, "Take one.musicxml", and not the suggested one.
    EXPECT_EQ(f.status(), expected->note("Take one.musicxml"));
    EXPECT_TRUE(f.status()->starts_with("WROTE "));
    // What is remembered is the folder without the file name, and the second prompt below starts
    // from it.
    EXPECT_EQ(f.remembered(), f.dir.path());

    EXPECT_EQ(f.ask().directory, f.dir.path().string());
}

TEST(ScoreWriting, NamesThatAreNoFileNameFallBackToTheSuggestedOne) {
    for (const char* name : {"   ", ".."}) {
        SCOPED_TRACE(name);
        // A new fixture brings a new folder, so the file written for the first name cannot satisfy
        // the check for the second.
        Fixture f;
        f.ask();
        f.answer(f.dir.path() / name);
        // The fallback replaces just the name: for ".." the file still lands in the chosen folder
        // and not in its parent.
        EXPECT_TRUE(fs::is_regular_file(f.dir.path() / "Lead.musicxml"));
        EXPECT_TRUE(f.status()->starts_with("WROTE Lead.musicxml"));
    }
}

TEST(ScoreWriting, AFolderThatCannotBeWrittenIsShownAsAWarningAndStillRemembered) {
    Fixture f;
    // A plain file where the folder should be: no one, not even root, writes inside it.
    const fs::path blocker = f.dir.path() / "not-a-folder";
    // The temporary stream is closed at the end of this statement, so the blocking file is in
    // place before the prompt is answered.
    std::ofstream(blocker) << "x";
    const fs::path folder = blocker / "scores";
    f.ask();
    f.answer(folder / "Lead.musicxml");
    ASSERT_TRUE(f.status());
    EXPECT_TRUE(f.status()->starts_with("COULDN'T WRITE THE SCORE \u2014 ")) << *f.status();
    // The message must be longer than its prefix, meaning that a reason follows the dash.
    EXPECT_GT(f.status()->size(), std::string("COULDN'T WRITE THE SCORE \u2014 ").size());
    // The message was set after the last frame, so a new one is drawn before its colour can be
    // read.
    f.h.draw();
    EXPECT_EQ(f.h.tw().style("status-message")->text.color, f.h.app().global<Theme>().entry(40));
    // The folder is remembered because it was chosen, whether or not the write into it succeeded.
    EXPECT_EQ(f.remembered(), folder);
    EXPECT_EQ(f.ask().directory, folder.string());
}

TEST(ScoreWriting, ACancelledPromptLeavesTheMessageClearedAndNothingRemembered) {
    Fixture f;
    // Leaves a message behind; without it, an empty status after the cancel would prove nothing.
    f.h.route(scene_score(1));
    f.ask();
    // An empty answer is how the platform reports a cancelled prompt.
    ASSERT_TRUE(f.platform.answer_new_path(std::nullopt));
    f.h.settle();
    EXPECT_FALSE(f.status());
    EXPECT_FALSE(f.remembered());
}

TEST(ScoreWriting, AWindowClosedDuringTheWriteGetsTheFileButShowsAndRemembersNothing) {
    Fixture f;
    f.ask();
    // The prompt is answered directly and not through answer(), which would settle and finish the
    // write while the window was still open.
    ASSERT_TRUE(f.platform.answer_new_path((f.dir.path() / "Lead.musicxml").string()));
    f.h.tw().windows().close(f.h.tw().handle().id());
    // Now the write completes with its window already gone: the file must appear, but the message
    // and the remembered folder stay unset.
    f.h.settle();
    EXPECT_TRUE(fs::is_regular_file(f.dir.path() / "Lead.musicxml"));
    EXPECT_FALSE(f.status());
    EXPECT_FALSE(f.remembered());
}

}  // namespace
}  // namespace velmora::ui
