// The new-project sheet in a temporary home folder: where it starts, what typing a name
// shows, names Enter refuses, and folders given with a trailing separator.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/workspace_opener.hpp"
#include "app/ui/new_project/new_project_state.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "base/testing/temp_folder.hpp"
#include "mcp/wire/testing/wire_testing.hpp"

namespace velmora::ui {
namespace new_project_test {
namespace {

namespace fs = std::filesystem;
using mcp::wire::testing::EnvVar;
using testing::WorkspaceHarness;

// A project window whose project lives in `root`, with the project windows it asks for
// counted, not opened.
struct SheetRig {
    // The root goes in before the action is routed, because the sheet takes its starting folder
    // from it as it opens. The opener is replaced before that too, so a request made by the sheet
    // only raises a counter. A root of nullopt stands for a window without a saved project.
    explicit SheetRig(std::optional<fs::path> root) {
        h.edit([&](Workspace& w, Workspace::Cx&) { w.project_root = std::move(root); });
        // The lambda holds this rig's address, so a rig must stay where it was built. One lambda
        // fills both slots of the opener, and either kind of request counts in `opened`.
        auto count = [this](gui::Windows&, Session, std::optional<fs::path>) { ++opened; };
        h.app().set_global(shell::WorkspaceOpener{count, count});
        h.route(actions::NewProject{});
    }
    const NewProjectState& sheet() { return *h.w().new_project; }
    const TextField& field() { return sheet().name_field.read(h.app()); }
    // Draws a frame first, since the text is read from what was last drawn and not from the state.
    std::string status() {
        h.tw().draw(h.tw().native().viewport());
        return h.tw().text(gui::ElementId("new-project-status"));
    }
    void fill(std::string text) {
        sheet().name_field.update(
            h.app(), [&](TextField& f, gui::Context<TextField>& cx) { f.fill(std::move(text), cx); });
        h.settle();
    }
    // Emits the field's event with its present value instead of pressing a key, so the sheet's
    // handler runs without depending on focus.
    void enter() {
        sheet().name_field.update(
            h.app(), [](TextField& f, gui::Context<TextField>& cx) { cx.emit(TextFieldEvent{f.value()}); });
        h.settle();
    }

    WorkspaceHarness h;
    int opened = 0;
};

TEST(NewProjectHome, FromAProjectInMusicTypingReplacesTheOfferedName) {
    velmora::testing::TempFolder home("velmora-home");
    EnvVar home_var("HOME", home.path().string());
    // Only the folder is made: Old.velmora never exists on disk, and the starting location comes
    // from its path alone. The is_empty check at the end needs the folder to exist.
    fs::create_directories(home.path() / "Music");
    SheetRig rig(home.path() / "Music" / "Old.velmora");

    EXPECT_EQ(rig.sheet().location, home.path() / "Music");
    EXPECT_EQ(rig.field().value(), "Untitled Session");
    // The selection runs from 0 to 16, the length of the offered name, so the committed text
    // replaces it and does not extend it.
    EXPECT_EQ(rig.field().selection.start, 0u);
    EXPECT_EQ(rig.field().selection.end, rig.field().value().size()) << "all of it selected";
    rig.h.tw().ime_commit("Song");
    rig.h.settle();
    EXPECT_EQ(rig.field().value(), "Song");
    EXPECT_EQ(rig.status(), "~/Music/Song.velmora");

    // The counter is never reset between names, so 0 after the last one covers the whole list.
    for (const char* name : {"   ", "a/b", "a\\b", "..", "."}) {
        rig.fill(name);
        rig.enter();
        EXPECT_EQ(rig.opened, 0) << name;
        EXPECT_FALSE(rig.sheet().creating) << name;
    }
    EXPECT_TRUE(fs::is_empty(home.path() / "Music")) << "nothing written";
}

TEST(NewProjectHome, AWindowNeverSavedOrAtTheRootStartsAtHome) {
    velmora::testing::TempFolder home("velmora-home");
    EnvVar home_var("HOME", home.path().string());
    EXPECT_EQ(SheetRig(std::nullopt).sheet().location, home.path());
    EXPECT_EQ(SheetRig(fs::path("/")).sheet().location, home.path());
    // A plain parent_path of a path ending in a separator only drops the separator, giving
    // /music/Song.velmora. The expected /music shows that the separator is discounted first.
    EXPECT_EQ(new_project::default_location(fs::path("/music/Song.velmora/")), fs::path("/music"));
    EnvVar no_home("HOME", std::nullopt);
    EXPECT_EQ(new_project::default_location(std::nullopt), fs::path("."));
}

TEST(NewProjectHome, TheSameFolderWithATrailingSeparatorKeepsTheError) {
    SheetRig rig(fs::path("/music/Old.velmora"));
    rig.h.edit([](Workspace& w, Workspace::Cx& cx) {
        // The error is planted by hand. The sheet already stands at /music, the project's parent,
        // so both spellings below name the folder it has; only /disk is a real change, which
        // clears the error.
        w.new_project->error = "locked";
        w.set_project_location("/music/", cx);
        EXPECT_EQ(w.new_project->error, "locked");
        w.set_project_location("/music/./", cx);
        EXPECT_EQ(w.new_project->error, "locked");
        w.set_project_location("/disk", cx);
        EXPECT_FALSE(w.new_project->error);
        EXPECT_EQ(w.new_project->location, fs::path("/disk"));
    });
}

}  // namespace
}  // namespace new_project_test
}  // namespace velmora::ui
