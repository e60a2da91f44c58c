// The arrangement page laid out whole in a project window: the edit bar, the ruler block (clock
// key, snap switch, ticks and labels, scene chips), the playhead overlay, the time range's
// band, ghosts and handles, the resizable header column and the empty-session page.
#include <algorithm>
#include <cmath>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/edit_view/layout.hpp"
#include "app/ui/edit_view/playhead_overlay.hpp"
#include "app/ui/edit_view/ruler.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/dispatch.hpp"
#include "model/editing/editor.hpp"
#include "model/import/media_probe.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "model/time/clock.hpp"
#include "ui-kit/drag.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// Knows one file: a second of stereo at 48 kHz.
class KickProbe final : public import::MediaProbe {
public:
    std::expected<import::MediaProfile, import::MediaError> probe(std::string_view path) const override {
        // The path has to match exactly, and anything else is refused as not a file. The string is
        // the one drag_kick_over sends, so the two must change together.
        if (path != "/media/kick.wav")
            return std::unexpected(import::MediaError{import::MediaError::NotAFile, {}});
        import::MediaProfile profile;
        profile.name = "kick.wav";
        profile.locator = "/media/kick.wav";
        import::AudioStream audio;
        audio.layout = routing::ChannelLayout::stereo();
        audio.sample_rate = 48000;
        audio.frames = 48000;
        profile.audio.push_back(audio);
        return profile;
    }
};

// Drags the kick file from the desktop to the centre of `id`: the first move starts reading it,
// the second comes after it was read.
void drag_kick_over(WorkspaceHarness& h, const char* id) {
    // Only moves are sent and no drop, so the drag is still under way on return and the caller can
    // read the state of the zone beneath it.
    for (int move = 0; move < 2; ++move) {
        h.tw().window().file_drag_move(h.tw().centre(id), {"/media/kick.wav"});
        h.settle();
    }
}

WorkspaceOptions options(Session session) {
    WorkspaceOptions o;
    o.session = std::move(session);
    o.media_probe = std::make_shared<const KickProbe>();
    return o;
}

// Two lanes, 480000 samples long, with three scenes at 0, 96000 and 192000.
Session two_tracks() {
    // A scene is given a start and no end. Its chip runs to the start of the next one, so the
    // verse covers 96000 to 192000.
    return SessionBuilder()
        .lane(1, "DRUMS")
        .lane(2, "BASS")
        .with([](Session& s) {
            s.length = Samples{480000};
            s.scenes = {Scene{"intro", Samples{0}, {}}, Scene{"verse", Samples{96000}, {}},
                        Scene{"chorus", Samples{192000}, {}}};
        })
        .build();
}

// A harness with the edit page already drawn once, so a test can ask for bounds straight away.
// Bounds are values from the latest draw: after an edit, draw again and read them again.
struct Page {
    explicit Page(Session session = two_tracks()) : h(options(std::move(session))) { h.draw(); }
    WorkspaceHarness h;

    gui::testing::TestWindow& tw() { return h.tw(); }
    const EditView& view() { return h.w().edit_view.read(h.app()); }
    // For elements that must be there. A missing one records a failure with its id and yields
    // empty bounds, so the test carries on rather than reading an empty optional. Use shown()
    // where absence is a valid answer.
    gui::Bounds at(const gui::ElementId& id) {
        const auto b = tw().bounds(id);
        EXPECT_TRUE(b.has_value()) << id.display();
        return b.value_or(gui::Bounds{});
    }
    bool shown(const gui::ElementId& id) { return tw().bounds(id).has_value(); }
    // Writes the two fields directly, which lets a test set a span of 0 as well. A plain field
    // write tells nobody, hence the notify, and the draw makes the new layout readable at once.
    void viewport(std::uint64_t start, std::uint64_t span) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.viewport.start = Samples{start};
            e.viewport.span = span;
            cx.notify();
        });
        h.draw();
    }
    // Takes hold of the column's handle where it lies now, so several drags in a row add up. Only
    // x changes, and the final draw refreshes the bounds.
    void drag_header_by(float dx) {
        const gui::Point from = tw().centre("track-headers");
        tw().drag(from, {from.x + dx, from.y});
        h.settle();
        h.draw();
    }
    // The playhead, its cap and the range handles are centred on their time, so tests compare this
    // and not the left edge.
    float centre_x(const gui::ElementId& id) {
        const gui::Bounds b = at(id);
        return b.left() + b.size.width / 2;
    }
};

// Strip and lanes must agree in left edge and width, or one sample would sit at different x
// positions in the ruler and in the rows. The corner's 180 is the header width before any drag,
// which the resize test counts from.
TEST(ArrangementRuler, TheBlockIsSixtyPointsAtTheDefaultScaleAndTheStripStartsAtTheHeaderColumn) {
    Page p;
    EXPECT_EQ(ruler_block_height(Theme::dark()), 60);
    EXPECT_EQ(p.at("ruler").size.height, 60);
    EXPECT_EQ(p.at("ruler-corner").size.width, 180);
    const gui::Bounds strip = p.at("edit-scrub-strip");
    EXPECT_EQ(strip.left(), p.at("ruler-corner").right());
    EXPECT_EQ(strip.left(), p.at(gui::ElementId("lane", 1)).left());
    EXPECT_EQ(strip.size.width, p.at(gui::ElementId("lane", 1)).size.width);
    // The probe under the strip recorded where the timeline lies.
    EXPECT_EQ(*p.view().timeline_probe, (ProbePair{strip.left(), strip.size.width}));
}

TEST(ArrangementRuler, MajorTicksCarryLabelsExceptInTheLastSevenPercent) {
    Page p;
    const Clock clock = Clock::Samples;
    // The page must use the same clock as the expectations below, which compute their ticks from
    // the rungs of this one.
    p.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(clock, cx); });
    const ClockBasis basis = session::basis_of(p.h.session());
    bool cut_label = false;  // some viewport put a major tick in the last 7 %
    // Slides a 240000 window along until a major tick lands in the part without labels, then
    // stops. From start 0 that part begins at 0.93 * 240000 = 223200.
    for (std::uint64_t start = 0; start < 480000 && !cut_label; start += 4000) {
        SCOPED_TRACE(start);
        p.viewport(start, 240000);
        const gui::Bounds strip = p.at("edit-scrub-strip");
        // Computes the ticks from the viewport and the strip's real width, so the drawn elements
        // are checked against the grid rather than against themselves. Without ticks the loop
        // below would check nothing, hence the assertion.
        const editor::GridLines ticks = p.h.editor().viewport.ruler(clock.rungs(basis), strip.size.width);
        ASSERT_GT(ticks.count, 0u);
        for (std::uint64_t k = ticks.first; k < ticks.first + ticks.count; ++k) {
            const auto tick = p.tw().bounds(gui::ElementId("ruler-tick", k));
            ASSERT_TRUE(tick) << k;
            // k counts ticks from time zero, not from the left edge, so a tick keeps its rank
            // while the view scrolls. With a group of 5, tick 10 would be major and 11 minor
            // wherever the window starts.
            const bool major = k % ticks.group == 0;
            EXPECT_EQ(tick->size.height, major ? 22 : 6);
            EXPECT_EQ(tick->bottom(), strip.bottom());
            // Position as a fraction of the strip, 0 at its left edge and 1 at its right.
            const float x = (tick->left() - strip.left()) / strip.size.width;
            const auto label = p.tw().bounds(gui::ElementId("ruler-label", k));
            EXPECT_EQ(label.has_value(), major && x < 0.93f) << k << " at " << x;
            // A tick past the right edge has no label either, but it says nothing about the 7 %
            // rule, so it does not count as having met the case.
            if (major && x >= 0.93f && x <= 1.0f) cut_label = true;
            if (label) {
                EXPECT_EQ(label->left(), tick->left());
                // The last argument to format_at is the time between two major ticks, the distance
                // at which labels repeat.
                EXPECT_EQ(p.tw().text(gui::ElementId("ruler-label", k)),
                          clock.format_at(Samples{k * ticks.step}, basis, Samples{ticks.group * ticks.step}));
            }
        }
    }
    // Fails if no window met the case, since the checks in the loop would then have passed without
    // trying it.
    EXPECT_TRUE(cut_label);
}

TEST(ArrangementRuler, ClockKeyNamesTheModeAndTheSnapSwitchShowsItsState) {
    Page p;
    struct Case {
        Clock clock;
        const char* name;
    };
    for (const Case c : {Case{Clock::Bars, "bars"}, Case{Clock::Timecode, "timecode"},
                         Case{Clock::Time, "min:sec"}, Case{Clock::Samples, "samples"}}) {
        SCOPED_TRACE(c.name);
        p.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.set_clock(c.clock, cx); });
        p.h.draw();
        EXPECT_EQ(p.tw().text("edit-clock"), c.name);
    }
    // Clicks are checked by the name of the action they send. The most recent one is at the back
    // of the list.
    p.tw().click("edit-clock");
    EXPECT_EQ(p.tw().dispatched().back(), "velmora::CycleTimeFormat");

    const Theme theme = Theme::dark();
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        p.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.snap.on = on;
            cx.notify();
        });
        p.h.draw();
        const gui::Bounds sw = p.at("edit-snap-switch");
        const gui::Bounds knob = p.at("edit-snap-knob");
        // With a 32 wide switch, a 12 wide knob and 3 to spare at the side, the knob starts 3 from
        // the left when off and 32 - 3 - 12 = 17 from the left when on.
        EXPECT_EQ(sw.size.width, 32);
        EXPECT_EQ(knob.size.width, 12);
        // Padding 2 and the border 1 inside the switch on either side.
        EXPECT_EQ(on ? sw.right() - knob.right() : knob.left() - sw.left(), 3);
        EXPECT_EQ(p.tw().style("edit-snap-switch")->background, on ? theme.panel() : theme.canvas());
    }
    p.tw().click("edit-snap-switch");
    EXPECT_EQ(p.tw().dispatched().back(), "velmora::ToggleSnap");
    // The right button opens a menu instead of toggling. The settle lets the press be handled
    // before the menu is asked whether it is open.
    p.tw().mouse_down(p.tw().centre("edit-snap"), gui::MouseButton::Right);
    p.h.settle();
    EXPECT_TRUE(p.h.w().context_menu.is_open());
}

TEST(ArrangementRuler, SceneChipsShowOnlyScenesMeetingTheViewportAndMarkTheOneUnderThePlayhead) {
    Page p;
    const Theme theme = Theme::dark();
    // Scenes and viewport are treated as half-open spans. The intro ends at 96000 and the chorus
    // begins at 192000, so both only touch the view and get no chip.
    p.viewport(96000, 96000);                           // exactly the verse
    EXPECT_FALSE(p.shown(gui::ElementId("scene", 0)));  // ends where the viewport begins
    EXPECT_FALSE(p.shown(gui::ElementId("scene", 2)));  // begins where it ends
    const gui::Bounds strip = p.at("scene-strip");
    const gui::Bounds verse = p.at(gui::ElementId("scene", 1));
    // The verse and the view cover the same samples, so its chip fills the strip from edge to
    // edge.
    EXPECT_EQ(verse.left(), strip.left());
    EXPECT_EQ(verse.size.width, strip.size.width);
    EXPECT_EQ(p.tw().text(gui::ElementId("scene", 1)), "verse");
    // Being in view does not mark a scene. The playhead has not moved from the start, so the verse
    // keeps the panel colour; the marked scene takes the canvas colour.
    EXPECT_EQ(p.tw().style(gui::ElementId("scene", 1))->background,
              theme.panel());  // the playhead is in the intro

    p.viewport(0, 480000);
    p.h.engine_at(120000, true);  // playing through the verse
    p.h.draw();
    EXPECT_EQ(p.tw().style(gui::ElementId("scene", 0))->background, theme.panel());
    EXPECT_EQ(p.tw().style(gui::ElementId("scene", 1))->background, theme.canvas());
    EXPECT_EQ(p.tw().style(gui::ElementId("scene", 2))->background, theme.panel());

    p.tw().click(gui::ElementId("scene", 2));
    EXPECT_EQ(p.tw().dispatched().back(), "velmora::LocateToScene");
    p.tw().mouse_down(p.tw().centre(gui::ElementId("scene", 2)), gui::MouseButton::Right);
    p.h.settle();
    EXPECT_TRUE(p.h.w().context_menu.is_open());
}

TEST(ArrangementRuler, WhilePlayingTheMarkedSceneFollowsThePlayhead) {
    Page p;
    const Theme theme = Theme::dark();
    p.viewport(0, 480000);
    // The counters are kept per entity and keep growing, so the test notes their values after a
    // draw and compares later ones with them.
    const auto page = p.h.w().edit_view.entity_id();
    p.h.engine_at(24000, true);  // playing through the intro
    p.h.draw();
    EXPECT_EQ(p.tw().style(gui::ElementId("scene", 0))->background, theme.canvas());
    int asked = p.tw().notify_count(page);
    int rendered = p.tw().render_count(page);
    // 24000 and 72000 both lie before 96000, where the verse starts, so the mark stays put and
    // redrawing the page would be wasted work during playback.
    p.h.engine_at(72000, true);  // still the intro
    p.h.draw();
    EXPECT_EQ(p.tw().notify_count(page), asked);  // within one scene the page stays as drawn
    EXPECT_EQ(p.tw().render_count(page), rendered);
    p.h.engine_at(120000, true);  // into the verse
    p.h.draw();
    // Only growth is required, as the number of notifications for one scene change is not part of
    // the rule.
    EXPECT_GT(p.tw().notify_count(page), asked);
    EXPECT_EQ(p.tw().style(gui::ElementId("scene", 0))->background, theme.panel());
    EXPECT_EQ(p.tw().style(gui::ElementId("scene", 1))->background, theme.canvas());
    // The scene change moved both counters, so they are read again before the second stretch
    // inside one scene is checked.
    asked = p.tw().notify_count(page);
    rendered = p.tw().render_count(page);
    p.h.engine_at(150000, true);  // still the verse
    p.h.draw();
    EXPECT_EQ(p.tw().notify_count(page), asked);
    EXPECT_EQ(p.tw().render_count(page), rendered);
}

TEST(ArrangementOverlays, PlayheadDrawnWithinTheViewportBothEndsIncluded) {
    Page p;
    p.viewport(48000, 96000);
    const gui::Bounds strip = p.at("edit-scrub-strip");
    struct Case {
        std::uint64_t at;
        std::optional<float> x;
    };
    // The view runs from 48000 to 48000 + 96000 = 144000. Both ends show the playhead, one sample
    // beyond either hides it, and 96000 lies at (96000 - 48000) / 96000 = 0.5, the middle.
    for (const Case c : {Case{48000, strip.left()}, Case{144000, strip.right()}, Case{47999, std::nullopt},
                         Case{144001, std::nullopt}, Case{96000, strip.left() + strip.size.width / 2}}) {
        SCOPED_TRACE(c.at);
        p.h.engine_at(c.at, false);
        p.h.draw();
        // Asserted, because the lines after the early continue measure the playhead and need it to
        // be there when a position is expected.
        ASSERT_EQ(p.shown("playhead"), c.x.has_value());
        EXPECT_EQ(p.shown("playhead-cap"), c.x.has_value());
        if (!c.x) continue;
        EXPECT_FLOAT_EQ(p.centre_x("playhead"), *c.x);
        EXPECT_FLOAT_EQ(p.centre_x("playhead-cap"), *c.x);
        EXPECT_EQ(p.at("playhead").top(), p.at("ruler").top());  // from the top of the ruler block
    }
}

TEST(ArrangementOverlays, PlayheadMovingRedrawsTheOverlayAlone) {
    Page p;
    const auto page = p.h.w().edit_view.entity_id();
    // The playhead overlay is an entity of its own, with its own render count, which is what lets
    // it move without the page.
    const auto overlay = p.view().playhead.entity_id();
    const int asked = p.tw().notify_count(page);
    const int overlays = p.tw().render_count(overlay);
    // 24000 is still inside the intro, where the playhead started. Crossing into another scene
    // would make the page ask for a redraw and spoil the check.
    p.h.engine_at(24000, true);
    p.h.draw();
    EXPECT_EQ(p.tw().notify_count(page), asked);  // the page did not ask to redraw
    EXPECT_GT(p.tw().render_count(overlay), overlays);
}

TEST(ArrangementLayout, HeaderColumnResizesWithinItsBoundsAndThePlayheadFollows) {
    Page p;
    p.viewport(0, 480000);
    // 180 + 120 = 300, inside the limits, so the drag is followed in full by the header rows and
    // the ruler corner alike.
    p.drag_header_by(120);
    EXPECT_EQ(p.view().header_width, 300);
    EXPECT_EQ(p.at(gui::ElementId("track-header", 1)).size.width, 300);
    EXPECT_EQ(p.at("ruler-corner").size.width, 300);

    // The playhead on a tick's time sits on that tick's x.
    const gui::Bounds strip = p.at("edit-scrub-strip");
    const ClockBasis basis = session::basis_of(p.h.session());
    const editor::GridLines ticks =
        p.h.editor().viewport.ruler(p.h.editor().clock.rungs(basis), strip.size.width);
    // A tick from the middle of the range is well inside the strip, so the playhead on it is sure
    // to be drawn.
    const std::uint64_t k = ticks.first + ticks.count / 2;
    p.h.engine_at(k * ticks.step, false);
    p.h.draw();
    // A tick marks its time with its left edge and the playhead with its centre, so these two are
    // the values to compare.
    EXPECT_FLOAT_EQ(p.centre_x("playhead"), p.at(gui::ElementId("ruler-tick", k)).left());

    // 300 + 400 = 700 is held at 420, the widest the column gets. From there 420 - 600 = -180 is
    // held at 140, the narrowest.
    p.drag_header_by(400);
    EXPECT_EQ(p.view().header_width, 420);
    p.drag_header_by(-600);
    EXPECT_EQ(p.view().header_width, 140);
    // The overlay has to start where the timeline starts even at the limit, or the playhead would
    // be off by the difference.
    EXPECT_EQ(p.at("playhead-overlay").left(), p.at("edit-scrub-strip").left());
}

TEST(ArrangementLayout, PinchZoomsOnlyOverTheTimeline) {
    Page p;
    // Over the headers there is no time to anchor a zoom to, so the pinch must not send the
    // action.
    p.tw().pinch(p.tw().centre(gui::ElementId("track-header", 1)), 0.5f);
    p.h.settle();
    EXPECT_TRUE(std::ranges::none_of(p.tw().dispatched(),
                                     [](const std::string& a) { return a == "velmora::ZoomTimeline"; }));
    std::optional<actions::ZoomTimeline> zoom;
    // The list of dispatched names does not carry the action's values, so this hook copies the
    // action itself for the checks on factor and anchor.
    p.tw().window().on_dispatch([&](const gui::Action& a) {
        if (const auto* z = a.as<actions::ZoomTimeline>()) zoom = *z;
    });
    const gui::Bounds lane = p.at(gui::ElementId("lane", 1));
    // A quarter of the way along the lane gives an anchor of 0.25, and a pinch of 0.5 gives a
    // factor of 1 + 0.5 = 1.5. The anchor is measured from the lane's left edge, not the window's.
    p.tw().pinch({lane.left() + lane.size.width / 4, lane.top() + 10}, 0.5f);
    p.h.settle();
    ASSERT_TRUE(zoom.has_value());
    EXPECT_FLOAT_EQ(zoom->factor, 1.5f);
    EXPECT_FLOAT_EQ(zoom->anchor, 0.25f);
}

TEST(ArrangementLayout, EditBarSaysWhatIsSelected) {
    Session s = SessionBuilder()
                    .lane(1, "DRUMS")
                    .lane(2, "BASS")
                    .clip(1, velmora::testing::audio_clip(10, 0, 48000))
                    .clip(1, velmora::testing::audio_clip(11, 96000, 48000))
                    .clip(2, velmora::testing::audio_clip(20, 0, 48000))
                    .edit(1,
                          [](Track& t) {
                              t.color_ix = 10;
                              t.clips.at(0).name = "kick";
                          })
                    .build();
    const Theme theme = Theme::dark();
    // Track 1 has color_ix 10 and is expected in the colour that theme.track(2) returns.
    const gui::Rgba drums = theme.track(2);
    // A clip selection is a set of track and clip id pairs, so a pair given twice counts once.
    auto clips = [](std::set<ClipRef> pairs) { return Selection::of_clips(ClipSelection(std::move(pairs))); };
    struct Case {
        const char* what;
        Selection selection;
        EditSubject subject;
    };
    // The subject has a colour only if the selection lies on one track that exists. Clip 20
    // belongs to track 2, so the pair {1, 20} finds no clip on track 1 and leaves just the track's
    // name. Clips spread over two tracks give a bare count.
    const std::vector<Case> cases = {
        {"nothing", Selection::none(), {"nothing selected", {}}},
        {"one track", Selection::one_track(1), {"DRUMS", drums}},
        {"two tracks", Selection{TrackSelection({1, 2})}, {"2 tracks", {}}},
        {"a missing track", Selection::one_track(9), {"1 tracks", {}}},
        {"one clip", clips({{1, 10}}), {"DRUMS · kick", drums}},
        {"one clip not on its track", clips({{1, 20}}), {"DRUMS", drums}},
        {"two clips on one track", clips({{1, 10}, {1, 11}}), {"DRUMS · 2 clips", drums}},
        {"two clips on two tracks", clips({{1, 10}, {2, 20}}), {"2 clips", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(edit_subject(c.selection, s, theme), c.subject);
    }
    EXPECT_EQ(track_count_note(0), "0 tracks");
    EXPECT_EQ(track_count_note(1), "1 track");
    EXPECT_EQ(track_count_note(2), "2 tracks");

    // On the page: the one-track session's note, the subject and the lit tool keys.
    Page p(SessionBuilder().lane(1, "DRUMS").build());
    EXPECT_NE(p.tw().text("edit-bar").find("1 track"), std::string::npos) << p.tw().text("edit-bar");
    // The bar shows the subject in capitals, while edit_subject returns it in lower case, so the
    // two spellings in this test differ on purpose.
    EXPECT_NE(p.tw().text("edit-bar").find("NOTHING SELECTED"), std::string::npos);
    // Read while the blade is not chosen, this is the unlit colour that both tool keys are
    // compared with below.
    const gui::Rgba plain = *p.tw().style("edit-blade")->background;
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.tool = editing::Tool::Blade;
        cx.notify();
    });
    p.h.draw();
    EXPECT_NE(*p.tw().style("edit-blade")->background, plain);
    EXPECT_EQ(*p.tw().style("edit-range")->background, plain);
    for (const char* key : {"edit-automation", "edit-blade", "edit-range"}) p.tw().click(key);
    const auto& sent = p.tw().dispatched();
    // Guards the step back by three from the end, which would leave the list if fewer actions had
    // been sent.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
              (std::vector<std::string>{"velmora::ToggleAutomationMode", "velmora::ToggleBladeTool",
                                        "velmora::ToggleRangeTool"}));
}

TEST(ArrangementLayout, EmptySessionAsksForAFileAndOffersTheDropToTheTimeline) {
    Session s = Session::blank(1, "Song");
    // With no tracks the page puts the invitation in place of the scroller, so the two ids are not
    // shown together.
    Page p(std::move(s));
    EXPECT_FALSE(p.shown("tracks"));
    const std::string text = p.tw().text("empty-session");
    EXPECT_NE(text.find("no tracks"), std::string::npos) << text;
    EXPECT_NE(text.find("drop a file here — or press ⌘T, ⌘I to import media, or ⌘⇧I to import midi."),
              std::string::npos)
        << text;
    EXPECT_NE(p.tw().text("edit-bar").find("0 tracks"), std::string::npos);

    // This is a handle and not a snapshot: reading it after the drag gives the state the drag left
    // behind.
    const auto state = p.view().drag_state;
    drag_kick_over(p.h, "empty-session");
    const auto zone = state.read(p.h.app()).zone_state(drag::DropZone{drag::DropZone::NewTracks{}});
    EXPECT_EQ(zone.kind, ui_kit::ZoneKind::Accepted);
    EXPECT_EQ(p.h.session().track_order.size(), 0u);  // offered, not yet dropped
}

TEST(ArrangementLayout, BelowTheTracksTheDropLaneTakesFilesForTheTimeline) {
    Session s = two_tracks();
    Page p(std::move(s));
    EXPECT_FALSE(p.shown("empty-session"));
    const gui::Bounds lane = p.at("new-lane");
    // The drop lane starts directly under the last track. Two rows do not fill the scroller, so it
    // stretches over the rest and a file can be dropped anywhere below.
    EXPECT_EQ(lane.top(), p.at(gui::ElementId("lane", 2)).bottom());
    EXPECT_GE(lane.size.height, 13 + 2 * 4);
    EXPECT_EQ(lane.bottom(), p.at("tracks").bottom());  // it fills the scroller below the rows

    const auto state = p.view().drag_state;
    // This lane and the empty page lead to the same zone, NewTracks, so a file is accepted alike
    // with or without tracks.
    drag_kick_over(p.h, "new-lane");
    EXPECT_EQ(state.read(p.h.app()).zone_state(drag::DropZone{drag::DropZone::NewTracks{}}).kind,
              ui_kit::ZoneKind::Accepted);
}

TEST(ArrangementLayout, TheScrollHandleMovesTheRowsAndReadsTheWheel) {
    SessionBuilder b;
    // Thirty rows overflow the scroller. The offset of 100 set below needs more room than that, or
    // it could be cut short and the sums would not hold.
    for (TrackId t = 1; t <= 30; ++t) b.lane(t, "T" + std::to_string(t));
    Page p(b.with([](Session& s) { s.length = Samples{480000}; }).build());
    const gui::ScrollHandle handle = p.view().scroll_handle;
    EXPECT_EQ(handle.id().last(), gui::ElementId("tracks"));
    const auto most = handle.max_offset(p.tw().window());  // it names the scroller of the frame
    ASSERT_TRUE(most.has_value());
    ASSERT_GT(most->y, 100);
    const float top = p.at(gui::ElementId("lane", 5)).top();
    // Noted before any scrolling. Moving the rows must leave this count as it is, whether the
    // handle or the wheel moves them.
    const int rendered = p.tw().render_count(p.h.w().edit_view.entity_id());
    handle.set_offset(p.tw().window(), {0, 100});
    p.h.draw();
    EXPECT_FLOAT_EQ(p.at(gui::ElementId("lane", 5)).top(), top - 100);
    EXPECT_FLOAT_EQ(p.at(gui::ElementId("track-header", 5)).top(), top - 100);  // headers scroll with it

    // The wheel adds to the offset that the handle set: 100 - 40 = 60, so lane 5 ends up 60 above
    // where it began.
    p.tw().scroll(p.tw().centre(gui::ElementId("lane", 3)), {gui::ScrollDelta::Unit::Points, {0, -40}});
    p.h.draw();
    EXPECT_FLOAT_EQ(handle.offset(p.tw().window()).y, 60);  // the wheel's offset, read back
    EXPECT_FLOAT_EQ(p.at(gui::ElementId("lane", 5)).top(), top - 60);
    // The rows were placed again, the page not rendered again.
    EXPECT_EQ(p.tw().render_count(p.h.w().edit_view.entity_id()), rendered);

    // A taller track renders the page again; the rows a later scroll places are laid out
    // with it.
    const float height = p.at(gui::ElementId("lane", 4)).size.height;
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.cycle_track_height(4, cx); });
    p.h.draw();
    const float taller = p.at(gui::ElementId("lane", 4)).size.height;
    // If the height did not change, the sums below would hold without showing that the new layout
    // is used.
    ASSERT_NE(taller, height);
    // The height change rendered the page, so a new starting count is needed for the scroll that
    // follows.
    const int rendered_again = p.tw().render_count(p.h.w().edit_view.entity_id());
    p.tw().scroll(p.tw().centre(gui::ElementId("lane", 3)), {gui::ScrollDelta::Unit::Points, {0, 30}});
    p.h.draw();
    EXPECT_EQ(p.tw().render_count(p.h.w().edit_view.entity_id()), rendered_again);
    // 60 + 30 = 90 is the offset now. Track 4 lies above lane 5, so its growth pushes lane 5 down
    // by the same amount.
    EXPECT_FLOAT_EQ(p.at(gui::ElementId("lane", 5)).top(), top - 90 + (taller - height));
    EXPECT_FLOAT_EQ(p.at(gui::ElementId("track-header", 5)).top(), top - 90 + (taller - height));
}

TEST(ArrangementLayout, AClipBandIsDrawnWhereThePointerWent) {
    Page p;
    const gui::Bounds first = p.at(gui::ElementId("lane", 1));
    // The pointer goes left and down, from (200, 10) to (80, 100) within the lane. The band must
    // therefore take its left from the end point and its top from the start, with a width of 200 -
    // 80 = 120 and a height of 100 - 10 = 90.
    const gui::Point from{first.left() + 200, first.top() + 10};
    const gui::Point to{first.left() + 80, first.top() + 100};
    for (const bool range : {false, true}) {
        SCOPED_TRACE(range);
        p.h.w().edit_view.update(p.h.app(), [&](EditView& v, EditView::Cx& cx) {
            // The gesture is set on the view directly, so only the drawing is tested and not the
            // mouse handling that would lead to it.
            v.gesture = Gesture{Gesture::Band{from, to, range, 0, false}};
            cx.notify();
        });
        p.h.settle();
        p.h.draw();
        ASSERT_EQ(p.shown("clip-band"), !range);  // a range band is drawn by the rows as a time range
        if (range) continue;
        EXPECT_EQ(p.at("clip-band"), (gui::Bounds{{to.x, from.y}, {120, 90}}));
    }
}

TEST(ArrangementOverlays, TimeRangeBandGhostsAndHandlesOnTheTracksItCovers) {
    Page p(SessionBuilder()
               .lane(1, "DRUMS")
               .lane(2, "BASS")
               .with([](Session& s) { s.length = Samples{480000}; })
               .build());
    p.viewport(0, 480000);
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        // Over a view of 480000 the range starts at 120000 / 480000 = 1/4 and ends at 240000 /
        // 480000 = 1/2. Only track 1 is listed, so only its row gets handles.
        e.range = RangeSelection::create(Samples{120000}, Samples{240000}, std::vector<TrackId>{1});
        cx.notify();
    });
    p.h.draw();
    const gui::Bounds lane = p.at(gui::ElementId("lane", 1));
    const float quarter = lane.left() + lane.size.width / 4;
    const float half = lane.left() + lane.size.width / 2;
    // Handle ids come in pairs, twice the track id for the start and one more for the end: 2 and 3
    // for track 1, and 4 is the start handle track 2 would have.
    EXPECT_FLOAT_EQ(p.centre_x(gui::ElementId("range-edge", 2)), quarter);  // start edge of track 1
    EXPECT_FLOAT_EQ(p.centre_x(gui::ElementId("range-edge", 3)), half);
    EXPECT_EQ(p.at(gui::ElementId("range-edge", 2)).size.width, 14);
    EXPECT_EQ(p.at(gui::ElementId("range-edge", 2)).top(), lane.top() + 6);
    EXPECT_EQ(p.tw().cursor(gui::ElementId("range-edge", 2)), gui::Cursor::ResizeColumn);
    EXPECT_FALSE(p.shown(gui::ElementId("range-edge", 4)));  // track 2 is not in the range

    // The band itself: the scrub strip's, in the target colour at 0.18 with a 0.75 border.
    const gui::Rgba target = Theme::dark().target();
    int bands = 0;
    for (const auto& op : p.tw().ops("edit-scrub-strip")) {
        const auto* q = std::get_if<gui::Quad>(&op);
        // The strip's drawing has other shapes too. The border alpha of 0.75 is what picks out the
        // band here, so a change to that value must be made in this test as well.
        if (q == nullptr || q->border_color.a != 0.75f) continue;
        ++bands;
        EXPECT_FLOAT_EQ(q->fill.a, 0.18f);
        // Compares the hue with alpha forced to 1 on both sides, as the fill's own alpha was
        // checked just before.
        EXPECT_EQ((gui::Rgba{q->fill.r, q->fill.g, q->fill.b, 1}),
                  (gui::Rgba{target.r, target.g, target.b, 1}));
        // Positions taken from the lane hold for the strip, because the two share their left edge
        // and width.
        EXPECT_FLOAT_EQ(q->bounds.left(), quarter);
        EXPECT_FLOAT_EQ(q->bounds.size.width, lane.size.width / 4);
    }
    // Without the count the loop would also pass if no band had been drawn.
    EXPECT_EQ(bands, 1);

    // With the blade in hand the handles go.
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.tool = editing::Tool::Blade;
        cx.notify();
    });
    p.h.draw();
    // The handles depend on the tool as well as on the range, which is still set at this point.
    EXPECT_FALSE(p.shown(gui::ElementId("range-edge", 2)));
}

TEST(ArrangementOverlays, ASpanOfZeroPutsEverythingAtTheLeftEdge) {
    Page p;
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.range = RangeSelection::create(Samples{120000}, Samples{240000}, std::vector<TrackId>{1});
        cx.notify();
    });
    // With a span of 0, turning a time into x would divide by zero. The rule is that x falls back
    // to the left edge; a NaN would compare unequal and fail the checks below.
    p.viewport(0, 0);
    const gui::Bounds lane = p.at(gui::ElementId("lane", 1));
    EXPECT_FLOAT_EQ(p.centre_x(gui::ElementId("range-edge", 2)), lane.left());
    EXPECT_FLOAT_EQ(p.centre_x(gui::ElementId("range-edge", 3)), lane.left());
    const gui::Bounds strip = p.at("scene-strip");
    for (std::uint64_t i = 0; i < 3; ++i) {
        const auto chip = p.tw().bounds(gui::ElementId("scene", i));
        // A chip may be left out altogether at this span. If one is drawn, it must sit at the left
        // edge and have no width.
        if (!chip) continue;
        EXPECT_EQ(chip->left(), strip.left());
        EXPECT_EQ(chip->size.width, 0);
    }
    for (const auto& op : p.tw().ops("edit-scrub-strip")) {
        const auto* q = std::get_if<gui::Quad>(&op);
        if (q != nullptr && q->border_color.a == 0.75f) {
            // The band is held to the same rule: it may be absent, but a drawn one has no width.
            EXPECT_EQ(q->bounds.size.width, 0);
        }
    }
}

}  // namespace
}  // namespace velmora::ui
