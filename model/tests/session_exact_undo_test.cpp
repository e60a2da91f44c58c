// Undo and the rollback of a refused batch put back exactly what the session held: clip
// names taken from files (blank or padded), loaded values the setters would clamp, the order
// of the ledger's entries at one position; and a redo whose launcher change is already in
// effect does not jam the redo stack.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/session/session_document.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using testing::rich_session;
using testing::SessionHarness;

constexpr TrackId kLane = 1;
constexpr TrackId kMissing = 999999;

// The document as saved, without the ledger's Revision entries (undo and redo write
// entries of their own).
std::string saved_bytes(const Session& s) {
    SessionDocument d = s.document();
    std::erase_if(d.ledger, [](const LedgerEntry& e) { return e.kind == LedgerKind::Revision; });
    auto bytes = encode(d);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

Session one_lane() {
    Session s = Session::blank(1, "Song");
    s.tracks[kLane] = testing::lane(kLane, "Drums");
    s.track_order = {kLane};
    s.next_id = 100;
    return s;
}

// A file imported with the media command and placed on the lane with add_media; the clip.
ClipId place_file(SessionHarness& h, const std::string& file_name) {
    const import::MediaProfile profile = testing::profile(file_name, 48000);
    h.edit([&](Session& s, gui::Context<Session>& cx) { (void)s.import_media(profile, 0, cx); });
    const auto asset = h.read().held_asset(profile.locator);
    EXPECT_TRUE(asset.has_value()) << "'" << file_name << "'";
    if (!asset) return 0;
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.add_media(kLane, *asset, Samples{0}, 0, cx); });
    const auto& clips = h.read().track(kLane)->clips;
    EXPECT_EQ(clips.size(), 1u);
    return clips.empty() ? 0 : clips.front().id;
}

// A media clip takes its file's name as it is; renaming it and undoing gives that name back,
// and the records below it stay reachable.
TEST(ExactUndo, ARenameOfAClipNamedAfterItsFileUndoesToThatName) {
    for (const std::string file : {" ", "kick ", "\tsnare", "hat"}) {
        SCOPED_TRACE("'" + file + "'");
        SessionHarness h(one_lane());
        const ClipId clip = place_file(h, file);
        ASSERT_EQ(h.read().clip(kLane, clip)->name, file);
        ASSERT_TRUE(h.apply(op::SetClipName{"Renamed", kLane, clip}).has_value());
        const Session renamed = h.read();

        h.undo();
        EXPECT_EQ(h.read().clip(kLane, clip)->name, file);
        EXPECT_EQ(h.read().undo_stack.size(), 2u) << "the rename stays on top of the undo stack";
        EXPECT_EQ(h.read().redo_stack.size(), 1u);
        h.undo();
        EXPECT_TRUE(h.read().track(kLane)->clips.empty()) << "the placing below it is undone too";

        h.redo();
        h.redo();
        EXPECT_TRUE(saved_bytes(h.read()) == saved_bytes(renamed)) << "the redone rename";
    }
}

// The rollback of a refused batch puts the blank name back and never stops the program.
TEST(ExactUndo, ARefusedBatchRollsBackTheRenameOfAClipWithABlankName) {
    SessionHarness h(one_lane());
    const ClipId clip = place_file(h, " ");
    const Session before = h.read();
    EXPECT_FALSE(h.group({op::SetClipName{"Renamed", kLane, clip}, op::SetVolume{kMissing, 1.0f}}, "Rename"));
    EXPECT_EQ(h.read().clip(kLane, clip)->name, " ");
    EXPECT_TRUE(saved_bytes(h.read()) == saved_bytes(before)) << "the session after the refused batch";
    EXPECT_EQ(h.read().undo_stack.size(), before.undo_stack.size());
}

// A document holding values that the setters clamp or names they trim: pan 1.5, a send
// at +25 dB, volume +20 dB, master -80 dB, a scene named " Intro ".
Session loaded_beyond_the_setters() {
    Session s = rich_session();
    Track& gtr = *s.track_mut(kLane);
    gtr.pan = 1.5f;
    gtr.volume_db = 20.0f;
    s.multichannel.tracks.at(kLane).strip.volume_db = 20.0f;
    gtr.sends = {routing::TrackSend{3, 25.0f, routing::SendTap::Post, true}};
    s.master_db = -80.0f;
    s.scenes[0].name = " Intro ";
    auto bytes = encode(s.document());
    EXPECT_TRUE(bytes.has_value());
    auto loaded = decode(*bytes);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
    return Session::from_document(std::move(*loaded));
}

TEST(ExactUndo, LoadedValuesTheSettersWouldNotProduceComeBackExactly) {
    const Session loaded = loaded_beyond_the_setters();
    ASSERT_EQ(loaded.track(kLane)->pan, 1.5f);
    ASSERT_EQ(loaded.track(kLane)->sends.front().level_db, 25.0f);
    const std::vector<std::pair<std::string, SessionOp>> cases{
        {"pan set to 0", op::SetPan{kLane, 0.0f}},
        {"pan set past the other end", op::SetPan{kLane, -3.0f}},
        {"send toggled off",
         op::SetSends{{routing::TrackSend{3, 25.0f, routing::SendTap::Post, false}}, kLane}},
        {"send level set", op::SetSends{{routing::TrackSend{3, -6.0f, routing::SendTap::Post, true}}, kLane}},
        {"sends cleared", op::SetSends{{}, kLane}},
        {"volume set", op::SetVolume{kLane, 0.0f}},
        {"master set", op::SetMasterVolume{0.0f}},
        {"scene renamed", op::SetSceneName{"Verse 2", 0}},
    };
    for (const auto& [name, o] : cases) {
        SCOPED_TRACE(name);
        SessionHarness h(loaded);
        ASSERT_TRUE(h.apply(o).has_value());
        const Session changed = h.read();
        h.undo();
        ASSERT_EQ(h.read().redo_stack.size(), 1u);
        const Track& gtr = *h.read().track(kLane);
        EXPECT_EQ(gtr.pan, 1.5f);
        ASSERT_EQ(gtr.sends.size(), 1u);
        EXPECT_EQ(gtr.sends.front().level_db, 25.0f);
        EXPECT_TRUE(gtr.sends.front().enabled);
        EXPECT_EQ(gtr.volume_db, 20.0f);
        EXPECT_EQ(h.read().master_db, -80.0f);
        EXPECT_EQ(h.read().scenes[0].name, " Intro ");
        EXPECT_TRUE(saved_bytes(h.read()) == saved_bytes(loaded)) << "the session after the undo";
        h.redo();
        EXPECT_TRUE(saved_bytes(h.read()) == saved_bytes(changed)) << "the session after the redo";
    }
}

LedgerEntry entry(std::uint64_t at, LedgerKind kind, std::string author, std::string text) {
    return LedgerEntry{at, kind, std::move(author), std::move(text)};
}

// Markers A (by "ana") and B and a revision at one position, and a marker later on. A refused
// batch and an undo leave the entries in the order they had; a marker added where an equal
// one stands is the one its undo takes away.
TEST(ExactUndo, LedgerEntriesGoBackToTheirPlace) {
    Session base = rich_session();
    base.ledger = {entry(500, LedgerKind::Marker, "ana", "A"), entry(500, LedgerKind::Marker, "you", "B"),
                   entry(500, LedgerKind::Revision, "you", "Imported"),
                   entry(900, LedgerKind::Marker, "you", "A")};
    // The ledger as text, without what undo and redo write (at 2000, after everything).
    const auto shown = [](const std::vector<LedgerEntry>& ledger) {
        std::string out;
        for (const LedgerEntry& e : ledger) {
            if (e.at == 2000) continue;
            out += fmt::format("{}{}@{} by {}; ", e.kind == LedgerKind::Marker ? "" : "revision ", e.text,
                               e.at, e.author);
        }
        return out;
    };
    const std::string original = shown(base.ledger);
    ASSERT_EQ(original, "A@500 by ana; B@500 by you; revision Imported@500 by you; A@900 by you; ");

    for (const char* text : {"A", "B"}) {
        SCOPED_TRACE(text);
        SessionHarness h(base);
        EXPECT_FALSE(h.group({op::RemoveMarker{text, 500}, op::SetVolume{kMissing, 1.0f}}, "Remove", 2000));
        EXPECT_EQ(shown(h.read().ledger), original) << "a refused batch";

        ASSERT_TRUE(h.apply(op::RemoveMarker{text, 500}, 2000).has_value());
        h.undo(2000);
        EXPECT_EQ(shown(h.read().ledger), original) << "an undo";
        h.redo(2000);
        h.undo(2000);
        EXPECT_EQ(shown(h.read().ledger), original) << "an undo after a redo";
    }

    // [A, B, Imported] at 500 with a second A added after them: its undo takes that one.
    SessionHarness h(base);
    ASSERT_TRUE(h.apply(op::AddMarker{"A", 500}, 2000).has_value());
    EXPECT_EQ(shown(h.read().ledger),
              "A@500 by ana; B@500 by you; revision Imported@500 by you; A@500 by you; A@900 by you; ");
    h.undo(2000);
    EXPECT_EQ(shown(h.read().ledger), original);
}

// A refused batch that cleared the playing slot puts the clip back and leaves the track
// stopped (a cleared slot stops its track); a launch made after it, undone with the launch
// before it and both redone, finds the track already playing. The redo applies it as a
// change of nothing, and everything after it can still be redone.
TEST(ExactUndo, ARedoWhoseLaunchIsAlreadyInEffectDoesNotJam) {
    constexpr TrackId kKeys = 2;  // its slot 0 holds a clip
    const auto launch = op::SetLauncher{0, std::nullopt, kKeys, track::PlaybackSource::Session};
    SessionHarness h(rich_session());
    ASSERT_TRUE(h.apply(launch).has_value());
    EXPECT_FALSE(h.group({op::ClearSlot{kKeys, 0}, op::SetVolume{kMissing, 1.0f}}, "Clear"));
    ASSERT_FALSE(h.read().track(kKeys)->playing_slot.has_value()) << "the rollback left the track stopped";
    ASSERT_TRUE(h.apply(launch).has_value());
    ASSERT_TRUE(h.apply(op::SetVolume{kKeys, -6.0f}).has_value());
    const std::string end = saved_bytes(h.read());

    for (int i = 0; i < 3; ++i) h.undo();
    EXPECT_TRUE(h.read().undo_stack.empty());
    for (int i = 0; i < 3; ++i) h.redo();
    EXPECT_TRUE(h.read().redo_stack.empty()) << "a redo was refused";
    EXPECT_EQ(h.read().undo_stack.size(), 3u);
    EXPECT_EQ(h.read().track(kKeys)->playing_slot, std::optional<std::uint64_t>(0));
    EXPECT_TRUE(saved_bytes(h.read()) == end) << "the session after the redos";
    EXPECT_EQ(h.read().track(kKeys)->volume_db, -6.0f);

    // Outside redo a launch already in effect is still no change.
    EXPECT_FALSE(h.apply(launch).has_value());
}

}  // namespace
}  // namespace velmora
