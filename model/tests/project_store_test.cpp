// The project store in a temporary folder: the name rule, keys, error mapping,
// create/save/open round trips, the manifest's refusals, create never writing
// over a project, unique temporary files, and saves made to fail part-way.
#include "model/session/project_store.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/temp_folder.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_document_fixture.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace project_store_test {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempFolder;

// Clears the test hooks when a test ends.
struct Hooks {
    // Runs also when a failed ASSERT returns early. The hooks stay set after the function that
    // installed them, and several capture that test's locals by reference, so one left in place
    // would use dead objects during a later test's saves.
    ~Hooks() {
        store_testing::set_fault_hook({});
        store_testing::set_before_publish_hook({});
    }
};

// A file that is missing or can't be opened gives an empty string, not a failure. Binary mode
// keeps the bytes as they are, which the exact comparisons of file content need.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent folders first and replaces existing content. The stream closes on return, so
// the text can be read back straight after the call.
void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Every entry under the folder with the content of its files ("<dir>" for folders).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to the folder and the map sorts them, so two snapshots compare equal
    // whatever order the directory is walked in.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const auto rel = fs::relative(e.path(), folder).string();
        // Whatever is not a regular file gets "<dir>", a dangling link included, so such an entry
        // is still missed if it disappears. A file that can't be read is recorded with empty
        // content.
        out[rel] = e.is_regular_file() ? read_text(e.path()) : "<dir>";
    }
    return out;
}

// Searches all levels, because session temporaries lie in the session's own folder and manifest
// temporaries at the project's top. The folder must exist, or the iterator throws.
bool has_temporary_file(const fs::path& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".tmp") return true;
    return false;
}

// The id also decides the folder of the session file through session_key, so tests pass the same
// id to save over a session and a new one to get a new folder.
SessionDocument small_document(num::u128 id, std::string name) {
    Session s = Session::blank(id, std::move(name));
    return s.document();
}

TEST(ProjectName, Rule) {
    struct Case {
        std::string in;
        std::string out;  // the folder name, or "empty" / "unusable"
    };
    // Trimming covers Unicode spaces (U+00A0 and U+2003 here) and comes before the other checks: "
    // .. " is refused as "..", which would name the parent folder. Both slashes and NUL are
    // refused, while colons, dots and brackets inside a name stay. The NUL row passes its length,
    // 3, because a plain literal would end at the NUL.
    const Case cases[]{
        {"  Song  ", "Song.velmora"},
        {"\xC2\xA0Song\xE2\x80\x83\n", "Song.velmora"},
        {"a.b", "a.b.velmora"},
        {"Mix: v2 (final?)", "Mix: v2 (final?).velmora"},
        {"", "empty"},
        {"   ", "empty"},
        {".", "unusable"},
        {" .. ", "unusable"},
        {"a/b", "unusable"},
        {"a\\b", "unusable"},
        {std::string("a\0b", 3), "unusable"},
    };
    for (const auto& c : cases) {
        auto name = ProjectName::create(c.in);
        std::string got;
        if (name) {
            got = name->directory();
        } else {
            got = name.error() == ProjectName::Failure::Empty ? "empty" : "unusable";
        }
        EXPECT_EQ(got, c.out) << c.in;
    }
    EXPECT_EQ(ProjectName::create("  Song ")->text(), "Song");
}

TEST(FileProjectStore, KeysAndErrors) {
    const FileProjectStore store("/projects/Song.velmora");
    // A key is joined to the folder without being normalised: the "." parts are still there in the
    // second result, and fs::path compares part by part, so they count.
    EXPECT_EQ(store.path("project.json").value(), fs::path("/projects/Song.velmora/project.json"));
    EXPECT_EQ(store.path("./sessions/./x.json").value(),
              fs::path("/projects/Song.velmora/./sessions/./x.json"));
    // A ".." part is refused wherever it stands, even in "a/..", which would lead back to the
    // project folder itself and not out of it.
    for (const char* key : {"../x.json", "/etc/x.json", "a/../../b", "a/.."})
        EXPECT_EQ(store.path(key).error(), "project key escapes its directory") << key;

    EXPECT_EQ(session_key(1), "sessions/00000000000000000000000000000001/session.json");
    // The id is padded to 32 lower-case hex digits. 2^124 - 1 fills 31 of them with f, which
    // leaves one leading zero. The 1 is made a u128 before the shift, since an int can't be
    // shifted that far.
    EXPECT_EQ(session_key((num::u128{1} << 124) - 1),
              "sessions/0fffffffffffffffffffffffffffffff/session.json");

    // A few errno values have their own kind, and both EACCES and EPERM become "permission
    // denied". The others carry the system's text: EDQUOT is not folded into "disk full" but stays
    // "Disk quota exceeded".
    EXPECT_EQ(store_error(ENOENT).display(), "not found");
    EXPECT_EQ(store_error(EACCES).display(), "permission denied");
    EXPECT_EQ(store_error(EPERM).display(), "permission denied");
    EXPECT_EQ(store_error(ENOSPC).display(), "disk full");
    EXPECT_EQ(store_error(EDQUOT), StoreError::other("Disk quota exceeded"));
    EXPECT_EQ(store_error(EIO).display(), "Input/output error");
    EXPECT_EQ((StoreError{StoreError::Locked, {}}).display(), "locked");

    TempFolder tmp{"velmora-store"};
    FileProjectStore real(tmp.path());
    EXPECT_EQ(real.write("../escape.json", "x").error().display(), "project key escapes its directory");
    // The folders a/b do not exist yet, so the first write has to make them, and the second has to
    // replace the file.
    ASSERT_TRUE(real.write("a/b/c.json", "one").has_value());
    ASSERT_TRUE(real.write("a/b/c.json", "two").has_value());
    EXPECT_EQ(read_text(tmp.path() / "a/b/c.json"), "two");
    EXPECT_FALSE(has_temporary_file(tmp.path()));
}

TEST(ProjectStore, CreateSaveOpenRoundTrip) {
    TempFolder tmp{"velmora-store"};
    // "deep" does not exist either, so creating the project must also make the parents of its
    // folder.
    const fs::path folder = tmp.path() / "deep" / "Song.velmora";
    const SessionDocument doc = *testing::rich_document().validate();

    auto created = create_project(folder, doc);
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_EQ(*created, (ProjectSummary{doc.id, doc.name, kManifestFormat, folder}));
    // Pins the manifest byte for byte: two-space indent, no newline at the end, quotes in the name
    // escaped. The session id is 2^100 + 12345, written as a plain JSON number, so a reader that
    // went through 64 bits or a double would lose it.
    EXPECT_EQ(read_text(folder / "project.json"),
              "{\n  \"format\": {\n    \"version\": 1,\n    \"min_reader\": 1\n  },\n  \"name\": \"Song "
              "\\\"One\\\"\",\n"
              "  \"session\": 1267650600228229401496703217721\n}");
    EXPECT_EQ(read_text(folder / session_key(doc.id)), *encode(doc));
    EXPECT_FALSE(has_temporary_file(tmp.path()));

    // A named path is passed first and then the same path moved, and both calls must report the
    // same summary.
    fs::path path_copy = folder;
    auto opened = open_project(path_copy);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(opened->summary, *created);
    EXPECT_EQ(opened->session.document(), doc);
    auto taken = open_project(std::move(path_copy));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->summary, opened->summary);

    // Saving again replaces both files.
    SessionDocument renamed = doc;
    renamed.name = "Renamed";
    renamed.master_db = -6.0f;
    ASSERT_TRUE(save_project(folder, renamed).has_value());
    auto again = open_project(folder);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->summary.name, "Renamed");
    EXPECT_EQ(again->session.master_db, -6.0f);
    EXPECT_FALSE(has_temporary_file(tmp.path()));

    // An existing folder without a manifest is a valid target.
    const fs::path bare = tmp.path() / "Bare.velmora";
    // Other content in the folder, such as these asset folders, does not make it a project. The
    // refusal to create depends on a project.json entry.
    fs::create_directories(bare / "assets/takes");
    EXPECT_TRUE(create_project(bare, small_document(5, "Bare")).has_value());
}

TEST(ProjectStore, OpeningRefusals) {
    TempFolder tmp{"velmora-store"};
    const fs::path folder = tmp.path() / "P.velmora";
    ASSERT_TRUE(create_project(folder, small_document(7, "P")).has_value());
    const std::string session = "\"session\": 7";
    struct Case {
        std::string manifest;
        std::string error;
    };
    // A plain number n as format means version n that needs reader n. Version 2 is refused even
    // when it asks only for reader 1. Columns are counted in the manifest: the missing `session`
    // is noticed at the closing brace, column 26, and the second `name` at the end of its key,
    // column 33. Session 8 is well formed but has no file, hence "not found". Keep the "Other
    // name" row last, because the checks after the loop open the manifest it leaves behind.
    const Case cases[]{
        {"{\"format\": 1, \"name\": \"P\", " + session + "}", "opened"},
        {"{\"format\": 2, \"name\": \"P\", " + session + "}",
         "project format 2 (requires reader 2) is unsupported"},
        {"{\"format\": {\"version\": 2, \"min_reader\": 1}, \"name\": \"P\", " + session + "}",
         "project format 2 (requires reader 1) is unsupported"},
        {"{\"format\": {\"version\": 1, \"min_reader\": 2}, \"name\": \"P\", " + session + "}",
         "project format 1 (requires reader 2) is unsupported"},
        {"{\"format\": 1, \"name\": \"P\"}",
         "project manifest is unreadable: missing field `session` at line 1 column 26"},
        {"{\"format\": 1, \"name\": \"P\", \"name\": \"Q\", " + session + "}",
         "project manifest is unreadable: duplicate field `name` at line 1 column 33"},
        {"{\"format\": 1, \"name\": \"P\", \"session\": 8}", "not found"},
        {"{\"format\": 1, \"name\": \"Other name\", \"extra\": null, " + session + "}", "opened"},
    };
    for (const auto& c : cases) {
        write_text(folder / "project.json", c.manifest);
        auto opened = open_project(folder);
        EXPECT_EQ(opened ? std::string("opened") : opened.error().display(), c.error) << c.manifest;
    }
    // The summary reports the manifest, the session its own document.
    auto opened = open_project(folder);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->summary.name, "Other name");
    EXPECT_EQ(opened->session.name, "P");

    // The document's own refusal, with nothing added.
    write_text(folder / "project.json", "{\"format\": 1, \"name\": \"P\", \"session\": 7}");
    std::string text = read_text(folder / session_key(7));
    // 13 is the length of `"version": 15`. If the encoder writes another version number, find
    // gives npos and replace throws, so this line and the message below must change together with
    // the document format.
    text.replace(text.find("\"version\": 15"), 13, "\"version\": 16");
    write_text(folder / session_key(7), text);
    EXPECT_EQ(open_project(folder).error().display(),
              "format version 16 (requires reader 15) is unsupported");

    // A project folder that does not exist gives the same NotFound as a missing session file, not
    // a complaint about the manifest.
    EXPECT_EQ(open_project(tmp.path() / "missing.velmora").error(), (StoreError{StoreError::NotFound, {}}));
}

TEST(ProjectStore, CreateNeverWritesOverAProject) {
    Hooks hooks;
    TempFolder tmp{"velmora-store"};
    const fs::path folder = tmp.path() / "Old.velmora";
    ASSERT_TRUE(create_project(folder, small_document(1, "Old")).has_value());
    const auto before = snapshot(folder);
    const std::string refused = folder.string() + " already holds a project";

    EXPECT_EQ(create_project(folder, small_document(2, "New")).error().display(), refused);
    EXPECT_EQ(snapshot(folder), before);

    // A manifest that cannot be read still counts: a folder in its place, a
    // dangling link, a file nobody may read.
    for (int variant = 0; variant < 3; ++variant) {
        TempFolder other{"velmora-store"};
        const fs::path f = other.path() / "X.velmora";
        fs::create_directories(f);
        if (variant == 0) fs::create_directories(f / "project.json");
        // fs::exists follows links and answers false for this one, so a check built on it would
        // take the folder as free.
        if (variant == 1) fs::create_symlink(f / "nowhere", f / "project.json");
        if (variant == 2) {
            write_text(f / "project.json", "{}");
            fs::permissions(f / "project.json", fs::perms::none);
        }
        const auto was = snapshot(f);
        EXPECT_EQ(create_project(f, small_document(2, "New")).error().display(),
                  f.string() + " already holds a project")
            << variant;
        // The refusal must come without side effects: no sessions folder, no temporary file and no
        // change to the entry that blocked it.
        EXPECT_EQ(snapshot(f), was) << variant;
    }

    // Another writer publishes a project between the check and the publish: it
    // stays byte for byte and what this call made is gone.
    const fs::path racing = tmp.path() / "Race.velmora";
    // The hook runs once the first check has found no manifest, so the refusal has to come from
    // the publishing step itself. A plain rename there would replace "theirs".
    store_testing::set_before_publish_hook([&] { write_text(racing / "project.json", "theirs"); });
    EXPECT_EQ(create_project(racing, small_document(3, "Mine")).error().display(),
              racing.string() + " already holds a project");
    // The sessions folder made by this call is gone, but the project folder remains because it now
    // holds the other writer's manifest.
    EXPECT_EQ(snapshot(racing), (std::map<std::string, std::string>{{"project.json", "theirs"}}));
}

TEST(ProjectStore, FailedCreateRemovesWhatItMade) {
    Hooks hooks;
    TempFolder tmp{"velmora-store"};
    const fs::path folder = tmp.path() / "a" / "New.velmora";
    // A fault hook sees the name of each step and its path. Returning 0 lets the step go on, and
    // an errno value makes it fail with that error. For "rename" the path is the final name, not
    // the temporary one, which is why project.json matches here.
    store_testing::set_fault_hook([](std::string_view step, const fs::path& path) {
        return step == "rename" && path.filename() == "project.json" ? ENOSPC : 0;
    });
    EXPECT_EQ(create_project(folder, small_document(9, "New")).error().display(), "disk full");
    // "a" was made by the failed call, so it must go as well as the project folder. The temporary
    // folder was there before and stays, empty.
    EXPECT_FALSE(fs::exists(tmp.path() / "a"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ProjectStore, SavesInFlightUseTheirOwnTemporaryFiles) {
    Hooks hooks;
    TempFolder tmp{"velmora-store"};
    const fs::path folder = tmp.path() / "Two.velmora";
    ASSERT_TRUE(create_project(folder, small_document(1, "Two")).has_value());

    std::vector<fs::path> temporaries;
    bool nested = false;
    store_testing::set_fault_hook([&](std::string_view step, const fs::path& path) {
        if (step == "open" && path.extension() == ".tmp") temporaries.push_back(path);
        // While the first save is writing its session file, a second save of the
        // same project starts and finishes.
        if (step == "write" && !nested) {
            // Set before the inner save starts, because that save reaches "write" too and would
            // otherwise start another one, without end.
            nested = true;
            EXPECT_TRUE(save_project(folder, small_document(1, "Inner")).has_value());
        }
        return 0;
    });
    ASSERT_TRUE(save_project(folder, small_document(1, "Outer")).has_value());
    // The order is outer session, inner session, inner project, outer project, since the inner
    // save runs to its end inside the outer save's first write. Entries 0 and 1 are therefore two
    // temporaries for the same session file, and entry 2 is the inner save's manifest.
    ASSERT_EQ(temporaries.size(), 4u);
    EXPECT_EQ(temporaries[0].parent_path(), temporaries[1].parent_path());
    EXPECT_NE(temporaries[0], temporaries[1]);
    // "<stem>.<16 random hex digits>.tmp": nothing of the process in it.
    const auto random_name = [](const fs::path& p, std::string_view stem) {
        const std::string name = p.filename().string();
        const std::string prefix = std::string(stem) + ".";
        // For "session" the length is 8 + 16 + 4 = 28. Checking it first also keeps the substr
        // below within the name.
        if (name.size() != prefix.size() + 16 + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp"))
            return false;
        return name.substr(prefix.size(), 16).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    EXPECT_TRUE(random_name(temporaries[0], "session")) << temporaries[0];
    EXPECT_TRUE(random_name(temporaries[2], "project")) << temporaries[2];
    store_testing::set_fault_hook({});
    EXPECT_FALSE(has_temporary_file(tmp.path()));
    // The outer save publishes its manifest after the inner one has finished, so the later publish
    // wins.
    EXPECT_EQ(open_project(folder)->summary.name, "Outer");
}

TEST(ProjectStore, FailedSavesLeaveThePreviousProjectOpenable) {
    Hooks hooks;
    struct Case {
        std::string step;
        std::string file;  // which file's step fails: "session" or "project"
        int error;
        std::string display;
        std::string name_after;  // the project name an open reports afterwards
    };
    const Case cases[]{
        {"open", "session", ENOSPC, "disk full", "Old"},
        {"write", "session", ENOSPC, "disk full", "Old"},
        {"write", "session", EIO, "Input/output error", "Old"},
        {"fsync", "session", EIO, "Input/output error", "Old"},
        {"rename", "session", EACCES, "permission denied", "Old"},
        {"mkdir", "session", EACCES, "permission denied", "Old"},
        {"write", "project", EDQUOT, "Disk quota exceeded", "Old"},
        {"fsync", "project", EIO, "Input/output error", "Old"},
        {"rename", "project", EIO, "Input/output error", "Old"},
        // The new manifest is in place; only forcing the folder failed.
        {"fsync-folder", "project", EIO, "Input/output error", "New"},
    };
    for (const auto& c : cases) {
        TempFolder tmp{"velmora-store"};
        const fs::path folder = tmp.path() / "F.velmora";
        ASSERT_TRUE(create_project(folder, small_document(1, "Old")).has_value());
        // A new session id makes the save create its session folder.
        const SessionDocument next = small_document(c.step == "mkdir" ? 2 : 1, "New");
        store_testing::set_fault_hook([&](std::string_view step, const fs::path& path) {
            // Matches the temporary and the final session file, the session's own folder under
            // "sessions", and folder creation, whatever its path.
            const bool session_file = path.filename().string().starts_with("session") ||
                                      path.parent_path().filename() == "sessions" || step == "mkdir";
            // The project folder itself counts as well, because "fsync-folder" reports a folder
            // and not a file. That makes the last row fail after the manifest is in place.
            const bool project_file = path.filename().string().starts_with("project") || path == folder;
            const bool wanted = c.file == "session" ? session_file : project_file;
            // The condition covers both tests before the `?`, so the steps that do not match get 0
            // and run normally.
            return step == c.step && wanted ? c.error : 0;
        });
        auto saved = save_project(folder, next);
        // Cleared before the checks, so that the fault can't affect opening the project, and
        // before the variables the hook refers to go out of scope.
        store_testing::set_fault_hook({});
        ASSERT_FALSE(saved.has_value()) << c.step << " " << c.file;
        EXPECT_EQ(saved.error().display(), c.display) << c.step << " " << c.file;
        auto opened = open_project(folder);
        ASSERT_TRUE(opened.has_value()) << c.step << " " << c.file << ": " << opened.error().display();
        // The summary's name comes from the manifest, so this shows which manifest is in place and
        // says nothing about the name in the session file.
        EXPECT_EQ(opened->summary.name, c.name_after) << c.step << " " << c.file;
        // A failed save has to remove its own temporary file, including when writing or renaming
        // it is what failed.
        EXPECT_FALSE(has_temporary_file(tmp.path())) << c.step << " " << c.file;
    }
}

}  // namespace
}  // namespace project_store_test
}  // namespace velmora
