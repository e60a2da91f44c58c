/*
 * Checks the short texts shown around recording: counted nouns, the reasons a recording is refused
 * and the label of a record plan. The refusal and plan labels use the same singular and plural
 * wording as noun_count, which is why that is tested first.
 */
#include <string>

#include <gtest/gtest.h>

#include "model/session/noun_count.hpp"
#include "model/session/record_plan.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

routing::InputEndpoint default_input() { return routing::InputEndpoint{}; }

TEST(NounCountTest, OneIsSingularEverythingElsePlural) {
    EXPECT_EQ(session::noun_count(0, "track"), "0 tracks");
    EXPECT_EQ(session::noun_count(1, "lane"), "1 lane");
    EXPECT_EQ(session::noun_count(3, "lane"), "3 lanes");
    EXPECT_EQ(session::noun_count(2, "channel"), "2 channels");
}

TEST(RecordRefusalTest, Labels) {
    // In InputOutOfRange the first number is the input asked for and the second the channels the
    // device has. The noun follows the second: input 2 on a device with 1 gives "1 channel".
    const std::pair<RecordRefusal, std::string> table[] = {
        {{RecordRefusal::NothingArmed{}}, "arm a track to record"},
        {{RecordRefusal::AudioUnavailable{1}}, "this build cannot record audio \u00b7 1 lane skipped"},
        {{RecordRefusal::AudioUnavailable{3}}, "this build cannot record audio \u00b7 3 lanes skipped"},
        {{RecordRefusal::InputNotConnected{"Vox", "Studio Box"}},
         "Vox records from Studio Box, which is not connected"},
        {{RecordRefusal::InputOutOfRange{"Gtr", 4, "Duo", 2}}, "Gtr wants input 4 and Duo has 2 channels"},
        {{RecordRefusal::InputOutOfRange{"Gtr", 2, "Mono Mic", 1}},
         "Gtr wants input 2 and Mono Mic has 1 channel"},
    };
    for (const auto& [refusal, text] : table) EXPECT_EQ(refusal.label(), text);
}

TEST(RecordPlanTest, Labels) {
    Session session = Session::blank(1, "plan");
    Track piano;
    piano.id = 4;
    piano.name = "Piano";
    // The label finds the name through this map, so the key must match the id used in the plans.
    session.tracks[4] = piano;
    session.track_order = {4};

    EXPECT_EQ((RecordPlan{TrackId{4}, {}}).label(session), "Piano") << "one target: its track name";
    EXPECT_EQ((RecordPlan{std::nullopt, {{default_input(), 4}}}).label(session), "Piano");
    EXPECT_EQ((RecordPlan{TrackId{9}, {}}).label(session), "1 lane") << "a track that is gone";
    // The track and the two inputs' lanes add up, 1 + 2 = 3, and with more than one target the
    // names give way to a count.
    EXPECT_EQ((RecordPlan{TrackId{4}, {{default_input(), 5}, {default_input(), 6}}}).label(session),
              "3 lanes");
}

}  // namespace
}  // namespace velmora
