// Opening other projects from a project window and saving its own: the prompts, the
// background folder work against a store folder in a temporary directory, the status it
// leaves, and the folder a saved window adopts.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/workspace_opener.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/status_text.hpp"
#include "base/testing/temp_folder.hpp"
#include "model/session/project_store.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;

// One call to the opener: the name of the session it was handed, and the folder that came with it,
// if any.
struct Opened {
    std::string name;
    std::optional<fs::path> folder;
};

// A window, a store folder and an opener that records the windows it is asked for.
struct Fixture {
    WorkspaceHarness h;
    velmora::testing::TempFolder dir;
    // Shared with the opener lambda, which the app keeps. This member is destroyed before h, so
    // the lambda's own reference keeps the vector alive until the app drops it.
    std::shared_ptr<std::vector<Opened>> opened = std::make_shared<std::vector<Opened>>();
    // Bound from h during member initialisation, so h has to stay declared above it.
    gui::HeadlessPlatform& platform = h.tw().platform();

    Fixture() {
        // The init-capture copies the shared pointer, so the lambda doesn't depend on the
        // fixture's address. Only the session's name is kept; the session itself ends with the
        // call.
        auto open = [opened = opened](gui::Windows&, Session s, std::optional<fs::path> folder) {
            opened->push_back({s.name, std::move(folder)});
        };
        // Both slots get the same recorder, so an open is counted whichever of them the code under
        // test calls.
        h.app().set_global(shell::WorkspaceOpener{open, open});
    }
    // The hook is set through a free function and not through the fixture, so it is cleared here
    // to keep one test's faults out of the next. The body runs before the members are destroyed,
    // so the hook is gone before the harness shuts down.
    ~Fixture() { store_testing::set_fault_hook({}); }

    std::string status() { return save_state_text(h.w().project_status); }
    // The save asked for without running what it started.
    void save_unsettled() {
        // Calls the workspace directly instead of routing the action, so a test can look at the
        // status or make another edit before settle() lets the write finish.
        h.workspace().update(h.app(),
                             [&](Workspace& w, Workspace::Cx& cx) { w.save_project(h.tw().window(), cx); });
    }
    // Changes the document through the session itself, so the edit counts when the status is
    // worked out. The other settings are copied over unchanged.
    void set_tempo(double bpm) {
        h.w().session.update(h.app(), [&](Session& s, gui::Context<Session>& cx) {
            ProjectSettings settings = s.settings();
            settings.tempo.value = bpm;
            (void)s.set_settings(settings, 0, cx);
        });
    }
    // Reads the tempo back from disk, not from the window. The result is dereferenced unchecked,
    // so the folder must already hold a readable project.
    double saved_tempo(const fs::path& folder) {
        return open_project(folder)->session.settings().tempo.value;
    }
};

// ---- open

TEST(ProjectOpen, ACancelledPromptChangesNothing) {
    Fixture f;
    f.h.route(actions::OpenProject{});
    ASSERT_EQ(f.platform.path_prompts().size(), 1u);
    const auto& options = f.platform.path_prompts().front().options;
    EXPECT_FALSE(options.files);
    EXPECT_TRUE(options.directories);
    EXPECT_FALSE(options.multiple);
    EXPECT_EQ(options.label, "Open Velmora project");
    f.platform.answer_paths(std::nullopt);
    f.h.settle();
    EXPECT_TRUE(f.opened->empty());
    EXPECT_EQ(f.status(), "UNSAVED");
}

TEST(ProjectOpen, AMissingFolderFailsInThisWindow) {
    Fixture f;
    f.h.route(actions::OpenProject{});
    // The folder is never created, so the prompt succeeds and the read behind it is what fails.
    f.platform.answer_paths(std::vector<std::string>{(f.dir.path() / "gone.velmora").string()});
    f.h.settle();
    EXPECT_TRUE(f.opened->empty());
    EXPECT_EQ(f.status(), "SAVE FAILED — not found");
}

TEST(ProjectOpen, AProjectReadAfterThisWindowClosedStillOpens) {
    Fixture f;
    const fs::path folder = f.dir.path() / "Other.velmora";
    ASSERT_TRUE(create_project(folder, Session::blank(9, "Other").document()));
    f.h.route(actions::OpenProject{});
    // The window goes away between the prompt and its answer, so the read and the opener call must
    // both work without it. From here on the test checks only what was recorded, as the window's
    // status is no longer there to read.
    f.h.tw().windows().close(f.h.tw().handle().id());
    f.platform.answer_paths(std::vector<std::string>{folder.string()});
    f.h.settle();
    ASSERT_EQ(f.opened->size(), 1u);
    EXPECT_EQ((*f.opened)[0].name, "Other");
    EXPECT_EQ((*f.opened)[0].folder, folder);
}

TEST(ProjectOpen, ASuccessLeavesThisWindowAsItWas) {
    Fixture f;
    const fs::path folder = f.dir.path() / "Other.velmora";
    ASSERT_TRUE(create_project(folder, Session::blank(9, "Other").document()));
    f.h.route(actions::OpenProject{});
    f.platform.answer_paths(std::vector<std::string>{folder.string()});
    f.h.settle();
    EXPECT_EQ(f.opened->size(), 1u);
    EXPECT_EQ(f.status(), "UNSAVED");
    EXPECT_FALSE(f.h.w().project_root);
}

// ---- save

TEST(ProjectSave, AWindowWithAFolderSavesThereWithoutAsking) {
    Fixture f;
    const fs::path folder = f.dir.path() / "Song.velmora";
    // Gives the window a folder without creating it, so the save has to make the project on disk.
    f.h.edit([&](Workspace& w, Workspace::Cx&) { w.project_root = folder; });
    f.save_unsettled();
    EXPECT_EQ(f.status(), "SAVING…");
    f.h.settle();
    EXPECT_TRUE(f.platform.new_path_prompts().empty());
    EXPECT_EQ(f.status(), "SAVED");
    // Nothing in the test names the session Song; the expected name matches the folder's.
    EXPECT_EQ(open_project(folder)->summary.name, "Song");
}

// The status reads whether the session's document is still the one in the project folder,
// step by step through edits, undo, redo and saves.
TEST(ProjectSave, TheStatusFollowsWhetherTheDocumentIsTheOneWritten) {
    enum class Step : std::uint8_t { Mute, AddTrack, Undo, Redo, Save, Deliver };
    struct Case {
        Step step;
        std::string shown;
        std::string why;
    };
    // The rows run in order on one window, so each depends on those before it. Call the opened
    // document A and the muted one B: undo returns to A, which is on disk, so SAVED; after B is
    // written the same undo to A reads UNSAVED, and redo to B reads SAVED. Inserting or moving a
    // row changes the expected text of the later ones.
    const Case cases[] = {
        {Step::Mute, "UNSAVED", "an edit"},
        {Step::Undo, "SAVED", "undone back to what was opened"},
        {Step::Redo, "UNSAVED", "redone away from it"},
        {Step::Save, "SAVED", "written"},
        {Step::Undo, "UNSAVED", "undone away from what was written"},
        {Step::Redo, "SAVED", "redone back to it"},
        {Step::AddTrack, "UNSAVED", "an edit with a ledger entry"},
        {Step::Undo, "UNSAVED", "the ledger keeps the edit and its undo"},
        {Step::Save, "SAVED", "written"},
        {Step::Deliver, "UNSAVED", "a delivery recorded outside the history"},
    };
    velmora::testing::TempFolder dir;
    const fs::path folder = dir.path() / "Song.velmora";
    Session song = Session::blank(1, "Song");
    // Track 7 must exist before the first row, since the Mute step dereferences it.
    ASSERT_TRUE(song.reduce_op(velmora::testing::add_track(7, "Bass")));
    ASSERT_TRUE(create_project(folder, song.document()));
    // The window starts from the session read back from disk, so its document is the one in the
    // folder and the first status can be SAVED.
    WorkspaceOptions options = testing::with_session(open_project(folder)->session);
    options.project_root = folder;
    WorkspaceHarness h(std::move(options));
    EXPECT_EQ(save_state_text(h.w().project_status), "SAVED") << "opened from its folder";

    for (const auto& c : cases) {
        switch (c.step) {
            case Step::Save: h.route(actions::SaveProject{}); break;
            case Step::Undo: h.route(actions::Undo{}); break;
            case Step::Redo: h.route(actions::Redo{}); break;
            default:
                h.edit_session([&](Session& s, gui::Context<Session>& cx) {
                    if (c.step == Step::Mute) {
                        (void)s.try_apply(op::SetMuted{7, !s.track(7)->muted}, 0, cx);
                    } else if (c.step == Step::AddTrack) {
                        (void)s.try_apply(velmora::testing::add_track(8, "Keys"), 0, cx);
                    } else {
                        // A delivery is recorded directly on the session instead of being applied
                        // as an op, yet it still makes the document differ from the written one.
                        delivery::DeliveryRecord record;
                        record.artifact = "Mix 1";
                        record.file_name = "Song.wav";
                        s.record_delivery(std::move(record), 0, cx);
                    }
                });
        }
        h.settle();
        EXPECT_EQ(save_state_text(h.w().project_status), c.shown) << c.why;
    }
}

TEST(ProjectSave, AnEditWhileTheSaveWritesLeavesTheProjectUnsaved) {
    Fixture f;
    f.h.edit([&](Workspace& w, Workspace::Cx&) { w.project_root = f.dir.path() / "Song.velmora"; });
    f.save_unsettled();
    // The edit comes after the save was asked for and before it is settled. The finished write
    // therefore lacks tempo 100, and its success must not mark the newer document as saved.
    f.set_tempo(100);
    f.h.settle();
    EXPECT_EQ(f.status(), "UNSAVED");
}

TEST(ProjectSave, TheFirstSaveAsksForAFolderAndAdoptsIt) {
    Fixture f;
    f.h.route(actions::SaveProject{});
    ASSERT_EQ(f.platform.new_path_prompts().size(), 1u);
    EXPECT_EQ(f.platform.new_path_prompts().front().options.directory, ".");
    EXPECT_EQ(f.platform.new_path_prompts().front().options.suggested_name, "Untitled Session.velmora");
    EXPECT_EQ(f.status(), "SAVING…") << "as soon as the prompt opens";

    const fs::path folder = f.dir.path() / "Untitled Session.velmora";
    f.platform.answer_new_path(folder.string());
    f.h.settle();
    EXPECT_EQ(f.status(), "SAVED");
    EXPECT_EQ(f.h.w().project_root, folder);
    // Adopting the folder also points audio recording at the takes folder inside it.
    EXPECT_EQ(f.h.audio->recording_directory(), (folder / "assets" / "takes").string());

    f.h.route(actions::SaveProject{});
    // The list holds only unanswered prompts: the first one left it when answered, so zero means
    // no new prompt was opened.
    EXPECT_EQ(f.platform.new_path_prompts().size(), 0u) << "later saves write the adopted folder";
    EXPECT_EQ(f.status(), "SAVED");
}

TEST(ProjectSave, AFailedFirstSaveKeepsTheProjectWithoutAFolder) {
    Fixture f;
    // A non-zero return makes the store step fail with that errno, and EACCES reaches the status
    // as "permission denied". Returning 0 lets the step go on.
    store_testing::set_fault_hook([](std::string_view, const fs::path&) { return EACCES; });
    f.h.route(actions::SaveProject{});
    f.platform.answer_new_path((f.dir.path() / "Song.velmora").string());
    f.h.settle();
    EXPECT_EQ(f.status(), "SAVE FAILED — permission denied");
    // The chosen folder is adopted only once the write succeeds; after a failure neither the
    // project root nor the recording directory is set.
    EXPECT_FALSE(f.h.w().project_root);
    EXPECT_FALSE(f.h.audio->recording_directory());

    store_testing::set_fault_hook({});
    f.h.route(actions::SaveProject{});
    EXPECT_EQ(f.platform.new_path_prompts().size(), 1u) << "the next save asks again";
}

TEST(ProjectSave, AFirstSaveNeverWritesOverAnotherProject) {
    Fixture f;
    const fs::path folder = f.dir.path() / "Other.velmora";
    ASSERT_TRUE(create_project(folder, Session::blank(9, "Other").document()));
    f.h.route(actions::SaveProject{});
    f.platform.answer_new_path(folder.string());
    f.h.settle();
    EXPECT_EQ(f.status(), "SAVE FAILED — " + folder.string() + " already holds a project");
    EXPECT_FALSE(f.h.w().project_root);
    // Reopened from disk to show that the refused save left the earlier project in place. The id 9
    // identifies it even if the names were alike.
    auto other = open_project(folder);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->summary.name, "Other");
    EXPECT_TRUE(other->session.id == 9);
}

TEST(ProjectSave, ACancelledFirstSavePutsBackTheStatusItHad) {
    struct Case {
        ProjectStatus before;
        std::string shown;
    };
    // Two different starting statuses show that cancelling restores the earlier one, message
    // included, and doesn't just fall back to UNSAVED.
    const Case cases[] = {{{}, "UNSAVED"}, {ProjectStatus::failed("not found"), "SAVE FAILED — not found"}};
    for (const auto& c : cases) {
        Fixture f;
        f.h.edit([&](Workspace& w, Workspace::Cx&) { w.project_status = c.before; });
        f.h.route(actions::SaveProject{});
        EXPECT_EQ(f.status(), "SAVING…");
        f.platform.answer_new_path(std::nullopt);
        f.h.settle();
        EXPECT_EQ(f.status(), c.shown);
        // Cancelling must leave nothing behind on disk, not even an empty project folder.
        EXPECT_TRUE(fs::is_empty(f.dir.path()));
    }
}

TEST(ProjectSave, ASaveAskedWhileOneWritesIsWrittenAfterItWithTheNewerDocument) {
    Fixture f;
    const fs::path folder = f.dir.path() / "Song.velmora";
    f.h.edit([&](Workspace& w, Workspace::Cx&) { w.project_root = folder; });

    // The first write stops at its first step until the second save has been asked for.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the hook runs with the background folder work. exchange(false) returns true
    // just once, so only the first step waits and the later ones, including the second save's,
    // pass straight through.
    std::atomic<bool> first{true};
    store_testing::set_fault_hook([&](std::string_view, const fs::path&) {
        if (first.exchange(false)) released.wait();
        return 0;
    });
    f.set_tempo(90);
    // This save is asked for at tempo 90 and is held by the hook, so the edit to 140 and the
    // second save both arrive while it is unfinished.
    f.save_unsettled();
    f.set_tempo(140);
    f.save_unsettled();
    // Must come before settle(), because the first write can't get past its first step until the
    // promise is fulfilled.
    release.set_value();
    f.h.settle();

    EXPECT_EQ(f.status(), "SAVED");
    // The folder ends with 140, not 90: the second request was neither dropped nor overtaken by
    // the older document.
    EXPECT_DOUBLE_EQ(f.saved_tempo(folder), 140.0);
}

}  // namespace
}  // namespace velmora::ui
