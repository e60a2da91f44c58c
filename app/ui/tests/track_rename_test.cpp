// The track rename sheet end to end: opening it over another, what Enter sends, and the title
// that keeps the name the track had when it opened.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/track_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using velmora::testing::SessionBuilder;

// The card's id is built from the Sheet value, so the tests find this sheet and not another one
// drawn with the same kind of card.
const gui::ElementId kCard{"sheet-card", static_cast<std::uint64_t>(Sheet::TrackRename)};

// A drawn window over two tracks, with a log of the rename actions it dispatches. The log shows
// what was sent, separately from what the session made of it.
struct Sheet2 {
    Sheet2() : h(testing::with_session(SessionBuilder().lane(1, "Drums").lane(2, "Bass").build())) {
        // The callback takes its own share of the log, so the vector lives as long as either side
        // needs it. Both members are already built when this constructor body runs.
        h.tw().window().on_dispatch([log = log](const gui::Action& a) {
            if (const auto* r = a.as<actions::RenameTrack>()) log->push_back(*r);
        });
        h.draw();
    }
    WorkspaceHarness h;
    std::shared_ptr<std::vector<actions::RenameTrack>> log =
        std::make_shared<std::vector<actions::RenameTrack>>();

    // Opens the sheet directly on the workspace and draws, so that text, bounds and focus can be
    // read afterwards.
    void open(TrackId track) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(track, h.tw().window(), cx); });
        h.draw();
    }
    // Replaces the field's text through the field itself, without key presses; settling and
    // drawing bring the window up to date before the next check.
    void fill(const gui::Entity<TextField>& field, const std::string& text) {
        field.update(h.app(), [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(text, fcx); });
        h.settle();
        h.draw();
    }
    void enter() {
        h.tw().key("enter");
        h.settle();
        h.draw();
    }
};

TEST(TrackRenameSheet, OpeningOverAnotherShowsOnlyTheNewOneAndTheOlderFieldGoesQuiet) {
    Sheet2 s;
    s.open(2);
    // The handle is kept because opening the next sheet replaces track_rename; without it the
    // older field could not be made to emit further down.
    const gui::Entity<TextField> older = s.h.w().track_rename->field;
    // Another modal open on top goes too.
    s.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.track_picker = 0;
        cx.notify();
    });
    s.open(1);
    EXPECT_FALSE(s.h.w().track_picker);
    ASSERT_TRUE(s.h.w().track_rename);
    EXPECT_EQ(s.h.w().track_rename->track, 1u);
    const std::string card = s.h.tw().text(kCard);
    EXPECT_NE(card.find("RENAME DRUMS"), std::string::npos);
    EXPECT_EQ(card.find("BASS"), std::string::npos);
    // The exact text also rules out leftovers of the first sheet that the two searches above do
    // not name.
    EXPECT_EQ(card, "RENAME DRUMS\nNAME");  // the title, then the field's label
    EXPECT_EQ(s.h.tw().text(gui::ElementId("rename-track-cancel")), "cancel");
    EXPECT_EQ(s.h.tw().text(gui::ElementId("rename-track-commit")), "rename");
    const TextField& field = s.h.w().track_rename->field.read(s.h.app());
    EXPECT_EQ(field.value(), "Drums");
    EXPECT_TRUE(field.focus.is_focused(s.h.tw().window()));

    // Enter arriving from the older field sends nothing.
    older.update(s.h.app(), [](TextField&, gui::Context<TextField>& fcx) { fcx.emit(TextFieldEvent{"X"}); });
    // Settling first gives a late rename the chance to reach the log; without it an empty log
    // would prove little.
    s.h.settle();
    EXPECT_TRUE(s.log->empty());
    EXPECT_EQ(s.h.session().track(2)->name, "Bass");
}

TEST(TrackRenameSheet, EnterSendsTheFieldAsItStandsAndClosesTheSheet) {
    struct Case {
        const char* what;
        std::optional<std::string> typed;
        std::string sent;
    };
    // An absent value leaves the field as it opened, while an empty string really clears it. The
    // two must stay distinct: the first sends "Bass", the second sends an empty name.
    const Case cases[] = {
        {"unchanged", std::nullopt, "Bass"},
        {"emptied", std::string(), ""},
        {"typed", std::string("Sub"), "Sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sheet2 s;
        s.open(2);
        if (c.typed) s.fill(s.h.w().track_rename->field, *c.typed);
        // The title keeps the name the track had when the sheet opened.
        EXPECT_NE(s.h.tw().text(kCard).find("RENAME BASS"), std::string::npos);
        s.enter();
        ASSERT_EQ(s.log->size(), 1u);
        EXPECT_EQ(s.log->front().track, 2u);
        EXPECT_EQ(*s.log->front().name, c.sent);
        EXPECT_FALSE(s.h.w().track_rename);
        // For an empty name the test checks only that it was sent and that the sheet closed; it
        // says nothing here about the name the track ends up with.
        if (!c.sent.empty()) {
            EXPECT_EQ(s.h.session().track(2)->name, c.sent);
        }
    }
}

TEST(TrackRenameSheet, AnUnknownTrackOpensNothingAndKeepsTheFocus) {
    Sheet2 s;
    s.open(2);
    const gui::Entity<TextField> field = s.h.w().track_rename->field;
    // The session holds tracks 1 and 2, so 9 is unknown, and the sheet already open for 2 has to
    // survive the call.
    s.open(9);
    ASSERT_TRUE(s.h.w().track_rename);
    EXPECT_EQ(s.h.w().track_rename->track, 2u);
    EXPECT_TRUE(field.read(s.h.app()).focus.is_focused(s.h.tw().window()));
}

// The whole way: the header's right-press menu, its rename item (which names the track, the
// menu having taken the hover away), typing, then Enter renames the track and closes the sheet.
TEST(TrackRenameSheet, FromTheTrackMenuTypingAndEnterRenameTheTrack) {
    Sheet2 s;
    const gui::Bounds header = *s.h.tw().bounds(gui::ElementId("track-header", TrackId{2}));
    // A point just inside the corner of the header, so that the press lands on the header whatever
    // its size.
    const gui::Point at{header.left() + 4, header.top() + 4};
    s.h.tw().mouse_down(at, gui::MouseButton::Right);
    s.h.tw().mouse_up(at, gui::MouseButton::Right);
    s.h.settle();
    s.h.draw();
    std::optional<gui::ElementId> rename;
    // The row's number depends on the whole menu, so it is searched for by its text. The search
    // ends at the first match or after 64 ids, and the assertion below reports a miss.
    for (std::uint64_t n = 0; n < 64 && !rename; ++n) {
        const gui::ElementId row("cm-item", n);
        if (s.h.tw().text(row).find("rename track Bass") != std::string::npos) rename = row;
    }
    ASSERT_TRUE(rename.has_value());
    s.h.tw().click(*rename);
    s.h.settle();
    s.h.draw();
    ASSERT_TRUE(s.h.w().track_rename);
    EXPECT_EQ(s.h.w().track_rename->track, 2u);
    const gui::Entity<TextField> field = s.h.w().track_rename->field;
    EXPECT_TRUE(field.read(s.h.app()).focus.is_focused(s.h.tw().window()));

    s.h.tw().ime_commit(" 2");
    s.h.draw();
    // The typed value is read back instead of being spelled out, so the test does not depend on
    // where the caret stood. The check that it differs from "Bass" keeps the later comparisons
    // from passing on an unchanged name.
    const std::string typed = field.read(s.h.app()).value();
    EXPECT_NE(typed, "Bass");
    s.enter();
    ASSERT_EQ(s.log->size(), 1u);
    EXPECT_EQ(*s.log->front().name, typed);
    EXPECT_EQ(s.h.session().track(2)->name, typed);
    EXPECT_FALSE(s.h.w().track_rename);
    // The state is gone and so is the card: without bounds it is no longer laid out in the window.
    EXPECT_FALSE(s.h.tw().bounds(kCard).has_value());
}

}  // namespace
}  // namespace velmora::ui
