// The arrangement's own actions while the keyboard is inside it: copy, cut and the two pastes
// over the system clipboard, the point selection's clear and delete, and the selected tracks'
// toggles and duplicate, each in a project window with the landed command routes behind it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/clipboard_item.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/dispatch.hpp"
#include "model/clipboard/clipboard.hpp"
#include "model/clipboard/payload_json.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using testing::WorkspaceHarness;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

constexpr std::uint64_t kSecond = 48000;
// 5 * 48000 = 240000 samples: inside the 10-second session and past the last clip, which ends at 3
// seconds, so a paste at the playhead cannot be mistaken for a clip that was already there.
constexpr std::uint64_t kPlayhead = 5 * kSecond;

// Three event lanes: ONE (1) holds clips 10 and 11, TWO (2) clip 20 with two notes, THREE (3)
// nothing; track 1's volume has three points.
Session three_lanes() {
    // The starts of clips 10 and 11 lie two seconds apart, which lets a paste show that the
    // distance between copied clips is kept.
    return SessionBuilder()
        .lane(1, "ONE", devices::Domain::Events)
        .lane(2, "TWO", devices::Domain::Events)
        .lane(3, "THREE", devices::Domain::Events)
        .clip(1, event_clip(10, 0, kSecond))
        .clip(1, event_clip(11, 2 * kSecond, kSecond))
        .clip(2, event_clip(20, kSecond, kSecond, {test::note(1, 0, 480, 60), test::note(2, 480, 480, 64)}))
        .edit(1,
              [](Track& t) {
                  // The points have ids 1, 2 and 3 at 0, 1 and 2 seconds; the point tests select
                  // and expect them by these ids.
                  t.bindings.push_back(
                      automation::Binding{automation::ControlSource{automation::Curve({
                                              {1, Samples{0}, Level{100}, Shape{Shape::Linear}},
                                              {2, Samples{kSecond}, Level{200}, Shape{Shape::Linear}},
                                              {3, Samples{2 * kSecond}, Level{300}, Shape{Shape::Linear}},
                                          })},
                                          ParamRef::track_volume(1), automation::Binding::full_depth});
              })
        .with([](Session& s) { s.length = Samples{10 * kSecond}; })
        .build();
}

// Names the same parameter as the binding that three_lanes gives track 1, so it serves as the key
// into the view's point selections and as the binding expected in SetCurve.
const editor::BindingRef kVolume = editor::BindingRef::for_param(ParamRef::track_volume(1));

// A project window with the keyboard in the arrangement, every dispatched action kept.
struct Page {
    Page() : h(testing::with_session(three_lanes())) {
        // The observer holds its own shared_ptr to the vector. log is declared after h and so is
        // destroyed before it, and a dispatch during the window's teardown would still have a live
        // vector to write to.
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
        h.engine_at(kPlayhead);
        // A view of exactly 0 to 10 seconds makes pointer positions easy to turn into time: a
        // quarter of the lane's width is 2.5 seconds. Snap is off so that a drop position is not
        // pulled to a grid.
        h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
            e.viewport.start = Samples{0};
            e.viewport.span = 10 * kSecond;
            e.snap.on = false;
            cx.notify();
        });
        h.draw();
        h.tw().window().focus(view().focus_handle);
        h.settle();
        // Drops whatever the setup dispatched, so a test starts from an empty log.
        log->clear();
    }
    WorkspaceHarness h;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    const EditView& view() { return h.w().edit_view.read(h.app()); }
    gui::HeadlessPlatform& platform() { return h.tw().platform(); }
    // Changes the editor directly, without an action, so nothing enters the log through f itself.
    // The notify tells the editor's observers about the change, and the draw gives later bounds
    // lookups a frame that includes it.
    void editor(const std::function<void(editing::Editor&)>& f) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            f(e);
            cx.notify();
        });
        h.draw();
    }
    void select_clips(std::set<ClipRef> pairs) {
        editor(
            [&](editing::Editor& e) { e.selection = Selection::of_clips(ClipSelection(std::move(pairs))); });
    }
    void select_tracks(std::set<TrackId> tracks) {
        editor([&](editing::Editor& e) { e.selection = Selection{TrackSelection(std::move(tracks))}; });
    }
    void pick_points(std::set<std::uint32_t> ids) {
        // Writes the selection straight into the view and replaces what the volume lane had. The
        // true passed to click makes it add to the picked points, so {1, 3} ends with both. An
        // empty set still stores an entry, one that holds no point, which is a different state
        // from having no entry for the lane.
        h.w().edit_view.update(h.app(), [&](EditView& v, EditView::Cx&) {
            BreakpointSelection picked;
            for (const std::uint32_t id : ids) (void)picked.click(id, true);
            v.point_selections[kVolume] = picked;
        });
    }
    // Dispatches on the window's focus path, then settles; log holds what followed.
    template <class A>
    gui::Dispatched press(A action = {}) {
        // Clearing here makes the pressed action the first entry of the log, with the actions its
        // handlers dispatched behind it; followers depends on that. A result that is needed later
        // has to be read before the next press.
        log->clear();
        const gui::Dispatched taken = h.tw().window().dispatch_action(gui::boxed(std::move(action)));
        h.settle();
        h.draw();
        return taken;
    }
    // A keystroke through the App's keymap, on the window's focus path.
    void key(const char* keystroke) {
        // As in press, older entries go first. The first new entry is whatever action the keymap
        // chose for the keystroke, and the log stays empty when the key dispatched none.
        log->clear();
        h.tw().key(keystroke);
        h.settle();
        h.draw();
    }
    // ASSERT_TRUE returns from this function alone, so after a failure the calling test is marked
    // failed but carries on.
    void bind_default_keys() { ASSERT_TRUE(h.bind_default_keys()); }
    // Counts the A that pass every element and reach the App's own handlers.
    template <class A>
    std::shared_ptr<int> count_unanswered() {
        // Register before pressing, since actions sent earlier are not counted. The handler shares
        // ownership of the counter, so it may stay in the App after the caller has let go. A count
        // of 0 together with Dispatched::Taken means an element ended the action.
        auto seen = std::make_shared<int>(0);
        h.app().on_action<A>([seen](const A&, gui::ActionEvent&) { ++*seen; });
        return seen;
    }
    template <class A>
    std::vector<A> sent() {
        // Copies the matching actions in dispatch order, so the result stays usable after the log
        // is cleared.
        std::vector<A> out;
        for (const gui::BoxedAction& a : *log)
            if (const A* x = a->as<A>()) out.push_back(*x);
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const gui::BoxedAction& a : *log) out.emplace_back(a->name());
        return out;
    }
    // The clip planned by the one paste of one clip that the last press dispatched; none
    // (with a failure) when there is not exactly that.
    std::optional<PlannedClip> pasted_clip() {
        // Reads the plan carried by the action and not the session, so it shows the track and
        // start that were decided before the commit. The clip is returned by value because planned
        // points into a plan reached through the local pastes.
        const auto pastes = sent<actions::CommitPaste>();
        if (pastes.size() != 1u) {
            ADD_FAILURE() << pastes.size() << " pastes";
            return std::nullopt;
        }
        const auto* planned = std::get_if<PastePlan::Clips>(&pastes[0].plan->value);
        if (planned == nullptr || planned->clips.size() != 1u) {
            ADD_FAILURE() << "not one planned clip";
            return std::nullopt;
        }
        return planned->clips[0];
    }
    // The names dispatched after the pressed action itself.
    std::vector<std::string> followers() {
        // Starts at 1 to leave out the pressed action: a Cut that logs Cut and CommitCut gives
        // just CommitCut. An empty log gives an empty list.
        std::vector<std::string> names;
        for (std::size_t i = 1; i < log->size(); ++i) names.emplace_back((*log)[i]->name());
        return names;
    }
};

TEST(ArrangementCopy, PutsTheSelectedClipsOnTheClipboardAsOneEnvelope) {
    struct Case {
        const char* what;
        std::set<ClipRef> clips;
        const char* text;
        std::size_t items;
    };
    // The two rows cover the plural and the singular of the clipboard text, and a bundle that
    // gathers clips from more than one track.
    const Case cases[] = {
        {"three clips on two tracks", {{1, 10}, {1, 11}, {2, 20}}, "3 Velmora clips", 3},
        {"one clip", {{2, 20}}, "1 Velmora clip", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        // Older contents are put there first, so the text found afterwards must come from the
        // copy.
        p.platform().write_clipboard({"older", std::nullopt});
        p.select_clips(c.clips);
        const Selection before = p.h.editor().selection;
        p.press(actions::Copy{});
        const auto item = p.platform().read_clipboard();
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->text, c.text);
        ASSERT_TRUE(item->metadata.has_value());
        // The plain text is for other programs to paste; the clips themselves travel as an
        // envelope in the metadata, which must parse back.
        const auto envelope = clipboard::read_envelope(*item->metadata);
        ASSERT_TRUE(envelope.has_value());
        EXPECT_EQ(envelope->producer, clipboard::ClipboardProducer::Velmora);
        EXPECT_EQ(envelope->schema, 1u);
        const auto* bundle = std::get_if<clipboard::ClipBundle>(&envelope->payload.value);
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->items.size(), c.items);
        for (const clipboard::DetachedClip& d : bundle->items) {
            // A detached clip carries id 0 in place of its session id, so clip 20 does not appear
            // as 20 in the bundle.
            EXPECT_EQ(d.clip.id, 0u);
        }
        // Copy does its work without a further action and leaves the selection as it was.
        EXPECT_TRUE(p.followers().empty());
        EXPECT_EQ(p.h.editor().selection, before);
    }
}

// Tracks selected, or clips of which one the session no longer holds (refused whole).
TEST(ArrangementCopy, WithoutClipsSelectedCopyAndCutLeaveTheClipboardAndTheSession) {
    struct Case {
        const char* what;
        Selection selection;
    };
    // The second row names clip 10, which exists, and clip 99, which does not. One missing clip
    // refuses the whole selection, so clip 10 is neither copied nor cut.
    const Case cases[] = {
        {"tracks", Selection{TrackSelection({1, 2})}},
        {"a clip that is gone", Selection::of_clips(ClipSelection({{1, 10}, {1, 99}}))},
    };
    for (const Case& c : cases)
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(cut ? "cut" : "copy");
            Page p;
            // The later comparison needs known contents: equality with this item shows that
            // neither action wrote to the clipboard.
            p.platform().write_clipboard({"older", std::nullopt});
            p.editor([&](editing::Editor& e) { e.selection = c.selection; });
            // Both counters are registered in both runs, so their sum can be checked whichever
            // action is pressed.
            const auto copies = p.count_unanswered<actions::Copy>();
            const auto cuts = p.count_unanswered<actions::Cut>();
            const auto before = p.h.trace();
            if (cut) {
                EXPECT_EQ(p.press(actions::Cut{}), gui::Dispatched::Taken);
            } else {
                EXPECT_EQ(p.press(actions::Copy{}), gui::Dispatched::Taken);
            }
            EXPECT_EQ(*copies + *cuts, 0);  // the view ended them
            EXPECT_EQ(p.platform().read_clipboard(), (gui::ClipboardItem{"older", std::nullopt}));
            EXPECT_TRUE(p.followers().empty());
            EXPECT_TRUE(p.h.left_no_trace(before));
            EXPECT_NE(p.h.session().clip(1, 10), nullptr);
        }
}

TEST(ArrangementCut, WritesTheClipsThenRemovesThemAsOneStep) {
    Page p;
    p.select_clips({{1, 10}, {1, 11}});
    const auto before = p.h.trace();
    p.press(actions::Cut{});
    // One CommitCut covers both clips, which is why the history grows by one record and not by one
    // for each clip.
    EXPECT_EQ(p.followers(), std::vector<std::string>{"velmora::CommitCut"});
    ASSERT_TRUE(p.platform().read_clipboard().has_value());
    EXPECT_EQ(p.platform().read_clipboard()->text, "2 Velmora clips");
    EXPECT_EQ(p.h.session().clip(1, 10), nullptr);
    EXPECT_EQ(p.h.session().clip(1, 11), nullptr);
    // The ledger entry is stamped with the playhead position, not with the start of the clips that
    // were cut.
    EXPECT_TRUE(p.h.left_one_record_at(before, kPlayhead));
}

TEST(ArrangementPaste, CopyThenPasteOnAnotherTrackLandsAtThePlayheadAsOneStep) {
    Page p;
    p.select_clips({{1, 10}, {1, 11}});
    p.press(actions::Copy{});
    // Selection and focus both leave track 1, because either could otherwise name the source track
    // as the target.
    p.editor([](editing::Editor& e) {
        e.selection = Selection::one_track(3);
        e.focus = KeyboardFocus::on_track(3);
    });
    const auto before = p.h.trace();
    p.press(actions::Paste{});
    EXPECT_EQ(p.followers(), std::vector<std::string>{"velmora::CommitPaste"});
    EXPECT_TRUE(p.h.left_one_record_at(before, kPlayhead));
    const auto& clips = p.h.session().track(3)->clips;
    // The two lookups below index the list, so a wrong count has to end the test here.
    ASSERT_EQ(clips.size(), 2u);
    // The earliest copied clip goes to the playhead and the others keep their distance from it:
    // starts of 0 and 96000 become 240000 and 336000.
    EXPECT_EQ(clips[0].timeline.start, Samples{kPlayhead});
    EXPECT_EQ(clips[1].timeline.start, Samples{kPlayhead + 2 * kSecond});
}

TEST(ArrangementPaste, ADrawnRangeTakesItsFirstTrackInSessionOrderOverTheFocus) {
    Page p;
    p.select_clips({{2, 20}});
    p.press(actions::Copy{});
    p.editor([](editing::Editor& e) {
        // The range lists track 3 before track 1, yet the paste goes to track 1, which comes first
        // in the session. The focus on track 2 would decide if there were no range.
        e.range = RangeSelection{{3, 1}, Samples{0}, Samples{kSecond}};
        e.focus = KeyboardFocus::on_track(2);
    });
    p.press(actions::Paste{});
    const auto landed = p.pasted_clip();
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->track, 1u);
    // The range supplies the track but not the time: it starts at 0, and the clip still lands at
    // the playhead.
    EXPECT_EQ(landed->clip.timeline.start, Samples{kPlayhead});
}

// Without a range the paste lands on the focused track, or the focused clip's, else on the
// one track the selection names; with none of them it does nothing.
TEST(ArrangementPaste, WithoutARangeTheFocusThenTheSelectionNamesTheTrack) {
    struct Case {
        const char* what;
        KeyboardFocus focus;
        Selection selection;
        std::optional<TrackId> lands;
    };
    // In the first two rows the focus and the selection name different tracks, so the landing
    // track shows which one won. Clips on a single track name that track; clips on two tracks name
    // none, and the paste is dropped.
    const Case cases[] = {
        {"a focused clip", KeyboardFocus::on_clip(2, 20), Selection::one_track(3), TrackId{2}},
        {"a focused track", KeyboardFocus::on_track(3), Selection::one_track(1), TrackId{3}},
        {"no focus, clips on one track", KeyboardFocus::nothing(),
         Selection::of_clips(ClipSelection({{1, 10}, {1, 11}})), TrackId{1}},
        {"no focus, clips on two tracks", KeyboardFocus::nothing(),
         Selection::of_clips(ClipSelection({{1, 10}, {2, 20}})), std::nullopt},
        {"no focus, nothing selected", KeyboardFocus::nothing(), Selection::none(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.select_clips({{2, 20}});
        p.press(actions::Copy{});
        p.editor([&](editing::Editor& e) {
            // A range would win over both focus and selection, so it must be gone for these rows
            // to mean anything.
            e.range.reset();
            e.focus = c.focus;
            e.selection = c.selection;
        });
        p.press(actions::Paste{});
        if (!c.lands) {
            // Without a target track no CommitPaste is sent at all, not even one with an empty
            // plan.
            EXPECT_TRUE(p.sent<actions::CommitPaste>().empty());
            continue;
        }
        const auto landed = p.pasted_clip();
        ASSERT_TRUE(landed);
        EXPECT_EQ(landed->track, *c.lands);
        EXPECT_EQ(landed->clip.timeline.start, Samples{kPlayhead});
    }
}

// Whatever the clipboard holds that is not this program's valid clip envelope changes nothing.
TEST(ArrangementPaste, ForeignOrBrokenClipboardContentsDispatchNothing) {
    // This page only supplies a session for building envelopes; each case below pastes into a
    // fresh page of its own.
    Page notes_page;
    const Session& s = notes_page.h.session();
    clipboard::ClipboardEnvelope notes;
    // A well-formed envelope of this program whose payload holds notes, so the kind of payload is
    // what rules it out.
    notes.payload.value = clipboard::EventNoteBundle{480, {test::note(1, 0, 480, 60)}, {}};
    // Built by the same functions as a real copy of clip 10. The altered versions below each
    // differ from it in one respect, which is then the reason for the refusal.
    const std::string valid_clips = [&] {
        const auto pairs = std::make_shared<const std::vector<ClipRef>>(std::vector<ClipRef>{{1, 10}});
        return clipboard::envelope_json(
            *clipboard::SessionClipboard::envelope(CopySource{CopySource::Clips{pairs}}, s));
    }();
    // Trailing spaces leave the JSON valid. An envelope of n bytes gets MAX_CLIPBOARD_BYTES + 1 -
    // n of them, so the total is one byte over the limit and its size alone is wrong.
    std::string too_large = valid_clips;
    too_large.append(clipboard::MAX_CLIPBOARD_BYTES + 1 - too_large.size(), ' ');
    // Both names are seven letters long, so the length stays the same and just the producer
    // changes.
    std::string other_producer = valid_clips;
    other_producer.replace(other_producer.find("Velmora"), 7, "Someone");
    // The pattern is ten characters long, and so is its replacement; the payload is untouched.
    std::string schema_two = valid_clips;
    schema_two.replace(schema_two.find("\"schema\":1"), 10, "\"schema\":2");

    struct Case {
        const char* what;
        std::optional<gui::ClipboardItem> item;
    };
    const Case cases[] = {
        {"empty", std::nullopt},
        {"another program's text", gui::ClipboardItem{"hello", std::nullopt}},
        {"piano roll notes", clipboard::item(notes)},
        {"metadata of 4 MiB + 1", gui::ClipboardItem{"1 Velmora clip", too_large}},
        {"unreadable JSON", gui::ClipboardItem{"1 Velmora clip", "{\"producer\":"}},
        {"a JSON array", gui::ClipboardItem{"1 Velmora clip", "[1,2]"}},
        {"another producer", gui::ClipboardItem{"1 Velmora clip", other_producer}},
        {"another schema", gui::ClipboardItem{"1 Velmora clip", schema_two}},
        {"no payload", gui::ClipboardItem{"1 Velmora clip", "{\"producer\":\"Velmora\",\"schema\":1}"}},
        {"empty metadata", gui::ClipboardItem{"", std::string()}},
    };
    // Confirms that the two edits took effect; an unchanged envelope would be a valid one and
    // would paste.
    ASSERT_NE(other_producer, valid_clips);
    ASSERT_NE(schema_two, valid_clips);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        // Gives the paste a target track, so that nothing landing is due to the clipboard and not
        // to a missing target.
        p.editor([](editing::Editor& e) { e.focus = KeyboardFocus::on_track(3); });
        if (c.item) p.platform().write_clipboard(*c.item);
        // A refused paste is still answered by the view: it is taken there and does not go on to
        // the App's handlers.
        const auto pastes = p.count_unanswered<actions::Paste>();
        const auto before = p.h.trace();
        EXPECT_EQ(p.press(actions::Paste{}), gui::Dispatched::Taken);
        EXPECT_EQ(*pastes, 0);
        EXPECT_TRUE(p.followers().empty());
        EXPECT_TRUE(p.h.left_no_trace(before));
        EXPECT_TRUE(p.h.session().track(3)->clips.empty());
        // Refusing must leave the contents in place for other readers; for the first row this
        // means the clipboard stays empty.
        EXPECT_EQ(p.platform().read_clipboard(), c.item);
    }
}

TEST(ArrangementPaste, AtThePointerLandsUnderItAndNowhereLeftOfTheLanes) {
    Page p;
    p.select_clips({{2, 20}});
    p.press(actions::Copy{});
    const gui::Bounds lane = *p.h.tw().bounds(gui::ElementId("lane", TrackId{3}));
    const gui::Bounds header = *p.h.tw().bounds(gui::ElementId("track-header", TrackId{3}));

    // Over the headers there is no target, and the clipboard is not read.
    p.h.tw().mouse_move({header.left() + 5, header.top() + header.size.height / 2});
    p.h.settle();
    // Taken after the copy and the mouse move, so that an equal count later covers the press
    // alone.
    const int reads = p.platform().clipboard_reads();
    EXPECT_EQ(p.press(actions::PasteAtPointer{}), gui::Dispatched::Taken);
    EXPECT_TRUE(p.followers().empty());
    EXPECT_EQ(p.platform().clipboard_reads(), reads);
    EXPECT_TRUE(p.h.session().track(3)->clips.empty());

    // A quarter of the way across a lane that shows 0 to 10 seconds is 2.5 seconds, or 120000
    // samples.
    p.h.tw().mouse_move({lane.left() + lane.size.width / 4, lane.top() + lane.size.height / 2});
    p.h.settle();
    p.press(actions::PasteAtPointer{});
    const auto landed = p.pasted_clip();
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->track, 3u);
    // The tolerance of 0.05 seconds, 2400 samples, leaves room for the conversion between pixels
    // and samples. The playhead, at 240000, is far outside it.
    EXPECT_NEAR(static_cast<double>(landed->clip.timeline.start.value), 2.5 * kSecond, 0.05 * kSecond);
    EXPECT_EQ(p.h.session().track(3)->clips.size(), 1u);
    // The pointer's paste leaves the playhead where it was.
    EXPECT_EQ(p.followers(), std::vector<std::string>{"velmora::CommitPaste"});
    EXPECT_EQ(p.h.transport().position(), kPlayhead);
}

// Any row under the pointer names its track: an automation lane's row pastes on the track
// it belongs to.
TEST(ArrangementPaste, AtThePointerOverALaneRowLandsOnItsTrack) {
    Page p;
    p.select_clips({{2, 20}});
    p.press(actions::Copy{});
    // The volume lane is opened and drawn first, because its row has no bounds to point at until a
    // frame contains it.
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.toggle_lane(kVolume, cx); });
    p.h.draw();
    const gui::Bounds surface = *p.h.tw().bounds(gui::ElementId("lane-surface", kVolume.key()));
    p.h.tw().mouse_move({surface.left() + surface.size.width / 2, surface.top() + surface.size.height / 2});
    p.h.settle();
    p.press(actions::PasteAtPointer{});
    const auto landed = p.pasted_clip();
    ASSERT_TRUE(landed);
    // The copied and still selected clip is on track 2, so track 1 can only have come from the row
    // under the pointer.
    EXPECT_EQ(landed->track, 1u);
}

TEST(ArrangementPoints, DeleteTakesThePointsFirstAndTheClipsOnTheSecondPress) {
    Page p;
    // A clip and a point are selected together, so one press has to choose between them.
    p.select_clips({{1, 10}});
    p.pick_points({2});
    // A lane whose entry holds no point goes with the rest.
    p.h.w().edit_view.update(p.h.app(), [](EditView& v, EditView::Cx&) {
        v.point_selections[editor::BindingRef::for_param(ParamRef::track_pan(2))] = BreakpointSelection{};
    });
    p.press(actions::DeleteSelectedClips{});
    const auto set = p.sent<actions::SetCurve>();
    // One SetCurve, although two lanes have an entry: the entry without points on track 2's pan
    // sends nothing.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].binding, kVolume);
    // The action carries the points that remain, not the ones removed: 1, 2 and 3 without 2 leaves
    // 1 and 3.
    ASSERT_EQ(set[0].points->size(), 2u);
    EXPECT_EQ((*set[0].points)[0].id, 1u);
    EXPECT_EQ((*set[0].points)[1].id, 3u);
    EXPECT_NE(p.h.session().clip(1, 10), nullptr);
    // Both entries are gone, the empty one too. That is what lets the next press reach the clips.
    EXPECT_TRUE(p.view().point_selections.empty());

    p.press(actions::DeleteSelectedClips{});
    EXPECT_TRUE(p.sent<actions::SetCurve>().empty());
    EXPECT_EQ(p.h.session().clip(1, 10), nullptr);
}

// Every point of a lane selected: the lane is set to no points (and no clip goes).
TEST(ArrangementPoints, DeletingEveryPointOfALaneSetsItToNoPoints) {
    Page p;
    p.select_clips({{1, 10}});
    p.pick_points({1, 2, 3});
    p.press(actions::DeleteSelectedClips{});
    const auto set = p.sent<actions::SetCurve>();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].binding, kVolume);
    // The list must be present and empty. The pointer is checked first because the next line
    // dereferences it.
    ASSERT_TRUE(set[0].points);
    EXPECT_TRUE(set[0].points->empty());
    // SetCurve is the sole follower, so no clip removal was sent along with it.
    EXPECT_EQ(p.followers(), std::vector<std::string>{"velmora::SetCurve"});
    EXPECT_NE(p.h.session().clip(1, 10), nullptr);
}

TEST(ArrangementPoints, ClearEmptiesOnlyThePointSelectionAndRedrawsOnlyWhenItHeldAPoint) {
    struct Case {
        const char* what;
        // nullopt leaves the lane without an entry, while an empty set makes an entry that holds
        // no point.
        std::optional<std::set<std::uint32_t>> picked;
        bool redraws;
    };
    const Case cases[] = {
        {"a point selected", std::set<std::uint32_t>{1, 3}, true},
        {"a lane with none selected", std::set<std::uint32_t>{}, false},
        {"no lane", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.select_clips({{1, 10}});
        if (c.picked) p.pick_points(*c.picked);
        const Selection before = p.h.editor().selection;
        const gui::EntityId id = p.h.w().edit_view.entity_id();
        // The baseline is read after the setup, so notifications caused by selecting are not
        // counted.
        const int notified = p.h.tw().notify_count(id);
        p.press(actions::ClearSelection{});
        EXPECT_TRUE(p.view().point_selections.empty());
        EXPECT_EQ(p.h.editor().selection, before);
        // Compares whether the count grew, not by how much: the view must notify when a point was
        // held and stay quiet otherwise, even when an empty entry was removed.
        EXPECT_EQ(p.h.tw().notify_count(id) > notified, c.redraws);
    }
}

TEST(ArrangementSelectedTracks, TogglesAndDuplicateActOnTheTracksTheSelectionNames) {
    struct Case {
        const char* what;
        Selection selection;
        std::vector<TrackId> toggled;
        std::optional<TrackId> duplicated;
    };
    // Toggles accept several selected tracks, but clips count only when they share one track; two
    // clips on track 1 toggle it once. Duplicate needs exactly one track, so two selected tracks
    // give toggles and no duplicate.
    const Case cases[] = {
        {"clips on two tracks", Selection::of_clips(ClipSelection({{1, 10}, {2, 20}})), {}, std::nullopt},
        {"clips on one track", Selection::of_clips(ClipSelection({{1, 10}, {1, 11}})), {1}, 1},
        {"two tracks", Selection{TrackSelection({3, 1})}, {1, 3}, std::nullopt},
        {"one track", Selection::one_track(2), {2}, 2},
        {"nothing", Selection::none(), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.editor([&](editing::Editor& e) { e.selection = c.selection; });
        p.press(actions::ToggleSelectedArm{});
        // Read at once, because the next press clears the log.
        const auto arm = p.sent<actions::ToggleTracksArm>();
        p.press(actions::ToggleSelectedMute{});
        const auto mute = p.sent<actions::ToggleTracksMute>();
        p.press(actions::ToggleSelectedSolo{});
        const auto solo = p.sent<actions::ToggleTracksSolo>();
        if (c.toggled.empty()) {
            EXPECT_TRUE(arm.empty() && mute.empty() && solo.empty());
        } else {
            // One action carries the whole list of tracks, so a toggle over two tracks is still a
            // single dispatch.
            ASSERT_EQ(arm.size(), 1u);
            ASSERT_EQ(mute.size(), 1u);
            ASSERT_EQ(solo.size(), 1u);
            EXPECT_EQ(arm[0].tracks, c.toggled);
            EXPECT_EQ(mute[0].tracks, c.toggled);
            EXPECT_EQ(solo[0].tracks, c.toggled);
            // Mute is also checked in the session, which shows that the dispatched action was
            // carried out and not merely sent.
            for (const TrackId t : c.toggled) EXPECT_TRUE(p.h.session().track(t)->muted) << t;
        }
        p.press(actions::DuplicateSelectedTrack{});
        const auto dup = p.sent<actions::DuplicateTrack>();
        if (c.duplicated) {
            ASSERT_EQ(dup.size(), 1u);
            EXPECT_EQ(dup[0].track, *c.duplicated);
        } else {
            EXPECT_TRUE(dup.empty());
            // The session still has its three original tracks.
            EXPECT_EQ(p.h.session().track_order.size(), 3u);
        }
    }
}

// With nothing selected, nothing on the clipboard and the pointer away, the view's actions
// do nothing and still end at the view: none reaches the App's own handlers.
TEST(ArrangementSelectedTracks, EachActionEndsAtTheViewWhenItDoesNothing) {
    Page p;
    p.editor([](editing::Editor& e) { e.selection = Selection::none(); });
    // Taken once for the whole run and compared after the last press, so a trace left by any of
    // the eight actions would show.
    const auto before = p.h.trace();
    // The template parameter gives each action type its own counter, registered before that action
    // is pressed.
    const auto ends_here = [&p]<class A>(A action) {
        SCOPED_TRACE(std::string(A::kName));
        const auto passed = p.count_unanswered<A>();
        EXPECT_EQ(p.press(std::move(action)), gui::Dispatched::Taken);
        EXPECT_EQ(*passed, 0);
        EXPECT_TRUE(p.followers().empty());
    };
    ends_here(actions::Copy{});
    ends_here(actions::Cut{});
    ends_here(actions::Paste{});
    ends_here(actions::PasteAtPointer{});
    ends_here(actions::DuplicateSelectedTrack{});
    ends_here(actions::ToggleSelectedArm{});
    ends_here(actions::ToggleSelectedMute{});
    ends_here(actions::ToggleSelectedSolo{});
    EXPECT_TRUE(p.h.left_no_trace(before));
}

// The default keymap's keys, pressed with the keyboard in the arrangement, reach its own
// actions (and, past them, the window's): what each dispatches and what it changed.
TEST(ArrangementKeys, TheDefaultKeymapReachesTheArrangementsActions) {
    using Names = std::vector<std::string>;
    // before prepares the page, sent is the complete log the key must produce, including the
    // action bound to the key itself, and after checks the effect. key clears the log, so presses
    // made in before do not appear in sent.
    struct Case {
        const char* key;
        std::function<void(Page&)> before;
        Names sent;
        std::function<void(Page&)> after;
    };
    // Copies clip 10 from track 1, then moves selection and focus to track 3, so that a plain
    // paste lands on an empty lane.
    const auto copied = [](Page& p) {
        p.select_clips({{1, 10}});
        p.press(actions::Copy{});
        p.editor([](editing::Editor& e) {
            e.selection = Selection::one_track(3);
            e.focus = KeyboardFocus::on_track(3);
        });
    };
    const Case cases[] = {
        {"m",
         [](Page& p) {
             // Two clips on track 1 stand for the track, so the key mutes track 1.
             p.select_clips({{1, 10}, {1, 11}});
         },
         Names{"velmora::ToggleSelectedMute", "velmora::ToggleTracksMute"},
         [](Page& p) { EXPECT_TRUE(p.h.session().track(1)->muted); }},
        {"r",
         [](Page& p) {
             p.select_tracks({2, 3});
         },
         Names{"velmora::ToggleSelectedArm", "velmora::ToggleTracksArm"},
         [](Page& p) {
             EXPECT_EQ(p.sent<actions::ToggleTracksArm>()[0].tracks, (std::vector<TrackId>{2, 3}));
         }},
        {"s", [](Page& p) { p.select_tracks({2}); },
         Names{"velmora::ToggleSelectedSolo", "velmora::ToggleTracksSolo"},
         [](Page& p) { EXPECT_TRUE(p.h.session().track(2)->solo); }},
        {"cmd-shift-d", [](Page& p) { p.select_tracks({2}); },
         Names{"velmora::DuplicateSelectedTrack", "velmora::DuplicateTrack"},
         [](Page& p) { EXPECT_EQ(p.h.session().track_order.size(), 4u); }},
        {"cmd-c",
         [](Page& p) {
             p.select_clips({{1, 10}});
         },
         Names{"velmora::Copy"},
         [](Page& p) { EXPECT_EQ(p.platform().read_clipboard()->text, "1 Velmora clip"); }},
        {"cmd-x",
         [](Page& p) {
             p.select_clips({{1, 10}});
         },
         Names{"velmora::Cut", "velmora::CommitCut"},
         [](Page& p) { EXPECT_EQ(p.h.session().clip(1, 10), nullptr); }},
        {"cmd-v", copied, Names{"velmora::Paste", "velmora::CommitPaste"},
         [](Page& p) { EXPECT_EQ(p.h.session().track(3)->clips.size(), 1u); }},
        {"cmd-alt-v",
         [&](Page& p) {
             // The focus is left on track 3 while the pointer is over track 2. Track 2 going from
             // one clip to two shows that the pointer decides.
             copied(p);
             const gui::Bounds lane = *p.h.tw().bounds(gui::ElementId("lane", TrackId{2}));
             p.h.tw().mouse_move({lane.left() + lane.size.width / 2, lane.top() + lane.size.height / 2});
             p.h.settle();
         },
         Names{"velmora::PasteAtPointer", "velmora::CommitPaste"},
         [](Page& p) { EXPECT_EQ(p.h.session().track(2)->clips.size(), 2u); }},
        {"backspace",
         [](Page& p) {
             // With a point selected as well, the key removes the point through SetCurve and the
             // clip survives. The row for delete selects no point, so there the clip goes, with no
             // second action in the log.
             p.select_clips({{1, 10}});
             p.pick_points({1});
         },
         Names{"velmora::DeleteSelectedClips", "velmora::SetCurve"},
         [](Page& p) { EXPECT_NE(p.h.session().clip(1, 10), nullptr); }},
        {"delete",
         [](Page& p) {
             p.select_clips({{1, 10}});
         },
         Names{"velmora::DeleteSelectedClips"},
         [](Page& p) { EXPECT_EQ(p.h.session().clip(1, 10), nullptr); }},
        {"cmd-shift-a",
         [](Page& p) {
             p.select_clips({{1, 10}});
             p.pick_points({1, 2});
         },
         Names{"velmora::ClearSelection"},
         [](Page& p) {
             EXPECT_TRUE(p.view().point_selections.empty());
             EXPECT_EQ(p.h.editor().selection,
                       Selection::of_clips(ClipSelection(std::set<ClipRef>{{1, 10}})));
         }},
        {"cmd-z",
         [](Page& p) {
             // The cut is made during the setup so that the key has a step to undo; clip 10 coming
             // back is the proof.
             p.select_clips({{1, 10}});
             p.press(actions::Cut{});
         },
         Names{"velmora::Undo"}, [](Page& p) { EXPECT_NE(p.h.session().clip(1, 10), nullptr); }},
        // The block's keys that the window's handlers answer.
        // (The automation mode's handler is not the window's yet: the dispatch is what counts.)
        {"a", [](Page&) {}, Names{"velmora::ToggleAutomationMode"}, [](Page&) {}},
        {"b", [](Page&) {}, Names{"velmora::ToggleBladeTool"},
         [](Page& p) { EXPECT_EQ(p.h.editor().tool, editing::Tool::Blade); }},
        {"t", [](Page&) {}, Names{"velmora::ToggleRangeTool"},
         [](Page& p) { EXPECT_EQ(p.h.editor().tool, editing::Tool::Range); }},
        {"cmd-a", [](Page&) {}, Names{"velmora::SelectAllClips"},
         [](Page& p) {
             // All three clips of the session, on both tracks that hold some.
             EXPECT_EQ(p.h.editor().selection,
                       Selection::of_clips(ClipSelection(std::set<ClipRef>{{1, 10}, {1, 11}, {2, 20}})));
         }},
        {"cmd-alt-e",
         [](Page& p) {
             // From 12000 to 36000 samples, strictly inside clip 10, which runs from 0 to 48000.
             // Splitting there has to leave track 1 with more than its two clips.
             p.editor([](editing::Editor& e) {
                 e.range = RangeSelection{{1}, Samples{kSecond / 4}, Samples{3 * kSecond / 4}};
             });
         },
         Names{"velmora::SplitRange"}, [](Page& p) { EXPECT_GT(p.h.session().track(1)->clips.size(), 2u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Page p;
        p.bind_default_keys();
        c.before(p);
        // The view's key context must be on the focus path before the key is pressed. Checking it
        // here tells a lost focus apart from a wrong binding.
        const auto contexts = p.h.tw().contexts();
        ASSERT_TRUE(std::ranges::any_of(
            contexts, [](const gui::KeyContext& k) { return std::ranges::find(k, "EditView") != k.end(); }));
        p.key(c.key);
        // Compares the whole log in order, so an extra action fails as much as a missing one.
        EXPECT_EQ(p.names(), c.sent);
        c.after(p);
    }
}

// With the keyboard in a text field (the rename sheet's) the arrangement's keys are the
// field's: "m" mutes nothing and "cmd-v" pastes the clipboard's text into the field.
TEST(ArrangementKeys, InATextFieldTheArrangementsKeysGoToTheField) {
    Page p;
    p.bind_default_keys();
    // Selected and copied so that both keys would have something to do in the arrangement: "m"
    // would mute track 1, and "cmd-v" would have a clip to paste.
    p.select_clips({{1, 10}});
    p.press(actions::Copy{});
    p.h.edit([&p](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(3, p.h.tw().window(), cx); });
    // The sheet is drawn so that its field is part of the frame before the focus is checked and
    // keys are sent.
    p.h.draw();
    ASSERT_TRUE(p.h.w().track_rename);
    const gui::Entity<TextField> field = p.h.w().track_rename->field;
    ASSERT_TRUE(field.read(p.h.app()).focus.is_focused(p.h.tw().window()));
    // Read after the copy, so the later difference of one belongs to "cmd-v".
    const int reads = p.platform().clipboard_reads();

    p.key("m");
    // No action at all was dispatched, so the key did not reach the arrangement's binding.
    EXPECT_TRUE(p.names().empty());
    EXPECT_FALSE(p.h.session().track(1)->muted);

    p.key("cmd-v");
    EXPECT_TRUE(p.names().empty());
    EXPECT_EQ(p.platform().clipboard_reads(), reads + 1);  // the field's own paste
    // Searches for the text instead of comparing the whole value, since the field may hold other
    // characters too. What arrives is the clipboard's plain text, not the envelope beside it.
    EXPECT_NE(field.read(p.h.app()).value().find("1 Velmora clip"), std::string::npos);
    EXPECT_TRUE(p.h.session().track(3)->clips.empty());
}

}  // namespace
}  // namespace velmora::ui
