// The new-project and project-settings sheets through the window's routes: their plans and
// status lines, the three stepped values, applying as one edit, creating a project in the
// background, choosing its folder, and closing the window.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/workspace_opener.hpp"
#include "app/ui/new_project/new_project_state.hpp"
#include "app/ui/project_settings/project_settings_state.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "base/testing/temp_folder.hpp"
#include "model/session/project_store.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace project_sheets_test {
namespace {

namespace fs = std::filesystem;
using new_project::Problem;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;

// The project windows the opener was asked for: the session's name and the folder.
struct Opened {
    std::string name;
    std::optional<fs::path> folder;
};

// Installs an opener that records what it is asked to open.
std::shared_ptr<std::vector<Opened>> record_opens(gui::App& app) {
    auto opened = std::make_shared<std::vector<Opened>>();
    auto open = [opened](gui::Windows&, Session s, std::optional<fs::path> folder) {
        opened->push_back({s.name, std::move(folder)});
    };
    app.set_global(shell::WorkspaceOpener{open, open});
    return opened;
}

void type(WorkspaceHarness& h, const gui::Entity<TextField>& field, std::string text) {
    field.update(h.app(), [&](TextField& f, gui::Context<TextField>& cx) { f.fill(std::move(text), cx); });
    h.settle();
}

// What Enter in the field tells its owner.
void press_enter(WorkspaceHarness& h, const gui::Entity<TextField>& field) {
    field.update(h.app(),
                 [&](TextField& f, gui::Context<TextField>& cx) { cx.emit(TextFieldEvent{f.value()}); });
    h.settle();
}

std::string text_of(WorkspaceHarness& h, const gui::Entity<TextField>& field) {
    return field.read(h.app()).value();
}

WorkspaceOptions with_track() {
    WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder().lane(1, "KICK").build();
    return o;
}

// ---- the new-project sheet's plan and short paths

TEST(NewProjectPlan, NamesThatCannotBeAFolderAreProblems) {
    const fs::path at = "/music";
    struct Case {
        std::string name;
        bool creating;
        Problem problem;
    };
    const Case cases[] = {
        {"", false, Problem::NeedsName},     {"   ", false, Problem::NeedsName},
        {"a/b", false, Problem::PathInName}, {"a\\b", false, Problem::PathInName},
        {".", false, Problem::PathInName},   {"..", false, Problem::PathInName},
        {"Song", true, Problem::Writing},
    };
    for (const auto& c : cases) {
        auto plan = new_project::plan(c.name, at, c.creating);
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error(), c.problem) << c.name;
    }
    EXPECT_EQ(new_project::problem_text(Problem::NeedsName), "a project needs a name");
    EXPECT_EQ(new_project::problem_text(Problem::PathInName), "a name can't contain a path");
    EXPECT_EQ(new_project::problem_text(Problem::Writing), "writing…");

    auto plan = new_project::plan("  Song  ", at, false);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->name, "Song") << "written trimmed";
    EXPECT_EQ(plan->folder, fs::path("/music/Song.velmora"));
}

TEST(NewProjectPlan, PathsAreShortenedAgainstHome) {
    const fs::path home = "/home/ada";
    struct Case {
        fs::path path;
        std::optional<fs::path> home;
        std::string shown;
    };
    const Case cases[] = {
        {"/home/ada/Music/Song.velmora", home, "~/Music/Song.velmora"},
        {"/home/ada/a/b/c/d/Song.velmora", home, "…/c/d/Song.velmora"},
        {"/home/ada", home, "~/"},
        {"/home/adam/Song.velmora", home, "…/home/adam/Song.velmora"},
        {"/Volumes/Disk", home, "/Volumes/Disk"},
        {"/Volumes/Disk/Song.velmora", std::nullopt, "…/Volumes/Disk/Song.velmora"},
    };
    for (const auto& c : cases) EXPECT_EQ(new_project::elide(c.path, c.home), c.shown) << c.path;
}

TEST(NewProjectPlan, TheDefaultFolderHoldsTheWindowsProject) {
    EXPECT_EQ(new_project::default_location(fs::path("/home/ada/Music/Song.velmora")),
              fs::path("/home/ada/Music"));
    const char* home = std::getenv("HOME");
    EXPECT_EQ(new_project::default_location(std::nullopt), home != nullptr ? fs::path(home) : fs::path("."));
}

// ---- the new-project sheet through the routes

TEST(NewProjectRoutes, NewProjectReplacesTheSettingsSheetWithAFocusedNameField) {
    WorkspaceHarness h;
    h.route(actions::OpenProjectSettings{});
    ASSERT_TRUE(h.w().project_settings);
    h.route(actions::NewProject{});
    EXPECT_FALSE(h.w().project_settings);
    ASSERT_TRUE(h.w().new_project);
    const NewProjectState& sheet = *h.w().new_project;
    EXPECT_EQ(text_of(h, sheet.name_field), "Untitled Session");
    EXPECT_TRUE(sheet.name_field.read(h.app()).focus.is_focused(h.tw().window()));
    EXPECT_EQ(sheet.location, new_project::default_location(std::nullopt));
    EXPECT_FALSE(sheet.error);
    EXPECT_FALSE(sheet.creating);
}

TEST(NewProjectRoutes, CreateWritesTheProjectAndOpensItInAWindowOfItsOwn) {
    WorkspaceHarness h;
    auto opened = record_opens(h.app());
    velmora::testing::TempFolder dir;
    h.route(actions::NewProject{});
    h.edit([&](Workspace& w, Workspace::Cx&) { w.new_project->location = dir.path(); });
    type(h, h.w().new_project->name_field, " Song ");
    h.route(actions::CreateProject{});

    ASSERT_EQ(opened->size(), 1u);
    EXPECT_EQ((*opened)[0].name, "Song");
    EXPECT_EQ((*opened)[0].folder, dir.path() / "Song.velmora");
    EXPECT_TRUE(fs::exists(dir.path() / "Song.velmora" / "project.json"));
    EXPECT_FALSE(h.w().new_project) << "the sheet closes once the project is written";
    EXPECT_EQ(h.session().name, "Song") << "this window keeps its own project";
}

TEST(NewProjectRoutes, AFailedCreateShowsTheStoresTextAndCanBeTriedAgain) {
    WorkspaceHarness h;
    auto opened = record_opens(h.app());
    velmora::testing::TempFolder dir;
    const fs::path taken = dir.path() / "Song.velmora";
    ASSERT_TRUE(create_project(taken, Session::blank(7, "Other").document()));

    h.route(actions::NewProject{});
    h.edit([&](Workspace& w, Workspace::Cx&) { w.new_project->location = dir.path(); });
    type(h, h.w().new_project->name_field, "Song");
    h.route(actions::CreateProject{});

    EXPECT_TRUE(opened->empty());
    ASSERT_TRUE(h.w().new_project);
    EXPECT_EQ(h.w().new_project->error, taken.string() + " already holds a project");
    EXPECT_FALSE(h.w().new_project->creating);
    EXPECT_TRUE(h.w().new_project->plan(h.app())) << "create stays enabled under the failure";
    EXPECT_EQ(open_project(taken)->summary.name, "Other") << "the other project is untouched";
}

TEST(NewProjectRoutes, CreateDoesNothingWhileWritingOrWithoutASheet) {
    WorkspaceHarness h;
    auto opened = record_opens(h.app());
    h.route(actions::CreateProject{});
    EXPECT_FALSE(h.w().new_project);

    velmora::testing::TempFolder dir;
    h.route(actions::NewProject{});
    h.edit([&](Workspace& w, Workspace::Cx&) {
        w.new_project->location = dir.path();
        w.new_project->creating = true;
    });
    h.route(actions::CreateProject{});
    EXPECT_TRUE(opened->empty());
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no second write";
    EXPECT_EQ(h.w().new_project->plan(h.app()).error(), Problem::Writing);
}

TEST(NewProjectRoutes, AProjectWrittenAfterTheSheetClosedStillOpens) {
    WorkspaceHarness h;
    auto opened = record_opens(h.app());
    velmora::testing::TempFolder dir;
    h.route(actions::NewProject{});
    h.edit([&](Workspace& w, Workspace::Cx&) { w.new_project->location = dir.path(); });
    // The create starts and the sheet is dismissed before its write comes back.
    h.workspace().update(h.app(), [&](Workspace& w, Workspace::Cx& cx) {
        w.create_project(h.tw().window(), cx);
        EXPECT_TRUE(w.new_project->creating);
        EXPECT_TRUE(w.dismiss_new_project(cx));
    });
    h.settle();
    EXPECT_EQ(opened->size(), 1u);
    EXPECT_FALSE(h.w().new_project);
}

// A create that comes back after its sheet was dismissed and a new one opened leaves the new
// sheet as the user has it, whether the write failed or not.
TEST(NewProjectRoutes, AWriteForADismissedSheetLeavesTheNextSheetAlone) {
    for (const bool fails : {false, true}) {
        WorkspaceHarness h;
        auto opened = record_opens(h.app());
        velmora::testing::TempFolder dir;
        if (fails) {
            ASSERT_TRUE(create_project(dir.path() / "Song.velmora", Session::blank(7, "Other").document()));
        }
        h.route(actions::NewProject{});
        h.edit([&](Workspace& w, Workspace::Cx&) { w.new_project->location = dir.path(); });
        type(h, h.w().new_project->name_field, "Song");
        h.workspace().update(h.app(), [&](Workspace& w, Workspace::Cx& cx) {
            w.create_project(h.tw().window(), cx);
            EXPECT_TRUE(w.dismiss_new_project(cx));
            w.open_new_project(h.tw().window(), cx);
        });
        h.settle();
        ASSERT_TRUE(h.w().new_project) << fails;
        EXPECT_FALSE(h.w().new_project->creating) << fails;
        EXPECT_FALSE(h.w().new_project->error.has_value()) << fails;
        EXPECT_EQ(opened->size(), fails ? 0u : 1u);
    }
}

TEST(NewProjectRoutes, TheChosenFolderReplacesTheLocation) {
    WorkspaceHarness h;
    auto& platform = h.tw().platform();
    h.route(actions::ChooseProjectLocation{});
    EXPECT_TRUE(platform.path_prompts().empty()) << "no chooser without the sheet";

    h.route(actions::NewProject{});
    h.edit([](Workspace& w, Workspace::Cx&) {
        w.new_project->location = "/music";
        w.new_project->error = "locked";
    });
    const auto choose = [&](std::optional<std::vector<std::string>> answer) {
        h.route(actions::ChooseProjectLocation{});
        ASSERT_EQ(platform.path_prompts().size(), 1u);
        const auto& options = platform.path_prompts().front().options;
        EXPECT_FALSE(options.files);
        EXPECT_TRUE(options.directories);
        EXPECT_FALSE(options.multiple);
        EXPECT_EQ(options.label, "Choose");
        platform.answer_paths(std::move(answer));
        h.settle();
    };
    choose(std::nullopt);
    EXPECT_EQ(h.w().new_project->location, fs::path("/music"));
    choose(std::vector<std::string>{"/music"});
    EXPECT_EQ(h.w().new_project->error, "locked") << "the same folder changes nothing";
    choose(std::vector<std::string>{"/disk/projects"});
    EXPECT_EQ(h.w().new_project->location, fs::path("/disk/projects"));
    EXPECT_FALSE(h.w().new_project->error);
}

TEST(NewProjectRoutes, EnterInTheNameFieldCreates) {
    WorkspaceHarness h;
    auto opened = record_opens(h.app());
    velmora::testing::TempFolder dir;
    h.route(actions::NewProject{});
    h.edit([&](Workspace& w, Workspace::Cx&) { w.new_project->location = dir.path(); });
    press_enter(h, h.w().new_project->name_field);
    EXPECT_EQ(opened->size(), 1u);
    EXPECT_TRUE(fs::exists(dir.path() / "Untitled Session.velmora" / "project.json"));
}

// ---- the project-settings sheet

TEST(ProjectSettingsSheet, TheStatusLineFollowsTheEntry) {
    const ProjectSettings current = Session::blank(1, "Song").settings();
    SettingsEntry entry;
    const PrintedSettings printed = current.printed();
    entry.name = printed.name;
    entry.tempo = printed.tempo;
    entry.meter = printed.meter;
    entry.key = printed.key;
    entry.tc_start = printed.tc_start;
    entry.length = printed.length;
    entry.sample_rate = current.sample_rate;
    entry.bit_depth = current.bit_depth;
    entry.frame_rate = current.frame_rate;

    using project_settings::verdict;
    using V = project_settings::Verdict;
    EXPECT_EQ(verdict(entry, current, false), (V{"nothing on the sheet has changed.", true}));
    EXPECT_EQ(
        verdict(entry, current, true),
        (V{"The sample rate is fixed once a project holds material — every stored time is counted in it.",
           true}));

    SettingsEntry renamed = entry;
    renamed.name = "ÉTÉ STRASSE";
    EXPECT_EQ(verdict(renamed, current, false), (V{"renamed the project to été strasse", true}))
        << "lower-cased whole, the typed name included";

    SettingsEntry wrong = entry;
    wrong.tempo = "fast";
    EXPECT_EQ(verdict(wrong, current, false),
              (V{"the tempo is a number of beats per minute, like 96 or 93.75.", false}));
    wrong.tempo = "96";
    EXPECT_EQ(verdict(wrong, current, false), (V{"set the tempo to 96 bpm", true}));
    wrong.tc_start = "noon";
    EXPECT_EQ(verdict(wrong, current, true),
              (V{"the timecode start reads HH:MM:SS:FF at this frame rate.", false}));
    wrong.meter = "x";
    EXPECT_EQ(verdict(wrong, current, false),
              (V{"the meter is beats over a note value, like 4/4 or 7/8.", false}))
        << "the first field that does not read wins";
}

TEST(ProjectSettingsRoutes, OpeningFillsTheSheetFromTheSession) {
    WorkspaceHarness h;
    h.route(actions::OpenProjectSettings{});
    ASSERT_TRUE(h.w().project_settings);
    const ProjectSettingsState& sheet = *h.w().project_settings;
    const ProjectSettings current = h.session().settings();
    EXPECT_EQ(sheet.entry(h.app()).read(current), current);
    EXPECT_FALSE(sheet.rate_locked);
    EXPECT_TRUE(sheet.fields[ProjectSettingsState::Name].read(h.app()).focus.is_focused(h.tw().window()));

    WorkspaceHarness with_material(with_track());
    with_material.route(actions::OpenProjectSettings{});
    EXPECT_TRUE(with_material.w().project_settings->rate_locked);
}

TEST(ProjectSettingsRoutes, TheCycleKeysStepTheSheetsValues) {
    struct Case {
        std::uint8_t depth;
        double fps;
        std::uint8_t next_depth;
        double next_fps;
    };
    const Case cases[] = {{32, 60.0, 16, 23.976}, {16, 48.0, 24, 24.0}, {20, 29.97, 24, 30.0}};
    WorkspaceHarness h;
    h.route(actions::OpenProjectSettings{});
    for (const auto& c : cases) {
        h.edit([&](Workspace& w, Workspace::Cx&) {
            w.project_settings->bit_depth = c.depth;
            w.project_settings->frame_rate = c.fps;
        });
        h.route(actions::CycleProjectBitDepth{});
        h.route(actions::CycleProjectFrameRate{});
        EXPECT_EQ(h.w().project_settings->bit_depth, c.next_depth) << int(c.depth);
        EXPECT_DOUBLE_EQ(h.w().project_settings->frame_rate, c.next_fps) << c.fps;
    }
    h.route(actions::CycleProjectSampleRate{});
    EXPECT_EQ(h.w().project_settings->sample_rate, 88200u);
    EXPECT_EQ(h.session().settings().sample_rate, 48000u) << "the session changes only on apply";
}

TEST(ProjectSettingsRoutes, TheRateOfAProjectWithMaterialDoesNotStep) {
    WorkspaceHarness h(with_track());
    h.route(actions::OpenProjectSettings{});
    h.route(actions::CycleProjectSampleRate{});
    EXPECT_EQ(h.w().project_settings->sample_rate, 48000u);
}

TEST(ProjectSettingsRoutes, CyclesAndApplyDoNothingWithoutTheSheet) {
    WorkspaceHarness h;
    const auto before = h.trace();
    h.route(actions::CycleProjectSampleRate{});
    h.route(actions::CycleProjectBitDepth{});
    h.route(actions::CycleProjectFrameRate{});
    h.route(actions::ApplyProjectSettings{});
    EXPECT_FALSE(h.w().project_settings);
    EXPECT_TRUE(h.left_no_trace(before));
}

TEST(ProjectSettingsRoutes, ApplyCommitsTheWholeSheetAsOneEdit) {
    WorkspaceHarness h;
    h.engine_at(96000);
    h.route(actions::OpenProjectSettings{});
    type(h, h.w().project_settings->fields[ProjectSettingsState::Tempo], "fast");
    const auto before = h.trace();
    h.route(actions::ApplyProjectSettings{});
    EXPECT_TRUE(h.w().project_settings) << "a field that does not read keeps the sheet";
    EXPECT_TRUE(h.left_no_trace(before));

    type(h, h.w().project_settings->fields[ProjectSettingsState::Tempo], "96");
    type(h, h.w().project_settings->fields[ProjectSettingsState::Meter], "7/8");
    h.route(actions::CycleProjectBitDepth{});
    h.route(actions::ApplyProjectSettings{});
    EXPECT_FALSE(h.w().project_settings);
    EXPECT_TRUE(h.left_one_record_at(before, 96000));
    const ProjectSettings now = h.session().settings();
    EXPECT_DOUBLE_EQ(now.tempo.value, 96.0);
    EXPECT_EQ(now.meter.beats, 7);
    EXPECT_EQ(now.bit_depth, 32);
}

TEST(ProjectSettingsRoutes, EnterInAnyFieldApplies) {
    WorkspaceHarness h;
    h.route(actions::OpenProjectSettings{});
    const auto meter = h.w().project_settings->fields[ProjectSettingsState::Meter];
    type(h, meter, "3/4");
    press_enter(h, meter);
    EXPECT_FALSE(h.w().project_settings);
    EXPECT_EQ(h.session().settings().meter.beats, 3);
}

// ---- closing

// A window over a project written with the blank session's tempo, which records the windows
// that close.
struct ClosingWindow {
    velmora::testing::TempFolder dir;
    fs::path folder = dir.path() / "Song.velmora";
    std::optional<WorkspaceHarness> h;
    std::vector<gui::WindowId> closed;
    gui::WindowId id{};
    double written_tempo = 0;

    explicit ClosingWindow(bool saved = true) {
        const Session song = Session::blank(1, "Song");
        written_tempo = song.settings().tempo.value;
        WorkspaceOptions options;
        if (saved) {
            EXPECT_TRUE(create_project(folder, song.document()));
            options = testing::with_session(open_project(folder)->session);
            options.project_root = folder;
        }
        h.emplace(std::move(options));
        id = h->tw().handle().id();
        h->tw().windows().on_window_closed(
            [this](gui::WindowId gone, gui::Windows&) { closed.push_back(gone); });
    }
    gui::HeadlessPlatform& platform() { return h->tw().platform(); }
    void edit_tempo(const char* bpm) {
        h->route(actions::OpenProjectSettings{});
        type(*h, h->w().project_settings->fields[ProjectSettingsState::Tempo], bpm);
        h->route(actions::ApplyProjectSettings{});
    }
    void close() {
        h->route(actions::CloseProject{});
        h->settle();
    }
    bool is_closed() const { return closed == std::vector<gui::WindowId>{id}; }
};

enum Answer : std::size_t { Save, DontSave, Cancel };

// Without unsaved edits the window goes at once; with them it asks, and the answer decides.
TEST(ProjectRoutes, CloseProjectAsksAboutUnsavedEditsFirst) {
    struct Case {
        bool edited;
        Answer answer;
        bool closes;
        bool written;
        const char* why;
    };
    const Case cases[] = {
        {false, Cancel, true, false, "no edits: closed without a question"},
        {true, Save, true, true, "written, then closed"},
        {true, DontSave, true, false, "closed, nothing written"},
        {true, Cancel, false, false, "kept open and unsaved"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        ClosingWindow c;
        if (k.edited) c.edit_tempo("90");
        c.platform().script_answer(k.answer);
        c.close();
        EXPECT_EQ(c.is_closed(), k.closes);
        EXPECT_DOUBLE_EQ(open_project(c.folder)->session.settings().tempo.value,
                         k.written ? 90.0 : c.written_tempo);
        if (!k.closes) {
            EXPECT_EQ(c.h->w().project_status.kind, ProjectStatus::Unsaved);
        }
        if (!k.edited) {
            EXPECT_TRUE(c.platform().questions().empty());
            continue;
        }
        ASSERT_EQ(c.platform().questions().size(), 1u);
        const gui::Question& q = c.platform().questions()[0].question;
        EXPECT_EQ(q.title, "Save changes to “Song”?");
        EXPECT_EQ(q.detail, "Your changes will be lost if you don't save them.");
        EXPECT_EQ(q.answers, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
        EXPECT_EQ(q.dismissed, Cancel);
        EXPECT_EQ(c.platform().questions()[0].over, &c.h->tw().native());
    }
}

// Save on a project never saved goes through the prompt for its folder; the window goes only
// once the project is written there.
TEST(ProjectRoutes, SaveBeforeClosingANeverSavedProjectAsksForItsFolder) {
    struct Case {
        bool chosen;
        bool existing;  // the chosen folder already holds a project: the first save fails
        bool closes;
        const char* why;
    };
    const Case cases[] = {
        {true, false, true, "written into the chosen folder, then closed"},
        {false, false, false, "the prompt cancelled: kept open"},
        {true, true, false, "the write failed: kept open"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        ClosingWindow c(false);
        if (k.existing) {
            ASSERT_TRUE(create_project(c.folder, Session::blank(2, "Other").document()));
        }
        c.edit_tempo("90");
        c.platform().script_answer(Save);
        c.close();
        ASSERT_EQ(c.platform().new_path_prompts().size(), 1u);
        ASSERT_TRUE(c.platform().answer_new_path(k.chosen ? std::optional(c.folder.string()) : std::nullopt));
        c.h->settle();
        EXPECT_EQ(c.is_closed(), k.closes);
        if (k.closes) {
            EXPECT_DOUBLE_EQ(open_project(c.folder)->session.settings().tempo.value, 90.0);
        } else {
            EXPECT_NE(c.h->w().project_status.kind, ProjectStatus::Saved);
        }
    }
}

// ---- the sheets as drawn

namespace drawn {

long dispatched(WorkspaceHarness& h, std::string_view name) {
    return std::ranges::count(h.tw().dispatched(), name);
}

std::string text(WorkspaceHarness& h, const char* id) { return h.tw().text(gui::ElementId(id)); }

void click(WorkspaceHarness& h, const char* id) {
    h.tw().click(gui::ElementId(id));
    h.settle();
}

// A press on the dimmed backdrop, away from the card.
void press_backdrop(WorkspaceHarness& h) {
    h.tw().mouse_down({4, 4});
    h.tw().mouse_up({4, 4});
    h.settle();
}

void open_new_project(WorkspaceHarness& h, const fs::path& location) {
    h.route(actions::NewProject{});
    h.edit([&](Workspace& w, Workspace::Cx&) { w.new_project->location = location; });
}

}  // namespace drawn

TEST(NewProjectSheet, TheStatusLineAndCreateKeyFollowThePlan) {
    WorkspaceHarness h;
    auto opened = record_opens(h.app());
    drawn::open_new_project(h, "/music/projects/2026/december/live");
    const auto name = h.w().new_project->name_field;

    const std::pair<std::string, std::string> problems[] = {
        {"", "a project needs a name"},         {"   ", "a project needs a name"},
        {"a/b", "a name can't contain a path"}, {"a\\b", "a name can't contain a path"},
        {".", "a name can't contain a path"},   {"..", "a name can't contain a path"},
    };
    for (const auto& [typed, line] : problems) {
        type(h, name, typed);
        EXPECT_EQ(drawn::text(h, "new-project-status"), line) << typed;
        drawn::click(h, "new-project-create");
        EXPECT_EQ(drawn::dispatched(h, actions::CreateProject::kName), 0)
            << "create is disabled for " << typed;
    }
    type(h, name, "Song");
    EXPECT_EQ(drawn::text(h, "new-project-status"), "…/december/live/Song.velmora");

    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.new_project->error = "disk full";
        cx.notify();
    });
    EXPECT_EQ(drawn::text(h, "new-project-status"), "disk full") << "the failure comes first";
    drawn::click(h, "new-project-create");
    EXPECT_EQ(drawn::dispatched(h, actions::CreateProject::kName), 1) << "create stays enabled";
}

TEST(NewProjectSheet, CancelAndTheBackdropCloseItWithoutCreating) {
    for (bool backdrop : {false, true}) {
        WorkspaceHarness h;
        auto opened = record_opens(h.app());
        velmora::testing::TempFolder dir;
        drawn::open_new_project(h, dir.path());
        if (backdrop) {
            drawn::press_backdrop(h);
        } else {
            drawn::click(h, "new-project-cancel");
        }
        EXPECT_FALSE(h.w().new_project);
        EXPECT_TRUE(opened->empty());
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(NewProjectSheet, ChooseAsksForAFolderAndEnterCreates) {
    WorkspaceHarness h;
    auto opened = record_opens(h.app());
    velmora::testing::TempFolder dir;
    drawn::open_new_project(h, "/music");
    drawn::click(h, "new-project-choose");
    ASSERT_EQ(h.tw().platform().path_prompts().size(), 1u);
    h.tw().platform().answer_paths(std::vector<std::string>{dir.path().string()});
    h.settle();
    EXPECT_EQ(h.w().new_project->location, dir.path());

    h.tw().key("enter");
    h.settle();
    EXPECT_EQ(opened->size(), 1u);
    EXPECT_TRUE(fs::exists(dir.path() / "Untitled Session.velmora" / "project.json"));
}

TEST(ProjectSettingsSheet, TheKeysStepTheValuesAndApplyFollowsTheEntry) {
    WorkspaceHarness h;
    h.route(actions::OpenProjectSettings{});
    EXPECT_EQ(drawn::text(h, "project-settings-status"), "nothing on the sheet has changed.");
    EXPECT_EQ(drawn::text(h, "project-settings-rate"), "48 kHz");
    drawn::click(h, "project-settings-rate");
    drawn::click(h, "project-settings-depth");
    drawn::click(h, "project-settings-fps");
    EXPECT_EQ(drawn::text(h, "project-settings-rate"), "88.2 kHz");
    EXPECT_EQ(drawn::text(h, "project-settings-depth"), "32-bit");
    EXPECT_EQ(drawn::text(h, "project-settings-fps"), "50 fps");
    EXPECT_EQ(drawn::text(h, "project-settings-status"), "changed project settings");

    type(h, h.w().project_settings->fields[ProjectSettingsState::Tempo], "fast");
    EXPECT_EQ(drawn::text(h, "project-settings-status"),
              "the tempo is a number of beats per minute, like 96 or 93.75.");
    drawn::click(h, "project-settings-apply");
    EXPECT_EQ(drawn::dispatched(h, actions::ApplyProjectSettings::kName), 0);
    EXPECT_TRUE(h.w().project_settings);

    type(h, h.w().project_settings->fields[ProjectSettingsState::Tempo], "120");
    drawn::click(h, "project-settings-apply");
    EXPECT_FALSE(h.w().project_settings);
    EXPECT_EQ(h.session().settings().sample_rate, 88200u);
}

TEST(ProjectSettingsSheet, TheRateOfAProjectWithMaterialIsPlainText) {
    WorkspaceHarness h(with_track());
    h.route(actions::OpenProjectSettings{});
    EXPECT_EQ(drawn::text(h, "project-settings-status"),
              "The sample rate is fixed once a project holds material — every stored time is counted in it.");
    drawn::click(h, "project-settings-rate");
    EXPECT_EQ(drawn::dispatched(h, actions::CycleProjectSampleRate::kName), 0);
    EXPECT_EQ(drawn::text(h, "project-settings-rate"), "48 kHz");
}

TEST(ProjectSettingsSheet, CancelAndTheBackdropCloseItWithoutApplying) {
    for (bool backdrop : {false, true}) {
        WorkspaceHarness h;
        h.route(actions::OpenProjectSettings{});
        type(h, h.w().project_settings->fields[ProjectSettingsState::Tempo], "96");
        const auto before = h.trace();
        if (backdrop) {
            drawn::press_backdrop(h);
        } else {
            drawn::click(h, "project-settings-cancel");
        }
        EXPECT_FALSE(h.w().project_settings);
        EXPECT_TRUE(h.left_no_trace(before));
    }
}

TEST(ProjectSettingsSheet, TheRateKeyOfAnEmptyProjectWalksEveryRateBackTo48k) {
    WorkspaceHarness h;
    h.route(actions::OpenProjectSettings{});
    const std::uint32_t rates[] = {88200, 96000, 176400, 192000, 44100, 48000};
    for (const std::uint32_t rate : rates) {
        drawn::click(h, "project-settings-rate");
        EXPECT_EQ(h.w().project_settings->sample_rate, rate);
    }
    EXPECT_EQ(drawn::dispatched(h, actions::CycleProjectSampleRate::kName), 6);
    EXPECT_EQ(h.session().settings().sample_rate, 48000u);
}

TEST(ProjectSettingsSheet, TempoTextsApplyClampedOrShowTheHint) {
    struct Case {
        const char* typed;
        std::optional<double> applied;  // none: the hint, apply disabled
    };
    const Case cases[] = {{"96.5", 96.5},       {"abc", std::nullopt}, {"0", std::nullopt},
                          {"-1", std::nullopt}, {"5000", 999.0},       {"10", 20.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        WorkspaceHarness h;
        h.route(actions::OpenProjectSettings{});
        type(h, h.w().project_settings->fields[ProjectSettingsState::Tempo], c.typed);
        const auto before = h.trace();
        drawn::click(h, "project-settings-apply");
        if (c.applied) {
            EXPECT_FALSE(h.w().project_settings);
            EXPECT_DOUBLE_EQ(h.session().settings().tempo.value, *c.applied);
            EXPECT_EQ(h.session().undo_stack.size(), before.undo + 1);
        } else {
            EXPECT_EQ(drawn::text(h, "project-settings-status"),
                      "the tempo is a number of beats per minute, like 96 or 93.75.");
            EXPECT_EQ(drawn::dispatched(h, actions::ApplyProjectSettings::kName), 0);
            EXPECT_TRUE(h.w().project_settings);
            EXPECT_TRUE(h.left_no_trace(before));
        }
    }
}

TEST(ProjectSettingsSheet, ApplyingAnUnchangedSheetClosesItWithoutAnEdit) {
    WorkspaceHarness h;
    h.route(actions::OpenProjectSettings{});
    EXPECT_EQ(drawn::text(h, "project-settings-status"), "nothing on the sheet has changed.");
    const auto before = h.trace();
    drawn::click(h, "project-settings-apply");
    EXPECT_FALSE(h.w().project_settings);
    EXPECT_TRUE(h.left_no_trace(before)) << "the session is not asked";
}

TEST(ProjectSettingsSheet, ARefusedApplyKeepsTheSheetAndSaysWhy) {
    // A project exactly as long as its material: a shorter length is raised back to it, so an
    // entry that changes only the length changes nothing and the session refuses it.
    Session s = velmora::testing::SessionBuilder()
                    .lane(1, "KICK")
                    .clip(1, velmora::testing::audio_clip(10, 0, 48000u * 200u))
                    .build();
    s.length = *s.content_end();
    WorkspaceOptions o;
    o.session = std::move(s);
    WorkspaceHarness h(std::move(o));
    h.route(actions::OpenProjectSettings{});
    type(h, h.w().project_settings->fields[ProjectSettingsState::Length], "1:00");
    const auto before = h.trace();
    drawn::click(h, "project-settings-apply");
    ASSERT_TRUE(h.w().project_settings) << "a refusal keeps the sheet";
    EXPECT_TRUE(h.left_no_trace(before));
    EXPECT_EQ(text_of(h, h.w().project_settings->fields[ProjectSettingsState::Length]), "1:00")
        << "what was typed stays";
    const std::string status = drawn::text(h, "project-settings-status");
    EXPECT_EQ(status, h.w().project_settings->refusal);
    EXPECT_NE(status.find("refused"), std::string::npos) << status;

    type(h, h.w().project_settings->fields[ProjectSettingsState::Tempo], "96");
    EXPECT_EQ(drawn::text(h, "project-settings-status"),
              "The sample rate is fixed once a project holds material — every stored time is counted in it.")
        << "another entry reads again";
    drawn::click(h, "project-settings-apply");
    EXPECT_FALSE(h.w().project_settings);
    EXPECT_DOUBLE_EQ(h.session().settings().tempo.value, 96.0);
    EXPECT_EQ(h.session().settings().length, *h.session().content_end());
}

}  // namespace
}  // namespace project_sheets_test
}  // namespace velmora::ui
