// The menus of the arrangement and the launcher: clips, the lane background, launcher slots,
// the time range and scenes, with their rows exactly and what each row carries.
#include "app/ui/context_menu/clip_menu.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "model/events/sequence.hpp"
#include "model/keys/key.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/tracks/selection.hpp"

namespace velmora::context_menu {
namespace {

using testing::describe;
using Lines = std::vector<std::string>;

// These ids are the ones studio() gives its tracks. The tests use 99 as an id that no track has.
constexpr TrackId kKick = 1;
constexpr TrackId kKeys = 2;
constexpr TrackId kVerb = 3;
constexpr TrackId kMaster = 4;
// One bar of 4/4 at 120 BPM and 48 kHz.
constexpr std::uint64_t kBar = 96000;

// Sets just the id, name and place and leaves the rest of the clip at its defaults. The menus do
// not treat such a clip as an event clip, so it gets no loop or score rows.
Clip plain(ClipId id, std::string name, std::uint64_t start, std::uint64_t length) {
    Clip c;
    c.id = id;
    c.name = std::move(name);
    c.timeline = TimelineSegment{Samples{start}, Samples{length}};
    return c;
}

// Builds an event clip without notes. Looping is a property of the sequence and not of the clip,
// so it has to be set before the sequence is made.
Clip events(ClipId id, std::string name, std::uint64_t start, std::uint64_t length, bool looping) {
    EventSequenceRepr repr;
    repr.looping = looping;
    // An EventSequence is obtained through try_from, which may yield no value, so the result is
    // checked before it is used.
    auto sequence = EventSequence::try_from(std::move(repr));
    EXPECT_TRUE(sequence.has_value());
    return Clip::event(id, std::move(name), TimelineSegment{Samples{start}, Samples{length}},
                       *std::move(sequence));
}

// Returns the builder and not a finished session, so a test can go on adding clips, slots and
// scenes before it calls build().
velmora::testing::SessionBuilder studio() {
    velmora::testing::SessionBuilder b;
    // The bar counts in the labels follow from these values: four beats of half a second at 48000
    // samples a second are 96000 samples. Changing one of them here without changing kBar would
    // shift the expected labels.
    b.with([](Session& s) {
         s.sample_rate = 48000;
         s.tempo.value = 120.0;
         s.meter.beats = 4;
         s.meter.unit = 4;
     })
        .lane(kKick, "KICK")
        .lane(kKeys, "KEYS", devices::Domain::Events)
        .bus(kVerb, "VERB")
        .master(kMaster);
    return b;
}

TEST(ClipMenuTest, MediaAndEventClipRows) {
    const Session session = studio()
                                .clip(kKick, plain(10, "hit", 0, kBar))
                                .clip(kKeys, events(20, "riff", 0, 8 * kBar, true))
                                .clip(kKeys, events(21, "pad", 8 * kBar, 2 * kBar, false))
                                .build();
    // A clip that is not an event clip has neither a loop row nor a score row. Its length row
    // names the present length and the one that a click leads to.
    EXPECT_EQ(describe(clip_menu_items(session, kKick, 10)),
              (Lines{
                  "action · select hit · velmora::SelectClip",
                  "action · length: 1 bar → 2 bars · velmora::CycleClipLength",
                  "action · split at playhead · velmora::SplitAtPlayhead",
                  "separator",
                  "action · remove hit · velmora::RemoveClip · destructive",
              }));
    const auto riff = clip_menu_items(session, kKeys, 20);
    // The length steps seen in these tests double from 1 to 2, 2 to 4 and 4 to 8 bars, and 8 wraps
    // round to 1.
    EXPECT_EQ(describe(riff), (Lines{
                                  "action · select riff · velmora::SelectClip",
                                  "action · length: 8 bars → 1 bar · velmora::CycleClipLength",
                                  "action · stop looping · velmora::SetClipLoop",
                                  "action · split at playhead · velmora::SplitAtPlayhead",
                                  "action · export as score · velmora::ExportClipScore",
                                  "separator",
                                  "action · remove riff · velmora::RemoveClip · destructive",
                              }));
    // Indexes count separators too: the loop row is at 2, and the remove row is at 6 because the
    // separator takes 5.
    const auto* loop = riff[2].action->as<actions::SetClipLoop>();
    EXPECT_EQ(loop->track, kKeys);
    EXPECT_EQ(loop->clip, 20U);
    // The action carries the state to be set, not a request to toggle. This clip loops now, so the
    // row carries false; the clip that does not loop carries true below.
    EXPECT_FALSE(loop->looping);
    EXPECT_EQ(riff[6].action->as<actions::RemoveClip>()->clip, 20U);

    const auto pad = clip_menu_items(session, kKeys, 21);
    EXPECT_EQ(pad[1].label.str(), "length: 2 bars → 4 bars");
    EXPECT_EQ(pad[2].label.str(), "loop to fill the clip");
    EXPECT_TRUE(pad[2].action->as<actions::SetClipLoop>()->looping);

    // Clip 20 exists, but on the other track. The lookup goes by track and clip together, so the
    // wrong pair gives an empty menu, as an unknown track does.
    EXPECT_TRUE(clip_menu_items(session, kKick, 20).empty());
    EXPECT_TRUE(clip_menu_items(session, 99, 10).empty());
}

TEST(LaneMenuTest, RowsWithAndWithoutAPlace) {
    const Lines tail = {
        "submenu · add track",
        "  action · add audio track · velmora::AddTrackFrom",
        "  action · add instrument track · velmora::AddTrackFrom",
        "  action · add aux track · velmora::AddTrackFrom",
        "separator",
        "action · drop marker at playhead · velmora::AddMarkerAtPlayhead",
        "action · add scene · velmora::AddScene",
    };
    // Without a place there is nowhere to put a clip, so the menu starts directly with the rows
    // that do not need one.
    const auto bare = lane_menu_items(std::nullopt);
    EXPECT_EQ(describe(bare), tail);
    // The three rows dispatch the same action and differ by the index they carry, which follows
    // their order in the submenu. Reordering the rows means reordering what the indexes refer to.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(bare[0].children[i].action->as<actions::AddTrackFrom>()->index, i);

    // A known place adds a row and a separator in front and leaves the remaining rows as they
    // were.
    Lines with = {"action · new clip here · velmora::NewClipOnLane", "separator"};
    with.insert(with.end(), tail.begin(), tail.end());
    const auto placed = lane_menu_items(std::pair{kKick, Samples{4800}});
    EXPECT_EQ(describe(placed), with);
    // The position reaches the action unchanged. At 4800 samples it is a twentieth of a bar, so
    // rounding to a beat or a bar would show here.
    const auto* add = placed[0].action->as<actions::NewClipOnLane>();
    EXPECT_EQ(add->track, kKick);
    EXPECT_EQ(add->at, Samples{4800});
}

TEST(SlotMenuTest, FilledEmptyAndBusSlots) {
    // There is one scene but a clip in slot 3, so slots can reach further than the scenes do. The
    // menu must cope with a slot that has no scene to name.
    const Session session = studio()
                                .scene("Intro", 0)
                                .slot(kKick, 0, plain(30, "loop", 0, 4 * kBar))
                                .slot(kKick, 3, plain(31, "late", 0, kBar))
                                .build();
    const auto filled = slot_menu_items(session, kKick, 0);
    EXPECT_EQ(describe(filled), (Lines{
                                    "note · loop · Intro",
                                    "separator",
                                    "action · launch · velmora::LaunchSlot",
                                    "action · move to arrangement at playhead · velmora::SlotToArrangement",
                                    "action · play from slots · velmora::ToggleTrackSource",
                                    "separator",
                                    "action · length: 4 bars → 8 bars · velmora::CycleClipLength",
                                    "action · clear slot · velmora::ClearSlot · destructive",
                                }));
    EXPECT_EQ(filled[2].action->as<actions::LaunchSlot>()->scene, 0U);
    // The length row names the clip by its id and uses the same action as the menu of an
    // arrangement clip, so the id alone has to lead to the clip in the slot.
    EXPECT_EQ(filled[6].action->as<actions::CycleClipLength>()->clip, 30U);

    // The slot counts as playing when the track's source is the launcher and playing_slot names
    // this slot; the test sets both.
    const Session playing = studio()
                                .scene("Intro", 0)
                                .slot(kKick, 0, plain(30, "loop", 0, 4 * kBar))
                                .edit(kKick,
                                      [](Track& t) {
                                          t.source = track::PlaybackSource::Session;
                                          t.playing_slot = 0;
                                      })
                                .build();
    const auto lines = describe(slot_menu_items(playing, kKick, 0));
    // The launch row turns into a stop row. Stopping sends the same action as the row that goes
    // back to the arrangement, so the two differ in their label only.
    EXPECT_EQ(lines[2], "action · stop · velmora::ToggleTrackSource");
    EXPECT_EQ(lines[4], "action · play from arrangement · velmora::ToggleTrackSource");

    // Past the last scene the scene name is empty.
    EXPECT_EQ(describe(slot_menu_items(session, kKick, 3))[0], "note · late · ");
    // Slot 5 lies beyond the last filled slot, yet it is treated as an empty slot and offers a new
    // clip. The scene name in its heading is empty for the same reason as above.
    EXPECT_EQ(describe(slot_menu_items(session, kKick, 5)),
              (Lines{"note ·  · empty", "separator", "action · new clip · velmora::NewClipInSlot"}));
    // Tracks that cannot hold clips get one explaining note and no actions, whereas an unknown
    // track gives no rows at all.
    EXPECT_EQ(describe(slot_menu_items(session, kMaster, 0)), (Lines{"note · master tracks hold no clips"}));
    EXPECT_EQ(describe(slot_menu_items(session, kVerb, 0)), (Lines{"note · aux tracks hold no clips"}));
    EXPECT_TRUE(slot_menu_items(session, 99, 0).empty());
}

TEST(RangeMenuTest, CountsOfSlicesAndLoopingClips) {
    const Lines common = {
        "separator",
        "action · export this range · velmora::ExportTimeSelection",
        "separator",
        "action · deselect the range · velmora::ClearTimeRange",
    };
    // Puts the two counted rows in front of the fixed ones and any note after them, so a case
    // spells out just what differs.
    const auto with_head = [&](const std::string& split, const std::string& del, Lines extra) {
        Lines out = {"action · " + split + " · velmora::SplitRange",
                     "action · " + del + " · velmora::DeleteSelectedClips"};
        out.insert(out.end(), common.begin(), common.end());
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    // The range runs from 96000 to 288000 samples on both tracks.
    const RangeSelection range{{kKick, kKeys}, Samples{kBar}, Samples{3 * kBar}};

    const Session empty = studio().build();
    EXPECT_EQ(describe(range_menu_items(empty, range)),
              with_head("split 0 clips at the edges", "delete 0 slices", {}));

    // Both clips run from 0 to 192000 and so cross the range's start at 96000. Because they loop
    // they cannot be cut there: they count neither as clips to split nor as slices, and the note
    // tells the user why the numbers are 0.
    const Session looping = studio()
                                .clip(kKeys, events(40, "a", 0, 2 * kBar, true))
                                .edit(kKick, [](Track& t) { t.input_domain = devices::Domain::Events; })
                                .clip(kKick, events(41, "b", 0, 2 * kBar, true))
                                .build();
    EXPECT_EQ(describe(range_menu_items(looping, range)),
              with_head("split 0 clips at the edges", "delete 0 slices",
                        {"separator", "note · 2 looping clips can't be cut"}));

    // The first clip crosses the range's start and is split once, leaving one slice inside. The
    // second runs from 96010 to 192010, wholly inside, so nothing has to cut it: although it
    // loops, it counts as a slice and no note appears.
    const Session mixed = studio()
                              .clip(kKick, plain(42, "edge", 0, 2 * kBar))
                              .clip(kKeys, events(43, "inside", kBar + 10, kBar, true))
                              .build();
    EXPECT_EQ(describe(range_menu_items(mixed, range)),
              with_head("split 1 clip at the edges", "delete 2 slices", {}));

    // With a single clip the note changes to the singular form.
    const Session one_loop = studio().clip(kKeys, events(44, "a", 0, 2 * kBar, true)).build();
    EXPECT_EQ(describe(range_menu_items(one_loop, range)).back(), "note · 1 looping clip can't be cut");
}

TEST(SceneMenuTest, BarNumbersFromTheSceneStart) {
    // The bar number is the count of whole bars before the scene, plus one. Scene B at 48000 is
    // half a bar in and still belongs to bar 1, while C at 96000 begins bar 2.
    const Session session = studio().scene("A", 0).scene("B", 48000).scene("C", 96000).build();
    const std::vector<std::string> bars = {"bar 1", "bar 1", "bar 2"};
    for (std::size_t index = 0; index < bars.size(); ++index)
        EXPECT_EQ(scene_menu_items(session, index)[0].label.str(), bars[index]) << index;
    // The valid indexes are 0 to 2; one past the last scene gives an empty menu.
    EXPECT_TRUE(scene_menu_items(session, 3).empty());
}

TEST(SceneMenuTest, RowsOfASceneFollowingTheProjectKey) {
    const Session session = studio().scene("Verse", 0).build();
    const auto rows = scene_menu_items(session, 0);
    // The expected key is asked of the session, so the test does not depend on which key a new
    // project has.
    const std::string key = session.key_at(Samples{0}).display_text();
    Lines want = {
        "note · bar 1",
        "separator",
        "action · launch Verse · velmora::LaunchScene",
        "action · rename · velmora::BeginRenameScene",
        "action · move scene to playhead · velmora::MoveSceneToPlayhead",
        "action · add scene · velmora::AddScene",
        "separator",
        "note · key · " + key + " (the project's)",
        "submenu · set key",
    };
    // The submenu lists the major keys first and then the minor ones, each group under its own
    // note. The rows are built from Key::offered, so the menu must keep that order as well as the
    // set of keys.
    for (const Mode mode : {Mode(Mode::Major), Mode(Mode::Minor)}) {
        want.emplace_back(mode == Mode::Major ? "  note · major" : "  note · minor");
        for (const Key& k : Key::offered(mode))
            want.push_back("  action · " + k.tonic.display_text() + " · velmora::SetSceneKey");
    }
    want.emplace_back("separator");
    want.emplace_back("action · remove Verse · velmora::RemoveScene · destructive");
    EXPECT_EQ(describe(rows), want);
    // rows keeps the submenu's entries as children, while describe writes them out as indented
    // lines. Index 8 is therefore the submenu itself.
    const auto& keys = rows[8].children;
    EXPECT_EQ(keys[1].action->as<actions::SetSceneKey>()->key, std::optional(Key::offered(Mode::Major)[0]));
    // Child 0 is the note for major and the major keys start at 1. The first minor key is at 17,
    // so 15 major keys and the note for minor come before it.
    EXPECT_EQ(keys[17].action->as<actions::SetSceneKey>()->key, std::optional(Key::offered(Mode::Minor)[0]));
}

TEST(SceneMenuTest, OwnKeyScoreAndARowHoldingClips) {
    const Key own{Mode::Minor, Tonic{}};
    const Session session = studio()
                                .scene("Drop", 0)
                                .with([&](Session& s) { s.scenes[0].key = own; })
                                .clip(kKeys, events(50, "riff", 0, kBar, false))
                                .slot(kKick, 0, plain(51, "hit", 0, kBar))
                                .build();
    const auto rows = scene_menu_items(session, 0);
    const auto lines = describe(rows);
    // A key of the scene's own is shown without the remark that it is the project's.
    EXPECT_EQ(lines[7], "note · key · " + own.display_text());
    EXPECT_EQ(lines[9], "  action · follow the project · velmora::SetSceneKey");
    EXPECT_EQ(lines[10], "  separator");
    // An empty key in the action means that the scene is to follow the project again; it does not
    // stand for some default key.
    EXPECT_EQ(rows[8].children[0].action->as<actions::SetSceneKey>()->key, std::nullopt);
    // With an event clip on the timeline and a clip in the scene's slot, the menu gains the score
    // row, and a note takes the place of the remove row. The scene cannot be removed from here
    // until its row is empty.
    const Lines tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (Lines{"separator", "action · export scene as score… · velmora::ExportSceneScore",
                           "separator", "note · row holds clips — empty it first"}));
}

}  // namespace
}  // namespace velmora::context_menu
