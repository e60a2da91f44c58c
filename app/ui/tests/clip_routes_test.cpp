// The selection, tool and clip-edit commands of a project window, dispatched through the root's
// routes: what each leaves in the editor, the session, the history and the ledger.
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using editing::Editor;
using editing::Tool;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// Lies inside every clip that starts at 400000: the audio clips run to 600000 and the event clip
// to 496000, so a cut here leaves two non-empty pieces of each. It is also the position that
// session edits are expected to carry in the ledger.
constexpr std::uint64_t kPlayhead = 480000;

// Six lanes in id order. BASS holds a clip at the start (10) and one across the playhead (11);
// KEYS holds an event clip across it (20), each of GTR, VOX and PERC an audio clip across it;
// EMPTY holds nothing.
Session six_lanes() {
    // The builder takes a clip's start and length, not its end: audio_clip(11, 400000, 200000)
    // covers 400000 to 600000. Clip ids start with the digit of their lane's order (10 and 11 on
    // lane 2, 20 on lane 3), and the rows below rely on these exact ids and edges.
    return SessionBuilder()
        .lane(2, "BASS")
        .lane(3, "KEYS", devices::Domain::Events)
        .lane(4, "GTR")
        .lane(5, "VOX")
        .lane(6, "PERC")
        .lane(7, "EMPTY")
        .clip(2, audio_clip(10, 0, 48000))
        .clip(2, audio_clip(11, 400000, 200000))
        .clip(3, event_clip(20, 400000, 96000))
        .clip(4, audio_clip(30, 400000, 200000))
        .clip(5, audio_clip(40, 400000, 200000))
        .clip(6, audio_clip(50, 400000, 200000))
        .build();
}

// A window over the six lanes whose engine reports the playhead at 480000.
struct Window {
    WorkspaceHarness h;

    // The harness needs its session when it is built, so the options come from a static function
    // that touches no member; the playhead can be set only once the harness exists.
    Window() : h(with_six_lanes()) { h.engine_at(kPlayhead); }

    static WorkspaceOptions with_six_lanes() {
        WorkspaceOptions o;
        o.session = six_lanes();
        return o;
    }

    // Runs f on the editor with its context, without going through a route. The helpers below use
    // it to prepare a state, so a fault in a route cannot distort the starting point of another
    // route's test.
    template <class F>
    void editor(F&& f) {
        h.edit_editor([&](Editor& e, Editor::Cx& cx) { f(e, cx); });
    }
    // Writes the field directly, so it has to notify by itself; the same holds for clips() and
    // tracks().
    void tool(Tool t) {
        editor([t](Editor& e, Editor::Cx& cx) {
            e.tool = t;
            cx.notify();
        });
    }
    void clips(std::set<ClipRef> pairs) {
        editor([&](Editor& e, Editor::Cx& cx) {
            e.set_clip_selection(pairs);
            cx.notify();
        });
    }
    // Replaces the selection only. The keyboard focus is not moved, which is why the
    // SelectTimeRange row expects no focus, while rows that need a focus or an anchor call
    // e.select_track instead.
    void tracks(std::set<TrackId> set) {
        editor([&](Editor& e, Editor::Cx& cx) {
            e.selection = Selection{TrackSelection(std::move(set))};
            cx.notify();
        });
    }
    // Goes through set_range with whatever create returns. The range is held apart from the
    // selection, so a window can have tracks selected and a range drawn at once.
    void range(std::vector<TrackId> lanes, std::uint64_t start, std::uint64_t end) {
        editor([&](Editor& e, Editor::Cx& cx) {
            e.set_range(RangeSelection::create(Samples{start}, Samples{end}, lanes), cx);
        });
    }

    const Editor& e() { return h.editor(); }
    // The lookup result is dereferenced unchecked, so id must name a lane of the session. Ids such
    // as 9 or 99, used for missing tracks and clips, may go into actions but not in here.
    const Track& track(TrackId id) { return *h.session().track(id); }
    // The [start, end) spans of a track's clips, in time order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(TrackId id) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const Clip& c : track(id).clips)
            out.emplace_back(c.timeline.start.value, c.timeline.end().value);
        // Expected lists are written in time order and compared whole, so the result must not
        // depend on the order in which the track stores its clips after a split or a move.
        std::ranges::sort(out);
        return out;
    }
    // Returned as a set, so that a comparison with an expected list ignores order.
    std::set<ClipRef> selected_clips() {
        const auto pairs = e().selection.clips();
        return {pairs.begin(), pairs.end()};
    }
};

// The actions, built as the views build them: `set` fills what the action carries beside the
// track (and clip) it names.
template <class A, class F>
gui::BoxedAction action(F set) {
    // Starts from the action's default values: a field that set does not fill goes out with its
    // default.
    A a;
    set(a);
    return gui::boxed(std::move(a));
}
template <class A>
gui::BoxedAction on_track(TrackId track) {
    return action<A>([&](A& a) { a.track = track; });
}
// The track and clip are written before set runs, so set may read them, and anything it assigns to
// them wins.
template <class A, class F>
gui::BoxedAction on_clip(TrackId track, ClipId clip, F set) {
    return action<A>([&](A& a) {
        a.track = track;
        a.clip = clip;
        set(a);
    });
}
template <class A>
gui::BoxedAction on_clip(TrackId track, ClipId clip) {
    // The do-nothing function serves actions that carry only a track and a clip, such as
    // SelectClip and RemoveClip.
    return on_clip<A>(track, clip, [](A&) {});
}

gui::BoxedAction select_clip(TrackId track, ClipId clip) { return on_clip<actions::SelectClip>(track, clip); }
// time is the place on the timeline that was clicked, in samples from the start of the session
// rather than of the clip. The blade cuts there; the pointer's result does not depend on it in the
// cases below.
gui::BoxedAction click_clip(TrackId track, ClipId clip, std::uint64_t time, bool additive = false) {
    return on_clip<actions::ClickClip>(track, clip, [&](auto& a) {
        a.time = Samples{time};
        a.modifier = additive;
    });
}
// additive toggles the track in the current set, extend selects from the anchor up to it; both
// false is a plain click.
gui::BoxedAction click_track(TrackId track, bool additive, bool extend) {
    return action<actions::ClickTrack>([&](auto& a) {
        a.track = track;
        a.additive = additive;
        a.extend = extend;
    });
}
gui::BoxedAction select_track(TrackId track) { return on_track<actions::SelectTrack>(track); }
gui::BoxedAction context_select_track(TrackId track) { return on_track<actions::ContextSelectTrack>(track); }
// from and to may come in either order and tracks may hold duplicates: both are passed on as
// given, and the range test below relies on the route sorting them out.
gui::BoxedAction select_range(std::vector<TrackId> tracks, std::uint64_t from, std::uint64_t to,
                              RangeEdit mode = RangeEdit::Replace) {
    return action<actions::SelectRange>([&](auto& a) {
        a.tracks = actions::SharedList<TrackId>(std::move(tracks));
        a.start = Samples{from};
        a.end = Samples{to};
        a.mode = mode;
    });
}
// Names no lanes; the resulting range covers every track of the session, and the ends may be
// reversed.
gui::BoxedAction select_time_range(std::uint64_t from, std::uint64_t to) {
    return action<actions::SelectTimeRange>([&](auto& a) {
        a.start = Samples{from};
        a.end = Samples{to};
    });
}
// along is a signed distance in samples, negative towards the start. down counts lanes in session
// order: from lane 2, a value of 2 lands on lane 4.
gui::BoxedAction move_range(std::int64_t along, std::int64_t down = 0) {
    return action<actions::MoveRange>([&](auto& a) {
        a.along = along;
        a.down = down;
    });
}
gui::BoxedAction marquee(std::vector<TrackId> tracks, std::uint64_t start, std::uint64_t end, bool additive) {
    return action<actions::MarqueeClips>([&](auto& a) {
        a.tracks = std::move(tracks);
        a.start = Samples{start};
        a.end = Samples{end};
        a.additive = additive;
    });
}
// at is a timeline position, not an offset into the clip: 500000 cuts clip 11, which starts at
// 400000, 100000 samples into it.
gui::BoxedAction split_clip(TrackId track, ClipId clip, std::uint64_t at) {
    return on_clip<actions::SplitClip>(track, clip, [&](auto& a) { a.at = Samples{at}; });
}
gui::BoxedAction new_clip_on_lane(TrackId track, std::uint64_t at) {
    return action<actions::NewClipOnLane>([&](auto& a) {
        a.track = track;
        a.at = Samples{at};
    });
}
gui::BoxedAction remove_clip(TrackId track, ClipId clip) { return on_clip<actions::RemoveClip>(track, clip); }
gui::BoxedAction remove_clips(std::vector<ClipRef> clips) {
    return action<actions::RemoveClips>(
        [&](auto& a) { a.clips = actions::SharedList<ClipRef>(std::move(clips)); });
}
// to is the new timeline position of the chosen edge, not a length or a distance.
gui::BoxedAction trim_clip(TrackId track, ClipId clip, TrimSide edge, std::uint64_t to) {
    return on_clip<actions::TrimClip>(track, clip, [&](auto& a) {
        a.edge = edge;
        a.to = Samples{to};
    });
}
gui::BoxedAction set_clip_window(TrackId track, ClipId clip, EventSegment window) {
    return on_clip<actions::SetClipWindow>(track, clip, [&](auto& a) { a.window = window; });
}
gui::BoxedAction set_clip_loop(TrackId track, ClipId clip, bool looping) {
    return on_clip<actions::SetClipLoop>(track, clip, [&](auto& a) { a.looping = looping; });
}

// For expected values. The result of create is dereferenced at once, so pass only edges and lanes
// that do form a range; for no range, the tables use std::nullopt.
RangeSelection range_of(std::vector<TrackId> tracks, std::uint64_t start, std::uint64_t end) {
    return *RangeSelection::create(Samples{start}, Samples{end}, tracks);
}

// ---- every route of selection, tools and clip edits

// A refused or empty case leaves no history record, no ledger entry and no status text; an
// applied session edit leaves one record whose ledger entry, when its kind writes one (trims,
// windows and loop switches do not), sits at the playhead. Selection and tools touch only the
// editor and leave no trace either way.
TEST(ClipRoutes, EveryRouteLeavesOneRecordAtThePlayheadOrNoTrace) {
    // Each value picks one of the harness checks in the switch below. The third is for edits that
    // add an undo record but write no ledger entry.
    enum class Leaves { Nothing, OneRecord, OneRecordOffTheLedger };
    using enum Leaves;
    struct Row {
        const char* name;
        // Runs before the trace is taken, so what it changes is not counted against the action.
        std::function<void(Window&)> setup;
        // A factory rather than a ready action: the box is made when the row runs, after its
        // setup.
        std::function<gui::BoxedAction()> action;
        Leaves leaves;
    };
    const auto none = [](Window&) {};
    const auto blade = [](Window& w) { w.tool(Tool::Blade); };
    // Both edges lie strictly inside clip 11 (400000 to 600000), so splitting, moving or deleting
    // the range leaves a piece on either side.
    const auto range_on_bass = [](Window& w) { w.range({2}, 420000, 460000); };
    const auto bass_clip_selected = [](Window& w) { w.clips({{2, 11}}); };
    // Returns a factory for the given time. The inner function copies time because it runs long
    // after the outer call has returned.
    const auto click = [](std::uint64_t time) { return [time] { return click_clip(2, 11, time); }; };
    // Most session edits appear twice, once refused and once applied, with as little as possible
    // changed between the two. The blade at 400000 meets clip 11 exactly at its start, where one
    // piece would be empty, and leaves nothing; at 450000 it cuts. A new row needs an expectation
    // for every kind of trace, so decide first whether its edit writes to the ledger.
    const Row rows[] = {
        {"SelectClip", none, [] { return select_clip(2, 11); }, Nothing},
        {"ClickClip pointer", none, click(450000), Nothing},
        {"ClickClip blade at the start", blade, click(400000), Nothing},
        {"ClickClip blade inside", blade, click(450000), OneRecord},
        {"ClickTrack", none, [] { return click_track(3, false, false); }, Nothing},
        {"SelectTrack", none, [] { return select_track(3); }, Nothing},
        {"ContextSelectTrack", none, [] { return context_select_track(3); }, Nothing},
        {"SelectAllClips", none, [] { return actions::SelectAllClips::boxed(); }, Nothing},
        {"SelectRange", none,
         [] {
             return select_range({2, 3}, 1000, 9000);
         },
         Nothing},
        {"SelectTimeRange", none, [] { return select_time_range(9000, 1000); }, Nothing},
        {"ClearSelection", bass_clip_selected, [] { return actions::ClearSelection::boxed(); }, Nothing},
        {"ClearTimeRange", range_on_bass, [] { return actions::ClearTimeRange::boxed(); }, Nothing},
        {"MoveRange without a range", none, [] { return move_range(48000); }, Nothing},
        {"MoveRange", range_on_bass, [] { return move_range(48000); }, OneRecord},
        {"MarqueeClips", none,
         [] {
             return marquee({2, 3}, 0, 500000, false);
         },
         Nothing},
        {"ToggleBladeTool", none, [] { return actions::ToggleBladeTool::boxed(); }, Nothing},
        {"ToggleRangeTool", none, [] { return actions::ToggleRangeTool::boxed(); }, Nothing},

        {"SplitRange without a range", none, [] { return actions::SplitRange::boxed(); }, Nothing},
        {"SplitRange", range_on_bass, [] { return actions::SplitRange::boxed(); }, OneRecord},
        {"SplitClip at its start", none, [] { return split_clip(2, 11, 400000); }, Nothing},
        {"SplitClip", none, [] { return split_clip(2, 11, 500000); }, OneRecord},
        {"SplitAtPlayhead without a clip", none, [] { return actions::SplitAtPlayhead::boxed(); }, Nothing},
        {"SplitAtPlayhead", bass_clip_selected, [] { return actions::SplitAtPlayhead::boxed(); }, OneRecord},
        {"NewClipOnLane over a clip", none, [] { return new_clip_on_lane(2, 450000); }, Nothing},
        {"NewClipOnLane", none, [] { return new_clip_on_lane(7, 96000); }, OneRecord},
        {"RemoveClip of a missing clip", none, [] { return remove_clip(2, 99); }, Nothing},
        {"RemoveClip", none, [] { return remove_clip(2, 11); }, OneRecord},
        {"RemoveClips of no clips", none, [] { return remove_clips({}); }, Nothing},
        {"RemoveClips", none,
         [] {
             // Two clips on two different tracks still make a single record, so one undo step
             // covers them both.
             return remove_clips({{2, 11}, {4, 30}});
         },
         OneRecord},
        {"DeleteSelectedClips with nothing", none, [] { return actions::DeleteSelectedClips::boxed(); },
         Nothing},
        {"DeleteSelectedClips of a range", range_on_bass,
         [] { return actions::DeleteSelectedClips::boxed(); }, OneRecord},
        {"DeleteSelectedClips of clips", bass_clip_selected,
         [] { return actions::DeleteSelectedClips::boxed(); }, OneRecord},
        {"TrimClip of a missing clip", none, [] { return trim_clip(2, 99, TrimSide::Start, 420000); },
         Nothing},
        {"TrimClip", none, [] { return trim_clip(2, 11, TrimSide::Start, 420000); }, OneRecordOffTheLedger},
        {"SetClipWindow of an audio clip", none,
         [] {
             // The same window as in the next row but one, given to an audio clip: only the kind
             // of clip makes the difference between a refusal and a record.
             return set_clip_window(2, 11, {Ticks{0}, Ticks{1920}, 960});
         },
         Nothing},
        {"SetClipWindow", none,
         [] {
             return set_clip_window(3, 20, {Ticks{0}, Ticks{1920}, 960});
         },
         OneRecordOffTheLedger},
        {"SetClipLoop of an audio clip", none, [] { return set_clip_loop(2, 11, true); }, Nothing},
        {"SetClipLoop", none, [] { return set_clip_loop(3, 20, true); }, OneRecordOffTheLedger},
        {"AddMarkerAtPlayhead", none, [] { return actions::AddMarkerAtPlayhead::boxed(); }, OneRecord},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new window for each row, so no selection, range, tool or record carries over from the
        // row before.
        Window w;
        row.setup(w);
        // Taken after setup: the checks compare against this state, so only the action's own
        // effects count.
        const auto before = w.h.trace();
        // Expected for refused rows as well: a command that has nothing to do is still consumed by
        // its route, not reported as unhandled.
        EXPECT_EQ(w.h.route(row.action()), gui::Dispatched::Taken);
        switch (row.leaves) {
            case Nothing: EXPECT_TRUE(w.h.left_no_trace(before)); break;
            // The position checked is the playhead even where the edit happens elsewhere:
            // SplitClip cuts at 500000 and NewClipOnLane adds at 96000, yet both are looked for at
            // 480000.
            case OneRecord: EXPECT_TRUE(w.h.left_one_record_at(before, kPlayhead)); break;
            case OneRecordOffTheLedger: EXPECT_TRUE(w.h.left_record_only(before)); break;
        }
    }
}

// ---- selection and tools

TEST(SelectionRoutes, ClickClipDoesWhatTheToolInHandSays) {
    struct Case {
        const char* name;
        Tool tool;
        std::uint64_t time;
        bool additive;
        bool loop_the_event_clip;
        TrackId track;
        ClipId clip;
        std::set<ClipRef> selected;  // afterwards; KEYS' clip is selected before
        std::size_t clips_on_track;  // afterwards
    };
    // Clip 20 is selected beforehand, so a replaced, a joined and an untouched selection can be
    // told apart. Only the pointer changes the selection. The blade cuts strictly inside a clip:
    // 400000 and 600000 are the edges of clip 11 and cut nothing, while 450000 turns two clips on
    // the lane into three. A looping event clip is not cut even inside its span, so its lane keeps
    // one clip.
    const Case cases[] = {
        {"pointer", Tool::Pointer, 450000, false, false, 2, 11, {{2, 11}}, 2},
        {"pointer, additive", Tool::Pointer, 450000, true, false, 2, 11, {{2, 11}, {3, 20}}, 2},
        {"range tool", Tool::Range, 450000, false, false, 2, 11, {{3, 20}}, 2},
        {"blade at the start", Tool::Blade, 400000, false, false, 2, 11, {{3, 20}}, 2},
        {"blade at the end", Tool::Blade, 600000, false, false, 2, 11, {{3, 20}}, 2},
        {"blade inside", Tool::Blade, 450000, false, false, 2, 11, {{3, 20}}, 3},
        {"blade on a looping event clip", Tool::Blade, 450000, false, true, 3, 20, {{3, 20}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        // This edit adds an undo record of its own, so it has to come before the trace is taken.
        // The assertion sits inside a function object: on failure it leaves only that function,
        // and the case goes on.
        if (c.loop_the_event_clip) {
            w.h.edit_session([](Session& s, gui::Context<Session>& cx) {
                ASSERT_TRUE(s.set_clip_looping(3, 20, true, 0, cx).has_value());
            });
        }
        w.clips({{3, 20}});
        w.tool(c.tool);
        const auto before = w.h.trace();
        w.h.route(click_clip(c.track, c.clip, c.time, c.additive));
        EXPECT_EQ(w.selected_clips(), c.selected);
        EXPECT_EQ(w.track(c.track).clips.size(), c.clips_on_track);
        // Only the blade-inside case expects three clips: clip 10, then clip 11 as 400000 to
        // 450000 and 450000 to 600000. The two pieces meet with no gap or overlap.
        if (c.clips_on_track == 3) {
            // The outer parentheses are needed: without them the preprocessor would take the
            // commas inside the braces as separators of macro arguments. The same goes for the
            // other braced values in these checks.
            EXPECT_EQ(w.spans(2), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                      {0, 48000}, {400000, 450000}, {450000, 600000}}));
            EXPECT_TRUE(w.h.left_one_record_at(before, kPlayhead));
        } else {
            // Only the undo part of the trace is compared, since the selection may well have
            // changed here without any session edit.
            EXPECT_EQ(w.h.trace().undo, before.undo);
        }
        // A click uses the tool without putting it down, whether or not it cut anything.
        EXPECT_EQ(w.e().tool, c.tool);
    }
}

TEST(SelectionRoutes, ToolKeysSwitchBetweenThreeTools) {
    struct Case {
        Tool from;
        bool blade_key;
        Tool to;
    };
    // Each key switches to its own tool from either of the others, and back to the pointer when
    // its tool is already in hand. It does not return to the tool held before.
    const Case cases[] = {
        {Tool::Pointer, true, Tool::Blade}, {Tool::Range, true, Tool::Blade},
        {Tool::Blade, true, Tool::Pointer}, {Tool::Pointer, false, Tool::Range},
        {Tool::Blade, false, Tool::Range},  {Tool::Range, false, Tool::Pointer},
    };
    // One window serves all the cases, because each sets its starting tool first and nothing else
    // is read.
    Window w;
    for (const Case& c : cases) {
        w.tool(c.from);
        if (c.blade_key) {
            w.h.route(actions::ToggleBladeTool::boxed());
        } else {
            w.h.route(actions::ToggleRangeTool::boxed());
        }
        EXPECT_EQ(w.e().tool, c.to) << static_cast<int>(c.from) << (c.blade_key ? " blade" : " range");
    }
    // The range key twice with the blade in hand: the range tool, then the pointer.
    w.tool(Tool::Blade);
    // Repeats the keys without resetting the tool between them, to show that the second press
    // gives the pointer and not the blade that was held at first.
    w.h.route(actions::ToggleRangeTool::boxed());
    EXPECT_EQ(w.e().tool, Tool::Range);
    w.h.route(actions::ToggleRangeTool::boxed());
    EXPECT_EQ(w.e().tool, Tool::Pointer);
}

TEST(SelectionRoutes, SelectionCommandsReachTheEditor) {
    struct Case {
        const char* name;
        std::function<void(Window&)> setup;
        std::function<gui::BoxedAction()> action;
        Selection selection;
        KeyboardFocus focus;
        // Whether a range is still drawn afterwards; rows that start without one expect false as
        // well.
        bool range_left;
    };
    const auto none = [](Window&) {};
    const auto with_range = [](Window& w) { w.range({2, 3}, 1000, 9000); };
    const auto two_tracks = [](Window& w) { w.tracks({2, 3}); };
    const auto clips = [](std::set<ClipRef> pairs) {
        return Selection::of_clips(ClipSelection(std::move(pairs)));
    };
    const auto tracks = [](std::set<TrackId> set) { return Selection{TrackSelection(std::move(set))}; };
    // The focus goes to the track or clip named by the command, even when that command deselects
    // it: clicking track 3 additively in {2, 3} leaves {2} but focuses 3. A context click keeps a
    // set that already holds the track and otherwise replaces it. Extending runs over the lanes
    // between anchor and click, 3 to 6 giving {3, 4, 5, 6}; when the session does not know the
    // anchor, the clicked track alone is taken.
    const Case cases[] = {
        {"SelectClip drops the range", with_range, [] { return select_clip(4, 30); }, clips({{4, 30}}),
         KeyboardFocus::on_clip(4, 30), false},
        {"ClickTrack additive", two_tracks, [] { return click_track(5, true, false); }, tracks({2, 3, 5}),
         KeyboardFocus::on_track(5), false},
        {"ClickTrack additive on a selected track", two_tracks, [] { return click_track(3, true, false); },
         tracks({2}), KeyboardFocus::on_track(3), false},
        {"ClickTrack extending from the anchor",
         [](Window& w) { w.editor([](Editor& e, Editor::Cx& cx) { e.select_track(3, cx); }); },
         [] { return click_track(6, false, true); }, tracks({3, 4, 5, 6}), KeyboardFocus::on_track(6), false},
        {"SelectClip of a clip the session lacks: kept as given", none, [] { return select_clip(9, 99); },
         clips({{9, 99}}), KeyboardFocus::on_clip(9, 99), false},
        {"ClickTrack extending from an anchor the session lacks: the track alone",
         [](Window& w) { w.editor([](Editor& e, Editor::Cx& cx) { e.select_track(99, cx); }); },
         [] { return click_track(5, false, true); }, tracks({5}), KeyboardFocus::on_track(5), false},
        {"SelectTrack", two_tracks, [] { return select_track(4); }, tracks({4}), KeyboardFocus::on_track(4),
         false},
        {"ContextSelectTrack inside the set", two_tracks, [] { return context_select_track(3); },
         tracks({2, 3}), KeyboardFocus::on_track(3), false},
        {"ContextSelectTrack outside the set", two_tracks, [] { return context_select_track(4); },
         tracks({4}), KeyboardFocus::on_track(4), false},
        {"SelectAllClips", with_range, [] { return actions::SelectAllClips::boxed(); },
         clips({{2, 10}, {2, 11}, {3, 20}, {4, 30}, {5, 40}, {6, 50}}), KeyboardFocus::on_clip(2, 10), false},
        {"ClearSelection",
         [](Window& w) {
             // Gives the command both a clip selection and a range to deal with; afterwards
             // selection, focus and range must all be empty.
             w.clips({{2, 11}});
             w.range({2}, 1000, 9000);
         },
         [] { return actions::ClearSelection::boxed(); }, Selection::none(), KeyboardFocus::nothing(), false},
        {"ClearTimeRange keeps the tracks",
         [](Window& w) {
             // Selected through the editor's own call because the row also checks focus: clearing
             // the range must leave it on track 4.
             w.editor([](Editor& e, Editor::Cx& cx) { e.select_track(4, cx); });
             w.range({2}, 1000, 9000);
         },
         [] { return actions::ClearTimeRange::boxed(); }, tracks({4}), KeyboardFocus::on_track(4), false},
        {"SelectTimeRange keeps the tracks", two_tracks, [] { return select_time_range(5, 9); },
         tracks({2, 3}), KeyboardFocus::nothing(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        c.setup(w);
        w.h.route(c.action());
        // The three are checked apart because commands change them independently: SelectTimeRange,
        // for one, adds a range and leaves selection and focus alone.
        EXPECT_EQ(w.e().selection, c.selection);
        EXPECT_EQ(w.e().focus, c.focus);
        EXPECT_EQ(w.e().range.has_value(), c.range_left);
    }
}

TEST(SelectionRoutes, RangeCommandsDrawWidenTrimAndRemoveTheRange) {
    struct Case {
        const char* name;
        // The range on screen before the command; std::nullopt starts with none.
        std::optional<RangeSelection> drawn;
        std::function<gui::BoxedAction()> action;
        std::optional<RangeSelection> after;
    };
    // Returns a factory and captures by copy, since ids, a and b are gone by the time the case
    // runs it. The mode matters only when a range is already drawn: the first band draws one even
    // when asked to subtract.
    const auto band = [](std::vector<TrackId> ids, std::uint64_t a, std::uint64_t b, RangeEdit mode) {
        return [=] { return select_range(ids, a, b, mode); };
    };
    // The ruler always replaces the range, and equal ends remove it, whereas a band with equal
    // edges leaves the drawn range alone.
    const auto ruler = [](std::uint64_t a, std::uint64_t b) {
        return [=] { return select_time_range(a, b); };
    };
    const RangeSelection drawn = range_of({2, 3}, 1000, 5000);
    // Add joins lanes and stretches into one range: 1000 to 5000 with 4000 to 8000 gives 1000 to
    // 8000 on all three lanes. Subtract keeps a single stretch too. A band over every lane trims
    // an end: taking 0 to 3000 leaves 3000 to 5000. Taking 2000 to 3000 would leave two stretches,
    // so nothing changes. A band over the full time of only some lanes removes those lanes,
    // leaving lane 2 when it covers 3 and 4.
    const Case cases[] = {
        {"band with equal edges", drawn, band({4}, 3000, 3000, RangeEdit::Replace), drawn},
        {"ruler with equal ends", drawn, ruler(3000, 3000), std::nullopt},
        {"ruler, ends reversed: every track in session order", std::nullopt, ruler(9000, 2000),
         range_of({2, 3, 4, 5, 6, 7}, 2000, 9000)},
        {"first band, any mode", std::nullopt, band({3, 2, 3}, 4000, 1000, RangeEdit::Subtract),
         range_of({3, 2}, 1000, 4000)},
        {"replace", drawn, band({4}, 7000, 6000, RangeEdit::Replace), range_of({4}, 6000, 7000)},
        {"add a new lane", drawn, band({4}, 4000, 8000, RangeEdit::Add), range_of({2, 3, 4}, 1000, 8000)},
        {"take away the first half of every lane", drawn, band({3, 2}, 0, 3000, RangeEdit::Subtract),
         range_of({2, 3}, 3000, 5000)},
        {"take away the second half", drawn, band({2, 3}, 3000, 6000, RangeEdit::Subtract),
         range_of({2, 3}, 1000, 3000)},
        {"take away the whole stretch", drawn, band({2, 3}, 1000, 5000, RangeEdit::Subtract), std::nullopt},
        {"take away inside the stretch", drawn, band({2, 3}, 2000, 3000, RangeEdit::Subtract), drawn},
        {"take away one lane", drawn, band({3, 4}, 0, 9000, RangeEdit::Subtract), range_of({2}, 1000, 5000)},
        {"take away other lanes", drawn, band({4, 5}, 0, 9000, RangeEdit::Subtract), drawn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        if (c.drawn) w.range(c.drawn->tracks, c.drawn->start.value, c.drawn->end.value);
        w.h.route(c.action());
        // Compares optionals, so a missing range, an unexpected one and one with wrong edges or
        // lanes all fail here.
        EXPECT_EQ(w.e().range, c.after);
    }
}

TEST(SelectionRoutes, DrawingARangeDropsSelectedClipsButKeepsSelectedTracks) {
    // Draws through the route, unlike Window::range, because the effect of the command on the
    // selection is what is being checked.
    const auto draw = [](Window& w) { w.h.route(select_range({2}, 0, 9000)); };
    Window clips;
    clips.clips({{2, 11}, {4, 30}, {5, 40}});
    draw(clips);
    // No clip stays selected, not even those on lanes outside the new range, such as 30 on lane 4.
    EXPECT_TRUE(clips.e().selection.is_none());
    EXPECT_EQ(clips.e().range, range_of({2}, 0, 9000));

    Window tracks;
    tracks.tracks({4, 5});
    draw(tracks);
    EXPECT_EQ(tracks.e().selection, (Selection{TrackSelection({4, 5})}));
    EXPECT_EQ(tracks.e().range, range_of({2}, 0, 9000));
}

TEST(SelectionRoutes, MarqueeSelectsWhatTheBandCaught) {
    struct Case {
        const char* name;
        std::function<void(Window&)> setup;
        std::vector<TrackId> lanes;
        std::uint64_t start, end;
        bool additive;
        Selection after;
    };
    const auto three_clips = [](Window& w) { w.clips({{2, 11}, {4, 30}, {5, 40}}); };
    const auto clips = [](std::set<ClipRef> pairs) {
        return Selection::of_clips(ClipSelection(std::move(pairs)));
    };
    // A clip is caught when it shares at least one sample with the band, both being half-open. The
    // band 47999 to 400001 overlaps clip 10, which ends at 48000, and clips 11 and 20, which start
    // at 400000, by one sample each. The band 48000 to 400000 only touches its neighbours and
    // catches nothing. An additive band keeps selected clips but not selected tracks: with nothing
    // caught, the result is no selection.
    const Case cases[] = {
        {"plain over an empty lane", three_clips, {7}, 0, 900000, false, Selection::none()},
        {"additive over an empty lane",
         three_clips,
         {7},
         0,
         900000,
         true,
         clips({{2, 11}, {4, 30}, {5, 40}})},
        {"additive over an empty lane, tracks selected",
         [](Window& w) { w.tracks({2}); },
         {7},
         0,
         900000,
         true,
         Selection::none()},
        {"plain: exactly what overlaps",
         three_clips,
         {2, 3},
         47999,
         400001,
         false,
         clips({{2, 10}, {2, 11}, {3, 20}})},
        {"plain: a band ending where a clip starts",
         three_clips,
         {2},
         48000,
         400000,
         false,
         Selection::none()},
        {"additive joins", three_clips, {3}, 0, 900000, true, clips({{2, 11}, {3, 20}, {4, 30}, {5, 40}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        c.setup(w);
        // Kept from before the marquee, which must change the selection without moving the
        // keyboard focus.
        const KeyboardFocus focus = w.e().focus;
        w.h.route(marquee(c.lanes, c.start, c.end, c.additive));
        EXPECT_EQ(w.e().selection, c.after);
        EXPECT_EQ(w.e().focus, focus);
    }
}

TEST(SelectionRoutes, MoveRangeMovesTheSlicesAndTheDrawnRange) {
    Window w;
    auto before = w.h.trace();
    w.h.route(move_range(48000));
    EXPECT_TRUE(w.h.left_no_trace(before));
    EXPECT_FALSE(w.e().range);

    w.range({2}, 420000, 460000);
    before = w.h.trace();
    // Lifts 420000 to 460000 out of clip 11 and sets it down two lanes lower, on lane 4, at 620000
    // to 660000. That is past the end of clip 30 at 600000, so nothing there is overlapped.
    w.h.route(move_range(200000, 2));
    ASSERT_TRUE(w.h.left_one_record_at(before, kPlayhead));
    EXPECT_EQ(w.spans(2), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                              {0, 48000}, {400000, 420000}, {460000, 600000}}));
    EXPECT_EQ(w.spans(4),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{400000, 600000}, {620000, 660000}}));
    // The drawn range travels with its slices, in time and across lanes, so a further command acts
    // on the moved material.
    EXPECT_EQ(w.e().range, range_of({4}, 620000, 660000));
    ASSERT_EQ(w.e().range_history.size(), 1u);
    // The entry keeps the range as it stood before the move. Exactly one is expected, as the
    // earlier move without a range must not have added any.
    EXPECT_EQ(w.e().range_history.begin()->second.before, range_of({2}, 420000, 460000));

    // A range over nothing moves nothing: no record, no range history, the range as it was.
    w.range({7}, 100000, 140000);
    before = w.h.trace();
    w.h.route(move_range(48000));
    EXPECT_TRUE(w.h.left_no_trace(before));
    EXPECT_EQ(w.e().range, range_of({7}, 100000, 140000));
    EXPECT_EQ(w.e().range_history.size(), 1u);

    // A move that would carry the range before the start stops at sample 0.
    w.range({7}, 100000, 140000);
    // The range needs a clip under it: over an empty lane the move would do nothing, as just
    // shown, and the limit at sample 0 would not be reached.
    w.h.route(new_clip_on_lane(7, 100000));
    // Drawn again so that the move starts from a known range, whatever adding the clip did to it.
    w.range({7}, 100000, 140000);
    w.h.route(move_range(-500000));
    // The whole range shifts by 100000 instead of 500000. It keeps its length of 40000 and is not
    // cut short at the start.
    EXPECT_EQ(w.e().range, range_of({7}, 0, 40000));
}

// A clip drag that no drop zone took ends when the button comes up over bare window space,
// even after a lane had offered it a place: nothing is committed.
TEST(SelectionRoutes, ReleasingAClipDragOverEmptySpaceCommitsNothing) {
    Window w;
    // Compared at the end: the release must not even touch the session's playback generation, let
    // alone its clips.
    const std::uint64_t generation = w.h.session().playback_generation;
    const auto spans = w.spans(2);
    const auto before = w.h.trace();
    // The press on the clip that started the drag.
    w.h.tw().mouse_down(w.h.tw().centre("edit-view"));
    w.h.edit([](Workspace& ws, Workspace::Cx& cx) {
        ws.drag_state.update(cx.app(), [](SessionDragState& d, SessionDragState::Cx& dcx) {
            // Starts the drag in the shared state directly, standing in for the pointer travel
            // over a clip, then hovers lane 7 so that a place is on offer when the button comes
            // up.
            d.begin(drag::SessionDrag{drag::SessionDrag::Clip{2, 11}}, false, 0.0f, dcx);
            drag::Spot::Timed over;
            over.span = 960000;
            over.width = 1000.0f;
            over.time = 400000;
            d.hover(drag::DropPoint{drag::DropZone{drag::DropZone::Lane{7}}, drag::Spot{over}}, dcx);
        });
    });
    const auto& state = w.h.w().drag_state.read(w.h.app());
    // Without a running drag and a plan the checks after the release would pass for the wrong
    // reason, so the test stops here if either is missing.
    ASSERT_TRUE(state.current().has_value());
    ASSERT_NE(state.plan(), nullptr);
    const gui::Point empty = w.h.tw().centre("edit-view");
    // The pointer moves with the left button held, so the release below ends a drag in progress
    // and happens away from the point of the press.
    w.h.tw().mouse_move({empty.x, empty.y + 40}, gui::MouseButton::Left);
    w.h.tw().mouse_up({empty.x, empty.y + 40});
    w.h.settle();
    // The state is read afresh after settling, as the release is what should have ended the drag.
    EXPECT_FALSE(w.h.w().drag_state.read(w.h.app()).current().has_value());
    EXPECT_EQ(w.spans(2), spans);
    EXPECT_TRUE(w.spans(7).empty());
    EXPECT_TRUE(w.h.left_no_trace(before));
    EXPECT_EQ(w.h.session().playback_generation, generation);
}

// The status bar's clear key takes the range away and leaves the selection.
TEST(SelectionRoutes, TheClearKeyBesideTheRangeReadingRemovesTheRange) {
    Window w;
    w.tracks({4});
    w.range({2, 3}, 1000, 9000);
    // The key is on screen only while a range is drawn. This is asserted first, since the click
    // needs something to hit.
    ASSERT_TRUE(w.h.tw().bounds("clear-time-range"));
    // Clicks the key itself rather than dispatching the action, so the link from the status bar to
    // the command is covered too.
    w.h.tw().click("clear-time-range");
    w.h.settle();
    EXPECT_FALSE(w.e().range);
    EXPECT_EQ(w.e().selection, (Selection{TrackSelection({4})}));
    EXPECT_FALSE(w.h.tw().bounds("clear-time-range"));
}

// ---- clip edits

TEST(ClipRoutes, DeleteRemovesTheRangesSlicesFirstThenSelectedClips) {
    Window w;
    w.tracks({2, 4});
    w.range({2, 4}, 420000, 460000);
    auto before = w.h.trace();
    // With both a range and a selection present, the range is served first, and the selected
    // tracks are neither deleted nor deselected.
    w.h.route(actions::DeleteSelectedClips::boxed());
    ASSERT_TRUE(w.h.left_one_record_at(before, kPlayhead));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cut{{400000, 420000}, {460000, 600000}};
    EXPECT_EQ(w.spans(4), cut);
    // Clip 10, which the range does not reach, plus the two remaining pieces of clip 11.
    EXPECT_EQ(w.spans(2).size(), 3u);
    EXPECT_EQ(w.spans(5), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{400000, 600000}}));
    EXPECT_FALSE(w.e().range);
    EXPECT_EQ(w.e().selection, (Selection{TrackSelection({2, 4})}));

    // No range and only tracks: nothing.
    before = w.h.trace();
    w.h.route(actions::DeleteSelectedClips::boxed());
    EXPECT_TRUE(w.h.left_no_trace(before));
    EXPECT_EQ(w.spans(4), cut);

    // A second press with clips selected by then removes them; the editor lets them go.
    w.clips({{4, 30}, {5, 40}});
    // After the first cut, id 30 belongs to the left piece, 400000 to 420000. The right piece has
    // another id, so it is not selected and survives this delete.
    before = w.h.trace();
    w.h.route(actions::DeleteSelectedClips::boxed());
    ASSERT_TRUE(w.h.left_one_record_at(before, kPlayhead));
    EXPECT_EQ(w.spans(4), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{460000, 600000}}));
    EXPECT_TRUE(w.spans(5).empty());
    EXPECT_TRUE(w.e().selection.clips().empty());
}

TEST(ClipRoutes, DeleteRemovesARangeOverNothingWithoutARecord) {
    Window w;
    w.range({7}, 1000, 9000);
    const auto before = w.h.trace();
    w.h.route(actions::DeleteSelectedClips::boxed());
    // Taking the range away is a change in the editor alone: the session had no slice to remove,
    // so no empty undo step may appear.
    EXPECT_TRUE(w.h.left_no_trace(before));
    EXPECT_FALSE(w.e().range);
}

TEST(ClipRoutes, SplitAtPlayheadCutsTheSelectedClipsAsOneStep) {
    Window w;
    // Nothing selected: nothing, though the playhead crosses five clips.
    auto before = w.h.trace();
    w.h.route(actions::SplitAtPlayhead::boxed());
    EXPECT_TRUE(w.h.left_no_trace(before));
    EXPECT_EQ(w.track(4).clips.size(), 1u);

    // The five clips that the playhead crosses. Clip 10, which ends at 48000, is left out.
    const std::set<ClipRef> five{{2, 11}, {3, 20}, {4, 30}, {5, 40}, {6, 50}};
    w.clips(five);
    before = w.h.trace();
    w.h.route(actions::SplitAtPlayhead::boxed());
    ASSERT_TRUE(w.h.left_one_record_at(before, kPlayhead));
    // These lanes hold audio clips that end at 600000, so their last two spans must meet at the
    // playhead. Counting from the back skips clip 10 on lane 2. Lane 3 is checked apart because
    // its clip ends at 496000.
    for (const TrackId t : std::vector<TrackId>{2, 4, 5, 6}) {
        const auto spans = w.spans(t);
        // Guards the subtraction below: with fewer than two spans the unsigned index would wrap
        // round.
        ASSERT_GE(spans.size(), 2u) << t;
        EXPECT_EQ(spans[spans.size() - 2].second, kPlayhead) << t;
        EXPECT_EQ(spans.back(), (std::pair<std::uint64_t, std::uint64_t>{kPlayhead, 600000})) << t;
    }
    EXPECT_EQ(w.spans(3), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{400000, kPlayhead},
                                                                                {kPlayhead, 496000}}));
    // The same references as before the cut: the selection is neither widened to the new pieces
    // nor lost.
    EXPECT_EQ(w.selected_clips(), five);
    // A single undo has to restore audio and event clips alike, which proves that the five cuts
    // were one step.
    w.h.edit_session([](Session& s, gui::Context<Session>& cx) { s.undo(kPlayhead, cx); });
    EXPECT_EQ(w.spans(4), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{400000, 600000}}));
    EXPECT_EQ(w.spans(3), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{400000, 496000}}));
}

TEST(ClipRoutes, SplitRangeKeepsTheRangeSoDeleteTakesExactlyTheSlices) {
    Window w;
    w.range({2, 4}, 420000, 460000);
    auto before = w.h.trace();
    w.h.route(actions::SplitRange::boxed());
    ASSERT_TRUE(w.h.left_one_record_at(before, kPlayhead));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> three{
        {400000, 420000}, {420000, 460000}, {460000, 600000}};
    EXPECT_EQ(w.spans(4), three);
    // The range stays after the split, and its edges now coincide with clip edges, so the delete
    // below removes whole pieces without cutting again.
    EXPECT_EQ(w.e().range, range_of({2, 4}, 420000, 460000));

    before = w.h.trace();
    w.h.route(actions::DeleteSelectedClips::boxed());
    ASSERT_TRUE(w.h.left_one_record_at(before, kPlayhead));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> two{{400000, 420000}, {460000, 600000}};
    EXPECT_EQ(w.spans(4), two);
    // The same result as deleting the range without splitting first; lane 5, outside the range,
    // keeps its clip whole.
    EXPECT_EQ(w.spans(2), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                              {0, 48000}, {400000, 420000}, {460000, 600000}}));
    EXPECT_EQ(w.spans(5), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{400000, 600000}}));
}

TEST(ClipRoutes, MarkersAtTheSamePlayheadAreNumberedOnwards) {
    Window w;
    w.h.route(actions::AddMarkerAtPlayhead::boxed());
    w.h.route(actions::AddMarkerAtPlayhead::boxed());
    std::vector<std::pair<std::uint64_t, std::string>> markers;
    // Other kinds of entry are skipped, and the markers are kept in ledger order, so the numbering
    // is checked in the order in which they were added.
    for (const LedgerEntry& e : w.h.session().ledger) {
        if (e.kind == LedgerKind::Marker) markers.emplace_back(e.at, e.text);
    }
    // The second marker is neither merged with the first nor given the same name, though both sit
    // at one position.
    EXPECT_EQ(markers, (std::vector<std::pair<std::uint64_t, std::string>>{{kPlayhead, "Marker 1"},
                                                                           {kPlayhead, "Marker 2"}}));
}

// What a payload names reaches the session as given: the rows neither check nor adjust it,
// and the playhead is only the ledger position. Each row is compared with the same command
// applied straight to a twin session.
TEST(ClipRoutes, PayloadsReachTheSessionAsGiven) {
    struct Case {
        const char* name;
        std::function<gui::BoxedAction()> action;
        // The same edit as a direct call on the session. Its arguments are written out again
        // instead of being taken from the action, so a field swapped or altered on the way shows
        // up as a difference.
        std::function<void(Session&, gui::Context<Session>&)> direct;
    };
    // The first row moves the end of clip 11 to 1000, before its start at 400000. No outcome is
    // spelled out: the route must hand the value over, and whatever the session makes of it must
    // match on both sides.
    const Case cases[] = {
        {"TrimClip end before the start", [] { return trim_clip(2, 11, TrimSide::End, 1000); },
         [](Session& s, gui::Context<Session>& cx) {
             (void)s.trim_clips({{2, 11}}, TrimSide::End, Samples{1000}, kPlayhead, cx);
         }},
        {"TrimClip start", [] { return trim_clip(4, 30, TrimSide::Start, 450000); },
         [](Session& s, gui::Context<Session>& cx) {
             (void)s.trim_clips({{4, 30}}, TrimSide::Start, Samples{450000}, kPlayhead, cx);
         }},
        {"SplitClip away from the playhead", [] { return split_clip(4, 30, 550000); },
         [](Session& s, gui::Context<Session>& cx) {
             (void)s.split_clips_at({{4, 30}}, Samples{550000}, kPlayhead, cx);
         }},
        {"NewClipOnLane", [] { return new_clip_on_lane(7, 96000); },
         [](Session& s, gui::Context<Session>& cx) {
             (void)s.new_clip_on_lane(7, Samples{96000}, kPlayhead, cx);
         }},
        {"SetClipWindow",
         [] {
             return set_clip_window(3, 20, {Ticks{960}, Ticks{1920}, 480});
         },
         [](Session& s, gui::Context<Session>& cx) {
             (void)s.set_clip_source(3, 20, EventSegment{Ticks{960}, Ticks{1920}, 480}, kPlayhead, cx);
         }},
        {"SetClipLoop", [] { return set_clip_loop(3, 20, true); },
         [](Session& s, gui::Context<Session>& cx) { (void)s.set_clip_looping(3, 20, true, kPlayhead, cx); }},
        {"RemoveClips",
         [] {
             // The clips are listed out of lane order, and in the same order as in the direct
             // call.
             return remove_clips({{6, 50}, {2, 10}});
         },
         [](Session& s, gui::Context<Session>& cx) {
             (void)s.remove_clips({{6, 50}, {2, 10}}, kPlayhead, cx);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window routed;
        routed.h.route(c.action());
        // Built from the same lanes and playhead as the routed window, so any difference can only
        // come from how the command was applied.
        Window twin;
        twin.h.edit_session(c.direct);
        // Makes sure that the direct call really edited something; otherwise two untouched
        // sessions would compare equal and the row would prove nothing.
        ASSERT_GT(twin.h.session().undo_stack.size(), 0u);
        for (TrackId t : twin.h.session().track_order)
            EXPECT_EQ(routed.track(t).clips, twin.track(t).clips) << t;
        EXPECT_EQ(routed.h.session().undo_stack.size(), twin.h.session().undo_stack.size());
        // Whole ledgers are compared, which also covers the kinds of edit that write no entry.
        EXPECT_EQ(routed.h.session().ledger, twin.h.session().ledger);
    }
}

TEST(ClipRoutes, RemovingASelectedClipLeavesTheRestSelected) {
    Window w;
    w.clips({{2, 11}, {4, 30}});
    w.h.route(remove_clip(2, 11));
    EXPECT_EQ(w.spans(2), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 48000}}));
    // Only the reference to the removed clip leaves the selection: clip 30 stays selected although
    // the command named neither it nor its track.
    EXPECT_EQ(w.selected_clips(), (std::set<ClipRef>{{4, 30}}));
}

}  // namespace
}  // namespace velmora::ui
