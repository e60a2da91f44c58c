/*
 * Checks the way from event clips and scenes to score text, and back from edited score text into a
 * clip. Reading yields a score with a bar count and a file name, or a ScoreRefusal. Writing back
 * takes a range of bars, the new text and a token computed from the notes as they were read, and
 * is refused if the token no longer matches those bars. The helpers below therefore build a clip,
 * a score text and the token for the same bars, and the tests then compare the resulting notes,
 * lanes, report and undo stack.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/scores/score_read.hpp"
#include "model/scores/score_write.hpp"
#include "model/session/automation.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using testing::note;
using testing::rich_session;
using testing::same_state;
using testing::SessionHarness;

const Key kDMinor{Mode::Minor, Tonic{Letter::D, Accidental::Natural}};
const Key kGMajor{Mode::Major, Tonic{Letter::G, Accidental::Natural}};

// The clip is 96000 samples long whatever its window, which is one 4/4 bar at 120 BPM and 48000
// Hz. Tests with longer windows rely on bars being counted in ticks, not from this length. The
// sequence is dereferenced unchecked, so window, notes and lanes must be acceptable to create.
Clip keys_clip(ClipId id, std::uint64_t start, EventSegment window, std::vector<Note> notes,
               std::vector<ControlLane> lanes = {}) {
    return Clip::event(id, "Riff", {Samples{start}, Samples{96000}},
                       *EventSequence::create(window, std::move(notes), std::move(lanes)));
}

// rich_session with Keys (2) holding only `clip`.
Session with_keys_clip(Clip clip) {
    Session s = rich_session();
    s.track_mut(2)->clips = {std::move(clip)};
    return s;
}

// A one-part score of `notes` at 960 ppq over `bars` bars of 4/4.
std::string score_of(std::vector<Note> notes, std::uint32_t bars) {
    // The window stays at one bar even when notes lie beyond it; the length of the written score
    // is set by the bars argument.
    auto sequence = EventSequence::create({Ticks{0}, Ticks{3840}, 960}, std::move(notes), {});
    return write_parts({ScorePartInput{"Part", *sequence}}, 1, bars, session::basis_of(rich_session()),
                       Grid::Sixteenths, {})
        .text;
}

std::uint64_t token_of(const Session& s, ClipId clip, std::uint32_t first, std::uint32_t count) {
    // Follows pointers unchecked, so the id must belong to an event clip on Keys. The two fours
    // are the 4/4 metre, which has to match the one used when the score is written back.
    return token(s.track(2)->clip(clip)->events()->sequence(), first, count, 4, 4);
}

TEST(ScoreCommands, ClipScoresCountTheirBars) {
    struct Case {
        const char* name;
        EventSegment window;
        std::vector<Note> notes;
        std::uint32_t bars;
    };
    // Bars are counted from tick 0 and rounded up to cover both the window and the notes. The
    // first note ends at 3800 + 200 = 4000, past the 3840 ticks of one bar, so it takes 2. The
    // window from 1920 ends at 5760, one and a half bars, so it also takes 2. At ppq 96 a bar is
    // 384 ticks, and 385 spills into a second.
    const Case cases[] = {
        {"a note hanging over the window's end", {Ticks{0}, Ticks{3840}, 960}, {note(1, 3800, 200)}, 2},
        {"a note before a window starting at 1920", {Ticks{1920}, Ticks{3840}, 960}, {note(1, 0, 10)}, 2},
        {"no notes", {Ticks{0}, Ticks{3840}, 960}, {}, 1},
        {"a window of one tick", {Ticks{0}, Ticks{1}, 960}, {}, 1},
        {"ppq 96: 384 ticks a bar", {Ticks{0}, Ticks{385}, 96}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = with_keys_clip(keys_clip(20, 0, c.window, c.notes));
        const auto score = s.clip_score(2, 20, Grid::Sixteenths);
        ASSERT_TRUE(score.has_value());
        EXPECT_EQ(score->bars, c.bars);
        EXPECT_EQ(score->file_name, score_file_name("Riff"));
        EXPECT_FALSE(score->text.empty());
    }
    const Session s = rich_session();
    // An id found nowhere and a clip of the wrong kind are told apart, so a caller can report
    // which it was.
    EXPECT_EQ(s.clip_score(2, 99, Grid::Sixteenths).error(), ScoreRefusal::NoSuchClipOrScene);
    EXPECT_EQ(s.clip_score(1, 10, Grid::Sixteenths).error(), ScoreRefusal::NotAnEventClip);
    EXPECT_TRUE(s.clip_score(2, 21, Grid::Sixteenths).has_value());  // a slot clip
}

TEST(ScoreCommands, SceneScoresTakeTheClipsStartingInTheStretch) {
    Session s = rich_session();  // Intro 0..96000 holds clip 20; Verse holds only Gtr's audio clip 11
    const auto intro = s.scene_score(0, Grid::Sixteenths);
    ASSERT_TRUE(intro.has_value());
    EXPECT_EQ(intro->file_name, score_file_name("Intro"));
    // Scenes count from zero. Verse exists but holds no event clip, whereas index 2 is past the
    // last scene, and the two give different refusals.
    EXPECT_EQ(s.scene_score(1, Grid::Sixteenths).error(), ScoreRefusal::NoEventClipInScene);
    EXPECT_EQ(s.scene_score(2, Grid::Sixteenths).error(), ScoreRefusal::NoSuchClipOrScene);

    // The last scene's stretch runs to the session's length; the longest clip
    // sets the bars.
    s.track_mut(2)->clips.push_back(
        keys_clip(30, 200000, {Ticks{0}, Ticks{3 * 3840}, 960}, {note(1, 0, 480)}));
    const auto verse = s.scene_score(1, Grid::Sixteenths);
    ASSERT_TRUE(verse.has_value());
    // Three bars come from the clip's window of 3 * 3840 ticks, although its one note ends at tick
    // 480.
    EXPECT_EQ(verse->bars, 3u);
}

TEST(ScoreCommands, KeysAcrossScenes) {
    using Changes = std::vector<std::pair<Samples, Key>>;
    const Key c_major = Session::blank(1, "x").key;
    Session none = Session::blank(1, "Song");
    // Without scenes the answer still has one entry, the session's own key placed at the start
    // asked for and not at zero.
    EXPECT_EQ(none.keys_across(Samples{10}, Samples{500}), (Changes{{Samples{10}, c_major}}));

    Session s = Session::blank(1, "Song");
    // A scene without a key goes back to the session's key; it doesn't carry on the key of the
    // scene before it.
    s.scenes = {{"A", Samples{0}, std::nullopt},   {"B", Samples{100}, kDMinor},
                {"C", Samples{200}, kDMinor},      {"D", Samples{300}, kDMinor},
                {"E", Samples{400}, std::nullopt}, {"F", Samples{500}, kGMajor}};
    struct Case {
        const char* name;
        std::uint64_t from, to;
        Changes want;
    };
    // The first entry is the key in force at the start, and later ones appear only where the key
    // differs. From 0 to 450, B changes it at 100, C and D repeat it, and E returns to C major at
    // 400. In the last case B sits on the start and is already the first entry, while F at 500
    // sits on the end, which is excluded.
    const Case cases[] = {
        {"three scenes of one key add one change",
         0,
         450,
         {{Samples{0}, c_major}, {Samples{100}, kDMinor}, {Samples{400}, c_major}}},
        {"starting inside the key", 150, 350, {{Samples{150}, kDMinor}}},
        {"scenes at from and at to add nothing",
         100,
         500,
         {{Samples{100}, kDMinor}, {Samples{400}, c_major}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.keys_across(Samples{c.from}, Samples{c.to}), c.want);
    }

    // In a clip's ticks: at 120 BPM and 48000 Hz one quarter (960 ticks) is
    // 24000 samples; the window's offset counts back from the clip's start.
    const Clip clip = keys_clip(20, 50, {Ticks{960}, Ticks{3840}, 960}, {});
    s.scenes = {{"A", Samples{0}, std::nullopt}, {"B", Samples{48050}, kDMinor}};
    // Scene B starts 48000 samples after the clip, which is two quarters or 1920 ticks. The window
    // begins at tick 960, so the change falls at 960 + 1920 = 2880.
    EXPECT_EQ(s.clip_keys(clip, Ticks{0}, Ticks{7680}),
              (std::vector<std::pair<Ticks, Key>>{{Ticks{0}, c_major}, {Ticks{2880}, kDMinor}}));
    // For a clip without events the result is a single entry at the first tick asked for.
    EXPECT_EQ(s.clip_keys(testing::media_clip(10, 0, 10), Ticks{5}, Ticks{9}),
              (std::vector<std::pair<Ticks, Key>>{{Ticks{5}, c_major}}));
}

TEST(ScoreCommands, WritingBarsBackIntoAClip) {
    // Notes at bar 1 (kept), bar 2 (replaced) and bar 3 (kept, outside a one-bar range).
    const Clip clip = keys_clip(20, 0, {Ticks{0}, Ticks{4 * 3840}, 960},
                                {note(4, 0, 480), note(7, 3840, 480), note(9, 7680, 480)});
    const std::string text = score_of({note(1, 0, 960, 67), note(2, 3840, 480, 69)}, 2);

    struct Case {
        const char* name;
        std::uint32_t first, count;
        std::vector<std::uint64_t> starts;
        std::string report;
    };
    // Bars count from 1, so bar 2 is ticks 3840 to 7680. With one bar, the 7680 in the result is
    // the kept third note. With count 0 the range is eight bars, the old third note goes, and the
    // 7680 is the score's own second note. Both give the same list of starts for different
    // reasons.
    const Case cases[] = {
        // The second score note starts at the range's end: dropped, still counted.
        {"one bar", 2, 1, {0, 3840, 7680}, "Riff · bars 2–2, 2 notes"},
        {"count 0 is eight bars", 2, 0, {0, 3840, 7680}, "Riff · bars 2–9, 2 notes"},
        {"count 40 is 32 bars", 1, 40, {0, 3840}, "Riff · bars 1–32, 2 notes"},
        {"first 0 counts as 1 for the ticks", 0, 1, {0, 3840, 7680}, "Riff · bars 0–0, 2 notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(with_keys_clip(clip));
        // The token must cover the bars the edit will really use, so the same limits are applied
        // here: first is at least 1, a count of 0 means 8, and the count stops at 32. A token for
        // other bars would be refused as stale.
        const std::uint64_t tok =
            token_of(h.read(), 20, std::max(c.first, 1u), c.count == 0 ? 8 : std::min(c.count, 32u));
        const auto r = h.edit([&](Session& s, auto& cx) {
            return s.set_clip_score(2, 20, c.first, c.count, tok, text, 0, cx);
        });
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(*r, c.report);
        std::vector<std::uint64_t> starts;
        std::vector<std::uint64_t> ids;
        for (const Note& n : h.read().track(2)->clip(20)->events()->sequence().notes()) {
            starts.push_back(n.start.value);
            ids.push_back(n.id.value);
        }
        EXPECT_EQ(starts, c.starts);
        std::vector<std::uint64_t> numbered(ids.size());
        for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i] = i;
        // The ids are sorted because numbering doesn't follow start order: kept notes are numbered
        // first, then those from the score. In the one-bar case the notes at 0, 3840 and 7680 have
        // ids 0, 2 and 1. What must hold is that the ids run from 0 without gaps.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, numbered);
        // However many notes are replaced, one undo takes the whole write back.
        EXPECT_EQ(h.read().undo_stack.size(), 1u);
    }
}

TEST(ScoreCommands, WritingBackRefusesBeforeChangingAnything) {
    const Clip clip = keys_clip(20, 0, {Ticks{0}, Ticks{3840}, 960}, {note(1, 0, 480)});
    const Session base = with_keys_clip(clip);
    // Valid for bars 1 to 8, the range that first 1 and count 0 select in the cases below.
    const std::uint64_t good = token_of(base, 20, 1, 8);
    struct Case {
        const char* name;
        ClipId clip;
        TrackId track;
        std::uint32_t first;
        std::uint64_t token;
        std::string text;
        std::string refusal;
    };
    const std::string two_parts = [] {
        auto seq = EventSequence::create({Ticks{0}, Ticks{3840}, 960}, {note(1, 0, 480)}, {});
        return write_parts({ScorePartInput{"A", *seq}, ScorePartInput{"B", *seq}}, 1, 1,
                           session::basis_of(rich_session()), Grid::Sixteenths, {})
            .text;
    }();
    // The order of checks shows in these cases. The missing and the audio clip are refused before
    // the token matters. The third case asks for bars 3 to 10 with a token made for bars 1 to 8,
    // and its unreadable text is not what gets reported.
    const Case cases[] = {
        {"a missing clip", 99, 2, 1, good, "", "no clip here by that id"},
        {"an audio clip", 10, 1, 1, good, "",
         "this clip holds no events — only an event clip has a score to write"},
        {"a stale token is refused before the text is read", 20, 2, 3, good, "<not xml",
         "bars 3–10 changed since you read them — read them again"},
        {"two parts", 20, 2, 1, good, two_parts, "this score has more than one part — a clip takes one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(base);
        const auto r = h.edit([&](Session& s, auto& cx) {
            return s.set_clip_score(c.track, c.clip, c.first, 0, c.token, c.text, 0, cx);
        });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), c.refusal);
        EXPECT_EQ(r.error().name, "SetClipContent");
        // A refusal must leave no trace, so the whole session is compared with the one the harness
        // started from.
        EXPECT_TRUE(same_state(h.read(), base));
    }
    SessionHarness h(base);
    // With a matching token the text does get read, and the refusal then passes on the reader's
    // own message.
    const auto r =
        h.edit([&](Session& s, auto& cx) { return s.set_clip_score(2, 20, 1, 0, good, "<not xml", 0, cx); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), read_score("<not xml").error().display());
}

// Writes bar 1 of clip 20 back from a two-note score.
std::expected<std::string, EditRefusal> write_bar_one(SessionHarness& h) {
    // Taken from the harness's present state right before the edit, so the token matches the bars
    // being replaced.
    const std::uint64_t tok = token_of(h.read(), 20, 1, 1);
    return h.edit([&](Session& s, auto& cx) {
        return s.set_clip_score(2, 20, 1, 1, tok, score_of({note(1, 0, 960, 67), note(2, 960, 480, 69)}, 1),
                                0, cx);
    });
}

TEST(ScoreCommands, WrittenBackLanesFollowTheirNotes) {
    // Note 5 is kept (bar 2), note 3 is replaced (bar 1): its lane goes, note 5's
    // lane follows it to its new id; the controller lane stays.
    const auto lane_on = [](std::uint64_t id) {
        // Anchors a lane to a note by id, so the lane depends on that id being kept up when notes
        // are renumbered.
        return ControlLane(ControlTarget::for_note(NoteId{id}), VoiceId{0}, {{1, Ticks{0}, Level{100}, {}}});
    };
    const ControlLane cc(ControlTarget::for_cc(1), VoiceId{0}, {{1, Ticks{0}, Level{7}, {}}});
    SessionHarness h(
        with_keys_clip(keys_clip(20, 0, {Ticks{0}, Ticks{2 * 3840}, 960},
                                 {note(3, 0, 480), note(5, 3840, 480)}, {lane_on(3), lane_on(5), cc})));
    const auto r = write_bar_one(h);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const EventSequence& seq = h.read().track(2)->clip(20)->events()->sequence();
    // Kept note 5 comes first in the list and becomes 0; the score's two follow.
    ASSERT_EQ(seq.notes().size(), 3u);
    // Looked up by its new id: the start of 3840 proves that this is the old note 5 and not one of
    // the score's notes at 0 and 960.
    EXPECT_EQ(seq.note(NoteId{0})->start, Ticks{3840});
    std::vector<ControlTarget> targets;
    for (const ControlLane& l : seq.lanes()) targets.push_back(l.target());
    std::sort(targets.begin(), targets.end());
    // Two lanes are left of three. The lane of note 5 must now name note 0, since no note has id 5
    // any longer.
    EXPECT_EQ(targets,
              (std::vector<ControlTarget>{ControlTarget::for_note(NoteId{0}), ControlTarget::for_cc(1)}));
}

TEST(ScoreCommands, WrittenBackClipKeepsLooping) {
    Clip clip = keys_clip(20, 0, {Ticks{0}, Ticks{3840}, 960}, {note(3, 0, 480)});
    // The flag is set on a copy of the sequence, which then replaces the clip's content, because
    // keys_clip has no parameter for looping.
    EventSequence looping = clip.events()->sequence();
    looping.set_looping(true);
    clip.content = EventClip(std::move(looping));
    SessionHarness h(with_keys_clip(clip));
    const auto r = write_bar_one(h);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Writing bars back gives the clip new notes, and the looping flag has to survive that.
    EXPECT_TRUE(h.read().track(2)->clip(20)->events()->sequence().looping());
}

}  // namespace
}  // namespace velmora
