/*
 * Checks how a path is cut down to a name and how an arriving file goes from waiting to read or
 * failed. Paths run through last_component and file_stem in one table; arrivals come from the two
 * factory functions and are told apart by reading.kind.
 */
#include "model/import/arrival.hpp"

#include <string>

#include <gtest/gtest.h>

#include "model/import/path_name.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::import {
namespace {

TEST(PathName, LastComponentsAndStems) {
    struct Case {
        std::string path, last, stem;
    };
    // A stem loses just its final extension, so take.01.wav gives take.01, and a leading dot
    // begins a name, not an extension. A trailing slash or "." is passed over; a path without a
    // last component keeps its full text as the stem.
    const Case cases[] = {
        {"/a/b/take.01.wav", "take.01.wav", "take.01"},
        {"/a/b/.hidden", ".hidden", ".hidden"},
        {"/a/b/.hidden.wav", ".hidden.wav", ".hidden"},
        {"song", "song", "song"},
        {"/a/b/", "b", "b"},
        {"/a/b/./.", "b", "b"},
        {"/a/..", "", "/a/.."},
        {"/", "", "/"},
        {".", "", "."},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(last_component(c.path), c.last) << c.path;
        EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    }
}

TEST(Arrival, WaitingThenReadKeepTheTextsReadable) {
    const Arrival waiting = Arrival::waiting("take.wav", "/in/take.wav");
    EXPECT_EQ(waiting.reading.kind, ArrivalReading::Waiting);
    EXPECT_EQ(waiting.name, "take.wav");

    MediaProfile profile;
    profile.name = "bad\xEF\xBF\xBD";
    // The byte FF is never valid UTF-8, so name and path each show U+FFFD in its place.
    const Arrival read = Arrival::read("bad\xFF.wav", "/in/bad\xFF.wav", profile);
    EXPECT_EQ(read.name, "bad\xEF\xBF\xBD.wav");
    EXPECT_EQ(read.path, "/in/bad\xEF\xBF\xBD.wav");
    EXPECT_EQ(read.reading.kind, ArrivalReading::Media);
    EXPECT_EQ(read.reading.profile, profile);

    const Arrival failed =
        Arrival::read("x", "/x", std::unexpected(MediaError{MediaError::Failed, "bad file"}));
    EXPECT_EQ(failed.reading.kind, ArrivalReading::Failed);
    EXPECT_EQ(failed.reading.error.display(), "couldn't read it: bad file");
}

}  // namespace
}  // namespace velmora::import
