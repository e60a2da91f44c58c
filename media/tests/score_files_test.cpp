/*
 * Exercises the reading and writing of MusicXML scores against real files. The reading tests put
 * the same or damaged bytes under various names and compare the result or the exact message shown
 * to the user. The writing tests look at the folder afterwards as well as at the returned value,
 * because a leftover temporary file counts as a failure. Error paths are reached by placing
 * obstacles on disk, by swapping one system call, or by removing write permission. The tests built
 * on the fixture work in a new folder that is deleted when they end.
 */
#include "media/score_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/testing/unprivileged.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The smallest useful score: one part named Flute with one note. The import test stores these same
// bytes under many names, so differing results come from the name.
constexpr const char* kScore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
    "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
    "<score-partwise version=\"4.0\"><part-list><score-part "
    "id=\"P1\"><part-name>Flute</part-name></score-part>"
    "</part-list><part id=\"P1\"><measure "
    "number=\"1\"><attributes><divisions>1</divisions></attributes><note>"
    "<pitch><step>C</step><octave>5</octave></pitch><duration>4</duration></note></measure></part></"
    "score-partwise>";

class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/velmora-scores-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes a symbolic link itself and not what it points to, so the links some tests
    // create are harmless here.
    void TearDown() override { fs::remove_all(dir_); }

    // Creates or truncates the file. The stream is a temporary that is closed at the end of its
    // statement, so the bytes are on disk before the path is returned. A folder inside the name
    // must already exist.
    fs::path put(const std::string& name, std::string_view bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A file that cannot be opened gives an empty string, the same as an empty file, and a link is
    // followed to its target.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Names starting with a dot are listed too, which is how a forgotten temporary file shows up.
    // The iterator throws if the folder does not exist.
    std::set<std::string> names(const fs::path& folder) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }

    fs::path dir_;
};

TEST(HasExtension, FollowsThePlatformsPathRules) {
    struct Case {
        const char* path;
        const char* word;
        bool yes;
    };
    // The table fixes these rules: ASCII case is ignored, a leading dot starts a name and not an
    // extension, a trailing slash or "/." is passed over, and ".." has no extension. "song." has
    // an empty one. The last row pairs a capital and a small accented letter, which must not
    // match.
    const Case cases[] = {
        {"song.MusicXML", "musicxml", true}, {"a/b/song.XML", "xml", true}, {"song.Mxl", "mxl", true},
        {".musicxml", "musicxml", false},    {"dir/.xml", "xml", false},    {"song", "xml", false},
        {"song.xml/", "xml", true},          {"song.xml/.", "xml", true},   {"song.xml/..", "xml", false},
        {"song.xmll", "xml", false},         {"song.", "", true},           {"take.01.mid", "mid", true},
        {"x.\xC3\x89", "\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_extension(c.path, c.word), c.yes) << c.path;
}

TEST_F(Folder, CompositeImportPicksTheReaderByExtension) {
    CompositeEventImport import;
    for (const char* name : {"song.MusicXML", "song.XML", "song.musicxml"}) {
        auto r = import.read(put(name, kScore));
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(r->tracks[0].name, "Flute");
    }
    // The bytes are a readable score here too, so good content must not rescue a wrong name.
    // ".musicxml" is a bare name without an extension.
    for (const char* name : {"song.mid", "song.midi", "song", "song.txt", ".musicxml"}) {
        auto r = import.read(put(name, kScore));
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), EventImportError::of(EventImportError::NotAnEventFile)) << name;
    }
    const std::string compressed =
        "couldn't read that file: this is a compressed MusicXML file · export it as uncompressed .musicxml";
    EXPECT_EQ(import.read(put("song.Mxl", kScore)).error().display(), compressed);
    // The file does not exist, yet the message is the one for compressed scores, so the extension
    // has to be judged before the file is opened.
    EXPECT_EQ(import.read(dir_ / "absent.MXL").error().display(), compressed);
    EXPECT_EQ(ScoreReader{}.read(dir_ / "absent.MXL").error().display(), compressed);
}

TEST_F(Folder, ScoreReaderNamesWhatItCouldNotRead) {
    // UTF-16 with a byte-order mark.
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each ASCII character gives little-endian UTF-16. The leading 0xFF can
    // never occur in UTF-8.
    for (char c : std::string("<score-partwise/>")) utf16 += std::string{c, '\0'};
    EXPECT_EQ(ScoreReader{}.read(put("wide.musicxml", utf16)).error().display(),
              "couldn't read that file: stream did not contain valid UTF-8");
    EXPECT_EQ(ScoreReader{}.read(dir_ / "absent.musicxml").error().display(),
              "couldn't read that file: No such file or directory (os error 2)");
    // The opening tag is 16 characters long and is the whole input, so the column reported is its
    // last.
    EXPECT_EQ(ScoreReader{}.read(put("bad.xml", "<score-partwise>")).error().display(),
              "couldn't read that file: Start-end tags mismatch at line 1 column 16");
}

TEST_F(Folder, WriteLeavesExactlyTheNamedFile) {
    // Neither level exists yet, so write() has to create both, and exists() has to answer false
    // without a folder.
    const auto folder = dir_ / "new" / "scores";
    ScoreFileWriter writer(folder);
    const auto name = *FileName::create("Song.musicxml");
    EXPECT_FALSE(writer.exists(name));
    auto written = writer.write(name, "first");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, name);
    EXPECT_EQ(names(folder), std::set<std::string>{"Song.musicxml"});
    EXPECT_EQ(contents(folder / "Song.musicxml"), "first");
    EXPECT_TRUE(writer.exists(name));

    ASSERT_TRUE(writer.write(name, "second").has_value());
    EXPECT_EQ(contents(folder / "Song.musicxml"), "second");
    EXPECT_EQ(names(folder), std::set<std::string>{"Song.musicxml"});

    ASSERT_TRUE(writer.writable().has_value());
    EXPECT_EQ(names(folder), std::set<std::string>{"Song.musicxml"});
    // names() would throw on a missing folder, so the next check also proves that writable()
    // created "fresh" and left nothing in it.
    ASSERT_TRUE(ScoreFileWriter(dir_ / "fresh").writable().has_value());
    EXPECT_TRUE(names(dir_ / "fresh").empty());
}

TEST_F(Folder, APlantedLinkIsNeverFollowed) {
    const auto victim = put("victim.txt", "keep me");
    const auto folder = dir_ / "out";
    fs::create_directories(folder);
    // The links occupy the names the writer uses for its temporary file and its probe. Opening
    // either through the link would overwrite victim.txt.
    fs::create_symlink(victim, folder / ".Song.musicxml.part");
    fs::create_symlink(victim, folder / ".velmora-score-probe");
    ScoreFileWriter writer(folder);
    ASSERT_TRUE(writer.write(*FileName::create("Song.musicxml"), "score").has_value());
    ASSERT_TRUE(writer.writable().has_value());
    EXPECT_EQ(contents(victim), "keep me");
    EXPECT_EQ(contents(folder / "Song.musicxml"), "score");
    // Renaming the link into place would also show the right contents through it, so the type of
    // the entry is checked separately.
    EXPECT_FALSE(fs::is_symlink(folder / "Song.musicxml"));
    EXPECT_EQ(names(folder), std::set<std::string>{"Song.musicxml"});

    // A leftover temporary file is replaced, not appended to.
    put("out/.Other.musicxml.part", "stale stale stale");
    // The leftover is 17 bytes and the new text 3, so writing over it without truncating would
    // leave a visible tail.
    ASSERT_TRUE(writer.write(*FileName::create("Other.musicxml"), "new").has_value());
    EXPECT_EQ(contents(folder / "Other.musicxml"), "new");
}

TEST_F(Folder, ExistsAndFailures) {
    ScoreFileWriter writer(dir_);
    fs::create_directories(dir_ / "taken" / "inside");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    EXPECT_TRUE(writer.exists(*FileName::create("taken")));
    // exists() follows the link, and its target is missing.
    EXPECT_FALSE(writer.exists(*FileName::create("dangling")));

    // The rename onto a folder fails: the temporary file goes, the error is the system's.
    auto onto_folder = writer.write(*FileName::create("taken"), "x");
    ASSERT_FALSE(onto_folder.has_value());
    EXPECT_EQ(onto_folder.error(), WriteError::other("Is a directory (os error 21)"));
    EXPECT_FALSE(fs::exists(dir_ / ".taken.part"));

    // A folder that cannot be made: a file stands where it should be.
    put("plain", "x");
    ScoreFileWriter blocked(dir_ / "plain" / "scores");
    EXPECT_FALSE(blocked.write(*FileName::create("a.musicxml"), "x").has_value());
    EXPECT_FALSE(blocked.writable().has_value());
}

// Has the signature of write(2) and fails the way a full disk does: -1 with errno set.
ssize_t disk_full(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

// A write that fails leaves no temporary file behind.
TEST_F(Folder, AFailedWriteLeavesNothing) {
    // Only write is swapped; the other calls remain the system's, so the cleanup being tested
    // happens on the real disk.
    FileCalls calls = FileCalls::system();
    calls.write = disk_full;
    ScoreFileWriter writer(dir_, calls);
    EXPECT_EQ(writer.write(*FileName::create("Song.musicxml"), "score").error(),
              WriteError::of(WriteError::DiskFull));
    EXPECT_TRUE(names(dir_).empty());
}

// mkdtemp creates the folder for its owner alone, so it is opened up first to let another user
// reach "locked" inside it.
TEST_F(Folder, AReadOnlyFolderIsReported) {
    ::chmod(dir_.c_str(), 0755);
    const auto folder = dir_ / "locked";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0555);
    // Root may write regardless of permission bits, so the checks run without privileges. The
    // number returned tells which step went wrong: 1 for the probe, 2 for the write, 0 for
    // neither.
    const int failed = velmora::testing::as_unprivileged([&] {
        ScoreFileWriter writer(folder);
        const auto probed = writer.writable();
        if (probed || probed.error().label() != "the delivery folder is read-only") return 1;
        const auto written = writer.write(*FileName::create("a.musicxml"), "x");
        if (written || written.error().label() != "the delivery folder is read-only") return 2;
        return 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(names(folder).empty());
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace velmora
