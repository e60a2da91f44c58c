/*
 * Checks the scan side: where bundles are looked for, how one is scanned in a separate program,
 * and how outcomes are cached and later decide whether a bundle may be loaded. Real test bundles
 * stand for plug-ins that work, crash, hang or refuse, while small shell scripts take the scan
 * program's place to control its output exactly. Each test works in its own temporary folders, and
 * environment variables are changed through a guard that puts them back. The cache tests tie the
 * parts together, since a record blocks a bundle only while its stored file identity still
 * matches.
 */
#include "kestrel/kestrel-vst3/scan.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "base/testing/temp_folder.hpp"
#include "kestrel/kestrel-vst3/tests/test_bundles.hpp"

namespace kestrel::vst3::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scan::ScanCache;
using scan::ScanOutcome;
using scan::ScanRecord;

// Sets an environment variable (or unsets it, for nothing) for one test.
class ScopedEnv {
public:
    // The old value is copied before the change, as the pointer from getenv may not survive a
    // setenv. Only the pointer to the name is kept, so the name must outlive the guard; string
    // literals do.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is unset again, not left empty. Guards on the same variable
    // may nest, because the inner one is destroyed first and restores what the outer one had set.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // caller reads or runs it. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

void set_mtime(const fs::path& path, long seconds) {
    // Access time and modification time, both on a whole second, as the identity compares seconds.
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// A scan program written as a shell script.
fs::path script(const fs::path& folder, const std::string& body) {
    // The name is fixed, so a second script in the same folder replaces the first; each scan has
    // to finish before the next script is written.
    const fs::path path = folder / "helper.sh";
    write_file(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Which system folders exist depends on the machine, so the expected list is worked out at run
// time, in the order the search must give.
std::vector<fs::path> system_folders() {
    std::vector<fs::path> found;
    for (const char* folder : {"/usr/local/lib/vst3", "/usr/lib/vst3"})
        if (fs::is_directory(folder)) found.emplace_back(folder);
    return found;
}

TEST(Vst3Scan, SearchFoldersFollowHome) {
    velmora::testing::TempFolder home("velmora-home");
    fs::create_directories(home.path() / ".vst3");
    struct Case {
        std::optional<std::string> home;
        bool user_folder;
    };
    // An unset, empty or relative HOME adds no user folder, and neither does a home without a
    // .vst3 folder. The system folders remain in each case.
    const std::vector<Case> cases = {
        {home.path().string(), true},
        {std::nullopt, false},
        {"", false},
        {"relative/home", false},
        {(home.path() / "elsewhere").string(), false},  // no .vst3 there
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the original HOME is back before the next case.
        ScopedEnv env("HOME", c.home);
        std::vector<fs::path> expected;
        if (c.user_folder) expected.push_back(home.path() / ".vst3");
        for (const fs::path& f : system_folders()) expected.push_back(f);
        EXPECT_EQ(scan::default_search_paths(), expected) << c.home.value_or("(unset)");
    }
}

// The search takes the extension exactly, so Upper.VST3 is left out, and it does not descend into
// nested. It does not ask whether an entry is a folder, and a missing search folder is skipped
// without an error.
TEST(Vst3Scan, FindBundlesKeepsExactExtensionsInOnePathOrder) {
    velmora::testing::TempFolder root("velmora-find");
    const fs::path a = root.path() / "a";
    const fs::path b = root.path() / "b";
    fs::create_directories(a / "Zeta.vst3");
    fs::create_directories(a / "Upper.VST3");
    write_file(a / "plain.vst3", "not a bundle");
    fs::create_directories(a / "nested" / "Deep.vst3");
    fs::create_directories(b / "Alpha.vst3");
    fs::create_directories(b / "zz.vst3");
    // Given with b before a, while the result is ordered by whole path. Within a, Zeta comes
    // before plain because capitals sort first by byte value.
    const std::vector<fs::path> folders = {b, a, root.path() / "missing"};
    const std::vector<fs::path> expected = {a / "Zeta.vst3", a / "plain.vst3", b / "Alpha.vst3",
                                            b / "zz.vst3"};
    EXPECT_EQ(scan::find_bundles(folders), expected);
}

TEST(Vst3Scan, IdentityIsTheFirstLibraryOrTheBundleItself) {
    velmora::testing::TempFolder root("velmora-identity");
    const fs::path bundle = root.path() / "X.vst3";
    // The library that sorts second is written first and has another size, so the expected size of
    // 3 shows that a.so was chosen by name.
    write_file(bundle / "Contents" / "x86_64-linux" / "b.so", "12345");
    write_file(bundle / "Contents" / "x86_64-linux" / "a.so", "123");
    set_mtime(bundle / "Contents" / "x86_64-linux" / "a.so", 1700000000);
    EXPECT_EQ(scan::identity(bundle), (scan::Identity{1700000000, 3}));

    const fs::path bare = root.path() / "Bare.vst3";
    fs::create_directories(bare);
    set_mtime(bare, 1600000000);
    // With no library inside, the folder's own data is used. Only the time is compared, since the
    // size of a folder depends on the file system.
    const auto bare_identity = scan::identity(bare);
    ASSERT_TRUE(bare_identity.has_value());
    EXPECT_EQ(bare_identity->mtime_secs, 1600000000u);
    EXPECT_EQ(scan::identity(root.path() / "missing.vst3"), std::nullopt);
}

// Whatever a bundle does inside the scan program, the caller must get an outcome back. Generous
// limits of 20 seconds keep a slow machine from turning other outcomes into timeouts.
TEST(Vst3Scan, ScanOneSurvivesEveryMisbehavingBundle) {
    const fs::path program = scan_program();
    const auto classes = scan::scan_one(program, test_bundle("velmora_test"), 20s);
    ASSERT_EQ(classes.kind, ScanOutcome::Kind::Classes) << classes.text;
    ASSERT_EQ(classes.classes.size(), 7u);
    EXPECT_EQ(classes.classes[0].uid, kGainUid);

    struct Case {
        const char* bundle;
        ScanOutcome expected;
    };
    // A bundle without classes is a successful scan with an empty list. A failed scan carries
    // either a message or, for want of one, the exit status, and death by a signal is kept apart
    // as a crash.
    const std::vector<Case> cases = {
        {"velmora_test_none", ScanOutcome::of_classes({})},
        {"velmora_test_white", ScanOutcome::failed("scan exited with exit status: 1")},
        {"velmora_test_refuse", ScanOutcome::failed("ModuleEntry failed")},
        {"velmora_test_crash", ScanOutcome::crashed("signal: 11 (SIGSEGV)")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan::scan_one(program, test_bundle(c.bundle), 20s), c.expected) << c.bundle;

    const auto chatty = scan::scan_one(program, test_bundle("velmora_test_chatty"), 20s);
    ASSERT_EQ(chatty.kind, ScanOutcome::Kind::Classes) << chatty.text;
    EXPECT_EQ(chatty.classes.size(), 1u);
    const auto many = scan::scan_one(program, test_bundle("velmora_test_many"), 20s);
    EXPECT_EQ(many.classes.size(), 300u);

    // The steady clock is not moved by changes to the system time. The bound leaves one second
    // beyond the 500 ms limit, so the call must end the hung program soon and not wait for it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(scan::scan_one(program, test_bundle("velmora_test_hang"), 500ms), ScanOutcome::timed_out());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

    // A plain file named like a bundle is found by the search and fails in the program.
    velmora::testing::TempFolder folder("velmora-plain");
    write_file(folder.path() / "plain.vst3", "not a bundle");
    const auto plain = scan::scan_one(program, folder.path() / "plain.vst3", 20s);
    EXPECT_EQ(plain.kind, ScanOutcome::Kind::Failed);
    // The library path is built from the bundle's own name, so plain.vst3 is expected to hold
    // plain.so.
    EXPECT_NE(plain.text.find("plain.vst3/Contents/x86_64-linux/plain.so"), std::string::npos) << plain.text;

    // A program that cannot be started gives a Failed outcome too, with the system's reason in its
    // text.
    EXPECT_EQ(scan::scan_one("/nonexistent/velmora-vst3-scan", test_bundle("velmora_test"), 20s),
              ScanOutcome::failed("scanner did not start: No such file or directory (os error 2)"));
}

// Replaces the scan program with scripts, to test the reading of its output apart from any bundle.
TEST(Vst3Scan, ScanOneReadsHelperReports) {
    velmora::testing::TempFolder folder("velmora-helper");
    // A report larger than a pipe's buffer.
    std::string big = "[";
    // Each entry takes about 168 bytes, so 2000 of them make over 300 KB, against the usual 64 KiB
    // of a Linux pipe. The output has to be read while the program runs; otherwise its write would
    // block and the scan would end in a timeout.
    for (int i = 0; i < 2000; ++i) {
        if (i > 0) big += ",";
        big +=
            R"({"uid":"00000000000000000000000000000000","name":"class )" + std::to_string(i) +
            R"(","vendor":"v","version":"1","category":"Audio Module Class","subcategories":"Fx","sdk_version":"VST 3.7.2"})";
    }
    big += "]";
    write_file(folder.path() / "report.json", big);
    const auto large =
        scan::scan_one(script(folder.path(), "cat \"$(dirname \"$0\")/report.json\""), "b.vst3", 20s);
    ASSERT_EQ(large.kind, ScanOutcome::Kind::Classes) << large.text;
    EXPECT_EQ(large.classes.size(), 2000u);

    // The script exits with status 0, so success alone is not enough: the output must also parse.
    const auto unreadable = scan::scan_one(script(folder.path(), "echo nope"), "b.vst3", 20s);
    ASSERT_EQ(unreadable.kind, ScanOutcome::Kind::Failed);
    EXPECT_TRUE(unreadable.text.starts_with("unreadable scan report: ")) << unreadable.text;
    // Octal 377 is the byte FF, which cannot occur in valid UTF-8.
    const auto not_utf8 = scan::scan_one(script(folder.path(), "printf '\\377'"), "b.vst3", 20s);
    EXPECT_TRUE(not_utf8.text.starts_with("unreadable scan report: ")) << not_utf8.text;

    // On a non-zero exit the text from standard error becomes the reason, with the spaces around
    // it removed.
    EXPECT_EQ(
        scan::scan_one(script(folder.path(), "echo '  the bundle is broken  ' >&2; exit 3"), "b.vst3", 20s),
        ScanOutcome::failed("the bundle is broken"));
    // Echoes its first argument, which shows that the bundle's path arrives whole despite the
    // space in it.
    EXPECT_EQ(scan::scan_one(script(folder.path(), "echo \"$1\" >&2; exit 1"), "only argument.vst3", 20s),
              ScanOutcome::failed("only argument.vst3"));
}

// One record for each kind of outcome, put in the order b, a, c, d so that the sorted listings
// below cannot pass by insertion order.
ScanCache cache_of_all_outcomes() {
    ScanCache cache;
    cache.put(ScanRecord{
        "/p/b.vst3", 10, 20,
        ScanOutcome::of_classes({ClassInfo{"U1", "One", "V", "1", "Audio Module Class", "Fx", "S"},
                                 ClassInfo{"U2", "Two", "V", "1", "Audio Module Class", "Fx", "S"}})});
    cache.put(ScanRecord{"/p/a.vst3", 1, 2, ScanOutcome::failed("ModuleEntry failed")});
    cache.put(ScanRecord{"/p/c.vst3", 3, 4, ScanOutcome::timed_out()});
    cache.put(ScanRecord{"/p/d.vst3", 5, 6, ScanOutcome::crashed("signal: 11 (SIGSEGV)")});
    return cache;
}

TEST(Vst3ScanCache, SavesReloadsAndLists) {
    velmora::testing::TempFolder folder("velmora-cache");
    // Neither parent folder exists yet, so saving has to create both.
    const fs::path path = folder.path() / "new" / "deeper" / "vst3-scan.json";
    const ScanCache cache = cache_of_all_outcomes();
    ASSERT_TRUE(cache.save(path).has_value());
    // A successful save must leave no temporary file beside the cache.
    EXPECT_FALSE(fs::exists(folder.path() / "new" / "deeper" / "vst3-scan.json.tmp"));
    EXPECT_EQ(ScanCache::load(path), cache);

    // Every outcome except Classes blocks, so b is absent and the rest come in path order.
    const std::vector<ScanRecord> blocked = cache.blocked();
    ASSERT_EQ(blocked.size(), 3u);
    EXPECT_EQ(blocked[0].path, "/p/a.vst3");
    EXPECT_EQ(blocked[1].path, "/p/c.vst3");
    EXPECT_EQ(blocked[2].path, "/p/d.vst3");
    // One entry per class, not per bundle: the two classes of b give two pairs with the same path.
    const auto available = cache.available();
    ASSERT_EQ(available.size(), 2u);
    EXPECT_EQ(available[0].first, "/p/b.vst3");
    EXPECT_EQ(available[1].second.name, "Two");

    EXPECT_EQ(scan::blocked_reason(ScanOutcome::failed("x")), "x");
    EXPECT_EQ(scan::blocked_reason(ScanOutcome::timed_out()), "hung during scan");
    EXPECT_EQ(scan::blocked_reason(ScanOutcome::crashed("signal: 9 (SIGKILL)")),
              "crashed during scan (signal: 9 (SIGKILL))");
}

// Fixes the exact text on disk, including the indentation and the lack of a final newline. An
// outcome without data is a bare string and one with data is an object with a single key.
TEST(Vst3ScanCache, FileFormIsIndentedExternallyTaggedJson) {
    velmora::testing::TempFolder folder("velmora-cache");
    ScanCache cache;
    cache.put(ScanRecord{"/p/a.vst3", 1, 2, ScanOutcome::timed_out()});
    cache.put(ScanRecord{"/p/b.vst3", 3, 4, ScanOutcome::of_classes({})});
    // The path is not valid UTF-8, so it is written with a replacement character, both as the key
    // and in the path field.
    cache.put(ScanRecord{"/p/caf\xE9.vst3", 5, 6, ScanOutcome::crashed("signal: 6 (SIGABRT)")});
    const fs::path path = folder.path() / "vst3-scan.json";
    ASSERT_TRUE(cache.save(path).has_value());
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string replaced = "/p/caf\uFFFD.vst3";
    EXPECT_EQ(text, R"json({
  "records": {
    "/p/a.vst3": {
      "path": "/p/a.vst3",
      "mtime_secs": 1,
      "file_size": 2,
      "outcome": "TimedOut"
    },
    "/p/b.vst3": {
      "path": "/p/b.vst3",
      "mtime_secs": 3,
      "file_size": 4,
      "outcome": {
        "Classes": []
      }
    },
    ")json" + replaced + R"json(": {
      "path": ")json" + replaced +
                        R"json(",
      "mtime_secs": 5,
      "file_size": 6,
      "outcome": {
        "Crashed": "signal: 6 (SIGABRT)"
      }
    }
  }
})json");
}

TEST(Vst3ScanCache, UnreadableFilesLoadEmptyAndFailedSavesWriteNothing) {
    velmora::testing::TempFolder folder("velmora-cache");
    // In turn: no records key, no JSON, a record lacking fields, and an unknown outcome. Each
    // gives an empty cache, not an error, so a damaged file costs no more than a new scan.
    const std::vector<std::string> unreadable = {
        "{}", "not json at all", R"({"records": {"/a.vst3": {"path": "/a.vst3"}}})",
        R"({"records": {"/a.vst3": {"path": "/a.vst3", "mtime_secs": 1, "file_size": 2, "outcome": "Lost"}}})"};
    for (const std::string& text : unreadable) {
        write_file(folder.path() / "cache.json", text);
        EXPECT_EQ(ScanCache::load(folder.path() / "cache.json"), ScanCache{}) << text;
    }
    EXPECT_EQ(ScanCache::load(folder.path() / "missing.json"), ScanCache{});
    // Unknown keys are ignored at the top and inside a record, so the one record is still read.
    const std::string extra =
        R"({"version": 3, "records": {"/a.vst3": {"path": "/a.vst3", "mtime_secs": 1, "file_size": 2, "outcome": {"Failed": "x"}, "note": 1}}})";
    write_file(folder.path() / "cache.json", extra);
    EXPECT_EQ(ScanCache::load(folder.path() / "cache.json").records.size(), 1u);

    // A plain file stands where a folder is needed, so the parent folders cannot be created and
    // the save has to report it.
    write_file(folder.path() / "a-file", "");
    const auto refused = cache_of_all_outcomes().save(folder.path() / "a-file" / "sub" / "vst3-scan.json");
    EXPECT_FALSE(refused.has_value());
    EXPECT_FALSE(fs::exists(folder.path() / "a-file" / "sub"));
}

TEST(Vst3Scan, DefaultCachePathFollowsTheUserCacheFolder) {
    // Must be unset first, since it takes precedence and would hide the effect of HOME in the two
    // blocks below.
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    {
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(scan::default_cache_path(), fs::path("/home/someone/.cache/velmora/vst3-scan.json"));
    }
    {
        // Without HOME the path falls back to the current folder.
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(scan::default_cache_path(), fs::path("./.cache/velmora/vst3-scan.json"));
    }
    // Nests inside the guard above. The variable names the cache folder itself, so no .cache part
    // is added to it.
    ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/me");
    EXPECT_EQ(scan::default_cache_path(), fs::path("/var/cache/me/velmora/vst3-scan.json"));
}

// Follows one bundle through the checks: it must lie in a plug-in folder, and its last scan must
// not block it. HOME points to a temporary folder, so its .vst3 counts as the user's plug-in
// folder.
TEST(Vst3Scan, OnlyInstalledUnblockedBundlesAreLoadable) {
    velmora::testing::TempFolder home("velmora-home");
    ScopedEnv env("HOME", home.path().string());
    fs::create_directories(home.path() / ".vst3");
    const fs::path linked = home.path() / ".vst3" / "velmora_test.vst3";
    fs::create_directory_symlink(test_bundle("velmora_test"), linked);
    const fs::path cache_path = home.path() / "vst3-scan.json";

    // Linked in: loadable, under either name.
    EXPECT_TRUE(scan::check_loadable(linked, cache_path).has_value());
    EXPECT_TRUE(scan::check_loadable(test_bundle("velmora_test"), cache_path).has_value());

    // A real bundle that is simply not linked into a plug-in folder, so the refusal comes from its
    // location and not from its content.
    const fs::path outside = test_bundle("velmora_test_none");
    auto refused = scan::check_loadable(outside, cache_path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text,
              outside.string() +
                  " is not an installed VST3 bundle — only bundles in the VST3 plug-in folders are loaded");

    const scan::Identity now = *scan::identity(linked);
    ScanCache cache;
    // Stored with the bundle's current time and size, so the crash still applies and blocks it.
    cache.put(ScanRecord{linked.string(), now.mtime_secs, now.file_size,
                         ScanOutcome::crashed("signal: 11 (SIGSEGV)")});
    ASSERT_TRUE(cache.save(cache_path).has_value());
    auto blocked = scan::check_loadable(linked, cache_path);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().text,
              linked.string() + " is blocked by its last scan: crashed during scan (signal: 11 (SIGSEGV))");

    // The identity changed since: loadable again, as a bundle with a Classes record is.
    cache.put(ScanRecord{linked.string(), now.mtime_secs + 1, now.file_size, ScanOutcome::timed_out()});
    ASSERT_TRUE(cache.save(cache_path).has_value());
    EXPECT_TRUE(scan::check_loadable(linked, cache_path).has_value());
    // Here the identity matches again, so it is the outcome that allows loading, even with an
    // empty class list.
    cache.put(ScanRecord{linked.string(), now.mtime_secs, now.file_size, ScanOutcome::of_classes({})});
    ASSERT_TRUE(cache.save(cache_path).has_value());
    EXPECT_TRUE(scan::check_loadable(linked, cache_path).has_value());
}

}  // namespace
}  // namespace kestrel::vst3::testing
