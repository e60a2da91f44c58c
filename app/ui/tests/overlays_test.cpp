// The learn and help wrappers: nothing while their mode is off, the outline of each state,
// and the innermost control under the pointer claiming the move.
#include "app/ui/widgets/overlays.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora {
namespace {

using ui::testing::SceneWindow;
using ui::testing::WidgetScene;

// The padding of 10 is there to catch an outline laid out inside it: such an outline would be 20
// smaller each way than the control, and the comparison of bounds would fail.
gui::Div control_box(const char* id, float width) {
    gui::Div box;
    box.id = gui::ElementId(id);
    box.style.position = gui::Position::Relative;
    box.style.size = {gui::Length::px(width), gui::Length::px(40)};
    box.style.padding = gui::Edges<float>::all(10);
    return box;
}

// The border width and colour of the outline drawn over `id`, none without one.
std::optional<gui::Quad> outline_of(SceneWindow& w, const char* id) {
    // control_box sets no border, so the first quad with one is the wrapper's outline.
    for (const auto& q : w.quads(id))
        if (q.border.top > 0) return q;
    return std::nullopt;
}

control::SurfaceTarget command(control::SurfaceCommand::Kind kind) {
    return control::SurfaceTarget::of_command({kind, 0});
}

TEST(Learnable, OffLeavesTheControlAloneOnOutlinesEachState) {
    const Theme theme = Theme::dark();
    // The handle starts empty and is shared with the builder, which fills it on the first draw;
    // the test then works on the same entity.
    std::shared_ptr<gui::Entity<control::ControlLearn>> learn =
        std::make_shared<gui::Entity<control::ControlLearn>>();
    SceneWindow w(
        theme, [learn](gui::Window&, gui::Context<WidgetScene>& cx, const Theme& t) -> gui::AnyElement {
            // Creating the entity needs the app, which is at hand only while drawing. Later draws
            // must reuse it, or the mode and the pick would be lost with each frame.
            if (!*learn)
                *learn = control::ControlLearn::create(
                    cx.app().insert(velmora::testing::SessionBuilder().build()), cx.app());
            gui::Div row;
            for (const auto& [id, kind] : {std::pair{"play", control::SurfaceCommand::Play},
                                           std::pair{"stop", control::SurfaceCommand::Stop},
                                           std::pair{"rec", control::SurfaceCommand::ToggleRecord}})
                row.child(learn::learnable(control_box(id, 60), *learn, command(kind), t, cx.app()));
            return row;
        });
    auto& tw = w.tw();
    for (const char* id : {"play", "stop", "rec"}) EXPECT_FALSE(outline_of(w, id)) << id;
    // Off: the wrapper adds no listener, so nothing reacts to the pointer.
    tw.mouse_move(tw.centre("play"));
    EXPECT_FALSE(learn->read(tw.app()).hovered());

    learn->update(tw.app(), [](control::ControlLearn& l, control::ControlLearn::Cx& cx) {
        // The mode is switched on before the pick, which leaves "rec" as the picked control while
        // the pointer goes to "play".
        l.toggle(cx);
        l.pick(command(control::SurfaceCommand::ToggleRecord), cx);
    });
    // The listeners come with the wrappers drawn while the mode is on, so a frame has to pass
    // before the pointer moves. The settle then turns the claimed move into the hovered control,
    // and a second frame draws its outline.
    tw.window().request_frame();
    tw.run_until_idle();
    tw.mouse_move(tw.centre("play"));
    learn->update(tw.app(), [](control::ControlLearn& l, control::ControlLearn::Cx& cx) { l.settle(cx); });
    tw.window().request_frame();
    tw.run_until_idle();
    struct Case {
        const char* id;
        float width;
        gui::Rgba color;
    };
    // One control for each state: "play" is under the pointer, "stop" is neither hovered nor
    // picked and gets the thinner line, and "rec" is picked.
    const Case cases[] = {
        {"play", 1.5f, theme.text()}, {"stop", 1, theme.unlit()}, {"rec", 1.5f, theme.accent_orange()}};
    for (const Case& c : cases) {
        const auto q = outline_of(w, c.id);
        ASSERT_TRUE(q) << c.id;
        EXPECT_EQ(q->border, gui::Edges<float>::all(c.width)) << c.id;
        EXPECT_EQ(q->border_color, c.color) << c.id;
        EXPECT_EQ(q->bounds, *tw.bounds(c.id)) << c.id;
    }
}

TEST(Helpable, InnermostControlClaimsTheMoveAndBareSpaceClearsIt) {
    const Theme theme = Theme::dark();
    auto mode = std::make_shared<gui::Entity<help::HelpMode>>();
    const help::HelpSubject outer = help::HelpSubject::of(help::HelpSubject::Kind::Play);
    const help::HelpSubject inner = help::HelpSubject::of(help::HelpSubject::Kind::LoopRange);
    SceneWindow w(
        theme,
        [mode, outer, inner](gui::Window&, gui::Context<WidgetScene>& cx, const Theme& t) -> gui::AnyElement {
            // Inserted once, on the first draw, and kept for later ones, so the mode outlives the
            // element tree that is rebuilt each frame.
            if (!*mode) *mode = cx.app().insert(help::HelpMode{});
            // The inner control lies within the panel and both are wrapped, so a pointer over the
            // inner one is over two subjects at once.
            gui::Div panel = control_box("outer", 300);
            panel.style.size.height = gui::Length::px(200);
            panel.child(help::helpable(control_box("inner", 80), *mode, inner, t, cx.app()));
            gui::Div root;
            root.style.size_full();
            root.child(help::helpable(std::move(panel), *mode, outer, t, cx.app()));
            return root;
        });
    auto& tw = w.tw();
    // Ends a pointer move: settle() decides what the move claimed and reports whether that
    // changed, and observers are notified only then. The frame after it redraws the outline, so
    // call this after each move and before any check.
    const auto settle = [&] {
        mode->update(tw.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
            if (m.settle()) cx.notify();
        });
        tw.window().request_frame();
        tw.run_until_idle();
    };
    // Off: returned unchanged.
    const gui::Div plain = help::helpable(control_box("x", 10), *mode, inner, theme, tw.app());
    // While the mode is off the wrapper adds neither a listener nor an outline child.
    EXPECT_FALSE(plain.listeners);
    EXPECT_TRUE(plain.children.empty());

    // This update does not notify, so the frame is requested by hand; without it the wrappers on
    // screen would still be those without listeners.
    mode->update(tw.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>&) { m.set_on(true); });
    tw.window().request_frame();
    tw.run_until_idle();
    tw.mouse_move(tw.centre("inner"));
    settle();
    EXPECT_EQ(mode->read(tw.app()).hovered, inner);
    // The anchor is the bounds of the control that claimed the move, so it changes together with
    // the subject.
    EXPECT_EQ(mode->read(tw.app()).anchor, tw.bounds("inner"));
    ASSERT_TRUE(outline_of(w, "inner"));
    EXPECT_EQ(outline_of(w, "inner")->border_color, theme.text());

    // Five pixels inside the panel's far corner. The inner control is 80 by 40 in a panel of 300
    // by 200, so only the outer subject is under the pointer.
    tw.mouse_move({tw.bounds("outer")->right() - 5, tw.bounds("outer")->bottom() - 5});
    settle();
    EXPECT_EQ(mode->read(tw.app()).hovered, outer);
    EXPECT_EQ(mode->read(tw.app()).anchor, tw.bounds("outer"));

    // A point beyond the panel, over the bare root. Nothing claims the move, and settling an
    // unclaimed move clears the subject and the anchor together.
    tw.mouse_move({700, 500});
    settle();
    EXPECT_FALSE(mode->read(tw.app()).hovered);
    EXPECT_FALSE(mode->read(tw.app()).anchor);
}

}  // namespace
}  // namespace velmora
