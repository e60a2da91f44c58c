// Clip blocks and track headers kept from one build of the rows to the next: a scroll or a zoom
// places them anew exactly where parts built there go, and any other change to what a part
// shows builds it again.
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "app/ui/testing/generated_tiles.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/text_system.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "model/tracks/selection.hpp"

namespace velmora::ui {
namespace kept_row_parts_test {
namespace {

using testing::EditRowsRig;
using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

constexpr gui::Size kWindow{1000, 600};

// Two lanes, audio and events (with notes), with blocks 25 to 300 points wide at 100 samples
// a point, one of them running past the end of the first view.
Session two_lanes() {
    std::vector<Note> notes;
    for (std::uint64_t n = 0; n < 6; ++n)
        notes.push_back(velmora::test::note(n + 1, n * 240, 120, static_cast<std::uint8_t>(40 + n * 9)));
    return SessionBuilder()
        .lane(1, "DRUMS")
        .clip(1, audio_clip(10, 2000, 2500))
        .clip(1, audio_clip(11, 9000, 30000))
        .clip(1, audio_clip(12, 60000, 40000))
        .lane(2, "KEYS", devices::Domain::Events)
        .clip(2, event_clip(20, 5000, 12000, notes, 1920))
        .clip(2, event_clip(21, 30000, 8000, notes, 1920))
        .with([](Session& s) { s.length = Samples{960000}; })
        .build();
}

// Drops the blocks the rig's view keeps, so that its next build makes every block afresh.
void forget(EditRowsRig& rig) { forget_kept_row_parts(*rig.read().kept_parts); }

// The lanes are 820 points wide (the window less the 180-point header column). The tiles the
// view then wants are cached, so that the audio blocks draw their waveforms.
void show(EditRowsRig& rig, std::uint64_t start, std::uint64_t span) {
    *rig.read().timeline_probe = ProbePair{180, 820};
    rig.editor().update(rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
        e.viewport = editor::Viewport::over(Samples{start}, span, 48000);
        cx.notify();
    });
    rig.settle();
    rig.read().waveforms.update(rig.app(),
                                [](waveform::WaveformController& w, waveform::WaveformController::Cx& cx) {
                                    if (waveform::testing::cache_wanted_tiles(w) > 0) cx.notify();
                                });
    rig.settle();
    rig.tw().draw(kWindow);
}

// The entity of the clip's waveform view; none without one.
std::optional<gui::EntityId> waveform_view(EditRowsRig& rig, ClipId clip) {
    const gui::Entity<RetainedWaveform>* view = rig.read().waveform_views->find(clip);
    if (view == nullptr) return std::nullopt;
    return view->entity_id();
}

// Every op of the last frame with the id path of the element that made it, and every
// recorded element with its bounds and mask, floats written exactly.
std::string frame_of(EditRowsRig& rig) {
    std::ostringstream out;
    out << std::hexfloat;
    const auto bounds = [&](const gui::Bounds& b) {
        out << b.origin.x << ' ' << b.origin.y << ' ' << b.size.width << ' ' << b.size.height << ' ';
    };
    const auto colour = [&](const gui::Rgba& c) {
        out << c.r << ' ' << c.g << ' ' << c.b << ' ' << c.a << ' ';
    };
    const gui::DisplayList& list = rig.tw().window().frame().display_list();
    for (const auto& item : list.items()) {
        if (const gui::GlobalElementId* id = list.element_of(item)) out << id->display() << ": ";
        if (const auto* q = std::get_if<gui::Quad>(&item.op)) {
            out << "quad ";
            bounds(q->bounds);
            colour(q->fill);
            colour(q->border_color);
            out << q->border.top << ' ' << q->border.right << ' ' << q->border.bottom << ' ' << q->border.left
                << ' ' << q->radii.top_left << ' ' << q->radii.bottom_right;
        } else if (const auto* t = std::get_if<gui::TextLine>(&item.op)) {
            out << "text " << t->line->text << ' ' << t->line->width << ' ' << t->origin.x << ' '
                << t->origin.y << ' ' << t->line_height;
        } else if (const auto* p = std::get_if<gui::PathOp>(&item.op)) {
            out << "path ";
            colour(p->color);
            for (const auto& sub : p->path.subpaths)
                for (const gui::Point& point : sub.points) out << point.x << ',' << point.y << ' ';
        } else if (const auto* c = std::get_if<gui::PushClip>(&item.op)) {
            out << "clip ";
            bounds(c->bounds);
        } else {
            out << "op " << item.op.index();
        }
        out << '\n';
    }
    for (const gui::ElementRecord& r : rig.tw().window().frame().elements()) {
        out << "record " << r.id.display() << ' ';
        bounds(r.bounds);
        bounds(r.mask);
        out << (r.cursor ? static_cast<int>(*r.cursor) : -1) << '\n';
    }
    return out.str();
}

// The listeners of the element `name`:`id` in the last frame: a part kept from the frame before
// has the same ones.
std::shared_ptr<gui::Listeners> listeners_of(EditRowsRig& rig, const char* name, std::uint64_t id) {
    for (const gui::ElementRecord& r : rig.tw().window().frame().elements())
        if (r.own_id && r.id.last() == gui::ElementId(name, id)) return r.listeners;
    return nullptr;
}
std::shared_ptr<gui::Listeners> block_listeners(EditRowsRig& rig, ClipId clip) {
    return listeners_of(rig, "clip", clip);
}
std::shared_ptr<gui::Listeners> header_listeners(EditRowsRig& rig, TrackId track) {
    return listeners_of(rig, "track-header", track);
}

TEST(KeptRowParts, AScrollOrZoomPlacesKeptPartsWherePartsBuiltThereGo) {
    struct Case {
        const char* name;
        std::uint64_t start;
        std::uint64_t span;
        std::optional<std::uint64_t> via;  // a start shown on the way, over 82000
        bool kept = true;                  // clip 11's block and waveform view
    };
    // From 0 over 82000 samples (100 a point).
    for (const Case c :
         {Case{"scrolled by a third of a point", 33, 82000, {}},
          Case{"scrolled by 37.7 points", 3770, 82000, {}}, Case{"scrolled back left", 0, 82000, 5000},
          Case{"zoomed in", 1000, 61500, {}}, Case{"zoomed out", 0, 123456, {}},
          // Clip 11's block and view go while it is out of view, and come back new.
          Case{"scrolled back from past every audio clip", 3770, 82000, 200000, false}}) {
        SCOPED_TRACE(c.name);
        EditRowsRig moved(two_lanes());
        show(moved, 0, 82000);
        const auto before = block_listeners(moved, 11);
        const auto header_before = header_listeners(moved, 1);
        const auto view_before = waveform_view(moved, 11);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(header_before, nullptr);
        ASSERT_TRUE(view_before);
        if (c.via) {
            show(moved, *c.via, 82000);
            EXPECT_EQ(waveform_view(moved, 11).has_value(), c.kept);
        }
        show(moved, c.start, c.span);

        EditRowsRig built(two_lanes());
        show(built, 0, 82000);
        forget(built);
        show(built, c.start, c.span);
        EXPECT_EQ(frame_of(moved), frame_of(built));
        EXPECT_NE(frame_of(moved).find("path"), std::string::npos) << "the waveforms are drawn";
        // A block wholly in view both times, its trim handles at 14 points, was kept.
        EXPECT_EQ(block_listeners(moved, 11) == before, c.kept);
        EXPECT_EQ(waveform_view(moved, 11) == view_before, c.kept);
        EXPECT_EQ(header_listeners(moved, 1), header_before);
    }
}

TEST(KeptRowParts, AnyOtherChangeToWhatAPartShowsBuildsItAgain) {
    struct Case {
        const char* name;
        std::function<void(EditRowsRig&)> change;
        bool kept;         // clip 11's block
        bool header_kept;  // track 1's header
    };
    const auto on_editor = [](std::function<void(editing::Editor&)> f) {
        return [f](EditRowsRig& rig) {
            rig.editor().update(rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
                f(e);
                cx.notify();
            });
        };
    };
    const auto on_view = [](std::function<void(EditView&)> f) {
        return [f](EditRowsRig& rig) {
            rig.view().update(rig.app(), [&](EditView& v, EditView::Cx& cx) {
                f(v);
                cx.notify();
            });
        };
    };
    const auto on_session = [](std::function<void(Session&)> f) {
        return [f](EditRowsRig& rig) {
            rig.session().update(rig.app(), [&](Session& s, gui::Context<Session>& cx) {
                f(s);
                cx.notify();
            });
        };
    };
    const Case cases[] = {
        {"the clip selected", on_editor([](editing::Editor& e) {
             e.selection = Selection::of_clips(ClipSelection(std::set<ClipRef>{{1, 11}}));
         }),
         false, true},
        {"another clip selected", on_editor([](editing::Editor& e) {
             e.selection = Selection::of_clips(ClipSelection(std::set<ClipRef>{{2, 20}}));
         }),
         true, true},
        {"the track selected", on_editor([](editing::Editor& e) { e.selection = Selection::one_track(1); }),
         true, false},
        {"the blade tool", on_editor([](editing::Editor& e) { e.tool = editing::Tool::Blade; }), false, true},
        {"the clip renamed", on_session([](Session& s) { s.tracks.at(1).clips.at(1).name = "Take 2"; }),
         false, false},
        {"the track muted", on_session([](Session& s) { s.tracks.at(1).muted = true; }), false, false},
        {"zoomed out until its handles narrow", on_editor([](editing::Editor& e) {
             e.viewport = editor::Viewport::over(Samples{0}, 960000, 48000);
         }),
         false, true},
        {"the header column widened", on_view([](EditView& v) { v.header_width = 240; }), true, false},
        {"the track's volume held",
         on_view([](EditView& v) { v.held_param = automation::ParamRef::track_volume(1); }), true, false},
        {"help mode on",
         [](EditRowsRig& rig) {
             rig.read().help.update(rig.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& cx) {
                 h.set_on(true);
                 cx.notify();
             });
         },
         false, false},
        {"the light theme",
         [](EditRowsRig& rig) {
             rig.app().set_global<Theme>(Theme::light());
             rig.editor().update(rig.app(), [](editing::Editor&, editing::Editor::Cx& cx) { cx.notify(); });
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditRowsRig changed(two_lanes());
        show(changed, 0, 82000);
        const auto before = block_listeners(changed, 11);
        const auto header_before = header_listeners(changed, 1);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(header_before, nullptr);
        c.change(changed);
        changed.settle();
        changed.tw().draw(kWindow);

        // Drawn before the change as the changed rig was, then built afresh.
        EditRowsRig built(two_lanes());
        show(built, 0, 82000);
        c.change(built);
        forget(built);
        built.settle();
        built.tw().draw(kWindow);
        EXPECT_EQ(frame_of(changed), frame_of(built));
        EXPECT_EQ(block_listeners(changed, 11) == before, c.kept);
        EXPECT_EQ(header_listeners(changed, 1) == header_before, c.header_kept);
    }
}

// The pointer over a kept block gives it the hover border as over a block built afresh.
TEST(KeptRowParts, AKeptBlockTakesTheHoverLook) {
    EditRowsRig rig(two_lanes());
    show(rig, 0, 82000);
    const gui::Point over = rig.tw().centre(gui::ElementId("clip", 11));
    const gui::Rgba plain = rig.tw().style(gui::ElementId("clip", 11))->border_color;
    rig.tw().mouse_move(over);
    rig.settle();
    const gui::Rgba hovered = rig.tw().style(gui::ElementId("clip", 11))->border_color;
    ASSERT_NE(hovered, plain);
    // Scrolled by a point: the block stays under the pointer, kept.
    const auto before = block_listeners(rig, 11);
    show(rig, 100, 82000);
    EXPECT_EQ(block_listeners(rig, 11), before);
    EXPECT_EQ(rig.tw().style(gui::ElementId("clip", 11))->border_color, hovered);
    // Moved off it, it loses the look.
    rig.tw().mouse_move({over.x, 2});
    rig.settle();
    EXPECT_EQ(rig.tw().style(gui::ElementId("clip", 11))->border_color, plain);
}

}  // namespace
}  // namespace kept_row_parts_test
}  // namespace velmora::ui
