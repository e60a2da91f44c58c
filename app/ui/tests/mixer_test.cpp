// The mixer in a project window: what the master strip, the channel strips and the routing panel
// show, what every click, key, scroll and drag dispatches (the action and its payload), the menus
// they open, and the fader and pan drags holding and releasing their parameter.
#include <algorithm>
#include <any>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/startup/session_transport.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/mix_view/controls.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/mix_view/row_builders.hpp"
#include "app/ui/testing/dispatch_log.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/key_context.hpp"
#include "gui/core/keymap.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using mix_view::FaderDrag;
using routing::ChannelLayout;
using routing::ChannelRole;
using testing::WorkspaceHarness;
using velmora::testing::SessionBuilder;

// Takes the place of a track id in the element ids that the master strip shares with the track
// strips, such as level-readout and nudge-up.
constexpr std::uint64_t kMaster = mix_view::kMasterNumber;

// The default keymap's bindings of the mixer's keys.
std::vector<gui::KeyBinding> mixer_keys() {
    // One predicate is shared by the four bindings. It keeps plain letters such as r from acting
    // as mixer commands while a text field has the focus. The value call throws if the predicate
    // doesn't parse.
    const auto mixer =
        std::make_shared<const gui::ContextPredicate>(gui::parse_predicate("MixView && !TextInput").value());
    std::vector<gui::KeyBinding> out;
    const auto bind = [&](std::string_view key, gui::BoxedAction action) {
        out.push_back(gui::KeyBinding::make(key, std::move(action), mixer).value());
    };
    bind("r", actions::ToggleSelectedArm::boxed());
    bind("s", actions::ToggleSelectedSolo::boxed());
    bind("m", actions::ToggleSelectedMute::boxed());
    bind("cmd-shift-d", actions::DuplicateSelectedTrack::boxed());
    return out;
}

// A project window showing the mixer, recording every action dispatched in it.
struct Mixer {
    explicit Mixer(Session session) : Mixer(testing::with_session(std::move(session))) {}
    // The order matters: the recorder is attached first, then the keys are installed and the mixer
    // is shown and drawn, so that elements can be looked up. The log is cleared last, and a test
    // starts with none of the setup's actions in it.
    explicit Mixer(testing::WorkspaceOptions options) : h(std::move(options)) {
        // The callback holds its own shared pointer to the log. Members are destroyed in reverse
        // order, log before h, so the copy keeps the vector alive for as long as the window can
        // still dispatch.
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
        h.app().keymap().install(mixer_keys());
        h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Mix, h.tw().window(), cx); });
        h.draw();
        log->clear();
    }
    WorkspaceHarness h;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    gui::testing::TestWindow& tw() { return h.tw(); }
    const MixView& view() { return h.w().mix_view.read(h.app()); }
    template <class F>
    void edit_view(F&& f) {
        // Runs the change inside the view's update and then settles, so actions it dispatched are
        // in the log and the next lookup sees the new frame.
        h.w().mix_view.update(h.app(), std::forward<F>(f));
        settle();
    }
    // Pending work is finished first and the window drawn afterwards. Bounds, text and styles are
    // read from the drawn frame, so without the draw a test could look at the old one.
    void settle() {
        h.settle();
        h.draw();
    }
    // Calls the view directly, so no ToggleChannelStrip action is logged. It is a toggle: a second
    // call on the same track collapses the strip again.
    void expand(TrackId track) {
        edit_view([&](MixView& v, MixView::Cx& cx) { v.toggle_channel_strip(track, cx); });
    }
    // Replaces the editor's selection without a click, so the log gets no selection action from a
    // header. An empty set selects nothing.
    void select(std::set<TrackId> tracks) {
        h.edit_editor([&](editing::Editor& e, gui::Context<editing::Editor>& cx) {
            e.selection = Selection{TrackSelection(std::move(tracks))};
            cx.notify();
        });
        h.draw();
    }
    void click(const gui::ElementId& id, gui::MouseButton b = gui::MouseButton::Left) {
        tw().click(id, b);
        settle();
    }
    // Sends press and release separately at one point that is read before the press, so the
    // release lands in the same place whatever the press opens.
    void right_press(const gui::ElementId& id) {
        const gui::Point at = tw().centre(id);
        tw().mouse_down(at, gui::MouseButton::Right);
        tw().mouse_up(at, gui::MouseButton::Right);
        settle();
    }
    void key(std::string_view keystroke) {
        tw().key(keystroke);
        settle();
    }
    void scroll(const gui::ElementId& id, gui::ScrollDelta delta) {
        tw().scroll(tw().centre(id), delta);
        settle();
    }
    template <class A>
    std::vector<A> sent() const {
        // Filters the log by action type, in dispatch order. Counts run from the last clear of the
        // log, so a test with several stages clears it between them.
        return testing::sent_of<A>(*log);
    }
    std::vector<std::string> names() const { return testing::action_names(*log); }
    std::string text(const gui::ElementId& id) { return tw().text(id); }
    bool has(const gui::ElementId& id) { return tw().bounds(id).has_value(); }
    // A missing element is reported as a failure with its id, and the caller gets empty bounds
    // instead of dereferencing an empty optional. The test goes on, and later checks on those
    // bounds may fail too.
    gui::Bounds at(const gui::ElementId& id) {
        const auto b = tw().bounds(id);
        EXPECT_TRUE(b) << id.display();
        return b.value_or(gui::Bounds{});
    }
    // The rows of the open context menu; empty when none is open.
    std::vector<std::string> menu() {
        const auto& state = h.w().context_menu.state();
        // No open menu also gives an empty list, so a test that compares against an expected list
        // must make sure that list isn't empty.
        if (!state) return {};
        return context_menu::testing::describe(state->items);
    }
};

// A drag move of `payload` at `pointer` over an element of `bounds`.
template <class T>
struct Move {
    std::any payload;
    gui::DragMoveEvent event;
    // The event points at this object's own payload member. Keep a Move as a local in one place
    // while its event is used: a copy would still point into the object it was copied from.
    Move(T value, gui::Bounds bounds, gui::Point pointer) : payload(std::move(value)) {
        event.position = pointer;
        event.bounds = bounds;
        event.payload = &payload;
    }
};

// Gives the audio side of a track for editing. It throws for a track that has no declaration, for
// instance after it was erased from multichannel.tracks.
routing::AudioTrack& declaration(Session& s, TrackId track) { return s.multichannel.tracks.at(track); }

// ---- the view's frame

TEST(MixerShows, NoTracksGivesTheMasterStripTheGapAndAnEmptyStripsRow) {
    // With no tracks the strips row still exists and has a position, which is what lets the gap of
    // 8 beside the master strip be measured.
    Mixer m(SessionBuilder().build());
    const gui::Bounds master = m.at(gui::ElementId("master-strip"));
    const gui::Bounds strips = m.at(gui::ElementId("mixer-strips"));
    EXPECT_EQ(master.size.width, 104);
    EXPECT_EQ(strips.left() - master.right(), 8);
    EXPECT_EQ(m.text(gui::ElementId("mixer-strips")), "");
    EXPECT_EQ(m.tw().contexts(gui::ElementId("mixer")).back(), gui::KeyContext{"MixView"});
    EXPECT_FALSE(m.has(gui::ElementId("routing-matrix")));
    EXPECT_EQ(m.text(gui::ElementId("project-output-format")), "OUT · LR");
    EXPECT_EQ(m.text(gui::ElementId("level-readout", kMaster)), "0.0\ndB");
}

// The session lists 1, 2, 3, but bus 2 is the output of the other two and so their folder. It is
// drawn first, followed by its children in session order: 2, 1, 3.
TEST(MixerShows, StripsFollowTheFolderTreeAndSkipNothingTheSessionKnows) {
    Mixer m(
        SessionBuilder().lane(1, "KICK").bus(2, "DRUMS").lane(3, "SNARE").output(1, 2).output(3, 2).build());
    const float drums = m.at(gui::ElementId("strip", 2)).left();
    const float kick = m.at(gui::ElementId("strip", 1)).left();
    const float snare = m.at(gui::ElementId("strip", 3)).left();
    EXPECT_LT(drums, kick);
    EXPECT_LT(kick, snare);
}

TEST(MixerShows, LayoutBadges) {
    struct Case {
        ChannelLayout layout;
        const char* badge;
    };
    // The ambisonic and discrete factories return a value that has to be unwrapped, which is valid
    // for the sizes used here. A custom layout shows FORMAT ? and not its name.
    const Case cases[] = {
        {ChannelLayout::mono(), "M"},
        {ChannelLayout::stereo(), "LR"},
        {ChannelLayout::lt_rt(), "LtRt"},
        {ChannelLayout::surround51(), "5.1"},
        {ChannelLayout::surround71(), "7.1"},
        {ChannelLayout::surround714(), "7.1.4"},
        {*ChannelLayout::ambisonic(3), "AMB-3"},
        {*ChannelLayout::discrete(12), "D-12"},
        {ChannelLayout::custom("Atmos Bed"), "FORMAT ?"},
    };
    for (const Case& c : cases) EXPECT_EQ(mix_view::layout_badge(c.layout), c.badge) << c.badge;
}

// ---- a strip

TEST(MixerStrip, ChannelStripToggledTwiceReturnsToItsCollapsedWidth) {
    // The widths are 92 collapsed and 204 open. Coming back to exactly 92 shows that the toggle
    // leaves no trace in the layout.
    Mixer m(SessionBuilder().lane(1, "VOX").build());
    EXPECT_EQ(m.at(gui::ElementId("strip", 1)).size.width, 92);
    m.expand(1);
    EXPECT_EQ(m.at(gui::ElementId("strip", 1)).size.width, 204);
    m.expand(1);
    EXPECT_EQ(m.at(gui::ElementId("strip", 1)).size.width, 92);
}

// Erasing the declaration leaves a lane without audio. The view still records it as expanded, yet
// the width stays 92, so the drawn state depends on the audio declaration as well as on the
// expanded set.
TEST(MixerStrip, ATrackWithoutAudioHasNoFormatChipAndNeverOpensOut) {
    Mixer m(SessionBuilder().lane(1, "VOX").with([](Session& s) { s.multichannel.tracks.erase(1); }).build());
    EXPECT_FALSE(m.has(gui::ElementId("channel-format", 1)));
    m.expand(1);
    EXPECT_TRUE(m.view().expanded.contains(1));
    EXPECT_EQ(m.at(gui::ElementId("strip", 1)).size.width, 92);
}

// There are three places. Faces are the smaller of the device count and 3, and dashes fill what is
// left: one device gives 1 face and 2 dashes, five give 3 faces and no dash.
TEST(MixerStrip, InsertsShowTheFirstThreeDevicesAndFillTheRestWithSlots) {
    struct Case {
        const char* what;
        std::size_t devices;
        std::size_t faces;
        std::size_t dashes;
    };
    const Case cases[] = {{"five", 5, 3, 0}, {"three", 3, 3, 0}, {"one", 1, 1, 2}, {"none", 0, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionBuilder b;
        b.lane(1, "VOX");
        for (std::size_t i = 0; i < c.devices; ++i) b.catalog_device(1, 3, 10U + i);
        Mixer m(b.build());
        std::size_t faces = 0;
        // Looks for all the devices, not just the first three. With five, ids 13 and 14 have to be
        // absent for the total to stay at 3.
        for (std::size_t i = 0; i < c.devices; ++i)
            faces += m.has(gui::ElementId("insert", 10U + i)) ? 1U : 0U;
        EXPECT_EQ(faces, c.faces);
        const std::string strip = m.text(gui::ElementId("strip", 1));
        std::size_t dashes = 0;
        // Each dash takes three bytes in UTF-8. Moving on by one byte is enough, because the bytes
        // inside a dash can't begin another match.
        for (std::size_t at = strip.find("—"); at != std::string::npos; at = strip.find("—", at + 1))
            ++dashes;
        EXPECT_EQ(dashes, c.dashes);
        // The devices beyond the third are left out without a note saying that there are more.
        EXPECT_EQ(strip.find("more"), std::string::npos);
    }
}

TEST(MixerStrip, AnExpandedStereoTrackShowsARowPerStoredPositionOnly) {
    // The layout stays stereo while the stored position for Right is removed. The rows come from
    // the stored positions, so R has none, but the heading still reads LR because it follows the
    // layout.
    Mixer m(SessionBuilder()
                .lane(1, "VOX")
                .with([](Session& s) { declaration(s, 1).panner.positions.erase(ChannelRole::Right); })
                .build());
    m.expand(1);
    EXPECT_TRUE(m.has(gui::ElementId("channel-row-1-L")));
    EXPECT_FALSE(m.has(gui::ElementId("channel-row-1-R")));
    EXPECT_TRUE(m.has(gui::ElementId("spatial-field-1-L")));
    EXPECT_NE(m.text(gui::ElementId("strip", 1)).find("CHANNELS · LR"), std::string::npos);
    // The click goes through the real button, unlike expand, and so it is the one toggle in the
    // log.
    m.click(gui::ElementId("collapse-channels", 1));
    ASSERT_EQ(m.sent<actions::ToggleChannelStrip>().size(), 1U);
    EXPECT_EQ(m.sent<actions::ToggleChannelStrip>()[0].track, 1U);
}

TEST(MixerStrip, FolderDepthIndentsTheName) {
    // The outputs chain 3 into 2 into 1, giving depths 2, 1 and 0. At the default scale a level is
    // 10 wide, so LEAF is indented by 20, and ROOT has no indent element at all.
    Mixer m(SessionBuilder().bus(1, "ROOT").bus(2, "MID").lane(3, "LEAF").output(2, 1).output(3, 2).build());
    EXPECT_FALSE(m.has(gui::ElementId("strip-indent", 1)));
    EXPECT_EQ(m.at(gui::ElementId("strip-indent", 2)).size.width, 10);
    EXPECT_EQ(m.at(gui::ElementId("strip-indent", 3)).size.width, 20);

    struct Case {
        std::size_t depth;
        TypeScale scale;
        float indent;
    };
    // The total is rounded, not the step for one level. At the Large scale one level gives 12 but
    // five give 58, where five rounded steps would give 60.
    const Case cases[] = {
        {0, TypeScale::Default, 0}, {2, TypeScale::Default, 20}, {1, TypeScale::Compact, 9},
        {3, TypeScale::Huge, 40},   {5, TypeScale::Large, 58},   {1, TypeScale::Large, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mix_view::strip_indent(c.depth, Theme::dark().with_type_scale(c.scale)), c.indent)
            << c.depth << " at scale " << static_cast<int>(c.scale);
}

// A name is dimmed for either of two reasons: the track is muted, or another track is soloed and
// this one isn't. Track 1 shows the first, track 3 the second, and track 2 stays bright.
TEST(MixerStrip, NamesDimWhenTheTrackIsNotHeard) {
    Mixer m(SessionBuilder()
                .lane(1, "MUTED")
                .edit(1, [](Track& t) { t.muted = true; })
                .lane(2, "SOLO")
                .edit(2, [](Track& t) { t.solo = true; })
                .lane(3, "PLAIN")
                .build());
    const auto name_colour = [&](TrackId track) {
        // Returns from the first pass of the loop, so it reads the colour of the header's first
        // line of text. A header without text gives a default colour.
        for (const gui::TextLine& line : testing::lines_of(m.tw(), gui::ElementId("strip-header", track)))
            return line.color;
        return gui::Rgba{};
    };
    const Theme theme = Theme::dark();
    EXPECT_EQ(name_colour(1), theme.dim_text());
    EXPECT_EQ(name_colour(2), theme.text());
    EXPECT_EQ(name_colour(3), theme.dim_text());
    EXPECT_EQ(m.tw().style(gui::ElementId("mx-mute", 1))->background, theme.mute());
    // The key shows the track's own mute flag and not whether it is heard: track 3 is silenced by
    // the solo on track 2, yet its mute key stays unlit.
    EXPECT_NE(m.tw().style(gui::ElementId("mx-mute", 3))->background, theme.mute());

    // Muted through its folder: dimmed, while its own key stays unlit.
    Mixer folded(SessionBuilder()
                     .bus(4, "BUS")
                     .edit(4, [](Track& t) { t.muted = true; })
                     .lane(5, "CHILD")
                     .output(5, 4)
                     .build());
    // Stays empty if the header has no text, so the comparison below then fails instead of
    // comparing a default colour.
    std::optional<gui::Rgba> child;
    for (const gui::TextLine& line : testing::lines_of(folded.tw(), gui::ElementId("strip-header", 5))) {
        child = line.color;
        break;
    }
    EXPECT_EQ(child, theme.dim_text());
    EXPECT_NE(folded.tw().style(gui::ElementId("mx-mute", 5))->background, theme.mute());
    EXPECT_EQ(folded.tw().style(gui::ElementId("mx-mute", 4))->background, theme.mute());
}

// Outputs and sends both count as feeds. Bus 1 gets the output of track 4 and a send from track 5,
// so 2; bus 2 gets one send; bus 3 keeps its row and says that nothing arrives. A lane has no such
// row.
TEST(MixerStrip, FeedsRowCountsWhatFeedsABus) {
    Mixer m(SessionBuilder()
                .bus(1, "TWO")
                .bus(2, "ONE")
                .bus(3, "NONE")
                .lane(4, "A")
                .lane(5, "B")
                .output(4, 1)
                .send(5, 1)
                .send(5, 2)
                .build());
    EXPECT_EQ(m.text(gui::ElementId("feeds", 1)), "2 in");
    EXPECT_EQ(m.text(gui::ElementId("feeds", 2)), "1 in");
    EXPECT_EQ(m.text(gui::ElementId("feeds", 3)), "nothing feeds this");
    EXPECT_FALSE(m.has(gui::ElementId("feeds", 4)));
    m.click(gui::ElementId("feeds", 1));
    // The expected rows come from the same builder the menu uses, so this checks which menu opens
    // and for which bus, not its wording.
    EXPECT_EQ(m.menu(), context_menu::testing::describe(context_menu::bus_feed_items(m.h.session(), 1)));
}

// The row ids 320, 321 and 322 follow the order of the send calls on track 5. Target 9 doesn't
// exist, and its row is kept with a text in place of a name.
TEST(MixerStrip, SendRowsShowTargetTapAndSignedLevel) {
    Mixer m(SessionBuilder()
                .bus(1, "VERB")
                .bus(2, "DELAY")
                .lane(5, "VOX")
                .send(5, 1, -6.5f)
                .send(5, 2, 0.0f)
                .send(5, 9, 3.0f)
                .edit(5,
                      [](Track& t) {
                          // The pre-fader tap adds a P line to the DELAY row, and the disabled
                          // send, at index 0, is drawn in faint ink. The two rows are altered in
                          // different ways, so neither effect can hide the other.
                          t.sends[1].tap = routing::SendTap::Pre;
                          t.sends[0].enabled = false;
                      })
                .build());
    m.expand(5);
    const Theme theme = Theme::dark();
    EXPECT_EQ(m.text(gui::ElementId("send", 320)), "VERB\n-6.5");
    EXPECT_EQ(m.text(gui::ElementId("send", 321)), "DELAY\nP\n+0.0");
    EXPECT_EQ(m.text(gui::ElementId("send", 322)), "a missing track\n+3.0");
    const auto send_quads = testing::quads_of(m.tw(), gui::ElementId("send", 322));
    // The size check protects the index below. The row whose target is missing has faint ink in
    // its second quad.
    ASSERT_GE(send_quads.size(), 2U);
    EXPECT_EQ(send_quads[1].fill, theme.ink_faint());
    for (const gui::TextLine& line : testing::lines_of(m.tw(), gui::ElementId("send", 320)))
        EXPECT_EQ(line.color, theme.ink_faint());

    // A click toggles the send, a right press switches its tap and a scroll changes its level.
    // Each action names the send by its index, so the first works even on the row whose target is
    // missing.
    m.click(gui::ElementId("send", 322));
    m.right_press(gui::ElementId("send", 321));
    m.scroll(gui::ElementId("send", 320), {gui::ScrollDelta::Unit::Lines, {0, 1}});
    ASSERT_EQ(m.sent<actions::ToggleTrackSend>().size(), 1U);
    EXPECT_EQ(m.sent<actions::ToggleTrackSend>()[0].send, 2U);
    ASSERT_EQ(m.sent<actions::ToggleTrackSendTap>().size(), 1U);
    EXPECT_EQ(m.sent<actions::ToggleTrackSendTap>()[0].send, 1U);
    ASSERT_EQ(m.sent<actions::NudgeTrackSendLevel>().size(), 1U);
    // A send moves by 2.5 dB for one scrolled line, and a positive delta lowers the level.
    EXPECT_EQ(m.sent<actions::NudgeTrackSendLevel>()[0].step, -2.5f);
    EXPECT_EQ(m.sent<actions::NudgeTrackSendLevel>()[0].track, 5U);
}

// One mixer serves all the cases, so their effects add up: the format chip opens strip 2 and the
// routing button, last in the list, opens the panel.
TEST(MixerStrip, KeysChipAndRowsDispatchTheirActions) {
    Mixer m(SessionBuilder().bus(1, "VERB").lane(2, "VOX").build());
    struct Case {
        gui::ElementId id;
        const char* action;
    };
    const Case cases[] = {
        {gui::ElementId("mx-arm", 2), "ToggleTrackArm"},
        {gui::ElementId("mx-solo", 2), "ToggleTrackSolo"},
        {gui::ElementId("mx-mute", 2), "ToggleTrackMute"},
        {gui::ElementId("auto", 2), "CycleTrackAutomation"},
        {gui::ElementId("nudge-up", 2), "NudgeTrackVolume"},
        {gui::ElementId("channel-format", 2), "ToggleChannelStrip"},
        {gui::ElementId("nudge-dn", kMaster), "NudgeMasterVolume"},
        {gui::ElementId("project-output-format"), "CycleProjectOutputLayout"},
        {gui::ElementId("open-routing"), "ToggleRoutingMatrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.display());
        m.log->clear();
        m.tw().click(c.id);
        m.h.settle();
        ASSERT_FALSE(m.names().empty());
        // Compares the first action alone, because handling it may dispatch others after it.
        EXPECT_EQ(m.names().front(), c.action);
        // Draws the state this case left behind, so the next click is aimed at where its element
        // is now.
        m.h.draw();
    }
    m.log->clear();
    m.right_press(gui::ElementId("channel-format", 2));
    // The whole list is compared here: a right press on the chip changes the layout and must not
    // toggle the strip as a left click does.
    EXPECT_EQ(m.names(), std::vector<std::string>{"CycleTrackChannelLayout"});
}

TEST(MixerStrip, NudgeKeysStepByExactlyOneDecibel) {
    Mixer m(SessionBuilder().lane(3, "VOX").build());
    // Four clicks are sent before one settle. The log keeps them in order, so within each action
    // type index 0 is the step up and index 1 the step down.
    m.tw().click(gui::ElementId("nudge-up", 3));
    m.tw().click(gui::ElementId("nudge-dn", 3));
    m.tw().click(gui::ElementId("nudge-up", kMaster));
    m.tw().click(gui::ElementId("nudge-dn", kMaster));
    m.h.settle();
    const auto track = m.sent<actions::NudgeTrackVolume>();
    ASSERT_EQ(track.size(), 2U);
    EXPECT_EQ(track[0].step, 1.0f);
    EXPECT_EQ(track[1].step, -1.0f);
    EXPECT_EQ(track[0].track, 3U);
    const auto master = m.sent<actions::NudgeMasterVolume>();
    ASSERT_EQ(master.size(), 2U);
    EXPECT_EQ(master[0].step, 1.0f);
    EXPECT_EQ(master[1].step, -1.0f);
}

TEST(MixerStrip, AutomationChipNamesTheModeAndWritesInTheWritingColour) {
    const Theme theme = Theme::dark();
    struct Case {
        AutomationMode mode;
        const char* text;
        bool writing;
    };
    // Latch and Write take the writing colour while Touch doesn't, although all three can record.
    const Case cases[] = {{AutomationMode::Off, "off", false},
                          {AutomationMode::Read, "read", false},
                          {AutomationMode::Touch, "touch", false},
                          {AutomationMode::Latch, "latch", true},
                          {AutomationMode::Write, "write", true}};
    for (const Case& c : cases) {
        Mixer m(SessionBuilder().lane(1, "VOX").edit(1, [&](Track& t) { t.automation = c.mode; }).build());
        EXPECT_EQ(m.text(gui::ElementId("auto", 1)), c.text);
        // The equality is compared with the expected flag, so a chip that lights when it should
        // not fails as well as one that stays unlit.
        EXPECT_EQ(m.tw().style(gui::ElementId("auto", 1))->background == theme.writing(), c.writing)
            << c.text;
    }
}

// The stored volume is 0 dB and the curve says −12, so the readout shows which of the two wins in
// Read mode. The expected text has the true minus sign, U+2212, and not a hyphen.
TEST(MixerStrip, AnAutomatedVolumeShowsTheCurveAtThePlayhead) {
    Mixer m(SessionBuilder()
                .lane(1, "VOX")
                .edit(1,
                      [](Track& t) {
                          t.volume_db = 0.0f;
                          t.automation = AutomationMode::Read;
                          t.bindings.push_back(automation::Binding{
                              automation::ControlSource{automation::Curve({
                                  {1, Samples{0}, ParamRef::track_volume(1).from_domain(-12.0f),
                                   Shape{Shape::Hold}},
                              })},
                              ParamRef::track_volume(1), automation::Binding::full_depth});
                      })
                .build());
    EXPECT_EQ(m.text(gui::ElementId("level-readout", 1)), "\u221212.0\ndB");
}

// ---- fader, readout, pan and spatial arithmetic

TEST(MixerControls, FaderDragMapsTheOuterBoxAndHoldsTheVolume) {
    Mixer m(SessionBuilder().lane(1, "VOX").build());
    const gui::Bounds box{{10, 100}, {30, 100}};
    struct Case {
        float y;
        std::uint16_t value;
    };
    // The box runs from y 100 to 200, top being full. At 125 the position is 1 − 25/100 = 0.75,
    // and 0.75 × 65535 cuts to 49151. Points above or below the box are held to 65535 and 0.
    const Case cases[] = {{125, 49151}, {50, 65535}, {400, 0}, {200, 0}, {100, 65535}};
    for (const Case& c : cases) {
        m.log->clear();
        Move<FaderDrag> move(FaderDrag::of(1), box, {20, c.y});
        m.edit_view([&](MixView& v, MixView::Cx&) {
            v.set_fader_from_drag(FaderDrag::of(1), move.event, m.tw().window());
        });
        const auto moves = m.sent<actions::MoveParam>();
        ASSERT_EQ(moves.size(), 1U) << c.y;
        EXPECT_EQ(moves[0].param, ParamRef::track_volume(1));
        EXPECT_EQ(moves[0].value, c.value) << c.y;
        EXPECT_TRUE(moves[0].touch);
        // No release is sent between the cases, so the volume stays held from one to the next
        // while each drag move still dispatches one MoveParam.
        EXPECT_EQ(m.view().held_param, ParamRef::track_volume(1));
    }
    EXPECT_EQ(mix_view::fader_level_at(box, 125), -6.0f);
    // A box of no height has no travel to divide by, so the function returns no level.
    EXPECT_FALSE(mix_view::fader_level_at({{0, 0}, {10, 0}}, 5));
}

// A move reaches handlers other than the one it belongs to, and each has to compare the payload
// with itself. Here the payload is the fader of track 1, and strip 2 and the master ignore it.
TEST(MixerControls, OnlyTheFaderTheDragBeganOnApplies) {
    Mixer m(SessionBuilder().lane(1, "A").lane(2, "B").build());
    const gui::Bounds box{{10, 100}, {30, 100}};
    Move<FaderDrag> move(FaderDrag::of(1), box, {20, 150});
    m.edit_view([&](MixView& v, MixView::Cx&) {
        v.set_fader_from_drag(FaderDrag::of(2), move.event, m.tw().window());
        v.set_fader_from_drag(FaderDrag::master(), move.event, m.tw().window());
        // The track number matches this time but the payload is a fader drag, so the pan control
        // must tell them apart by type as well as by number.
        v.set_pan_from_drag(1, move.event, m.tw().window());
    });
    EXPECT_TRUE(m.log->empty());
    EXPECT_FALSE(m.view().held_param);
}

// The master level isn't a ParamRef, so its drag sends SetMasterVolume and takes no hold, and
// there is nothing for the mouse-up to release.
TEST(MixerControls, AMasterFaderDragSetsTheMasterAndHoldsNothing) {
    Mixer m(SessionBuilder().build());
    const gui::Bounds fader = m.at(gui::ElementId("master-fader"));
    m.tw().drag({fader.left() + 5, fader.top() + fader.size.height / 2},
                {fader.left() + 5, fader.top() - 30});
    m.settle();
    const auto sets = m.sent<actions::SetMasterVolume>();
    ASSERT_FALSE(sets.empty());
    // The drag ends 30 above the fader's box, so the level is pinned to the top of the travel, 12
    // dB.
    EXPECT_EQ(sets.back().volume, 12.0f);
    EXPECT_TRUE(m.sent<actions::MoveParam>().empty());
    EXPECT_TRUE(m.sent<actions::ReleaseParam>().empty());
    EXPECT_FALSE(m.view().held_param);
    // The next left release finds nothing held.
    m.log->clear();
    m.tw().mouse_down(m.tw().centre(gui::ElementId("mixer-strips")));
    m.tw().mouse_up(m.tw().centre(gui::ElementId("mixer-strips")));
    m.settle();
    EXPECT_TRUE(m.log->empty());
}

TEST(MixerControls, AStripFaderDragIsReleasedByTheLeftMouseUpOnce) {
    Mixer m(SessionBuilder().lane(1, "VOX").build());
    const gui::Bounds fader = m.at(gui::ElementId("fader", 1));
    const float x = fader.left() + fader.size.width / 2;
    // Half to a quarter of the way down, well inside the fader. The drag helper includes the
    // mouse-up, so both the moves and the release are in the log afterwards.
    m.tw().drag({x, fader.top() + fader.size.height / 2}, {x, fader.top() + fader.size.height / 4});
    m.settle();
    EXPECT_FALSE(m.sent<actions::MoveParam>().empty());
    const auto releases = m.sent<actions::ReleaseParam>();
    // However many moves the drag made, the hold ends once. Clearing held_param along with the
    // release is what keeps a later mouse-up from sending another.
    ASSERT_EQ(releases.size(), 1U);
    EXPECT_EQ(releases[0].param, ParamRef::track_volume(1));
    EXPECT_FALSE(m.view().held_param);
    // A later release with nothing held dispatches nothing.
    m.log->clear();
    m.tw().mouse_down({x, fader.top() + 2});
    m.tw().mouse_up({x, fader.top() + 2});
    m.settle();
    EXPECT_TRUE(m.log->empty());
}

// The release is listened for beyond the mixer's own bounds. Otherwise a pan let go over the
// toolbar would stay held.
TEST(MixerControls, AReleaseOutsideTheMixerReleasesTheHeldPan) {
    Mixer m(SessionBuilder().lane(1, "VOX").build());
    Move<mix_view::PanDrag> move(mix_view::PanDrag{1}, {{0, 0}, {20, 20}}, {15, 10});
    m.edit_view([&](MixView& v, MixView::Cx&) { v.set_pan_from_drag(1, move.event, m.tw().window()); });
    ASSERT_EQ(m.view().held_param, ParamRef::track_pan(1));
    const auto moves = m.sent<actions::MoveParam>();
    ASSERT_EQ(moves.size(), 1U);
    // In a box 20 wide, x = 15 is 0.75 of the way across, and 0.75 × 2 − 1 gives a pan of 0.5.
    EXPECT_EQ(moves[0].value, ParamRef::track_pan(1).from_domain(0.5f).value);
    EXPECT_EQ(mix_view::pan_at({{0, 0}, {20, 20}}, 15), 0.5f);
    m.log->clear();
    const gui::Bounds toolbar = m.at(gui::ElementId("play"));
    m.tw().mouse_down(toolbar.origin + gui::Point{2, 2});
    m.tw().mouse_up(toolbar.origin + gui::Point{2, 2});
    m.settle();
    // The press lands on the play button and may log an action of its own, so just the releases
    // are counted.
    ASSERT_EQ(m.sent<actions::ReleaseParam>().size(), 1U);
    EXPECT_EQ(m.sent<actions::ReleaseParam>()[0].param, ParamRef::track_pan(1));
}

TEST(MixerControls, LevelsReadWithOneDecimalAndATrueMinusSign) {
    struct Case {
        float db;
        const char* text;
    };
    // The sign of −0.04 survives the rounding to zero. 0.25 has an exact binary form, so one
    // decimal is a tie, and it goes to the even digit: 0.2.
    const Case cases[] = {{20.0f, "20.0"},       {-6.0f, "\u22126.0"},   {0.0f, "0.0"},
                          {-0.04f, "\u22120.0"}, {-60.0f, "\u221260.0"}, {0.25f, "0.2"}};
    for (const Case& c : cases) EXPECT_EQ(mix_view::level_text(c.db), c.text) << c.db;
    // Send levels follow other rules than fader levels: a sign is shown even at zero and above,
    // and the minus is a plain hyphen.
    EXPECT_EQ(mix_view::send_level_text(0.0f), "+0.0");
    EXPECT_EQ(mix_view::send_level_text(-6.5f), "-6.5");
    EXPECT_EQ(mix_view::send_level_text(3.0f), "+3.0");
}

// The stored level isn't cut to the fader's range: the readout shows 20.0 while the drawn position
// stops at 1. Levels far below the range stop at 0 in the same way.
TEST(MixerControls, AStoredLevelAboveTheTravelDrawsTheFaderFull) {
    Mixer m(SessionBuilder().lane(1, "LOUD").edit(1, [](Track& t) { t.volume_db = 20.0f; }).build());
    EXPECT_EQ(m.text(gui::ElementId("level-readout", 1)), "20.0\ndB");
    const Theme theme = Theme::dark();
    const gui::Bounds box = m.at(gui::ElementId("fader", 1));
    const auto quads = testing::quads_of(m.tw(), gui::ElementId("fader", 1));
    // The fill is recognised by the track's colour among the quads of the fader, so it doesn't
    // depend on the order in which they are drawn.
    const auto fill = std::ranges::find_if(quads, [&](const gui::Quad& q) {
        return q.fill == theme.track(static_cast<std::uint32_t>(m.h.session().track(1)->color_ix));
    });
    ASSERT_NE(fill, quads.end());
    // Full travel is the height of the box less the padding at the top and at the bottom.
    EXPECT_EQ(fill->bounds.size.height, box.size.height - 2 * theme.spacing(2));
    EXPECT_EQ(mix_view::fader_position(20.0f), 1.0f);
    EXPECT_EQ(mix_view::fader_position(-80.0f), 0.0f);
}

TEST(MixerControls, ScrollsNudgeOnlyWhenMostlyVertical) {
    struct Case {
        const char* what;
        gui::ScrollDelta delta;
        std::optional<float> step;
    };
    using U = gui::ScrollDelta::Unit;
    // A line is 2.5 dB and a point 0.125, so 3 lines and 60 points both give 7.5, and scrolling
    // down lowers the level. The vertical part must be strictly larger: 10 against 10 does
    // nothing, while 9 against 10 nudges by 10 × 0.125 = 1.25.
    const Case cases[] = {
        {"3 lines down", {U::Lines, {0, 3}}, -7.5f}, {"3 lines up", {U::Lines, {0, -3}}, 7.5f},
        {"60 points", {U::Points, {0, 60}}, -7.5f},  {"x 10 y 10", {U::Points, {10, 10}}, std::nullopt},
        {"x 9 y 10", {U::Points, {9, 10}}, -1.25f},  {"sideways", {U::Lines, {2, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mixer m(SessionBuilder().lane(1, "VOX").build());
        m.scroll(gui::ElementId("fader", 1), c.delta);
        m.scroll(gui::ElementId("master-fader"), c.delta);
        const auto track = m.sent<actions::NudgeTrackVolume>();
        const auto master = m.sent<actions::NudgeMasterVolume>();
        // When the scroll isn't mostly vertical, neither fader may send a nudge, and the rest of
        // the checks would have no action to read.
        if (!c.step) {
            EXPECT_TRUE(track.empty());
            EXPECT_TRUE(master.empty());
            continue;
        }
        ASSERT_EQ(track.size(), 1U);
        EXPECT_EQ(track[0].step, *c.step);
        ASSERT_EQ(master.size(), 1U);
        EXPECT_EQ(master[0].step, *c.step);
    }
}

// The fader leaves a sideways scroll to the row that holds it. Twenty-four strips make the row
// wider than the space it has, without which the offset could not move from 0.
TEST(MixerControls, AMostlyHorizontalScrollOverAFaderScrollsTheStripsRow) {
    SessionBuilder b;
    for (TrackId t = 1; t <= 24; ++t) b.lane(t, fmt::format("T{}", t));
    Mixer m(b.build());
    // Makes sure the scroll handle belongs to the strips row, as the offsets read below mean
    // nothing otherwise.
    ASSERT_EQ(m.view().strips_scroll.id().last(), gui::ElementId("mixer-strips"));
    EXPECT_EQ(m.view().strips_scroll.offset(m.tw().window()).x, 0);
    m.scroll(gui::ElementId("fader", 1), {gui::ScrollDelta::Unit::Points, {40, 5}});
    EXPECT_TRUE(m.sent<actions::NudgeTrackVolume>().empty());
    EXPECT_GT(m.view().strips_scroll.offset(m.tw().window()).x, 0);
}

TEST(MixerControls, APanScrollSetsTheStoredPanHeldToItsRange) {
    Mixer m(SessionBuilder().lane(1, "VOX").edit(1, [](Track& t) { t.pan = 0.9f; }).build());
    // A point is worth 0.01 of pan and scrolling up raises it. From 0.9 this asks for 1.1 and gets
    // 1.0, and the 10 points down that follow then give 0.9. Counting on from an unlimited 1.1
    // would give 1.0 instead.
    m.scroll(gui::ElementId("pan", 1), {gui::ScrollDelta::Unit::Points, {0, -20}});
    m.scroll(gui::ElementId("pan", 1), {gui::ScrollDelta::Unit::Points, {0, 10}});
    const auto pans = m.sent<actions::SetTrackPan>();
    ASSERT_EQ(pans.size(), 2U);
    EXPECT_EQ(pans[0].pan, 1.0f);
    EXPECT_NEAR(pans[1].pan, 0.9f, 1e-6);  // from the pan the first scroll stored
}

TEST(MixerControls, PanPointerLineAndForkIconStrokeTheirPoints) {
    Mixer m(SessionBuilder().lane(1, "VOX").edit(1, [](Track& t) { t.pan = -1.0f; }).build());
    const gui::Bounds knob = m.at(gui::ElementId("pan", 1));
    // Collects the points of all path operations in the knob. The pointer line is its only path,
    // so exactly two points are expected, the centre and the tip.
    std::vector<gui::Point> line;
    for (const gui::DisplayOp& op : m.tw().ops(gui::ElementId("pan", 1)))
        if (const auto* path = std::get_if<gui::PathOp>(&op))
            for (const auto& sub : path->path.subpaths)
                line.insert(line.end(), sub.points.begin(), sub.points.end());
    ASSERT_EQ(line.size(), 2U);
    const float cx = knob.left() + knob.size.width / 2, cy = knob.top() + knob.size.height / 2;
    EXPECT_FLOAT_EQ(line[0].x, cx);
    EXPECT_FLOAT_EQ(line[0].y, cy);
    // Full left: 45° to the upper left, 0.35 of the height out.
    EXPECT_NEAR(line[1].x, cx - 0.35f * knob.size.height * std::sin(0.7853982f), 1e-4);
    EXPECT_NEAR(line[1].y, cy - 0.35f * knob.size.height * std::cos(0.7853982f), 1e-4);

    std::vector<std::vector<gui::Point>> fork;
    for (const gui::DisplayOp& op : m.tw().ops(gui::ElementId("channel-format", 1)))
        if (const auto* path = std::get_if<gui::PathOp>(&op))
            for (const auto& sub : path->path.subpaths) fork.push_back(sub.points);
    // The fork is two strokes: one from the stem through the branch point to the upper tip, the
    // other from the same branch point to the lower tip.
    ASSERT_EQ(fork.size(), 2U);
    ASSERT_EQ(fork[0].size(), 3U);
    ASSERT_EQ(fork[1].size(), 2U);
    const gui::Point stem = fork[0][0], branch = fork[0][1], top = fork[0][2], bottom = fork[1][1];
    EXPECT_EQ(fork[1][0], branch);
    EXPECT_EQ(stem.y, branch.y);
    EXPECT_EQ(top.x, bottom.x);
    // Works back from the drawn points to the icon's box, whose tips are inset by 1 at the sides
    // and by 2 at the top and bottom. The branch then lies at 45 % of the width and the stem at
    // half the height.
    const float w = top.x + 1 - (stem.x - 1), h = (bottom.y + 2) - (top.y - 2);
    EXPECT_NEAR(branch.x, stem.x - 1 + 0.45f * w, 1e-4);
    EXPECT_NEAR(stem.y, top.y - 2 + h / 2, 1e-4);
}

// A position is sent whole, so the drag has to copy divergence and the LFE send from the stored
// one and replace just the two angles. For a role with no stored position there is nothing to
// copy, and no action goes out.
TEST(MixerControls, ASpatialDragKeepsDivergenceAndSendsNothingForAnUnstoredRole) {
    Mixer m(SessionBuilder()
                .lane(1, "VOX")
                .with([](Session& s) {
                    auto& p = declaration(s, 1).panner.positions;
                    p.erase(ChannelRole::Right);
                    p[ChannelRole::Left].divergence = 0.25f;
                    p[ChannelRole::Left].lfe_send_db = -3.0f;
                })
                .build());
    const gui::Bounds field{{0, 0}, {42, 42}};
    // In a field of 42 by 42 the pointer is at 0.75 across and 0.25 down. That is (0.75 − 0.5) ×
    // 360 = 90° of azimuth and (0.5 − 0.25) × 180 = 45° of elevation.
    Move<mix_view::SpatialDrag> left(mix_view::SpatialDrag{1, ChannelRole::Left}, field, {31.5f, 10.5f});
    Move<mix_view::SpatialDrag> right(mix_view::SpatialDrag{1, ChannelRole::Right}, field, {10, 10});
    m.edit_view([&](MixView& v, MixView::Cx&) {
        v.set_spatial_from_drag({1, ChannelRole::Right}, right.event, m.tw().window());
        v.set_spatial_from_drag({1, ChannelRole::Left}, left.event, m.tw().window());
    });
    const auto sets = m.sent<actions::SetTrackSpatialPosition>();
    ASSERT_EQ(sets.size(), 1U);
    EXPECT_EQ(sets[0].channel, ChannelRole::Left);
    EXPECT_FLOAT_EQ(sets[0].position.azimuth_degrees, 90.0f);
    EXPECT_FLOAT_EQ(sets[0].position.elevation_degrees, 45.0f);
    EXPECT_EQ(sets[0].position.divergence, 0.25f);
    EXPECT_EQ(sets[0].position.lfe_send_db, -3.0f);
    // A spatial drag takes no hold on a parameter, unlike the fader and pan drags.
    EXPECT_FALSE(m.view().held_param);
}

TEST(MixerControls, WithTheRealSessionAStripFaderDragMovesTheVolumeLiveAndLeavesNothingHeld) {
    testing::WorkspaceOptions o = testing::with_session(SessionBuilder().lane(1, "VOX").build());
    // Replaces the harness's transport session with the real one, so the routed actions change the
    // session itself. It is a factory because the app and the session entity exist only once the
    // harness is being built.
    o.transport_session = [](gui::App& app, const gui::Entity<Session>& session) {
        return std::make_shared<startup::SessionTransport>(app, session);
    };
    Mixer m(std::move(o));
    const gui::Bounds fader = m.at(gui::ElementId("fader", 1));
    const float x = fader.left() + fader.size.width / 2;
    // A quarter of the way down the outer box: −6 dB.
    const gui::Point from{x, fader.top() + fader.size.height / 2};
    const gui::Point to{x, fader.top() + fader.size.height / 4};
    m.tw().mouse_down(from);
    // The moves are sent by hand because the drag helper ends with a mouse-up, and this test has
    // to look at the session while the button is still down.
    for (int step = 1; step <= 4; ++step)
        m.tw().mouse_move({x, from.y + (to.y - from.y) * static_cast<float>(step) / 4},
                          gui::MouseButton::Left);
    m.settle();
    // Live: the session holds the new volume before the release.
    EXPECT_NEAR(m.h.session().track(1)->volume_db, -6.0f, 0.01f);
    EXPECT_EQ(m.view().held_param, ParamRef::track_volume(1));
    m.tw().mouse_up(to);
    m.settle();
    EXPECT_FALSE(m.view().held_param);
    const auto& pass = m.h.transport().param_pass();
    // The pass may be gone or may still exist after the release. What matters is that the volume
    // is no longer held in it.
    EXPECT_TRUE(!pass || !pass->held.contains(ParamRef::track_volume(1)));
    EXPECT_NEAR(m.h.session().track(1)->volume_db, -6.0f, 0.01f);
    EXPECT_EQ(m.text(gui::ElementId("level-readout", 1)), "\u22126.0\ndB");
}

// With the real session, one drag of a fader or a pan control, in a mixer strip, on the master
// strip or in the edit view's track header, is one undo step and one history line, while the
// session follows the pointer during the drag; the next drag is a step of its own.
TEST(MixerControls, WithTheRealSessionEachFaderOrPanDragIsOneUndoStep) {
    struct Case {
        const char* name;
        WorkspaceView view;
        gui::ElementId control;
        bool vertical;                  // the mixer's faders travel up and down; the others across
        std::optional<ParamRef> param;  // none: the master level
    };
    const Case cases[] = {
        {"strip fader", WorkspaceView::Mix, gui::ElementId("fader", 1), true, ParamRef::track_volume(1)},
        {"strip pan", WorkspaceView::Mix, gui::ElementId("pan", 1), false, ParamRef::track_pan(1)},
        {"master fader", WorkspaceView::Mix, gui::ElementId("master-fader"), true, std::nullopt},
        {"header fader", WorkspaceView::Edit, gui::ElementId("header-fader", 1), false,
         ParamRef::track_volume(1)},
        {"header pan", WorkspaceView::Edit, gui::ElementId("header-pan", 1), false, ParamRef::track_pan(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WorkspaceOptions o = testing::with_session(SessionBuilder().lane(1, "VOX").build());
        o.transport_session = [](gui::App& app, const gui::Entity<Session>& session) {
            return std::make_shared<startup::SessionTransport>(app, session);
        };
        Mixer m(std::move(o));
        if (c.view != WorkspaceView::Mix) {
            // The constructor has already shown the mixer, so the header cases switch to the edit
            // view and settle before their controls can be found.
            m.h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(c.view, m.tw().window(), cx); });
            m.settle();
        }
        // Looks the value up at each call, as the session changes between calls. Without a
        // parameter it reads the master level.
        const auto level = [&] {
            if (!c.param) return m.h.session().master_db;
            const Track* t = m.h.session().track(1);
            return c.param->kind == ParamRef::Kind::TrackVolume ? t->volume_db : t->pan;
        };
        const float before = level();
        // Ten pointer moves towards one end of the control; where the pointer stopped.
        const auto drag = [&](float towards) {
            const gui::Bounds b = m.at(c.control);
            const gui::Point from = m.tw().centre(c.control);
            // A value of 1 stands for the end of the control, half its size from the centre.
            // Screen y grows downwards, hence the minus: −0.8 on a fader goes 80 % of the way from
            // the centre to the bottom.
            const gui::Point to = c.vertical ? gui::Point{from.x, from.y - towards * b.size.height / 2}
                                             : gui::Point{from.x + towards * b.size.width / 2, from.y};
            m.tw().mouse_down(from);
            for (int step = 1; step <= 10; ++step) {
                const float f = static_cast<float>(step) / 10;
                m.tw().mouse_move({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f},
                                  gui::MouseButton::Left);
            }
            m.settle();
            return to;
        };
        const gui::Point first = drag(-0.8f);
        const float dragged = level();
        EXPECT_NE(dragged, before) << "the session follows the pointer before the release";
        // The ten moves are already gathered in one undo step before the release. The release must
        // not add another, which the check after it repeats.
        EXPECT_EQ(m.h.session().undo_stack.size(), 1u);
        m.tw().mouse_up(first);
        m.settle();
        ASSERT_EQ(m.h.session().undo_stack.size(), 1u);
        const std::string line = m.h.session().undo_stack.back().description;

        // The argument performs the whole second drag, in the opposite direction, and its end
        // point is where the button is released.
        m.tw().mouse_up(drag(0.5f));
        m.settle();
        EXPECT_EQ(m.h.session().undo_stack.size(), 2u) << "a new drag is a step of its own";

        // Each call takes one step back, so the stack goes from 2 to 1 to 0. The first must
        // restore the exact level the first drag ended on and leave its history line as it was.
        m.h.edit_session([](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
        EXPECT_EQ(level(), dragged);
        EXPECT_EQ(m.h.session().undo_stack.back().description, line);
        m.h.edit_session([](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
        EXPECT_EQ(level(), before) << "one undo takes the whole first drag back";
        EXPECT_TRUE(m.h.session().undo_stack.empty());
    }
}

TEST(MixerControls, APanDragFollowsThePointerAcrossItsOwnKnobOnly) {
    Mixer m(SessionBuilder().lane(1, "A").lane(2, "B").lane(3, "C").build());
    // Read before the drag. The knob is 20 wide, so nearly all of the path across the other strips
    // lies beyond its right edge.
    const gui::Bounds knob = m.at(gui::ElementId("pan", 1));
    const gui::Point centre = m.tw().centre(gui::ElementId("pan", 1));
    // Across the other strips: the pan pins at +1, only track 1's pan moves.
    m.tw().drag(centre, {m.at(gui::ElementId("strip", 3)).right() - 2, centre.y}, 6);
    m.settle();
    const auto moves = m.sent<actions::MoveParam>();
    ASSERT_FALSE(moves.empty());
    // The pointer passes over the pans of tracks 2 and 3 on the way, and they must not react to a
    // drag that began on another knob.
    for (const auto& move : moves) EXPECT_EQ(move.param, ParamRef::track_pan(1));
    EXPECT_EQ(moves.back().value, 65535);
    ASSERT_EQ(m.sent<actions::ReleaseParam>().size(), 1U);
    EXPECT_EQ(m.sent<actions::ReleaseParam>()[0].param, ParamRef::track_pan(1));
    EXPECT_EQ(knob.size.width, 20);
}

// A drag that starts on one strip's header has to be reported to the strip under the pointer. It
// is checked before the mouse-up, while the drag is still in progress.
TEST(MixerControls, AStripHeaderDragReportsThePointerAcrossTheStripUnderIt) {
    Mixer m(SessionBuilder().bus(1, "BUS").lane(2, "A").lane(3, "B").build());
    const gui::Point from = m.tw().centre(gui::ElementId("strip-header", 3));
    const gui::Bounds target = m.at(gui::ElementId("strip", 1));
    m.tw().mouse_down(from);
    m.tw().mouse_move({from.x - 3, from.y}, gui::MouseButton::Left);
    m.tw().mouse_move({target.left() + target.size.width / 4, from.y}, gui::MouseButton::Left);
    m.settle();
    const auto state =
        m.h.w().drag_state.read(m.h.app()).zone_state(drag::DropZone{drag::DropZone::Track{1}});
    // Accepted or refused both mean that the zone saw the pointer. Which of them applies is a
    // matter for the drop rules and isn't decided here.
    EXPECT_TRUE(state.kind == ui_kit::ZoneKind::Accepted || state.kind == ui_kit::ZoneKind::Refused);
    m.tw().mouse_up({target.left() + target.size.width / 4, from.y});
    m.settle();
}

// The fader and its nudge keys lie inside larger areas that have help of their own. Hovering must
// end on one subject for the level, not alternate between the two.
TEST(MixerControls, HelpModeOverTheFaderSettlesOnOneLevelSubject) {
    Mixer m(SessionBuilder().lane(1, "VOX").build());
    m.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.help.update(cx.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& hcx) {
            h.set_on(true);
            hcx.notify();
        });
    });
    m.settle();
    for (const gui::ElementId& id : {gui::ElementId("fader", 1), gui::ElementId("nudge-up", 1),
                                     gui::ElementId("master-fader"), gui::ElementId("nudge-dn", kMaster)}) {
        m.tw().mouse_move(m.tw().centre(id));
        // The limit on the run catches a hover that keeps changing its subject and asks for a
        // redraw each time, so that the window never becomes idle.
        EXPECT_LT(m.tw().run_until_idle(), 10) << id.display();
    }
    // The last element of the loop belongs to the master strip, so the subject left over is the
    // master. The move after this one shows that a track's fader gives a subject tied to its
    // track.
    EXPECT_EQ(m.h.w().help.read(m.h.app()).hovered, help::HelpSubject::of(help::HelpSubject::Master));
    m.tw().mouse_move(m.tw().centre(gui::ElementId("fader", 1)));
    m.settle();
    EXPECT_EQ(m.h.w().help.read(m.h.app()).hovered, help::HelpSubject::of_track(help::HelpSubject::Level, 1));
}

// ---- the routing panel

Session routed_session() {
    // The tracks are stereo and the output is 5.1, and no connection joins them. Tests that need a
    // route add one themselves.
    return SessionBuilder()
        .lane(1, "VOX")
        .lane(2, "KEYS")
        .with([](Session& s) { s.multichannel.project_output.layout = ChannelLayout::surround51(); })
        .build();
}

TEST(MixerRouting, AStereoTrackOnAFiveOneOutputGivesTwoRowsOfSixCells) {
    Mixer m(routed_session());
    m.select({1});
    m.edit_view([](MixView& v, MixView::Cx& cx) { v.set_routing_open(true, cx); });
    const std::string panel = m.text(gui::ElementId("routing-matrix"));
    EXPECT_NE(panel.find("ROUTING · LR → 5.1"), std::string::npos) << panel;
    std::size_t cells = 0;
    // Searches one row and one column beyond the expected two by six, so an extra cell would raise
    // the count above 12.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 7; ++c)
            if (m.has(gui::ElementId(fmt::format("route-cell-1-{}-{}", r, c)))) {
                ++cells;
                EXPECT_EQ(m.text(gui::ElementId(fmt::format("route-cell-1-{}-{}", r, c))), "·");
            }
    EXPECT_EQ(cells, 12U);
    EXPECT_EQ(m.text(gui::ElementId("route-create", 1)), "MANUAL MAP");
    EXPECT_EQ(m.text(gui::ElementId("route-adaptation", 1)), "NO ROUTE · CHOOSE MANUAL MAP TO AUTHOR ONE");
    // The id reads track, source channel, output channel: track 1, source 1, output 4, both
    // channels counted from 0. The action carries the same two channel numbers.
    m.click(gui::ElementId("route-cell-1-1-4"));
    ASSERT_EQ(m.sent<actions::ToggleProjectOutputMatrixCell>().size(), 1U);
    EXPECT_EQ(m.sent<actions::ToggleProjectOutputMatrixCell>()[0].source, 1U);
    EXPECT_EQ(m.sent<actions::ToggleProjectOutputMatrixCell>()[0].output, 4U);
    // One key does both jobs. With no route it creates a manual map; the next test shows it
    // removing one.
    m.click(gui::ElementId("route-create", 1));
    ASSERT_EQ(m.sent<actions::RouteTrackToProjectOutput>().size(), 1U);
}

// A cell is on because the matrix has an entry for it, not because it is audible: the one at −96
// dB is crossed like the one at 0 dB.
TEST(MixerRouting, ACellIsOnWhateverItsGainAndTheKeyRemovesTheRoute) {
    Mixer m(routed_session());
    m.h.edit_session([](Session& s, gui::Context<Session>& cx) {
        routing::Connection c;
        c.source = routing::Endpoint::track(1);
        c.destination = routing::Endpoint::project_output();
        c.matrix.source_channels = 2;
        c.matrix.destination_channels = 6;
        // Two entries in a matrix of two by six, source 0 to output 0 and source 1 to output 2.
        // The cell 1-1 has no entry and is drawn as a dot.
        c.matrix.cells = {{0, 0, 0.0f}, {1, 2, -96.0f}};
        c.adaptation = routing::ChannelAdaptation::manual_no_automatic_upmix();
        s.multichannel.routing.connections.push_back(c);
        cx.notify();
    });
    m.select({1});
    m.edit_view([](MixView& v, MixView::Cx& cx) { v.set_routing_open(true, cx); });
    EXPECT_EQ(m.text(gui::ElementId("route-cell-1-0-0")), "×");
    EXPECT_EQ(m.text(gui::ElementId("route-cell-1-1-2")), "×");
    EXPECT_EQ(m.text(gui::ElementId("route-cell-1-1-1")), "·");
    EXPECT_EQ(m.text(gui::ElementId("route-create", 1)), "REMOVE MAP");
    EXPECT_EQ(m.text(gui::ElementId("route-adaptation", 1)), "MANUAL · NO AUTO UPMIX");
    m.click(gui::ElementId("route-create", 1));
    ASSERT_EQ(m.sent<actions::ClearTrackProjectOutputRoute>().size(), 1U);
}

TEST(MixerRouting, WithoutOneAudioTrackSelectedThePanelSaysWhy) {
    struct Case {
        const char* what;
        std::set<TrackId> selected;
        bool custom_output;
        const char* expect;
    };
    // Two selected tracks read the same as none, since the panel works on a single track. Track 3
    // is selected alone but has lost its audio declaration, and so gets a message of its own.
    const Case cases[] = {
        {"two selected", {1, 2}, false, "ROUTING\nno track selected"},
        {"none selected", {}, false, "ROUTING\nno track selected"},
        {"no audio", {3}, false, "ROUTING\nno audio on this track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mixer m(SessionBuilder()
                    .lane(1, "A")
                    .lane(2, "B")
                    .lane(3, "C")
                    .with([](Session& s) { s.multichannel.tracks.erase(3); })
                    .build());
        m.select(c.selected);
        m.edit_view([](MixView& v, MixView::Cx& cx) { v.set_routing_open(true, cx); });
        EXPECT_EQ(m.text(gui::ElementId("routing-matrix")), c.expect);
    }
    Mixer m(SessionBuilder()
                .lane(1, "A")
                .with([](Session& s) {
                    s.multichannel.project_output.layout = ChannelLayout::custom("Venue Rig");
                })
                .build());
    m.select({1});
    m.edit_view([](MixView& v, MixView::Cx& cx) { v.set_routing_open(true, cx); });
    // An output without a known set of channels doesn't replace the heading with a message. The
    // panel still names both ends and gives the output as FORMAT ?.
    EXPECT_NE(m.text(gui::ElementId("routing-matrix")).find("ROUTING · LR → FORMAT ?"), std::string::npos);
}

TEST(MixerRouting, AdaptationLabels) {
    EXPECT_EQ(mix_view::adaptation_label(routing::ChannelAdaptation::identity()), "IDENTITY");
    EXPECT_EQ(mix_view::adaptation_label(routing::ChannelAdaptation::downmix({})), "DOWNMIX");
    EXPECT_EQ(mix_view::adaptation_label(routing::ChannelAdaptation::manual()), "MANUAL");
}

// ---- keys, menus and the header

TEST(MixerKeys, SelectedTrackTogglesResolveTheSelectionOnce) {
    struct Case {
        const char* key;
        std::set<TrackId> selected;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"r", {1, 2, 3}, {"ToggleSelectedArm", "ToggleTracksArm"}},
        {"m", {1, 2, 3}, {"ToggleSelectedMute", "ToggleTracksMute"}},
        {"s", {2}, {"ToggleSelectedSolo", "ToggleTracksSolo"}},
        {"r", {}, {"ToggleSelectedArm"}},
        {"cmd-shift-d", {2}, {"DuplicateSelectedTrack", "DuplicateTrack"}},
        {"cmd-shift-d", {1, 2}, {"DuplicateSelectedTrack"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Mixer m(SessionBuilder().lane(1, "A").lane(2, "B").lane(3, "C").build());
        m.select(c.selected);
        m.log->clear();
        m.key(c.key);
        std::vector<std::string> names = m.names();
        // Cuts the log to the expected length, so actions that follow from the resolved one don't
        // enter the comparison.
        if (names.size() > c.names.size()) names.resize(c.names.size());
        EXPECT_EQ(names, c.names);
        if (c.names.size() == 2 && c.key[0] == 'r') {
            ASSERT_EQ(m.sent<actions::ToggleTracksArm>().size(), 1U);
            // One action carries all three tracks, so the group is toggled together and not track
            // by track.
            EXPECT_EQ(m.sent<actions::ToggleTracksArm>()[0].tracks, (std::vector<TrackId>{1, 2, 3}));
        }
    }
}

// Clips on more than one track don't stand for a track selection. The full log is compared, so
// each key must leave its unresolved action and nothing after it.
TEST(MixerKeys, ClipsOnTwoTracksResolveToNoTrack) {
    Mixer m(SessionBuilder()
                .lane(1, "A")
                .lane(2, "B")
                .clip(1, velmora::testing::audio_clip(10, 0, 48000))
                .clip(2, velmora::testing::audio_clip(20, 0, 48000))
                .build());
    m.h.edit_editor([](editing::Editor& e, gui::Context<editing::Editor>& cx) {
        e.selection = Selection::of_clips(ClipSelection({{1, 10}, {2, 20}}));
        cx.notify();
    });
    m.log->clear();
    for (const char* key : {"r", "s", "m", "cmd-shift-d"}) m.key(key);
    EXPECT_EQ(m.names(), (std::vector<std::string>{"ToggleSelectedArm", "ToggleSelectedSolo",
                                                   "ToggleSelectedMute", "DuplicateSelectedTrack"}));
}

// The mixer's keys work only in its own key context, so a press on an empty part of it has to
// bring the focus back.
TEST(MixerKeys, ALeftPressFocusesTheMixer) {
    Mixer m(SessionBuilder().lane(1, "A").build());
    m.tw().window().blur();
    m.settle();
    EXPECT_FALSE(m.view().focus_handle.is_focused(m.tw().window()));
    m.tw().mouse_down(m.tw().centre(gui::ElementId("mixer-strips")));
    m.tw().mouse_up(m.tw().centre(gui::ElementId("mixer-strips")));
    m.settle();
    EXPECT_TRUE(m.view().focus_handle.is_focused(m.tw().window()));
}

TEST(MixerHeader, ClicksCarryTheirModifiersAndAKeyboardClickNone) {
    Mixer m(SessionBuilder().lane(1, "A").lane(2, "B").build());
    const gui::Point at = m.tw().centre(gui::ElementId("strip-header", 2));
    // Both modifiers are held through press and release, and the action must carry both meanings,
    // additive and extend.
    m.tw().mouse_down(at, gui::MouseButton::Left, {.shift = true, .platform = true});
    m.tw().mouse_up(at, gui::MouseButton::Left, {.shift = true, .platform = true});
    m.settle();
    auto clicks = m.sent<actions::ClickTrack>();
    ASSERT_EQ(clicks.size(), 1U);
    EXPECT_TRUE(clicks[0].additive);
    EXPECT_TRUE(clicks[0].extend);

    // A keyboard activation reaches the header's click with no modifiers and no count.
    m.log->clear();
    const auto& records = m.tw().window().frame().elements();
    // Matches the last part of the id and requires the element to own it, so a child recorded
    // under the same path isn't taken for the header.
    const auto header = std::ranges::find_if(records, [](const gui::ElementRecord& r) {
        return r.own_id && r.id.last() == gui::ElementId("strip-header", 2);
    });
    ASSERT_NE(header, records.end());
    {
        gui::ListenerScope scope(m.h.app());
        gui::EventContext ec(m.tw().window(), gui::Phase::Bubble, header->bounds, false);
        // The event has empty modifiers and a click count of 0. Calling the listeners directly
        // leaves out the mouse handling, so nothing from the earlier press can leak into the
        // action.
        for (const auto& f : header->listeners->click) f(gui::ClickEvent{{at.x, at.y}, {}, 0}, ec);
    }
    m.settle();
    clicks = m.sent<actions::ClickTrack>();
    ASSERT_EQ(clicks.size(), 1U);
    EXPECT_EQ(clicks[0].track, 2U);
    EXPECT_FALSE(clicks[0].additive);
    EXPECT_FALSE(clicks[0].extend);
}

TEST(MixerMenus, ARightPressOnOneOfThreeSelectedHeadersOpensTheGroupMenuAndKeepsTheSelection) {
    Mixer m(SessionBuilder().lane(1, "A").lane(2, "B").lane(3, "C").lane(4, "D").build());
    m.select({1, 2, 3});
    // Built before the press, from the group of three. The menu must list the actions for the
    // whole selection although just one header was pressed.
    const std::vector<std::string> expected =
        context_menu::testing::describe(context_menu::strip_menu_items(m.h.session(), 2, {1, 2, 3}));
    m.right_press(gui::ElementId("strip-header", 2));
    EXPECT_EQ(m.names().front(), "ContextSelectTrack");
    EXPECT_EQ(m.menu(), expected);
    EXPECT_EQ(m.h.editor().selection.tracks(), (std::vector<TrackId>{1, 2, 3}));

    // Outside the selection: the pressed track alone, then selected.
    m.h.edit([](Workspace& w, Workspace::Cx& cx) { w.dismiss_context_menu(cx); });
    // An empty group stands for a track pressed outside the selection. The press then replaces the
    // selection with that one track.
    const std::vector<std::string> alone =
        context_menu::testing::describe(context_menu::strip_menu_items(m.h.session(), 4, {}));
    m.right_press(gui::ElementId("strip-header", 4));
    EXPECT_EQ(m.menu(), alone);
    EXPECT_EQ(m.h.editor().selection.tracks(), (std::vector<TrackId>{4}));
}

TEST(MixerMenus, SendAndOutputOpenTheSameRoutingMenu) {
    Mixer m(SessionBuilder().bus(1, "VERB").lane(2, "VOX").build());
    const auto expected = context_menu::testing::describe(context_menu::track_output_items(m.h.session(), 2));
    // With no menu open menu() returns an empty list, so an empty expectation would match a click
    // that opened nothing.
    ASSERT_FALSE(expected.empty());
    m.click(gui::ElementId("add-send", 2));
    EXPECT_EQ(m.menu(), expected);
    // Closed after each comparison, so each of the three gestures has to open the menu itself.
    m.h.edit([](Workspace& w, Workspace::Cx& cx) { w.dismiss_context_menu(cx); });
    m.click(gui::ElementId("output", 2));
    EXPECT_EQ(m.menu(), expected);
    m.h.edit([](Workspace& w, Workspace::Cx& cx) { w.dismiss_context_menu(cx); });
    m.right_press(gui::ElementId("output", 2));
    EXPECT_EQ(m.menu(), expected);
}

TEST(MixerMenus, AnInputMenuWithoutOptionsAndAGoneWorkspaceOpenNothing) {
    Mixer m(SessionBuilder().bus(1, "VERB").lane(2, "VOX").build());
    // The test depends on the bus having no inputs to offer. The input button is missing for the
    // same reason, so the menu is asked for through the view.
    ASSERT_TRUE(m.h.session().input_options(1).empty());
    EXPECT_FALSE(m.has(gui::ElementId("input", 1)));
    m.edit_view([&](MixView& v, MixView::Cx&) { v.open_input_menu(1, {10, 10}, m.tw().window()); });
    EXPECT_FALSE(m.h.w().context_menu.is_open());

    // A mixer whose workspace has gone drops every menu.
    auto orphan = m.h.app().make<MixView>([&](MixView::Cx& cx) {
        return MixView::create(m.h.w().session, m.h.w().editor, m.h.w().transport, m.h.w().drag_state,
                               m.h.w().help, m.h.w().learn, gui::WeakEntity<Workspace>{}, cx);
    });
    orphan.update(m.h.app(), [&](MixView& v, MixView::Cx&) {
        v.open_track_menu(2, {10, 10}, m.tw().window());
        v.open_routing_menu(2, {10, 10}, m.tw().window());
        v.open_menu(context_menu::track_output_items(m.h.session(), 2), {10, 10}, m.h.app());
    });
    m.settle();
    // The workspace of the harness is still alive, and its menu staying closed shows that the
    // orphan didn't reach it another way.
    EXPECT_FALSE(m.h.w().context_menu.is_open());
}

TEST(MixerMenus, ADeviceRightPressOpensItsMenuAndAClickBypassesIt) {
    Mixer m(SessionBuilder().lane(1, "VOX").catalog_device(1, 3, 10).build());
    m.click(gui::ElementId("insert", 10));
    ASSERT_EQ(m.sent<actions::ToggleDeviceBypass>().size(), 1U);
    EXPECT_EQ(m.sent<actions::ToggleDeviceBypass>()[0].device, 10U);
    // The insert keeps the click to itself. If it went on to the strip, bypassing a device would
    // also select the track.
    EXPECT_TRUE(m.sent<actions::ClickTrack>().empty());
    m.right_press(gui::ElementId("insert", 10));
    EXPECT_TRUE(m.h.w().context_menu.is_open());
}

// ---- the row builders

TEST(MixerRows, EmptySlotsRoutingHeadersAndBanners) {
    const Theme theme = Theme::dark();
    // The first argument is the number of slots wanted: 2 gives two, and 0 gives none even with a
    // 2 after it.
    EXPECT_EQ(mix_view::empty_device_slots(2, 0, theme).size(), 2U);
    const Session no_sends = SessionBuilder().lane(1, "A").build();
    EXPECT_TRUE(mix_view::send_entries(no_sends, 1, theme).empty());
    // A track the session doesn't know gives an empty list, the same as a track without sends.
    EXPECT_TRUE(mix_view::send_entries(no_sends, 99, theme).empty());
    EXPECT_TRUE(mix_view::empty_device_slots(0, 2, theme).empty());
    // One header cell for each channel role, so 2 for stereo and 6 for 5.1.
    EXPECT_EQ(mix_view::routing_header_cells(ChannelLayout::stereo().roles(), theme).size(), 2U);
    EXPECT_EQ(mix_view::routing_header_cells(ChannelLayout::surround51().roles(), theme).size(), 6U);
    EXPECT_TRUE(mix_view::banner_rows({}, theme).empty());
    // The rows are placed in a small window of their own, because their text and position can be
    // read only after they are laid out.
    testing::SceneWindow w(theme, [](gui::Window&, auto&, const Theme& t) {
        gui::Div d;
        for (gui::Div& row : mix_view::banner_rows({{"tool-banner", "BLADE"}, {"help-banner", "HELP"}}, t))
            d.child(std::move(row));
        for (gui::Div& cell : mix_view::routing_header_cells(ChannelLayout::stereo().roles(), t))
            d.child(std::move(cell));
        return d;
    });
    w.tw().draw({800, 600});
    EXPECT_EQ(w.tw().text("tool-banner"), "BLADE");
    // Banners keep the order they are given in, from left to right.
    EXPECT_LT(w.tw().bounds("tool-banner")->left(), w.tw().bounds("help-banner")->left());
}

TEST(MixerRows, AMidiSourceIsLitOnlyByItsExactName) {
    const Theme theme = Theme::dark();
    testing::SceneWindow w(theme, [](gui::Window&, auto&, const Theme& t) {
        gui::Div d;
        for (gui::Div& row :
             mix_view::midi_source_rows({{"Keystep", 1}, {"nanoKEY", 2}}, {"keystep", "nanoKEY"}, t))
            d.child(std::move(row));
        return d;
    });
    w.tw().draw({800, 600});
    EXPECT_NE(w.tw().style(gui::ElementId("midi-surface", 1))->background, theme.canvas());
    EXPECT_EQ(w.tw().style(gui::ElementId("midi-surface", 2))->background, theme.canvas());
}

}  // namespace
}  // namespace velmora::ui
