// The home window: the names, places and ages of its recent projects, the bands and rows it
// draws from the launch board, and its four openers with their background work, in a
// temporary home folder.
#include "app/ui/home/home_view.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/keymap.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/workspace_opener.hpp"
#include "base/log.hpp"
#include "base/testing/temp_folder.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "mcp/wire/testing/wire_testing.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace home_view_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mcp::wire::testing::EnvVar;

// Makes any missing parent folders, so callers can name a file in a project folder that does not
// exist yet. The stream is a temporary, closed at the end of its statement, so the text is on disk
// when the function returns.
void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Writes a real project and gives its folder back, so the call can stand directly inside a recent
// list. The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value.
fs::path written(const fs::path& folder, const std::string& name) {
    EXPECT_TRUE(create_project(folder, Session::blank(7, name).document()));
    return folder;
}

// One request for a project window, as the recording opener received it.
struct Opened {
    std::string name;
    std::optional<fs::path> folder;
};

// A home window in a temporary HOME over a recent list; the project windows it asks for are
// recorded, not opened.
class HomeRig {
public:
    // The lambda holds the parameter by reference. That is sound because the other constructor
    // calls it within its own body, before this parameter goes away.
    explicit HomeRig(std::vector<fs::path> recent = {})
        : HomeRig([&](const fs::path&) { return recent; }, nullptr) {}
    // `recent` is given the home folder; `text` measures the text (none: fixed advances).
    HomeRig(const std::function<std::vector<fs::path>(const fs::path&)>& recent, const gui::TextSystem* text)
        : home_var_("HOME", home_.path().string()) {
        // The recent list is computed here, while the lambda is being built. HOME already points
        // at the temporary folder, and projects written by the callback exist before the view is
        // made.
        auto root = [this, list = recent(home_.path())](gui::Window&, gui::App& app) -> gui::AnyView {
            // The globals go in before the view is created, so that the view starts with this
            // theme, this recent list and the recording opener already in the app.
            install(app, list, opened_);
            view_ = app.insert(HomeView::create(app));
            return *view_;
        };
        tw_ = text != nullptr ? std::make_unique<gui::testing::TestWindow>(root, home::kWindowSize, *text)
                              : std::make_unique<gui::testing::TestWindow>(root, home::kWindowSize);
        // The first draw gives tests bounds, texts and styles to ask for straight after
        // construction.
        tw_->draw(home::kWindowSize);
    }

    const fs::path& home() const { return home_.path(); }
    gui::testing::TestWindow& tw() { return *tw_; }
    gui::App& app() { return tw_->app(); }
    const HomeView& view() { return view_->read(app()); }
    const std::vector<Opened>& opened() const { return *opened_; }
    bool open() const { return tw_->handle().is_open(); }

    // An opener may close the window while it runs, so the window is driven only if still open.
    // The app is driven in either case, which lets work finish that outlives its window.
    void settle() {
        if (open()) tw_->run_until_idle();
        app().run_until_idle();
    }
    // Settles after the click, so background work started by the row has finished when the caller
    // checks the result.
    void click(const char* id) {
        tw_->click(gui::ElementId(id));
        settle();
    }
    // Runs `f` on the view with its window, as an action handler would.
    template <class F>
    void act(F f) {
        start(std::move(f));
        settle();
    }
    // The same, leaving what it started running.
    template <class F>
    void start(F f) {
        // Nothing is settled here, so a test can act between the start of an opener and its
        // result. The lambda takes f by reference and is meant to run within this call.
        view_->update(app(), [&](HomeView& v, HomeView::Cx& cx) { f(v, tw_->window(), cx); });
    }
    void close() { tw_->windows().close(tw_->handle().id()); }
    // Counts over the whole life of the window, not since the last click, so a test that clicks
    // twice must expect the sum.
    int dispatched(std::string_view name) const {
        return static_cast<int>(std::count(tw_->dispatched().begin(), tw_->dispatched().end(), name));
    }
    std::string text(const char* id) const { return tw_->text(gui::ElementId(id)); }
    bool drawn(const char* id) const { return tw_->bounds(gui::ElementId(id)).has_value(); }
    // The tests take a hover style as the sign that a row can be clicked. An element that is not
    // drawn gives false too, so a false result alone does not prove that the row is there.
    bool hovers(const char* id) const {
        const auto style = tw_->style(gui::ElementId(id));
        return style && style->hover.has_value();
    }

    static void install(gui::App& app, const std::vector<fs::path>& recent,
                        std::shared_ptr<std::vector<Opened>> opened = nullptr) {
        app.set_global<Theme>(Theme::dark());
        settings::Store preferences;
        preferences.writable = false;
        preferences.settings.projects.recent = recent;
        app.set_global<settings::Store>(std::move(preferences));
        // Without a list to record into, no opener is installed and only the theme and settings
        // are set.
        if (!opened) return;
        // The recorder keeps its own share of the list, so it stays valid however long the app
        // holds on to it.
        auto record = [opened](gui::Windows&, Session s, std::optional<fs::path> folder) {
            opened->push_back({s.name, std::move(folder)});
        };
        // The same function fills both slots of the opener, so a request is recorded whichever of
        // the two the view uses.
        app.set_global(shell::WorkspaceOpener{record, record});
    }

private:
    // The order of these members matters. The folder must exist before HOME is pointed at it, and
    // as members are destroyed in reverse, the view handle and the window go first and the folder
    // last.
    velmora::testing::TempFolder home_{"velmora-home"};
    EnvVar home_var_;
    std::shared_ptr<std::vector<Opened>> opened_ = std::make_shared<std::vector<Opened>>();
    std::unique_ptr<gui::testing::TestWindow> tw_;
    // Empty until the window has asked for its root view, which is when the entity is created.
    std::optional<gui::Entity<HomeView>> view_;
};

// ---- names, places and ages

TEST(HomeProjects, TheNameIsTheDocumentsStringElseTheFoldersStem) {
    velmora::testing::TempFolder dir;
    struct Case {
        const char* folder;
        std::optional<std::string> document;  // none: no project.json
        std::string name;
    };
    // A name counts only if it is a string in a top-level object, so the number, the null, the
    // array and the broken text fall back to the folder. Only the last extension is dropped,
    // giving My.Song, and the invalid byte ff becomes the three UTF-8 bytes of the replacement
    // character.
    const Case cases[] = {
        {"A.velmora", R"({"tempo": 120, "name": "Night Drive", "tracks": []})", "Night Drive"},
        {"B.velmora", R"({"name": 3})", "B"},
        {"C.velmora", R"({"title": "x"})", "C"},
        {"D.velmora", R"(["name", "D"])", "D"},
        {"E.velmora", "{not json", "E"},
        {"F.velmora", std::nullopt, "F"},
        {"My.Song.velmora", R"({"name": null})", "My.Song"},
        {"Bad\xff.velmora", std::nullopt, "Bad\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        const fs::path folder = dir.path() / c.folder;
        fs::create_directories(folder);
        // The folder itself is made in each case, so F tests a missing document, not a missing
        // folder.
        if (c.document) write_file(folder / "project.json", *c.document);
        EXPECT_EQ(home::project_name(folder), c.name) << c.folder;
    }
    // Appending an empty part gives the path a trailing separator, which leaves its last component
    // empty. The folder was never created, so the name comes from the path alone. The root
    // directory has no stem at all and gets the fixed word below.
    EXPECT_EQ(home::project_name(dir.path() / "G.velmora" / ""), "G") << "a trailing separator";
    EXPECT_EQ(home::project_name("/"), "untitled");
}

TEST(HomeProjects, ThePlaceIsTheHoldingFolderShortenedAgainstHome) {
    const fs::path home = "/home/ada";
    struct Case {
        fs::path folder;
        std::optional<fs::path> home;
        std::string place;
    };
    // Below home up to three folders are kept whole: a/b/c stays "~/a/b/c", while a/b/c/d loses
    // its first and becomes "…/b/c/d". Outside home, two names stay a plain path and three bring
    // the ellipsis. The adam row shows that home is matched by whole components, not as a text
    // prefix, and the last row that a trailing separator on home changes nothing.
    const Case cases[] = {
        {"/home/ada/Music/Velmora/Song.velmora", home, "~/Music/Velmora"},
        {"/home/ada/Song.velmora", home, "~/"},
        {"/home/ada/Song.velmora/", home, "~/"},
        {"/home/ada/a/b/c/d/Song.velmora", home, "…/b/c/d"},
        {"/home/ada/a/b/c/Song.velmora", home, "~/a/b/c"},
        {"/Volumes/Disk/Song.velmora", home, "/Volumes/Disk"},
        {"/Volumes/Disk/Deep/Song.velmora", home, "…/Volumes/Disk/Deep"},
        {"/home/adam/Song.velmora", home, "/home/adam"},
        {"/home/ada/Music/Velmora/Song.velmora", std::nullopt, "…/ada/Music/Velmora"},
        {"/home/ada/Music/Song.velmora", home / "", "~/Music"},
    };
    for (const Case& c : cases) EXPECT_EQ(home::elide(c.folder, c.home), c.place) << c.folder;
}

TEST(HomeProjects, TheAgeIsThatOfTheDocumentAndNeverInTheFuture) {
    velmora::testing::TempFolder dir;
    const fs::path now = dir.path() / "Now.velmora";
    write_file(now / "project.json", "{}");
    const auto age = home::touched(now);
    ASSERT_TRUE(age);
    // The file was written a moment ago; a minute leaves room for a slow machine.
    EXPECT_LT(*age, 1min);

    const fs::path old = dir.path() / "Old.velmora";
    write_file(old / "project.json", "{}");
    // It is the document's time that is moved back, not the folder's, so an age of three hours
    // proves which of the two is read. The check is "at least", since time passes between setting
    // and reading.
    fs::last_write_time(old / "project.json", fs::file_time_type::clock::now() - 3h);
    ASSERT_TRUE(home::touched(old));
    EXPECT_GE(*home::touched(old), 3h);

    const fs::path later = dir.path() / "Later.velmora";
    write_file(later / "project.json", "{}");
    fs::last_write_time(later / "project.json", fs::file_time_type::clock::now() + 1h);
    // A time ahead of the clock gives no age at all instead of a negative one, the same answer as
    // for a folder that does not exist.
    EXPECT_FALSE(home::touched(later));
    EXPECT_FALSE(home::touched(dir.path() / "Gone.velmora"));
}

// ---- the bands and rows

TEST(HomeBoard, AnEmptyListShowsOnlyTheSamples) {
    HomeRig rig;
    const std::string bands = rig.text("home-bands");
    EXPECT_EQ(bands.find("RESUME"), std::string::npos);
    EXPECT_EQ(bands.find("RECENT"), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the text begins with the samples' heading.
    EXPECT_EQ(bands.rfind("START WITH", 0), 0u) << bands;
    EXPECT_TRUE(rig.drawn("home-sample-events"));
    EXPECT_TRUE(rig.drawn("home-sample-chain"));
    EXPECT_TRUE(rig.hovers("home-sample-events"));
    EXPECT_EQ(rig.text("home-status"), "");
    EXPECT_EQ(rig.tw().contexts().back().back(), "Home") << "the root's key context";
}

// The first entry that still exists becomes the resume row, the other existing ones follow in list
// order, and the missing ones come last with no hover and no action.
TEST(HomeBoard, MissingProjectsGoLastAndTakeNoClicks) {
    struct Case {
        const char* name;
        std::vector<bool> present;  // per entry of the recent list
        std::optional<std::size_t> resume;
        std::vector<std::size_t> recent;  // list positions, in screen order
    };
    // In the first case entry 0 is gone, so entry 1 is resumed; entry 2 comes next and 0 moves to
    // the end, giving {2, 0}. With both entries gone there is nothing to resume and both stay in
    // list order.
    const Case cases[] = {
        {"first missing, second openable", {false, true, true}, 1, {2, 0}},
        {"every entry missing", {false, false}, std::nullopt, {0, 1}},
        {"all there", {true, true}, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::testing::TempFolder dir;
        std::vector<fs::path> recent;
        for (std::size_t i = 0; i < c.present.size(); ++i) {
            const fs::path folder = dir.path() / ("P" + std::to_string(i) + ".velmora");
            // A missing project is simply a path that was never written, but it is listed all the
            // same.
            recent.push_back(c.present[i] ? written(folder, "Song " + std::to_string(i)) : folder);
        }
        HomeRig rig(recent);
        const launch::LaunchBoard& board = rig.view().board;
        // This is an ASSERT because the next lines look inside the board's resume row when the
        // case expects one.
        ASSERT_EQ(board.resume.has_value(), c.resume.has_value());
        if (c.resume) {
            // A target holds the position in the recent list, not the place on screen, so moving
            // missing rows to the end does not change what a row opens.
            EXPECT_EQ(board.resume->target, (launch::LaunchTarget{launch::RecentTarget{*c.resume}}));
        }
        std::vector<std::size_t> shown;
        for (const launch::LaunchRow& row : board.recent)
            shown.push_back(std::get<launch::RecentTarget>(row.target.value).position);
        EXPECT_EQ(shown, c.recent);

        const std::string bands = rig.text("home-bands");
        EXPECT_EQ(bands.find("RESUME") != std::string::npos, c.resume.has_value()) << bands;
        for (std::size_t i = 0; i < c.present.size(); ++i) {
            // Element ids use the list position as well. In the first case the resume row is
            // therefore home-recent-1 and the last row on screen is home-recent-0.
            const std::string id = "home-recent-" + std::to_string(i);
            EXPECT_EQ(rig.hovers(id.c_str()), c.present[i]) << id;
            if (!c.present[i]) {
                // With no document to read, the name is the folder's stem, such as P0, and the
                // third line tells what happened in the place where an age would stand.
                EXPECT_EQ(rig.text(id.c_str()),
                          "P" + std::to_string(i) + "\n" + home::elide(recent[i]) + "\nmoved or deleted");
                rig.click(id.c_str());
                // The click must not even produce the action; checking only that nothing opened
                // would also pass if the action ran and failed.
                EXPECT_EQ(rig.dispatched(actions::OpenRecent::kName), 0) << id;
            }
        }
        EXPECT_TRUE(rig.opened().empty());
    }
}

TEST(HomeBoard, TwoFoldersOfOneNameKeepTheirPlacesAndListIndexes) {
    velmora::testing::TempFolder dir;
    const fs::path a = dir.path() / "one" / "Song.velmora";
    const fs::path b = dir.path() / "two" / "Song.velmora";
    const fs::path gone = dir.path() / "Gone.velmora";
    // The missing project is put first on purpose: the row for a is resumed at list position 1, b
    // follows at 2, and the missing row is drawn last although its position is 0.
    HomeRig rig({gone, written(a, "Song"), written(b, "Song")});
    EXPECT_EQ(rig.text("home-recent-1"), "Song\n" + home::elide(a) + "\njust now");
    EXPECT_EQ(rig.text("home-recent-2"), "Song\n" + home::elide(b) + "\njust now");
    // The names are equal, so the place is what tells the rows apart. The holding folders one and
    // two are the last parts of their paths, which shortening keeps.
    EXPECT_NE(home::elide(a), home::elide(b));
    EXPECT_EQ(rig.text("home-recent-0").rfind("Gone\n", 0), 0u);
}

TEST(HomeBoard, WhileBusyRowsIgnoreClicksAndTheFooterKeysWork) {
    velmora::testing::TempFolder dir;
    HomeRig rig({written(dir.path() / "Song.velmora", "Song")});
    // The flag is set by hand with no opener running, so nothing will clear it and the view stays
    // busy for the whole test.
    rig.act([](HomeView& v, gui::Window&, HomeView::Cx& cx) {
        v.busy = true;
        cx.notify();
    });
    for (const char* id : {"home-recent-0", "home-sample-events"}) {
        EXPECT_FALSE(rig.hovers(id)) << id;
        rig.click(id);
    }
    EXPECT_EQ(rig.dispatched(actions::OpenRecent::kName), 0);
    EXPECT_EQ(rig.dispatched(actions::OpenSample::kName), 0);
    // Both footer keys dispatch while busy, but their handlers differ: browsing puts up its folder
    // prompt at once, whereas the new project gets no further than the action.
    rig.click("home-new");
    rig.click("home-browse");
    EXPECT_EQ(rig.dispatched(actions::NewProject::kName), 1);
    EXPECT_EQ(rig.dispatched(actions::OpenProject::kName), 1);
    EXPECT_EQ(rig.tw().platform().path_prompts().size(), 1u) << "browse does not wait for busy";
    EXPECT_TRUE(rig.opened().empty()) << "a new project waits for busy";
}

// A resume row, two recent rows (the second gone) and the samples, with the real fonts.
TEST(HomeGolden, ResumeRecentAndSamples) {
    // Text drawn with other fonts would differ from the stored picture, so without the pinned ones
    // the test is skipped and the library versions are printed.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    HomeRig rig(
        [](const fs::path& home) {
            // The projects are made inside the rig's own home so that their places are drawn from
            // "~", as in "~/Music/Velmora". The temporary folder's path would otherwise end up in
            // the picture.
            const fs::path projects = home / "Music" / "Velmora";
            return std::vector<fs::path>{written(projects / "Night Drive.velmora", "Night Drive"),
                                         home / "Old" / "Gone.velmora",
                                         written(projects / "Morning.velmora", "Morning")};
        },
        &gui::render::testing::golden_text());
    gui::render::testing::expect_golden(rig.tw(), "goldens/home@1x.png");
}

// ---- the openers

TEST(HomeOpeners, ARecentProjectOpensInItsOwnWindowAndTheHomeWindowCloses) {
    velmora::testing::TempFolder dir;
    HomeRig rig({written(dir.path() / "Song.velmora", "Song")});
    // The only project in the list is the resume row, and it answers to its list position like the
    // other rows.
    rig.click("home-recent-0");
    ASSERT_EQ(rig.opened().size(), 1u);
    EXPECT_EQ(rig.opened()[0].name, "Song");
    EXPECT_EQ(rig.opened()[0].folder, dir.path() / "Song.velmora");
    EXPECT_FALSE(rig.open());
}

TEST(HomeOpeners, OneOpenerAtATimeAndAFailureLeavesTheRowClickable) {
    velmora::testing::TempFolder dir;
    const fs::path folder = written(dir.path() / "Song.velmora", "Song");
    HomeRig rig({folder});
    fs::remove_all(folder);  // gone after the board was made: the row is still openable
    // The four calls are made within one update. The first sets busy before it returns, so the
    // other three find it set and stop, and the result of the first arrives only when act()
    // settles.
    rig.act([](HomeView& v, gui::Window& w, HomeView::Cx& cx) {
        v.open_recent(0, w, cx);
        EXPECT_TRUE(v.busy);
        v.open_recent(0, w, cx);
        v.open_sample("events", w, cx);
        v.new_project(w, cx);
    });
    EXPECT_TRUE(rig.opened().empty()) << "the second, third and fourth did nothing";
    // A sample or a new project would have created folders under home, so an empty home shows that
    // neither got as far as writing.
    EXPECT_TRUE(fs::is_empty(rig.home())) << "no sample or blank project written";
    // The failure has to clear busy again, or each later opener would be refused.
    EXPECT_FALSE(rig.view().busy);
    EXPECT_EQ(rig.view().status, "not found");
    EXPECT_EQ(rig.text("home-status"), "not found");
    EXPECT_EQ(rig.tw().style(gui::ElementId("home-status"))->text.color, Theme::dark().failure());
    EXPECT_TRUE(rig.open());

    rig.click("home-recent-0");
    // The count is 1 and not more because the earlier attempts called the view directly and
    // dispatched no action.
    EXPECT_EQ(rig.dispatched(actions::OpenRecent::kName), 1) << "clickable again";
    EXPECT_EQ(rig.text("home-status"), "not found");
}

TEST(HomeOpeners, IndexesPastTheListAndUnknownSamplesDoNothing) {
    velmora::testing::TempFolder dir;
    HomeRig rig({written(dir.path() / "Song.velmora", "Song")});
    rig.act([](HomeView& v, gui::Window& w, HomeView::Cx& cx) {
        // A text set beforehand shows that a refused call neither clears the status nor replaces
        // it.
        v.status = "earlier";
        // The list has one entry, so index 1 is the first one past its end.
        v.open_recent(1, w, cx);
        // Busy is checked inside the update because an opener that had started would have finished
        // and cleared it by the time act() returns.
        EXPECT_FALSE(v.busy);
        v.open_recent(99, w, cx);
        // Sample names are matched with their case: "events" is the known one, so "Events" finds
        // nothing.
        v.open_sample("Events", w, cx);
        v.open_sample("", w, cx);
        EXPECT_FALSE(v.busy);
        EXPECT_EQ(v.status, "earlier");
    });
    EXPECT_TRUE(rig.opened().empty());
    EXPECT_TRUE(rig.open());
}

TEST(HomeOpeners, ASampleIsWrittenUnderMusicVelmoraAndOpened) {
    // Home starts out empty, so the opener has to create Music and Velmora itself before it can
    // write the sample.
    HomeRig rig;
    rig.click("home-sample-events");
    ASSERT_EQ(rig.opened().size(), 1u);
    const fs::path folder = rig.home() / "Music" / "Velmora" / "Events.velmora";
    EXPECT_EQ(rig.opened()[0].folder, folder);
    EXPECT_TRUE(fs::is_regular_file(folder / "project.json"));
    EXPECT_FALSE(rig.open());
}

TEST(HomeOpeners, EachSampleAssetThatDidNotTravelIsOneWarning) {
    // The capture takes records of the velmora targets from info upwards, so the warnings below
    // are included.
    log::Capture capture("velmora=info");
    const std::vector<std::string> assets{"examples/kick.wav", "examples/pad.wav"};
    home::report_untravelled("chain", assets);
    // An empty list of assets must add no line. It is proved by the comparison below, which takes
    // the whole capture in order and would fail on any extra record.
    home::report_untravelled("events", {});
    const std::vector<log::Line> expected{
        {log::Level::Warn, "velmora::ui::home", "sample chain: examples/kick.wav did not travel"},
        {log::Level::Warn, "velmora::ui::home", "sample chain: examples/pad.wav did not travel"},
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST(HomeOpeners, AProjectsFolderThatCannotBeMadeShowsTheSystemsText) {
    HomeRig rig;
    // A plain file named Music stands where a folder is needed, so making Music/Velmora fails with
    // the system's "not a directory" error, number 20 on Linux, whose text reaches the status
    // unchanged.
    write_file(rig.home() / "Music", "a file where the folder goes");
    rig.click("home-sample-chain");
    EXPECT_TRUE(rig.opened().empty());
    EXPECT_EQ(rig.view().status, "Not a directory (os error 20)");
    EXPECT_FALSE(rig.view().busy);
    // A new project goes into the same folder and so opens nothing either. This also relies on
    // busy having been cleared by the failed sample.
    rig.click("home-new");
    EXPECT_TRUE(rig.opened().empty());
    EXPECT_TRUE(rig.view().status.has_value());
}

TEST(HomeOpeners, NewProjectInTwoHomeWindowsNumbersTheSecond) {
    HomeRig rig;
    const fs::path location = rig.home() / "Music" / "Velmora";
    fs::create_directories(location);
    // A second home window on the same App, then the first.
    auto second = home::open(rig.tw().windows());
    // The window handle is used in the next steps, so the test stops here if there is none.
    ASSERT_TRUE(second);
    EXPECT_EQ(rig.tw().platform().opened().back()->viewport(), home::kWindowSize);
    EXPECT_EQ(rig.tw().platform().opened().back()->title(), "Velmora");
    second->update([](gui::Window& w) {
        // The window is drawn before the action is dispatched, so that the view's handlers are in
        // place to receive it.
        w.draw();
        (void)w.dispatch_action(gui::boxed(actions::NewProject{}));
    });
    // The second window must finish first. Its folder is then on disk when the first window looks
    // for a free name, which is what makes the order of the results certain.
    rig.settle();
    rig.click("home-new");
    ASSERT_EQ(rig.opened().size(), 2u);
    EXPECT_EQ(rig.opened()[0].folder, location / "Untitled Session.velmora");
    // The plain name is taken by now, so the numbering goes on with 2.
    EXPECT_EQ(rig.opened()[1].folder, location / "Untitled Session 2.velmora");
    // Each window closes after its own project: the second was done before the first was clicked,
    // and the first was still there to take that click.
    EXPECT_FALSE(second->is_open());
    EXPECT_FALSE(rig.open());
}

TEST(HomeOpeners, TheDefaultKeysReachTheHomeWindowsHandlers) {
    HomeRig rig;
    // The rig does not load any key bindings, so the defaults are installed here.
    keymap::init(rig.app());
    // Keys travel from the focused element up to the handlers, so the view takes the focus before
    // any key is sent.
    rig.tw().window().focus(rig.view().focus_handle);
    rig.tw().key("cmd-o");
    rig.settle();
    EXPECT_EQ(rig.tw().platform().path_prompts().size(), 1u);
    rig.tw().key_down("cmd-n");  // the window has gone before the key comes up
    rig.settle();
    ASSERT_EQ(rig.opened().size(), 1u);
    EXPECT_EQ(rig.opened()[0].name, "Untitled Session");
}

TEST(HomeOpeners, BrowseOpensTheChosenFolderOrShowsTheStoresText) {
    velmora::testing::TempFolder dir;
    HomeRig rig;
    auto& platform = rig.tw().platform();
    // One full round of browsing: ask for the prompt, check that it lets the user pick a single
    // folder and no files, answer it, and wait for the result.
    const auto answer = [&](std::optional<std::vector<std::string>> paths) {
        rig.tw().window().dispatch_action(gui::boxed(actions::OpenProject{}));
        // This guards the back() below, which must not be called on an empty list. Inside a lambda
        // an ASSERT leaves only the lambda, not the test.
        ASSERT_FALSE(platform.path_prompts().empty());
        const auto& options = platform.path_prompts().back().options;
        EXPECT_TRUE(options.directories);
        EXPECT_FALSE(options.files);
        EXPECT_FALSE(options.multiple);
        EXPECT_EQ(options.title, "Open Velmora project");
        platform.answer_paths(std::move(paths));
        rig.settle();
    };
    answer(std::nullopt);
    answer(std::vector<std::string>{});
    // A cancelled prompt and an answer with no paths are both treated as no choice, so neither
    // counts as an error to show.
    EXPECT_FALSE(rig.view().status);

    fs::create_directories(dir.path() / "Empty");
    // The folder exists but holds no project document, which gives the same text as a folder that
    // is gone.
    answer(std::vector<std::string>{(dir.path() / "Empty").string()});
    EXPECT_EQ(rig.text("home-status"), "not found");
    EXPECT_FALSE(rig.view().busy) << "browse leaves busy alone";
    EXPECT_TRUE(rig.open());

    const fs::path song = written(dir.path() / "Song.velmora", "Song");
    // Two paths are answered although the prompt asks for one. The first is opened and the second,
    // which would fail, is left alone.
    answer(std::vector<std::string>{song.string(), (dir.path() / "Empty").string()});
    ASSERT_EQ(rig.opened().size(), 1u);
    EXPECT_EQ(rig.opened()[0].folder, song);
    EXPECT_FALSE(rig.open());
}

TEST(HomeOpeners, AFailureAfterTheWindowClosedIsDroppedAndASuccessStillOpens) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        velmora::testing::TempFolder dir;
        const fs::path folder = dir.path() / "Song.velmora";
        if (!fails) written(folder, "Song");
        HomeRig rig({folder});
        // The work is started but not waited for, so the window can be closed while the result is
        // still outstanding.
        rig.start([&](HomeView& v, gui::Window& w, HomeView::Cx& cx) { v.open_recent(0, w, cx); });
        rig.close();
        // The window is closed by now, so this drives only the app, and the unfinished work must
        // complete without a window to report to.
        rig.settle();
        // For the folder never written, the failure has nowhere to be shown and nothing opens. For
        // the written one, the project still opens although the window that asked for it has gone.
        EXPECT_EQ(rig.opened().size(), fails ? 0u : 1u);
        EXPECT_FALSE(rig.open());
    }
}

}  // namespace
}  // namespace home_view_test
}  // namespace velmora::ui
