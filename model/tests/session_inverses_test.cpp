#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using testing::check_case;
using testing::media_clip;
using testing::rich_session;
using testing::same_state;
using track::PlaybackSource;

// Each case is a change whose inverse, as the plain rule would apply it, does
// not give the session back; the inverse carries what it needs to.
TEST(ExactInverses, SceneAmongScenesOfOneStart) {
    Session s = rich_session();
    ASSERT_TRUE(s.reduce_op(op::AddScene{"Twin", 1, Samples{0}, std::nullopt}).has_value());
    // Intro and Twin both start at 0; moving Intro away and back keeps it first.
    check_case(s, {"move the first of two", op::SetSceneStart{0, Samples{200000}}, "Moved scene Intro"});
}

TEST(ExactInverses, ASlotClipKeepsItsOwnStart) {
    Session s = rich_session();
    s.track_mut(1)->slots[1] = media_clip(30, 5000, 100);
    check_case(s, {"slot to arrangement", op::MoveSlotToArrangement{1, 1, 1, Samples{300000}},
                   "Moved clip 30 to Gtr"});
}

TEST(ExactInverses, AnImportReplacingARecordGivesItBack) {
    Session s = rich_session();
    s.assets[4] = AssetRecord{"/old/new.wav", AssetState::Offline};
    check_case(s, {"import over a record", op::ImportMedia{testing::profile("new", 100), 4}, "Imported new"});
}

TEST(ExactInverses, SettingsComeBackAsTheyWere) {
    Session s = rich_session();
    s.length = Samples{100000};  // shorter than the content (clip 11 ends at 144000)
    ProjectSettings renamed = s.settings();
    renamed.name = "Tune";
    const auto applied = check_case(s, {"rename", op::SetProjectSettings{renamed},
                                        *ProjectSettings::change_description(s.settings(), [&] {
                                            ProjectSettings p = renamed;
                                            p.length = Samples{144000};
                                            return p;
                                        }())});
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->length, Samples{144000});
}

TEST(ExactInverses, LauncherStatesComeBackAfterTheSlotWasEmptied) {
    Session s = rich_session();
    const auto launched = s.reduce_op(op::SetLauncher{0, Samples{5}, 2, PlaybackSource::Session});
    ASSERT_TRUE(launched.has_value());
    const auto queued = s.reduce_op(op::QueueLaunchers{
        {LauncherEntry{2, PlaybackSource::Session, 0, Samples{5}, PendingLaunch{0, Samples{9}}}}});
    ASSERT_TRUE(queued.has_value());
    // Sending the slot's clip to the arrangement leaves the launcher state alone.
    const auto moved = s.reduce_op(op::MoveSlotToArrangement{2, 0, 2, Samples{96000}});
    ASSERT_TRUE(moved.has_value());
    const Session emptied = s;
    // Undoing the queue and the launch still works, and redoing them too.
    const auto unqueued = testing::reduce_inverse(s, queued->inverse);
    ASSERT_TRUE(unqueued.has_value());
    EXPECT_EQ(s.track(2)->pending_launch, std::nullopt);
    const auto stopped = testing::reduce_inverse(s, launched->inverse);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(s.track(2)->playing_slot, std::nullopt);
    ASSERT_TRUE(testing::reduce_inverse(s, stopped->inverse).has_value());
    ASSERT_TRUE(testing::reduce_inverse(s, unqueued->inverse).has_value());
    EXPECT_TRUE(same_state(s, emptied));
}

}  // namespace
}  // namespace velmora
