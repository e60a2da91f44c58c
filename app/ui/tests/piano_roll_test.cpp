// The piano roll: time and key mapping, the per-clip window and vertical scroll, and what the
// panel draws, through the workspace harness.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/piano_roll/wiring.hpp"
#include "app/ui/testing/keys_lane.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/core/frame.hpp"
#include "model/editing/editor.hpp"
#include "model/live/event_input.hpp"
#include "model/live/live_input.hpp"
#include "model/session/record_plan.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using namespace piano_roll;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::test::note;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// One bar of 4/4 at 120 BPM and 48 kHz, in samples and in ticks at 960 per quarter.
constexpr std::uint64_t kBar = 96000;
// Four quarters of 960 ticks. With kBar it fixes the scale for the whole file: 96000 / 3840 = 25
// samples to a tick, so whole ticks convert to whole samples.
constexpr std::uint64_t kBarTicks = 3840;

// The defaults give the clock on which kBar and kBarTicks agree. Tests pass other values to reach
// rounding and zero rates.
ClockBasis basis(double tempo = 120.0, std::uint32_t rate = 48000) {
    ClockBasis b;
    b.tempo.value = tempo;
    b.sample_rate = rate;
    return b;
}

// ---------------------------------------------------------------- pure mapping

TEST(PianoRollMapping, ConvertsTicksAndSamplesRoundingHalfAwayFromZero) {
    struct Case {
        const char* name;
        std::uint64_t ticks;
        std::uint32_t ppq;
        ClockBasis basis;
        std::uint64_t samples;
    };
    // At 120 BPM a quarter lasts half a second, so at rate 1 and ppq 1 one tick is 0.5 samples and
    // must round up to 1. A ppq or rate of 0 has no meaningful quotient, and the conversion
    // answers 0 instead of dividing by it.
    const Case cases[] = {
        {"a quarter", 960, 960, basis(), 24000},
        {"half a sample rounds up", 1, 1, basis(120.0, 1), 1},
        {"ppq 0", 960, 0, basis(), 0},
        {"rate 0", 960, 960, basis(120.0, 0), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(samples_of(c.ticks, c.ppq, c.basis), c.samples) << c.name;

    struct Back {
        const char* name;
        std::int64_t samples;
        std::uint32_t ppq;
        ClockBasis basis;
        std::int64_t ticks;
    };
    // The samples are signed here because a point may lie left of the origin. At rate 4 a quarter
    // is 2 samples, so with ppq 1 a single sample is exactly half a tick: +1 gives 1 and -1 gives
    // -1, away from zero on both sides. At 25 samples a tick, 12 samples are 0.48 ticks and fall
    // to 0.
    const Back back[] = {
        {"a quarter", 24000, 960, basis(), 960},
        {"left of the origin keeps its sign", -24000, 960, basis(), -960},
        {"half a tick rounds up", 1, 1, basis(120.0, 4), 1},
        {"minus half a tick rounds down", -1, 1, basis(120.0, 4), -1},
        {"under half a tick", 12, 960, basis(), 0},
        {"rate 0", 24000, 960, basis(120.0, 0), 0},
        {"no samples", 0, 960, basis(), 0},
    };
    for (const Back& c : back) EXPECT_EQ(ticks_of(c.samples, c.ppq, c.basis), c.ticks) << c.name;
}

// The centre is the element at index size / 2 of the sorted keys, so an even count takes the upper
// of its two middle keys.
TEST(PianoRollMapping, CentresANewClipOnItsUpperMedianKey) {
    struct Case {
        std::vector<std::uint8_t> keys;
        std::uint8_t centre;
    };
    // An empty clip falls back to key 60. The last case is out of order on purpose: 72, 60, 40, 62
    // sort to 40, 60, 62, 72, and index 2 holds 62. Taking index 2 of the notes as given would
    // yield 40.
    const Case cases[] = {{{}, 60}, {{40, 60, 62}, 60}, {{60, 72}, 72}, {{72, 60, 40, 62}, 62}};
    for (const Case& c : cases) {
        std::vector<Note> notes;
        // The size is read before the push, so ids run 1, 2, 3 and stay unique within the clip.
        for (std::uint8_t k : c.keys) notes.push_back(note(notes.size() + 1, 0, 960, k));
        EXPECT_EQ(centre_key(notes), c.centre) << c.keys.size() << " notes";
    }
}

TEST(PianoRollMapping, FindsTheRowToCentreAndTheKeyUnderAPoint) {
    ScaleFilter c_major{true, Mode::Major, 0};
    // The ladder takes the clip's notes as well as the scale, so that folding to C major cannot
    // hide a note on a key outside it, here 61.
    const PitchLadder folded = c_major.ladder(std::vector<Note>{note(1, 0, 960, 61)});
    // The C♯ a note uses keeps its row between C and D.
    const RowLookup cs = folded.row_of(61);
    // The lines below index the rows on either side of cs.row, so a failed lookup has to end the
    // test here.
    ASSERT_TRUE(cs.found);
    // Rows run from high keys to low ones, so the row before is the higher neighbour.
    EXPECT_EQ(folded.rows[cs.row - 1], 62);
    EXPECT_EQ(folded.rows[cs.row + 1], 60);
    // A key without a row centres on the nearest, the upper one on a tie.
    const PitchLadder plain_c = ScaleFilter{true, Mode::Major, 0}.ladder({});
    // Without the note, 61 has no row, and 62 and 60 are both one key away. The tie goes to 62.
    EXPECT_EQ(plain_c.rows[*centre_row(plain_c, 61)], 62);
    EXPECT_EQ(plain_c.rows[*centre_row(plain_c, 60)], 60);
    // A ladder without rows has nothing to centre on, so the result is empty and not row 0.
    // Callers must check it before they dereference it.
    EXPECT_EQ(centre_row(PitchLadder{}, 60), std::nullopt);
    // Below the last row: the lowest key; above the grid: row 0.
    const PitchLadder all = ScaleFilter{}.ladder({});
    // The unfolded ladder has 128 rows, key 127 at the top and key 0 at the bottom. A point 40
    // past the last row is clamped to key 0, and one 30 above the first row to key 127.
    EXPECT_EQ(key_at(all, 128 * kRowHeight + 40), 0);
    EXPECT_EQ(key_at(all, -30), 127);
    // On a folded ladder the clamp ends at the last row it has, whatever key that row stands for.
    EXPECT_EQ(key_at(folded, 10000), folded.rows.back());
    // With rows 9 points high, 9 * 67 + 8.9 lies just inside the bottom edge of row 67, which is
    // key 127 - 67 = 60. Rounding to the nearest row would give 59.
    EXPECT_EQ(key_at(all, 9 * 67 + 8.9f), 60);
}

TEST(PianoRollMapping, NotesTakeTheColoursOfTheirState) {
    const Theme theme = Theme::dark();
    const gui::Rgba colour = note_colour(theme.track(2), theme);
    // Multiplies the alpha the colour already has, so a translucent theme colour becomes fainter
    // still and isn't reset to the factor.
    auto alpha = [](gui::Rgba c, float a) {
        c.a *= a;
        return c;
    };
    struct Case {
        const char* name;
        bool erasing, selected, in_window;
        NoteLook look;
    };
    // The order of precedence: erasing overrides both other flags, selection then decides between
    // ink and the note colour, and lying outside the window thins the fill to 0.18. The selected
    // note outside keeps its full ink border, so it can still be told from its unselected
    // neighbours.
    const Case cases[] = {
        {"being erased", true, true, true, {alpha(theme.canvas(), 0.35f), theme.ink_faint()}},
        {"selected, in the window", false, true, true, {theme.ink(), theme.ink()}},
        {"in the window", false, false, true, {colour, theme.rule()}},
        {"selected, outside", false, true, false, {alpha(theme.ink(), 0.18f), theme.ink()}},
        {"outside", false, false, false, {alpha(colour, 0.18f), theme.ink_faint()}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(note_look(c.erasing, c.selected, c.in_window, colour, theme), c.look) << c.name;
    // The note colour keeps the track's hue at the palette's lightness.
    const Oklch dark = theme::oklch(colour);
    // Lightness comes from the theme and hue from the track: 0.76 on the dark theme and 0.42 on
    // the light one, for the same track colour. The tolerances leave room for the trip through
    // RGB.
    EXPECT_NEAR(dark.l, 0.76, 0.01);
    EXPECT_NEAR(dark.h, theme::oklch(theme.track(2)).h, 1.0);
    EXPECT_NEAR(theme::oklch(note_colour(theme.track(2), Theme::light())).l, 0.42, 0.01);
}

// Stems share a group only if both tick and velocity match. A group of two takes the shifts -4 and
// 0, one of three -4, 0 and 4. A selected stem gets a further -3, half the difference between its
// 9-point width and the plain 3, which keeps the wider stem centred on its slot.
TEST(PianoRollMapping, FansStemsOfOneTickAndVelocityAroundTheSelectedOne) {
    struct Case {
        const char* name;
        std::vector<StemSpot> stems;
        std::vector<float> shifts;
    };
    // The shifts come back in the order of the input, not group by group. In the last case stems 1
    // and 3 share velocity 10 and get -4 and 0 - 3 = -3, while 2 and 4 share velocity 9 and get -4
    // and 0. Read by position that is -4, -4, -3, 0. The case out of time order checks likewise
    // that members of a group need not be adjacent.
    const Case cases[] = {
        {"two, the second selected", {{NoteId{1}, 0, 100, false}, {NoteId{2}, 0, 100, true}}, {-4, -3}},
        {"three, none selected",
         {{NoteId{1}, 0, 9, false}, {NoteId{2}, 0, 9, false}, {NoteId{3}, 0, 9, false}},
         {-4, 0, 4}},
        {"other velocities stay apart", {{NoteId{1}, 0, 9, false}, {NoteId{2}, 0, 10, true}}, {0, -3}},
        {"other ticks stay apart", {{NoteId{1}, 0, 9, false}, {NoteId{2}, 5, 9, false}}, {0, 0}},
        {"a group out of time order",
         {{NoteId{1}, 5, 9, false}, {NoteId{2}, 0, 9, false}, {NoteId{3}, 5, 9, false}},
         {-4, 0, 0}},
        {"velocities out of order, the later selected",
         {{NoteId{1}, 0, 10, false},
          {NoteId{2}, 0, 9, false},
          {NoteId{3}, 0, 10, true},
          {NoteId{4}, 0, 9, false}},
         {-4, -4, -3, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(stem_shifts(c.stems), c.shifts) << c.name;
}

TEST(PianoRollMapping, NoteListenersFitTheNotesClipAndKeyFromAnyPlace) {
    NoteHandlers handlers;
    // An empty handle will do, because this test compares only the addresses of listeners and
    // fires none of them.
    const gui::WeakEntity<PianoRollPanel> view;
    const Note a = note(1, 0, 10, 60), b = note(2, 10, 10, 62);
    // Copies keep every listener made alive, so a listener made afresh has an address of its own.
    std::vector<std::shared_ptr<gui::Listeners>> made;
    // Returns the raw address for comparison, after storing the shared pointer in made. Without
    // that copy a dropped set could be freed and its address handed out again, and two different
    // sets would compare equal.
    const auto bar = [&](ClipId clip, const Note& n, std::size_t place) {
        made.push_back(handlers.of(clip, n, view, place).bar);
        return made.back().get();
    };
    const gui::Listeners* first = bar(7, a, 0);
    // This also fills place 1 with note b, so the lookup of note a at place 1 below meets a place
    // last used by another note.
    EXPECT_NE(bar(7, b, 1), first);
    EXPECT_EQ(bar(7, a, 0), first) << "the same place";
    EXPECT_EQ(bar(7, a, 1), first) << "another place";
    // The same note id with a new key. Listeners fit a note only while its key is unchanged, so
    // this must not find the ones made for key 60.
    Note raised = a;
    raised.pitch.semitone = 64;
    const gui::Listeners* high = bar(7, raised, 1);
    EXPECT_NE(high, first) << "a new key";
    // Back at its first place with its first key: made again for that key, not the listeners
    // the place gave before the note moved.
    const gui::Listeners* again = bar(7, a, 0);
    EXPECT_NE(again, high);
    EXPECT_NE(again, first);
    EXPECT_EQ(bar(7, a, 0), again);
    // Id, key and place all match the call before, so only the clip id can tell the two apart.
    // Note ids are unique within a clip, not across clips.
    EXPECT_NE(bar(8, a, 0), again) << "another clip";
    const gui::Listeners* other_clip = bar(8, a, 0);
    // Trimming to 0 drops everything held, so the next request has to make new listeners. The old
    // ones live on in made, which is why the addresses are sure to differ.
    handlers.trim(0);
    EXPECT_NE(bar(8, a, 0), other_clip) << "forgotten";
}

// ---------------------------------------------------------------- the panel in a window

// Keys (3) holds event clips 20 and 21; the project is 8 bars long.
struct Roll {
    // Owns the whole workspace. The references returned by the helpers below point into it and
    // must not be kept across an edit that could replace what they refer to.
    WorkspaceHarness h;

    explicit Roll(std::vector<Clip> clips) : h(options(std::move(clips))) {}
    // Over a session built by the test.
    Roll(std::in_place_t, WorkspaceOptions o) : h(std::move(o)) {}

    static WorkspaceOptions options(std::vector<Clip> clips) { return testing::keys_lane(std::move(clips)); }

    // Selecting goes through the editor, as it does in the app, and the panel picks the clip up
    // from there. Track 3 is fixed, so the clip must be on the Keys lane.
    void select(ClipId clip) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(3, clip, cx); });
    }
    // Read afresh at each call, so a test sees the panel's state after its latest update.
    const PianoRollPanel& roll() { return h.w().piano_roll.read(h.app()); }
    template <class F>
    void edit(F f) {
        // The update alone changes only the panel's state. Settling afterwards brings the window
        // up to date, so bounds, styles and counts read next belong to the changed panel.
        h.w().piano_roll.update(h.app(), f);
        h.settle();
    }
    gui::testing::TestWindow& tw() { return h.tw(); }
    // Both lookups are dereferenced unchecked, so the session must have track 3 and the clip must
    // be on it.
    const Clip& clip(ClipId id) { return *h.session().track(3)->clip(id); }
    // The window the panel keeps for the clip. While a take is being recorded the panel may draw
    // another one, see shown_window in the recording test.
    editor::Viewport window_of(ClipId id) { return roll().view_window(clip(id), h.app()); }
    // Grows as the rows move up, so a larger value shows lower keys. The panel's own scroll_memory
    // stores the same distance with the opposite sign.
    float scroll_y() { return tw().window().scroll_offset(gui::ElementId("piano-roll-scroll")).y; }
    // How many elements of the last frame carry an id of that name.
    std::size_t count(std::string_view name) {
        // Compares the name alone, so all the numbered elements of a kind, such as note 1 and note
        // 2, are counted together. Elements without an id of their own are skipped.
        std::size_t n = 0;
        for (const auto& e : tw().window().frame().elements())
            if (e.own_id && e.id.last().name == name) ++n;
        return n;
    }
};

// Takes the clip by value and hands back the changed copy, so it can wrap event_clip inside an
// initialiser list. The clip must hold events, otherwise std::get throws.
Clip looping(Clip c) {
    std::get<EventClip>(c.content).sequence_mut().set_looping(true);
    return c;
}

TEST(PianoRollPanel, WithoutAnEventClipShowsOnlyItsHeader) {
    Roll r({});
    // No clip has been selected that could bring the roll up, so the test opens the bottom slot
    // itself.
    r.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.bottom_slot = BottomSlot::PianoRoll;
        cx.notify();
    });
    EXPECT_NE(r.tw().text("piano-roll-header").find("no event clip selected"), std::string::npos);
    // The body must be absent from the frame, not merely empty: bounds gives no value for an
    // element that wasn't drawn.
    EXPECT_FALSE(r.tw().bounds("piano-roll-body"));
    r.tw().click("piano-roll-header");
    EXPECT_EQ(r.tw().dispatched(), std::vector<std::string>{"velmora::TogglePianoRoll"});
}

TEST(PianoRollPanel, HeaderKeysDispatchTheirOwnActionOnce) {
    struct Case {
        const char* key;
        std::vector<std::string> actions;
    };
    // The press gives the roll the keyboard, so the roll answers the key's action itself: the
    // loop key's becomes the clip's SetClipLoop.
    const Case cases[] = {{"piano-roll-scale", {"velmora::ToggleScaleMode"}},
                          {"piano-roll-loop", {"velmora::ToggleClipLoop", "velmora::SetClipLoop"}},
                          // Not toggled back by the header's own click.
                          {"piano-roll-collapse", {"velmora::TogglePianoRoll"}}};
    for (const Case& c : cases) {
        // A new window for each key, so that a roll collapsed or a scale turned on by one case
        // doesn't carry over into the next.
        Roll r({event_clip(20, 0, kBar)});
        r.select(20);
        // Selecting the clip may dispatch actions of its own. The comparison below takes only
        // those recorded after this point, and takes them as a whole list, so an action sent twice
        // fails as well as a wrong one.
        const std::size_t before = r.tw().dispatched().size();
        r.tw().click(c.key);
        const std::vector<std::string> after(
            r.tw().dispatched().begin() + static_cast<std::ptrdiff_t>(before), r.tw().dispatched().end());
        EXPECT_EQ(after, c.actions) << c.key;
        // Ties the action to its effect: the scale is on after its own key was clicked, and still
        // off after the other two.
        EXPECT_EQ(r.roll().scale.on, std::string_view(c.key) == "piano-roll-scale") << c.key;
    }
}

TEST(PianoRollPanel, ScaleChipsSetTheRootAndTheKind) {
    Roll r({event_clip(20, 0, kBar)});
    // Turns the scale on directly, without a click on the header, so the clicks below are the only
    // ones in the test and change only root and kind.
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        p.scale.on = true;
        cx.notify();
    });
    r.select(20);
    r.tw().click(gui::ElementId("scale-root", 9));
    r.tw().click(gui::ElementId("scale-kind", 1));
    // Root and kind are set independently: the second click must leave the root at 9, and neither
    // may switch the scale off.
    EXPECT_EQ(r.roll().scale, (ScaleFilter{true, Mode::Minor, 9}));
    // The chosen root is lit and root 0, the default, has gone back to the plain colour, so one
    // root shows as chosen at a time.
    EXPECT_EQ(r.tw().style(gui::ElementId("scale-root", 9))->background, Theme::dark().chip());
    EXPECT_EQ(r.tw().style(gui::ElementId("scale-root", 0))->background, Theme::dark().raised());
}

TEST(PianoRollPanel, SummarisesNotesTrimmedAndLoops) {
    std::vector<Note> notes;
    // Eight notes 480 ticks apart fill the bar exactly: the last starts at 3360 and the window
    // ends at 3840.
    for (std::uint64_t i = 0; i < 8; ++i) notes.push_back(note(i + 1, i * 480, 240, 60));
    // Starts on the window's end, which is exclusive, so it counts as trimmed. The next one starts
    // a quarter later, at 4800.
    notes.push_back(note(9, kBarTicks, 240, 60));
    notes.push_back(note(10, kBarTicks + 960, 240, 60));
    // The clip lasts three bars and its window one, which gives ×3. The header counts all 10
    // notes, with the 2 trimmed ones among them.
    Roll r({looping(event_clip(20, 0, 3 * kBar, notes, kBarTicks))});
    r.select(20);
    EXPECT_NE(r.tw().text("piano-roll-header").find("10 notes · 2 trimmed · loops ×3"), std::string::npos)
        << r.tw().text("piano-roll-header");
    // The loop key is lit while the clip loops.
    EXPECT_EQ(r.tw().style("piano-roll-loop")->background, Theme::dark().chip());
}

TEST(PianoRollPanel, CentresEachNewClipOnItsMedianKey) {
    struct Case {
        std::vector<std::uint8_t> keys;
        std::uint8_t centre;
    };
    const Case cases[] = {{{}, 60}, {{40, 60, 62}, 60}, {{60, 72}, 72}, {{60, 64, 67}, 64}};
    for (const Case& c : cases) {
        std::vector<Note> notes;
        for (std::uint8_t k : c.keys) notes.push_back(note(notes.size() + 1, 0, 960, k));
        Roll r({event_clip(20, 0, kBar, notes)});
        r.select(20);
        const auto area = r.tw().bounds("piano-roll-scroll");
        const auto grid = r.tw().bounds("piano-roll-grid");
        ASSERT_TRUE(area && grid);
        // Key 127 is the top row, so the middle of a key's row lies 127 - key + 0.5 rows down the
        // grid: 67.5 rows for key 60. The grid's own top already includes the scroll, so the
        // result is a position in the window.
        const float row_middle = grid->top() + (127.0f - c.centre + 0.5f) * kRowHeight;
        EXPECT_NEAR(row_middle, area->top() + area->size.height / 2, 0.5f) << int(c.centre);
        // A centring request has to be cleared once carried out. Left standing, it would move the
        // rows again on a later render and undo the user's scrolling.
        EXPECT_FALSE(r.roll().pending_centre);
    }
}

TEST(PianoRollPanel, RestoresAClipsScrollInsteadOfCentringItAgain) {
    Roll r(
        {event_clip(20, 0, kBar, {note(1, 0, 960, 60)}), event_clip(21, kBar, kBar, {note(1, 0, 960, 30)})});
    r.select(20);
    // Scroll offsets are stored by the full element path, so the panel's recorded id is used here
    // and not the bare name.
    const gui::GlobalElementId area = **r.roll().scroll;
    // Puts clip 20 at an offset that centring on key 60 wouldn't give, so a return to 100 below
    // can only come from memory.
    r.tw().window().set_scroll_offset(area, {0, 100});
    r.h.settle();
    r.select(21);
    // Key 30 is row 97 of the unfolded ladder, so centring it needs a long scroll. This proves
    // that the offset left by clip 20 wasn't simply kept for clip 21.
    EXPECT_GT(r.scroll_y(), 500.0f);  // centred on key 30, far below
    r.select(20);
    EXPECT_FLOAT_EQ(r.scroll_y(), 100.0f);
    // Remembered per clip, with the sign turned: 100 points scrolled down is kept as -100.
    EXPECT_FLOAT_EQ(r.roll().scroll_memory.at(20), -100.0f);
}

TEST(PianoRollPanel, WheelPansByDxAndZoomsByDyWithTheCommandKey) {
    Roll r({event_clip(20, 0, 4 * kBar)});
    r.select(20);
    const auto grid = r.tw().bounds("piano-roll-grid");
    const auto area = r.tw().bounds("piano-roll-scroll");
    ASSERT_TRUE(grid && area);
    const gui::Point over{grid->left() + 100, area->top() + 20};
    // Zoom in first so that there is room to pan.
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.zoom(4.0f, 0.5f, cx); });
    // Window, width and row offset are all taken after the zoom, since the expected travel depends
    // on the span then on show.
    const editor::Viewport before = r.window_of(20);
    const float width = r.roll().grid_frame->width;
    const float rows_before = r.scroll_y();
    // Both axes in one event: dx must reach the time window and dy the key rows.
    r.tw().scroll(over, {gui::ScrollDelta::Unit::Points, {40, 30}});
    r.h.settle();
    const editor::Viewport panned = r.window_of(20);
    // The key rows scroll by dy as well.
    EXPECT_FLOAT_EQ(r.scroll_y(), rows_before + 30);
    EXPECT_EQ(panned.span, before.span);
    // Points become time in proportion to the layer: 40 points are 40 / width of the span. At a
    // width of 1000 that is 4 % of it.
    const auto travel = std::llround(40.0 / width * static_cast<double>(before.span));
    // The window start can't go below 0. If it began closer than this to the origin, the pan would
    // stop short and the next check would fail for the wrong reason.
    ASSERT_GT(before.start.value, static_cast<std::uint64_t>(travel));
    // A positive dx drags the content to the right, so the window moves to an earlier time and
    // before minus after is positive.
    EXPECT_EQ(static_cast<std::int64_t>(before.start.value) - static_cast<std::int64_t>(panned.start.value),
              travel);
    gui::Modifiers cmd;
    cmd.platform = true;
    // With the command key held only dy counts. A sideways wheel must neither pan nor zoom.
    r.tw().scroll(over, {gui::ScrollDelta::Unit::Points, {50, 0}}, cmd);
    r.h.settle();
    EXPECT_EQ(r.window_of(20), panned);
    r.tw().scroll(over, {gui::ScrollDelta::Unit::Lines, {0, 3}}, cmd);  // 60 points: × 4/3
    r.h.settle();
    // A zoom of 4/3 divides the span, leaving 0.75 of it. The tolerance of a thousandth allows for
    // rounding to whole samples.
    EXPECT_NEAR(static_cast<double>(r.window_of(20).span), static_cast<double>(panned.span) * 0.75,
                static_cast<double>(panned.span) * 0.001);
}

TEST(PianoRollPanel, ScrollingTheKeyRowsMovesThemWithoutRenderingThePanelAgain) {
    Roll r({event_clip(20, 0, 4 * kBar)});
    r.select(20);
    const auto grid = r.tw().bounds("piano-roll-grid");
    const auto area = r.tw().bounds("piano-roll-scroll");
    ASSERT_TRUE(grid && area);
    const gui::Point over{grid->left() + 100, area->top() + 20};
    const float rows = r.scroll_y();
    const float keys = r.tw().bounds("piano-roll-keys")->top();
    // Taken after the clip has been shown and settled, so only the scroll below could raise it.
    const int rendered = r.tw().render_count(r.h.w().piano_roll.entity_id());
    r.tw().scroll(over, {gui::ScrollDelta::Unit::Points, {0, 30}});
    r.h.settle();
    EXPECT_FLOAT_EQ(r.scroll_y(), rows + 30);
    // Keys and grid have to move by the same 30 points, or the key labels would no longer stand
    // beside their rows.
    EXPECT_FLOAT_EQ(r.tw().bounds("piano-roll-keys")->top(), keys - 30);
    EXPECT_FLOAT_EQ(r.tw().bounds("piano-roll-grid")->top(), grid->top() - 30);
    EXPECT_EQ(r.tw().render_count(r.h.w().piano_roll.entity_id()), rendered);
}

TEST(PianoRollPanel, PinchZoomsAboutThePointer) {
    Roll r({event_clip(20, 0, 4 * kBar)});
    r.select(20);
    const editor::Viewport before = r.window_of(20);
    const auto area = r.tw().bounds("piano-roll-scroll");
    // The time layer's frame as laid out by the last render. Its left edge is where the window's
    // start is drawn, which makes it the exact fixed point for the pinch.
    const FrameCell grid = r.roll().grid_frame;
    // At the time layer's left edge the window's start keeps its place.
    r.tw().pinch({grid->left, area->top() + 20}, 1.0f);
    EXPECT_EQ(r.window_of(20).start, before.start);
    // A pinch of 1.0 zooms in by 1 + 1 = 2, so half the time is shown.
    EXPECT_EQ(r.window_of(20).span, before.span / 2);
}

TEST(PianoRollPanel, ZoomStopsAtAQuarterSecondAndAtTheProjectOrClipEnd) {
    Roll r({event_clip(20, 2 * kBar, kBar), event_clip(21, 0, 12 * kBar)});
    r.select(20);
    // Sixty steps of 1.25 multiply to about 650,000, far past any limit, so the result is the stop
    // itself and not a value on the way to it.
    for (int i = 0; i < 60; ++i)
        r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.zoom(1.25f, 0.5f, cx); });
    // A quarter of a second at 48 kHz is 12000 samples.
    EXPECT_EQ(r.window_of(20).span, 12000u);
    for (int i = 0; i < 60; ++i)
        r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.zoom(0.8f, 0.5f, cx); });
    // Clip 20 ends at bar 3, so the 8 bars of the project set the limit. Clip 21 runs for 12 bars,
    // and there the clip's end takes over.
    EXPECT_EQ(r.window_of(20).span, 8 * kBar);  // the project
    r.select(21);
    for (int i = 0; i < 60; ++i)
        r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.zoom(0.8f, 0.5f, cx); });
    EXPECT_EQ(r.window_of(21).span, r.roll().window_end(r.clip(21), r.h.app()));
    EXPECT_GE(r.window_of(21).span, 12 * kBar);  // the clip reaches past the project
}

TEST(PianoRollPanel, KeepsAUserWindowForItsClipOnly) {
    Roll r({event_clip(20, 0, 2 * kBar), event_clip(21, 2 * kBar, 2 * kBar)});
    r.select(21);
    // Read before anything is zoomed, to show later that zooming clip 20 left clip 21 at its
    // default.
    const editor::Viewport default_b = r.window_of(21);
    r.select(20);
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.zoom(2.0f, 0.5f, cx); });
    const editor::Viewport zoomed_a = r.window_of(20);
    r.select(21);
    EXPECT_EQ(r.window_of(21), default_b);
    r.select(20);
    EXPECT_EQ(r.window_of(20), zoomed_a);
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.zoom_to_fit(cx); });
    // Fitting drops the stored window and doesn't write one of the full width, so the clip is back
    // on its default.
    EXPECT_FALSE(r.roll().window);
}

TEST(PianoRollPanel, VelocityStripIsTallWithItsStemsMarksAndIconFrom166Points) {
    struct Case {
        float height;
        float strip;
        std::size_t stems;
        std::string marks;
        std::size_t icons;
    };
    // The two heights on either side of the switch. At 165 the strip is 18 high, with no stems,
    // marks or icon. One point more makes it 72 high and brings all of them at once.
    for (const Case& c : {Case{165, 18, 0, "", 0}, Case{166, 72, 2, "127\n64\n1", 1}}) {
        Roll r({event_clip(20, 0, kBar, {note(1, 0, 960, 60), note(2, 960, 960, 64)})});
        r.select(20);
        // The height is set on the panel directly, because dragging the handle would make the
        // result depend on pointer positions.
        r.edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.height = c.height;
            cx.notify();
        });
        const auto strip = r.tw().bounds("piano-roll-velocity");
        ASSERT_TRUE(strip);
        EXPECT_FLOAT_EQ(strip->size.height, c.strip - 1) << c.height;  // under its 1-point top rule
        EXPECT_EQ(r.count("velocity"), c.stems) << c.height;
        EXPECT_EQ(r.tw().text("piano-roll-velocity-marks"), c.marks) << c.height;
        std::size_t icons = 0;
        // The icon isn't part of the element's text, so it's looked for among the drawing
        // operations.
        for (const gui::DisplayOp& op : r.tw().ops("piano-roll-velocity-marks")) {
            const auto* icon = std::get_if<gui::IconOp>(&op);
            if (icon != nullptr && icon->asset == "icons/velocity.svg") ++icons;
        }
        EXPECT_EQ(icons, c.icons) << c.height;
    }
}

TEST(PianoRollPanel, FoldedKeyStripLabelsOnlyTheRootRows) {
    Roll r({event_clip(20, 0, kBar)});
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        // The root is D, so a label on each C row, as an unfolded strip might have, would fail
        // here.
        p.scale = ScaleFilter{true, Mode::Minor, 2};
        cx.notify();
    });
    r.select(20);
    std::string labels;
    // Key 2 is D-1 and key 122 is D9, which makes eleven roots within 0 to 127. They're listed
    // from the top down, in the order of the rows.
    for (int octave = 9; octave >= -1; --octave) {
        if (!labels.empty()) labels += "\n";
        labels += "D" + std::to_string(octave);
    }
    EXPECT_EQ(r.tw().text("piano-roll-keys"), labels);
    // The scale row shows D lit and minor lit.
    EXPECT_EQ(r.tw().style(gui::ElementId("scale-root", 2))->background, Theme::dark().chip());
    EXPECT_EQ(r.tw().style(gui::ElementId("scale-kind", 1))->background, Theme::dark().chip());
}

// Zoomed in to beats, in four meters, the ruler labels every beat, and each label stands (its
// text 3 points right of its tick) where the beat it names lies in the window: in 7/8 the labels
// 3|2 to 3|6 lie one eighth apart, not at even quarters of the bar.
TEST(PianoRollPanel, RulerLabelsStandOnTheBeatsTheyName) {
    struct Case {
        Meter meter;
        std::uint64_t first_beat;  // the window's start, in beats of the meter from 0
        std::vector<std::string> labels;
    };
    // The labels follow from the first beat: 16 in 6/8 is two whole bars of 6 plus 4, so it's
    // named 3|5, and 36 in 7/8 is five bars of 7 plus 1, which is 6|2. Each case but the 7/8 one
    // from beat 14 also crosses a bar line.
    const Case cases[] = {
        {{4, 4}, 8, {"3|1", "3|2", "3|3", "3|4", "4|1", "4|2"}},
        {{3, 4}, 0, {"1|1", "1|2", "1|3", "2|1", "2|2", "2|3"}},
        {{6, 8}, 16, {"3|5", "3|6", "4|1", "4|2", "4|3", "4|4"}},
        {{7, 8}, 14, {"3|1", "3|2", "3|3", "3|4", "3|5", "3|6"}},
        {{7, 8}, 36, {"6|2", "6|3", "6|4", "6|5", "6|6", "6|7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meter.text() + " from beat " + std::to_string(c.first_beat));
        Roll r({event_clip(20, 0, 16 * kBar)});
        r.h.edit_session([&](Session& s, gui::Context<Session>& scx) {
            // The meter has to be in the session before the clip is selected and the ruler read,
            // since the labels are counted in it.
            s.meter = c.meter;
            scx.notify();
        });
        r.select(20);
        // The tempo counts quarters, so a beat of the meter is 96000 / unit samples: 24000 in 4/4
        // and 12000 in 6/8 or 7/8.
        const std::uint64_t beat = 24000 * 4 / c.meter.unit;  // samples at 120 BPM and 48 kHz
        // 6.4 beats across: labels at the first six, the seventh falls in the last 7 %.
        const std::uint64_t span = beat * 64 / 10;
        const Clip& clip = r.clip(20);
        r.edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.set_window(clip, editor::Viewport::over(Samples{c.first_beat * beat}, span, 48000), cx);
        });
        // Checks that the panel took the window as given. Had it been clamped or moved, the
        // positions expected below would be wrong.
        ASSERT_EQ(r.window_of(20), editor::Viewport::over(Samples{c.first_beat * beat}, span, 48000));
        const piano_roll::Frame3 frame = *r.roll().ruler_frame;
        // Each beat needs room for its label. Below this width the ruler might leave some out, and
        // the list of six would no longer be the right expectation.
        ASSERT_GE(frame.width / 6.4f, 44.0f);
        std::vector<std::string> texts;
        std::vector<float> xs;
        for (const gui::DisplayOp& op : r.tw().ops("piano-roll-ruler")) {
            if (const auto* t = std::get_if<gui::TextLine>(&op)) {
                // Texts and positions are collected in step, so index i means the same label in
                // both lists.
                texts.push_back(t->line->text);
                xs.push_back(t->origin.x);
            }
        }
        EXPECT_EQ(texts, c.labels);
        // A wrong number of labels is reported above without ending the test, so the loop stops at
        // the shorter list.
        for (std::size_t i = 0; i < std::min(xs.size(), c.labels.size()); ++i) {
            // The window starts on a beat and is 6.4 beats long, so label i stands i / 6.4 of the
            // way across: the third, i = 2, at 31.25 %.
            const float at = frame.left + frame.width * static_cast<float>(i) / 6.4f;
            EXPECT_NEAR(xs[i] - 3.0f, at, 0.5f) << texts[i];
        }
    }
}

TEST(PianoRollPanel, BuildsOnlyWhatLiesInsideTheWindowOfALargeClip) {
    // 10,000 notes over 64 bars and five octaves.
    std::vector<Note> notes;
    // 245760 / 10000 is cut to 24 ticks, so the notes follow each other without gaps and end at
    // tick 240000, a little before the clip does.
    const std::uint64_t step = 64 * kBarTicks / 10000;
    // 7 and 60 have no common factor, so the keys run through all 60 values from 36 to 95 before
    // they repeat.
    for (std::uint64_t i = 0; i < 10000; ++i)
        notes.push_back(note(i + 1, i * step, step, static_cast<std::uint8_t>(36 + (i * 7) % 60)));
    Roll r({event_clip(20, 0, 64 * kBar, notes, 64 * kBarTicks)});
    r.select(20);
    const Clip& c = r.clip(20);
    r.edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        // Bars 8 to 12 are ticks 30720 to 46080, both multiples of 24, so one note ends exactly on
        // the window's start and another starts exactly on its end.
        p.set_window(c, editor::Viewport::over(Samples{8 * kBar}, 4 * kBar, 48000), cx);
    });
    const editor::Viewport vp = r.window_of(20);
    ASSERT_EQ(vp.span, 4 * kBar);
    const ClockBasis b = basis();
    std::size_t inside = 0;
    for (const Note& n : notes) {
        const std::uint64_t s = samples_of(n.start.value, 960, b);
        const std::uint64_t e = s + samples_of(n.length.value, 960, b);
        // The overlap is half open: a note that only touches either edge isn't counted. That
        // leaves 15360 / 24 = 640 notes, and the panel must build exactly as many bars and stems.
        if (s < vp.start.value + vp.span && e > vp.start.value) ++inside;
    }
    // Guards the equalities below against passing on an empty or nearly empty window.
    EXPECT_GT(inside, 500u);
    EXPECT_EQ(r.count("note"), inside);
    EXPECT_EQ(r.count("velocity"), inside);
    // The ruler's ticks and the grid's lines: one per line time inside the window, none for the
    // rest of the clip.
    const auto lines_inside = [&](std::uint64_t every) {
        const std::uint64_t end = vp.start.value + vp.span;
        // Counts the multiples of every from start to end, both included: the floor of end /
        // every, less the ceiling of start / every, plus 1. With the window from 768000 to 1152000
        // and a line each 96000 samples that is 12 - 8 + 1 = 5.
        return end / every - (vp.start.value + every - 1) / every + 1;
    };
    // Vertical lines are recognised by a width of exactly 1. A height of 0 accepts any height, for
    // the ruler's ticks. The grid passes its full height, so shorter quads one point wide aren't
    // mistaken for lines.
    const auto thin_quads = [&](const char* id, float height) {
        std::size_t n = 0;
        for (const gui::DisplayOp& op : r.tw().ops(id)) {
            const auto* q = std::get_if<gui::Quad>(&op);
            if (q != nullptr && q->bounds.size.width == 1.0f &&
                (height == 0 || q->bounds.size.height == height))
                ++n;
        }
        return n;
    };
    // The step is asked of the viewport with the panel's own width, so the expected count follows
    // the same choice of spacing as the drawing.
    const editor::GridLines ruler = vp.ruler(r.h.editor().clock.rungs(b), r.roll().ruler_frame->width);
    EXPECT_EQ(thin_quads("piano-roll-ruler", 0), lines_inside(ruler.step));
    const auto grid = vp.grid(b, r.roll().grid_frame->width);
    ASSERT_TRUE(grid);
    const auto grid_bounds = r.tw().bounds("piano-roll-grid");
    ASSERT_TRUE(grid_bounds);
    EXPECT_EQ(thin_quads("piano-roll-grid", grid_bounds->size.height), lines_inside(grid->step));
    // An absolute bound, because the equality above would also hold if the chosen step were far
    // too fine.
    EXPECT_LT(lines_inside(grid->step), 200u);
}

TEST(PianoRollPanel, PannedAndZoomedNotesAndStemsPointAsInAFreshWindow) {
    // Dense notes, a few selected (their stems drawn last); panned right, left and zoomed, the
    // regions each frame takes over from the last are those a window drawing the view anew
    // records: ids, bounds, clips, cursors, nesting and listeners.
    std::vector<Note> notes;
    // Each note is 192 ticks long and the next starts after 96, so neighbours overlap in time and
    // several bars cross each edge of the window.
    for (std::uint64_t i = 0; i < 600; ++i)
        notes.push_back(note(i + 1, i * 96, 192, static_cast<std::uint8_t>(48 + (i * 5) % 24)));
    // Both the window that is moved and the ones it's compared with are built here, so they differ
    // only in how they reached their view.
    const auto roll = [&] {
        auto r =
            std::make_unique<Roll>(std::vector<Clip>{event_clip(20, 0, 16 * kBar, notes, 16 * kBarTicks)});
        r->select(20);
        const Clip& c = r->clip(20);
        r->edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.set_window(c, editor::Viewport::over(Samples{4 * kBar}, 2 * kBar, 48000), cx);
            const NoteId ids[] = {NoteId{90}, NoteId{95}, NoteId{140}};
            p.update_selection(20, ids, cx);
        });
        return r;
    };
    // What pointing depends on, in a form that can be compared across two windows. The parent is
    // kept as an id, since its index may differ, and listeners only as present or not, since each
    // window makes its own.
    struct Region {
        gui::GlobalElementId id;
        gui::Bounds bounds, mask;
        std::optional<gui::Cursor> cursor;
        gui::GlobalElementId parent;
        bool listens = false;
        bool operator==(const Region&) const = default;
    };
    const auto regions = [](Roll& r) {
        std::vector<Region> out;
        const auto& records = r.tw().window().frame().elements();
        for (const auto& e : records) {
            const std::string& name = e.id.last().name;
            if (!e.own_id || (name != "note" && name != "note-stretch" && name != "velocity")) continue;
            // An element without a parent has an index past the end of the records, which is
            // turned into an empty id.
            out.push_back({e.id, e.bounds, e.mask, e.cursor,
                           e.parent < records.size() ? records[e.parent].id : gui::GlobalElementId{},
                           e.listeners != nullptr});
        }
        return out;
    };
    const auto moved = roll();
    const auto grid = moved->tw().bounds("piano-roll-grid");
    const auto area = moved->tw().bounds("piano-roll-scroll");
    ASSERT_TRUE(grid && area);
    const gui::Point over{grid->left() + grid->size.width / 2, area->top() + 20};
    const std::vector<Region> first = regions(*moved);
    // The steps build on one another: each starts from the view the last one left, while the fresh
    // window is set straight to the resulting viewport. The first check ensures that the step
    // changed something, so the second can't pass on an untouched view.
    const auto step = [&](const char* what, auto&& act) {
        act();
        moved->h.settle();
        const auto fresh = roll();
        const Clip& c = fresh->clip(20);
        const editor::Viewport vp = moved->window_of(20);
        fresh->edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.set_window(c, vp, cx); });
        const std::vector<Region> got = regions(*moved);
        EXPECT_NE(got, first) << what;
        EXPECT_EQ(got, regions(*fresh)) << what;
    };
    step("panned right", [&] { moved->tw().scroll(over, {gui::ScrollDelta::Unit::Points, {120, 0}}); });
    step("panned left", [&] { moved->tw().scroll(over, {gui::ScrollDelta::Unit::Points, {-45, 0}}); });
    step("zoomed", [&] { moved->tw().pinch(over, 0.3f); });
}

TEST(PianoRollPanel, PannedNotesAndStemsHoldTheListenersOfTheirNoteAsItIsNow) {
    // Each pan takes the last frame's records over; a note moved to another key between pans
    // has its listeners made again, and its bar, end handle and stem hold those from then on.
    std::vector<Note> notes;
    for (std::uint64_t i = 0; i < 400; ++i)
        notes.push_back(note(i + 1, i * 96, 192, static_cast<std::uint8_t>(48 + (i * 5) % 24)));
    Roll r({event_clip(20, 0, 16 * kBar, notes, 16 * kBarTicks)});
    r.select(20);
    const Clip& clip = r.clip(20);
    r.edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        p.set_window(clip, editor::Viewport::over(Samples{4 * kBar}, 2 * kBar, 48000), cx);
    });
    const auto grid = r.tw().bounds("piano-roll-grid");
    const auto area = r.tw().bounds("piano-roll-scroll");
    ASSERT_TRUE(grid && area);
    const gui::Point over{grid->left() + grid->size.width / 2, area->top() + 20};
    const auto check = [&](const char* what) {
        // Read at each check, because a transposition replaces the notes.
        const std::vector<Note>& now = r.clip(20).events()->sequence().notes();
        NoteHandlers& handlers = *r.roll().note_handlers;
        std::size_t listening = 0;
        for (const auto& e : r.tw().window().frame().elements()) {
            const std::string& name = e.id.last().name;
            if (!e.own_id || !e.listeners || (name != "note" && name != "note-stretch" && name != "velocity"))
                continue;
            const std::uint64_t id = e.id.last().number.value_or(0);
            // The element's number is the note's id, not its place, so the note is looked up
            // before its place can be worked out.
            const auto at = std::ranges::find(now, NoteId{id}, &Note::id);
            ASSERT_NE(at, now.end()) << what;
            // The listeners the last render found for the note at its place.
            const NoteHandlers::Set& set =
                handlers.of(20, *at, {}, static_cast<std::size_t>(at - now.begin()));
            // If the listeners still fit the note, the cache returns the ones it already holds, so
            // equal pointers mean that the frame holds the current ones. A record carried over
            // with listeners for the old key would differ here.
            const auto& want = name == "note" ? set.bar : name == "note-stretch" ? set.stretch : set.stem;
            EXPECT_EQ(e.listeners, want) << what << " " << name << " " << id;
            ++listening;
        }
        // About 80 notes start within the two bars, 7680 / 96, and each can have a bar, an end
        // handle and a stem. The bound makes sure that the loop didn't skip nearly all of them.
        EXPECT_GT(listening, 100u) << what;
    };
    const auto pan = [&](float dx) {
        r.tw().scroll(over, {gui::ScrollDelta::Unit::Points, {dx, 0}});
        r.h.settle();
    };
    // Changes the session behind the panel's back, as another view might, so the panel learns of
    // the new key only through the notification. The keys made above reach 71 at most, so one step
    // up stays in range.
    const auto transpose = [&](std::size_t place) {
        r.h.edit_session([&](Session& s, gui::Context<Session>& scx) {
            for (Clip& c : s.tracks.at(3).clips) {
                if (c.id != 20) continue;
                EventSequence& seq = std::get<EventClip>(c.content).sequence_mut();
                // Edits a copy and puts it back whole, since the sequence takes changed notes only
                // through replace_notes, which can refuse them.
                std::vector<Note> n = seq.notes();
                n[place].pitch.semitone = static_cast<std::uint8_t>(n[place].pitch.semitone + 1);
                ASSERT_TRUE(seq.replace_notes(std::move(n)));
            }
            scx.notify();
        });
        r.h.settle();
    };
    pan(60);
    check("panned");
    // Notes 170 to 180 lie in the window.
    for (std::size_t place = 170; place < 180; ++place) transpose(place);
    check("moved to other keys");
    // The frames are taken over from the last one again, now with the moved notes in it, which is
    // where outdated listeners would come back.
    pan(-30);
    check("panned after the move");
    pan(45);
    check("panned again");
}

TEST(PianoRollPanel, NotesEditedBetweenRendersArePlacedAsInAFreshWindow) {
    // A render converts each note's ticks to samples or takes the last render's conversion of
    // the same ticks at the same tempo: after each edit below the bars lie where a window
    // drawing the edited session anew puts them.
    std::vector<Note> notes;
    // Starts 61 ticks apart and lengths from 150 to 239 give the notes irregular edges, so a
    // conversion taken from a neighbouring note shows up as a different bar.
    for (std::uint64_t i = 0; i < 300; ++i)
        notes.push_back(
            note(i + 1, i * 61, 150 + (i * 13) % 90, static_cast<std::uint8_t>(48 + (i * 7) % 24)));
    using Edit = std::function<void(Session&)>;
    // Has to return a reference, so when the clip is missing it records the failure and aborts,
    // having nothing to return.
    const auto sequence = [](Session& s) -> EventSequence& {
        for (Clip& c : s.tracks.at(3).clips)
            if (c.id == 20) return std::get<EventClip>(c.content).sequence_mut();
        ADD_FAILURE() << "clip 20";
        std::abort();
    };
    // Wraps a change to the list of notes as an edit of the session. The change is captured by
    // value because the returned function outlives this call, while sequence can be captured by
    // reference as it lives as long as the test.
    const auto notes_changed = [&](std::function<void(std::vector<Note>&)> change) -> Edit {
        return [&sequence, change](Session& s) {
            EventSequence& seq = sequence(s);
            std::vector<Note> n = seq.notes();
            change(n);
            ASSERT_TRUE(seq.replace_notes(std::move(n)));
        };
    };
    struct Case {
        const char* what;
        Edit edit;
    };
    // The first two change the clock under unchanged ticks, the next two change one note's ticks
    // at the same place in the list. Erasing entries 2 to 8 shifts all later notes seven places,
    // so a conversion reused by place alone would belong to another note. The added notes get ids
    // from 1000, clear of the existing 1 to 300.
    const Case cases[] = {
        {"tempo slower", [](Session& s) { s.tempo.value = 97.0; }},
        {"sample rate", [](Session& s) { s.sample_rate = 44100; }},
        {"a note later, same place", notes_changed([](std::vector<Note>& n) { n[40].start.value += 30; })},
        {"a note longer", notes_changed([](std::vector<Note>& n) { n[41].length.value += 500; })},
        {"notes removed before the window",
         notes_changed([](std::vector<Note>& n) { n.erase(n.begin() + 2, n.begin() + 9); })},
        // As many below the median key as above it: the fresh window centres on the same row.
        {"notes added among the rest", notes_changed([](std::vector<Note>& n) {
             for (std::uint64_t i = 0; i < 40; ++i)
                 n.push_back(
                     note(1000 + i, i * 61 + 20, 100, static_cast<std::uint8_t>(i % 2 == 0 ? 48 : 71)));
         })},
    };
    const auto roll = [&] {
        auto r =
            std::make_unique<Roll>(std::vector<Clip>{event_clip(20, 0, 16 * kBar, notes, 16 * kBarTicks)});
        r->select(20);
        const Clip& c = r->clip(20);
        r->edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.set_window(c, editor::Viewport::over(Samples{0}, 2 * kBar, 48000), cx);
        });
        return r;
    };
    // Pairs each bar's bounds with its note id, in drawing order, so that two notes which swapped
    // places would be noticed.
    const auto bars = [](Roll& r) {
        std::vector<std::pair<std::optional<std::uint64_t>, gui::Bounds>> out;
        for (const auto& e : r.tw().window().frame().elements())
            if (e.own_id && e.id.last().name == "note") out.emplace_back(e.id.last().number, e.bounds);
        return out;
    };
    for (const Case& c : cases) {
        const auto moved = roll();
        const auto before = bars(*moved);
        moved->h.edit_session([&](Session& s, gui::Context<Session>& scx) {
            c.edit(s);
            scx.notify();
        });
        moved->h.settle();
        // The edited session from the start: its first render converts every note.
        WorkspaceOptions edited = Roll::options({event_clip(20, 0, 16 * kBar, notes, 16 * kBarTicks)});
        // The same edit is applied before the window exists, so no earlier conversion can be
        // reused in it.
        c.edit(edited.session);
        const auto fresh = std::make_unique<Roll>(std::in_place, std::move(edited));
        fresh->select(20);
        const Clip& clip = fresh->clip(20);
        const editor::Viewport vp = moved->window_of(20);
        // Gives the fresh window exactly the view the edited one ended with. Otherwise a different
        // default view would look like misplaced bars.
        fresh->edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.set_window(clip, vp, cx); });
        const auto got = bars(*moved);
        // The edit has to move, add or remove at least one visible bar, or the comparison with the
        // fresh window would prove nothing.
        EXPECT_NE(got, before) << c.what;
        EXPECT_EQ(got, bars(*fresh)) << c.what;
    }
}

TEST(PianoRollPanel, SelectedNotesAreDrawnInInk) {
    Roll r({event_clip(20, 0, kBar, {note(1, 0, 960, 60), note(2, 960, 960, 62)})});
    r.select(20);
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        const NoteId ids[] = {NoteId{2}};
        p.update_selection(20, ids, cx);
    });
    const Theme theme = Theme::dark();
    // Selection shows in the fill, while the unselected note keeps the border of a plain note in
    // the window.
    EXPECT_EQ(r.tw().style(gui::ElementId("note", 2))->background, theme.ink());
    EXPECT_EQ(r.tw().style(gui::ElementId("note", 1))->border_color, theme.rule());
    // The selected stem is 9 wide and the other 3.
    EXPECT_FLOAT_EQ(r.tw().bounds(gui::ElementId("velocity", 2))->size.width, 9.0f);
    EXPECT_FLOAT_EQ(r.tw().bounds(gui::ElementId("velocity", 1))->size.width, 3.0f);
    // A gesture on an unselected note leaves only that note selected.
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        // Asking for the group has a side effect: note 1 isn't part of the selection, so the
        // selection is replaced by it alone and note 2 drops out.
        EXPECT_EQ(p.group_for(20, NoteId{1}, cx).size(), 1u);
    });
    EXPECT_EQ(r.roll().selection->second.ids(), std::vector<NoteId>{NoteId{1}});
}

TEST(PianoRollPanel, FollowsAnEventTakeRecordingPastTheWindow) {
    Roll r({event_clip(20, 0, kBar, {note(1, 0, 960, 60)})});
    r.select(20);
    // The clip's own window, from which the times below are measured. It isn't expected to change
    // while the shown one follows the take.
    const editor::Viewport still = r.window_of(20);
    // Record is directed at track 3, the lane of the clip on show. The plan must be in place
    // before toggle_record asks for it.
    r.h.transport_session->plan = RecordPlan{TrackId{3}, {}};
    r.h.engine_at(still.start.value + 1000);
    auto act = [&](auto f) {
        r.h.w().transport.update(r.h.app(), f);
        r.h.settle();
    };
    act([](transport::Transport& t, transport::Transport::Cx& cx) { t.toggle_record(cx); });
    r.h.engine_at(still.start.value + 2000, true);
    // No note-off follows, so the note is still held when the preview is read, and its end is the
    // position of the engine.
    live::LiveNoteOn on;
    on.note = 1;
    on.pitch.semitone = 64;
    on.velocity = Level{40000};
    on.source = 1;
    act([&](transport::Transport& t, transport::Transport::Cx& cx) {
        t.on_live_event(live::LiveInputEvent{live::LiveEvent{on}}, cx);
    });
    // 50000 samples past the right edge, so the take can't be seen in the clip's own window.
    const std::uint64_t take_end = still.start.value + still.span + 50000;
    r.h.engine_at(take_end, true);
    ASSERT_TRUE(r.h.transport().event_recording_preview());
    const editor::Viewport shown = r.roll().shown_window(3, r.clip(20), r.h.app());
    EXPECT_EQ(shown.span, still.span);
    // The view keeps its width and slides until the take's end meets the right edge, here 50000
    // samples later than before.
    EXPECT_EQ(shown.start.value, take_end - still.span);
    // The held note is drawn, growing with the take, bordered in the alarm colour.
    EXPECT_EQ(r.count("recording-note"), 1u);
    EXPECT_EQ(r.tw().style(gui::ElementId("recording-note", 0))->border_color, Theme::dark().alarm());
}

TEST(PianoRollPanel, APlayingTransportRedrawsThePlayheadBarsAndNotTheNotes) {
    Roll r({event_clip(20, 0, 4 * kBar, {note(1, 0, 960, 60)})});
    r.select(20);
    r.h.engine_at(kBar, true);
    const auto panel = r.h.w().piano_roll.entity_id();
    // The playhead is an entity of its own inside the panel, which lets it be redrawn without the
    // notes.
    const auto bar = r.roll().grid_playhead.entity_id();
    const int panel_notes = r.tw().notify_count(panel);
    const int bar_notes = r.tw().notify_count(bar);
    r.h.engine_at(kBar + 512, true);
    r.h.engine_at(kBar + 1024, true);
    // Two moves of the engine, and the panel isn't notified at all. With a large clip, a
    // notification for each position would build all the visible notes again.
    EXPECT_EQ(r.tw().notify_count(panel), panel_notes);
    // At least one notification for each move. More are allowed, as the test only needs the bar to
    // keep up.
    EXPECT_GE(r.tw().notify_count(bar), bar_notes + 2);
    // While an event take records on the clip's track the panel follows it.
    r.h.transport_session->plan = RecordPlan{TrackId{3}, {}};
    r.h.w().transport.update(
        r.h.app(), [](transport::Transport& t, transport::Transport::Cx& cx) { t.toggle_record(cx); });
    r.h.settle();
    const int recording = r.tw().notify_count(panel);
    // Recording on the clip's track makes the panel's own content grow with the position, so it
    // has to be notified now, unlike above.
    r.h.engine_at(kBar + 5000, true);
    EXPECT_GT(r.tw().notify_count(panel), recording);
}

TEST(PianoRollPanel, CollapsesToItsHeaderAndTheHandleExpandsIt) {
    Roll r({event_clip(20, 0, kBar)});
    r.select(20);
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
        p.expanded = false;
        cx.notify();
    });
    EXPECT_FLOAT_EQ(r.tw().bounds("piano-roll")->size.height, 26.0f);
    EXPECT_EQ(r.tw().text("piano-roll-collapse"), "▴");
    EXPECT_FALSE(r.tw().bounds("piano-roll-body"));
    // Dragging the top edge 20 points up expands the panel, 20 taller than before.
    // The handle shares the panel's id; it is the one nested in the panel.
    std::optional<gui::Bounds> edge;
    // Looks for the id whose last two path entries are both piano-roll. A lookup by name alone
    // could return the panel itself.
    for (const auto& e : r.tw().window().frame().elements()) {
        const auto& path = e.id.path;
        if (e.own_id && path.size() >= 2 && path.back() == gui::ElementId("piano-roll") &&
            path[path.size() - 2] == gui::ElementId("piano-roll"))
            edge = e.bounds;
    }
    ASSERT_TRUE(edge);
    const gui::Point centre{edge->left() + 200, edge->top() + edge->size.height / 2};
    r.tw().mouse_down(centre);
    // The button stays down, so the checks that follow see the panel in the middle of the drag.
    r.tw().mouse_move({centre.x, centre.y - 20}, gui::MouseButton::Left);
    EXPECT_TRUE(r.roll().expanded);
    // The drag starts from the stored height and not from the 26 points on show, so 20 points up
    // give the default height plus 20.
    EXPECT_NEAR(r.roll().height, kDefaultHeight + 20, 0.01f);
    EXPECT_FLOAT_EQ(r.tw().bounds("piano-roll")->size.height, r.roll().height);
}

TEST(PianoRollPanel, TheResizeHandleKeepsTheHeightWithinItsBoundsAndOpensThePane) {
    struct Case {
        const char* name;
        bool expanded;
        float start;  // height before the drag
        float up;     // points the handle is dragged up
        float height;
    };
    // A drag of 2000 points either way overshoots both limits, so the height must end exactly on
    // one of them. The collapsed cases must open the pane even though they pull down, and the last
    // does so with the height already at the minimum, where the drag ends without a change of
    // height.
    const Case cases[] = {
        {"far up", true, kDefaultHeight, 2000, kMaxHeight},
        {"far down", true, kDefaultHeight, -2000, kMinHeight},
        {"down on a collapsed pane", false, kDefaultHeight, -2000, kMinHeight},
        {"down on a collapsed pane at the least height", false, kMinHeight, -2000, kMinHeight},
    };
    for (const Case& c : cases) {
        Roll r({event_clip(20, 0, kBar)});
        r.select(20);
        r.edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.expanded = c.expanded;
            p.height = c.start;
            cx.notify();
        });
        // The handle shares the panel's id; it is the one nested in the panel.
        std::optional<gui::Bounds> edge;
        for (const auto& e : r.tw().window().frame().elements()) {
            const auto& path = e.id.path;
            if (e.own_id && path.size() >= 2 && path.back() == gui::ElementId("piano-roll") &&
                path[path.size() - 2] == gui::ElementId("piano-roll"))
                edge = e.bounds;
        }
        ASSERT_TRUE(edge) << c.name;
        const gui::Point centre{edge->left() + 200, edge->top() + edge->size.height / 2};
        r.tw().mouse_down(centre);
        // A small move up comes first in each case, so the drag is under way before the large one
        // and the downward cases include a change of direction.
        r.tw().mouse_move({centre.x, centre.y - 4}, gui::MouseButton::Left);
        r.tw().mouse_move({centre.x, centre.y - c.up}, gui::MouseButton::Left);
        r.tw().mouse_up({centre.x, centre.y - c.up});
        r.h.settle();
        EXPECT_TRUE(r.roll().expanded) << c.name;
        EXPECT_FLOAT_EQ(r.roll().height, c.height) << c.name;
    }
}

TEST(PianoRollPanel, AVeryShortNoteKeepsTheMinimumWidth) {
    Roll r({event_clip(20, 0, 4 * kBar, {note(1, 0, 1, 60)})});
    r.select(20);
    // One tick is 25 samples, and over four bars that is 25 / 384000 of the width, about 0.07
    // points in a layer of 1000. The bar is widened to 0.002 of the layer, 2 points there, so that
    // it can still be seen and hit.
    const float layer = r.roll().grid_frame->width;
    EXPECT_NEAR(r.tw().bounds(gui::ElementId("note", 1))->size.width, layer * 0.002f, 0.01f);
}

}  // namespace
}  // namespace velmora::ui
