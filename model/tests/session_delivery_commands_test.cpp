// The delivery window's artifact commands, the pre-flight fixes and the record
// of a finished delivery.
#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using delivery::ArtifactSource;
using delivery::DeliveryFix;
using testing::SessionHarness;

// Builds a session of three lanes whose ids stay below next_id, so that ids handed out later
// cannot meet a track's id.
Session with_tracks() {
    Session s = Session::blank(1, "Song");
    for (TrackId id : {TrackId{1}, TrackId{2}, TrackId{3}}) {
        Track t = testing::lane(id, "T" + std::to_string(id));
        s.track_order.push_back(id);
        // The audio settings are derived from the track while it is still whole; the next line
        // moves it into the map.
        s.multichannel.tracks.emplace(id, Session::default_audio_track(t));
        s.tracks.emplace(id, std::move(t));
    }
    // next_id holds the last id in use: the first artifact added gets 11, not 10.
    s.next_id = 10;
    return s;
}

// Reduces the artifact list to ids and names in list order, so one comparison checks content and
// order together.
std::vector<std::pair<ArtifactId, std::string>> artifacts(const Session& s) {
    std::vector<std::pair<ArtifactId, std::string>> out;
    for (const auto& a : s.delivery.artifacts) out.emplace_back(a.id, a.name);
    return out;
}

// Adds an artifact with a default source at time 0 and passes on the outcome: a description, or
// the refusal.
std::expected<std::string, EditRefusal> add(SessionHarness& h, std::string name) {
    return h.edit([&](Session& s, auto& cx) { return s.add_artifact(name, ArtifactSource{}, 0, cx); });
}

TEST(DeliveryCommands, AddAndDuplicateTakeTheNextId) {
    SessionHarness h(with_tracks());
    ASSERT_TRUE(add(h, "Master"));
    EXPECT_EQ(artifacts(h.read()), (std::vector<std::pair<ArtifactId, std::string>>{{11, "Master"}}));
    ASSERT_TRUE(add(h, "Stems"));
    ASSERT_TRUE(add(h, "Radio"));
    // The copy gets the next free id, 14, but is placed right behind its original, ahead of
    // artifact 13. List order is therefore not id order.
    ASSERT_TRUE(h.edit([](Session& s, auto& cx) { return s.duplicate_artifact(12, 0, cx); }));
    EXPECT_EQ(artifacts(h.read()), (std::vector<std::pair<ArtifactId, std::string>>{
                                       {11, "Master"}, {12, "Stems"}, {14, "Stems copy"}, {13, "Radio"}}));
    EXPECT_EQ(h.read().next_id, 14u);

    // An unknown artifact is refused and uses up no id.
    const auto refused = h.edit([](Session& s, auto& cx) { return s.duplicate_artifact(99, 0, cx); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "that artifact is not in this delivery");
    // A refused duplicate is reported under the name AddArtifact, so callers that look at the name
    // cannot tell it from a refused add.
    EXPECT_EQ(refused.error().name, "AddArtifact");
    EXPECT_EQ(h.read().next_id, 14u);
    // The refused duplicate left no undo record, so this step takes back the successful one and
    // the count drops from four to three.
    h.undo();
    EXPECT_EQ(h.read().delivery.artifacts.size(), 3u);
}

TEST(DeliveryCommands, UnknownArtifactsAreRefusedAsSetArtifact) {
    SessionHarness h(with_tracks());
    using Command = std::expected<std::string, EditRefusal> (*)(Session&, gui::Context<Session>&);
    // The lambdas capture nothing and so convert to plain function pointers; the Command type also
    // settles what their auto parameter is. The delivery has no artifacts, so id 5 is unknown to
    // all six.
    const std::vector<Command> commands{
        [](Session& s, auto& cx) { return s.edit_artifact(5, "x", 0, cx); },
        [](Session& s, auto& cx) { return s.step_artifact(5, delivery::SheetKey::Enabled, 0, cx); },
        [](Session& s, auto& cx) { return s.mark_artifact_range(5, Samples{0}, Samples{1}, 0, cx); },
        [](Session& s, auto& cx) { return s.apply_fix(DeliveryFix::bypass_master_chain(5), 0, cx); },
        [](Session& s, auto& cx) { return s.apply_fix(DeliveryFix::range_to_content(5), 0, cx); },
        [](Session& s, auto& cx) { return s.apply_fix(DeliveryFix::suffix_collisions(5), 0, cx); },
    };
    for (const auto& command : commands) {
        const auto result = h.edit(command);
        ASSERT_FALSE(result);
        // Commands and fixes share one refusal, name and text alike, so a caller can handle them
        // in the same way.
        EXPECT_EQ(result.error(),
                  EditRefusal::rejected_named("SetArtifact", "that artifact is not in this delivery"));
    }
    EXPECT_TRUE(h.read().undo_stack.empty());
}

// Artifact names keep their outer blanks, unlike clip names, which are trimmed when a clip is
// renamed.
TEST(DeliveryCommands, RenamingKeepsTheNameAsGiven) {
    SessionHarness h(with_tracks());
    ASSERT_TRUE(add(h, "Master"));
    ASSERT_TRUE(h.edit([](Session& s, auto& cx) { return s.edit_artifact(11, "  Print  ", 0, cx); }));
    EXPECT_EQ(h.read().delivery.artifacts[0].name, "  Print  ");
    // Only white space: the artifact is resubmitted unchanged, which the reducer refuses.
    const std::size_t records = h.read().undo_stack.size();
    EXPECT_FALSE(h.edit([](Session& s, auto& cx) { return s.edit_artifact(11, " \t ", 0, cx); }));
    EXPECT_EQ(h.read().delivery.artifacts[0].name, "  Print  ");
    EXPECT_EQ(h.read().undo_stack.size(), records);
}

TEST(DeliveryCommands, StepMarkAndFixes) {
    SessionHarness h(with_tracks());
    ASSERT_TRUE(add(h, "Master"));
    ASSERT_TRUE(
        h.edit([](Session& s, auto& cx) { return s.step_artifact(11, delivery::SheetKey::Handles, 0, cx); }));
    EXPECT_EQ(h.read().delivery.artifacts[0].range.handles, Samples{48000});
    // The marks are stored in the order given, even with the first one, 9, behind the second, 3:
    // this command does not sort them.
    ASSERT_TRUE(h.edit(
        [](Session& s, auto& cx) { return s.mark_artifact_range(11, Samples{9}, Samples{3}, 0, cx); }));
    EXPECT_EQ(h.read().delivery.artifacts[0].range.span,
              (delivery::RangeSpan{delivery::RangeSpan::Marked, Samples{9}, Samples{3}}));
    ASSERT_TRUE(
        h.edit([](Session& s, auto& cx) { return s.apply_fix(DeliveryFix::range_to_content(11), 0, cx); }));
    EXPECT_EQ(h.read().delivery.artifacts[0].range.span.kind, delivery::RangeSpan::Content);
    ASSERT_TRUE(h.edit(
        [](Session& s, auto& cx) { return s.apply_fix(DeliveryFix::bypass_master_chain(11), 0, cx); }));
    EXPECT_EQ(h.read().delivery.artifacts[0].master_chain, delivery::MasterChain::Bypass);
    // The step has to leave the collision rule at something other than Suffix. If it were Suffix
    // already, the fix below would change nothing and be refused.
    ASSERT_TRUE(h.edit(
        [](Session& s, auto& cx) { return s.step_artifact(11, delivery::SheetKey::OnCollision, 0, cx); }));
    ASSERT_TRUE(
        h.edit([](Session& s, auto& cx) { return s.apply_fix(DeliveryFix::suffix_collisions(11), 0, cx); }));
    EXPECT_EQ(h.read().delivery.artifacts[0].naming.on_collision, delivery::OnCollision::Suffix);
}

TEST(DeliveryCommands, MoveAndRemove) {
    SessionHarness h(with_tracks());
    for (const char* name : {"A", "B", "C"}) ASSERT_TRUE(add(h, name));
    // The index is the place in the finished list: with A taken out, B and C move up and A goes to
    // index 2, the end.
    ASSERT_TRUE(h.edit([](Session& s, auto& cx) { return s.move_artifact(11, 2, 0, cx); }));
    EXPECT_EQ(artifacts(h.read()),
              (std::vector<std::pair<ArtifactId, std::string>>{{12, "B"}, {13, "C"}, {11, "A"}}));
    ASSERT_TRUE(h.edit([](Session& s, auto& cx) { return s.remove_artifact(13, 0, cx); }));
    EXPECT_EQ(artifacts(h.read()), (std::vector<std::pair<ArtifactId, std::string>>{{12, "B"}, {11, "A"}}));
}

// Clearing solo touches two tracks but must be a single undo step, so that one undo brings both
// solos back.
TEST(DeliveryCommands, ClearSoloIsOneRecord) {
    Session s = with_tracks();
    s.tracks.at(1).solo = true;
    s.tracks.at(3).solo = true;
    SessionHarness h(std::move(s));
    const auto done =
        h.edit([](Session& se, auto& cx) { return se.apply_fix(DeliveryFix::clear_solo(), 0, cx); });
    EXPECT_EQ(done, "Cleared solo");
    EXPECT_FALSE(h.read().tracks.at(1).solo);
    EXPECT_FALSE(h.read().tracks.at(3).solo);
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    EXPECT_EQ(h.read().undo_stack.back().description, "Cleared solo");

    // With no solo left there is nothing to change, and the fix is refused without leaving a
    // record. The undo below therefore still reaches the first clearing.
    const auto nothing =
        h.edit([](Session& se, auto& cx) { return se.apply_fix(DeliveryFix::clear_solo(), 0, cx); });
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), EditRefusal::rejected_named("SetSolo", "nothing is soloed"));

    h.undo();
    EXPECT_TRUE(h.read().tracks.at(1).solo);
    EXPECT_TRUE(h.read().tracks.at(3).solo);
}

TEST(DeliveryCommands, Unmute) {
    Session s = with_tracks();
    s.tracks.at(2).muted = true;
    SessionHarness h(std::move(s));
    // The 2 is a track id: this fix acts on a track, where the artifact fixes take an artifact id.
    ASSERT_TRUE(h.edit([](Session& se, auto& cx) { return se.apply_fix(DeliveryFix::unmute(2), 0, cx); }));
    EXPECT_FALSE(h.read().tracks.at(2).muted);
}

// A finished delivery is a fact and not an edit: it goes into the list of deliveries and the
// ledger, but an undo must not be able to take it back.
TEST(DeliveryCommands, RecordingADeliveryIsNoUndoStep) {
    SessionHarness h(with_tracks());
    delivery::DeliveryRecord record;
    record.artifact = "Master";
    record.file_name = "Song_Master_48k_24.wav";
    // Empties the log, so that the comparison at the end sees what the recording alone causes.
    h.take_log();
    h.edit([&](Session& s, auto& cx) { s.record_delivery(record, 96000, cx); });
    const Session& s = h.read();
    EXPECT_EQ(s.deliveries, std::vector<delivery::DeliveryRecord>{record});
    ASSERT_EQ(s.ledger.size(), 1u);
    EXPECT_EQ(s.ledger[0].kind, LedgerKind::Delivery);
    EXPECT_EQ(s.ledger[0].at, 96000u);
    // The ledger text joins the artifact's name and the file name with a middle dot.
    EXPECT_EQ(s.ledger[0].text, "Master \u00b7 Song_Master_48k_24.wav");
    EXPECT_TRUE(s.undo_stack.empty());
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"LedgerChanged", "notify"}));
}

}  // namespace
}  // namespace velmora
