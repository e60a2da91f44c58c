// The project window's pickers, panels and sheets through the workspace harness: the track
// picker, the mappings panel and learn chip, the share sheet, the agent panel, the startup
// notice and help panel, and the appearance and panel commands.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/mcp_host.hpp"
#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/ui/mcp_panel/rows.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/mapping_steps.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "app/ui/workspace/sheet_texts.hpp"
#include "base/log.hpp"
#include "model/control/glue.hpp"
#include "model/help/help_subject.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using control::Glue;
using control::GlueMode;
using control::Takeover;
using testing::with_session;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;
using Encoding = control::encoding::Encoding;

// Compares whole qualified names, such as "velmora::Dismiss", so a shortened name counts zero. The
// count runs over everything recorded since the harness was made, which is why the tests build a
// new harness instead of resetting a tally.
long dispatched(WorkspaceHarness& h, std::string_view name) {
    return std::ranges::count(h.tw().dispatched(), name);
}

// An element counts as present when the window has bounds for it, so this tests what was laid out
// and not the workspace's flags.
bool has(WorkspaceHarness& h, const gui::ElementId& id) { return h.tw().bounds(id).has_value(); }

// A substring match, for rows that carry more text than the test cares about. An empty `text`
// matches anything, so tests that need the exact line compare text() directly.
bool shows(WorkspaceHarness& h, const gui::ElementId& id, std::string_view text) {
    return h.tw().text(id).find(text) != std::string::npos;
}

// Presses a window point rather than a named element, so the press goes to whatever lies on top
// there. The backdrop and layering tests depend on that; clicking by id would name the target in
// advance.
void press_at(WorkspaceHarness& h, gui::Point p) {
    h.tw().mouse_down(p);
    h.tw().mouse_up(p);
    h.settle();
}

// ---- track picker

TEST(TrackPicker, AddTrackClosesTheRenameAndOpensAtTheFirstRow) {
    // The rename below is opened on track 2, so the session needs a lane with that id.
    WorkspaceHarness h(with_session(SessionBuilder().lane(2, "Bass").build()));
    h.edit([&h](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(2, h.tw().window(), cx); });
    h.route(actions::AddTrack::boxed());
    EXPECT_FALSE(h.w().track_rename);
    // The picker's state is an optional row index. An empty optional is not equal to 0, so this
    // checks both that the picker is open and that it starts on the first row.
    EXPECT_EQ(h.w().track_picker, 0u);
    EXPECT_TRUE(shows(h, {"track-picker-row", 0}, "audio track"));
    EXPECT_TRUE(shows(h, {"track-picker-row", 1}, "instrument track"));
    EXPECT_TRUE(shows(h, {"track-picker-row", 2}, "aux track"));
    // Together with rows 0 to 2 above, this fixes the number of choices at three, which the wrap
    // and activate tests rely on.
    EXPECT_FALSE(has(h, {"track-picker-row", 3}));
}

TEST(TrackPicker, HighlightWrapsBothWays) {
    WorkspaceHarness h;
    h.route(actions::AddTrack::boxed());
    // With three rows the highlight goes 0, 1, 2 and back to 0, so three steps down end where they
    // began. The step up after it then wraps from 0 to 2.
    for (int i = 0; i < 3; ++i) h.route(actions::FocusDown::boxed());
    EXPECT_EQ(h.w().track_picker, 0u);
    h.route(actions::FocusUp::boxed());
    EXPECT_EQ(h.w().track_picker, 2u);
    // The stored index must also reach the drawing: row 2 takes the highlight background, while
    // row 0, highlighted a moment ago, is back to the ordinary one.
    EXPECT_EQ(h.tw().style({"track-picker-row", 2})->background, Theme::dark().entry(12));
    EXPECT_EQ(h.tw().style({"track-picker-row", 0})->background, Theme::dark().entry(13));
}

TEST(TrackPicker, ChoosingARowClosesThePickerAndAddsFromIt) {
    struct Case {
        const char* how;
        // The index that AddTrackFrom must carry, or nothing when the picker is to close without
        // adding a track.
        std::optional<std::uint64_t> added;
    };
    const Case cases[] = {{"enter on row 2", 2}, {"click on row 1", 1}, {"backdrop", std::nullopt}};
    for (const Case& c : cases) {
        WorkspaceHarness h;
        const std::size_t tracks = h.session().tracks.size();
        // Shared with the dispatch callback, which lives in the window. This pointer is declared
        // after the harness and so goes first; a callback holding a plain reference would be left
        // with a dead vector while the harness is torn down.
        auto seen = std::make_shared<std::vector<std::uint64_t>>();
        h.tw().window().on_dispatch([seen](const gui::Action& a) {
            // as() gives null for actions of other types, so the opening, focus and activate
            // actions leave the list untouched.
            if (const auto* add = a.as<actions::AddTrackFrom>()) seen->push_back(add->index);
        });
        h.route(actions::AddTrack::boxed());
        // An empty optional equals no number, so the backdrop case fails both comparisons and
        // reaches the last branch.
        if (c.added == 2u) {
            // The picker opens on row 0, so a single step up wraps to row 2, the row this case has
            // to add from.
            h.route(actions::FocusUp::boxed());
            h.route(actions::ActivateFocused::boxed());
        } else if (c.added == 1u) {
            h.tw().click({"track-picker-row", 1});
            h.settle();
        } else {
            // A point near the window's corner, outside the picker, so the press lands on the
            // backdrop.
            press_at(h, {5, 5});
        }
        EXPECT_FALSE(h.w().track_picker) << c.how;
        EXPECT_FALSE(has(h, "track-picker")) << c.how;
        if (c.added) {
            // Comparing the whole vector catches a second dispatch as well as a wrong index. The
            // track count below then shows that the observed action was also carried out.
            EXPECT_EQ(*seen, std::vector<std::uint64_t>{*c.added}) << c.how;
            EXPECT_EQ(h.session().tracks.size(), tracks + 1) << c.how;
        } else {
            EXPECT_TRUE(seen->empty());
            EXPECT_EQ(h.session().tracks.size(), tracks);
        }
    }
}

// ---- mappings panel and learn chip

control::ProjectControlBinding binding(std::string element, Glue glue) {
    // Every binding gets the same Play target and keeps the default encoding, so rows in these
    // tests differ just by element name and glue.
    control::ProjectControlBinding b;
    b.element = std::move(element);
    b.target = control::SurfaceTarget::of_command({control::SurfaceCommand::Play, 0});
    b.glue = glue;
    return b;
}

// Replaces the session's whole binding list and then opens the panel. Row ids count from 0 in the
// order given, so {"mapping-row", 2} is the third binding passed in. The list is taken by value
// because the lambda moves it into the session.
void open_mappings(WorkspaceHarness& h, std::vector<control::ProjectControlBinding> bindings) {
    h.edit_session([&](Session& s, gui::Context<Session>& scx) {
        s.control_bindings = std::move(bindings);
        scx.notify();
    });
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.mappings_open = true;
        cx.notify();
    });
}

TEST(MappingsPanel, WithoutBindingsShowsTheHeaderAndOneLine) {
    WorkspaceHarness h;
    open_mappings(h, {});
    EXPECT_TRUE(has(h, "mappings-header"));
    EXPECT_EQ(h.tw().text("mappings-rows"), "no bindings yet — press LEARN, click a control, move a dial.");
}

TEST(MappingsPanel, OnlyARelativeGlueHasTheSensitivityKey) {
    WorkspaceHarness h;
    // One glue of each kind: row 0 is relative, row 1 a toggle and row 2 absolute. Row 2 is also
    // reversed, which gives it the longest mode summary of the three for the overlap check at the
    // end.
    open_mappings(
        h, {binding("a", {GlueMode::relative(0.01f), false}), binding("b", {GlueMode::toggle(), false}),
            binding("c", {GlueMode::absolute(Takeover::Jump), true})});
    EXPECT_TRUE(shows(h, {"mapping-sensitivity", 0}, "±"));
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(has(h, {"mapping-sensitivity", i}), i == 0) << i;
        // Fatal, because the lines below dereference this row's bounds and an absent element has
        // none.
        ASSERT_TRUE(has(h, {"mapping-relearn", i})) << i;
        // Relearn and delete stay at the row's end, with or without the key.
        const auto row = *h.tw().bounds({"mapping-row", i});
        const auto del = *h.tw().bounds({"mapping-delete", i});
        // Compares right edges, origin plus width, with half a unit of slack for fractional layout
        // positions.
        EXPECT_NEAR(del.origin.x + del.size.width, row.origin.x + row.size.width, 0.5f) << i;
        EXPECT_LT(h.tw().bounds({"mapping-relearn", i})->origin.x, del.origin.x) << i;
    }
    // A long summary gives way before the keys after it.
    EXPECT_EQ(h.tw().text({"mapping-mode", 1}), "toggle");
    // Row 2 reads "absolute · jump · reversed". Its mode key has to end at or before the left edge
    // of the encoding key, however long that text is.
    const auto mode = *h.tw().bounds({"mapping-mode", 2});
    EXPECT_LE(mode.origin.x + mode.size.width, h.tw().bounds({"mapping-encoding", 2})->origin.x);
}

TEST(MappingsPanel, ModeKeyStepsAroundSixModesKeepingReverse) {
    Glue glue{GlueMode::absolute(Takeover::Scaled), true};
    const Glue start = glue;
    // The start is absolute with scaled takeover, so the first step gives pickup and the sixth
    // comes back to scaled. The reversed flag has to survive the steps through relative, toggle
    // and increment, where the takeover does not appear.
    const std::vector<std::string> expected = {
        "absolute · pickup · reversed", "absolute · jump · reversed",
        "relative ×0.02 · reversed",    "toggle · reversed",
        "increment · reversed",         "absolute · scaled · reversed"};
    for (const std::string& summary : expected) {
        glue = next_glue_mode(glue);
        EXPECT_EQ(control::summary(glue), summary);
    }
    // Equality on the whole glue is stricter than the summaries: after six steps nothing may
    // differ from the start, including parts the text might leave out.
    EXPECT_EQ(glue, start);

    // Through the panel: each click is one ApplyControlBinding with the whole binding.
    WorkspaceHarness h;
    open_mappings(h, {binding("knob.1", start)});
    // Keeps copies of the whole actions, so that their bindings can be examined after all three
    // clicks have been handled.
    auto seen = std::make_shared<std::vector<actions::ApplyControlBinding>>();
    h.tw().window().on_dispatch([seen](const gui::Action& a) {
        if (const auto* apply = a.as<actions::ApplyControlBinding>()) seen->push_back(*apply);
    });
    h.tw().click({"mapping-mode", 0});
    h.tw().click({"mapping-encoding", 0});
    h.tw().click({"mapping-delete", 0});
    h.settle();
    // Fatal, since the checks below index three entries.
    ASSERT_EQ(seen->size(), 3u);
    EXPECT_EQ((*seen)[0].binding->glue, (Glue{GlueMode::absolute(Takeover::Pickup), true}));
    EXPECT_EQ((*seen)[0].binding->element, "knob.1");
    // binding() leaves the encoding at its default, and one step from there is
    // RelativeTwosComplement.
    EXPECT_EQ((*seen)[1].binding->encoding, Encoding::RelativeTwosComplement);
    // The first click's binding has landed, so the row the second click hit carried it.
    EXPECT_EQ((*seen)[1].binding->glue, (Glue{GlueMode::absolute(Takeover::Pickup), true}));
    // Deleting uses the same action as editing: the element names the row and the empty binding
    // means removal. That is why the element is carried beside the binding and not just inside it.
    EXPECT_EQ((*seen)[2].element, "knob.1");
    EXPECT_FALSE((*seen)[2].binding);
}

TEST(MappingsPanel, WithoutADeviceNamesAreMutedAndKeysStillWork) {
    WorkspaceHarness h;
    open_mappings(h, {binding("fader.1", {GlueMode::toggle(), false})});
    // The harness has no control device attached, so the element name takes the muted text colour.
    // The relearn click below must still dispatch, exactly once.
    EXPECT_EQ(h.tw().style({"mapping-element", 0})->text.color, Theme::dark().entry(21));
    h.tw().click({"mapping-relearn", 0});
    h.settle();
    EXPECT_EQ(dispatched(h, "velmora::RelearnControl"), 1);
}

TEST(MappingsPanel, PlacementFollowsTheTypeScale) {
    WorkspaceOptions large;
    large.theme = Theme::dark().with_type_scale(TypeScale::Large);
    WorkspaceHarness h(std::move(large));
    std::vector<control::ProjectControlBinding> many;
    // Forty rows would have to be about 12 units high (483 / 40) to fit the height checked below,
    // so that check exercises the panel's limit and not the size of a short list. Starting at 100
    // gives every name three digits, e100 to e139, so text order and number order agree.
    for (int i = 0; i < 40; ++i)
        many.push_back(binding("e" + std::to_string(100 + i), {GlueMode::toggle(), false}));
    open_mappings(h, std::move(many));
    const auto panel = *h.tw().bounds("mappings-panel");
    EXPECT_EQ(panel.origin.y, 51);
    // The harness window is 1440 wide, so this is the gap between the panel's right edge and the
    // window's.
    EXPECT_EQ(1440 - (panel.origin.x + panel.size.width), 14);
    EXPECT_EQ(panel.size.width, 506);
    EXPECT_LE(panel.size.height, 483);
}

TEST(MappingsPanel, StaysOpenBesideASheetThatIsDrawnAboveIt) {
    WorkspaceHarness h;
    open_mappings(h, {});
    h.route(actions::ShareSession::boxed());
    // Opening a sheet leaves the mappings panel open, unlike another sheet, which would be closed
    // first. Both are therefore on screen together and their stacking order decides who gets a
    // press.
    EXPECT_TRUE(h.w().mappings_open);
    ASSERT_TRUE(has(h, "mappings-panel"));
    // A press on the panel's place lands on the share sheet's backdrop, which is above it.
    press_at(h, h.tw().centre("mappings-panel"));
    // The single press closes the sheet and leaves the panel, which shows that the backdrop took
    // it and did not pass it down.
    EXPECT_FALSE(h.w().share_open);
    EXPECT_TRUE(h.w().mappings_open);
}

// Runs f on the learn entity that the workspace holds, inside a workspace edit, so a test can
// drive learning step by step without real hardware.
void learn(WorkspaceHarness& h,
           const std::function<void(control::ControlLearn&, control::ControlLearn::Cx&)>& f) {
    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.learn.update(cx.app(), f); });
}

TEST(LearnChip, HintsUntilAControlMovesThenProposes) {
    WorkspaceHarness h;
    // The steps have to come in this order: learning is switched on, a target is picked, then a
    // control is heard. The chip's hint changes at each one, and the encoding key is absent until
    // there is a heard control to describe.
    learn(h, [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) { l.toggle(lcx); });
    EXPECT_TRUE(shows(h, "learn-chip", "click a highlighted control, then move a dial"));
    EXPECT_FALSE(has(h, "learn-confirm"));
    const auto play = control::SurfaceTarget::of_command({control::SurfaceCommand::Play, 0});
    learn(h, [&](control::ControlLearn& l, control::ControlLearn::Cx& lcx) { l.pick(play, lcx); });
    EXPECT_TRUE(shows(h, "learn-chip", "move a control on the hardware"));
    EXPECT_FALSE(has(h, "learn-encoding"));

    learn(h, [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) {
        // A delta is a relative movement, so the chip proposes the relative encoding for enc.1.
        // Cycling once then moves on to the offset form.
        l.hear({control::SurfaceValue::of_delta(1), "enc.1", 0, std::nullopt}, lcx);
    });
    EXPECT_TRUE(shows(h, "learn-chip", "enc.1"));
    EXPECT_EQ(h.tw().text("learn-encoding"), "relative");
    learn(h, [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) { l.cycle_encoding(lcx); });
    EXPECT_EQ(h.tw().text("learn-encoding"), "relative (offset)");
    h.tw().click("learn-cancel");
    h.settle();
    // The cancel key does not end learning by itself; it sends the general Dismiss action, once.
    EXPECT_EQ(dispatched(h, "velmora::Dismiss"), 1);
}

TEST(LearnChip, EncodingTextSaysWhenItIsAGuess) {
    // The flag tells whether the encoding is known. When false, "(assumed)" is added after the
    // encoding's own bracketed note, so both brackets appear; when true, the plain name stands
    // alone.
    EXPECT_EQ(learn_encoding_text(Encoding::RelativeBinaryOffset, false), "relative (offset) (assumed)");
    EXPECT_EQ(learn_encoding_text(next_encoding(Encoding::RelativeBinaryOffset), true), "relative (signed)");
    // The signed form is the last in the cycle, and the next step wraps to Absolute.
    EXPECT_EQ(next_encoding(Encoding::RelativeSignMagnitude), Encoding::Absolute);
}

// ---- share sheet

TEST(ShareSheet, DescribesBothDeliveries) {
    EXPECT_EQ(mixdown_detail(48000, 24), "one file off the master · 48 khz · 24-bit");
    EXPECT_EQ(mixdown_detail(96000, 32), "one file off the master · 96 khz · 32-bit");
    // The rate is shown in whole kilohertz, so 44.1 appears as 44.
    EXPECT_EQ(mixdown_detail(44100, 16), "one file off the master · 44 khz · 16-bit");
    EXPECT_EQ(stems_detail(1), "one file per track · 1 track");
    // Zero takes the plural; the singular is for exactly one track.
    EXPECT_EQ(stems_detail(0), "one file per track · 0 tracks");
    EXPECT_EQ(stems_detail(3), "one file per track · 3 tracks");

    // Gives the session its own rate, depth and a single lane, so the texts below can match just
    // when the sheet reads them from this session.
    Session s = SessionBuilder().lane(2, "Bass").build();
    s.sample_rate = 96000;
    s.bit_depth = 32;
    WorkspaceHarness h(with_session(std::move(s)));
    h.route(actions::ShareSession::boxed());
    EXPECT_TRUE(shows(h, "mixdown", "one file off the master · 96 khz · 32-bit"));
    EXPECT_TRUE(shows(h, "stems", "one file per track · 1 track"));
    EXPECT_EQ(h.tw().bounds({"sheet-card", static_cast<std::uint64_t>(Sheet::Share)})->size.width, 360);
}

TEST(ShareSheet, ChoosingStemsClosesTheSheetBeforeTheDeliveryStarts) {
    WorkspaceHarness h;
    h.route(actions::ShareSession::boxed());
    // An optional bool keeps three outcomes apart: never dispatched, dispatched with the sheet
    // open, and dispatched with it closed. A plain bool starting at false would let the test pass
    // even if the action never came.
    auto open_at_dispatch = std::make_shared<std::optional<bool>>();
    h.tw().window().on_dispatch([&h, open_at_dispatch](const gui::Action& a) {
        // Reads the flag at the moment of dispatch. Looking after settle() would not show whether
        // the sheet closed before the delivery or after it.
        if (a.as<actions::DeliverStems>()) *open_at_dispatch = h.w().share_open;
    });
    h.tw().click("stems");
    h.settle();
    ASSERT_TRUE(open_at_dispatch->has_value());
    EXPECT_FALSE(**open_at_dispatch);
    EXPECT_FALSE(has(h, "stems"));
}

TEST(ShareSheet, CloseKeyClosesIt) {
    WorkspaceHarness h;
    h.route(actions::ShareSession::boxed());
    h.tw().click("share-done");
    h.settle();
    EXPECT_FALSE(h.w().share_open);
    // The close key changes the workspace directly, with no action. The list is empty even though
    // ShareSession was routed above, so actions handed to route() are not recorded there.
    EXPECT_TRUE(h.tw().dispatched().empty());
}

// ---- agent panel

TEST(AgentPanel, StoppedServerBeforeAnyRequest) {
    WorkspaceHarness h;
    h.route(actions::OpenMcpPanel::boxed());
    // Fact 0 follows the server's running state, facts 1 and 2 start at zero, and fact 3 shows a
    // dash because it has no value yet.
    const std::pair<std::uint64_t, const char*> facts[] = {{0, "off"}, {1, "0"}, {2, "0"}, {3, "—"}};
    for (const auto& [i, value] : facts) EXPECT_TRUE(shows(h, {"mcp-fact", i}, value)) << i;
    EXPECT_EQ(h.tw().text("mcp-toggle"), "turn on");
    EXPECT_EQ(h.tw().text("mcp-state"), "nothing is listening");
    EXPECT_EQ(h.tw().text("mcp-copy-socket-text"), "—");
    // With nothing to copy, the text is a dash and the copy key is left out altogether, so a click
    // cannot put the dash on the clipboard. The connect line follows the same rule.
    EXPECT_FALSE(has(h, "mcp-copy-socket"));
    // No bridge program beside the test binary.
    EXPECT_EQ(h.tw().text("mcp-copy-connect-text"), "—");
    EXPECT_FALSE(has(h, "mcp-copy-connect"));
    EXPECT_EQ(h.tw().bounds({"sheet-card", static_cast<std::uint64_t>(Sheet::AgentPanel)})->size.width, 420);
}

TEST(AgentPanel, ListsTheFortyCommandsWithTheirScopeAndKind) {
    WorkspaceHarness h;
    h.route(actions::OpenMcpPanel::boxed());
    struct Case {
        std::uint64_t at;
        const char* name;
        const char* scope;
    };
    // Samples spread over the list. Each is tied to its index, so inserting or reordering commands
    // breaks the test even when every name is still listed.
    const Case cases[] = {
        {0, "mute", "track · document"},          {6, "add_track", "session · document"},
        {14, "move_clip", "clip · document"},     {25, "remove_device", "device · document"},
        {29, "remove_scene", "scene · document"}, {38, "toggle_playback", "session · transport"},
        {39, "locate", "session · transport"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(shows(h, {"mcp-command", c.at}, c.name)) << c.at;
        EXPECT_TRUE(shows(h, {"mcp-command", c.at}, c.scope)) << c.at;
    }
    // Row 39 is present and row 40 is not, which makes the count exactly forty.
    EXPECT_FALSE(has(h, {"mcp-command", 40}));
    // Forty rows in 180 units would leave 4.5 units each, so the list has to keep a bounded height
    // instead of growing with its content.
    EXPECT_LE(h.tw().bounds("mcp-commands")->size.height, 180);
}

TEST(AgentPanel, ToggleStartsListeningAndCopyPutsTheSocketPathOnTheClipboard) {
    WorkspaceHarness h;
    h.route(actions::OpenMcpPanel::boxed());
    h.tw().click("mcp-toggle");
    h.settle();
    // Fatal, because the socket path read below exists only while the server is running.
    ASSERT_TRUE(h.w().mcp.read(h.app()).running());
    EXPECT_EQ(h.tw().text("mcp-toggle"), "turn off");
    EXPECT_EQ(h.tw().text("mcp-state"), "a client may attach now");
    const std::string socket = *h.w().mcp.read(h.app()).socket();
    h.tw().click("mcp-copy-socket");
    h.settle();
    const auto clip = h.tw().platform().read_clipboard();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text, socket);
    // The clipboard entry is plain text, with no metadata attached.
    EXPECT_FALSE(clip->metadata);
    // The same key now turns the server off, so it also stops listening before the harness is torn
    // down.
    h.tw().click("mcp-toggle");
    h.settle();
    EXPECT_FALSE(h.w().mcp.read(h.app()).running());
}

TEST(AgentPanel, ShowsWhyTheServerCouldNotListen) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because a later setenv may overwrite or free the storage getenv points
    // to. The optional keeps "unset" apart from "set but empty", so the right one can be restored.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "/dev/null/no-such-folder", 1);
    // /dev/null is not a directory, so no folder or socket can be made beneath it, whatever rights
    // the process has. The harness is built after the change, so it sees the bad path from the
    // start.
    WorkspaceHarness h;
    h.route(actions::OpenMcpPanel::boxed());
    h.tw().click("mcp-toggle");
    h.settle();
    // Restored before the checks, since a failing ASSERT returns from the test at once. The
    // environment belongs to the whole process, and later tests would otherwise inherit the
    // unusable path.
    if (before)
        ::setenv("XDG_RUNTIME_DIR", before->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(h.w().mcp.read(h.app()).error());
    // The panel shows the host's own error text after a fixed prefix, and the state falls back to
    // off with the key offering another try.
    EXPECT_EQ(h.tw().text("mcp-failure"), "could not listen — " + *h.w().mcp.read(h.app()).error());
    EXPECT_TRUE(shows(h, {"mcp-fact", 0}, "off"));
    EXPECT_EQ(h.tw().text("mcp-toggle"), "turn on");
}

TEST(AgentPanel, ConnectLineQuotesABridgePathTheShellWouldSplitOrRun) {
    struct Case {
        const char* path;
        const char* line;
    };
    // A plain path stays bare; one with a space or $( ) goes inside single quotes, where a shell
    // expands nothing. A quote cannot appear inside single quotes, so it closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    const Case cases[] = {
        {"/opt/velmora/bin/velmora-mcp", "claude mcp add velmora -- /opt/velmora/bin/velmora-mcp"},
        {"/home/ann/My Apps/velmora-mcp", "claude mcp add velmora -- '/home/ann/My Apps/velmora-mcp'"},
        {"/tmp/$(rm -rf ~)/velmora-mcp", "claude mcp add velmora -- '/tmp/$(rm -rf ~)/velmora-mcp'"},
        {"/tmp/it's/velmora-mcp", "claude mcp add velmora -- '/tmp/it'\\''s/velmora-mcp'"},
    };
    for (const Case& c : cases) EXPECT_EQ(mcp_panel::connect_command(std::filesystem::path(c.path)), c.line);
    // Without a bridge path the result is the same dash the panel shows.
    EXPECT_EQ(mcp_panel::connect_command(std::nullopt), "—");
}

TEST(AgentPanel, ToggleMcpServerTwiceLeavesTheServerAsItWas) {
    WorkspaceHarness h;
    // Runs the command with the panel closed: the server's state does not depend on the panel, and
    // toggling it must not open the panel either.
    h.route(actions::ToggleMcpServer::boxed());
    EXPECT_TRUE(h.w().mcp.read(h.app()).running());
    h.route(actions::ToggleMcpServer::boxed());
    EXPECT_FALSE(h.w().mcp.read(h.app()).running());
    EXPECT_FALSE(h.w().mcp_panel_open);
}

// ---- startup notice and help panel

startup::StartupFinding finding(std::string title, bool unavailable) {
    // Each finding carries the fixed text "why". The clean case looks for that word on the card to
    // show that no finding is listed.
    return {std::move(title), "why", std::nullopt,
            unavailable ? startup::FindingSeverity::Unavailable : startup::FindingSeverity::Misleading};
}

TEST(StartupNotice, SummaryCountsTheFindings) {
    // Without findings the notice stays closed at startup and needs the command to open it. With
    // at least one finding, as in the loop below, it opens unasked.
    WorkspaceHarness clean;
    EXPECT_FALSE(clean.w().startup_notice_open);
    clean.route(actions::ShowStartupReport::boxed());
    EXPECT_EQ(clean.tw().text("startup-notice-summary"), "nothing to fix — every check passed");
    EXPECT_FALSE(shows(clean, {"sheet-card", static_cast<std::uint64_t>(Sheet::StartupNotice)}, "why"));

    for (const auto& [count, summary] : {std::pair{1, "1 thing to fix in this installation"},
                                         std::pair{3, "3 things to fix in this installation"}}) {
        WorkspaceOptions o;
        // Just the first finding is unavailable and the rest are misleading, so both counts, 1 and
        // 3, have one row for the "unavailable" check to find.
        for (int i = 0; i < count; ++i)
            o.startup.findings.push_back(finding("f" + std::to_string(i), i == 0));
        WorkspaceHarness h(std::move(o));
        EXPECT_TRUE(h.w().startup_notice_open);
        EXPECT_EQ(h.tw().text("startup-notice-summary"), summary);
        EXPECT_TRUE(
            shows(h, {"sheet-card", static_cast<std::uint64_t>(Sheet::StartupNotice)}, "unavailable"));
        h.tw().click("startup-notice-done");
        h.settle();
        EXPECT_FALSE(h.w().startup_notice_open);
    }
}

TEST(StartupNotice, ShowStartupReportClosesTheShareSheetFirst) {
    WorkspaceHarness h;
    h.route(actions::ShareSession::boxed());
    h.route(actions::ShowStartupReport::boxed());
    // Sheets replace one another, so the share flag has to be cleared too. If it stayed set, the
    // share sheet could come back once the notice is closed.
    EXPECT_FALSE(h.w().share_open);
    EXPECT_TRUE(h.w().startup_notice_open);
    EXPECT_FALSE(has(h, "share-done"));
}

TEST(HelpPanel, APressOutsideDismissesWithoutReachingTheControlBeneath) {
    WorkspaceHarness h;
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        // Sets up help mode as if Play had been asked about: the mode is on and a subject is
        // shown. These are two separate states, and the end of the test checks that they part.
        w.help.update(cx.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& hcx) {
            m.set_on(true);
            m.shown = help::HelpSubject::of(help::HelpSubject::Kind::Play);
            hcx.notify();
        });
    });
    ASSERT_TRUE(has(h, "help-panel"));
    // A press inside the panel goes no further.
    press_at(h, h.tw().centre("help-panel"));
    EXPECT_TRUE(h.w().help.read(h.app()).shown);

    // Compared with the value after the press, so the check holds whichever state the transport
    // starts in.
    const bool playing = h.transport().playing();
    press_at(h, h.tw().centre("play"));
    // The count covers the whole test, so it also shows that the earlier press inside the panel
    // dismissed nothing.
    EXPECT_EQ(dispatched(h, "velmora::Dismiss"), 1);
    EXPECT_EQ(dispatched(h, "velmora::TogglePlayback"), 0);
    EXPECT_EQ(h.transport().playing(), playing);
    EXPECT_FALSE(h.w().help.read(h.app()).shown);
    // Dismissing drops the shown subject but leaves help mode on, so another control can be asked
    // about straight away.
    EXPECT_TRUE(h.w().help.read(h.app()).on);
    EXPECT_FALSE(has(h, "help-panel"));
}

// ---- appearance and diagnostics

TEST(Appearance, ToggleThemeFromSystemStoresTheOppositeAndRedrawsEveryWindow) {
    WorkspaceOptions light;
    light.theme = Theme::light().with_type_scale(TypeScale::Large);
    WorkspaceHarness h(std::move(light));
    // The stored setting says System while the theme in use is light. The toggle therefore has to
    // work from the theme in use, since "the opposite of System" has no meaning.
    ASSERT_EQ(settings::current(h.app()).appearance.theme, settings::ThemeSetting::System);
    const int renders = h.tw().render_count(h.workspace().entity_id());
    h.route(actions::ToggleTheme::boxed());
    const Theme& now = h.app().global<Theme>();
    EXPECT_TRUE(now.is_dark());
    // Switching between light and dark builds on the present type scale instead of returning it to
    // the default.
    EXPECT_EQ(now.type_scale(), TypeScale::Large);
    EXPECT_EQ(settings::current(h.app()).appearance.theme, settings::ThemeSetting::Dark);
    EXPECT_GT(h.tw().render_count(h.workspace().entity_id()), renders);
    h.route(actions::ToggleTheme::boxed());
    EXPECT_FALSE(h.app().global<Theme>().is_dark());
    // The second toggle stores Light, not System: once toggled, the setting holds an explicit
    // choice.
    EXPECT_EQ(settings::current(h.app()).appearance.theme, settings::ThemeSetting::Light);
}

TEST(Appearance, TypeScaleStepsAndStopsAtEitherEnd) {
    struct Case {
        TypeScale from;
        // A pointer to the factory, so each case makes its own boxed action when it is routed.
        gui::BoxedAction (*action)();
        TypeScale to;
    };
    // The first three cases end where they start: up from Huge, down from Compact and a reset at
    // Default. The other three move the scale.
    const Case cases[] = {
        {TypeScale::Huge, &actions::IncreaseTypeScale::boxed, TypeScale::Huge},
        {TypeScale::Compact, &actions::DecreaseTypeScale::boxed, TypeScale::Compact},
        {TypeScale::Default, &actions::ResetTypeScale::boxed, TypeScale::Default},
        {TypeScale::Default, &actions::IncreaseTypeScale::boxed, TypeScale::Large},
        {TypeScale::Large, &actions::DecreaseTypeScale::boxed, TypeScale::Default},
        {TypeScale::Huge, &actions::ResetTypeScale::boxed, TypeScale::Default},
    };
    for (const Case& c : cases) {
        WorkspaceOptions o;
        o.theme = Theme::dark().with_type_scale(c.from);
        WorkspaceHarness h(std::move(o));
        // The theme in use and the stored setting are separate, so both must start at the same
        // scale. Writing the store directly leaves its dirty flag clear, so the flag checked below
        // can be put down to the action. The cast relies on both enums numbering their scales
        // alike.
        h.app().update_global<settings::Store>([&](settings::Store& st, gui::App&) {
            st.settings.appearance.type_scale = static_cast<settings::TypeScaleSetting>(c.from);
        });
        h.route(c.action());
        EXPECT_EQ(h.app().global<Theme>().type_scale(), c.to);
        const bool changed = c.from != c.to;
        // A step that changes nothing must not mark the settings for saving: increasing from Huge
        // stays at Huge and leaves dirty false, while Default to Large sets it.
        EXPECT_EQ(settings::store(h.app()).dirty, changed);
        if (changed) {
            EXPECT_EQ(static_cast<int>(settings::current(h.app()).appearance.type_scale),
                      static_cast<int>(c.to));
        }
    }
}

TEST(Diagnostics, EngineDumpsOnlyWarn) {
    const std::pair<gui::BoxedAction (*)(), const char*> cases[] = {
        {&actions::DumpEngineGraph::boxed,
         "no engine graph: the engine graph dump is a debug-build instrument; this is a release build"},
        {&actions::DumpTimelineDocument::boxed,
         "no engine timeline: the engine timeline dump is a debug-build instrument; this is a release build"},
    };
    for (const auto& [action, line] : cases) {
        WorkspaceHarness h;
        const int renders = h.tw().render_count(h.workspace().entity_id());
        // Capture starts after the harness is built, so lines logged during setup are not counted
        // and the action alone accounts for the one line expected.
        log::Capture capture("warn");
        h.route(action());
        const auto lines = capture.lines();
        // Fatal, because the checks below read the first line.
        ASSERT_EQ(lines.size(), 1u) << line;
        EXPECT_EQ(lines[0].message, line);
        EXPECT_EQ(lines[0].target, "velmora::ui::workspace");
        EXPECT_EQ(lines[0].level, log::Level::Warn);
        // The command has no effect beyond its warning: the workspace is not redrawn and the
        // settings are not marked as changed.
        EXPECT_EQ(h.tw().render_count(h.workspace().entity_id()), renders);
        EXPECT_FALSE(settings::store(h.app()).dirty);
    }
}

}  // namespace
}  // namespace velmora::ui
