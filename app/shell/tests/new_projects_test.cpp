/*
 * Creates blank and sample projects in temporary folders and checks where they land, what
 * identifies them and what happens to the media they refer to. Folder names count upwards until an
 * unused one is found; when all are taken the plain name comes back, and creation then refuses
 * because a project is already there. The sample tests follow media from a resources folder into
 * the project's assets and check that the session's locators change with it.
 */
#include "app/shell/new_projects.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/materialized.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/tests/shell_rig.hpp"
#include "base/log.hpp"
#include "model/samples/sample_catalog.hpp"

namespace velmora::samples {
namespace {

using namespace std::chrono_literals;
using shell_testing::read_text;
using shell_testing::TempFolder;
using shell_testing::write_text;
namespace fs = std::filesystem;

TEST(NewProjects, SessionIdentifiersCarryTimeAndProcess) {
    using std::chrono::system_clock;
    // The conversion from nanoseconds compiles only where the system clock's tick is at least that
    // fine.
    const system_clock::time_point at{std::chrono::nanoseconds{1'700'000'000'123'456'789}};
    const num::u128 id = new_session_id(at, 4242);
    // The low 64 bits hold the nanoseconds since the epoch, the next 32 are zero and the top 32
    // hold the process number, here 4242.
    EXPECT_EQ(static_cast<std::uint64_t>(id), 1'700'000'000'123'456'789u);
    EXPECT_EQ(static_cast<std::uint32_t>(id >> 96), 4242u);
    EXPECT_EQ(static_cast<std::uint32_t>(id >> 64), 0u);
    const system_clock::time_point before{std::chrono::nanoseconds{-5}};
    // A time before the epoch counts as zero instead of wrapping into a huge value, so only the
    // process number, shifted by 96 bits, is left.
    EXPECT_EQ(new_session_id(before, 7), static_cast<num::u128>(7) << 96);
}

TEST(NewProjects, UnusedDirectoryCountsUpThenFallsBack) {
    TempFolder location;
    const fs::path at = location.path();
    // The call only proposes a path and creates nothing, which is why the test makes the folder
    // itself before asking again.
    EXPECT_EQ(unused_directory(at, "Untitled Session"), at / "Untitled Session.velmora");
    fs::create_directory(at / "Untitled Session.velmora");
    EXPECT_EQ(unused_directory(at, "Untitled Session"), at / "Untitled Session 2.velmora");
    // These are plain files, not folders: anything at the path makes the name count as taken.
    for (int n = 2; n <= 5; ++n) write_text(at / ("Untitled Session " + std::to_string(n) + ".velmora"), "");
    EXPECT_EQ(unused_directory(at, "Untitled Session"), at / "Untitled Session 6.velmora");
    for (int n = 6; n <= 999; ++n)
        fs::create_directory(at / ("Untitled Session " + std::to_string(n) + ".velmora"));
    // With the plain name and 2 to 999 all in use the search gives up and returns the plain name,
    // although it exists. Whoever creates the project must therefore still check the folder.
    EXPECT_EQ(unused_directory(at, "Untitled Session"), at / "Untitled Session.velmora");
}

TEST(NewProjects, BlankProjectsGoToUnusedFoldersAndNeverOverAProject) {
    TempFolder location;
    const fs::path at = location.path();
    auto first = create_blank(at);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->summary.folder, at / "Untitled Session.velmora");
    EXPECT_EQ(first->summary.name, "Untitled Session");
    EXPECT_EQ(first->summary.session, first->session.id);
    EXPECT_TRUE(fs::exists(at / "Untitled Session.velmora" / "project.json"));
    auto second = create_blank(at);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->summary.folder, at / "Untitled Session 2.velmora");

    // The two projects above took the plain name and number 2, so filling 3 to 999 uses up the
    // rest and forces the fallback.
    for (int n = 3; n <= 999; ++n)
        fs::create_directory(at / ("Untitled Session " + std::to_string(n) + ".velmora"));
    // Read before the attempt, so the comparison at the end shows the refused call left the
    // existing manifest unchanged.
    const std::string manifest = read_text(at / "Untitled Session.velmora" / "project.json");
    auto refused = create_blank(at);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              (at / "Untitled Session.velmora").string() + " already holds a project");
    EXPECT_EQ(read_text(at / "Untitled Session.velmora" / "project.json"), manifest);
}

TEST(NewProjects, LocationFromSettingsElseHomeElseHere) {
    log::Capture log{"velmora::settings=trace"};
    {
        // The inner block ends this rig before the homeless one is made, so the two never exist
        // together.
        shell_testing::HomeRig rig;
        settings::init(rig.app());
        EXPECT_EQ(projects_location(rig.app()), rig.home() / "Music" / "Velmora");
        settings::update(rig.windows(), [](settings::Settings& s) { s.projects.location = "/srv/music"; });
        EXPECT_EQ(projects_location(rig.app()), "/srv/music");
    }
    shell_testing::HomeRig homeless(false);
    settings::init(homeless.app());
    // With neither a configured location nor a home folder, the current directory is used.
    EXPECT_EQ(projects_location(homeless.app()), ".");
}

// A sample whose session refers to media under "examples" and elsewhere.
Session sample_with_media(num::u128 seed, std::string name) {
    Session s = Session::events_sample(seed, std::move(name));
    // One locator for each outcome: a file under "examples", one that the resources folder lacks,
    // and one outside "examples". They get the asset ids 100, 101 and 102 in this order, which the
    // tests rely on.
    const char* locators[] = {"examples/drums/kick.wav", "examples/missing.wav", "loops/pad.wav"};
    AssetId id = 100;
    for (const char* locator : locators) {
        AssetRecord record;
        record.locator = locator;
        s.assets.emplace(id, record);
        ImportedMedia media;
        media.asset = id;
        // The locator is stored twice, in the asset record and in the media profile, so a copy
        // into the project has to update both.
        media.profile.locator = locator;
        s.media.push_back(media);
        ++id;
    }
    return s;
}

// The second value, the title, gives the folder name "Media Sample.velmora"; the last is the
// function that builds the session.
const SampleProject kMediaSample{
    "media", "Media Sample", "", {}, &sample_with_media,
};

TEST(NewProjects, SampleMediaTravelsIntoTheProject) {
    log::Capture log{"velmora::samples=trace"};
    TempFolder location;
    TempFolder resources;
    write_text(resources.path() / "examples" / "drums" / "kick.wav", "KICK");
    write_text(resources.path() / "loops" / "pad.wav", "PAD");

    auto made = materialize(kMediaSample, location.path(), resources.path());
    ASSERT_TRUE(made) << made.error().display();
    const fs::path folder = location.path() / "Media Sample.velmora";
    EXPECT_EQ(made->summary.folder, folder);
    // The leading "examples" is dropped from the target path, while other folders are kept:
    // "examples/drums/kick.wav" becomes "assets/drums/kick.wav" and "loops/pad.wav" becomes
    // "assets/loops/pad.wav".
    EXPECT_EQ(read_text(folder / "assets" / "drums" / "kick.wav"), "KICK");
    EXPECT_EQ(read_text(folder / "assets" / "loops" / "pad.wav"), "PAD");
    EXPECT_EQ(made->session.assets.at(100).locator, (folder / "assets" / "drums" / "kick.wav").string());
    EXPECT_EQ(made->session.media[0].profile.locator, (folder / "assets" / "drums" / "kick.wav").string());
    // A file that cannot be copied does not fail the project. Its locator stays as it was, and it
    // is both listed in did_not_travel and logged once.
    EXPECT_EQ(made->session.assets.at(101).locator, "examples/missing.wav");
    EXPECT_EQ(made->did_not_travel, std::vector<std::string>{"examples/missing.wav"});
    EXPECT_EQ(
        log.messages(),
        std::vector<std::string>{"sample media: " + (resources.path() / "examples" / "missing.wav").string() +
                                 " did not travel — No such file or directory (os error 2)"});
    // Opening the folder again shows that the new locator was saved to disk and not only changed
    // in the returned session.
    auto reopened = open_project(folder);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->session.assets.at(100).locator, made->session.assets.at(100).locator);
}

TEST(NewProjects, WithoutExamplesTheAssetsKeepTheirPaths) {
    log::Capture log{"velmora::samples=trace"};
    TempFolder location;
    // Without a resources folder no copy is tried, so nothing counts as left behind, nothing is
    // logged and no assets folder appears.
    auto made = materialize(kMediaSample, location.path(), std::nullopt);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->session.assets.at(100).locator, "examples/drums/kick.wav");
    EXPECT_TRUE(made->did_not_travel.empty());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(fs::exists(location.path() / "Media Sample.velmora" / "assets"));

    const SampleProject& events = *SampleCatalog::find("events");
    auto built = materialize(events, location.path());
    ASSERT_TRUE(built);
    EXPECT_EQ(built->summary.folder, location.path() / (events.directory_name() + ".velmora"));
}

TEST(NewProjects, NothingIsCopiedIntoAFolderThatHoldsAProject) {
    log::Capture log{"velmora::samples=trace"};
    TempFolder location;
    TempFolder resources;
    write_text(resources.path() / "examples" / "drums" / "kick.wav", "NEW");
    // The first project is made without resources, so its folder holds a manifest but no media
    // yet. Taking the numbers 2 to 999 then sends the next attempt back to this folder.
    ASSERT_TRUE(materialize(kMediaSample, location.path(), std::nullopt));
    for (int n = 2; n <= 999; ++n)
        fs::create_directory(location.path() / ("Media Sample " + std::to_string(n) + ".velmora"));
    const fs::path kept = location.path() / "Media Sample.velmora" / "assets" / "drums" / "kick.wav";
    write_text(kept, "MINE");
    auto refused = materialize(kMediaSample, location.path(), resources.path());
    ASSERT_FALSE(refused);
    // The refusal has to come before any copying; otherwise "NEW" would replace this file even
    // though the call fails.
    EXPECT_EQ(read_text(kept), "MINE");
    // The resources lack two of the three media files, so an empty log also shows that copying
    // never began.
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace velmora::samples
