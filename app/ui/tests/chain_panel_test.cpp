// The device chain panel: its header and empty states, the regions of the spine with their
// notes and add keys, the insertion marker, collapsing and resizing, and the pointer gestures
// on parameter rows and power switches.
#include "app/ui/chain_panel/chain_panel.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/startup/session_transport.hpp"
#include "app/ui/chain_panel/chain_rows.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/display_list.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"

namespace velmora::ui {
namespace {

using devices::ChainRegion;
using devices::SpineRange;
using testing::WorkspaceHarness;
using velmora::testing::SessionBuilder;

// These ids also feed the element ids computed below, which multiply the device id by 256 or 16,
// so a different id here moves the keys of the parameter rows and sampler knobs along with it.
constexpr DeviceId kSynth = 40;
constexpr DeviceId kArp = 50;
constexpr DeviceId kSampler = 60;

// 1 KEYS: events, empty chain; 2 LEAD: events, a synth; 3 VOX: audio, empty chain;
// 4 SEQ: events, an arpeggiator and no instrument.
Session tracks() {
    // Track 6, PADS, holds the sampler as its one device and serves the sampler knob tests. VOX
    // passes no domain and the tests treat it as the audio track. No lane has id 5, so a test that
    // needs a track 5 builds its own session.
    return SessionBuilder()
        .lane(1, "KEYS", devices::Domain::Events)
        .lane(2, "LEAD", devices::Domain::Events)
        .catalog_device(2, 4, kSynth)
        .lane(3, "VOX")
        .lane(4, "SEQ", devices::Domain::Events)
        .catalog_device(4, 0, kArp)
        .lane(6, "PADS", devices::Domain::Events)
        .catalog_device(6, 3, kSampler)
        .build();
}

gui::ElementId region(ChainRegion kind) {
    return gui::ElementId("chain-region", static_cast<std::uint64_t>(kind));
}
// One number carries both the region and the track: track 2 takes the keys 8 to 11. Two tracks
// stay apart while the region's value is below 4, and the formula has to match the ids the panel
// gives its keys, or the lookup finds no element.
gui::ElementId add_key(ChainRegion kind, TrackId track) {
    return gui::ElementId("chain-add", static_cast<std::uint64_t>(kind) + 4 * track);
}
// Each device gets a block of 256 rows, so row 3 of device 40 is 3 + 10240 = 10243. A row index of
// 256 or more would run into the next device's block.
gui::ElementId param_row(DeviceId device, std::size_t row) {
    return gui::ElementId("param", row + 256 * device);
}

// Fixture for one window: the tests send input through its pointer helpers, then look at three
// places for the outcome, namely the logged actions, the panel's own state and the last drawn
// frame. Each test builds its own, so no selection, log or open menu carries over.
struct Panel {
    explicit Panel(Session session = tracks()) : Panel(testing::with_session(std::move(session))) {}
    // Both members are initialised before this body runs, so the hook has a log to write to, and
    // it is in place before the first draw. Later steps can then rely on the log holding what was
    // dispatched from the start.
    explicit Panel(testing::WorkspaceOptions options) : h(std::move(options)) {
        // The hook keeps its own share of the log. The log member is declared after the harness
        // and so is destroyed first; the captured copy keeps the vector alive should an action
        // arrive while the harness goes down. Actions come by reference, hence the clone for
        // storing.
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
        h.draw();
    }
    WorkspaceHarness h;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    const ChainPanel& panel() { return h.w().chain_panel.read(h.app()); }
    // Writes the selection straight into the editor instead of clicking a track, so the action log
    // stays empty for the gesture under test. The draw at the end matters, as element bounds and
    // texts come from the drawn frame.
    void select(TrackId track) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.selection = Selection::one_track(track);
            cx.notify();
        });
        h.draw();
    }
    // Changes the panel from inside its own update, past the pointer handling. Pending work is
    // settled before the draw, so that the frame inspected afterwards reflects the change.
    template <class F>
    void edit_panel(F f) {
        h.w().chain_panel.update(h.app(), [&](ChainPanel& p, ChainPanel::Cx& cx) { f(p, cx); });
        h.settle();
        h.draw();
    }
    std::string text(const gui::ElementId& id) { return h.tw().text(id); }
    bool shown(const gui::ElementId& id) { return h.tw().bounds(id).has_value(); }
    bool has(const gui::ElementId& id, std::string_view needle) {
        return text(id).find(needle) != std::string::npos;
    }
    // Reduces each logged name to what follows its last "::", so "a::b::Move" becomes "Move" and a
    // name without colons stays whole. Order and repeats are kept, which lets a test compare the
    // full sequence and so catch an extra action as well as a missing one.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& a : *log) {
            const std::string_view name = a->name();
            const auto colons = name.rfind("::");
            out.emplace_back(colons == std::string_view::npos ? name : name.substr(colons + 2));
        }
        return out;
    }
    // Picks the logged actions of one type, in dispatch order. The pointers refer to actions the
    // log owns, so they must not be used after the log is cleared, and the returned list doesn't
    // grow with later input: call again after another gesture.
    template <class A>
    std::vector<const A*> sent() {
        std::vector<const A*> out;
        for (const auto& a : *log)
            if (const auto* x = a->as<A>()) out.push_back(x);
        return out;
    }
    gui::Point centre(const gui::ElementId& id) { return h.tw().centre(id); }
    // The pointer moves to the spot first, without a button, so the press lands where the pointer
    // already is. Nothing is drawn here: bounds read between press and release still belong to the
    // frame before. For a double click the caller sends the pair with count 1 and then the pair
    // with count 2.
    void press(gui::Point at, int count = 1, gui::MouseButton b = gui::MouseButton::Left) {
        h.tw().mouse_move(at);
        h.tw().mouse_down(at, b, {}, count);
        h.settle();
    }
    // Draws after settling, unlike the press, so a test can read texts and bounds right after the
    // gesture ends.
    void release(gui::Point at, int count = 1, gui::MouseButton b = gui::MouseButton::Left) {
        h.tw().mouse_up(at, b, {}, count);
        h.settle();
        h.draw();
    }
    // Moves with the left button held, which is what makes it a drag step; the move inside the
    // press helper carries no button.
    void move(gui::Point at) {
        h.tw().mouse_move(at, gui::MouseButton::Left);
        h.settle();
    }
    bool menu_open() { return h.w().context_menu.is_open(); }
    // Whether the header draws a 3-point swatch in the track's colour.
    bool swatch(TrackId track) {
        // The palette index wraps at eight, so a colour index of 9 selects entry 1. The track is
        // dereferenced unchecked, so the id must be one the session holds.
        const gui::Rgba colour =
            theme::current(h.app()).track(static_cast<std::uint32_t>(h.session().track(track)->color_ix % 8));
        // Colour alone could match some other quad in the header, so the width of 3 has to agree
        // too.
        for (const auto& op : h.tw().ops("chain-header"))
            if (const auto* q = std::get_if<gui::Quad>(&op))
                if (q->fill == colour && q->bounds.size.width == 3) return true;
        return false;
    }
};

TEST(ChainPanel, WithoutASelectedTrackHeaderAndBodyReadNoTrackSelected) {
    Panel p;
    EXPECT_TRUE(p.has("chain-header", "DEVICE CHAIN"));
    EXPECT_TRUE(p.has("chain-header", "no track selected"));
    EXPECT_TRUE(p.has("chain-empty", "no track selected"));
    EXPECT_FALSE(p.shown("chain-spine"));
    for (const char* name : {"KEYS", "LEAD", "VOX"}) EXPECT_FALSE(p.has("chain-header", name)) << name;
    // The swatch is checked for tracks that exist, since the helper needs a track to take the
    // colour from.
    for (const TrackId t : {1U, 2U, 3U, 4U}) EXPECT_FALSE(p.swatch(t)) << t;

    // A selected track the session no longer holds counts as none.
    p.select(99);
    EXPECT_TRUE(p.has("chain-empty", "no track selected"));
    EXPECT_FALSE(p.shown("chain-spine"));
}

TEST(ChainPanel, TheHeaderNamesTheTrackAndItsKind) {
    Panel p;
    p.select(2);
    EXPECT_TRUE(p.has("chain-header", "LEAD"));
    // The expected kind text is taken from the session, so the test checks that the header shows
    // it without fixing its wording.
    EXPECT_TRUE(p.has("chain-header", p.h.session().track(2)->kind_detail()));
    EXPECT_TRUE(p.swatch(2));
    EXPECT_FALSE(p.shown("chain-empty"));
    EXPECT_TRUE(p.shown("chain-spine"));
}

// Each case lists the regions that must be drawn; a region left out must be absent. The table
// fixes these rules: an events track gains its audio region once it has an instrument, the
// instrument region loses its add key when filled, and the note for an empty event region depends
// on whether an instrument follows.
TEST(ChainPanel, RegionsNotesAndAddKeysFollowTheTrackAndItsChain) {
    struct Region {
        ChainRegion kind;
        std::optional<std::string> note;  // none: no note
        std::optional<std::string> add;   // none: no add key
        std::vector<DeviceId> cards;
    };
    struct Case {
        const char* what;
        TrackId track;
        std::vector<Region> regions;  // the drawn ones; the others are absent
    };
    using R = ChainRegion;
    const Case cases[] = {
        {"events track, empty chain",
         1,
         {{R::EventProcessors, "no event processors on this track", "+ event processor", {}},
          {R::Instrument, "no instrument · these events make no sound", "+ instrument", {}}}},
        {"events track, one instrument",
         2,
         {{R::EventProcessors, "nothing before the instrument", "+ event processor", {}},
          {R::Instrument, std::nullopt, std::nullopt, {kSynth}},
          {R::AudioEffects, "nothing after the instrument", "+ audio effect", {}}}},
        {"audio track, empty chain",
         3,
         {{R::AudioEffects, "no devices on this track", "+ audio effect", {}}}},
        {"events track, an event processor and no instrument",
         4,
         {{R::EventProcessors, std::nullopt, "+ event processor", {kArp}},
          {R::Instrument, "no instrument · these events make no sound", "+ instrument", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window per case, so that nothing selected or drawn for the previous track can
        // satisfy this one.
        Panel p;
        p.select(c.track);
        for (const R kind : {R::EventProcessors, R::Instrument, R::AudioEffects}) {
            // Null after the search means the table doesn't list this region, and the check below
            // then demands that it isn't drawn.
            const Region* want = nullptr;
            for (const Region& r : c.regions)
                if (r.kind == kind) want = &r;
            SCOPED_TRACE(static_cast<int>(kind));
            // Fatal on a mismatch, because the remaining checks read the body and the add key of a
            // region that has to be there.
            ASSERT_EQ(p.shown(region(kind)), want != nullptr);
            if (want == nullptr) continue;
            const std::string body =
                p.text(gui::ElementId("chain-region-body", static_cast<std::uint64_t>(kind)));
            if (want->note) {
                EXPECT_NE(body.find(*want->note), std::string::npos) << body;
            }
            // Guards against a region showing a neighbour's note. A fragment is skipped when it
            // belongs to the expected note; with no note expected, all five must be missing from
            // the body.
            for (const char* other : {"no event processors", "no instrument ·", "nothing before",
                                      "nothing after", "no devices on this track"})
                if (!want->note || want->note->find(other) == std::string::npos) {
                    EXPECT_EQ(body.find(other), std::string::npos) << other;
                }
            ASSERT_EQ(p.shown(add_key(kind, c.track)), want->add.has_value());
            if (want->add) {
                EXPECT_EQ(p.text(add_key(kind, c.track)), *want->add);
            }
            for (const DeviceId d : want->cards) EXPECT_TRUE(p.shown(gui::ElementId("device", d)));
        }
    }
}

// Checks order by comparing the first position of each label in the spine's joined text.
TEST(ChainPanel, TheSpineRunsFromTheInputDomainToTheOutput) {
    Panel p;
    p.select(2);
    const std::string spine = p.text("chain-spine");
    const auto in = spine.find("IN");
    const auto events = spine.find("events");
    const auto out = spine.find("OUT");
    const auto arrow = spine.find("audio → ");
    ASSERT_NE(in, std::string::npos) << spine;
    // This needs its own check: a missing label gives npos, the largest value, and "events before
    // OUT" would then pass. A missing "events" needs none, since npos is not less than the
    // position of "OUT". The arrow is checked against npos below for the same reason.
    ASSERT_NE(out, std::string::npos) << spine;
    EXPECT_LT(in, events);
    EXPECT_LT(events, out);
    // The last device is an instrument: the output names audio.
    EXPECT_NE(arrow, std::string::npos) << spine;
    EXPECT_LT(out, arrow);
}

// The result is an index into the ranges, not a chain position. Ranges are half open and the rules
// are tried in order. With {0,1} and {1,1} at 1, neither contains 1, but the second starts there
// and beats the first, which ends there. With {0,1} and {1,2} at 2, nothing contains or starts at
// 2, so the second wins by ending there.
TEST(ChainPanel, TheMarkedRegionContainsTheHoverIndexElseStartsElseEndsAtIt) {
    struct Case {
        const char* what;
        std::vector<SpineRange> ranges;
        std::optional<std::size_t> at;
        std::optional<std::size_t> marked;
    };
    const Case cases[] = {
        {"nothing hovered", {{0, 1}, {1, 2}}, std::nullopt, std::nullopt},
        {"inside the first", {{0, 2}, {2, 3}}, 1, 0},
        {"end of one, start of the next non-empty", {{0, 1}, {1, 2}, {2, 2}}, 1, 1},
        {"end of one, start of the next empty", {{0, 1}, {1, 1}}, 1, 1},
        {"after the last card of the last region", {{0, 1}, {1, 2}}, 2, 1},
        {"beyond every region", {{0, 1}}, 5, std::nullopt},
        {"no regions", {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marked_region(c.ranges, c.at), c.marked);
    }
}

// The synth fills position 0, so position 1 both ends the instrument region and starts the empty
// audio region. Starting ranks above ending, so the marker goes to the audio side.
TEST(ChainPanel, AnAudioEffectHoveringAfterTheInstrumentIsMarkedInTheEmptyAudioRegion) {
    Panel p;
    p.select(2);
    EXPECT_FALSE(p.shown("chain-marker"));
    const auto drag = p.h.w().drag_state;
    // The drag is put into the shared drag state directly, with no pointer involved: first begun,
    // then given a hover point on track 2 at chain position 1.
    drag.update(p.h.app(), [](SessionDragState& s, SessionDragState::Cx& cx) {
        s.begin(drag::SessionDrag{drag::SessionDrag::Library{LibraryItem::device(5)}}, false, 0, cx);
        s.hover(
            drag::DropPoint{drag::DropZone{drag::DropZone::Chain{2, 1}}, drag::Spot{drag::Spot::Along{0.1f}}},
            cx);
    });
    p.h.settle();
    p.h.draw();
    ASSERT_TRUE(p.shown("chain-marker"));
    const gui::Bounds marker = *p.h.tw().bounds("chain-marker");
    const gui::Bounds audio = *p.h.tw().bounds(region(ChainRegion::AudioEffects));
    const gui::Bounds synth = *p.h.tw().bounds(gui::ElementId("device", kSynth));
    EXPECT_GE(marker.left(), audio.left());
    // Strictly right of the synth's right edge, so a marker drawn at the end of the instrument
    // region against the card would not pass.
    EXPECT_GT(marker.left(), synth.left() + synth.size.width);
}

// Events [0, 1), instrument [1, 2), audio [2, 3): position 2 ends the instrument region and
// lies inside the audio one, which alone shows the marker, before its card.
TEST(ChainPanel, OnlyTheRegionContainingTheHoveredPositionShowsTheMarker) {
    constexpr DeviceId kRack = 72;
    Panel p(SessionBuilder()
                .lane(7, "FULL", devices::Domain::Events)
                .catalog_device(7, 0, 70)
                .catalog_device(7, 4, 71)
                .catalog_device(7, 5, kRack)
                .build());
    p.select(7);
    p.h.w().drag_state.update(p.h.app(), [](SessionDragState& s, SessionDragState::Cx& cx) {
        s.begin(drag::SessionDrag{drag::SessionDrag::Library{LibraryItem::device(5)}}, false, 0, cx);
        s.hover(
            drag::DropPoint{drag::DropZone{drag::DropZone::Chain{7, 2}}, drag::Spot{drag::Spot::Along{0.1f}}},
            cx);
    });
    p.h.settle();
    p.h.draw();
    // Every marker drawn, counted by the region it lies in.
    const auto markers = [&](ChainRegion kind) {
        std::size_t n = 0;
        const gui::Bounds r = *p.h.tw().bounds(region(kind));
        for (const auto& op : p.h.tw().ops("chain-marker"))
            if (const auto* q = std::get_if<gui::Quad>(&op);
                q && q->bounds.left() >= r.left() && q->bounds.right() <= r.right())
                ++n;
        return n;
    };
    // The total comes first: together with the counts per region it shows that the one marker
    // drawn is the one in the audio region, with none lying between regions.
    EXPECT_EQ(p.h.tw().ops("chain-marker").size(), 1U);
    EXPECT_EQ(markers(ChainRegion::EventProcessors), 0U);
    EXPECT_EQ(markers(ChainRegion::Instrument), 0U);
    ASSERT_EQ(markers(ChainRegion::AudioEffects), 1U);
    const gui::Bounds marker = *p.h.tw().bounds("chain-marker");
    EXPECT_LT(marker.left(), p.h.tw().bounds(gui::ElementId("device", kRack))->left());
    EXPECT_GE(marker.left(), p.h.tw().bounds(region(ChainRegion::AudioEffects))->left());
}

// The collapse key lies on a header that toggles as well. If one click reached both, the chain
// would close and reopen at once; the log with exactly one ToggleChain and the closed state rule
// that out.
TEST(ChainPanel, TheCollapseKeyAndTheHeaderEachToggleTheChainOnce) {
    Panel p;
    p.select(1);
    EXPECT_EQ(p.text("chain-collapse"), "▾");
    p.h.tw().click("chain-collapse");
    p.h.settle();
    p.h.draw();
    EXPECT_EQ(p.names(), std::vector<std::string>{"ToggleChain"});
    EXPECT_FALSE(p.panel().open);
    EXPECT_EQ(p.text("chain-collapse"), "▴");
    EXPECT_FALSE(p.shown("chain-spine"));
    EXPECT_EQ(p.h.tw().bounds("chain-panel")->size.height, chain_panel::kCollapsedHeight);

    // Emptied so that the second list holds the header press alone. The header's bounds are read
    // again because collapsing has changed the layout.
    p.log->clear();
    const gui::Bounds head = *p.h.tw().bounds("chain-header");
    p.press({head.left() + 4, head.top() + head.size.height / 2});
    p.release({head.left() + 4, head.top() + head.size.height / 2});
    EXPECT_EQ(p.names(), std::vector<std::string>{"ToggleChain"});
    EXPECT_TRUE(p.panel().open);
    EXPECT_TRUE(p.shown("chain-spine"));
}

// The clip gives the track events while its chain stays empty, which is the state the banner
// reports. Pressing it must open the menu with no action sent, so a ToggleChain from the header
// beneath would show up in the log.
TEST(ChainPanel, TheSilentBannerOpensTheInstrumentMenuWithoutTogglingThePanel) {
    Panel p(SessionBuilder()
                .lane(5, "RIFF", devices::Domain::Events)
                .clip(5, velmora::testing::event_clip(10, 0, 48000))
                .build());
    p.select(5);
    ASSERT_EQ(p.text("chain-silent"), "events out · no instrument");
    const gui::Point at = p.centre("chain-silent");
    p.press(at);
    p.release(at);
    EXPECT_TRUE(p.names().empty());
    EXPECT_TRUE(p.panel().open);
    ASSERT_TRUE(p.menu_open());
    EXPECT_EQ(p.h.w().context_menu.state()->position.x, at.x);

    // The counterpart: a track with an instrument shows no banner.
    Panel quiet;
    quiet.select(2);
    EXPECT_FALSE(quiet.shown("chain-silent"));
}

// The argument is a change in height, not a new height. From the default, -1000 stops at 92; from
// there +1000 would give 1092 and stops at 420.
TEST(ChainPanel, ResizingStaysWithin92And420AndOpensAClosedPanel) {
    Panel p;
    p.select(1);
    EXPECT_EQ(p.panel().height, chain_panel::kDefaultHeight);
    p.edit_panel([](ChainPanel& c, ChainPanel::Cx& cx) { c.resize(-1000, cx); });
    EXPECT_EQ(p.panel().height, 92.0f);
    p.edit_panel([](ChainPanel& c, ChainPanel::Cx& cx) { c.resize(1000, cx); });
    EXPECT_EQ(p.panel().height, 420.0f);
    // Closes the panel by its field, leaving the height alone. The resize by 0 that follows
    // therefore has one visible effect, opening the panel, while the height stays at 420.
    p.edit_panel([](ChainPanel& c, ChainPanel::Cx& cx) {
        c.open = false;
        cx.notify();
    });
    p.edit_panel([](ChainPanel& c, ChainPanel::Cx& cx) { c.resize(0, cx); });
    EXPECT_TRUE(p.panel().open);
    EXPECT_EQ(p.panel().height, 420.0f);
}

TEST(ChainPanel, DraggingTheTopEdgeUpGrowsThePanelWithinItsBounds) {
    Panel p;
    p.select(1);
    const gui::Point handle = p.centre("chain");
    p.h.tw().drag(handle, {handle.x, handle.y - 50});
    p.h.settle();
    p.h.draw();
    EXPECT_EQ(p.panel().height, chain_panel::kDefaultHeight + 50);
    EXPECT_EQ(p.h.tw().bounds("chain-panel")->size.height, chain_panel::kDefaultHeight + 50);
    // The edge has moved with the panel, so the handle is located again. The panel is at most 420
    // high here, and 600 points down would take it below zero, so the result must be the minimum.
    const gui::Point moved = p.centre("chain");
    p.h.tw().drag(moved, {moved.x, moved.y + 600});
    p.h.settle();
    EXPECT_EQ(p.panel().height, chain_panel::kMinHeight);
}

// The press only opens a menu at the pointer; no action goes out until something is chosen. The
// empty log also shows that the click didn't toggle the panel.
TEST(ChainPanel, AnAddKeyOpensTheChainSlotMenuAtTheClick) {
    Panel p;
    p.select(2);
    const gui::Point at = p.centre(add_key(ChainRegion::AudioEffects, 2));
    p.press(at);
    p.release(at);
    EXPECT_TRUE(p.names().empty());
    EXPECT_TRUE(p.panel().open);
    ASSERT_TRUE(p.menu_open());
    EXPECT_EQ(p.h.w().context_menu.state()->position.x, at.x);
    EXPECT_EQ(p.h.w().context_menu.state()->position.y, at.y);
}

TEST(ChainPanel, AMenuAskedForAfterTheWorkspaceHasGoneIsDropped) {
    Panel p;
    p.select(2);
    gui::App& app = p.h.app();
    const ChainPanel& shown = p.panel();
    // A second panel that shares the drawn one's session, editor and other handles and differs in
    // one respect: its weak handle to the workspace is empty. Whatever it fails to do can then be
    // put down to that handle.
    const gui::Entity<ChainPanel> orphan = app.make<ChainPanel>([&](ChainPanel::Cx& cx) {
        return ChainPanel::create(shown.session, shown.editor, shown.drag_state, shown.help_mode,
                                  shown.waveforms, gui::WeakEntity<Workspace>{}, cx);
    });
    orphan.update(app, [&](ChainPanel& c, ChainPanel::Cx& cx) {
        EXPECT_TRUE(c.open);
        EXPECT_EQ(c.height, chain_panel::kDefaultHeight);
        EXPECT_FALSE(c.param_drag.has_value());
        // With no workspace to resolve, the request must end quietly. The same items sent through
        // the drawn panel below do open a menu, which shows that the items themselves weren't the
        // reason.
        c.open_menu(context_menu::chain_slot_menu_items(c.session.read(app), 2, 1), 10, 20, cx.app());
    });
    p.h.settle();
    EXPECT_FALSE(p.menu_open());
    // The panel drawn in the window still opens its menus.
    p.edit_panel([&](ChainPanel& c, ChainPanel::Cx& cx) {
        c.open_menu(context_menu::chain_slot_menu_items(c.session.read(app), 2, 1), 10, 20, cx.app());
    });
    EXPECT_TRUE(p.menu_open());
}

// The first click is a whole gesture of its own and commits the value it found, here 0. The second
// press sends SetDeviceParam with an empty value, which stands for a reset, and its release must
// not add another commit.
TEST(ChainPanel, ADoubleClickOnAContinuousParameterCommitsOnceThenResetsWithoutACommit) {
    Panel p;
    p.select(2);
    const gui::Point at = p.centre(param_row(kSynth, 3));  // amp env
    p.press(at, 1);
    p.release(at, 1);
    p.press(at, 2);
    p.release(at, 2);
    ASSERT_EQ(p.names(), (std::vector<std::string>{"CommitControlParam", "SetDeviceParam"}));
    const auto commit = p.sent<actions::CommitControlParam>();
    EXPECT_EQ(commit[0]->param, automation::ParamRef::device_param(2, kSynth, 3));
    EXPECT_EQ(commit[0]->value, 0);  // the unchanged value
    const auto reset = p.sent<actions::SetDeviceParam>();
    EXPECT_EQ(reset[0]->device, kSynth);
    EXPECT_EQ(reset[0]->param, 3U);
    EXPECT_FALSE(reset[0]->value.has_value());
    EXPECT_FALSE(p.panel().param_drag.has_value());
    // A gesture left behind by the double click would answer this move with another action; the
    // count staying at 2 shows there is none.
    p.move({at.x, at.y - 40});
    EXPECT_EQ(p.names().size(), 2U);
}

// Through the root's routes: the double click's reset reaches the session as one step.
TEST(ChainPanel, ADoubleClickOnAKnobResetsItAsOneStep) {
    Panel p;
    p.select(2);
    // Taken before the edit, so it is the value the reset has to restore.
    const double start = p.h.session().device(kSynth)->native_param(3)->value;
    p.h.edit_session(
        [](Session& s, gui::Context<Session>& cx) { (void)s.set_device_param(kSynth, 3, 0.9, 0, cx); });
    p.h.draw();
    // Without a real difference from the starting value, the reset check at the end would pass
    // even if the double click did nothing.
    ASSERT_NE(p.h.session().device(kSynth)->native_param(3)->value, start);
    // Counted after the preparing edit, so the growth by one belongs to the double click alone. It
    // also means that the first click's commit of an unchanged value adds no undo step.
    const std::size_t undo = p.h.session().undo_stack.size();
    const gui::Point at = p.centre(param_row(kSynth, 3));
    p.press(at, 1);
    p.release(at, 1);
    p.press(at, 2);
    p.release(at, 2);
    EXPECT_EQ(p.h.session().device(kSynth)->native_param(3)->value, start);
    EXPECT_EQ(p.h.session().undo_stack.size(), undo + 1);
}

TEST(ChainPanel, ADoublePressOnASamplerKnobResetsAtThePressAndBeginsNoGesture) {
    Panel p;
    p.select(6);
    // Sampler knobs use blocks of 16 per device: parameter 1 of device 60 is 1 + 960 = 961.
    const gui::Point at = p.centre(gui::ElementId("sampler-param", 1 + 16 * kSampler));  // loop
    p.press(at, 1);
    ASSERT_TRUE(p.panel().param_drag.has_value());
    EXPECT_FALSE(p.panel().param_drag->menu_on_release);
    p.release(at, 1);
    p.press(at, 2);
    // Checked between press and release, because the point is the timing: the reset happens at the
    // second press, and no gesture is started that the release could commit.
    EXPECT_FALSE(p.panel().param_drag.has_value());
    ASSERT_EQ(p.names(), (std::vector<std::string>{"CommitControlParam", "SetDeviceParam"}));
    const auto reset = p.sent<actions::SetDeviceParam>();
    EXPECT_EQ(reset[0]->device, kSampler);
    EXPECT_EQ(reset[0]->param, 1U);
    EXPECT_FALSE(reset[0]->value.has_value());
    p.release(at, 2);
    EXPECT_EQ(p.names().size(), 2U);
}

TEST(ChainPanel, OutsideThePanelTheValueHoldsAndAReleaseThereCommits) {
    Panel p;
    p.select(2);
    const gui::Point at = p.centre(param_row(kSynth, 3));
    const gui::Bounds panel = *p.h.tw().bounds("chain-panel");
    p.press(at);
    p.move({at.x, at.y - 9});
    ASSERT_EQ(p.sent<actions::MoveControlParam>().size(), 1U);
    // 120 points above the panel's top edge. Leaving must neither change the value nor end the
    // gesture: no further move is sent, and the release out there commits the value of the last
    // move made inside.
    const gui::Point outside{at.x, panel.top() - 120};
    p.move(outside);
    EXPECT_EQ(p.sent<actions::MoveControlParam>().size(), 1U);
    p.release(outside);
    const auto commits = p.sent<actions::CommitControlParam>();
    ASSERT_EQ(commits.size(), 1U);
    EXPECT_EQ(commits[0]->value, p.sent<actions::MoveControlParam>()[0]->value);
    EXPECT_FALSE(p.panel().param_drag.has_value());
}

TEST(ChainPanel, AfterItsDeviceIsRemovedMidGestureMovesSendNothingAndTheReleaseCommitsTheLastValue) {
    Panel p;
    p.select(2);
    const gui::Point at = p.centre(param_row(kSynth, 3));
    p.press(at);
    p.move({at.x, at.y - 18});
    ASSERT_EQ(p.sent<actions::MoveControlParam>().size(), 1U);
    // Kept as a number for comparing with the commit that comes after the device is gone.
    const std::uint16_t last = p.sent<actions::MoveControlParam>()[0]->value;
    p.h.edit_session([](Session& s, gui::Context<Session>& cx) {
        (void)s.track_mut(2)->chain.remove(kSynth);
        cx.notify();
    });
    p.h.draw();
    EXPECT_FALSE(p.shown(param_row(kSynth, 3)));
    // The next point has to lie inside the panel. Outside it moves are ignored anyway, and the
    // test would then say nothing about the removed device.
    ASSERT_TRUE(p.h.tw().bounds("chain-panel")->contains({at.x, at.y - 60}));
    p.move({at.x, at.y - 60});
    EXPECT_EQ(p.sent<actions::MoveControlParam>().size(), 1U);
    p.release({at.x, at.y - 60});
    const auto commits = p.sent<actions::CommitControlParam>();
    ASSERT_EQ(commits.size(), 1U);
    // The gesture keeps its own record of the parameter, so the commit still names the removed
    // device and carries the last value sent.
    EXPECT_EQ(commits[0]->param, automation::ParamRef::device_param(2, kSynth, 3));
    EXPECT_EQ(commits[0]->value, last);
    EXPECT_FALSE(p.panel().param_drag.has_value());
}

// A press on a parameter with options can end in two ways, decided at the release: a menu if the
// pointer never moved, a commit if it did.
TEST(ChainPanel, AnOptionsParameterOpensItsMenuWhenReleasedStillAndCommitsWhenMoved) {
    {
        Panel p;
        p.select(2);
        const gui::Point at = p.centre(param_row(kSynth, 0));  // osc
        p.press(at);
        p.release(at);
        EXPECT_TRUE(p.names().empty());
        ASSERT_TRUE(p.menu_open());
        EXPECT_EQ(p.h.w().context_menu.state()->position.x, at.x);
        EXPECT_EQ(p.h.w().context_menu.state()->position.y, at.y);
    }
    {
        Panel p;
        p.select(2);
        const gui::Point at = p.centre(param_row(kSynth, 0));
        p.press(at);
        p.move({at.x, at.y - 5});
        // Back at the starting point before the release. The gesture must remember that it moved,
        // not compare the two end points, or the menu would open here.
        p.move({at.x, at.y});
        p.release(at);
        EXPECT_EQ(p.sent<actions::CommitControlParam>().size(), 1U);
        EXPECT_FALSE(p.menu_open());
    }
}

TEST(ChainPanel, APressOnAnotherControlReplacesTheGestureWithoutACommit) {
    Panel p;
    p.select(2);
    const gui::Point first = p.centre(param_row(kSynth, 3));
    const gui::Point second = p.centre(param_row(kSynth, 1));
    p.press(first);
    p.move({first.x, first.y - 9});
    ASSERT_EQ(p.names(), std::vector<std::string>{"MoveControlParam"});
    // Sent to the window directly, because the press helper moves the pointer first. This way
    // nothing lies between the first gesture's last move and the press that replaces it.
    p.h.tw().mouse_down(second, gui::MouseButton::Left, {}, 1);
    p.h.settle();
    ASSERT_TRUE(p.panel().param_drag.has_value());
    EXPECT_EQ(p.panel().param_drag->param, 1U);
    // The new gesture starts fresh: the first one's movement must not carry over to it, nor may
    // replacing it send a commit, as the unchanged log shows.
    EXPECT_FALSE(p.panel().param_drag->moved);
    EXPECT_EQ(p.names(), std::vector<std::string>{"MoveControlParam"});
    p.release(second);
    const auto commits = p.sent<actions::CommitControlParam>();
    ASSERT_EQ(commits.size(), 1U);
    EXPECT_EQ(commits[0]->param, automation::ParamRef::device_param(2, kSynth, 1));
}

// The switch acts on the press, so the action is checked before the release. Moving 30 points away
// afterwards must not turn into a drag of the device, and the release sends nothing more.
TEST(ChainPanel, APressOnThePowerSwitchFlipsTheBypassAtThePress) {
    Panel p;
    p.select(2);
    const gui::Point at = p.centre(gui::ElementId("device-power", kSynth));
    p.press(at);
    const auto flips = p.sent<actions::ToggleDeviceBypass>();
    ASSERT_EQ(flips.size(), 1U);
    EXPECT_EQ(flips[0]->track, 2U);
    EXPECT_EQ(flips[0]->device, kSynth);
    p.move({at.x + 30, at.y});
    EXPECT_FALSE(p.h.w().drag_state.read(p.h.app()).current().has_value());
    p.release({at.x + 30, at.y});
    EXPECT_EQ(p.names(), std::vector<std::string>{"ToggleDeviceBypass"});
}

TEST(ChainPanel, ARightPressOpensTheParameterMenuOnARowAndTheDeviceMenuElsewhereOnTheCard) {
    Panel p;
    p.select(2);
    const gui::Point row = p.centre(param_row(kSynth, 1));
    p.press(row, 1, gui::MouseButton::Right);
    ASSERT_TRUE(p.menu_open());
    // The two menus are told apart by their number of items.
    const auto param_items = p.h.w().context_menu.state()->items.size();
    p.release(row, 1, gui::MouseButton::Right);
    const gui::Bounds card = *p.h.tw().bounds(gui::ElementId("device", kSynth));
    // Near the card's lower left corner, 3 points above the bottom edge, to miss the parameter
    // rows. The menu's y position checked below shows that it belongs to this press and isn't left
    // from the first.
    const gui::Point bottom{card.left() + 4, card.top() + card.size.height - 3};
    p.press(bottom, 1, gui::MouseButton::Right);
    ASSERT_TRUE(p.menu_open());
    EXPECT_EQ(p.h.w().context_menu.state()->position.y, bottom.y);
    EXPECT_NE(p.h.w().context_menu.state()->items.size(), param_items);
}

TEST(ChainPanel, AKnobDragSendsMovesThenOneCommitOfTheDraggedLevel) {
    Panel p;
    p.select(2);
    const gui::Point at = p.centre(param_row(kSynth, 3));  // amp env at 0
    p.press(at);
    // Six steps of 10 points. Over a travel of 180 points for the full range, 60 points from 0
    // give one third.
    for (int step = 1; step <= 6; ++step) p.move({at.x, at.y - 10.0f * static_cast<float>(step)});
    p.release({at.x, at.y - 60});
    EXPECT_EQ(p.sent<actions::CommitControlParam>().size(), 1U);
    // The number of moves is left open; what counts is that there is some movement before the
    // single commit.
    EXPECT_GE(p.sent<actions::MoveControlParam>().size(), 1U);
    EXPECT_FALSE(p.panel().param_drag.has_value());
    // One edit of the dragged value reaches the transport's session, and nothing stays held.
    const auto param = automation::ParamRef::device_param(2, kSynth, 3);
    const auto& edits = p.h.transport_session->edits;
    // Six drag steps, yet one edit arrives: the moves in between must not be recorded as edits of
    // their own.
    ASSERT_EQ(edits.size(), 1U);
    EXPECT_EQ(std::get<0>(edits[0]), param);
    EXPECT_EQ(std::get<1>(edits[0]).value, param.from_domain(1.0f / 3.0f).value);
    EXPECT_FALSE(p.h.transport().param_pass().has_value());
}

TEST(ChainPanel, WithTheRealSessionAKnobDragOf60PointsIsOneEditShownAfterwards) {
    testing::WorkspaceOptions o = testing::with_session(tracks());
    // The transport has to be chosen in the options, since the harness is built from them. Here
    // the real session transport takes the place of the recording fake, so the edit lands in the
    // session itself.
    o.transport_session = [](gui::App& app, const gui::Entity<Session>& session) {
        return std::make_shared<startup::SessionTransport>(app, session);
    };
    Panel p(std::move(o));
    p.select(2);
    const auto before = p.h.trace();
    const gui::Point at = p.centre(param_row(kSynth, 3));  // amp env at 0
    p.press(at);
    for (int step = 1; step <= 6; ++step) p.move({at.x, at.y - 10.0f * static_cast<float>(step)});
    p.release({at.x, at.y - 60});
    EXPECT_EQ(p.sent<actions::CommitControlParam>().size(), 1U);
    EXPECT_FALSE(p.panel().param_drag.has_value());
    EXPECT_FALSE(p.h.transport().param_pass().has_value());
    EXPECT_EQ(p.h.trace().undo, before.undo + 1);
    const auto rows = p.h.session().device_params(kSynth);
    ASSERT_TRUE(rows[3].value.has_value());
    // The level travels as a 16-bit number, so one step is 1/65535 of the range. One third is
    // 21845 of 65535, and the tolerance allows for an error of one step.
    EXPECT_NEAR(*rows[3].value, 1.0 / 3.0, 1.0 / 65535);
    EXPECT_TRUE(p.has(param_row(kSynth, 3), rows[3].display)) << p.text(param_row(kSynth, 3));
}

// The sampler's start knob, through the program's own transport session: one edit of the
// dragged value, nothing held, and the face drawn again from the session shows it.
TEST(ChainPanel, WithTheRealSessionASamplerKnobDragOf60PointsIsOneEditShownAfterwards) {
    testing::WorkspaceOptions o = testing::with_session(tracks());
    o.transport_session = [](gui::App& app, const gui::Entity<Session>& session) {
        return std::make_shared<startup::SessionTransport>(app, session);
    };
    Panel p(std::move(o));
    p.select(6);
    const auto before = p.h.trace();
    const gui::ElementId knob("sampler-param", 0 + 16 * kSampler);
    const gui::Point at = p.centre(knob);
    p.press(at);
    for (int step = 1; step <= 6; ++step) p.move({at.x, at.y - 10.0f * static_cast<float>(step)});
    p.release({at.x, at.y - 60});
    const auto commits = p.sent<actions::CommitControlParam>();
    ASSERT_EQ(commits.size(), 1U);
    EXPECT_EQ(commits[0]->value, 21845);  // 60 / 180 of the range
    EXPECT_FALSE(p.panel().param_drag.has_value());
    EXPECT_FALSE(p.h.transport().param_pass().has_value());
    EXPECT_EQ(p.h.trace().undo, before.undo + 1);
    const auto rows = p.h.session().device_params(kSampler);
    ASSERT_TRUE(rows[0].value.has_value());
    EXPECT_NEAR(*rows[0].value, 1.0 / 3.0, 1.0 / 65535);
    // The face is compared as a whole, label and value on separate lines, so a knob still showing
    // the old value fails.
    EXPECT_EQ(p.text(knob), "START\n" + rows[0].display);
}

TEST(ChainPanel, KeyStripCellsFollowTheRangeThePitchClassAndTheTypeScale) {
    const Theme theme = Theme::dark();
    struct Case {
        std::uint8_t k;
        bool black;
        bool in_range;
        bool c_border;
    };
    // The range is inclusive at both ends, 60 to 72. A key's place in the octave is its remainder
    // by 12: 61 and 73 give 1, a black key; 0, 60, 72 and 120 give 0, which sets the border; 59
    // gives 11 and 127 gives 7, both white without a border.
    const Case cases[] = {
        {59, false, false, false}, {60, false, true, true},    {61, true, true, false},
        {72, false, true, true},   {73, true, false, false},   {0, false, false, true},
        {120, false, false, true}, {127, false, false, false},
    };
    for (const Case& c : cases) {
        // Cast to int because an 8-bit value would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.k));
        const KeyCell cell = key_cell(c.k, 60, 72, theme);
        EXPECT_EQ(cell.black, c.black);
        EXPECT_EQ(cell.in_range, c.in_range);
        EXPECT_EQ(cell.c_border, c.c_border);
        const gui::Rgba base = c.black ? theme.shade() : theme.pale();
        // The factor multiplies the theme colour's own alpha instead of replacing it. Being in
        // range raises it from 0.45 to 1 for black keys and from 0.08 to 0.34 for white ones.
        const float alpha = c.black ? (c.in_range ? 1.0f : 0.45f) : (c.in_range ? 0.34f : 0.08f);
        EXPECT_FLOAT_EQ(cell.colour.a, base.a * alpha);
        EXPECT_EQ(cell.height, c.black ? 13.0f : 20.0f);
    }
    const Theme large = theme.with_type_scale(TypeScale::Large);
    EXPECT_EQ(key_cell(60, 0, 127, large).height, 23.0f);
    EXPECT_EQ(key_cell(61, 0, 127, large).height, 15.0f);

    // A high key below the low one leaves every key outside the range.
    for (int k = 0; k < 128; ++k)
        EXPECT_FALSE(key_cell(static_cast<std::uint8_t>(k), 64, 32, theme).in_range) << k;
}

// Heights follow the scale factor with rounding, but the gap doesn't: 8 times 1.15 would be 9.2,
// while Large expects 10. The gap comes from the theme's spacing steps, so one can't be worked out
// from the other.
TEST(ChainPanel, KeyHeightsAndControlRowGapsFollowEveryTypeScale) {
    struct Case {
        TypeScale scale;
        float white;  // 20 × factor, halves away from zero
        float black;  // 13 × factor
        float gap;    // spacing step 3
    };
    const Case cases[] = {
        {TypeScale::Compact, 18, 11, 6},  // 17.6, 11.44
        {TypeScale::Default, 20, 13, 8},
        {TypeScale::Large, 23, 15, 10},  // 23, 14.95
        {TypeScale::Huge, 26, 17, 12},   // 26.4, 17.16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.scale));
        const Theme theme = Theme::dark().with_type_scale(c.scale);
        // Keys 0 and 1 are the lowest white and black key. With the full range of 0 to 127 both
        // are in range, so between cases nothing but the scale differs.
        EXPECT_EQ(key_cell(0, 0, 127, theme).height, c.white);
        EXPECT_EQ(key_cell(1, 0, 127, theme).height, c.black);
        // An empty row is enough here, as the checks look at the container's style and not at its
        // children.
        const gui::Div row = control_row({}, theme);
        EXPECT_EQ(row.style.gap_x, c.gap);
        EXPECT_EQ(row.style.direction, gui::FlexDirection::Row);
        EXPECT_EQ(row.style.align_items, gui::Align::Start);
        EXPECT_EQ(row.style.justify, gui::Justify::Center);
    }
}

}  // namespace
}  // namespace velmora::ui
