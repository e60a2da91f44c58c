// Text from outside the session that is not valid UTF-8 (Linux paths are bytes): the entry
// points refuse it with a message naming it, and a save of a session that holds such text
// anyway fails with a clear error and leaves the saved project as it was.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_folder.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session_document.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace session_outside_text_test {
namespace {

namespace fs = std::filesystem;
using testing::SessionHarness;
using velmora::testing::TempFolder;

constexpr TrackId kLane = 1;
const std::string kBadPath =
    "/music/k\xff"
    "ck.wav";
const std::string kShown =
    "/music/k\xef\xbf\xbd"
    "ck.wav";  // U+FFFD in place of the byte

Session one_lane() {
    Session s = Session::blank(1, "Song");
    s.tracks[kLane] = testing::lane(kLane, "Drums");
    s.track_order = {kLane};
    s.next_id = 100;
    return s;
}

TEST(OutsideText, AnImportOfAFileWhoseTextIsNotUtf8IsRefusedNamingIt) {
    struct Case {
        const char* name;
        void (*spoil)(import::MediaProfile&);
        std::string reason;
    };
    const Case cases[] = {
        {"path", [](import::MediaProfile& p) { p.locator = kBadPath; },
         "the media file's path is not valid UTF-8: \"" + kShown + "\""},
        {"name", [](import::MediaProfile& p) { p.name = "k\xff"; },
         "the media file's name is not valid UTF-8: \"k\xef\xbf\xbd\""},
        {"codec", [](import::MediaProfile& p) { p.audio[0].codec = "\xc0\xaf"; },
         "the media file's audio codec is not valid UTF-8: \"\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(one_lane());
        import::MediaProfile profile = testing::profile("kick", 48000);
        c.spoil(profile);
        const auto imported =
            h.edit([&](Session& s, gui::Context<Session>& cx) { return s.import_media(profile, 0, cx); });
        ASSERT_FALSE(imported.has_value());
        EXPECT_EQ(imported.error().reason(), c.reason);
        EXPECT_TRUE(h.read().media.empty());
        EXPECT_EQ(h.read().next_id, 100u);
        EXPECT_TRUE(h.read().undo_stack.empty());
        // Every other way into the media list meets the same check.
        EXPECT_FALSE(h.apply(op::ImportMedia{profile, 7}).has_value());
    }

    // An asset relinked to such a path is refused too.
    SessionHarness h(testing::rich_session());
    EXPECT_FALSE(h.apply(op::SetAssetRecord{AssetRecord{kBadPath, AssetState::Online}, 2}).has_value());
    EXPECT_TRUE(
        h.apply(op::SetAssetRecord{AssetRecord{"/music/moved.wav", AssetState::Online}, 2}).has_value());
}

TEST(OutsideText, ARecordedTakeWhosePathIsNotUtf8IsSkippedWithTheReason) {
    SessionHarness h(one_lane());
    routing::AudioTake good;
    good.name = "Take 1";
    good.path = "/takes/1.wav";
    good.frames = 48000;
    good.sample_rate = 48000;
    good.bit_depth = 24;
    good.track = kLane;
    routing::AudioTake bad = good;
    bad.path = kBadPath;
    bad.start = 96000;
    const auto skipped = h.edit([&](Session& s, gui::Context<Session>& cx) {
        return s.commit_audio_takes({good, bad}, 0, cx);
    });
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].take, bad);
    EXPECT_EQ(skipped[0].reason, "the take's file path is not valid UTF-8: \"" + kShown + "\"");
    EXPECT_EQ(h.read().track(kLane)->clips.size(), 1u) << "the good take lands";
    EXPECT_EQ(h.read().media.size(), 1u);
}

// Every file under the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out[fs::relative(e.path(), folder).string()] = s.str();
    }
    return out;
}

// A session that came to hold such a path some other way (its entry points refuse it).
TEST(OutsideText, ASaveOfASessionHoldingSuchTextFailsAndKeepsTheSavedProject) {
    TempFolder tmp{"velmora-text"};
    const fs::path folder = tmp.path() / "Song.velmora";
    Session session = testing::rich_session();
    ASSERT_TRUE(create_project(folder, session.document()).has_value());
    const auto saved = snapshot(folder);

    const std::string message =
        "the session holds text that is not valid UTF-8 and cannot be saved: \"" + kShown + "\"";
    session.assets[2].locator = kBadPath;
    const auto encoded = encode(session.document());
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().display(), message);

    const auto refused = save_project(folder, session.document());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), message);
    EXPECT_EQ(snapshot(folder), saved);
    auto opened = open_project(folder);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(opened->session.assets.at(2).locator, "/media/loop.wav");

    // A name that is not valid UTF-8 (given by no entry point) is refused the same way.
    session = testing::rich_session();
    session.track_mut(kLane)->name = "Gtr\xff";
    const auto named = save_project(folder, session.document());
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().display(),
              "the session holds text that is not valid UTF-8 and cannot be saved: \"Gtr\xef\xbf\xbd\"");
    EXPECT_EQ(snapshot(folder), saved);
}

}  // namespace
}  // namespace session_outside_text_test
}  // namespace velmora
